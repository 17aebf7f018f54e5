#pragma once

#include "Engine/Effects/DspModule.h"

// What every filter run by the cutoff control law has in the same form, as
// LfoBase does for the LFOs: the block through the control law (one channel
// or two) and a new steady cutoff and resonance designed at once. Derived
// supplies computeCoefficients and filterFrames (see runControlLaw); Base is
// the module class it builds on.
template <class Derived, class Base = DspModule>
class CutoffFilter : public Base {
public:
    void process(const AudioBlock& block) noexcept override
    {
        auto& self = static_cast<Derived&>(*this);
        if (block.right)
            Base::template runControlLaw<2>(self, block.left, block.right, block.frames);
        else
            Base::template runControlLaw<1>(self, block.left, nullptr, block.frames);
    }
    void updateCoefficients(float cutoff, float resonance) noexcept override
    {
        this->mTargetCutoff = this->mCurrentCutoff = cutoff;
        this->mResonance = resonance;
        this->forgetDesign();
        static_cast<Derived&>(*this).computeCoefficients(cutoff, resonance);
    }
};
