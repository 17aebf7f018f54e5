/*
 * Answers control events and key requests with false and ignores notes and wheel values; only
 * refresh acts, by invalidating the whole form.
 */
#include "DorvelUI/KeyboardForm.h"

namespace dorvel {

bool KeyboardForm::onControlEvent(int32_t, uint32_t, void*)
{
    return false;
}

void KeyboardForm::refresh()
{
    invalidateAll();
}

void KeyboardForm::refreshStrips() {}
void KeyboardForm::showNote(int32_t, bool) {}
void KeyboardForm::showPitchBend(float) {}
void KeyboardForm::showModWheel(float) {}

bool KeyboardForm::playKey(int32_t, bool, bool, bool, bool)
{
    return false;
}

} // namespace dorvel
