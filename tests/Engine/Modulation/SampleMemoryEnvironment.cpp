/*
 * Keeps one FakeSampleMemoryScope alive from before the first test until after the last;
 * sampleMemory() dereferences it, so call it only in between.
 */
#include "ModulationTestSupport.h"

#include <gtest/gtest.h>

namespace {

class SampleMemoryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { scope = new FakeSampleMemoryScope(); }
    void TearDown() override
    {
        delete scope;
        scope = nullptr;
    }
    FakeSampleMemoryScope* scope = nullptr;
};

// GoogleTest owns the registered object and deletes it.
SampleMemoryEnvironment* environment =
    static_cast<SampleMemoryEnvironment*>(::testing::AddGlobalTestEnvironment(new SampleMemoryEnvironment));

} // namespace

FakeSampleMemory& modtest::sampleMemory()
{
    return environment->scope->system;
}
