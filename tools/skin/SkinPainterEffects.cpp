// The effect area's own pictures.
#include "SkinPainter.h"

#include "Palette.h"

#include <cairo.h>

#include <algorithm>

namespace skin {

namespace {

using namespace palette;

// Takes the colour as 0xRRGGBB and ignores the top byte, so opacity comes only from alpha.
// 0xFF8000 gives 1.0, about 0.502 and 0.0.
void setColour(cairo_t* cr, uint32_t rgb, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha);
}

// Straight-alpha pixels of a cairo surface.
Image imageOf(cairo_surface_t* surface)
{
    // Cairo may hold back drawing, so flush before reading its memory directly.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    // A row may be longer than w * 4 bytes, so rows are stepped by the stride.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    Image out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = *reinterpret_cast<const uint32_t*>(data + size_t(y) * stride + size_t(x) * 4);
            const uint32_t a = p >> 24;
            // Skipping clear pixels also keeps the division by a below away from zero.
            if (a == 0)
                continue;
            // ARGB32 stores colours multiplied by alpha; this divides it out again, with a / 2 for
            // rounding. A channel of 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128.
            auto straight = [&](int shift) { return std::min<uint32_t>(255, (((p >> shift) & 0xff) * 255 + a / 2) / a); };
            out.at(x, y) = a << 24 | straight(16) << 16 | straight(8) << 8 | straight(0);
        }
    return out;
}

// The drag handle of an insert's head strip, 14 x 14: a grip of six dots on
// a button face; off, on, pressed off/on, hover off/on, disabled. "On" (the
// module switched on) lights the dots in the accent colour.
PictureFile dragGrip()
{
    constexpr int kSide = 14, kFrames = 7;
    // The frames are stacked downwards in one 14 x 98 strip, in the order of i; the flags below
    // depend on that order.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide * kFrames);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < kFrames; ++i) {
        const bool disabled = i == 6;
        const bool on = !disabled && i % 2 == 1;
        const bool pressed = i == 2 || i == 3;
        const bool hover = i == 4 || i == 5;
        const double top = i * kSide;
        setColour(cr, pressed ? kInset : hover ? kControlHigh : kControl, disabled ? 0.5 : 1.0);
        cairo_rectangle(cr, 1, top + 1, kSide - 2, kSide - 2);
        cairo_fill(cr);
        setColour(cr, kInsetEdge);
        cairo_set_line_width(cr, 1);
        // The half-pixel offset centres the one-pixel line on whole pixels, which keeps the edge
        // sharp.
        cairo_rectangle(cr, 0.5, top + 0.5, kSide - 1, kSide - 1);
        cairo_stroke(cr);
        setColour(cr, disabled ? kTextDisabled : on ? kAccent : kTextDim);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 2; ++col) {
                cairo_rectangle(cr, 5 + col * 3, top + 4 + row * 3, 1.5, 1.5);
                cairo_fill(cr);
            }
    }
    cairo_destroy(cr);
    PictureUse use;
    use.transparent = true;
    use.frameCount = kFrames;
    use.frameLayout = 1;
    // imageOf copies the pixels, so the surface must live until this line and can go right after
    // it.
    PictureFile file{71, "effect drag handle: off, on, pressed off/on, hover off/on, disabled", imageOf(surface), use};
    cairo_surface_destroy(surface);
    return file;
}

} // namespace

void paintEffectPictures(std::vector<PictureFile>& pictures)
{
    pictures.push_back(dragGrip());
}

} // namespace skin
