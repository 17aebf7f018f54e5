/*
 * Asks the user how a save should store its samples. The installer gives SaveOptions a callback
 * that copies the request, runs a modal dialog on the copy and writes it back after a
 * confirmation. The form edits that copy through a reference as the user clicks, but reads the
 * sub-folder from its field when Save is pressed. Form and dialog both listen to Save and Cancel:
 * the form records the answer, the dialog closes the window.
 */
#include "DorvelUI/Dialogs/SaveModeDialog.h"

#include "DorvelUI/Forms/EditorForm.h"
#include "DorvelUI/Shell/MessageBoxRequest.h"

#include "Engine/Import/SaveOptions.h"
#include "platform/X11Display.h"
#include "vgl/GuiEvents.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"

#include <utility>

namespace dorvel {

namespace {

constexpr int32_t kSaveModeFrm = 200;
constexpr const char* kSaveModeDialogName = "SaveModeForm";
constexpr const char* kBrowseTitle = "select sample sub-directory";

} // namespace

void SaveModeForm::bindControls()
{
    vgl::Form::bindControls();
    auto bind = [&](int32_t id, const char* kind) { return requireControl(*this, id, kind, kSaveModeDialogName, __LINE__); };
    for (int32_t id : {kPatchOnlyRadio, kWithSamplesRadio, kMonolithRadio, kKeepSamplesBox, kBrowseButton,
                       kAbsoluteBox, kSaveButton, kCancelButton})
        bind(id, "Switch")->addListener(this);
    bind(kSamplePathsLabel, "Label");
    // The field starts with the default text, not with the sub-folder the request already holds;
    // takeSubfolder replaces that value on Save.
    static_cast<vgl::TextEdit*>(bind(kSubfolderField, "TextEdit"))->setText(SaveOptions::kUseDefaultText);

    // The locks change what is shown and offered; the request's mode changes
    // only by the user's clicks.
    int32_t mode = mRequest.saveMode;
    if (mRequest.samplesRequired)
        mode = SaveOptions::kPatchAndSamples;
    // Tested last, so this lock decides the shown mode when both are set; showMode then disables
    // both radio buttons that could otherwise be offered.
    if (mRequest.patchOnlyRequired)
        mode = SaveOptions::kPatchOnly;
    showMode(mode);
    static_cast<vgl::Switch*>(controlById(kKeepSamplesBox))->setValue(mRequest.keepExistingSamples ? 1 : 0);
    static_cast<vgl::Switch*>(controlById(kAbsoluteBox))->setValue(mRequest.absoluteSamplePaths ? 1 : 0);
}

void SaveModeForm::showMode(int32_t mode)
{
    mShownMode = mode;
    // The mode is the index into this array, in the order of the radio ids: mode 1 lights id 202.
    // A mode outside 0 to 2 lights none.
    const int32_t radios[] = {kPatchOnlyRadio, kWithSamplesRadio, kMonolithRadio};
    for (int32_t i = 0; i < 3; ++i)
        static_cast<vgl::Switch*>(controlById(radios[i]))->setValue(i == mode ? 1 : 0);
    // The container mode is never offered; the locks take the others away.
    const bool withSamples = mode == SaveOptions::kPatchAndSamples;
    const bool patchOnly = mode == SaveOptions::kPatchOnly;
    // Each control with its caption, so that what is not offered looks so.
    const struct {
        int32_t control, caption;
        bool offered;
    } offers[] = {
        {kPatchOnlyRadio, kPatchOnlyCaption, !mRequest.samplesRequired},
        {kWithSamplesRadio, kWithSamplesCaption, !mRequest.patchOnlyRequired},
        {kMonolithRadio, kMonolithCaption, false},
        {kSubfolderField, kSubfolderCaption, withSamples},
        {kBrowseButton, 0, withSamples},
        {kAbsoluteBox, kAbsoluteCaption, patchOnly},
        {kSamplePathsLabel, 0, patchOnly},
        // It only shows what the request asks.
        {kKeepSamplesBox, kKeepSamplesCaption, false},
    };
    // A caption of 0 means the control has none. Ids without a control are passed over, so a
    // missing caption does no harm here.
    for (const auto& offer : offers)
        for (int32_t id : {offer.control, offer.caption})
            if (vgl::Control* c = id ? controlById(id) : nullptr)
                c->setEnabled(offer.offered);
}

void SaveModeForm::takeSubfolder()
{
    const auto* field = static_cast<const vgl::TextEdit*>(controlById(kSubfolderField));
    // The text may still be the default text from bindControls, so it goes through
    // sampleSubfolderFrom and is not stored as typed. Without a field an empty string takes the
    // same way.
    mRequest.sampleSubfolder = SaveOptions::sampleSubfolderFrom(String(field ? field->text().c_str() : ""));
}

bool SaveModeForm::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    if (code != vgl::kCommit)
        return true;
    const auto checked = [this](int32_t id) { return static_cast<vgl::Switch*>(controlById(id))->state() != 0; };
    switch (controlId) {
    case kPatchOnlyRadio:
    case kWithSamplesRadio:
    case kMonolithRadio:
        // Relies on the three radio ids being consecutive and in mode order: 201 gives 0, 202
        // gives 1, 203 gives 2.
        mRequest.saveMode = controlId - kPatchOnlyRadio;
        showMode(mRequest.saveMode);
        break;
    case kKeepSamplesBox: mRequest.keepExistingSamples = checked(controlId); break;
    case kAbsoluteBox: mRequest.absoluteSamplePaths = checked(controlId); break;
    case kBrowseButton: {
        bool outside = false;
        const String chosen = SaveOptions::browseForFolder(mRequest.ownerWindow, String(mSaveFolder.c_str()),
                                                           kBrowseTitle, &outside);
        // An empty result puts the default text back over whatever the field held. The request
        // itself is not touched here; it gets the name on Save.
        static_cast<vgl::TextEdit*>(controlById(kSubfolderField))
            ->setText(chosen.isEmpty() ? SaveOptions::kUseDefaultText : chosen.c_str());
        if (outside)
            MessageBoxRequest{}.show("The samples can only be saved in a folder inside the one the instrument is "
                                     "saved in:\n"
                                         + mSaveFolder + "\nThey go to the default folder.",
                                     kIconExclamation | kButtonsOk);
        break;
    }
    // The text field has no listener, so what was typed or browsed reaches the request through
    // this call.
    case kSaveButton:
        takeSubfolder();
        mAccepted = true;
        break;
    case kCancelButton: mAccepted = false; break;
    default: break;
    }
    return true;
}

SaveModeDialog::SaveModeDialog(vgl::ResourceContext& context, SaveOptions& request, const std::string& saveFolder)
    : mForm(request, saveFolder)
{
    setFormWindow(&mWindow, false);
    setContext(&context);
    mForm.setResourceContext(&context);
    mWindow.loadPane(&mForm, kSaveModeFrm, true);
    // The dialog listens beside the form, which added itself in bindControls. Which of the two
    // hears the click first does not matter, because run reads the answer after open has returned.
    for (int32_t id : {SaveModeForm::kSaveButton, SaveModeForm::kCancelButton})
        if (vgl::Control* button = mForm.controlById(id))
            button->addListener(this);
    setDefaultButton(SaveModeForm::kSaveButton);
    setCancelButton(SaveModeForm::kCancelButton);
}

SaveModeDialog::~SaveModeDialog()
{
    // The base class outlives the members, and mForm is destroyed before mWindow. Both links are
    // cut here so that neither the base nor the window is left with a pointer to a destroyed
    // object.
    setFormWindow(nullptr, false);
    mWindow.removeAllPanes();
}

bool SaveModeDialog::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    if (code == vgl::kCommit && (controlId == SaveModeForm::kSaveButton || controlId == SaveModeForm::kCancelButton))
        closeDialog();
    return true;
}

bool SaveModeDialog::run(vgl::WindowHandle* owner)
{
    vgl::WindowParams params;
    params.setTitle("Save Mode");
    if (owner) {
        params.flags |= vgl::WindowParams::kParentGiven;
        params.parent = owner;
    }
    // A window that does not open gives the same answer as Cancel, so the caller drops its edits.
    if (!open(params, vgl::kDialogModal))
        return false;
    return mForm.accepted();
}

void installSaveModeDialog(vgl::ResourceContext* context)
{
    if (!context) {
        SaveOptions::setSaveModeQuestion({});
        return;
    }
    // The callback keeps the bare context pointer, so the context must outlive it; install null
    // before destroying the context.
    SaveOptions::setSaveModeQuestion([context](SaveOptions& request, const std::string& saveFolder) {
        // Without a display there is nobody to ask, and the save goes on with the values the
        // request came with.
        if (!platform::X11Display::instance())
            return true;
        // The dialog works on a copy: a cancelled one changes nothing.
        SaveOptions edited = request;
        SaveModeDialog dialog(*context, edited, saveFolder);
        if (!dialog.run(nullptr))
            return false;
        request = edited;
        return true;
    });
}

} // namespace dorvel
