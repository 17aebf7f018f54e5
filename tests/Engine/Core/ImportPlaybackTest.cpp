// Imported instruments played through the engine: each foreign format is
// written with a sine sample of known pitch, loaded through the load
// dispatcher, and heard at its root key and an octave up; a loop the file
// sets keeps it sounding past the sample's end, and a note-off ends it,
// except on a one-shot drum pad, which plays to the sample's end.

#include "Engine/Edit/EngineHost.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Import/Akai/AkaiReader.h"
#include "Engine/Import/ImportSettings.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchHeader.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/StreamingExtension.h"
#include "platform/FileDialogs.h"
#include "platform/UserMessages.h"
#include "gp/LocationPath.h"
#include "support/AkaiImageWriter.h"
#include "support/Exs24Writer.h"
#include "support/FileBytes.h"
#include "support/Lm4Writer.h"
#include "support/NativePath.h"
#include "support/SampleCellWriter.h"
#include "support/Sf2Writer.h"
#include "support/SignalGen.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"
#include "tools/render/EngineDriver.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

constexpr int kPlaybackRate = 44100;
constexpr double kToneHz = 441.0;        // a period of exactly 100 frames
constexpr int kImportedFrames = kPlaybackRate / 2; // half a second
constexpr int kLoopStart = 11050;        // a whole number of periods before the end
constexpr int kLoopEnd = kImportedFrames;  // one past the loop's last frame
constexpr int kRootKey = 60;

// One zone of a written instrument: its tone's sample file (without the
// extension) and frequency, its keys and root key.
struct ToneZone {
    const char* name;
    double hertz;
    int lowKey;
    int highKey;
    int rootKey;
};

// One zone over the keyboard.
const std::vector<ToneZone> kOneTone = {{"tone", kToneHz, 0, 127, kRootKey}};
// Two zones split at middle C, a fifth apart at their roots an octave apart.
constexpr double kHighToneHz = 661.5;
const std::vector<ToneZone> kTwoTones = {{"low", kToneHz, 0, 59, kRootKey}, {"high", kHighToneHz, 60, 127, 72}};

// A tone's frames as 16-bit values.
std::vector<int32_t> toneFrames(double hertz = kToneHz)
{
    std::vector<int32_t> frames(kImportedFrames);
    for (int i = 0; i < kImportedFrames; ++i)
        frames[static_cast<size_t>(i)]
            = static_cast<int32_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * hertz * i / kPlaybackRate)));
    return frames;
}

void writeToneWav(const std::string& path, bool withLoop = false, double hertz = kToneHz)
{
    const std::string after
        = withLoop ? riffChunk("smpl", smplBody(kRootKey, {{kLoopStart, kLoopEnd - 1, 0}})) : std::string();
    writeFileBytes(path, wavFile({1, 16, kPlaybackRate}, pcmLE(toneFrames(hertz), 16), "", after));
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    writeFileBytes(path, std::string(bytes.begin(), bytes.end()));
}

std::string fileOf(const ToneZone& zone, const char* extension)
{
    return std::string(zone.name) + extension;
}

// --- the formats ------------------------------------------------------------------------

// Each writer puts an instrument with the zones, each playing its own tone,
// into dir and answers the location to load. A single zone is looped where
// the format allows, so that it sounds past the sample's end.
LocationPath exs24Instrument(const TempDir& dir, bool bigEndian, const std::vector<ToneZone>& zones = kOneTone)
{
    const bool looped = zones.size() == 1;
    Exs24TestInstrument ins;
    ins.bigEndian = bigEndian;
    ins.name = "Tone";
    for (size_t i = 0; i < zones.size(); ++i) {
        const ToneZone& tone = zones[i];
        writeToneWav(dir.file(fileOf(tone, ".wav")), false, tone.hertz);
        Exs24TestZone zone;
        zone.rootKey = static_cast<uint8_t>(tone.rootKey);
        zone.keyLow = static_cast<uint8_t>(tone.lowKey);
        zone.keyHigh = static_cast<uint8_t>(tone.highKey);
        zone.sampleEnd = kImportedFrames;
        zone.loopOptions = looped ? 1 : 0;
        zone.loopStart = kLoopStart;
        zone.loopEnd = kLoopEnd;
        zone.groupIndex = static_cast<int32_t>(i);
        zone.sampleIndex = static_cast<int32_t>(i);
        ins.zones.push_back(zone);
        // Groups that differ only in their level.
        ins.groups.push_back({static_cast<int8_t>(-6 * static_cast<int>(i)), 0, 8, 0, 127});
        // The folder the file names is gone: the sample is found beside the instrument.
        ins.samples.push_back({fileOf(tone, ".wav"), kPlaybackRate, bigEndian ? "Gone:Samples:" : "C:\\Gone\\Samples\\"});
    }
    writeBytes(dir.file("Tone.exs"), exs24File(ins));
    return nativePath(dir.file("Tone.exs"));
}

// A SampleCell instrument of a key group per zone playing "<name>.aif",
// whose sustain loops the sample records switch on or off.
std::vector<uint8_t> sampleCellInstrument(SampleCellForm form, bool sustainLoopOn,
                                          const std::vector<ToneZone>& zones = kOneTone)
{
    std::vector<SampleCellTestKeyGroup> keyGroups;
    for (const ToneZone& zone : zones)
        keyGroups.push_back({fileOf(zone, ".aif"), zone.highKey, zone.rootKey});
    return sampleCellKeyGroupInstrument(form, keyGroups, sustainLoopOn);
}

void writeToneAiffs(const TempDir& dir, const std::vector<ToneZone>& zones)
{
    for (const ToneZone& zone : zones) {
        const std::string chunks = iffChunk("COMM", commBody(1, kImportedFrames, 16, kPlaybackRate))
                                 + iffChunk("MARK", markBody({{1, kLoopStart, "start"}, {2, kLoopEnd, "end"}}))
                                 + iffChunk("INST", instBody(kRootKey, 1, 1, 2))
                                 + iffChunk("SSND", ssndBody(pcmBE(toneFrames(zone.hertz), 16)));
        writeFileBytes(dir.file(fileOf(zone, ".aif")), iffForm("AIFF", chunks));
    }
}

LocationPath sampleCellInstrumentFile(const TempDir& dir, bool sustainLoopOn,
                                      const std::vector<ToneZone>& zones = kOneTone)
{
    writeToneAiffs(dir, zones);
    writeBytes(dir.file("Tone.ins"), sampleCellInstrument(SampleCellForm::MacForm, sustainLoopOn, zones));
    return nativePath(dir.file("Tone.ins"));
}

LocationPath sampleCellBankFile(const TempDir& dir, const std::vector<ToneZone>& zones = kOneTone)
{
    writeToneAiffs(dir, zones);
    writeBytes(dir.file("Tone.ins"), sampleCellInstrument(SampleCellForm::PcRiff, zones.size() == 1, zones));
    SampleCellWriter w(SampleCellForm::MacForm, "MixD");
    std::vector<uint8_t> records;
    // Volume, pan, mute mode, channel and key range of the one entry.
    for (int v : {99, 0, 0, 0, 0, 0, 127, 0, 0})
        w.put16(records, v);
    w.longList("InsP", 1, 18, records);
    w.longList("FILP", 1, 68, sampleCellFileRef(w, "Tone.ins", "INST"));
    writeBytes(dir.file("Tone.bnk"), w.bytes());
    return nativePath(dir.file("Tone.bnk"));
}

LocationPath drumKit(const TempDir& dir, const std::vector<ToneZone>& zones = kOneTone)
{
    ::mkdir(dir.file("Tone Samples").c_str(), 0755);
    std::string slots;
    for (size_t i = 0; i < zones.size(); ++i) {
        const ToneZone& zone = zones[i];
        writeToneWav(dir.file("Tone Samples/" + fileOf(zone, ".wav")), false, zone.hertz);
        slots += "<SampleSlot index=\"" + std::to_string(i) + "\" label=\"" + zone.name + "\" lowKey=\""
               + std::to_string(zone.lowKey) + "\" highKey=\"" + std::to_string(zone.highKey) + "\" rootKey=\""
               + std::to_string(zone.rootKey) + "\">\n  <Sample file=\"" + fileOf(zone, ".wav")
               + "\" lowVelo=\"1\" highVelo=\"127\" layerVolume=\"1\"/>\n</SampleSlot>\n";
    }
    writeFileBytes(dir.file("Tone.kit"),
                   "<?xml version=\"1.0\"?>\n<TambrelPatch name=\"Tone\" version=\"4.0\">\n" + slots + "</TambrelPatch>\n");
    return nativePath(dir.file("Tone.kit"));
}

// Pads sound on the keys around their root key: a zone's keys, but no more
// than an octave either side.
LocationPath lm4Kit(const TempDir& dir, const std::vector<ToneZone>& zones = kOneTone)
{
    ::mkdir(dir.file("Samples").c_str(), 0755);
    std::vector<Lm4TestPad> pads;
    for (const ToneZone& zone : zones) {
        writeToneWav(dir.file("Samples/" + fileOf(zone, ".wav")), false, zone.hertz);
        pads.push_back({fileOf(zone, ".wav"), zone.rootKey, 1, 127, std::max(zone.lowKey, zone.rootKey - 12),
                        std::min(zone.highKey, zone.rootKey + 12), 0, 4});
    }
    writeFileBytes(dir.file("Tone.txt"), lm4Script("Tone", "Samples", pads));
    return nativePath(dir.file("Tone.txt"));
}

// An AKAI disk image with a sample per zone (a single one looped) and one
// program of a keygroup per zone; the image joins the process's AKAI reader
// as a device.
LocationPath akaiProgram(const TempDir& dir, const std::vector<ToneZone>& zones = kOneTone)
{
    std::vector<AkaiTestSample> samples;
    AkaiTestProgram program;
    program.name = "TONE PROG";
    for (const ToneZone& zone : zones) {
        AkaiTestSample sample;
        for (const char* c = zone.name; *c; ++c)
            sample.name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        for (int32_t v : toneFrames(zone.hertz))
            sample.frames.push_back(static_cast<int16_t>(v));
        sample.rootNote = static_cast<uint8_t>(zone.rootKey);
        if (zones.size() == 1)
            sample.loops = {{static_cast<uint32_t>(kLoopEnd), static_cast<uint32_t>(kLoopEnd - kLoopStart), 9999}};
        AkaiTestKeygroup keygroup;
        keygroup.lowKey = static_cast<uint8_t>(zone.lowKey);
        keygroup.highKey = static_cast<uint8_t>(zone.highKey);
        keygroup.zones[0].sample = sample.name;
        keygroup.envelope1 = {0, 50, 99, 10};
        program.keygroups.push_back(keygroup);
        samples.push_back(sample);
    }
    writeAkaiImage({AkaiTestPartition{{AkaiTestVolume{"TONES", samples, {program}}}}}).writeTo(dir.file("disk.img"));

    createAkaiReader(dir.file("no-devices"));
    LocationPath location;
    location.makeAkaiLocation(akaiAddImage(dir.file("disk.img")), 0, 0, String(), String(), String("TONE PROG"));
    return location;
}

// --- measuring ---------------------------------------------------------------------------

double peak(const std::vector<float>& signal, size_t from, int frames)
{
    return sig::peakAbs(signal.data() + from, frames);
}

double cents(double pitch, double expected)
{
    return 1200.0 * std::log2(pitch / expected);
}

// --- the cases ---------------------------------------------------------------------------

struct PlaybackCase {
    const char* name;
    std::function<LocationPath(const TempDir&)> write;
    bool looped;     // the file sets a loop over the sample's end
    bool tracksKeys; // false: a drum pad sounds at the sample's pitch on every key
    bool oneShot;    // the sample plays to its end whatever the note-off
    // What the user answers while the instrument loads (a missing sample:
    // search for it, take the file found and its folder for the rest).
    std::vector<std::string> answers = {};
};

void PrintTo(const PlaybackCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImportPlayback : public testing::TestWithParam<PlaybackCase> {
protected:
    ~ImportPlayback() override { destroyAkaiReader(); }
};

TEST_P(ImportPlayback, ZonesSoundAtTheirPitchLoopAndStopOnNoteOff)
{
    const PlaybackCase& c = GetParam();
    TempDir dir;
    const LocationPath location = c.write(dir);
    constexpr int kPitchWindow = 8192;
    constexpr int kHeldFrames = kPlaybackRate;            // twice the sample's length at the root key
    constexpr int kNoteOff = kHeldFrames + 2048;  // after the blocks rendered while held
    constexpr int kEarlyNoteOff = 2048;
    constexpr int kAfterRelease = 3 * kPlaybackRate;
    for (int key : {kRootKey, kRootKey + 12}) {
        SCOPED_TRACE("key " + std::to_string(key));
        auto host = EngineHost::create(kPlaybackRate);
        Engine* engine = &host->engine();
        EngineEditor* editor = &host->editor();
        platform::ScriptedUserMessages answers(c.answers);
        ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(0, location), kDispatchLoaded)
            << editor->patchFiles().lastError();

        EngineDriver driver(*host, 512, 2);
        const auto k = static_cast<uint8_t>(key);
        // A one-shot pad is let go early: it must play on regardless.
        driver.schedule({{0, 0x90, k, 100}, {c.oneShot ? kEarlyNoteOff : kNoteOff, 0x80, k, 64}});
        driver.renderFrames(kHeldFrames);
        const std::vector<float>& out = driver.channel(0);
        const double expected = kToneHz * (c.tracksKeys ? std::exp2((key - kRootKey) / 12.0) : 1.0);

        ASSERT_GT(peak(out, 2048, kPitchWindow), 0.01) << "the zone sounds";
        if (c.oneShot) {
            EXPECT_GT(peak(out, kPitchWindow, 2048), 0.01) << "a one-shot plays past its note-off";
        }
        EXPECT_NEAR(cents(sig::pitchNear(out, 2048, kPitchWindow, expected, kPlaybackRate), expected), 0.0, 3.0);

        // Well past the sample's end at either key.
        const size_t late = static_cast<size_t>(kHeldFrames - kPitchWindow - 512);
        if (c.looped) {
            EXPECT_GT(peak(out, late, kPitchWindow), 0.01) << "the loop keeps the note sounding";
            EXPECT_NEAR(cents(sig::pitchNear(out, late, kPitchWindow, expected, kPlaybackRate), expected), 0.0, 3.0);
            EXPECT_EQ(EngineTestPeer::activeVoiceCount(*engine), 1);
        } else {
            EXPECT_LT(peak(out, late, kPitchWindow), 1e-4) << "an unlooped sample ends";
        }

        driver.renderFrames(kNoteOff + kAfterRelease);
        EXPECT_EQ(EngineTestPeer::activeVoiceCount(*engine), 0) << "the note-off ended the voice";
        EXPECT_LT(peak(out, out.size() - 4096, 4096), 1e-4);
    }
}

// The same instruments in an engine at 48 kHz: the 44.1 kHz samples sound at
// their pitch, and the positions the files give in the samples' own frames
// (loops above all) keep their place in the sound, or a loop of whole
// periods seams mid-period and clicks.
TEST_P(ImportPlayback, PositionsFollowTheSamplesToAnotherEngineRate)
{
    const PlaybackCase& c = GetParam();
    constexpr int kEngineRate = 48000;
    constexpr int kFirstSeam = kImportedFrames * kEngineRate / kPlaybackRate; // in output frames
    TempDir dir;
    const LocationPath location = c.write(dir);
    auto host = EngineHost::create(kEngineRate);
    EngineEditor* editor = &host->editor();
    platform::ScriptedUserMessages answers(c.answers);
    ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(0, location), kDispatchLoaded) << editor->patchFiles().lastError();
    EngineDriver driver(*host, 512, 2);
    driver.schedule({{0, 0x90, kRootKey, 100}});
    driver.renderFrames(3 * kFirstSeam);
    const std::vector<float>& out = driver.channel(0);
    EXPECT_NEAR(cents(sig::pitchNear(out, 2048, 8192, kToneHz, kEngineRate), kToneHz), 0.0, 3.0);
    if (!c.looped)
        return;
    // Reading at a fractional step leaves a small step at the seams; a loop
    // whose points were taken for the engine's frames would seam 6.5 frames
    // (a sixteenth of a period) off, a step of over a third of the tone's
    // height where the loop ends at a zero crossing.
    double largestStep = 0.0;
    for (size_t i = static_cast<size_t>(kFirstSeam) - 1024; i + 1 < out.size(); ++i)
        largestStep = std::max(largestStep, std::fabs(double(out[i + 1]) - 2.0 * out[i] + out[i - 1]));
    const double height = peak(out, 4096, 8192);
    EXPECT_GT(peak(out, out.size() - 4096, 4096), 0.5 * height) << "the loop keeps the note sounding";
    EXPECT_LT(largestStep, 0.2 * height) << "a loop seam off its place";
}

// Instruments of two zones, each with its own tone and root key: a key in
// either zone's range plays that zone's tone at its pitch and not the other.
struct MultiZoneCase {
    const char* name;
    std::function<LocationPath(const TempDir&, const std::vector<ToneZone>&)> write;
    bool tracksKeys;
    int groups; // the groups the import keeps; -1: not looked at
    // What the user answers while the instrument loads.
    std::vector<std::string> answers = {};
};

void PrintTo(const MultiZoneCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImportMultiZonePlayback : public testing::TestWithParam<MultiZoneCase> {
protected:
    ~ImportMultiZonePlayback() override { destroyAkaiReader(); }
};

TEST_P(ImportMultiZonePlayback, EachZoneSoundsOnItsOwnKeys)
{
    const MultiZoneCase& c = GetParam();
    TempDir dir;
    const LocationPath location = c.write(dir, kTwoTones);
    constexpr int kWindow = 8192;
    for (int key : {48, 72}) {
        SCOPED_TRACE("key " + std::to_string(key));
        auto host = EngineHost::create(kPlaybackRate);
        Engine* engine = &host->engine();
        EngineEditor* editor = &host->editor();
        platform::ScriptedUserMessages answers(c.answers);
        ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(0, location), kDispatchLoaded)
            << editor->patchFiles().lastError();
        const Instrument& instrument = *engine->multi().instrument(0);
        ASSERT_EQ(instrument.numZones, 2);
        if (c.groups >= 0) {
            EXPECT_EQ(instrument.numGroups, c.groups);
        }

        EngineDriver driver(*host, 512, 2);
        driver.schedule({{0, 0x90, static_cast<uint8_t>(key), 100}});
        driver.renderFrames(2048 + kWindow);
        const std::vector<float>& out = driver.channel(0);
        auto pitchOf = [&](const ToneZone& zone) {
            return zone.hertz * (c.tracksKeys ? std::exp2((key - zone.rootKey) / 12.0) : 1.0);
        };
        const bool low = key <= kTwoTones[0].highKey;
        const double expected = pitchOf(kTwoTones[low ? 0 : 1]);
        const double other = pitchOf(kTwoTones[low ? 1 : 0]);

        ASSERT_GT(peak(out, 2048, kWindow), 0.01) << "the zone sounds";
        EXPECT_NEAR(cents(sig::pitchNear(out, 2048, kWindow, expected, kPlaybackRate), expected), 0.0, 3.0);
        EXPECT_GT(sig::magnitudeAt(out.data() + 2048, kWindow, expected, kPlaybackRate),
                  10.0 * sig::magnitudeAt(out.data() + 2048, kWindow, other, kPlaybackRate))
            << "only the zone of the key sounds";
        EXPECT_EQ(EngineTestPeer::activeVoiceCount(*engine), 1);
    }
}

const MultiZoneCase kMultiZoneCases[] = {
    // The two groups differ only in level, and stay two.
    {"Exs24LittleEndian", [](const TempDir& d, const auto& z) { return exs24Instrument(d, false, z); }, true, 2,
     {"Auto-Find", "Yes", "Yes"}},
    {"Exs24BigEndian", [](const TempDir& d, const auto& z) { return exs24Instrument(d, true, z); }, true, 2,
     {"Auto-Find", "Yes", "Yes"}},
    {"SampleCellInstrument", [](const TempDir& d, const auto& z) { return sampleCellInstrumentFile(d, false, z); },
     true, -1},
    {"SampleCellBank", [](const TempDir& d, const auto& z) { return sampleCellBankFile(d, z); }, true, -1},
    {"DrumKit", [](const TempDir& d, const auto& z) { return drumKit(d, z); }, true, -1},
    {"Lm4Script", [](const TempDir& d, const auto& z) { return lm4Kit(d, z); }, false, -1},
    {"AkaiProgram", [](const TempDir& d, const auto& z) { return akaiProgram(d, z); }, true, -1},
};

INSTANTIATE_TEST_SUITE_P(Formats, ImportMultiZonePlayback, testing::ValuesIn(kMultiZoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A patch saved after an AKAI import names the medium's samples; a later
// session, whose engine has made the process's disk reader at its start,
// finds them there.
TEST(AkaiPatchPlayback, APatchNamingAkaiSamplesLoadsInAFreshSession)
{
    TempDir dir;
    const LocationPath program = akaiProgram(dir);
    const LocationPath patch = nativePath(dir.file("Tone.qzi"));
    {
        auto host = EngineHost::create(kPlaybackRate);
        EngineEditor* editor = &host->editor();
        ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(0, program), kDispatchLoaded)
            << editor->patchFiles().lastError();
        ASSERT_EQ(editor->patchFiles().savePatch(0, patch, kSavePatchOnly), 0) << editor->patchFiles().lastError();
    }
    destroyAkaiReader(); // the session ends

    auto host = EngineHost::create(kPlaybackRate);
    Engine* engine = &host->engine();
    EngineEditor* editor = &host->editor();
    ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(0, patch), kDispatchLoaded) << editor->patchFiles().lastError();
    const Instrument* instrument = engine->multi().instrument(0);
    ASSERT_NE(instrument, nullptr);
    ASSERT_EQ(instrument->numZones, 1);
    const Sample* sample = instrument->zone(0)->sample;
    ASSERT_NE(sample, nullptr) << "the sample was found on the image";
    EXPECT_EQ(sample->path.locationClass(), kClassAkai);
    EXPECT_TRUE(sample->channelsReady());

    EngineDriver driver(*host, 512, 2);
    driver.schedule({{0, 0x90, kRootKey, 100}});
    driver.renderFrames(8192);
    EXPECT_GT(peak(driver.channel(0), 2048, 4096), 0.01);
    destroyAkaiReader();
}

// Damaged AKAI media through the load dispatcher: an image of noise, one
// cut off inside its sample data, a program the image does not hold and a
// device that is gone each answer a failure with the reason, and the slot
// keeps the instrument it had.
TEST(AkaiThroughTheDispatcher, DamagedMediaLeaveTheSlot)
{
    TempDir dir;
    platform::ScriptedUserMessages messages; // the missing sample is reported
    const LocationPath good = akaiProgram(dir); // the reader is made here
    auto host = EngineHost::create(kPlaybackRate);
    Engine* engine = &host->engine();
    EngineEditor* editor = &host->editor();
    ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(0, good), kDispatchLoaded) << editor->patchFiles().lastError();
    const Instrument* before = engine->multi().instrument(0);

    std::string image = readFileBytes(dir.file("disk.img"));
    writeFileBytes(dir.file("cut.img"), image.substr(0, image.size() - image.size() / 3));
    std::string noise(image.size(), '\0');
    uint32_t seed = 12345;
    for (char& c : noise) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    writeFileBytes(dir.file("noise.img"), noise);
    const auto programOn = [&](const std::string& file, const char* program) {
        LocationPath location;
        location.makeAkaiLocation(akaiAddImage(dir.file(file)), 0, 0, String(), String(), String(program));
        return location;
    };
    const struct {
        const char* what;
        LocationPath location;
    } cases[] = {
        {"noise", programOn("noise.img", "TONE PROG")},
        {"cut inside the samples", programOn("cut.img", "TONE PROG")},
        {"no such program", programOn("disk.img", "OTHER PROG")},
        {"no such device", [] {
             LocationPath location;
             location.makeAkaiLocation(40, 0, 0, String(), String(), String("TONE PROG"));
             return location;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = editor->patchFiles().dispatchPatchLoad(0, c.location);
        EXPECT_NE(status, kDispatchLoaded);
        EXPECT_FALSE(editor->patchFiles().lastError().empty()) << "the caller can tell the user why";
        EXPECT_EQ(engine->multi().instrument(0), before);
        EXPECT_EQ(before->numZones, 1);
    }
    destroyAkaiReader();
}

// The importer settings as the load dispatcher hands them on: the AKAI
// program streams from WAV files beside a patch the user names in a dialog
// that starts in the last folder, and a SoundFont pair stays two mono zones
// while combining is off.
TEST(ImportSettingsThroughTheDispatcher, StreamingOnLoadAndCombiningFollowTheSettings)
{
    struct Restore {
        ImportSettings settings = importSettings();
        bool akai = HsxSettings::activateOnLoad[kHsxAkai];
        ~Restore()
        {
            importSettings() = settings;
            HsxSettings::activateOnLoad[kHsxAkai] = akai;
        }
    } restore;
    TempDir dir;
    const LocationPath program = akaiProgram(dir);
    HsxSettings::activateOnLoad[kHsxAkai] = true;
    importSettings().lastLoadSavePath.parseNative((dir.file("") + "/").c_str(), kStyleNative);
    importSettings().combineStereo = false;
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope(dialogs);
    dialogs.answerPath(dir.file("Tone.qzi"));

    auto host = EngineHost::create(kPlaybackRate);
    Engine* engine = &host->engine();
    EngineEditor* editor = &host->editor();
    ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(0, program), kDispatchLoaded) << editor->patchFiles().lastError();
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].initialFolder, importSettings().initialFolder());
    const Instrument& akai = *engine->multi().instrument(0);
    ASSERT_EQ(akai.numZones, 1);
    EXPECT_STREQ(akai.zone(0)->sample->path.extension().c_str(), "wav");
    EXPECT_TRUE(std::ifstream(dir.file("Tone.qzi")).good()) << "the converted patch is saved";

    Sf2TestSample left{"L", std::vector<int16_t>(400, 1000)}, right{"R", std::vector<int16_t>(400, -1000)};
    left.type = 4;
    left.link = 1;
    right.type = 2;
    writeFileBytes(dir.file("pair.sf2"), sf2PresetBank({left, right}, {{"I", {{{53, 0}}, {{53, 1}}}}},
                                                         {{"Pair", {{{41, 0}}}}}));
    LocationPath preset;
    ASSERT_TRUE(preset.makeSf2Location(nativePath(dir.file("pair.sf2")), String(), String(), String("Pair")));
    ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(1, preset), kDispatchLoaded) << editor->patchFiles().lastError();
    const Instrument& pair = *engine->multi().instrument(1);
    ASSERT_EQ(pair.numZones, 2);
    EXPECT_EQ(pair.zone(0)->sample->channelCount, 1);
    destroyAkaiReader();
}

// "autoMuteNewInstrument" reaches the instrument that a load of the
// program's own file (one that records no mute mode of its own), an import
// and a SoundFont preset make in an empty slot: muted in an edition that
// mutes new instruments (variant 1), never where the slot held one, never
// with the setting off, and never in this edition.
TEST(ImportSettingsThroughTheDispatcher, AutoMuteReachesTheNewInstrument)
{
    struct Restore {
        ImportSettings settings = importSettings();
        ~Restore() { importSettings() = settings; }
    } restore;
    TempDir dir;
    const LocationPath exs = exs24Instrument(dir, false);
    Sf2TestSample tone{"T", std::vector<int16_t>(400, 1000)};
    writeFileBytes(dir.file("tone.sf2"), sf2PresetBank({tone}, {{"I", {{{53, 0}}}}}, {{"Tone", {{{41, 0}}}}}));
    LocationPath preset;
    ASSERT_TRUE(preset.makeSf2Location(nativePath(dir.file("tone.sf2")), String(), String(), String("Tone")));
    LocationPath own;
    {
        auto host = EngineHost::create(kPlaybackRate);
        EngineEditor* editor = &host->editor();
        ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(0, exs), kDispatchLoaded);
        own = nativePath(dir.file("Own.qzi"));
        ASSERT_EQ(editor->patchFiles().savePatch(0, own, kSavePatchOnly), 0) << editor->patchFiles().lastError();
    }
    const std::string saved = readFileBytes(dir.file("Own.qzi"));
    std::string text = inflatedFrom(saved, PatchHeader::kSize);
    const size_t muteMode = text.find("<V name=\"muteMode\"");
    ASSERT_NE(muteMode, std::string::npos);
    text.erase(muteMode, text.find('\n', muteMode) + 1 - muteMode);
    writeFileBytes(dir.file("Own.qzi"), saved.substr(0, PatchHeader::kSize) + deflated(text));
    const struct {
        const char* what;
        LocationPath location;
    } loads[] = {{"own instrument", own}, {"EXS24 import", exs}, {"SoundFont preset", preset}};
    const struct {
        bool setting;
        int variant;
        bool occupied;
        bool muted;
    } cases[] = {
        {true, 1, false, true},
        {false, 1, false, false},
        {true, 1, true, false},
        {true, kEditionProductVariant, false, false},
    };
    for (const auto& load : loads) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(load.what) + (c.setting ? ", setting on" : ", setting off") + ", variant "
                         + std::to_string(c.variant) + (c.occupied ? ", slot held one" : ", empty slot"));
            importSettings().autoMuteNewInstrument = c.setting;
            auto host = EngineHost::create(kPlaybackRate);
            Engine* engine = &host->engine();
            EngineEditor* editor = &host->editor();
            engine->multi().productVariant = c.variant;
            if (c.occupied) {
                ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(2, exs), kDispatchLoaded);
                engine->multi().instrument(2)->muteMode = kMuteNone;
            }
            ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(2, load.location), kDispatchLoaded)
                << editor->patchFiles().lastError();
            const Instrument* loaded = engine->multi().instrument(2);
            ASSERT_NE(loaded, nullptr);
            EXPECT_EQ(loaded->muteMode, c.muted ? kMuteMute : kMuteNone);
        }
    }
}

// A drum kit whose hi-hat is two mono samples panned apart, not linked as a
// pair, in one exclusive class (as the General MIDI banks Debian ships have
// it): both halves of a note sound alike, and the next hi-hat note chokes
// both halves of the one before.
TEST(Sf2DrumKitPlayback, UnlinkedStereoHalvesOfAnExclusiveClassBothSound)
{
    Sf2TestSample left{"Hat L", std::vector<int16_t>(kImportedFrames, 8000)};
    Sf2TestSample right{"Hat R", std::vector<int16_t>(kImportedFrames, 8000)};
    left.type = 4;
    left.link = 0; // each names itself: no pair
    right.type = 2;
    right.link = 1;
    const Sf2TestZone leftZone{{43, sf2Range(42, 42)}, {17, -500}, {57, 1}, {53, 0}};
    const Sf2TestZone rightZone{{43, sf2Range(42, 42)}, {17, 500}, {57, 1}, {53, 1}};
    TempDir dir;
    writeFileBytes(dir.file("kit.sf2"),
                   sf2PresetBank({left, right}, {{"Hats", {leftZone, rightZone}}}, {{"Kit", {{{41, 0}}}}}));
    LocationPath preset;
    ASSERT_TRUE(preset.makeSf2Location(nativePath(dir.file("kit.sf2")), String(), String(), String("Kit")));
    auto host = EngineHost::create(kPlaybackRate);
    Engine* engine = &host->engine();
    EngineEditor* editor = &host->editor();
    ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(0, preset), kDispatchLoaded) << editor->patchFiles().lastError();
    ASSERT_EQ(engine->multi().instrument(0)->numZones, 2);

    EngineDriver driver(*host, 512, 2);
    constexpr int kSecondNote = 8192;
    driver.schedule({{0, 0x90, 42, 100}, {kSecondNote, 0x90, 42, 100}});
    driver.renderFrames(kSecondNote);
    const double leftLevel = peak(driver.channel(0), 2048, 4096);
    const double rightLevel = peak(driver.channel(1), 2048, 4096);
    ASSERT_GT(std::max(leftLevel, rightLevel), 0.01) << "the hi-hat sounds";
    EXPECT_NEAR(20.0 * std::log10(rightLevel / leftLevel), 0.0, 0.1) << "both sides sound alike";
    EXPECT_EQ(EngineTestPeer::activeVoiceCount(*engine), 2);
    driver.renderFrames(kSecondNote + 4096);
    EXPECT_EQ(EngineTestPeer::activeVoiceCount(*engine), 2) << "the second note's halves, the first note's choked";
    EXPECT_NEAR(peak(driver.channel(1), kSecondNote + 2048, 2048), rightLevel, 0.01 * rightLevel);
}

// A bank whose instrument file is not beside it: the load dispatcher asks
// for it with the open dialog under the name the bank gives, and the
// instrument loads from the folder the user picked.
TEST(SampleCellBankThroughTheDispatcher, AMissingInstrumentIsLocatedWithTheOpenDialog)
{
    TempDir dir;
    const LocationPath bank = sampleCellBankFile(dir);
    ::mkdir(dir.file("moved").c_str(), 0755);
    ASSERT_EQ(std::rename(dir.file("Tone.ins").c_str(), dir.file("moved/Tone.ins").c_str()), 0);
    ASSERT_EQ(std::rename(dir.file("tone.aif").c_str(), dir.file("moved/tone.aif").c_str()), 0);
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope(dialogs);
    dialogs.answerPath(dir.file("moved/Tone.ins"));

    auto host = EngineHost::create(kPlaybackRate);
    Engine* engine = &host->engine();
    EngineEditor* editor = &host->editor();
    ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(0, bank), kDispatchLoaded) << editor->patchFiles().lastError();
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    const platform::FileDialogRequest& asked = dialogs.fileRequests[0];
    EXPECT_EQ(asked.mode, platform::FileDialogMode::Open);
    EXPECT_EQ(asked.fileName, "Tone.ins");
    ASSERT_FALSE(asked.filters().empty());
    EXPECT_EQ(asked.filters()[0].description, "SampleCell Instruments (*.ins)");
    const Instrument* instrument = engine->multi().instrument(0);
    ASSERT_NE(instrument, nullptr);
    ASSERT_EQ(instrument->numZones, 1);
    EXPECT_NE(instrument->zone(0)->sample, nullptr);
}

// A bank fills the slots it names and leaves the multi's outputs as they
// were; its instruments play once they are built.
TEST(SampleCellBankThroughTheDispatcher, TheMultiKeepsItsOutputCounts)
{
    TempDir dir;
    const LocationPath bank = sampleCellBankFile(dir);
    auto host = EngineHost::create(kPlaybackRate);
    Engine* engine = &host->engine();
    EngineEditor* editor = &host->editor();
    engine->multi().numOutStereo = 7;
    engine->multi().numOutMono = 2;
    ASSERT_EQ(editor->patchFiles().dispatchPatchLoad(0, bank), kDispatchLoaded) << editor->patchFiles().lastError();
    EXPECT_EQ(engine->multi().numOutStereo, 7);
    EXPECT_EQ(engine->multi().numOutMono, 2);
    const Instrument* instrument = engine->multi().instrument(0);
    ASSERT_NE(instrument, nullptr);
    EXPECT_TRUE(instrument->playable.load());
}

const PlaybackCase kCases[] = {
    {"Exs24LittleEndian", [](const TempDir& dir) { return exs24Instrument(dir, false); }, true, true, false,
     {"Auto-Find", "Yes", "Yes"}},
    {"Exs24BigEndian", [](const TempDir& dir) { return exs24Instrument(dir, true); }, true, true, false,
     {"Auto-Find", "Yes", "Yes"}},
    {"SampleCellInstrument", [](const TempDir& dir) { return sampleCellInstrumentFile(dir, true); }, true, true, false},
    // The file's sustain loop, switched off by the sample record.
    {"SampleCellLoopOff", [](const TempDir& dir) { return sampleCellInstrumentFile(dir, false); }, false, true, false},
    {"SampleCellBank", [](const TempDir& dir) { return sampleCellBankFile(dir); }, true, true, false},
    {"DrumKit", [](const TempDir& dir) { return drumKit(dir); }, false, true, true},
    {"Lm4Script", [](const TempDir& dir) { return lm4Kit(dir); }, false, false, true},
    {"AkaiProgram", [](const TempDir& dir) { return akaiProgram(dir); }, true, true, false},
};

INSTANTIATE_TEST_SUITE_P(Formats, ImportPlayback, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
