#pragma once

// Form source: resources/forms/4.form
#include "DorvelUI/EditorForm.h"

#include <cstdint>

namespace dorvel {

// The bottom pane of the main panel: the 61-key keyboard with the zone map,
// the pitch and modulation wheels.
class KeyboardForm : public EditorForm {
public:
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    void refresh();
    void refreshStrips();
    // Audio thread: record only; the tick shows them.
    void showNote(int32_t key, bool on);
    void showPitchBend(float value);
    void showModWheel(float value);
    bool playKey(int32_t key, bool on, bool ignoreLatch, bool select, bool fromStrip);
    int32_t pressedKeyCount() const { return 0; }
};

} // namespace dorvel
