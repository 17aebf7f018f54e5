#pragma once

#include "vgl/Geometry.h"

#include <cstdint>

namespace vgl {

class Control;
class Form;

// What a form asks of the container that shows it. Every operation has a
// harmless default so that a form can live in a container that only cares
// about some of them.
class FormContainer {
public:
    virtual ~FormContainer() = default;

    virtual void controlEnabledChanged(Control*) {}
    virtual void controlVisibleChanged(Control*) {}
    virtual void requestKeyFocus(Control*, Form*, bool) {}
    virtual bool requestKeyGrab(Control*, bool on) { return on; }
    virtual void formChanged(Form*) {}
    virtual void setFocusPane(Form*) {}
    virtual void clearFocusPane(Form*) {}
    virtual void setCursor(Form*, int32_t) {}
    virtual void clearCursor() {}
    virtual void updatePaneRect(Form*) {}
    virtual Point pointToScreen(const Form*, Point p) const { return p; }
    virtual Point pointToWindow(const Form*, Point p) const { return p; }
    virtual Rect rectToScreen(const Form*, const Rect& r) const { return r; }
    virtual Rect rectToWindow(const Form*, const Rect& r) const { return r; }
    virtual Control* controlAt(int32_t, int32_t) const { return nullptr; }
    virtual Control* findByUserValue(int32_t) const { return nullptr; }
};

} // namespace vgl
