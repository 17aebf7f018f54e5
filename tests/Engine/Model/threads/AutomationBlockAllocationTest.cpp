/*
 * Counts heap allocations while controller values, host values and smoothing run over a prepared
 * instrument, and expects none. Replaced global operators feed one counter; the test builds and
 * publishes its automation entries, reads the counter, runs 200 blocks and reads it again.
 */
#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModelServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

// Every allocation of this test program is counted, so the audio thread's
// automation work can be shown to make none.
namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failed allocation, so at least one byte
    // is asked for.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}

// The operators above take their memory from malloc, so delete has to be replaced to give it back
// with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

class OneInstrument : public ModelServices {
public:
    OneInstrument() : inst(std::make_unique<Instrument>()) {}
    Instrument* instrument(int slot) override { return slot == 0 ? inst.get() : nullptr; }
    std::unique_ptr<Instrument> inst;
};

} // namespace

TEST(AutomationBlockAllocationTest, ControllerValuesAndSmoothingAllocateNothing)
{
    OneInstrument services;
    Instrument& inst = *services.inst;
    const int tags[] = {2, 116, 117, 40, 109, 126, 152, 158, 72, 30};
    for (int g = 0; g < 3; ++g) {
        Group* group = inst.addGroup(-1, 44100.0f, 120.0f);
        group->grain.type = kGrainToneMachine;
        for (int tag : tags) {
            AutomationEntry* e = addAutomationEntry(group->automation, services, tag, kAutomationMidiController, 0, g, 1);
            ASSERT_NE(e, nullptr) << tag;
            e->setDelay(30.0f);
            // The blocks below send to the same tag % 128, so each entry's controller gets values;
            // 158 and 30 both land on controller 30.
            e->midiCC = tag % 128;
            e->softTakeOver = tag % 2;
        }
    }
    AutomationEntry* host = addAutomationEntry(inst.automation, services, 116, kAutomationHost, 0, -1, 0);
    host->midiCC = 5;
    // Publishing comes before the count is read, so any memory it needs stays out of the
    // measurement.
    inst.publishAutomation();
    const long before = gAllocations.load();
    for (int block = 0; block < 200; ++block) {
        for (int tag : tags)
            inst.applyControllerAutomation(tag % 128, float(block % 17) / 16.0f);
        inst.applyHostAutomation(5, float(block % 9) / 8.0f);
        inst.processAutomationSmoothing();
    }
    EXPECT_EQ(gAllocations.load(), before);
    // The count does see allocations.
    auto probe = std::make_unique<int>(1);
    // Deleting never lowers the counter, so the probe accounts for the whole difference. Without
    // it, a counter that never moved would pass the check above.
    EXPECT_EQ(gAllocations.load(), before + 1);
}
