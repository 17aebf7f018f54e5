#include "Engine/Effects/Inserts/CompressorEffect.h"
#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/EffectModulation.h"
#include "Engine/Effects/Inserts/FilterEffect.h"
#include "Engine/Effects/InstrumentInsertChain.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/Inserts/ShaperEffect.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Model/ModulationSettings.h"

#include "support/FakeSampleMemory.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class InstrumentInsertChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        storeFilterSampleRate(44100.0f);
        mInstrument.filterFx.filter.reset(3);
    }
    void TearDown() override { storeFilterSampleRate(44100.0f); }

    // Runs one block of a known pair through the chain.
    void runBlock(std::vector<float>& left, std::vector<float>& right)
    {
        processInsertEffects(mInstrument, AudioBlock{left.data(), right.data(), static_cast<int32_t>(left.size())});
    }

    // An inverter that swaps the channels and a shaper, both easy to see.
    void place(int kind, int32_t order, uint8_t bypass = 0)
    {
        InsertSettingsHead* head = mInstrument.insertSettings(kind);
        head->executionOrder = order;
        head->bypass = bypass;
    }

    FakeSampleMemoryScope mMemory;
    // No engine: replaced effects are freed at once, settings applied at once.
    ModelServices mServices;
    Instrument mInstrument;
};

} // namespace

TEST_F(InstrumentInsertChainTest, NothingActiveLeavesTheBufferBitForBit)
{
    place(kInsertDistortion, 2, 1); // in the chain but bypassed
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    std::vector<float> l = sig::whiteNoise(256, 1), r = sig::whiteNoise(256, 2);
    const std::vector<float> l0 = l, r0 = r;
    runBlock(l, r);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
}

TEST_F(InstrumentInsertChainTest, FirstUpdateBuildsSetsRatesAndResets)
{
    updateInsertEffects(mServices, mInstrument, 48000.0f);
    for (int kind = kInsertCompressor; kind <= kInsertDistortion; ++kind) {
        InsertEffect* e = instrumentInsertEffect(mInstrument, kind);
        ASSERT_NE(e, nullptr) << kind;
        EXPECT_EQ(e->mSampleRate, 48000.0f);
    }
    // A later update keeps a positive rate, whatever rate it is given.
    auto* lofi = static_cast<LofiEffect*>(instrumentInsertEffect(mInstrument, kInsertLofi));
    lofi->mHeldLeft = 0.25f;
    updateInsertEffects(mServices, mInstrument, 96000.0f);
    EXPECT_EQ(lofi->mSampleRate, 48000.0f);
    EXPECT_EQ(lofi->mHeldLeft, 0.25f);
}

TEST_F(InstrumentInsertChainTest, UpdateClearsEveryModulationInput)
{
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    const float entries[16] = {};
    auto* lofi = static_cast<LofiEffect*>(instrumentInsertEffect(mInstrument, kInsertLofi));
    auto* dist = static_cast<DistortionEffect*>(instrumentInsertEffect(mInstrument, kInsertDistortion));
    auto* shaper = static_cast<ShaperEffect*>(instrumentInsertEffect(mInstrument, kInsertShaper));
    attachInsertModulation(*lofi, kTargetBitdepth, entries);
    attachInsertModulation(*lofi, kTargetNoiselevel, entries);
    attachInsertModulation(*dist, kTargetDistortionIntensity, entries);
    attachInsertModulation(*shaper, kTargetShaper, entries);
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    for (int kind = kInsertCompressor; kind <= kInsertDistortion; ++kind) {
        EXPECT_FALSE(instrumentInsertEffect(mInstrument, kind)->isModulated()) << kind;
    }
}

TEST_F(InstrumentInsertChainTest, PositionsRunInOrderAndOneEffectPerPosition)
{
    // The inverter swaps the channels; the shaper at its maximum clips.
    // Inverter at 1 then shaper at 3: swap, then clip both.
    mInstrument.inverter.panorama = 1;
    mInstrument.shaper.shape = 0.5f;
    place(kInsertInverter, 1);
    place(kInsertShaper, 3);
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    std::vector<float> l = {0.1f}, r = {0.3f};
    runBlock(l, r);
    EXPECT_FLOAT_EQ(l[0], 1.0f);  // 0.3 clipped
    EXPECT_FLOAT_EQ(r[0], 0.64f); // 0.1 shaped

    // Compressor and inverter both at position 1: only the compressor runs.
    place(kInsertCompressor, 1);
    place(kInsertShaper, 0);
    mInstrument.compressor.threshold = 10.0f; // never compresses
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    std::vector<float> l2 = {0.1f}, r2 = {0.3f};
    runBlock(l2, r2);
    EXPECT_FLOAT_EQ(l2[0], 0.1f);
    EXPECT_FLOAT_EQ(r2[0], 0.3f);

    // A bypassed compressor does not hide the inverter at the same place.
    place(kInsertCompressor, 1, 1);
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    std::vector<float> l3 = {0.1f}, r3 = {0.3f};
    runBlock(l3, r3);
    EXPECT_FLOAT_EQ(l3[0], 0.3f);
    EXPECT_FLOAT_EQ(r3[0], 0.1f);
}

TEST_F(InstrumentInsertChainTest, GapsInThePositionsRunAscending)
{
    // Shaper (cubic at -0.5) at 5, inverter (phase) at 2: invert, then
    // shape; the shape is odd, so the order shows only with the output level
    // of the first: inverter at 2 with level 0.5, shaper at 7.
    mInstrument.inverter.phase = 1;
    mInstrument.inverter.outLevel = 0.5f;
    mInstrument.shaper.shape = -0.5f;
    place(kInsertInverter, 2);
    place(kInsertShaper, 7);
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    std::vector<float> l = {1.0f}, r = {0.5f};
    runBlock(l, r);
    float expected = -0.5f;
    ShaperEffect::shape(&expected, 1, -0.5f);
    EXPECT_FLOAT_EQ(l[0], expected);
}

TEST_F(InstrumentInsertChainTest, FilterRunsOnlyWithAnActiveModule)
{
    mInstrument.filterFx.executionOrder = 1;
    mInstrument.filterFx.filter.reset(3);
    mInstrument.filterFx.filter.cutoff = 0.0f; // a 44 Hz low-pass
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    ASSERT_NE(instrumentFilterEffect(mInstrument)->module(), nullptr);
    EXPECT_TRUE(filterEffectModuleActive(mInstrument));
    std::vector<float> l = sig::sine(512, 5000.0, 44100.0, 0.5f), r = l;
    runBlock(l, r);
    EXPECT_LT(sig::peakAbs(l.data() + 256, 256), 0.01);

    // The module's own bypass set: the filter does not run.
    mInstrument.filterFx.filter.bypass = 1;
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    EXPECT_FALSE(filterEffectModuleActive(mInstrument));
    std::vector<float> l2 = sig::sine(512, 5000.0, 44100.0, 0.5f), r2 = l2;
    const std::vector<float> l20 = l2;
    runBlock(l2, r2);
    EXPECT_EQ(l2, l20);
}

TEST_F(InstrumentInsertChainTest, MasterFilterNeedsItsEffectAndAnActiveModule)
{
    mInstrument.filterFx.executionOrder = 1;
    EXPECT_FALSE(isMasterFilterActive(mInstrument)) << "no effect built yet";
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    EXPECT_TRUE(isMasterFilterActive(mInstrument));
    mInstrument.filterFx.bypass = 1;
    EXPECT_FALSE(isMasterFilterActive(mInstrument));
    mInstrument.filterFx.bypass = 0;
    mInstrument.filterFx.filter.bypass = 1;
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    EXPECT_FALSE(isMasterFilterActive(mInstrument)) << "the module is switched off";
}

// The instrument's volume and pan reach the signal through the chain while
// it is active; they must be applied exactly once, whichever effect the
// model hands them to and whichever effects actually run.
TEST_F(InstrumentInsertChainTest, OutputGainsAreAppliedExactlyOnce)
{
    struct Case {
        const char* what;
        int32_t filterOrder;
        uint8_t filterBypass;      // the filter block's own bypass
        uint8_t moduleBypass;      // the inner filter settings' bypass
        int32_t compressorOrder;
        int32_t compressorModel;
        int32_t shaperOrder;
    } cases[] = {
        {"shaper alone", 0, 0, 0, 0, 0, 1},
        {"filter last, both flags clear", 2, 0, 0, 0, 0, 1},
        {"filter last, module bypassed", 2, 0, 1, 0, 0, 1},
        {"filter alone, module bypassed", 1, 0, 1, 0, 0, 0},
        {"filter last, own bypass set", 2, 1, 0, 0, 0, 1},
        {"compressor last with an unknown model", 0, 0, 0, 3, 7, 1},
        {"shaper beyond the chain", 0, 0, 0, 0, 0, 8},
    };
    for (const auto& c : cases) {
        Instrument instrument;
        instrument.filterFx.filter.reset(3);
        instrument.filterFx.filter.cutoff = 1.0f;
        instrument.filterFx.executionOrder = c.filterOrder;
        instrument.filterFx.bypass = c.filterBypass;
        instrument.filterFx.filter.bypass = c.moduleBypass;
        instrument.compressor.executionOrder = c.compressorOrder;
        instrument.compressor.model = c.compressorModel;
        instrument.compressor.threshold = 10.0f;
        instrument.shaper.executionOrder = c.shaperOrder;
        updateInsertEffects(mServices, instrument, 44100.0f);
        if (!instrument.hasActiveInsertEffects()) {
            continue; // the engine gives the gains to the voices instead
        }
        setInsertChainGains(instrument, 0.5f, 0.25f);
        std::vector<float> l(256, 0.0f), r(256, 0.0f);
        l[0] = r[0] = 1e-3f; // small, so every effect passes it as it is
        processInsertEffects(instrument, AudioBlock{l.data(), r.data(), 256});
        const double gl = sig::magnitudeAt(l, 0.0, 44100.0) / 1e-3;
        const double gr = sig::magnitudeAt(r, 0.0, 44100.0) / 1e-3;
        EXPECT_NEAR(gl, 0.5, 0.01) << c.what;
        EXPECT_NEAR(gr, 0.25, 0.005) << c.what;
        // Twice in a row: still once per block.
        std::vector<float> l2(256, 0.0f), r2(256, 0.0f);
        l2[0] = r2[0] = 1e-3f;
        processInsertEffects(instrument, AudioBlock{l2.data(), r2.data(), 256});
        EXPECT_NEAR(sig::magnitudeAt(l2, 0.0, 44100.0) / 1e-3, 0.5, 0.01) << c.what;
    }
}

TEST_F(InstrumentInsertChainTest, EmptyBlocksChangeNothing)
{
    place(kInsertInverter, 1);
    mInstrument.inverter.phase = 1;
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    std::vector<float> l = {0.3f}, r = {0.2f};
    processInsertEffects(mInstrument, AudioBlock{l.data(), r.data(), 0});
    EXPECT_EQ(l[0], 0.3f);
}

TEST_F(InstrumentInsertChainTest, WithoutAllocationMissingEffectsWait)
{
    place(kInsertInverter, 1);
    updateInsertEffects(mServices, mInstrument, 44100.0f, EffectUpdate::InPlace);
    EXPECT_EQ(instrumentInsertEffect(mInstrument, kInsertInverter), nullptr);
    // The chain runs without it and still applies the gains.
    setInsertChainGains(mInstrument, 0.5f, 0.5f);
    std::vector<float> l = {0.4f}, r = {0.4f};
    runBlock(l, r);
    EXPECT_FLOAT_EQ(l[0], 0.4f);
    updateInsertEffects(mServices, mInstrument, 44100.0f, EffectUpdate::Allocate);
    EXPECT_NE(instrumentInsertEffect(mInstrument, kInsertInverter), nullptr);
}

TEST_F(InstrumentInsertChainTest, MissingMemoryIsReported)
{
    mInstrument.filterFx.executionOrder = 1;
    mMemory.system.failAllocationsAfter = 3;
    EXPECT_FALSE(updateInsertEffects(mServices, mInstrument, 44100.0f));
    mMemory.system.failAllocationsAfter = -1;
    EXPECT_TRUE(updateInsertEffects(mServices, mInstrument, 44100.0f));
    for (int kind = kInsertCompressor; kind <= kInsertDistortion; ++kind) {
        EXPECT_NE(instrumentInsertEffect(mInstrument, kind), nullptr) << kind;
    }
    ASSERT_NE(instrumentFilterEffect(mInstrument)->module(), nullptr);
}

TEST_F(InstrumentInsertChainTest, SettingsChangesKeepRunState)
{
    place(kInsertCompressor, 1);
    mInstrument.compressor.threshold = 0.1f;
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    std::vector<float> l = sig::constant(4410, 0.9f), r = l;
    runBlock(l, r);
    auto* comp = static_cast<CompressorEffect*>(instrumentInsertEffect(mInstrument, kInsertCompressor));
    const double envelope = comp->mEnvelopeLeft;
    EXPECT_GT(envelope, 0.1);
    mInstrument.compressor.ratio = 0.5f;
    updateInsertEffects(mServices, mInstrument, 44100.0f);
    EXPECT_EQ(comp->mEnvelopeLeft, envelope);
}
