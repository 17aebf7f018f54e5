/*
 * Runs the narrow strips above the effect panels, which switch a module on or off and, for the
 * three inserts, drag it to another place in the chain. A switch commit writes the model and then
 * asks for a refresh of the matching panel; refresh goes the other way and sets the switch from
 * the model. For the filters, lo-fi and distortion the stored value is a bypass, so 0 means on,
 * while the delay strip switches the current group's send. A drag is shared with the panels
 * through selectedEffectSlot.
 */
#include "DorvelUI/Effects/EffectHeadStrips.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/MainPanel/MainPanel.h"

#include "Engine/Model/ParameterIds.h"
#include "vgl/GuiEvents.h"
#include "vgl/SubForm.h"
#include "vgl/Switch.h"

#include <cmath>

namespace dorvel {

namespace {

constexpr const char* kStripPath = "DorvelUI/EffectHeadStrips";

// The x of a point of a form held by a sub-form, in the sub-form's owner.
int32_t xInHost(const vgl::Form& form, int32_t x)
{
    // Mouse positions are relative to the strip, but the drop place is judged in the owner. With
    // the sub-form at 120, a release at -30 becomes 90. A form with another kind of host keeps its
    // x unchanged.
    const auto* sub = dynamic_cast<const vgl::SubForm*>(form.host());
    return sub ? sub->rect().x1 + x : x;
}

} // namespace

void InsertHeadStrip::registerKinds()
{
    vgl::registerFormKind("EffectsSubFilterHead", [] { return new InsertHeadStrip(kFilter); });
    vgl::registerFormKind("EffectsSubLofiHead", [] { return new InsertHeadStrip(kLofi); });
    vgl::registerFormKind("EffectsSubDistortionHead", [] { return new InsertHeadStrip(kDistortion); });
    vgl::registerFormKind("EffectsSubDelayHead", [] { return new DelayHeadStrip; });
    vgl::registerFormKind("EffectsSubMasterFilterHead", [] { return new MasterFilterHeadStrip; });
    // The title strip is decoration only.
    vgl::registerFormKind("EffectsSubTitel", [] { return new vgl::Form; });
}

InsertHeadStrip::InsertHeadStrip(Module module)
    : mModule(module)
{
}

int32_t InsertHeadStrip::bypassId() const
{
    // Indexed by mModule, so the order has to stay that of the Module enum; the same holds for the
    // flags in panelRefreshFlag.
    static constexpr int32_t kIds[3] = {ParameterId::filter_bypass, ParameterId::lowfi_bypass,
                                        ParameterId::dist_bypass};
    return kIds[mModule];
}

int32_t InsertHeadStrip::panelRefreshFlag() const
{
    static constexpr int32_t kFlags[3] = {kRefreshEffect1, kRefreshEffect2, kRefreshEffect3};
    return kFlags[mModule];
}

void InsertHeadStrip::bindControls()
{
    EditorForm::bindControls();
    if (mBound)
        return;
    mHandle = bindAs<vgl::Switch>(handleId(), kStripPath);
    mSwitch = bindAs<vgl::Switch>(kSwitch, kStripPath);
    mBound = true;
}

// Bypass is inverted for display, and the handle is set along with the switch so that both show
// the same state.
void InsertHeadStrip::refresh()
{
    const int32_t slot = currentSlot();
    if (slot < 0 || !mSwitch)
        return;
    const bool on = readInt(bypassId(), currentGroup()) == 0;
    setSwitch(mSwitch, on);
    setSwitch(mHandle, on);
}

bool InsertHeadStrip::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit || currentSlot() < 0)
        return false;
    if (controlId == kSwitch) {
        const uint32_t state = switchState(data, mSwitch);
        // The stored value is a bypass: switch state 0 writes 1, and any other state writes 0.
        writeInt(bypassId(), state == 0 ? 1 : 0, editGroup());
        if (mHandle)
            mHandle->setState(state);
        EditorForm::refresh(panelRefreshFlag());
        return true;
    }
    if (controlId != handleId())
        return false;
    // A commit from the handle matters only when it wraps a release of the left button, which is
    // the drop. Other notifications from the handle change nothing but still count as handled.
    const auto* header = static_cast<const vgl::NotificationHeader*>(data);
    const auto* e = header && header->sourceCode == vgl::kMouseButton
                         ? static_cast<const vgl::MouseButtonEvent*>(header->sourceData)
                         : nullptr;
    MainPanel* panel = mainPanel();
    if (e && panel && e->button == vgl::kButtonLeft && e->action == vgl::kActionReleased) {
        panel->moveInsertEffect(xInHost(*this, e->x), mModule);
        // The move changes the order of the modules, so one panel's flag would not be enough here.
        EditorForm::refresh(kRefreshAll);
    }
    return true;
}

bool InsertHeadStrip::handleEvent(uint32_t code, void* data)
{
    if (!isPanelInactive() && isActive() && currentSlot() >= 0 && mHandle) {
        if (code == vgl::kTimerTickEvent) {
            // The timer notices that the handle is held down. Setting the slot to 1 makes the
            // insert panels draw their drop marker, hence the refresh of the effects; testing for
            // 0 first keeps later ticks of the same press from repeating it.
            if (mHandle->pressedCount() > 0 && selectedEffectSlot() == 0) {
                setSelectedEffectSlot(1);
                for (int32_t flags : {kRefreshEffect1, kRefreshEffect2, kRefreshEffect3, kRefreshEffect4})
                    EditorForm::refresh(flags);
            }
        } else if ((code == vgl::kMouseButton || code == vgl::kMouseMove) && data) {
            const auto* at = static_cast<const vgl::MouseMoveEvent*>(data);
            const vgl::Rect& r = mHandle->rect();
            // The right and bottom edges are outside: a handle from 10 to 20 is hit at 10 up to
            // 19.
            const bool over = r.x1 < r.x2 && r.y1 < r.y2 && at->x >= r.x1 && at->x < r.x2 && at->y >= r.y1
                              && at->y < r.y2;
            // During a drag, 0 means leave the cursor alone, so the sizing cursor stays when the
            // mouse runs off the handle. The arrow returns once no slot is selected.
            const int32_t cursor = over ? kCursorSizeWestEast : selectedEffectSlot() ? 0 : kCursorArrow;
            // mCursor remembers the last cursor set, so mouse moves that need no change do not set
            // it again.
            if (cursor != 0 && cursor != mCursor) {
                mHandle->setCursor(cursor);
                mCursor = cursor;
            }
        }
    }
    return EditorForm::handleEvent(code, data);
}

// --- The delay ---

void DelayHeadStrip::bindControls()
{
    EditorForm::bindControls();
    if (mBound)
        return;
    mSwitch = bindAs<vgl::Switch>(kSwitch, kStripPath);
    mBound = true;
}

bool DelayHeadStrip::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit || currentSlot() < 0 || controlId != kSwitch)
        return false;
    const uint32_t on = switchState(data, mSwitch);
    // Sending to a held delay lets it play again.
    if (on != 0 && (readWord(ParameterId::dl_bypass, -1, -1) & 0xff) != 0 && !appSettings().useGroupOutput)
        writeInt(ParameterId::dl_bypass, 0, -1);
    // The switch state is itself the level, 1 or 0. Switching off clears just this group's send
    // and leaves the bypass alone, because the delay belongs to the whole instrument and other
    // groups may still feed it.
    writeFloat(ParameterId::dl_send, float(on), currentGroup());
    EditorForm::refresh(kRefreshEffect4);
    return true;
}

void DelayHeadStrip::refresh()
{
    if (currentSlot() < 0 || !mSwitch)
        return;
    const bool groupOutputs = appSettings().useGroupOutput;
    mSwitch->setEnabled(!groupOutputs);
    const int32_t hold = int32_t(readWord(ParameterId::dl_bypass, -1, -1) & 0xff);
    if (groupOutputs) {
        // Separate group outputs force the instrument's delay into bypass. The test avoids a write
        // on each refresh once it is held.
        if (hold == 0)
            writeInt(ParameterId::dl_bypass, 1, -1);
        setSwitch(mSwitch, false);
        return;
    }
    // Showing the delay changes nothing: the groups' send levels are the
    // user's, and a held delay stays silent until it is sent to again.
    setSwitch(mSwitch, int32_t(readFloat(ParameterId::dl_send, currentGroup())) != 0);
}

// --- The master filter ---

void MasterFilterHeadStrip::bindControls()
{
    EditorForm::bindControls();
    if (mBound)
        return;
    mSwitch = bindAs<vgl::Switch>(kSwitch, kStripPath);
    mBound = true;
}

bool MasterFilterHeadStrip::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit || currentSlot() < 0 || controlId != kSwitch)
        return false;
    // The group filter uses the same parameter id; the group of -1 is what makes this the
    // instrument's filter.
    writeInt(ParameterId::filter_bypass, switchState(data, mSwitch) == 0 ? 1 : 0, -1);
    EditorForm::refresh(kRefreshMasterFilter);
    return true;
}

// With group outputs on, refresh does more than show: it disables the switch and bypasses a filter
// that is still running. Turning the option off again does not lift that bypass here.
void MasterFilterHeadStrip::refresh()
{
    if (currentSlot() < 0 || !mSwitch)
        return;
    const bool groupOutputs = appSettings().useGroupOutput;
    mSwitch->setEnabled(!groupOutputs);
    const bool bypassed = (readWord(ParameterId::filter_bypass, -1, -1) & 0xff) != 0;
    if (groupOutputs) {
        setSwitch(mSwitch, false);
        if (!bypassed)
            writeInt(ParameterId::filter_bypass, 1, -1);
        return;
    }
    setSwitch(mSwitch, !bypassed);
}

} // namespace dorvel
