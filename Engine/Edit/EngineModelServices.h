#pragma once

#include "Engine/Model/ModelServices.h"

class EngineEditor;

// What the instrument model and the parameter setter ask of an engine, done
// on the user-interface thread by the engine's editing side: group
// run-time objects rebuilt and published (or, for a changed value, handed
// to the running objects), retired sets handed to the engine's retire queue,
// the edit lock, the sounding voices' refreshes, the instrument's effects
// published, and the sample work of a playback-mode change. Each editing
// side has one (EngineEditor::modelServices()); the automation entries
// running inside the engine's blocks have their own (EngineAutomationServices).
class EngineModelServices final : public ModelServices {
public:
    explicit EngineModelServices(EngineEditor& editor) : mEditor(editor) {}

    Instrument* instrument(int slot) override;
    float songTempo() const override;
    float sampleRate() const override;

    void markSlotDirty(int slot) override;
    void markVoicesForRefresh(int slot, int group) override;
    void refreshVoiceMix(int slot, int group) override;
    bool suspend() override;
    void resume() override;

    void rebuildGroup(Group& group, GroupParts parts) override;
    void retireGroupRuntime(std::unique_ptr<GroupRuntimeSet> set) override;
    bool modulatorHasSharedBuffer(const Group& group, int k) override;
    void ensureModulatorSharedBuffer(Group& group, int k) override;
    void refreshZoneSliceEngine(Zone& zone) override;

    void retireInstrumentEffects(std::unique_ptr<InstrumentEffectStage> retired) override;
    bool renderAppliesEffectSettings(const Instrument& instrument) override;
    void copySendLevelsToVoices(int slot, int group) override;
    void updateInstrumentInsertEffects(int slot) override;
    unsigned updateSendEffects(int slot) override;
    void updateTempoSyncFlag() override;

    void reloadSamples(int slot, int group, bool quiet) override;
    bool analyzeGroupSamples(int slot, int group, int groupCount, int index) override;
    int groupSliceState(int slot, int group) override;
    int soleZoneOfGroup(int slot, int group) override;
    void applyZoneParameter(int slot, int zone, float sensitivity) override;

    float filterDisplayValue(int slot, int group) override;
    bool versatileFilterValue(int slot, int group, int id, float& value) override;
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2) override;

private:
    EngineEditor& mEditor;
};
