#pragma once

#include "Engine/Import/Giga/DlsCollection.h"
#include "Engine/Import/Giga/GigaArticulationConversion.h"

#include <cstdint>
#include <functional>
#include <string>

class Group;
class Instrument;
struct ExternalModulator;

// How one region of a GigaStudio program, split by up to five dimensions
// into dimension regions, becomes groups with start criteria, crossfade
// modulators and velocity ranges. The sampler has no dimensions of its own.

// Position of the lowest 1 bit; 32 for 0.
int lowestSetBit(uint32_t value);

enum GigaDimensionKind : int {
    kGigaSlotNone = 0,
    kGigaSlotController = 1, // a start criterion on a MIDI controller
    kGigaSlotKey = 2,        // a start criterion on keys (key switch)
    kGigaSlotLayer = 3,      // a crossfade modulator
};

// Dimension type codes of the file.
enum : uint32_t {
    kGigaDimensionSampleChannel = 0x80,
    kGigaDimensionLayer = 0x81,
    kGigaDimensionVelocity = 0x82,
    kGigaDimensionReleaseTrigger = 0x84,
    kGigaDimensionKeyboard = 0x85,
};

// GigaStudio splits a region into at most 32 dimension regions (5 bits).
constexpr int kGigaMaxDimensionRegions = 32;
constexpr uint32_t kGigaMaxDimensionBits = 5;

struct GigaDimensionSlot {
    uint32_t mask = 0;
    int zoneCount = 1;
    int kind = kGigaSlotNone;
    int controller = 0;
};

// The dimensions of one region sorted into slots and masks.
struct GigaRegionDimensions {
    GigaDimensionSlot slots[kGigaDimensions];
    int slotCount = 0;
    uint32_t releaseTriggerMask = 0;
    uint32_t unsupportedMask = 0;

    // Dimensions with a negative slot association are left out; a dimension
    // of more than five bits is counted unsupported.
    static GigaRegionDimensions of(const GigaDimensionLinks& links);
    // The index bits that choose a velocity range of their own.
    uint32_t keyMask() const;
};

// A layer's crossfade from the dimension region's attenuation controller
// and crossfade points into modulator m.
void setGigaCrossfade(ExternalModulator& m, const DlsSampleInfo& sample);

// "Giga #n ..." for a group at 0-based index.
std::string gigaGroupName(int index, bool releaseTrigger, const GigaRegionDimensions& dimensions, int importKey);

// What one region maps with.
struct GigaRegionMapping {
    Instrument& instrument;
    const DlsCollection& collection;
    const GigaInstrumentArticulation* keyRange; // null: keys 0..0
    float sampleRate = 44100.0f;
    float songTempo = 120.0f;
    GigaConversionSettings conversion;
    bool streaming = false; // groups play by streaming
    // Kept from region to region: set by dimension region 0 of each region.
    bool stereo = false;
};

enum class GigaZoneStep { Next, Stop };
// The zone of one dimension region: its group, velocity range and wave.
using GigaZoneStepFunction = std::function<GigaZoneStep(Group& group, int lowVelocity, int highVelocity, int wave,
                                                        const GigaDimensionRegion& dimensionRegion)>;

// Maps one region; Stop when the zone step asked to stop or the instrument
// is full.
GigaZoneStep mapGigaRegion(GigaRegionMapping& mapping, const DlsRegion& region, const GigaZoneStepFunction& zoneStep);

