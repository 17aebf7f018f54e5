// Every preset of Debian's General MIDI SoundFont banks imported through
// the engine's load dispatcher, its samples loaded: the FluidR3 bank is
// large, so this program carries a label of its own ("banks").

#include "Engine/Core/EnginePatchFiles.h"
#include "Engine/Import/Sf2Bank.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "support/engine/EngineLoad.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace {

class GeneralMidiBank : public testing::TestWithParam<const char*> {};

TEST_P(GeneralMidiBank, EveryPresetImportsWithItsSamples)
{
    const std::string path = GetParam();
    if (!std::ifstream(path).good())
        GTEST_SKIP() << path << " is not installed";
    LocationPath bankLocation;
    bankLocation.parseNative(path.c_str(), kStyleNative);
    Sf2Bank bank;
    ASSERT_EQ(bank.open(bankLocation), Sf2Bank::Status::ok);
    std::set<std::string> names;
    for (const Sf2Bank::Header& preset : bank.presets())
        names.insert(preset.name);
    ASSERT_GT(names.size(), 100u) << "a General MIDI set";

    auto engine = Engine::create(44100);
    int zones = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string error;
        ASSERT_EQ(loadIntoEngine(*engine, path, 0, name, -1, &error), kDispatchLoaded) << error;
        const Instrument& instrument = *engine->multi().instrument(0);
        EXPECT_STREQ(instrument.name.c_str(), name.c_str());
        ASSERT_GT(instrument.numZones, 0);
        for (int z = 0; z < instrument.numZones; ++z) {
            const Zone& zone = *instrument.zone(z);
            ASSERT_NE(zone.sample, nullptr) << z;
            EXPECT_TRUE(zone.sample->channelsReady()) << z;
            EXPECT_GT(zone.sample->frameCount, 0) << z;
            EXPECT_LE(zone.lowKey, zone.highKey) << z;
            EXPECT_LE(zone.highKey, 127) << z;
            EXPECT_LE(zone.lowVelocity, zone.highVelocity) << z;
            EXPECT_LT(zone.rootKey, 128) << z;
            EXPECT_GT(zone.zoneTune, 0.0f) << z;
        }
        zones += instrument.numZones;
    }
    EXPECT_GT(zones, static_cast<int>(names.size()));
}

INSTANTIATE_TEST_SUITE_P(Debian, GeneralMidiBank,
                         testing::Values("/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"),
                         [](const auto& info) { return info.index == 0 ? "TimGM6mb" : "FluidR3"; });

} // namespace
