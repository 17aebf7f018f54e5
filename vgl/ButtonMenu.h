#pragma once

#include "vgl/PopupList.h"
#include "vgl/Switch.h"

#include <cstdint>

namespace vgl {

// Where button menus open their list.
enum class ButtonMenuPopupMode : int32_t { kOverButton = 0, kBelowButton = 1 };
// Any value other than the two modes opens nothing.
void setButtonMenuPopupMode(int32_t mode);
int32_t buttonMenuPopupMode();

// A switch that carries a popup list: a press opens the list at the button,
// and the chosen item becomes the button's state and, optionally, its label.
class ButtonMenu : public Switch, public ControlListener {
public:
    static constexpr uint32_t kMenuVersion = 2;

    // The record of kItemPress, sent before the list opens so that a form
    // can refill it.
    struct Opening {
        uint32_t code; // kMouseButton
        void* event;
        PopupList* menu;
    };

    static const char* kindName() { return "ButtonMenu"; }
    static void registerKind();

    ButtonMenu();
    ~ButtonMenu() override;

    bool handleEvent(uint32_t code, void* data) override;
    void attach(Form* owner) override;
    void detach() override;
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;
    bool releasesWithoutFocus() override { return false; }
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    void setValue(int32_t index);
    void updateLabel();
    PopupList& menu() { return mMenu; }
    void setShowSelection(bool on) { mShowSelection = on; }
    bool showSelection() const { return mShowSelection; }

private:
    bool mShowSelection = true;
    PopupList mMenu;
    bool mListening = false;
};

} // namespace vgl
