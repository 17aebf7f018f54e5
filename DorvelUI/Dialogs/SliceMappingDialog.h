#pragma once

// Form source: resources/forms/29.form
#include "vgl/Control.h"
#include "vgl/Dialog.h"
#include "vgl/Form.h"
#include "vgl/FormWindow.h"

#include <cstdint>
#include <string>

namespace vgl {
class Label;
class ResourceContext;
class Switch;
class ValueEdit;
} // namespace vgl

namespace dorvel {

// The tempo of a loop of loopLengthMs that lasts bars and beats (quarter
// notes) in the signature; 0 when the length or signature cannot give one.
double sliceLoopTempo(double loopLengthMs, int32_t numerator, int32_t denominator, int32_t bars, int32_t beats);
// The label's text of that tempo: "%.2f", or "--" without one.
std::string sliceLoopTempoText(double tempo);

// The "SLICE MAPPING" form: the first key and the key range the slices go
// to, each slice's volume envelope and release stretch, the MIDI timing
// template, and the tempo the loop has in a signature and length.
class SliceMappingForm : public vgl::Form, public vgl::ControlListener {
public:
    enum ControlId : int32_t {
        kSignatureNumerator = 16,
        kSignatureDenominator = 20,
        kEnvelopeSwitch = 2,
        kMidiTemplateSwitch = 4,
        kOkButton = 5,
        kCancelButton = 7,
        kTempoLabel = 15,
        kReleaseField = 17,
        kAttackField = 19,
        kBaseKeyField = 29,
        kEndKeyField = 38,
        kSliceCountField = 41,
        kStretchField = 43,
        kBarsField = 51,
        kBeatsField = 52,
    };

    SliceMappingForm(double lengthMs, int32_t numerator, int32_t denominator, int32_t baseKey, int32_t sliceCount,
                     int32_t beats, int32_t bars);

    void bindControls() override;
    void unbindControls() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    void showTempo();

    int32_t cancelled = 1;
    double loopLengthMs;
    int32_t numerator;
    int32_t denominator;
    int32_t beats;
    int32_t bars;
    bool createEnvelope = true;
    float attackMs = 0.75f;
    float releaseMs = 12.5f;
    float releaseStretch = 0.0f;
    int32_t baseKey;
    int32_t sliceCount;
    bool saveMidiTemplate = false;

private:
    int32_t wholeValue(int32_t id) const;

    vgl::Label* mTempoLabel = nullptr;
    vgl::ValueEdit* mBaseKeyField = nullptr;
    vgl::ValueEdit* mEndKeyField = nullptr;
};

// The modal window around the form; OK and CANCEL close it, the opener
// reads the form's fields afterwards.
class SliceMappingDialog : public vgl::ModalDialog, public vgl::ControlListener {
public:
    // The window's title: the form's own.
    static constexpr const char* kTitle = "SLICE MAPPING";

    SliceMappingDialog(vgl::ResourceContext& context, int32_t numerator, int32_t denominator, int32_t baseKey,
                       int32_t sliceCount, double loopLengthMs, int32_t beats, int32_t bars);
    ~SliceMappingDialog() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    void run(const vgl::WindowParams& params) { open(params, vgl::kDialogModal); }
    SliceMappingForm& form() { return mForm; }

private:
    vgl::FormWindow mWindow;
    SliceMappingForm mForm;
};

} // namespace dorvel
