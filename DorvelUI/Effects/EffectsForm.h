#pragma once

// Form sources: resources/forms/20.form (the body), 18.form (the head row).
#include "DorvelUI/Effects/EffectPanel.h"

#include <array>

namespace vgl {
class Switch;
}

namespace dorvel {

class DelayHeadStrip;
class DelayPanel;
class DistortionPanel;
class FilterPanel;
class InsertHeadStrip;
class LofiPanel;
class MasterFilterHeadStrip;
class MasterFilterPanel;

// The three places of the group's reorderable insert modules (filter,
// lo-fi, distortion) from their execution orders 1..3; out-of-range or
// duplicate orders give the default places 0, 1, 2. valid tells whether the
// orders were usable as they are.
struct InsertPlaces {
    std::array<int32_t, 3> place{0, 1, 2};
    bool valid = true;

    static InsertPlaces fromOrders(int32_t filter, int32_t lofi, int32_t distortion);
    // The x of each module's panel: the places laid out from left with the
    // filter's width and the lo-fi's (which the distortion shares).
    std::array<int32_t, 3> positions(int32_t left, int32_t filterWidth, int32_t lofiWidth) const;
};

// Registers every form kind of the effect area.
void registerEffectFormKinds();

// The effect area's body: the title strip and the five effect panels, the
// group's three inserts laid out in their chain order.
class EffectsForm : public EditorForm {
public:
    enum ControlId : int32_t { kTitle = 1, kFilter = 2, kLofi = 3, kDistortion = 4, kDelay = 5, kMasterFilter = 6 };
    static constexpr int32_t kFrmId = 20;
    static constexpr int32_t kPlaceholderFrmId = 19;

    void bindControls() override;
    bool onControlEvent(int32_t, uint32_t, void*) override { return false; }
    void onOptionsChanged() override;
    void refreshPart(int32_t flags);
    void refresh();
    bool isEditing() const;
    void loadPresetLists();

    FilterPanel* filterPanel() const { return mFilter; }
    LofiPanel* lofiPanel() const { return mLofi; }
    DistortionPanel* distortionPanel() const { return mDistortion; }
    DelayPanel* delayPanel() const { return mDelay; }
    MasterFilterPanel* masterFilterPanel() const { return mMasterFilter; }

private:
    FilterPanel* mFilter = nullptr;
    LofiPanel* mLofi = nullptr;
    DistortionPanel* mDistortion = nullptr;
    DelayPanel* mDelay = nullptr;
    MasterFilterPanel* mMasterFilter = nullptr;
    int32_t mLeft = 28;
    int32_t mFilterWidth = 178;
    int32_t mLofiWidth = 112;
    bool mBound = false;
};

// The effect area's head row: a strip over each panel and the switch that
// hides the body.
class EfxHeadForm : public EffectPanel {
public:
    enum ControlId : int32_t {
        kFilterStrip = 1,
        kLofiStrip = 2,
        kDistortionStrip = 3,
        kDelayStrip = 4,
        kMasterFilterStrip = 5,
        kCollapseSwitch = 11,
    };
    static constexpr int32_t kFrmId = 18;

    void bindControls() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    void refreshPart(int32_t flags);
    void refresh();

    InsertHeadStrip* strip(int32_t which) const { return mStrips[size_t(which)]; }
    DelayHeadStrip* delayStrip() const { return mDelay; }
    MasterFilterHeadStrip* masterFilterStrip() const { return mMasterFilter; }
    vgl::Switch* collapseSwitch() const { return mCollapse; }

private:
    std::array<InsertHeadStrip*, 3> mStrips{};
    DelayHeadStrip* mDelay = nullptr;
    MasterFilterHeadStrip* mMasterFilter = nullptr;
    vgl::Switch* mCollapse = nullptr;
    int32_t mLeft = 28;
    int32_t mFilterWidth = 178;
    int32_t mLofiWidth = 112;
    bool mBound = false;
};

} // namespace dorvel
