/*
 * Lets two strip controls draw themselves through the keyboard form that bindTo gives them: the
 * plain control is drawn first, then the form paints over it, and a strip without a form shows
 * only the plain control.
 */
#include "DorvelUI/MainPanel/KeyStrips.h"

#include "DorvelUI/MainPanel/KeyboardForm.h"

namespace dorvel {

void KeyStripControl::attach(vgl::Form* owner)
{
    vgl::Control::attach(owner);
    mAttached = true;
}

void KeyStripControl::detach()
{
    mAttached = false;
    vgl::Control::detach();
}

void KeyStripControl::bindTo(KeyboardForm* form, EngineEditor* engine)
{
    // Kept as plain pointers, so the form must unbind before it goes.
    mKeyboardForm = form;
    mEngine = engine;
}

void RootKeyEditor::registerKind()
{
    vgl::registerControlKind(kKindName, [] { return new RootKeyEditor; });
}

void RootKeyEditor::draw(vgl::Picture& picture)
{
    vgl::Control::draw(picture);
    if (KeyboardForm* form = keyboardForm())
        form->paintRootKeys(picture);
}

void ZoneEditor::registerKind()
{
    vgl::registerControlKind(kKindName, [] { return new ZoneEditor; });
}

void ZoneEditor::draw(vgl::Picture& picture)
{
    vgl::Control::draw(picture);
    if (KeyboardForm* form = keyboardForm())
        form->paintZones(picture);
}

} // namespace dorvel
