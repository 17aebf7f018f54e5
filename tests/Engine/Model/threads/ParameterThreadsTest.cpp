#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Model/ParameterIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Services that record nothing: both threads call them.
class QuietServices : public ModelServices {
public:
    QuietServices() : inst(std::make_unique<Instrument>()) {}
    Instrument* instrument(int slot) override { return slot == 0 ? inst.get() : nullptr; }
    std::unique_ptr<Instrument> inst;
};

} // namespace

// The user-interface thread sets and reads parameters while the audio thread
// applies controller automation to the same fields and reads them for its
// render; under ThreadSanitizer every shared field access must be atomic.
TEST(ParameterThreadsTest, SetterAndAutomationShareFieldsWithoutRaces)
{
    QuietServices services;
    Instrument& inst = *services.inst;
    for (int g = 0; g < 4; ++g) {
        Group* group = inst.addGroup(-1, 44100.0f, 120.0f);
        group->filter.type = 3;
        AutomationEntry* e = addAutomationEntry(group->automation, services, 116, kAutomationMidiController, 0, g, 0);
        e->setDelay(50.0f);
        e->midiCC = 7;
    }
    inst.publishAutomation();
    AutomationParameterTable table;
    InstrumentParameters params(services, table);

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        float sum = 0.0f;
        for (int block = 0; !stop.load(std::memory_order_relaxed); ++block) {
            inst.applyControllerAutomation(7, float(block % 128) / 127.0f);
            inst.processAutomationSmoothing();
            for (int g = 0; g < inst.numGroups; ++g) {
                Group& group = *inst.group(g);
                sum += std::atomic_ref<float>(group.filter.cutoff).load(std::memory_order_relaxed);
                sum += std::atomic_ref<float>(group.volume).load(std::memory_order_relaxed);
            }
        }
        EXPECT_GE(sum, 0.0f);
    });
    for (int i = 0; i < 2000; ++i) {
        params.set(0, ParameterId::cutoff, parameterWord(float(i % 100) / 100.0f), 0, 0, 0);
        params.set(0, ParameterId::volume, parameterWord(0.25f), 0, 1, 0);
        params.get(0, ParameterId::volume, kReadNormalised, 0, 2, 0);
    }
    stop = true;
    audio.join();
    EXPECT_GE(inst.group(0)->filter.cutoff, 0.0f);
}

// A form's edit tells the parameter's automation entries the knob's new
// position (id 277) and then sets the value, while the audio thread hands
// the same entries controller values through soft takeover and smoothing:
// the entries' takeover state and position are shared by both threads.
TEST(ParameterThreadsTest, EditsTellEntriesTheirValueBesideControllers)
{
    QuietServices services;
    Instrument& inst = *services.inst;
    inst.addGroup(-1, 44100.0f, 120.0f);
    for (int groupIndex : {-1, 0}) {
        AutomationList& list = groupIndex < 0 ? inst.automation : inst.group(0)->automation;
        AutomationEntry* e =
            addAutomationEntry(list, services, ParameterId::volume, kAutomationMidiController, 0, groupIndex, 0);
        e->setDelay(20.0f);
        e->midiCC = 7;
        e->softTakeOver = 1;
    }
    inst.publishAutomation();
    AutomationParameterTable table;
    InstrumentParameters params(services, table);

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        for (int block = 0; !stop.load(std::memory_order_relaxed); ++block) {
            inst.applyControllerAutomation(7, float(block % 128) / 127.0f);
            inst.processAutomationSmoothing();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const float position = float(i % 100) / 100.0f;
        for (int groupIndex : {-1, 0}) {
            params.set(0, ParameterId::automation_value, parameterWord(position), 0, groupIndex, ParameterId::volume);
            params.set(0, kNormalisedParameterBase + ParameterId::volume, parameterWord(position), 0, groupIndex, 0);
        }
    }
    stop = true;
    audio.join();
    EXPECT_GE(inst.masterVolume, 0.0f);
}

