#pragma once

// Form source: resources/forms/200.form
#include "vgl/Control.h"
#include "vgl/Dialog.h"
#include "vgl/Form.h"
#include "vgl/FormWindow.h"

#include <cstdint>
#include <string>

struct SaveOptions;

namespace vgl {
class ResourceContext;
class Switch;
class TextEdit;
} // namespace vgl

namespace dorvel {

// The "Save Mode" choices of a save: the patch alone or with its samples
// in a sub-folder (the container mode is shown but not offered), whether a
// patch alone stores absolute sample paths, and the sub-folder's name. The
// request's locks decide what may be chosen.
class SaveModeForm : public vgl::Form, public vgl::ControlListener {
public:
    enum ControlId : int32_t {
        kPatchOnlyRadio = 201,
        kWithSamplesRadio = 202,
        kMonolithRadio = 203,
        kSubfolderField = 204,
        kKeepSamplesBox = 205,
        kBrowseButton = 206,
        kAbsoluteBox = 207,
        kSamplePathsLabel = 208,
        kSaveButton = 209,
        kCancelButton = 210,
        kSubfolderCaption = 213,
        kPatchOnlyCaption = 221,
        kWithSamplesCaption = 222,
        kMonolithCaption = 223,
        kKeepSamplesCaption = 225,
        kAbsoluteCaption = 227,
    };

    SaveModeForm(SaveOptions& request, std::string saveFolder)
        : mRequest(request), mSaveFolder(std::move(saveFolder))
    {
    }

    void bindControls() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    // The mode whose radio button is lit and the controls it enables.
    void showMode(int32_t mode);
    // The confirmation: the sub-folder from the field.
    void takeSubfolder();
    bool accepted() const { return mAccepted; }
    int32_t shownMode() const { return mShownMode; }

private:
    SaveOptions& mRequest;
    std::string mSaveFolder;
    int32_t mShownMode = 0;
    bool mAccepted = false;
};

// The modal window around the form; "Save" and "Cancel" close it.
class SaveModeDialog : public vgl::ModalDialog, public vgl::ControlListener {
public:
    SaveModeDialog(vgl::ResourceContext& context, SaveOptions& request, const std::string& saveFolder);
    ~SaveModeDialog() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    // True when the user confirmed; the request then holds the choices.
    bool run(vgl::WindowHandle* owner);
    SaveModeForm& form() { return mForm; }

private:
    vgl::FormWindow mWindow;
    SaveModeForm mForm;
};

// Installs the dialog as the save requests' save mode question, drawn from
// context; null leaves the requests' values as they are.
void installSaveModeDialog(vgl::ResourceContext* context);

} // namespace dorvel
