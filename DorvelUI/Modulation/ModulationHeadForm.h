#pragma once

// Form source: resources/forms/2.form
#include "DorvelUI/Forms/EditorForm.h"

#include <array>
#include <cstdint>

namespace vgl {
class Switch;
}

namespace dorvel {

// The strip above the modulation editor: an on/off switch per fixed
// modulator of the editor and the button that shows or hides the editor.
// Of the modulators that may drive the filter cutoff (the AHDSR envelope,
// LFO 2 and the follower) at most one stays on: switching one on bypasses
// the others that have the cutoff as their first destination.
class ModulationHeadForm : public EditorForm {
public:
    enum ControlId : int32_t {
        kDbdSwitch = 2,
        kAhdsrSwitch = 7,
        kLfo1Switch = 8,
        kLfo2Switch = 9,
        kFollowerSwitch = 10,
        kShowButton = 11,
    };

    void bindControls() override;
    void unbindControls() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    void refresh();
    // The switches from the modulators' bypass flags, but the excluded one.
    void refreshSwitches(const vgl::Control* excluded);

    // What one switch does; the table is the form's.
    struct Entry;

private:
    static const Entry* entryOf(int32_t controlId);
    bool isBypassed(int32_t modulator) const;

    std::array<vgl::Switch*, 5> mSwitches{};
    vgl::Switch* mShowButton = nullptr;
};

} // namespace dorvel
