/*
 * Drives the panels of a group's three insert effects: filter, lo-fi and distortion. A commit
 * first passes through autoEnable, which can lift the module's bypass, then writes the parameter
 * for the edit group, and updateControls shows the current group's values again. The control being
 * edited is handed along as the exception so that its value is not overwritten. InsertPanel holds
 * what the three share, including the timer's automation echo and the marker drawn during a drag.
 * The filter also draws its response curve, computed afresh by the engine at each draw. Controls
 * must be bound before updates have any effect.
 */
#include "DorvelUI/Effects/EffectInsertPanels.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Effects/EffectPresets.h"
#include "DorvelUI/MainPanel/MainPanel.h"

#include "Engine/Edit/EngineEditor.h"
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
// What the two fields hold while they read "Off": 16 and 16000, just above the 15 and 15999 at
// which a working stage is capped for display.
constexpr float kBitsFieldOff = 16.0f;
constexpr float kRateFieldOff = 16000.0f;
constexpr float kPercent = 100.0f;
// The curve's fill, and its top pixel blended over it.
constexpr uint32_t kCurveTopBlend = (EffectPanel::kCurveColour & 0xff000000) | (EffectPanel::kCurveTopColour & 0xffffff);

} // namespace

// --- What the three panels share ---

void InsertPanel::registerKinds()
{
    vgl::registerFormKind("EffectsSubFilter", [] { return new FilterPanel; });
    vgl::registerFormKind("EffectsSubLofi", [] { return new LofiPanel; });
    vgl::registerFormKind("EffectsSubDistortion", [] { return new DistortionPanel; });
}

// The whole form is invalidated because the drop marker is painted by draw and belongs to no
// control that would repaint itself.
void InsertPanel::refresh()
{
    updateControls(nullptr);
    lookupParameterAutomation();
    invalidateAll();
}

void InsertPanel::onOptionsChanged()
{
    applyKnobResetMode();
}

// Lifts the bypass before an edit if the option is on. When the module already runs it returns
// early, so the head strip is refreshed only after a real change.
void InsertPanel::autoEnable(int32_t bypassId, int32_t stripFlag)
{
    if (!appSettings().autoEnableFX || readInt(bypassId, editGroup()) == 0)
        return;
    writeInt(bypassId, 0, editGroup());
    EditorForm::refresh(stripFlag);
}

// False means the control is not a listed parameter or was not committed, and the caller may go on
// to its own controls.
bool InsertPanel::commitListed(int32_t controlId, void* data)
{
    if (!commitParameter(controlId, editGroup(), data))
        return false;
    updateControls(controlById(controlId));
    return true;
}

void InsertPanel::echoAutomation()
{
    // A control automation moved shows the model's new value.
    if (mBound && !isPanelInactive() && isActive() && currentSlot() >= 0 && takeParameterAutomation())
        updateControls(nullptr);
}

// The marker is drawn after the form, so it lies over the controls at the left edge. It shows
// while an insert is being dragged, which the head strips signal through selectedEffectSlot.
bool InsertPanel::draw(vgl::Picture& picture, const vgl::Region& region)
{
    const bool drawn = EditorForm::draw(picture, region);
    if (!isPanelInactive() && selectedEffectSlot() != 0)
        picture.drawVLine(0, 0, kDropMarkerLength, kDropMarkerColour);
    return drawn;
}

// --- The group filter ---

void FilterPanel::bindControls()
{
    EditorForm::bindControls();
    if (mBound)
        return;
    bindParameters(kParameters, kPanelPath);
    mField1 = parameterControl<vgl::ValueEdit>(kResonanceField);
    // The cutoff field is bound outside the parameter table because it holds hertz, while the
    // parameter is a knob position from 0 to 1; onControlEvent converts between them.
    mField2 = bindAs<vgl::ValueEdit>(kCutoffField, kPanelPath);
    mCurveArea = requireAs<vgl::Label>(*this, kCurveArea, kPanelPath);
    for (size_t i = 0; i < mTypeSwitch.size(); ++i)
        mTypeSwitch[i] = bindAs<vgl::Switch>(kTypeSwitches[i], kPanelPath);
    mBound = true;
}

void FilterPanel::beforeParameterCommit(const FormParameter&)
{
    autoEnable(ParameterId::filter_bypass, kRefreshStrip1);
}

bool FilterPanel::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit || currentSlot() < 0)
        return false;
    // Listed parameters go first; the cutoff field and the type switches need handling of their
    // own and follow below.
    if (commitListed(controlId, data))
        return true;
    if (controlId == kCutoffField) {
        // The typed frequency becomes the cutoff the filter shows as that
        // frequency.
        EngineEditor* eng = engine();
        const float hertz = fieldNumber(data, mField2);
        commitParameterAt(kCutoffKnob, eng ? eng->filterCutoffForDisplayValue(hertz) : 0.0f, editGroup(), data);
        updateControls(mField2);
        return true;
    }
    const auto* at = std::find(std::begin(kTypeSwitches), std::end(kTypeSwitches), controlId);
    if (at == std::end(kTypeSwitches))
        return false;
    autoEnable(ParameterId::filter_bypass, kRefreshStrip1);
    // kTypeSwitches and kTypes run in parallel: the switch found at index 2 writes kTypes[2].
    // Reordering one array means reordering the other.
    writeInt(ParameterId::filter_type, kTypes[at - std::begin(kTypeSwitches)], editGroup());
    // No exception is passed, so all type switches are set again and the previous one goes off.
    updateControls(nullptr);
    return true;
}

void FilterPanel::updateControls(vgl::Control* except)
{
    if (!mBound)
        return;
    const int32_t slot = currentSlot();
    EngineEditor* eng = engine();
    auto* resonanceKnob = parameterControl<vgl::Selector>(kResonanceKnob);
    auto* cutoffKnob = parameterControl<vgl::Selector>(kCutoffKnob);
    // Without an instrument or engine the controls fall back to zero, empty texts and no type.
    if (slot < 0 || !eng) {
        for (int32_t knob : {kResonanceKnob, kCutoffKnob, kVelocityKnob, kKeyKnob})
            parameterControl<vgl::Selector>(knob)->setValue(0.0f);
        mField1->setText("");
        mField2->setText("");
        for (vgl::Switch* s : mTypeSwitch)
            setSwitch(s, false);
        return;
    }
    const int32_t group = currentGroup();
    char text[32];
    const float resonance = readFloat(ParameterId::resonance, group);
    ParameterMapping& resonanceMapping = *parameterMapping(kResonanceKnob);
    resonanceMapping.setFromValue(resonance, false);
    const float position = resonanceMapping.currentPosition;
    // The raw resonance picks the number of decimals, while the knob position gives the
    // percentage. A resonance of 0.25 at position 0.253 reads "25.3 %"; one of 0.05 at position
    // 0.0512 reads "5.12 %".
    std::snprintf(text, sizeof text, resonance >= 0.1f ? "%.1f %%" : "%.2f %%", double(position * kPercent));
    if (except != mField1)
        showField(mField1, position * kPercent, text);
    if (except != resonanceKnob)
        resonanceKnob->setValue(position);

    // The cutoff's value is its knob's position.
    const float cutoff = std::clamp(readFloat(ParameterId::cutoff, group), 0.0f, 1.0f);
    // The engine turns the stored cutoff into the frequency to show. 12345 reads "12.3kHz", 440
    // reads "440.0Hz" and 0.5 reads "0.50Hz"; a negative result is shown as zero.
    const float hertz = eng->filterDisplayValue(slot, group);
    if (hertz >= 1000.0f)
        std::snprintf(text, sizeof text, "%.1fkHz", double(hertz * 0.001f));
    else if (hertz < 1.0f)
        std::snprintf(text, sizeof text, "%.2fHz", double(std::max(hertz, 0.0f)));
    else
        std::snprintf(text, sizeof text, "%.1fHz", double(hertz));
    if (except != mField2)
        showField(mField2, hertz, text);
    if (except != cutoffKnob)
        cutoffKnob->setValue(cutoff);

    const int32_t type = readInt(ParameterId::filter_type, group);
    // A type that is not in kTypes leaves every switch off.
    for (size_t i = 0; i < mTypeSwitch.size(); ++i)
        setSwitch(mTypeSwitch[i], type == kTypes[i]);
    showParameters(except);
    // The curve depends on the values just shown but is painted in draw, so its area has to be
    // marked for repainting.
    if (mCurveArea)
        mCurveArea->invalidate();
}

bool FilterPanel::handleEvent(uint32_t code, void* data)
{
    if (code == vgl::kTimerTickEvent)
        echoAutomation();
    return EditorForm::handleEvent(code, data);
}

// Turns the filter's response into one pixel height per column. It returns false, and heights must
// not be used, when there is no engine, slot or curve area, or when filterResponse reports
// anything but 0.
bool FilterPanel::curveColumns(std::array<int32_t, kCurveColumns>& heights)
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    std::array<float, kCurveColumns> magnitudes{};
    if (!eng || slot < 0 || !mCurveArea
        || eng->filterResponse(slot, currentGroup(), kCurveColumns, magnitudes.data()) != 0)
        return false;
    const int32_t h = mCurveArea->rect().y2 - mCurveArea->rect().y1;
    for (int32_t i = 0; i < kCurveColumns; ++i) {
        // A silent or broken point stands at the bottom.
        double m = magnitudes[size_t(i)];
        // The comparison is written as a negation so that a NaN, for which every comparison is
        // false, is caught as well; isfinite then catches infinity.
        if (!(m > 0.0) || !std::isfinite(m))
            m = 0.0;
        // Unity gain stands at half height. Below it the scale is linear, above it logarithmic, so
        // resonance peaks still fit. In an area 80 high, a magnitude of 0.5 gives 20, 1 gives 40
        // and 2 gives 53; 8 reaches about the top, and anything higher is cut off there.
        const double shown = m > 1.0 ? 1.0 + std::log(m) * kInverseLn8 : m;
        heights[size_t(i)] = std::clamp(int32_t(std::min(double(h), h * shown * 0.5)), 0, h);
    }
    return true;
}

bool FilterPanel::draw(vgl::Picture& picture, const vgl::Region& region)
{
    const bool drawn = InsertPanel::draw(picture, region);
    std::array<int32_t, kCurveColumns> heights{};
    // Without a curve the panel itself has still been drawn, so its result is returned as it is.
    if (!curveColumns(heights))
        return drawn;
    const vgl::Rect& r = mCurveArea->rect();
    // Columns beyond the right edge of the area are dropped if it is narrower than the curve.
    for (int32_t i = 0; i < kCurveColumns && r.x1 + i < r.x2; ++i) {
        const int32_t h = heights[size_t(i)];
        if (h <= 0)
            continue;
        // Columns stand on the bottom edge: with y2 at 100 and a height of 30 the fill starts at
        // 70. The top pixel has to come second, as it is blended over the fill.
        picture.drawVLine(r.x1 + i, r.y2 - h, h, kCurveColour);
        picture.drawVLine(r.x1 + i, r.y2 - h, 1, kCurveTopBlend);
    }
    return drawn;
}

// --- The lo-fi ---

void LofiPanel::bindControls()
{
    EditorForm::bindControls();
    if (mBound)
        return;
    bindParameters(kParameters, kPanelPath);
    mField1 = parameterControl<vgl::ValueEdit>(kBitsField);
    mField2 = parameterControl<vgl::ValueEdit>(kRateField);
    mPresetMenu = bindAs<vgl::ButtonMenu>(kPresetMenu, kPanelPath);
    mBound = true;
}

void LofiPanel::loadPresetList()
{
    if (mPresetMenu)
        loadPresetMenu(*mPresetMenu, kPresetFolder);
}

void LofiPanel::beforeParameterCommit(const FormParameter&)
{
    autoEnable(ParameterId::lowfi_bypass, kRefreshStrip2);
}

bool LofiPanel::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    const int32_t slot = currentSlot();
    if (code != vgl::kCommit || slot < 0)
        return false;
    if (controlId == kPresetMenu) {
        // A preset choice does not go through commitListed, so the bypass is lifted here instead.
        autoEnable(ParameterId::lowfi_bypass, kRefreshStrip2);
        if (mPresetMenu)
            loadChosenPreset(*this, *mPresetMenu, kPresetFolder, true);
        updateControls(nullptr);
        return false;
    }
    return commitListed(controlId, data);
}

void LofiPanel::updateControls(vgl::Control* except)
{
    if (!mBound || currentSlot() < 0)
        return;
    const int32_t group = currentGroup();
    char text[32];
    // The record itself: the getter shows a stage that is off at the top
    // of its range.
    EngineEditor* eng = engine();
    const Instrument* instrument = eng ? eng->instrument(currentSlot()) : nullptr;
    const Group* record = instrument ? instrument->group(group) : nullptr;
    if (!record)
        return;
    auto* bitsKnob = parameterControl<vgl::Selector>(kBitsKnob);
    auto* rateKnob = parameterControl<vgl::Selector>(kRateKnob);
    ParameterMapping& bitsMapping = *parameterMapping(kBitsKnob);
    ParameterMapping& rateMapping = *parameterMapping(kRateKnob);
    const float bits = relaxedLoad(record->lofi.bits);
    // Zero or less in the record means the stage is off. The knob then stands at its far end,
    // position 1, since higher values alter the sound less and off lies beyond them.
    if (bits <= 0.0f) {
        if (except != bitsKnob)
            bitsKnob->setValue(1.0f);
        if (except != mField1)
            showField(mField1, kBitsFieldOff, "Off");
    } else {
        // The cap applies to knob and field, not to the text: a stored 15.5 puts them at 15 while
        // the text reads "15.50".
        bitsMapping.setFromValue(std::min(bits, kBitsOff), false);
        std::snprintf(text, sizeof text, "%.2f", double(bits));
        if (except != bitsKnob)
            bitsKnob->setValue(bitsMapping.currentPosition);
        if (except != mField1)
            showField(mField1, bitsMapping.mappedValue(), text);
    }
    const float rate = relaxedLoad(record->lofi.downSample);
    // 11025 reads "11.0kHz" and 800 reads "800Hz"; zero or less is off.
    if (rate >= 1000.0f)
        std::snprintf(text, sizeof text, "%.1fkHz", double(rate * 0.001f));
    else if (rate > 0.0f)
        std::snprintf(text, sizeof text, "%.0fHz", double(rate));
    else
        std::snprintf(text, sizeof text, "Off");
    if (rate <= 0.0f) {
        if (except != rateKnob)
            rateKnob->setValue(1.0f);
        if (except != mField2)
            showField(mField2, kRateFieldOff, text);
    } else {
        // Capped as the bits are: a rate of 16000 is mapped as 15999, yet its text says "16.0kHz".
        rateMapping.setFromValue(std::min(rate, kRateOff), false);
        if (except != rateKnob)
            rateKnob->setValue(rateMapping.currentPosition);
        if (except != mField2)
            showField(mField2, rateMapping.mappedValue(), text);
    }
    showParameters(except);
}

bool LofiPanel::handleEvent(uint32_t code, void* data)
{
    if (code == vgl::kTimerTickEvent)
        echoAutomation();
    return EditorForm::handleEvent(code, data);
}

// --- The distortion ---

void DistortionPanel::bindControls()
{
    EditorForm::bindControls();
    if (mBound)
        return;
    bindParameters(kParameters, kPanelPath);
    mField1 = parameterControl<vgl::ValueEdit>(kDriveField);
    mField2 = parameterControl<vgl::ValueEdit>(kDampingField);
    mTransistorSwitch = bindAs<vgl::Switch>(kTransistorSwitch, kPanelPath);
    mTubeSwitch = bindAs<vgl::Switch>(kTubeSwitch, kPanelPath);
    mBound = true;
}

void DistortionPanel::beforeParameterCommit(const FormParameter&)
{
    autoEnable(ParameterId::dist_bypass, kRefreshStrip3);
}

bool DistortionPanel::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit || currentSlot() < 0)
        return false;
    if (controlId == kTransistorSwitch || controlId == kTubeSwitch) {
        vgl::Switch* s = controlId == kTransistorSwitch ? mTransistorSwitch : mTubeSwitch;
        autoEnable(ParameterId::dist_bypass, kRefreshStrip3);
        // The two switches act as a pair of which one is chosen. Switching the active one off
        // writes no type, and the update that follows switches it on again from the model.
        if (switchState(data, s) != 0)
            writeInt(ParameterId::dist_type, controlId == kTransistorSwitch ? 0 : 1, editGroup());
        updateControls(nullptr);
        return true;
    }
    return commitListed(controlId, data);
}

void DistortionPanel::updateControls(vgl::Control* except)
{
    if (!mBound || currentSlot() < 0)
        return;
    const int32_t group = currentGroup();
    char text[32];
    // Pairs each knob with its field so that drive and damping go through the same steps.
    const std::pair<int32_t, vgl::ValueEdit*> shown[2] = {{kDriveKnob, mField1}, {kDampingKnob, mField2}};
    for (const auto& [knobId, field] : shown) {
        ParameterMapping& mapping = *parameterMapping(knobId);
        mapping.setFromValue(readFloat(parameterRow(knobId)->parameter, group), false);
        // The field keeps the exact percentage and the text is rounded: position 0.337 holds 33.7
        // and reads "34 %".
        const float percent = mapping.currentPosition * kPercent;
        std::snprintf(text, sizeof text, "%d %%", int(std::lround(percent)));
        auto* knob = parameterControl<vgl::Selector>(knobId);
        if (except != knob)
            knob->setValue(mapping.currentPosition);
        if (except != field)
            showField(field, percent, text);
    }
    showParameters(except);
    const int32_t type = readInt(ParameterId::dist_type, group);
    // Both switches follow the stored type, 0 for the transistor and 1 for the tube; any other
    // value leaves both off.
    setSwitch(mTransistorSwitch, type == 0);
    setSwitch(mTubeSwitch, type == 1);
}

bool DistortionPanel::handleEvent(uint32_t code, void* data)
{
    // Automation is echoed before the base class gets the tick, and the event is passed on whether
    // or not anything moved.
    if (code == vgl::kTimerTickEvent)
        echoAutomation();
    return EditorForm::handleEvent(code, data);
}

} // namespace dorvel
