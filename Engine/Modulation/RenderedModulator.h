/*
 * Maps a modulator's render calls onto one render template of the derived class, with the
 * operation fixed at compile time as a template argument. The casts hold only if Derived is the
 * class that inherits from this template with itself as the argument.
 */
#pragma once

#include "Engine/Modulation/Modulator.h"

#include <new>

// The members of RenderedModulator, for the source file that instantiates it.

template <class Derived, class Base>
Modulator* RenderedModulator<Derived, Base>::cloneInto(void* memory) const
{
    // Copy-constructs into the caller's memory, which must be large enough and aligned for
    // Derived. Nothing is allocated, so the copy has to be ended by a destructor call and not by
    // delete.
    return new (memory) Derived(static_cast<const Derived&>(*this));
}

template <class Derived, class Base>
void RenderedModulator<Derived, Base>::renderAmplitude(const AudioBlock& audio) noexcept
{
    auto& self = static_cast<Derived&>(*this);
    // A null right channel selects the mono form.
    if (audio.right)
        self.template render<RenderOp::AmpStereo>(audio.left, audio.right, audio.frames, 1, true);
    else
        self.template render<RenderOp::AmpMono>(audio.left, nullptr, audio.frames, 1, true);
}

template <class Derived, class Base>
void RenderedModulator<Derived, Base>::renderUnipolar(const ControlBlock& out) noexcept
{
    static_cast<Derived&>(*this).template render<RenderOp::Unipolar>(out.values, nullptr, out.frames, out.step,
                                                                     out.mode == WriteMode::Set);
}

template <class Derived, class Base>
void RenderedModulator<Derived, Base>::renderBipolar(const ControlBlock& out) noexcept
{
    static_cast<Derived&>(*this).template render<RenderOp::Bipolar>(out.values, nullptr, out.frames, out.step,
                                                                    out.mode == WriteMode::Set);
}

template <class Derived, class Base>
void RenderedModulator<Derived, Base>::renderPitchRatio(const ControlBlock& out) noexcept
{
    // The step is fixed at 1, so out.step has no effect on pitch ratios.
    static_cast<Derived&>(*this).template render<RenderOp::PitchRatio>(out.values, nullptr, out.frames, 1,
                                                                       out.mode == WriteMode::Set);
}
