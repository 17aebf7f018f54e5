#pragma once

// Form sources: resources/forms/8.form (filter), 9.form (lo-fi), 10.form
// (distortion), 11.form (delay), 6.form (master filter), 17.form (title).
#include "DorvelUI/Effects/EffectPanel.h"

namespace vgl {
class Switch;
}

namespace dorvel {

// The head strip of one of the group's three reorderable insert modules:
// its on/off switch, and the drag handle that moves the module to another
// place of the chain.
class InsertHeadStrip : public EffectPanel {
public:
    enum ControlId : int32_t { kSwitch = 2 };
    // Which module: the order of MainPanel::moveInsertEffect.
    enum Module : int32_t { kFilter = 0, kLofi = 1, kDistortion = 2 };
    static constexpr int32_t kCursorArrow = 1;
    static constexpr int32_t kCursorSizeWestEast = 5;

    explicit InsertHeadStrip(Module module);
    static void registerKinds();

    void bindControls() override;
    bool handleEvent(uint32_t code, void* data) override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    void refresh();

    vgl::Switch* onSwitch() const { return mSwitch; }
    vgl::Switch* handle() const { return mHandle; }

private:
    int32_t bypassId() const;
    int32_t panelRefreshFlag() const;
    int32_t handleId() const { return mModule == kLofi ? 5 : 4; }

    Module mModule;
    vgl::Switch* mSwitch = nullptr;
    vgl::Switch* mHandle = nullptr;
    int32_t mCursor = 0;
    bool mBound = false;
};

// The delay's head strip: the current group's send to the instrument's
// delay, on or off.
class DelayHeadStrip : public EffectPanel {
public:
    enum ControlId : int32_t { kSwitch = 2 };

    void bindControls() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    void refresh();
    vgl::Switch* onSwitch() const { return mSwitch; }

private:
    vgl::Switch* mSwitch = nullptr;
    bool mBound = false;
};

// The master filter's head strip: the instrument filter on or off.
class MasterFilterHeadStrip : public EffectPanel {
public:
    enum ControlId : int32_t { kSwitch = 2 };

    void bindControls() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    void refresh();
    vgl::Switch* onSwitch() const { return mSwitch; }

private:
    vgl::Switch* mSwitch = nullptr;
    bool mBound = false;
};

} // namespace dorvel
