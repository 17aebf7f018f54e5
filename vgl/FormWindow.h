#pragma once

#include "vgl/Form.h"
#include "vgl/FormContainer.h"
#include "vgl/Picture.h"
#include "vgl/Window.h"

#include <cstdint>
#include <memory>

namespace vgl {

// A form container shown in a native window. It paints the panes' dirty
// areas into its back buffer on every timer tick and hands the window the
// rectangles that changed; it keeps the window's keyboard focus and grab,
// stacks its panes from top to bottom and holds an overlay form above them
// for popups. The host's context is the window's ResourceContext.
class FormWindow : public HostedFormWindow, public FormContainer {
public:
    FormWindow();
    ~FormWindow() override;

    bool dispatchEvent(uint32_t code, void* data) override { return handleEvent(code, data); }
    // The entry of every window event: the overlay first while it is shown.
    bool handleEvent(uint32_t code, void* data) override;

    // HostedFormWindow
    Picture* backBuffer() override { return mBackBuffer.get(); }
    void paintAll() override { paint(*mBackBuffer, false); }
    int32_t contentWidth() const override { return contentSize().x; }
    int32_t contentHeight() const override { return contentSize().y; }
    void fitBackBuffer() override;

    // FormContainer
    void relayout(Form* form) override;
    void controlEnabledChanged(Control* control) override;
    void controlVisibleChanged(Control* control) override;
    void requestKeyFocus(Control* control, Form* form, bool on) override;
    bool requestKeyGrab(Control* control, bool on) override;
    bool setFocusPane(Form* form) override;
    bool clearFocusPane() override;
    void setCursor(Form* form, int32_t cursorId) override;
    void clearCursor() override;
    void endKeyboardGrab() override;
    void arrangePanes(Form* from) override;
    void timerTick(void* data) override;
    Rect paneRectToContainer(const Form* form, const Rect& r) const override;
    Point panePointToContainer(const Form* form, Point p) const override;
    Point containerPointToPane(const Form* form, Point p) const override;
    Rect rectToScreen(const Form* form, const Rect& r) const override;
    Point pointToScreen(const Form* form, Point p) const override;
    ResourceContext* sharedResourceContext() const override;

    // Shows the control above the panes in place of whatever the overlay
    // showed; the overlay borrows it, its owner keeps it. hideOverlay hands
    // back every control shown and answers whether the overlay was shown.
    virtual void showOverlay(Control* control);
    virtual bool hideOverlay();

    // One paint pass into picture; false (nothing drawn) while panes change.
    bool paint(Picture& picture, bool incremental);
    WindowHandle* window() const { return hostWindow(); }
    void clearKeyFocus();
    void setSizeWindowToContent(bool on) { mSizeWindowToContent = on; }
    Control* keyFocusControl() const { return mKeyFocusControl; }
    Control* keyGrabControl() const { return mKeyGrabControl; }
    Form& overlay() { return mOverlay; }

protected:
    void forgetPane(Form* form) override;

private:
    bool windowHandleEvent(uint32_t code, void* data);

    bool mSizeWindowToContent = true;
    std::unique_ptr<Picture> mBackBuffer;
    bool mInRelayout = false;
    Form* mKeyFocusForm = nullptr;
    Control* mKeyFocusControl = nullptr;
    Control* mKeyGrabControl = nullptr;
    Form mOverlay;
};

// The form window that shows form: its host, or the first form window up the
// chain of containers when the form sits in sub-forms. Null when none.
FormWindow* formWindowOf(const Form& form);

} // namespace vgl
