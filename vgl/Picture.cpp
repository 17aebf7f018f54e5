/*
 * Keeps a picture of 32-bit pixels in one block, fills it from TGA data and draws lines, fills,
 * copies and bordered frames into it. The fills, straight lines and copies take coordinates
 * relative to mOrigin, are cut to drawableRect() and then go to forms ending in UC, which address
 * the pixels directly. drawFrame and drawNinePart work out source positions and leave the cutting
 * to copyArea. Origin and clip are state that these calls share: resize resets both, and
 * PictureClipScope saves them and puts them back. Rows follow one another mWidth pixels apart
 * without padding, which the fills and the TGA reader rely on.
 */
#include "vgl/Picture.h"

#include "gp/BinaryStream.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace vgl {

namespace {

// Every block gets this much more than its pixels, so that even a 0 x 0
// picture holds a block.
constexpr size_t kBlockReserveBytes = 16;

uint32_t byteSwap32(uint32_t v) { return __builtin_bswap32(v); }

} // namespace

// --- PictureAttributes ------------------------------------------------------

void PictureAttributes::setTopBottomBorders(bool on)
{
    // Switching on adds the one bit; switching off masks with the other pair's bit, so nothing but
    // that pair's setting survives.
    mBorderFlags = on ? (mBorderFlags | kTopBottomBorders) : (mBorderFlags & kLeftRightBorders);
}

void PictureAttributes::setLeftRightBorders(bool on)
{
    mBorderFlags = on ? (mBorderFlags | kLeftRightBorders) : (mBorderFlags & kTopBottomBorders);
}

// The fields have no tags, so their order is the format: it must stay in step with write(). The
// values go straight into the members, not through the setters.
bool PictureAttributes::read(BinaryStream& in)
{
    in.readUInt32(); // record version, not checked
    mTransparent = in.readUInt8() != 0;
    mFrameLayout = in.readInt32();
    mFrameCount = in.readUInt32();
    mBorderFlags = in.readInt32();
    mBorderTop = in.readInt32();
    mBorderBottom = in.readInt32();
    mBorderLeft = in.readInt32();
    mBorderRight = in.readInt32();
    return true;
}

bool PictureAttributes::write(BinaryStream& out) const
{
    out.writeUInt32(kRecordVersion);
    out.writeBool(mTransparent);
    out.writeUInt32(static_cast<uint32_t>(mFrameLayout));
    out.writeUInt32(mFrameCount);
    out.writeUInt32(static_cast<uint32_t>(mBorderFlags));
    out.writeUInt32(static_cast<uint32_t>(mBorderTop));
    out.writeUInt32(static_cast<uint32_t>(mBorderBottom));
    out.writeUInt32(static_cast<uint32_t>(mBorderLeft));
    out.writeUInt32(static_cast<uint32_t>(mBorderRight));
    return true;
}

// The two border pairs are switched one by one, so a pair that is off here is also turned off in
// the target, not merely left alone.
void PictureAttributes::applyTo(PictureAttributes& target) const
{
    target.setTransparent(mTransparent);
    target.setFrameLayout(mFrameLayout);
    target.setFrameCount(mFrameCount);
    target.setTopBottomBorders((mBorderFlags & kTopBottomBorders) != 0);
    target.setLeftRightBorders((mBorderFlags & kLeftRightBorders) != 0);
    target.setBorderTop(mBorderTop);
    target.setBorderBottom(mBorderBottom);
    target.setBorderLeft(mBorderLeft);
    target.setBorderRight(mBorderRight);
}

// --- Picture: storage -------------------------------------------------------

const char* tgaResultText(TgaResult result)
{
    // Without a default case a compiler can warn when a new result has no text; the return below
    // the switch catches values outside the enumeration.
    switch (result) {
    case TgaResult::Ok: return "ok";
    case TgaResult::Truncated: return "the TGA data end before the image does";
    case TgaResult::UnsupportedType: return "the TGA image is not uncompressed true-colour";
    case TgaResult::UnsupportedDepth: return "the TGA image is not of 16, 24 or 32 bits per pixel";
    case TgaResult::BadSize: return "the TGA image is too large";
    case TgaResult::OutOfMemory: return "no memory for the TGA image";
    }
    return "unknown TGA result";
}

// The kernels active at construction are looked up once and kept by pointer, so the fills and
// blends need no lookup of their own.
Picture::Picture() : mKernels(&pixels::activeKernels()) {}

Picture::~Picture() = default;

// Makes room for the size without setting it: mWidth and mHeight become 0 when a new block is
// taken and stay as they were when the old one is kept. The new pixels are not initialised.
// Answers false for a negative or too large side or when memory runs out, with the picture
// unchanged.
bool Picture::allocate(int32_t width, int32_t height, bool force)
{
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
        return false;
    const size_t needed = size_t(width) * size_t(height) * 4 + kBlockReserveBytes;
    // A larger block is kept for a smaller picture unless force asks for an exact fit. A block of
    // equal size is kept even then: 20 x 10 and 10 x 20 both need 816 bytes.
    if (mBlock && (needed == mBlockBytes || (needed < mBlockBytes && !force)))
        return true;
    // The new block is had before the old one goes, so a failure keeps the
    // picture as it was.
    std::unique_ptr<uint32_t[]> block(new (std::nothrow) uint32_t[needed / 4]);
    if (!block)
        return false;
    mBlock = std::move(block);
    mBlockBytes = needed;
    mPixels = mBlock.get();
    mWidth = 0;
    mHeight = 0;
    return true;
}

// Does not clear or rearrange the pixels; a caller has to fill them. On failure size, origin and
// clip stay as they were.
bool Picture::resize(int32_t width, int32_t height, bool force)
{
    if (!allocate(width, height, force))
        return false;
    mWidth = width;
    mHeight = height;
    mOrigin = {};
    // Comes after the new size is set, because resetClip copies mWidth and mHeight into the clip.
    resetClip();
    return true;
}

int32_t Picture::frameWidth() const
{
    if (mFrameLayout == kFramesStacked)
        return mWidth;
    // A count of 0 is taken as 1, which avoids a division by zero. The division drops the
    // remainder: 100 columns in 3 frames give 33 each, and the last column belongs to no frame.
    return static_cast<int32_t>(uint32_t(mWidth) / (mFrameCount == 0 ? 1u : mFrameCount));
}

int32_t Picture::frameHeight() const
{
    if (mFrameLayout != kFramesStacked)
        return mHeight;
    return static_cast<int32_t>(uint32_t(mHeight) / (mFrameCount == 0 ? 1u : mFrameCount));
}

void Picture::flipVertical()
{
    // Swaps rows from both ends toward the middle; with an odd height the middle row stays where
    // it is.
    for (int32_t r = 0; r < mHeight / 2; ++r)
        std::swap_ranges(row(r), row(r) + mWidth, row(mHeight - 1 - r));
}

bool Picture::loadTga(BinaryStream& in, bool detectTransparency)
{
    return readTga(in, detectTransparency) == TgaResult::Ok;
}

// Checks the header and the amount of data before it touches the picture, so a refusal up to the
// resize leaves the old image in place. A failed read of the pixels comes after the resize and
// leaves the new size with unfinished contents.
TgaResult Picture::readTga(BinaryStream& in, bool detectTransparency)
{
    ByteStream* stream = in.stream();
    if (!stream || !stream->isUsable())
        return TgaResult::Truncated;
    const uint32_t idLength = in.readUInt8();
    const uint32_t colourMapType = in.readUInt8();
    const uint32_t imageType = in.readUInt8();
    in.readUInt16(); // first colour-map entry
    const uint32_t colourMapLength = in.readUInt16();
    const uint32_t colourMapEntryBits = in.readUInt8();
    in.readUInt16(); // x origin
    in.readUInt16(); // y origin
    const int32_t width = in.readUInt16();
    const int32_t height = in.readUInt16();
    const uint32_t depth = in.readUInt8();
    const uint32_t descriptor = in.readUInt8();
    if (!stream->isUsable())
        return TgaResult::Truncated;
    constexpr uint32_t kTrueColour = 2;
    constexpr uint32_t kTopToBottom = 0x20;
    if (imageType != kTrueColour)
        return TgaResult::UnsupportedType;
    if (depth != 16 && depth != 24 && depth != 32)
        return TgaResult::UnsupportedDepth;
    // allocate() would refuse these sides too, but the caller would then be told that memory ran
    // out. A side of 0 passes and gives an empty picture.
    if (width > kMaxSide || height > kMaxSide)
        return TgaResult::BadSize;

    // The image ID and a colour map (allowed, though unused, in a true-colour
    // image) stand between the header and the pixels.
    int64_t skip = idLength;
    // Entry sizes are rounded up to whole bytes: 256 entries of 15 bits take 2 bytes each, 512 in
    // all.
    if (colourMapType == 1)
        skip += int64_t(colourMapLength) * ((colourMapEntryBits + 7) / 8);
    const int64_t pixelCount = int64_t(width) * height;
    const int64_t rawBytes = pixelCount * (depth / 8);
    // The length is found by seeking to the end and back, so the stream must be seekable.
    // Comparing it with the header's claim here keeps a short file from causing a large
    // allocation. Data after the pixels are allowed.
    const int position = stream->tell();
    stream->seek(0, ByteStream::kFromEnd);
    const int end = stream->tell();
    stream->seek(position, ByteStream::kFromStart);
    if (position < 0 || end < 0 || int64_t(end) - position < skip + rawBytes)
        return TgaResult::Truncated;
    // The cast cannot overflow: the check above put position + skip at or before end, which is an
    // int. The same holds for rawBytes further down.
    stream->seek(static_cast<int>(position + skip), ByteStream::kFromStart);

    if (!resize(width, height, true))
        return TgaResult::OutOfMemory;
    // Cleared first so that the answer depends on this image and not on the one before. Without
    // detection the flag keeps its value.
    if (detectTransparency)
        setTransparent(false);

    // The raw pixels go to the end of the block and are widened in place
    // from the first pixel on; a pixel is read before its wider form can
    // overwrite it.
    auto* block = reinterpret_cast<uint8_t*>(mPixels);
    // With n pixels of 24 bits the raw bytes start at offset n. Pixel i is read from n + 3i and
    // written to 4i, and the write ends at 4i + 4, which is not past the next unread byte at n +
    // 3i + 3 while i < n. Running the loops backwards would destroy unread pixels.
    uint8_t* raw = block + (pixelCount * 4 - rawBytes);
    if (in.readBytes(raw, static_cast<int>(rawBytes)) != rawBytes || !stream->isUsable())
        return TgaResult::Truncated;
    // The pixels come in as plain bytes, so the reader's byte order has to be applied by hand to
    // the 16 and 32 bit values. The 24 bit case picks out single bytes and needs no swap.
    const bool swaps = in.byteOrder() != BinaryStream::kStoredOrder;
    bool sawTransparent = false;
    switch (depth) {
    case 16:
        for (int64_t i = 0; i < pixelCount; ++i) {
            const uint32_t v = swaps ? (uint32_t(raw[2 * i]) << 8 | raw[2 * i + 1])
                                     : (uint32_t(raw[2 * i + 1]) << 8 | raw[2 * i]);
            // Only a value of exactly 0 becomes transparent; 0x8000 has no colour bits either but
            // turns into opaque black.
            if (v == 0) {
                mPixels[i] = 0;
                sawTransparent = true;
            } else {
                // Each 5 bit channel moves to the top of its byte and the low 3 bits stay 0:
                // 0x7fff becomes 0xfff8f8f8, and 0x7c00 becomes 0xfff80000.
                mPixels[i] = 0xff000000u | (v & 0x1f) << 3 | (v & 0x3e0) << 6 | (v & 0x7c00) << 9;
            }
        }
        break;
    case 24:
        for (int64_t i = 0; i < pixelCount; ++i) {
            const uint8_t* p = raw + 3 * i;
            mPixels[i] = 0xff000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        break;
    default:
        for (int64_t i = 0; i < pixelCount; ++i) {
            uint32_t v;
            std::memcpy(&v, raw + 4 * i, 4);
            if (swaps)
                v = byteSwap32(v);
            mPixels[i] = v;
            sawTransparent = sawTransparent || pixels::alphaOf(v) != 0xff;
        }
        break;
    }
    if (detectTransparency && sawTransparent)
        setTransparent(true);
    // Without this bit the rows are stored from the bottom up, while row 0 of the picture is its
    // top.
    if (!(descriptor & kTopToBottom))
        flipVertical();
    return TgaResult::Ok;
}

// --- Picture: origin and clip -----------------------------------------------

void Picture::setClip(const Rect& r)
{
    const Rect buffer{-mOrigin.x, -mOrigin.y, mWidth - mOrigin.x, mHeight - mOrigin.y};
    Rect c = r.intersected(buffer);
    // An active clip also leaves out negative coordinates, even where pixels exist: with the
    // origin at 10, a clip from -5 to 20 becomes 0 to 20.
    c.x1 = std::max(c.x1, 0);
    c.y1 = std::max(c.y1, 0);
    // An empty result still counts as an active clip, so that nothing is drawn rather than
    // everything.
    mClip = c.isEmpty() ? Rect{} : c;
    mClipActive = true;
}

void Picture::resetClip()
{
    // With the clip off, drawableRect() ignores mClip and works from the size and origin, which
    // lets negative coordinates reach pixels left of or above the origin.
    mClipActive = false;
    mClip = {0, 0, mWidth, mHeight};
}

void Picture::setOrigin(Point p)
{
    if (!mClipActive) {
        mOrigin = p;
        return;
    }
    // The clip is moved the opposite way so that it keeps covering the same pixels: moving the
    // origin from 0 to 5 turns 20 to 40 into 15 to 35. setClip then cuts it again, and what falls
    // below 0 is lost, so moving the origin back does not bring it back.
    const Rect moved = mClip.translated(mOrigin.x - p.x, mOrigin.y - p.y);
    mOrigin = p;
    setClip(moved);
}

Rect Picture::drawableRect() const
{
    if (mClipActive)
        return mClip;
    return {-mOrigin.x, -mOrigin.y, mWidth - mOrigin.x, mHeight - mOrigin.y};
}

// Replaces r by its visible part, also when the answer is false. dx and dy tell how far the left
// and top edges moved, as zero or a negative number: an edge at -5 cut to 0 gives -5.
bool Picture::clipRect(Rect& r, int32_t* dx, int32_t* dy) const
{
    const Rect cut = r.intersected(drawableRect());
    if (dx)
        *dx = cut.x1 > r.x1 ? r.x1 - cut.x1 : 0;
    if (dy)
        *dy = cut.y1 > r.y1 ? r.y1 - cut.y1 : 0;
    r = cut;
    return !cut.isEmpty();
}

// --- Picture: lines and fills ----------------------------------------------

void Picture::vLineUC(int32_t x, int32_t y, int32_t length, uint32_t colour)
{
    assert(length >= 0);
    uint32_t* p = row(y + mOrigin.y) + x + mOrigin.x;
    for (int32_t i = 0; i < length; ++i, p += mWidth)
        *p = pixels::fillPixel(*p, colour);
}

void Picture::hLineUC(int32_t x, int32_t y, int32_t length, uint32_t colour)
{
    assert(length >= 0);
    mKernels->fill(row(y + mOrigin.y) + x + mOrigin.x, size_t(length), colour);
}

void Picture::drawVLine(int32_t x, int32_t y, int32_t length, uint32_t colour)
{
    // A negative length becomes 0, which keeps it from reaching the UC form's assert.
    Rect r = Rect::fromSize(x, y, 1, std::max(length, 0));
    if (clipRect(r, nullptr, nullptr))
        vLineUC(r.x1, r.y1, static_cast<int32_t>(r.height()), colour);
}

void Picture::drawHLine(int32_t x, int32_t y, int32_t length, uint32_t colour)
{
    Rect r = Rect::fromSize(x, y, std::max(length, 0), 1);
    if (clipRect(r, nullptr, nullptr))
        hLineUC(r.x1, r.y1, static_cast<int32_t>(r.width()), colour);
}

// The limit is the only check before the pixel is addressed, so it must lie within the drawable
// area.
void Picture::plot(int32_t x, int32_t y, uint32_t colour, const Rect& limit)
{
    if (!limit.containsPoint(x, y))
        return;
    uint32_t& p = row(y + mOrigin.y)[x + mOrigin.x];
    p = pixels::fillPixel(p, colour);
}

// Unlike the other UC forms this one does clip, since it is drawLine under another name.
void Picture::lineUC(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    drawLine(x1, y1, x2, y2, colour);
}

void Picture::drawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    const Rect limit = drawableRect();
    // The start point is drawn on its own and the loop begins at step 1, so a translucent colour
    // is blended once per pixel. Equal end points leave here, which keeps steps from being 0 in
    // the division below.
    plot(x1, y1, colour, limit);
    if (x1 == x2 && y1 == y2)
        return;
    // The line steps one pixel at a time along its longer axis, toward the
    // end point, and takes the truncated position on the other axis.
    const int64_t dx = std::abs(int64_t{x2} - x1);
    const int64_t dy = std::abs(int64_t{y2} - y1);
    // An exact diagonal steps along y. From (0,0) to (4,2) the line steps along x with an
    // increment of 0.5 and plots (0,0), (1,0), (2,1), (3,1), (4,2).
    const bool alongX = dx > dy;
    const int64_t steps = alongX ? dx : dy;
    const int64_t major = alongX ? x1 : y1;
    const int64_t direction = (alongX ? x2 > x1 : y2 > y1) ? 1 : -1;
    const double minor = alongX ? y1 : x1;
    const double increment = ((alongX ? double(y2) - y1 : double(x2) - x1)) * (1.0 / double(steps));
    // Only steps whose major coordinate lies in the drawable area can plot,
    // so a line between far-away points costs no more than one across the
    // picture. Each step's position is its own product, not a running sum,
    // so a line drawn one clip rectangle at a time gives the same pixels as
    // one drawn whole.
    const int64_t low = alongX ? limit.x1 : limit.y1;
    const int64_t high = (alongX ? limit.x2 : limit.y2) - int64_t{1};
    // Solves for the steps whose major coordinate lies between low and high. A line from x = -1000
    // to 1000 over columns 0 to 99 runs only from step 1000 to 1099. If none is visible, first
    // exceeds last and the loop does not run.
    const int64_t first = std::max<int64_t>(1, direction > 0 ? low - major : major - high);
    const int64_t last = std::min<int64_t>(steps, direction > 0 ? high - major : major - low);
    for (int64_t k = first; k <= last; ++k) {
        const auto along = static_cast<int32_t>(major + direction * k);
        const auto across = static_cast<int32_t>(std::trunc(minor + increment * double(k)));
        if (alongX)
            plot(along, across, colour, limit);
        else
            plot(across, along, colour, limit);
    }
}

// Narrow areas (frame edges, lines, the columns of a scope) are filled here
// without a kernel call per row: runs this short never reach the kernels'
// vector loops, and the call per row costs more than the pixels.
void Picture::fillNarrow(uint32_t* first, int32_t w, int32_t h, uint32_t colour)
{
    // The alpha is the same for the whole area: 0 changes nothing, and 255 stores the colour
    // without reading the pixel beneath.
    const uint32_t a = pixels::alphaOf(colour);
    if (a == 0)
        return;
    for (int32_t r = 0; r < h; ++r, first += mWidth)
        for (int32_t i = 0; i < w; ++i)
            first[i] = a == 255 ? colour : pixels::fillPixel(first[i], colour);
}

void Picture::fillAreaUC(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour)
{
    assert(w >= 0 && h >= 0);
    if (w <= 0 || h <= 0)
        return;
    // Rows that span the full width are contiguous, so one kernel call covers them: 100 x 50 is a
    // single run of 5000 pixels. The column test is needed because a shifted run would spill into
    // the next row.
    if (h > 1 && w == mWidth && x + mOrigin.x == 0) {
        mKernels->fill(row(y + mOrigin.y), size_t(w) * size_t(h), colour);
        return;
    }
    if (w < kNarrowFill) {
        fillNarrow(row(y + mOrigin.y) + x + mOrigin.x, w, h, colour);
        return;
    }
    for (int32_t r = 0; r < h; ++r)
        mKernels->fill(row(y + mOrigin.y + r) + x + mOrigin.x, size_t(w), colour);
}

void Picture::fillArea(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour)
{
    Rect r = Rect::fromSize(x, y, std::max(w, 0), std::max(h, 0));
    if (clipRect(r, nullptr, nullptr))
        fillAreaUC(r.x1, r.y1, static_cast<int32_t>(r.width()), static_cast<int32_t>(r.height()), colour);
}

// --- Picture: copies --------------------------------------------------------

void Picture::copyAreaUC(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source, int32_t sx, int32_t sy)
{
    assert(w >= 0 && h >= 0);
    if (w <= 0 || h <= 0)
        return;
    const int32_t srcColumn = sx + source.mOrigin.x;
    const int32_t srcRow = sy + source.mOrigin.y;
    const int32_t dstColumn = x + mOrigin.x;
    const int32_t dstRow = y + mOrigin.y;
    // Within one picture a copy downwards runs from the bottom row up, so
    // that no row is read after it was written.
    const bool upwards = &source == this && dstRow > srcRow;
    for (int32_t i = 0; i < h; ++i) {
        const int32_t r = upwards ? h - 1 - i : i;
        uint32_t* dst = row(dstRow + r) + dstColumn;
        const uint32_t* src = source.row(srcRow + r) + srcColumn;
        // The source's flag decides, not the target's. A plain copy takes the alpha along; memmove
        // is used because both runs can overlap in one row of the same picture.
        if (source.mTransparent)
            mKernels->blend(dst, src, size_t(w));
        else
            std::memmove(dst, src, size_t(w) * 4);
    }
}

// Cuts twice, first to what the source holds and then to the clip, and moves the other side along
// each time. With x = 10, sx = -3 and w = 8 the source gives columns 0 to 4 and the target starts
// at 13.
void Picture::copyArea(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source, int32_t sx, int32_t sy)
{
    if (w <= 0 || h <= 0)
        return;
    // What the source holds, in its drawing coordinates, limits the copy as
    // much as the clip does.
    const Rect sourceBounds{-source.mOrigin.x, -source.mOrigin.y, source.mWidth - source.mOrigin.x,
                            source.mHeight - source.mOrigin.y};
    const Rect wanted = Rect::fromSize(sx, sy, w, h);
    const Rect available = wanted.intersected(sourceBounds);
    if (available.isEmpty())
        return;
    Rect target = Rect::fromSize(Rect::saturate(int64_t{x} + (int64_t{available.x1} - sx)),
                                 Rect::saturate(int64_t{y} + (int64_t{available.y1} - sy)), available.width(),
                                 available.height());
    // The distance from target to source is fixed before the clip cuts the target, so the source
    // position follows from it afterwards. In the example it is -13: a clip starting at 15 reads
    // from source column 2.
    const int64_t shiftX = int64_t{available.x1} - target.x1;
    const int64_t shiftY = int64_t{available.y1} - target.y1;
    if (!clipRect(target, nullptr, nullptr))
        return;
    copyAreaUC(target.x1, target.y1, static_cast<int32_t>(target.width()), static_cast<int32_t>(target.height()),
               source, static_cast<int32_t>(target.x1 + shiftX), static_cast<int32_t>(target.y1 + shiftY));
}

// A sourceRect is measured from the frame's own corner and keeps its size, so it is not cut at the
// frame's edge. With fewer than two frames the frame number is ignored.
void Picture::drawFrame(int32_t x, int32_t y, const Picture& source, uint32_t frame, const Rect* sourceRect)
{
    int64_t sx = sourceRect ? sourceRect->x1 : 0;
    int64_t sy = sourceRect ? sourceRect->y1 : 0;
    int64_t w = sourceRect ? sourceRect->width() : source.mWidth;
    int64_t h = sourceRect ? sourceRect->height() : source.mHeight;
    if (source.mFrameCount >= 2) {
        // A number past the end shows the last frame: 7 of 4 frames becomes 3.
        frame = std::min(frame, source.mFrameCount - 1);
        if (source.mFrameLayout == kFramesStacked)
            sy += int64_t(frame) * source.frameHeight();
        else
            sx += int64_t(frame) * source.frameWidth();
        if (!sourceRect) {
            w = source.frameWidth();
            h = source.frameHeight();
        }
        if (sx >= source.mWidth || sy >= source.mHeight)
            return;
    }
    if (w <= 0 || h <= 0)
        return;
    copyArea(x, y, static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX)),
             static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX)), source, Rect::saturate(sx),
             Rect::saturate(sy));
}

// Corners keep their size, and edges and middle are tiled, not stretched. With a frame 30 wide and
// side borders of 10, a destination 45 wide gets the left 10, middle tiles of 10, 10 and 5, and
// the right 10.
void Picture::drawNinePart(const Rect& destination, const Picture& source, uint32_t frame, const Rect* clip)
{
    // Without borders the frame is drawn once at the destination's corner in its own size; the
    // destination's width and height play no part.
    if (source.mBorderFlags == 0) {
        if (!clip) {
            drawFrame(destination.x1, destination.y1, source, frame);
        } else {
            PictureClipScope scope(*this, *clip);
            drawFrame(destination.x1, destination.y1, source, frame);
        }
        return;
    }
    int64_t frameX = 0;
    int64_t frameY = 0;
    if (source.mFrameCount > 1) {
        frame = std::min(frame, source.mFrameCount - 1);
        if (source.mFrameLayout == kFramesStacked)
            frameY = int64_t(frame) * source.frameHeight();
        else
            frameX = int64_t(frame) * source.frameWidth();
    }
    const bool leftRight = source.mBorderFlags & kLeftRightBorders;
    const bool topBottom = source.mBorderFlags & kTopBottomBorders;
    const int64_t L = leftRight ? source.mBorderLeft : 0;
    const int64_t R = leftRight ? source.mBorderRight : 0;
    const int64_t T = topBottom ? source.mBorderTop : 0;
    const int64_t B = topBottom ? source.mBorderBottom : 0;
    const int64_t mw = source.frameWidth() - L - R;
    const int64_t mh = source.frameHeight() - T - B;
    // The middle must be at least one pixel each way, because the tile loops below divide by mw
    // and mh and advance by them.
    if (mw <= 0 || mh <= 0 || L < 0 || R < 0 || T < 0 || B < 0)
        return;

    // A given clip takes the destination's place as the limit, and the destination then only
    // positions the pieces. An already active clip still applies.
    PictureClipScope scope(*this, clip ? *clip : destination);
    const Rect visible = drawableRect();
    if (visible.isEmpty())
        return;

    auto piece = [&](int64_t x, int64_t y, int64_t w, int64_t h, int64_t sx, int64_t sy) {
        copyArea(Rect::saturate(x), Rect::saturate(y), static_cast<int32_t>(w), static_cast<int32_t>(h), source,
                 static_cast<int32_t>(frameX + sx), static_cast<int32_t>(frameY + sy));
    };
    // One band of rows: left piece, tiled middle pieces, right piece. Tiles
    // wholly left of the visible area are skipped without a copy each, so a
    // huge destination costs only what is seen.
    auto band = [&](int64_t y, int64_t h, int64_t sy) {
        int64_t x = destination.x1;
        if (L > 0) {
            piece(x, y, L, h, 0, sy);
            x += L;
        }
        const int64_t xEnd = int64_t{destination.x2} - R;
        // Skips whole tiles only, so the pattern keeps its phase: from x = 4 with tiles of 10 and
        // the visible area starting at 57, x moves by 50 to 54, and that tile covers column 57.
        if (x < visible.x1 && xEnd > x)
            x += (std::min<int64_t>(visible.x1, xEnd) - x) / mw * mw;
        while (x < xEnd) {
            if (x >= visible.x2) {
                // Beyond the visible area x jumps to the end of the middle, where the right piece
                // belongs.
                x = xEnd;
                break;
            }
            const int64_t w = std::min(mw, xEnd - x);
            piece(x, y, w, h, L, sy);
            x += w;
        }
        if (R > 0)
            piece(x, y, R, h, L + mw, sy);
    };
    int64_t y = destination.y1;
    if (T > 0) {
        band(y, T, 0);
        y += T;
    }
    // The rows follow the same scheme as the columns in band(): skip the tiles above the visible
    // area, cut the last one, then place the bottom border.
    const int64_t yEnd = int64_t{destination.y2} - B;
    if (y < visible.y1 && yEnd > y)
        y += (std::min<int64_t>(visible.y1, yEnd) - y) / mh * mh;
    while (y < yEnd) {
        if (y >= visible.y2) {
            y = yEnd;
            break;
        }
        const int64_t h = std::min(mh, yEnd - y);
        band(y, h, T);
        y += h;
    }
    if (B > 0)
        band(y, B, T + mh);
}

// --- PictureClipScope ---------------------------------------------------------

PictureClipScope::PictureClipScope(Picture& picture)
    : mPicture(picture), mOrigin(picture.origin()), mClipActive(picture.clipActive()), mClip(picture.clip())
{
}

// The delegated constructor saves the state before the clip changes. The new rectangle can narrow
// an active clip but not widen it.
PictureClipScope::PictureClipScope(Picture& picture, const Rect& narrowTo) : PictureClipScope(picture)
{
    picture.setClip(mClipActive ? narrowTo.intersected(mClip) : narrowTo);
}

PictureClipScope::~PictureClipScope()
{
    // The origin goes first: the saved clip is in coordinates of the saved origin, and setOrigin
    // would shift a clip that was already restored.
    mPicture.setOrigin(mOrigin);
    if (mClipActive)
        mPicture.setClip(mClip);
    else
        mPicture.resetClip();
}

} // namespace vgl
