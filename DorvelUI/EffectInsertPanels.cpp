/*
 * Connects the knobs, fields and switches of three effect forms, a group filter, a lo-fi and a
 * distortion, to the instrument's parameters. A parameter knob or field that commits is turned
 * into a position from 0 to 1, written together with its mapped value, and then the panel reads
 * the engine back through updateControls, leaving out the control that sent the commit. In the
 * other direction lookupAutomation caches automation entries, and handleEvent polls them on timer
 * ticks. bindControls has to come first: it fills the control pointers, and updateControls and the
 * tick polling do nothing until it has set mBound.
 */
#include "DorvelUI/EffectInsertPanels.h"

#include "DorvelUI/AppSettings.h"
#include "DorvelUI/EffectPresets.h"
#include "DorvelUI/MainPanel.h"

#include "Engine/Core/Engine.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ParameterIds.h"
#include "gp/RelaxedAtomic.h"
#include "vgl/ButtonMenu.h"
#include "vgl/GuiEvents.h"
#include "vgl/Label.h"
#include "vgl/Picture.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dorvel {

namespace {

constexpr const char* kPanelPath = "DorvelUI/EffectInsertPanels";
// Above 1 the curves grow by an octave of height per factor 8.
constexpr double kInverseLn8 = 0.480898;
// The lo-fi's stage is off at these values and above.
constexpr float kBitsOff = 15.0f;
constexpr float kRateOff = 15999.0f;
// The numbers a lo-fi field holds while its text reads "Off", each one above the matching limit,
// so they stay distinct from the largest value handed to the mapping.
constexpr float kBitsFieldOff = 16.0f;
constexpr float kRateFieldOff = 16000.0f;
constexpr float kPercent = 100.0f;
// The curve's fill, and its top pixel blended over it.
constexpr uint32_t kCurveTopBlend = (EffectPanel::kCurveColour & 0xff000000) | (EffectPanel::kCurveTopColour & 0xffffff);

// Which source an external modulator must have for the knob to act.
constexpr int32_t kSourceKeyPosition = 5;
constexpr int32_t kSourceVelocity = 6;

} // namespace

// --- What the three panels share ---

void InsertPanel::registerKinds()
{
    // The string is the key under which a form's factory is registered, so renaming one has to go
    // together with whatever asks for the form by that name.
    vgl::registerFormKind("EffectsSubFilter", [] { return new FilterPanel; });
    vgl::registerFormKind("EffectsSubLofi", [] { return new LofiPanel; });
    vgl::registerFormKind("EffectsSubDistortion", [] { return new DistortionPanel; });
}

// Passes nullptr so that no control is left out of the reload. The automation entries are looked
// up again because the cached ones were found for the slot and group current at the last lookup.
void InsertPanel::refresh()
{
    updateControls(nullptr);
    lookupAutomation();
    invalidateAll();
}

// Applies a changed click setting to knobs that are already bound. The null test is needed because
// the lo-fi and distortion panels fill three of the four knob places and leave the last one null.
void InsertPanel::onOptionsChanged()
{
    for (vgl::Selector* knob : mKnobs)
        if (knob)
            knob->setResetMode(knobResetMode());
}

// Expects a bound knob, as the pointer is used without a test. The reset mode is set again by
// onOptionsChanged, while the reset position is given here once.
void InsertPanel::configureKnob(vgl::Selector* knob, float resetPosition)
{
    knob->setResetMode(knobResetMode());
    knob->setDefaultValue(resetPosition);
}

// Switches a bypassed effect on when the user edits one of its controls. It acts if the
// autoEnableFX setting is on and the bypass parameter is not 0. An effect that is already running
// causes neither a write nor a refresh of its strip.
void InsertPanel::autoEnable(int32_t bypassId, int32_t stripFlag)
{
    if (!appSettings().autoEnableFX || readInt(bypassId, editGroup()) == 0)
        return;
    writeInt(bypassId, 0, editGroup());
    // The qualified name reaches the base version that takes a flag, not this class's own
    // refresh() without arguments, which would reload the whole panel.
    EditorForm::refresh(stripFlag);
}

bool InsertPanel::draw(vgl::Picture& picture, const vgl::Region& region)
{
    // The form is drawn first so that the marker at the left edge lies on top of it.
    const bool drawn = EditorForm::draw(picture, region);
    if (!isPanelInactive() && selectedEffectSlot() != 0)
        picture.drawVLine(0, 0, kDropMarkerLength, kDropMarkerColour);
    return drawn;
}

// --- The group filter ---

FilterPanel::FilterPanel()
{
    // The mappings convert between a knob's position and a parameter's value, so they need their
    // table entries before the first commit or update uses them.
    mCutoffMapping.resetFromTable(ParameterId::cutoff);
    mResonanceMapping.resetFromTable(ParameterId::resonance);
}

// The base binding runs on each call, the rest once. mBound is set at the very end, so an update
// that arrives halfway finds it false and leaves the unfilled pointers alone.
void FilterPanel::bindControls()
{
    EditorForm::bindControls();
    if (mBound)
        return;
    // The line number is a parameter so that __LINE__ is taken where each knob is named, not here
    // inside the lambda.
    auto knob = [this](int32_t id, int line) {
        return static_cast<vgl::Selector*>(bindControl(id, "Selector", kPanelPath, line));
    };
    // The order is fixed: 0 resonance, 1 cutoff, 2 velocity, 3 key. The commit code,
    // updateControls and the automation polling address the knobs by these indexes.
    mKnobs = {knob(kResonanceKnob, __LINE__), knob(kCutoffKnob, __LINE__), knob(kVelocityKnob, __LINE__),
              knob(kKeyKnob, __LINE__)};
    AutomationParameterTable table;
    configureKnob(mKnobs[0], table.defaultValue(ParameterId::resonance));
    configureKnob(mKnobs[1], table.defaultValue(ParameterId::cutoff));
    configureKnob(mKnobs[2], 0.5f);
    configureKnob(mKnobs[3], 0.5f);
    mField1 = static_cast<vgl::ValueEdit*>(bindControl(kResonanceField, "ValueEdit", kPanelPath, __LINE__));
    mField2 = static_cast<vgl::ValueEdit*>(bindControl(kCutoffField, "ValueEdit", kPanelPath, __LINE__));
    mCurveArea = static_cast<vgl::Label*>(requireControl(*this, kCurveArea, "Label", kPanelPath, __LINE__));
    for (size_t i = 0; i < mTypeSwitch.size(); ++i)
        mTypeSwitch[i] = static_cast<vgl::Switch*>(bindControl(kTypeSwitches[i], "Switch", kPanelPath, __LINE__));
    mBound = true;
}

// Tells whether a modulator is set up in the way its knob expects: enabled, fed by the matching
// source, and with its first route aimed at the cutoff. Later routes are not looked at. A missing
// engine, slot, instrument or group, or an index outside the modulator array, gives false, so
// callers need no tests of their own.
bool FilterPanel::modulatorAssigned(int32_t modulator)
{
    Engine* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->slotInstrument(slot) : nullptr;
    const Group* group = instrument ? instrument->group(editGroup()) : nullptr;
    if (!group || modulator < 0 || modulator >= kNumExternalModulators)
        return false;
    const ExternalModulator& m = group->externalModulators[modulator];
    const int32_t wanted = modulator == kVelocityModulator ? kSourceVelocity : kSourceKeyPosition;
    return m.enabled && m.source == wanted && m.routes[0].target == kCutoffTarget;
}

// Takes a position and limits it to 0 to 1, so 1.2 is written as 1.0. The position must be stored
// in the mapping before mappedValue() is called, since that call has no argument and works from
// the stored one. The -1 stands where a modulator's index would go.
void FilterPanel::commitCutoff(float position)
{
    autoEnable(ParameterId::filter_bypass, kRefreshStrip1);
    mCutoffMapping.currentPosition = std::clamp(position, 0.0f, 1.0f);
    writeKnob(ParameterId::cutoff, mCutoffMapping.currentPosition, mCutoffMapping.mappedValue(), -1, editGroup());
}

// Works like commitCutoff. Typed percentages arrive here already divided by 100, so an entry of
// 150 comes in as 1.5 and is limited to 1.0.
void FilterPanel::commitResonance(float position)
{
    autoEnable(ParameterId::filter_bypass, kRefreshStrip1);
    mResonanceMapping.currentPosition = std::clamp(position, 0.0f, 1.0f);
    writeKnob(ParameterId::resonance, mResonanceMapping.currentPosition, mResonanceMapping.mappedValue(), -1,
              editGroup());
}

// Does nothing unless the modulator is assigned as its knob expects, so turning the knob of an
// unassigned modulator neither writes nor switches the filter on.
void FilterPanel::commitModulatorAmount(int32_t modulator, float amount, bool ctrlClick)
{
    if (!modulatorAssigned(modulator))
        return;
    autoEnable(ParameterId::filter_bypass, kRefreshStrip1);
    // The amount is written twice in two scales. For automation the span -1 to 1 is moved to 0 to
    // 1: -1 becomes 0, 0 becomes 0.5 and 0.5 becomes 0.75. Here extmod_intensity is passed as the
    // route, to say which parameter the automation value belongs to.
    writeParameter(ParameterId::automation_value, parameterWordOf(0.5f + 0.5f * amount), modulator, editGroup(),
                   ParameterId::extmod_intensity);
    // The intensity itself takes the amount unscaled, under route 0.
    writeParameter(ParameterId::extmod_intensity, parameterWordOf(amount), modulator, editGroup(), 0);
    if (ctrlClick)
        openAutomationDialog(ParameterId::extmod_intensity, false, modulator);
}

// Handles commits while a slot is current and returns false for other codes. A Ctrl release opens
// the automation dialog in addition to the normal write, not in place of it.
bool FilterPanel::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit || currentSlot() < 0)
        return false;
    const bool ctrl = isCtrlRelease(data);
    switch (controlId) {
    case kResonanceKnob:
    case kResonanceField:
        if (ctrl)
            openAutomationDialog(ParameterId::resonance, false, -1);
        // The knob delivers a position, the field a percentage: 35 typed becomes 0.35.
        if (controlId == kResonanceKnob)
            commitResonance(selectorPosition(data, mKnobs[0]));
        else
            commitResonance(fieldNumber(data, mField1) * 0.01f);
        break;
    case kCutoffKnob:
    case kCutoffField:
        if (ctrl)
            openAutomationDialog(ParameterId::cutoff, false, -1);
        if (controlId == kCutoffKnob) {
            commitCutoff(selectorPosition(data, mKnobs[1]));
        } else {
            // The typed frequency becomes the cutoff the filter shows as
            // that frequency.
            Engine* eng = engine();
            commitCutoff(eng ? eng->filterCutoffForDisplayValue(fieldNumber(data, mField2)) : 0.0f);
        }
        break;
    // The two modulator knobs go through commitModulatorAmount and return at once, so no
    // updateControls follows their commit.
    case kVelocityKnob:
        commitModulatorAmount(kVelocityModulator, selectorPosition(data, mKnobs[2]), ctrl);
        return true;
    case kKeyKnob:
        commitModulatorAmount(kKeyModulator, selectorPosition(data, mKnobs[3]), ctrl);
        return true;
    default: {
        // The place of the switch in kTypeSwitches picks the filter type at the same place in
        // kTypes, so the two arrays must keep the same order and length.
        const auto* at = std::find(std::begin(kTypeSwitches), std::end(kTypeSwitches), controlId);
        if (at == std::end(kTypeSwitches))
            return false;
        // The state of the clicked switch is not read. A click on the lit one writes the same type
        // again, and the updateControls below sets the switches from the stored type, so a click
        // can't leave the panel showing no choice.
        autoEnable(ParameterId::filter_bypass, kRefreshStrip1);
        writeInt(ParameterId::filter_type, kTypes[at - std::begin(kTypeSwitches)], editGroup());
        updateControls(nullptr);
        return true;
    }
    }
    // The sender is left out so that a field keeps what the user typed while its knob and the
    // curve follow.
    updateControls(controlId == kResonanceField ? static_cast<vgl::Control*>(mField1)
                   : controlId == kCutoffField  ? static_cast<vgl::Control*>(mField2)
                                                : controlById(controlId));
    return true;
}

// Reloads the controls from the engine, except the one passed in; nullptr leaves none out. With no
// slot or engine it zeroes the knobs, empties the fields and puts the switches off, so nothing
// from an earlier slot stays on show.
void FilterPanel::updateControls(vgl::Control* except)
{
    if (!mBound)
        return;
    const int32_t slot = currentSlot();
    Engine* eng = engine();
    if (slot < 0 || !eng) {
        for (vgl::Selector* knob : mKnobs)
            knob->setValue(0.0f);
        mField1->setText("");
        mField2->setText("");
        for (vgl::Switch* s : mTypeSwitch)
            setSwitch(s, false);
        return;
    }
    const int32_t group = currentGroup();
    char text[32];
    const float resonance = readFloat(ParameterId::resonance, group);
    mResonanceMapping.setFromValue(resonance, false);
    const float position = mResonanceMapping.currentPosition;
    // The number shown is the knob's position in percent, but the stored resonance decides the
    // decimals: from 0.1 up one decimal, below it two, so small settings remain distinguishable. A
    // position of 0.35 prints as "35.0 %" when the stored value is at least 0.1.
    std::snprintf(text, sizeof text, resonance >= 0.1f ? "%.1f %%" : "%.2f %%", double(position * kPercent));
    if (except != mField1)
        showField(mField1, position * kPercent, text);
    if (except != mKnobs[0])
        mKnobs[0]->setValue(position);

    // The cutoff is read back directly as a position, without the value conversion that resonance
    // goes through. The clamp keeps the knob within its range.
    mCutoffMapping.currentPosition = std::clamp(readFloat(ParameterId::cutoff, group), 0.0f, 1.0f);
    // The frequency comes from the engine, not from the cutoff mapping. 1500 shows as "1.5kHz",
    // 440 as "440.0Hz" and 0.5 as "0.50Hz"; a negative result is shown as zero. The field's number
    // stays the unrounded frequency.
    const float hertz = eng->filterDisplayValue(slot, group);
    if (hertz >= 1000.0f)
        std::snprintf(text, sizeof text, "%.1fkHz", double(hertz * 0.001f));
    else if (hertz < 1.0f)
        std::snprintf(text, sizeof text, "%.2fHz", double(std::max(hertz, 0.0f)));
    else
        std::snprintf(text, sizeof text, "%.1fHz", double(hertz));
    if (except != mField2)
        showField(mField2, hertz, text);
    if (except != mKnobs[1])
        mKnobs[1]->setValue(mCutoffMapping.currentPosition);

    const int32_t type = readInt(ParameterId::filter_type, group);
    for (size_t i = 0; i < mTypeSwitch.size(); ++i)
        setSwitch(mTypeSwitch[i], type == kTypes[i]);
    // A modulator that is not assigned leaves its knob where it was, since its intensity would not
    // describe this knob's effect.
    if (modulatorAssigned(kVelocityModulator) && except != mKnobs[2])
        mKnobs[2]->setValue(readFloat(ParameterId::extmod_intensity, group, kVelocityModulator));
    if (modulatorAssigned(kKeyModulator) && except != mKnobs[3])
        mKnobs[3]->setValue(readFloat(ParameterId::extmod_intensity, group, kKeyModulator));
    // The curve depends on the values just read, and draw asks the engine for it anew.
    if (mCurveArea)
        mCurveArea->invalidate();
}

// Clears the entries first, so that the early return without an engine or slot leaves no pointer
// from an earlier lookup for the timer tick to poll.
void FilterPanel::lookupAutomation()
{
    mAutomation.fill(nullptr);
    Engine* eng = engine();
    const int32_t slot = currentSlot();
    if (!eng || slot < 0)
        return;
    const int32_t group = currentGroup();
    // The order here, velocity, key, cutoff, resonance, differs from the order of mKnobs.
    // handleEvent pairs entries and knobs through its own table, which must change along with it.
    mAutomation[0] = eng->findAutomation(slot, group, kVelocityModulator, kAutomationMidiController,
                                         ParameterId::extmod_intensity);
    mAutomation[1] = eng->findAutomation(slot, group, kKeyModulator, kAutomationMidiController,
                                         ParameterId::extmod_intensity);
    mAutomation[2] = findMidiAutomation(ParameterId::cutoff, false);
    mAutomation[3] = findMidiAutomation(ParameterId::resonance, false);
}

// Polls the automation on timer ticks while the panel is bound, active and has a slot. The event
// goes on to the base handler in either case.
bool FilterPanel::handleEvent(uint32_t code, void* data)
{
    if (code == vgl::kTimerTickEvent && mBound && !isPanelInactive() && isActive() && currentSlot() >= 0) {
        const vgl::Control* shown[4] = {mKnobs[2], mKnobs[3], mKnobs[1], mKnobs[0]};
        for (size_t i = 0; i < mAutomation.size(); ++i)
            if (takeAutomationChange(mAutomation[i], shown[i])) {
                // One change reloads the whole panel, so the loop can stop; entries after it are
                // asked on the next tick. The full reload also brings the curve up to date.
                updateControls(nullptr);
                break;
            }
    }
    return EditorForm::handleEvent(code, data);
}

// Turns the filter's response into one bar height per column, from 0 to the height of the curve
// area. It returns false and leaves heights untouched without an engine, a slot or a curve area,
// or when the engine reports a nonzero result.
bool FilterPanel::curveColumns(std::array<int32_t, kCurveColumns>& heights)
{
    Engine* eng = engine();
    const int32_t slot = currentSlot();
    std::array<float, kCurveColumns> magnitudes{};
    if (!eng || slot < 0 || !mCurveArea
        || eng->filterResponse(slot, currentGroup(), kCurveColumns, magnitudes.data()) != 0)
        return false;
    const int32_t h = mCurveArea->rect().y2 - mCurveArea->rect().y1;
    for (int32_t i = 0; i < kCurveColumns; ++i) {
        // A silent or broken point stands at the bottom.
        double m = magnitudes[size_t(i)];
        // Written as a negation because a comparison with NaN is false, so NaN is caught along
        // with zero and negative values. isfinite then rejects infinity.
        if (!(m > 0.0) || !std::isfinite(m))
            m = 0.0;
        // Gains up to 1 fill the lower half in a straight line, larger ones the upper half
        // logarithmically. With h at 60, a gain of 0.5 gives 15 and 1 gives 30; 8 comes out just
        // under 60, which truncates to 59, and 10 is held at 60.
        const double shown = m > 1.0 ? 1.0 + std::log(m) * kInverseLn8 : m;
        heights[size_t(i)] = std::clamp(int32_t(std::min(double(h), h * shown * 0.5)), 0, h);
    }
    return true;
}

// Paints the curve over the finished form. When there is no curve to show, the form is still drawn
// and its result returned.
bool FilterPanel::draw(vgl::Picture& picture, const vgl::Region& region)
{
    const bool drawn = InsertPanel::draw(picture, region);
    std::array<int32_t, kCurveColumns> heights{};
    if (!curveColumns(heights))
        return drawn;
    const vgl::Rect& r = mCurveArea->rect();
    // Each column is one pixel wide, so an area narrower than kCurveColumns cuts the curve off at
    // its right edge.
    for (int32_t i = 0; i < kCurveColumns && r.x1 + i < r.x2; ++i) {
        const int32_t h = heights[size_t(i)];
        if (h <= 0)
            continue;
        // The bar stands on the bottom edge: starting h pixels above y2 and running h down ends
        // exactly there. The top pixel has to be drawn second to blend over the fill.
        picture.drawVLine(r.x1 + i, r.y2 - h, h, kCurveColour);
        picture.drawVLine(r.x1 + i, r.y2 - h, 1, kCurveTopBlend);
    }
    return drawn;
}

// --- The lo-fi ---

LofiPanel::LofiPanel()
{
    mBitsMapping.resetFromTable(ParameterId::bits);
    mRateMapping.resetFromTable(ParameterId::frequency);
    mOutputMapping.resetFromTable(ParameterId::lowfi_output);
}

// Follows the filter panel's scheme of binding once and setting mBound last.
void LofiPanel::bindControls()
{
    EditorForm::bindControls();
    if (mBound)
        return;
    auto knob = [this](int32_t id, int line) {
        return static_cast<vgl::Selector*>(bindControl(id, "Selector", kPanelPath, line));
    };
    // Bits, rate, output: lookupAutomation lists its entries in this same order, so one index
    // serves both. The unused fourth place is null.
    mKnobs = {knob(kBitsKnob, __LINE__), knob(kRateKnob, __LINE__), knob(kOutputSlider, __LINE__), nullptr};
    AutomationParameterTable table;
    configureKnob(mKnobs[0], table.defaultValue(ParameterId::bits));
    configureKnob(mKnobs[1], table.defaultValue(ParameterId::frequency));
    // The output slider resets to the unity gain position, not to the default in the parameter
    // table.
    configureKnob(mKnobs[2], kUnityGainPosition);
    mField1 = static_cast<vgl::ValueEdit*>(bindControl(kBitsField, "ValueEdit", kPanelPath, __LINE__));
    mField2 = static_cast<vgl::ValueEdit*>(bindControl(kRateField, "ValueEdit", kPanelPath, __LINE__));
    mPresetMenu = static_cast<vgl::ButtonMenu*>(bindControl(kPresetMenu, "ButtonMenu", kPanelPath, __LINE__));
    mBound = true;
}

// Needs bindControls to have run, as there is no menu to fill before that.
void LofiPanel::loadPresetList()
{
    if (mPresetMenu)
        loadPresetMenu(*mPresetMenu, kPresetFolder);
}

// Picks the mapping and parameter id for the control first, then runs one common path for knobs,
// fields and slider. The preset menu is dealt with before that, because it has no mapping.
bool LofiPanel::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    const int32_t slot = currentSlot();
    if (code != vgl::kCommit || slot < 0)
        return false;
    if (controlId == kPresetMenu) {
        autoEnable(ParameterId::lowfi_bypass, kRefreshStrip2);
        if (mPresetMenu)
            loadChosenPreset(*this, *mPresetMenu, kPresetFolder, true);
        // A preset can change several parameters at once, so no control is left out.
        updateControls(nullptr);
        return false;
    }
    const bool ctrl = isCtrlRelease(data);
    ParameterMapping* mapping = nullptr;
    int32_t id = 0;
    float position = 0.0f;
    vgl::Control* source = controlById(controlId);
    switch (controlId) {
    case kBitsKnob:
    case kBitsField:
        mapping = &mBitsMapping, id = ParameterId::bits;
        break;
    case kRateKnob:
    case kRateField:
        mapping = &mRateMapping, id = ParameterId::frequency;
        break;
    case kOutputSlider:
        mapping = &mOutputMapping, id = ParameterId::lowfi_output;
        break;
    default:
        return false;
    }
    if (ctrl)
        openAutomationDialog(id, false, -1);
    if (controlId == kBitsField || controlId == kRateField) {
        auto* field = static_cast<vgl::ValueEdit*>(source);
        // A typed number is in the parameter's own unit, not a percentage, so the mapping has to
        // find the position for it. The knobs and the slider already deliver positions.
        mapping->setFromValue(fieldNumber(data, field), false);
        position = mapping->currentPosition;
    } else {
        position = selectorPosition(data, static_cast<vgl::Selector*>(source));
    }
    // The effect is switched on before the value is written, and the position is stored before
    // mappedValue() uses it.
    autoEnable(ParameterId::lowfi_bypass, kRefreshStrip2);
    mapping->currentPosition = std::clamp(position, 0.0f, 1.0f);
    writeKnob(id, mapping->currentPosition, mapping->mappedValue(), -1, editGroup());
    updateControls(source);
    return true;
}

// Without a bound panel, a slot or a group record the controls keep what they show; unlike the
// filter panel, this one does not blank them.
void LofiPanel::updateControls(vgl::Control* except)
{
    if (!mBound || currentSlot() < 0)
        return;
    const int32_t group = currentGroup();
    char text[32];
    // The record itself: the getter shows a stage that is off at the top
    // of its range.
    Engine* eng = engine();
    const Instrument* instrument = eng ? eng->slotInstrument(currentSlot()) : nullptr;
    const Group* record = instrument ? instrument->group(group) : nullptr;
    if (!record)
        return;
    // Loaded once into a local, so that the test, the knob and the text all use the same number
    // even if the record changes meanwhile.
    const float bits = relaxedLoad(record->lofi.bits);
    // In the record 0 or less means off, while on the knob off lies at the top end. A stored 0
    // therefore puts the knob at 1.0 and shows "Off".
    if (bits <= 0.0f) {
        if (except != mKnobs[0])
            mKnobs[0]->setValue(1.0f);
        if (except != mField1)
            showField(mField1, kBitsFieldOff, "Off");
    } else {
        // The mapping gets at most kBitsOff, but the text prints the stored number: 15.5 shows as
        // "15.50" with the knob placed for 15.
        mBitsMapping.setFromValue(std::min(bits, kBitsOff), false);
        std::snprintf(text, sizeof text, "%.2f", double(bits));
        if (except != mKnobs[0])
            mKnobs[0]->setValue(mBitsMapping.currentPosition);
        if (except != mField1)
            showField(mField1, mBitsMapping.mappedValue(), text);
    }
    // The rate follows the same rule for off. Otherwise 8000 prints as "8.0kHz" and 440 as
    // "440Hz".
    const float rate = relaxedLoad(record->lofi.downSample);
    if (rate >= 1000.0f)
        std::snprintf(text, sizeof text, "%.1fkHz", double(rate * 0.001f));
    else if (rate > 0.0f)
        std::snprintf(text, sizeof text, "%.0fHz", double(rate));
    else
        std::snprintf(text, sizeof text, "Off");
    if (rate <= 0.0f) {
        if (except != mKnobs[1])
            mKnobs[1]->setValue(1.0f);
        if (except != mField2)
            showField(mField2, kRateFieldOff, text);
    } else {
        mRateMapping.setFromValue(std::min(rate, kRateOff), false);
        if (except != mKnobs[1])
            mKnobs[1]->setValue(mRateMapping.currentPosition);
        if (except != mField2)
            showField(mField2, mRateMapping.mappedValue(), text);
    }
    mOutputMapping.setFromValue(readFloat(ParameterId::lowfi_output, group), false);
    if (except != mKnobs[2])
        mKnobs[2]->setValue(mOutputMapping.currentPosition);
}

void LofiPanel::lookupAutomation()
{
    mAutomation = {findMidiAutomation(ParameterId::bits, false), findMidiAutomation(ParameterId::frequency, false),
                   findMidiAutomation(ParameterId::lowfi_output, false)};
}

// Each changed entry is handled on the same tick, with no early stop. The knob that belongs to the
// change is passed as the exception, so its setValue is skipped while its field is still
// rewritten.
bool LofiPanel::handleEvent(uint32_t code, void* data)
{
    if (code == vgl::kTimerTickEvent && mBound && !isPanelInactive() && isActive() && currentSlot() >= 0)
        for (size_t i = 0; i < mAutomation.size(); ++i)
            if (takeAutomationChange(mAutomation[i], mKnobs[i]))
                updateControls(mKnobs[i]);
    return EditorForm::handleEvent(code, data);
}

// --- The distortion ---

DistortionPanel::DistortionPanel()
{
    mDriveMapping.resetFromTable(ParameterId::drive);
    mDampingMapping.resetFromTable(ParameterId::damping);
    mOutputMapping.resetFromTable(ParameterId::dist_output);
}

// Drive, damping, output is the order that updateControls and lookupAutomation rely on, for the
// knobs as well as the two fields.
void DistortionPanel::bindControls()
{
    EditorForm::bindControls();
    if (mBound)
        return;
    auto knob = [this](int32_t id, int line) {
        return static_cast<vgl::Selector*>(bindControl(id, "Selector", kPanelPath, line));
    };
    mKnobs = {knob(kDriveKnob, __LINE__), knob(kDampingKnob, __LINE__), knob(kOutputSlider, __LINE__), nullptr};
    AutomationParameterTable table;
    configureKnob(mKnobs[0], table.defaultValue(ParameterId::drive));
    configureKnob(mKnobs[1], table.defaultValue(ParameterId::damping));
    configureKnob(mKnobs[2], kUnityGainPosition);
    mField1 = static_cast<vgl::ValueEdit*>(bindControl(kDriveField, "ValueEdit", kPanelPath, __LINE__));
    mField2 = static_cast<vgl::ValueEdit*>(bindControl(kDampingField, "ValueEdit", kPanelPath, __LINE__));
    mTransistorSwitch = static_cast<vgl::Switch*>(bindControl(kTransistorSwitch, "Switch", kPanelPath, __LINE__));
    mTubeSwitch = static_cast<vgl::Switch*>(bindControl(kTubeSwitch, "Switch", kPanelPath, __LINE__));
    mBound = true;
}

// The two type switches act as a pair and are handled first; the remaining controls share one path
// through a mapping, as in the lo-fi panel.
bool DistortionPanel::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit || currentSlot() < 0)
        return false;
    if (controlId == kTransistorSwitch || controlId == kTubeSwitch) {
        vgl::Switch* s = controlId == kTransistorSwitch ? mTransistorSwitch : mTubeSwitch;
        autoEnable(ParameterId::dist_bypass, kRefreshStrip3);
        // Type 0 is the transistor, 1 the tube. A switch being turned off writes nothing, and the
        // updateControls below lights it again because the stored type has not changed.
        if (switchState(data, s) != 0)
            writeInt(ParameterId::dist_type, controlId == kTransistorSwitch ? 0 : 1, editGroup());
        updateControls(nullptr);
        return true;
    }
    ParameterMapping* mapping = nullptr;
    int32_t id = 0;
    switch (controlId) {
    case kDriveKnob:
    case kDriveField:
        mapping = &mDriveMapping, id = ParameterId::drive;
        break;
    case kDampingKnob:
    case kDampingField:
        mapping = &mDampingMapping, id = ParameterId::damping;
        break;
    case kOutputSlider:
        mapping = &mOutputMapping, id = ParameterId::dist_output;
        break;
    default:
        return false;
    }
    if (isCtrlRelease(data))
        openAutomationDialog(id, false, -1);
    vgl::Control* source = controlById(controlId);
    // Both fields are percentages, so 40 typed becomes a position of 0.4.
    const float position = controlId == kDriveField || controlId == kDampingField
                               ? fieldNumber(data, static_cast<vgl::ValueEdit*>(source)) * 0.01f
                               : selectorPosition(data, static_cast<vgl::Selector*>(source));
    autoEnable(ParameterId::dist_bypass, kRefreshStrip3);
    mapping->currentPosition = std::clamp(position, 0.0f, 1.0f);
    writeKnob(id, mapping->currentPosition, mapping->mappedValue(), -1, editGroup());
    updateControls(source);
    return true;
}

void DistortionPanel::updateControls(vgl::Control* except)
{
    if (!mBound || currentSlot() < 0)
        return;
    const int32_t group = currentGroup();
    char text[32];
    // Row i belongs to mKnobs[i] and fields[i], so the three lists must stay in step.
    const std::pair<ParameterMapping*, int32_t> rows[2] = {{&mDriveMapping, ParameterId::drive},
                                                           {&mDampingMapping, ParameterId::damping}};
    vgl::ValueEdit* fields[2] = {mField1, mField2};
    for (int32_t i = 0; i < 2; ++i) {
        ParameterMapping& mapping = *rows[i].first;
        mapping.setFromValue(readFloat(rows[i].second, group), false);
        const float percent = mapping.currentPosition * kPercent;
        // The text is rounded to a whole percent while the field's number keeps the fraction: a
        // position of 0.456 shows "46 %" and stores 45.6.
        std::snprintf(text, sizeof text, "%d %%", int(std::lround(percent)));
        if (except != mKnobs[size_t(i)])
            mKnobs[size_t(i)]->setValue(mapping.currentPosition);
        if (except != fields[i])
            showField(fields[i], percent, text);
    }
    mOutputMapping.setFromValue(readFloat(ParameterId::dist_output, group), false);
    if (except != mKnobs[2])
        mKnobs[2]->setValue(mOutputMapping.currentPosition);
    // A type other than 0 or 1 leaves both switches off.
    const int32_t type = readInt(ParameterId::dist_type, group);
    setSwitch(mTransistorSwitch, type == 0);
    setSwitch(mTubeSwitch, type == 1);
}

void DistortionPanel::lookupAutomation()
{
    mAutomation = {findMidiAutomation(ParameterId::drive, false), findMidiAutomation(ParameterId::damping, false),
                   findMidiAutomation(ParameterId::dist_output, false)};
}

bool DistortionPanel::handleEvent(uint32_t code, void* data)
{
    if (code == vgl::kTimerTickEvent && mBound && !isPanelInactive() && isActive() && currentSlot() >= 0)
        for (size_t i = 0; i < mAutomation.size(); ++i)
            if (takeAutomationChange(mAutomation[i], mKnobs[i]))
                updateControls(mKnobs[i]);
    return EditorForm::handleEvent(code, data);
}

} // namespace dorvel
