#include "Engine/Effects/InstrumentSends.h"

#include "Engine/Effects/DelayEffect.h"
#include "Engine/Effects/InstrumentInsertChain.h"
#include "Engine/Effects/ModulatedDelayEffect.h"
#include "Engine/Effects/PhaserEffect.h"
#include "Engine/Effects/ReverbEffect.h"
#include "Engine/Model/Instrument.h"

#include <type_traits>

namespace {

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
        block.clear();
        return nullptr;
    }
    return send;
}

template <class Send, class Settings, class Apply>
uint32_t updateSend(ObjectBlock<Effect>& block, const Settings& settings, float sampleRate, int32_t blockFrames,
                    EffectUpdate update, uint32_t bit, Apply&& apply)
{
    if (!settings.on) {
        if (block.holdsObject()) {
            static_cast<SendEffectBase*>(block.object())->mEnabled = 0;
        }
        return 0;
    }
    Send* send = static_cast<Send*>(block.object());
    if (!send) {
        if (update == EffectUpdate::InPlace) {
            return bit;
        }
        send = createSend<Send>(block, sampleRate, blockFrames);
        if (!send) {
            return bit;
        }
    }
    send->setReturnLevel(settings.returnLevel);
    send->mBypass = settings.bypass;
    apply(*send);
    send->mEnabled = 1;
    return 0;
}

} // namespace

uint32_t updateSendEffects(Instrument& instrument, float sampleRate, float tempo, int32_t blockFrames,
                           EffectUpdate update)
{
    ObjectBlock<Effect>* blocks = instrument.sendEffects;
    uint32_t missing = 0;
    missing |= updateSend<DelayEffect>(blocks[kSendDelay], instrument.delay, sampleRate, blockFrames, update,
                                       kSendMissingDelay,
                                       [&](DelayEffect& e) { e.applySettings(instrument.delay, tempo); });
    missing |= updateSend<ChorusEffect>(blocks[kSendChorus], instrument.chorus, sampleRate, blockFrames,
                                        update, kSendMissingChorus,
                                        [&](ChorusEffect& e) { e.applySettings(instrument.chorus, tempo); });
    missing |= updateSend<FlangerEffect>(blocks[kSendFlanger], instrument.flanger, sampleRate, blockFrames,
                                         update, kSendMissingFlanger,
                                         [&](FlangerEffect& e) { e.applySettings(instrument.flanger, tempo); });
    missing |= updateSend<PhaserEffect>(blocks[kSendPhaser], instrument.phaser, sampleRate, blockFrames,
                                        update, kSendMissingPhaser,
                                        [&](PhaserEffect& e) { e.applySettings(instrument.phaser, tempo); });
    missing |= updateSend<ReverbEffect>(blocks[kSendReverb], instrument.reverb, sampleRate, blockFrames,
                                        update, kSendMissingReverb,
                                        [&](ReverbEffect& e) { e.applySettings(instrument.reverb); });
    return missing;
}

void setInstrumentSampleRate(Instrument& instrument, float sampleRate)
{
    for (auto& block : instrument.sendEffects) {
        if (Effect* send = block.object()) {
            send->setSampleRateValue(sampleRate);
        }
    }
    constexpr int kInsertOrder[kNumInsertEffects] = {kInsertLofi,     kInsertShaper, kInsertStereo,    kInsertCompressor,
                                                     kInsertInverter, kInsertFilter, kInsertDistortion};
    for (int kind : kInsertOrder) {
        if (InsertEffect* effect = instrumentInsertEffect(instrument, kind)) {
            effect->setSampleRateValue(sampleRate);
        }
    }
    for (int g = 0; g < instrument.numGroups; ++g) {
        if (Group* group = instrument.group(g)) {
            group->sampleRate = sampleRate;
        }
    }
}

SendEffectBase* instrumentSendEffect(const Instrument& instrument, int k) noexcept
{
    if (k < 0 || k >= kNumSendEffects) {
        return nullptr;
    }
    return static_cast<SendEffectBase*>(instrument.sendEffects[k].object());
}
