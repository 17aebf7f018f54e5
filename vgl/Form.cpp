/*
 * Runs a form: a sized background with a list of controls that the form owns. The list is sorted
 * by layer, back to front, so drawing walks it forwards while events and point searches walk it
 * backwards. Reading a resource creates the controls, and bindControls then binds the background
 * picture and attaches them. Damage collects in a region until takeUpdateRegion fetches it. The
 * host is optional, and its absence is handled at each call. A control may leave during an event,
 * so raw pointers to it are dropped on the way out and event loops walk copies.
 */
#include "vgl/Form.h"

#include "vgl/Picture.h"
#include "vgl/ResourceCache.h"

#include "gp/BinaryStream.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vgl {

namespace {

constexpr uint32_t kOldestLayoutVersion = 3; // versions up to this one use the old entry layout
constexpr uint32_t kPictureOnlyVersion = 1;
// From this version on, the header carries the form's width and height after the background.
constexpr uint32_t kSizedVersion = 3;
// Old-layout control records below this version are looked up by the last part of their path;
// later ones by the full name.
constexpr uint32_t kFullNameRecordVersion = 4;

struct FormKind {
    std::string name;
    FormFactory factory;
};

std::vector<FormKind>& formKinds()
{
    // A function-local static is built on first use, so kinds registered during static
    // initialisation already find the list.
    static std::vector<FormKind> kinds;
    return kinds;
}

// Sizes can come straight from a resource, so zero and negative ones are turned into the empty
// rectangle here.
Rect sizeRect(int32_t w, int32_t h)
{
    return (w < 1 || h < 1) ? Rect{} : Rect{0, 0, w, h};
}

// The file name and extension of a path written with either separator.
std::string lastPathComponent(const std::string& path)
{
    // "forms\main/ok.ctl" gives "ok.ctl"; a path that ends in a separator gives an empty name.
    const size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

const char* formResultText(FormResult result)
{
    switch (result) {
    case FormResult::Ok: return "ok";
    case FormResult::Truncated: return "the form resource ends early";
    case FormResult::UnsupportedVersion: return "the form resource has a version this program does not read";
    case FormResult::UnknownKind: return "the form resource names a control kind this program does not know";
    case FormResult::BadControlRecord: return "a control of the form resource has a record it does not read";
    case FormResult::BadStringLength: return "a text of the form resource has a length no text can have";
    case FormResult::MissingResource: return "there is no such form resource";
    case FormResult::NoResourceContext: return "the form has no resources to load from";
    }
    return "unknown form result";
}

Form::Form()
{
    mBackground.setMode(BackgroundElement::kSolid);
    mBackground.setColour(kDefaultColour);
}

Form::~Form()
{
    // With the host cleared first, nothing in the teardown below calls back into it.
    mHost = nullptr;
    unbindControls();
    while (!mControls.empty()) {
        Control* c = mControls.back();
        // The control leaves the list before detach, so code run by detach no longer finds it in
        // the form.
        mControls.pop_back();
        c->detach();
        delete c;
    }
}

// True means that the resource was found, not that it was read completely; the read result has to
// be checked separately. The resource id stays -1 when nothing could be opened.
bool Form::loadFromResource(int32_t frmId)
{
    mResourceId = -1;
    removeAllControls();
    // Clears mBound, so that bindControls further down attaches the controls that were read while
    // unbound.
    unbindControls();
    if (!mResourceContext)
        return readFailed(FormResult::NoResourceContext, -1);
    std::unique_ptr<BinaryStream> in = mResourceContext->openResource(static_cast<uint32_t>(frmId), "FRM");
    if (!in)
        return readFailed(FormResult::MissingResource, -1);
    // A damaged resource keeps the controls read before the damage; the
    // result says where and why it stopped.
    read(*in);
    in.reset();
    mResourceId = frmId;
    bindControls();
    return true;
}

// A fixed-size form takes the new size as it is and leaves its controls alone; a resizable one is
// held to its minimum and moves them by their anchors.
void Form::setSize(Point size)
{
    if (size.x == mWidth && size.y == mHeight)
        return;
    if (!mResizable) {
        mWidth = size.x;
        mHeight = size.y;
    } else {
        size.x = std::max(size.x, mMinWidth);
        size.y = std::max(size.y, mMinHeight);
        // Clamping can bring back the current size: a form at its minimum width of 200 asked for
        // 150 stays at 200, and nothing needs a repaint.
        if (size.x == mWidth && size.y == mHeight)
            return;
        const Point old{mWidth, mHeight};
        mWidth = size.x;
        mHeight = size.y;
        layoutControls(old);
    }
    invalidateAll();
    layoutChanged();
}

void Form::setActive(bool on)
{
    // Deactivating drops the pointer state silently: the hovered control gets no kMouseLeave from
    // here.
    mActive = on;
    if (!on) {
        clearFocus();
        releaseCursor();
        mHit = nullptr;
        mHover = nullptr;
    }
}

void Form::setNaturalSize(Point size)
{
    mNaturalWidth = size.x;
    mNaturalHeight = size.y;
}

// False leaves region untouched and means that the form covers nothing for certain. True can still
// come with an empty region, when the form has no area.
bool Form::opaqueRegion(Region& region) const
{
    if (mTransparent)
        return false;
    region.clear();
    const Rect r = sizeRect(mWidth, mHeight);
    if (!r.isEmpty())
        region.setRect(r);
    return true;
}

void Form::bindControls()
{
    const bool wasBound = mBound;
    // The picture has to be bound first, because the transparency and the fitted size below both
    // depend on it.
    mBackground.bind(pictureCache());
    const Picture* picture = mBackground.picture().picture();
    switch (mBackground.mode()) {
    case BackgroundElement::kNone: mTransparent = true; break;
    // The top byte of the colour is its alpha: 0x80ffffff gives 0x80, below 0xff, so the form
    // counts as transparent.
    case BackgroundElement::kSolid: mTransparent = (mBackground.colour() >> 24) < 0xff; break;
    case BackgroundElement::kFrame:
    case BackgroundElement::kNinePart: mTransparent = picture && picture->transparent(); break;
    default: mTransparent = false; break;
    }
    Rect fitted{0, 0, mWidth, mHeight};
    mBackground.fitToPicture(fitted);
    mWidth = static_cast<int32_t>(fitted.width());
    mHeight = static_cast<int32_t>(fitted.height());
    // A fixed-size form has its natural and minimum size follow the fitted one; a resizable form
    // keeps the values it was given.
    if (!mResizable) {
        mNaturalWidth = mMinWidth = mWidth;
        mNaturalHeight = mMinHeight = mHeight;
    }
    if (mHost)
        mHost->updatePaneRect(this);
    mBound = true;
    // Controls added while the form was bound were attached by addControl, so only the change from
    // unbound to bound attaches the list.
    if (!wasBound)
        for (Control* c : mControls)
            c->attach(this);
    layoutChanged();
}

// Drops the pointer state, key focus and background picture, but the controls stay in the list and
// are not detached.
void Form::unbindControls()
{
    mFocus = mHover = mHit = mCursorControl = nullptr;
    for (Control* c : mControls)
        if (c->hasKeyFocus())
            requestKeyFocus(c, false);
    mBackground.release(pictureCache());
    mBound = false;
}

void Form::invalidateRegion(const Region& region)
{
    Region::unite(mDirtyRegion, mDirtyRegion, region);
}

void Form::invalidateRect(const Rect& r)
{
    if (!r.isEmpty())
        mDirtyRegion.unite(r);
}

// Hands over the damage gathered since the last call and resets it; the result tells whether there
// is anything to repaint.
bool Form::takeUpdateRegion(Region& out)
{
    if (mFullRedraw) {
        mFullRedraw = false;
        mDirtyRegion.clear();
        // A full redraw already covers the controls, so their flags are fetched and discarded;
        // otherwise they would be painted a second time on the next call.
        for (Control* c : mControls)
            c->takeDirtyFlags();
        out.clear();
        const Rect r = sizeRect(mWidth, mHeight);
        if (!r.isEmpty())
            out.setRect(r);
        return !out.isEmpty();
    }
    Region::moveFrom(out, mDirtyRegion);
    Region area;
    for (Control* c : mControls)
        if (c->getUpdateRect(area, c->takeDirtyFlags()))
            Region::unite(out, out, area);
    return !out.isEmpty();
}

// Keeps the list sorted by layer, with a new control on top of its equals: adding layer 1 to
// layers 1, 1, 3 puts it third. The other methods count on this order for painting and for finding
// the topmost control.
void Form::insertByLayer(Control* control)
{
    if (mControls.empty() || control->layer() >= mControls.back()->layer()) {
        mControls.push_back(control);
        return;
    }
    auto at = std::find_if(mControls.begin(), mControls.end(),
                           [&](const Control* c) { return c->layer() > control->layer(); });
    mControls.insert(at, control);
}

// The form takes ownership and will delete the control unless removeControl or releaseControl
// takes it out first. Null is ignored.
void Form::addControl(Control* control)
{
    if (!control)
        return;
    // Whatever state the control arrives with, also one read from a resource, it is set to enabled
    // and visible here.
    control->setEnabled(true);
    control->setVisible(true);
    insertByLayer(control);
    if (mBound)
        control->attach(this);
    control->invalidate(0);
    layoutChanged();
}

// Moves a control to the top of its own layer only. With A, B, C on layer 1 and D on layer 2,
// raising A gives B, C, A, D.
void Form::raiseControl(Control* control)
{
    auto it = std::find(mControls.begin(), mControls.end(), control);
    if (it == mControls.end())
        return;
    auto next = std::next(it);
    if (next == mControls.end() || (*next)->layer() != control->layer())
        return;
    // Erasing from a std::list leaves other iterators valid, so next can still be used as the
    // start of the search.
    mControls.erase(it);
    auto at = std::find_if(next, mControls.end(), [&](const Control* c) { return c->layer() != control->layer(); });
    mControls.insert(at, control);
    control->invalidate(0);
}

// Drops every pointer the form keeps to a control that leaves it, so that no
// later event reaches a removed (or deleted) control.
void Form::forgetControl(Control* control)
{
    if (mHover == control)
        mHover = nullptr;
    if (mHit == control)
        mHit = nullptr;
    // Goes through releaseCursor instead of just clearing the pointer, so the host also resets the
    // cursor it shows.
    if (mCursorControl == control)
        releaseCursor();
    if (control->hasKeyFocus())
        requestKeyFocus(control, false);
    if (mFocus == control)
        clearFocus();
    mTimers.remove_if([&](const Timer& t) { return t.control == control; });
}

// The caller owns the returned control. If ids repeat, the lowest match is taken, while
// controlById finds the topmost one.
Control* Form::removeControl(int32_t id)
{
    auto it = std::find_if(mControls.begin(), mControls.end(), [&](const Control* c) { return c->id() == id; });
    return it == mControls.end() ? nullptr : takeOut(it);
}

// Takes the control out without deleting it; the caller becomes the owner. False when it is not in
// this form.
bool Form::releaseControl(Control* control)
{
    auto it = std::find(mControls.begin(), mControls.end(), control);
    return it != mControls.end() && takeOut(it);
}

Control* Form::takeOut(std::list<Control*>::iterator at)
{
    Control* control = *at;
    // Runs while the control is still attached and listed, so key focus can be given up through
    // the form. The rectangle is also read before detach, to repaint what lay underneath.
    forgetControl(control);
    const Rect r = control->rect();
    control->detach();
    mControls.erase(at);
    invalidateRect(r);
    layoutChanged();
    return control;
}

void Form::deleteControl(int32_t id)
{
    delete removeControl(id);
}

// Deletes the controls, unlike removeControl. The whole form is marked for redraw, so no
// rectangles are gathered one by one.
void Form::removeAllControls()
{
    invalidateAll();
    mHit = mHover = nullptr;
    if (mCursorControl)
        releaseCursor();
    clearFocus();
    // Timers hold raw control pointers and have to go before the controls are deleted.
    mTimers.clear();
    while (!mControls.empty()) {
        Control* c = mControls.back();
        mControls.pop_back();
        if (c->hasKeyFocus())
            requestKeyFocus(c, false);
        c->detach();
        delete c;
    }
    layoutChanged();
}

// To be called after the control's layer has changed: the list is out of order at that one place,
// and reinserting puts the control on top of its new layer.
void Form::relayerControl(Control* control)
{
    auto it = std::find(mControls.begin(), mControls.end(), control);
    if (it == mControls.end())
        return;
    mControls.erase(it);
    insertByLayer(control);
    layoutChanged();
}

void Form::controlEnabledChanged(Control* control)
{
    checkControlState(control);
    if (mHost)
        mHost->controlEnabledChanged(control);
}

void Form::controlVisibleChanged(Control* control)
{
    // A hidden control does not repaint itself; what lies under it must, or
    // its last picture stays on the screen.
    if (!control->isVisible())
        invalidateRect(control->rect());
    checkControlState(control);
    layoutChanged();
    if (mHost)
        mHost->controlVisibleChanged(control);
}

void Form::requestKeyFocus(Control* control, bool on)
{
    if (mHost)
        mHost->requestKeyFocus(control, this, on);
}

// Without a host nobody competes for the keys, so the request is answered as granted.
bool Form::requestKeyGrab(Control* control, bool on)
{
    return mHost ? mHost->requestKeyGrab(control, on) : on;
}

void Form::setCursorControl(Control* control, int32_t cursorId)
{
    // Remembers which control set the cursor, so that the cursor can be released when that control
    // is hidden, disabled or removed.
    mCursorControl = control;
    if (mHost)
        mHost->setCursor(this, cursorId);
}

void Form::releaseCursor()
{
    if (!mCursorControl)
        return;
    mCursorControl = nullptr;
    if (mHost)
        mHost->clearCursor();
}

void Form::notifyLayoutChanged()
{
    for (Control* c : mControls)
        c->formLayoutChanged();
}

// Paints back to front over the background. Each control gets only the part of the region inside
// its rectangle, and those fully outside are skipped.
bool Form::draw(Picture& picture, const Region& region)
{
    drawBackground(picture, region);
    for (Control* c : mControls) {
        if (!c->isVisible() || region.classifyRect(c->rect()) == Region::Classification::Outside)
            continue;
        Region part;
        Region::intersect(part, region, c->rect().isEmpty() ? Region() : Region(c->rect()));
        c->paint(picture, part);
    }
    return true;
}

// Returns false so that callers can record the failure and leave in one statement. Entry -1 stands
// for a failure outside the control entries.
bool Form::readFailed(FormResult result, int32_t entry)
{
    mLastReadResult = result;
    mLastReadEntry = entry;
    return false;
}

bool Form::read(BinaryStream& in)
{
    mLastReadResult = FormResult::Ok;
    mLastReadEntry = -1;
    const uint32_t version = in.readUInt32();
    if (!streamIsGood(in))
        return readFailed(FormResult::Truncated, -1);
    if (version == 0 || version > kFormVersion)
        return readFailed(FormResult::UnsupportedVersion, -1);
    // Version 1 has no background record, only a picture id. The setters used here may bind the
    // form already, in which case the controls read below are attached as they are added.
    if (version == kPictureOnlyVersion) {
        const int32_t pictureId = in.readInt32();
        setBackgroundMode(BackgroundElement::kFrame);
        setBackgroundPicture(pictureId);
    } else {
        if (!mBackground.read(in))
            return readFailed(FormResult::Truncated, -1);
        if (version >= kSizedVersion) {
            mWidth = static_cast<int32_t>(in.readUInt32());
            mHeight = static_cast<int32_t>(in.readUInt32());
        }
    }
    const uint32_t count = in.readUInt32();
    if (!streamIsGood(in))
        return readFailed(FormResult::Truncated, -1);
    // The old controls go only after the header was read, so a failure above keeps them, though
    // background and size may have changed by then.
    removeAllControls();
    for (uint32_t i = 0; i < count; ++i) {
        // The entry number is reported as a signed value, so higher indexes are capped at
        // INT32_MAX.
        const int32_t entry = static_cast<int32_t>(std::min<uint32_t>(i, INT32_MAX));
        FormResult result = FormResult::Ok;
        // A std::length_error thrown while an entry is read counts as a bad text length; other
        // exceptions pass on to the caller.
        try {
            result = readControl(in, version <= kOldestLayoutVersion);
        } catch (const std::length_error&) {
            result = FormResult::BadStringLength;
        }
        if (result != FormResult::Ok)
            return readFailed(result, entry);
    }
    return true;
}

// Reads one entry and adds its control. Until addControl takes over, the unique_ptr owns the
// control, so each early return deletes it.
FormResult Form::readControl(BinaryStream& in, bool oldLayout)
{
    int32_t id = 0;
    Rect r;
    std::unique_ptr<Control> control;
    std::string subKind;
    if (!oldLayout) {
        // Skips the marker that write puts before each entry; its value is not checked.
        in.readUInt32();
        id = in.readInt32();
        const std::string kind = in.readString();
        subKind = in.readString();
        if (!streamIsGood(in))
            return FormResult::Truncated;
        // The sub-kind is the more specific name and is tried first; if no control can be made
        // from it, the plain kind is used.
        if (!subKind.empty())
            control.reset(createControlByKind(subKind));
        if (!control)
            control.reset(createControlByKind(kind));
        if (control && !subKind.empty())
            control->setSubKind(subKind);
    } else {
        id = in.readInt32();
        r.x1 = in.readInt32();
        r.y1 = in.readInt32();
        r.x2 = in.readInt32();
        r.y2 = in.readInt32();
        ByteStream* bytes = in.stream();
        // The record's version and name are only peeked at to choose the kind. The control's own
        // read expects them again, so the stream goes back to this position below.
        const int position = bytes ? bytes->tell() : -1;
        const uint32_t recordVersion = in.readUInt32();
        std::unique_ptr<char[]> name = in.readShortString();
        if (!streamIsGood(in) || position < 0)
            return FormResult::Truncated;
        const std::string fileName = name.get();
        control.reset(
            createControlByKind(recordVersion < kFullNameRecordVersion ? lastPathComponent(fileName) : fileName));
        bytes->seek(position, 0);
    }
    if (!control)
        return FormResult::UnknownKind;
    if (!control->read(in))
        return streamIsGood(in) ? FormResult::BadControlRecord : FormResult::Truncated;
    if (!streamIsGood(in))
        return FormResult::Truncated;
    // Set after the control's own read, so the entry's id, and in the old layout its rectangle,
    // have the last word.
    control->setId(id);
    if (oldLayout)
        control->setRect(r);
    addControl(control.release());
    return FormResult::Ok;
}

// Writes the newest layout, whatever version the form was read from.
bool Form::write(BinaryStream& out) const
{
    out.writeUInt32(kFormVersion);
    mBackground.write(out);
    out.writeUInt32(static_cast<uint32_t>(mWidth));
    out.writeUInt32(static_cast<uint32_t>(mHeight));
    uint32_t count = 0;
    // Controls with a negative id are not saved. This count and the loop below must use the same
    // test, or a reader would expect the wrong number of entries: ids 5, -1, 8 give 2.
    for (const Control* c : mControls)
        count += c->id() >= 0 ? 1 : 0;
    out.writeUInt32(count);
    for (const Control* c : mControls) {
        if (c->id() < 0)
            continue;
        if (!streamIsGood(out))
            return false;
        out.writeUInt32(kEntryMarker);
        out.writeUInt32(static_cast<uint32_t>(c->id()));
        out.writeString(c->kind());
        out.writeString(c->subKind());
        c->write(out);
    }
    return streamIsGood(out);
}

// Without a host the form has no place on the screen or in a window, so this and the three
// conversions below return their input unchanged.
Point Form::pointToScreen(Point p) const
{
    return mHost ? mHost->pointToScreen(this, p) : p;
}

Point Form::pointToWindow(Point p) const
{
    return mHost ? mHost->pointToWindow(this, p) : p;
}

Rect Form::rectToScreen(const Rect& r) const
{
    return mHost ? mHost->rectToScreen(this, r) : r;
}

Rect Form::rectToWindow(const Rect& r) const
{
    return mHost ? mHost->rectToWindow(this, r) : r;
}

// Finds the topmost enabled control at the point that has a user value of 0 or more. Controls with
// a negative value are not returned themselves, but a container among them is searched inside.
Control* Form::controlAt(int32_t x, int32_t y) const
{
    for (auto it = mControls.rbegin(); it != mControls.rend(); ++it) {
        Control* c = *it;
        if (!c->isEnabled() || !c->rect().containsPoint(x, y))
            continue;
        if (c->userValue() >= 0)
            return c;
        if (FormContainer* inner = c->asContainer())
            if (Control* found = inner->controlAt(x, y))
                return found;
    }
    return nullptr;
}

Control* Form::findByUserValue(int32_t value) const
{
    // -1 never matches, since it would find controls without a value of their own; other negative
    // values are compared as usual.
    if (value == -1)
        return nullptr;
    for (auto it = mControls.rbegin(); it != mControls.rend(); ++it) {
        Control* c = *it;
        if (c->userValue() < 0) {
            if (FormContainer* inner = c->asContainer())
                if (Control* found = inner->findByUserValue(value))
                    return found;
        }
        if (c->userValue() == value)
            return c;
    }
    return nullptr;
}

bool Form::handleEvent(uint32_t code, void* data)
{
    if (code == kTimerTickEvent) {
        tickTimers(data);
        return true;
    }
    if (isMouseEvent(code))
        return routeMouseEvent(code, data);
    // Keys go from the topmost control down and stop at the first one that handles them.
    if (isKeyEvent(code)) {
        for (auto it = mControls.rbegin(); it != mControls.rend(); ++it)
            if ((*it)->isVisible() && (*it)->isEnabled() && (*it)->dispatchEvent(code, data))
                return true;
        return false;
    }
    if (code == kCommit) {
        // The control is kept in a local because its handler may change mFocus. The commit counts
        // as handled even when no control has the focus.
        if (Control* f = mFocus) {
            f->dispatchEvent(code, data);
            clearFocus();
        }
        return true;
    }
    if (code == kDragOver) {
        const auto* drag = static_cast<const DragInfo*>(data);
        if (!drag)
            return false;
        for (auto it = mControls.rbegin(); it != mControls.rend(); ++it) {
            Control* c = *it;
            if (c->isVisible() && c->isEnabled() && c->rect().containsPoint(drag->x, drag->y) &&
                c->dispatchEvent(code, data))
                return true;
        }
        return false;
    }
    if (code == kDrop)
        return false;
    bool handled = false;
    // A control may leave the form while handling; walk a copy.
    const std::vector<Control*> order(mControls.rbegin(), mControls.rend());
    // Other events reach each visible control still in the form, even after one has handled them:
    // the dispatch stands left of ||, so it is not skipped.
    for (Control* c : order)
        if (std::find(mControls.begin(), mControls.end(), c) != mControls.end() && c->isVisible())
            handled = c->dispatchEvent(code, data) || handled;
    return handled;
}

bool Form::routeMouseEvent(uint32_t code, void* data)
{
    if (code == kMouseLeave) {
        if (mHover) {
            mHover->dispatchEvent(kMouseLeave, data);
            mHover = nullptr;
            mHit = nullptr;
        }
        if (mCursorControl)
            releaseCursor();
        return false;
    }
    if (code != kMouseButton && code != kMouseMove && code != kMouseWheel)
        return false;
    // The focus control receives button, move and wheel events wherever the pointer is; hover
    // stays as it was meanwhile.
    if (mFocus)
        return mFocus->dispatchEvent(code, data);
    if (!data)
        return false;
    // Every mouse record begins with x and y.
    const auto* at = static_cast<const MouseMoveEvent*>(data);
    const int32_t x = at->x;
    const int32_t y = at->y;
    // mHit is a member, not a local, so that a control hidden, disabled or removed by a handler is
    // cleared from it during the loop.
    mHit = nullptr;
    bool handled = false;
    const std::vector<Control*> order(mControls.rbegin(), mControls.rend());
    for (Control* c : order) {
        if (std::find(mControls.begin(), mControls.end(), c) == mControls.end())
            continue;
        if (!c->isEnabled() || !c->rect().containsPoint(x, y))
            continue;
        // The topmost control under the pointer becomes the hover target, even if it ignores the
        // event and a lower one handles it.
        if (!mHit)
            mHit = c;
        if (c->dispatchEvent(code, data)) {
            handled = true;
            break;
        }
    }
    // The old control is told of the leave before the new one of the enter, and its cursor is
    // released in between, so the new control can set its own.
    if (mHit != mHover) {
        if (mHover) {
            mHover->dispatchEvent(kMouseLeave, data);
            if (mCursorControl)
                releaseCursor();
        }
        if (mHit)
            mHit->dispatchEvent(kMouseEnter, data);
        mHover = mHit;
    }
    mHit = nullptr;
    return handled;
}

void Form::tickTimers(void* data)
{
    // Collect first: a control's timer may add or remove timers.
    std::vector<Control*> due;
    std::vector<int32_t> keys;
    for (Timer& t : mTimers) {
        // A timer with ticks = 2 counts 2 to 1, 1 to 0, and fires on the third tick event; with 0
        // it fires on each one.
        if (t.countdown > 0) {
            --t.countdown;
            continue;
        }
        t.countdown = t.ticks;
        due.push_back(t.control);
        keys.push_back(t.key);
    }
    for (size_t i = 0; i < due.size(); ++i) {
        // An earlier handler in this round may have removed the timer or deleted its control, so
        // the pair is looked up again before the pointer is used.
        const bool stillThere = std::any_of(mTimers.begin(), mTimers.end(), [&](const Timer& t) {
            return t.control == due[i] && t.key == keys[i];
        });
        if (stillThere)
            due[i]->dispatchEvent(kTimerTickEvent, data);
    }
}

void Form::layoutControls(Point oldSize)
{
    const int32_t dw = mWidth - oldSize.x;
    const int32_t dh = mHeight - oldSize.y;
    // Halving each size separately keeps centred controls from drifting: growing 100 to 101 to 102
    // moves them 0, then 1, while halving each difference would give 0 both times.
    const int32_t hw = mWidth / 2 - oldSize.x / 2;
    const int32_t hh = mHeight / 2 - oldSize.y / 2;
    // setRect may run control code that changes the list, so a copy is walked.
    const std::vector<Control*> all(mControls.begin(), mControls.end());
    for (Control* c : all) {
        const int32_t a = c->anchor();
        Rect r = c->rect();
        bool changed = false;
        // The low four bits anchor horizontally, the bits above them vertically: 1 stretches, 2
        // follows the far edge, 3 follows the middle. Anchor 0x21, from 200 x 100 to 260 x 150,
        // widens the control by 60 and moves it down by 50.
        switch (a & 15) {
        case 1: r.x2 += dw; changed = true; break;
        case 2: r.x1 += dw; r.x2 += dw; changed = true; break;
        case 3: r.x1 += hw; r.x2 += hw; changed = true; break;
        default: break;
        }
        if (a > 15) {
            switch (a >> 4) {
            case 1: r.y2 += dh; changed = true; break;
            case 2: r.y1 += dh; r.y2 += dh; changed = true; break;
            case 3: r.y1 += hh; r.y2 += hh; changed = true; break;
            default: break;
            }
        }
        if (changed)
            c->setRect(r);
    }
}

void Form::drawBackgroundPart(Picture& picture, const Rect& area, const Rect& clip)
{
    mBackground.draw(picture, area, 0, clip);
}

void Form::drawBackground(Picture& picture, const Region& region)
{
    // The area is the whole form for each clip rectangle, so the background keeps its place
    // however small the repainted part is.
    const Rect area{0, 0, mWidth, mHeight};
    auto rects = region.rects();
    // A region that lists no rectangles but is not empty is painted through its bounds.
    if (rects.empty()) {
        if (!region.isEmpty())
            drawBackgroundPart(picture, area, region.bounds());
        return;
    }
    for (const Rect& q : rects)
        drawBackgroundPart(picture, area, q);
}

Control* Form::controlById(int32_t id) const
{
    for (auto it = mControls.rbegin(); it != mControls.rend(); ++it)
        if ((*it)->id() == id)
            return *it;
    return nullptr;
}

void Form::setFocus(Control* control)
{
    if (control == mFocus)
        return;
    // The previous focus is given up first, so the host hears of the clearing before it gets the
    // new focus pane.
    clearFocus();
    mFocus = control;
    if (mHost)
        mHost->setFocusPane(this);
}

void Form::clearFocus()
{
    if (!mFocus)
        return;
    // Cleared before the host is called, so a call back into clearFocus returns at once.
    mFocus = nullptr;
    if (mHost)
        mHost->clearFocusPane();
}

// A hidden or disabled control loses focus, hover, hit and cursor. Its timers stay, unlike in
// forgetControl, because it remains in the form.
void Form::checkControlState(Control* control)
{
    if (control->isVisible() && control->isEnabled())
        return;
    if (mFocus == control)
        clearFocus();
    if (mHover == control)
        mHover = nullptr;
    if (mHit == control)
        mHit = nullptr;
    if (mCursorControl == control)
        releaseCursor();
}

void Form::layoutChanged()
{
    // An opaque form covers its rectangle whatever its controls do, so the host needs to know of
    // layout changes only for a transparent one.
    if (mHost && mTransparent)
        mHost->formChanged(this);
}

// The same control and key added twice make two timers; removeTimer then takes away only the
// first.
void Form::addTimer(Control* control, int32_t key, int32_t ticks)
{
    mTimers.push_back({control, key, ticks, ticks});
}

void Form::removeTimer(Control* control, int32_t key)
{
    auto it = std::find_if(mTimers.begin(), mTimers.end(),
                           [&](const Timer& t) { return t.control == control && t.key == key; });
    if (it != mTimers.end())
        mTimers.erase(it);
}

void Form::setResizable(bool on, Point minimum)
{
    mResizable = on;
    // A fixed-size form has its current size as its minimum, and the minimum passed in is ignored.
    mMinWidth = on ? minimum.x : mWidth;
    mMinHeight = on ? minimum.y : mHeight;
}

void Form::setBackgroundMode(int32_t mode)
{
    if (mBackground.setMode(mode)) {
        // Transparency and size are derived from the background mode, so they are worked out again
        // when setMode returns true.
        bindControls();
        invalidateAll();
    }
}

void Form::setBackgroundPicture(int32_t id)
{
    // Tells whether a picture is held, not whether the form is bound. If none is held, only the id
    // is stored, and the picture waits for the next bindControls.
    const bool wasBound = mBackground.picture().picture() != nullptr;
    if (wasBound)
        mBackground.release(pictureCache());
    mBackground.setPictureId(id);
    if (wasBound) {
        bindControls();
        invalidateAll();
    }
}

PictureCache* Form::pictureCache() const
{
    return mResourceContext ? mResourceContext->pictureCache() : nullptr;
}

FontCache* Form::fontCache() const
{
    return mResourceContext ? mResourceContext->fontCache() : nullptr;
}

// Names are not checked for repeats; createFormByKind uses the first match, so a later
// registration under the same name has no effect.
void registerFormKind(const std::string& name, FormFactory factory)
{
    formKinds().push_back({name, std::move(factory)});
}

Form* createFormByKind(const std::string& name)
{
    for (const FormKind& k : formKinds())
        if (k.name == name)
            return k.factory();
    return nullptr;
}

void clearFormKinds()
{
    formKinds().clear();
}

} // namespace vgl
