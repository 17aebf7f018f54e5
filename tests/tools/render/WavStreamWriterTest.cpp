// gwRender's WAV file: the header of a 32-bit float file, byte for byte, as
// other tools read it without a warning, and the sizes it gets at the end.

#include "WavStreamWriter.h"

#include "RenderRun.h"

#include "platform/FileSystem.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/SoxTool.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using rendertest::temporaryFiles;

namespace {

// What sox says on stderr about the file when asked for its header alone.
std::string soxComplaints(const std::string& path)
{
    const std::string command = "sox --i '" + path + "' 2>&1 >/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "sox could not be run";
    std::string said;
    char buffer[256];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        said.append(buffer, got);
    return ::pclose(pipe) == 0 ? said : said + " (sox failed)";
}

// The float file other tools read without a word: an 18-byte "fmt " chunk
// (its extension size 0) and a "fact" chunk with the frame count.
std::string expectedFile(int channels, uint32_t rate, const std::vector<float>& interleaved)
{
    WavFormat format;
    format.channels = channels;
    format.bits = 32;
    format.rate = rate;
    format.tag = 3;
    const auto frames = static_cast<uint32_t>(interleaved.size() / static_cast<size_t>(channels));
    return riffWave(riffChunk("fmt ", fmtBody(format) + le16(0)) + riffChunk("fact", le32(frames))
                    + riffChunk("data", floatLE(interleaved)));
}

} // namespace

TEST(WavStreamWriter, WritesAFloatHeaderWithItsExtensionSizeAndFactChunk)
{
    TempDir dir;
    const struct {
        int channels;
        int rate;
        std::vector<std::vector<float>> blocks; // each block: channel after channel
    } cases[] = {
        {2, 44100, {{0.5f, -0.25f, 1.0f, -1.0f}, {0.125f, 0.75f}}},
        {2, 96000, {}},
        {1, 8000, {{0.5f, 0.25f, -0.5f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
        const std::string path = dir.file("out.wav");
        WavStreamWriter writer;
        ASSERT_TRUE(writer.open(path, c.channels, c.rate));
        std::vector<float> interleaved;
        for (const std::vector<float>& block : c.blocks) {
            const int frames = static_cast<int>(block.size()) / c.channels;
            std::vector<const float*> channels;
            for (int ch = 0; ch < c.channels; ++ch)
                channels.push_back(block.data() + ch * frames);
            writer.write(channels.data(), frames);
            for (int f = 0; f < frames; ++f)
                for (int ch = 0; ch < c.channels; ++ch)
                    interleaved.push_back(block[static_cast<size_t>(ch * frames + f)]);
        }
        ASSERT_TRUE(writer.finish());
        const std::string bytes = readFileBytes(path);
        EXPECT_EQ(bytes.size(), WavStreamWriter::kHeaderBytes + 4 * interleaved.size());
        EXPECT_EQ(bytes, expectedFile(c.channels, static_cast<uint32_t>(c.rate), interleaved));
        if (soxAvailable()) {
            EXPECT_EQ(soxComplaints(path), "");
        }
    }
}

// A render cut off before its end leaves nothing at the output's place, and
// a file beside it whose header describes an empty file, which readers
// still take.
TEST(WavStreamWriter, AFileNotYetFinishedIsAnEmptyWavFileBesideItsPlace)
{
    TempDir dir;
    const std::string path = dir.file("open.wav");
    WavStreamWriter writer;
    ASSERT_TRUE(writer.open(path, 2, 44100));
    std::fflush(nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::vector<std::string> writing = temporaryFiles(dir.path());
    ASSERT_EQ(writing.size(), 1u);
    EXPECT_EQ(readFileBytes(writing[0]).substr(0, WavStreamWriter::kHeaderBytes), expectedFile(2, 44100, {}));
    writer.abandon();
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
}

// A write that fails is told with the system's cause, and nothing more is
// written after it; abandoning deletes the file.
TEST(WavStreamWriter, AFailedWriteIsToldWithItsCause)
{
    TempDir dir;
    const std::string path = dir.file("big.wav");
    const std::vector<float> block(4096, 0.5f);
    const float* channels[2] = {block.data(), block.data()};
    WavStreamWriter writer;
    ASSERT_TRUE(writer.open(path, 2, 44100));
    EXPECT_FALSE(writer.failed());
    EXPECT_EQ(writer.failure(), "");
    {
        FileSizeLimit limit(16384);
        if (!limit.active())
            GTEST_SKIP() << "the file size limit cannot be lowered here";
        writer.write(channels, 4096);
    }
    EXPECT_TRUE(writer.failed());
    EXPECT_EQ(writer.failure(), "File too large");
    const std::vector<std::string> writing = temporaryFiles(dir.path());
    ASSERT_EQ(writing.size(), 1u);
    const auto size = std::filesystem::file_size(writing[0]);
    writer.write(channels, 4096);
    std::fflush(nullptr);
    EXPECT_EQ(std::filesystem::file_size(writing[0]), size) << "written after the failure";
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(writer.failure(), "File too large");
    writer.abandon();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
}

// Abandoning deletes a file of the writer's own, never what a link names
// or the link itself.
TEST(WavStreamWriter, AbandoningDeletesOnlyAFileOfItsOwn)
{
    TempDir dir;
    writeFileBytes(dir.file("target.wav"), "");
    std::filesystem::create_symlink(dir.file("target.wav"), dir.file("link.wav"));
    WavStreamWriter writer;
    ASSERT_TRUE(writer.open(dir.file("link.wav"), 2, 44100));
    writer.abandon();
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.wav")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("target.wav")));
}

namespace {

// What stands at the place a file is written to: nothing, a file, or a
// symbolic link to a file in another folder.
enum class Place { Nothing, File, LinkToFile };

struct PlaceCase {
    const char* what;
    Place place;
};

constexpr PlaceCase kPlaces[] = {
    {"nothing", Place::Nothing},
    {"a file", Place::File},
    {"a link to a file in another folder", Place::LinkToFile},
};

// The path to write for the case, and the file that stands at it (the
// link's file), made with old as its bytes and mode 0640.
struct Output {
    std::string path;
    std::string file;
};

Output placeFor(const TempDir& dir, Place place, const std::string& old)
{
    std::filesystem::create_directories(dir.file("out"));
    std::filesystem::create_directories(dir.file("files"));
    if (place == Place::Nothing)
        return {dir.file("out/new.wav"), dir.file("out/new.wav")};
    const std::string file = dir.file(place == Place::File ? "out/old.wav" : "files/old.wav");
    writeFileBytes(file, old);
    std::filesystem::permissions(file, std::filesystem::perms(0640));
    if (place == Place::File)
        return {file, file};
    std::filesystem::create_symlink(file, dir.file("out/link.wav"));
    return {dir.file("out/link.wav"), file};
}

} // namespace

// A file written whole takes the place of what stood there, with its
// permissions: through a link the link's file is replaced and the link
// stays. Nothing else is left in either folder.
TEST(WavStreamWriter, AFinishedFileTakesThePlaceOfWhatStoodThere)
{
    const std::vector<float> block = {0.5f, -0.25f};
    const float* channels[2] = {block.data(), block.data() + 1};
    for (const PlaceCase& c : kPlaces) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Output out = placeFor(dir, c.place, "the old bytes");
        WavStreamWriter writer;
        ASSERT_TRUE(writer.open(out.path, 2, 44100));
        writer.write(channels, 1);
        ASSERT_TRUE(writer.finish());
        EXPECT_EQ(readFileBytes(out.file), expectedFile(2, 44100, {0.5f, -0.25f}));
        EXPECT_EQ(std::filesystem::is_symlink(out.path), c.place == Place::LinkToFile);
        if (c.place != Place::Nothing) {
            EXPECT_EQ(std::filesystem::status(out.file).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms(0640));
        }
        EXPECT_TRUE(temporaryFiles(dir.file("out")).empty());
        EXPECT_TRUE(temporaryFiles(dir.file("files")).empty());
    }
}

// A file whose write fails leaves what stood at its place as it was, byte
// for byte, through a link too, and no file where there was none.
TEST(WavStreamWriter, AFailedFileLeavesWhatStoodThereAsItWas)
{
    const std::string old(65536, 'o');
    const std::vector<float> block(4096, 0.5f);
    const float* channels[2] = {block.data(), block.data()};
    for (const PlaceCase& c : kPlaces) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Output out = placeFor(dir, c.place, old);
        WavStreamWriter writer;
        ASSERT_TRUE(writer.open(out.path, 2, 44100));
        {
            FileSizeLimit limit(16384);
            if (!limit.active())
                GTEST_SKIP() << "the file size limit cannot be lowered here";
            writer.write(channels, 4096);
        }
        ASSERT_TRUE(writer.failed());
        EXPECT_FALSE(writer.finish());
        writer.abandon();
        if (c.place == Place::Nothing) {
            EXPECT_FALSE(std::filesystem::exists(out.path));
        } else {
            EXPECT_EQ(readFileBytes(out.file), old);
        }
        EXPECT_EQ(std::filesystem::is_symlink(out.path), c.place == Place::LinkToFile);
        EXPECT_TRUE(temporaryFiles(dir.file("out")).empty());
        EXPECT_TRUE(temporaryFiles(dir.file("files")).empty());
    }
}


// Where the file cannot seek (a pipe, a socket, named as a descriptor of
// the process), the header goes first with the sizes of a stream, "to the
// end of the file", the frames follow, and the end succeeds with nothing
// left to complete. Before, the end failed with "Illegal seek" and the
// header said that no frame followed.
TEST(WavStreamWriter, AFileThatCannotSeekGetsTheSizesOfAStream)
{
    const std::vector<float> left = {0.5f, -0.25f}, right = {1.0f, -1.0f};
    const float* channels[2] = {left.data(), right.data()};
    std::string expected = expectedFile(2, 44100, {0.5f, 1.0f, -0.25f, -1.0f});
    for (const size_t at : {4, 46, 54})
        expected.replace(at, 4, "\xff\xff\xff\xff");
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "a socket" : "a pipe");
        int ends[2];
        ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : ::pipe2(ends, O_CLOEXEC), 0);
        {
            WavStreamWriter writer;
            ASSERT_TRUE(writer.open("/dev/fd/" + std::to_string(ends[1]), 2, 44100)) << writer.failure();
            EXPECT_EQ(writer.way(), WavStreamWriter::Way::InPlace);
            writer.write(channels, 2);
            EXPECT_TRUE(writer.finish()) << writer.failure();
        }
        ::close(ends[1]);
        std::string got;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<size_t>(n));
        ::close(ends[0]);
        EXPECT_TRUE(got == expected) << "not the header of a stream and the frames";
    }
}

// A file written in place that will not be finished (a failure or a signal
// stopped its render) is left a WAV file of the whole frames it holds:
// when it is abandoned, and when a signal handler sizes it before ending
// the process, a frame written in part cut off. Before, its header said it
// held no frame.
TEST(WavStreamWriter, AFileInPlaceThatIsNotFinishedHoldsTheSizesOfItsFrames)
{
    const std::vector<float> left = {0.5f, -0.25f, 0.125f}, right = {1.0f, -1.0f, 0.75f};
    const float* channels[2] = {left.data(), right.data()};
    const std::string twoFrames = expectedFile(2, 44100, {0.5f, 1.0f, -0.25f, -1.0f});
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "sized for a signal" : "abandoned");
        TempDir dir;
        // A file that goes by no name is written in place.
        writeFileBytes(dir.file("nameless.wav"), std::string(4096, 'o'));
        const int file = ::open(dir.file("nameless.wav").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(file, 0);
        std::filesystem::remove(dir.file("nameless.wav"));
        const std::string path = "/proc/self/fd/" + std::to_string(file);
        WavStreamWriter writer;
        ASSERT_TRUE(writer.open("/dev/fd/" + std::to_string(file), 2, 44100)) << writer.failure();
        ASSERT_EQ(writer.way(), WavStreamWriter::Way::InPlace);
        writer.write(channels, 2);
        // Half a frame more, as a write cut short leaves it.
        ASSERT_EQ(::pwrite(file, "half", 4, static_cast<off_t>(twoFrames.size())), 4);
        if (bySignal)
            WavStreamWriter::sizeFilesInPlace();
        else
            writer.abandon();
        EXPECT_EQ(readFileBytes(path), twoFrames);
        writer.abandon();
        ::close(file);
    }
}
