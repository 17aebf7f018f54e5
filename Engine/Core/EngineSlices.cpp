// Slice markers of a zone, the conversion of a sliced zone into one zone per
// slice and the bookkeeping of those linked zones, and the on-screen
// keyboard's queue. Edits that change how many markers a list holds, or
// which zones and groups exist, take the edit lock: the render walks marker
// lists and zone tables.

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
// Upper limit for the envelope hold derived from a slice's length: a 20-second slice with short
// attack and release still gets 15000 ms.
constexpr float kMaxHoldMs = 15000.0f;
constexpr int kVelocitySource = 6;

bool linkedTo(const Zone& zone, int master, int zoneIndex)
{
    // A zone that names itself as its source does not count as linked, so walks over the linked
    // zones never touch the master.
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

// Gives null for an invalid slot, an empty slot or a zone the instrument does not return, so
// callers need a single null test before an edit.
Zone* Engine::editZone(int slot, int zone) const noexcept
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mMulti.instrument(slot) : nullptr;
    return instrument ? instrument->zone(zone) : nullptr;
}

// ---------------------------------------------------------------------------
// Markers

int Engine::zoneSliceMarkerCount(int slot, int zone) const
{
    const Zone* z = editZone(slot, zone);
    return z && z->sample && z->hasSliceMarkers() ? z->sliceMarkers.count() : 0;
}

int Engine::zoneSliceStart(int slot, int zone, int i) const
{
    const Zone* z = editZone(slot, zone);
    // A missing marker gives -1, because 0 is a real position.
    if (!z || !z->hasSliceMarkers() || i < 0 || i >= z->sliceMarkers.count())
        return -1;
    return z->sliceMarkers.position(i);
}

void Engine::addSliceMarker(int slot, int zone, int32_t position)
{
    Zone* z = editZone(slot, zone);
    if (!z || !z->sample || !z->hasSliceMarkers())
        return;
    // The list may be reallocated: the render must not be reading it.
    if (suspend()) {
        bool hit = false;
        // The position is held to 0 up to and including the sample's frame count, so a click
        // outside the sample lands on its edge.
        z->sliceMarkers.insert(std::clamp(position, 0, z->sample->frameCount), hit, false);
        refreshAfterMarkerEdit(*z, modelServices());
    }
    // resume is called even when suspend reports failure. The editing methods here all pair the
    // two this way, and a new early return must do the same.
    resume();
}

void Engine::removeSliceMarker(int slot, int zone, int i)
{
    Zone* z = editZone(slot, zone);
    if (!z || !z->sample || !z->hasSliceMarkers())
        return;
    SliceMarkerList& markers = z->sliceMarkers;
    const int32_t count = markers.count();
    // Markers at the very start or end of the sample cannot be removed, nor those flagged as the
    // region's bounds.
    if (i < 0 || i >= count || markers.flags(i) == kRegionMarkerFlags || markers.position(i) == 0 ||
        markers.position(i) == z->sample->frameCount)
        return;
    // The surviving markers are copied first and written back after the resize. Removing index 1
    // from 0, 100, 200, 300 leaves 0, 200, 300, each with its own flags. Filling the vector before
    // suspending also keeps its allocation out of the time the render is held.
    std::vector<std::pair<int32_t, int32_t>> kept;
    kept.reserve(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k)
        if (k != i)
            kept.emplace_back(markers.position(k), markers.flags(k));
    if (!suspend()) {
        resume();
        return;
    }
    const int32_t length = markers.length();
    // If the resize fails, nothing is written back or refreshed.
    if (markers.resize(count - 1, length)) {
        for (size_t k = 0; k < kept.size(); ++k) {
            markers.setPosition(static_cast<int32_t>(k), kept[k].first);
            markers.setFlags(static_cast<int32_t>(k), kept[k].second);
        }
        refreshAfterMarkerEdit(*z, modelServices());
    }
    resume();
}

void Engine::moveSliceMarker(int slot, int zone, int i, int32_t position)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mMulti.instrument(slot) : nullptr;
    Zone* z = instrument ? instrument->zone(zone) : nullptr;
    // The first marker cannot be moved: every move needs a neighbour before it.
    if (!z || !z->sample || !z->hasSliceMarkers() || i < 1 || i >= z->sliceMarkers.count())
        return;
    SliceMarkerList& markers = z->sliceMarkers;
    const int32_t frames = z->sample->frameCount;
    const int32_t previous = markers.position(i - 1);
    // The last marker has no neighbour after it, so the sample's length is its upper limit.
    const int32_t next = i + 1 < markers.count() ? markers.position(i + 1) : frames;
    // Keeps the list in order. Between neighbours at 1000 and 2000, positions 1000 to 1999 are
    // accepted; anything else leaves the marker where it is and is not clamped.
    if (position < previous || position >= next)
        return;
    // No edit lock is taken, because the number of markers stays the same and one position is
    // overwritten.
    markers.setPosition(i, position);
    // The zones playing the two slices beside the marker follow it.
    for (int k = 0; k < instrument->numZones; ++k) {
        Zone* linked = instrument->zone(k);
        if (!linked || !linkedTo(*linked, zone, k))
            continue;
        // Marker i ends slice i - 1 and starts slice i. The end is stored as an offset from the
        // sample's end: a marker at 3000 in a sample of 10000 frames gives -7000, while the next
        // slice's start is simply 3000.
        if (linked->sourceZoneSliceIdx == i - 1)
            std::atomic_ref<int32_t>(linked->sampleEnd).store(position - frames, std::memory_order_relaxed);
        else if (linked->sourceZoneSliceIdx == i)
            std::atomic_ref<int32_t>(linked->sampleStart).store(position, std::memory_order_relaxed);
    }
}

void Engine::toggleSliceMarkerFlag(int slot, int zone, int i)
{
    Zone* z = editZone(slot, zone);
    if (!z || !z->hasSliceMarkers() || i < 0 || i >= z->sliceMarkers.count())
        return;
    // Flips the lowest bit and leaves the others, so toggling twice restores the flags.
    z->sliceMarkers.setFlags(i, z->sliceMarkers.flags(i) ^ 1);
}

// ---------------------------------------------------------------------------
// Slicing a zone again

int Engine::recomputeZoneRegion(int slot, int zone, float sensitivity, bool keepLocked)
{
    Zone* z = editZone(slot, zone);
    if (!z || !z->sample)
        return 0;
    // The marker list is rebuilt: the render must not be reading it.
    if (!mRegionEditLocked) {
        if (!suspend()) {
            resume();
            return 0;
        }
        // Remembers the suspension between calls. With keepLocked set, a run of calls, such as a
        // dragged sensitivity control, suspends once at its first call and stays suspended until a
        // call with keepLocked false resumes the render.
        mRegionEditLocked = true;
    }
    // A sensitivity that is not finite becomes 0. The test is needed because std::clamp would let
    // a NaN through.
    z->recomputeSampleRegion(std::isfinite(sensitivity) ? std::clamp(sensitivity, 0.0f, 1.0f) : 0.0f,
                             modelServices());
    markSlotDirty(slot);
    if (!keepLocked) {
        mRegionEditLocked = false;
        resume();
    }
    return 1;
}

int Engine::recomputeZoneSlices(int slot, int zone, int32_t slices)
{
    Zone* z = editZone(slot, zone);
    // At least one slice must be asked for; a refused request returns 0 before the render is
    // suspended.
    if (!z || !z->sample || slices < 1)
        return 0;
    if (!suspend()) {
        resume();
        return 0;
    }
    const bool sliced = z->recomputeSlices(slices, modelServices());
    // The slot is marked as changed only when the slicing succeeded. The result 0 stands equally
    // for a missing zone, a failed suspend and a failed slicing.
    if (sliced)
        markSlotDirty(slot);
    resume();
    return sliced ? 1 : 0;
}

int Engine::applyZoneParameter(int slot, int zone, float sensitivity)
{
    const Zone* z = editZone(slot, zone);
    // Only a zone without markers is sliced here; existing markers are never replaced through this
    // call.
    if (!z || !z->sample || z->hasSliceMarkers())
        return 0;
    return recomputeZoneRegion(slot, zone, sensitivity, false);
}

double Engine::exportSliceMidiFile(int slot, int zone, const LocationPath& location, const String& trackName,
                                   int baseKey, int beats, int beatUnit, float gapMs, double tempo)
{
    const Zone* z = editZone(slot, zone);
    // The result 0.0 tells the caller there was nothing to export; otherwise the exporter's own
    // result is passed on. The zone is only read, so the render is not suspended.
    if (!z || !z->sample || !z->hasSliceMarkers())
        return 0.0;
    return exportSlicesAsMidiFile(*z, location, trackName, baseKey, beats, beatUnit, gapMs, tempo);
}

// ---------------------------------------------------------------------------
// Slices into zones

int Engine::convertSlicesToZones(int slot, int zone, const SliceConversion& how, SliceConversionStop* stop)
{
    SliceConversionStop unused;
    // A caller that does not want the reason passes null, and the local variable takes the writes
    // instead, so the code below can set it without testing.
    SliceConversionStop& why = stop ? *stop : unused;
    why = SliceConversionStop::None;
    Instrument* instrument = Multi::isValidSlot(slot) ? mMulti.instrument(slot) : nullptr;
    Zone* source = instrument ? instrument->zone(zone) : nullptr;
    if (!source || !source->sample || !source->hasSliceMarkers() || !source->group) {
        why = SliceConversionStop::NoSlices;
        return 0;
    }
    // Stretching needs the envelope too, and an amount below 0.01 counts as none.
    const bool stretching = how.createEnvelope && how.stretch >= 0.01f;
    if (!suspend()) {
        resume();
        why = SliceConversionStop::EngineBusy;
        return 0;
    }
    // Copies: the source zone's table entry may move while zones are added.
    Sample* sample = source->sample;
    const int sourceGroup = instrument->indexOfGroup(source->group);
    std::vector<int32_t> positions;
    for (int32_t i = 0; i < source->sliceMarkers.count(); ++i)
        positions.push_back(source->sliceMarkers.position(i));
    // The sample's file name without its extension.
    std::string name = sample->path.fileName().toText(kStyleNative).c_str();
    // Only the last dot counts: "loop.v2.wav" becomes "loop.v2". A name that merely begins with a
    // dot is kept whole.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    // At 44100 Hz this is 44.1 frames per millisecond. The lower limit of 1 keeps a sample rate of
    // 0 from causing a division by zero further down.
    const double framesPerMs = std::max(sample->sampleRate, 1) * 0.001;

    int converted = 0;
    int key = how.baseKey;
    // Each slice lies between two neighbouring markers, so five markers give four slices. Writing
    // the test as i + 1 also keeps an empty list from wrapping below zero.
    for (size_t i = 0; i + 1 < positions.size(); ++i) {
        // Keys end at 127: with a base key of 120, at most eight slices are converted. Zones
        // already made stay.
        if (key > 127) {
            why = SliceConversionStop::NoKeyLeft;
            break;
        }
        const int32_t start = positions[i];
        const int32_t end = positions[i + 1];
        const int32_t length = end - start;
        const float lengthMs = static_cast<float>(length / framesPerMs);
        Group* group = instrument->addGroup(sourceGroup, mSampleRate, mTransport.tempo());
        // A full instrument ends the conversion; what was made stays.
        if (!group) {
            why = SliceConversionStop::InstrumentFull;
            break;
        }
        const int groupIndex = instrument->indexOfGroup(group);
        group->grain.type = kGrainSampler;
        group->name.format("slice #%d (from: %s)", static_cast<int>(i), name.c_str());
        // The new group starts on the trigger of this slice of the source zone, which ties the two
        // together by zone and slice index.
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
            // The hold fills what attack and release leave of the slice: 500 ms with 5 and 20
            // gives 475. For a slice shorter than both together the difference is negative and
            // becomes 0.
            envelope.envelope.hold = std::clamp(lengthMs - (how.attackMs + how.releaseMs), 0.0f, kMaxHoldMs);
            // Stretching lengthens the decay by twice the amount times the slice's length: 0.5 on
            // a 500 ms slice adds 500 ms to the release time.
            envelope.envelope.decay = how.releaseMs + (stretching ? 2.0f * how.stretch * lengthMs : 0.0f);
            // With no sustain level, the sound dies away after the decay even while the key is
            // held.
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
        // With a pool, the new zone gets a counted reference of its own. Without one, the plain
        // pointer is shared.
        Sample* shared = !made ? nullptr : pool ? pool->addRef(sample) : sample;
        // Undoes this slice's half-made work, the zone before its group. The loop then goes on
        // with the next slice, and since the key has not advanced, no key is skipped.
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
            // For a slice of 40000 frames the loop starts 10256 frames before the slice's end and
            // runs for 10000, so it stops 256 frames short of that end.
            loop.loopStart = end - static_cast<int32_t>(length * kStretchLoopStart);
            loop.loopLength = length / 4;
            loop.alternatingLoop = 1;
        }
        made->sampleStart = start;
        // Stored as an offset from the sample's end, so a slice that reaches the end of the sample
        // gets 0.
        made->sampleEnd = end - sample->frameCount;
        made->rootKey = made->lowKey = made->highKey = static_cast<uint8_t>(key);
        made->lowVelocity = 1;
        made->highVelocity = 127;
        // These two indices are the link to the source zone. moveSliceMarker, updateLinkedZones
        // and removeSliceZones find the slice zones through them.
        made->sourceZoneIdx = zone;
        made->sourceZoneSliceIdx = static_cast<int32_t>(i);
        // The slice's own key is remembered apart from the key range, so updateLinkedZones can
        // restore it after the zone has taken the master's keys.
        made->expandedSliceKey = key;
        made->extendGroupTimeRanges(true, false);
        // Comes after the group's and zone's settings are filled in, so that the modules are built
        // from the finished values.
        rebuildGroupModules(slot, groupIndex);
        ++key;
        ++converted;
    }
    // A stop reason may be set even when some slices were converted, so the count and the reason
    // have to be read together.
    if (converted > 0) {
        instrument->markAllZonesPlayable();
        markSlotDirty(slot);
    }
    resume();
    return converted;
}

bool Engine::hasOtherLinkedZones(int slot, int zone, bool inSync) const
{
    const Instrument* instrument = Multi::isValidSlot(slot) ? mMulti.instrument(slot) : nullptr;
    const Zone* master = instrument ? instrument->zone(zone) : nullptr;
    if (!master)
        return false;
    // The master itself is passed over by linkedTo, so a zone that refers only to itself has no
    // linked zones.
    for (int k = 0; k < instrument->numZones; ++k) {
        const Zone* z = instrument->zone(k);
        if (z && linkedTo(*z, zone, k) && (!inSync || z->highKey == master->expandedSliceKey))
            return true;
    }
    return false;
}

Zone* Engine::linkedZoneMaster(int slot, int zone) const
{
    const Zone* z = slot >= 0 && zone >= 0 ? editZone(slot, zone) : nullptr;
    if (!z || z->sourceZoneIdx < 0)
        return nullptr;
    Zone* master = editZone(slot, z->sourceZoneIdx);
    // The link is followed one step only: a source that is itself linked to another zone is not
    // accepted as a master, and the result is null.
    return master && master->sourceZoneIdx < 0 ? master : nullptr;
}

int Engine::lowestLinkedKey(int slot, int zone) const
{
    const Instrument* instrument = Multi::isValidSlot(slot) ? mMulti.instrument(slot) : nullptr;
    if (!instrument)
        return -1;
    int lowest = 127;
    for (int k = 0; k < instrument->numZones; ++k)
        if (const Zone* z = instrument->zone(k); z && linkedTo(*z, zone, k))
            lowest = std::min<int>(lowest, z->expandedSliceKey);
    return lowest < 127 ? lowest : -1;
}

// Switches the linked zones between two states. On their own keys, each answers to its slice's key
// and its group is not limited to the sequencer; otherwise all take the master's range and root,
// and their groups start from the sequencer only.
void Engine::updateLinkedZones(int slot, int zone, bool toOwnKeys)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mMulti.instrument(slot) : nullptr;
    Zone* master = instrument ? instrument->zone(zone) : nullptr;
    if (!master || !master->sample || !master->hasSliceMarkers())
        return;
    // The fields are stored atomically because no edit lock is held here. Each store stands alone,
    // so a reader may see a zone with some fields new and others old. The clamp keeps a key from
    // wrapping when it is cut to a byte.
    const auto store = [](uint8_t& field, int value) {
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

void Engine::removeSliceZones(int slot, int zone)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mMulti.instrument(slot) : nullptr;
    Zone* z = instrument && zone >= 0 ? instrument->zone(zone) : nullptr;
    if (!z)
        return;
    // Works from the master or from any zone linked to it: if zone 5 has source 2, the zones
    // linked to 2 are removed.
    const int master = z->sourceZoneIdx >= 0 ? z->sourceZoneIdx : zone;
    const Zone* m = instrument->zone(master);
    if (!m || !m->sample || !m->hasSliceMarkers())
        return;
    if (!suspend()) {
        resume();
        return;
    }
    markSlotDirty(slot);
    // Goes from the last zone down, so that closing the gap after a removal does not shift the
    // zones still to be visited.
    for (int k = instrument->numZones - 1; k >= 0; --k) {
        Zone* linked = instrument->zone(k);
        if (!linked || !linkedTo(*linked, master, k))
            continue;
        // Taken before the removal, after which the zone must no longer be read.
        const int group = linked->groupIdx;
        removeZone(slot, k); // nested: the outer lock holds
        // The group goes only when groupSliceState reports 0 for it, and an instrument's last
        // group is never deleted.
        if (groupSliceState(slot, group) == 0 && instrument->numGroups > 1)
            deleteGroup(slot, group);
    }
    resume();
}

// ---------------------------------------------------------------------------
// On-screen keyboard

int Engine::queueMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint8_t channel)
{
    sendMidiEvent(status, data1, data2);
    // With local off, the on-screen keys are still sent out but do not reach the engine's queue.
    if (!mLocalOff.load(std::memory_order_acquire))
        queueGuiMidi(status, data1, data2, channel);
    return 0;
}

// ---------------------------------------------------------------------------
// Play cursor

void Engine::publishPlayPositions() noexcept
{
    int32_t shown[kNumSlots];
    const Voice* newest[kNumSlots] = {};
    bool anyShown = false;
    for (int s = 0; s < kNumSlots; ++s) {
        const Instrument* instrument = slotInstrument(s);
        // The editor moves its shown zone while blocks run.
        shown[s] = instrument ? std::atomic_ref<int32_t>(const_cast<int32_t&>(instrument->shownZoneIdx))
                                    .load(std::memory_order_relaxed)
                              : -1;
        anyShown = anyShown || shown[s] >= 0;
    }
    // Only where a zone is shown are the voices looked at.
    for (int i = 0; anyShown && i < mActiveCount; ++i) {
        const Voice& voice = *mActive[i];
        // The slot's range is tested before it indexes shown, so the order of these conditions
        // matters. Previews are left out, as they do not belong to a played zone.
        if (voice.isPreview() || voice.slot < 0 || voice.slot >= kNumSlots || shown[voice.slot] < 0)
            continue;
        const int s = voice.slot;
        if ((voice.zone == shown[s] || voice.sequenceZone == shown[s]) && (!newest[s] || voice.age < newest[s]->age))
            newest[s] = &voice;
    }
    // Every slot is written on each call, so a zone whose last voice has ended goes back to -1 and
    // position 0.
    for (int s = 0; s < kNumSlots; ++s) {
        float position = 0.0f;
        if (const Voice* voice = newest[s]) {
            const Sample* sample = voice->reader.sample();
            const int32_t frames = sample ? sample->frameCount : 0;
            // A sample without frames gives 0 instead of dividing by zero.
            position = frames > 0 ? static_cast<float>(voice->reader.position()) / static_cast<float>(frames) : 0.0f;
            if (voice->reader.direction() <= 0)
                position = 1.0f - position;
        }
        mDisplay[s].playPosition.store(std::clamp(position, 0.0f, 1.0f), std::memory_order_relaxed);
        // The release store comes last on purpose; swapping it with the position would let a
        // reader pair the new zone with an old cursor.
        mDisplay[s].playZone.store(newest[s] ? shown[s] : -1, std::memory_order_release);
    }
}

float Engine::zonePlayPosition(int slot, int zone) const noexcept
{
    return isZonePlaying(slot, zone) ? mDisplay[slot].playPosition.load(std::memory_order_relaxed) : 0.0f;
}

bool Engine::isZonePlaying(int slot, int zone) const noexcept
{
    // Acquire pairs with the release store in publishPlayPositions, which is what lets
    // zonePlayPosition read the position relaxed.
    return Multi::isValidSlot(slot) && zone >= 0 && mDisplay[slot].playZone.load(std::memory_order_acquire) == zone;
}
