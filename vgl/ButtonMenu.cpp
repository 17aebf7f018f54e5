/*
 * Couples a switch to a popup list, so that a press opens the list and the chosen item's index
 * becomes the switch's state. The list carries the button's own id and reports back through
 * onControlEvent, which the button hears from attach until detach. Once a choice is made, the
 * button tells its own listeners and refreshes its label. The popup mode is one setting shared by
 * all button menus.
 */
#include "vgl/ButtonMenu.h"

#include "vgl/Form.h"
#include "vgl/Keys.h"

#include "gp/BinaryStream.h"

namespace vgl {

namespace {

int32_t gPopupMode = static_cast<int32_t>(ButtonMenuPopupMode::kOverButton);

} // namespace

void setButtonMenuPopupMode(int32_t mode)
{
    gPopupMode = mode;
}

int32_t buttonMenuPopupMode()
{
    return gPopupMode;
}

void ButtonMenu::registerKind()
{
    registerControlKind(kindName(), [] { return new ButtonMenu; });
}

ButtonMenu::ButtonMenu()
{
    setToggles(false);
    setSilent(true);
}

ButtonMenu::~ButtonMenu()
{
    // The same clean-up as in detach, for a button destroyed while still attached.
    if (mMenu.isOpen())
        mMenu.closeTree();
    if (mListening)
        mMenu.removeListener(this);
}

void ButtonMenu::attach(Form* owner)
{
    Switch::attach(owner);
    mMenu.setId(id());
    // mListening keeps a repeated attach from adding the button twice, which would handle each
    // choice twice.
    if (!mListening) {
        mMenu.addListener(this);
        mListening = true;
    }
    updateLabel();
}

void ButtonMenu::detach()
{
    // The list is closed while the button still has its owner; Switch::detach comes last.
    if (mMenu.isOpen())
        mMenu.closeTree();
    if (mListening) {
        mMenu.removeListener(this);
        mListening = false;
    }
    Switch::detach();
}

bool ButtonMenu::handleEvent(uint32_t code, void* data)
{
    if (code == kMouseButton && data) {
        auto* e = static_cast<MouseButtonEvent*>(data);
        if (e->action == kActionPressed && (e->button == kButtonLeft || !leftButtonOnly())) {
            Opening opening{kMouseButton, e, &mMenu};
            // Listeners hear of the press before popup runs, so items they change here are the
            // ones shown.
            notify(kItemPress, &opening, true);
            const Rect& r = rect();
            if (gPopupMode == int32_t(ButtonMenuPopupMode::kOverButton))
                mMenu.popup(r.x1, r.y1, owner(), true, false);
            else if (gPopupMode == int32_t(ButtonMenuPopupMode::kBelowButton))
                mMenu.popup(r.x1, r.y2, owner(), true, false);
        } else if (mMenu.isOpen() && e->action == kActionReleased) {
            mMenu.takeFocus();
        }
        return Switch::handleEvent(code, data);
    }
    if (code == kMouseMove && mMenu.isOpen()) {
        // The drag passes from the button to the list: the button lets go first, then the list
        // takes the focus and gets this same move, so no movement is lost.
        release(code, data);
        mMenu.takeFocus();
        mMenu.dispatchEvent(code, data);
        return true;
    }
    // The mask strips everything but the key id, so Esc closes the list whatever other bits the
    // key value carries.
    if (code == kKeyDown && mMenu.isOpen() && data &&
        (static_cast<const KeyDownEvent*>(data)->key & int32_t(kKeyIdMask)) == kKeyEsc) {
        mMenu.closeTree();
        return true;
    }
    return Switch::handleEvent(code, data);
}

bool ButtonMenu::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (controlId != id())
        return false;
    if (code == kCommit) {
        const auto* choice = static_cast<const PopupList::Choice*>(data);
        // A commit without a choice, or with a negative index, leaves state and label alone but
        // still releases the button below.
        if (choice && choice->index >= 0) {
            setState(static_cast<uint32_t>(choice->index));
            Commit record{kCommit, data, state()};
            notify(kCommit, &record, false);
            updateLabel();
        }
    }
    if (code == kCommit || code == kItemPress) {
        if (mode() == kModeClick)
            setPressed(false);
        releaseFocus();
    }
    return true;
}

void ButtonMenu::setValue(int32_t index)
{
    setState(static_cast<uint32_t>(index));
    mMenu.setSelection(index);
    updateLabel();
}

void ButtonMenu::updateLabel()
{
    if (!mShowSelection)
        return;
    // The selection may lie in another list of the tree; with none selected the root list is
    // asked. An index outside the items keeps the old text.
    PopupList* list = mMenu.selectedList();
    if (!list)
        list = &mMenu;
    const int32_t index = list->selection();
    if (index >= 0 && index < list->itemCount())
        setText(list->item(index).text);
}

bool ButtonMenu::read(BinaryStream& in)
{
    if (!Switch::read(in))
        return false;
    const uint32_t version = in.readUInt32();
    // Version 1 records have no flag byte, so mShowSelection keeps its present value.
    if (version >= 2)
        mShowSelection = in.readUInt8() != 0;
    return streamIsGood(in) && mMenu.read(in);
}

bool ButtonMenu::write(BinaryStream& out) const
{
    Switch::write(out);
    out.writeUInt32(kMenuVersion);
    out.writeBool(mShowSelection);
    return mMenu.write(out);
}

} // namespace vgl
