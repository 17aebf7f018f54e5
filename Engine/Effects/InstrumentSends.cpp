/*
 * Creates an instrument's send effects, publishes sends and inserts together as one set, and
 * applies the settings carried by that set. updateSendEffects either updates the published sends
 * in place or fills a stage and hands it to publishInstrumentEffects, which the insert chain uses
 * as well. The new objects are configured before the exchange; objects already published receive
 * the settings through applyPublishedEffectSettings, either at the render's next block or at once.
 * The set's settingsApplied flag links the two steps, so that each published set is applied once.
 */
#include "Engine/Effects/InstrumentSends.h"

#include "Engine/Effects/Sends/DelayEffect.h"
#include "Engine/Effects/EffectSettingsApply.h"
#include "Engine/Effects/Inserts/FilterEffect.h"
#include "Engine/Effects/InstrumentInsertChain.h"
#include "Engine/Effects/Sends/ModulatedDelayEffect.h"
#include "Engine/Effects/Sends/PhaserEffect.h"
#include "Engine/Effects/Sends/ReverbEffect.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModelServices.h"

#include <memory>
#include <new>

#include <type_traits>

namespace {

// Chooses the construction route at compile time: a class that accepts ZeroFilledStorage skips the
// reset that setSampleRate would bring, the others go through it. Null means that either the
// object or its scratch buses could not be had.
template <class Send>
Send* createSend(ObjectBlock<Effect>& block, float sampleRate, int32_t blockFrames)
{
    Send* send = nullptr;
    if constexpr (std::is_constructible_v<Send, ZeroFilledStorage>) {
        // Built in zeroed memory the effect is in its reset state already,
        // its line untouched: only the rate is new.
        send = block.emplace<Send>(ZeroFilledStorage{});
        if (send)
            send->setSampleRateValue(sampleRate);
    } else {
        send = block.emplace<Send>();
        if (send)
            send->setSampleRate(sampleRate);
    }
    if (!send) {
        return nullptr;
    }
    if (!send->allocateScratch(blockFrames)) {
        // An object without scratch buses is removed again, so the empty slot is later counted as
        // missing instead of being published.
        block.clear();
        return nullptr;
    }
    return send;
}

// Creates send k in the block (user-interface thread).
bool createSendOfKind(ObjectBlock<Effect>& block, int k, float sampleRate, int32_t blockFrames)
{
    switch (k) {
    case kSendDelay: return createSend<DelayEffect>(block, sampleRate, blockFrames) != nullptr;
    case kSendChorus: return createSend<ChorusEffect>(block, sampleRate, blockFrames) != nullptr;
    case kSendFlanger: return createSend<FlangerEffect>(block, sampleRate, blockFrames) != nullptr;
    case kSendPhaser: return createSend<PhaserEffect>(block, sampleRate, blockFrames) != nullptr;
    case kSendReverb: return createSend<ReverbEffect>(block, sampleRate, blockFrames) != nullptr;
    default: return false;
    }
}

// The flags are read through relaxedLoad because sendsWithoutEffect passes the live instrument,
// not a copy of its settings.
bool sendIsOn(const InstrumentEffectSettings& settings, int k)
{
    switch (k) {
    case kSendDelay: return relaxedLoad(settings.delay.on) != 0;
    case kSendChorus: return relaxedLoad(settings.chorus.on) != 0;
    case kSendFlanger: return relaxedLoad(settings.flanger.on) != 0;
    case kSendPhaser: return relaxedLoad(settings.phaser.on) != 0;
    case kSendReverb: return relaxedLoad(settings.reverb.on) != 0;
    default: return false;
    }
}

// An absent object is reported only for a send that is on; one that is off needs none and gives 0.
// Switching off clears just the enabled flag, so the object and its delay line remain for the next
// time.
template <class Send, class Settings, class Apply>
uint32_t applySend(Effect* object, const Settings& settings, uint32_t bit, Apply&& apply)
{
    if (!settings.on) {
        if (object) {
            static_cast<SendEffectBase*>(object)->mEnabled = 0;
        }
        return 0;
    }
    if (!object) {
        return bit;
    }
    auto* send = static_cast<Send*>(object);
    send->setReturnLevel(settings.returnLevel);
    send->mBypass = settings.bypass;
    apply(*send);
    // Enabled last, once return level, bypass and the effect's own settings are in place.
    send->mEnabled = 1;
    return 0;
}

// The send part of the InPlace update: every send that is on takes its
// settings and is enabled, every other is disabled; a bit for each send that
// is on but has no object.
uint32_t applySendSettings(Effect* const (&sends)[kNumSendEffects], const InstrumentEffectSettings& s,
                           float tempo) noexcept
{
    uint32_t missing = 0;
    missing |= applySend<DelayEffect>(sends[kSendDelay], s.delay, kSendMissingDelay,
                                      [&](DelayEffect& e) { e.applySettings(s.delay, tempo); });
    missing |= applySend<ChorusEffect>(sends[kSendChorus], s.chorus, kSendMissingChorus,
                                       [&](ChorusEffect& e) { e.applySettings(s.chorus, tempo); });
    missing |= applySend<FlangerEffect>(sends[kSendFlanger], s.flanger, kSendMissingFlanger,
                                        [&](FlangerEffect& e) { e.applySettings(s.flanger, tempo); });
    missing |= applySend<PhaserEffect>(sends[kSendPhaser], s.phaser, kSendMissingPhaser,
                                       [&](PhaserEffect& e) { e.applySettings(s.phaser, tempo); });
    // The reverb is the one send whose settings take no tempo.
    missing |= applySend<ReverbEffect>(sends[kSendReverb], s.reverb, kSendMissingReverb,
                                       [&](ReverbEffect& e) { e.applySettings(s.reverb); });
    return missing;
}

// Both parts of the InPlace update over a set's objects from its settings.
bool applySetSettings(Effect* const (&inserts)[kNumInsertEffects + 1], Effect* const (&sends)[kNumSendEffects],
                      const InstrumentEffectSet& set) noexcept
{
    const bool complete = applyInsertSettings(inserts, set.settings, set.sampleRate, EffectUpdate::InPlace);
    // The missing bits are dropped, because in a stage an empty slot merely means that this kind
    // is not being replaced. updateSendEffects finds missing sends by its own count.
    applySendSettings(sends, set.settings, set.tempo);
    return complete;
}

} // namespace

// False has two meanings: without a set nothing was published and the stage is freed with its
// objects; with a filter module that could not be built, the rest was published all the same.
bool publishInstrumentEffects(ModelServices& services, Instrument& instrument,
                              std::unique_ptr<InstrumentEffectStage> stage, float sampleRate, float tempo)
{
    stage->set.reset(new (std::nothrow) InstrumentEffectSet);
    if (!stage->set) {
        return false;
    }
    InstrumentEffectSet& set = *stage->set;
    set.settings = relaxedCopy(instrument);
    set.sampleRate = sampleRate;
    set.tempo = tempo;
    // Marks the set as not yet applied, which is what makes applyPublishedEffectSettings act on
    // it.
    set.settingsApplied.store(0, std::memory_order_relaxed);
    // New objects take the settings before any block can see them; those
    // already published take them from the set.
    Effect* inserts[kNumInsertEffects + 1] = {};
    Effect* sends[kNumSendEffects] = {};
    for (int kind = kInsertCompressor; kind <= kInsertDistortion; ++kind) {
        inserts[kind] = stage->inserts[kind].object();
    }
    for (int k = 0; k < kNumSendEffects; ++k) {
        sends[k] = stage->sends[k].object();
    }
    // The filter's module is built here, off to the side, if it needs one.
    bool complete = true;
    if (auto* filter = static_cast<InsertEffect*>(inserts[kInsertFilter])) {
        // A positive rate given here, ahead of the module, also keeps applyInsertSettings below
        // from resetting the filter again, since that resets only effects without a rate.
        if (!(filter->mSampleRate > 0.0f)) {
            filter->setSampleRate(sampleRate);
        }
        // This is the one Allocate step. applySetSettings then runs with InPlace, which builds
        // nothing, so the module has to exist by then.
        complete = applyTo(set.settings.filterFx, static_cast<FilterEffect&>(*filter), EffectUpdate::Allocate);
    }
    // The result is ignored on purpose: it is false whenever one of the seven insert slots of the
    // stage is empty, which is normal when only some kinds are replaced.
    applySetSettings(inserts, sends, set);
    const bool applyNow = !services.renderAppliesEffectSettings(instrument);
    // publishEffects hands back what was replaced, and it goes to services instead of being
    // destroyed here.
    services.retireInstrumentEffects(instrument.publishEffects(std::move(stage)));
    if (applyNow) {
        applyPublishedEffectSettings(instrument);
    }
    return complete;
}

// A second call on the same set finds the flag set and returns false without touching the effects.
// The flag is set even if some effect was absent, so another attempt comes with the next published
// set.
bool applyPublishedEffectSettings(const Instrument& instrument) noexcept
{
    const InstrumentEffectSet& set = instrument.effects();
    if (set.settingsApplied.load(std::memory_order_relaxed)) {
        return false;
    }
    applySetSettings(set.inserts, set.sends, set);
    set.settingsApplied.store(1, std::memory_order_relaxed);
    return true;
}

namespace {

// A bit (1u << k) for every send that is on but has no published effect.
uint32_t sendsWithoutEffect(const Instrument& instrument) noexcept
{
    uint32_t missing = 0;
    for (int k = 0; k < kNumSendEffects; ++k) {
        if (sendIsOn(instrument, k) && !instrument.effects().sends[k]) {
            missing |= 1u << k;
        }
    }
    return missing;
}

} // namespace

uint32_t updateSendEffects(ModelServices& services, Instrument& instrument, float sampleRate, float tempo,
                           int32_t blockFrames, EffectUpdate update)
{
    if (update == EffectUpdate::InPlace) {
        return applySendSettings(instrument.effects().sends, relaxedCopy(instrument), tempo);
    }
    std::unique_ptr<InstrumentEffectStage> stage(new (std::nothrow) InstrumentEffectStage);
    if (stage) {
        const uint32_t toBuild = sendsWithoutEffect(instrument);
        for (int k = 0; k < kNumSendEffects; ++k) {
            // If bits 1 and 4 are set (18), the sends k = 1 and k = 4 are built. Should the second
            // fail, the count after publishing gives 16, which is kSendMissingReverb.
            if (toBuild >> k & 1u) {
                // The result can be ignored, because a send that failed leaves its slot empty and
                // is found by the count below.
                createSendOfKind(stage->sends[k], k, sampleRate, blockFrames);
            }
        }
        publishInstrumentEffects(services, instrument, std::move(stage), sampleRate, tempo);
    }
    // Counted again from the published set, so it reports failed sends as well as a stage or set
    // that could not be allocated.
    const uint32_t missing = sendsWithoutEffect(instrument);
    instrument.unbuiltSends = static_cast<uint8_t>(missing);
    return missing;
}

void setInstrumentSampleRate(Instrument& instrument, float sampleRate)
{
    const InstrumentEffectSet& set = instrument.effects();
    for (Effect* send : set.sends) {
        if (send) {
            // setSampleRateValue is used instead of setSampleRate because the latter would reset
            // the effect and cut off what is still sounding in its line.
            send->setSampleRateValue(sampleRate);
        }
    }
    for (Effect* insert : set.inserts) {
        if (insert) {
            insert->setSampleRateValue(sampleRate);
        }
    }
    for (int g = 0; g < instrument.numGroups; ++g) {
        if (Group* group = instrument.group(g)) {
            group->sampleRate = sampleRate;
        }
    }
}

// An index outside the send array gives null, the same answer as a send that has not been created.
SendEffectBase* instrumentSendEffect(const Instrument& instrument, int k) noexcept
{
    if (k < 0 || k >= kNumSendEffects) {
        return nullptr;
    }
    return static_cast<SendEffectBase*>(instrument.effects().sends[k]);
}
