#pragma once

#include "Engine/Samples/LoopRecord.h"
#include "Engine/Model/ObjectBlock.h"
#include "Engine/Samples/SliceMarkerList.h"

#include <atomic>
#include <cstdint>

class Group;
class ModelServices;
class Zone;
class Sample;
class SliceSequence; // the engine's play order of a zone's slices

constexpr int kMaxZones = 4096;

// Tempo-sync ("retrigger") settings of a zone.
struct RetriggerInfo {
    uint8_t active = 0;
    int32_t clockCount = 0;
    int32_t lengthMode = -1;
    int32_t bars = -1;
    int32_t beats = -1;
    int32_t signNominator = -1;
    int32_t signDenominator = -1;
};

// Key and velocity ranges of a zone, inclusive.
struct ZoneRange {
    uint8_t lowKey = 0;
    uint8_t highKey = 0;
    uint8_t lowVelocity = 0;
    uint8_t highVelocity = 0;
};

// One sample mapped onto a key range and a velocity range of one group.
// Created and deleted only by its instrument, which also takes and releases
// the sample reference; the zone itself never touches the pool.
class Zone {
public:
    Zone();
    ~Zone();
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

    // The defaults of a new zone: silent, ranges 0, root key 36, no loop, the
    // whole sample. Drops the sample pointer without releasing it, so only
    // for zones whose reference the caller already gave back.
    void setDefaults();
    // Keys and root key into 0..127, velocities into 1..127; a low bound
    // above its high bound is exchanged with it.
    void clampRanges();
    // The played region: the start at 0 or more, the end at 0 or less, and
    // at least 4 frames of the sample between them (as far as the sample has
    // them).
    void setSampleStart(int32_t start);
    void setSampleEnd(int32_t end);
    // Same sample, group, loops, level, pan, tune and root key, and equal key
    // ranges with velocity ranges that touch or overlap, or the reverse, or
    // one zone's ranges inside the other's. The union goes to merged when
    // given.
    bool canMergeWith(const Zone& other, ZoneRange* merged = nullptr) const;
    // Hands the length of the zone's sample in milliseconds (only the played
    // part with playedPartOnly) to its group's time ranges; nothing without
    // a sample or group. With rebuild a changed grain reference has the
    // group's playback engine rebuilt through it.
    void extendGroupTimeRanges(bool playedPartOnly = true, bool force = false, ModelServices* rebuild = nullptr);

    // Gives the zone's sample the engine's rate: the sample stores the rate
    // in whole Hz and plays at its own rate over it (1.0 when either is 0).
    // Zones without a sample are left alone.
    void setSampleBeats(float rate);

    bool hasSliceMarkers() const { return sliceMarkers.hasData(); }

    // Slicing (ZoneSlicing.cpp). The region runs from sampleStart to
    // regionEnd(); markers the user placed (flag bit 0) survive every
    // re-slicing.
    int32_t regionEnd() const;
    // Makes the region's start and end slice markers (new ones flagged
    // kRegionBoundFlag) and records their indices; nothing without markers
    // or sample.
    void markRegionBounds();
    // Has the zone's slice sequence for slice-machine playback rebuilt.
    void refreshSliceEngine(ModelServices& services);
    // In the slice machine, snaps the loops that play to the end onto the
    // slice markers (written only when that changes them).
    void validateLoops();
    // Divides the region into slices equal slices; false, changing nothing,
    // without a sample or for fewer than one slice.
    bool recomputeSlices(int32_t slices, ModelServices& services);
    // Markers at the region's start, at the transients of the sample's
    // envelope within the region (the scan stops at kMaxTransientMarkers)
    // and at its end; sensitivity 1 takes every rise, 0 only
    // steep ones. Answers the markers made; 0 for a streamed sample or when
    // the envelope cannot be had (the markers then stay).
    int32_t recomputeSampleRegion(float sensitivity, ModelServices& services);
    static constexpr int32_t kMaxTransientMarkers = 256;

    ZoneRange range() const { return {lowKey, highKey, lowVelocity, highVelocity}; }

    uint8_t zoneFlagA = 0;
    uint8_t selected = 0; // chosen in the zone editor; conversions move these
    // The sample editor's view of the zone, not saved: both channels in
    // lanes of their own, the first frame shown, the zoom (frames per pixel,
    // 0 until first shown; power-of-two exponent, -1 until first shown) and
    // the amplitude zoom 0..1.
    uint8_t viewSeparateChannels = 1;
    int32_t viewStartFrame = 0;
    float viewFramesPerPixel = 0.0f;
    int32_t viewZoomExponent = -1;
    float viewAmplitudeZoom = 0.0f;
    int32_t zoneStateE = 0;
    RetriggerInfo mRetriggerInfo;
    Sample* sample = nullptr; // counted reference into the instrument's pool
    SliceMarkerList sliceMarkers;
    float sampleRate = 44100.0f; // rate the zone's positions refer to
    int32_t sliceIndexA = -1;
    int32_t sliceIndexB = -1;
    int32_t sliceIndexC = -1;
    LoopRecord sliceLoops[kLoopRecords];
    float slicerSens = 0.0f;
    ObjectBlock<SliceSequence> sliceSequence;
    int32_t sourceZoneIdx = -1;      // zone this one was expanded from
    int32_t sourceZoneSliceIdx = -1; // slice of that zone
    int32_t expandedSliceKey = -1;
    float origTempo = -1.0f;
    LoopRecord loops[kLoopRecords]; // 0..7 the loops, 8 the "no loop" record
    int32_t sampleStart = 0;        // first frame played, 0 or more
    int32_t sampleEnd = 0;          // 0 or less: frames back from the last
    uint8_t lowVelocity = 0;
    uint8_t highVelocity = 0;
    uint8_t lowKey = 0;
    uint8_t highKey = 0;
    uint8_t fadeLowVelo = 0;
    uint8_t fadeHighVelo = 0;
    uint8_t fadeLowKey = 0;
    uint8_t fadeHighKey = 0;
    uint8_t rootKey = 36;
    uint8_t sampleNameConflict = 0;
    // The note-on skips a zone whose flag is clear.
    std::atomic<uint8_t> playable{0};
    float zoneVolume = 1.0f;
    float zonePan = 0.5f;
    float zoneTune = 1.0f;
    Group* group = nullptr;
    int32_t groupIdx = -1;
};

// Loop snapping computed aside, as a slice machine would have it whatever
// the zone's group plays now: loops (kLoopRecords, the zone's or an edited
// copy) are snapped in place and sliceLoops receives their slices. True when
// the zone would change (its loops or its slice loops); false for a zone
// without markers or sample, which snapping leaves alone.
bool snapLoopsToMarkers(const Zone& zone, LoopRecord* loops, LoopRecord* sliceLoops);

// Loop snapping computed aside, as a slice machine would have it whatever
// the zone's group plays now: loops (kLoopRecords, the zone's or an edited
// copy) are snapped in place and sliceLoops receives their slices. True when
// the zone would change (its loops or its slice loops); false for a zone
// without markers or sample, which snapping leaves alone.
bool snapLoopsToMarkers(const Zone& zone, LoopRecord* loops, LoopRecord* sliceLoops);
