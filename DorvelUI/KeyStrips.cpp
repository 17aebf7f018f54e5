/*
 * Registers two control kinds whose factories both create a plain KeyStrip.
 */
#include "DorvelUI/KeyStrips.h"

namespace dorvel {

void KeyStrip::registerKinds()
{
    vgl::registerControlKind(kRootKeyKind, [] { return new KeyStrip; });
    vgl::registerControlKind(kZoneKind, [] { return new KeyStrip; });
}

} // namespace dorvel
