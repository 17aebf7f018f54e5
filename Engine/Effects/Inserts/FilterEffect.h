#pragma once

#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/Effect.h"

// Aligned heap memory that holds at most one filter module; any kind fits.
class DspModuleBlock {
public:
    // Results of build(), numbered as the aligned blocks report them.
    enum class BuildResult : int32_t {
        Ok = 0,
        OutOfMemory = 1,
        NoSuchKind = 3,
    };

    DspModuleBlock() = default;
    ~DspModuleBlock() { release(); }
    DspModuleBlock(const DspModuleBlock&) = delete;
    DspModuleBlock& operator=(const DspModuleBlock&) = delete;

    // Builds a module of kind (14..31), replacing what the block held.
    BuildResult build(int32_t kind) noexcept;
    // Destroys the module and frees the memory.
    void release() noexcept;
    void swap(DspModuleBlock& other) noexcept;
    DspModule* module() const noexcept { return mModule; }
    bool holdsModule() const noexcept { return mModule != nullptr; }

private:
    void* mMemory = nullptr;
    DspModule* mModule = nullptr;
};

// Kind 40, "FXFilter": a filter or equaliser module standing in an insert
// chain, run over both channels. It owns its two module blocks, so it is never copied
// into a voice. The main block holds the module it runs; the spare block
// keeps the module that the last change of kind displaced.
class FilterEffect final : public InsertEffect {
public:
    FilterEffect() { mKind = kKindFilterEffect; }
    FilterEffect(const FilterEffect&) = delete;
    FilterEffect& operator=(const FilterEffect&) = delete;

    InsertEffect* copyInto(void*) const override { return nullptr; }
    size_t objectSize() const noexcept override { return sizeof(FilterEffect); }

    void process(const AudioBlock& block) noexcept override;
    void reset() noexcept override;
    void setSampleRateValue(float rate) noexcept override;
    void setParametersFrom(const InsertEffect& source) noexcept override;

    // Makes the main block hold a module of kind, or none for a kind outside
    // 14..31. A module of the same kind stays as it is. Returns false when a
    // new module could not be built; the main block then holds none.
    bool setModuleKind(int32_t kind) noexcept;

    DspModule* module() const noexcept { return mMainBlock.module(); }
    // Runs in the chain: holds a module whose own bypass is clear.
    bool hasActiveModule() const noexcept { return module() && !module()->mBypass; }

    DspModuleBlock mMainBlock;
    DspModuleBlock mSpareBlock;
};
