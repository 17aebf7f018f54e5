/*
 * Turns the dimension regions of one region into groups by reading the bits of their index. The
 * dimensions are first sorted into slots and bit masks; then each index in ascending order gets a
 * velocity range, a new group, start criteria, crossfades and the articulation conversion. A
 * finished group that equals an existing one is removed in favour of that one, and the caller's
 * zone step receives the survivor. Velocity ranges build on those of earlier indexes, so the order
 * of the walk is part of the result.
 */
#include "Engine/Import/Giga/GigaDimensionMapping.h"

#include "Engine/Import/ImportServices.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kMaxVelocity = 127;
constexpr int kControllerSteps = 128;
constexpr uint32_t kVelocitySource = 0x80;
constexpr int kMaxKey = 127;

// Running state of one region's walk, indexed by the key bits of the dimension region index. Each
// entry holds the last range given out, from which the next one continues.
struct VelocityRanges {
    int32_t low[kGigaMaxDimensionRegions] = {};
    int32_t high[kGigaMaxDimensionRegions] = {};
};

// The velocity range of dimension region i into low[k]..high[k]; false when
// i yields no zone.
bool nextVelocityRange(VelocityRanges& v, int k, int i, bool stereo, uint32_t upperLimit)
{
    int32_t& low = v.low[k];
    int32_t& high = v.high[k];
    // An upper limit of 0 means no velocity split, so the full range applies whatever came before.
    if (upperLimit == 0) {
        low = 0;
        high = kMaxVelocity;
    } else if ((i & 1) == 0 || !stereo) {
        // Limits of 40, 80 and 127 give 1..40, 41..80 and 81..127. An odd index of a stereo region
        // skips this step and reuses the range of the even index before it.
        low = high + 1;
        if (low > kMaxVelocity)
            return false;
        high = static_cast<int32_t>(std::min<uint32_t>(upperLimit, kMaxVelocity));
    }
    if (low == high) {
        // A range of one velocity gives it to the next range.
        --high;
        // With the last range ending at 40 and a limit of 41, both ends are 41; high goes back to
        // 40, so the next range starts at 41 again.
        return false;
    }
    // False too when the limit lies below the start of the range.
    return low < high;
}

void setKeyCriterion(StartCriteria& c, const GigaDimensionSlot& slot, int zone,
                     const GigaInstrumentArticulation* keyRange)
{
    const int kL = keyRange ? keyRange->dimensionKeyLow : 0;
    const int kH = keyRange ? keyRange->dimensionKeyHigh : 0;
    // Keys 24..35 in four zones give a span of 3, so zone 1 is 27..29. Keys left over by the
    // division belong to no zone. The minimum of 1 keeps a zone from being empty when there are
    // more zones than keys.
    const int span = std::max((kH - kL + 1) / slot.zoneCount, 1);
    c.mode = kStartOnKey;
    c.key_min = std::clamp(kL + zone * span, 0, kMaxKey);
    c.key_max = std::clamp(kL + zone * span + span - 1, 0, kMaxKey);
    c.nextCriteria = kLinkAnd;
}

void setControllerCriterion(StartCriteria& c, const GigaDimensionSlot& slot, int zone)
{
    // Four zones give steps of 32, so zone 1 is 32..63. The zone count is a power of two no larger
    // than 32, so the steps divide the 128 values without a remainder.
    const int step = kControllerSteps / slot.zoneCount;
    c.mode = kStartOnController;
    c.controller = slot.controller;
    c.cc_min = zone * step;
    c.cc_max = zone * step + step - 1;
    c.nextCriteria = kLinkAnd;
}

} // namespace

int lowestSetBit(uint32_t value)
{
    for (int bit = 0; bit < 32; ++bit)
        if (value & (1u << bit))
            return bit;
    // For a mask of 0, which the caller skips before it shifts by the result.
    return 32;
}

GigaRegionDimensions GigaRegionDimensions::of(const GigaDimensionLinks& links)
{
    GigaRegionDimensions d;
    for (const GigaDimension& dimension : links.dimensions) {
        if (dimension.slot < 0)
            continue;
        const uint32_t kind = dimension.kind;
        // Codes below 0x80 are MIDI controller numbers.
        const bool slotted = kind == kGigaDimensionKeyboard || kind == kGigaDimensionLayer || kind < 0x80;
        if (kind == kGigaDimensionReleaseTrigger) {
            d.releaseTriggerMask |= dimension.mask;
        } else if (slotted && dimension.bits <= kGigaMaxDimensionBits) {
            // The bit limit in the condition above bounds the shift below: two bits give 4 zones,
            // five give 32.
            GigaDimensionSlot& slot = d.slots[d.slotCount++];
            slot.mask = dimension.mask;
            slot.zoneCount = 1 << dimension.bits;
            slot.kind = kind == kGigaDimensionKeyboard ? kGigaSlotKey
                      : kind == kGigaDimensionLayer    ? kGigaSlotLayer
                                                       : kGigaSlotController;
            slot.controller = slot.kind == kGigaSlotController ? static_cast<int>(kind) : 0;
        } else {
            // Receives the codes from 0x80 up that are not layer, release trigger or keyboard,
            // along with slotted dimensions of too many bits.
            d.unsupportedMask |= dimension.mask;
        }
    }
    return d;
}

// Indexes that differ only in bits outside this mask continue one another's velocity range. With a
// controller on mask 4, indexes 0 to 3 share one sequence and 4 to 7 share another.
uint32_t GigaRegionDimensions::keyMask() const
{
    uint32_t mask = releaseTriggerMask;
    for (int s = 0; s < slotCount; ++s)
        mask |= slots[s].mask;
    return mask;
}

void setGigaCrossfade(ExternalModulator& m, const DlsSampleInfo& sample)
{
    m.routes[0].intensity = sample.attenuationControllerInvert ? -1.0f : 1.0f;
    const uint32_t code = sample.attenuationController;
    // A code above 0x80 matches neither case and leaves the source the modulator was created with.
    if (code == kVelocitySource) {
        m.source = kSourceVelocity;
    } else if (code < kVelocitySource) {
        m.source = kSourceMidiCC;
        m.ccNumber = static_cast<uint8_t>(code);
    }
    // Points outside the table's 0..127 are moved to its ends.
    const auto point = [](int32_t p) { return std::clamp(p, 0, kModTableSize - 1); };
    const int a = point(sample.options[0]);
    const int b = point(sample.options[1]);
    const int c = point(sample.options[2]);
    const int d = point(sample.options[3]);
    // Tests the points as the file gives them: with none above 0 there is no curve, and the
    // modulator works without a table.
    if (sample.options[0] <= 0 && sample.options[1] <= 0 && sample.options[2] <= 0 && sample.options[3] <= 0)
        return;
    m.resetModTable(false);
    m.modTableValid = true;
    std::fill(std::begin(m.modTable), std::end(m.modTable), 0.0f);
    // Points 20, 40, 60 and 80 rise from 0 at 20 to 1 at 40, stay there up to 60 and fall to 0 at
    // 80, with 0.5 at 30 and 70. If the first two points coincide, this loop writes 0 there and
    // the plateau loop then sets it to 1, so the plateau must come second.
    for (int x = a; x <= b; ++x)
        m.modTable[x] = b > a ? static_cast<float>(x - a) / static_cast<float>(b - a) : 0.0f;
    for (int x = b; x <= c; ++x)
        m.modTable[x] = 1.0f;
    for (int x = c; x <= d; ++x)
        m.modTable[x] = d > c ? 1.0f - static_cast<float>(x - c) / static_cast<float>(d - c) : 1.0f;
    for (int p : {a, b, c, d})
        m.setPoint(p, true);
    m.useModTable = true;
}

std::string gigaGroupName(int index, bool releaseTrigger, const GigaRegionDimensions& dimensions, int importKey)
{
    std::string prefix = releaseTrigger ? "(rls.trig. " : "";
    std::string suffix = releaseTrigger ? ")" : "";
    bool first = true;
    for (int s = 0; s < dimensions.slotCount; ++s) {
        const GigaDimensionSlot& slot = dimensions.slots[s];
        if (slot.mask == 0)
            continue;
        // The first dimension replaces the suffix, dropping the bracket a release trigger put
        // there; the bracket is added again after the loop. Index 2 with controller 1 and a key
        // switch becomes "Giga #3 (CC#1, key)".
        if (first)
            suffix = prefix.empty() ? "(" : ", ";
        else
            suffix += ", ";
        first = false;
        switch (slot.kind) {
        case kGigaSlotController: suffix += "CC#" + std::to_string(slot.controller); break;
        case kGigaSlotKey: suffix += "key"; break;
        default: suffix += "layer"; break;
        }
    }
    if (!first)
        suffix += ")";
    // An import key replaces the whole description, including the release-trigger part.
    if (importKey >= 0) {
        prefix = "unsupported dimension";
        suffix.clear();
    }
    char text[64];
    std::snprintf(text, sizeof text, "Giga #%d ", index + 1);
    return text + prefix + suffix;
}

GigaZoneStep mapGigaRegion(GigaRegionMapping& mapping, const DlsRegion& region, const GigaZoneStepFunction& zoneStep)
{
    // A plain DLS region has no dimension links: nothing this import maps.
    if (!region.dimensionLinks || !region.dimensionRegions)
        return GigaZoneStep::Next;
    const GigaDimensionLinks& links = *region.dimensionLinks;
    const GigaRegionDimensions dims = GigaRegionDimensions::of(links);
    const uint32_t keyMask = dims.keyMask();
    VelocityRanges ranges;
    Instrument& instrument = mapping.instrument;

    // The smallest of the four counts keeps i inside both lists of the file and inside the
    // velocity arrays; k never exceeds i, so it fits as well.
    const int count = static_cast<int>(std::min<size_t>(
        {links.dimensionRegionCount, links.waveIndexes.size(), region.dimensionRegions->regions.size(),
         size_t{kGigaMaxDimensionRegions}}));
    for (int i = 0; i < count; ++i) {
        const GigaDimensionRegion& dr = region.dimensionRegions->regions[static_cast<size_t>(i)];
        const uint32_t w = links.waveIndexes[static_cast<size_t>(i)];
        // The bound keeps a huge index from turning negative in the cast.
        const DlsWave* wave = mapping.collection.wave(static_cast<int>(std::min<uint32_t>(w, INT32_MAX)));
        // Skipping happens before the velocity step, so the ranges do not move on.
        if (wave == nullptr || !dr.articulation || !dr.sampleInfo)
            continue;
        if (i == 0)
            mapping.stereo = wave->channels == 2;
        const int k = static_cast<int>(static_cast<uint32_t>(i) & keyMask);
        if (!nextVelocityRange(ranges, k, i, mapping.stereo, dr.articulation->velocityUpperLimit))
            continue;

        Group* group = instrument.addGroup(-1, mapping.sampleRate, mapping.songTempo);
        if (group == nullptr)
            return GigaZoneStep::Stop;
        // Both indexes of a stereo pair get the same key: 4 and 5 both give 4.
        if (static_cast<uint32_t>(i) & dims.unsupportedMask)
            group->importKey = mapping.stereo ? (i & ~1) : i;
        const bool releaseTrigger = (static_cast<uint32_t>(i) & dims.releaseTriggerMask) != 0;
        if (releaseTrigger) {
            // Must be set before the articulation conversion, which adds the counter's modulator
            // only to groups with this flag.
            group->releaseTrigger = 1;
            convertGigaReleaseTrigger(*group, *dr.articulation);
        }

        int criteria = 0;
        // Shared by the crossfades below and the articulation conversion, so the crossfades occupy
        // the first external modulators.
        int external = 0;
        for (int s = 0; s < dims.slotCount; ++s) {
            const GigaDimensionSlot& slot = dims.slots[s];
            if (slot.mask == 0)
                continue;
            // Index 13 with mask 12 leaves 12, shifted by 2 to zone 3.
            const int zone = static_cast<int>((static_cast<uint32_t>(i) & slot.mask) >> lowestSetBit(slot.mask));
            if (slot.kind == kGigaSlotKey && criteria < kNumStartCriteria)
                setKeyCriterion(group->startCriteria[criteria++], slot, zone, mapping.keyRange);
            else if (slot.kind == kGigaSlotController && criteria < kNumStartCriteria)
                setControllerCriterion(group->startCriteria[criteria++], slot, zone);
            else if (slot.kind == kGigaSlotLayer && dr.sampleInfo->attenuationControllerActive)
                if (ExternalModulator* m = addGigaExternalModulator(*group, external, kSourceNone, kTargetVolume, 1.0f))
                    setGigaCrossfade(*m, *dr.sampleInfo);
        }

        convertGigaArticulation(*group, *dr.articulation, *dr.sampleInfo, mapping.conversion, external);
        group->name = String(
            gigaGroupName(instrument.indexOfGroup(group), releaseTrigger, dims, group->importKey).c_str());
        if (mapping.streaming)
            group->grain.type = kGrainStreaming;

        // Compared only after the group is completely filled in, since any later change could undo
        // the match.
        if (Group* equivalent = instrument.group(instrument.findEquivalentGroup(*group))) {
            instrument.removeGroup(instrument.indexOfGroup(group));
            group = equivalent;
        } else {
            group->fixModulatorIntensityTargets();
        }
        if (zoneStep(*group, ranges.low[k], ranges.high[k], static_cast<int>(w), dr) == GigaZoneStep::Stop)
            return GigaZoneStep::Stop;
    }
    return GigaZoneStep::Next;
}
