/*
 * Registers the library's control classes by calling each one's own registration function in a
 * fixed order. SubForm is registered differently, by passing its name along with a factory that
 * returns a new object for each call.
 */
#include "vgl/ControlKinds.h"

#include "vgl/ButtonMenu.h"
#include "vgl/Label.h"
#include "vgl/List.h"
#include "vgl/Selector.h"
#include "vgl/SubForm.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"
#include "vgl/TreeView.h"
#include "vgl/ValueEdit.h"

namespace vgl {

void registerLibraryControlKinds()
{
    Label::registerKind();
    List::registerKind();
    Selector::registerKinds();
    Switch::registerKinds();
    TextEdit::registerKind();
    TreeView::registerKind();
    ValueEdit::registerKind();
    ButtonMenu::registerKind();
    LevelMonitor::registerKind();
    registerControlKind(SubForm::kindName(), [] { return new SubForm; });
    ShadeArea::registerKind();
    Scope::registerKind();
}

} // namespace vgl
