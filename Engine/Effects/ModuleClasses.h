/*
 * Turns a module kind known at run time into a class known at compile time. A caller passes a
 * kind, a fallback result and a generic callable; the matching switch branch calls the callable
 * once with the class as its template argument and hands its result back. The two functions share
 * this shape but cover separate ranges of kinds, so a caller picks the one for its category or
 * tries both.
 */
#pragma once

#include "Engine/Effects/Inserts/CompressorEffect.h"
#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/Filters/EqualiserFilter.h"
#include "Engine/Effects/Inserts/FilterEffect.h"
#include "Engine/Effects/Filters/FourPoleFilters.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/Filters/Lp6PoleFilter.h"
#include "Engine/Effects/Filters/OnePoleFilters.h"
#include "Engine/Effects/Filters/PhaserFilter.h"
#include "Engine/Effects/Filters/SampleAndHoldFilter.h"
#include "Engine/Effects/Inserts/ShaperEffect.h"
#include "Engine/Effects/Filters/TwoPoleFilters.h"
#include "Engine/Effects/Filters/VersatileFilter.h"
#include "Engine/Effects/Filters/VowelFilters.h"

// The one table from a module kind to its class. f is a generic callable,
// called as f.template operator()<Class>(); a kind without a class gives
// `otherwise`.

// Filter and equaliser kinds 14..31.
template <class Result, class F>
Result withDspModuleClass(int32_t kind, Result otherwise, F&& f)
{
    // Every branch is compiled whatever kinds occur at run time, so the callable must accept all
    // 18 classes and return something convertible to Result. Result is deduced from the fallback,
    // so a plain nullptr there needs Result named explicitly.
    switch (kind) {
    case kKindLp1Pole: return f.template operator()<Lp1PoleFilter>();
    case kKindHp1Pole: return f.template operator()<Hp1PoleFilter>();
    case kKindHp2Pole: return f.template operator()<Hp2PoleFilter>();
    case kKindLp2Pole: return f.template operator()<Lp2PoleFilter>();
    case kKindBp2Pole: return f.template operator()<Bp2PoleFilter>();
    case kKindBp4Pole: return f.template operator()<Bp4PoleFilter>();
    case kKindBr4Pole: return f.template operator()<Br4PoleFilter>();
    case kKindLp4Pole: return f.template operator()<Lp4PoleFilter>();
    case kKindHp4Pole: return f.template operator()<Hp4PoleFilter>();
    case kKindPhaser: return f.template operator()<PhaserFilter>();
    case kKindVowelA: return f.template operator()<VowelAFilter>();
    case kKindVowelB: return f.template operator()<VowelBFilter>();
    case kKindSampleAndHold: return f.template operator()<SampleAndHoldFilter>();
    case kKindVersatile: return f.template operator()<VersatileFilter>();
    case kKindLp6Pole: return f.template operator()<Lp6PoleFilter>();
    case kKindEq1Band: return f.template operator()<Eq1BandFilter>();
    case kKindEq2Band: return f.template operator()<Eq2BandFilter>();
    case kKindEq3Band: return f.template operator()<Eq3BandFilter>();
    // The callable is not run here, while the fallback was already evaluated by the caller for
    // every kind.
    default: return otherwise;
    }
}

// Insert effect kinds 37..43.
template <class Result, class F>
Result withInsertEffectClass(int32_t kind, Result otherwise, F&& f)
{
    // The callable is not stored, so it may refer to locals of its caller.
    switch (kind) {
    case kKindDistortion: return f.template operator()<DistortionEffect>();
    case kKindLofi: return f.template operator()<LofiEffect>();
    case kKindCompressor: return f.template operator()<CompressorEffect>();
    case kKindFilterEffect: return f.template operator()<FilterEffect>();
    case kKindShaper: return f.template operator()<ShaperEffect>();
    case kKindStereo: return f.template operator()<StereoEffect>();
    case kKindInverter: return f.template operator()<InverterEffect>();
    default: return otherwise;
    }
}
