#pragma once

#include "vgl/Window.h"

#include <cstdint>

// Dialogs: skinned forms in a dialog window of our own, run modally (the
// call returns when the dialog has closed, input to the program's other
// windows is held back meanwhile) or modelessly (served by the message loop).
namespace vgl {

class Form;

enum DialogMode : int32_t { kDialogModal = 1, kDialogModeless = 2 };

enum CloseFlags : uint32_t {
    kCloseBoxCloses = 0x1, // the window manager's close box
    kEscapeCloses = 0x2,   // Esc and the cancel command
};

// The longest dialog title shown.
constexpr size_t kMaxDialogTitle = 256;

class DialogHandle : public WindowHandle {
public:
    bool handleEvent(uint32_t code, void* data) override;

    uint32_t closeFlags() const { return mCloseFlags; }
    void setCloseFlags(uint32_t flags) { mCloseFlags = flags; }

    // Return that no control took presses the default button, Esc the
    // cancel button (where the dialog has one: otherwise Esc asks the
    // CancelQuery). Each answers whether a button was pressed.
    virtual bool pressDefaultButton() { return false; }
    virtual bool pressCancelButton() { return false; }

private:
    uint32_t mCloseFlags = kCloseBoxCloses | kEscapeCloses;
};

// The dialog window behind a DialogHandle. Every dialog and message box has
// an owner window, which it stays above (WM_TRANSIENT_FOR) and is centred
// on: the parent it is given, else the program's newest open modal dialog,
// else the window a DialogOwnerScope names, else its top-level window with
// the keyboard focus, else the main window.
// It takes the keyboard focus, and a dialog opened without a title takes
// the program's message caption (else its owner's title).
class Dialog : public NativeWindow {
public:
    explicit Dialog(WindowHandle& owner) : NativeWindow(owner, Kind::Dialog) {}

    // Creates and shows the window; a modal dialog returns once closed.
    bool open(const WindowParams& params, int32_t mode);
    // Ends the dialog (a modal one returns from open).
    void end();
    // Esc or the cancel command: asks the handle, closes when allowed.
    void cancelRequested();

    void show(bool) override {}
    void maximize() override {}
    void minimize() override {}
    void restore() override {}
    bool isMaximized() const override { return false; }
    bool isMinimized() const override { return false; }
    Rect getNormalRect(bool) const override { return {}; }
    void setNormalRect(const Rect&, bool) override {}
    void bringToTop() override;
    void destroy() override;
    int32_t mode() const { return mMode; }

protected:
    void closeRequested() override;
    bool isModal() const override { return mMode == kDialogModal; }

private:
    int32_t mMode = kDialogModal;
};

// The window a dialog opened now without a parent belongs to (see Dialog);
// null when the program shows none.
WindowHandle* dialogOwner();

// For its lifetime, the window that dialogs opened without a parent belong
// to while no modal dialog of the program is shown, whether that window
// shows yet or not: the main window at start-up, whose questions come
// before it is shown.
class DialogOwnerScope {
public:
    explicit DialogOwnerScope(WindowHandle& owner);
    ~DialogOwnerScope();
    DialogOwnerScope(const DialogOwnerScope&) = delete;
    DialogOwnerScope& operator=(const DialogOwnerScope&) = delete;

private:
    WindowHandle* mPrevious;
};
// The X window a dialog of another program (a file chooser) is to stay
// above: the top-level window of ours that holds the window named, else the
// one dialogOwner gives; 0 for none.
platform::X11WindowId dialogOwnerWindow(platform::X11WindowId named);

// What a modal dialog (or another program's chooser) holds back from the
// program's windows it does not own, as a disabled owner takes none of it:
// the user's input and the window manager's close.
bool heldBackWhileModal(platform::NativeEventType type);

// Whether a window belongs to the dialog (the dialog itself or a window
// whose parent chain reaches it).
bool windowBelongsTo(const WindowHandle* window, const WindowHandle* dialog);

// The base of the skinned dialogs: a form window shown in a child window
// that fills the dialog.
class ModalDialog : public DialogHandle, public FormWindowHost {
public:
    explicit ModalDialog(FormWindowHost* owner = nullptr, HostedFormWindow* formWindow = nullptr, bool owns = false);
    ~ModalDialog() override;

    // Opens the dialog: without a parent the owner's window is the parent,
    // without a size the form window's size is the client size.
    bool open(const WindowParams& params, int32_t mode);

    bool handleEvent(uint32_t code, void* data) override;
    WindowHandle* window() override { return this; }
    const WindowHandle* window() const override { return this; }
    void setFormWindow(HostedFormWindow* formWindow, bool owns) override;
    void setContext(void* context) override;

    FormWindowHost& inner() { return mInner; }

    // The switches that Return and Esc press: the control of that id in
    // the form given, or without one in whichever of the dialog's forms
    // shows now (a dialog of pages with a button on each); id 0 for none.
    void setDefaultButton(int32_t controlId, Form* form = nullptr) { mDefaultButton = {controlId, form}; }
    void setCancelButton(int32_t controlId, Form* form = nullptr) { mCancelButton = {controlId, form}; }
    bool pressDefaultButton() override { return pressButton(mDefaultButton); }
    bool pressCancelButton() override { return pressButton(mCancelButton); }

private:
    struct Button {
        int32_t id = 0;
        Form* form = nullptr;
    };
    // Presses the enabled, shown switch as a click would.
    bool pressButton(const Button& button);

    FormWindowHost mInner;
    Button mDefaultButton;
    Button mCancelButton;
};

} // namespace vgl
