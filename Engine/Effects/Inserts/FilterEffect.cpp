/*
 * Runs one exchangeable filter module over the block and manages the aligned memory it lives in. A
 * change of kind builds the new module in the spare block and swaps it in, so the main block goes
 * straight from the old module to a finished one. Processing, reset, rate and parameter calls
 * reach the main block's module only.
 */
#include "Engine/Effects/Inserts/FilterEffect.h"

#include <new>
#include <utility>

DspModuleBlock::BuildResult DspModuleBlock::build(int32_t kind) noexcept
{
    // An unknown kind returns before release(), so the old module survives; running out of memory
    // comes after it and leaves the block empty.
    if (!isDspModuleKind(kind)) {
        return BuildResult::NoSuchKind;
    }
    release();
    mMemory = ::operator new(maxDspModuleSize(), std::align_val_t(64), std::nothrow);
    if (!mMemory) {
        return BuildResult::OutOfMemory;
    }
    mModule = constructDspModule(kind, mMemory);
    return BuildResult::Ok;
}

void DspModuleBlock::release() noexcept
{
    if (mModule) {
        // The module sits in raw memory, so its destructor is called by hand before the memory
        // goes back with the same alignment it was allocated with.
        mModule->~DspModule();
        mModule = nullptr;
    }
    if (mMemory) {
        ::operator delete(mMemory, std::align_val_t(64));
        mMemory = nullptr;
    }
}

void DspModuleBlock::swap(DspModuleBlock& other) noexcept
{
    // Only pointers change hands; the modules keep their addresses.
    std::swap(mMemory, other.mMemory);
    std::swap(mModule, other.mModule);
}

bool FilterEffect::setModuleKind(int32_t kind) noexcept
{
    DspModule* current = mMainBlock.module();
    if (current && current->mKind == kind) {
        return true;
    }
    // Either branch leaves the spare block empty. With kind 14 running and 20 in the spare, a
    // request for 16 destroys 20, builds 16 there and swaps: 16 runs and 14 waits.
    if (current) {
        mSpareBlock.release();
    } else {
        mMainBlock.swap(mSpareBlock);
    }
    if (!isDspModuleKind(kind)) {
        mMainBlock.swap(mSpareBlock);
        return true;
    }
    if (mSpareBlock.build(kind) != DspModuleBlock::BuildResult::Ok) {
        // As for a kind outside the range: the main block ends empty and the
        // displaced module waits in the spare block.
        mMainBlock.swap(mSpareBlock);
        return false;
    }
    DspModule* built = mSpareBlock.module();
    // Rate and kind are set before the swap, so the main block never holds a module without them.
    built->setSampleRate(usableSampleRate());
    built->mKind = static_cast<DspModuleKind>(kind);
    mMainBlock.swap(mSpareBlock);
    return true;
}

void FilterEffect::process(const AudioBlock& block) noexcept
{
    if (mExecutionOrder == 0 || block.frames <= 0) {
        return;
    }
    if (DspModule* m = mMainBlock.module()) {
        m->process(AudioBlock{block.left, block.right, block.frames});
    }
    // Also runs without a module, so level and gain still apply to the unfiltered signal.
    applyOutputStage(block);
}

void FilterEffect::reset() noexcept
{
    if (DspModule* m = mMainBlock.module()) {
        m->resetState();
    }
}

void FilterEffect::setSampleRateValue(float rate) noexcept
{
    InsertEffect::setSampleRateValue(rate);
    if (DspModule* m = mMainBlock.module()) {
        m->setSampleRateValue(rate);
    }
}

void FilterEffect::setParametersFrom(const InsertEffect& source) noexcept
{
    if (!sameKind(source)) {
        return;
    }
    const auto& other = static_cast<const FilterEffect&>(source);
    copyHeaderFrom(other);
    if (module() && other.module()) {
        module()->copyParameters(*other.module());
    }
}
