#pragma once

#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/Filters/EqualiserFilter.h"
#include "Engine/Effects/Filters/VersatileFilter.h"

#include <new>

// A filter module of one kind in aligned heap memory, for the tests.
class ModuleBox {
public:
    explicit ModuleBox(int32_t kind, float rate = 44100.0f)
    {
        mMemory = ::operator new(maxDspModuleSize(), std::align_val_t(64));
        mModule = constructDspModule(kind, mMemory);
        if (mModule) {
            mModule->setSampleRate(rate);
        }
    }
    // A copy of another module, as a voice takes it.
    explicit ModuleBox(const DspModule& other)
    {
        mMemory = ::operator new(maxDspModuleSize(), std::align_val_t(64));
        mModule = other.copyInto(mMemory);
    }
    ~ModuleBox()
    {
        if (mModule) {
            mModule->~DspModule();
        }
        ::operator delete(mMemory, std::align_val_t(64));
    }
    ModuleBox(const ModuleBox&) = delete;
    ModuleBox& operator=(const ModuleBox&) = delete;

    DspModule* get() const { return mModule; }
    DspModule* operator->() const { return mModule; }
    DspModule& operator*() const { return *mModule; }
    template <class T>
    T& as() const
    {
        return static_cast<T&>(*mModule);
    }

private:
    void* mMemory = nullptr;
    DspModule* mModule = nullptr;
};

// Every filter and equaliser kind.
inline constexpr int32_t kAllModuleKinds[] = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Sets cutoff and resonance, or for an equaliser every band to 1 kHz,
// one octave, gain 2. The versatile filter gets the resonance on all three
// stages, shifts of a fifth, every stage fully wet.
inline void configure(DspModule& module, float cutoff, float resonance)
{
    if (module.mIsEqualiser) {
        auto& eq = static_cast<EqualiserFilter&>(module);
        for (int32_t b = 0; b < eq.mBandCount; ++b) {
            eq.setBand(b, 1000.0f * (b + 1), 1.0f, 2.0f);
        }
    } else if (module.mKind == kKindVersatile) {
        auto& f = static_cast<VersatileFilter&>(module);
        f.updateCoefficients(cutoff, resonance);
        f.setShiftB(7.0f / 80.0f);
        f.setShiftC(7.0f / 80.0f);
        for (int s = 0; s < 3; ++s) {
            f.setStageResonance(s, resonance);
            f.setStageType(s, 0.25f * s);
            f.setStageAmount(s, 1.0f);
        }
        f.setOutputLevel(0.5f);
        f.resetState();
    } else {
        module.updateCoefficients(cutoff, resonance);
    }
}
