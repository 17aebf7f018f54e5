/*
 * Builds big-endian HALion program files in memory. BigEndianBlock is a zero-filled buffer written
 * at fixed offsets, so a field that is not written reads as zero. halionProgramFile joins the
 * header, the program record and one record per sample, in that order. The program and sample
 * records each start with a tag and a length that leaves out those first eight bytes.
 */
#include "support/HalionWriter.h"

#include <cstring>

namespace {

class BigEndianBlock {
public:
    explicit BigEndianBlock(size_t size) : mBytes(size, '\0') {}

    // Shifts the value, so the result does not depend on the host's byte order: 0x0A0B0C0D is
    // stored as 0A 0B 0C 0D. Nothing checks the offset; at + 4 must not pass the block's size.
    void u32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            mBytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
    }
    void i32(size_t at, int32_t v) { u32(at, static_cast<uint32_t>(v)); }
    void f32(size_t at, float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(at, bits);
    }
    // Writes the high half first, which keeps the eight bytes big-endian: 1.0 becomes 3F F0
    // followed by six zero bytes.
    void f64(size_t at, double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        u32(at, static_cast<uint32_t>(bits >> 32));
        u32(at + 4, static_cast<uint32_t>(bits));
    }
    std::string& bytes() { return mBytes; }

private:
    std::string mBytes;
};

// Time and level alternate in 16-byte pairs from at + 16, so the seventh pair has its time at at +
// 112 and its level at at + 120. The last field ends at at + 148, within the 160 bytes between the
// two envelopes.
void putEnvelope(BigEndianBlock& b, size_t at, const HalionEnvelope& e)
{
    b.i32(at + 4, e.endIndex);
    for (size_t k = 0; k < 7; ++k) {
        b.f64(at + 16 + 16 * k, e.times[k]);
        b.f64(at + 24 + 16 * k, e.levels[k]);
    }
    b.i32(at + 144, e.loopIndex);
}

// Six 12-byte entries take 72 bytes: a matrix at 512 ends at 584, where sampleVolume starts. The
// array reference makes a matrix of another length fail to compile.
void putMatrix(BigEndianBlock& b, size_t at, const HalionModulationEntry (&m)[6])
{
    for (size_t k = 0; k < 6; ++k) {
        b.i32(at + 12 * k, m[k].modSource);
        b.i32(at + 12 * k + 4, m[k].amountSelector);
        b.i32(at + 12 * k + 8, m[k].modDestination);
    }
}

// Offsets count from the start of the parameter block, not of the sample record. The gaps between
// them are deliberate positions in the layout, so a new field must not shift its neighbours.
std::string parameterBlock(const HalionSampleParameters& p)
{
    BigEndianBlock b(kHalionSampleParametersSize);
    b.f64(0, p.loop1Start);
    b.f64(8, p.loop1End);
    b.f32(16, p.loop1Tune);
    b.i32(40, p.loop1Crossfade);
    b.i32(44, p.loop1Mode);
    b.f64(48, p.loop2Start);
    b.f64(56, p.loop2End);
    b.f32(64, p.loop2Tune);
    b.i32(88, p.loop2Crossfade);
    b.i32(92, p.loop2Mode);
    putEnvelope(b, 192, p.filterEnvelope);
    putEnvelope(b, 352, p.ampEnvelope);
    putMatrix(b, 512, p.matrixA);
    b.f64(584, p.sampleVolume);
    b.f64(592, p.samplePan);
    b.f32(616, p.fineTune);
    b.f32(620, p.velocityToVolume);
    b.f32(624, p.filterFrequency);
    b.f32(628, p.filterResonance);
    b.f32(632, p.filterEnvelopeAmount);
    b.f32(636, p.ampEnvelopeAmount);
    b.f64(648, p.startFrame);
    b.f64(656, p.endFrame);
    b.i32(664, p.halionGroup);
    b.f32(668, p.glideTime);
    b.i32(676, p.outputIndex);
    b.i32(684, p.keyLow);
    b.i32(688, p.keyHigh);
    b.i32(692, p.velocityLow);
    b.i32(696, p.velocityHigh);
    b.i32(704, p.filterType);
    b.i32(712, p.rootNote);
    b.f32(716, p.lfo1Rate);
    b.f32(720, p.lfo2Rate);
    b.i32(724, p.lfo1Waveform);
    b.i32(728, p.lfo2Waveform);
    for (size_t k = 0; k < 4; ++k)
        b.f32(732 + 4 * k, p.matrixAmountsA[k]);
    b.f32(748, p.lfo1Delay);
    b.f32(752, p.lfo2Delay);
    b.f32(756, p.lfo1Sync);
    b.f32(760, p.lfo2Sync);
    b.i32(764, p.keyFollowOff);
    b.f32(768, p.filterSlope);
    b.i32(772, p.coarseTune);
    for (size_t k = 0; k < 4; ++k)
        b.i32(776 + 4 * k, p.controllerNumbers[k]);
    b.i32(796, p.filterEnvelopeOff);
    b.i32(800, p.oneShot);
    b.i32(816, p.keyFadeLow);
    b.i32(820, p.keyFadeHigh);
    b.i32(824, p.velocityFadeLow);
    b.i32(828, p.velocityFadeHigh);
    for (size_t k = 0; k < 8; ++k)
        b.f32(928 + 4 * k, p.matrixAmountsB[k]);
    putMatrix(b, 960, p.matrixB);
    b.f32(1032, p.velocityToCutoff);
    // The two curve tables follow each other: eight doubles from 1132 end at 1196, where the amp
    // table begins and runs to 1260.
    for (size_t k = 0; k < 8; ++k) {
        b.f64(1132 + 8 * k, p.filterEnvelopeCurves[k]);
        b.f64(1196 + 8 * k, p.ampEnvelopeCurves[k]);
    }
    return b.bytes();
}

} // namespace

HalionSampleParameters neutralHalionParameters()
{
    // Fields not set below keep what HalionSampleParameters gives them. A field whose neutral
    // value differs from that must be set here, as with the tune, pan and amounts that rest at 0.5
    // instead of 0.
    HalionSampleParameters p;
    p.filterFrequency = 1.0f;
    p.filterEnvelopeAmount = 0.5f;
    p.fineTune = 0.5f;
    p.sampleVolume = 1.0;
    p.samplePan = 0.5;
    p.keyLow = 0;
    p.keyHigh = 127;
    p.velocityLow = 1;
    p.velocityHigh = 127;
    p.rootNote = 60;
    for (float& a : p.matrixAmountsA)
        a = 0.5f;
    for (float& a : p.matrixAmountsB)
        a = 0.5f;
    return p;
}

// The body is built first because the head stores its length. With the path "a.wav" and no extra
// block, that length is 8 + 6 + 7 plus the parameter block.
std::string halionSampleRecord(const HalionTestSample& sample)
{
    std::string body(8, '\0'); // two words not used
    if (sample.extraBlock)
        body += std::string(1, '\xF0') + std::string(69, '\0');
    // Both strings keep their terminating zero, and the parameters start right after the second
    // one, so their position moves with the path's length.
    body += sample.path + '\0' + "second" + '\0' + parameterBlock(sample.parameters);
    BigEndianBlock head(8);
    head.u32(0, kHalionSampleTag);
    head.u32(4, static_cast<uint32_t>(body.size()));
    return head.bytes() + body;
}

// The count is passed separately from program.samples, so a test can announce a number of records
// that differs from what follows.
std::string halionProgramRecord(const HalionTestProgram& program, int32_t sampleCount)
{
    BigEndianBlock b(kHalionProgramRecordSize);
    b.u32(0, kHalionProgramTag);
    b.u32(4, kHalionProgramRecordSize - 8);
    b.i32(16, sampleCount);
    for (size_t k = 0; k < kHalionGroups; ++k)
        b.i32(304 + 4 * k, program.groupPolyphony[k]);
    // A name longer than 879 bytes is cut; after a shorter one the block's zeros end the string.
    std::memcpy(b.bytes().data() + 368, program.name.data(), std::min<size_t>(program.name.size(), 879));
    return b.bytes();
}

std::string halionFileHeader()
{
    BigEndianBlock b(kFxpHeaderSize);
    b.u32(0, kFxpChunkMagic);
    b.u32(8, kFxpOpaqueProgram);
    b.u32(16, kHalionPluginId);
    // Copies the 11 characters without a terminator; the zeros already in the block supply it.
    std::memcpy(b.bytes().data() + 28, "header name", 11);
    return b.bytes();
}

std::string halionProgramFile(const HalionTestProgram& program)
{
    std::string file = halionFileHeader() + halionProgramRecord(program, static_cast<int32_t>(program.samples.size()));
    for (const HalionTestSample& s : program.samples)
        file += halionSampleRecord(s);
    return file;
}
