#pragma once

#include "vgl/Window.h"

#include <cstdint>

// Dialogs: skinned forms in a dialog window of our own, run modally (the
// call returns when the dialog has closed, input to the program's other
// windows is held back meanwhile) or modelessly (served by the message loop).
namespace vgl {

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

private:
    uint32_t mCloseFlags = kCloseBoxCloses | kEscapeCloses;
};

// The dialog window behind a DialogHandle.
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

private:
    int32_t mMode = kDialogModal;
};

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

private:
    FormWindowHost mInner;
};

} // namespace vgl
