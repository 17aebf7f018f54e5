// gwRender's WAV file: the header of a 32-bit float file, byte for byte, as
// other tools read it without a warning, and the sizes it gets at the end.

#include "WavStreamWriter.h"

#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/SoxTool.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

// A render cut off before its end leaves a header that describes an empty
// file, which readers still take.
TEST(WavStreamWriter, AFileNotYetFinishedIsAnEmptyWavFile)
{
    TempDir dir;
    const std::string path = dir.file("open.wav");
    WavStreamWriter writer;
    ASSERT_TRUE(writer.open(path, 2, 44100));
    std::fflush(nullptr);
    EXPECT_EQ(readFileBytes(path).substr(0, WavStreamWriter::kHeaderBytes), expectedFile(2, 44100, {}));
    writer.abandon();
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
    const auto size = std::filesystem::file_size(path);
    writer.write(channels, 4096);
    std::fflush(nullptr);
    EXPECT_EQ(std::filesystem::file_size(path), size) << "written after the failure";
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(writer.failure(), "File too large");
    writer.abandon();
    EXPECT_FALSE(std::filesystem::exists(path));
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
