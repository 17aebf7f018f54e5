#pragma once

#include "vgl/Geometry.h"
#include "vgl/PixelKernels.h"

#include <cstdint>
#include <memory>

class BinaryStream;

namespace vgl {

// How a picture is used as a skin element: its strip of frames, its borders
// for nine-part drawing and whether it has see-through pixels. The picture
// map stores one of these per picture, in a 33-byte record.
class PictureAttributes {
public:
    enum FrameLayout : int32_t { kFramesStacked = 1, kFramesSideBySide = 2 };
    enum BorderFlags : int32_t { kTopBottomBorders = 1, kLeftRightBorders = 2 };
    static constexpr int kRecordVersion = 1;
    static constexpr int kRecordBytes = 33;

    virtual ~PictureAttributes() = default;

    // Virtual so that a picture map entry can pass each change on to its
    // loaded picture.
    virtual void setTransparent(bool on) { mTransparent = on; }
    virtual void setFramesSideBySide(bool on) { setFrameLayout(on ? kFramesSideBySide : kFramesStacked); }
    virtual void setFrameLayout(int32_t layout) { mFrameLayout = layout; }
    virtual void setFrameCount(uint32_t count) { mFrameCount = count; }
    virtual void setTopBottomBorders(bool on);
    virtual void setLeftRightBorders(bool on);
    virtual void setBorderTop(int32_t v) { mBorderTop = v; }
    virtual void setBorderBottom(int32_t v) { mBorderBottom = v; }
    virtual void setBorderLeft(int32_t v) { mBorderLeft = v; }
    virtual void setBorderRight(int32_t v) { mBorderRight = v; }
    // Always true; the stream's state tells whether the record was whole.
    virtual bool read(BinaryStream& in);
    virtual bool write(BinaryStream& out) const;

    // Copies every attribute through the setters of target.
    void applyTo(PictureAttributes& target) const;

    bool transparent() const { return mTransparent; }
    int32_t frameLayout() const { return mFrameLayout; }
    uint32_t frameCount() const { return mFrameCount; }
    int32_t borderFlags() const { return mBorderFlags; }
    int32_t borderTop() const { return mBorderTop; }
    int32_t borderBottom() const { return mBorderBottom; }
    int32_t borderLeft() const { return mBorderLeft; }
    int32_t borderRight() const { return mBorderRight; }

protected:
    bool mTransparent = false;
    int32_t mFrameLayout = kFramesStacked;
    uint32_t mFrameCount = 0;
    int32_t mBorderFlags = 0;
    int32_t mBorderTop = 0;
    int32_t mBorderBottom = 0;
    int32_t mBorderLeft = 0;
    int32_t mBorderRight = 0;
};

// Why a TGA image was refused.
enum class TgaResult {
    Ok,
    Truncated,        // the header or the pixels end early
    UnsupportedType,  // not uncompressed true-colour (type 2)
    UnsupportedDepth, // not 16, 24 or 32 bits per pixel
    BadSize,          // a side above Picture::kMaxSide
    OutOfMemory,
};
const char* tgaResultText(TgaResult result);

// A block of 0xAARRGGBB pixels with a drawing origin and an optional clip.
//
// Drawing coordinates: (x, y) addresses buffer column x + origin.x and row
// y + origin.y. The clipped operations (drawHLine, fillArea, copyArea, ...)
// always stay inside the buffer: with the clip off they are cut to the
// buffer, with it on to the clip rectangle. The UC forms trust their caller.
//
// Lines and fills blend by weight 256 - a, copies from a transparent
// picture by 255 - a; a partly covered pixel ends with alpha 0. Copies from
// a picture without the transparent flag move the pixels as they are.
class Picture : public PictureAttributes {
public:
    // Larger pictures are refused: no skin or back buffer comes near it, and
    // width * height * 4 then always fits in 32 bits.
    static constexpr int32_t kMaxSide = 16384;

    Picture();
    ~Picture() override;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // Makes the block hold width * height pixels, keeping a larger block
    // unless forced. The pixels are not cleared. False for a negative or
    // too large size and when memory runs out (the picture is then empty).
    virtual bool allocate(int32_t width, int32_t height, bool force);
    // allocate, then the new size, origin (0, 0) and the clip off. On
    // failure the picture keeps its size and pixels.
    bool resize(int32_t width, int32_t height, bool force);

    int32_t width() const { return mWidth; }
    int32_t height() const { return mHeight; }
    int32_t frameWidth() const;
    int32_t frameHeight() const;
    uint32_t* pixels() { return mPixels; }
    const uint32_t* pixels() const { return mPixels; }
    // Pixel (column, row) of the buffer, ignoring the origin.
    uint32_t pixel(int32_t column, int32_t row) const { return mPixels[size_t(row) * mWidth + column]; }
    uint32_t* row(int32_t r) { return mPixels + size_t(r) * mWidth; }
    const uint32_t* row(int32_t r) const { return mPixels + size_t(r) * mWidth; }

    // Reads an uncompressed true-colour TGA (16, 24 or 32 bits), skipping an
    // image ID field and a colour map. A refused image leaves the picture
    // with unspecified contents; its owner discards it.
    bool loadTga(BinaryStream& in, bool detectTransparency);
    TgaResult readTga(BinaryStream& in, bool detectTransparency);
    void flipVertical();

    Point origin() const { return mOrigin; }
    bool clipActive() const { return mClipActive; }
    Rect clip() const { return mClip; }
    void setOrigin(Point p);
    // The clip never reaches outside the buffer nor left of or above the
    // origin; an empty result is stored as (0, 0, 0, 0) and still counts as on.
    void setClip(const Rect& r);
    void resetClip();
    // r becomes r cut to where drawing may go (the clip, or the buffer when
    // the clip is off); false when nothing is left. dx and dy receive how
    // far the left and top edges moved, negated (0 or negative).
    bool clipRect(Rect& r, int32_t* dx, int32_t* dy) const;

    void drawVLine(int32_t x, int32_t y, int32_t length, uint32_t colour);
    void drawHLine(int32_t x, int32_t y, int32_t length, uint32_t colour);
    void drawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
    void fillArea(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
    void fillArea(const Rect& r, uint32_t colour) { fillArea(r.x1, r.y1, clampSize(r.width()), clampSize(r.height()), colour); }
    // Copies the w x h rectangle at (sx, sy) of source (in its drawing
    // coordinates) to (x, y); parts outside the source are left out.
    void copyArea(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source, int32_t sx, int32_t sy);
    // One frame of a strip, or the part sourceRect of it.
    void drawFrame(int32_t x, int32_t y, const Picture& source, uint32_t frame, const Rect* sourceRect = nullptr);
    // The frame stretched to destination by tiling its middle pieces.
    void drawNinePart(const Rect& destination, const Picture& source, uint32_t frame, const Rect* clip = nullptr);

    // The unclipped forms, for drawing code that has clipped already (the
    // region walk): the caller keeps them inside the buffer and, for copies,
    // inside the source. lineUC tests every pixel like drawLine.
    void vLineUC(int32_t x, int32_t y, int32_t length, uint32_t colour);
    void hLineUC(int32_t x, int32_t y, int32_t length, uint32_t colour);
    void lineUC(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
    void fillAreaUC(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
    void copyAreaUC(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source, int32_t sx, int32_t sy);

    // The pixel kernels this picture draws with (tests and benchmarks set
    // the plain ones to compare).
    void setKernels(const pixels::Kernels& kernels) { mKernels = &kernels; }
    const pixels::Kernels& kernels() const { return *mKernels; }

private:
    // Areas narrower than this are filled pixel by pixel (fillNarrow).
    static constexpr int32_t kNarrowFill = 8;

    static int32_t clampSize(int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : v); }
    // Where drawing may go, in drawing coordinates.
    Rect drawableRect() const;
    void plot(int32_t x, int32_t y, uint32_t colour, const Rect& limit);
    void fillNarrow(uint32_t* first, int32_t w, int32_t h, uint32_t colour);

    const pixels::Kernels* mKernels;
    std::unique_ptr<uint32_t[]> mBlock;
    uint32_t* mPixels = nullptr;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    size_t mBlockBytes = 0;
    bool mClipActive = false;
    Rect mClip;
    Point mOrigin;
};

// Saves a picture's origin and clip, optionally narrows the clip, and puts
// both back when it goes.
class PictureClipScope {
public:
    explicit PictureClipScope(Picture& picture);
    PictureClipScope(Picture& picture, const Rect& narrowTo);
    ~PictureClipScope();
    PictureClipScope(const PictureClipScope&) = delete;
    PictureClipScope& operator=(const PictureClipScope&) = delete;

private:
    Picture& mPicture;
    Point mOrigin;
    bool mClipActive;
    Rect mClip;
};

} // namespace vgl
