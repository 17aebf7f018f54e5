#pragma once

// Form source: resources/forms/3.form
#include "DorvelUI/EditorForm.h"

#include <cstdint>

namespace dorvel {

// The top form of the main panel: the instrument header, the Source module
// and the sample editor.
class SourceForm : public EditorForm {
public:
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    void createSourcePanels() {}
    void attachToPanel() {}
    void refresh(int32_t flags);
    // Group edit mode: 0 single, 1 multi, 2 all.
    int32_t editMode() const { return mEditMode; }
    bool isEditAll() const { return mEditMode == 2; }
    // 0 sampler, 1 beat slices, 2 time machine, 3 a zone with mapped slices.
    int32_t viewMode() const { return mViewMode; }
    void applyGroupSelection(bool) {}
    void signalActivity() {}
    void selectAllSlices(int32_t, int32_t) {}
    bool isEditing() const { return false; }
    void setMouseDown(bool) {}
    void removeContextZone() {}
    // Saves a slot through the save dialog; false when cancelled or failed.
    bool saveInstrument(int32_t slot);

private:
    int32_t mEditMode = 0;
    int32_t mViewMode = 0;
};

} // namespace dorvel
