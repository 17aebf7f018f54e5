/*
 * Every body casts to the concrete Derived, so one template serves all cutoff filters without
 * their repeating it. A block goes from process into the control law of Base, while the other two
 * setters end any glide by making the current and target cutoffs equal.
 */
#pragma once

#include "Engine/Effects/Filters/CutoffFilter.h"

// The members of CutoffFilter, for the source file that instantiates it.

template <class Derived, class Base>
DspModule* CutoffFilter<Derived, Base>::copyInto(void* memory) const
{
    return new (memory) Derived(static_cast<const Derived&>(*this));
}

template <class Derived, class Base>
size_t CutoffFilter<Derived, Base>::objectSize() const noexcept
{
    return sizeof(Derived);
}

template <class Derived, class Base>
void CutoffFilter<Derived, Base>::process(const AudioBlock& block) noexcept
{
    auto& self = static_cast<Derived&>(*this);
    if (block.right)
        Base::template runControlLaw<2>(self, block.left, block.right, block.frames);
    else
        Base::template runControlLaw<1>(self, block.left, nullptr, block.frames);
}

template <class Derived, class Base>
void CutoffFilter<Derived, Base>::holdModulation(float cutoffOffset, float resonanceOffset) noexcept
{
    // As the modulated mode: no glide, the offsets on the target cutoff.
    this->mCurrentCutoff = this->mTargetCutoff;
    // The offsets enter only the design, never the stored cutoff or resonance, so repeated calls
    // do not add up.
    Base::designFor(static_cast<Derived&>(*this), this->mTargetCutoff + cutoffOffset, this->mResonance + resonanceOffset);
}

template <class Derived, class Base>
void CutoffFilter<Derived, Base>::updateCoefficients(float cutoff, float resonance) noexcept
{
    this->mTargetCutoff = this->mCurrentCutoff = cutoff;
    this->mResonance = resonance;
    // The direct design below leaves no record, so an old one could wrongly match a later control
    // frame.
    this->forgetDesign();
    static_cast<Derived&>(*this).computeCoefficients(cutoff, resonance);
}
