/*
 * Relates a zone's length, signature, bars and beats to its tempo, and lets the user edit them in
 * a modal dialog. Free functions do the arithmetic on a ZoneTempoNumbers, which the form fills
 * from its fields and writes back to them and to its public members. What was edited sets the
 * direction: a tempo or factor edit yields bars and beats, other edits yield tempo and factor.
 * Starting values come from the zone where it has them, otherwise from the settings. The
 * recalculation needs bound controls and a zone with a sample, and does nothing without them.
 */
#include "DorvelUI/Dialogs/ZoneTempoDialog.h"

#include "DorvelUI/Forms/EditorForm.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "gp/SettingsStore.h"
#include "vgl/ButtonMenu.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <algorithm>
#include <cmath>

namespace dorvel {

namespace {

constexpr int32_t kZoneTempoFrm = 28;
constexpr const char* kZoneTempoDialogName = "ZoneTempoForm";
// Clock ticks per beat are 6 x the denominator.
constexpr int32_t kTicksPerBeatUnit = 6;

// False for NaN, infinity, zero and negative numbers, so a value that passes can serve as a
// divisor.
bool usable(double v)
{
    return std::isfinite(v) && v > 0.0;
}

int32_t settingInt(const char* name, int32_t fallback)
{
    // Preset so that the fallback is returned when there is no settings store.
    int32_t value = fallback;
    if (globalSettingsStore)
        globalSettingsStore->readInt(name, fallback, value, SettingsScope::UserThenMachine);
    return value;
}

// Quarter notes in one bar of the signature.
double quartersPerBar(int32_t numerator, int32_t denominator)
{
    // 3/4 gives 3 and 6/8 gives 6 / 2 = 3; a denominator of 0 or less gives 0 instead of a
    // division by zero.
    return denominator > 0 ? numerator / (denominator * 0.25) : 0.0;
}

// What the fields show of each number.
int32_t wholeInRange(double v, int32_t low, int32_t high)
{
    // Infinity of either sign takes this way as well as NaN, so even positive infinity gives the
    // low end.
    if (!std::isfinite(v))
        return low;
    // Clamped while still a double, because converting an out-of-range double to int32_t is
    // undefined behaviour.
    return int32_t(std::clamp(std::trunc(v), double(low), double(high)));
}

} // namespace

// Gives the largest power of two not above d, within 1 to 64: 6 becomes 4 and 12 becomes 8. Values
// over 64 become 64, and those below 1 count as unset and become 4.
int32_t snapDenominator(int32_t d)
{
    if (d > 64)
        return 64;
    if (d < 1)
        return 4;
    int32_t power = 1;
    while (power * 2 <= d)
        power *= 2;
    return power;
}

double zoneLengthFrames(int32_t frameCount, int32_t sampleStart, int32_t sampleEnd, int32_t loopLength,
                        bool loopPlays, int32_t lengthMode)
{
    switch (lengthMode) {
    // The loop length counts when the loop plays; otherwise the whole sample is measured.
    case ZoneTempoForm::kLoopLength: return loopPlays ? double(loopLength) : double(frameCount);
    // sampleEnd is an offset from the end of the sample: 48000 frames with start 1000 and end
    // -2000 leave 45000. The first operand is a double, so the sum cannot overflow an int32_t.
    case ZoneTempoForm::kStartEnd: return double(frameCount) + sampleEnd - sampleStart;
    default: return double(frameCount);
    }
}

double lengthInMinutes(double frames, double sampleRate)
{
    // 0 stands for no length; recalculateZoneTempo tests for it before dividing.
    if (!usable(frames) || !usable(sampleRate))
        return 0.0;
    // Frames over frames per millisecond, then milliseconds to minutes: 96000 frames at 48000 Hz
    // are 2000 ms, or 1/30 of a minute.
    return frames / (sampleRate * 0.001) * (1.0 / 60000.0);
}

// Updates n in place for the one kind of edit named by changed. When an input needed for a step is
// unusable, that step is left out and its results keep their earlier values.
void recalculateZoneTempo(ZoneTempoNumbers& n, ZoneTempoChange changed)
{
    // The factor is taken from the clamped tempo, so the two agree: master 120 and tempo 100 give
    // 1.2. Without a usable master tempo the factor stays as it was.
    const auto takeTempo = [&n](double tempo) {
        n.tempo = std::clamp(tempo, kZoneTempoMin, kZoneTempoMax);
        if (usable(n.masterTempo))
            n.factor = std::clamp(n.masterTempo / n.tempo, 0.0, kZoneFactorMax);
    };
    const auto barsFromTempo = [&n] {
        if (!usable(n.lengthMinutes))
            return;
        const double beatsInLength = n.tempo * n.lengthMinutes;
        // Whole quarter notes: 3/4 gives 3, while 1/8 gives 0.5, is cut to 0 and takes the branch
        // below. That branch also keeps the division by q away from zero.
        const double q = std::trunc(quartersPerBar(n.numerator, n.denominator));
        if (q < 1.0) {
            // A bar shorter than a quarter note: the length is all beats.
            n.bars = 0;
            n.beats = wholeInRange(beatsInLength + 0.5, 0, kZoneBarsMax);
            return;
        }
        n.bars = wholeInRange(beatsInLength / q + 0.5, 0, kZoneBarsMax);
        // Bars were rounded to the nearest, so this remainder can be negative and is then held at
        // 0. In 4/4, 5 quarter notes give 1 bar and 1 beat; 7 give 2 bars and 0 beats.
        n.beats = wholeInRange(std::trunc(beatsInLength + 0.5) - q * n.bars, 0, kZoneBarsMax);
    };

    // What no field can hold is taken as unset.
    if (n.denominator < 1)
        n.denominator = snapDenominator(n.denominator);
    // Done before the switch because std::clamp lets NaN through, which would then reach the
    // fields.
    if (!std::isfinite(n.tempo))
        n.tempo = kZoneDefaultTempo;
    if (!std::isfinite(n.factor))
        n.factor = 0.0;
    switch (changed) {
    case ZoneTempoChange::Tempo:
        if (!usable(n.tempo))
            return;
        takeTempo(n.tempo);
        barsFromTempo();
        return;
    case ZoneTempoChange::Factor:
        n.factor = std::isfinite(n.factor) ? std::clamp(n.factor, 0.0, kZoneFactorMax) : 0.0;
        if (!usable(n.factor) || !usable(n.masterTempo))
            return;
        // The reverse of takeTempo: master 120 and factor 0.5 give 240. The factor stays as
        // entered even if the tempo meets a limit.
        n.tempo = std::clamp(n.masterTempo / n.factor, kZoneTempoMin, kZoneTempoMax);
        barsFromTempo();
        return;
    case ZoneTempoChange::Other: {
        // Snapped before the length is tested, so the denominator is corrected even for a zone
        // without a usable length.
        n.denominator = snapDenominator(n.denominator);
        if (!usable(n.lengthMinutes))
            return;
        // One bar of 4/4 and no beats are 4 quarter notes; over 2000 ms, 1/30 of a minute, that
        // makes 120.
        const double quarters = n.beats + quartersPerBar(n.numerator, n.denominator) * n.bars;
        // Zero bars with zero beats say nothing about the tempo, so the old one stays.
        if (!usable(quarters))
            return;
        takeTempo(quarters / n.lengthMinutes);
        return;
    }
    }
}

int32_t retriggerClockCount(int32_t bars, int32_t beats, int32_t numerator, int32_t denominator)
{
    // One 4/4 bar is 6 x 4 x 4 = 96 ticks, and a further beat adds 6 x 4 = 24. Working in double
    // keeps large products from overflowing before wholeInRange holds them at INT32_MAX.
    const double ticks = double(bars) * kTicksPerBeatUnit * numerator * denominator
                         + double(beats) * kTicksPerBeatUnit * denominator;
    return wholeInRange(ticks, 0, INT32_MAX);
}

void retriggerBarsBeats(int32_t clockCount, int32_t numerator, int32_t denominator, int32_t& bars, int32_t& beats)
{
    // An unusable signature leaves bars and beats as the caller set them.
    if (numerator < 1 || denominator < 1)
        return;
    // The denominator cancels out, leaving clockCount / (6 x numerator): in 4/4, 120 ticks give 5,
    // which the next lines split into 1 bar and 1 beat.
    const double x = clockCount * double(denominator) * (1.0 / (double(kTicksPerBeatUnit) * denominator * numerator));
    bars = wholeInRange(x / denominator + 0.5, 0, kZoneBarsMax);
    beats = wholeInRange(std::trunc(x + 0.5) - double(denominator) * bars, 0, kZoneBarsMax);
}

// ---------------------------------------------------------------- the form

bool ZoneTempoForm::zoneReady() const
{
    // recalculate relies on this test to use the engine, instrument, zone and sample without
    // further checks. For the group just the index is tested, so its pointer still needs a check
    // there.
    if (!mEngine || mSlot < 0 || mGroup < 0 || mZone < 0)
        return false;
    const Instrument* instrument = mEngine->instrument(mSlot);
    const Zone* zone = instrument ? instrument->zone(mZone) : nullptr;
    return zone && zone->sample;
}

int32_t ZoneTempoForm::fieldInt(vgl::ValueEdit* field) const
{
    return field ? int32_t(std::trunc(field->value())) : 0;
}

void ZoneTempoForm::bindControls()
{
    vgl::Form::bindControls();
    auto bind = [&](int32_t id, const char* kind) { return requireControl(*this, id, kind, kZoneTempoDialogName, __LINE__); };
    auto field = [&](int32_t id) { return static_cast<vgl::ValueEdit*>(bind(id, "ValueEdit")); };
    mLengthMenu = static_cast<vgl::ButtonMenu*>(bind(kLengthMenu, "ButtonMenu"));
    mSyncSwitch = static_cast<vgl::Switch*>(bind(kSyncSwitch, "Switch"));
    mRetriggerSwitch = static_cast<vgl::Switch*>(bind(kRetriggerSwitch, "Switch"));
    mBarsField = field(kBarsField);
    mBeatsField = field(kBeatsField);
    mNumeratorField = field(kNumeratorField);
    mDenominatorField = field(kDenominatorField);
    mTempoField = field(kTempoField);
    mMasterField = field(kMasterTempoField);
    mFactorField = field(kFactorField);
    mRetriggerBarsField = field(kRetriggerBarsField);
    mRetriggerBeatsField = field(kRetriggerBeatsField);
    bind(kCancelButton, "Switch");
    bind(kOkButton, "Switch");
    // The master tempo field is left out: it shows the song's tempo and is disabled below.
    for (int32_t id : {kLengthMenu, kSyncSwitch, kBarsField, kBeatsField, kTempoField, kFactorField, kCancelButton,
                       kOkButton, kNumeratorField, kDenominatorField, kRetriggerSwitch, kRetriggerBarsField,
                       kRetriggerBeatsField})
        controlById(id)->addListener(this);
    for (vgl::ValueEdit* whole : {mBarsField, mBeatsField, mNumeratorField, mDenominatorField, mRetriggerBarsField,
                                  mRetriggerBeatsField})
        whole->setType(vgl::ValueEdit::kInteger);
    mBarsField->setMinimum(0.0f);
    mBeatsField->setMinimum(0.0f);
    mMasterField->setEnabled(false);

    retrigger = settingInt("TempoDlgRetrigger", retrigger ? 1 : 0) != 0;
    const Instrument* instrument = mEngine && mSlot >= 0 ? mEngine->instrument(mSlot) : nullptr;
    // Unlike zoneReady this does not ask for a sample. A zone without one still fills the fields,
    // but recalculate then returns at once.
    const Zone* zone = instrument && mZone >= 0 ? instrument->zone(mZone) : nullptr;
    RetriggerInfo info;
    if (zone)
        info = zone->mRetriggerInfo;
    // A zone's value counts when it is set: 0 is no signature.
    lengthMode = info.lengthMode >= 0 ? info.lengthMode : settingInt("TempoDlgLenghMode", kLengthUnset);
    numerator = info.signNominator >= 1 ? info.signNominator : settingInt("TempoDlgNominator", 4);
    denominator = info.signDenominator >= 1 ? info.signDenominator : settingInt("TempoDlgDenominator", 4);
    // For bars and beats 0 is a real value, so just a negative one falls back to the setting.
    bars = info.bars >= 0 ? info.bars : settingInt("TempoDlgBars", 1);
    beats = info.beats >= 0 ? info.beats : settingInt("TempoDlgBeats", 0);
    // Both the zone's values and the settings may lie outside what the fields accept, so they are
    // clamped whatever their source.
    numerator = std::clamp(numerator, 1, kZoneNumeratorMax);
    denominator = std::clamp(denominator, 1, kZoneDenominatorMax);
    bars = std::clamp(bars, 0, kZoneBarsMax);
    beats = std::clamp(beats, 0, kZoneBarsMax);
    // Zero bars and beats would give recalculateZoneTempo no length in notes to work from.
    if (bars + beats < 1)
        bars = 1;

    mRetriggerSwitch->setValue(retrigger ? 1 : 0);
    mNumeratorField->setValue(float(numerator));
    mDenominatorField->setValue(float(denominator));
    mBarsField->setValue(float(bars));
    mBeatsField->setValue(float(beats));
    // A stored clock count belongs to the zone and must survive: with the flag set, recalculate no
    // longer copies the main bars and beats over the retrigger fields.
    retriggerEdited = zone && info.clockCount >= 1;
    if (retriggerEdited) {
        clockCount = info.clockCount;
        int32_t retriggerBars = 0, retriggerBeats = 0;
        retriggerBarsBeats(clockCount, numerator, denominator, retriggerBars, retriggerBeats);
        mRetriggerBarsField->setValue(float(retriggerBars));
        mRetriggerBeatsField->setValue(float(retriggerBeats));
    }
    syncToMaster = settingInt("TempoDlgSyncToMaster", 1) != 0;
    mSyncSwitch->setValue(syncToMaster ? 1 : 0);
    // A mode that is neither of these two shows as full length, while lengthMode keeps its value
    // until the menu is used.
    mLengthMenu->setValue(lengthMode == kLoopLength || lengthMode == kStartEnd ? lengthMode : kFullLength);
    mFactorField->setValue(1.0f);
    // Must come after the fields are filled, since recalculate reads them. A stored tempo is
    // treated as if typed, so bars and beats follow from it; without one the tempo follows from
    // bars and beats.
    if (zone && usable(zone->origTempo)) {
        mTempoField->setValue(zone->origTempo);
        recalculate(kTempoField);
    } else {
        recalculate(0);
    }
}

// With mTempoField cleared, a late recalculate returns at its first test.
void ZoneTempoForm::unbindControls()
{
    mLengthMenu = nullptr;
    mSyncSwitch = mRetriggerSwitch = nullptr;
    mNumeratorField = mDenominatorField = mTempoField = mMasterField = mFactorField = nullptr;
    mBarsField = mBeatsField = mRetriggerBarsField = mRetriggerBeatsField = nullptr;
    vgl::Form::unbindControls();
}

void ZoneTempoForm::recalculate(int32_t changedId)
{
    if (!zoneReady() || !mTempoField)
        return;
    const Instrument& instrument = *mEngine->instrument(mSlot);
    const Zone& zone = *instrument.zone(mZone);
    const Group* group = instrument.group(mGroup);

    ZoneTempoNumbers n;
    // Read from the engine on each pass, so a changed song tempo shows up at the next edit.
    n.masterTempo = mEngine->songTempo();
    mMasterField->setValue(float(n.masterTempo));
    // The loop the editors work on is the zone's first.
    const LoopRecord& loop = zone.loops[0];
    const int32_t item = int32_t(mLengthMenu->state());
    const double frames = zoneLengthFrames(zone.sample->frameCount, zone.sampleStart, zone.sampleEnd,
                                           loop.loopLength, loop.mode != 0, item);
    n.lengthMinutes = lengthInMinutes(frames, zone.sample->sampleRate);

    // Syncing is offered to groups whose grain type is not the sampler. For the others, or without
    // a group, switch and member are both turned off so that they agree.
    if (group && group->grain.type != kGrainSampler) {
        mSyncSwitch->setEnabled(true);
    } else {
        mSyncSwitch->setValue(0);
        mSyncSwitch->setEnabled(false);
        syncToMaster = false;
    }

    n.numerator = fieldInt(mNumeratorField);
    n.denominator = fieldInt(mDenominatorField);
    n.bars = fieldInt(mBarsField);
    n.beats = fieldInt(mBeatsField);
    n.tempo = mTempoField->value();
    n.factor = mFactorField->value();
    // An id of 0, as bindControls and run pass, counts as Other, as do the length menu and the
    // signature fields.
    const ZoneTempoChange change = changedId == kTempoField    ? ZoneTempoChange::Tempo
                                   : changedId == kFactorField ? ZoneTempoChange::Factor
                                                               : ZoneTempoChange::Other;
    recalculateZoneTempo(n, change);
    mDenominatorField->setValue(float(n.denominator));
    mTempoField->setValue(float(n.tempo));
    mFactorField->setValue(float(n.factor));
    mBarsField->setValue(float(n.bars));
    mBeatsField->setValue(float(n.beats));

    // Read back from the controls after writing, so the members hold what the fields really kept,
    // including float rounding.
    factor = mFactorField->value();
    tempo = mTempoField->value();
    bars = fieldInt(mBarsField);
    beats = fieldInt(mBeatsField);
    // Held at 1 or more, because these members feed retriggerClockCount, where a 0 would wipe out
    // the count.
    numerator = std::max(fieldInt(mNumeratorField), 1);
    denominator = std::max(fieldInt(mDenominatorField), 1);

    // From the first edit on, the retrigger values stand on their own; until then they follow the
    // main bars and beats below.
    if (changedId == kRetriggerBarsField || changedId == kRetriggerBeatsField)
        retriggerEdited = true;
    if (!retriggerEdited) {
        mRetriggerBarsField->setValue(float(bars));
        mRetriggerBeatsField->setValue(float(beats));
        clockCount = retriggerClockCount(fieldInt(mRetriggerBarsField), fieldInt(mRetriggerBeatsField), numerator,
                                         denominator);
    }
}

bool ZoneTempoForm::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    // Without an engine or instrument even OK is passed over here, so cancelled keeps its value
    // although the dialog still closes.
    if (code != vgl::kCommit || !mEngine || mSlot < 0 || !mEngine->instrument(mSlot))
        return true;
    switch (controlId) {
    case kLengthMenu:
        // A negative menu state is no choice and must not replace the mode.
        if (int32_t(mLengthMenu->state()) >= 0)
            lengthMode = int32_t(mLengthMenu->state());
        recalculate(controlId);
        break;
    case kSyncSwitch: syncToMaster = mSyncSwitch->state() != 0; break;
    case kRetriggerSwitch: retrigger = mRetriggerSwitch->state() != 0; break;
    case kCancelButton: cancelled = 1; break;
    case kOkButton: cancelled = 0; break;
    case kRetriggerBarsField:
    case kRetriggerBeatsField:
        // Counted here because recalculate marks the retrigger fields as edited and then skips its
        // own count. The signature members are those of the last recalculation.
        clockCount = retriggerClockCount(fieldInt(mRetriggerBarsField), fieldInt(mRetriggerBeatsField), numerator,
                                         denominator);
        recalculate(controlId);
        break;
    default: recalculate(controlId); break;
    }
    return true;
}

// ---------------------------------------------------------------- the dialog

ZoneTempoDialog::ZoneTempoDialog(vgl::ResourceContext& context, EngineEditor* engine, int32_t slot, int32_t group,
                                 int32_t zone)
    : mForm(engine, slot, group, zone)
{
    setFormWindow(&mWindow, false);
    setContext(&context);
    mForm.setResourceContext(&context);
    mWindow.loadPane(&mForm, kZoneTempoFrm, true);
    // These buttons report to the form for cancelled and to the dialog for closing; a button the
    // form lacks is skipped.
    for (int32_t id : {ZoneTempoForm::kCancelButton, ZoneTempoForm::kOkButton})
        if (vgl::Control* button = mForm.controlById(id))
            button->addListener(this);
    setDefaultButton(ZoneTempoForm::kOkButton);
    setCancelButton(ZoneTempoForm::kCancelButton);
}

ZoneTempoDialog::~ZoneTempoDialog()
{
    // Detaches the window from the base class and the form from the window before the members are
    // destroyed, mForm first.
    setFormWindow(nullptr, false);
    mWindow.removeAllPanes();
}

bool ZoneTempoDialog::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    if (code == vgl::kCommit
        && (controlId == ZoneTempoForm::kCancelButton || controlId == ZoneTempoForm::kOkButton))
        closeDialog();
    return true;
}

void ZoneTempoDialog::run(const vgl::WindowParams& params)
{
    // Brings the numbers up to date with the song tempo just before the window appears; tempo and
    // factor are worked out from the bars and beats in the fields.
    mForm.recalculate(0);
    // Only OK makes it count: a window that could not open, or was closed
    // otherwise, is a cancel.
    mForm.cancelled = 1;
    open(params, vgl::kDialogModal);
}

} // namespace dorvel
