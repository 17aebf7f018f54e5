/*
 * Asks the user what to do about a sample that a loader cannot find and hands the answer back as a
 * number. The callback registered with PatchSampleLoader builds a dialog for each question; its
 * run loads the form, opens it modally and translates the button that ended it. A button press
 * reaches two listeners: the form notes the button in endedBy and the dialog closes the window,
 * after which run reads endedBy.
 */
#include "DorvelUI/Dialogs/MissingSampleDialog.h"

#include "DorvelUI/Forms/EditorForm.h"

#include "gp/String.h"

#include "Engine/Patch/PatchSampleLoader.h"
#include "platform/X11Display.h"
#include "vgl/GuiEvents.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"

#include <algorithm>

namespace dorvel {

namespace {

constexpr int32_t kMissingSampleFrm = 400;
constexpr const char* kMissingSampleDialogName = "MissingSampleForm";

struct ButtonAnswer {
    int32_t button;
    int32_t answer;
};
// The only pairing of buttons and answers. A button missing here would get no listener from the
// loops over this table, and answerOf would give kClosed for it, so pressing it would not end the
// dialog.
constexpr ButtonAnswer kButtonAnswers[] = {
    {MissingSampleForm::kIgnoreButton, MissingSampleDialog::kIgnore},
    {MissingSampleForm::kFindButton, MissingSampleDialog::kFind},
    {MissingSampleForm::kAutoFindButton, MissingSampleDialog::kAutoFind},
    {MissingSampleForm::kAbortButton, MissingSampleDialog::kAbort},
    {MissingSampleForm::kRetryButton, MissingSampleDialog::kRetry},
};

} // namespace

void MissingSampleForm::bindControls()
{
    vgl::Form::bindControls();
    auto bind = [&](int32_t id, const char* kind) { return requireControl(*this, id, kind, kMissingSampleDialogName, __LINE__); };
    auto* field = static_cast<vgl::TextEdit*>(bind(kSampleField, "TextEdit"));
    field->setReadOnly(true);
    // Shortened in the middle where it is too long: the file name always shows.
    const auto measure = [field](const char* text) { return int(field->textWidth(text)); };
    field->setText(String(sampleText.c_str()).ellipsizePath(measure, std::max(field->availableWidth(), 0)).c_str());
    for (const ButtonAnswer& b : kButtonAnswers)
        bind(b.button, "Switch")->addListener(this);
    auto* box = static_cast<vgl::Switch*>(bind(kNonInteractiveBox, "Switch"));
    box->addListener(this);
    // A null pointer shows the box as off, and the lines below disable it together with its
    // caption. Both are disabled as well when the automatic search is not allowed.
    box->setValue(nonInteractive && *nonInteractive ? 1 : 0);
    box->setEnabled(autoFindAllowed && nonInteractive);
    if (vgl::Control* caption = controlById(kNonInteractiveCaption))
        caption->setEnabled(autoFindAllowed && nonInteractive);
    controlById(kAutoFindButton)->setEnabled(autoFindAllowed);
    controlById(kFindButton)->setEnabled(findAllowed);
}

bool MissingSampleForm::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    if (code != vgl::kCommit)
        return true;
    if (controlId == kNonInteractiveBox) {
        // Taken at once: the answer does not undo it.
        if (nonInteractive)
            *nonInteractive = static_cast<vgl::Switch*>(controlById(controlId))->state() != 0;
        return true;
    }
    // Controls that carry no answer leave endedBy as it was.
    if (MissingSampleDialog::answerOf(controlId) != MissingSampleDialog::kClosed)
        endedBy = controlId;
    return true;
}

MissingSampleDialog::MissingSampleDialog(vgl::ResourceContext& context, bool findAllowed, bool autoFindAllowed,
                                         bool* nonInteractive)
{
    mForm.findAllowed = findAllowed;
    mForm.autoFindAllowed = autoFindAllowed;
    mForm.nonInteractive = nonInteractive;
    setFormWindow(&mWindow, false);
    setContext(&context);
    mForm.setResourceContext(&context);
    // Return presses "Auto-Find" where it may be used; Esc and the close
    // box end the question without a button, which the loader takes as
    // "Ignore": the user is never held in the dialog.
    setCloseFlags(vgl::kCloseBoxCloses | vgl::kEscapeCloses);
    setDefaultButton(MissingSampleForm::kAutoFindButton);
}

MissingSampleDialog::~MissingSampleDialog()
{
    // The base class outlives the members, so it lets go of mWindow first. The panes follow
    // because mForm, declared after mWindow, is destroyed before it.
    setFormWindow(nullptr, false);
    mWindow.removeAllPanes();
}

int32_t MissingSampleDialog::answerOf(int32_t buttonId)
{
    for (const ButtonAnswer& b : kButtonAnswers)
        if (b.button == buttonId)
            return b.answer;
    return kClosed;
}

bool MissingSampleDialog::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    if (code == vgl::kCommit && answerOf(controlId) != kClosed)
        closeDialog();
    return true;
}

int32_t MissingSampleDialog::run(const std::string& sampleText, vgl::WindowHandle* owner)
{
    // Set before loadPane, because bindControls copies the text into the field.
    mForm.sampleText = sampleText;
    // Cleared so that a run ended by Esc does not return the button of an earlier run.
    mForm.endedBy = 0;
    mWindow.loadPane(&mForm, kMissingSampleFrm, true);
    for (const ButtonAnswer& b : kButtonAnswers)
        if (vgl::Control* button = mForm.controlById(b.button))
            button->addListener(this);
    if (!platform::X11Display::instance())
        return kClosed;
    vgl::WindowParams params;
    params.setTitle("Missing Sample");
    if (owner) {
        params.flags |= vgl::WindowParams::kParentGiven;
        params.parent = owner;
    }
    if (!open(params, vgl::kDialogModal))
        return kClosed;
    return answerOf(mForm.endedBy);
}

void installMissingSampleDialog(vgl::ResourceContext* context)
{
    if (!context) {
        PatchSampleLoader::setMissingSampleQuestion({});
        return;
    }
    // The callback keeps only the pointer, so the context must live until another call replaces
    // the question.
    PatchSampleLoader::setMissingSampleQuestion(
        [context](const std::string& sampleText, bool findAllowed, bool autoFindAllowed, bool* nonInteractive) {
            // Without a display the answer is -1, which lies outside the Answer values; a dialog
            // closed by Esc gives 0 instead.
            if (!platform::X11Display::instance())
                return -1;
            MissingSampleDialog dialog(*context, findAllowed, autoFindAllowed, nonInteractive);
            return int(dialog.run(sampleText, nullptr));
        });
}

} // namespace dorvel
