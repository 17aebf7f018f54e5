/*
 * Implements what all form elements share: geometry, state, focus, listeners, painting, storage
 * and the registry that creates controls by kind name. Setters record a change in the control and
 * then tell the owning Form, which attach sets and detach clears. Without an owner, values are
 * still stored, while requests for focus, timers, cursors and cached pictures do nothing or answer
 * false or null. Dirty flags gather in invalidate until takeDirtyFlags collects them, and paint
 * later calls the virtual draw for each rectangle of the region.
 */
#include "vgl/Control.h"

#include "vgl/Chrome.h"
#include "vgl/Form.h"
#include "vgl/LookElement.h"
#include "vgl/Picture.h"
#include "vgl/Region.h"
#include "vgl/ResourceCache.h"
#include "vgl/ResourceRef.h"

#include "gp/BinaryStream.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace vgl {

// Readers can fetch several fields in a row and ask once afterwards, since a failure shows in the
// stream's state.
bool streamIsGood(const BinaryStream& stream)
{
    const ByteStream* s = stream.stream();
    return s && s->state() != ByteStream::kClosed && s->state() != ByteStream::kFailed;
}

namespace {

struct ControlKind {
    std::string name;
    ControlFactory factory;
};

// A static inside the function is built on first use, so kinds can be registered even while other
// files' globals are being constructed.
std::vector<ControlKind>& controlKinds()
{
    static std::vector<ControlKind> kinds;
    return kinds;
}

Region regionOf(const Rect& r)
{
    return r.isEmpty() ? Region() : Region(r);
}

} // namespace

bool Control::handleEvent(uint32_t code, void* data)
{
    if (code == kMouseButton && data) {
        const auto* e = static_cast<const MouseButtonEvent*>(data);
        // Any left button action but the release asks for the key focus, with mAcceptsKeyFocus
        // telling the form whether this control wants it. The answer stays false, so the event
        // still counts as unhandled.
        if (e->button == kButtonLeft && e->action != kActionReleased && mOwner)
            mOwner->requestKeyFocus(this, mAcceptsKeyFocus);
        return false;
    }
    if (code == kRelease) {
        grabReleased();
        return true;
    }
    return false;
}

void Control::setLayer(uint32_t layer)
{
    // Too high a layer becomes 6, not the maximum 7: setLayer(9) gives 6, while setLayer(7) stays
    // 7.
    if (layer > kMaxLayer)
        layer = kClampedLayer;
    if (layer == mLayer)
        return;
    mLayer = layer;
    if (mOwner)
        mOwner->relayerControl(this);
}

void Control::raise()
{
    if (mOwner)
        mOwner->raiseControl(this);
}

void Control::setRect(const Rect& r)
{
    if (r == mRect)
        return;
    // The dirty flags cover the control at its new place; the form is told separately about the
    // area it leaves.
    invalidate(0);
    if (!mOwner) {
        mRect = r;
        return;
    }
    Region uncovered = regionOf(mRect);
    mRect = r;
    // Old area minus new: a move from x 0..10 to 5..15 uncovers only 0..5, which the form must
    // repaint with what lies below.
    Region::subtract(uncovered, uncovered, regionOf(r));
    mOwner->invalidateRegion(uncovered);
    mOwner->layoutChanged();
}

// False leaves the region untouched. An opaque control with an empty rectangle answers true with
// an empty region.
bool Control::opaqueRegion(Region& region) const
{
    if (isTransparent())
        return false;
    region.clear();
    if (!mRect.isEmpty())
        region.setRect(mRect);
    return true;
}

void Control::setEnabled(bool on)
{
    if (on == mEnabled)
        return;
    mEnabled = on;
    if (mOwner)
        mOwner->controlEnabledChanged(this);
}

void Control::setVisible(bool on)
{
    if (on == mVisible)
        return;
    mVisible = on;
    if (mOwner)
        mOwner->controlVisibleChanged(this);
    // Only showing marks the control dirty; when hiding, the repaint is up to the owner told
    // above.
    if (on)
        invalidate(0);
}

// A mask of 0 stands for all parts. The flags are added to those already waiting, and the mask
// really used is returned so that overrides can build on it.
uint32_t Control::invalidate(uint32_t mask)
{
    if (mask == 0)
        mask = kAllDirty;
    mDirtyFlags |= mask;
    return mask;
}

// Any flag at all yields the whole rectangle; this base does not map single flags to smaller
// parts.
bool Control::getUpdateRect(Region& region, uint32_t flags) const
{
    if (flags == 0)
        return false;
    region.clear();
    if (!mRect.isEmpty())
        region.setRect(mRect);
    return true;
}

void Control::draw(Picture&) {}

namespace {

// Draws with draw() and then fades what it drew over what lay below it in
// the area (in drawing coordinates, inside the picture's clip).
template <typename Draw> void drawFaded(Picture& picture, Rect area, Draw draw)
{
    // The area is passed by value because clipRect trims it to the clip. When that answers false,
    // nothing is saved or blended.
    if (!picture.clipRect(area, nullptr, nullptr)) {
        draw();
        return;
    }
    const Point origin = picture.origin();
    const auto width = size_t(area.width());
    const auto height = size_t(area.height());
    // The pixels below must be copied before draw overwrites them. Adding the origin turns drawing
    // coordinates into the picture's rows and columns.
    std::vector<uint32_t> below(width * height);
    for (size_t y = 0; y < height; ++y) {
        const uint32_t* row = picture.row(area.y1 + origin.y + int32_t(y)) + area.x1 + origin.x;
        std::copy(row, row + width, below.begin() + std::ptrdiff_t(y * width));
    }
    draw();
    // 0.4 * 256 + 0.5 is cut to 102, leaving 154 of 256 for what lies below.
    constexpr uint32_t kWeight = uint32_t(Chrome::kDisabledOpacity * 256.0 + 0.5);
    for (size_t y = 0; y < height; ++y) {
        uint32_t* row = picture.row(area.y1 + origin.y + int32_t(y)) + area.x1 + origin.x;
        for (size_t x = 0; x < width; ++x) {
            const uint32_t under = below[y * width + x];
            const uint32_t drawn = row[x];
            uint32_t out = drawn & 0xff000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t u = (under >> shift) & 0xff, d = (drawn >> shift) & 0xff;
                // Each colour channel is mixed alone: 200 below and 100 drawn give (200 * 154 +
                // 100 * 102) >> 8 = 160. The top byte is kept from the drawn pixel.
                out |= ((u * (256 - kWeight) + d * kWeight) >> 8) << shift;
            }
            row[x] = out;
        }
    }
}

} // namespace

bool Control::paint(Picture& picture, const Region& region)
{
    if (region.isEmpty())
        return true;
    // Fading is left out for controls with a disabled look of their own, which would otherwise be
    // dimmed twice.
    const bool faded = !isEnabled() && !drawsDisabledLook();
    auto paintOne = [&](const Rect& q) {
        PictureClipScope scope(picture, q);
        if (faded)
            drawFaded(picture, mRect, [&] { draw(picture); });
        else
            draw(picture);
    };
    auto rects = region.rects();
    // A region that is not empty may still list no rectangles; its bounds are then painted as one.
    if (rects.empty())
        paintOne(region.bounds());
    else
        for (const Rect& q : rects)
            paintOne(q);
    return true;
}

void Control::addListener(ControlListener* listener)
{
    mListeners.push_back(listener);
}

// Removes one entry only, so a listener added twice stays registered once.
void Control::removeListener(ControlListener* listener)
{
    for (auto it = mListeners.begin(); it != mListeners.end(); ++it)
        if (*it == listener) {
            mListeners.erase(it);
            return;
        }
}

bool Control::notify(uint32_t code, void* data, bool stopAtFirst)
{
    // A listener may remove itself or others while being called: take a
    // copy and skip those no longer registered when their turn comes.
    const std::vector<ControlListener*> snapshot = mListeners;
    bool handled = false;
    for (ControlListener* listener : snapshot) {
        bool stillThere = false;
        for (ControlListener* l : mListeners)
            stillThere = stillThere || l == listener;
        if (!stillThere)
            continue;
        // The call stands left of the || so that an earlier true does not keep later listeners
        // from hearing the event.
        handled = listener->onControlEvent(mId, code, data) || handled;
        if (stopAtFirst && handled)
            return true;
    }
    return handled;
}

bool Control::notifyValueChanged(int32_t part, int32_t value)
{
    // The record lives on the stack, so listeners must not keep the pointer after they return.
    ValueChange change{part, value};
    return notify(kValueChanged, &change, false);
}

bool Control::read(BinaryStream& in)
{
    const uint32_t version = in.readUInt32();
    // Records newer than this code are refused before anything in the control changes.
    if (version > kRecordVersion)
        return false;
    if (version == kRecordVersion) {
        Rect r;
        r.x1 = in.readInt32();
        r.y1 = in.readInt32();
        r.x2 = in.readInt32();
        r.y2 = in.readInt32();
        if (!streamIsGood(in))
            return false;
        // The corners are checked before setRect, so a damaged record leaves the old rectangle in
        // place.
        for (int32_t v : {r.x1, r.y1, r.x2, r.y2})
            if (v < -kMaxCoordinate || v > kMaxCoordinate)
                return false;
        setRect(r);
        mTransparent = in.readUInt8() != 0;
        mAnchor = in.readInt32();
        mLayer = in.readUInt32();
        return streamIsGood(in);
    }
    // Versions 0 to 5 start with a string that is read only to move past it, and hold no rectangle
    // or layer, so those keep their values. The skipped integers below matter too: each version
    // must consume exactly its own fields, or the derived class reads from the wrong place.
    in.readShortString();
    mAnchor = 0;
    switch (version) {
    case 0:
    case 1: in.readInt32(); break;
    case 2:
        in.readInt32();
        in.readInt32();
        break;
    case 3:
        in.readInt32();
        mTransparent = in.readInt32() != 0;
        in.readInt32();
        break;
    case 4:
        in.readInt32();
        mTransparent = in.readInt32() != 0;
        break;
    default:
        in.readInt32();
        mTransparent = in.readInt32() != 0;
        mAnchor = in.readInt32();
        break;
    }
    return streamIsGood(in);
}

// Always writes the newest version, in the order read expects. Negative coordinates pass through
// uint32_t and come back unchanged through readInt32.
bool Control::write(BinaryStream& out) const
{
    out.writeUInt32(kRecordVersion);
    out.writeUInt32(static_cast<uint32_t>(mRect.x1));
    out.writeUInt32(static_cast<uint32_t>(mRect.y1));
    out.writeUInt32(static_cast<uint32_t>(mRect.x2));
    out.writeUInt32(static_cast<uint32_t>(mRect.y2));
    out.writeBool(mTransparent);
    out.writeUInt32(static_cast<uint32_t>(mAnchor));
    out.writeUInt32(mLayer);
    return streamIsGood(out);
}

void Control::takeFocus()
{
    if (mOwner)
        mOwner->setFocus(this);
}

void Control::releaseFocus()
{
    // Only the control that holds the focus may clear it, so a late call cannot take it from
    // another.
    if (mOwner && mOwner->focus() == this)
        mOwner->clearFocus();
}

bool Control::hasFocus() const
{
    return mOwner && mOwner->focus() == this;
}

void Control::setKeyFocus(bool on)
{
    // Controls that do not accept the key focus ignore both gain and loss. The others repaint and
    // tell their listeners through kRelease with a KeyFocusChange record.
    if (!mAcceptsKeyFocus)
        return;
    mHasKeyFocus = on;
    invalidate(0);
    KeyFocusChange change;
    change.hasKeyFocus = on ? 1 : 0;
    notify(kRelease, &change, false);
}

void Control::grabKeyboard()
{
    if (!mOwner)
        return;
    // Asks for the key focus with true whatever mAcceptsKeyFocus says, and then for the grab.
    mOwner->requestKeyFocus(this, true);
    mOwner->requestKeyGrab(this, true);
}

void Control::releaseKeyboard()
{
    if (mOwner)
        mOwner->requestKeyGrab(this, false);
}

void Control::setCursor(int32_t cursorId)
{
    if (mOwner)
        mOwner->setCursorControl(this, cursorId);
}

void Control::clearCursor()
{
    if (mOwner)
        mOwner->releaseCursor();
}

Point Control::pointToScreen(Point p) const
{
    // An unattached control has no window to measure from and returns the point as it came.
    return mOwner ? mOwner->pointToScreen(p) : p;
}

uint32_t Control::takeDirtyFlags()
{
    return std::exchange(mDirtyFlags, 0u);
}

void Control::startFormTimer(int32_t key, int32_t ticks)
{
    if (mOwner)
        mOwner->addTimer(this, key, ticks);
}

void Control::stopFormTimer(int32_t key)
{
    if (mOwner)
        mOwner->removeTimer(this, key);
}

PictureCache* Control::pictureCache() const
{
    return mOwner ? mOwner->pictureCache() : nullptr;
}

FontCache* Control::fontCache() const
{
    return mOwner ? mOwner->fontCache() : nullptr;
}

Picture* Control::acquirePicture(int32_t id)
{
    PictureCache* cache = pictureCache();
    return cache ? cache->acquire(static_cast<uint32_t>(id)) : nullptr;
}

void Control::releasePicture(int32_t id)
{
    if (PictureCache* cache = pictureCache())
        cache->release(static_cast<uint32_t>(id));
}

bool Control::bindPicture(PictureRef& ref)
{
    return mOwner && ref.bind(pictureCache());
}

bool Control::bindFont(FontRef& ref)
{
    return mOwner && ref.bind(fontCache());
}

void Control::unbindPicture(PictureRef& ref)
{
    // The cache is reached through the owner, so a control must unbind before Control::detach
    // clears it; afterwards this does nothing.
    if (mOwner)
        ref.release(pictureCache());
}

void Control::unbindFont(FontRef& ref)
{
    if (mOwner)
        ref.release(fontCache());
}

void Control::setPictureId(PictureRef& ref, int32_t id)
{
    if (ref.id() == id)
        return;
    // The old picture goes back to the cache while the ref still holds the old id. Without an
    // owner only the id is stored, to be bound after attach.
    if (mOwner && ref.picture())
        ref.release(pictureCache());
    ref.setId(id);
    if (mOwner)
        ref.bind(pictureCache());
}

void Control::setFontId(FontRef& ref, int32_t id)
{
    if (ref.id() == id)
        return;
    if (mOwner && ref.font())
        ref.release(fontCache());
    ref.setId(id);
    if (mOwner)
        ref.bind(fontCache());
}

bool Control::bindElement(LookElement& element)
{
    return mOwner && element.bind(pictureCache(), fontCache());
}

void Control::unbindElement(LookElement& element)
{
    if (mOwner)
        element.release(pictureCache(), fontCache());
}

void registerControlKind(const std::string& name, ControlFactory factory)
{
    // Names are not checked for duplicates: a second entry is appended, and the search from the
    // front never reaches it.
    controlKinds().push_back({name, std::move(factory)});
}

void registerControlKindBy(const char* (*nameFunction)(), ControlFactory factory)
{
    registerControlKind(nameFunction(), std::move(factory));
}

Control* createControlByKind(const std::string& name)
{
    for (const ControlKind& k : controlKinds())
        if (k.name == name) {
            Control* control = k.factory();
            // A factory may answer null, which is passed on just like an unknown name; otherwise
            // the control is marked with the name it was found by.
            if (control)
                control->setKind(k.name);
            return control;
        }
    return nullptr;
}

void clearControlKinds()
{
    controlKinds().clear();
}

} // namespace vgl
