/*
 * Shows a running job's progress in a modeless window and lets the user cancel the job. The job
 * calls update, which stores the values and marks them changed; a timer tick then calls refresh,
 * which writes them into the form's labels and bar. When update is asked to pump, it also handles
 * waiting messages, so a press on Cancel can reach askToCancel and set the flag that update
 * returns. While the window is open, an event hook holds back input meant for windows outside any
 * dialog. At the end, a factory offers the same dialog to the platform's loaders.
 */
#include "DorvelUI/Dialogs/ProgressDialog.h"

#include "DorvelUI/Forms/EditorForm.h"
#include "DorvelUI/Shell/MessageBoxRequest.h"

#include "gp/String.h"
#include "platform/ProgressWindows.h"
#include "platform/X11Display.h"
#include "vgl/Font.h"
#include "vgl/GuiEvents.h"
#include "vgl/Label.h"
#include "vgl/MessagePump.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"

#include <algorithm>
#include <cmath>

namespace dorvel {

namespace {

constexpr int32_t kProgressFrm = 300;
constexpr const char* kProgressDialogName = "ProgressForm";
// A pump handles at most this many messages, so that a flood of events
// cannot keep the job from going on.
constexpr int32_t kMaxPumpedMessages = 256;
// Bounds the walk up a window's parents in the input hook, so that even a looped chain ends.
constexpr int32_t kMaxWindowDepth = 64;

// The pointers are not owned: the constructor appends each dialog and close removes it, which
// keeps the list in order of opening.
std::vector<ProgressDialog*> gOpenDialogs;

// Event types not named here, such as painting, count as no input, and the hook lets them through.
bool isInput(platform::NativeEventType type)
{
    using T = platform::NativeEventType;
    return type == T::ButtonDown || type == T::ButtonUp || type == T::Motion || type == T::KeyDown
           || type == T::KeyUp;
}

} // namespace

// ---------------------------------------------------------------- the form

void ProgressForm::bindControls()
{
    vgl::Form::bindControls();
    auto bind = [&](int32_t id, const char* kind) { return requireControl(*this, id, kind, kProgressDialogName, __LINE__); };
    mTrack = static_cast<vgl::Label*>(bind(kBarTrack, "Label"));
    mFill = static_cast<vgl::Label*>(bind(kBarFill, "Label"));
    bind(kHeadingLabel, "Label");
    bind(kStatusLabel, "Label");
    bind(kCancelButton, "Switch")->addListener(this);
    // Comes after both labels are bound, since without them only the number would be stored and
    // the fill would not be placed.
    setBarPosition(0);
}

void ProgressForm::unbindControls()
{
    // Cleared before the base class unbinds, so a later setBarPosition stores its number and
    // touches no label.
    mTrack = mFill = nullptr;
    vgl::Form::unbindControls();
}

bool ProgressForm::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    if (controlId == kCancelButton && code == vgl::kCommit)
        mDialog.askToCancel();
    return true;
}

void ProgressForm::setFittedText(int32_t labelId, const std::string& text, const std::string& prefix)
{
    auto* label = static_cast<vgl::Label*>(controlById(labelId));
    if (!label)
        return;
    const vgl::Font* font = label->look().font().font();
    const auto measure = [font](const char* s) { return font ? int(font->textWidth(s)) : 0; };
    // The prefix is measured first and its width taken off the label's. A label 200 wide with a
    // prefix of 60 leaves 140 for the text; a prefix wider than the label leaves 0, not a negative
    // width.
    const int width = int(label->rect().width()) - (prefix.empty() ? 0 : measure(prefix.c_str()));
    const String fitted = String(text.c_str()).ellipsize(measure, std::max(width, 0));
    label->setText(prefix + fitted.c_str());
}

void ProgressForm::setBarPosition(int32_t percent)
{
    mBarPosition = std::clamp(percent, 0, 100);
    if (!mTrack || !mFill)
        return;
    // The fill sits inside the track's sunken edge.
    constexpr int32_t kInset = 2;
    vgl::Rect r = mTrack->rect();
    r.x1 += kInset;
    r.y1 += kInset;
    r.y2 -= kInset;
    const int32_t inner = std::max(r.x2 - kInset - r.x1, 0);
    // With a track from x 10 to 210, the fill starts at 12 and has 196 to cover, so 50 percent
    // ends it at 110. The width stays at least 1; at 0 percent the fill is hidden instead.
    r.x2 = r.x1 + std::max(inner * mBarPosition / 100, 1);
    mFill->setRect(r);
    mFill->setVisible(mBarPosition > 0);
}

void ProgressForm::setCancelEnabled(bool on)
{
    if (vgl::Control* cancel = controlById(kCancelButton))
        cancel->setEnabled(on);
}

// ---------------------------------------------------------------- the dialog

ProgressDialog::ProgressDialog(vgl::ResourceContext& context, const std::string& heading_, bool cancelable_,
                               const std::string& headingPrefix_)
    : heading(heading_), headingPrefix(headingPrefix_), cancelable(cancelable_), mForm(*this)
{
    gOpenDialogs.push_back(this);
    setFormWindow(&mWindow, false);
    setContext(&context);
    mForm.setResourceContext(&context);
    // The pane is loaded before the texts and the Cancel state are set, because those calls look
    // up controls by id and do nothing when there are none.
    mWindow.loadPane(&mForm, kProgressFrm, true);
    // Closing asks nothing: only the job ends the window. Esc presses
    // Cancel (which asks first) where the job can be cancelled.
    setCloseFlags(0);
    setCancelButton(ProgressForm::kCancelButton);
    mForm.setFittedText(ProgressForm::kHeadingLabel, heading, headingPrefix);
    mForm.setFittedText(ProgressForm::kStatusLabel, "", "");
    mForm.setCancelEnabled(cancelable);
    if (platform::X11Display::instance()) {
        vgl::WindowParams params;
        params.setTitle("Progress");
        mOpen = open(params, vgl::kDialogModeless);
        if (mOpen) {
            // Input for the program's windows waits while the job runs;
            // the questions the job asks meanwhile (dialogs of their own)
            // still take theirs.
            mInputHook = vgl::pushEventHook([this](const platform::NativeEvent& event) {
                // In this hook true holds the event back and false lets it go on to its window.
                if (!isInput(event.type))
                    return false;
                auto* sink = dynamic_cast<vgl::NativeWindow*>(vgl::nativeEventSink(event.window));
                if (!sink)
                    return true;
                if (vgl::windowBelongsTo(sink->owner(), this))
                    return false;
                // The window or one of its parents being a dialog is enough to let the input
                // through, which covers message boxes and windows opened from them.
                vgl::WindowHandle* w = sink->owner();
                for (int32_t depth = 0; w && depth < kMaxWindowDepth; ++depth, w = w->parent())
                    if (dynamic_cast<vgl::Dialog*>(w->impl()))
                        return false;
                return true;
            });
        }
    }
    mTimer = startTimer(kRefreshMs, 0);
}

ProgressDialog::~ProgressDialog()
{
    close();
    setFormWindow(nullptr, false);
    // The form is declared after the window and so is destroyed before it; the window has to let
    // go of the pane first.
    mWindow.removeAllPanes();
}

const std::vector<ProgressDialog*>& ProgressDialog::openDialogs()
{
    return gOpenDialogs;
}

// May run more than once: each handle is cleared when released, and erasing an entry already gone
// does nothing. The destructor relies on this after an earlier call.
void ProgressDialog::close()
{
    if (mTimer) {
        stopTimer(mTimer);
        mTimer = nullptr;
    }
    if (mInputHook) {
        vgl::removeEventHook(mInputHook);
        mInputHook = 0;
    }
    if (mOpen) {
        closeDialog();
        mOpen = false;
    }
    // This dialog's own entry goes, whichever order the dialogs close in.
    std::erase(gOpenDialogs, this);
}

bool ProgressDialog::update(const char* text, float progress_, float subProgress_, bool pump, const char* prefix)
{
    if (text)
        statusText = text;
    if (prefix)
        statusPrefix = prefix;
    if (subProgress_ >= 0.0f)
        subProgress = subProgress_;
    if (progress_ >= 0.0f)
        progress = progress_;
    changed = true;
    // Without pumping the answer is false even if Cancel was confirmed before; cancelled() still
    // tells.
    if (!pump)
        return false;
    pumpMessages();
    return mCancelled;
}

void ProgressDialog::refresh()
{
    if (!changed)
        return;
    // Progress 0.5 and subProgress 0.5 with a scale of 0.1 give 55 percent. A result that is not
    // finite shows as 0, as converting it to an integer would be undefined.
    const double position = (double(progress) + double(subProgress) * subProgressScale) * 100.0;
    mForm.setBarPosition(std::isfinite(position) ? int32_t(std::clamp(position, 0.0, 100.0)) : 0);
    mForm.setFittedText(ProgressForm::kStatusLabel, statusText, statusPrefix);
    changed = false;
}

void ProgressDialog::askToCancel()
{
    // Once the user has said Yes, further presses ask nothing; after No the question can come
    // again.
    if (!cancelable || mCancelled)
        return;
    if (MessageBoxRequest{}.show(kCancelQuestion, kIconQuestion | kButtonsYesNo) == kReplyYes)
        mCancelled = true;
}

bool ProgressDialog::handleEvent(uint32_t code, void* data)
{
    // Testing mTimer as well keeps a tick with a null timer from matching once close has cleared
    // the field.
    if (code == vgl::kTimerTickEvent && data && static_cast<vgl::TimerTick*>(data)->timer == mTimer && mTimer) {
        refresh();
        // The work it shows goes on without events: the timer stays awake.
        vgl::noteActivity();
        return true;
    }
    return vgl::ModalDialog::handleEvent(code, data);
}

void ProgressDialog::pumpMessages()
{
    if (!mOpen)
        return;
    for (int32_t i = 0; i < kMaxPumpedMessages; ++i)
        if (!vgl::pumpOnce(0))
            break;
    vgl::paintPendingWindows();
}

// ---------------------------------------------------------------- the platform's windows

namespace {

// A loader's progress in a progress dialog: the loader's line is the
// status, its fraction the bar.
class DialogProgressWindow final : public platform::ProgressWindow {
public:
    DialogProgressWindow(vgl::ResourceContext& context, const std::string& heading, bool cancelable,
                         const std::string& prefix)
        : mDialog(context, heading, cancelable, prefix)
    {
    }

    bool update(const platform::ProgressState& state) override
    {
        // The negative sub-progress and null prefix leave those values as they were, so the bar
        // follows the loader's fraction alone.
        return mDialog.update(state.heading.c_str(), float(state.progress), -1.0f, true, nullptr);
    }

private:
    ProgressDialog mDialog;
};

} // namespace

void installProgressDialogs(vgl::ResourceContext* context)
{
    if (!context) {
        platform::setProgressWindowFactory({});
        return;
    }
    // The factory keeps the bare context pointer and uses it whenever a window is made, so the
    // context must outlive the installation. Passing null to this function removes the factory.
    platform::setProgressWindowFactory(
        [context](const std::string& heading, bool cancelable,
                  const std::string& text) -> std::unique_ptr<platform::ProgressWindow> {
            return std::make_unique<DialogProgressWindow>(*context, heading, cancelable, text);
        });
}

} // namespace dorvel
