/*
 * Turns the image of a HALion program file into a HalionProgram. readHalionProgram checks the
 * container header, takes the name and group polyphony from the first program record, then walks
 * the following records by their stored sizes. Fixed-length pieces are first copied into a
 * RecordBytes, so fields can be read at constant offsets even where the image ends early. A sample
 * record holds two texts of variable length, so its parameter block is found only after both are
 * read.
 */
#include "Engine/Import/Halion/HalionFile.h"

#include "Engine/Samples/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

// A fixed-length record copied out of the image, zero past the image's end.
class RecordBytes {
public:
    // The start is compared with size before the subtraction, since size - position would wrap for
    // a start past the end. A 16-byte record at position 90 of a 100-byte image gets 10 bytes and
    // 6 zeros.
    RecordBytes(const uint8_t* image, size_t size, size_t position, size_t length) : mBytes(length, 0)
    {
        if (position < size)
            std::memcpy(mBytes.data(), image + position, std::min(length, size - position));
    }

    // The offset is not checked against the record length, so callers must keep at + 4 (at + 8 for
    // f64) within it.
    uint32_t u32(size_t at) const { return be32(mBytes.data() + at); }
    int32_t i32(size_t at) const { return static_cast<int32_t>(u32(at)); }
    float f32(size_t at) const
    {
        const uint32_t bits = u32(at);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    double f64(size_t at) const
    {
        // The high half comes first and is widened before the shift, as shifting a 32-bit value by
        // 32 is undefined.
        const uint64_t bits = (uint64_t{u32(at)} << 32) | u32(at + 4);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    const uint8_t* data() const { return mBytes.data(); }

private:
    std::vector<uint8_t> mBytes;
};

// Times and levels alternate as doubles, 16 bytes per point: point 2 has its time at at + 48 and
// its level at at + 56.
HalionEnvelope readEnvelope(const RecordBytes& b, size_t at)
{
    HalionEnvelope e;
    e.endIndex = b.i32(at + 4);
    for (size_t k = 0; k < 7; ++k) {
        e.times[k] = b.f64(at + 16 + 16 * k);
        e.levels[k] = b.f64(at + 24 + 16 * k);
    }
    e.loopIndex = b.i32(at + 144);
    return e;
}

// Six entries of three 32-bit numbers take 72 bytes, so matrixA at 512 ends at 584, where
// sampleVolume begins.
void readMatrix(const RecordBytes& b, size_t at, HalionModulationEntry (&entries)[6])
{
    for (size_t k = 0; k < 6; ++k)
        entries[k] = {b.i32(at + 12 * k), b.i32(at + 12 * k + 4), b.i32(at + 12 * k + 8)};
}

struct ProgramRecord {
    uint32_t tag = 0;
    uint32_t size = 0;
    int32_t sampleCount = 0;
};

// With a null program only the tag, size and sample count are returned; later program records are
// read that way, so the name and polyphony of the first one stay.
ProgramRecord readProgramRecord(const uint8_t* image, size_t size, size_t position, HalionProgram* program)
{
    const RecordBytes b(image, size, position, kHalionProgramRecordSize);
    ProgramRecord record{b.u32(0), b.u32(4), b.i32(16)};
    if (program) {
        for (size_t k = 0; k < kHalionGroups; ++k)
            program->groupPolyphony[k] = b.i32(304 + 4 * k);
        // The name ends at its zero byte, or at the end of the record.
        const char* name = reinterpret_cast<const char*>(b.data() + 368);
        program->programName.assign(name, strnlen(name, kHalionProgramRecordSize - 368));
    }
    return record;
}

// The zero-terminated text at position, or false when the data end first.
bool readText(const uint8_t* image, size_t size, size_t& position, std::string& text)
{
    if (position >= size)
        return false;
    const void* zero = std::memchr(image + position, 0, size - position);
    if (!zero)
        return false;
    const size_t length = static_cast<const uint8_t*>(zero) - (image + position);
    text.assign(reinterpret_cast<const char*>(image + position), length);
    // Step past the zero byte, so the next text or the parameter block starts here; a failed read
    // leaves position alone.
    position += length + 1;
    return true;
}

// One sample record at position; false when it was cut short (its texts run
// to the end of the data).
bool readSampleRecord(const uint8_t* image, size_t size, size_t position, HalionSampleRecord& record)
{
    // Tag and size are filled before anything can fail, because the caller steps over a cut record
    // by its size.
    const RecordBytes head(image, size, position, 16);
    record.tag = head.u32(0);
    record.size = head.u32(4);
    size_t at = position + 16;
    // A byte of 0xE1 or more here puts the texts 70 bytes later: for a record at 1000, at 1086
    // instead of 1016.
    if (at < size && image[at] >= 0xE1)
        at += 70;
    if (!readText(image, size, at, record.samplePath) || !readText(image, size, at, record.secondText))
        return false;
    record.parameters = HalionSampleParameters::read(image, size, at);
    return true;
}

} // namespace

HalionSampleParameters HalionSampleParameters::read(const uint8_t* image, size_t size, size_t position)
{
    const RecordBytes b(image, size, position, kHalionSampleParametersSize);
    HalionSampleParameters p;
    p.loop1Start = b.f64(0);
    p.loop1End = b.f64(8);
    p.loop1Tune = b.f32(16);
    p.loop1Crossfade = b.i32(40);
    p.loop1Mode = b.i32(44);
    p.loop2Start = b.f64(48);
    p.loop2End = b.f64(56);
    p.loop2Tune = b.f32(64);
    p.loop2Crossfade = b.i32(88);
    p.loop2Mode = b.i32(92);
    p.filterEnvelope = readEnvelope(b, 192);
    p.ampEnvelope = readEnvelope(b, 352);
    readMatrix(b, 512, p.matrixA);
    p.sampleVolume = b.f64(584);
    p.samplePan = b.f64(592);
    p.fineTune = b.f32(616);
    p.velocityToVolume = b.f32(620);
    p.filterFrequency = b.f32(624);
    p.filterResonance = b.f32(628);
    p.filterEnvelopeAmount = b.f32(632);
    p.ampEnvelopeAmount = b.f32(636);
    p.startFrame = b.f64(648);
    p.endFrame = b.f64(656);
    p.halionGroup = b.i32(664);
    p.glideTime = b.f32(668);
    p.outputIndex = b.i32(676);
    p.keyLow = b.i32(684);
    p.keyHigh = b.i32(688);
    p.velocityLow = b.i32(692);
    p.velocityHigh = b.i32(696);
    p.filterType = b.i32(704);
    p.rootNote = b.i32(712);
    p.lfo1Rate = b.f32(716);
    p.lfo2Rate = b.f32(720);
    p.lfo1Waveform = b.i32(724);
    p.lfo2Waveform = b.i32(728);
    for (size_t k = 0; k < 4; ++k)
        p.matrixAmountsA[k] = b.f32(732 + 4 * k);
    p.lfo1Delay = b.f32(748);
    p.lfo2Delay = b.f32(752);
    p.lfo1Sync = b.f32(756);
    p.lfo2Sync = b.f32(760);
    p.keyFollowOff = b.i32(764);
    p.filterSlope = b.f32(768);
    p.coarseTune = b.i32(772);
    for (size_t k = 0; k < 4; ++k)
        p.controllerNumbers[k] = b.i32(776 + 4 * k);
    p.filterEnvelopeOff = b.i32(796);
    p.oneShot = b.i32(800);
    p.keyFadeLow = b.i32(816);
    p.keyFadeHigh = b.i32(820);
    p.velocityFadeLow = b.i32(824);
    p.velocityFadeHigh = b.i32(828);
    for (size_t k = 0; k < 8; ++k)
        p.matrixAmountsB[k] = b.f32(928 + 4 * k);
    readMatrix(b, 960, p.matrixB);
    p.velocityToCutoff = b.f32(1032);
    for (size_t k = 0; k < 8; ++k) {
        p.filterEnvelopeCurves[k] = b.f64(1132 + 8 * k);
        p.ampEnvelopeCurves[k] = b.f64(1196 + 8 * k);
    }
    return p;
}

bool readHalionProgram(const uint8_t* image, size_t size, HalionProgram& program)
{
    program = HalionProgram();
    if (!image || size < kFxpHeaderSize)
        return false;
    const RecordBytes header(image, size, 0, kFxpHeaderSize);
    if (header.u32(0) != kFxpChunkMagic || header.u32(8) != kFxpOpaqueProgram || header.u32(16) != kHalionPluginId)
        return false;
    const ProgramRecord first = readProgramRecord(image, size, kFxpHeaderSize, &program);
    if (first.tag != kHalionProgramTag)
        return false;

    // Positions are kept in 64 bits, so no record size can wrap them.
    uint64_t position = uint64_t{kFxpHeaderSize} + 8 + first.size;
    int64_t count = first.sampleCount;
    for (;;) {
        if (position + 4 > size)
            break;
        const uint32_t tag = be32(image + position);
        if (tag == kHalionProgramTag) {
            const ProgramRecord next = readProgramRecord(image, size, static_cast<size_t>(position), nullptr);
            // A further program record brings its own sample count; a sample tag here goes on with
            // the count read last.
            count = next.sampleCount;
            position += 8 + uint64_t{next.size};
        } else if (tag != kHalionSampleTag) {
            break;
        }
        // A count of 0 or less reads nothing, and one larger than the data can fill stops at the
        // end of the image.
        for (int64_t accepted = 0; accepted < count && position < size;) {
            HalionSampleRecord record;
            const bool complete = readSampleRecord(image, size, static_cast<size_t>(position), record);
            // At least 8 bytes are added, so the walk advances even when the stored size is 0.
            position += 8 + uint64_t{record.size};
            if (record.tag != kHalionSampleTag)
                continue;
            // Cut records count too, so the number of records consumed still matches the stored
            // count.
            ++accepted;
            if (complete)
                program.samples.push_back(std::move(record));
        }
        // Only samples led by a program record can be followed by another round; a run that began
        // directly with a sample tag is the last.
        if (tag != kHalionProgramTag || position >= size)
            break;
    }
    return true;
}
