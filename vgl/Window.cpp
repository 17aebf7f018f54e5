/*
 * Implements the windows of the program on X11: handles that callers keep, the native windows
 * behind them, and the hosts that join a form window to a handle. Calls on a WindowHandle go to
 * its native window, or do nothing when it has none; X events enter at onNativeEvent, become
 * records and go through dispatchEvent to the handle and, for some, on to the frame. A created
 * window deletes itself once destroyed, and BusyScope puts that off while calls into it are still
 * running. Capture, application focus and pending creation are shared by all windows.
 */
#include "vgl/Window.h"

#include "vgl/Cursors.h"
#include "vgl/Dialog.h"
#include "vgl/DragDrop.h"
#include "vgl/Frame.h"
#include "vgl/Keys.h"
#include "vgl/Menu.h"
#include "vgl/Picture.h"
#include "vgl/Region.h"
#include "vgl/ResourceCache.h"

#include "gp/BinaryStream.h"

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <new>

namespace vgl {

namespace {

// Only one window is created at a time; a creation from inside another's
// creation events is refused.
bool gCreationPending = false;
// Whether one of our windows had the keyboard focus when last looked.
bool gApplicationActive = false;
// The window that holds the mouse capture.
NativeWindow* gCaptureWindow = nullptr;
// Supplies the form window for hosts that are given none; while it is empty, such a host stays
// without one.
FormWindowFactory gFormWindowFactory;

Rect unite(const Rect& a, const Rect& b)
{
    // An empty rectangle must not count: joined as it stands, one at the origin would stretch the
    // result to the corner.
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

} // namespace

// ---------------------------------------------------------------- WindowHandle

WindowHandle::~WindowHandle()
{
    // The window lets go of this handle before it is destroyed; otherwise destruction would send
    // events to, and could even delete, a handle whose destructor is already running.
    if (mImpl) {
        mImpl->forgetOwner();
        mImpl->destroy();
    }
}

void WindowHandle::setCursor(CursorHandle cursor)
{
    if (mImpl)
        mImpl->setCursor(cursor);
}

void WindowHandle::clearCursor()
{
    if (mImpl)
        mImpl->clearCursor();
}

void WindowHandle::setAutoDelete(bool on)
{
    // Kept here as well as passed on, because the window may be created only later and takes the
    // setting from the handle then.
    mAutoDelete = on;
    if (mImpl)
        mImpl->setDeleteOwner(on);
}

bool WindowHandle::isVisible() const { return mImpl && mImpl->isVisible(); }
void WindowHandle::setIcon(int32_t iconId) { if (mImpl) mImpl->setIcon(iconId); }
void WindowHandle::show(bool visible) { if (mImpl) mImpl->show(visible); }
void WindowHandle::setTitle(const std::string& title) { if (mImpl) mImpl->setTitle(title); }
void WindowHandle::invalidate() { if (mImpl) mImpl->invalidate(); }
void WindowHandle::invalidateRect(const Rect& r) { if (mImpl) mImpl->invalidateRect(r); }
void WindowHandle::update() { if (mImpl) mImpl->update(); }
DrawContext* WindowHandle::beginDraw() { return mImpl ? mImpl->beginDraw() : nullptr; }
void WindowHandle::endDraw() { if (mImpl) mImpl->endDraw(); }

void WindowHandle::invalidateRegion(const Region& region)
{
    if (!mImpl)
        return;
    // Each rectangle is added on its own, but the window keeps just one bounding rectangle, so the
    // gaps between them are repainted too.
    for (const Rect& r : region.rects())
        mImpl->invalidateRect(r);
}
Rect WindowHandle::getRect(bool client) const { return mImpl ? mImpl->getRect(client) : Rect{}; }
// Without a window the position is -1, -1, while size and rectangle are empty and the conversions
// answer their argument unchanged.
Point WindowHandle::getPosition(bool client) const { return mImpl ? mImpl->getPosition(client) : Point{-1, -1}; }
Point WindowHandle::getSize(bool client) const { return mImpl ? mImpl->getSize(client) : Point{0, 0}; }
void WindowHandle::setSize(Point size, bool client) { if (mImpl) mImpl->setSize(size, client); }
void WindowHandle::setPosition(Point p, bool client) { if (mImpl) mImpl->setPosition(p, client); }
Point WindowHandle::clientToScreen(Point p) const { return mImpl ? mImpl->clientToScreen(p) : p; }
Rect WindowHandle::clientToScreenRect(const Rect& r) const { return mImpl ? mImpl->clientToScreenRect(r) : r; }
void WindowHandle::captureMouse() { if (mImpl) mImpl->captureMouse(); }
bool WindowHandle::releaseMouse() { return mImpl && mImpl->releaseMouse(); }
void WindowHandle::setFocus() { if (mImpl) mImpl->setFocus(); }
bool WindowHandle::acceptsFocus() const { return mImpl && mImpl->acceptsFocus(); }
void WindowHandle::setDropKinds(int32_t kind) { if (mImpl) mImpl->setDropKinds(kind); }
platform::X11WindowId WindowHandle::hwnd() const { return mImpl ? mImpl->clientId() : 0; }

bool WindowHandle::destroyWindow()
{
    if (!mImpl)
        return false;
    // Destruction clears mImpl through setImpl, and with auto-delete this handle may be gone when
    // the call returns, so no member may be used after it.
    mImpl->destroy();
    return true;
}

// ---------------------------------------------------------------- handlers

bool MainWindowHandler::handleEvent(uint32_t code, void* data)
{
    FrameLink* frame = mainFrameLink();
    if (isDragEvent(code)) {
        WindowHandle* self = this;
        // Drag events belong to the frame alone; without a frame they count as unhandled.
        return frame && frame->handleWindowEvent(code, data, self);
    }
    if (code == kWindowDestroyed) {
        // The end of the main window ends the program; false lets the event count as unhandled all
        // the same.
        if (frame)
            frame->requestQuit();
        return false;
    }
    if (code == kCloseQuery) {
        // The question is put to the frame as kQuitQuery and its answer copied back. It starts as
        // true, so without a frame the window may close.
        BoolReply query{true};
        WindowHandle* self = this;
        if (frame)
            frame->handleWindowEvent(kQuitQuery, &query, self);
        static_cast<BoolReply*>(data)->allow = query.allow;
        return true;
    }
    return false;
}

bool FormWindowHandler::handleEvent(uint32_t code, void* data)
{
    bool handled = false;
    // These rules match MainWindowHandler, but the event then goes on to the form window as well,
    // which sees a close query with the frame's answer already in it.
    if (mMainWindow) {
        // The main window's rules first.
        if (code == kCloseQuery || isDragEvent(code)) {
            FrameLink* frame = mainFrameLink();
            if (isDragEvent(code)) {
                WindowHandle* self = this;
                handled = frame && frame->handleWindowEvent(code, data, self);
            } else {
                BoolReply query{true};
                WindowHandle* self = this;
                if (frame)
                    frame->handleWindowEvent(kQuitQuery, &query, self);
                static_cast<BoolReply*>(data)->allow = query.allow;
                handled = true;
            }
        } else if (code == kWindowDestroyed) {
            if (FrameLink* frame = mainFrameLink())
                frame->requestQuit();
        }
    }
    HostedFormWindow* formWindow = mHost.formWindow();
    switch (code) {
    case kWindowCreated:
        if (formWindow) {
            // The form window must know its host before it paints, and it paints now so that its
            // back buffer is filled for the first kWindowPaint.
            formWindow->setHostWindow(this);
            formWindow->paintAll();
        }
        mTimer = startTimer(0, -10);
        break;
    case kWindowDestroyed:
        stopTimer(mTimer);
        mTimer = nullptr;
        break;
    case kWindowPaint:
        if (formWindow) {
            auto* paint = static_cast<PaintEvent*>(data);
            // The finished picture is copied first and drawOnWindow comes on top of it.
            if (Picture* buffer = formWindow->backBuffer())
                paint->context->copyPicture(*buffer);
            formWindow->drawOnWindow(*paint->context);
        }
        // Handled even without a form window, so paintNow does not clear the area to the
        // background.
        handled = true;
        break;
    default:
        break;
    }
    if (formWindow) {
        // The form window gets its event before a kWindowDestroyed cuts the link to the host, so
        // it can still use the host while handling it. Its own answer can only add to handled, not
        // take it back.
        handled = formWindow->handleEvent(code, data) || handled;
        if (code == kWindowDestroyed)
            formWindow->setHostWindow(nullptr);
    }
    return handled;
}

// ---------------------------------------------------------------- FormWindowHost

void setFormWindowFactory(FormWindowFactory factory)
{
    gFormWindowFactory = std::move(factory);
}

FormWindowHost::FormWindowHost(FormWindowHost* owner, HostedFormWindow* formWindow, bool owns, bool isMainWindow)
    : mOwner(owner), mContext(owner ? owner->context() : nullptr), mHandler(*this, isMainWindow)
{
    if (formWindow)
        setFormWindow(formWindow, owns);
    else if (gFormWindowFactory)
        setFormWindow(gFormWindowFactory().release(), true);
}

FormWindowHost::~FormWindowHost()
{
    // The window goes first, so that its handler stops its timer and the
    // form window hears of the end while it still exists.
    if (mHandler.impl())
        mHandler.destroyWindow();
    // Still needed for a form window that lives on elsewhere: it must not keep a pointer to the
    // handler that ends with this host.
    if (mFormWindow)
        mFormWindow->setHostWindow(nullptr);
    if (mOwnsFormWindow)
        delete mFormWindow;
}

void FormWindowHost::setFormWindow(HostedFormWindow* formWindow, bool owns)
{
    // Setting the same form window again changes only the ownership; going on would delete the
    // very object being set.
    if (formWindow == mFormWindow) {
        mOwnsFormWindow = owns;
        return;
    }
    if (mOwnsFormWindow)
        delete mFormWindow;
    mFormWindow = formWindow;
    mOwnsFormWindow = owns;
    if (mFormWindow) {
        // The context is set first, so that the form window has it when it meets its host window.
        // Without a native window the host is set later, at kWindowCreated.
        mFormWindow->setContext(mContext);
        if (mHandler.impl())
            mFormWindow->setHostWindow(&mHandler);
    }
}

void FormWindowHost::setContext(void* context)
{
    mContext = context;
    if (mFormWindow)
        mFormWindow->setContext(context);
}

// ---------------------------------------------------------------- WindowBase

WindowBase::WindowBase(WindowHandle& owner) : mOwner(&owner), mDeleteOwner(owner.autoDelete()) {}

WindowBase::~WindowBase() = default;

Point WindowBase::getPosition(bool client) const
{
    const Rect r = getRect(client);
    return {r.x1, r.y1};
}

void WindowBase::setPosition(Point p, bool client)
{
    // Position and size are each changed by reading the whole rectangle and setting it with one
    // half replaced, so setRect holds the rules for both.
    const Rect r = getRect(client);
    setRect(Rect::fromSize(p.x, p.y, r.width(), r.height()), client);
}

Point WindowBase::getSize(bool client) const
{
    const Rect r = getRect(client);
    return {static_cast<int32_t>(r.width()), static_cast<int32_t>(r.height())};
}

void WindowBase::setSize(Point size, bool client)
{
    const Rect r = getRect(client);
    setRect(Rect::fromSize(r.x1, r.y1, size.x, size.y), client);
}

Rect WindowBase::clientToScreenRect(const Rect& r) const
{
    const Point a = clientToScreen({r.x1, r.y1});
    const Point b = clientToScreen({r.x2, r.y2});
    return {a.x, a.y, b.x, b.y};
}

bool WindowBase::dispatchEvent(uint32_t code, void* data, bool toFrame)
{
    try {
        // During a drag the tracker has first claim on mouse events, and Esc ends the drag;
        // neither then reaches the window. Otherwise the handle comes first, and the frame is
        // asked only if toFrame is set and the handle declined.
        if (isDragging() && isMouseEvent(code) && dragTrackEvent(mOwner, code, data))
            return true;
        if (isDragging() && code == kKeyDown
            && (static_cast<KeyDownEvent*>(data)->key & static_cast<int32_t>(kKeyIdMask)) == kKeyEsc) {
            endDrag();
            return true;
        }
        if (mOwner && mOwner->dispatchEvent(code, data))
            return true;
        FrameLink* frame = mainFrameLink();
        return toFrame && frame && frame->dispatchEvent(code, data);
    } catch (const std::bad_alloc&) {
        // Running out of memory in a handler is reported and the event counts as unhandled, so the
        // exception does not unwind through the event loop.
        reportOutOfMemory("Cannot process GUI event!");
        return false;
    }
}

// ---------------------------------------------------------------- NativeWindow

NativeWindow::BusyScope::~BusyScope()
{
    // The last call to leave deletes a window whose X window went meanwhile,
    // also when an exception leaves.
    if (--mWindow.mBusy == 0 && mWindow.mDeletePending)
        mWindow.deleteWhenIdle();
}

NativeWindow::NativeWindow(WindowHandle& owner, Kind kind) : WindowBase(owner), mKind(kind) {}

NativeWindow::~NativeWindow()
{
    if (gCaptureWindow == this)
        gCaptureWindow = nullptr;
    // Applies to a window deleted without going through finishDestruction, which sets mGone after
    // doing the same work.
    if (!mGone && mFrame) {
        if (platform::X11Display* display = platform::X11Display::instance())
            display->destroyWindow(mFrame);
        unregisterNativeWindow(mClient);
        unregisterNativeWindow(mFrame);
    }
}

bool NativeWindow::create(const WindowParams& params, platform::X11WindowId parentWindow)
{
    platform::X11Display* display = platform::X11Display::instance();
    // A second create on the same object is refused too, since mFrame is already set.
    if (!display || gCreationPending || mFrame)
        return false;
    gCreationPending = true;
    // The handle may have been set to auto-delete after this object was constructed, so it is
    // asked again.
    if (mOwner->autoDelete())
        mDeleteOwner = true;
    if ((params.flags & WindowParams::kParentGiven) && params.parent) {
        mOwner->setParent(params.parent);
        // A child goes inside the parent's client area, below any menu bar; every other kind is
        // only tied to the parent's frame as a transient window.
        if (!parentWindow && params.parent->impl())
            parentWindow = mKind == Kind::Child ? params.parent->hwnd()
                                                : static_cast<NativeWindow*>(params.parent->impl())->frameId();
    }
    int32_t w = 400, h = 300, x = 40, y = 40;
    if (params.flags & WindowParams::kSizeGiven) {
        // The difference is taken in 64 bits, because extreme coordinates would overflow 32; an
        // empty or reversed rectangle gives a side of 1.
        w = static_cast<int32_t>(std::clamp<int64_t>(int64_t{params.x2} - params.x1, 1, platform::kMaxWindowSide));
        h = static_cast<int32_t>(std::clamp<int64_t>(int64_t{params.y2} - params.y1, 1, platform::kMaxWindowSide));
    }
    if (params.flags & WindowParams::kPositionGiven) {
        x = params.x1;
        y = params.y1;
    }
    if (mKind != Kind::Child && mKind != Kind::Popup) {
        // Kept on the desktop's work area: wholly where it fits, else with
        // its top-left corner (and so its title bar) on it. A place stored
        // on a larger screen must not hide the window.
        int32_t ax = 0, ay = 0, aw = 0, ah = 0;
        display->workArea(ax, ay, aw, ah);
        const int32_t frameHeight = h + (mKind == Kind::Main ? kMenuBarHeight : 0);
        // On a work area 1920 wide starting at 0, a window 800 wide asked for at 3000 lands at
        // 1120. One 2000 wide gives -80 from the inner min, which the outer max lifts to 0; that
        // is why max has to come last.
        x = std::max(std::min(x, ax + aw - w), ax);
        y = std::max(std::min(y, ay + ah - frameHeight), ay);
    }
    if (params.colour)
        mBackground = params.colour;
    platform::WindowRequest request;
    request.parent = mKind == Kind::Child ? parentWindow : 0;
    request.transientFor = mKind == Kind::Child ? 0 : parentWindow;
    request.x = x;
    request.y = y;
    request.positionGiven = (params.flags & WindowParams::kPositionGiven) != 0;
    request.width = w;
    request.height = h;
    request.title = (params.flags & WindowParams::kTitleGiven) ? params.title : std::string();
    mTitle = request.title;
    request.dialog = mKind == Kind::Dialog;
    request.modal = isModal();
    request.overrideRedirect = mKind == Kind::Popup || (params.windowFlags & WindowParams::kFrameless && mKind == Kind::Main);
    request.fixedSize = mKind == Kind::Dialog ? !(params.windowFlags & WindowParams::kResizable)
                                           : (mKind == Kind::Main && (params.windowFlags & WindowParams::kFixedFrame));
    request.background = mBackground;
    mFrame = display->createWindow(request);
    if (!mFrame) {
        // The flag has to fall on failure as well, or no window could be created afterwards.
        gCreationPending = false;
        return false;
    }
    // Frame and client are one X window until setMenu splits them; comparing the two is how the
    // other methods tell whether a menu bar takes up room.
    mClient = mFrame;
    mClientWidth = w;
    mClientHeight = h;
    registerNativeWindow(mFrame, this);
    mOwner->setImpl(this);
    // Lowered before kWindowCreated goes out, so a handler of that event can create windows of its
    // own, such as children.
    gCreationPending = false;
    // The window is registered and joined to its handle by now, so the handler can use the handle.
    // A dialog gets the pointer value -1, which is a mark and not an address.
    dispatchEvent(kWindowCreated, mKind == Kind::Dialog ? reinterpret_cast<void*>(intptr_t{-1}) : nullptr, false);
    // Children appear at once; the other kinds stay hidden until show is called.
    if (mKind == Kind::Child)
        show(true);
    return true;
}

bool NativeWindow::isVisible() const
{
    return mVisible && !mGone;
}

DrawContext* NativeWindow::beginDraw()
{
    if (!mClient || mGone)
        return nullptr;
    mDrawContext.begin(mClient, Rect{}, false);
    return &mDrawContext;
}

void NativeWindow::endDraw()
{
    mDrawContext.end();
}

void NativeWindow::setTitle(const std::string& title)
{
    mTitle = title;
    if (platform::X11Display* display = platform::X11Display::instance(); display && mFrame && !mGone)
        display->setTitle(mFrame, title);
}

void NativeWindow::setMenu(Menu* menu)
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || mKind == Kind::Child || mGone || !mFrame)
        return;
    // Only the first menu splits the window; later calls merely hand the bar another menu.
    if (!mMenuBar) {
        // The client area moves into a child below the bar, keeping its size.
        platform::WindowRequest request;
        request.parent = mFrame;
        request.y = kMenuBarHeight;
        request.width = mClientWidth;
        request.height = mClientHeight;
        request.background = mBackground;
        const platform::X11WindowId client = display->createWindow(request);
        if (!client)
            return;
        // From here on mClient and mFrame differ. Both are registered to this object, and
        // onNativeEvent tells them apart by the window in the event.
        unregisterNativeWindow(mFrame);
        mClient = client;
        registerNativeWindow(mClient, this);
        display->showWindow(mClient, true);
        mMenuBar = std::make_unique<MenuBar>(*this);
        // The frame grows by the height of the bar, so the client area keeps the size its form was
        // laid out for.
        display->moveResizeWindow(mFrame, getRect(false).x1, getRect(false).y1, mClientWidth,
                                  mClientHeight + kMenuBarHeight);
        if (mKind == Kind::Main)
            display->setFixedSize(mFrame, mClientWidth, mClientHeight + kMenuBarHeight);
        registerNativeWindow(mFrame, this);
    }
    mMenuBar->setMenu(menu);
    invalidate();
}

void NativeWindow::setCursor(CursorHandle cursor)
{
    // Remembered even when there is no window to set it on; clearCursor uses it to skip work when
    // no cursor was set.
    mCursor = cursor;
    if (platform::X11Display* display = platform::X11Display::instance(); display && mClient && !mGone)
        display->setCursor(mClient, cursorShape(cursor));
}

void NativeWindow::clearCursor()
{
    if (!mCursor)
        return;
    mCursor = 0;
    if (platform::X11Display* display = platform::X11Display::instance(); display && mClient && !mGone)
        display->setCursor(mClient, platform::PointerShape::Arrow);
}

void NativeWindow::show(bool visible)
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || !mFrame || mGone)
        return;
    display->showWindow(mFrame, visible);
    mVisible = visible;
    if (visible)
        invalidate();
}

void NativeWindow::bringToTop()
{
    if (platform::X11Display* display = platform::X11Display::instance(); display && mFrame && !mGone)
        display->raiseWindow(mFrame);
}

void NativeWindow::destroy()
{
    // Destroying twice does nothing, nor does destroying a window that was never created.
    if (mGone || !mFrame)
        return;
    finishDestruction();
}

void NativeWindow::finishDestruction()
{
    {
        BusyScope busy(*this);
        // Sent while the X windows still exist and the handle still points here, so handlers can
        // stop timers and let go of the window in an orderly way.
        dispatchEvent(kWindowDestroyed, nullptr, false);
    }
    if (mCaptured)
        releaseMouse();
    if (gCaptureWindow == this)
        gCaptureWindow = nullptr;
    if (platform::X11Display* display = platform::X11Display::instance()) {
        // The server destroys the client together with its parent frame, but the display's image
        // for the client has to be dropped separately.
        if (mClient != mFrame)
            display->dropImage(mClient);
        display->destroyWindow(mFrame);
    }
    unregisterNativeWindow(mClient);
    unregisterNativeWindow(mFrame);
    if (mMenuBar)
        mMenuBar->forgetWindow();
    // From here on the methods that test mGone do nothing, and calls made through the handle find
    // no window.
    mGone = true;
    if (mOwner)
        mOwner->setImpl(nullptr);
    // Must be the last statement, because it may delete this object.
    deleteWhenIdle();
}

void NativeWindow::deleteWhenIdle()
{
    // A call into this window is still on the stack; the BusyScope that brings the count to zero
    // comes back here.
    if (mBusy > 0) {
        mDeletePending = true;
        return;
    }
    // The owner is copied to a local because the members end with delete this. Its link is cleared
    // first, so that its destructor does not try to destroy this window again.
    WindowHandle* owner = mDeleteOwner ? mOwner : nullptr;
    if (owner)
        owner->setImpl(nullptr);
    delete this;
    delete owner;
}

void NativeWindow::invalidate()
{
    invalidateRect(Rect{0, 0, mClientWidth, mClientHeight});
    if (mMenuBar)
        mMenuBar->invalidate();
}

void NativeWindow::invalidateRect(const Rect& r)
{
    // Only the part inside the client area counts. The pending area is one bounding rectangle: 0,0
    // to 10,10 and 90,90 to 100,100 together repaint the full 100 by 100.
    const Rect inside = r.intersected(Rect{0, 0, mClientWidth, mClientHeight});
    if (!inside.isEmpty())
        mUpdate = unite(mUpdate, inside);
}

void NativeWindow::update()
{
    if (paintPending())
        paintNow();
}

bool NativeWindow::getUpdateRect(Rect& out) const
{
    out = mUpdate;
    return !mUpdate.isEmpty();
}

Rect NativeWindow::getRect(bool client) const
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || !mFrame || mGone)
        return {};
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (!display->windowGeometry(mFrame, x, y, w, h))
        return {};
    int32_t rx = x, ry = y;
    // Top-level frames may sit inside a window manager's own frame, so their place is asked in
    // root coordinates; a child's stays relative to its parent.
    if (mKind != Kind::Child)
        display->toRoot(mFrame, 0, 0, rx, ry);
    if (client) {
        const int32_t bar = mClient != mFrame ? kMenuBarHeight : 0;
        // The client size comes from the members, which placeFrame updates at once; only the
        // frame's size is read from the server.
        return Rect::fromSize(rx, ry + bar, mClientWidth, mClientHeight);
    }
    return Rect::fromSize(rx, ry, w, h);
}

void NativeWindow::setRect(const Rect& r, bool client)
{
    if (!platform::X11Display::instance() || !mFrame || mGone)
        return;
    // A maximized or minimized window does not move: the rectangle is kept as the normal one,
    // which restore applies later. kWindowResized is sent although the shown size is unchanged.
    if (mPlacement != Placement::Normal) {
        mNormalRect = client ? frameRectOf(r) : r;
        dispatchEvent(kWindowResized, nullptr, false);
        return;
    }
    placeFrame(r, client);
}

Rect NativeWindow::frameRectOf(const Rect& client) const
{
    const int32_t bar = mClient != mFrame ? kMenuBarHeight : 0;
    return Rect{client.x1, client.y1 - bar, client.x2, client.y2};
}

void NativeWindow::placeFrame(const Rect& r, bool client)
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || !mFrame || mGone)
        return;
    const int32_t bar = mClient != mFrame ? kMenuBarHeight : 0;
    const int32_t w = static_cast<int32_t>(std::clamp<int64_t>(r.width(), 1, platform::kMaxWindowSide));
    const int32_t h = static_cast<int32_t>(std::clamp<int64_t>(r.height(), 1, platform::kMaxWindowSide));
    // r measures either the client or the whole frame. For a frame the bar is taken off, and at
    // least one row remains for the client.
    const int32_t clientHeight = client ? h : std::max(h - bar, 1);
    const int32_t frameY = client ? r.y1 - bar : r.y1;
    // The size hints are changed before the resize, because a window manager may hold a window to
    // the size its hints allow.
    if (mKind == Kind::Main || mKind == Kind::Dialog)
        display->setFixedSize(mFrame, w, clientHeight + bar);
    display->moveResizeWindow(mFrame, r.x1, frameY, w, clientHeight + bar);
    if (mClient != mFrame)
        display->moveResizeWindow(mClient, 0, bar, w, clientHeight);
    const bool resized = w != mClientWidth || clientHeight != mClientHeight;
    // Stored before the event goes out, so handlers read the new size, and before the server's
    // Configure arrives, which then finds nothing changed and sends no second kWindowResized.
    mClientWidth = w;
    mClientHeight = clientHeight;
    if (mMenuBar)
        mMenuBar->resize(w);
    if (resized) {
        invalidate();
        dispatchEvent(kWindowResized, nullptr, false);
    }
}

bool NativeWindow::placesItself() const
{
    platform::X11Display* display = platform::X11Display::instance();
    // True when no window manager handles the maximized and iconified states; then this class
    // moves, unmaps and marks the window itself.
    return !display || !display->hasStateManager();
}

void NativeWindow::leaveNormalState()
{
    // Has to run before mPlacement changes. Going from maximized to minimized keeps the rectangle
    // saved earlier, which would otherwise be replaced by the maximized one.
    if (mPlacement == Placement::Normal)
        mNormalRect = getRect(false);
}

void NativeWindow::maximize()
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || !mFrame || mGone || mKind == Kind::Child || mKind == Kind::Popup
        || mPlacement == Placement::Maximized)
        return;
    const Placement before = mPlacement;
    leaveNormalState();
    mPlacement = Placement::Maximized;
    // Minimizing may have unmapped the frame, so it is mapped again first.
    if (before == Placement::Minimized)
        display->showWindow(mFrame, true);
    if (!placesItself()) {
        noteAskedOfManager(before);
        display->requestMaximized(mFrame, true);
        // The manager does the resizing; its new size comes back as a Configure event.
        return;
    }
    int32_t x = 0, y = 0, w = 0, h = 0;
    display->workArea(x, y, w, h);
    placeFrame(Rect::fromSize(x, y, w, h), false);
    display->writeWindowState(mFrame, true, false);
}

void NativeWindow::minimize()
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || !mFrame || mGone || mKind == Kind::Child || mKind == Kind::Popup
        || mPlacement == Placement::Minimized)
        return;
    leaveNormalState();
    const Placement before = mPlacement;
    // restore needs this to tell whether the window goes back to maximized or to normal.
    mMaximizedBeforeMinimize = before == Placement::Maximized;
    mPlacement = Placement::Minimized;
    if (!placesItself()) {
        noteAskedOfManager(before);
        display->requestIconified(mFrame);
        return;
    }
    // Unmapped by its own request, the window still counts as shown.
    display->showWindow(mFrame, false);
    display->writeWindowState(mFrame, mMaximizedBeforeMinimize, true);
}

void NativeWindow::restore()
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || !mFrame || mGone || mPlacement == Placement::Normal)
        return;
    const bool selfPlaced = placesItself();
    const Placement before = mPlacement;
    if (mPlacement == Placement::Minimized) {
        mPlacement = mMaximizedBeforeMinimize ? Placement::Maximized : Placement::Normal;
        // A window that was hidden by show(false) stays hidden when it is restored.
        if (mVisible)
            display->showWindow(mFrame, true);
        if (selfPlaced)
            display->writeWindowState(mFrame, mPlacement == Placement::Maximized, false);
        else
            noteAskedOfManager(before);
        // Going back to maximized, the frame still has the maximized size, and the normal
        // rectangle is kept for the next restore.
        if (mPlacement == Placement::Maximized)
            return;
    } else {
        mPlacement = Placement::Normal;
        if (selfPlaced) {
            display->writeWindowState(mFrame, false, false);
        } else {
            noteAskedOfManager(before);
            display->requestMaximized(mFrame, false);
        }
    }
    // The normal rectangle may have been changed meanwhile.
    placeFrame(mNormalRect, false);
}

Rect NativeWindow::getNormalRect(bool client) const
{
    if (mPlacement == Placement::Normal)
        return getRect(client);
    if (!client)
        return mNormalRect;
    const int32_t bar = mClient != mFrame ? kMenuBarHeight : 0;
    return Rect{mNormalRect.x1, mNormalRect.y1 + bar, mNormalRect.x2, mNormalRect.y2};
}

void NativeWindow::setNormalRect(const Rect& r, bool client)
{
    if (!platform::X11Display::instance() || !mFrame || mGone)
        return;
    if (mPlacement == Placement::Normal)
        placeFrame(r, client); // a hidden window stays hidden
    else
        mNormalRect = client ? frameRectOf(r) : r;
}

void NativeWindow::noteAskedOfManager(Placement before)
{
    // A window not shown has no state the manager could tell late.
    if (!mVisible || before == mPlacement)
        return;
    // followWindowManager uses this pair to recognise a state that was written before the request
    // took effect.
    mAskedPlacement = mPlacement;
    mPlacementBeforeAsk = before;
}

// A state the window manager set (its own buttons, a keyboard shortcut):
// the placement follows what the window now carries.
void NativeWindow::followWindowManager()
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || placesItself())
        return;
    bool maximized = false, hidden = false;
    display->readWindowState(mFrame, maximized, hidden);
    const Placement now = hidden ? Placement::Minimized : maximized ? Placement::Maximized : Placement::Normal;
    // Example: after maximize from normal, a state change that still reads normal is ignored. Once
    // it reads maximized, or anything else but the old state, the request is settled and the
    // manager's word counts again.
    if (mAskedPlacement) {
        // Written before the manager took the ask: followed, it would have
        // the window take the asked frame as its normal one.
        if (now == mPlacementBeforeAsk && now != *mAskedPlacement)
            return;
        mAskedPlacement.reset();
    }
    if (now == mPlacement)
        return;
    // By now the frame may already have its new size, so the rectangle noted at the last Configure
    // in the normal state is preferred to getRect.
    if (mPlacement == Placement::Normal)
        mNormalRect = mLastNormalRect.isEmpty() ? getRect(false) : mLastNormalRect;
    if (now == Placement::Minimized)
        mMaximizedBeforeMinimize = mPlacement == Placement::Maximized;
    mPlacement = now;
}

void NativeWindow::setIcon(int32_t iconId)
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || !mFrame || mGone || mKind == Kind::Child || iconId <= 0)
        return;
    const std::unique_ptr<BinaryStream> in = embeddedResources().open(static_cast<uint32_t>(iconId), "ICON");
    Picture picture;
    // A resource that is missing, cannot be read or is too large leaves the icon as it was.
    if (!in || picture.readTga(*in, false) != TgaResult::Ok || picture.width() > platform::kMaxIconSide
        || picture.height() > platform::kMaxIconSide)
        return;
    // The display takes one block of pixels, row after row from the top, without padding.
    std::vector<uint32_t> pixels(size_t(picture.width()) * size_t(picture.height()));
    for (int32_t y = 0; y < picture.height(); ++y)
        for (int32_t x = 0; x < picture.width(); ++x)
            pixels[size_t(y) * size_t(picture.width()) + size_t(x)] = picture.pixel(x, y);
    display->setIcon(mFrame, pixels.data(), picture.width(), picture.height());
}

Point NativeWindow::clientToScreen(Point p) const
{
    platform::X11Display* display = platform::X11Display::instance();
    int32_t x = p.x, y = p.y;
    if (display && mClient && !mGone)
        display->toRoot(mClient, p.x, p.y, x, y);
    return {x, y};
}

void NativeWindow::captureMouse()
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || !mClient || mGone)
        return;
    // The capture moves: the window that held it hears of the loss.
    if (gCaptureWindow != this)
        cancelMouseCapture();
    // The grab can fail, for instance while another program holds the pointer; then this window is
    // not recorded as the holder.
    mCaptured = display->grabPointer(mClient);
    if (mCaptured)
        gCaptureWindow = this;
}

void cancelMouseCapture()
{
    NativeWindow* holder = gCaptureWindow;
    // The capture is released before the event goes out, so a handler of kCaptureLost no longer
    // sees itself as the holder. A plain releaseMouse sends no such event.
    if (!holder || !holder->releaseMouse())
        return;
    holder->dispatchEvent(kCaptureLost, nullptr, false);
}

bool NativeWindow::releaseMouse()
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || !mCaptured)
        return false;
    display->ungrabPointer();
    mCaptured = false;
    if (gCaptureWindow == this)
        gCaptureWindow = nullptr;
    return true;
}

void NativeWindow::setFocus()
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || !mClient || mGone)
        return;
    // The server gives the focus only to a window it shows.
    if (display->isViewable(mClient))
        display->setInputFocus(mClient);
    else
        mFocusWhenMapped = true;
    if (mKind == Kind::Child)
        if (NativeWindow* top = topLevelWindow())
            top->mFocusChild = mClient;
}

NativeWindow* NativeWindow::topLevelWindow()
{
    // The search starts at the parent, passes over children and handles without a native window,
    // and answers null when no top-level window is found.
    for (WindowHandle* h = mOwner ? mOwner->parent() : nullptr; h; h = h->parent()) {
        auto* native = dynamic_cast<NativeWindow*>(h->impl());
        if (native && native->mKind != Kind::Child)
            return native;
    }
    return nullptr;
}

void NativeWindow::setDropKinds(int32_t kind)
{
    // Drops are announced on the top-level frame only; for a child the call does nothing.
    if (auto* display = platform::X11Display::instance(); display && mFrame && mKind != Kind::Child)
        display->acceptFileDrops(mFrame, (kind & kDragKindFiles) != 0);
}

void NativeWindow::paintNow()
{
    if (mGone || mUpdate.isEmpty())
        return;
    BusyScope busy(*this);
    const Rect area = mUpdate;
    // Cleared before the handlers run, so that what they invalidate while painting becomes a new
    // pending area instead of being wiped afterwards.
    mUpdate = Rect{};
    mDrawContext.begin(mClient, area, true);
    PaintEvent paint{&mDrawContext};
    if (!dispatchEvent(kWindowPaint, &paint, false)) {
        // Nobody paints: the background shows through.
        if (platform::X11Display* display = platform::X11Display::instance())
            display->clearArea(mClient, area.x1, area.y1, static_cast<int32_t>(area.width()),
                               static_cast<int32_t>(area.height()));
    }
    // The BusyScope above keeps the object and its draw context alive up to here, even if a
    // handler destroyed the window while painting.
    mDrawContext.end();
}

void NativeWindow::closeRequested()
{
    // The answer starts as yes, so a window whose handlers ignore the question closes.
    BoolReply query{true};
    dispatchEvent(kCloseQuery, &query, false);
    if (query.allow && !mGone)
        destroy();
}

void NativeWindow::noteApplicationFocus()
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display)
        return;
    // Focus moving between two of our windows changes nothing; only the
    // program as a whole gaining or losing it is news for the frame.
    const platform::X11WindowId focus = display->focusedWindow();
    // A focused window counts as ours if it is registered as an event sink; no focus at all counts
    // as inactive.
    const bool active = focus && nativeEventSink(focus);
    if (active == gApplicationActive)
        return;
    gApplicationActive = active;
    if (FrameLink* frame = mainFrameLink())
        frame->dispatchEvent(active ? kAppActivated : kAppDeactivated, nullptr);
}

bool NativeWindow::cancelEnclosingDialog()
{
    // The search starts with this window's own handle, so a dialog that has the keys itself is
    // found too, and the nearest one wins.
    for (WindowHandle* h = mOwner; h; h = h->parent())
        if (auto* dialog = dynamic_cast<Dialog*>(h->impl())) {
            dialog->cancelRequested();
            return true;
        }
    return false;
}

bool NativeWindow::pressEnclosingDefaultButton()
{
    for (WindowHandle* h = mOwner; h; h = h->parent())
        if (auto* dialog = dynamic_cast<DialogHandle*>(h))
            return dialog->pressDefaultButton();
    return false;
}

void NativeWindow::sendCommand(int32_t commandId)
{
    CommandEvent command{commandId};
    dispatchEvent(kCommand, &command, true);
}

void NativeWindow::onNativeEvent(const platform::NativeEvent& event)
{
    if (mGone)
        return;
    // Any handler below may destroy this window; the scope keeps the object valid until the switch
    // is done.
    BusyScope busy(*this);
    using T = platform::NativeEventType;
    // The bar's own X windows report through this object too, and their events must not be taken
    // for client input.
    if (mMenuBar && mMenuBar->owns(event.window)) {
        mMenuBar->onNativeEvent(event);
        return;
    }
    const bool fromClient = event.window == mClient;
    switch (event.type) {
    case T::Exposed:
        if (fromClient) {
            invalidateRect(Rect::fromSize(event.x, event.y, event.width, event.height));
            // A child mapped inside a hidden parent is not viewable yet, so its focus wish
            // survives the Mapped event; the first exposure shows that it can be met.
            if (mFocusWhenMapped) {
                mFocusWhenMapped = false;
                setFocus();
            }
        }
        break;
    case T::ButtonDown:
    case T::ButtonUp:
        if (fromClient)
            handleButton(event, event.type == T::ButtonDown);
        break;
    case T::Motion:
        if (fromClient) {
            MouseMoveEvent move{event.x, event.y, static_cast<int32_t>(modifiersFromState(event.state, false))};
            dispatchEvent(kMouseMove, &move, false);
        }
        break;
    case T::KeyDown:
    case T::KeyUp:
        handleKey(event, event.type == T::KeyDown);
        break;
    case T::FocusGained:
        if (event.window == mFrame)
            dispatchEvent(kWindowActivated, nullptr, false);
        // The window manager focuses the top-level window; the keys belong
        // to the child that had them (a dialog's form).
        if (event.window == mFrame && mKind != Kind::Child && mFocusChild && nativeEventSink(mFocusChild))
            if (platform::X11Display* display = platform::X11Display::instance())
                display->setInputFocus(mFocusChild);
        // Comes after the focus has been passed to the child, because it asks the server where the
        // focus is now.
        noteApplicationFocus();
        break;
    case T::FocusLost:
        if (event.window == mFrame || fromClient)
            dispatchEvent(kFocusLost, nullptr, false);
        noteApplicationFocus();
        break;
    case T::Configure:
        // Noted only in the normal state, as the rectangle to go back to when the manager
        // maximizes the window.
        if (event.window == mFrame && mKind != Kind::Child && mPlacement == Placement::Normal)
            mLastNormalRect = getRect(false);
        // With a menu bar the frame is taller than the client, so the event's size would be wrong
        // for it; placeFrame sets both sizes in that case.
        if (event.window == mFrame && mKind != Kind::Child && mClient == mFrame
            && (event.width != mClientWidth || event.height != mClientHeight)) {
            mClientWidth = event.width;
            mClientHeight = event.height;
            invalidate();
            dispatchEvent(kWindowResized, nullptr, false);
        }
        break;
    case T::StateChanged:
        if (event.window == mFrame)
            followWindowManager();
        break;
    case T::CloseRequest:
        closeRequested();
        break;
    case T::FilesDropped:
        // Consumed: the program turns no dropped file into a drag of its own.
        break;
    case T::Mapped:
        if (fromClient) {
            mMapped = true;
            invalidate();
        }
        if (mFocusWhenMapped) {
            // Cleared before the call, because setFocus sets it again when the window is mapped
            // but still not viewable.
            mFocusWhenMapped = false;
            setFocus();
        }
        if (event.window == mFrame)
            mVisible = true;
        break;
    case T::Unmapped:
        if (fromClient)
            mMapped = false;
        // A minimised window is still one the program shows.
        if (event.window == mFrame && mPlacement != Placement::Minimized)
            mVisible = false;
        break;
    default:
        break;
    }
}

void NativeWindow::handleButton(const platform::NativeEvent& event, bool press)
{
    const int32_t modifiers = static_cast<int32_t>(modifiersFromState(event.state, false));
    // X reports the wheel as buttons 4 and 5, each notch as a press and a release: 4 scrolls up
    // and gives a positive amount.
    if (event.button == 4 || event.button == 5) {
        if (!press)
            return; // the wheel's release carries nothing
        MouseWheelEvent wheel{event.x, event.y, modifiers, event.button == 4 ? kWheelNotch : -kWheelNotch};
        dispatchEvent(kMouseWheel, &wheel, false);
        return;
    }
    int32_t button = 0;
    switch (event.button) {
    case 1: button = kButtonLeft; break;
    case 2: button = kButtonMiddle; break;
    case 3: button = kButtonRight; break;
    // Other buttons, such as those for sideways scrolling, are dropped.
    default: return;
    }
    int32_t action = press ? kActionPressed : kActionReleased;
    if (press) {
        // A double click needs the same button, soon enough and close to the first press in both
        // directions.
        const bool again = button == mLastButton && event.time - mLastPressTime <= kDoubleClickMs
                           && std::abs(event.x - mLastPressX) <= kDoubleClickDistance
                           && std::abs(event.y - mLastPressY) <= kDoubleClickDistance;
        if (again) {
            action = kActionDoubleClick;
            // Forgetting the button makes a third quick press a plain one again, so four quick
            // presses give press, double, press, double.
            mLastButton = 0;
        } else {
            mLastButton = button;
            mLastPressTime = event.time;
            mLastPressX = event.x;
            mLastPressY = event.y;
        }
        if (button == kButtonRight)
            bringToTop();
    }
    MouseButtonEvent record{event.x, event.y, modifiers, button, action};
    dispatchEvent(kMouseButton, &record, false);
}

void NativeWindow::handleKey(const platform::NativeEvent& event, bool press)
{
    platform::X11Display* display = platform::X11Display::instance();
    const bool winDown = display && (display->isKeyDown(0xffeb) || display->isKeyDown(0xffec));
    const uint32_t modifiers = modifiersFromState(event.state, winDown);
    TranslatedKey key;
    if (translateKey(event, modifiers, key)) {
        if (press) {
            KeyDownEvent down{key.key, key.physicalKey, key.firstPress};
            // The frame is left out at first so that an enclosing dialog gets Esc and Return
            // before it. The order is window, dialog, frame, then accelerator, and each is asked
            // only if the ones before declined.
            bool handled = dispatchEvent(kKeyDown, &down, false);
            // Esc that the window leaves alone cancels the dialog it sits in,
            // Return presses its default button; a key held since before
            // repeats without doing either.
            if (!handled && key.key == kKeyEsc && key.firstPress)
                handled = cancelEnclosingDialog();
            // The keypad flag is masked out, so Enter on the keypad presses the default button as
            // well.
            if (!handled && (key.key & ~static_cast<int32_t>(kKeypadFlag)) == kKeyEnter && key.firstPress)
                handled = pressEnclosingDefaultButton();
            // A cancelled dialog may have taken this window with it, so the frame is asked only
            // while the window still exists.
            if (!handled && !mGone) {
                FrameLink* frame = mainFrameLink();
                handled = frame && frame->dispatchEvent(kKeyDown, &down);
            }
            // Accelerators fire on the first press only; a key held down does not repeat its
            // command.
            if (!handled && key.firstPress) {
                FrameLink* frame = mainFrameLink();
                const int32_t command = frame ? frame->acceleratorCommand(key.key) : 0;
                if (command > 0)
                    sendCommand(command);
            }
        } else {
            KeyUpEvent up{key.key, key.physicalKey};
            dispatchEvent(kKeyUp, &up, true);
        }
    }
    // Characters follow the key-down event even if it was handled, one event for each byte, so a
    // control that acts on a key must also expect its character.
    if (press && !mGone)
        for (char c : event.text) {
            CharEvent character{static_cast<uint8_t>(c)};
            dispatchEvent(kChar, &character, true);
            if (mGone)
                break;
        }
}

// ---------------------------------------------------------------- creation

bool createChildWindow(WindowHandle& handle, const WindowParams& params)
{
    WindowParams p = params;
    // If either size or position is missing, both are replaced: the child fills its parent's
    // client area from 0, 0, or is 100 by 100 without a parent.
    if (!(p.flags & WindowParams::kSizeGiven) || !(p.flags & WindowParams::kPositionGiven)) {
        const Point size = p.parent ? p.parent->getSize(true) : Point{100, 100};
        p.x1 = 0;
        p.y1 = 0;
        p.x2 = size.x;
        p.y2 = size.y;
        p.flags |= WindowParams::kSizeGiven | WindowParams::kPositionGiven;
    }
    auto* window = new NativeWindow(handle, NativeWindow::Kind::Child);
    if (!window->create(p, 0)) {
        // A window that failed to create is not joined to the handle and is deleted here; one that
        // succeeded frees itself when it is destroyed.
        delete window;
        return false;
    }
    return true;
}

bool createMainWindow(WindowHandle& handle, const WindowParams& params)
{
    auto* window = new NativeWindow(handle, NativeWindow::Kind::Main);
    if (!window->create(params, 0)) {
        delete window;
        return false;
    }
    // The frame learns of its main window before the menu is attached, which is when the client
    // area splits off below the bar.
    if (FrameLink* frame = mainFrameLink()) {
        frame->setMainWindow(&handle);
        if (Menu* menu = frame->frameMenu())
            window->setMenu(menu);
    }
    return true;
}

bool createTopLevelWindow(WindowHandle& handle, const WindowParams& params)
{
    // Unlike createMainWindow, this does not register the window with the frame, so it gets no
    // menu from there.
    auto* window = new NativeWindow(handle, NativeWindow::Kind::TopLevel);
    if (!window->create(params, 0)) {
        delete window;
        return false;
    }
    return true;
}

} // namespace vgl
