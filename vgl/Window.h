#pragma once

#include "platform/X11Display.h"
#include "vgl/DrawContext.h"
#include "vgl/Geometry.h"
#include "vgl/GuiEvents.h"
#include "vgl/MessagePump.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Native windows: a WindowHandle is what the program holds and what receives
// the window's events; a WindowBase implementation owns the X window and
// turns its events into GUI events.
namespace vgl {

class WindowBase;
class Menu;
class MenuBar;
class Picture;
class Region;

// The window creation record.
struct WindowParams {
    enum Flags : uint32_t {
        kSizeGiven = 0x1,
        kPositionGiven = 0x2,
        kClientSize = 0x4,
        kClientPosition = 0x8,
        kTitleGiven = 0x10,
        kBackground = 0x20,
        kParentGiven = 0x40,
        kFromTemplate = 0x80,
    };
    enum WindowFlags : uint32_t {
        kFixedFrame = 0x1,  // main window: fixed size with caption
        kResizable = 0x2,   // dialog
        kPopup = 0x8,       // dialog
        kSystemMenu = 0x10, // dialog
        kFrameless = 0x80,
    };

    uint32_t flags = 0;
    uint32_t windowFlags = 0;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::string title;
    uint32_t colour = 0; // 0: the window colour of the skin
    WindowHandle* parent = nullptr;
    int32_t templateId = 0;

    void setTitle(const char* text)
    {
        title = text ? text : "";
        flags |= kTitleGiven;
    }
    int32_t width() const { return Rect::saturate(int64_t{x2} - x1); }
    int32_t height() const { return Rect::saturate(int64_t{y2} - y1); }
};

// The object the program holds for a window; it outlives its native window.
class WindowHandle : public GuiObject {
public:
    WindowHandle() = default;
    ~WindowHandle() override;
    WindowHandle(const WindowHandle&) = delete;
    WindowHandle& operator=(const WindowHandle&) = delete;

    virtual void setCursor(CursorHandle cursor);
    virtual void clearCursor();

    WindowBase* impl() const { return mImpl; }
    void setImpl(WindowBase* impl) { mImpl = impl; }
    WindowHandle* parent() const { return mParent; }
    void setParent(WindowHandle* parent) { mParent = parent; }
    bool autoDelete() const { return mAutoDelete; }
    void setAutoDelete(bool on);

    bool isVisible() const;
    void setIcon(int32_t iconId);
    void show(bool visible);
    bool destroyWindow();
    void setTitle(const std::string& title);
    void invalidate();
    void invalidateRect(const Rect& r);
    // Each rectangle of the region.
    void invalidateRegion(const Region& region);
    void update();
    // Drawing outside a paint: null without a native window.
    DrawContext* beginDraw();
    void endDraw();
    Rect getRect(bool client) const;
    Point getPosition(bool client) const;
    Point getSize(bool client) const;
    void setSize(Point size, bool client);
    void setPosition(Point p, bool client);
    Point clientToScreen(Point p) const;
    Rect clientToScreenRect(const Rect& r) const;
    void captureMouse();
    bool releaseMouse();
    void setFocus();
    bool acceptsFocus() const;
    void setDropKinds(int32_t kind);
    // The X window where the client area is drawn; 0 without a native window.
    platform::X11WindowId hwnd() const;

    // Dialogs: opening and closing; see vgl/Dialog.h.
    bool setDialogMode(int32_t mode);
    bool openDialog(const WindowParams& params, int32_t mode);
    void closeDialog();
    int32_t dialogMode() const { return mDialogMode; }

protected:
    int32_t mDialogMode = 0;

private:
    WindowBase* mImpl = nullptr;
    WindowHandle* mParent = nullptr;
    bool mAutoDelete = false;
};

// The base of the handlers that own a native window.
class WindowHandler : public WindowHandle {};

// The main window's handler: drag and drop and the quit query go to the
// main frame, and the window's end ends the program.
class MainWindowHandler : public WindowHandler {
public:
    bool handleEvent(uint32_t code, void* data) override;
};

// What a window shows when it hosts a form window: a back buffer painted by
// the form window and copied to the screen. The form window of the GUI
// library implements it.
class HostedFormWindow : public GuiObject {
public:
    virtual Picture* backBuffer() = 0;
    // Paints the whole content into the back buffer.
    virtual void paintAll() = 0;
    // Draws on the window after the back buffer was copied (nothing by default).
    virtual void drawOnWindow(DrawContext&) {}
    virtual int32_t contentWidth() const = 0;
    virtual int32_t contentHeight() const = 0;
    // Sizes the back buffer to the content.
    virtual void fitBackBuffer() {}
    // The window that shows this form window, or null when it is gone.
    virtual void setHostWindow(WindowHandle* window) { mHostWindow = window; }
    WindowHandle* hostWindow() const { return mHostWindow; }
    virtual void setContext(void* context) { mContext = context; }

protected:
    WindowHandle* mHostWindow = nullptr;
    void* mContext = nullptr;
};

// Makes the form window a host creates when it is given none.
using FormWindowFactory = std::function<std::unique_ptr<HostedFormWindow>()>;
void setFormWindowFactory(FormWindowFactory factory);

class FormWindowHost;

// The handler of a window that shows a form window.
class FormWindowHandler : public WindowHandler {
public:
    explicit FormWindowHandler(FormWindowHost& host, bool isMainWindow = false)
        : mHost(host), mMainWindow(isMainWindow)
    {
    }
    ~FormWindowHandler() override { stopTimer(mTimer); }
    bool handleEvent(uint32_t code, void* data) override;
    TimerEntry* timer() const { return mTimer; }

private:
    FormWindowHost& mHost;
    bool mMainWindow;
    TimerEntry* mTimer = nullptr;
};

// Joins a form window to a native window.
class FormWindowHost {
public:
    explicit FormWindowHost(FormWindowHost* owner = nullptr, HostedFormWindow* formWindow = nullptr,
                            bool owns = false, bool isMainWindow = false);
    virtual ~FormWindowHost();
    FormWindowHost(const FormWindowHost&) = delete;
    FormWindowHost& operator=(const FormWindowHost&) = delete;

    virtual WindowHandle* window() { return &mHandler; }
    virtual const WindowHandle* window() const { return &mHandler; }
    virtual void setFormWindow(HostedFormWindow* formWindow, bool owns);
    virtual void setContext(void* context);

    HostedFormWindow* formWindow() const { return mFormWindow; }
    FormWindowHost* owner() const { return mOwner; }
    void* context() const { return mContext; }
    FormWindowHandler& handler() { return mHandler; }

private:
    FormWindowHost* mOwner;
    HostedFormWindow* mFormWindow = nullptr;
    void* mContext = nullptr;
    bool mOwnsFormWindow = false;
    FormWindowHandler mHandler;
};

// The implementation behind a handle.
class WindowBase {
public:
    explicit WindowBase(WindowHandle& owner);
    virtual ~WindowBase();
    WindowBase(const WindowBase&) = delete;
    WindowBase& operator=(const WindowBase&) = delete;

    virtual bool isVisible() const = 0;
    virtual DrawContext* beginDraw() = 0;
    virtual void endDraw() = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setMenu(Menu* menu) = 0;
    virtual void setIcon(int32_t iconId) = 0;
    virtual void setCursor(CursorHandle cursor) = 0;
    virtual void clearCursor() = 0;
    virtual void show(bool visible) = 0;
    virtual void bringToTop() = 0;
    virtual void destroy() = 0;
    virtual void maximize() {}
    virtual void minimize() {}
    virtual void restore() {}
    virtual bool isMaximized() const { return false; }
    virtual bool isMinimized() const { return false; }
    virtual bool isNormal() const { return !isMaximized() && !isMinimized(); }
    // The rectangle the window has in its normal state (the one restore
    // returns to); in the normal state the window's own rectangle.
    virtual Rect getNormalRect(bool client) const { return getRect(client); }
    virtual void setNormalRect(const Rect& r, bool client) { setRect(r, client); }
    virtual void invalidate() = 0;
    virtual void invalidateRect(const Rect& r) = 0;
    virtual void update() = 0;
    virtual bool getUpdateRect(Rect& out) const = 0;
    virtual Rect getRect(bool client) const = 0;
    virtual void setRect(const Rect& r, bool client) = 0;
    virtual Point getPosition(bool client) const;
    virtual void setPosition(Point p, bool client);
    virtual Point getSize(bool client) const;
    virtual void setSize(Point size, bool client);
    virtual Point clientToScreen(Point p) const = 0;
    virtual Rect clientToScreenRect(const Rect& r) const;
    virtual void captureMouse() = 0;
    virtual bool releaseMouse() = 0;
    virtual void setFocus() = 0;
    virtual bool acceptsFocus() const { return true; }
    virtual void setDropKinds(int32_t) {}
    // The dispatch of one GUI event: drag tracking, the handle, then the
    // main frame for key, character, command and menu events.
    virtual bool dispatchEvent(uint32_t code, void* data, bool toFrame);

    WindowHandle* owner() const { return mOwner; }
    void forgetOwner() { mOwner = nullptr; }
    bool deleteOwner() const { return mDeleteOwner; }
    void setDeleteOwner(bool on) { mDeleteOwner = on; }
    int32_t busy() const { return mBusy; }
    virtual platform::X11WindowId clientId() const = 0;

protected:
    WindowHandle* mOwner;
    bool mDeleteOwner = false;
    int32_t mBusy = 0;
};

// A window of our own on an X window, with its event translation.
class NativeWindow : public WindowBase, public NativeEventSink {
public:
    enum class Kind { Child, TopLevel, Main, Dialog, Popup };

    NativeWindow(WindowHandle& owner, Kind kind);
    ~NativeWindow() override;

    // Creates the X window. False when no display is open or a creation is
    // already under way.
    bool create(const WindowParams& params, platform::X11WindowId parentWindow);

    bool isVisible() const override;
    DrawContext* beginDraw() override;
    void endDraw() override;
    void setTitle(const std::string& title) override;
    void setMenu(Menu* menu) override;
    // The ICON resource of that id (a TGA image) as the window's icon;
    // nothing when it is missing or damaged.
    void setIcon(int32_t iconId) override;
    void setCursor(CursorHandle cursor) override;
    void clearCursor() override;
    void show(bool visible) override;
    void bringToTop() override;
    void destroy() override;
    // Maximised and minimised states, as the desktop's window manager keeps
    // them; without one (a bare X server) the window places itself: it
    // fills the work area when maximised and is unmapped when minimised.
    // Restoring a minimised window brings back the state it had before.
    void maximize() override;
    void minimize() override;
    void restore() override;
    bool isMaximized() const override { return mPlacement == Placement::Maximized; }
    bool isMinimized() const override { return mPlacement == Placement::Minimized; }
    Rect getNormalRect(bool client) const override;
    void setNormalRect(const Rect& r, bool client) override;
    void invalidate() override;
    void invalidateRect(const Rect& r) override;
    void update() override;
    bool getUpdateRect(Rect& out) const override;
    Rect getRect(bool client) const override;
    // Outside the normal state this sets the normal rectangle and sends
    // WindowResized.
    void setRect(const Rect& r, bool client) override;
    Point clientToScreen(Point p) const override;
    void captureMouse() override;
    bool releaseMouse() override;
    void setFocus() override;
    // Kind kDragKindFiles: files dragged from other programs may be dropped
    // on the window. A drop is consumed: nothing in the program acts on it.
    void setDropKinds(int32_t kind) override;
    platform::X11WindowId clientId() const override { return mClient; }
    platform::X11WindowId frameId() const { return mFrame; }
    Kind kind() const { return mKind; }
    // The title given at creation or since.
    const std::string& title() const { return mTitle; }
    bool gone() const { return mGone; }
    CursorHandle cursor() const { return mCursor; }
    MenuBar* menuBar() const { return mMenuBar.get(); }

    // NativeEventSink
    void onNativeEvent(const platform::NativeEvent& event) override;
    bool paintPending() const override { return !mUpdate.isEmpty() && !mGone && mMapped; }
    void paintNow() override;

    // The height of the menu bar of main windows.
    static constexpr int32_t kMenuBarHeight = 22;
    // Two presses of a button within this time and distance make a double click.
    static constexpr int32_t kDoubleClickMs = 400;
    static constexpr int32_t kDoubleClickDistance = 4;

protected:
    // Counts one call in progress; the window is deleted, when asked, once
    // the last one ends.
    class BusyScope {
    public:
        explicit BusyScope(NativeWindow& window) : mWindow(window) { ++mWindow.mBusy; }
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        NativeWindow& mWindow;
    };

    // Sends WindowDestroyed, forgets the X windows and deletes this object
    // (and its owner, when asked) once no event is being handled.
    void finishDestruction();
    void deleteWhenIdle();
    void handleButton(const platform::NativeEvent& event, bool press);
    void handleKey(const platform::NativeEvent& event, bool press);
    virtual void closeRequested();
    // A dialog that holds back input to the program's other windows.
    virtual bool isModal() const { return false; }
    void sendCommand(int32_t commandId);
    bool cancelEnclosingDialog();
    bool pressEnclosingDefaultButton();
    // The top-level window this child window sits in.
    NativeWindow* topLevelWindow();
    static void noteApplicationFocus();
    friend class MenuBar;

    enum class Placement { Normal, Maximized, Minimized };
    // Moves and sizes the X windows (r is the frame's rectangle, or the
    // client area's with client).
    void placeFrame(const Rect& r, bool client);
    // The frame's rectangle for a client-area rectangle.
    Rect frameRectOf(const Rect& client) const;
    bool placesItself() const;
    void leaveNormalState();
    // Notes that the window manager was asked for the placement the window
    // now has, which it had not while it was before.
    void noteAskedOfManager(Placement before);
    void followWindowManager();

    Kind mKind;
    Placement mPlacement = Placement::Normal;
    bool mMaximizedBeforeMinimize = false;
    // A placement asked of the window manager that its state has not shown
    // yet, and the one the window had before: a state that still says the
    // old one was written before the manager took the ask.
    std::optional<Placement> mAskedPlacement;
    Placement mPlacementBeforeAsk = Placement::Normal;
    Rect mNormalRect;     // the frame's normal rectangle, while not in the normal state
    Rect mLastNormalRect; // the frame's rectangle the last time it changed in the normal state
    platform::X11WindowId mFrame = 0;  // the top-level (or child) X window
    platform::X11WindowId mClient = 0; // where the client area lives
    // The child window that last took the keyboard focus: where the focus
    // goes when the window manager gives it to this top-level window.
    platform::X11WindowId mFocusChild = 0;
    std::string mTitle;
    std::unique_ptr<MenuBar> mMenuBar;
    DrawContext mDrawContext;
    Rect mUpdate;
    CursorHandle mCursor = 0;
    bool mGone = false;
    bool mDeletePending = false;
    bool mCaptured = false;
    bool mVisible = false;
    bool mMapped = false; // the server shows it: painting before that is lost
    bool mFocusWhenMapped = false;
    int32_t mClientWidth = 0;
    int32_t mClientHeight = 0;
    uint32_t mBackground = 0xff1b1e24;
    // Double-click detection.
    int32_t mLastButton = 0;
    unsigned long mLastPressTime = 0;
    int32_t mLastPressX = -100, mLastPressY = -100;
};

// Creates the native window of a child that shows a form window; without a
// size or position it covers the parent's client area.
bool createChildWindow(WindowHandle& handle, const WindowParams& params);
// Creates the main window, tells the main frame and gives it the frame's menu.
bool createMainWindow(WindowHandle& handle, const WindowParams& params);
// A top-level window that is neither main window nor dialog.
bool createTopLevelWindow(WindowHandle& handle, const WindowParams& params);
// The window that holds the mouse capture lets it go and hears of the loss,
// as when another window takes it: a modal window of our own or another
// program's chooser would otherwise never see a click.
void cancelMouseCapture();

} // namespace vgl
