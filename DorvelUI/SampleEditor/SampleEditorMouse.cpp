// The sample editor's mouse side: what lies under the pointer, the drags of
// loops, region ends, slice markers and the retrigger length, slice
// selection, the right-click loop and the slice menu. Every edit goes to the
// host as a SampleEditorAction; the editor only moves its own markers.
#include "DorvelUI/SampleEditor/SampleEditor.h"

#include "DorvelUI/MainPanel/MainPanel.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "gp/RelaxedAtomic.h"
#include "vgl/Cursors.h"
#include "vgl/Form.h"
#include "vgl/Menu.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dorvel {

namespace {

// The start flag is drawn one pixel right of its line, with seven pixels of box and two of point,
// so ten pixels counted from the line take in both. The end and retrigger flags use the ten pixels
// left of their lines. Change this together with the sizes in drawFlag.
constexpr int32_t kFlagSpan = 10;
constexpr int32_t kEdgeReach = 4;
constexpr int32_t kEdgeInset = 2;
constexpr int32_t kMarkerReach = 4;

// Turns a pointer distance into a frame: z 256, -3 pixels and from 1000 give 232. The sum is made
// in double and clamped before the cast, because casting a double outside the int32_t range is
// undefined behaviour.
int32_t framesAt(float z, double pixels, int32_t from)
{
    return int32_t(std::clamp(std::trunc(double(z) * pixels + double(from)), -2.0e9, 2.0e9));
}

} // namespace

bool SampleEditor::handleEvent(uint32_t code, void* data)
{
    // An event that the scroll control has used up never reaches the hit test or the drags.
    if (ScrollControl::handleEvent(code, data))
        return true;
    // This stands ahead of the null check, so the reset happens even when the event carries no
    // data. The stored -1 makes the next setPointer call differ from mCursor and set the cursor
    // again.
    if (code == vgl::kMouseLeave)
        mCursor = -1; // the form sets its own pointer outside
    if (!data)
        return false;
    const vgl::NotificationHeader source{code, data};
    if (code == vgl::kMouseMove) {
        const auto* e = static_cast<const vgl::MouseMoveEvent*>(data);
        onMouseMove(e->x, e->y, source);
        return true;
    }
    if (code != vgl::kMouseButton)
        return false;
    const auto* e = static_cast<const vgl::MouseButtonEvent*>(data);
    const bool shift = (uint32_t(e->modifiers) & vgl::kModShift) != 0;
    const bool ctrl = (uint32_t(e->modifiers) & vgl::kModCtrl) != 0;
    if (e->button == vgl::kButtonLeft) {
        if (e->action == vgl::kActionPressed)
            onMouseDown(e->x, e->y, shift, ctrl, source);
        else if (e->action == vgl::kActionDoubleClick)
            onDoubleClick(e->x, e->y, source);
        else if (e->action == vgl::kActionReleased)
            onMouseUp(source);
    } else if (e->button == vgl::kButtonRight && e->action == vgl::kActionReleased) {
        // The right button acts on release alone, so a loop creation begun here follows the
        // pointer with that button already up.
        showContextMenu(e->x, e->y, source);
    }
    return true;
}

// Loop edits carry the selected loop, while -1 marks an edit that belongs to no loop. The two
// values change meaning with the kind: start and end frame for loops, otherwise a frame, a slice
// index or a small state number, with -1 where a second value has no use.
void SampleEditor::send(const vgl::NotificationHeader& source, int32_t kind, int32_t value1, int32_t value2,
                        bool loopKind)
{
    SampleEditorAction action;
    action.header = source;
    action.loop = loopKind ? mSelectedLoop : -1;
    action.code = kind;
    action.value1 = value1;
    action.value2 = value2;
    notify(vgl::kCommit, &action, false);
}

// A negative index means the selected loop. An index out of range, or a loop whose start equals
// its end, gives an empty rectangle. A loop with different ends can still be zero pixels wide when
// zoomed out, so callers have to test the width themselves.
vgl::Rect SampleEditor::loopRect(int32_t loop) const
{
    if (loop < 0)
        loop = mSelectedLoop;
    if (loop < 0 || loop >= kLoops || mLoopStart[loop] == mLoopEnd[loop])
        return {};
    const int32_t inset = mViewMode == 1 || mViewMode == 3 ? kSliceViewInset : 0;
    return {screenX(mLoopStart[loop]), inner().y1 + kRulerHeight + inset, screenX(mLoopEnd[loop]),
            inner().y2 - inset};
}

// Tests run from the flags down to the slices, and the first match wins, so a loop lying over
// slices takes the pointer from them. With select true a slice hit also changes mAnchor,
// mClickedSlice and mSelectedSlicePosition; hovering must pass false to leave these alone.
int32_t SampleEditor::hitTest(int32_t x, int32_t y, bool select)
{
    const vgl::Rect& in = inner();
    const Zone* zone = currentZone();
    if (!in.containsPoint(x, y) || !zone || !zone->sample)
        return kHitNone;
    const float z = framesPerPixel();
    const int32_t t = in.y1 + kRulerHeight;
    const int32_t xs = screenX(mSampleStart);
    if (x >= xs && x < xs + kFlagSpan && y >= t && y < t + kFlagSpan)
        return kHitSampleStart;
    if (y >= in.y1 && y < t)
        return kHitRuler;
    // The retrigger length is scaled by the speed factor to get its span in sample frames, then
    // added to the sample start. With start 1000, length 2000, factor 1.5 and 100 frames per pixel
    // the line lies 40 pixels from the left edge, plus the scroll offset.
    const int32_t xr =
        in.x1 + scrollX() + int32_t((double(mSampleStart) + double(mRetriggerLength) * speedFactor()) / z);
    if (relaxedLoad(zone->mRetriggerInfo.active) && x >= xr - kFlagSpan && x < xr && y >= t && y < t + kFlagSpan)
        return kHitRetrigger;
    // mSampleEnd is one past the last frame, so the line belongs to the frame before it.
    // drawStartEndMarkers uses the same expression, which keeps the flag and its hit area
    // together.
    const int32_t xe = screenX(int64_t(mSampleEnd) - 1);
    if (x >= xe - kFlagSpan && x < xe && y >= in.y2 - kFlagSpan && y < in.y2)
        return kHitSampleEnd;
    const vgl::Rect loop = loopRect(-1);
    if (loop.width() > 0 && mSelectedLoop >= 0 && mLoopEnabled[mSelectedLoop]) {
        // Inside the loop's height the body claims the pixels between the insets, so the edges
        // keep what lies outside them. A loop from pixel 100 to 200 is moved from 102 to 197, its
        // start is taken at 99 to 101 and its end at 198 to 201.
        const int32_t left = loop.x1 + kEdgeInset;
        const int32_t right = std::max(loop.x2 - kEdgeInset, left);
        if (x >= left && x < right && y >= loop.y1 && y < loop.y2)
            return kHitLoop;
        // On a very narrow loop both edges are within reach; testing the end first means the loop
        // can be pulled open to the right.
        if (std::abs(right - x) < kEdgeReach)
            return kHitLoopEnd;
        if (std::abs(left - x) < kEdgeReach)
            return kHitLoopStart;
    }
    if ((mViewMode == 1 || mViewMode == 3) && zone->hasSliceMarkers() && y >= t) {
        const SliceMarkerList& markers = zone->sliceMarkers;
        const int32_t count = markers.count();
        for (int32_t i = 0; i < count; ++i) {
            if (markers.flags(i) & kSkippedSliceFlag)
                continue;
            const int32_t m = screenX(markers.position(i));
            // The last marker has no following one, so next equals m and only the marker's own
            // four pixels can be hit. A skipped marker still ends the slice before it, and the
            // stretch after it belongs to no slice.
            const int32_t next = i + 1 < count ? screenX(markers.position(i + 1)) : m;
            const bool onMarker = x >= m && x < m + kMarkerReach;
            if (!onMarker && !(x >= m && x < next))
                continue;
            // The slice clicked before this one becomes the anchor, from which a shift click then
            // spans its range.
            if (select) {
                // Several slice zones picked together keep their anchor.
                if (!(slicesEditable() && sliceZoneGroupsSelected() > 1))
                    mAnchor = mClickedSlice;
                mClickedSlice = i;
                mSelectedSlicePosition = markers.position(i);
            }
            return onMarker ? kHitSliceMarker : kHitSlice;
        }
    }
    return kHitNone;
}

// --- Slice selection held in the zones made from the slices ---

bool SampleEditor::slicesEditable() const
{
    if (mViewMode == 3)
        return true;
    const Zone* zone = currentZone();
    const Group* group = zone ? zone->group : nullptr;
    // Slices that do not play on their own are mapped to zones of their own.
    return group && relaxedLoad(group->grain.sliceAutoPlay) == 0;
}

// A negative slice stands for every slice of the shown zone. Zones made from slices are found
// through sourceZoneIdx, and each one's group is switched along with it, because sliceZoneSelected
// reads the group's flag and not the zone's.
void SampleEditor::selectSliceZones(int32_t slice, bool select)
{
    const int32_t slot = currentSlot();
    const Instrument* instrument = slot >= 0 ? mEngine->instrument(slot) : nullptr;
    const int32_t shown = currentZoneIndex();
    if (!instrument || shown < 0)
        return;
    for (int32_t i = 0; i < instrument->numZones; ++i) {
        const Zone* zone = instrument->zone(i);
        if (!zone || zone->sourceZoneIdx != shown || (slice >= 0 && zone->sourceZoneSliceIdx != slice))
            continue;
        mEngine->setZoneSelected(slot, i, select);
        if (zone->group)
            mEngine->setGroupSelectedForEdit(slot, zone->groupIdx, select);
    }
}

void SampleEditor::deselectAllSliceZones()
{
    selectSliceZones(-1, false);
}

// Each slice zone whose group is selected adds one, so two such zones in the same group count as
// two. hitTest compares the result with 1 to decide whether the anchor stays.
int32_t SampleEditor::sliceZoneGroupsSelected() const
{
    const int32_t slot = currentSlot();
    const Instrument* instrument = slot >= 0 ? mEngine->instrument(slot) : nullptr;
    const int32_t shown = currentZoneIndex();
    int32_t count = 0;
    for (int32_t i = 0; instrument && i < instrument->numZones; ++i) {
        const Zone* zone = instrument->zone(i);
        if (zone && zone->sourceZoneIdx == shown && zone->group && zone->group->selectedForEdit)
            ++count;
    }
    return count;
}

bool SampleEditor::sliceZoneSelected(int32_t slice) const
{
    const int32_t slot = currentSlot();
    const Instrument* instrument = slot >= 0 ? mEngine->instrument(slot) : nullptr;
    const int32_t shown = currentZoneIndex();
    for (int32_t i = 0; instrument && i < instrument->numZones; ++i) {
        const Zone* zone = instrument->zone(i);
        if (zone && zone->sourceZoneIdx == shown && zone->sourceZoneSliceIdx == slice && zone->group
            && zone->group->selectedForEdit)
            return true;
    }
    return false;
}

// Carries mSelectedSlices over to the zones. The slot's edit selection is cleared first, so that
// zones of slices no longer in the list do not stay selected; skipped slices are left out.
void SampleEditor::selectZonesOfSelectedSlices()
{
    const Zone* zone = currentZone();
    if (!slicesEditable() || !zone || !zone->hasSliceMarkers())
        return;
    mEngine->clearEditSelection(currentSlot());
    for (const int32_t slice : mSelectedSlices)
        if ((zone->sliceMarkers.flags(slice) & kSkippedSliceFlag) == 0)
            selectSliceZones(slice, true);
}

// Returns 1 when all selected slices are locked, 2 when all are unlocked, and 0 for a mixture or
// an empty selection. fillSliceMenu greys the command that would change nothing.
int32_t SampleEditor::selectionLockState() const
{
    const Zone* zone = currentZone();
    if (!zone || !zone->hasSliceMarkers())
        return 0;
    int32_t locked = 0, unlocked = 0;
    for (const int32_t slice : mSelectedSlices)
        ++((zone->sliceMarkers.flags(slice) & kLockedSliceFlag) ? locked : unlocked);
    if (locked > 0 && unlocked == 0)
        return 1;
    if (unlocked > 0 && locked == 0)
        return 2;
    return 0;
}

// --- The mouse ---

void SampleEditor::setPointer(int32_t cursor)
{
    if (cursor == mCursor)
        return;
    mCursor = cursor;
    setCursor(cursor);
}

// A press stores the hit as the drag mode and keeps the values the drag starts from; onMouseMove
// and onMouseUp act on that mode alone. A ruler press just swaps the ruler kind and takes no
// focus.
void SampleEditor::onMouseDown(int32_t x, int32_t y, bool shift, bool ctrl, const vgl::NotificationHeader& source)
{
    const Zone* zone = currentZone();
    if (mLoopSplice || !zone || !zone->sample)
        return;
    const int32_t hit = hitTest(x, y, true);
    mDragMode = hit;
    if (hit == kHitRuler) {
        mBarRuler = !mBarRuler;
        invalidate();
        return;
    }
    if (hit == kHitNone)
        return;
    takeFocus();
    const bool loop = mSelectedLoop >= 0;
    // Every later move is worked out from these copies and the total distance, not from the
    // previous move, so rounding does not add up during a long drag.
    mDragLoopStart = loop ? mLoopStart[mSelectedLoop] : 0;
    mDragLoopEnd = loop ? mLoopEnd[mSelectedLoop] : 0;
    mDragSampleStart = mSampleStart;
    mDragSampleEnd = mSampleEnd;
    mDragSlicePosition = mSelectedSlicePosition;
    mDragRetrigger = int32_t(double(mSampleStart) + double(speedFactor()) * double(mRetriggerLength));
    mPressX = x;
    if (hit != kHitSliceMarker && hit != kHitSlice)
        return;
    const int32_t i = mClickedSlice;
    const bool editable = slicesEditable();
    // Shift selects the whole run between anchor and clicked slice in either direction: anchor 6
    // and click 3 give 3, 4, 5 and 6. Editable slices have their zones selected too, after the old
    // zone selection is dropped.
    if (shift) {
        const int32_t from = std::min(mAnchor, i);
        const int32_t to = std::max(mAnchor, i);
        if (editable) {
            deselectAllSliceZones();
            for (int32_t s = from; s <= to; ++s)
                selectSliceZones(s, true);
        }
        mSelectedSlices.clear();
        for (int32_t s = from; s <= to; ++s)
            mSelectedSlices.push_back(s);
    } else if (ctrl) {
        if (editable)
            selectSliceZones(i, !sliceZoneSelected(i));
        if (std::find(mSelectedSlices.begin(), mSelectedSlices.end(), i) == mSelectedSlices.end())
            mSelectedSlices.push_back(i);
    } else {
        if (editable) {
            deselectAllSliceZones();
            selectSliceZones(i, true);
        }
        mSelectedSlices.assign(1, i);
    }
    // The second value tells the two slice notices apart: 2 goes out on the press, 0 on the
    // release in onMouseUp.
    send(source, kSliceSelection, i, 2, false);
    invalidate();
}

// Scrolls sideways by as much as the pointer is past the edge. With the pointer 15 pixels left of
// the view the content is asked to move 15 pixels right.
void SampleEditor::autoScroll(int32_t x, int32_t y)
{
    const vgl::Rect& in = inner();
    if (in.containsPoint(x, y))
        return;
    int32_t offset = scrollX();
    if (x < in.x1)
        offset += in.x1 - x;
    else if (x > in.x2)
        offset += in.x2 - x;
    const int32_t before = scrollX();
    setScrollOffset(offset, scrollY());
    // The press point moves with the content, by the distance really scrolled, which may be less
    // than asked for at the end of the range. Without this the dragged marker would slip away from
    // the pointer.
    mPressX += scrollX() - before;
    invalidate();
}

void SampleEditor::onMouseMove(int32_t x, int32_t y, const vgl::NotificationHeader& source)
{
    const Zone* zone = currentZone();
    if (mLoopSplice || !zone || !zone->sample)
        return;
    // With no drag running the move only picks the pointer shape, and nothing is sent to the host.
    if (mDragMode == kHitNone) {
        switch (hitTest(x, y, false)) {
        case kHitLoopEnd:
        case kHitLoopStart:
        case kHitSampleStart:
        case kHitSampleEnd:
        case kHitSliceMarker:
        case kHitRetrigger: setPointer(vgl::kCursorSizeWE); break;
        case kHitLoop: setPointer(vgl::kCursorSizeAll); break;
        default: setPointer(vgl::kCursorArrow); break;
        }
        return;
    }
    autoScroll(x, y);
    const float z = framesPerPixel();
    const int32_t dx = x - mPressX;
    const int32_t l = mSelectedLoop;
    const bool loop = l >= 0 && l < kLoops;
    if (mDragMode == kDragLoopCreate) {
        // Until the pointer is far enough to the right the mode stays as it is, so a small
        // movement after a right click sends nothing.
        if (dx < kLoopCreateDistance || !loop)
            return;
        mDragMode = kHitLoopEnd;
        // A loop that is already on gets reported as moving to the new start, one that is off is
        // switched on and reported as created. The code then runs on into the loop end drag below,
        // which sends the actual end at once.
        if (mLoopEnabled[l]) {
            send(source, kLoopStartMoving, mLoopStart[l], mLoopStart[l] + kNewLoopLength, true);
        } else {
            mLoopEnabled[l] = 1;
            send(source, kLoopCreated, mLoopStart[l], mLoopStart[l] + kNewLoopLength, true);
        }
    }
    switch (mDragMode) {
    case kHitLoopEnd:
        if (!loop)
            return;
        mLoopEnd[l] = framesAt(z, dx, mDragLoopEnd);
        send(source, kLoopEndMoving, mLoopStart[l], mLoopEnd[l], true);
        break;
    case kHitLoopStart:
        if (!loop)
            return;
        mLoopStart[l] = framesAt(z, dx, mDragLoopStart);
        mLoopEnd[l] = mDragLoopEnd;
        send(source, kLoopStartMoving, mLoopStart[l], mLoopEnd[l], true);
        break;
    case kHitLoop:
        if (!loop)
            return;
        // Both ends get the same distance, so the length holds: 2.5 frames per pixel and 3 pixels
        // take 100 to 200 on to 107 to 207.
        mLoopStart[l] = framesAt(z, dx, mDragLoopStart);
        mLoopEnd[l] = framesAt(z, dx, mDragLoopEnd);
        send(source, kLoopMoving, mLoopStart[l], mLoopEnd[l], true);
        break;
    case kHitSampleStart:
        mSampleStart = framesAt(z, dx, mDragSampleStart);
        send(source, kSampleStartMoving, mSampleStart, -1, false);
        break;
    case kHitSampleEnd:
        mSampleEnd = framesAt(z, dx, mDragSampleEnd);
        send(source, kSampleEndMoving, mSampleEnd, -1, false);
        break;
    case kHitSliceMarker:
        mSelectedSlicePosition = framesAt(z, dx, mDragSlicePosition);
        send(source, kSliceMarkerMoving, mSelectedSlicePosition, mClickedSlice, false);
        break;
    case kHitRetrigger: {
        const int32_t p = framesAt(z, dx, mDragRetrigger);
        mRetriggerLength = p;
        const double speed = speedFactor();
        const double length = speed != 0.0 ? double(p - mSampleStart) * (1.0 / speed) : 0.0;
        send(source, kRetriggerMoving, int32_t(std::clamp(length, -2.0e9, 2.0e9)), -1, false);
        break;
    }
    default: return;
    }
    invalidate();
}

// Sends the closing notice for the drag, with the markers as the last move left them, then gives
// back the focus and clears the mode so that later moves count as hovering.
void SampleEditor::onMouseUp(const vgl::NotificationHeader& source)
{
    if (mLoopSplice)
        return;
    const int32_t l = mSelectedLoop;
    const bool loop = l >= 0 && l < kLoops;
    switch (mDragMode) {
    case kHitLoop:
        if (loop)
            send(source, kLoopMoved, mLoopStart[l], mLoopEnd[l], true);
        break;
    case kHitLoopStart:
        if (loop)
            send(source, kLoopStartMoved, mLoopStart[l], mLoopEnd[l], true);
        break;
    case kHitLoopEnd:
        if (loop)
            send(source, kLoopEndMoved, mLoopStart[l], mLoopEnd[l], true);
        break;
    case kHitSampleStart: send(source, kSampleStartMoved, mSampleStart, -1, false); break;
    case kHitSampleEnd: send(source, kSampleEndMoved, mSampleEnd, -1, false); break;
    case kHitSliceMarker:
    case kHitSlice: send(source, kSliceSelection, mClickedSlice, 0, false); break;
    case kHitRetrigger: send(source, kRetriggerMoved, mRetriggerLength, -1, false); break;
    default: break;
    }
    if (hasFocus())
        releaseFocus();
    mDragMode = kHitNone;
}

void SampleEditor::onDoubleClick(int32_t x, int32_t y, const vgl::NotificationHeader& source)
{
    const vgl::Rect& in = inner();
    if (x >= in.x1 && x < in.x2 && y >= in.y1 + kRulerHeight && y < in.y2)
        send(source, kDoubleClicked, 0, 0, false);
}

// The hit test runs with selection on, so mClickedSlice names the slice under the pointer before
// the menu opens. A hit on empty ground starts a loop instead, and hits on loops, flags or the
// ruler end without a menu.
void SampleEditor::showContextMenu(int32_t x, int32_t y, const vgl::NotificationHeader& source)
{
    if (!mPanel)
        return;
    const Zone* zone = currentZone();
    if (mLoopSplice || !zone || !zone->sample)
        return;
    const int32_t hit = hitTest(x, y, true);
    mDragMode = hit;
    const float z = framesPerPixel();
    // The frame under the pointer as the waveform shows it.
    const int32_t frame = framesAt(z, double(x - scrollX() - inner().x1), 0);
    if (hit == kHitNone) {
        // A loop grows from here once the pointer moves far enough right.
        mPressX = x;
        takeFocus();
        mDragLoopStart = mDragLoopEnd = frame;
        setLoopStart(frame, -1);
        // The end is set apart from the start because loopRect treats equal ends as no loop. The
        // drag origin for the end stays at the clicked frame, so the end later lands under the
        // pointer.
        setLoopEnd(frame + kNewLoopLength, -1);
        mDragMode = kDragLoopCreate;
        return;
    }
    // No drag may follow a right click without a button held.
    mDragMode = kHitNone;
    if (hit != kHitSliceMarker && hit != kHitSlice)
        return;
    vgl::PopupMenu popup;
    fillSliceMenu(popup.menu());
    const vgl::Point at = owner() ? owner()->pointToWindow({x, y}) : vgl::Point{x, y};
    runSliceCommand(popup.track(this, mPanel->window(), false, &at), frame, source);
}

void SampleEditor::fillSliceMenu(vgl::Menu& menu) const
{
    const char* noun = mSelectedSlices.size() >= 2 ? "Slices" : "Slice";
    // Adding and removing work in view mode 1 only; in the other modes both items are shown but
    // disabled. Locking does not depend on the mode.
    const uint32_t slicing = mViewMode == 1 ? 0u : uint32_t(vgl::kMenuItemDisabled);
    const int32_t lockState = selectionLockState();
    menu.insertItem(-1, "Add Slice", kAddSliceCommand, slicing, 0);
    menu.insertItem(-1, (std::string("Remove ") + noun).c_str(), kRemoveSliceCommand, slicing, 0);
    menu.insertSeparator(-1);
    menu.insertItem(-1, (std::string("Lock ") + noun).c_str(), kLockCommand,
                    lockState == 1 ? uint32_t(vgl::kMenuItemDisabled) : 0u, 0);
    menu.insertItem(-1, (std::string("Unlock ") + noun).c_str(), kUnlockCommand,
                    lockState == 2 ? uint32_t(vgl::kMenuItemDisabled) : 0u, 0);
}

void SampleEditor::runSliceCommand(int32_t command, int32_t frame, const vgl::NotificationHeader& source)
{
    switch (command) {
    case kAddSliceCommand:
        send(source, kSliceAdded, frame, -1, false);
        // The new marker lies right of the clicked slice's own marker, so in order of position it
        // comes next and the index steps on to it.
        ++mClickedSlice;
        break;
    case kRemoveSliceCommand: send(source, kSliceRemoved, mClickedSlice, -1, false); break;
    case kLockCommand:
    case kUnlockCommand: send(source, kSliceLockChanged, mClickedSlice, command == kLockCommand ? 1 : 0, false); break;
    // Any other command, such as a menu closed without a choice, leaves focus and display as they
    // are; showContextMenu has already cleared the drag mode.
    default: return;
    }
    if (hasFocus())
        releaseFocus();
    invalidate();
    mDragMode = kHitNone;
}

} // namespace dorvel
