#pragma once

// Form source: resources/forms/400.form
#include "vgl/Control.h"
#include "vgl/Dialog.h"
#include "vgl/Form.h"
#include "vgl/FormWindow.h"

#include <cstdint>
#include <string>

namespace vgl {
class ResourceContext;
class Switch;
} // namespace vgl

namespace dorvel {

// The question the loader asks about a sample it cannot find: the sample's
// name, five answers and the box that lets the search accept what it
// finds without asking.
class MissingSampleForm : public vgl::Form, public vgl::ControlListener {
public:
    enum ControlId : int32_t {
        kSampleField = 401,
        kFindButton = 402,
        kAutoFindButton = 403,
        kAbortButton = 404,
        kIgnoreButton = 405,
        kRetryButton = 406,
        kNonInteractiveBox = 407,
        kNonInteractiveCaption = 410,
    };

    void bindControls() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    // What the form shows and takes; set before it is loaded.
    std::string sampleText;
    bool findAllowed = true;
    bool autoFindAllowed = true;
    // The search's "non-interactive" flag, edited at once by the box; null
    // for none (the box is disabled).
    bool* nonInteractive = nullptr;
    // The button that ended the dialog, 0 for none.
    int32_t endedBy = 0;
};

// The modal dialog around the form: its five buttons answer, Esc and the
// close box end it unanswered.
class MissingSampleDialog : public vgl::ModalDialog, public vgl::ControlListener {
public:
    enum Answer : int32_t { kClosed = 0, kIgnore = 1, kFind = 2, kAutoFind = 3, kAbort = 4, kRetry = 5 };

    MissingSampleDialog(vgl::ResourceContext& context, bool findAllowed, bool autoFindAllowed,
                        bool* nonInteractive);
    ~MissingSampleDialog() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    // Shows sampleText and answers the button pressed: 1 Ignore, 2 Find,
    // 3 Auto-Find, 4 Abort Loading, 5 Retry; 0 when the dialog could not be
    // shown or ended otherwise.
    int32_t run(const std::string& sampleText, vgl::WindowHandle* owner);
    // The answer of the button with id, 0 for any other.
    static int32_t answerOf(int32_t buttonId);
    MissingSampleForm& form() { return mForm; }

private:
    vgl::FormWindow mWindow;
    MissingSampleForm mForm;
};

// Installs the dialog as the loaders' missing-sample question, drawn from
// context; null puts back the plain message box.
void installMissingSampleDialog(vgl::ResourceContext* context);

} // namespace dorvel
