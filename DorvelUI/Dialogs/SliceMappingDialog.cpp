/*
 * Collects the settings for mapping a loop's slices to keys and shows the tempo the loop has in
 * the entered signature and length. The form's public fields hold the state: the constructor fills
 * them, bindControls copies them to the controls, and commits bring edits back. Base key and end
 * key are tied through the slice count, so editing one rewrites the other. The dialog puts the
 * form in a modal window and closes it on OK or Cancel; the opener then reads the fields, with
 * cancelled telling whether they count.
 */
#include "DorvelUI/Dialogs/SliceMappingDialog.h"

#include "DorvelUI/Forms/EditorForm.h"

#include "vgl/Label.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dorvel {

namespace {

constexpr int32_t kSliceMappingFrm = 29;
constexpr const char* kSliceMappingDialogName = "SliceMappingForm";
constexpr int32_t kHighestKey = 127;

} // namespace

double sliceLoopTempo(double loopLengthMs, int32_t numerator, int32_t denominator, int32_t bars, int32_t beats)
{
    // Written as a negated test so that NaN fails too. The denominator check keeps the next
    // division away from zero.
    if (!(std::isfinite(loopLengthMs) && loopLengthMs > 0.0) || denominator <= 0)
        return 0.0;
    // Quarter notes in one bar: 4/4 gives 4, 6/8 gives 6 / 2 = 3.
    const double quartersPerBar = numerator / (denominator * 0.25);
    // Quarter notes divided by the length in minutes: 2 bars of 4/4 in 4000 ms are 8 / 0.0667, or
    // 120.
    const double tempo = (beats + quartersPerBar * bars) / (loopLengthMs * (1.0 / 60000.0));
    // Zero bars and beats, a negative numerator or an overflowing division end up as 0, which
    // sliceLoopTempoText shows as dashes.
    return std::isfinite(tempo) && tempo > 0.0 ? tempo : 0.0;
}

std::string sliceLoopTempoText(double tempo)
{
    if (!(tempo > 0.0))
        return "--";
    char text[32];
    // snprintf cuts a very large tempo to the 31 characters that fit and still ends the string.
    std::snprintf(text, sizeof(text), "%.2f", tempo);
    return text;
}

// Beats come before bars here, the reverse of sliceLoopTempo; all are int32_t, so a swap would
// compile unnoticed. The key and slice count are brought into range at once, while length and
// signature are left as given and checked when the tempo is worked out.
SliceMappingForm::SliceMappingForm(double lengthMs, int32_t numerator_, int32_t denominator_, int32_t baseKey_,
                                   int32_t sliceCount_, int32_t beats_, int32_t bars_)
    : loopLengthMs(lengthMs), numerator(numerator_), denominator(denominator_), beats(beats_), bars(bars_),
      baseKey(std::clamp(baseKey_, 0, kHighestKey)), sliceCount(std::max(sliceCount_, 0))
{
}

int32_t SliceMappingForm::wholeValue(int32_t id) const
{
    const auto* field = static_cast<const vgl::ValueEdit*>(controlById(id));
    // Cuts toward zero, so 3.9 gives 3 and -0.5 gives 0; a missing control also gives 0.
    return field ? int32_t(std::trunc(field->value())) : 0;
}

void SliceMappingForm::bindControls()
{
    vgl::Form::bindControls();
    auto bind = [&](int32_t id, const char* kind) { return requireControl(*this, id, kind, kSliceMappingDialogName, __LINE__); };
    auto field = [&](int32_t id) { return static_cast<vgl::ValueEdit*>(bind(id, "ValueEdit")); };
    for (int32_t id : {kCancelButton, kOkButton, kEnvelopeSwitch, kMidiTemplateSwitch})
        bind(id, "Switch")->addListener(this);
    for (int32_t id : {kSignatureNumerator, kSignatureDenominator, kBaseKeyField, kAttackField, kReleaseField,
                       kEndKeyField, kStretchField, kBeatsField, kBarsField})
        field(id)->addListener(this);
    vgl::ValueEdit* count = field(kSliceCountField);
    field(kBeatsField)->setType(vgl::ValueEdit::kInteger);
    field(kBarsField)->setType(vgl::ValueEdit::kInteger);
    // These three pointers are kept for showTempo and the key handlers, and hold until
    // unbindControls clears them.
    mTempoLabel = static_cast<vgl::Label*>(bind(kTempoLabel, "Label"));
    mBaseKeyField = field(kBaseKeyField);
    mEndKeyField = field(kEndKeyField);

    field(kSignatureDenominator)->setValue(4.0f);
    showTempo();
    static_cast<vgl::Switch*>(controlById(kEnvelopeSwitch))->setValue(createEnvelope ? 1 : 0);
    static_cast<vgl::Switch*>(controlById(kMidiTemplateSwitch))->setValue(0);
    field(kSignatureNumerator)->setValue(float(numerator));
    field(kSignatureDenominator)->setValue(float(denominator));
    field(kBeatsField)->setValue(float(beats));
    field(kBarsField)->setValue(float(bars));
    mBaseKeyField->setValue(float(baseKey));
    // Base key plus slice count, held at 127: key 36 with 16 slices shows 52, key 120 shows 127.
    mEndKeyField->setValue(float(std::min(baseKey + sliceCount, kHighestKey)));
    count->setValue(float(sliceCount));
    field(kAttackField)->setValue(attackMs);
    field(kReleaseField)->setValue(releaseMs);
    // The slice count is for display: it has no listener, and the key arithmetic uses the
    // sliceCount member.
    count->setEnabled(false);
    showTempo();
}

// The pointers are cleared before the base class lets go of the controls; a later showTempo then
// finds no label and does nothing.
void SliceMappingForm::unbindControls()
{
    mTempoLabel = nullptr;
    mBaseKeyField = mEndKeyField = nullptr;
    vgl::Form::unbindControls();
}

void SliceMappingForm::showTempo()
{
    // Works from the members, not from the fields, so a handler must store its new value before
    // calling showTempo.
    if (mTempoLabel)
        mTempoLabel->setText(sliceLoopTempoText(sliceLoopTempo(loopLengthMs, numerator, denominator, bars, beats)));
}

bool SliceMappingForm::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    if (code != vgl::kCommit)
        return true;
    // Neither lambda tests for null, because the id passed is that of the control that sent the
    // event.
    const auto value = [this](int32_t id) { return static_cast<vgl::ValueEdit*>(controlById(id))->value(); };
    const auto switchOn = [this](int32_t id) { return static_cast<vgl::Switch*>(controlById(id))->state() != 0; };
    switch (controlId) {
    case kEnvelopeSwitch: createEnvelope = switchOn(controlId); break;
    case kMidiTemplateSwitch: saveMidiTemplate = switchOn(controlId); break;
    // cancelled starts at 1 and OK alone clears it, so a window closed in another way counts as a
    // cancel.
    case kOkButton: cancelled = 0; break;
    case kCancelButton: cancelled = 1; break;
    case kSignatureNumerator:
        numerator = wholeValue(controlId);
        showTempo();
        break;
    case kSignatureDenominator:
        // Stored unchecked: a denominator of 0 makes the tempo 0 and the label shows dashes until
        // a usable one is entered.
        denominator = wholeValue(controlId);
        showTempo();
        break;
    case kBarsField:
        bars = wholeValue(controlId);
        showTempo();
        break;
    case kBeatsField:
        beats = wholeValue(controlId);
        showTempo();
        break;
    case kAttackField: attackMs = value(controlId); break;
    case kReleaseField: releaseMs = value(controlId); break;
    // The field is in percent, the member a fraction: 50 becomes 0.5.
    case kStretchField: releaseStretch = value(controlId) * 0.01f; break;
    case kBaseKeyField:
        baseKey = std::clamp(wholeValue(controlId), 0, kHighestKey);
        mEndKeyField->setValue(float(std::min(baseKey + sliceCount, kHighestKey)));
        break;
    case kEndKeyField:
        // The base key follows from the end key: 60 with 16 slices gives 44, while 10 would give
        // -6 and is held at 0.
        baseKey = std::clamp(wholeValue(controlId) - sliceCount, 0, kHighestKey);
        mBaseKeyField->setValue(float(baseKey));
        break;
    default: break;
    }
    return true;
}

SliceMappingDialog::SliceMappingDialog(vgl::ResourceContext& context, int32_t numerator, int32_t denominator,
                                       int32_t baseKey, int32_t sliceCount, double loopLengthMs, int32_t beats,
                                       int32_t bars)
    : mForm(loopLengthMs, numerator, denominator, baseKey, sliceCount, beats, bars)
{
    setFormWindow(&mWindow, false);
    setContext(&context);
    mForm.setResourceContext(&context);
    mWindow.loadPane(&mForm, kSliceMappingFrm, true);
    // The form already listens to these two buttons to set cancelled; the dialog joins in to close
    // the window.
    for (int32_t id : {SliceMappingForm::kCancelButton, SliceMappingForm::kOkButton})
        if (vgl::Control* button = mForm.controlById(id))
            button->addListener(this);
    setDefaultButton(SliceMappingForm::kOkButton);
    setCancelButton(SliceMappingForm::kCancelButton);
}

SliceMappingDialog::~SliceMappingDialog()
{
    // mForm is destroyed before mWindow, and the base class after both, so the window and pane are
    // detached while all of them still exist.
    setFormWindow(nullptr, false);
    mWindow.removeAllPanes();
}

bool SliceMappingDialog::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    if (code == vgl::kCommit
        && (controlId == SliceMappingForm::kCancelButton || controlId == SliceMappingForm::kOkButton))
        closeDialog();
    return true;
}

} // namespace dorvel
