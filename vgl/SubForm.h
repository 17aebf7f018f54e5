#pragma once

#include "vgl/Control.h"
#include "vgl/Form.h"
#include "vgl/FormContainer.h"

#include <cstdint>
#include <string>

namespace vgl {

// A control that shows a whole form inside another form. To the outer form
// it is one control; to the inner form it is a container with one pane that
// passes every request up to the outer form, so the inner form behaves as a
// pane of the outer form's window.
//
// Record after the control record: u32 version (1), string form kind, i32
// FRM id.
class SubForm : public Control, public FormContainer {
public:
    static constexpr uint32_t kRecordVersion = 1;
    static const char* kindName() { return "SubForm"; }

    SubForm();
    ~SubForm() override;

    bool dispatchEvent(uint32_t code, void* data) override { return handleEvent(code, data); }
    bool handleEvent(uint32_t code, void* data) override;

    // Control
    void setRect(const Rect& r) override;
    bool isTransparent() const override;
    bool opaqueRegion(Region& region) const override;
    bool getUpdateRect(Region& region, uint32_t flags) const override;
    void attach(Form* owner) override;
    void detach() override;
    void formLayoutChanged() override;
    bool paint(Picture& picture, const Region& region) override;
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;
    FormContainer* asContainer() override { return this; }
    // The inner form to embed; a plain form when the kind is not registered.
    virtual Form* createForm();

    // FormContainer, as the inner form's host
    using Control::pointToScreen;
    void controlEnabledChanged(Control* control) override;
    void controlVisibleChanged(Control* control) override;
    void requestKeyFocus(Control* control, Form* form, bool on) override;
    bool requestKeyGrab(Control* control, bool on) override;
    void formChanged(Form* form) override;
    bool setFocusPane(Form* form) override;
    bool clearFocusPane() override;
    void setCursor(Form* form, int32_t cursorId) override;
    void clearCursor() override;
    Rect paneRectToContainer(const Form* form, const Rect& r) const override;
    Point panePointToContainer(const Form* form, Point p) const override;
    Point containerPointToPane(const Form* form, Point p) const override;
    Rect rectToScreen(const Form* form, const Rect& r) const override;
    Rect rectToWindow(const Form* form, const Rect& r) const override;
    Point pointToScreen(const Form* form, Point p) const override;
    Point pointToWindow(const Form* form, Point p) const override;
    Control* controlAt(int32_t x, int32_t y) const override;
    Control* findByUserValue(int32_t value) const override;

    void setFormId(int32_t frmId);
    void setFormKind(std::string kind) { mFormKind = std::move(kind); }
    int32_t formId() const { return mFrmId; }
    const std::string& formKind() const { return mFormKind; }
    Form* inner() const { return mInner; }

private:
    int32_t mFrmId = 0;
    Form* mInner = nullptr;
    std::string mFormKind;
};

} // namespace vgl
