#pragma once

// Form source: resources/forms/3.form
#include "DorvelUI/Forms/EditorForm.h"
#include "DorvelUI/Source/SourceViews.h"
#include "Engine/Model/ParameterMapping.h"
#include "vgl/GuiEvents.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class AutomationEntry;
class LocationPath;
class Zone;

namespace vgl {
class ButtonMenu;
class Label;
class LevelMonitor;
class PopupList;
class Selector;
class Switch;
class TextEdit;
class ValueEdit;
} // namespace vgl

namespace dorvel {

class SampleEditorView;
class SourcePanels;

// The top form of the main panel: the instrument header (instrument menu,
// name, MIDI channel, activity light, voices, memory, transport, options
// and About), the Source module (view switches, group menu and edit mode,
// tempo, tune or speed, tempo sync, retrigger, audition, slice mapping), the
// sample editor, the Source sub-panels and the instrument's volume fader
// with its meters. It turns committed control changes into engine edits and
// keeps its controls in step with the panel's slot, group and zone.
class SourceForm : public EditorForm {
public:
    enum ControlId : int32_t {
        kSourcePanelsControl = 5,
        kGlobalSwitch = 9,
        kSampleEditorControl = 12,
        kMemoryLabel = 13,
        kSamplerSwitch = 15,
        kBeatSwitch = 18,
        kTimeSwitch = 19,
        kEditModeMenu = 21,
        kNameField = 22,
        kLogoButton = 23,
        kLogo = 24,
        kGroupMenu = 25,
        kTempoDialogButton = 26,
        kMapSlicesSwitch = 27,
        kRetriggerSwitch = 28,
        kTransportSwitch = 29,
        kTempoSyncSwitch = 30,
        kPlaySwitch = 31,
        kTuneKnob = 34,
        kOptionsButton = 45,
        kVolumeFader = 50,
        kLeftMeter = 54,
        kRightMeter = 55,
        kTempoKnob = 58,
        kMidiChannelMenu = 65,
        kTuneField = 66,
        kActivityLight = 70,
        kZoneTempoField = 72,
        kVoiceField = 77,
        kTempoField = 81,
        kInstrumentMenu = 82,
    };
    enum ViewMode : int32_t { kViewSampler = 0, kViewBeat = 1, kViewTime = 2, kViewMappedSlices = 3 };
    enum EditMode : int32_t { kSingleEdit = 0, kMultiEdit = 1, kEditAll = 2 };
    // The instrument menu's two commands, before its separator and load list.
    enum InstrumentMenuItem : int32_t { kDeleteInstrumentItem = 0, kSaveInstrumentItem = 1 };

    static constexpr const char* kFormPath = "DorvelUI/SourceForm";
    // Where the load list looks below the library folder, and what it lists.
    static constexpr const char* kInstrumentsFolder = "Instruments";
    static constexpr const char* kInstrumentExtension = "qzi";
    // Folders nested deeper than this below the instruments folder are not
    // listed. Links back to a folder the scan came through are not followed.
    static constexpr int32_t kMaxBrowseDepth = 32;
    static constexpr float kDefaultTempo = 120.0f;
    // Below this the engine's tempo counts as unset.
    static constexpr float kMinTempo = 10.0f;
    static constexpr float kLogoGlowStep = 0.075f;
    static constexpr float kLogoGlowTop = 1.2f;
    static constexpr int32_t kActivityHoldTicks = 2;
    static constexpr float kMeterDecay = 0.75f;
    static constexpr int32_t kMeterScale = 256;
    static constexpr int32_t kPlayVelocity = 100;

    SourceForm();
    ~SourceForm() override;

    // Form
    bool handleEvent(uint32_t code, void* data) override;
    void bindControls() override;
    bool routeMouseEvent(uint32_t code, void* data) override;
    // EditorForm
    void onOptionsChanged() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    // Brings every control in line with the model (PanelRefreshFlags).
    void refresh(int32_t flags);
    // The fader, zone tempo and tune or speed from the model, except one.
    void syncKnobs(vgl::Control* except);
    void setViewMode(int32_t view);
    int32_t viewMode() const { return mViewMode; }
    void updateViewSwitches();
    int32_t editMode() const { return mGroupEditMode; }
    bool isEditAll() const { return mGroupEditMode == kEditAll; }
    void applyGroupSelection(bool leaveEditAll);
    void setControlsEnabled(bool on);
    void findAutomations();
    // A text or value is being typed: the panel plays no keyboard notes.
    bool isEditing() const;
    void sendSourceSubCommand(const char* text);
    void createSourcePanels();
    void attachToPanel();

    // The instrument menu, loading, saving and removing
    // (SourceFormInstrument.cpp).
    void rebuildInstrumentMenu();
    // Fills menu with the load list of folder; with a null menu it only
    // answers whether an instrument file lies anywhere below it.
    static bool scanInstrumentFolder(const LocationPath& folder, vgl::PopupList* menu);
    static int32_t compareNamesNoCase(const std::string* a, const std::string* b);
    // The library folder's instruments folder; empty without a library.
    static LocationPath instrumentsFolder();
    // Loads the file the menu's chosen items name (folders, then the file
    // name without extension) into slot.
    void loadFromList(int32_t slot, const std::vector<std::string>& names, bool batch);
    void newInstrument(int32_t slot);
    // Saves a slot through the save dialog; false when cancelled or failed.
    bool saveInstrument(int32_t slot);
    // The zone the panel's context names (the current zone when it names
    // none), with the zones made from its slices, and its group.
    void removeContextZone();

    // The sample editor, the timer and the keys (SourceFormTick.cpp).
    void setSampleEditor(SampleEditorView* view);
    SampleEditorView* sampleEditor() const { return mSampleEditor; }
    SourcePanels* sourcePanels() const { return mSourcePanels; }
    void updateSampleEditor();
    void refreshSampleEditor(bool force);
    void resetSampleEditorView();
    // A note, pitch bend or wheel change lights the activity light at the
    // next tick.
    void signalActivity() { mActivityPending = true; }
    // The next tick refreshes everything the form shows (refresh 31).
    void markForRefresh() { mRefreshPending = true; }
    // The instrument's volume on the fader and, in dB, in the Source panels.
    void showVolumeDb();
    void setMouseDown(bool down);
    void selectAllSlices(int32_t slot, int32_t zone);
    void onSampleEditorAction(const SampleEditorAction& action);
    void playSliceZone(int32_t zone, int32_t slice, bool on);
    void selectLoop(int32_t loop, bool force);
    // The memory display's text for a byte count.
    static std::string memoryText(uint32_t bytes);
    // What a meter shows for a held level (1.0 shows kMeterScale).
    static int32_t meterLevel(float held);
    // The note a computer key plays (by its physical key id and the held
    // modifiers), -1 for none.
    static int32_t computerKeyNote(int32_t physicalKey, uint32_t modifiers);

    // What the tick shows, for the tests.
    float logoGlow() const { return mLogoGlow; }
    float heldPeak(int32_t side) const { return side == 0 ? mPeakLeft : mPeakRight; }

private:
    struct EventContext;

    void bindAll();
    void configureKnob(vgl::Selector* knob, float defaultValue);
    bool resetByClick() const;
    EventContext eventContext(void* data);
    bool handleViewSwitch(int32_t id, const EventContext& c);
    bool handleInstrumentMenu(void* data);
    void rebuildGroupMenu();
    void showTempo(float tempo);
    void applyTempo(float tempo, vgl::Control* source);
    void setKnobParameter(int32_t id, float position, float value, int32_t group);
    void onTempoSync(const EventContext& c);
    void onPlaySwitch(const EventContext& c);
    void onTuneKnob(const EventContext& c);
    void onTuneField(const EventContext& c);
    void onVolumeFader();
    void sendVolumeText();
    void onName(const EventContext& c);
    void onGlobalSwitch(const EventContext& c);
    void onMapSlicesSwitch(const EventContext& c);
    void setGroupParameter(int32_t id, uint32_t word, int32_t group);
    void redrawSampleEditor();
    void tick();
    bool handleKeyDown(const vgl::KeyDownEvent& e);
    bool handleKeyUp(const vgl::KeyUpEvent& e);
    void showMemory();
    // A note of the panel's keyboard; one outside the keys it shows goes to
    // the engine directly.
    void playNote(int32_t key, bool on, bool ignoreLatch, bool select);

    bool mMouseDown = false;
    int32_t mViewMode = kViewSampler;
    int32_t mGroupEditMode = kSingleEdit;
    SampleEditorView* mSampleEditor = nullptr;
    SourcePanels* mSourcePanels = nullptr;
    bool mActivityPending = false;
    bool mRefreshPending = false;
    int32_t mActivityHold = 0;
    bool mControlsBound = false;

    vgl::ButtonMenu* mInstrumentMenu = nullptr;
    vgl::ButtonMenu* mEditModeMenu = nullptr;
    vgl::LevelMonitor* mLeftMeter = nullptr;
    vgl::LevelMonitor* mRightMeter = nullptr;
    vgl::Switch* mOptionsButton = nullptr;
    vgl::ButtonMenu* mGroupMenu = nullptr;
    vgl::Switch* mBeatSwitch = nullptr;
    vgl::Switch* mTimeSwitch = nullptr;
    vgl::Switch* mSamplerSwitch = nullptr;
    vgl::Selector* mVolumeFader = nullptr;
    vgl::Label* mMemoryLabel = nullptr;
    vgl::Switch* mTransportSwitch = nullptr;
    vgl::ValueEdit* mVoiceField = nullptr;
    vgl::ButtonMenu* mMidiChannelMenu = nullptr;
    vgl::Selector* mTempoKnob = nullptr;
    vgl::ValueEdit* mTempoField = nullptr;
    vgl::TextEdit* mNameField = nullptr;
    vgl::Selector* mTuneKnob = nullptr;
    vgl::Switch* mTempoSyncSwitch = nullptr;
    vgl::ValueEdit* mTuneField = nullptr;
    vgl::Switch* mTempoDialogButton = nullptr;
    vgl::ValueEdit* mZoneTempoField = nullptr;
    vgl::Switch* mPlaySwitch = nullptr;
    vgl::Switch* mGlobalSwitch = nullptr;
    vgl::Switch* mMapSlicesSwitch = nullptr;
    vgl::Switch* mActivityLight = nullptr;
    vgl::Switch* mRetriggerSwitch = nullptr;
    vgl::Selector* mLogo = nullptr;
    vgl::Switch* mLogoButton = nullptr;
    vgl::Control* mSourcePanelsControl = nullptr;

    ParameterMapping mVolumeMapping;
    ParameterMapping mSpeedMapping;
    ParameterMapping mTempoMapping;
    ParameterMapping mTuneMapping;
    AutomationEntry* mVolumeAutomation = nullptr;
    AutomationEntry* mSpeedAutomation = nullptr;
    AutomationEntry* mTuneAutomation = nullptr;
    float mPeakLeft = 0.0f;
    float mPeakRight = 0.0f;
    float mLogoGlow = -kLogoGlowStep;
    float mLogoGlowStep = kLogoGlowStep;
    std::string mMemoryText;
    int32_t mShownLoop = 0;
    // A slice zone an audition moved onto key 127, with the keys and the
    // start criterion it had, put back when the audition ends.
    struct AuditionedZone {
        const Zone* zone = nullptr;
        uint8_t rootKey = 0;
        uint8_t lowKey = 0;
        uint8_t highKey = 0;
        uint8_t sequencerOnly = 0;
    };
    AuditionedZone mAuditioned;
    // The note each computer key started, by physical key id (-1 none), so
    // that its release stops that note whatever modifiers are held then.
    std::array<int16_t, 256> mKeyNotes;
};

} // namespace dorvel
