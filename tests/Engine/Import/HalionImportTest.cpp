/*
 * Checks the import of Halion programs at three levels: reading the bytes, converting sound
 * settings, and filling an instrument slot. Test programs are built in memory from neutral
 * parameters, changed in the few fields a test is about and turned into bytes by the writer
 * helpers. The reading tests hand those bytes to the reader, the sound tests apply parameters to a
 * bare group, and the import tests write a real file and import it into slot 2 through a fixture.
 * Many cases feed damaged or extreme values, and the results must then stay within the engine's
 * ranges.
 */
#include "Engine/Import/Halion/HalionFile.h"
#include "Engine/Import/Halion/HalionImport.h"
#include "Engine/Import/Halion/HalionSound.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/HalionWriter.h"
#include "support/TempDir.h"

#include "ImportTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Returns the program even when reading fails, and checks the reader's verdict itself. A caller
// that expects a refusal passes false and can ignore the result.
HalionProgram parse(const std::string& bytes, bool expectHalion = true)
{
    HalionProgram program;
    EXPECT_EQ(readHalionProgram(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), program), expectHalion);
    return program;
}

// Starts from neutral parameters, so whatever a test finds beyond the neutral result comes from
// the fields it changed.
HalionTestSample sampleNamed(const std::string& path)
{
    HalionTestSample s;
    s.path = path;
    s.parameters = neutralHalionParameters();
    return s;
}

// Puts the highest byte first: 0x41424344 becomes "ABCD". The list of four chars keeps zero bytes,
// which a C string would end at, so be32Bytes(4) is still four bytes long.
std::string be32Bytes(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// --- The file ---------------------------------------------------------------

TEST(HalionFile, ReadsTheProgramAndItsSamplesInOrder)
{
    // The values sit at the first and last places of the arrays, such as polyphony 0 and 15 or
    // curve 7, and in the second sample. A field read with the wrong size would shift what follows
    // it and show up here.
    HalionTestProgram program;
    program.name = "Strings";
    program.groupPolyphony[0] = 8;
    program.groupPolyphony[15] = 3;
    program.samples = {sampleNamed("C:\\a.wav"), sampleNamed("C:\\b.wav")};
    program.samples[1].parameters.keyLow = 40;
    program.samples[1].parameters.loop1Start = 123.75;
    program.samples[1].parameters.matrixB[5] = {7, 33, 4};
    program.samples[1].parameters.ampEnvelope.times[6] = 0.25;
    program.samples[1].parameters.ampEnvelopeCurves[7] = -1.0;
    const HalionProgram read = parse(halionProgramFile(program));
    EXPECT_EQ(read.programName, "Strings");
    EXPECT_EQ(read.groupPolyphony[0], 8);
    EXPECT_EQ(read.groupPolyphony[15], 3);
    ASSERT_EQ(read.samples.size(), 2u);
    EXPECT_EQ(read.samples[0].samplePath, "C:\\a.wav");
    const HalionSampleParameters& p = read.samples[1].parameters;
    EXPECT_EQ(p.keyLow, 40);
    EXPECT_DOUBLE_EQ(p.loop1Start, 123.75);
    EXPECT_EQ(p.matrixB[5].modSource, 7);
    EXPECT_EQ(p.matrixB[5].amountSelector, 33);
    EXPECT_EQ(p.matrixB[5].modDestination, 4);
    EXPECT_DOUBLE_EQ(p.ampEnvelope.times[6], 0.25);
    EXPECT_DOUBLE_EQ(p.ampEnvelopeCurves[7], -1.0);
}

TEST(HalionFile, RefusesWhatIsNotAProgram)
{
    // Each case flips one bit of a single byte in an otherwise good file, so the refusal can only
    // come from that byte.
    std::string good = halionProgramFile(HalionTestProgram());
    const struct {
        const char* what;
        size_t at;
    } cases[] = {{"chunk magic", 0}, {"fx magic", 8}, {"plug-in id", 16}, {"program tag", 60}};
    for (const auto& c : cases) {
        std::string bad = good;
        bad[c.at] ^= 0x20;
        parse(bad, false);
    }
    // The program tag starts at offset 60, so 59 bytes end before it; the empty input has nothing
    // to check at all.
    parse(good.substr(0, 59), false);
    parse("", false);
}

TEST(HalionFile, SampleRecordsFollowTheirProgramRecords)
{
    HalionTestProgram program;
    const std::string a = halionSampleRecord(sampleNamed("a.wav"));
    const std::string b = halionSampleRecord(sampleNamed("b.wav"));
    const std::string c = halionSampleRecord(sampleNamed("c.wav"));
    // A whole record with a tag of its own: four bytes of tag, four of size, then the four bytes
    // that the size announces.
    const std::string other = be32Bytes(0x41424344) + be32Bytes(4) + "xxxx";
    const std::string head = halionFileHeader();

    // No samples, then an unknown tag: a program without samples.
    EXPECT_TRUE(parse(head + halionProgramRecord(program, 0) + other).samples.empty());
    // Samples right after the program end the reading, whatever follows.
    EXPECT_EQ(parse(head + halionProgramRecord(program, 1) + a + halionProgramRecord(program, 1) + b).samples.size(), 1u);
    // A run of program records, each with its own samples.
    const HalionProgram run = parse(head + halionProgramRecord(program, 0) + halionProgramRecord(program, 2) + a + b
                                    + halionProgramRecord(program, 1) + c);
    // The three program records announce 0, 2 and 1 samples, and the reader collects them all in
    // one list: 0 + 2 + 1 = 3, with c.wav at index 2.
    ASSERT_EQ(run.samples.size(), 3u);
    EXPECT_EQ(run.samples[2].samplePath, "c.wav");
    // Records of another tag among the samples are skipped and not counted.
    EXPECT_EQ(parse(head + halionProgramRecord(program, 2) + a + other + b).samples.size(), 2u);
}

TEST(HalionFile, TheByteAfterTheHeadDecidesTheSkippedBlock)
{
    // The values lie on both sides of the limit. 0xE0 still belongs to the path, while 0xE1 and
    // 0xFF announce a block of 70 bytes that has to be skipped before the path begins.
    for (unsigned byte : {0xE0u, 0xE1u, 0xFFu}) {
        HalionTestSample s = sampleNamed("x.wav");
        std::string record = halionSampleRecord(s);
        // Put the probe byte after the head and the block before the path.
        std::string block(70, '\0');
        block[0] = static_cast<char>(byte);
        // The first 16 bytes of a record are tag, size and eight more bytes; the path and the
        // parameters follow.
        std::string body = record.substr(16);
        if (byte >= 0xE1)
            body = block + body;
        else
            body = std::string(1, static_cast<char>(byte)) + "x.wav" + '\0' + body.substr(body.find('\0', 6) + 1);
        // The size has to be written anew because the body changed. It counts everything after
        // itself, so the eight bytes between size and body are added to the body's length.
        std::string bytes = record.substr(0, 4) + be32Bytes(static_cast<uint32_t>(8 + body.size()))
                          + record.substr(8, 8) + body;
        HalionTestProgram program;
        const HalionProgram read = parse(halionFileHeader() + halionProgramRecord(program, 1) + bytes);
        ASSERT_EQ(read.samples.size(), 1u) << byte;
        // The escape \xE0 ends before the x, which is not a hex digit, so the expected path is the
        // probe byte followed by x.wav.
        EXPECT_EQ(read.samples[0].samplePath, byte >= 0xE1 ? "x.wav" : "\xE0x.wav") << byte;
    }
}

TEST(HalionFile, HostileCountsAndSizesEndAtTheData)
{
    HalionTestProgram program;
    const std::string head = halionFileHeader();
    const std::string a = halionSampleRecord(sampleNamed("a.wav"));
    // Far more samples announced than present.
    EXPECT_EQ(parse(head + halionProgramRecord(program, 0x7FFFFFFF) + a).samples.size(), 1u);
    // A size that would wrap the position.
    std::string wrapping = a;
    // Added to the eight bytes of tag and size, 0xFFFFFFF8 gives 0x100000000, which is 0 in 32
    // bits. A position kept that way would stay on this record and read it again for each of the
    // three announced samples.
    wrapping.replace(4, 4, be32Bytes(0xFFFFFFF8u));
    EXPECT_EQ(parse(head + halionProgramRecord(program, 3) + wrapping + a).samples.size(), 1u);
    // A path that runs to the end of the data drops the record.
    EXPECT_TRUE(parse(head + halionProgramRecord(program, 1) + a.substr(0, 20)).samples.empty());
    // Every prefix of a good file reads without harm.
    const std::string file = halionProgramFile({"P", {}, {sampleNamed("a.wav"), sampleNamed("b.wav")}});
    // Starts with the bare header and cuts at 60, 157, 254 and so on. The verdict is not checked,
    // since it depends on where the cut falls; the test is that reading returns at all.
    for (size_t n = 60; n < file.size(); n += 97) {
        HalionProgram p;
        readHalionProgram(reinterpret_cast<const uint8_t*>(file.data()), n, p);
    }
}

// --- Sound settings -----------------------------------------------------------

struct HalionConverted {
    // The group is already built with its defaults when the constructor body runs, so the settings
    // are applied to a fresh group each time. Later changes to the parameters do not reach an
    // object made earlier.
    explicit HalionConverted(const HalionSampleParameters& p) { applyHalionSoundSettings(group, p); }
    int internalCount() const
    {
        // Counts the slots in use instead of looking at a position, because unused slots stay in
        // the array with the type kModulatorNone.
        int n = 0;
        for (const InternalModulator& m : group.internalModulators)
            n += m.modulatorType != kModulatorNone;
        return n;
    }
    int externalCount() const
    {
        int n = 0;
        for (const ExternalModulator& m : group.externalModulators)
            n += m.enabled;
        return n;
    }
    Group group;
};

// The baseline for the tests below: as neutral settings make no modulators and no filter, their
// counts come only from what they set.
TEST(HalionSound, NeutralSettingsMakeNothing)
{
    HalionConverted c(neutralHalionParameters());
    EXPECT_EQ(c.internalCount(), 0);
    EXPECT_EQ(c.externalCount(), 0);
    EXPECT_EQ(c.group.filter.type, kFilterNone);
}

TEST(HalionSound, FilterTypeAndUse)
{
    // Type 0 becomes 3 or, with slope 1, 6, but makes no filter at frequency 1.0. Type 1 makes
    // none at 0.005 unless a matrix route leads to destination 1, since the route can move the
    // cutoff away from there. Types 2 and 3 stay even at 1.0, and the unknown type 7 gives no
    // filter.
    const struct {
        int32_t type;
        float frequency;
        float slope;
        int32_t destination;
        int32_t expected;
    } cases[] = {
        {0, 0.5f, 0.0f, 0, 3}, {0, 0.5f, 1.0f, 0, 6}, {0, 1.0f, 0.0f, 0, 0}, {1, 0.005f, 0.0f, 0, 0},
        {1, 0.005f, 0.0f, 1, 4}, {1, 0.5f, 0.0f, 0, 4}, {2, 1.0f, 0.0f, 0, 8},  {3, 1.0f, 0.0f, 0, 9},
        {7, 0.5f, 0.0f, 0, 0},
    };
    for (const auto& c : cases) {
        HalionSampleParameters p = neutralHalionParameters();
        p.filterType = c.type;
        p.filterFrequency = c.frequency;
        p.filterSlope = c.slope;
        if (c.destination) {
            // The route takes its amount through selector 22, which reads matrixAmountsA[0], so
            // that amount has to be set as well.
            p.matrixA[0] = {3, 22, c.destination};
            p.matrixAmountsA[0] = 1.0f;
        }
        HalionConverted converted(p);
        EXPECT_EQ(converted.group.filter.type, c.expected) << c.type << " " << c.frequency;
    }
    // The curve does not reach 1 at the input 1.0, only at 1.1; the velocity test below builds on
    // the value 0.8427.
    EXPECT_NEAR(halionCutoffCurve(0.5f), 0.2938, 1e-4);
    EXPECT_NEAR(halionCutoffCurve(1.0f), 0.8427, 1e-4);
    EXPECT_NEAR(halionCutoffCurve(1.1f), 1.0, 1e-6);
    EXPECT_NEAR(halionLoopTuneCurve(0.0f), -0.4455, 1e-4);
    EXPECT_NEAR(halionLoopTuneCurve(0.5f), 0.2062, 1e-4);
    EXPECT_NEAR(halionLoopTuneCurve(1.0f), 10.0, 1e-4);
}

TEST(HalionSound, VelocityToCutoffScalesByTheCutoff)
{
    // The sign is reversed and the amount scaled by the cutoff curve's value at 1.0: -0.5 * 0.8427
    // = -0.4214. An amount of -3 would give 2.53 and ends at 1, and 5 would give -4.21 and ends at
    // -1.
    const struct {
        float amount;
        float expected;
    } cases[] = {{0.5f, -0.4214f}, {-3.0f, 1.0f}, {5.0f, -1.0f}}; // intensities stay within -1..1
    for (const auto& c : cases) {
        HalionSampleParameters p = neutralHalionParameters();
        p.velocityToCutoff = c.amount;
        HalionConverted converted(p);
        ASSERT_EQ(converted.externalCount(), 1);
        const ExternalModulator& m = converted.group.externalModulators[0];
        EXPECT_EQ(m.source, kSourceVelocity);
        EXPECT_EQ(m.routes[0].target, kTargetFilterCutoff);
        EXPECT_NEAR(m.routes[0].intensity, c.expected, 1e-3) << c.amount;
    }
}

TEST(HalionSound, EnvelopesAndOneShot)
{
    // Levels, times and curves are partly out of range on purpose: level 1.5 has to end at 1, and
    // time -1 at 0.
    HalionSampleParameters p = neutralHalionParameters();
    p.ampEnvelopeAmount = 0.8f;
    p.ampEnvelope.levels[0] = 0.3;
    p.ampEnvelope.levels[1] = 1.5;
    p.ampEnvelope.times[0] = 5.0;
    p.ampEnvelope.times[1] = -1.0;
    p.ampEnvelope.loopIndex = 3;
    p.ampEnvelope.endIndex = 5;
    p.ampEnvelopeCurves[0] = 1.0;
    p.ampEnvelopeCurves[1] = -1.0;
    p.ampEnvelopeCurves[2] = 2.0;
    HalionConverted c(p);
    const InternalModulator& m = c.group.internalModulators[0];
    ASSERT_EQ(m.modulatorType, kModulatorEnvelope);
    EXPECT_EQ(m.envelope.envelopeType, kEnvelopeKx9);
    EXPECT_EQ(m.routes[0].target, kTargetVolume);
    EXPECT_FLOAT_EQ(m.routes[0].intensity, 0.8f);
    // A first level above 0 takes a stage of its own.
    EXPECT_FLOAT_EQ(m.envelope.levels[0], 0.3f);
    // The extra stage takes no time and moves the others up by one, so times[0] of the file is
    // found in stage 1 here, and curves[0] in slopes[1].
    EXPECT_FLOAT_EQ(m.envelope.times[0], 0.0f);
    EXPECT_FLOAT_EQ(m.envelope.levels[1], 1.0f);
    EXPECT_FLOAT_EQ(m.envelope.times[1], 30000.0f);
    EXPECT_FLOAT_EQ(m.envelope.times[2], 0.0f);
    // Curve 1 becomes slope 0.2 and curve -1 slope 0.8. Curve 2 lies beyond that range and ends at
    // 0.05.
    EXPECT_FLOAT_EQ(m.envelope.slopes[1], 0.2f);
    EXPECT_FLOAT_EQ(m.envelope.slopes[2], 0.8f);
    EXPECT_FLOAT_EQ(m.envelope.slopes[3], 0.05f);
    // Without the extra stage, loop index 3 and end index 5 would name stages 2 and 3; with it
    // they become 3 and 4. The loop starts one stage before its end.
    EXPECT_EQ(m.envelope.loopEnd, 3);
    EXPECT_EQ(m.envelope.loopStart, 2);
    EXPECT_EQ(m.envelope.releaseEnd, 4);

    p.oneShot = 1;
    EXPECT_EQ(HalionConverted(p).internalCount(), 0) << "one-shots have no amplitude envelope";
    // Source 13 is the amplitude envelope, here asked for by a matrix entry and no longer by the
    // sample's own settings.
    p.matrixA[0] = {13, 22, 3};
    p.matrixAmountsA[0] = 1.0f;
    HalionConverted matrix(p);
    EXPECT_EQ(matrix.internalCount(), 1) << "the matrix still makes it";
}

// Loop and release indices from the file name stages 0..31 of the envelope
// whatever they say.
TEST(HalionSound, EnvelopeStageIndicesStayInsideTheEnvelope)
{
    // The loop end is the loop index less 1, the loop start one less again, and the release end is
    // the end index less 2; a first level above 0 adds 1 to each. Each result is then limited to
    // 0..31 on its own, which is why loop index 1000 gives 31 for both start and end, while 32
    // gives 30 and 31.
    const struct {
        double firstLevel;
        int32_t loopIndex, endIndex;
        int loopStart, loopEnd, releaseEnd;
    } cases[] = {
        {0.0, 0, 0, 0, 0, 0},
        {0.3, 0, 0, 0, 0, 0},
        {0.0, 3, 5, 1, 2, 3},
        {0.0, 32, 40, 30, 31, 31},
        {0.3, 1000, INT32_MAX, 31, 31, 31},
        {0.0, INT32_MIN, -4, 0, 0, 0},
    };
    for (const auto& c : cases) {
        HalionEnvelope e;
        e.levels[0] = c.firstLevel;
        e.loopIndex = c.loopIndex;
        e.endIndex = c.endIndex;
        // Eight zero curves, as only the stage indices matter in this test.
        const double curves[8] = {};
        Group group;
        int slot = 0;
        buildHalionEnvelope(group, slot, e, curves);
        const EnvelopeSettings& env = group.internalModulators[0].envelope;
        EXPECT_EQ(env.loopStart, c.loopStart) << c.loopIndex;
        EXPECT_EQ(env.loopEnd, c.loopEnd) << c.loopIndex;
        EXPECT_EQ(env.releaseEnd, c.releaseEnd) << c.endIndex;
    }
}

TEST(HalionSound, MatrixRoutes)
{
    HalionSampleParameters p = neutralHalionParameters();
    // An amount a becomes the intensity 2a - 1, so 0.5 is the neutral middle. Selector 22 picks
    // the first amount and 23 the second.
    p.matrixAmountsA[0] = 0.75f; // 0.5
    p.matrixAmountsA[1] = 0.25f; // -0.5
    p.matrixA[0] = {1, 22, 3};
    p.matrixA[1] = {1, 23, 4};
    p.matrixA[2] = {3, 22, 3};
    p.matrixA[3] = {3, 22, 4};
    p.matrixA[4] = {11, 22, 3};  // no source
    p.matrixA[5] = {3, 34, 3};   // no amount
    p.lfo1Waveform = 2;
    HalionConverted c(p);
    // Entries 0 and 1 share source 1 and become two routes of one modulator. Entries 4 and 5 add
    // nothing, one for its source and one for its amount selector.
    ASSERT_EQ(c.internalCount(), 1) << "two routes from one LFO";
    const InternalModulator& lfo = c.group.internalModulators[0];
    EXPECT_EQ(lfo.modulatorType, kModulatorLfo);
    EXPECT_EQ(lfo.routeCount, 2);
    EXPECT_EQ(lfo.routes[1].target, kTargetPan);
    EXPECT_FLOAT_EQ(lfo.routes[1].intensity, -0.5f);
    EXPECT_EQ(lfo.lfo.waveform, kWaveRectangle);
    EXPECT_FLOAT_EQ(lfo.pulseWidth, 0.5f);
    EXPECT_EQ(c.externalCount(), 2) << "each velocity entry its own modulator";

    HalionSampleParameters wheel = neutralHalionParameters();
    // Amount 1.0 maps to intensity 1.0, so the 1/12 expected below is the scaling alone.
    wheel.matrixAmountsA[0] = 1.0f;
    wheel.matrixA[0] = {5, 22, 3};
    wheel.matrixA[1] = {3, 22, 5};
    HalionConverted w(wheel);
    EXPECT_FLOAT_EQ(w.group.externalModulators[1].routes[0].intensity, 1.0f / 12.0f)
        << "pitch routes after the mod wheel are scaled";
    EXPECT_EQ(w.group.externalModulators[0].ccNumber, 1);
}

TEST(HalionSound, SyncedLfoRates)
{
    Group group;
    int slot = 0;
    // The slot index is passed by reference and moves on once the LFO has taken its place, so the
    // next builder would use slot 1.
    buildHalionLfo(group, slot, 0.0f, 4, 0.5f, 30.0, true);
    EXPECT_EQ(slot, 1);
    const InternalModulator& m = group.internalModulators[0];
    EXPECT_FLOAT_EQ(m.frequency, 3.0f);
    EXPECT_FLOAT_EQ(m.frequencyNoteValue.length, 0.25f);
    EXPECT_TRUE(m.frequencyNoteValue.sync);
    EXPECT_EQ(m.lfo.waveform, InternalModulator().lfo.waveform) << "waveform 4 leaves the default";
    // Rates outside 0..1 and NaN must still give a frequency above 0. The slot starts at 0 in each
    // round, so the same modulator is overwritten and the delay check after the loop sees the last
    // one.
    for (float rate : {1.0f, 7.0f, -2.0f, NAN}) {
        int s = 0;
        buildHalionLfo(group, s, 0.9f, 0, rate, 10.0, true);
        EXPECT_GT(group.internalModulators[0].frequency, 0.0f) << rate;
    }
    EXPECT_FLOAT_EQ(group.internalModulators[0].lfo.delay, 2400.0f);
}

// --- The import ---------------------------------------------------------------

struct HalionFixture {
    HalionFixture()
    {
        context.featureFlags |= kFeatureHalionImport;
        loader.add("a.wav", 10000);
        loader.add("b.wav", 10000);
    }

    // Goes through a real file, so reading from disk is part of the test. The instrument exists
    // only after a successful import: check the returned status before calling instrument(), which
    // dereferences the slot's pointer.
    ImportStatus run(const HalionTestProgram& program)
    {
        writeFileBytes(dir.file("p.fxp"), halionProgramFile(program));
        LocationPath location;
        location.parseNative(dir.file("p.fxp").c_str(), kStyleNative);
        return importHalion(context, location);
    }
    Instrument& instrument() { return *multi.instrument(2); }

    // The order of the members matters: they are destroyed in reverse, so the sample memory
    // outlives the instruments in multi. The context is built from multi and loader and has to
    // come after both.
    FakeSampleMemoryScope memory;
    TempDir dir;
    Multi multi;
    FakeLoader loader;
    HalionImportContext context{multi, 2, nullptr, loader};
};

TEST(HalionImport, ClosedByTheEditionBeforeTheFileIsOpened)
{
    HalionFixture f;
    // Replaces the flags set by the fixture with those of the edition. The last check makes sure
    // the edition really lacks the feature, without which the failure would prove nothing.
    f.context.featureFlags = kEditionConfig.featureFlags;
    EXPECT_EQ(f.run(HalionTestProgram()), ImportStatus::Failed);
    EXPECT_EQ(f.multi.instrument(2), nullptr);
    EXPECT_EQ(kEditionConfig.featureFlags & kFeatureHalionImport, 0u);
}

TEST(HalionImport, UnreadableAndForeignFilesLeaveTheSlot)
{
    HalionFixture f;
    LocationPath missing;
    missing.parseNative(f.dir.file("none.fxp").c_str(), kStyleNative);
    EXPECT_EQ(importHalion(f.context, missing), ImportStatus::Failed);
    // The text begins with the right four bytes and is 68 bytes long, past the offset of the
    // program tag. It is refused for its content, not its length, and unlike the missing file it
    // gives Refused instead of Failed.
    writeFileBytes(f.dir.file("x.fxp"), "CcnK but not much else, certainly no program record here at all ....");
    LocationPath foreign;
    foreign.parseNative(f.dir.file("x.fxp").c_str(), kStyleNative);
    EXPECT_EQ(importHalion(f.context, foreign), ImportStatus::Refused);
    EXPECT_EQ(f.multi.instrument(2), nullptr);
}

TEST(HalionImport, EmptyProgramGetsOneEmptyGroup)
{
    HalionFixture f;
    HalionTestProgram program;
    program.name = "Nothing";
    // Polyphony index 2 belongs to voice group 3, because voice group 0 is the instrument's own
    // and the file's groups are moved up by one.
    program.groupPolyphony[2] = 6;
    ASSERT_EQ(f.run(program), ImportStatus::Imported);
    Instrument& in = f.instrument();
    EXPECT_STREQ(in.name.c_str(), "Nothing");
    ASSERT_EQ(in.numGroups, 1);
    EXPECT_STREQ(in.groups[0]->name.c_str(), "Halion imported <empty>");
    EXPECT_EQ(in.voiceGroups[3].maxNumVoices, 6);
    EXPECT_STREQ(in.voiceGroups[3].name.c_str(), "Halion group #3");
    EXPECT_FLOAT_EQ(in.masterVolume, 0.5f);
}

TEST(HalionImport, EqualGroupsMergeAndZonesGetTheirValues)
{
    HalionFixture f;
    HalionTestProgram program;
    // The two samples differ only in path, key range, tuning and frame positions. These are values
    // of the zone, so they must not split the group.
    HalionTestSample a = sampleNamed("C:\\S\\a.wav");
    a.parameters.keyLow = 0;
    a.parameters.keyHigh = 59;
    a.parameters.rootNote = 48;
    a.parameters.coarseTune = 12;
    a.parameters.startFrame = 99.5;
    a.parameters.endFrame = 9998;
    a.parameters.sampleVolume = 0.7;
    a.parameters.samplePan = 0.25;
    a.parameters.outputIndex = 7;
    HalionTestSample b = a;
    b.path = "C:\\S\\b.wav";
    b.parameters.keyLow = 60;
    b.parameters.keyHigh = 127;
    b.parameters.coarseTune = 0;
    b.parameters.fineTune = 1.0f;
    b.parameters.startFrame = 99.4;
    b.parameters.endFrame = 9999;
    program.samples = {a, b};
    ASSERT_EQ(f.run(program), ImportStatus::Imported);
    Instrument& in = f.instrument();
    ASSERT_EQ(in.numGroups, 1) << "equal settings share a group";
    EXPECT_STREQ(in.groups[0]->name.c_str(), "Halion imported #1");
    EXPECT_EQ(in.groups[0]->output, 3);
    ASSERT_EQ(in.numZones, 2);
    const Zone& za = *in.zones[0];
    EXPECT_EQ(za.highKey, 59);
    EXPECT_EQ(za.rootKey, 48);
    // Tuning is a frequency ratio: 12 semitones give 2^(12/12) = 2, and the fine tune of 1.0 in
    // the second sample gives 2^(1/12), one semitone.
    EXPECT_FLOAT_EQ(za.zoneTune, 2.0f);
    // Start frames are rounded to the nearest: 99.5 gives 100 and 99.4 gives 99.
    EXPECT_EQ(za.sampleStart, 100);
    // The end is stored relative to the last frame. With 10000 frames the last one is 9999, so end
    // frame 9998 gives -1 and 9999 gives 0.
    EXPECT_EQ(za.sampleEnd, -1);
    EXPECT_FLOAT_EQ(za.zoneVolume, 0.7f);
    EXPECT_FLOAT_EQ(za.zonePan, 0.25f);
    const Zone& zb = *in.zones[1];
    EXPECT_EQ(zb.sampleStart, 99);
    EXPECT_EQ(zb.sampleEnd, 0);
    EXPECT_NEAR(zb.zoneTune, std::exp2(1.0 / 12.0), 1e-6);
    // The drive letter is dropped and the backslashes become slashes.
    EXPECT_EQ(f.loader.locations[0], "/S/a.wav");
    EXPECT_EQ(f.loader.expectedBeforeLoads, f.loader.locations);
}

TEST(HalionImport, Outputs)
{
    // Index 7 lands on the last stereo output, 3 of four or 1 of two. Mono outputs count from 64:
    // index 9 gives 65, and 20 is limited to the last of four, 64 + 3 = 67. With no mono outputs
    // the result is 0.
    const struct {
        int32_t index;
        int stereo;
        int mono;
        int expected;
    } cases[] = {{7, 4, 4, 3}, {7, 2, 4, 1}, {9, 4, 4, 65}, {20, 4, 4, 67}, {9, 4, 0, 0}};
    for (const auto& c : cases) {
        HalionFixture f;
        f.multi.numOutStereo = c.stereo;
        f.multi.numOutMono = c.mono;
        HalionTestProgram program;
        HalionTestSample s = sampleNamed("a.wav");
        s.parameters.outputIndex = c.index;
        program.samples = {s};
        ASSERT_EQ(f.run(program), ImportStatus::Imported);
        EXPECT_EQ(f.instrument().groups[0]->output, c.expected) << c.index;
        EXPECT_EQ(f.instrument().output, c.expected) << "one group's output is the instrument's";
    }
}

// The engine keeps 64 voice groups (0 is the instrument's own), and a voice
// group without a voice would never sound.
TEST(HalionImport, VoiceGroupsAndPolyphonyStayInRange)
{
    // The group number is moved up by one, so 62 is the last that fits and gives 63. Negative
    // numbers and those from 63 on give -1; for INT32_MAX the addition itself would overflow.
    const struct {
        int32_t halionGroup;
        int expected;
    } groups[] = {{0, 1}, {62, 63}, {63, -1}, {-5, -1}, {INT32_MAX, -1}};
    for (const auto& g : groups) {
        HalionFixture f;
        HalionTestProgram program;
        HalionTestSample s = sampleNamed("a.wav");
        s.parameters.halionGroup = g.halionGroup;
        program.samples = {s};
        // Polyphony below 1 becomes 1, and 100000 is limited to INT16_MAX. The value 12 lies in
        // range and passes unchanged, into voice group 4 for index 3.
        program.groupPolyphony[0] = 0;
        program.groupPolyphony[1] = -7;
        program.groupPolyphony[2] = 100000;
        program.groupPolyphony[3] = 12;
        ASSERT_EQ(f.run(program), ImportStatus::Imported);
        EXPECT_EQ(f.instrument().groups[0]->voiceGroup, g.expected) << g.halionGroup;
        EXPECT_EQ(f.instrument().voiceGroups[1].maxNumVoices, 1);
        EXPECT_EQ(f.instrument().voiceGroups[2].maxNumVoices, 1);
        EXPECT_EQ(f.instrument().voiceGroups[3].maxNumVoices, INT16_MAX);
        EXPECT_EQ(f.instrument().voiceGroups[4].maxNumVoices, 12);
    }
}

// Values a damaged file gives as NaN, infinite or far out of range end
// within what the zone, filter, LFOs and glide take.
TEST(HalionImport, ValuesAreFiniteAndInRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    HalionFixture f;
    HalionTestProgram program;
    HalionTestSample s = sampleNamed("a.wav");
    HalionSampleParameters& p = s.parameters;
    p.sampleVolume = std::numeric_limits<double>::quiet_NaN();
    p.samplePan = 7.0;
    p.fineTune = inf;
    p.loop1Tune = NAN;
    // The loop needs a mode and a length, here 100 - 10 = 90 frames, or its tuning would not be
    // tested as part of a playing loop.
    p.loop1Mode = 1;
    p.loop1Start = 10;
    p.loop1End = 100;
    p.filterType = 0;
    p.filterFrequency = NAN;
    p.filterResonance = 5.0f;
    p.velocityToCutoff = NAN;
    p.filterEnvelopeAmount = -inf; // limited to 0: a full negative route
    p.glideTime = 1e30f;
    p.lfo1Rate = inf;
    p.lfo1Delay = NAN;
    // Amount 40 would map to 2 * 40 - 1 = 79, far above the full intensity of 1, and the NaN
    // amount goes to a second route.
    p.matrixA[0] = {1, 22, 1};
    p.matrixAmountsA[0] = 40.0f;
    p.matrixA[1] = {3, 23, 3};
    p.matrixAmountsA[1] = NAN;
    program.samples = {s};
    ASSERT_EQ(f.run(program), ImportStatus::Imported);
    const Zone& z = *f.instrument().zones[0];
    EXPECT_FLOAT_EQ(z.zoneVolume, 1.0f);
    EXPECT_FLOAT_EQ(z.zonePan, 1.0f);
    EXPECT_TRUE(std::isfinite(z.zoneTune));
    EXPECT_NEAR(z.loops[0].loopTuning, 1.0f, 1e-6);
    const Group& g = *f.instrument().groups[0];
    EXPECT_TRUE(std::isfinite(g.filter.cutoff));
    EXPECT_FLOAT_EQ(g.filter.resonance, 1.0f);
    for (const InternalModulator& m : g.internalModulators) {
        EXPECT_TRUE(std::isfinite(m.frequency));
        EXPECT_TRUE(std::isfinite(m.lfo.delay));
        EXPECT_LE(m.glide.coef, 3000.0f);
        // NaN fails both comparisons, so this condition catches it as well as values out of range.
        for (int r = 0; r < m.routeCount; ++r)
            EXPECT_TRUE(m.routes[r].intensity >= -1.0f && m.routes[r].intensity <= 1.0f) << m.routes[r].intensity;
    }
    for (const ExternalModulator& m : g.externalModulators)
        for (int r = 0; r < m.routeCount; ++r)
            EXPECT_TRUE(m.routes[r].intensity >= -1.0f && m.routes[r].intensity <= 1.0f) << m.routes[r].intensity;
}

TEST(HalionImport, LoopConversion)
{
    // A one-shot goes into the first loop if that is off, otherwise into the second. Mode 3 makes
    // the first loop a one-shot and turns the second off even though its mode is 1. Mode 2 differs
    // from mode 1 only in the count of 1, and the unknown mode 4 counts as off.
    const struct {
        int32_t mode1, mode2, oneShot;
        uint8_t expected1, expected2;
        int32_t count1;
    } cases[] = {
        {1, 0, 0, kLoopUntilRelease, kLoopOff, 0}, {2, 0, 0, kLoopUntilRelease, kLoopOff, 1},
        {0, 1, 0, kLoopOff, kLoopUntilEnd, 0},     {0, 0, 1, kLoopOneShot, kLoopOff, 0},
        {1, 0, 1, kLoopUntilRelease, kLoopOneShot, 0}, {3, 1, 0, kLoopOneShot, kLoopOff, 0},
        {4, 0, 0, kLoopOff, kLoopOff, 0},
    };
    for (const auto& c : cases) {
        HalionSampleParameters p = neutralHalionParameters();
        p.loop1Mode = c.mode1;
        p.loop2Mode = c.mode2;
        p.oneShot = c.oneShot;
        p.loop1Start = 100;
        p.loop1End = 500;
        p.loop2Start = 200;
        p.loop2End = 300;
        p.loop1Crossfade = 150;
        LoopRecord l1, l2;
        convertHalionLoops(p, l1, l2);
        EXPECT_EQ(l1.mode, c.expected1) << c.mode1 << c.mode2 << c.oneShot;
        EXPECT_EQ(l2.mode, c.expected2) << c.mode1 << c.mode2 << c.oneShot;
        EXPECT_EQ(l1.loopCount, c.count1);
        // Start, length and crossfade are converted in every row, even where the mode is off: the
        // length is 500 - 100 = 400, and the crossfade of 150 is cut to the 100 frames before the
        // loop.
        EXPECT_EQ(l1.loopStart, 100);
        EXPECT_EQ(l1.loopLength, 400);
        EXPECT_EQ(l1.xfadeLength, 100) << "crossfades end at the loop start";
    }
    HalionSampleParameters same = neutralHalionParameters();
    same.loop1Mode = 1;
    same.loop1Start = same.loop1End = 300;
    LoopRecord l1, l2;
    convertHalionLoops(same, l1, l2);
    EXPECT_EQ(l1.mode, kLoopOff) << "a loop of no length plays no loop";
}

TEST(HalionImport, MissingSamplesLoseTheirZonesAndCancelEmptiesTheSlot)
{
    {
        HalionFixture f;
        HalionTestProgram program;
        program.samples = {sampleNamed("a.wav"), sampleNamed("gone.wav")};
        program.samples[1].parameters.keyFollowOff = 1; // a group of its own
        ASSERT_EQ(f.run(program), ImportStatus::Imported);
        EXPECT_EQ(f.instrument().numZones, 1);
        EXPECT_EQ(f.instrument().numGroups, 2) << "the group stays without zones";
    }
    {
        HalionFixture f;
        int calls = 0;
        // The first call lets the import go on and the second stops it, so the cancel comes when
        // work has already begun; the slot must be empty all the same.
        f.context.progress = [&](double, const std::string&) { return ++calls < 2; };
        HalionTestProgram program;
        program.samples = {sampleNamed("a.wav"), sampleNamed("b.wav")};
        EXPECT_EQ(f.run(program), ImportStatus::Cancelled);
        EXPECT_EQ(f.multi.instrument(2), nullptr);
    }
    {
        HalionFixture f;
        // With this answer from the loader a missing sample cancels the whole import, where in the
        // first block it only cost its zone.
        f.loader.missing = 4;
        HalionTestProgram program;
        program.samples = {sampleNamed("gone.wav")};
        EXPECT_EQ(f.run(program), ImportStatus::Cancelled);
        EXPECT_EQ(f.multi.instrument(2), nullptr);
    }
}

} // namespace
