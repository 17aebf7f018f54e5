#pragma once

#include "Engine/Effects/Filters/DspModule.h"

// What every filter run by the cutoff control law has in the same form, as
// LfoBase does for the LFOs: its kind, its copy, the block through the
// control law (one channel or two) and a new steady cutoff and resonance
// designed at once. Derived is the concrete module class; it supplies kKind,
// computeCoefficients and filterFrames (see runControlLaw). Base is the
// module class it builds on. The members are defined in
// CutoffFilterMembers.h and instantiated once, in the filter's source file.
template <class Derived, class Base = DspModule>
class CutoffFilter : public Base {
public:
    CutoffFilter() { this->mKind = Derived::kKind; }

    DspModule* copyInto(void* memory) const override;
    size_t objectSize() const noexcept override;
    void process(const AudioBlock& block) noexcept override;
    void updateCoefficients(float cutoff, float resonance) noexcept override;
    bool holdsModulation() const noexcept override { return true; }
    void holdModulation(float cutoffOffset, float resonanceOffset) noexcept override;
};
