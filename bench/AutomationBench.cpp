// Controller automation per audio block: changed controllers on 16
// instruments (one per MIDI channel) reach the entries listening to them
// through each instrument's published index, then the per-block smoothing
// step runs over all of them.

#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModelServices.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kInstruments = 16;
constexpr int kGroupsPerInstrument = 8;
constexpr int kEntriesPerGroup = 16;
constexpr int kControllers = 128;
constexpr int kBlockFrames = 512;
constexpr float kSampleRate = 44100.0f;

// The engine's side does nothing here: the measure is the entries' own work
// and the stores into the settings records.
class QuietServices : public ModelServices {
public:
    Instrument* instrument(int slot) override
    {
        return slot >= 0 && slot < kInstruments ? instruments[size_t(slot)].get() : nullptr;
    }
    std::vector<std::unique_ptr<Instrument>> instruments;
};

struct Rig {
    Rig()
    {
        const int tags[] = {2, 3, 40, 41, 59, 116, 117, 118, 109, 110, 113, 126, 139, 152, 158, 30};
        for (int s = 0; s < kInstruments; ++s) {
            auto inst = std::make_unique<Instrument>();
            for (int g = 0; g < kGroupsPerInstrument; ++g) {
                Group* group = inst->addGroup(-1, kSampleRate, 120.0f);
                group->grain.type = kGrainToneMachine;
                for (int e = 0; e < kEntriesPerGroup; ++e) {
                    AutomationEntry* entry = addAutomationEntry(group->automation, services, tags[e],
                                                                kAutomationMidiController, s, g, e % 4);
                    entry->setDelay(20.0f);
                    entry->midiCC = (g * kEntriesPerGroup + e) % kControllers;
                }
            }
            inst->setAutomationSampleRate(kSampleRate);
            inst->publishAutomation();
            services.instruments.push_back(std::move(inst));
        }
    }
    QuietServices services;
};

void BM_ControllerBlock(benchmark::State& state)
{
    Rig rig;
    const int changed = int(state.range(0));
    float value = 0.0f;
    for (auto _ : state) {
        value = value > 0.9f ? 0.0f : value + 0.1f;
        for (int c = 0; c < changed; ++c) {
            const int cc = c * kControllers / changed;
            for (auto& inst : rig.services.instruments)
                inst->applyControllerAutomation(cc, value);
        }
        for (auto& inst : rig.services.instruments)
            inst->processAutomationSmoothing();
        benchmark::ClobberMemory();
    }
    state.counters["blocks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * kBlockFrames, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_ControllerBlock)->Arg(1)->Arg(16)->Arg(128);
