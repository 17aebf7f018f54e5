#pragma once

// Form source: resources/forms/1.form
#include "DorvelUI/Forms/EditorForm.h"

#include "Engine/Model/ParameterIds.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

class Group;
struct InternalModulator;

namespace vgl {
class ButtonMenu;
class Picture;
class Scope;
class Switch;
} // namespace vgl

namespace dorvel {

// A knob of internal modulator m of the group, following MIDI automation.
constexpr FormParameter modulatorKnobRow(int32_t control, int32_t parameter, int32_t m)
{
    return knobRow(control, parameter, ParameterLevel::Group).withModulator(m).followingMidi();
}

// The modulation quick editor: five fixed internal modulators of the
// current group (an AHDSR envelope, a decay-break-decay pitch envelope, two
// LFOs and an envelope follower) and the velocity intensity of external
// modulator 4, each with the curve the modulator plays. A section edits its
// modulator only while that has the type and first destination the section
// expects; imported groups may lay their modulators out otherwise.
class ModulationForm : public EditorForm {
public:
    enum Section : int32_t { kAhdsr = 0, kDbd = 1, kLfo1 = 2, kLfo2 = 3, kFollower = 4, kSections = 5 };

    enum ControlId : int32_t {
        kDbdRetrigger = 1,
        kAhdsrRetrigger = 2,
        kAhdsrDestination = 3,
        kLfo1Destination = 4,
        kLfo2Destination = 5,
        kFollowerDestination = 6,
        kLfo1Sync = 7,
        kLfo2Sync = 8,
        kLfo1Retrigger = 9,
        kLfo2Retrigger = 10,
        kLfo1Rectangle = 11,
        kLfo2Sawtooth = 12,
        kLfo1Sawtooth = 13,
        kLfo2Rectangle = 14,
        kLfo1Sine = 15,
        kLfo2Sine = 16,
        kDecay1Knob = 17,
        kBreakKnob = 18,
        kDecay2Knob = 19,
        kDbdAmountKnob = 20,
        kCurveKnob = 21,
        kAttackKnob = 22,
        kHoldKnob = 23,
        kDecayKnob = 24,
        kSustainKnob = 25,
        kReleaseKnob = 26,
        kVelocityKnob = 27,
        kAhdsrAmountKnob = 28,
        kLfo1RateKnob = 29,
        kLfo1AmountKnob = 30,
        kLfo2RateKnob = 31,
        kLfo2AmountKnob = 32,
        kFollowerAmountKnob = 33,
        kFollowerAttackKnob = 34,
        kFollowerDecayKnob = 35,
        kFollowerGainKnob = 36,
        kDbdArea = 73,
        kAhdsrArea = 74,
        kLfo1Area = 75,
        kLfo2Area = 76,
        kDbdScope = 77,
    };

    // External modulator whose first route the velocity knob scales.
    static constexpr int32_t kVelocityModulator = 4;

    // The parameter controls of each section, whose modulator is the
    // section's own (internal modulator 0..4); the velocity knob sits in the
    // AHDSR section. Every knob but the velocity follows MIDI automation.
    static constexpr FormParameter kAhdsrParameters[] = {
        modulatorKnobRow(kCurveKnob, ParameterId::atkCurve, kAhdsr),
        modulatorKnobRow(kAttackKnob, ParameterId::attack, kAhdsr),
        modulatorKnobRow(kHoldKnob, ParameterId::hold, kAhdsr),
        modulatorKnobRow(kDecayKnob, ParameterId::decay, kAhdsr),
        modulatorKnobRow(kSustainKnob, ParameterId::sustain, kAhdsr),
        modulatorKnobRow(kReleaseKnob, ParameterId::release, kAhdsr),
        routeAmountRow(kAhdsrAmountKnob, ParameterId::intmod_intensity, kAhdsr).followingMidi(),
        toggleRow(kAhdsrRetrigger, ParameterId::intmod_retrigger, ParameterLevel::Group).withModulator(kAhdsr),
        negatedAmountRow(kVelocityKnob, ParameterId::extmod_intensity, kVelocityModulator),
    };
    static constexpr FormParameter kDbdParameters[] = {
        modulatorKnobRow(kDecay1Knob, ParameterId::decay1, kDbd),
        modulatorKnobRow(kDecay2Knob, ParameterId::decay2, kDbd),
        modulatorKnobRow(kBreakKnob, ParameterId::break_level, kDbd),
        routeAmountRow(kDbdAmountKnob, ParameterId::intmod_intensity, kDbd).followingMidi(),
        toggleRow(kDbdRetrigger, ParameterId::intmod_retrigger, ParameterLevel::Group).withModulator(kDbd),
    };
    static constexpr FormParameter kLfo1Parameters[] = {
        modulatorKnobRow(kLfo1RateKnob, ParameterId::intmod_frequency, kLfo1).shownAtTheSongsTempo(),
        routeAmountRow(kLfo1AmountKnob, ParameterId::intmod_intensity, kLfo1).followingMidi(),
        toggleRow(kLfo1Retrigger, ParameterId::intmod_retrigger, ParameterLevel::Group).withModulator(kLfo1),
    };
    static constexpr FormParameter kLfo2Parameters[] = {
        modulatorKnobRow(kLfo2RateKnob, ParameterId::intmod_frequency, kLfo2).shownAtTheSongsTempo(),
        routeAmountRow(kLfo2AmountKnob, ParameterId::intmod_intensity, kLfo2).followingMidi(),
        toggleRow(kLfo2Retrigger, ParameterId::intmod_retrigger, ParameterLevel::Group).withModulator(kLfo2),
    };
    static constexpr FormParameter kFollowerParameters[] = {
        modulatorKnobRow(kFollowerAttackKnob, ParameterId::envf_attack, kFollower),
        modulatorKnobRow(kFollowerDecayKnob, ParameterId::envf_release, kFollower),
        modulatorKnobRow(kFollowerGainKnob, ParameterId::envf_gain_boost, kFollower),
        routeAmountRow(kFollowerAmountKnob, ParameterId::intmod_intensity, kFollower).followingMidi(),
    };
    // The tables by section.
    static constexpr std::span<const FormParameter> kSectionParameters[kSections] = {
        kAhdsrParameters, kDbdParameters, kLfo1Parameters, kLfo2Parameters, kFollowerParameters,
    };

    ModulationForm();
    ~ModulationForm() override;

    void bindControls() override;
    void unbindControls() override;
    bool handleEvent(uint32_t code, void* data) override;
    bool draw(vgl::Picture& picture, const vgl::Region& region) override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    void onOptionsChanged() override;

    // Every section from the model, while the form is shown.
    void refresh();
    // One section from the model (after a head switch changed it).
    void refreshSection(int32_t section);

    // Whether the current group's modulator of a section has the type and
    // first destination the section edits.
    bool isSectionActive(int32_t section) const;
    // The menu position of a route target (and target modulator), and back.
    static int32_t destinationPosition(int32_t menuId, int32_t target, int32_t targetModulator);
    static int32_t destinationTarget(int32_t menuId, int32_t position, int32_t& targetModulator);

    vgl::Scope* dbdScope() const { return mDbdScope; }
    vgl::Rect curveArea(int32_t section) const;

private:
    struct Write {
        int32_t slot;
        int32_t group;
    };

    // The slot and the group an edit writes: group 0 while every group is
    // edited.
    Write currentWrite() const;
    const Group* currentGroupRecord() const;
    const InternalModulator* modulator(int32_t index) const;
    bool modulatorIs(int32_t index, int32_t type, std::initializer_list<int32_t> targets) const;
    void setParameter(const Write& w, int32_t id, uint32_t value, int32_t modulatorIndex, int32_t k);
    // Switches a bypassed modulator on when "autoEnableFX" is set; true when it did.
    bool autoEnableModulator(const Write& w, int32_t index);
    void beforeParameterCommit(const FormParameter& row) override;
    bool commitListed(int32_t controlId, void* data);
    void refreshSection(int32_t section, const vgl::Control* excluded);
    void invalidateCurve(int32_t section);
    void commitMenu(int32_t menuId, const Write& w);
    bool bypassIfCutoff(const Write& w, int32_t index, int32_t menuId);
    void echoAutomation();
    float knobPlace(int32_t controlId) const;
    void drawAhdsr(vgl::Picture& picture) const;
    void drawLfo(vgl::Picture& picture, int32_t section) const;
    void computeDbd();

    // Whether the commit under way switched its modulator on.
    bool mSwitchedOn = false;
    std::array<vgl::Switch*, 6> mWaves{};
    std::array<vgl::Switch*, 2> mSyncs{};
    std::array<vgl::ButtonMenu*, 4> mMenus{};
    vgl::Scope* mDbdScope = nullptr;
    // The curve areas of the AHDSR, DBD and the two LFOs.
    std::array<vgl::Rect, 4> mCurveRects{};
    // One value per column of the DBD scope, sized when the form binds.
    std::vector<int32_t> mDbdValues;
};

// Bar heights of the curve displays: an envelope value 0..1 over a display
// height pixels high, and an LFO value -1..1 above (or below) the middle of
// one, held inside the display.
int32_t ahdsrColumnHeight(float value, int32_t height);
int32_t lfoColumnHeight(float value, int32_t height);

} // namespace dorvel
