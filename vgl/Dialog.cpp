#include "vgl/Dialog.h"

#include "vgl/Frame.h"
#include "vgl/Keys.h"
#include "vgl/MessagePump.h"

namespace vgl {

namespace {

bool isInput(platform::NativeEventType type)
{
    using T = platform::NativeEventType;
    return type == T::ButtonDown || type == T::ButtonUp || type == T::Motion || type == T::KeyDown
           || type == T::KeyUp;
}

} // namespace

// ---------------------------------------------------------------- DialogHandle

bool DialogHandle::handleEvent(uint32_t code, void* data)
{
    if (code == kCloseQuery) {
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
        if (impl() == dialog)
            setImpl(nullptr);
        delete dialog;
        return false;
    }
    return true;
}

void WindowHandle::closeDialog()
{
    if (auto* dialog = dynamic_cast<Dialog*>(impl()))
        dialog->end();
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
    platform::X11WindowId ownerWindow = 0;
    if ((params.flags & WindowParams::kParentGiven) && params.parent && params.parent->impl())
        ownerWindow = static_cast<NativeWindow*>(params.parent->impl())->frameId();
    WindowParams p = params;
    if (p.title.size() > kMaxDialogTitle)
        p.title.resize(kMaxDialogTitle);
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
        const int32_t w = p.width(), h = p.height();
        p.x1 = around.x1 + static_cast<int32_t>((around.width() - w) / 2);
        p.y1 = around.y1 + static_cast<int32_t>((around.height() - h) / 2);
        p.x2 = p.x1 + w;
        p.y2 = p.y1 + h;
        p.flags |= WindowParams::kPositionGiven;
    }
    WindowHandle& handle = *mOwner;
    if (!create(p, ownerWindow))
        return false;
    NativeWindow::show(true);
    setFocus();
    if (mode == kDialogModeless) {
        if (FrameLink* frame = mainFrameLink())
            frame->registerModelessDialog(frameId());
        return true;
    }
    // Modal: serve the program until the dialog is gone; input for other
    // windows is held back.
    const uint32_t hook = pushEventHook([&handle](const platform::NativeEvent& event) {
        if (!isInput(event.type))
            return false;
        auto* sink = dynamic_cast<NativeWindow*>(nativeEventSink(event.window));
        return !sink || !windowBelongsTo(sink->owner(), &handle);
    });
    pumpUntil([&handle] { return handle.impl() == nullptr; });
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
    if (mMode == kDialogModeless)
        NativeWindow::bringToTop();
}

void Dialog::destroy()
{
    if (gone())
        return;
    if (mMode == kDialogModeless)
        if (FrameLink* frame = mainFrameLink())
            frame->unregisterModelessDialog(frameId());
    NativeWindow::destroy();
}

void Dialog::cancelRequested()
{
    BoolReply query{true};
    if (dispatchEvent(kCancelQuery, &query, false) && query.allow)
        end();
}

void Dialog::closeRequested()
{
    BoolReply query{true};
    if (dispatchEvent(kCloseQuery, &query, false) && query.allow)
        end();
}

// ---------------------------------------------------------------- ModalDialog

ModalDialog::ModalDialog(FormWindowHost* owner, HostedFormWindow* formWindow, bool owns)
    : FormWindowHost(owner, formWindow, owns), mInner(nullptr, FormWindowHost::formWindow(), false)
{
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

bool ModalDialog::handleEvent(uint32_t code, void* data)
{
    if (DialogHandle::handleEvent(code, data))
        return true;
    switch (code) {
    case kWindowCreated: {
        WindowParams child;
        child.flags = WindowParams::kBackground | WindowParams::kParentGiven | WindowParams::kSizeGiven
                      | WindowParams::kPositionGiven | WindowParams::kClientSize;
        child.parent = this;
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
    case kCaptureLost:
    case kFocusLost:
        return formWindow() && formWindow()->handleEvent(code, data);
    default:
        return false;
    }
}

} // namespace vgl
