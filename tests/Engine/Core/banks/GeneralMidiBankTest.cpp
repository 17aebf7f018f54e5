// Every preset of Debian's General MIDI SoundFont banks imported through
// the engine's load dispatcher, its samples loaded: the FluidR3 bank is
// large, so this program carries a label of its own ("banks").

#include "Engine/Edit/EngineHost.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Import/Sf2/Sf2Bank.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "support/SignalGen.h"
#include "tools/render/EngineDriver.h"
#include "tools/render/EngineLoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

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

    auto host = EngineHost::create(44100);
    Engine* engine = &host->engine();
    EngineEditor* editor = &host->editor();
    int zones = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string error;
        ASSERT_EQ(loadIntoEngine(*editor, path, 0, name, -1, &error), kDispatchLoaded) << error;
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

// Sustained presets hold middle C on their loops: seconds past the end of
// their samples they still sound, and no stretch of the
// held note has a step that stands out of the waveform's own (a loop seam
// that does not meet would be a click). Steady tones only: a choir's
// breath or a flute's chiff would stand out by itself.
TEST_P(GeneralMidiBank, SustainedPresetsLoopWithoutClicks)
{
    const std::string path = GetParam();
    if (!std::ifstream(path).good())
        GTEST_SKIP() << path << " is not installed";
    constexpr int kRate = 44100;
    constexpr int kKey = 60;
    constexpr int kVelocity = 100;
    constexpr int kHeld = 5 * kRate;
    constexpr size_t kWindow = 1024;
    // General MIDI programs: drawbar organ, church organ, square lead.
    for (const int program : {16, 19, 80}) {
        SCOPED_TRACE("program " + std::to_string(program));
        auto host = EngineHost::create(kRate);
        Engine* engine = &host->engine();
        EngineEditor* editor = &host->editor();
        std::string error;
        ASSERT_EQ(loadIntoEngine(*editor, path, 0, {}, program, &error), kDispatchLoaded) << error;
        const Instrument& instrument = *engine->multi().instrument(0);
        int playing = 0;
        for (int z = 0; z < instrument.numZones; ++z) {
            const Zone& zone = *instrument.zone(z);
            if (zone.lowKey > kKey || zone.highKey < kKey || zone.lowVelocity > kVelocity
                || zone.highVelocity < kVelocity)
                continue;
            ++playing;
            EXPECT_TRUE(zone.loops[0].isActive()) << "zone " << z << " sustains on a loop";
            EXPECT_LT(zone.sample->frameCount, kHeld * 3 / 5) << "the note outlasts the sample";
        }
        ASSERT_GT(playing, 0);

        EngineDriver driver(*host, 512, 2);
        driver.schedule({{0, 0x90, kKey, kVelocity}});
        driver.renderFrames(kHeld);
        const std::vector<float>& out = driver.channel(0);
        ASSERT_TRUE(sig::allFinite(out));
        const double level = sig::rms(out.data() + kRate / 2, kRate / 2);
        EXPECT_GT(sig::rms(out.data() + out.size() - kRate / 2, kRate / 2), 0.25 * level) << "still held";

        // The largest second difference of each window after the attack,
        // against their median.
        std::vector<double> steps;
        for (size_t from = kRate / 2; from + kWindow <= out.size(); from += kWindow) {
            double largest = 0.0;
            for (size_t i = from + 1; i + 1 < from + kWindow; ++i)
                largest = std::max(largest, std::fabs(double(out[i + 1]) - 2.0 * out[i] + out[i - 1]));
            steps.push_back(largest);
        }
        std::vector<double> sorted = steps;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double median = sorted[sorted.size() / 2];
        ASSERT_GT(median, 0.0);
        const auto worst = std::max_element(steps.begin(), steps.end());
        EXPECT_LT(*worst, 4.0 * median) << "a step at frame " << kRate / 2 + (worst - steps.begin()) * kWindow;
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, GeneralMidiBank,
                         testing::Values("/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"),
                         [](const auto& info) { return info.index == 0 ? "TimGM6mb" : "FluidR3"; });

} // namespace
