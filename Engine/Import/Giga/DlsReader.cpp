/*
 * Reads a DLS or GigaStudio collection into a DlsCollection and then finds where the sample frames
 * of its waves lie. DlsReader::load and parse go through walk, which runs a CollectionWalker over
 * a buffered ByteCursor. The walker takes the chunks as a flat run of tags, and the current
 * instrument, region, wave and dimension region indexes decide which element a chunk fills. Order
 * matters: counts and tables must be read before the lists they size. Once a collection is in
 * place, scanCompressedWave uses a wave's recorded data offset and size to fill mFrames, from
 * which compressedWaveLength works out the length.
 */
#include "Engine/Import/Giga/DlsReader.h"

#include "gp/File.h"
#include "gp/Messages.h"
#include "gp/Stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kCursorBufferBytes = 64 * 1024;
// Bytes a list of one announced element takes at least: "LIST", size, type.
constexpr uint64_t kMinListBytes = 12;
// Four of these bytes are used per dimension; readDimensionLinks skips the rest.
constexpr uint32_t kDimensionDefinitionBytes = 8;
// The wave index table takes this many entries in the file even when fewer dimension regions
// exist.
constexpr uint32_t kDimensionIndexEntries = 32;
// GigaStudio splits a region into at most 32 dimension regions; far more
// than that is no file this reader can make sense of.
constexpr uint32_t kMaxDimensionRegions = 256;
// Counted without the chunk's size field. decodeWaveArticulation reads up to offset 139, so a
// smaller value would make it run past its buffer.
constexpr uint32_t kWaveArticulationBytes = 140;
// Six 32-bit fields per loop, as the SampleData hook reads them.
constexpr uint32_t kSampleLoopBytes = 24;
// 20 bytes of sample settings plus one loop of four 32-bit values, 16 bytes.
constexpr uint32_t kWsmpSizeWithLoop = 36;
// A second decay with this raw value marks a sustain that does not end.
constexpr int32_t kInfiniteDecay = 2147483647;

// A buffered read position over a stream. Bytes past the end of the stream
// read as zero; the position may move past the end (atEnd then holds).
class ByteCursor {
public:
    // The buffer is no larger than the stream and left uncleared: only the
    // bytes a refill read are used. A wave's frame scan makes a cursor each,
    // and clearing 64 KB for a short stream was most of its time.
    explicit ByteCursor(Stream& stream)
        : mStream(stream), mSize(stream.size()), mCapacity(static_cast<size_t>(std::min<uint64_t>(mSize, kCursorBufferBytes))),
          mBuffer(std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(mCapacity, 1)))
    {
    }

    uint64_t position() const { return mPosition; }
    uint64_t size() const { return mSize; }
    bool atEnd() const { return mPosition >= mSize; }
    // Answers 0 past the end, where the plain subtraction would wrap to a huge number.
    uint64_t remaining() const { return mPosition < mSize ? mSize - mPosition : 0; }
    // Moves the position without touching the buffer; read checks the buffered window before it
    // uses it.
    void skip(uint64_t n) { mPosition += n; }
    // Stops at 0 instead of wrapping below the start.
    void back(uint64_t n) { mPosition = n > mPosition ? 0 : mPosition - n; }
    void seekTo(uint64_t position) { mPosition = position; }

    // Fills all n bytes whatever happens, with zeros for what the stream cannot give. Callers thus
    // get no error here and must use atEnd or holds to tell real data from padding.
    void read(void* destination, size_t n)
    {
        auto* out = static_cast<uint8_t*>(destination);
        while (n > 0) {
            if (mPosition >= mSize) {
                std::memset(out, 0, n);
                mPosition += n;
                return;
            }
            // The buffer covers mBufferStart up to, but not including, mBufferStart +
            // mBufferLength. A skip or a step back inside that window costs no new stream read.
            if (mPosition < mBufferStart || mPosition >= mBufferStart + mBufferLength) {
                if (!refill()) {
                    // Shrinking the size sends the next round into the zero-filling branch, so a
                    // failing stream cannot keep this loop running.
                    mSize = mPosition; // the stream ends here after all
                    continue;
                }
            }
            const size_t offset = static_cast<size_t>(mPosition - mBufferStart);
            // A read that crosses the end of the buffer is done in several rounds, with a refill
            // between them.
            const size_t take = std::min(n, mBufferLength - offset);
            std::memcpy(out, mBuffer.get() + offset, take);
            out += take;
            n -= take;
            mPosition += take;
        }
    }
    uint8_t u8()
    {
        uint8_t b = 0;
        read(&b, 1);
        return b;
    }
    int8_t s8() { return static_cast<int8_t>(u8()); }
    // Puts the low byte first, whatever the byte order of the host.
    uint16_t u16()
    {
        uint8_t b[2];
        read(b, 2);
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    int16_t s16() { return static_cast<int16_t>(u16()); }
    // Each byte is widened to unsigned before the shift, so a top byte of 128 or more does not
    // shift into the sign bit of an int.
    uint32_t u32()
    {
        uint8_t b[4];
        read(b, 4);
        return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    }
    // Whether n units of unitBytes each still fit in the stream.
    bool holds(uint64_t n, uint64_t unitBytes) const { return n <= remaining() / unitBytes; }

private:
    // Loads the buffer from the current position on. The caller has checked that the position is
    // before the end, so the subtraction below cannot wrap.
    bool refill()
    {
        // The stream's seek takes a signed 32-bit offset; a larger position would turn negative in
        // the cast.
        if (mPosition > static_cast<uint64_t>(INT32_MAX))
            return false;
        if (mStream.seek(static_cast<int32_t>(mPosition), false) != kFileOk)
            return false;
        const uint64_t want = std::min<uint64_t>(mCapacity, mSize - mPosition);
        const int got = mStream.read(mBuffer.get(), static_cast<int>(want));
        if (got <= 0)
            return false;
        // The stream may deliver less than asked, so the window is set from the bytes that came.
        mBufferStart = mPosition;
        mBufferLength = static_cast<size_t>(got);
        return true;
    }

    // Held by reference: the stream must outlive the cursor, and moving it elsewhere is harmless
    // only until the next refill, which seeks first.
    Stream& mStream;
    // Starts as the stream's size and shrinks when a refill fails.
    uint64_t mSize;
    uint64_t mPosition = 0;
    size_t mCapacity;
    std::unique_ptr<uint8_t[]> mBuffer;
    uint64_t mBufferStart = 0;
    // Zero at first, so the first read inside the stream triggers a refill.
    size_t mBufferLength = 0;
};

// Reads four bytes, low byte first, as a signed value: FF FF FF FF gives -1. The caller must make
// sure that offset + 3 is inside the buffer.
int32_t dlsLe32(const uint8_t* b, int offset)
{
    return static_cast<int32_t>(uint32_t{b[offset]} | (uint32_t{b[offset + 1]} << 8) | (uint32_t{b[offset + 2]} << 16)
                                | (uint32_t{b[offset + 3]} << 24));
}

// A controller byte: bit 7 kept, bits 1-6 moved down to 0-5.
uint32_t controllerCode(uint8_t b) { return (b & 128u) | ((b & 126u) >> 1); }

// The options byte packs invert in bit 0 and three two-bit influences above it. For 0x6D, invert
// is 255, attack influence 2, decay influence 1 and release influence 3.
void decodeEnvelopeController(GigaEnvelope& e, uint8_t controller, uint8_t options)
{
    e.controllerActive = controller & 1u;
    e.controller = controllerCode(controller);
    e.controllerInvert = (options & 1u) ? 255u : 0u;
    e.attackInfluence = (options >> 1) & 3u;
    e.decayInfluence = (options >> 3) & 3u;
    e.releaseInfluence = (options >> 5) & 3u;
}

// Takes the whole part of a 16.16 fixed-point number. Division rounds toward zero, so -98304
// (-1.5) gives -1, where a right shift would give -2.
int32_t depthOf(int32_t v) { return v / 65536; }
// The stored value is 16.16 fixed point in tenths of a percent: 65536000 is 1000 tenths and gives
// 100.
int32_t percentOf(int32_t v) { return v / 65536 / 10; }

// Unpacks the body of one articulation chunk, whose first byte after the size field is b[0]. Both
// a and s are filled because the chunk mixes envelope, LFO and filter settings with sample
// settings. Times and frequencies stay raw, while depths and percentages are scaled down here.
void decodeWaveArticulation(const uint8_t* b, GigaArticulation& a, DlsSampleInfo& s)
{
    GigaLfo& lfo1 = a.lfos[0];
    GigaLfo& lfo2 = a.lfos[1];
    GigaLfo& lfo3 = a.lfos[2];
    GigaEnvelope& env1 = a.envelopes[0];
    GigaEnvelope& env2 = a.envelopes[1];
    GigaEnvelope& env3 = a.envelopes[2];

    lfo3.frequency = dlsLe32(b, 4);
    env3.attack = dlsLe32(b, 8);
    lfo1.internalDepth = depthOf(dlsLe32(b, 12));
    lfo3.internalDepth = depthOf(dlsLe32(b, 16));
    lfo1.controlDepth = depthOf(dlsLe32(b, 20));
    env1.attack = dlsLe32(b, 28);
    env1.decay1 = dlsLe32(b, 32);
    env1.sustain = percentOf(dlsLe32(b, 36));
    env1.release = dlsLe32(b, 40);
    decodeEnvelopeController(env1, b[44], b[45]);
    decodeEnvelopeController(env2, b[46], b[47]);
    lfo1.frequency = dlsLe32(b, 48);
    env2.attack = dlsLe32(b, 52);
    env2.decay1 = dlsLe32(b, 56);
    env2.sustain = percentOf(dlsLe32(b, 60));
    env2.release = dlsLe32(b, 64);
    lfo2.controlDepth = depthOf(dlsLe32(b, 68));
    lfo2.frequency = dlsLe32(b, 72);
    lfo2.internalDepth = depthOf(dlsLe32(b, 76));
    env1.decay2 = dlsLe32(b, 80);
    // The test is on the raw value, so the decay must not be scaled before it.
    env1.infiniteSustain = env1.decay2 == kInfiniteDecay ? 1u : 0u;
    env1.preAttack = percentOf(dlsLe32(b, 84));
    env2.decay2 = dlsLe32(b, 88);
    env2.infiniteSustain = env2.decay2 == kInfiniteDecay ? 1u : 0u;
    env2.preAttack = percentOf(dlsLe32(b, 92));

    // Goes through int8_t so that a byte of 255 becomes -1 instead of 255.
    const auto sb = [&](int offset) { return static_cast<int32_t>(static_cast<int8_t>(b[offset])); };
    // Curve and depth share one byte as curve * 5 + depth: 13 gives curve 2 and depth 3.
    a.velocity.curve = sb(96) / 5;
    a.velocity.depth = sb(96) % 5;
    a.velocity.releaseCurve = sb(97) / 5;
    a.velocity.releaseDepth = sb(97) % 5;
    a.velocity.scaling = sb(98);
    s.attenuationThreshold = sb(99);
    s.sampleStartOffset = static_cast<uint32_t>(dlsLe32(b, 104));
    s.pitchTrackFlag = b[108] & 1u;
    s.dimensionBypass = (b[108] >> 4) & 3u;
    s.pan = sb(109);
    s.selfMask = b[110] & 1u;
    // Bytes 112, 114 and 115 each carry an LFO controller in the low bits and unrelated flags
    // above it, so the masks must not overlap.
    s.attenuationControllerInvert = (b[112] >> 7) & 1u;
    a.filter.lowpassTurbo = (b[112] >> 6) & 1u;
    lfo3.sync = (b[112] >> 5) & 1u;
    lfo3.controller = b[112] & 31u;
    s.attenuationControllerActive = b[113] & 1u;
    s.attenuationController = controllerCode(b[113]);
    lfo2.flipPhase = (b[114] >> 7) & 1u;
    lfo2.sync = (b[114] >> 6) & 1u;
    a.filter.resonanceControllerEnabled = (b[114] >> 5) & 1u;
    lfo2.controller = b[114] & 7u;
    lfo1.flipPhase = (b[115] >> 7) & 1u;
    lfo1.sync = (b[115] >> 6) & 1u;
    a.filter.resonanceController = (b[115] >> 4) & 3u;
    lfo1.controller = b[115] & 7u;
    // The pitch depth is a 12-bit two's complement number: 0x07FF stays 2047, while 0x0FFF has the
    // sign bit 0x800 set and becomes 4095 - 4096 = -1.
    const int32_t depth = b[116] | (b[117] << 8);
    env3.depth = (depth & 0x800) ? depth - 4096 : depth;
    // The low six bits hold the offset times four: 8 gives 2, and the result runs from 0 to 15.
    s.channelOffset = (b[120] & 63u) / 4;
    s.msDecode = b[121] & 1u;
    s.sustainDefeat = (b[121] >> 1) & 1u;
    a.velocityUpperLimit = static_cast<uint32_t>(dlsLe32(b, 124));
    a.velocity.releaseTriggerDecay = b[128] & 31u;
    env1.hold = (b[131] >> 7) & 1u;
    a.filter.enabled = (b[132] >> 7) & 1u;
    a.filter.cutoff = b[132] & 127u;
    a.filter.cutoffControllerFlag = (b[133] >> 7) & 1u;
    a.filter.cutoffController = b[133] & 127u;
    a.filter.cutoffControllerInvert = (b[134] >> 7) & 1u;
    a.filter.velocityScale = b[134] & 127u;
    a.filter.resonanceFlag = (b[136] >> 7) & 1u;
    a.filter.resonance = b[136] & 127u;
    a.filter.keyboardTracking = (b[137] >> 7) & 1u;
    a.filter.keyboardTrackingBreakpoint = b[137] & 127u;
    // The same packing by five as the velocity curve, in the low five bits: 17 gives curve 3 and
    // range 2.
    a.filter.velocityCurve = (b[138] & 31) / 5;
    a.filter.velocityRange = (b[138] & 31) % 5;
    a.filter.type = b[139] & 3u;
}

// Returns the block, making a default one on first use. Chunks that share a block can so arrive in
// either order, and a repeated chunk writes into the same object.
template <typename T>
T& created(std::unique_ptr<T>& block)
{
    if (!block)
        block = std::make_unique<T>();
    return *block;
}

// Answers null for an index outside the array, including the -1 that stands before the first
// element. The pointer is good until the array is resized.
template <typename T>
T* elementAt(std::vector<T>& array, int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= array.size())
        return nullptr;
    return &array[static_cast<size_t>(index)];
}

// The tags the walk handles, in the order the file format's hook table
// searches them.
enum class Hook {
    InstrumentList, Instrument, RegionList, Region, ProgramList, ExtendedWaveList, DimensionNames,
    ArticulatorList, GroupInfo, GroupNameList, WavePool, Wave, Version, CollectionHeader, List, Info, Dlid,
    InstrumentHeader, RegionHeader, WaveSample, WaveLink, DimensionLinks, WaveArticulation, DimensionSlots,
    InstrumentArticulation, GroupName, PoolTable, Format, Data, SampleData, GroupIndex, ExtendedInfo, Crc,
    ExtendedWave,
};

// The fifth character holds the terminator of the literal; the search compares the first four.
struct HookEntry {
    char id[5];
    Hook hook;
};

// Tags shorter than four letters are padded with a space, as in the file.
constexpr HookEntry kHooks[] = {
    {"lins", Hook::InstrumentList}, {"ins ", Hook::Instrument}, {"lrgn", Hook::RegionList},
    {"rgn ", Hook::Region}, {"3prg", Hook::ProgramList}, {"3ewl", Hook::ExtendedWaveList},
    {"3dnl", Hook::DimensionNames}, {"lart", Hook::ArticulatorList}, {"3gri", Hook::GroupInfo},
    {"3gnl", Hook::GroupNameList}, {"wvpl", Hook::WavePool}, {"wave", Hook::Wave}, {"vers", Hook::Version},
    {"colh", Hook::CollectionHeader}, {"LIST", Hook::List}, {"INFO", Hook::Info}, {"dlid", Hook::Dlid},
    {"insh", Hook::InstrumentHeader}, {"rgnh", Hook::RegionHeader}, {"wsmp", Hook::WaveSample},
    {"wlnk", Hook::WaveLink}, {"3lnk", Hook::DimensionLinks}, {"3ewa", Hook::WaveArticulation},
    {"3ddp", Hook::DimensionSlots}, {"3ewg", Hook::InstrumentArticulation}, {"3gnm", Hook::GroupName},
    {"ptbl", Hook::PoolTable}, {"fmt ", Hook::Format}, {"data", Hook::Data}, {"smpl", Hook::SampleData},
    {"3gix", Hook::GroupIndex}, {"einf", Hook::ExtendedInfo}, {"3crc", Hook::Crc}, {"ewav", Hook::ExtendedWave},
};

// The tag needs no terminator. When nothing matches, hook is left unset, so callers must test the
// result before using it.
bool findHook(const char* tag, Hook& hook)
{
    for (const HookEntry& entry : kHooks)
        if (std::memcmp(entry.id, tag, 4) == 0) {
            hook = entry.hook;
            return true;
        }
    return false;
}

// One walk over a file into a collection. Every hook answers false when the
// file contradicts itself; the walk then stops with kDlsPartial.
class CollectionWalker {
public:
    CollectionWalker(Stream& stream, DlsCollection& collection) : mIn(stream), mC(collection) {}

    int run();

private:
    // Tells readInfoList which object receives the texts.
    enum class InfoTarget { Collection, Instrument, Wave };

    // Consumes four bytes whether or not they match, so a failed test cannot be followed by a try
    // for another tag without stepping back.
    bool expectTag(const char* tag)
    {
        char id[4];
        mIn.read(id, 4);
        return std::memcmp(id, tag, 4) == 0;
    }
    // n bytes of text; what does not fit the scratch area is skipped.
    String readText(uint64_t n)
    {
        char scratch[DlsReader::kScratchSize] = {};
        // Leaves at least one zero at the end of the scratch area, which terminates the string.
        const uint64_t take = std::min<uint64_t>(n, DlsReader::kScratchSize - 1);
        mIn.read(scratch, static_cast<size_t>(take));
        // Keeps the position exactly n bytes on, however much of the text was kept.
        mIn.skip(n - take);
        return String(scratch);
    }
    // Passes over the padding after a text. The first byte that is not zero is put back, since it
    // begins the next tag.
    void skipZeros()
    {
        while (!mIn.atEnd()) {
            if (mIn.u8() != 0) {
                mIn.back(1);
                return;
            }
        }
    }

    void readInfoList(InfoTarget target);
    bool dispatch(Hook hook);
    bool readDimensionNames();
    bool readWaveSample();
    bool readDimensionLinks();
    bool readWaveArticulation();

    // Looked up anew from the index on each call, and null while the index points at no element.
    DlsInstrument* instrument() { return elementAt(mC.instruments, mC.currentInstrument); }
    // The region index counts within the current instrument, so without an instrument there is no
    // region.
    DlsRegion* region()
    {
        DlsInstrument* ins = instrument();
        return ins != nullptr ? elementAt(ins->regions, mC.currentRegion) : nullptr;
    }
    DlsWave* wave() { return elementAt(mC.waves, mC.currentWave); }

    ByteCursor mIn;
    DlsCollection& mC;
    // Position just past the RIFF chunk, as its header announces it.
    uint64_t mEnd = 0;
};

// Reads text chunks up to the first tag that dlsInfoIndex does not know. The list's own size is
// not used, so the end is found by tag alone.
void CollectionWalker::readInfoList(InfoTarget target)
{
    while (!mIn.atEnd()) {
        char id[4];
        mIn.read(id, 4);
        const int index = dlsInfoIndex(id);
        if (index < 0) {
            // Puts the foreign tag back, so that the walk can read it whole as its next tag.
            mIn.back(4);
            return;
        }
        const String text = readText(mIn.u32());
        skipZeros();
        switch (target) {
        case InfoTarget::Collection: mC.info[index] = text; break;
        case InfoTarget::Instrument:
            // For an instrument the name and software texts are kept; other texts are read to move
            // on and then dropped.
            if (DlsInstrument* ins = instrument()) {
                if (std::memcmp(id, "INAM", 4) == 0)
                    ins->name = text;
                else if (std::memcmp(id, "ISFT", 4) == 0)
                    ins->software = text;
            }
            break;
        case InfoTarget::Wave:
            if (DlsWave* w = wave(); w != nullptr && std::memcmp(id, "INAM", 4) == 0)
                w->name = text;
            break;
        }
    }
}

// The opening chunks must come in this fixed order, and a mismatch there means the file is no DLS.
// After them a failure gives kDlsPartial, and what was read so far stays in the collection.
int CollectionWalker::run()
{
    if (!expectTag("RIFF"))
        return kDlsNotDls;
    // The stored size leaves out the tag and the size field, 8 bytes together. The sum is 64-bit,
    // so a size near the 32-bit limit does not wrap.
    mEnd = uint64_t{mIn.u32()} + 8;
    if (!expectTag("DLS ") || !expectTag("LIST"))
        return kDlsNotDls;
    mIn.u32();
    if (!expectTag("INFO"))
        return kDlsNotDls;
    readInfoList(InfoTarget::Collection);
    if (!expectTag("vers"))
        return kDlsNotDls;
    dispatch(Hook::Version);
    if (!expectTag("colh"))
        return kDlsNotDls;
    // Must come before the instrument list, which is sized from the count read here.
    dispatch(Hook::CollectionHeader);
    if (!expectTag("dlid"))
        return kDlsNotDls;
    dispatch(Hook::Dlid);
    // The Wave and Instrument hooks count up before use, so -1 makes the first one element 0.
    mC.currentWave = -1;
    mC.currentInstrument = -1;

    // The second test ends the walk when the stream is shorter than the header announces; reads
    // would otherwise go on giving zeros.
    while (mIn.position() < mEnd && !mIn.atEnd()) {
        char tag[4];
        mIn.read(tag, 4);
        Hook hook;
        // An unknown tag ends the walk; no attempt is made to skip it by its size.
        if (!findHook(tag, hook) || !dispatch(hook))
            return kDlsPartial;
    }
    return kDlsLoaded;
}

// Called with the position just after the tag. List types have had their size consumed by the List
// hook, while plain chunks read their own size first. A hook that answers true must leave the
// position at the next tag, because nothing realigns it.
bool CollectionWalker::dispatch(Hook hook)
{
    switch (hook) {
    case Hook::InstrumentList:
        mC.currentInstrument = -1;
        // A repeated list keeps the elements already there and fills them again from the first.
        if (mC.instruments.empty()) {
            // Checked before allocating, so that a false count cannot ask for huge memory: 100
            // instruments need at least 1200 bytes left in the stream.
            if (!mIn.holds(mC.instrumentCount, kMinListBytes))
                return false;
            mC.instruments.resize(mC.instrumentCount);
        }
        return true;
    case Hook::Instrument:
        // One instrument more than the collection header announced makes the lookup null and stops
        // the walk.
        ++mC.currentInstrument;
        mC.currentRegion = -1;
        return instrument() != nullptr;
    case Hook::RegionList: {
        mC.currentRegion = -1;
        DlsInstrument* ins = instrument();
        if (ins == nullptr)
            return false;
        if (ins->regions.empty()) {
            // The count comes from the instrument header, which therefore has to precede the
            // region list.
            if (!mIn.holds(ins->regionCount, kMinListBytes))
                return false;
            ins->regions.resize(ins->regionCount);
        }
        return true;
    }
    case Hook::Region:
        ++mC.currentRegion;
        return region() != nullptr;
    case Hook::ProgramList: {
        DlsRegion* r = region();
        // The dimension links hold the number of dimension regions, so their chunk has to come
        // first.
        if (r == nullptr || !r->dimensionLinks)
            return false;
        // From here on readWaveSample fills the dimension regions of this region and no longer the
        // region itself.
        GigaDimensionRegionList& list = created(r->dimensionRegions);
        if (list.regions.empty())
            list.regions.resize(r->dimensionLinks->dimensionRegionCount);
        list.current = 0;
        return true;
    }
    case Hook::ExtendedWaveList: return true;
    case Hook::DimensionNames: return readDimensionNames();
    case Hook::ArticulatorList: {
        DlsInstrument* ins = instrument();
        if (ins == nullptr)
            return false;
        created(ins->articulation);
        return true;
    }
    case Hook::GroupInfo: mC.hasGroupList = true; return true;
    case Hook::GroupNameList:
        mC.hasGroupList = true;
        mC.groupNameCount = 0;
        return true;
    case Hook::WavePool:
        mC.currentWave = -1;
        // The pool table must come before the wave pool, since its cue count sizes the wave array.
        if (!mC.poolTable)
            return false;
        if (mC.waves.empty()) {
            if (!mIn.holds(mC.poolTable->cueCount, kMinListBytes))
                return false;
            mC.waves.resize(mC.poolTable->cueCount);
        }
        return true;
    case Hook::Wave: {
        ++mC.currentWave;
        DlsWave* w = wave();
        if (w == nullptr)
            return false;
        // Plain until an ExtendedWave chunk says otherwise.
        w->compressed = 0;
        return true;
    }
    case Hook::Version:
        mIn.u32();
        mIn.skip(8);
        return true;
    case Hook::CollectionHeader:
        mIn.u32();
        mC.instrumentCount = mIn.u32();
        return true;
    // Consumes the size alone. The list type that follows is read as the next tag, which is how
    // nested lists become a flat walk.
    case Hook::List: mIn.u32(); return true;
    case Hook::Info:
        // Inside a wave first: a collection of waves alone has no instrument.
        readInfoList(mC.currentWave != -1         ? InfoTarget::Wave
                     : mC.currentInstrument != -1 ? InfoTarget::Instrument
                                                  : InfoTarget::Collection);
        return true;
    case Hook::Dlid: mIn.skip(mIn.u32()); return true;
    case Hook::InstrumentHeader: {
        mIn.u32();
        DlsInstrument* ins = instrument();
        if (ins == nullptr)
            return false;
        ins->regionCount = mIn.u32();
        ins->bank = mIn.u32();
        ins->program = mIn.u32();
        return true;
    }
    case Hook::RegionHeader: {
        mIn.u32();
        DlsRegion* r = region();
        if (r == nullptr)
            return false;
        r->keyLow = mIn.u16();
        r->keyHigh = mIn.u16();
        r->velocityLow = mIn.u16();
        r->velocityHigh = mIn.u16();
        r->options = mIn.u16();
        r->keyGroup = mIn.u16();
        // Made here so that a region has default sample and loop settings even if no wave sample
        // chunk follows.
        created(r->sampleInfo);
        created(r->loop);
        return true;
    }
    case Hook::WaveSample: return readWaveSample();
    case Hook::WaveLink: {
        mIn.u32();
        DlsRegion* r = region();
        if (r == nullptr)
            return false;
        DlsWaveLink& link = created(r->waveLink);
        link.options = mIn.u16();
        link.phaseGroup = mIn.u16();
        link.channel = mIn.u32();
        link.tableIndex = mIn.u32();
        return true;
    }
    case Hook::DimensionLinks: return readDimensionLinks();
    case Hook::WaveArticulation: return readWaveArticulation();
    case Hook::DimensionSlots: {
        mIn.u32();
        DlsRegion* r = region();
        if (r == nullptr || !r->dimensionLinks)
            return false;
        for (GigaDimension& d : r->dimensionLinks->dimensions)
            d.slot = mIn.s16();
        return true;
    }
    case Hook::InstrumentArticulation: {
        mIn.u32();
        DlsInstrument* ins = instrument();
        if (ins == nullptr)
            return false;
        // Shared with the ArticulatorList hook; whichever comes first creates the block.
        GigaInstrumentArticulation& a = created(ins->articulation);
        mIn.skip(10);
        // The low bit is not part of the key: a byte of 49 gives key 24.
        a.dimensionKeyLow = mIn.u8() >> 1;
        a.dimensionKeyHigh = mIn.s8();
        return true;
    }
    case Hook::GroupName: {
        const uint32_t n = mIn.u32();
        if (!mC.hasGroupList)
            return false;
        mC.groupNames.push_back(readText(n));
        ++mC.groupNameCount;
        return true;
    }
    case Hook::PoolTable: {
        mIn.u32();
        DlsPoolTable& table = created(mC.poolTable);
        table.headerSize = mIn.u32();
        table.cueCount = mIn.u32();
        // Each cue is one 32-bit offset, so the table must still fit before it is allocated.
        if (!mIn.holds(table.cueCount, 4))
            return false;
        table.offsets.assign(table.cueCount, 0);
        for (uint32_t& offset : table.offsets)
            offset = mIn.u32();
        return true;
    }
    case Hook::Format: {
        mIn.u32();
        DlsWave* w = wave();
        if (w == nullptr)
            return false;
        w->formatTag = mIn.u16();
        w->channels = mIn.u16();
        w->sampleRate = mIn.u32();
        w->bytesPerSecond = mIn.u32();
        w->blockAlign = mIn.u16();
        w->bitsPerSample = mIn.u16();
        return true;
    }
    case Hook::Data: {
        const uint32_t n = mIn.u32();
        DlsWave* w = wave();
        if (w == nullptr)
            return false;
        w->dataSize = n;
        // The sample bytes stay in the file; their position is kept for scanFrames. A position
        // beyond 32 bits is held at the maximum instead of wrapping.
        w->dataOffset = static_cast<uint32_t>(std::min<uint64_t>(mIn.position(), UINT32_MAX));
        mIn.skip(uint64_t{n} + (n & 1u)); // and the pad byte of an odd size
        return true;
    }
    case Hook::SampleData: {
        mIn.u32();
        DlsWave* w = wave();
        if (w == nullptr)
            return false;
        w->manufacturer = mIn.u32();
        w->product = mIn.u32();
        w->samplePeriod = mIn.u32();
        w->unityNote = mIn.u32() & 127u;
        w->pitchFraction = mIn.u32();
        w->smpteFormat = mIn.u32();
        w->smpteOffset = mIn.u32();
        // At least one loop is read, even when the count is zero.
        w->loopCount = std::max(mIn.u32(), 1u);
        w->samplerDataSize = mIn.u32();
        if (!mIn.holds(w->loopCount, kSampleLoopBytes))
            return false;
        w->loops.assign(w->loopCount, DlsSampleLoop());
        for (DlsSampleLoop& loop : w->loops) {
            loop.identifier = mIn.u32();
            loop.type = mIn.u32();
            loop.start = mIn.u32();
            loop.end = mIn.u32();
            loop.fraction = mIn.u32();
            loop.playCount = mIn.u32();
        }
        return true;
    }
    case Hook::GroupIndex: {
        mIn.u32();
        DlsWave* w = wave();
        if (w == nullptr)
            return false;
        w->groupIndex = mIn.u32();
        return true;
    }
    case Hook::ExtendedWave: {
        DlsWave* w = wave();
        if (w == nullptr)
            return false;
        // Marks the wave as compressed, then falls through to skip the chunk's body.
        w->compressed = 1;
        [[fallthrough]];
    }
    case Hook::ExtendedInfo:
    // Skips at least four bytes, even for a size of 0.
    case Hook::Crc: mIn.skip(std::max<uint32_t>(mIn.u32(), 4)); return true;
    }
    return false;
}

// Fills the current dimension region if the region has any, otherwise the region itself. In a
// dimension region this chunk must come before its articulation, because readWaveArticulation
// moves on to the next one.
bool CollectionWalker::readWaveSample()
{
    const uint32_t chunkSize = mIn.u32();
    DlsRegion* r = region();
    if (r == nullptr)
        return false;
    DlsSampleInfo* info = nullptr;
    DlsLoop* loop = nullptr;
    if (r->dimensionRegions) {
        GigaDimensionRegion* d = elementAt(r->dimensionRegions->regions, r->dimensionRegions->current);
        // True once every dimension region has had its articulation, as the index then stands past
        // the last.
        if (d == nullptr)
            return false;
        info = &created(d->sampleInfo);
        loop = &created(d->loop);
    } else {
        info = &created(r->sampleInfo);
        loop = &created(r->loop);
    }
    info->size = mIn.u32();
    info->unityNote = mIn.u16();
    info->fineTune = mIn.u16();
    info->attenuation = static_cast<int32_t>(mIn.u32());
    for (int32_t& option : info->options)
        option = mIn.s8();
    info->loopCount = mIn.u32();
    // Loop values are read for this exact chunk size; otherwise the loop keeps the values it had.
    if (chunkSize == kWsmpSizeWithLoop) {
        loop->size = mIn.u32();
        loop->type = mIn.u32();
        loop->start = mIn.u32();
        loop->length = mIn.u32();
    }
    return true;
}

// Reads the dimension definitions and the wave index of each dimension region. The count stored
// here later sizes the array that ProgramList makes.
bool CollectionWalker::readDimensionLinks()
{
    mIn.u32();
    DlsRegion* r = region();
    if (r == nullptr)
        return false;
    const uint32_t count = mIn.u32();
    if (count > kMaxDimensionRegions || !mIn.holds(count, 4))
        return false;
    GigaDimensionLinks& links = created(r->dimensionLinks);
    links.dimensionRegionCount = count;
    for (GigaDimension& d : links.dimensions) {
        d.kind = mIn.u8();
        d.bits = mIn.u8();
        d.startBit = mIn.s8();
        d.mask = mIn.u8();
        mIn.skip(kDimensionDefinitionBytes - 4);
        // An unused dimension keeps no bits, so it counts as a single zone when names are read.
        if (d.kind == 0) {
            d.mask = 0;
            d.bits = 0;
        }
    }
    links.waveIndexes.assign(count, 0);
    for (uint32_t& index : links.waveIndexes)
        index = mIn.u32();
    // Steps over the unused rest of the table: with 8 dimension regions, 24 entries or 96 bytes.
    if (count < kDimensionIndexEntries)
        mIn.skip(uint64_t{kDimensionIndexEntries - count} * 4);
    return true;
}

// Fills the current dimension region and moves the index on, so articulation chunks are matched to
// dimension regions by their order in the file.
bool CollectionWalker::readWaveArticulation()
{
    mIn.u32();
    DlsRegion* r = region();
    if (r == nullptr || !r->dimensionRegions)
        return false;
    GigaDimensionRegionList& list = *r->dimensionRegions;
    GigaDimensionRegion* d = elementAt(list.regions, list.current);
    if (d == nullptr)
        return false;
    GigaArticulation& articulation = created(d->articulation);
    // Clears what an earlier chunk left. The sample info is not cleared, because readWaveSample
    // may already have filled it.
    articulation = GigaArticulation();
    // d was fetched before this step and still points at the region being filled.
    ++list.current;
    uint8_t bytes[kWaveArticulationBytes];
    mIn.read(bytes, sizeof bytes);
    decodeWaveArticulation(bytes, articulation, created(d->sampleInfo));
    return true;
}

// Each chunk in this list names one dimension and its zones.
bool CollectionWalker::readDimensionNames()
{
    // The List hook has already dropped the list size, which this method needs. Going back over
    // the type and the size, 4 bytes each, lets it be read again.
    mIn.back(8);
    const uint32_t listSize = mIn.u32();
    mIn.skip(4);
    DlsRegion* r = region();
    if (r == nullptr || !r->dimensionLinks)
        return false;
    // The list size counts the four type bytes, which are behind us already; a size below 4 gives
    // an empty list.
    const uint64_t contentEnd = mIn.position() + (listSize >= 4 ? listSize - 4 : 0);
    while (mIn.position() < contentEnd && !mIn.atEnd()) {
        char id[4];
        mIn.read(id, 4);
        const uint32_t n = mIn.u32();
        // The last character of the tag is the dimension's number, so a tag ending in '2' belongs
        // to dimensions[2].
        const int d = id[3] - '0';
        if (d < 0 || d >= kGigaDimensions)
            return false;
        const uint64_t chunkEnd = mIn.position() + n + (n & 1u);
        GigaDimension& dimension = r->dimensionLinks->dimensions[d];
        // Three bits give 8 zones. From five bits on the number is held at kGigaMaxZoneNames,
        // which also keeps the shift small.
        const int zones = dimension.bits >= 5 ? kGigaMaxZoneNames : 1 << dimension.bits;

        // Limited to what the stream still has, so a false size cannot cause a huge allocation.
        std::vector<char> bytes(static_cast<size_t>(std::min<uint64_t>(n, mIn.remaining())));
        mIn.read(bytes.data(), bytes.size());
        size_t p = 0;
        // The first string names the dimension and the others its zones, hence one round more than
        // there are zones.
        for (int name = 0; name <= zones && p < bytes.size(); ++name) {
            String text;
            // A control byte, a terminator or a byte from 128 up stands for an empty name and
            // takes one byte, so the names after it keep their zone numbers.
            if (static_cast<signed char>(bytes[p]) < 32) {
                ++p;
            } else {
                const size_t start = p;
                while (p < bytes.size() && bytes[p] != 0)
                    ++p;
                const size_t length = std::min<size_t>(p - start, DlsReader::kScratchSize - 1);
                // The last string may lack a terminator, so a copy of known length supplies one.
                text = String(std::string(&bytes[start], length).c_str());
                ++p;
            }
            if (name == 0)
                dimension.name = text;
            else
                dimension.zoneNames[name - 1] = text;
        }
        // Goes to the end of the chunk whatever the names used, and so passes the pad byte of an
        // odd size too.
        mIn.seekTo(chunkEnd);
    }
    return true;
}

} // namespace

DlsReader::DlsReader() = default;
DlsReader::~DlsReader() = default;

// A path that was already read is answered from the stored state without opening the file again.
// That holds for a file found not to be DLS too, since its path is kept.
int DlsReader::load(const LocationPath& location)
{
    if (!mPath.isEmpty() && mPath.equals(location, false))
        return mLoaded ? kDlsLoaded : kDlsNotDls;
    mLoaded = false;
    mCollection.reset();
    mScannedWave = -1;
    mFrames.clear();

    File file;
    if (file.open(location, false, false, false, kAnyFileType) != kFileOk) {
        // With no path kept, the next call tries to open the file again.
        mPath.clear();
        return kDlsCannotOpen;
    }
    mPath = location;
    const int result = walk(file);
    file.close();
    if (result == kDlsNotDls)
        return result;
    mLoaded = true;
    // A partial collection counts as loaded. The message appears on the first load; a repeated
    // call for the same path answers kDlsLoaded.
    if (result == kDlsPartial)
        showMessageBox(kDlsCorruptMessage, kButtonsOk);
    return result;
}

// Like load, but for a stream the caller owns, and without a message box. No path is kept, so
// waves must then be scanned through the overload that takes a stream.
int DlsReader::parse(Stream& stream)
{
    mLoaded = false;
    mPath.clear();
    mScannedWave = -1;
    mFrames.clear();
    const int result = walk(stream);
    mLoaded = result != kDlsNotDls;
    return result;
}

// Starts from a fresh collection, which ends the life of any wave or name pointer taken from the
// old one.
int DlsReader::walk(Stream& stream)
{
    mCollection = std::make_unique<DlsCollection>();
    stream.seek(0, false);
    return CollectionWalker(stream, *mCollection).run();
}

int DlsReader::waveCount() const { return mCollection ? mCollection->waveCount() : 0; }

int DlsReader::waveChannels(int wave) const
{
    const DlsWave* w = mCollection ? mCollection->wave(wave) : nullptr;
    return w != nullptr ? w->channels : 0;
}

// The text belongs to the collection, so the pointer must not be kept across another load or
// parse.
const char* DlsReader::waveName(int wave) const
{
    const DlsWave* w = mCollection ? mCollection->wave(wave) : nullptr;
    return w != nullptr ? w->name.c_str() : nullptr;
}

// Opens the file named by load and keeps the frames of one wave at a time. Asking for the same
// wave again costs nothing.
bool DlsReader::scanCompressedWave(int wave)
{
    if (mPath.isEmpty())
        return false;
    // Without the second test a wave of -1 would match the -1 that means nothing is scanned.
    if (mScannedWave == wave && mScannedWave >= 0)
        return true;
    // Cleared before anything can fail, so old frames are not taken for those of the new wave.
    mFrames.clear();
    mScannedWave = -1;
    const DlsWave* w = mCollection ? mCollection->wave(wave) : nullptr;
    if (w == nullptr)
        return false;
    File file;
    ++mFileOpens;
    if (file.open(mPath, false, false, false, kAnyFileType) != kFileOk)
        return false;
    const bool scanned = scanFrames(file, *w);
    file.close();
    if (scanned)
        mScannedWave = wave;
    return scanned;
}

// Scans anew on each call. The stream must hold the same bytes as the one parsed, since the wave's
// data offset is a position in it.
bool DlsReader::scanCompressedWave(Stream& stream, int wave)
{
    mFrames.clear();
    mScannedWave = -1;
    const DlsWave* w = mCollection ? mCollection->wave(wave) : nullptr;
    if (w == nullptr || !scanFrames(stream, *w))
        return false;
    mScannedWave = wave;
    return true;
}

// Appends one entry per frame to mFrames, which the callers have emptied. A failure empties it
// again, so no half list is left.
bool DlsReader::scanFrames(Stream& stream, const DlsWave& wave)
{
    ByteCursor in(stream);
    // Summed in 64 bits, so a large offset and size cannot wrap and pass the test below.
    const uint64_t end = uint64_t{wave.dataOffset} + wave.dataSize;
    if (end > in.size()) {
        mFrames.clear();
        return false;
    }
    in.seekTo(wave.dataOffset);
    while (in.position() < end) {
        GigaFrame frame;
        uint64_t bytes = 0;
        if (wave.compressed) {
            if (end - in.position() < 2) {
                mFrames.clear();
                return false;
            }
            frame.mode = in.u16();
            int headerWords = 0;
            switch (frame.mode) {
            // Sizes of a full frame's data without its header. Each works out to 4096 sample
            // values: 8192 / 2 for raw, 6144 / 3 * 2 with one side coded, and 4096 with both coded
            // at one byte per value.
            case kGigaFrameRaw: bytes = 8192; break;
            case kGigaFrameLeftCoded:
            case kGigaFrameRightCoded:
                bytes = 6144;
                headerWords = 2;
                break;
            case kGigaFrameBothCoded:
                bytes = 4096;
                headerWords = 4;
                break;
            default: mFrames.clear(); return false;
            }
            // Each coded side has two 16-bit header values; without this check they could be read
            // from beyond the wave's data.
            if (end - in.position() < uint64_t(headerWords) * 2) {
                mFrames.clear();
                return false;
            }
            if (frame.mode & kGigaFrameLeftCoded) {
                frame.leftValue = in.s16();
                frame.leftDelta = in.s16();
            }
            if (frame.mode & kGigaFrameRightCoded) {
                frame.rightValue = in.s16();
                frame.rightDelta = in.s16();
            }
            // The last frame may be cut short. With one side coded and 3000 bytes left, it holds
            // 3000 / 3 * 2 = 2000 values.
            bytes = std::min(bytes, end - in.position());
            switch (frame.mode) {
            case kGigaFrameRaw: frame.sampleCount = static_cast<uint32_t>(bytes / 2); break;
            case kGigaFrameBothCoded: frame.sampleCount = static_cast<uint32_t>(bytes); break;
            default: frame.sampleCount = static_cast<uint32_t>(bytes / 3 * 2); break;
            }
        } else {
            // Plain data has no frame headers and is cut into pieces of a fixed size, counted as
            // 16-bit values.
            bytes = std::min<uint64_t>(kPlainPieceBytes, end - in.position());
            frame.sampleCount = static_cast<uint32_t>(bytes / 2);
        }
        // Taken after the header has been read, so it points at the first data byte.
        frame.dataOffset = static_cast<uint32_t>(in.position());
        frame.dataBytes = static_cast<uint32_t>(bytes);
        in.skip(bytes);
        mFrames.push_back(frame);
    }
    return true;
}

// Gives the length in samples per channel, or 0 when the wave cannot be scanned. Frames count the
// values of all channels together: three full frames hold 12288 values, which is 6144 per channel
// in stereo.
uint32_t DlsReader::compressedWaveLength(int wave)
{
    if (!scanCompressedWave(wave))
        return 0;
    const int channels = waveChannels(wave);
    if (channels <= 0)
        return 0;
    uint64_t values = 0;
    for (const GigaFrame& frame : mFrames)
        values += frame.sampleCount;
    return static_cast<uint32_t>(std::min<uint64_t>(values / static_cast<uint64_t>(channels), UINT32_MAX));
}

// Turns 16.16 fixed-point timecents into a factor, where 1200 timecents double it: 0 gives 1.0,
// 78643200 gives 2.0 and -78643200 gives 0.5.
double gigaExpDecode(int32_t value) { return std::exp2(double(value) / (1200.0 * 65536.0)); }

// Maps a cutoff of 0 to 127 onto a logarithmic curve: 0 gives 0, and 127 gives log(3) / 1.7, about
// 0.65. The cutoff must stay above -63.5, where the logarithm has no value.
double gigaCutoffToNormal(int32_t cutoff) { return std::log(1.0 + 2.0 * cutoff / 127.0) / 1.7; }
