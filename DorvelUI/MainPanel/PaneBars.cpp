/*
 * Binds one switch, mirrors the panel's keyboard state in it and turns the switch's events into a
 * request to show the keyboard.
 */
#include "DorvelUI/MainPanel/PaneBars.h"

#include "DorvelUI/MainPanel/MainPanel.h"

#include "vgl/Switch.h"

namespace dorvel {

void KeyboardBarForm::bindControls()
{
    EditorForm::bindControls();
    mShowButton = bindAs<vgl::Switch>(kShowButton, "KeyboardBarForm");
}

void KeyboardBarForm::unbindControls()
{
    mShowButton = nullptr;
    EditorForm::unbindControls();
}

void KeyboardBarForm::refresh()
{
    const MainPanel* panel = mainPanel();
    // The state is inverted: 0 while the keyboard is shown, 1 while it is hidden.
    if (mShowButton && panel)
        mShowButton->setState(panel->keyboardShown() ? 0 : 1);
}

bool KeyboardBarForm::onControlEvent(int32_t controlId, uint32_t, void*)
{
    if (controlId == kShowButton)
        if (MainPanel* panel = mainPanel())
            panel->showKeyboard(true);
    return true;
}

} // namespace dorvel
