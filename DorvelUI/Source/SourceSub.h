#pragma once

#include "DorvelUI/Source/SourceViews.h"
#include "vgl/Form.h"
#include "vgl/FormContainer.h"
#include "vgl/SubForm.h"

#include <cstdint>
#include <memory>

class EngineEditor;

namespace dorvel {

class AmpSubBeatForm;
class AmpSubSamplerForm;
class AmpSubTimeForm;

// The form inside the Source sub-panels' control: it holds the three panels
// as panes in one place and shows one of them, to which it hands events,
// drawing and lookups. Calls a panel makes to its host go on to the
// container's own host with the container in the panel's place.
class SourcePanelContainer : public vgl::Form, public vgl::FormContainer {
public:
    SourcePanelContainer() = default;

    // Shows the pane loaded from frmId; an id no pane has changes nothing.
    virtual void showPanel(int32_t frmId);
    vgl::Form* currentPanel() const { return mCurrent; }
    int32_t previousPanelId() const { return mPreviousId; }

    // Form
    bool handleEvent(uint32_t code, void* data) override;
    void setSize(vgl::Point size) override;
    void setActive(bool on) override;
    void setHost(vgl::FormContainer* host) override;
    bool isTransparent() const override;
    bool opaqueRegion(vgl::Region& region) const override;
    bool draw(vgl::Picture& picture, const vgl::Region& region) override;
    bool takeUpdateRegion(vgl::Region& out) override;
    void invalidateAll(uint32_t flags = 0) override;
    vgl::Control* controlAt(int32_t x, int32_t y) const override;
    vgl::Control* findByUserValue(int32_t value) const override;
    bool routeMouseEvent(uint32_t code, void* data) override;

    // FormContainer
    uint32_t addPane(vgl::Form* form, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool show) override;
    uint32_t removePane(vgl::Form* form) override;
    void showPane(vgl::Form* form, bool show) override;
    void controlEnabledChanged(vgl::Control* control) override;
    void controlVisibleChanged(vgl::Control* control) override;
    void requestKeyFocus(vgl::Control* control, vgl::Form* form, bool on) override;
    bool requestKeyGrab(vgl::Control* control, bool on) override;
    void formChanged(vgl::Form* form) override;
    bool setFocusPane(vgl::Form* form) override;
    bool clearFocusPane() override;
    void setCursor(vgl::Form* form, int32_t cursorId) override;
    void clearCursor() override;
    vgl::Rect rectToScreen(const vgl::Form* form, const vgl::Rect& r) const override;
    vgl::Rect rectToWindow(const vgl::Form* form, const vgl::Rect& r) const override;
    vgl::Point pointToScreen(const vgl::Form* form, vgl::Point p) const override;
    vgl::Point pointToWindow(const vgl::Form* form, vgl::Point p) const override;
    vgl::ResourceContext* sharedResourceContext() const override { return resourceContext(); }

private:
    vgl::Form* mCurrent = nullptr;
    int32_t mPreviousId = -1;
};

// The Source sub-panels of the source form (its control of kind
// "SourceSub"): the sampler, time-machine and beat-slice panels, of which
// the one of the source form's view is shown.
class SourceSub : public vgl::SubForm, public SourcePanels {
public:
    static constexpr const char* kKindName = "SourceSub";
    // The panels' form resources.
    static constexpr int32_t kSamplerPanelId = 23;
    static constexpr int32_t kTimePanelId = 24;
    static constexpr int32_t kBeatPanelId = 22;

    static const char* kindName() { return kKindName; }
    static void registerKind();
    static vgl::Control* create();

    SourceSub();
    ~SourceSub() override;

    vgl::Form* createForm() override;

    // SourcePanels
    void createPanels(EngineEditor* engine) override;
    void showPanelFor(int32_t viewMode) override;
    void refresh() override;
    bool isEditing() const override;
    void sendCommand(const char* text) override;
    void optionsChanged() override;

    SourcePanelContainer* container() const;
    AmpSubSamplerForm* samplerPanel() const { return mSampler.get(); }
    AmpSubTimeForm* timePanel() const { return mTime.get(); }
    AmpSubBeatForm* beatPanel() const { return mBeat.get(); }

private:
    std::unique_ptr<AmpSubSamplerForm> mSampler;
    std::unique_ptr<AmpSubTimeForm> mTime;
    std::unique_ptr<AmpSubBeatForm> mBeat;
};

} // namespace dorvel
