// The model's run-time requests as the engine answers them.

#include "Engine/Core/EngineServices.h"
#include "Engine/Effects/FilterEffect.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The earlier registration is kept as an address and only compared. The inner scope ends the rig
// before the last check, so the registration has to be back by the time the engine is gone, or
// model calls would reach a destroyed object.
TEST(EngineServices, RegisteredForTheEnginesLifetime)
{
    ModelServices* before = &modelServices();
    {
        EngineTestRig rig;
        EXPECT_NE(dynamic_cast<EngineServices*>(&modelServices()), nullptr);
    }
    EXPECT_EQ(&modelServices(), before);
}

TEST(EngineServices, GroupRebuildsReachTheModuleBuilderForPlacedGroups)
{
    EngineTestRig rig;
    rig.publish();
    Group& placed = *rig.instrument->group(0);
    // The type counts from 1 at kKindLp1Pole, so the kind's distance from it needs the added 1.
    // Setting it builds nothing: the holder stays empty until the modulator call asks for a
    // rebuild.
    placed.filter.type = kKindLp2Pole - kKindLp1Pole + 1;
    EXPECT_FALSE(placed.filterHolder.holdsObject());
    placed.setDefaultExternalModulators();
    EXPECT_TRUE(placed.filterHolder.holdsObject()) << "the rebuild built the group's filter";

    Group loose; // not in any slot yet: built when its instrument is placed
    loose.filter.type = placed.filter.type;
    loose.setDefaultExternalModulators();
    EXPECT_FALSE(loose.filterHolder.holdsObject());
}

TEST(EngineServices, ZeroCrossingTableIsBuiltFromTheSamplesData)
{
    EngineTestRig rig;
    // Two periods of 100 frames: rising crossings at 0 and 100.
    Sample* sample = rig.makeSample(200, [](int f) {
        // The half-frame shift keeps every frame off zero: frame 99 is about -314 and frame 100
        // about +314, so the sign changes exactly between them and the crossing belongs to frame
        // 100.
        return static_cast<int16_t>(10000.0 * std::sin(2.0 * M_PI * (f + 0.5) / 100.0));
    });
    Group* group = rig.group(0);
    EXPECT_TRUE(group->enablePlayPosOffset(true, sample));
    ASSERT_TRUE(sample->zeroCrossings.hasData());
    std::vector<int32_t> positions;
    for (int i = 0; i < sample->zeroCrossings.count(); ++i)
        positions.push_back(sample->zeroCrossings.position(i));
    // Only membership is checked, so further crossings in the table do not fail the test.
    EXPECT_NE(std::find(positions.begin(), positions.end(), 100), positions.end());
    EXPECT_EQ(group->playPosOffset.snapToZero, 1);

    Sample empty;
    EXPECT_FALSE(modelServices().ensureZeroCrossings(empty)) << "no data, no table";
}

TEST(EngineServices, MasterFilterCheckLooksAtTheFilterEffectsModule)
{
    EngineTestRig rig;
    EXPECT_FALSE(modelServices().filterEffectModuleActive(*rig.instrument)) << "no filter effect";
    auto stage = std::make_unique<InstrumentEffectStage>();
    // The effect is built, but nothing gives it a module. The check must therefore look inside the
    // effect and not stop at finding one in the insert.
    ASSERT_NE(stage->inserts[kInsertFilter].build<FilterEffect>(kKindFilterEffect), nullptr);
    stage->set = std::make_unique<InstrumentEffectSet>();
    // The stage is moved away here, so its inserts and its set have to be complete before this
    // call.
    rig.instrument->publishEffects(std::move(stage));
    EXPECT_FALSE(modelServices().filterEffectModuleActive(*rig.instrument)) << "no module in it";
}

struct SnapCase {
    const char* name;
    int32_t start;
    int32_t length;
    int32_t expectedStart;
    int32_t expectedLength;
};

// The end is start plus length and snaps by itself. For 130 and 150 the end is 280: the start goes
// to 100, the end to 300, giving 200. On a tie the start takes the earlier marker and the end the
// later: 150 and 100 become 100 to 300. With no marker after it the end stays: 400 and 50 give 300
// to 450.
TEST(EngineServices, SliceModeLoopsSnapToMarkers)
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
        // The grain type is what makes the snapping apply; the next test leaves it unset and
        // expects no change.
        zone->group->grain.type = kGrainSliceMachine;
        zone->sliceMarkers.resize(5, 1000);
        for (int i = 0; i < 5; ++i)
            zone->sliceMarkers.setPosition(i, i * 100);
        zone->loops[0].mode = kLoopUntilEnd;
        zone->loops[0].loopStart = c.start;
        zone->loops[0].loopLength = c.length;
        modelServices().validateZoneLoops(*zone);
        EXPECT_EQ(zone->loops[0].loopStart, c.expectedStart);
        EXPECT_EQ(zone->loops[0].loopLength, c.expectedLength);
    }
}

TEST(EngineServices, LoopsOutsideSliceModeAreLeftAlone)
{
    EngineTestRig rig;
    Zone* zone = rig.addZone(0, rig.constantSample(0.1f, 1000), 0, 127);
    zone->sliceMarkers.resize(2, 1000);
    zone->sliceMarkers.setPosition(1, 500);
    zone->loops[0].mode = kLoopUntilEnd;
    // 130 lies on neither marker placed here, so a snap applied by mistake would show in the
    // start.
    zone->loops[0].loopStart = 130;
    zone->loops[0].loopLength = 70;
    modelServices().validateZoneLoops(*zone);
    EXPECT_EQ(zone->loops[0].loopStart, 130);
}

} // namespace
