#pragma once

// Form source: resources/forms/300.form
#include "vgl/Control.h"
#include "vgl/Dialog.h"
#include "vgl/Form.h"
#include "vgl/FormWindow.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vgl {
class Label;
class ResourceContext;
struct TimerEntry;
} // namespace vgl

namespace dorvel {

class ProgressDialog;

// The progress form: heading, status line, bar and Cancel.
class ProgressForm : public vgl::Form, public vgl::ControlListener {
public:
    enum ControlId : int32_t {
        kBarTrack = 301,
        kHeadingLabel = 302,
        kCancelButton = 303,
        kStatusLabel = 304,
        kBarFill = 305,
    };

    explicit ProgressForm(ProgressDialog& dialog) : mDialog(dialog) {}
    void bindControls() override;
    void unbindControls() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    // The line shows prefix whole and text shortened to what is left of
    // the label's width ("abc...tail").
    void setFittedText(int32_t labelId, const std::string& text, const std::string& prefix);
    // The bar's fill covers percent of its track.
    void setBarPosition(int32_t percent);
    void setCancelEnabled(bool on);
    int32_t barPosition() const { return mBarPosition; }

private:
    ProgressDialog& mDialog;
    vgl::Label* mTrack = nullptr;
    vgl::Label* mFill = nullptr;
    int32_t mBarPosition = 0;
};

// A modeless window that shows a long job's progress on the user-interface
// thread. The job reports through update, which only stores the values; the
// window shows them on its 100 ms timer. An update that pumps keeps the
// window alive (its own input and every window's painting; other windows'
// input is held back) and answers whether the user confirmed Cancel.
class ProgressDialog : public vgl::ModalDialog {
public:
    static constexpr int32_t kRefreshMs = 100;
    static constexpr const char* kCancelQuestion = "Do you really want to cancel?";

    // Opens the window at once; without a screen the dialog still keeps its
    // values (and answers Cancel only when confirmed).
    ProgressDialog(vgl::ResourceContext& context, const std::string& heading, bool cancelable,
                   const std::string& headingPrefix);
    ~ProgressDialog() override;
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    // Null texts and negative values leave what was there.
    bool update(const char* statusText, float progress, float subProgress, bool pump,
                const char* statusPrefix = nullptr);
    // Shows the values when they changed (the timer's work).
    void refresh();
    // Ends the window; the destructor does it too.
    void close();
    // The user pressed Cancel: asks, and marks the job cancelled on Yes.
    void askToCancel();

    bool handleEvent(uint32_t code, void* data) override;
    int32_t barPosition() const { return mForm.barPosition(); }
    bool cancelled() const { return mCancelled; }
    bool isOpen() const { return mOpen; }
    ProgressForm& form() { return mForm; }
    // The open dialogs, oldest first.
    static const std::vector<ProgressDialog*>& openDialogs();

    std::string heading;
    std::string headingPrefix;
    std::string statusText;
    std::string statusPrefix;
    float progress = 0.0f;
    float subProgress = 0.0f;
    float subProgressScale = 1.0f;
    bool changed = false;
    bool cancelable = false;

private:
    void pumpMessages();

    vgl::FormWindow mWindow;
    ProgressForm mForm;
    bool mCancelled = false;
    bool mOpen = false;
    vgl::TimerEntry* mTimer = nullptr;
    uint32_t mInputHook = 0;
};

// Installs the progress dialog as the platform's progress window for the
// loaders and importers, drawn from context; uninstall puts back no window.
void installProgressDialogs(vgl::ResourceContext* context);

} // namespace dorvel
