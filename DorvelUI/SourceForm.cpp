/*
 * Leaves control events and saving unhandled, returning false, and answers a refresh with a full
 * redraw.
 */
#include "DorvelUI/SourceForm.h"

namespace dorvel {

bool SourceForm::onControlEvent(int32_t, uint32_t, void*)
{
    return false;
}

void SourceForm::refresh(int32_t)
{
    invalidateAll();
}

bool SourceForm::saveInstrument(int32_t)
{
    return false;
}

} // namespace dorvel
