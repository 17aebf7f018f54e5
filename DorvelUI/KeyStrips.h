#pragma once

#include "vgl/Control.h"

namespace dorvel {

// The two thin strips of the keyboard form: the zone strip above the keys
// and the root-key strip along their bottom edge. The keyboard form paints
// the zones and root keys into their areas and handles the mouse on them;
// the strips themselves only hold the place.
class KeyStrip : public vgl::Control {
public:
    static constexpr const char* kRootKeyKind = "RootKeyEditor";
    static constexpr const char* kZoneKind = "ZoneEditor";
    static void registerKinds();
};

} // namespace dorvel
