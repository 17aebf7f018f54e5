/*
 * Draws a form's passive controls: text over a background, a flat colour, a frame picked from a
 * picture strip, and a plot of column values. registerKind() ties kind names to factories; read()
 * then loads the stored properties, attach() binds pictures and works out what depends on them,
 * and draw() paints from that state until detach() lets the pictures go. Setters skip invalidate()
 * when nothing changed, so repeating a value costs no repaint. Every stream block is the base
 * class's part, a version word and the control's own fields, so read() and write() must change
 * together.
 */
#include "vgl/Label.h"

#include "vgl/Picture.h"
#include "vgl/ResourceCache.h"

#include "gp/BinaryStream.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vgl {

// ---------------------------------------------------------------- Label

void Label::registerKind()
{
    registerControlKind("Label", [] { return new Label; });
}

Label::Label()
{
    setLayer(0);
    mLook.setMode(BackgroundElement::kSolid);
    mLook.setColour(BackgroundElement::kDefaultColour);
}

// Hands a copy of the rectangle to the look and stores the result, so the control takes the size
// the look settles on.
void Label::refit()
{
    Rect r = rect();
    mLook.fitToPicture(r);
    setRect(r);
}

void Label::attach(Form* owner)
{
    Control::attach(owner);
    bindElement(mLook);
    // The fit comes after the binding because it depends on the look's picture.
    refit();
}

void Label::detach()
{
    unbindElement(mLook);
    Control::detach();
}

void Label::draw(Picture& picture)
{
    // Without an active clip the whole rectangle is passed, so the look always gets a real area to
    // limit itself to.
    mLook.draw(picture, rect(), 0, picture.clipActive() ? picture.clip() : rect());
}

bool Label::read(BinaryStream& in)
{
    if (!Control::read(in))
        return false;
    in.readUInt32(); // the version: one layout so far
    return mLook.read(in) && streamIsGood(in);
}

bool Label::write(BinaryStream& out) const
{
    Control::write(out);
    out.writeUInt32(kVersion);
    mLook.write(out);
    return streamIsGood(out);
}

void Label::setText(const std::string& text)
{
    // The look reports whether the text took effect; refit() runs before invalidate() so that the
    // repaint is asked for with the final rectangle.
    if (mLook.setText(text)) {
        refit();
        invalidate();
    }
}

void Label::setBackgroundMode(int32_t mode)
{
    if (mLook.setMode(mode)) {
        refit();
        invalidate();
    }
}

void Label::setBackgroundColour(uint32_t colour)
{
    if (mLook.setColour(colour)) {
        refit();
        invalidate();
    }
}

// ---------------------------------------------------------------- ShadeArea

void ShadeArea::registerKind()
{
    // Either name yields the same class; kindName() reports the first.
    registerControlKind("ShadeArea", [] { return new ShadeArea; });
    registerControlKind("Shade Area", [] { return new ShadeArea; });
}

ShadeArea::ShadeArea()
{
    setLayer(4);
}

void ShadeArea::draw(Picture& picture)
{
    picture.fillArea(rect(), mColour);
}

bool ShadeArea::read(BinaryStream& in)
{
    // Unlike Label, this control rejects a version other than its own, and then keeps the colour
    // it had.
    if (!Control::read(in) || in.readUInt32() != kVersion)
        return false;
    mColour = in.readUInt32();
    return streamIsGood(in);
}

bool ShadeArea::write(BinaryStream& out) const
{
    Control::write(out);
    out.writeUInt32(kVersion);
    out.writeUInt32(mColour);
    return streamIsGood(out);
}

void ShadeArea::setColour(uint32_t colour)
{
    if (colour != mColour) {
        mColour = colour;
        invalidate();
    }
}

// ---------------------------------------------------------------- LevelMonitor

void LevelMonitor::registerKind()
{
    registerControlKind("LevelMonitor", [] { return new LevelMonitor; });
    registerControlKind("levelMonitor.dll", [] { return new LevelMonitor; });
}

// Without a picture draw() paints nothing, so the control counts as transparent and what lies
// behind it must be drawn.
bool LevelMonitor::isTransparent() const
{
    return !mPicture.picture() || mPicture.picture()->transparent();
}

// Splits the strip into level frames followed by peak frames, then sizes the control to one frame.
// The split needs the bound picture, because the frame count comes from it; the stored data holds
// just the number of peak frames.
void LevelMonitor::attach(Form* owner)
{
    Control::attach(owner);
    bindPicture(mPicture);
    const Picture* p = mPicture.picture();
    if (p) {
        const uint32_t frames = p->frameCount();
        // A strip of 12 frames with 2 peak frames leaves 10 for the level. The guard stops the
        // unsigned subtraction from wrapping when more peak frames are stored than the strip has;
        // the peak count is then cut to the strip's length, so both parts never exceed it.
        mLevelFrames = frames > mPeakFrames ? frames - mPeakFrames : 0;
        mPeakFrames = std::min(mPeakFrames, frames);
    } else {
        mLevelFrames = 0;
        mPeakFrames = 0;
    }
    // The indices must follow the new split, or draw() could ask for frames that the strip does
    // not have.
    computeIndices();
    if (p) {
        const Rect fitted = Rect::fromSize(rect().x1, rect().y1, p->frameWidth(), p->frameHeight());
        if (!(fitted == rect()))
            setRect(fitted);
    }
}

void LevelMonitor::detach()
{
    unbindPicture(mPicture);
    Control::detach();
}

// Maps the values onto frame numbers by scaling in 64 bits, so the product cannot overflow. With
// 10 level frames and a full scale of 255, level 128 gives 1280 / 255 = frame 5.
void LevelMonitor::computeIndices()
{
    const uint64_t scale = std::max(mFullScale, 1u);
    mLevelIndex = static_cast<uint32_t>(uint64_t{mLevel} * mLevelFrames / scale);
    // A level at full scale lands one past the end: 255 * 10 / 255 is 10, which becomes frame 9.
    // The zero test keeps the subtraction from wrapping on an empty range.
    if (mLevelFrames > 0 && mLevelIndex >= mLevelFrames)
        mLevelIndex = mLevelFrames - 1;
    mPeakIndex = static_cast<uint32_t>(uint64_t{mPeakFrames} * mPeak / scale);
    if (mPeakFrames > 0 && mPeakIndex >= mPeakFrames)
        mPeakIndex = mPeakFrames - 1;
}

void LevelMonitor::draw(Picture& picture)
{
    const Picture* p = mPicture.picture();
    if (!p)
        return;
    if (mLevelFrames > 0)
        picture.drawFrame(rect().x1, rect().y1, *p, mLevelIndex);
    // Peak frames sit behind the level frames in the strip, hence the offset. The peak is painted
    // second and at the same place, so it lies over the level frame.
    if (mPeakFrames > 0)
        picture.drawFrame(rect().x1, rect().y1, *p, mLevelFrames + mPeakIndex);
}

// Accepts two layouts. Words read without being stored still have to be consumed, since the fields
// after them are found by position alone. The full scale goes through its setter so that a stored
// 0 becomes 1.
bool LevelMonitor::read(BinaryStream& in)
{
    if (!Control::read(in))
        return false;
    const uint32_t version = in.readUInt32();
    if (version == 3) {
        in.readUInt32();
        mPicture.setId(in.readInt32());
        setFullScale(in.readUInt32());
        mPeakFrames = in.readUInt32();
    } else if (version == 2) {
        in.readUInt32();
        mPicture.setId(in.readInt32());
        in.readUInt32();
        in.readUInt32();
        in.readUInt32();
        mPeakFrames = in.readUInt32();
        setFullScale(in.readUInt32());
        in.readUInt32();
    } else {
        return false;
    }
    return streamIsGood(in);
}

bool LevelMonitor::write(BinaryStream& out) const
{
    Control::write(out);
    out.writeUInt32(kVersion);
    // Fills the word that read() skips in this layout; without it the picture id and all that
    // follows would shift.
    out.writeUInt32(1);
    out.writeUInt32(static_cast<uint32_t>(mPicture.id()));
    out.writeUInt32(mFullScale);
    out.writeUInt32(mPeakFrames);
    return streamIsGood(out);
}

// Repaints only when a frame number changes, not with each new level. With 10 level frames and a
// full scale of 255, going from 128 to 129 stays on frame 5 and draws nothing.
void LevelMonitor::setLevel(uint32_t level)
{
    if (level == mLevel)
        return;
    mLevel = level;
    const uint32_t oldLevel = mLevelIndex, oldPeak = mPeakIndex;
    computeIndices();
    if (oldLevel != mLevelIndex || oldPeak != mPeakIndex)
        invalidate();
}

void LevelMonitor::setPicture(int32_t id)
{
    if (id == mPicture.id())
        return;
    setPictureId(mPicture, id);
    invalidate();
}

// ---------------------------------------------------------------- Scope

void Scope::registerKind()
{
    registerControlKind("Scope", [] { return new Scope; });
    registerControlKind("scope.dll", [] { return new Scope; });
}

Scope::Scope()
{
    mBackground.setMode(BackgroundElement::kNone);
}

// Gives each pixel column a starting value of half the height, so a new scope shows a level line
// and not an empty field. A height of 100 starts every column at 50; a negative width or height
// counts as 0.
void Scope::attach(Form* owner)
{
    Control::attach(owner);
    mBackground.bind(pictureCache());
    const int64_t w = std::clamp<int64_t>(rect().width(), 0, kMaxColumns);
    const int32_t middle = static_cast<int32_t>(std::max<int64_t>(rect().height(), 0) / 2);
    mValues.assign(static_cast<size_t>(w), middle);
}

void Scope::detach()
{
    mBackground.release(pictureCache());
    Control::detach();
}

// Values beyond the last column are ignored. The columns exist only after attach(), so an earlier
// call finds none, compares as equal and returns.
void Scope::setValues(const int32_t* values, size_t count)
{
    // The same values again draw nothing new: an idle form stays unpainted.
    const size_t n = std::min(count, mValues.size());
    if (std::equal(values, values + n, mValues.begin()))
        return;
    std::copy_n(values, n, mValues.begin());
    invalidate();
}

namespace {

// Squared distance from (px, py) to the segment from (ax, ay) to (bx, by).
double segmentDistanceSquared(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double length = dx * dx + dy * dy;
    // Projects the point onto the line and limits the result to 0..1, so that beyond either end
    // the distance is to the end point. A segment of zero length is treated as its start point,
    // which avoids a division by zero.
    const double t = length > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / length, 0.0, 1.0) : 0.0;
    const double ex = ax + t * dx - px, ey = ay + t * dy - py;
    return ex * ex + ey * ey;
}

} // namespace

// The curve is a smooth line through the column values: each pixel near it
// is covered by how close its centre lies to the nearest of the segments
// that meet its column, and blended once, so joints are not darker than the
// segments and a paint in pieces equals a whole one.
void Scope::drawCurve(Picture& picture, uint32_t colour) const
{
    const int32_t top = rect().y1;
    const int32_t bottom = rect().y2 - 1;
    const int64_t count = static_cast<int64_t>(mValues.size());
    const Rect area = (picture.clipActive() ? picture.clip() : rect()).intersected(rect());
    if (area.isEmpty() || count == 0 || bottom < top)
        return;
    const uint32_t alpha = colour >> 24;
    // Values count upwards from the bottom row while rows count downwards. In a control at row 0
    // with height 100, value 0 is row 99, value 99 is row 0, and 150 is held at row 0.
    auto rowOf = [&](int64_t k) {
        return double(std::clamp<int64_t>(int64_t{bottom} - mValues[size_t(k)], top, bottom));
    };
    auto valid = [&](int64_t k) { return k >= 0 && k < count && mValues[size_t(k)] != kNoValue; };
    // Turns the clip into a range of columns: a control at x 10 with a clip from 30 to 50 visits
    // columns 20 to 39. Neighbours outside that range are still read below, so the curve does not
    // break at the clip's edge.
    const int64_t first = std::max<int64_t>(0, int64_t{area.x1} - rect().x1);
    const int64_t last = std::min<int64_t>(count, int64_t{area.x2} - rect().x1);
    for (int64_t k = first; k < last; ++k) {
        if (!valid(k))
            continue;
        const int32_t x = static_cast<int32_t>(rect().x1 + k);
        const double y = rowOf(k);
        // The rows to visit span this column's point and those of its valid neighbours, because a
        // steep segment covers many rows within one column.
        double low = y, high = y;
        for (int64_t n : {k - 1, k + 1})
            if (valid(n)) {
                low = std::min(low, rowOf(n));
                high = std::max(high, rowOf(n));
            }
        const int32_t from = std::max(area.y1, static_cast<int32_t>(std::floor(low - kCurveWidth)));
        const int32_t to = std::min(area.y2 - 1, static_cast<int32_t>(std::ceil(high + kCurveWidth)));
        for (int32_t row = from; row <= to; ++row) {
            double nearest = std::numeric_limits<double>::max();
            for (int64_t n : {k - 1, k + 1})
                if (valid(n))
                    nearest = std::min(nearest, segmentDistanceSquared(x, row, x, y, double(x + (n - k)), rowOf(n)));
            if (!valid(k - 1) && !valid(k + 1))
                nearest = (row - y) * (row - y); // a point alone
            // Full cover up to 0.25 pixels from the line, falling to none at 1.25: at a distance
            // of 0.75 the result is 0.5. This reach is less than the kCurveWidth margin of the row
            // range, so no covered pixel is left out.
            const double cover = std::clamp(kCurveWidth / 2 + 0.5 - std::sqrt(nearest), 0.0, 1.0);
            const auto a = static_cast<uint32_t>(std::lround(alpha * cover));
            if (a > 0)
                picture.fillArea(x, row, 1, 1, a << 24 | (colour & 0xffffff));
        }
    }
}

void Scope::draw(Picture& picture)
{
    mBackground.draw(picture, rect(), 0, picture.clipActive() ? picture.clip() : rect());
    const int32_t h = static_cast<int32_t>(rect().height());
    if (h <= 0)
        return;
    const bool bars = mDrawMode == kBars || mDrawMode == kBarsAndCurve;
    if (bars || mDrawMode == kCentredBarsAndCurve) {
        const int32_t m = h / 2;
        for (size_t k = 0; k < mValues.size(); ++k) {
            const int32_t x = rect().x1 + static_cast<int32_t>(k);
            // Values above the control are cut to its top row, so a bar cannot start above the
            // rectangle.
            const int32_t v = std::min(mValues[k], h - 1);
            if (bars) {
                // A value of v fills v + 1 rows up to the bottom edge: 30 gives 31 rows. Zero and
                // kNoValue draw no bar.
                if (v > 0)
                    picture.drawVLine(x, rect().y2 - v - 1, v + 1, mColour);
            } else if (v > m) {
                // Above the middle the bar ends just before row m. For height 100, value 70 covers
                // rows 29 to 49, which is 70 + 50 + 1 - 100 = 21 rows.
                picture.drawVLine(x, rect().y2 - v - 1, v + m + 1 - h, mColour);
            } else if (v >= 0 && v < m) {
                // Below the middle the bar hangs from row m: for height 100, value 20 covers rows
                // 50 to 79. The test for v >= 0 leaves out kNoValue, and a value equal to m draws
                // nothing.
                picture.drawVLine(x, rect().y1 + m, m - v, mColour);
            }
        }
    }
    // The curve comes after the bars so that it stays visible on top; together with bars it takes
    // the second colour.
    if (mDrawMode == kCurve)
        drawCurve(picture, mColour);
    else if (mDrawMode == kBarsAndCurve || mDrawMode == kCentredBarsAndCurve)
        drawCurve(picture, mSecondColour);
}

// Older layouts hold fewer fields, and the gaps are filled here: a missing second colour copies
// the first, a missing background becomes kNone. Version 3 stores the mode as one byte, where
// non-zero means bars. Version 1 has no fields of its own, so the colour stays as it was.
bool Scope::read(BinaryStream& in)
{
    if (!Control::read(in))
        return false;
    const uint32_t version = in.readUInt32();
    switch (version) {
    case 4:
        mColour = in.readUInt32();
        mSecondColour = in.readUInt32();
        mDrawMode = in.readUInt32();
        return mBackground.read(in) && streamIsGood(in);
    case 3:
        mColour = in.readUInt32();
        mSecondColour = mColour;
        mDrawMode = in.readUInt8() != 0 ? kBars : kCurve;
        return mBackground.read(in) && streamIsGood(in);
    case 2:
        mColour = mSecondColour = in.readUInt32();
        mBackground.setMode(BackgroundElement::kNone);
        return streamIsGood(in);
    case 1:
        mSecondColour = mColour;
        mBackground.setMode(BackgroundElement::kNone);
        return streamIsGood(in);
    default: return false;
    }
}

bool Scope::write(BinaryStream& out) const
{
    Control::write(out);
    out.writeUInt32(kVersion);
    out.writeUInt32(mColour);
    out.writeUInt32(mSecondColour);
    out.writeUInt32(mDrawMode);
    mBackground.write(out);
    return streamIsGood(out);
}

void Scope::setColour(uint32_t colour)
{
    if (colour != mColour) {
        mColour = colour;
        invalidate();
    }
}

void Scope::setSecondColour(uint32_t colour)
{
    if (colour != mSecondColour) {
        mSecondColour = colour;
        invalidate();
    }
}

void Scope::setDrawMode(uint32_t mode)
{
    if (mode != mDrawMode) {
        mDrawMode = mode;
        invalidate();
    }
}

} // namespace vgl
