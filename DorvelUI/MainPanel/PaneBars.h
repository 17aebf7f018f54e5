#pragma once

// Form sources: resources/forms/7.form, 21.form and 19.form
#include "DorvelUI/Forms/EditorForm.h"

#include <cstdint>

namespace vgl {
class Switch;
}

namespace dorvel {

// The bar that stands for the hidden keyboard: its button brings the
// keyboard back.
class KeyboardBarForm : public EditorForm {
public:
    enum ControlId : int32_t { kShowButton = 11 };

    void bindControls() override;
    void unbindControls() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    void refresh();

private:
    vgl::Switch* mShowButton = nullptr;
};

// The empty strips in the places of the hidden modulation and effects
// editors.
class ModulationPlaceholderForm : public PlaceholderForm {};
class EffectsPlaceholderForm : public PlaceholderForm {};

} // namespace dorvel
