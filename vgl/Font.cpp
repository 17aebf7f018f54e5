/*
 * Turns strips of glyph pixels into drawn and measured text. A renderer derives a column offset
 * and a width per byte value from its strip, and drawing, measuring and hit testing all use those
 * two tables. Font owns up to two renderers, plain and alternate, and borrows their strips from a
 * picture cache: realize binds the pictures and builds the renderers, unrealize undoes both.
 * Changes of kind or picture go through that pair, so a renderer does not outlive its strip's
 * binding.
 */
#include "vgl/Font.h"

#include "vgl/ResourceCache.h"

#include "gp/BinaryStream.h"

#include <algorithm>

namespace vgl {

// --- BitmapFontRenderer -----------------------------------------------------

bool BitmapFontRenderer::setPicture(const Picture* strip)
{
    // The tables are cleared first, so a missing or empty strip leaves all widths at 0 and text
    // then neither draws nor measures.
    mStrip = strip;
    mOffsets.fill(0);
    mWidths.fill(0);
    mFixedCells = true;
    if (!strip || strip->width() <= 0 || strip->height() <= 0)
        return true;
    const int32_t width = strip->width();
    const int32_t markerRow = strip->origin().y;
    int32_t markers = 0;
    if (markerRow >= 0 && markerRow < strip->height()) {
        const uint32_t* row = strip->row(markerRow);
        markers = static_cast<int32_t>(std::count_if(row, row + width, [](uint32_t p) { return p != 0; }));
    }
    if (markers == kGlyphCount) {
        mFixedCells = false;
        const uint32_t* row = strip->row(markerRow);
        int32_t start = 0;
        // Each glyph runs from its own marker to the next one: markers at columns 0, 7 and 12 give
        // offsets 0, 7, 12 and widths 7 and 5 for the first two glyphs.
        for (int c = 0; c < kGlyphCount; ++c) {
            mOffsets[c] = start;
            int32_t next = start + 1;
            while (next < width && row[next] == 0)
                ++next;
            mWidths[c] = next - start;
            start = std::min(next, width);
        }
        // The last glyph reaches to the right edge.
        mWidths[kGlyphCount - 1] = width - mOffsets[kGlyphCount - 1];
        return true;
    }
    // The division rounds down: a strip 2050 columns wide gives cells of 8 and leaves its last 2
    // columns unused. Below 256 columns the cell is 0 and nothing shows.
    const int32_t cell = width / kGlyphCount;
    for (int c = 0; c < kGlyphCount; ++c) {
        mOffsets[c] = c * cell;
        mWidths[c] = cell;
    }
    return true;
}

int32_t BitmapFontRenderer::height() const
{
    if (!mStrip)
        return 0;
    // With markers the top row is not part of the glyphs, so a strip of 13 rows gives text 12 rows
    // high.
    return std::max(mFixedCells ? mStrip->height() : mStrip->height() - 1, 0);
}

namespace {

std::string_view untilZero(std::string_view text)
{
    const size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

} // namespace

void BitmapFontRenderer::drawText(Picture& target, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t w,
                                  int32_t h, std::string_view text, bool repeat) const
{
    text = untilZero(text);
    if (!mStrip || text.empty() || w <= 0 || h <= 0)
        return;
    const int64_t fontHeight = height();
    int64_t top = y;
    int64_t sourceRow = 0;
    int64_t rows = fontHeight;
    if (dy >= 0) {
        top += dy;
        rows -= dy;
    } else {
        // A negative dy cuts rows off the top: -3 on a font 12 rows high starts at glyph row 3 and
        // leaves 9 rows.
        sourceRow = -int64_t{dy};
        rows += dy;
    }
    rows = std::min<int64_t>(rows, h);
    if (rows <= 0)
        return;
    // Steps over the marker row, which would otherwise show as dots above the text.
    if (!mFixedCells)
        ++sourceRow;

    // The box limits the glyphs, also where it starts left of or above the
    // target, so text scrolled or aligned past its box never lands outside.
    PictureClipScope scope(target, Rect::fromSize(x, y, w, h));
    const int64_t passWidth = textWidth(text);
    int64_t pos = dx;
    // With a pass 40 wide, -100 becomes -60. One pass more than needed is kept, and the loop below
    // steps over its hidden glyphs.
    if (repeat && passWidth > 0 && pos < -passWidth)
        pos += (-pos / passWidth - 1) * passWidth; // whole passes left of the box are skipped
    size_t i = 0;
    while (pos < w) {
        if (i == text.size()) {
            // A repeated text whose glyphs all have width 0 would never move pos forward; this
            // test ends the loop.
            if (!repeat || passWidth <= 0)
                break;
            i = 0;
        }
        const uint8_t c = static_cast<uint8_t>(text[i++]);
        const int32_t glyphWidth = mWidths[c];
        // Glyphs wholly left of the box are not copied but still advance pos; those cut by an edge
        // are trimmed by the clip scope.
        if (pos + glyphWidth > 0 && glyphWidth > 0)
            target.copyArea(Rect::saturate(x + pos), static_cast<int32_t>(top), glyphWidth,
                            static_cast<int32_t>(rows), *mStrip, mOffsets[c] - mStrip->origin().x,
                            static_cast<int32_t>(sourceRow));
        pos += glyphWidth;
    }
}

// A length past the end, like a negative one, measures the whole text up to its zero byte. The sum
// is kept in 64 bits and capped at INT32_MAX.
int32_t BitmapFontRenderer::textWidth(std::string_view text, int32_t length) const
{
    text = untilZero(text);
    if (length >= 0 && size_t(length) < text.size())
        text = text.substr(0, size_t(length));
    int64_t width = 0;
    for (const char c : text)
        width += mWidths[static_cast<uint8_t>(c)];
    return static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
}

int32_t BitmapFontRenderer::hitTest(std::string_view text, int32_t x) const
{
    text = untilZero(text);
    if (x <= 0 || text.empty())
        return 0;
    int64_t left = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const int64_t right = left + mWidths[static_cast<uint8_t>(text[i])];
        // For a glyph from 0 to 10, x = 6 is nearer to the right edge and gives i + 1; x = 5 is a
        // tie and gives i.
        if (right > x)
            return static_cast<int32_t>(right - x < x - left ? i + 1 : i);
        left = right;
    }
    return static_cast<int32_t>(text.size());
}

// --- Font ---------------------------------------------------------------------

const char* fontResultText(FontResult result)
{
    switch (result) {
    case FontResult::Ok: return "ok";
    case FontResult::Truncated: return "the font record ends early";
    case FontResult::NoPictureCache: return "the font names a caret picture and has no pictures to take it from";
    }
    return "unknown font result";
}

Font::~Font()
{
    unrealize();
}

// Reads ten 32-bit fields and tests the stream once at the end. After a short record the members
// keep whatever the reads returned, so check the result before realizing.
bool Font::read(BinaryStream& in)
{
    unrealize();
    in.readUInt32(); // version
    mKind = in.readInt32();
    in.readUInt32();
    mGlyphs.setId(in.readInt32());
    in.readUInt32();
    mAltGlyphs.setId(in.readInt32());
    in.readUInt32();
    mCaret.setId(in.readInt32());
    mHighlightColour = in.readUInt32();
    mCaretColour = in.readUInt32();
    const bool good = in.isUsable();
    mLastResult = good ? FontResult::Ok : FontResult::Truncated;
    return good;
}

void Font::unrealize()
{
    // The renderers point into the pictures the references hold, so they go before the references
    // are released. The release needs mCache, which is therefore cleared last.
    mRenderer.reset();
    mAltRenderer.reset();
    if (mCache) {
        mGlyphs.release(mCache);
        mAltGlyphs.release(mCache);
        mCaret.release(mCache);
    }
    mCache = nullptr;
}

bool Font::realize(PictureCache* cache)
{
    unrealize();
    mCache = cache;
    mLastResult = FontResult::Ok;
    // For other kinds the cache is remembered but nothing is bound, so a later setKind can realize
    // with it.
    if (mKind != kBitmapFont)
        return true;
    if (!cache) {
        if (mCaret.id() == 0)
            return true;
        unrealize();
        mLastResult = FontResult::NoPictureCache;
        return false;
    }
    // Leaves the renderer null when the reference yields no picture; the drawing and measuring
    // methods test for that.
    auto rendererFor = [&](PictureRef& ref, std::unique_ptr<BitmapFontRenderer>& renderer) {
        ref.bind(cache);
        if (ref.picture()) {
            renderer = std::make_unique<BitmapFontRenderer>();
            renderer->setPicture(ref.picture());
        }
    };
    rendererFor(mGlyphs, mRenderer);
    rendererFor(mAltGlyphs, mAltRenderer);
    mCaret.bind(cache);
    return true;
}

void Font::setKind(int32_t kind)
{
    if (kind == mKind)
        return;
    // unrealize clears mCache, so the pointer is copied first to realize again with the same
    // cache.
    PictureCache* cache = mCache;
    unrealize();
    mKind = kind;
    realize(cache);
}

void Font::changePicture(PictureRef& ref, int32_t id)
{
    if (id == ref.id())
        return;
    // Realising again releases the old picture and binds the new one with
    // fresh renderers.
    PictureCache* cache = mCache;
    // Must come before setId, so that the release concerns the old picture and not the new id.
    unrealize();
    ref.setId(id);
    if (cache)
        realize(cache);
}

void Font::setGlyphPicture(int32_t id) { changePicture(mGlyphs, id); }
void Font::setAltGlyphPicture(int32_t id) { changePicture(mAltGlyphs, id); }
void Font::setCaretPicture(int32_t id) { changePicture(mCaret, id); }

void Font::drawText(Picture& target, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t w, int32_t h,
                    std::string_view text, bool repeat) const
{
    if (mRenderer)
        mRenderer->drawText(target, x, y, dx, dy, w, h, text, repeat);
}

void Font::drawHighlighted(Picture& target, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t w, int32_t h,
                           std::string_view text, bool repeat) const
{
    if (mAltRenderer) {
        mAltRenderer->drawText(target, x, y, dx, dy, w, h, text, repeat);
    } else if (mRenderer) {
        // The colour goes where the scrolled text starts, but like the text
        // it stays inside the box.
        const Rect box = Rect::fromSize(x, y, std::max(w, 0), std::max(h, 0));
        const Rect behind = Rect::fromSize(Rect::saturate(int64_t{x} + dx), Rect::saturate(int64_t{y} + dy),
                                           std::max(w, 0), std::max(h, 0));
        target.fillArea(behind.intersected(box), mHighlightColour);
        mRenderer->drawText(target, x, y, dx, dy, w, h, text, repeat);
    }
}

// The fallback line is as high as the plain glyphs, so it has height 0 when there is no plain
// strip.
void Font::drawCaret(Picture& target, int32_t x, int32_t y) const
{
    if (mCaret.picture())
        target.drawFrame(x, y, *mCaret.picture(), 0);
    else
        target.drawVLine(x, y, height(), mCaretColour);
}

// Measures with the plain strip even for text that drawHighlighted shows with the alternate one,
// so positions agree only when both strips have the same glyph widths.
int32_t Font::textWidth(std::string_view text, int32_t length) const
{
    return mRenderer ? mRenderer->textWidth(text, length) : 0;
}

std::string Font::fitText(std::string_view text, int32_t width) const
{
    if (textWidth(text) <= width)
        return std::string(text);
    const int32_t tilde = textWidth("~");
    // With every glyph 10 wide, "abcdef" in 35 columns shrinks to k = 2, as 20 + 10 fits, and
    // gives "ab~". At k = 0 the "~" is returned alone, even if it is wider than the space.
    int32_t k = static_cast<int32_t>(text.size()) - 1;
    while (k > 0 && textWidth(text, k) + tilde > width)
        --k;
    return std::string(text.substr(0, size_t(std::max(k, 0)))) + "~";
}

int32_t Font::hitTest(std::string_view text, int32_t x) const
{
    return mRenderer ? mRenderer->hitTest(text, x) : 0;
}

int32_t Font::height() const
{
    return mRenderer ? mRenderer->height() : 0;
}

} // namespace vgl
