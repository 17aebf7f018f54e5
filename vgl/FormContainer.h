#pragma once

#include "vgl/Geometry.h"
#include "vgl/GuiEvents.h"

#include <array>
#include <cstdint>

namespace vgl {

class Control;
class Form;
class ResourceContext;

// Up to kMaxPanes forms placed in one coordinate space, each at its own
// rectangle; the host of these forms. It does not own them. The operations
// that need a real window are left to the derived class; their defaults
// answer as a container without a window would.
class FormContainer {
public:
    static constexpr uint32_t kMaxPanes = 64;

    struct Pane {
        Form* form = nullptr;
        Rect rect;
    };

    FormContainer() = default;
    virtual ~FormContainer();
    FormContainer(const FormContainer&) = delete;
    FormContainer& operator=(const FormContainer&) = delete;

    virtual void setParent(FormContainer* parent) { mParent = parent; }
    // Each answers the new pane count; a pane beyond kMaxPanes is refused
    // and the count stays.
    virtual uint32_t addPane(Form* form, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool show);
    virtual uint32_t appendPane(Form* form, bool show);
    virtual uint32_t loadPaneAt(Form* form, int32_t frmId, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                bool show);
    virtual uint32_t loadPane(Form* form, int32_t frmId, bool show);
    virtual uint32_t removePane(Form* form);
    virtual void removeAllPanes();
    virtual void relayout(Form* form) { arrangePanes(form); }
    virtual void showPane(Form* form, bool show);
    virtual void switchPanes(Form* hide, Form* show);
    virtual bool setPaneSize(Form* form, int32_t width, int32_t height);
    virtual void controlEnabledChanged(Control*) {}
    virtual void controlVisibleChanged(Control*) {}
    virtual void requestKeyFocus(Control*, Form*, bool) {}
    virtual bool requestKeyGrab(Control*, bool on) { return on; }
    virtual void formChanged(Form*) {}
    virtual bool setFocusPane(Form* form);
    virtual bool clearFocusPane();
    virtual void setCursor(Form* form, int32_t cursorId);
    virtual void clearCursor() { mCursorForm = nullptr; }
    virtual void endKeyboardGrab();
    virtual void updatePaneRect(Form* form);
    virtual void arrangePanes(Form* from);
    virtual void timerTick(void* data);
    virtual Rect paneRectToContainer(const Form* form, const Rect& r) const;
    virtual Point panePointToContainer(const Form* form, Point p) const;
    virtual Point containerPointToPane(const Form* form, Point p) const;
    virtual Rect rectToScreen(const Form* form, const Rect& r) const { return paneRectToContainer(form, r); }
    virtual Rect rectToWindow(const Form* form, const Rect& r) const { return paneRectToContainer(form, r); }
    virtual Point pointToScreen(const Form* form, Point p) const { return panePointToContainer(form, p); }
    virtual Point pointToWindow(const Form* form, Point p) const { return panePointToContainer(form, p); }
    // The resource context given to panes that come without one.
    virtual ResourceContext* sharedResourceContext() const;
    virtual Control* controlAt(int32_t x, int32_t y) const;
    virtual Control* findByUserValue(int32_t value) const;
    virtual bool dispatchEvent(uint32_t code, void* data) { return handleEvent(code, data); }
    virtual bool handleEvent(uint32_t code, void* data);
    virtual bool routeMouseEvent(uint32_t code, void* data);

    Point contentSize() const;
    Form* paneAt(int32_t x, int32_t y) const;
    void movePane(Form* form, Point topLeft);
    void shareResourceContext(Form* form);
    bool broadcast(uint32_t code, void* data, bool stopAtFirst);
    Form* paneForm(uint32_t index) const { return index < mPaneCount ? mPanes[index].form : nullptr; }
    const Pane* pane(const Form* form) const;
    uint32_t paneCount() const { return mPaneCount; }
    FormContainer* parent() const { return mParent; }
    Form* focusPane() const { return mFocusPane; }
    Form* hoverPane() const { return mHoverPane; }
    Form* cursorForm() const { return mCursorForm; }

protected:
    Pane* findPane(const Form* form);
    // Drops every pointer the container keeps to a form that leaves it.
    virtual void forgetPane(Form* form);

    int32_t mTimerDepth = 0;
    int32_t mBusy = 0;

private:
    FormContainer* mParent = nullptr;
    std::array<Pane, kMaxPanes> mPanes{};
    uint32_t mPaneCount = 0;
    Form* mFocusPane = nullptr;
    Form* mHoverPane = nullptr;
    Form* mCursorForm = nullptr;
};

} // namespace vgl
