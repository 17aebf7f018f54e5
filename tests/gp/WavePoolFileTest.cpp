/*
 * Tests WavePoolFile, which presents one wave of a container file as a stream of decoded 16-bit
 * stereo bytes. A fake wave source supplies the wave table and frame list, while the coded bytes
 * lie in a real file in a temporary directory. The fixture writes that file, fills the fake and
 * decodes the same frames with a simple independent decoder, whose output is the expected stream.
 * The tests then open the wave by its location path and compare reads and seeks with that stream.
 * Positions need care: seeks count decoded bytes, whereas tell counts coded ones.
 */
#include "gp/WavePoolFile.h"

#include "support/FileBytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The container reader stand-in: a wave table and the frames of each wave.
class FakeWavePool : public WaveSegmentSource {
public:
    struct Wave {
        std::string name;
        int channels = 2;
        std::vector<GigaFrame> frames;
    };

    // Records the path it is given and answers with a result the test chooses. The tests use 0 for
    // success, 2 for a load that is still usable and 1 for one that is not.
    int load(const LocationPath& containerPath) override
    {
        loadedPath = containerPath;
        return loadResult;
    }
    int waveCount() const override { return static_cast<int>(waves.size()); }
    int waveChannels(int wave) const override { return waves[static_cast<size_t>(wave)].channels; }
    const char* waveName(int wave) const override { return waves[static_cast<size_t>(wave)].name.c_str(); }
    // Selects the wave that frameCount and frame refer to, so it has to succeed before frame is
    // called. A refused scan leaves the earlier selection unchanged.
    bool scanCompressedWave(int wave) override
    {
        if (!scanSucceeds)
            return false;
        scanned = wave;
        return true;
    }
    int frameCount() const override
    {
        return scanned < 0 ? 0 : static_cast<int>(waves[static_cast<size_t>(scanned)].frames.size());
    }
    const GigaFrame& frame(int index) const override
    {
        // Neither the scanned wave nor the index is checked here. The caller must have scanned a
        // wave and must stay below frameCount.
        return waves[static_cast<size_t>(scanned)].frames[static_cast<size_t>(index)];
    }

    std::vector<Wave> waves;
    int loadResult = 0;
    bool scanSucceeds = true;
    int scanned = -1;
    LocationPath loadedPath;
};

// Builds a container file: frames' coded bytes behind some filler, each
// frame's offset recorded.
class Container {
public:
    // The leading filler keeps frame data away from offset 0, so a reader that ignores dataOffset
    // picks up wrong bytes.
    Container() : mBytes(100, 'J') {}

    // Appends one coded segment and returns its description. The four optional numbers are the
    // decoder's starting values and deltas for the two channels.
    GigaFrame add(uint32_t mode, const std::string& coded, int16_t leftValue = 0, int16_t leftDelta = 0,
                  int16_t rightValue = 0, int16_t rightDelta = 0)
    {
        mBytes.append(5, 'F'); // a frame header we skip
        GigaFrame f;
        f.mode = mode;
        f.dataBytes = static_cast<uint32_t>(coded.size());
        // Must be taken after the 5 filler bytes and before the coded bytes are appended. The
        // first frame in a container therefore starts at 100 + 5 = 105.
        f.dataOffset = static_cast<uint32_t>(mBytes.size());
        f.leftValue = leftValue;
        f.leftDelta = leftDelta;
        f.rightValue = rightValue;
        f.rightDelta = rightDelta;
        mBytes += coded;
        return f;
    }
    const std::string& bytes() const { return mBytes; }

private:
    std::string mBytes;
};

// Writes the low 16 bits, low byte first. Larger values wrap: 32768 becomes the bytes 00 80, which
// read back as -32768.
void push16(std::string& out, int64_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

// A plain decoder of the frame list, written apart from the class.
std::string reference(const std::vector<GigaFrame>& frames, const std::string& file)
{
    std::string out;
    for (const GigaFrame& f : frames) {
        const std::string b = file.substr(f.dataOffset, f.dataBytes);
        // Each code is subtracted from the delta, and the new delta is then subtracted from the
        // value. From value 0 and delta 0, the codes 1, 1, -1 give deltas -1, -2, -1 and values 1,
        // 3, 4. The 64-bit type leaves room for long runs, and wrapping happens only when a sample
        // is written.
        int64_t ls = f.leftDelta, lv = f.leftValue, rs = f.rightDelta, rv = f.rightValue;
        // Codes are signed bytes, so 0x80 counts as -128 whatever the sign of plain char is.
        auto code = [&](size_t k) { return static_cast<int64_t>(static_cast<int8_t>(b[k])); };
        if (f.mode == 0) {
            out += b;
        } else if (f.mode == 257) {
            // Two codes, left then right, make one 4-byte output frame. The loop condition drops
            // an incomplete frame at the end of the segment.
            for (size_t k = 0; k + 2 <= b.size(); k += 2) {
                ls -= code(k);
                lv -= ls;
                rs -= code(k + 1);
                rv -= rs;
                push16(out, lv);
                push16(out, rv);
            }
        } else if (f.mode == 1) {
            // Three bytes make one output frame: a left code, then the right sample stored as it
            // is.
            for (size_t k = 0; k + 3 <= b.size(); k += 3) {
                ls -= code(k);
                lv -= ls;
                push16(out, lv);
                out += b.substr(k + 1, 2);
            }
        } else if (f.mode == 256) {
            // The mirror image of mode 1: a stored left sample comes first, then a right code. A
            // mode that matches no branch adds nothing, and decoding goes on with the next frame.
            for (size_t k = 0; k + 3 <= b.size(); k += 3) {
                out += b.substr(k, 2);
                rs -= code(k + 2);
                rv -= rs;
                push16(out, rv);
            }
        }
    }
    return out;
}

// Gives n bytes between -spread and spread. With spread 6 the remainder runs from 0 to 12 and is
// shifted to -6 to 6. The callers use fixed seeds, so the data is the same on each run.
std::string randomBytes(std::mt19937& random, size_t n, int spread)
{
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(static_cast<int>(random() % static_cast<unsigned>(2 * spread + 1)) - spread);
    return s;
}

class WavePoolFileTest : public ::testing::Test {
protected:
    // The location of sample `name` (index `index`) in the container file.
    LocationPath sampleLocation(const char* name, int index, const char* letter = "s")
    {
        LocationPath path;
        path.parseNative(dir.file("bank.gig").c_str(), kStyleNative);
        // Marking the container as a root lets the path go on inside it, first to the letter
        // folder and then to the sample entry.
        path.element(path.elementCount() - 1).kind = kElementGigaRoot;
        path.append(LocationPath::fromName(letter, true));
        LocationPathElement entry(kElementFile, name);
        // An index of -1 leaves the wave to be found by name. Otherwise the name must match the
        // wave at that index.
        entry.index = index;
        path.appendElement(entry);
        return path;
    }

    // One wave named "wave" made of the container's frames.
    void install(const Container& container, const std::vector<GigaFrame>& frames)
    {
        writeFileBytes(dir.file("bank.gig"), container.bytes());
        // Clearing first lets one test install several containers in turn.
        pool.waves.clear();
        // An unrelated wave takes index 0, so code that always picks the first wave fails the
        // tests.
        pool.waves.push_back({"other", 1, {}});
        pool.waves.push_back({"wave", 2, frames});
        expected = reference(frames, container.bytes());
    }

    // A mixed wave: raw (odd length), both coded, left coded, right coded,
    // with a partial frame at the end of one coded segment.
    void installMixed()
    {
        // The decoded sizes are 8194, three times 8192, and 3616 bytes, 36386 in total. Segments
        // therefore meet at 8194, 16386, 24578 and 32770. In the fourth one, 6145 bytes hold 2048
        // groups of three and one byte left over.
        std::mt19937 random(5);
        Container c;
        std::vector<GigaFrame> frames;
        frames.push_back(c.add(0, randomBytes(random, 8194, 127)));
        frames.push_back(c.add(257, randomBytes(random, 4096, 6), 100, -3, -200, 2));
        frames.push_back(c.add(1, randomBytes(random, 6144, 6), 7, 1));
        frames.push_back(c.add(256, randomBytes(random, 6145, 6), 0, 0, 300, -1));
        frames.push_back(c.add(257, randomBytes(random, 1808, 6), -5, 0, 5, 0));
        install(c, frames);
    }

    // A read of 0 bytes ends the loop, while a short read does not, so a file may return less than
    // asked at any point.
    std::string readAll(WavePoolFile& file, int piece)
    {
        std::string out;
        std::vector<char> buffer(static_cast<size_t>(piece));
        for (;;) {
            const int got = file.read(buffer.data(), piece);
            out.append(buffer.data(), static_cast<size_t>(got));
            if (got == 0)
                return out;
        }
    }

    TempDir dir;
    FakeWavePool pool;
    std::string expected;
};

TEST_F(WavePoolFileTest, DecodesBothCodedChannels)
{
    Container c;
    // Codes alternate between left and right. The left ones are 1, 1, -1, giving 1, 3, 4, and the
    // right ones are all 0, so that channel stays at its starting value of 100. A list of
    // characters is used because the zeros would end a string literal.
    const std::string codes = {1, 0, 1, 0, -1, 0};
    install(c, {c.add(257, codes, 0, 0, 100, 0)});
    WavePoolFile file(&pool);
    ASSERT_EQ(file.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileOk);
    int16_t samples[6] = {};
    EXPECT_EQ(file.read(samples, sizeof samples), 12);
    EXPECT_EQ(samples[0], 1);
    EXPECT_EQ(samples[2], 3);
    EXPECT_EQ(samples[4], 4);
    EXPECT_EQ(samples[1], 100);
    EXPECT_EQ(samples[5], 100);
    EXPECT_EQ(file.read(samples, 4), 0); // after the end
}

TEST_F(WavePoolFileTest, OpenFindsTheWaveAndItsContainer)
{
    installMixed();
    WavePoolFile byName(&pool);
    ASSERT_EQ(byName.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileOk);
    EXPECT_EQ(byName.waveIndex(), 1);
    EXPECT_EQ(byName.channelCount(), 2);
    EXPECT_EQ(pool.scanned, 1);
    // The source must be given the container alone, without the letter folder and the sample
    // entry.
    EXPECT_EQ(std::string(pool.loadedPath.toNativeText().c_str()), dir.file("bank.gig"));
    EXPECT_TRUE(pool.loadedPath.isFile());
    // The reported size is that of the container file, not the length of the decoded wave.
    EXPECT_EQ(byName.size(), static_cast<uint32_t>(readFileBytes(dir.file("bank.gig")).size()));
    EXPECT_EQ(byName.close(), 1);
    EXPECT_EQ(byName.waveIndex(), -1);

    // Here the index and the name agree, which the refusal cases below contrast with an index
    // whose wave has another name.
    WavePoolFile byIndex(&pool);
    EXPECT_EQ(byIndex.open(sampleLocation("wave", 1), false, false, false, kAnyFileType), kFileOk);
    pool.loadResult = 2; // unsupported tags skipped: still usable
    WavePoolFile skipped(&pool);
    EXPECT_EQ(skipped.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileOk);
}

TEST_F(WavePoolFileTest, OpenRefusals)
{
    installMixed();
    const struct {
        const char* what;
        // Any one of these flags alone is enough for a refusal, even when the location is valid.
        bool write, create, randomAccess;
        LocationPath location;
        int result;
    } cases[] = {
        {"write", true, false, false, sampleLocation("wave", -1), kFileNotSupported},
        {"create", false, true, false, sampleLocation("wave", -1), kFileNotSupported},
        {"random access", false, false, true, sampleLocation("wave", -1), kFileNotSupported},
        {"a program", false, false, false, sampleLocation("wave", -1, "p"), kFileNotSupported},
        {"a plain file", false, false, false, LocationPath::fromName("bank.gig", false), kFileNoMoreEntries},
        {"a missing wave", false, false, false, sampleLocation("nope", -1), kFileNoMoreEntries},
        {"an index past the waves", false, false, false, sampleLocation("wave", 2), kFileNoMoreEntries},
        {"an index whose name differs", false, false, false, sampleLocation("wave", 0), kFileNoMoreEntries},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WavePoolFile file(&pool);
        EXPECT_EQ(file.open(c.location, c.write, c.create, c.randomAccess, kAnyFileType), c.result);
        EXPECT_FALSE(file.isOpen());
    }

    // Without a source no wave can be looked up, and that counts as a wave not found.
    WavePoolFile noReader;
    EXPECT_EQ(noReader.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileNoMoreEntries);
    pool.loadResult = 1;
    WavePoolFile unloadable(&pool);
    EXPECT_EQ(unloadable.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileNoMoreEntries);
    // Load and scan results are restored one after the other, so each refusal has a single cause.
    pool.loadResult = 0;
    pool.scanSucceeds = false;
    WavePoolFile unscannable(&pool);
    EXPECT_EQ(unscannable.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileNoMoreEntries);
    pool.scanSucceeds = true;
    // The fake still lists the wave, so lookup succeeds and the failure comes from opening the
    // container. This case stays last because it deletes the file that the others rely on.
    std::remove(dir.file("bank.gig").c_str());
    WavePoolFile missing(&pool);
    EXPECT_EQ(missing.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileSystemError);
}

TEST_F(WavePoolFileTest, ReadsTheSameBytesInPiecesOfAnySize)
{
    installMixed();
    // Pieces of 1 and 3 bytes are smaller than one 4-byte output frame, so the rest of a frame has
    // to be kept between calls. A piece of 10001 runs over segment borders, and 100000 exceeds the
    // whole wave.
    for (int piece : {1, 3, 4, 7, 4096, 10001, 100000}) {
        SCOPED_TRACE(piece);
        WavePoolFile file(&pool);
        ASSERT_EQ(file.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileOk);
        EXPECT_EQ(readAll(file, piece), expected);
    }
}

TEST_F(WavePoolFileTest, RelativeSeekCountsOutputBytes)
{
    Container c;
    std::mt19937 random(9);
    // Mode 1 turns 3 coded bytes into 4 decoded ones, so the two ways of counting give different
    // numbers.
    install(c, {c.add(1, randomBytes(random, 3000, 5))});
    WavePoolFile file(&pool);
    ASSERT_EQ(file.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileOk);
    char buffer[40];
    ASSERT_EQ(file.read(buffer, 40), 40);
    // 40 decoded bytes are 10 frames, which took 30 coded bytes. Seeking on by 400 passes 100
    // frames or 300 coded bytes, hence 330, and the next output byte is number 440.
    EXPECT_EQ(file.tell(), 30u);
    EXPECT_EQ(file.seek(400, true), kFileOk);
    EXPECT_EQ(file.tell(), 330u);
    ASSERT_EQ(file.read(buffer, 8), 8);
    EXPECT_EQ(std::string(buffer, 8), expected.substr(440, 8));
}

TEST_F(WavePoolFileTest, SeeksAnywhere)
{
    installMixed();
    WavePoolFile file(&pool);
    ASSERT_EQ(file.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileOk);
    const int64_t total = static_cast<int64_t>(expected.size());
    // The targets lie on and beside the border at 8194, on the one at 16386 and just past the one
    // at 24578. Others fall within a 4-byte frame or close to the end.
    for (int64_t target : {int64_t{0}, int64_t{1}, int64_t{8193}, int64_t{8194}, int64_t{8195}, int64_t{9000},
                           int64_t{9001}, int64_t{16386}, int64_t{20000}, int64_t{24579}, total - 3, total - 1}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(file.seek(static_cast<int32_t>(target), false), kFileOk);
        char buffer[10];
        // Near the end fewer than 10 bytes come back, so the relative seek below starts from the
        // actual count.
        const int got = file.read(buffer, 10);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), expected.substr(static_cast<size_t>(target), 10));
        // Relative: back to the target, then on by 3.
        ASSERT_EQ(file.seek(-got + 3, true), target + 3 <= total ? kFileOk : kFilePositionNotSet);
        // From total - 3 the relative seek lands exactly on the end, which is a valid position
        // with nothing left to read. From total - 1 it would pass the end and is reported as not
        // set.
        if (target + 3 < total) {
            ASSERT_EQ(file.read(buffer, 5), std::min<int>(5, static_cast<int>(total - target - 3)));
            EXPECT_EQ(buffer[0], expected[static_cast<size_t>(target + 3)]);
        }
    }
}

TEST_F(WavePoolFileTest, SeeksOutsideTheWaveAreClamped)
{
    installMixed();
    WavePoolFile file(&pool);
    ASSERT_EQ(file.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileOk);
    char buffer[4];
    // The end itself counts as a valid position. Ten bytes beyond it, the seek reports failure but
    // still leaves the file at the end.
    EXPECT_EQ(file.seek(static_cast<int32_t>(expected.size()), false), kFileOk);
    EXPECT_EQ(file.read(buffer, 4), 0);
    EXPECT_EQ(file.seek(static_cast<int32_t>(expected.size()) + 10, false), kFilePositionNotSet);
    EXPECT_EQ(file.read(buffer, 4), 0);
    // A target before the start also reports failure, yet the position becomes 0, as the following
    // read of the first four bytes shows.
    EXPECT_EQ(file.seek(-5, false), kFilePositionNotSet);
    ASSERT_EQ(file.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), expected.substr(0, 4));
    EXPECT_EQ(file.seek(-100, true), kFilePositionNotSet);
    EXPECT_EQ(file.tell(), 0u);
}

TEST_F(WavePoolFileTest, StopsAtAnUnknownCodingAndAtMissingData)
{
    Container c;
    std::mt19937 random(2);
    // The braced list is evaluated left to right, so the frames lie in the container in list
    // order. The first one decodes from 100 coded bytes to 200.
    std::vector<GigaFrame> frames = {c.add(257, randomBytes(random, 100, 3)), c.add(77, randomBytes(random, 100, 3)),
                                     c.add(0, randomBytes(random, 100, 3))};
    install(c, frames);
    WavePoolFile file(&pool);
    ASSERT_EQ(file.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileOk);
    // The file ends at the unknown mode, whereas the reference decoder skips it and goes on to the
    // raw frame. That is why only the first 200 expected bytes are compared.
    EXPECT_EQ(readAll(file, 64), expected.substr(0, 200));

    // A frame list that promises more than the container holds.
    Container shortFile;
    std::vector<GigaFrame> promised = {shortFile.add(257, randomBytes(random, 400, 3))};
    // The container really holds 400 coded bytes for this frame. They make 200 output frames, so
    // 800 bytes must arrive before the stream ends.
    promised[0].dataBytes = 100000;
    install(shortFile, promised);
    WavePoolFile truncated(&pool);
    ASSERT_EQ(truncated.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileOk);
    EXPECT_EQ(readAll(truncated, 1000).size(), 800u);
}

TEST_F(WavePoolFileTest, ExtremeCodesWrapWithoutFault)
{
    Container c;
    // Every code is -128, so the deltas rise by 128 per frame over 3000 frames, far past the
    // 16-bit range. The output must wrap just as the reference does when it keeps the low 16 bits.
    install(c, {c.add(257, std::string(6000, '\x80'), 32767, -32768, -32768, 32767)});
    WavePoolFile file(&pool);
    ASSERT_EQ(file.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileOk);
    EXPECT_EQ(readAll(file, 4096), expected);
}

TEST_F(WavePoolFileTest, ReservedArgumentReadsNothing)
{
    installMixed();
    WavePoolFile file(&pool);
    ASSERT_EQ(file.open(sampleLocation("wave", -1), false, false, false, kAnyFileType), kFileOk);
    char buffer[8];
    // A nonzero third argument makes the read return nothing and leaves the position alone.
    // Writing stores nothing either, as the file is read-only.
    EXPECT_EQ(file.read(buffer, 8, 1), 0);
    EXPECT_EQ(file.tell(), 0u);
    EXPECT_EQ(file.write(buffer, 8), 0);
}

} // namespace
