// The model's requests as an engine answers them.

#include "Engine/Edit/EngineModelServices.h"
#include "Engine/Effects/Inserts/FilterEffect.h"
#include "Engine/Effects/InstrumentInsertChain.h"
#include "Engine/Model/InstrumentEffectSet.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Checks the service interface through which the model asks an engine to build and retire modules,
// plus sample and loop rules that live in the model itself. The engine tests change a group's or
// instrument's settings, send the request through the rig's services, then look at the holder, the
// published runtime and the retire queue. Settings and built modules are separate: resetting a
// filter setting builds nothing until a rebuild is asked for. The remaining tests call the sample
// or zone directly and compare crossing tables and snapped loop points with hand-worked frames.
TEST(EngineModelServices, TwoEnginesEachAnswerForTheirOwnInstruments)
{
    // Held by pointer so that the second engine can be destroyed in the middle of the test while
    // the first one lives on.
    auto first = std::make_unique<EngineTestRig>();
    auto second = std::make_unique<EngineTestRig>();
    first->publish();
    second->publish();
    ModelServices& a = first->editor->modelServices();
    ModelServices& b = second->editor->modelServices();
    ASSERT_NE(&a, &b);
    EXPECT_EQ(a.instrument(0), first->instrument);
    EXPECT_EQ(b.instrument(0), second->instrument);

    // A rebuild asked of the first engine, though the second was made
    // later, builds the first one's group into the first one's queue.
    Group& group = *first->group(0);
    group.filter.reset(kFilterLp2Pole);
    // Counted before the rebuild, so that anything retired into the wrong engine's queue would
    // show as a difference.
    const size_t secondRetired = second->engine->retireQueue().pendingCount();
    group.setSampleRate(48000.0f, a);
    ASSERT_TRUE(group.filterHolder.holdsObject());
    EXPECT_EQ(group.runtime().filter, group.filterHolder.object());
    EXPECT_EQ(second->engine->retireQueue().pendingCount(), secondRetired);

    // The later engine going first leaves the first one's services whole.
    second.reset();
    // A changed address is how the test sees that the swap published a new runtime set instead of
    // editing the current one in place.
    const GroupRuntimeSet* before = &group.runtime();
    group.swapInternalModulators(0, 1, a);
    EXPECT_NE(&group.runtime(), before);
    EXPECT_EQ(a.instrument(0), first->instrument);
    first->engine->collectRetired();
    EXPECT_EQ(first->engine->retireQueue().pendingCount(), 0u);
}

TEST(EngineModelServices, GroupRebuildsReachTheModuleBuilder)
{
    EngineTestRig rig;
    rig.publish();
    Group& placed = *rig.instrument->group(0);
    placed.filter.reset(kFilterLp2Pole);
    EXPECT_FALSE(placed.filterHolder.holdsObject());
    rig.editor->modelServices().rebuildGroup(placed, kGroupFilter);
    EXPECT_TRUE(placed.filterHolder.holdsObject()) << "the rebuild built the group's filter";
    EXPECT_EQ(placed.runtime().filter, placed.filterHolder.object());
}

TEST(EngineModelServices, ZeroCrossingTableIsBuiltFromTheSamplesData)
{
    EngineTestRig rig;
    // Two periods of 100 frames: rising crossings at 0 and 100.
    Sample* sample = rig.makeSample(200, [](int f) {
        // The half-frame shift keeps every value off zero: frame 99 holds about -314 and frame 100
        // about +314, so the rise falls between them and is recorded at 100.
        return static_cast<int16_t>(10000.0 * std::sin(2.0 * M_PI * (f + 0.5) / 100.0));
    });
    Group* group = rig.group(0);
    EXPECT_TRUE(group->enablePlayPosOffset(true, sample));
    ASSERT_TRUE(sample->zeroCrossings.hasData());
    std::vector<int32_t> positions;
    for (int i = 0; i < sample->zeroCrossings.count(); ++i)
        positions.push_back(sample->zeroCrossings.position(i));
    EXPECT_NE(std::find(positions.begin(), positions.end(), 100), positions.end());
    EXPECT_EQ(group->playPosOffset.snapToZero, 1);

    Sample empty;
    EXPECT_FALSE(empty.ensureZeroCrossings()) << "no data, no table";
}

TEST(EngineModelServices, MasterFilterCheckLooksAtTheFilterEffectsModule)
{
    EngineTestRig rig;
    EXPECT_FALSE(filterEffectModuleActive(*rig.instrument)) << "no filter effect";
    auto stage = std::make_unique<InstrumentEffectStage>();
    // Only the effect is built here and no module is put in it, which is the state the second
    // check needs.
    ASSERT_NE(stage->inserts[kInsertFilter].build<FilterEffect>(kKindFilterEffect), nullptr);
    stage->set = std::make_unique<InstrumentEffectSet>();
    rig.editor->modelServices().retireInstrumentEffects(rig.instrument->publishEffects(std::move(stage)));
    EXPECT_FALSE(filterEffectModuleActive(*rig.instrument)) << "no module in it";
}

struct SnapCase {
    const char* name;
    int32_t start;
    int32_t length;
    int32_t expectedStart;
    int32_t expectedLength;
};

// Start and end snap by different rules, both measured on the loop's end as start + length. For
// 130 + 150 the start goes to 100 and the end 280 goes to 300, giving length 200. For 100 + 120
// the end 220 is nearer 200, giving 100. An end halfway, 250, goes forward to 300, while a start
// halfway, 150, goes back to 100. For 900 + 500 the end is cut from 1400 to 1000.
TEST(EngineModelServices, SliceModeLoopsSnapToMarkers)
{
    // Markers at 0, 100, 200, 300, 400; the region ends at 1000.
    const SnapCase cases[] = {
        {"on markers stays", 100, 100, 100, 100},
        {"start to the nearer, end to the next", 130, 150, 100, 200},
        {"start ties go before", 150, 100, 100, 200},
        {"end snaps back when strictly nearer", 100, 120, 100, 100},
        {"past the last marker the start takes the one before", 400, 50, 300, 150},
        {"beyond the region is cut first", 900, 500, 900, 100},
    };
    for (const SnapCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig;
        Zone* zone = rig.addZone(0, rig.constantSample(0.1f, 1000), 0, 127);
        // Snapping depends on this grain type; the next test leaves it unset and its loop start
        // stays put.
        zone->group->grain.type = kGrainSliceMachine;
        zone->sliceMarkers.resize(5, 1000);
        for (int i = 0; i < 5; ++i)
            zone->sliceMarkers.setPosition(i, i * 100);
        zone->loops[0].mode = kLoopUntilEnd;
        zone->loops[0].loopStart = c.start;
        zone->loops[0].loopLength = c.length;
        zone->validateLoops();
        EXPECT_EQ(zone->loops[0].loopStart, c.expectedStart);
        EXPECT_EQ(zone->loops[0].loopLength, c.expectedLength);
    }
}

TEST(EngineModelServices, LoopsOutsideSliceModeAreLeftAlone)
{
    EngineTestRig rig;
    Zone* zone = rig.addZone(0, rig.constantSample(0.1f, 1000), 0, 127);
    zone->sliceMarkers.resize(2, 1000);
    zone->sliceMarkers.setPosition(1, 500);
    zone->loops[0].mode = kLoopUntilEnd;
    zone->loops[0].loopStart = 130;
    zone->loops[0].loopLength = 70;
    zone->validateLoops();
    EXPECT_EQ(zone->loops[0].loopStart, 130);
}

} // namespace
