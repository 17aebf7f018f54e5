/*
 * Opens dialogs in windows of their own, finds the window each belongs to, and runs modal ones in
 * a nested event loop. WindowHandle::openDialog makes a Dialog, whose open settles parent, title,
 * size and position before it creates the window. A modal open then pumps events until the handle
 * has let go of its Dialog. Modal dialogs are listed while their loops run, and dialogOwner reads
 * that list to choose the parent of the next one. ModalDialog adds a child window that shows the
 * form window inside the dialog.
 */
#include "vgl/Dialog.h"

#include "vgl/Form.h"
#include "vgl/FormContainer.h"
#include "vgl/Frame.h"
#include "vgl/Keys.h"
#include "vgl/MessagePump.h"
#include "vgl/Switch.h"

#include "gp/Messages.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vgl {

namespace {

// The modal dialogs open now, oldest first.
std::vector<WindowHandle*> gModalDialogs;
// The window a DialogOwnerScope names; null outside one.
WindowHandle* gScopedOwner = nullptr;

bool isShown(const WindowHandle* window)
{
    return window && window->impl() && window->isVisible();
}

// The top-level window (main window, top-level window or dialog) that a
// window of ours sits in; null for a popup.
WindowHandle* topLevelOf(WindowHandle* window)
{
    // The limit of 64 ends the walk even if the parent links form a cycle. Child windows are
    // passed over, so a control inside a panel of the main window yields the main window.
    for (int depth = 0; window && depth < 64; ++depth, window = window->parent()) {
        const auto* native = dynamic_cast<NativeWindow*>(window->impl());
        if (native && native->kind() == NativeWindow::Kind::Popup)
            return nullptr;
        if (native && native->kind() != NativeWindow::Kind::Child)
            return window;
    }
    return nullptr;
}

} // namespace

bool heldBackWhileModal(platform::NativeEventType type)
{
    using T = platform::NativeEventType;
    // Types not listed here still reach the other windows while a dialog is modal.
    return type == T::ButtonDown || type == T::ButtonUp || type == T::Motion || type == T::KeyDown
           || type == T::KeyUp || type == T::CloseRequest;
}

// ---------------------------------------------------------------- DialogHandle

bool DialogHandle::handleEvent(uint32_t code, void* data)
{
    if (code == kCloseQuery) {
        // Each flag works alone: with flags 0x2 the close box is refused, while the cancel query
        // is still allowed.
        static_cast<BoolReply*>(data)->allow = mCloseFlags & kCloseBoxCloses;
        return true;
    }
    if (code == kCancelQuery) {
        static_cast<BoolReply*>(data)->allow = mCloseFlags & kEscapeCloses;
        return true;
    }
    return GuiObject::handleEvent(code, data);
}

bool WindowHandle::setDialogMode(int32_t mode)
{
    // Mode 3, both modes at once, is refused, and so is a change while the handle has a native
    // window. Mode 0 means modal.
    if (impl() || mode == (kDialogModal | kDialogModeless))
        return false;
    mDialogMode = mode == 0 ? kDialogModal : mode;
    return true;
}

bool WindowHandle::openDialog(const WindowParams& params, int32_t mode)
{
    if (!setDialogMode(mode))
        return false;
    auto* dialog = new Dialog(*this);
    if (!dialog->open(params, mDialogMode)) {
        // The handle may already point at the new Dialog when open fails, so it is detached before
        // the delete to leave no dangling pointer.
        if (impl() == dialog)
            setImpl(nullptr);
        delete dialog;
        return false;
    }
    return true;
}

void WindowHandle::closeDialog()
{
    // The cast gives null when the handle has no native window or one that is not a dialog, and
    // the call then does nothing.
    if (auto* dialog = dynamic_cast<Dialog*>(impl()))
        dialog->end();
}

WindowHandle* dialogOwner()
{
    // The newest comes first: with A and then B open, B is returned if it shows, else A. Only when
    // neither shows are the scoped owner, the focused window's top-level window and the main
    // window tried, in that order.
    for (auto it = gModalDialogs.rbegin(); it != gModalDialogs.rend(); ++it)
        if (isShown(*it))
            return *it;
    if (gScopedOwner && gScopedOwner->impl())
        return gScopedOwner;
    if (platform::X11Display* display = platform::X11Display::instance()) {
        const auto* focused = dynamic_cast<NativeWindow*>(nativeEventSink(display->focusedWindow()));
        if (WindowHandle* top = focused ? topLevelOf(focused->owner()) : nullptr; isShown(top))
            return top;
    }
    FrameLink* frame = mainFrameLink();
    WindowHandle* main = frame ? frame->mainWindow() : nullptr;
    return isShown(main) ? main : nullptr;
}

// Scopes nest: the exchange keeps the outer owner for the destructor to put back, so they must end
// in the reverse order of their creation.
DialogOwnerScope::DialogOwnerScope(WindowHandle& owner) : mPrevious(std::exchange(gScopedOwner, &owner)) {}

DialogOwnerScope::~DialogOwnerScope()
{
    gScopedOwner = mPrevious;
}

platform::X11WindowId dialogOwnerWindow(platform::X11WindowId named)
{
    const auto* native = named ? dynamic_cast<NativeWindow*>(nativeEventSink(named)) : nullptr;
    WindowHandle* owner = native ? topLevelOf(native->owner()) : nullptr;
    // An id of 0, a window inside a popup, or a top-level window that is not shown all lead to the
    // general choice.
    if (!isShown(owner))
        owner = dialogOwner();
    const auto* top = owner ? dynamic_cast<NativeWindow*>(owner->impl()) : nullptr;
    return top ? top->frameId() : 0;
}

bool windowBelongsTo(const WindowHandle* window, const WindowHandle* dialog)
{
    for (int depth = 0; window && depth < 64; ++depth, window = window->parent())
        if (window == dialog)
            return true;
    return false;
}

// ---------------------------------------------------------------- Dialog

bool Dialog::open(const WindowParams& params, int32_t mode)
{
    mMode = mode;
    WindowParams p = params;
    // The flag counts only with a parent that is not null. A dialog cannot be its own parent, and
    // the flag is then rewritten to agree with the pointer, since create receives both.
    if (!(p.flags & WindowParams::kParentGiven) || !p.parent) {
        p.parent = dialogOwner();
        if (p.parent == mOwner)
            p.parent = nullptr;
        p.flags = p.parent ? p.flags | WindowParams::kParentGiven : p.flags & ~WindowParams::kParentGiven;
    }
    platform::X11WindowId ownerWindow = 0;
    const auto* ownerNative = p.parent ? dynamic_cast<NativeWindow*>(p.parent->impl()) : nullptr;
    if (ownerNative)
        ownerWindow = ownerNative->frameId();
    if (!(p.flags & WindowParams::kTitleGiven) || p.title.empty()) {
        // Never a window without a name.
        std::string title = messageCaption();
        if (title.empty() && ownerNative)
            title = ownerNative->title();
        p.setTitle(title.c_str());
    }
    if (p.title.size() > kMaxDialogTitle)
        p.title.resize(kMaxDialogTitle);
    // The size has to be settled before the position, because centring uses the width and height.
    if (!(p.flags & WindowParams::kSizeGiven)) {
        p.x2 = p.x1 + 200;
        p.y2 = p.y1 + 200;
        p.flags |= WindowParams::kSizeGiven;
    }
    if (!(p.flags & WindowParams::kPositionGiven)) {
        // Centred on the screen or on the owner.
        platform::X11Display* display = platform::X11Display::instance();
        if (!display)
            return false;
        Rect around = Rect{0, 0, display->screenWidth(), display->screenHeight()};
        if (p.parent && p.parent->impl())
            around = p.parent->getRect(false);
        // Half the spare room goes on each side: an owner at x 100 that is 800 wide and a dialog
        // 200 wide give 100 + (800 - 200) / 2 = 400.
        const int32_t w = p.width(), h = p.height();
        p.x1 = around.x1 + static_cast<int32_t>((around.width() - w) / 2);
        p.y1 = around.y1 + static_cast<int32_t>((around.height() - h) / 2);
        p.x2 = p.x1 + w;
        p.y2 = p.y1 + h;
        p.flags |= WindowParams::kPositionGiven;
    }
    // The loop and the steps after it go through the handle, because the loop normally ends once
    // the handle has let go of this Dialog.
    WindowHandle& handle = *mOwner;
    if (!create(p, ownerWindow))
        return false;
    // Dialog overrides show to do nothing, so the base version has to be called by name.
    NativeWindow::show(true);
    setFocus();
    if (mode == kDialogModeless) {
        if (FrameLink* frame = mainFrameLink())
            frame->registerModelessDialog(frameId());
        return true;
    }
    // Modal: serve the program until the dialog is gone; input for other
    // windows is held back, and so is a close of them: the main window
    // closed now would quit with the dialog still on the screen. A dialog
    // or box opened from this one belongs to it (its owner is this dialog)
    // and takes its input. A press that opened it ends here: its window's
    // hold on the mouse would take the dialog's clicks.
    cancelMouseCapture();
    // True holds the event back. That includes input whose window has no NativeWindow behind it,
    // as it cannot be traced to this dialog.
    const uint32_t hook = pushEventHook([&handle](const platform::NativeEvent& event) {
        if (!heldBackWhileModal(event.type))
            return false;
        auto* sink = dynamic_cast<NativeWindow*>(nativeEventSink(event.window));
        return !sink || !windowBelongsTo(sink->owner(), &handle);
    });
    // Listed before the loop starts, so that a dialog opened from inside it finds this one as its
    // owner.
    gModalDialogs.push_back(&handle);
    pumpUntil([&handle] { return handle.impl() == nullptr; });
    std::erase(gModalDialogs, &handle);
    removeEventHook(hook);
    // A quit posted during the dialog still ends the dialog.
    if (handle.impl())
        handle.impl()->destroy();
    return true;
}

void Dialog::end()
{
    destroy();
}

void Dialog::bringToTop()
{
    // A modal dialog ignores the request.
    if (mMode == kDialogModeless)
        NativeWindow::bringToTop();
}

void Dialog::destroy()
{
    // Several paths lead here, among them end and the cleanup after a modal loop, so a repeated
    // call must do nothing.
    if (gone())
        return;
    // Done before the base class destroys the window, while frameId still gives the id that open
    // registered.
    if (mMode == kDialogModeless)
        if (FrameLink* frame = mainFrameLink())
            frame->unregisterModelessDialog(frameId());
    NativeWindow::destroy();
}

void Dialog::cancelRequested()
{
    // A dialog with a cancel button cancels as that button does.
    if (auto* dialog = dynamic_cast<DialogHandle*>(mOwner); dialog && dialog->pressCancelButton())
        return;
    // The reply starts as true, so a handler that takes the query without changing it lets the
    // dialog close. If dispatchEvent returns false, the dialog stays open.
    BoolReply query{true};
    if (dispatchEvent(kCancelQuery, &query, false) && query.allow)
        end();
}

void Dialog::closeRequested()
{
    // Unlike Esc, the close box does not try the cancel button first.
    BoolReply query{true};
    if (dispatchEvent(kCloseQuery, &query, false) && query.allow)
        end();
}

// ---------------------------------------------------------------- ModalDialog

ModalDialog::ModalDialog(FormWindowHost* owner, HostedFormWindow* formWindow, bool owns)
    : FormWindowHost(owner, formWindow, owns), mInner(nullptr, FormWindowHost::formWindow(), false)
{
    // With the dialog as parent, the walk in windowBelongsTo gets from the child to the dialog,
    // and the child's input is not held back.
    mInner.handler().setParent(this);
}

ModalDialog::~ModalDialog()
{
    // The child goes before the dialog window.
    if (mInner.handler().impl())
        mInner.handler().destroyWindow();
    if (impl())
        destroyWindow();
}

void ModalDialog::setFormWindow(HostedFormWindow* formWindow, bool owns)
{
    // Only the base is told whether it owns the form window. The inner host gets false, so the two
    // never both own it.
    FormWindowHost::setFormWindow(formWindow, owns);
    mInner.setFormWindow(formWindow, false);
}

void ModalDialog::setContext(void* context)
{
    FormWindowHost::setContext(context);
    mInner.setContext(context);
}

bool ModalDialog::open(const WindowParams& params, int32_t mode)
{
    WindowParams p = params;
    if (!(p.flags & WindowParams::kParentGiven) && owner()) {
        p.parent = owner()->window();
        p.flags |= WindowParams::kParentGiven;
    }
    if (!(p.flags & WindowParams::kSizeGiven) && formWindow()) {
        p.x2 = p.x1 + formWindow()->contentWidth();
        p.y2 = p.y1 + formWindow()->contentHeight();
        p.flags |= WindowParams::kSizeGiven | WindowParams::kClientSize;
    }
    return openDialog(p, mode);
}

bool ModalDialog::pressButton(const Button& button)
{
    const auto* container = dynamic_cast<FormContainer*>(formWindow());
    if (button.id == 0 || !container)
        return false;
    for (uint32_t i = 0; i < container->paneCount(); ++i) {
        Form* form = container->paneForm(i);
        // Inactive forms are skipped, as are all but the named form if there is one. When several
        // pages have a button with this id, the active page's button is the one pressed.
        if (!form || !form->isActive() || (button.form && form != button.form))
            continue;
        auto* control = dynamic_cast<Switch*>(form->controlById(button.id));
        // A disabled or hidden switch does not end the search. If no form has a usable one, the
        // false result makes cancelRequested send its query instead.
        if (control && control->isEnabled() && control->isVisible()) {
            control->click();
            return true;
        }
    }
    return false;
}

bool ModalDialog::handleEvent(uint32_t code, void* data)
{
    if (DialogHandle::handleEvent(code, data))
        return true;
    switch (code) {
    // The child can be made only now, since it needs the dialog's window as its parent.
    case kWindowCreated: {
        WindowParams child;
        child.flags = WindowParams::kBackground | WindowParams::kParentGiven | WindowParams::kSizeGiven
                      | WindowParams::kPositionGiven | WindowParams::kClientSize;
        child.parent = this;
        // Without a form window the child takes its size from the dialog.
        const Point size = formWindow() ? Point{formWindow()->contentWidth(), formWindow()->contentHeight()}
                                        : getSize(true);
        child.x2 = size.x;
        child.y2 = size.y;
        if (formWindow())
            formWindow()->fitBackBuffer();
        if (createChildWindow(mInner.handler(), child)) {
            mInner.handler().setParent(this);
            mInner.handler().setFocus();
        }
        return false;
    }
    case kWindowDestroyed:
        // The child goes with the dialog.
        if (mInner.handler().impl())
            mInner.handler().destroyWindow();
        return false;
    // The dialog's window gets these events, but the form window has to know of them too, so they
    // are passed on.
    case kCaptureLost:
    case kFocusLost:
        return formWindow() && formWindow()->handleEvent(code, data);
    default:
        return false;
    }
}

} // namespace vgl
