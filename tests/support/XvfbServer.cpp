/*
 * Runs a private Xvfb as a child process, and reads and writes PNG files for screenshots. The
 * constructor forks, and the child executes the server, which reports its display number through a
 * pipe; the parent waits for that line and makes the display name from it. mPid stays set while
 * there is a child to reap, even when the start failed, so the destructor cleans up in that case
 * too. The PNG half builds on small helpers for big-endian numbers, chunks and the Paeth
 * predictor, and leaves compression and checksums to zlib.
 */
#include "support/XvfbServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";

} // namespace

bool XvfbServer::available()
{
    return access(kXvfb, X_OK) == 0;
}

XvfbServer::XvfbServer(int width, int height, SharedMemory shm)
{
    if (!available()) {
        mError = "Xvfb is not installed";
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        mError = "pipe failed";
        return;
    }
    // The defaults give "800x600x24", a depth of 24 bits.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t parent = getpid();
    mPid = fork();
    if (mPid == 0) {
        // The server goes with the test program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect sends no death signal any more; the changed
        // parent id shows that case.
        if (getppid() != parent)
            _exit(1);
        dup2(fds[1], 3);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        chdir(mFolder.path().c_str());
        // Without the right to make a namespace, one of a user namespace.
        if (shm == SharedMemory::kItsOwn && unshare(CLONE_NEWIPC) != 0 &&
            unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0) {
            (void)!write(3, "!", 1);
            _exit(1);
        }
        // With -displayfd the server picks a free display number itself and writes it to
        // descriptor 3, so tests that run side by side need not agree on numbers.
        execl(kXvfb, "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-fbdir",
              mFolder.path().c_str(), "-noreset", static_cast<char*>(nullptr));
        // Reached only when execl fails. The exit closes the pipe, which the parent sees as an end
        // of file without a number.
        _exit(127);
    }
    // The parent's copy of the write end has to go, or read would not report the end of file when
    // the child dies and the wait would last its full time.
    close(fds[1]);
    if (mPid < 0) {
        close(fds[0]);
        mError = "fork failed";
        return;
    }
    // The server writes its display number and a line end once it listens.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        // Nothing came in time or a signal broke in; the top of the loop checks the deadline
        // again.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    // The child writes this mark, with no line end, when unshare fails, so it cannot be taken for
    // a display number.
    if (number == "!") {
        mError = "no namespace of its own can be made for the server's shared memory";
        return;
    }
    if (number.find('\n') == std::string::npos) {
        mError = "Xvfb did not start";
        return;
    }
    // "99" and a line end become ":99".
    mDisplay = ":" + number.substr(0, number.find('\n'));
}

void XvfbServer::kill()
{
    if (mPid <= 0)
        return;
    ::kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
    // With the id forgotten, neither a second call nor the destructor signals a process that may
    // have got the same number since.
    mPid = -1;
    mDisplay.clear();
}

XvfbServer::~XvfbServer()
{
    if (mPid <= 0)
        return;
    ::kill(mPid, SIGTERM);
    // Bounded: a server that does not stop within two seconds is killed.
    for (int i = 0; i < 200; ++i) {
        // WNOHANG makes this return 0 while the server still runs; its own id means that it has
        // ended and is reaped.
        if (waitpid(mPid, nullptr, WNOHANG) == mPid)
            return;
        usleep(10000);
    }
    ::kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
}

namespace {

// Big-endian, as PNG stores its numbers: 0x01020304 is appended as 01 02 03 04.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data, hence the
// joined body. The type must have at least four characters.
void chunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data)
{
    put32(file, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    file.insert(file.end(), body.begin(), body.end());
    put32(file, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Picks the neighbour nearest to a + b - c; ties go to a, then b, an order that decoders must
// share with encoders. For a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and
// 0, and the result is 15.
int paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

} // namespace

// Collects the compressed data of the chunks, unpacks it in one go and then undoes the row
// filters. On false the outputs may already have changed: width and height are set before they are
// checked, and pixels may be partly filled.
bool readPng(const std::string& path, std::vector<uint32_t>& pixels, int& width, int& height)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<uint8_t> file;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        file.insert(file.end(), buffer, buffer + n);
    std::fclose(f);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0)
        return false;
    int channels = 0;
    std::vector<uint8_t> packed;
    // A chunk takes 12 bytes besides its data: length, type and checksum, four each. The condition
    // also keeps the subtraction below from wrapping.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = get32(&file[at]);
        if (length > file.size() - at - 12)
            return false;
        const uint8_t* type = &file[at + 4];
        const uint8_t* data = &file[at + 8];
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
            // A size of 2^31 or more turns negative here and is refused by the check below.
            width = int(get32(data));
            height = int(get32(data + 4));
            // 8 bits, RGB or RGBA, no interlacing.
            if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[12] != 0 || width <= 0 || height <= 0
                || width > 16384 || height > 16384)
                return false;
            channels = data[9] == 2 ? 3 : 4;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // An image may be split over several IDAT chunks at any byte; only all of them joined
            // make one zlib stream.
            packed.insert(packed.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += 12 + length;
    }
    // Still zero when no usable IHDR came.
    if (!channels)
        return false;
    const size_t stride = size_t(width) * size_t(channels);
    // Each row is preceded by one byte that names its filter.
    std::vector<uint8_t> raw((stride + 1) * size_t(height));
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) != Z_OK
        || rawSize != raw.size())
        return false;
    // Undo each row's filter against the row above (zeros above the first).
    std::vector<uint8_t> previous(stride, 0), row(stride);
    pixels.assign(size_t(width) * size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = &raw[size_t(y) * (stride + 1)];
        const uint8_t filter = in[0];
        if (filter > 4)
            return false;
        for (size_t i = 0; i < stride; ++i) {
            // The same channel one pixel to the left; the first pixel of a row has none and counts
            // as zero.
            const int left = i >= size_t(channels) ? row[i - size_t(channels)] : 0;
            const int up = previous[i];
            const int upLeft = i >= size_t(channels) ? previous[i - size_t(channels)] : 0;
            const int predictor = filter == 0   ? 0
                                  : filter == 1 ? left
                                  : filter == 2 ? up
                                  : filter == 3 ? (left + up) / 2
                                                : paeth(left, up, upLeft);
            // The sum wraps at 256, as the filters are defined: a stored 10 on a predictor of 250
            // gives 260, which is kept as 4.
            row[i] = static_cast<uint8_t>(in[1 + i] + predictor);
        }
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &row[size_t(x) * size_t(channels)];
            pixels[size_t(y) * size_t(width) + size_t(x)] = 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
        // The finished row becomes the one above without a copy; the other buffer is wholly
        // overwritten in the next round.
        std::swap(previous, row);
    }
    return true;
}

bool writePng(const std::string& path, const unsigned* pixels, int width, int height)
{
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(width * 3 + 1) * height);
    for (int y = 0; y < height; ++y) {
        // Filter 0, so the row's bytes are stored as they are.
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            const unsigned p = pixels[static_cast<size_t>(y) * width + x];
            raw.push_back(static_cast<uint8_t>(p >> 16));
            raw.push_back(static_cast<uint8_t>(p >> 8));
            raw.push_back(static_cast<uint8_t>(p));
        }
    }
    // The bound covers the worst case, so compress has room even for data that does not shrink; it
    // then sets packedSize to the real length.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
        return false;
    packed.resize(packedSize);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    // Eight bits a channel, colour type 2 (RGB), and zero for the compression method, filter
    // method and interlacing.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(file, "IHDR", header);
    chunk(file, "IDAT", packed);
    chunk(file, "IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose comes first so that the file is closed even after a short write; its result also
    // shows an error in flushing the last bytes.
    return std::fclose(f) == 0 && ok;
}
