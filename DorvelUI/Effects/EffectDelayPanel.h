#pragma once

// Form source: resources/forms/14.form
#include "DorvelUI/Effects/EffectPanel.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/ParameterMapping.h"


namespace vgl {
class ButtonMenu;
class Selector;
class Switch;
class ValueEdit;
} // namespace vgl

namespace dorvel {

// The instrument's delay: its time, free or as a note value at the song
// tempo, its feedback and return level, and the delay presets.
class DelayPanel : public EffectPanel {
public:
    enum ControlId : int32_t {
        kTimeKnob = 3,
        kFeedbackKnob = 4,
        kTimeField = 9,
        kFeedbackField = 10,
        kReturnSlider = 13,
        kPresetMenu = 14,
        kNoteMenu = 16,
        kSyncSwitch = 17,
    };
    static constexpr const char* kPresetFolder = "insert effects\\delay";
    static constexpr int32_t kNoteItems = 14;
    // The longest delay time there is, in milliseconds.
    static constexpr float kMaxTimeMs = 25000.0f;
    // The time and feedback show with texts of their own (a synced time the
    // knob cannot reach, the feedback in percent).
    static constexpr FormParameter kParameters[] = {
        knobRow(kTimeKnob, ParameterId::dl_time, ParameterLevel::Instrument).followingHostOrMidi().shownByTheForm(),
        fieldRow(kTimeField, ParameterId::dl_time, ParameterLevel::Instrument),
        knobRow(kFeedbackKnob, ParameterId::dl_feedback, ParameterLevel::Instrument)
            .followingHostOrMidi()
            .shownByTheForm(),
        percentFieldRow(kFeedbackField, ParameterId::dl_feedback, ParameterLevel::Instrument),
        knobRow(kReturnSlider, ParameterId::dl_return, ParameterLevel::Instrument)
            .followingHostOrMidi()
            .resettingTo(kUnityGainPosition),
    };

    static void registerKind();

    void bindControls() override;
    bool handleEvent(uint32_t code, void* data) override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    void onOptionsChanged() override;
    bool isEditing() const override { return isTyping(mTimeField) || isTyping(mFeedbackField); }
    void refresh();
    void updateControls(vgl::Control* except);
    void loadPresetList();
    // The menu code (1..15) of a note length in quarter notes; 5 (a
    // quarter) for lengths the menu does not hold.
    static int32_t noteCodeOfLength(float length);

private:
    void autoEnable();
    void beforeParameterCommit(const FormParameter&) override { autoEnable(); }
    void applyPreset();

    vgl::ValueEdit* mTimeField = nullptr;
    vgl::ValueEdit* mFeedbackField = nullptr;
    vgl::ButtonMenu* mPresetMenu = nullptr;
    vgl::ButtonMenu* mNoteMenu = nullptr;
    vgl::Switch* mSyncSwitch = nullptr;
    bool mBound = false;
};

} // namespace dorvel
