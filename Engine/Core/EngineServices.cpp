/*
 * Answers the instrument model's requests by passing them to the engine, its retire queue, the
 * group's modulators or the sample, and snaps zone loops to slice markers. A group change ends in
 * one rebuild, which finds the slot holding the group and has the engine build its modules.
 * Objects the model has replaced move into the retire queue instead of being destroyed here. Loop
 * snapping works on copies, so the same computation serves a pure query and an edit that writes
 * back only a changed result. The slice schedule is built from the zone's markers and its group's
 * engine settings, and is cleared when either does not allow one.
 */
#include "Engine/Core/EngineServices.h"

#include "Engine/Core/Engine.h"
#include "Engine/Effects/DspModule.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Effects/FilterEffect.h"
#include "Engine/Effects/InstrumentInsertChain.h"
#include "Engine/Model/GroupRuntimeSet.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Modulation/Modulator.h"
#include "Engine/Render/PlaybackEngine.h"
#include "Engine/Render/SampleReadState.h"
#include "Engine/Render/SliceMachine.h"
#include "Engine/Render/SliceSequence.h"
#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

void EngineServices::rebuild(Group& group)
{
    // Only the slots the render sees are rebuilt (Engine::rebuildGroupModules);
    // while a load has withdrawn them there is nothing to look for.
    for (int s = 0; s < kNumSlots; ++s) {
        Instrument* instrument = mEngine.slotInstrument(s);
        const int index = instrument ? instrument->indexOfGroup(&group) : -1;
        // The first slot holding the group ends the search.
        if (index >= 0) {
            mEngine.rebuildGroupModules(s, index);
            return;
        }
    }
}

void EngineServices::applyGroupSampleRate(Group& group)
{
    // The render may be copying the present objects: new ones are built at
    // the rate and published.
    rebuild(group);
}

void EngineServices::retireGroupRuntime(std::unique_ptr<GroupRuntimeSet> set)
{
    // A voice still on the set moves to its group's new one after its next
    // block (or in collectRetired while audio is stopped).
    mEngine.retireQueue().retire(std::move(set));
}

void EngineServices::retireInstrumentEffects(std::unique_ptr<InstrumentEffectStage> retired)
{
    // Ownership passes to the queue; the caller must not use the stage afterwards.
    mEngine.retireQueue().retire(std::move(retired));
}

bool EngineServices::renderAppliesEffectSettings(const Instrument&)
{
    // With audio stopped the blocks someone renders come from this thread.
    return mEngine.audioRunning();
}

bool EngineServices::modulatorHasSharedBuffer(const Group& group, int k)
{
    // An index out of range or an empty holder counts as having no buffer, so the holder is never
    // followed without an object.
    if (k < 0 || k >= kNumModulators || !group.modulatorHolders[k].holdsObject())
        return false;
    return group.modulatorHolders[k]->hasSharedBuffer();
}

void EngineServices::ensureModulatorSharedBuffer(Group& group, int k)
{
    if (k >= 0 && k < kNumModulators && group.modulatorHolders[k].holdsObject())
        group.modulatorHolders[k]->ensureBuffer();
}

bool EngineServices::filterEffectModuleActive(const Instrument& instrument)
{
    // The leading :: picks the free function; without it the name would find this method and call
    // itself without end.
    return ::filterEffectModuleActive(instrument);
}

void EngineServices::setInsertEffectOutputGains(Instrument& instrument, int kind, float left, float right)
{
    ::setInsertEffectOutputGains(instrument, kind, left, right);
}

void EngineServices::detectTransientSlices(Sample& sample, int analysisGrainSize)
{
    sample.detectTransientSlices(analysisGrainSize);
}

// True means the table has data, whether it was there already or is built now. A table that exists
// is not computed again.
bool EngineServices::ensureZeroCrossings(Sample& sample)
{
    if (sample.zeroCrossings.hasData())
        return true;
    if (!sample.channelsReady() || sample.frameCount <= 0)
        return false;
    // A streamed sample holds only its head: the crossings come from the file.
    std::unique_ptr<Sample> whole = sample.holdsWhole() ? nullptr : sample.wholeCopy();
    // The loop below reads sample.frameCount frames from the copy, so a copy of another length is
    // refused.
    if (!sample.holdsWhole() && (!whole || whole->frameCount != sample.frameCount))
        return false;
    const Sample& source = whole ? *whole : sample;
    // Only the first channel is examined for crossings.
    const ChannelData& data = source.channel(source.format, 0);
    std::vector<float> values(static_cast<size_t>(sample.frameCount));
    for (int32_t f = 0; f < sample.frameCount; ++f)
        values[static_cast<size_t>(f)] = data.valueAt(f);
    sample.zeroCrossings.detectZeroCrossings(values.data(), sample.frameCount, 0, 1);
    return sample.zeroCrossings.hasData();
}

void EngineServices::validateZoneLoops(Zone& zone)
{
    snapZoneLoopsToMarkers(zone);
}

bool EngineServices::zoneLoopsOffMarkers(const Zone& zone)
{
    // Both arrays are scratch copies, so asking leaves the zone as it is. Unlike
    // snapZoneLoopsToMarkers, this does not ask whether the group is a slice machine.
    LoopRecord loops[kLoopRecords];
    LoopRecord sliceLoops[kLoopRecords];
    std::copy(std::begin(zone.loops), std::end(zone.loops), loops);
    return snapLoopsToMarkers(zone, loops, sliceLoops);
}

void EngineServices::refreshZoneSliceEngine(Zone& zone)
{
    // The schedule is spaced by the group's slice machine at its speed.
    const Group* group = zone.group;
    const render::PlaybackEngineModule* engine = group ? group->engineHolder.object() : nullptr;
    if (!engine || engine->kind != render::PlaybackEngineKind::SliceMachine || !zone.hasSliceMarkers()) {
        if (SliceSequence* q = zone.sliceSequence.object())
            q->clear();
        return;
    }
    // The schedule object is created on first need and reused later; if it cannot be created, the
    // zone stays without one.
    if (!zone.sliceSequence.holdsObject() && !zone.sliceSequence.emplace())
        return;
    // A temporary machine does the spacing: it takes the engine's settings and points at the
    // zone's own marker list, and is gone once the schedule is built.
    render::SliceMachine machine;
    machine.copySettings(*engine);
    machine.markerList = &zone.sliceMarkers;
    machine.buildSliceSequence(*zone.sliceSequence.object());
}

namespace {

bool sameLoop(const LoopRecord& a, const LoopRecord& b)
{
    // A difference in any one of these fields marks the loop as changed, which is what gets a
    // snapped result written back.
    return a.loopStart == b.loopStart && a.loopLength == b.loopLength && a.loopCount == b.loopCount
           && a.alternatingLoop == b.alternatingLoop && a.mode == b.mode && a.loopTuning == b.loopTuning
           && a.xfadeLength == b.xfadeLength;
}

} // namespace

bool snapLoopsToMarkers(const Zone& zone, LoopRecord* loops, LoopRecord* sliceLoops)
{
    const SliceMarkerList& markers = zone.sliceMarkers;
    if (!markers.hasData() || !zone.sample)
        return false;
    const int32_t m = markers.count();
    if (m <= 0)
        return false;
    // An end of zero or less counts back from the sample's end: with 1000 frames, -100 means 900
    // and 0 means 1000. A positive end is taken as it is.
    const int32_t regionEnd = zone.sampleEnd <= 0 ? zone.sample->frameCount + zone.sampleEnd : zone.sampleEnd;
    for (int l = 0; l < kLoopRecords - 1; ++l) {
        LoopRecord& loop = loops[l];
        // Modes below kLoopUntilEnd are left unsnapped.
        if (loop.mode < kLoopUntilEnd)
            continue;
        if (loop.loopStart + loop.loopLength > regionEnd)
            loop.loopLength = regionEnd - loop.loopStart;
        int32_t j = 0;
        // Finds the first marker at or after the loop's start. When there is none, the loop keeps
        // its start.
        while (j < m && markers.position(j) < loop.loopStart)
            ++j;
        if (j == m)
            continue;
        // The end is remembered before the start moves, so shifting the start changes the length
        // and not the end.
        const int32_t oldEnd = loop.loopStart + loop.loopLength;
        int32_t start = markers.position(j);
        // A start that falls on or just before the last marker steps back one, which leaves a
        // marker after it for the loop to end on.
        if (j == m - 1 && j > 0) {
            start = markers.position(j - 1);
        } else if (j > 0) {
            const int32_t before = markers.position(j - 1);
            // The nearer marker wins, the earlier on a tie. With markers at 0, 100 and 200, a
            // start of 40 is 40 from 0 and 60 from 100, so it becomes 0.
            if (std::abs(loop.loopStart - before) <= std::abs(markers.position(j) - loop.loopStart))
                start = before;
        }
        loop.loopStart = start;
        loop.loopLength = std::max(oldEnd - start, kMinLoopFrames);
        const int32_t end = loop.loopStart + loop.loopLength;
        // Looks for the first marker at or past the end. If none follows, the length set above
        // stands.
        for (int32_t k = j; k < m; ++k) {
            if (markers.position(k) < end)
                continue;
            int32_t snapped = markers.position(k);
            if (k > 0) {
                const int32_t previous = markers.position(k - 1);
                // The earlier marker is taken only if strictly nearer and beyond the loop's start,
                // since otherwise the loop would shrink to nothing. An end of 170 between 100 and
                // 200 goes to 200.
                if (previous > loop.loopStart && end - previous < snapped - end)
                    snapped = previous;
            }
            loop.loopLength = snapped - loop.loopStart;
            break;
        }
    }
    markers.mapLoops(loops, sliceLoops);
    for (int l = 0; l < kLoopRecords; ++l)
        if (!sameLoop(loops[l], zone.loops[l]) || !sameLoop(sliceLoops[l], markers.sliceLoops[l]))
            return true;
    return false;
}

void snapZoneLoopsToMarkers(Zone& zone)
{
    // Only zones of a slice machine group have their loops moved.
    if (!zone.group || zone.group->grain.type != kGrainSliceMachine)
        return;
    LoopRecord loops[kLoopRecords];
    LoopRecord sliceLoops[kLoopRecords];
    std::copy(std::begin(zone.loops), std::end(zone.loops), loops);
    // Records note starts read are written only when they change.
    if (!snapLoopsToMarkers(zone, loops, sliceLoops))
        return;
    std::copy(std::begin(loops), std::end(loops), zone.loops);
    std::copy(std::begin(sliceLoops), std::end(sliceLoops), zone.sliceMarkers.sliceLoops);
}
