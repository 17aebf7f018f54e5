// Slice markers of a zone, the conversion of a sliced zone into one zone per
// slice and the bookkeeping of those linked zones, and the on-screen
// keyboard's queue. Edits that change how many markers a list holds, or
// which zones and groups exist, take the edit lock: the render walks marker
// lists and zone tables.

#include "Engine/Edit/EngineEditor.h"

#include "Engine/Core/Engine.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Patch/SliceMidiExport.h"
#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Marker flags of a zone's sample start or end: never removed by hand.
constexpr int32_t kRegionMarkerFlags = 2;
// A slice's loop when the conversion stretches: the last quarter of the slice,
// starting this far back.
constexpr double kStretchLoopStart = 0.25641025641025644;
constexpr float kMaxHoldMs = 15000.0f;
constexpr int kVelocitySource = 6;

// A link is the master's index stored in sourceZoneIdx. The zone's own index has to be passed as
// well, so that a zone naming itself as source does not count as its own slice zone.
bool linkedTo(const Zone& zone, int master, int zoneIndex)
{
    return zoneIndex != master && zone.sourceZoneIdx == master;
}

// After markers were added or removed: the region's own markers, the loops
// snapped to the markers and the slice sequence follow the new list.
void refreshAfterMarkerEdit(Zone& zone, ModelServices& services)
{
    zone.markRegionBounds();
    zone.validateLoops();
    zone.refreshSliceEngine(services);
}

} // namespace

// The slot number is checked before the multi is asked for its instrument, so an invalid or empty
// slot gives null here. Callers test this one result for all these cases, and must ask again once
// zones were added or removed, since a table entry may move.
Zone* EngineEditor::editZone(int slot, int zone) const noexcept
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    return instrument ? instrument->zone(zone) : nullptr;
}

// ---------------------------------------------------------------------------
// Markers

int EngineEditor::zoneSliceMarkerCount(int slot, int zone) const
{
    const Zone* z = editZone(slot, zone);
    return z && z->sample && z->hasSliceMarkers() ? z->sliceMarkers.count() : 0;
}

// Returns -1 when there is no such marker, because 0 is a valid position: the start of the sample.
int EngineEditor::zoneSliceStart(int slot, int zone, int i) const
{
    const Zone* z = editZone(slot, zone);
    if (!z || !z->hasSliceMarkers() || i < 0 || i >= z->sliceMarkers.count())
        return -1;
    return z->sliceMarkers.position(i);
}

int EngineEditor::prepareZoneForSlicing(int slot, int zone)
{
    return refreshSlicing(slot, zone, true);
}

int EngineEditor::refreshZoneSlices(int slot, int zone)
{
    return refreshSlicing(slot, zone, false);
}

// Both public entry points end here and differ only in fromRegion. With it, the region's own
// markers are set and the loops validated before the slice engine is refreshed, so the engine sees
// the final list. Without it, only the engine is rebuilt from the markers as they stand. The lock
// is held by a local object, so it covers every step up to the return. A missing zone or a refused
// lock gives -1.
int EngineEditor::refreshSlicing(int slot, int zone, bool fromRegion)
{
    Zone* z = editZone(slot, zone);
    if (!z)
        return -1;
    const EditLock lock = lockEdits();
    if (!lock)
        return -1;
    if (fromRegion) {
        z->markRegionBounds();
        z->validateLoops();
    }
    z->refreshSliceEngine(modelServices());
    return 0;
}

void EngineEditor::addSliceMarker(int slot, int zone, int32_t position)
{
    Zone* z = editZone(slot, zone);
    if (!z || !z->sample || !z->hasSliceMarkers())
        return;
    // The list may be reallocated: the render must not be reading it.
    if (mEngine.suspend()) {
        bool hit = false;
        // A position outside the sample is pulled to its nearest end, so in a sample of 1000
        // frames 1200 becomes 1000 and -5 becomes 0.
        z->sliceMarkers.insert(std::clamp(position, 0, z->sample->frameCount), hit, false);
        refreshAfterMarkerEdit(*z, modelServices());
    }
    // Every suspend is paired with a resume, even when suspend reports failure; the early exits of
    // the other edits call it for the same reason.
    mEngine.resume();
}

// Copies the markers to keep, shrinks the list by one and writes the copies back. With markers at
// 0, 100, 250 and 400, removing index 1 keeps 0, 250 and 400 and resizes to 3. Markers carrying
// the region flags, and any at frame 0 or at the sample's end, are refused, so the outer limits of
// the slices stay in place.
void EngineEditor::removeSliceMarker(int slot, int zone, int i)
{
    Zone* z = editZone(slot, zone);
    if (!z || !z->sample || !z->hasSliceMarkers())
        return;
    SliceMarkerList& markers = z->sliceMarkers;
    const int32_t count = markers.count();
    if (i < 0 || i >= count || markers.flags(i) == kRegionMarkerFlags || markers.position(i) == 0 ||
        markers.position(i) == z->sample->frameCount)
        return;
    // The copies are made before the engine is suspended, which keeps the allocation out of the
    // time the render stands still. Flags travel with their positions, so a marker keeps its state
    // when its index drops.
    std::vector<std::pair<int32_t, int32_t>> kept;
    kept.reserve(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k)
        if (k != i)
            kept.emplace_back(markers.position(k), markers.flags(k));
    if (!mEngine.suspend()) {
        mEngine.resume();
        return;
    }
    // Read before the resize and handed back to it, so that only the number of markers changes and
    // not the length the list covers.
    const int32_t length = markers.length();
    if (markers.resize(count - 1, length)) {
        for (size_t k = 0; k < kept.size(); ++k) {
            markers.setPosition(static_cast<int32_t>(k), kept[k].first);
            markers.setFlags(static_cast<int32_t>(k), kept[k].second);
        }
        refreshAfterMarkerEdit(*z, modelServices());
    }
    mEngine.resume();
}

// Moves one marker between its neighbours without suspending the engine, as the number of markers
// stays the same. Index 0 is refused, because the first marker has no predecessor to bound it. The
// new position may equal the previous marker's but must stay below the next one, so the order of
// the list is kept and slice numbers remain valid.
void EngineEditor::moveSliceMarker(int slot, int zone, int i, int32_t position)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    Zone* z = instrument ? instrument->zone(zone) : nullptr;
    if (!z || !z->sample || !z->hasSliceMarkers() || i < 1 || i >= z->sliceMarkers.count())
        return;
    SliceMarkerList& markers = z->sliceMarkers;
    const int32_t frames = z->sample->frameCount;
    const int32_t previous = markers.position(i - 1);
    // The last marker has no successor, so the sample's frame count is its upper limit.
    const int32_t next = i + 1 < markers.count() ? markers.position(i + 1) : frames;
    if (position < previous || position >= next)
        return;
    markers.setPosition(i, position);
    // The zones playing the two slices beside the marker follow it.
    for (int k = 0; k < instrument->numZones; ++k) {
        Zone* linked = instrument->zone(k);
        if (!linked || !linkedTo(*linked, zone, k))
            continue;
        // Marker i ends slice i - 1 and starts slice i. sampleStart counts from the sample's
        // beginning, but sampleEnd is an offset back from its end, hence zero or negative. In a
        // sample of 2000 frames, moving marker 2 to 500 gives the zone of slice 1 a sampleEnd of
        // -1500 and the zone of slice 2 a sampleStart of 500. The stores are atomic because no
        // edit lock is held.
        if (linked->sourceZoneSliceIdx == i - 1)
            std::atomic_ref<int32_t>(linked->sampleEnd).store(position - frames, std::memory_order_relaxed);
        else if (linked->sourceZoneSliceIdx == i)
            std::atomic_ref<int32_t>(linked->sampleStart).store(position, std::memory_order_relaxed);
    }
}

void EngineEditor::toggleSliceMarkerFlag(int slot, int zone, int i)
{
    Zone* z = editZone(slot, zone);
    if (!z || !z->hasSliceMarkers() || i < 0 || i >= z->sliceMarkers.count())
        return;
    // Only the lowest bit is flipped; the other flag bits keep their values. The list keeps its
    // size, so no suspend is needed.
    z->sliceMarkers.setFlags(i, z->sliceMarkers.flags(i) ^ 1);
}

// ---------------------------------------------------------------------------
// Slicing a zone again

int EngineEditor::recomputeZoneRegion(int slot, int zone, float sensitivity, bool keepLocked)
{
    Zone* z = editZone(slot, zone);
    if (!z || !z->sample)
        return 0;
    // The marker list is rebuilt: the render must not be reading it.
    if (!mRegionEditLocked) {
        if (!mEngine.suspend()) {
            mEngine.resume();
            return 0;
        }
        mRegionEditLocked = true;
    }
    // NaN would pass through the clamp unchanged, as its comparisons are all false, so values that
    // are not finite become 0 first. This includes positive infinity, which does not become 1.
    z->recomputeSampleRegion(std::isfinite(sensitivity) ? std::clamp(sensitivity, 0.0f, 1.0f) : 0.0f,
                             modelServices());
    markSlotDirty(slot);
    if (!keepLocked) {
        mRegionEditLocked = false;
        mEngine.resume();
    }
    return 1;
}

int EngineEditor::recomputeZoneSlices(int slot, int zone, int32_t slices)
{
    Zone* z = editZone(slot, zone);
    if (!z || !z->sample || slices < 1)
        return 0;
    if (!mEngine.suspend()) {
        mEngine.resume();
        return 0;
    }
    // The slot is marked dirty only when the zone reports that it was sliced, so a failed attempt
    // leaves the slot's state alone.
    const bool sliced = z->recomputeSlices(slices, modelServices());
    if (sliced)
        markSlotDirty(slot);
    mEngine.resume();
    return sliced ? 1 : 0;
}

// Acts only on a zone that has no slice markers yet; on a sliced zone it returns 0 and leaves the
// existing markers untouched.
int EngineEditor::applyZoneParameter(int slot, int zone, float sensitivity)
{
    const Zone* z = editZone(slot, zone);
    if (!z || !z->sample || z->hasSliceMarkers())
        return 0;
    return recomputeZoneRegion(slot, zone, sensitivity, false);
}

double EngineEditor::exportSliceMidiFile(int slot, int zone, const LocationPath& location, const String& trackName,
                                   int baseKey, int beats, int beatUnit, float gapMs, double tempo)
{
    const Zone* z = editZone(slot, zone);
    if (!z || !z->sample || !z->hasSliceMarkers())
        return 0.0;
    return exportSlicesAsMidiFile(*z, location, trackName, baseKey, beats, beatUnit, gapMs, tempo);
}

// ---------------------------------------------------------------------------
// Slices into zones

int EngineEditor::convertSlicesToZones(int slot, int zone, const SliceConversion& how, SliceConversionStop* stop)
{
    SliceConversionStop unused;
    SliceConversionStop& why = stop ? *stop : unused;
    why = SliceConversionStop::None;
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    Zone* source = instrument ? instrument->zone(zone) : nullptr;
    if (!source || !source->sample || !source->hasSliceMarkers() || !source->group) {
        why = SliceConversionStop::NoSlices;
        return 0;
    }
    const bool stretching = how.createEnvelope && how.stretch >= 0.01f;
    if (!mEngine.suspend()) {
        mEngine.resume();
        why = SliceConversionStop::EngineBusy;
        return 0;
    }
    // Copies: the source zone's table entry may move while zones are added.
    Sample* sample = source->sample;
    // The group is kept as an index for the same reason: addGroup takes the index of the group to
    // start from, and the table grows with each slice.
    const int sourceGroup = instrument->indexOfGroup(source->group);
    std::vector<int32_t> positions;
    for (int32_t i = 0; i < source->sliceMarkers.count(); ++i)
        positions.push_back(source->sliceMarkers.position(i));
    // The sample's file name without its extension.
    std::string name = sample->path.fileName().toText(kStyleNative).c_str();
    // Only the last extension goes, so "loop.take.wav" becomes "loop.take". A dot in first place
    // is no extension, and the name stays whole.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    // A sample rate of zero or less would make the division below fail, so at least 1 is used. At
    // 44100 Hz there are 44.1 frames per millisecond, and a slice of 22050 frames lasts 500 ms.
    const double framesPerMs = std::max(sample->sampleRate, 1) * 0.001;

    int converted = 0;
    int key = how.baseKey;
    // Each slice lies between two neighbouring markers, so n markers give n - 1 slices, and an
    // empty list or a single marker gives none. The test is written i + 1 < size because size - 1
    // would wrap around on an empty list.
    for (size_t i = 0; i + 1 < positions.size(); ++i) {
        if (key > 127) {
            why = SliceConversionStop::NoKeyLeft;
            break;
        }
        const int32_t start = positions[i];
        const int32_t end = positions[i + 1];
        const int32_t length = end - start;
        const float lengthMs = static_cast<float>(length / framesPerMs);
        Group* group = instrument->addGroup(sourceGroup, mEngine.sampleRate(), mEngine.songTempo());
        // A full instrument ends the conversion; what was made stays.
        if (!group) {
            why = SliceConversionStop::InstrumentFull;
            break;
        }
        const int groupIndex = instrument->indexOfGroup(group);
        group->grain.type = kGrainSampler;
        group->name.format("slice #%d (from: %s)", static_cast<int>(i), name.c_str());
        // The new group starts on this slice of the source zone. The criterion stores the zone's
        // index, the same one that sourceZoneIdx gets below, so both links point at the same
        // master.
        if (how.setStartCriteria) {
            StartCriteria& criterion = group->startCriteria[0];
            criterion.mode = kStartSliceTrigger;
            criterion.sliceZoneIdx = zone;
            criterion.sliceZoneSliceIdx = static_cast<int32_t>(i);
            criterion.sequencerOnly = how.sequencerOnly;
        }
        if (how.createEnvelope) {
            InternalModulator& envelope = group->internalModulators[0];
            envelope.modulatorType = kModulatorEnvelope;
            envelope.envelope.envelopeType = kEnvelopeAhdsr;
            envelope.routeCount = 1;
            envelope.routes[0] = ModulationRoute{kTargetVolume, -1, 1.0f};
            envelope.bypass = 0;
            envelope.envelope.attack = how.attackMs;
            // Attack, hold and release together fill the slice. A slice of 500 ms with 5 ms attack
            // and 20 ms release holds for 475 ms; one shorter than attack plus release gets no
            // hold at all.
            envelope.envelope.hold = std::clamp(lengthMs - (how.attackMs + how.releaseMs), 0.0f, kMaxHoldMs);
            // When stretching, the decay is lengthened so that the looped tail can sound past the
            // slice's end. With 20 ms release, a stretch of 0.5 and 500 ms length it is 20 + 2 x
            // 0.5 x 500 = 520 ms.
            envelope.envelope.decay = how.releaseMs + (stretching ? 2.0f * how.stretch * lengthMs : 0.0f);
            envelope.envelope.sustain = 0.0f;
            envelope.envelope.release = how.releaseMs;
            envelope.envelope.atkCurving = 0.0f;
            ExternalModulator& velocity = group->externalModulators[0];
            velocity.enabled = true;
            velocity.source = kVelocitySource;
            velocity.routeCount = 1;
            velocity.routes[0] = ModulationRoute{kTargetVolume, -1, 1.0f};
            group->volume *= 2.0f;
        }
        Zone* made = instrument->addZone(groupIndex);
        // The zone holds its own reference where the instrument counts them.
        SamplePool* pool = instrument->samplePool;
        Sample* shared = !made ? nullptr : pool ? pool->addRef(sample) : sample;
        // The slice fails when either the zone or the sample reference is missing. What was
        // already made is taken back, zone first and then its group, so no empty group remains.
        // The key is not advanced, so it goes to the next slice that succeeds.
        if (!made || !shared) {
            if (made)
                instrument->removeZone(instrument->indexOfZone(made));
            instrument->removeGroup(groupIndex);
            why = SliceConversionStop::InstrumentFull;
            continue;
        }
        made->sample = shared;
        if (stretching) {
            LoopRecord& loop = made->loops[0];
            loop.mode = kLoopUntilEnd;
            // For a slice of 1000 frames ending at 5000 the loop starts at 5000 - 256 = 4744 and
            // runs 250 frames to 4994. Starting a little further back than a quarter leaves the
            // loop's end just inside the slice.
            loop.loopStart = end - static_cast<int32_t>(length * kStretchLoopStart);
            loop.loopLength = length / 4;
            loop.alternatingLoop = 1;
        }
        made->sampleStart = start;
        // Stored as an offset from the sample's end, as moveSliceMarker does: a slice ending at
        // 3000 in a sample of 4000 frames gets -1000, and the last slice, if it reaches the end,
        // gets 0.
        made->sampleEnd = end - sample->frameCount;
        made->rootKey = made->lowKey = made->highKey = static_cast<uint8_t>(key);
        made->lowVelocity = 1;
        made->highVelocity = 127;
        made->sourceZoneIdx = zone;
        made->sourceZoneSliceIdx = static_cast<int32_t>(i);
        // Keeps the key given at conversion apart from the playing range, so that
        // updateLinkedZones can move the zone to the master's keys and later back to this one.
        made->expandedSliceKey = key;
        made->extendGroupTimeRanges(true, false);
        rebuildGroupModules(slot, groupIndex);
        ++key;
        ++converted;
    }
    if (converted > 0) {
        instrument->markAllZonesPlayable();
        markSlotDirty(slot);
    }
    mEngine.resume();
    return converted;
}

// With inSync set, only linked zones whose highKey equals the master's expandedSliceKey count;
// otherwise one linked zone of any key is enough.
bool EngineEditor::hasOtherLinkedZones(int slot, int zone, bool inSync) const
{
    const Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    const Zone* master = instrument ? instrument->zone(zone) : nullptr;
    if (!master)
        return false;
    for (int k = 0; k < instrument->numZones; ++k) {
        const Zone* z = instrument->zone(k);
        if (z && linkedTo(*z, zone, k) && (!inSync || z->highKey == master->expandedSliceKey))
            return true;
    }
    return false;
}

// Links are one level deep: a source that is itself linked to another zone is not accepted as
// master. A zone that names itself as source gives null for the same reason.
const Zone* EngineEditor::linkedZoneMaster(int slot, int zone) const
{
    const Zone* z = slot >= 0 && zone >= 0 ? editZone(slot, zone) : nullptr;
    if (!z || z->sourceZoneIdx < 0)
        return nullptr;
    const Zone* master = editZone(slot, z->sourceZoneIdx);
    return master && master->sourceZoneIdx < 0 ? master : nullptr;
}

// Compares the keys given at conversion, not the current key ranges, so the answer does not change
// when updateLinkedZones moves the zones to the master's keys.
int EngineEditor::lowestLinkedKey(int slot, int zone) const
{
    const Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument)
        return -1;
    int lowest = 127;
    for (int k = 0; k < instrument->numZones; ++k)
        if (const Zone* z = instrument->zone(k); z && linkedTo(*z, zone, k))
            lowest = std::min<int>(lowest, z->expandedSliceKey);
    return lowest < 127 ? lowest : -1;
}

// Switches all zones linked to this master between two layouts. With toOwnKeys each plays on the
// single key it got at conversion and its group's start criterion is opened beyond the sequencer;
// without it they take over the master's key range and root, and the group is left to the
// sequencer. No zone is added or removed, so atomic stores replace the edit lock.
void EngineEditor::updateLinkedZones(int slot, int zone, bool toOwnKeys)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    Zone* master = instrument ? instrument->zone(zone) : nullptr;
    if (!master || !master->sample || !master->hasSliceMarkers())
        return;
    const auto store = [](uint8_t& field, int value) {
        // The clamp comes before the narrowing to eight bits; without it a key of -1 would be
        // stored as 255.
        std::atomic_ref<uint8_t>(field).store(static_cast<uint8_t>(std::clamp(value, 0, 127)),
                                              std::memory_order_relaxed);
    };
    for (int k = 0; k < instrument->numZones; ++k) {
        Zone* z = instrument->zone(k);
        if (!z || !linkedTo(*z, zone, k))
            continue;
        store(z->lowKey, toOwnKeys ? z->expandedSliceKey : master->lowKey);
        store(z->highKey, toOwnKeys ? z->expandedSliceKey : master->highKey);
        store(z->rootKey, toOwnKeys ? z->expandedSliceKey : master->rootKey);
        if (z->group)
            std::atomic_ref<uint8_t>(z->group->startCriteria[0].sequencerOnly)
                .store(toOwnKeys ? 0 : 1, std::memory_order_relaxed);
    }
}

void EngineEditor::removeSliceZones(int slot, int zone)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    Zone* z = instrument && zone >= 0 ? instrument->zone(zone) : nullptr;
    if (!z)
        return;
    // The call works from the master or from any of its slice zones: a linked zone is first traced
    // to its master, and all zones of that master go.
    const int master = z->sourceZoneIdx >= 0 ? z->sourceZoneIdx : zone;
    const Zone* m = instrument->zone(master);
    if (!m || !m->sample || !m->hasSliceMarkers())
        return;
    if (!mEngine.suspend()) {
        mEngine.resume();
        return;
    }
    markSlotDirty(slot);
    // Runs from the last zone down, so a removal that closes the gap in the table does not shift
    // entries still to be visited.
    for (int k = instrument->numZones - 1; k >= 0; --k) {
        Zone* linked = instrument->zone(k);
        if (!linked || !linkedTo(*linked, master, k))
            continue;
        // Read before removeZone, as the zone must not be touched after it.
        const int group = linked->groupIdx;
        removeZone(slot, k); // nested: the outer lock holds
        // The group goes only when its slice state is 0, and one group is always left in the
        // instrument.
        if (groupSliceState(slot, group) == 0 && instrument->numGroups > 1)
            deleteGroup(slot, group);
    }
    mEngine.resume();
}
