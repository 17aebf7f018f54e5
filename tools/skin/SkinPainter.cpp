#include "SkinPainter.h"

#include "Palette.h"

#include <cairo-ft.h>
#include <cairo.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace skin {

namespace {

using namespace palette;

constexpr double kPi = 3.14159265358979323846;

// A cairo image surface turned into straight-alpha pixels at the end.
class Canvas {
public:
    Canvas(int width, int height)
        : mSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), mCr(cairo_create(mSurface))
    {
    }
    ~Canvas()
    {
        cairo_destroy(mCr);
        cairo_surface_destroy(mSurface);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() const { return mCr; }

    Image image()
    {
        cairo_surface_flush(mSurface);
        const int w = cairo_image_surface_get_width(mSurface);
        const int h = cairo_image_surface_get_height(mSurface);
        const int stride = cairo_image_surface_get_stride(mSurface);
        const unsigned char* data = cairo_image_surface_get_data(mSurface);
        Image out(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t p = *reinterpret_cast<const uint32_t*>(data + size_t(y) * stride + size_t(x) * 4);
                const uint32_t a = p >> 24;
                if (a == 0)
                    continue; // fully transparent pixels are 0
                auto unpremultiply = [&](int shift) {
                    const uint32_t c = (p >> shift) & 0xff;
                    return std::min<uint32_t>(255, (c * 255 + a / 2) / a);
                };
                out.at(x, y) = a << 24 | unpremultiply(16) << 16 | unpremultiply(8) << 8 | unpremultiply(0);
            }
        return out;
    }

private:
    cairo_surface_t* mSurface;
    cairo_t* mCr;
};

void colour(cairo_t* cr, uint32_t rgb, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha);
}

uint32_t mix(uint32_t a, uint32_t b, double t)
{
    uint32_t out = 0;
    for (int shift : {0, 8, 16}) {
        const double ca = (a >> shift) & 0xff, cb = (b >> shift) & 0xff;
        out |= uint32_t(std::lround(ca + (cb - ca) * t)) << shift;
    }
    return out;
}

// A one-pixel line across at a pixel row's centre (y + 0.5).
void rowLine(cairo_t* cr, double x1, double x2, double y, uint32_t rgb, double alpha = 1.0)
{
    colour(cr, rgb, alpha);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x1, y + 0.5);
    cairo_line_to(cr, x2, y + 0.5);
    cairo_stroke(cr);
}

// Fills the current path and outlines it with a one-pixel edge.
void fillOutlined(cairo_t* cr, uint32_t fill, uint32_t edge)
{
    colour(cr, fill);
    cairo_fill_preserve(cr);
    colour(cr, edge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

void verticalGradient(cairo_t* cr, double y1, double y2, uint32_t top, uint32_t bottom, double alpha = 1.0)
{
    cairo_pattern_t* g = cairo_pattern_create_linear(0, y1, 0, y2);
    cairo_pattern_add_color_stop_rgba(g, 0, ((top >> 16) & 0xff) / 255.0, ((top >> 8) & 0xff) / 255.0,
                                      (top & 0xff) / 255.0, alpha);
    cairo_pattern_add_color_stop_rgba(g, 1, ((bottom >> 16) & 0xff) / 255.0, ((bottom >> 8) & 0xff) / 255.0,
                                      (bottom & 0xff) / 255.0, alpha);
    cairo_set_source(cr, g);
    cairo_pattern_destroy(g);
}

// A vertical gradient through several colours, each at its place from 0 at
// y1 to 1 at y2.
void verticalStops(cairo_t* cr, double y1, double y2, std::initializer_list<std::pair<double, uint32_t>> stops)
{
    cairo_pattern_t* g = cairo_pattern_create_linear(0, y1, 0, y2);
    for (auto [at, c] : stops)
        cairo_pattern_add_color_stop_rgb(g, at, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0,
                                         (c & 0xff) / 255.0);
    cairo_set_source(cr, g);
    cairo_pattern_destroy(g);
}

// A strip of count frames of w x h, stacked or side by side; paint draws
// frame i with the origin at the frame's top-left.
Image strip(int w, int h, int count, bool sideBySide, const std::function<void(cairo_t*, int)>& paint)
{
    Canvas canvas(sideBySide ? w * count : w, sideBySide ? h : h * count);
    for (int i = 0; i < count; ++i) {
        cairo_save(canvas.cr());
        cairo_translate(canvas.cr(), sideBySide ? i * w : 0, sideBySide ? 0 : i * h);
        cairo_rectangle(canvas.cr(), 0, 0, w, h);
        cairo_clip(canvas.cr());
        paint(canvas.cr(), i);
        cairo_restore(canvas.cr());
    }
    return canvas.image();
}

PictureUse ninePart(int top, int bottom, int left, int right, bool transparent, uint32_t frames = 0)
{
    PictureUse u;
    u.transparent = transparent;
    u.frameCount = frames;
    u.borderFlags = (top || bottom ? 1 : 0) | (left || right ? 2 : 0);
    u.borderTop = top;
    u.borderBottom = bottom;
    u.borderLeft = left;
    u.borderRight = right;
    return u;
}

PictureUse frames(uint32_t count, bool sideBySide = false)
{
    PictureUse u;
    u.transparent = true;
    u.frameCount = count;
    u.frameLayout = sideBySide ? 2 : 1;
    return u;
}

// --- the pictures ---------------------------------------------------------------

PictureFile panel()
{
    Canvas c(32, 32);
    cairo_t* cr = c.cr();
    colour(cr, kPanel);
    cairo_paint(cr);
    colour(cr, kPanelEdge);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, 31, 31);
    cairo_stroke(cr);
    colour(cr, kControlHigh, 0.35); // a lit top edge
    cairo_move_to(cr, 1, 1.5);
    cairo_line_to(cr, 31, 1.5);
    cairo_stroke(cr);
    return {1, "panel background", c.image(), ninePart(4, 4, 4, 4, false)};
}

PictureFile groupFrame()
{
    Canvas c(24, 24);
    cairo_t* cr = c.cr();
    roundedRect(cr, 0.5, 0.5, 23, 23, kRadiusLarge);
    colour(cr, mix(kPanel, kControl, 0.4));
    cairo_fill_preserve(cr);
    colour(cr, kPanelEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    return {2, "group frame", c.image(), ninePart(8, 8, 8, 8, true)};
}

PictureFile insetField()
{
    Canvas c(16, 16);
    cairo_t* cr = c.cr();
    roundedRect(cr, 0.5, 0.5, 15, 15, kRadiusSmall);
    colour(cr, kInset);
    cairo_fill_preserve(cr);
    colour(cr, kInsetEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    colour(cr, kPanelEdge, 0.8); // light catches the lower lip
    cairo_move_to(cr, 3, 15.5);
    cairo_line_to(cr, 13, 15.5);
    cairo_stroke(cr);
    return {3, "inset field", c.image(), ninePart(5, 5, 5, 5, true)};
}

enum class Look { Normal, Pressed, Hover, Disabled };

// The face of frame i of a toggle's strip: off and on, pressed off and on,
// hover off and on, disabled.
Look toggleLook(int i)
{
    return i == 6 ? Look::Disabled : i == 2 || i == 3 ? Look::Pressed : i >= 4 ? Look::Hover : Look::Normal;
}

void buttonFace(cairo_t* cr, double x, double y, double w, double h, double r, Look look)
{
    roundedRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, r);
    switch (look) {
    case Look::Normal: verticalGradient(cr, y, y + h, kControlHigh, kControl); break;
    case Look::Hover: verticalGradient(cr, y, y + h, mix(kControlHigh, kText, 0.08), kControlHigh); break;
    case Look::Pressed: verticalGradient(cr, y, y + h, mix(kControl, kInset, 0.6), kControl); break;
    case Look::Disabled: colour(cr, mix(kPanel, kControl, 0.5)); break;
    }
    cairo_fill_preserve(cr);
    colour(cr, look == Look::Disabled ? kPanelEdge : kInsetEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    if (look == Look::Normal || look == Look::Hover) {
        colour(cr, kText, look == Look::Hover ? 0.16 : 0.10);
        cairo_move_to(cr, x + r, y + 1.5);
        cairo_line_to(cr, x + w - r, y + 1.5);
        cairo_stroke(cr);
    }
}

PictureFile pushButton()
{
    // States in the order a switch reads them: the one state, pressed,
    // hovered, disabled.
    const Look looks[] = {Look::Normal, Look::Pressed, Look::Hover, Look::Disabled};
    Image image = strip(24, 22, 4, false, [&](cairo_t* cr, int i) { buttonFace(cr, 0, 0, 24, 22, kRadius, looks[i]); });
    return {4, "push button: normal, pressed, hover, disabled", image, ninePart(7, 7, 7, 7, true, 4)};
}

PictureFile toggleSwitch()
{
    // off, on, off pressed, on pressed, off hover, on hover, disabled
    Image image = strip(36, 18, 7, false, [](cairo_t* cr, int i) {
        const bool disabled = i == 6;
        const bool on = !disabled && i % 2 == 1;
        const bool pressed = i == 2 || i == 3;
        const bool hover = i == 4 || i == 5;
        roundedRect(cr, 1.5, 2.5, 33, 13, 6.5);
        const uint32_t track = on ? kAccent : kInset;
        colour(cr, disabled ? mix(kInset, kPanel, 0.5) : hover ? mix(track, kText, 0.12) : track);
        cairo_fill_preserve(cr);
        colour(cr, kInsetEdge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        const double knobX = on ? 26 : 10;
        cairo_arc(cr, knobX, 9, pressed ? 5.5 : 6.5, 0, 2 * kPi);
        verticalGradient(cr, 2, 16, disabled ? kTextDisabled : kText, disabled ? kControl : mix(kText, kTextDim, 0.6));
        cairo_fill_preserve(cr);
        colour(cr, kShadow, 0.5);
        cairo_stroke(cr);
    });
    return {5, "toggle switch: off, on, pressed off/on, hover off/on, disabled", image, frames(7)};
}

// The face of a check box or radio button around the path set: filled and
// outlined for frame i of off, on, off hover, on hover, disabled. True for
// the frames that show "on", which want their mark on top.
bool markFace(cairo_t* cr, int i)
{
    // Disabled: the "off" face, faint.
    const bool disabled = i == 4;
    const bool on = i == 1 || i == 3;
    const bool hover = i == 2 || i == 3;
    uint32_t fill = on ? kAccent : kInset;
    if (hover)
        fill = mix(fill, kText, 0.12);
    if (disabled)
        cairo_push_group(cr);
    colour(cr, fill);
    cairo_fill_preserve(cr);
    colour(cr, on ? mix(kAccent, kInsetEdge, 0.5) : mix(kPanelEdge, kTextDim, 0.35));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    if (disabled) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, kDisabledOpacity);
    }
    return on;
}

PictureFile checkBox()
{
    Image image = strip(16, 16, 5, false, [](cairo_t* cr, int i) {
        roundedRect(cr, 1.5, 1.5, 13, 13, kRadiusSmall);
        if (markFace(cr, i)) {
            colour(cr, kTextDark);
            cairo_set_line_width(cr, 2);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_move_to(cr, 4.5, 8.5);
            cairo_line_to(cr, 7, 11);
            cairo_line_to(cr, 11.5, 5);
            cairo_stroke(cr);
        }
    });
    return {6, "check box: off, on, hover off/on, disabled", image, frames(5)};
}

PictureFile radioButton()
{
    // The check box's frames, round, with a dot for "on".
    Image image = strip(16, 16, 5, false, [](cairo_t* cr, int i) {
        cairo_arc(cr, 8, 8, 6.5, 0, 2 * kPi);
        if (markFace(cr, i)) {
            cairo_arc(cr, 8, 8, 2.75, 0, 2 * kPi);
            colour(cr, kTextDark);
            cairo_fill(cr);
        }
    });
    return {41, "radio button: off, on, hover off/on, disabled", image, frames(5)};
}

// 63 positions from the lower left, clockwise over 270 degrees, and a
// disabled frame at the end.
Image knobStrip(int size)
{
    constexpr int kPositions = 63;
    const double centre = size / 2.0;
    const double ring = size / 2.0 - 2.5;
    const double body = ring - 4.5;
    const double start = 0.75 * kPi; // lower left
    const double sweep = 1.5 * kPi;
    return strip(size, size, kPositions + 1, false, [&](cairo_t* cr, int i) {
        const bool disabled = i == kPositions;
        const double position = disabled ? 0.0 : double(i) / (kPositions - 1);
        const double angle = start + sweep * position;
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, 3);
        colour(cr, mix(kInset, kPanelEdge, 0.7));
        cairo_arc(cr, centre, centre, ring, start, start + sweep);
        cairo_stroke(cr);
        if (!disabled && position > 0) {
            colour(cr, kAccent);
            cairo_arc(cr, centre, centre, ring, start, angle);
            cairo_stroke(cr);
        }
        // A soft shadow below the body, then the body lit from above.
        cairo_arc(cr, centre, centre + 1, body, 0, 2 * kPi);
        colour(cr, kShadow, 0.45);
        cairo_fill(cr);
        cairo_arc(cr, centre, centre, body, 0, 2 * kPi);
        if (disabled)
            colour(cr, mix(kControl, kPanel, 0.5));
        else
            verticalGradient(cr, centre - body, centre + body, mix(kControlHigh, kText, 0.1), kControl);
        cairo_fill_preserve(cr);
        colour(cr, kInsetEdge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        colour(cr, disabled ? kTextDisabled : kText);
        cairo_set_line_width(cr, size >= 36 ? 2.5 : 2);
        cairo_move_to(cr, centre + std::cos(angle) * body * 0.35, centre + std::sin(angle) * body * 0.35);
        cairo_line_to(cr, centre + std::cos(angle) * (body - 2), centre + std::sin(angle) * (body - 2));
        cairo_stroke(cr);
    });
}

PictureFile knob()
{
    return {7, "knob: 63 positions and a disabled frame", knobStrip(40), frames(64)};
}

PictureFile smallKnob()
{
    return {8, "small knob: 63 positions and a disabled frame", knobStrip(28), frames(64)};
}

PictureFile sliderTrack(bool vertical)
{
    const int w = vertical ? 10 : 40, h = vertical ? 40 : 10;
    Canvas c(w, h);
    cairo_t* cr = c.cr();
    if (vertical)
        roundedRect(cr, 2.5, 0.5, 5, 39, 2.5);
    else
        roundedRect(cr, 0.5, 2.5, 39, 5, 2.5);
    colour(cr, kInset);
    cairo_fill_preserve(cr);
    colour(cr, kInsetEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    if (vertical)
        return {9, "vertical slider track", c.image(), ninePart(5, 5, 0, 0, true)};
    return {11, "horizontal slider track", c.image(), ninePart(0, 0, 5, 5, true)};
}

PictureFile sliderHandle(bool vertical)
{
    const int w = vertical ? 26 : 14, h = vertical ? 14 : 26;
    Image image = strip(w, h, 2, false, [&](cairo_t* cr, int i) {
        buttonFace(cr, 1, 1, w - 2, h - 2, kRadiusSmall, i == 0 ? Look::Normal : Look::Disabled);
        colour(cr, i == 0 ? kAccent : kTextDisabled);
        cairo_set_line_width(cr, 2);
        if (vertical) {
            cairo_move_to(cr, 6, h / 2.0);
            cairo_line_to(cr, w - 6, h / 2.0);
        } else {
            cairo_move_to(cr, w / 2.0, 6);
            cairo_line_to(cr, w / 2.0, h - 6);
        }
        cairo_stroke(cr);
    });
    if (vertical)
        return {10, "vertical slider handle: normal, disabled", image, frames(2)};
    return {12, "horizontal slider handle: normal, disabled", image, frames(2)};
}

// 40 frames from silent to full: segments light from the start, green,
// then amber from 70 % and red from 90 %.
Image meterStrip(bool vertical)
{
    constexpr int kFrames = 40;
    constexpr int kSegments = 30;
    const int length = 120, thickness = 10;
    const int w = vertical ? thickness : length, h = vertical ? length : thickness;
    return strip(w, h, kFrames, !vertical, [&](cairo_t* cr, int frame) {
        colour(cr, kInset);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        const int lit = int(std::lround(double(frame) / (kFrames - 1) * kSegments));
        const double step = double(length - 2) / kSegments;
        for (int s = 0; s < kSegments; ++s) {
            const double t = double(s) / kSegments;
            const uint32_t tone = t >= 0.9 ? kMeterHigh : t >= 0.7 ? kMeterMid : kMeterLow;
            const double along = 1 + s * step;
            if (vertical)
                cairo_rectangle(cr, 2, h - along - step + 1, thickness - 4, step - 1);
            else
                cairo_rectangle(cr, along, 2, step - 1, thickness - 4);
            if (s < lit)
                colour(cr, tone);
            else
                colour(cr, mix(kInset, tone, 0.14));
            cairo_fill(cr);
        }
    });
}

PictureFile levelMeter(bool vertical)
{
    if (vertical)
        return {13, "vertical level meter: 40 frames from silent to full", meterStrip(true), frames(40)};
    PictureUse use = frames(40, true);
    use.transparent = false;
    return {14, "horizontal level meter: 40 frames side by side", meterStrip(false), use};
}

PictureFile tab()
{
    // off, on, off hover, on hover; the label sits on top.
    Image image = strip(40, 24, 4, false, [](cairo_t* cr, int i) {
        const bool on = i % 2 == 1;
        const bool hover = i >= 2;
        roundedRect(cr, 0.5, 0.5, 39, 28, kRadius); // the bottom corners lie below the frame
        colour(cr, on ? kPanel : hover ? mix(kWindow, kControl, 0.7) : kWindow);
        cairo_fill_preserve(cr);
        colour(cr, kPanelEdge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        if (on) {
            colour(cr, kAccent);
            cairo_set_line_width(cr, 2);
            cairo_move_to(cr, 4, 1.5);
            cairo_line_to(cr, 36, 1.5);
            cairo_stroke(cr);
        }
    });
    PictureUse use = ninePart(0, 0, 8, 8, true, 4);
    return {15, "tab: off, on, hover off/on", image, use};
}

PictureFile popupMenu()
{
    Canvas c(32, 32);
    cairo_t* cr = c.cr();
    for (int i = 4; i >= 1; --i) { // a soft shadow to the lower right
        roundedRect(cr, 1 + i * 0.5, 2 + i * 0.5, 28, 28, kRadius + i);
        colour(cr, kShadow, 0.10);
        cairo_fill(cr);
    }
    roundedRect(cr, 0.5, 0.5, 28, 28, kRadius);
    colour(cr, mix(kPanel, kControl, 0.5));
    cairo_fill_preserve(cr);
    colour(cr, kPanelEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    return {16, "popup menu", c.image(), ninePart(10, 10, 10, 10, true)};
}

// A button with a drop-down arrow (from arrowX, arrowY, of the size given)
// in its right border: normal, pressed, hover, disabled.
Image menuButtonStrip(int w, int h, double radius, double arrowX, double arrowY, double arrowWidth,
                      double arrowHeight)
{
    const Look looks[] = {Look::Normal, Look::Pressed, Look::Hover, Look::Disabled};
    return strip(w, h, 4, false, [&](cairo_t* cr, int i) {
        buttonFace(cr, 0, 0, w, h, radius, looks[i]);
        colour(cr, i == 3 ? kTextDisabled : kTextDim);
        cairo_move_to(cr, arrowX, arrowY);
        cairo_line_to(cr, arrowX + arrowWidth, arrowY);
        cairo_line_to(cr, arrowX + arrowWidth / 2, arrowY + arrowHeight);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
}

PictureFile menuButton()
{
    return {17, "menu button: normal, pressed, hover, disabled; the arrow sits in the right border",
            menuButtonStrip(40, 22, kRadius, 27, 9, 8, 5), ninePart(7, 7, 7, 18, true, 4)};
}

PictureFile activityLight()
{
    Image image = strip(12, 12, 2, false, [](cairo_t* cr, int i) {
        if (i == 1) {
            cairo_pattern_t* glow = cairo_pattern_create_radial(6, 6, 1, 6, 6, 6);
            cairo_pattern_add_color_stop_rgba(glow, 0, 0.6, 1.0, 0.7, 0.9);
            cairo_pattern_add_color_stop_rgba(glow, 1, 0.3, 0.76, 0.42, 0.0);
            cairo_set_source(cr, glow);
            cairo_paint(cr);
            cairo_pattern_destroy(glow);
        }
        cairo_arc(cr, 6, 6, 3.5, 0, 2 * kPi);
        fillOutlined(cr, i == 1 ? mix(kMeterLow, kText, 0.35) : mix(kInset, kMeterLow, 0.15), kInsetEdge);
    });
    return {18, "activity light: off, on", image, frames(2)};
}

PictureFile listHeader()
{
    Canvas c(24, 20);
    cairo_t* cr = c.cr();
    verticalGradient(cr, 0, 20, kControlHigh, kControl);
    cairo_paint(cr);
    colour(cr, kInsetEdge);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, 0, 19.5);
    cairo_line_to(cr, 24, 19.5);
    cairo_stroke(cr);
    colour(cr, kPanelEdge); // the column divider at the right end
    cairo_move_to(cr, 23.5, 3);
    cairo_line_to(cr, 23.5, 17);
    cairo_stroke(cr);
    return {19, "list column header", c.image(), ninePart(0, 0, 4, 4, false)};
}

PictureFile expander()
{
    // collapsed, expanded
    Image image = strip(12, 12, 2, false, [](cairo_t* cr, int i) {
        colour(cr, kTextDim);
        if (i == 0) {
            cairo_move_to(cr, 4, 2.5);
            cairo_line_to(cr, 9, 6);
            cairo_line_to(cr, 4, 9.5);
        } else {
            cairo_move_to(cr, 2.5, 4);
            cairo_line_to(cr, 9.5, 4);
            cairo_line_to(cr, 6, 9);
        }
        cairo_close_path(cr);
        cairo_fill(cr);
    });
    return {20, "tree expander: collapsed, expanded", image, frames(2)};
}


// --- the main panel's pictures ----------------------------------------------------
//
// Sizes follow the controls that show them: the keyboard form's keys (white
// keys 109 high, 19 or 20 wide; black keys 13 x 67), its wheels (24 x 63)
// and the source panel's logo (180 x 31).

// What a key shows, in the order of the keyboard form's key states; the
// same six again, played, follow.
enum class KeyShows { Nothing, Zone, Selection, StretchZone, SliceZone, SlicedZone };
constexpr int kKeyLooks = 6;
constexpr int kKeyFrames = 2 * kKeyLooks;

constexpr uint32_t kIvory = 0xcfd3da; // a white key, not glaring in a dark room
constexpr uint32_t kEbony = 0x202329;

// The face of a key in a state: zones tint the key by how their group plays
// (the accent for the sampler, green for the tone and time machines, amber
// for the slice machine); a drag's selection is the accent itself.
uint32_t keyFace(KeyShows shows, bool black)
{
    const uint32_t base = black ? kEbony : kIvory;
    const double tint = black ? 0.55 : 0.5;
    switch (shows) {
    case KeyShows::Nothing: return base;
    case KeyShows::Zone:
    case KeyShows::SlicedZone: return mix(base, kAccent, tint);
    case KeyShows::Selection: return kAccent;
    case KeyShows::StretchZone: return mix(base, kMeterLow, tint);
    case KeyShows::SliceZone: return mix(base, kMeterMid, tint);
    }
    return base;
}

// What frame i of a key strip shows.
struct KeyFrame {
    KeyShows shows;
    bool played;
    uint32_t face;
};

KeyFrame keyFrame(int i, bool black)
{
    const auto shows = KeyShows(i % kKeyLooks);
    return {shows, i >= kKeyLooks, keyFace(shows, black)};
}

// The path of a key's body: square top (it runs under the panel's edge),
// rounded bottom corners.
void keyBody(cairo_t* cr, double x1, double y1, double x2, double y2, double r)
{
    cairo_new_sub_path(cr);
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y1);
    cairo_arc(cr, x2 - r, y2 - r, r, 0, kPi / 2);
    cairo_arc(cr, x1 + r, y2 - r, r, kPi / 2, kPi);
    cairo_close_path(cr);
}

// A zone made from slices: stripes of the slice machine's amber over the
// zone's tint, inside the current path (which this takes).
void sliceStripes(cairo_t* cr, double w, double h)
{
    cairo_save(cr);
    cairo_clip(cr);
    colour(cr, kMeterMid, 0.55);
    cairo_set_line_width(cr, 2);
    for (double d = -h; d < w + h; d += 6) {
        cairo_move_to(cr, d, h);
        cairo_line_to(cr, d + h, 0);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

// A played key's light: a short accent bar in a dark pill, readable on
// every face.
void keyLight(cairo_t* cr, double cx, double y, double w)
{
    roundedRect(cr, cx - w / 2, y, w, 7, 3.5);
    colour(cr, kInsetEdge);
    cairo_fill(cr);
    roundedRect(cr, cx - w / 2 + 1.5, y + 1.5, w - 3, 4, 2);
    colour(cr, mix(kAccent, kText, 0.45));
    cairo_fill(cr);
}

PictureFile whiteKeys()
{
    constexpr int kW = 19, kH = 109;
    Image image = strip(kW, kH, kKeyFrames, false, [](cairo_t* cr, int i) {
        const auto [shows, played, face] = keyFrame(i, false);
        // The last column stays dark: the seam to the next key.
        keyBody(cr, 0, 0, kW - 1, kH, 2.5);
        // Shadowed at the top, under the black keys and the panel edge; a
        // played key sinks, so its shadow reaches further down.
        verticalStops(cr, 0, kH,
                      {{0.0, mix(face, kShadow, played ? 0.42 : 0.28)}, {played ? 0.3 : 0.16, face},
                       {1.0, mix(face, kText, 0.1)}});
        cairo_fill_preserve(cr);
        if (shows == KeyShows::SlicedZone)
            sliceStripes(cr, kW, kH);
        cairo_new_path(cr);
        // The front lip along the bottom, where the root-key markers sit;
        // a played key shows less of it.
        const double lip = played ? 4 : 7;
        keyBody(cr, 0, kH - lip, kW - 1, kH, 2.5);
        colour(cr, mix(face, kShadow, 0.32));
        cairo_fill(cr);
        rowLine(cr, 0, kW - 1, kH - lip - 1, kShadow, 0.35);
        colour(cr, kText, 0.35); // the left edge catches the light
        cairo_move_to(cr, 0.5, 0);
        cairo_line_to(cr, 0.5, kH - lip - 1);
        cairo_stroke(cr);
        if (played)
            keyLight(cr, (kW - 1) / 2.0, kH - 21, 12);
    });
    return {21, "white keys: no zone, zone, selection, tone or time machine zone, slice machine zone, zone made "
                "from a slice, then the same played",
            image, ninePart(0, 0, 4, 4, true, kKeyFrames)};
}

PictureFile blackKeys()
{
    constexpr int kW = 13, kH = 67;
    Image image = strip(kW, kH, kKeyFrames, false, [](cairo_t* cr, int i) {
        const auto [shows, played, face] = keyFrame(i, true);
        keyBody(cr, 0.5, 0, kW - 0.5, kH - 0.5, 2);
        verticalGradient(cr, 0, kH, played ? mix(face, kShadow, 0.3) : mix(face, kText, 0.06), face);
        cairo_fill_preserve(cr);
        if (shows == KeyShows::SlicedZone) {
            sliceStripes(cr, kW, kH);
            keyBody(cr, 0.5, 0, kW - 0.5, kH - 0.5, 2);
        }
        colour(cr, kInsetEdge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        // The lit front face at the bottom, shorter on a played key.
        const double lip = played ? 3 : 6;
        keyBody(cr, 1.5, kH - lip - 1, kW - 1.5, kH - 1.5, 1.5);
        colour(cr, mix(face, kText, shows == KeyShows::Selection ? 0.3 : 0.16));
        cairo_fill(cr);
        colour(cr, kText, 0.12); // a highlight down the left side
        cairo_move_to(cr, 2.5, 1);
        cairo_line_to(cr, 2.5, kH - lip - 3);
        cairo_stroke(cr);
        if (played)
            keyLight(cr, kW / 2.0, kH - 18, 9);
    });
    return {22, "black keys: the states of the white keys", image, frames(kKeyFrames)};
}

// A wheel in its slot, turned through kWheelTurn over its travel; the side
// rail shows the value in the accent, from the centre for the pitch wheel
// (with a notch at rest) and from the bottom for the modulation wheel.
constexpr int kWheelPositions = 33; // odd: the pitch wheel's rest has a frame of its own
Image wheelStrip(bool pitch)
{
    constexpr int kW = 24, kH = 63;
    constexpr double kWheelTurn = 1.9; // radians from bottom to top
    return strip(kW, kH, kWheelPositions, false, [&](cairo_t* cr, int i) {
        const double position = double(i) / (kWheelPositions - 1);
        roundedRect(cr, 0.5, 0.5, kW - 1, kH - 1, kRadius);
        fillOutlined(cr, kInset, kInsetEdge);

        // The wheel: lit in the middle, its curve falling away to the dark.
        const double x1 = 3, x2 = 17, y1 = 3, y2 = kH - 3;
        const double cy = (y1 + y2) / 2, radius = (y2 - y1) / 2;
        cairo_rectangle(cr, x1, y1, x2 - x1, y2 - y1);
        verticalStops(cr, y1, y2, {{0.0, kInsetEdge}, {0.5, mix(kControlHigh, kText, 0.08)}, {1.0, kInsetEdge}});
        cairo_fill(cr);
        // Grip ridges turn with the wheel, closer together toward its edges.
        const double turn = (position - 0.5) * kWheelTurn;
        cairo_set_line_width(cr, 1);
        for (int k = -12; k <= 12; ++k) {
            const double angle = turn + k * 0.16;
            if (std::fabs(angle) >= kPi / 2 - 0.05)
                continue;
            const double y = std::round(cy - radius * std::sin(angle)) + 0.5;
            colour(cr, kInsetEdge, 0.55 * std::cos(angle));
            cairo_move_to(cr, x1 + 1, y);
            cairo_line_to(cr, x2 - 1, y);
            cairo_stroke(cr);
        }
        // The wheel's mark, where the finger rests.
        const double markY = cy - radius * std::sin(turn);
        colour(cr, kAccent, 0.35 + 0.65 * std::cos(turn));
        cairo_set_line_width(cr, 2);
        cairo_move_to(cr, x1, markY);
        cairo_line_to(cr, x2, markY);
        cairo_stroke(cr);

        // The rail with the value.
        const double railX = 20.5, railTop = y1 + 1, railBottom = y2 - 1;
        colour(cr, mix(kInset, kPanelEdge, 0.8));
        cairo_set_line_width(cr, 2);
        cairo_move_to(cr, railX, railTop);
        cairo_line_to(cr, railX, railBottom);
        cairo_stroke(cr);
        const double valueY = railBottom - position * (railBottom - railTop);
        const double fromY = pitch ? (railTop + railBottom) / 2 : railBottom;
        if (std::fabs(valueY - fromY) >= 0.5) {
            colour(cr, kAccent);
            cairo_move_to(cr, railX, fromY);
            cairo_line_to(cr, railX, valueY);
            cairo_stroke(cr);
        }
        if (pitch) { // the rest notch
            colour(cr, kTextDim);
            cairo_move_to(cr, kW - 1.5, cy - 2.5);
            cairo_line_to(cr, kW - 1.5, cy + 2.5);
            cairo_line_to(cr, railX + 1.5, cy);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
    });
}

PictureFile pitchWheel()
{
    return {23, "pitch wheel: 33 positions, the middle one at rest", wheelStrip(true), frames(kWheelPositions)};
}

PictureFile modulationWheel()
{
    return {24, "modulation wheel: 33 positions from the bottom", wheelStrip(false), frames(kWheelPositions)};
}

// The whirl of the icon as a path: one and a half turns winding inwards.
void whirlPath(cairo_t* cr, double cx, double cy, double size)
{
    constexpr int kSteps = 96;
    for (int i = 0; i <= kSteps; ++i) {
        const double t = double(i) / kSteps;
        const double angle = 0.75 * kPi + t * 3.0 * kPi;
        const double radius = size * (0.36 - 0.2 * t);
        const double x = cx + std::cos(angle) * radius, y = cy + std::sin(angle) * radius;
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
}

// The logo, the whirl and the name, with an accent glow that rises over
// the frames; the source panel's logo selector plays it when the pointer
// comes near.
constexpr int kLogoFrames = 16;
void logo(cairo_font_face_t* font, PictureFile& out)
{
    constexpr int kW = 180, kH = 31;
    const char* name = "Gustwhirler";
    Image image = strip(kW, kH, kLogoFrames, false, [&](cairo_t* cr, int i) {
        const double glow = double(i) / (kLogoFrames - 1);
        const double whirlX = 15.5, whirlY = 15.5, whirlSize = 30;
        cairo_set_font_face(cr, font);
        cairo_set_font_size(cr, 18);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, name, &extents);
        const double textX = 34 - extents.x_bearing, baseline = 22;

        // The glow: the marks stroked wide and faint, several times over.
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        if (glow > 0)
            for (double width : {12.0, 8.0, 5.0}) {
                cairo_set_line_width(cr, width);
                colour(cr, kAccent, 0.10 * glow);
                whirlPath(cr, whirlX, whirlY, whirlSize);
                cairo_stroke(cr);
                cairo_move_to(cr, textX, baseline);
                cairo_text_path(cr, name);
                colour(cr, kAccent, 0.07 * glow);
                cairo_stroke(cr);
            }
        cairo_set_line_width(cr, whirlSize * 0.085);
        colour(cr, mix(kAccent, kText, 0.35 * glow));
        whirlPath(cr, whirlX, whirlY, whirlSize);
        cairo_stroke(cr);
        cairo_arc(cr, whirlX, whirlY, whirlSize * 0.08, 0, 2 * kPi);
        colour(cr, kText);
        cairo_fill(cr);
        cairo_move_to(cr, textX, baseline);
        colour(cr, mix(kText, mix(kAccent, kText, 0.6), glow));
        cairo_show_text(cr, name);
    });
    out = {25, "logo: the glow from rest to full over 16 frames", image, frames(kLogoFrames)};
}

// The ends of a zone on the keyboard's zone strip, as the keyboard draws
// them: the start and the end, plain, for a group selected for editing,
// and while dragged.
PictureFile zoneHandles()
{
    constexpr int kW = 8, kH = 7;
    const uint32_t tones[] = {kTextDim, kAccent, kText};
    Image image = strip(kW, kH, 6, false, [&](cairo_t* cr, int i) {
        const bool end = i % 2 == 1;
        colour(cr, tones[i / 2]);
        const double edge = end ? kW - 2 : 0;
        cairo_rectangle(cr, edge, 0, 2, kH);
        cairo_rectangle(cr, end ? 0 : 2, 3, kW - 2, 1);
        cairo_fill(cr);
    });
    return {26, "zone strip handles: start, end; plain, for a selected group, dragged", image, frames(6)};
}

// A zone's root key under the keyboard: a small arrow pointing up at the
// key, outlined so it shows on light and dark keys alike.
PictureFile rootMarker()
{
    const uint32_t tones[] = {kText, kAccent, mix(kAccent, kText, 0.5)};
    Image image = strip(7, 7, 3, false, [&](cairo_t* cr, int i) {
        cairo_move_to(cr, 3.5, 0.8);
        cairo_line_to(cr, 6.5, 6.2);
        cairo_line_to(cr, 0.5, 6.2);
        cairo_close_path(cr);
        fillOutlined(cr, tones[i], kInsetEdge);
    });
    return {27, "root-key marker: plain, for a selected group, dragged", image, frames(3)};
}

// The bar of the pane heads and of the thin bars shown for hidden panes,
// any height from 7 pixels.
PictureFile paneBar()
{
    Canvas c(32, 22);
    cairo_t* cr = c.cr();
    verticalGradient(cr, 0, 22, kControl, mix(kPanel, kControl, 0.5));
    cairo_paint(cr);
    rowLine(cr, 0, 32, 0, kControlHigh);
    rowLine(cr, 0, 32, 21, kInsetEdge);
    return {28, "pane bar", c.image(), ninePart(3, 3, 4, 4, false)};
}

// The sunk track that the zone strip draws on, 7 pixels high.
PictureFile stripTrack()
{
    Canvas c(16, 7);
    cairo_t* cr = c.cr();
    colour(cr, kInset);
    cairo_paint(cr);
    rowLine(cr, 0, 16, 0, kInsetEdge);
    return {29, "zone strip track", c.image(), ninePart(0, 0, 3, 3, false)};
}

// Small buttons for tight rows (13 to 16 pixels high): off, on, pressed
// off and on, hover off and on, disabled. "On" lights an accent bar along
// the bottom, so the label keeps the light text.
PictureFile smallButton()
{
    constexpr int kW = 16, kH = 15;
    Image image = strip(kW, kH, 7, false, [](cairo_t* cr, int i) {
        const bool disabled = i == 6;
        const bool on = !disabled && i % 2 == 1;
        const Look look = toggleLook(i);
        buttonFace(cr, 0, 0, kW, kH, kRadiusSmall, look);
        if (on) {
            colour(cr, kAccent);
            cairo_rectangle(cr, 3, kH - 3, kW - 6, 1.5);
            cairo_fill(cr);
        }
    });
    return {30, "small button: off, on, pressed off/on, hover off/on, disabled", image, ninePart(4, 4, 4, 4, true, 7)};
}


// --- the source form's pictures ---------------------------------------------------
//
// Sized to the source form's controls: its header (51 high), the tempo knob
// (38) and the tune knob (27), the transport button (18), the status
// strip's icons, the small menu buttons (15 to 18 high), the volume fader's
// cap (11 wide) and its meters (5 x 132), and the maker badge (150 x 51).

// The header across the top of the main window: a little darker than the
// panels below, with a lit top edge and a dark seam at the bottom. It
// stretches sideways only.
PictureFile headerBar()
{
    constexpr int kW = 32, kH = 51;
    Canvas c(kW, kH);
    cairo_t* cr = c.cr();
    verticalGradient(cr, 0, kH, mix(kPanel, kControl, 0.35), mix(kWindow, kPanel, 0.4));
    cairo_paint(cr);
    rowLine(cr, 0, kW, 0, kControlHigh, 0.6);
    rowLine(cr, 0, kW, kH - 1, kInsetEdge);
    return {31, "header bar", c.image(), ninePart(0, 0, 4, 4, false)};
}

PictureFile tempoKnob()
{
    return {32, "tempo knob: 63 positions and a disabled frame", knobStrip(38), frames(64)};
}

PictureFile tuneKnob()
{
    return {33, "tune knob: 63 positions and a disabled frame", knobStrip(27), frames(64)};
}

// The transport: a play triangle while stopped, a lit stop square while
// running; the toggle's frame order (off, on, pressed off/on, hover off/on,
// disabled).
PictureFile transportButton()
{
    constexpr int kSide = 18;
    Image image = strip(kSide, kSide, 7, false, [](cairo_t* cr, int i) {
        const bool disabled = i == 6;
        const bool running = !disabled && i % 2 == 1;
        const Look look = toggleLook(i);
        buttonFace(cr, 0, 0, kSide, kSide, kRadiusSmall, look);
        colour(cr, disabled ? kTextDisabled : running ? kAccent : kText);
        if (running) {
            roundedRect(cr, 5.5, 5.5, 7, 7, 1);
        } else {
            cairo_move_to(cr, 6.5, 4.5);
            cairo_line_to(cr, 13, 9);
            cairo_line_to(cr, 6.5, 13.5);
            cairo_close_path(cr);
        }
        cairo_fill(cr);
    });
    return {34, "transport button: stopped, running, pressed stopped/running, hover stopped/running, disabled", image,
            frames(7)};
}

// The status strip's icons: voices (three stacked bars, like sounding
// notes) and memory (a chip with its pins).
PictureFile voicesIcon()
{
    Canvas c(7, 7);
    cairo_t* cr = c.cr();
    colour(cr, kTextDim);
    for (int row = 0; row < 3; ++row)
        cairo_rectangle(cr, row == 1 ? 0 : 2, row * 3, row == 1 ? 7 : 5, 1);
    cairo_fill(cr);
    return {35, "voices icon", c.image(), frames(1)};
}

PictureFile memoryIcon()
{
    Canvas c(7, 9);
    cairo_t* cr = c.cr();
    colour(cr, kTextDim);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 1.5, 1.5, 4, 6);
    cairo_stroke(cr);
    for (int pin = 0; pin < 3; ++pin) {
        cairo_rectangle(cr, 0, 2 + pin * 2, 1, 1);
        cairo_rectangle(cr, 6, 2 + pin * 2, 1, 1);
    }
    cairo_fill(cr);
    return {36, "memory icon", c.image(), frames(1)};
}

// A menu button for tight rows (15 to 18 pixels high): the small button's
// face with a small arrow in the right border; normal, pressed, hover,
// disabled.
PictureFile smallMenuButton()
{
    return {37, "small menu button: normal, pressed, hover, disabled; the arrow sits in the right border",
            menuButtonStrip(24, 16, kRadiusSmall, 14, 6.5, 6, 3.5), ninePart(5, 5, 4, 14, true, 4)};
}

// The cap of the narrow volume fader: normal, disabled.
PictureFile faderCap()
{
    constexpr int kW = 11, kH = 15;
    Image image = strip(kW, kH, 2, false, [](cairo_t* cr, int i) {
        buttonFace(cr, 0, 0, kW, kH, 2, i == 0 ? Look::Normal : Look::Disabled);
        colour(cr, i == 0 ? kAccent : kTextDisabled);
        cairo_rectangle(cr, 2, kH / 2 - 1, kW - 4, 2);
        cairo_fill(cr);
    });
    return {38, "narrow fader cap: normal, disabled", image, frames(2)};
}

// A meter one segment wide beside the volume fader: 40 frames from silent
// to full, lit from the bottom, green, then amber from 70 % and red from
// 90 %.
PictureFile thinMeter()
{
    constexpr int kFrames = 40, kSegments = 33, kW = 5, kH = 132;
    Image image = strip(kW, kH, kFrames, false, [](cairo_t* cr, int frame) {
        colour(cr, kInset);
        cairo_paint(cr);
        const int lit = int(std::lround(double(frame) / (kFrames - 1) * kSegments));
        for (int s = 0; s < kSegments; ++s) {
            const double t = double(s) / kSegments;
            const uint32_t tone = t >= 0.9 ? kMeterHigh : t >= 0.7 ? kMeterMid : kMeterLow;
            cairo_rectangle(cr, 1, kH - 1 - (s + 1) * 4 + 1, kW - 2, 3);
            colour(cr, s < lit ? tone : mix(kInset, tone, 0.14));
            cairo_fill(cr);
        }
    });
    PictureUse use = frames(kFrames);
    use.transparent = false;
    return {39, "thin level meter: 40 frames from silent to full", image, use};
}

// The maker's name at the right of the header, which opens the About
// dialog: normal, pressed, hover.
void makerBadge(cairo_font_face_t* font, PictureFile& out)
{
    constexpr int kW = 150, kH = 51;
    const char* name = "ZVL";
    Image image = strip(kW, kH, 3, false, [&](cairo_t* cr, int i) {
        const bool pressed = i == 1, hover = i == 2;
        cairo_set_font_face(cr, font);
        cairo_set_font_size(cr, 17);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, name, &extents);
        const double x = kW - 16 - extents.x_advance, baseline = 31 + (pressed ? 1 : 0);
        colour(cr, hover || pressed ? kText : kTextDim);
        cairo_move_to(cr, x, baseline);
        cairo_show_text(cr, name);
        // A rule under the name, lit while the pointer is on it.
        colour(cr, hover || pressed ? kAccent : kPanelEdge);
        cairo_rectangle(cr, x, baseline + 4, extents.x_advance, 1.5);
        cairo_fill(cr);
    });
    out = {40, "maker badge: normal, pressed, hover", image, frames(3)};
}
// The message box's icons, one strip of 32 x 32 frames:
// information and question on an accent disc, the exclamation on an amber
// triangle, the error on a red disc; the sign in the dark text colour,
// drawn as strokes so that it keeps its weight at this size.
PictureFile messageIcons()
{
    constexpr int kSide = 32;
    constexpr double kCentre = kSide / 2.0;
    constexpr double kStroke = 3.4;
    Image image = strip(kSide, kSide, 4, false, [&](cairo_t* cr, int i) {
        enum { kInformation, kQuestion, kExclamation, kError };
        // The plate: a disc, or for the exclamation a triangle with rounded corners.
        if (i == kExclamation) {
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_line_width(cr, 4);
            cairo_move_to(cr, kCentre, 3.5);
            cairo_line_to(cr, kSide - 2.5, kSide - 4.5);
            cairo_line_to(cr, 2.5, kSide - 4.5);
            cairo_close_path(cr);
            colour(cr, kMeterMid);
            cairo_stroke_preserve(cr);
            cairo_fill(cr);
        } else {
            cairo_arc(cr, kCentre, kCentre, kCentre - 1.5, 0, 2 * kPi);
            verticalGradient(cr, 0, kSide, mix(i == kError ? kMeterHigh : kAccent, kText, 0.2),
                             i == kError ? kMeterHigh : kAccent);
            cairo_fill_preserve(cr);
            colour(cr, kInsetEdge, 0.5);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
        colour(cr, kTextDark);
        cairo_set_line_width(cr, kStroke);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        auto dot = [&](double x, double y) {
            cairo_arc(cr, x, y, kStroke * 0.6, 0, 2 * kPi);
            cairo_fill(cr);
        };
        switch (i) {
        case kInformation:
            dot(kCentre, 9.5);
            cairo_move_to(cr, kCentre, 14.5);
            cairo_line_to(cr, kCentre, 23.5);
            cairo_stroke(cr);
            break;
        case kQuestion:
            cairo_arc(cr, kCentre, 12, 4.6, kPi * 1.05, kPi * 2.35);
            cairo_line_to(cr, kCentre, 18.5);
            cairo_stroke(cr);
            dot(kCentre, 23.5);
            break;
        case kExclamation:
            cairo_move_to(cr, kCentre, 11);
            cairo_line_to(cr, kCentre, 19.5);
            cairo_stroke(cr);
            dot(kCentre, 24);
            break;
        default:
            // A cross: the stop sign's white bar would read as "minus".
            for (const double d : {1.0, -1.0}) {
                cairo_move_to(cr, kCentre - 6, kCentre - 6 * d);
                cairo_line_to(cr, kCentre + 6, kCentre + 6 * d);
            }
            cairo_stroke(cr);
            break;
        }
    });
    return {42, "message box icons: information, question, exclamation, error", image, frames(4)};
}

} // namespace

Image paintIcon(int side)
{
    Canvas c(side, side);
    cairo_t* cr = c.cr();
    const double s = side;
    const double centre = s / 2.0;
    roundedRect(cr, 0.5, 0.5, s - 1, s - 1, s * 0.2);
    verticalGradient(cr, 0, s, kControlHigh, kPanel);
    cairo_fill_preserve(cr);
    colour(cr, kPanelEdge);
    cairo_set_line_width(cr, std::max(1.0, s / 48));
    cairo_stroke(cr);
    // The whirl in the accent.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, s * 0.085);
    colour(cr, kAccent);
    whirlPath(cr, centre, centre, s);
    cairo_stroke(cr);
    cairo_arc(cr, centre, centre, s * 0.08, 0, 2 * kPi);
    colour(cr, kText);
    cairo_fill(cr);
    return c.image();
}

bool paintPictures(const std::string& titleFont, std::vector<PictureFile>& all, std::string& error)
{
    all.clear();
    all.push_back(panel());
    all.push_back(groupFrame());
    all.push_back(insetField());
    all.push_back(pushButton());
    all.push_back(toggleSwitch());
    all.push_back(checkBox());
    all.push_back(radioButton());
    all.push_back(knob());
    all.push_back(smallKnob());
    all.push_back(sliderTrack(true));
    all.push_back(sliderHandle(true));
    all.push_back(sliderTrack(false));
    all.push_back(sliderHandle(false));
    all.push_back(levelMeter(true));
    all.push_back(levelMeter(false));
    all.push_back(tab());
    all.push_back(popupMenu());
    all.push_back(menuButton());
    all.push_back(activityLight());
    all.push_back(listHeader());
    all.push_back(expander());
    all.push_back(whiteKeys());
    all.push_back(blackKeys());
    all.push_back(pitchWheel());
    all.push_back(modulationWheel());
    // The logo and the maker's badge set their names in the title font.
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, titleFont.c_str(), 0, &face) != 0) {
        if (library)
            FT_Done_FreeType(library);
        error = "cannot read the title font " + titleFont;
        return false;
    }
    cairo_font_face_t* font = cairo_ft_font_face_create_for_ft_face(face, 0);
    PictureFile logoPicture;
    logo(font, logoPicture);
    all.push_back(std::move(logoPicture));
    all.push_back(zoneHandles());
    all.push_back(rootMarker());
    all.push_back(paneBar());
    all.push_back(stripTrack());
    all.push_back(smallButton());
    all.push_back(headerBar());
    all.push_back(tempoKnob());
    all.push_back(tuneKnob());
    all.push_back(transportButton());
    all.push_back(voicesIcon());
    all.push_back(memoryIcon());
    all.push_back(smallMenuButton());
    all.push_back(faderCap());
    all.push_back(thinMeter());
    PictureFile badge;
    makerBadge(font, badge);
    all.push_back(std::move(badge));
    all.push_back(messageIcons());
    paintEffectPictures(all);
    cairo_font_face_destroy(font);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return true;
}

} // namespace skin
