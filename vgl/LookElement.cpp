/*
 * Reads, writes, binds and paints the look of an element: a background layer with a text layer
 * over it. LookElement runs each job on the background first and the text second, and adds margins
 * that move the text box only. Pictures and fonts are saved as ids, while drawing needs the
 * objects behind them, so bind belongs between read and draw; without a bound object the picture
 * or text is left out, though a solid colour still paints. The field order in each read must match
 * its write.
 */
#include "vgl/LookElement.h"

#include "vgl/Font.h"
#include "vgl/Picture.h"
#include "vgl/ResourceCache.h"

#include "gp/BinaryStream.h"

#include <stdexcept>

namespace vgl {

namespace {

// Written in front of both the background and the text block. Their read functions step over it
// untested; the version that decides the layout is the one LookElement::read takes first.
constexpr uint32_t kElementVersion = 1;
// A picture or font reference is stored as 1 and then the id.
constexpr uint32_t kReferenceTag = 1;

} // namespace

// --- BackgroundElement ----------------------------------------------------------

bool BackgroundElement::read(BinaryStream& in)
{
    in.readUInt32(); // version
    mMode = in.readInt32();
    mColour = in.readUInt32();
    in.readUInt32(); // reference tag
    // Only the id is taken here; the picture itself comes with a later bind. The mode is not
    // checked either: an unknown one paints nothing and counts as transparent.
    mPicture.setId(in.readInt32());
    return in.isUsable();
}

bool BackgroundElement::write(BinaryStream& out) const
{
    out.writeUInt32(kElementVersion);
    // Signed values go out as their bit pattern, so -1 is stored as 0xffffffff and needs a signed
    // read to come back as -1.
    out.writeUInt32(static_cast<uint32_t>(mMode));
    out.writeUInt32(mColour);
    out.writeUInt32(kReferenceTag);
    out.writeUInt32(static_cast<uint32_t>(mPicture.id()));
    return out.isUsable();
}

bool BackgroundElement::setMode(int32_t mode)
{
    const bool changed = mode != mMode;
    mMode = mode;
    return changed;
}

bool BackgroundElement::setColour(uint32_t colour)
{
    const bool changed = colour != mColour;
    mColour = colour;
    return changed;
}

// Tells whether what lies behind may show through. A solid 0x80ff0000 has alpha 0x80 and is
// transparent, 0xff808080 is not. A missing picture or an unknown mode counts as transparent
// because draw then paints nothing.
bool BackgroundElement::isTransparent() const
{
    switch (mMode) {
    case kSolid: return (mColour >> 24) != 0xff;
    case kFrame:
    case kNinePart: return !mPicture.picture() || mPicture.picture()->transparent();
    default: return true;
    }
}

// Keeps the top left corner and moves the other edges. A frame takes the picture's size on both
// axes; a nine-part picture fixes only an axis without borders, since one with borders may
// stretch. With x1 = 10, frame width 40 and no left or right border, x2 becomes 50.
void BackgroundElement::fitToPicture(Rect& rect) const
{
    const Picture* p = mPicture.picture();
    if (!p)
        return;
    if (mMode == kFrame) {
        rect = Rect::fromSize(rect.x1, rect.y1, p->frameWidth(), p->frameHeight());
    } else if (mMode == kNinePart) {
        if (!(p->borderFlags() & PictureAttributes::kLeftRightBorders))
            rect.x2 = Rect::saturate(int64_t{rect.x1} + p->frameWidth());
        if (!(p->borderFlags() & PictureAttributes::kTopBottomBorders))
            rect.y2 = Rect::saturate(int64_t{rect.y1} + p->frameHeight());
    }
}

// The clip is not cut to rect here, and kSolid fills all of it, so callers must pass a clip that
// lies inside rect.
void BackgroundElement::draw(Picture& target, const Rect& rect, uint32_t frame, const Rect& clip) const
{
    const Picture* p = mPicture.picture();
    switch (mMode) {
    case kSolid:
        target.fillArea(clip, mColour);
        break;
    case kFrame:
        if (!p)
            break;
        if (clip == rect) {
            target.drawFrame(rect.x1, rect.y1, *p, frame);
        } else {
            // The part is given in the frame's own coordinates. For a rect at (100, 50) and a clip
            // from (110, 60) to (130, 80) it runs from (10, 10) to (30, 30) and is drawn at (110,
            // 60).
            const Rect part = clip.translated(-rect.x1, -rect.y1);
            target.drawFrame(clip.x1, clip.y1, *p, frame, &part);
        }
        break;
    case kNinePart:
        // Takes the whole rect as well as the clip, because the stretching depends on the full
        // size even when a small part is repainted.
        if (p)
            target.drawNinePart(rect, *p, frame, &clip);
        break;
    default:
        break;
    }
}

// --- TextElement ------------------------------------------------------------------

bool TextElement::read(BinaryStream& in)
{
    in.readUInt32(); // version
    in.readUInt32(); // reference tag
    mFont.setId(in.readInt32());
    mHAlign = in.readInt32();
    mVAlign = in.readInt32();
    // May throw std::length_error on a damaged length; LookElement::read catches it, a direct
    // caller has to do so itself.
    mText = in.readString();
    return in.isUsable();
}

bool TextElement::write(BinaryStream& out) const
{
    out.writeUInt32(kElementVersion);
    out.writeUInt32(kReferenceTag);
    out.writeUInt32(static_cast<uint32_t>(mFont.id()));
    out.writeUInt32(static_cast<uint32_t>(mHAlign));
    out.writeUInt32(static_cast<uint32_t>(mVAlign));
    out.writeString(mText);
    return out.isUsable();
}

bool TextElement::setText(std::string_view text)
{
    if (text == mText)
        return false;
    mText.assign(text);
    return true;
}

bool TextElement::setFont(int32_t id, FontCache* cache)
{
    if (id != mFont.id()) {
        // The release comes before setId so that it still acts on the old id.
        mFont.release(cache);
        mFont.setId(id);
    }
    // True means that bind was called, not that a font was found. With a null cache the new id is
    // kept and the result is false.
    if (mFont.font() || !cache)
        return false;
    mFont.bind(cache);
    return true;
}

void TextElement::draw(Picture& target, const Rect& rect, std::optional<std::string_view> otherText,
                       bool highlighted) const
{
    const Font* font = mFont.font();
    // No otherText means the element's own text, while an empty otherText replaces it with
    // nothing.
    const std::string_view text = otherText ? *otherText : std::string_view(mText);
    if (!font || (!otherText && mText.empty()))
        return;
    const int64_t width = rect.width();
    const int64_t height = rect.height();
    const int64_t textWidth = font->textWidth(text);
    const int64_t fontHeight = font->height();
    int64_t dx = 0;
    int64_t dy = 0;
    // Text wider than the box gets a negative offset: width 100 and text width 160 give -30 when
    // centred and -60 at the end. Other alignment values leave the offset at 0.
    if (mHAlign == kCentre)
        dx = (width - textWidth) / 2;
    else if (mHAlign == kEnd)
        dx = width - textWidth;
    if (mVAlign == kCentre)
        dy = (height - fontHeight) / 2;
    else if (mVAlign == kEnd)
        dy = height - fontHeight;
    const int32_t x = Rect::saturate(rect.x1 + dx);
    const int32_t y = Rect::saturate(rect.y1 + dy);
    const int32_t w = Rect::saturate(width);
    const int32_t h = Rect::saturate(height);
    if (highlighted)
        font->drawHighlighted(target, x, y, 0, 0, w, h, text);
    else
        font->drawText(target, x, y, 0, 0, w, h, text);
}

// --- LookElement --------------------------------------------------------------------

bool LookElement::read(BinaryStream& in)
{
    const uint32_t version = in.readUInt32();
    // On any failure the fields read so far keep their new values, so a look whose read returned
    // false should not be used further.
    if (!in.isUsable() || (version != 1 && version != kVersion))
        return false;
    if (!BackgroundElement::read(in))
        return false;
    try {
        if (!TextElement::read(in))
            return false;
    } catch (const std::length_error&) {
        return false; // a text length no text has
    }
    // Version 1 data ends before the margins, which then keep the values they had before the call.
    if (version == kVersion) {
        mMarginLeft = in.readInt32();
        mMarginRight = in.readInt32();
        mMarginTop = in.readInt32();
        mMarginBottom = in.readInt32();
        // Margins wider than any picture are damage, not layout.
        for (int32_t m : {mMarginLeft, mMarginRight, mMarginTop, mMarginBottom})
            if (m < -Picture::kMaxSide || m > Picture::kMaxSide)
                return false;
    }
    return in.isUsable();
}

bool LookElement::write(BinaryStream& out) const
{
    // Saving uses the current version even for a look read from version 1, so the margins always
    // follow the text.
    out.writeUInt32(kVersion);
    BackgroundElement::write(out);
    TextElement::write(out);
    for (int32_t margin : {mMarginLeft, mMarginRight, mMarginTop, mMarginBottom})
        out.writeUInt32(static_cast<uint32_t>(margin));
    return out.isUsable();
}

bool LookElement::bind(PictureCache* pictures, FontCache* fonts)
{
    // Both results are taken before they are combined; calling the binds inside the && would skip
    // the fonts whenever the picture failed.
    const bool pictureBound = BackgroundElement::bind(pictures);
    const bool fontBound = TextElement::bind(fonts);
    return pictureBound && fontBound;
}

void LookElement::release(PictureCache* pictures, FontCache* fonts)
{
    BackgroundElement::release(pictures);
    TextElement::release(fonts);
}

void LookElement::draw(Picture& target, const Rect& rect, uint32_t frame, const Rect& clip,
                       std::optional<std::string_view> otherText, bool highlighted) const
{
    BackgroundElement::draw(target, rect, frame, clip);
    // Only the text box shrinks: x from 0 to 100 with margins 4 and 6 leaves 4 to 94. The sums are
    // made in 64 bits so they cannot overflow before saturate.
    const Rect inner{Rect::saturate(int64_t{rect.x1} + mMarginLeft), Rect::saturate(int64_t{rect.y1} + mMarginTop),
                     Rect::saturate(int64_t{rect.x2} - mMarginRight),
                     Rect::saturate(int64_t{rect.y2} - mMarginBottom)};
    // Margins larger than the rect turn the box inside out, for example 60 + 60 on a width of 100,
    // and the text is dropped after the background is already painted.
    if (inner.width() < 0 || inner.height() < 0)
        return;
    TextElement::draw(target, inner, otherText, highlighted);
}

int32_t LookElement::preferredHeight() const
{
    const Font* f = font().font();
    // Without a bound font, or with one of height 0, the fallback still gives a usable text
    // height. Margins 2 and 3 with a font height of 14 give 19.
    const int32_t textHeight = f && f->height() > 0 ? f->height() : kFallbackTextHeight;
    return Rect::saturate(int64_t{mMarginTop} + mMarginBottom + textHeight);
}

} // namespace vgl
