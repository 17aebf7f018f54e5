/*
 * Draws the response the engine reports for an instrument's master filter, lets its handles be
 * dragged, and points three shared value fields at the parameters that fit the filter type and the
 * selected band. Commits and mouse moves are converted to parameter units and written out, then
 * the fields and curve are filled from the model again. Drawing stores the handle positions that
 * the next mouse press is tested against. Binding has to come first, since the event, drawing and
 * update paths add nothing until it is done. While group output is in use, the controls are
 * disabled and no curve is drawn.
 */
#include "DorvelUI/Effects/EffectMasterFilterPanel.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Effects/EffectPresets.h"
#include "DorvelUI/MainPanel/MainPanel.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ParameterIds.h"
#include "gp/RelaxedAtomic.h"
#include "vgl/ButtonMenu.h"
#include "vgl/GuiEvents.h"
#include "vgl/Label.h"
#include "vgl/Picture.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <algorithm>
#include <cmath>

namespace dorvel {

namespace {

constexpr const char* kMasterPath = "DorvelUI/EffectMasterFilterPanel";
// Same order as the switches in bindControls: an index into this array is also an index into
// mTypeSwitch.
constexpr int32_t kTypes[4] = {MasterFilterPanel::kLp4Pole, MasterFilterPanel::kHp4Pole, MasterFilterPanel::kBp4Pole,
                               MasterFilterPanel::kEq3Band};
// The handles' axis, as the response's: 10 octaves from 2^4.4285 Hz.
constexpr double kAxisStartOctave = 4.4285;
// handleColumn has the inverse of this span written out as 0.1, so the two must change together.
constexpr double kAxisOctaves = 10.0;
// Curve heights: the equaliser has 0 dB at half height and +-36 dB at the
// edges; the filters grow by half their height per factor 8 above 1.
constexpr double kInverseLn64 = 0.240449;
// A filter gain of 8 reaches the top of the area and a gain of 1 sits at half height.
constexpr double kMasterInverseLn8 = 0.480898;
constexpr float kEqHandleLift = 3.0f;
// The typed cutoff's logarithmic map: 45 Hz at 0, 22045 Hz at 1.
constexpr double kLogCutoffOffset = 3.8066624897703196;
constexpr double kLogCutoffScale = 0.16144190590580623;
constexpr float kMaxDragCutoff = 0.9f;
constexpr float kMaxDragResonance = 0.5f;
// About 1/75, so 75 pixels of upward drag cover the whole bandwidth span, from 0.3333 to 3.0.
constexpr float kBandwidthPerPixel = 0.013333f;
constexpr float kBandwidthSpan = 2.6667f;
constexpr float kMinBandwidth = 0.3333f;
constexpr float kGainRangeDb = 18.0f;
constexpr uint32_t kHandleColour = EffectPanel::kCurveTopColour;
// Top byte from the curve colour, the lower three bytes from the top colour.
constexpr uint32_t kMasterCurveTopBlend = (EffectPanel::kCurveColour & 0xff000000) | (EffectPanel::kCurveTopColour & 0xffffff);

// The parameters of each equaliser band.
struct BandIds {
    int32_t frequency;
    int32_t bandwidth;
    int32_t gain;
};
// Indexed by mSelectedBand, so the order has to match kBandFields and the model's filter.bands.
constexpr BandIds kBandIds[MasterFilterPanel::kBands] = {
    {ParameterId::freq1, ParameterId::bw1, ParameterId::gain1},
    {ParameterId::freq2, ParameterId::bw2, ParameterId::gain2},
    {ParameterId::freq3, ParameterId::bw3, ParameterId::gain3},
};

} // namespace

// Zero, negative and NaN input fail the comparison and give 0, so the logarithm sees only positive
// values. For example, 1000 Hz gives (6.908 - 3.807) * 0.1614, about 0.50.
float masterCutoffOfHertz(float hertz)
{
    return hertz > 0.0f ? float(std::clamp((std::log(double(hertz)) - kLogCutoffOffset) * kLogCutoffScale, 0.0, 1.0))
                        : 0.0f;
}

// Inverse of the doubling in fillFields: a typed 0.8 is stored as 0.4 and shows as 0.8 again.
float masterResonanceOfGain(float gain)
{
    return std::clamp(gain * 0.5f, 0.0f, 1.0f);
}

// Counts 6 dB per doubling, as fillFields does on the way back: 6 dB gives 2, 18 dB gives 8 and
// -18 dB gives 0.125.
float masterBandGainOfDb(float db)
{
    return std::exp2(db / 6.0f);
}

void MasterFilterPanel::registerKind()
{
    vgl::registerFormKind("EffectsSubMasterfilter", [] { return new MasterFilterPanel; });
}

// The equaliser mappings are loaded from the first band's parameters and then reused by mouseDrag
// for all three bands, so the bands have to share the same ranges.
MasterFilterPanel::MasterFilterPanel()
{
    const std::pair<ParameterMapping*, int32_t> rows[5] = {{&mFrequencyMapping, ParameterId::freq1},
                                                           {&mGainMapping, ParameterId::gain1},
                                                           {&mBandwidthMapping, ParameterId::bw1},
                                                           {&mCutoffMapping, ParameterId::cutoff},
                                                           {&mResonanceMapping, ParameterId::resonance}};
    for (auto [mapping, id] : rows) {
        mapping->resetFromTable(id);
        mapping->displayDefault = 0.0f;
    }
}

// Looks the controls up once; later calls run only the base binding. mBound is set last because
// the other methods take it as proof that the field pointers can be used.
void MasterFilterPanel::bindControls()
{
    EditorForm::bindControls();
    if (mBound)
        return;
    mCurveLabel = requireAs<vgl::Label>(*this, kCurveArea, kMasterPath);
    // Copied once here; drawing, hit tests and dragging all measure from this rectangle.
    mCurveArea = mCurveLabel->rect();
    mPresetMenu = bindAs<vgl::ButtonMenu>(kPresetMenu, kMasterPath);
    const int32_t switches[4] = {kLowPassSwitch, kHighPassSwitch, kBandPassSwitch, kEqualiserSwitch};
    for (size_t i = 0; i < mTypeSwitch.size(); ++i)
        mTypeSwitch[i] = bindAs<vgl::Switch>(switches[i], kMasterPath);
    bindParameters(kFilterFields, kMasterPath);
    // Every band's rows name the same three controls, and fieldRowOf decides at commit time which
    // row applies.
    for (const auto& band : kBandFields)
        bindParameters(band, kMasterPath);
    mFrequencyField = parameterControl<vgl::ValueEdit>(kFrequencyField);
    mGainField = parameterControl<vgl::ValueEdit>(kGainField);
    mBandwidthField = parameterControl<vgl::ValueEdit>(kBandwidthField);
    mBound = true;
}

void MasterFilterPanel::loadPresetList()
{
    if (mPresetMenu)
        loadPresetMenu(*mPresetMenu, kPresetFolder);
}

// Gives 0 without an engine, slot or instrument. That equals none of the four types, so no switch
// lights up and a drag changes nothing.
int32_t MasterFilterPanel::filterType()
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    return instrument ? relaxedLoad(instrument->filterFx.filter.type) : 0;
}

// Acts only when the option is on and the low byte of the bypass value is set. Calls made while
// the filter is already on return early, which lets mouseDrag call this on each move.
void MasterFilterPanel::autoEnable()
{
    if (!appSettings().autoEnableFX || (readWord(ParameterId::filter_bypass, -1, -1) & 0xff) == 0)
        return;
    writeInt(ParameterId::filter_bypass, 0, -1);
    // The qualifier is needed because this class's own refresh() hides the base version that takes
    // flags.
    EditorForm::refresh(kRefreshAll);
}

// Stores the clamped position in the mapping, then commits position and value together. The value
// is passed on as given, so callers must supply one that fits the position.
void MasterFilterPanel::setKnobLike(int32_t id, ParameterMapping& mapping, float position, float value)
{
    mapping.currentPosition = std::clamp(position, 0.0f, 1.0f);
    commitKnob(currentSlot(), id, mapping.currentPosition, value, -1, -1);
}

// The same control id leads to different parameters: kGainField is the resonance for a four-pole
// type but gain2 when the equaliser's second band is selected. The bandwidth field has no row
// outside the equaliser and gives null.
const FormParameter* MasterFilterPanel::fieldRowOf(int32_t controlId)
{
    // The explicit span gives both branches one type, since the two tables differ in length.
    const std::span<const FormParameter> rows =
        filterType() == kEq3Band ? std::span<const FormParameter>(kBandFields[mSelectedBand]) : kFilterFields;
    for (const FormParameter& row : rows)
        if (row.control == controlId)
            return &row;
    return nullptr;
}

bool MasterFilterPanel::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    const int32_t slot = currentSlot();
    if (code != vgl::kCommit || slot < 0 || !mBound)
        return false;
    // Field rows are tried first. This branch has no autoEnable call of its own; the
    // beforeParameterCommit override holds it.
    if (const FormParameter* row = fieldRowOf(controlId)) {
        commitParameter(*row, -1, data);
        updateControls(nullptr);
        return true;
    }
    if (controlId == kPresetMenu) {
        autoEnable();
        if (mPresetMenu)
            loadChosenPreset(*this, *mPresetMenu, kPresetFolder, false);
        refresh();
        updateControls(nullptr);
        // The head strips show the loaded state.
        EditorForm::refresh(kRefreshAll);
        return true;
    }
    for (size_t i = 0; i < mTypeSwitch.size(); ++i)
        if (controlById(controlId) == mTypeSwitch[i]) {
            autoEnable();
            writeInt(ParameterId::filter_type, kTypes[i], -1);
            // The gain field changes its unit with the type: decibels from -18 to 18 for the
            // equaliser, otherwise 0 to 1, where 1 stands for a resonance of 0.5. The limits are
            // set before fillFields writes a value in the new unit.
            if (kTypes[i] == kEq3Band) {
                mGainField->setMinimum(-kGainRangeDb);
                mGainField->setMaximum(kGainRangeDb);
            } else {
                mGainField->setMinimum(0.0f);
                mGainField->setMaximum(1.0f);
            }
            updateControls(nullptr);
            fillFields();
            return true;
        }
    return false;
}

// Reads the model and writes only the fields, so it can follow any change without committing
// anything. With group output in use, all three fields show 0.
void MasterFilterPanel::fillFields()
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    if (!instrument || !mBound)
        return;
    if (appSettings().useGroupOutput) {
        for (vgl::ValueEdit* field : {mFrequencyField, mGainField, mBandwidthField})
            field->setValue(0.0f);
        return;
    }
    const FilterSettings& filter = instrument->filterFx.filter;
    if (relaxedLoad(filter.type) == kEq3Band) {
        const EqBand& band = filter.bands[mSelectedBand];
        mFrequencyField->setValue(relaxedLoad(band.freq));
        const float gain = relaxedLoad(band.gain);
        // A gain of 2 shows as 6 dB. Zero or negative gain has no logarithm and shows as the
        // lowest value, -18.
        mGainField->setValue(gain > 0.0f ? 6.0f * std::log2(gain) : -kGainRangeDb);
        mBandwidthField->setValue(relaxedLoad(band.bandWidth));
    } else {
        // The bandwidth field keeps its old value here, as updateControls hides it for these
        // types.
        mFrequencyField->setValue(eng->filterDisplayValue(slot, -1));
        mGainField->setValue(2.0f * relaxedLoad(filter.resonance));
    }
}

// Sets enabled, visible and switch states but no field values; callers add fillFields where those
// may have changed.
void MasterFilterPanel::updateControls(vgl::Control*)
{
    if (!mBound)
        return;
    const bool enabled = !appSettings().useGroupOutput;
    for (vgl::Control* c : {static_cast<vgl::Control*>(mPresetMenu), static_cast<vgl::Control*>(mFrequencyField),
                            static_cast<vgl::Control*>(mGainField), static_cast<vgl::Control*>(mBandwidthField)})
        c->setEnabled(enabled);
    for (vgl::Switch* s : mTypeSwitch)
        s->setEnabled(enabled);
    // Enabling above works without an instrument; what follows depends on the filter type and
    // needs a slot.
    if (currentSlot() < 0)
        return;
    mCurveLabel->invalidate();
    const int32_t type = filterType();
    for (size_t i = 0; i < mTypeSwitch.size(); ++i)
        setSwitch(mTypeSwitch[i], type == kTypes[i]);
    const bool equaliser = type == kEq3Band;
    // Runs after the general enabling above and overrides it, so the bandwidth field ends up
    // disabled and hidden outside the equaliser.
    for (int32_t id : {int32_t(kBandwidthField), int32_t(kFrameLabel), int32_t(kFrameInnerLabel), int32_t(kBandwidthLabel)})
        if (vgl::Control* c = controlById(id)) {
            c->setEnabled(equaliser && enabled);
            c->setVisible(equaliser);
        }
    invalidateAll();
}

void MasterFilterPanel::refresh()
{
    updateControls(nullptr);
    fillFields();
    lookupParameterAutomation();
}

bool MasterFilterPanel::handleEvent(uint32_t code, void* data)
{
    // takeParameterAutomation stands last so that it is asked only when the panel is bound, active
    // and has a slot to show. The event goes on to the base class either way.
    if (code == vgl::kTimerTickEvent && mBound && !isPanelInactive() && isActive() && currentSlot() >= 0
        && takeParameterAutomation()) {
        updateControls(nullptr);
        fillFields();
    }
    return EditorForm::handleEvent(code, data);
}

// Maps 1000 Hz to (9.966 - 4.4285) * 0.1 * 169 = 93.6, column 93. Frequencies beyond the axis are
// pinned to the first or last column, while NaN and infinity give -1 like zero does.
int32_t MasterFilterPanel::handleColumn(float hz)
{
    if (!(hz > 0.0f) || !std::isfinite(hz))
        return -1;
    const double x = (std::log2(double(hz)) - kAxisStartOctave) * 0.1 * kCurveColumns;
    return int32_t(std::clamp(x, 0.0, double(kCurveColumns - 1)));
}

// Turns the engine's magnitudes into column heights, then sets each handle on the curve at its own
// frequency. On failure the handle count is already 0.
bool MasterFilterPanel::computeCurve(std::array<int32_t, kCurveColumns>& heights, std::array<Handle, kBands>& handles,
                                     int32_t& handleCount)
{
    handleCount = 0;
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    std::array<float, kCurveColumns> magnitudes{};
    if (!instrument || eng->filterResponse(slot, -1, kCurveColumns, magnitudes.data()) != 0)
        return false;
    const int32_t type = relaxedLoad(instrument->filterFx.filter.type);
    const bool equaliser = type == kEq3Band;
    const int32_t h = mCurveArea.y2 - mCurveArea.y1;
    std::array<double, kCurveColumns> shown{};
    for (int32_t x = 0; x < kCurveColumns; ++x) {
        double m = magnitudes[size_t(x)];
        // A point the filter silences, or cannot compute, sits at the floor.
        const bool silent = !(m > 0.0) || !std::isfinite(m);
        double c = 0.0;
        // A gain of 2 gives (1 + 0.167) * 0.5 = 0.58 of the height here, but (1 + 0.333) * 0.5 =
        // 0.67 on the filter scale below. Filter gains up to 1 are linear, so 0.5 sits at a
        // quarter.
        if (equaliser)
            c = silent ? 0.0 : (1.0 + std::log(m) * kInverseLn64) * 0.5;
        else
            c = silent ? 0.0 : (m > 1.0 ? 1.0 + std::log(m) * kMasterInverseLn8 : m) * 0.5;
        shown[size_t(x)] = std::clamp(c, 0.0, 1.0);
        // At least one pixel, so the curve's top line stays visible along the floor. Handles use
        // the unrounded share in shown instead.
        heights[size_t(x)] = std::clamp(int32_t(h * shown[size_t(x)]), 1, std::max(h, 1));
    }
    auto place = [&](float hz, float lift) {
        const int32_t x = handleColumn(hz);
        if (x < 0)
            return;
        handles[size_t(handleCount++)] = {x, int32_t(h * shown[size_t(x)] + lift)};
    };
    // The range test relies on the three four-pole types having consecutive values.
    if (type >= kLp4Pole && type <= kBp4Pole) {
        place(eng->filterDisplayValue(slot, -1), 0.0f);
    } else if (equaliser) {
        for (int32_t b = 0; b < kBands; ++b)
            place(relaxedLoad(instrument->filterFx.filter.bands[b].freq), kEqHandleLift);
    }
    return true;
}

// The base form is painted first so that the curve and handles lie on top of it.
bool MasterFilterPanel::draw(vgl::Picture& picture, const vgl::Region& region)
{
    const bool drawn = EditorForm::draw(picture, region);
    if (appSettings().useGroupOutput || !mBound)
        return drawn;
    std::array<int32_t, kCurveColumns> heights{};
    if (!computeCurve(heights, mHandles, mHandleCount)) {
        // Without handles a press hits nothing, so no drag can start on a curve that is not shown.
        mHandleCount = 0;
        return drawn;
    }
    const vgl::Rect& r = mCurveArea;
    const int32_t h = r.y2 - r.y1;
    for (int32_t x = 0; x < kCurveColumns && r.x1 + x < r.x2; ++x) {
        const int32_t height = heights[size_t(x)];
        picture.drawVLine(r.x1 + x, r.y2 - height, height, kCurveColour);
        picture.drawVLine(r.x1 + x, r.y2 - height, 1, kMasterCurveTopBlend);
    }
    for (int32_t i = 0; i < mHandleCount; ++i) {
        int32_t left = r.x1 + mHandles[size_t(i)].x;
        // Handle heights count upwards from the bottom of the area, screen rows downwards.
        int32_t top = r.y1 + h - mHandles[size_t(i)].y;
        if (top + kHandleSize <= r.y1 || top >= r.y2)
            continue;
        // A handle partly outside is pushed back in, so its whole square stays within the curve
        // area.
        left = std::min(left, r.x2 - kHandleSize);
        top = std::clamp(top, r.y1, r.y2 - kHandleSize);
        // Each edge is two pixels shorter than the square, which leaves the corners open.
        picture.drawHLine(left + 1, top, kHandleSize - 2, kHandleColour);
        picture.drawHLine(left + 1, top + kHandleSize - 1, kHandleSize - 2, kHandleColour);
        picture.drawVLine(left, top + 1, kHandleSize - 2, kHandleColour);
        picture.drawVLine(left + kHandleSize - 1, top + 1, kHandleSize - 2, kHandleColour);
        // A four-pole type has a single handle, drawn filled whatever band is selected.
        const bool selected = filterType() == kEq3Band ? i == mSelectedBand : true;
        if (selected)
            picture.fillArea(left + 1, top + 1, kHandleSize - 2, kHandleSize - 2, kHandleColour);
    }
    return drawn;
}

// Tests the handles in index order, so the lowest index wins where they overlap. A hit selects the
// band, starts the drag and refills the fields, which show the selected band.
bool MasterFilterPanel::mousePress(const vgl::MouseButtonEvent& e)
{
    const int32_t h = mCurveArea.y2 - mCurveArea.y1;
    for (int32_t i = 0; i < mHandleCount; ++i) {
        const int32_t left = mCurveArea.x1 + mHandles[size_t(i)].x;
        const int32_t top = mCurveArea.y1 + h - mHandles[size_t(i)].y;
        if (e.x < left || e.x > left + kHandleSize - 1 || e.y < top || e.y > top + kHandleSize - 1)
            continue;
        mCurveLabel->takeFocus();
        mDragged = i;
        const bool changed = mSelectedBand != i;
        mSelectedBand = i;
        // The row of the handle's top edge, not of the mouse; the bandwidth drag measures its
        // distance from here.
        mPressY = mCurveArea.y2 - mHandles[size_t(i)].y;
        mRightButton = e.button == vgl::kButtonRight;
        if (changed)
            invalidateAll();
        if ((uint32_t(e.modifiers) & vgl::kModCtrl) != 0 && filterType() == kEq3Band) {
            // Ending the drag at once keeps the next mouse move from overwriting the gain just
            // reset to 1, which is 0 dB.
            mDragged = -1;
            mCurveLabel->releaseFocus();
            writeFloat(kBandIds[i].gain, 1.0f, -1);
            invalidateAll();
        }
        fillFields();
        return true;
    }
    return false;
}

void MasterFilterPanel::mouseDrag(int32_t x, int32_t y)
{
    if (currentSlot() < 0)
        return;
    autoEnable();
    const float w = float(mCurveArea.x2 - mCurveArea.x1);
    const float h = float(mCurveArea.y2 - mCurveArea.y1);
    // Positions left of or below the area count as 0; the upper limits are applied per parameter
    // further down.
    const float dx = float(std::max(0, x - mCurveArea.x1));
    const float dy = float(std::max(0, mCurveArea.y2 - y));
    const int32_t type = filterType();
    if (type >= kLp4Pole && type <= kBp4Pole) {
        // With w = 169 and dx = 102 this is 72 / 144 = 0.5. For the resonance, h = 100 and dy = 75
        // give 0.5 * 0.75 = 0.375.
        const float cutoff = std::clamp((dx - 30.0f) / (w - 25.0f), 0.0f, kMaxDragCutoff);
        const float resonance = std::clamp((dy - 25.0f) / h * 0.75f, 0.0f, kMaxDragResonance);
        // Has to be set before the call, because mappedValue() is evaluated as an argument, before
        // setKnobLike stores the position.
        mCutoffMapping.currentPosition = cutoff;
        setKnobLike(ParameterId::cutoff, mCutoffMapping, cutoff, mCutoffMapping.mappedValue());
        mResonanceMapping.currentPosition = resonance;
        setKnobLike(ParameterId::resonance, mResonanceMapping, resonance, mResonanceMapping.mappedValue());
    } else if (type == kEq3Band) {
        const BandIds& band = kBandIds[mSelectedBand];
        if (!mRightButton) {
            // Halfway across, the exponent is 0.5 * 10 + 4.4285, which gives about 689 Hz.
            const float hz = float(std::exp2(std::min(1.0f, (dx - 3.0f) / w) * kAxisOctaves + kAxisStartOctave));
            mFrequencyMapping.setFromValue(hz, false);
            setKnobLike(band.frequency, mFrequencyMapping, mFrequencyMapping.currentPosition, hz);
            const float g = std::clamp(((dy + 3.0f) / h - 0.5f) * 2.0f, -1.0f, 1.0f);
            // The mapping gets whole decibels, while the committed value keeps the fraction. g =
            // 0.5 means 9 dB and a factor of 2^1.5, about 2.83; the 3 is 18 dB at 6 dB per
            // doubling.
            mGainMapping.setFromValue(std::trunc(g * kGainRangeDb), true);
            setKnobLike(band.gain, mGainMapping, mGainMapping.currentPosition, std::exp2(3.0f * g));
        } else {
            // 30 pixels above the handle's top give 0.4 * 2.6667 + 0.3333 = 1.4. Anywhere below it
            // stays at the minimum.
            const float octaves =
                std::clamp(float(mPressY - y) * kBandwidthPerPixel, 0.0f, 1.0f) * kBandwidthSpan + kMinBandwidth;
            mBandwidthMapping.setFromValue(octaves, false);
            setKnobLike(band.bandwidth, mBandwidthMapping, mBandwidthMapping.currentPosition, octaves);
        }
    }
    fillFields();
    mCurveLabel->invalidate();
    invalidateAll();
}

bool MasterFilterPanel::routeMouseEvent(uint32_t code, void* data)
{
    if (mBound && data && !appSettings().useGroupOutput) {
        if (code == vgl::kMouseButton) {
            const auto& e = *static_cast<const vgl::MouseButtonEvent*>(data);
            // The test on mDragged keeps a second button from starting another drag while one is
            // running. A press that misses the handles falls through to the base form.
            if (e.action == vgl::kActionPressed && (e.button == vgl::kButtonLeft || e.button == vgl::kButtonRight)
                && mDragged < 0 && mousePress(e))
                return true;
            // Releasing any button ends the drag and gives back the focus taken in mousePress.
            if (e.action == vgl::kActionReleased && mDragged >= 0) {
                mCurveLabel->releaseFocus();
                mDragged = -1;
                return true;
            }
        } else if (code == vgl::kMouseMove && mDragged >= 0) {
            const auto& e = *static_cast<const vgl::MouseMoveEvent*>(data);
            mouseDrag(e.x, e.y);
            return true;
        }
    }
    return EditorForm::routeMouseEvent(code, data);
}

} // namespace dorvel
