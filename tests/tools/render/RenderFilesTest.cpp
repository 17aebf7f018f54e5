// gwRender's files: MIDI files of every kind a General MIDI player plays or
// refuses for their true cause, an output that would replace an input, a
// write that fails part way.

#include "RenderRun.h"

#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/MidiFileWriter.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace rendertest;

namespace {

// A file of format and division whose header counts tracks, then the track
// chunks of each list of events.
std::vector<uint8_t> midiFileOf(int format, int tracks, uint16_t division,
                                const std::vector<std::vector<MidiTestEvent>>& chunks)
{
    std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(format), 0,
                                  static_cast<uint8_t>(tracks), static_cast<uint8_t>(division >> 8),
                                  static_cast<uint8_t>(division)};
    for (const auto& events : chunks) {
        const std::vector<uint8_t> chunk = midiTrackChunk(events);
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    return bytes;
}

// Renders song.mid, written from bytes, through the tone bank of dir.
Rendered renderMidiBytes(const TempDir& dir, const std::vector<uint8_t>& bytes)
{
    writeMidi(dir.file("song.mid"), bytes);
    Rendered rendered;
    rendered.run = runRender({"--tail", "0.2", dir.file("tones.sf2"), dir.file("song.mid"), dir.file("out.wav")}, dir);
    int rate = 0;
    rendered.left = leftChannel(dir.file("out.wav"), rate);
    return rendered;
}

bool says(const RenderRun& run, const std::string& text)
{
    return run.err.find(text) != std::string::npos;
}

} // namespace

// A header that counts no track gives no empty file and no success: the
// render is refused with its cause, track chunks after the header or none.
TEST(RenderFiles, AHeaderThatCountsNoTrackIsRefused)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<MidiTestEvent> note;
    addNote(note, 1, 0.0, 0.4);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string said;
    } cases[] = {
        {"no chunk after it", midiFileOf(0, 0, 480, {}), "song.mid holds no track to play: its header counts 0 tracks\n"},
        {"a track chunk after it", midiFileOf(0, 0, 480, {note}),
         "song.mid holds no track to play: its header counts 0 tracks, so the track chunk after it is not played\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Rendered rendered = renderMidiBytes(dir, c.bytes);
        EXPECT_EQ(rendered.run.status, 8);
        EXPECT_TRUE(says(rendered.run, c.said)) << rendered.run.err;
        EXPECT_FALSE(exists(dir.file("out.wav")));
    }
}

// A header that counts fewer tracks than the file holds plays those it
// counts, as General MIDI players do, and says that the rest is not played.
TEST(RenderFiles, TracksPastTheHeadersCountAreNotPlayedAndTheRenderSaysSo)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    const auto [first, second] = twoTracks();
    std::vector<MidiTestEvent> third;
    addNote(third, 3, 1.0, 1.4);
    const Rendered counted = renderMidiBytes(dir, midiFileOf(1, 1, 480, {first, second, third}));
    ASSERT_EQ(counted.run.status, 0) << counted.run.err;
    expectTones(counted.left, {{0.1, 0.35, 0}});
    EXPECT_LT(counted.left.size(), static_cast<size_t>(0.5 * kRate)) << "the second track's note plays";
    EXPECT_TRUE(says(counted.run, "song.mid holds 2 track chunks after the 1 its header counts: they are not played\n"))
        << counted.run.err;

    const Rendered all = renderMidiBytes(dir, midiFileOf(1, 3, 480, {first, second, third}));
    ASSERT_EQ(all.run.status, 0) << all.run.err;
    expectTones(all.left, {{0.1, 0.35, 0}, {0.6, 0.85, 1}, {1.1, 1.35, 0}});
    EXPECT_FALSE(says(all.run, "not played")) << all.run.err;
}

// A file in SMPTE time plays each note at the time its frame rate and ticks
// a frame give it, whatever the tempo events say; 25 frames of 40 ticks are
// 1000 ticks a second.
TEST(RenderFiles, AFileInSmpteTimePlaysItsNotesAtTheirTimes)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    // The note's ticks, 960 and 1440, at each rate; the tempo of 60 beats a
    // minute before it moves no tick.
    std::vector<MidiTestEvent> events = {midiTestTempo(0, 60.0)};
    addNote(events, 1, 1.0, 1.5);
    const struct {
        uint16_t division;
        double ticksPerSecond;
    } rates[] = {{0xE728, 1000.0}, {0xE850, 1920.0}, {0xE328, 30000.0 / 1001.0 * 40.0}, {0xE220, 960.0}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.ticksPerSecond);
        const Rendered rendered = renderMidiBytes(dir, midiFileOf(0, 1, r.division, {events}));
        ASSERT_EQ(rendered.run.status, 0) << rendered.run.err;
        const double on = 960.0 / r.ticksPerSecond;
        const double off = 1.5 * 960.0 / r.ticksPerSecond;
        expectTones(rendered.left, {{0.0, on - 0.02, -1}, {on + 0.02, off - 0.02, 0}});
        // To the note's end and its release of a millisecond.
        EXPECT_NEAR(static_cast<double>(rendered.left.size()) / kRate, off, 0.005);
    }
}

// The tracks of a format 2 file, independent sequences, play together as
// one song, as FluidSynth plays them, and the render says so.
TEST(RenderFiles, AFormatTwoFilePlaysItsSequencesTogether)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    const auto [first, second] = twoTracks();
    const Rendered rendered = renderMidiBytes(dir, midiFileOf(2, 2, 480, {first, second}));
    ASSERT_EQ(rendered.run.status, 0) << rendered.run.err;
    expectTones(rendered.left, {{0.1, 0.35, 0}, {0.6, 0.85, 1}});
    EXPECT_TRUE(says(rendered.run, "song.mid holds 2 independent sequences (format 2): they play together, as one song\n"))
        << rendered.run.err;
}

// A note 2.7e14 s into its file (division 1, tempo 0xFFFFFF: a tick of
// 16.8 s; 60,000 text events 0x0FFFFFFF ticks apart), past what a 64-bit
// frame count holds at 44.1 and 192 kHz, is refused as too long at every
// rate with the file's own time, and nothing is written.
TEST(RenderFiles, ASongPastWhatAFrameCountHoldsIsRefusedAsTooLongAtEveryRate)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 60000; ++i)
        track.insert(track.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00});
    track.insert(track.end(), {0x00, 0x90, kKey, 100, 0x00, 0x80, kKey, 0, 0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 1, 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(track.size() >> shift));
    bytes.insert(bytes.end(), track.begin(), track.end());
    writeMidi(dir.file("song.mid"), bytes);
    const double seconds = 60000.0 * 0x0FFFFFFF * 0xFFFFFF * 1e-6;
    for (const char* rate : {"8000", "44100", "192000"}) {
        SCOPED_TRACE(rate);
        const RenderRun run =
            runRender({"--rate", rate, dir.file("tones.sf2"), dir.file("song.mid"), dir.file("out.wav")}, dir);
        EXPECT_EQ(run.status, 10) << run.err;
        const std::string said = "gwRender: the render would be ";
        const size_t at = run.err.find(said);
        ASSERT_NE(at, std::string::npos) << run.err;
        long long minutes = 0;
        double rest = 0.0;
        ASSERT_EQ(std::sscanf(run.err.c_str() + at + said.size(), "%lld:%lf", &minutes, &rest), 2) << run.err;
        EXPECT_NEAR(double(minutes) * 60.0 + rest, seconds, seconds * 1e-9) << run.err;
        EXPECT_TRUE(says(run, " long, more than a WAV file can hold at this rate\n")) << run.err;
        EXPECT_FALSE(exists(dir.file("out.wav")));
    }
}

namespace {

// A drum kit, Kit.kit in dir, whose one slot plays Kit Samples/tone.wav on
// every key.
std::string toneKit(const TempDir& dir)
{
    std::filesystem::create_directories(dir.file("Kit Samples"));
    std::vector<int32_t> tone(kRate / 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int32_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 441.0 * double(i) / kRate)));
    writeFileBytes(dir.file("Kit Samples/tone.wav"), wavFile({1, 16, uint32_t(kRate)}, pcmLE(tone, 16)));
    writeFileBytes(dir.file("Kit.kit"),
                   "<?xml version=\"1.0\"?>\n<TambrelPatch name=\"Kit\" version=\"4.0\">\n"
                   "<SampleSlot index=\"0\" label=\"Tone\" lowKey=\"0\" highKey=\"127\" rootKey=\"69\">\n"
                   "  <Sample file=\"tone.wav\" lowVelo=\"1\" highVelo=\"127\" layerVolume=\"1\"/>\n"
                   "</SampleSlot>\n</TambrelPatch>\n");
    return dir.file("Kit.kit");
}

} // namespace

// The WAV file named is never one of the render's inputs, by any name: the
// MIDI file, the bank, a drum kit, a sample the instrument plays; the render
// is refused with a status of its own before a byte is written, and the
// input stays as it was.
TEST(RenderFiles, TheOutputNeverReplacesAnInput)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    const std::string kit = toneKit(dir);
    writeMidi(dir.file("song.mid"), oneNoteMidiFile(kKey, 100, 96));
    std::filesystem::create_directories(dir.file("sub"));
    std::filesystem::create_symlink(dir.file("song.mid"), dir.file("link.mid"));
    std::filesystem::create_hard_link(dir.file("song.mid"), dir.file("hard.mid"));
    std::filesystem::create_symlink(dir.file("tones.sf2"), dir.file("bank-link.sf2"));
    const std::string song = dir.file("song.mid");
    const std::string bank = dir.file("tones.sf2");
    const std::string sample = dir.file("Kit Samples/tone.wav");
    const struct {
        std::string instrument;
        std::string output;
        std::string said;
        std::string input; // whose bytes must stay
    } cases[] = {
        {bank, song, song + " is the MIDI file: the render would replace it, so nothing is written\n", song},
        {bank, dir.path() + "/sub/../song.mid",
         dir.path() + "/sub/../song.mid is the MIDI file (" + song + ") by another name: the render would replace it",
         song},
        {bank, dir.file("link.mid"), dir.file("link.mid") + " is the MIDI file (" + song + ") by another name", song},
        {bank, dir.file("hard.mid"), dir.file("hard.mid") + " is the MIDI file (" + song + ") by another name", song},
        {bank, bank, bank + " is the instrument: the render would replace it", bank},
        {dir.file("bank-link.sf2"), bank, bank + " is the instrument (" + dir.file("bank-link.sf2") + ") by another name",
         bank},
        {kit, kit, kit + " is the instrument: the render would replace it", kit},
        {kit, sample, sample + " is a sample the instrument plays: the render would replace it", sample},
        {kit, dir.path() + "/Kit Samples/../Kit Samples/tone.wav",
         dir.path() + "/Kit Samples/../Kit Samples/tone.wav is a sample the instrument plays (" + sample
             + ") by another name",
         sample},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string before = readFileBytes(c.input);
        const RenderRun run = runRender({"--tail", "0", c.instrument, song, c.output}, dir);
        EXPECT_EQ(run.status, 12);
        EXPECT_TRUE(says(run, "gwRender: " + c.said)) << run.err;
        EXPECT_EQ(readFileBytes(c.input), before);
    }
    // The kit plays where its output is a file of its own.
    const RenderRun played = runRender({"--tail", "0", kit, song, dir.file("out.wav")}, dir);
    EXPECT_EQ(played.status, 0) << played.err;
}

namespace {

// What stands at a render's output before it: nothing, a file, or a
// symbolic link from another folder to a file.
enum class Before { Nothing, File, LinkToFile };

// A render of a 20-second song into small/out.wav (or through link.wav to
// small/out.wav), run under a file size limit of bytes (the signal the
// limit sends left as it comes) or on a file system of bytes at small/;
// its status, what it said and, after " | ", each thing it left other
// than it found it; or "skip".
std::string renderOnLittleRoom(const TempDir& dir, rlim_t bytes, bool fileSystem, Before before)
{
    const std::optional<std::string> said = textFromChild([&]() -> std::string {
        if (fileSystem && !mountPrivateFileSystem(dir.file("small"), bytes, false))
            return "skip";
        const std::string file = dir.file("small/out.wav");
        const std::string out = before == Before::LinkToFile ? dir.file("link.wav") : file;
        const std::string old(65536, 'o');
        std::filesystem::remove(file);
        std::filesystem::remove(dir.file("link.wav"));
        if (before != Before::Nothing)
            writeFileBytes(file, old);
        if (before == Before::LinkToFile)
            std::filesystem::create_symlink(file, out);
        if (!fileSystem) {
            std::signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit;
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = bytes;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return "skip";
        }
        const RenderRun run = runRender({"--tail", "0", dir.file("tones.sf2"), dir.file("song.mid"), out}, dir);
        std::string left;
        if (before == Before::Nothing && exists(out))
            left += " | a file is left";
        if (before != Before::Nothing && readFileBytes(file) != old)
            left += " | the file is changed";
        if (before == Before::LinkToFile && !std::filesystem::is_symlink(out))
            left += " | the link is gone";
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("small")))
            if (entry.path().filename() != "out.wav")
                left += " | " + entry.path().filename().string() + " is left";
        return std::to_string(run.status) + " " + run.err + left;
    });
    return said.value_or("no answer");
}

} // namespace

// A write that fails part way (a file size limit, a full disk) stops the
// render at once and names the system's cause; what stood at the output
// stays as it was, byte for byte, through a link too, and no file is left
// where there was none.
TEST(RenderFiles, AWriteThatFailsStopsTheRenderNamesItsCauseAndLeavesTheOutputAsItWas)
{
    TempDir dir;
    writeFileBytes(dir.file("tones.sf2"), allTones());
    std::vector<MidiTestEvent> events;
    addNote(events, 1, 0.0, 20.0);
    writeMidi(dir.file("song.mid"), midiFile(events));
    std::filesystem::create_directories(dir.file("small"));
    const struct {
        const char* what;
        bool fileSystem;
        std::string cause;
    } cases[] = {
        {"a file size limit", false, "File too large"},
        {"a full disk", true, "No space left on device"},
    };
    const struct {
        const char* what;
        Before before;
        const char* out;
    } befores[] = {
        {"a new file", Before::Nothing, "small/out.wav"},
        {"a file", Before::File, "small/out.wav"},
        {"a link to a file", Before::LinkToFile, "link.wav"},
    };
    for (const auto& c : cases)
        for (const auto& b : befores) {
            SCOPED_TRACE(std::string(c.what) + ", " + b.what);
            // 256 kB hold less than a second.
            const std::string said = renderOnLittleRoom(dir, 256 * 1024, c.fileSystem, b.before);
            if (said == "skip") {
                std::printf("%s cannot be made here\n", c.what);
                continue;
            }
            EXPECT_EQ(said.rfind("10 ", 0), 0u) << said;
            EXPECT_NE(said.find("gwRender: " + dir.file(b.out) + " could not be written: " + c.cause
                                + " (the render stopped at 0:00."),
                      std::string::npos)
                << said;
            EXPECT_EQ(said.find(" | "), std::string::npos) << said;
        }
}
