#pragma once

#include <cstdint>

class Instrument;

// What the parameter setter and the automation entries ask of the engine:
// its instruments, its song tempo and sample rate, and the refreshes that make
// the sounding result follow a changed setting. The engine implements it;
// every refresh here defaults to doing nothing.
//
// Threads: the parameter setter calls these on the user-interface thread.
// AutomationEntry::apply calls instrument(), songTempo() and the refreshes on
// the audio thread inside the engine's block, so the engine's implementation
// of those must not lock or allocate there (mark and defer the rebuilds).
class ParameterServices {
public:
    virtual ~ParameterServices() = default;

    // The instrument in slot 0..15; null for an empty slot or another number.
    virtual Instrument* instrument(int slot) = 0;
    virtual float songTempo() const { return 120.0f; }
    // The engine's sample rate, which automation smoothing times follow.
    virtual float sampleRate() const { return 44100.0f; }

    virtual void markSlotDirty(int /*slot*/) {}
    // group -1: every voice of the slot; slot -1: every voice.
    virtual void markVoicesForRefresh(int /*slot*/, int /*group*/) {}
    // Gains of the sounding voices after a level, pan or tune change.
    virtual void refreshVoiceMix(int /*slot*/, int /*group*/) {}
    // Bracket work the render must not see half done (the edit lock).
    // suspend answers whether the caller holds the lock; when it does not
    // (the render did not let go in time) the work must not run. Every
    // suspend, held or not, is paired with a resume.
    [[nodiscard]] virtual bool suspend() { return true; }
    virtual void resume() {}

    // Run-time objects of group g of the slot's instrument.
    virtual void rebuildGroupFilter(int /*slot*/, int /*group*/) {}
    virtual void rebuildGroupPlaybackEngine(int /*slot*/, int /*group*/) {}
    virtual void rebuildGroupInsertChain(int /*slot*/, int /*group*/) {}
    virtual void syncInternalModulator(int /*slot*/, int /*group*/, int /*index*/) {}
    virtual void syncExternalModulator(int /*slot*/, int /*group*/, int /*index*/) {}
    // After a group's send level changed: the instrument's send modes
    // follow (Instrument::updateEffectStates) and the sounding voices of the
    // group take its five send levels.
    virtual void copySendLevelsToVoices(int /*slot*/, int /*group*/) {}
    virtual void updateInstrumentInsertEffects(int /*slot*/) {}
    // Answers a mask of send effects to switch off: 1 delay, 2 chorus,
    // 4 flanger, 8 phaser, 16 reverb.
    virtual unsigned updateSendEffects(int /*slot*/) { return 0; }
    virtual void updateTempoSyncFlag() {}

    // The long work of a playback-engine change.
    virtual void reloadSamples(int /*slot*/, int /*group*/, bool /*quiet*/) {}
    // Analyses the group's samples for the tone or time machine; false when
    // the user cancelled. index counts the groups analysed in this call.
    virtual bool analyzeGroupSamples(int /*slot*/, int /*group*/, int /*groupCount*/, int /*index*/)
    {
        return true;
    }
    // 2 when a zone of the group has no slices.
    virtual int groupSliceState(int /*slot*/, int /*group*/) { return 0; }
    // The group's only zone; -1 for none or several.
    virtual int soleZoneOfGroup(int /*slot*/, int /*group*/) { return -1; }
    // Slices a zone that has no slices yet at its transients.
    virtual void applyZoneParameter(int /*slot*/, int /*zone*/, float /*sensitivity*/) {}

    // Values the running filter modules show: the cutoff as the editor reads
    // it, and the versatile filter's parameter of an id 5..15. False when the
    // level has no such module.
    virtual float filterDisplayValue(int /*slot*/, int /*group*/) { return 0.0f; }
    virtual bool versatileFilterValue(int /*slot*/, int /*group*/, int /*id*/, float& /*value*/) { return false; }

    // Echo of automation values to their source.
    virtual void sendMidiEvent(uint8_t /*status*/, uint8_t /*data1*/, uint8_t /*data2*/) {}
    virtual void hostAutomate(int /*index*/, float /*normalised*/) {}
};
