// The sample editor's painters: lanes, waveform, loops, slice markers,
// flags, the two rulers, the play cursor and the loop-splice view.
#include "DorvelUI/SampleEditor/SampleEditor.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Shell/Edition.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "gp/RelaxedAtomic.h"
#include "vgl/Font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace dorvel {

namespace {

// The drawn flag is nine pixels wide, since drawFlag adds two lines of point to this box. hitTest
// keeps its own span of ten for the same flags, so a change here needs one there.
constexpr int32_t kFlagWidth = 7;
constexpr int32_t kFlagHeight = 10;
constexpr int32_t kLetterBox = 9;
constexpr int32_t kMajorTick = 10;
constexpr int32_t kMinorTick = 3;
constexpr int32_t kMiddleTick = 6;
constexpr int32_t kRulerStrip = 12;
constexpr int32_t kLabelBoxWidth = 1000;
// Bars narrower than this keep their main tick but lose the number and the finer ticks, which
// would run into each other.
constexpr int32_t kMinBarPixels = 20;
constexpr double kMinBarSeconds = 0.1;
constexpr float kDefaultTempo = 120.0f;
constexpr uint32_t kZoomTextAlpha = 0x80000000u;

// Adds a half and cuts, so 2.4 gives 2 and 2.5 gives 3. The clamp comes before the cast because
// far off-screen positions at strong zoom can exceed what int32_t holds.
int32_t rounded(double v)
{
    return int32_t(std::clamp(std::trunc(v + 0.5), -1.0e9, 1.0e9));
}

// Rectangles that do not meet give a result whose first edge lies beyond its second, not a
// rectangle of zeros.
vgl::Rect intersect(const vgl::Rect& a, const vgl::Rect& b)
{
    return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

// Narrows the picture's clip to area (within the clip already set) and puts
// origin and clip back afterwards.
class AreaClip {
public:
    // Nested clips can only shrink: an active clip is cut down to the area, and the area is taken
    // whole only when no clip is set.
    AreaClip(vgl::Picture& picture, const vgl::Rect& area)
        : mScope(picture, picture.clipActive() ? intersect(picture.clip(), area) : area)
    {
    }

private:
    // The old state returns when this member is destroyed, so an AreaClip has to be a named local
    // that lives as long as the drawing. An unnamed temporary would be undone before the first
    // line is drawn.
    vgl::PictureClipScope mScope;
};

} // namespace

// Fills one or two entries and returns how many; callers must not read past that count. With 200
// pixels below the ruler two lanes get 98 pixels each, at offsets 0 and 102, with a gap of 4
// between them.
int32_t SampleEditor::lanes(Lane out[2]) const
{
    const Zone* zone = currentZone();
    const vgl::Rect& in = inner();
    const int32_t top = in.y1 + kRulerHeight;
    // A one-channel sample has nothing for a second lane to show.
    if (zone && zone->viewSeparateChannels && zone->sample && zone->sample->channelCount >= 2) {
        const int32_t b1 = top + (in.y2 - top) / 2 - 2;
        out[0] = {top, b1 - top};
        out[1] = {b1 + 4, b1 - top};
        return 2;
    }
    out[0] = {top, in.y2 - top};
    return 1;
}

// Draws the centre line of each lane and a guide at half of full scale on both sides. The guides
// spread with the amplitude factor a, just as the waveform does, and the lane's clip hides them
// once they leave it.
void SampleEditor::drawLaneGrid(vgl::Picture& picture, float a)
{
    const vgl::Rect& in = inner();
    Lane lane[2];
    const int32_t count = lanes(lane);
    const bool dotted = appSettings().useLog2Zoom;
    const int32_t w = int32_t(in.width());
    for (int32_t l = 0; l < count; ++l) {
        AreaClip clip(picture, {in.x1, lane[l].top, in.x2, lane[l].top + lane[l].height});
        const int32_t c = lane[l].centre();
        const float e = lane[l].half();
        picture.drawHLine(in.x1, c, w, kGuideColour);
        for (const int32_t y : {int32_t(float(c) - 0.5f * e * a), int32_t(float(c) + 0.5f * e * a)}) {
            if (!dotted) {
                picture.drawHLine(in.x1, y, w, kGuideColour);
                continue;
            }
            // A one-pixel line at every second column makes the dotted guide.
            for (int32_t x = in.x1; x < in.x2; x += 2)
                picture.drawHLine(x, y, 1, kGuideColour);
        }
    }
}

// Expects 2 * n floats for each lane, one lane after the other, with two sample values per column.
// The number of lanes comes from lanes(), so the buffer must hold as many lanes as that returns.
void SampleEditor::drawWaveform(vgl::Picture& picture, const float* pairs, float a, int32_t xOffset, int32_t n)
{
    const vgl::Rect& in = inner();
    Lane lane[2];
    const int32_t count = lanes(lane);
    for (int32_t l = 0; l < count; ++l) {
        AreaClip clip(picture, {in.x1, lane[l].top, in.x2, lane[l].top + lane[l].height});
        const int32_t c = lane[l].centre();
        const float e = lane[l].half();
        const float* lanePairs = pairs + size_t(2 * l * n);
        int32_t lastTop = 0, lastBottom = 0;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t x = in.x1 + xOffset + k;
            // Full scale reaches half the lane at factor 1; far larger
            // factors only push the lines out of the clip.
            const int32_t g = int32_t(std::clamp(lanePairs[2 * k] * e * a, -1.0e6f, 1.0e6f));
            const int32_t h = int32_t(std::clamp(a * e * lanePairs[2 * k + 1], -1.0e6f, 1.0e6f));
            // Larger y is lower on the screen, so values are taken away from the centre. Taking
            // the maximum and minimum makes the order within a pair irrelevant: centre 100, half
            // height 40 and the pair 0.5 and -0.25 give a line from 80 to 110.
            const int32_t top = c - std::max(g, h);
            int32_t bottom = c - std::min(g, h);
            // A column whose two values meet would have no height and vanish, so silence still
            // gets a line one pixel high.
            if (top == bottom)
                ++bottom;
            picture.drawVLine(x, top, bottom - top, kWaveColour);
            if (k > 0) {
                // Neighbouring columns whose spans do not touch are joined by a slanted line;
                // otherwise steep parts of a wave would break up into separate strokes.
                if (lastBottom < top)
                    picture.drawLine(x - 1, lastBottom, x, top, kWaveColour);
                else if (bottom < lastTop)
                    picture.drawLine(x - 1, lastTop, x, bottom, kWaveColour);
            }
            lastTop = top;
            lastBottom = bottom;
        }
    }
}

// Draws each enabled loop, not just the selected one. The inset follows loopRect, so the selected
// loop is seen where hitTest looks for it, and loops of no width on the screen are left out.
void SampleEditor::drawLoops(vgl::Picture& picture)
{
    const vgl::Rect& in = inner();
    AreaClip clip(picture, {in.x1, in.y1 + kRulerHeight, in.x2, in.y2});
    const int32_t inset = mViewMode == 1 || mViewMode == 3 ? kSliceViewInset : 0;
    const int32_t top = in.y1 + kRulerHeight + inset;
    const int32_t height = in.y2 - inset - top;
    for (int32_t l = 0; l < kLoops; ++l) {
        if (!mLoopEnabled[l])
            continue;
        const int32_t xs = screenX(mLoopStart[l]);
        const int32_t xe = screenX(mLoopEnd[l]);
        if (xs >= xe || height <= 0)
            continue;
        // The shade first, so that the edges stay clear on it.
        picture.fillArea(xs, top, xe - xs, height, kGuiColour4);
        picture.drawVLine(xs, top, height, kLoopEdgeColour);
        picture.drawVLine(xe, top, height, kLoopEdgeColour);
    }
}

// Editable slices take their state from the groups of the zones made from them, so a selection
// changed elsewhere shows here as well. Otherwise the editor's own list decides.
bool SampleEditor::sliceSelected(const Zone& zone, int32_t slice) const
{
    if (slicesEditable())
        return sliceZoneSelected(slice);
    (void)zone;
    return std::find(mSelectedSlices.begin(), mSelectedSlices.end(), slice) != mSelectedSlices.end();
}

void SampleEditor::drawSliceMarkers(vgl::Picture& picture)
{
    const Zone* zone = currentZone();
    if ((mViewMode != 1 && mViewMode != 3) || !zone || !zone->hasSliceMarkers())
        return;
    const vgl::Rect& in = inner();
    AreaClip clip(picture, {in.x1, in.y1 + kRulerHeight, in.x2, in.y2});
    const SliceMarkerList& markers = zone->sliceMarkers;
    const int32_t count = markers.count();
    const int32_t width = int32_t(rect().width());
    for (int32_t i = 0; i < count; ++i) {
        const int32_t flags = markers.flags(i);
        if (flags & kSkippedSliceFlag)
            continue;
        const int32_t x = screenX(markers.position(i));
        const bool visible = x - in.x1 >= 0 && x - in.x1 < width;
        const bool selected = sliceSelected(*zone, i);
        const uint32_t colour = selected ? kSelectedSliceColour : kSliceColour;
        // The shade is drawn before the visibility test, since a slice that begins left of the
        // view may still reach into it. It runs to the next marker, so the last slice gets no
        // shade.
        if (selected && i + 1 < count) {
            const int32_t next = screenX(markers.position(i + 1));
            picture.fillArea(x, in.y1 + 19, std::max(next - x, 0), in.y2 - 1 - (in.y1 + 19), kSelectedSliceShade);
        }
        if (!visible)
            continue;
        // A locked slice gets a plain line over the full height and no arrow head. Its colour does
        // not change with the selection, which only the shade then shows.
        if (flags & kLockedSliceFlag) {
            picture.drawVLine(x, in.y1 + kRulerHeight, in.y2 - (in.y1 + kRulerHeight), kLockedSliceColour);
            continue;
        }
        picture.drawVLine(x, in.y1 + 19, in.y2 - (in.y1 + 19), colour);
        // Four rows of 7, 5, 3 and 1 pixels form a small triangle pointing down at the marker
        // line, which begins two rows below its tip.
        picture.drawHLine(x - 3, in.y1 + 14, 7, colour);
        picture.drawHLine(x - 2, in.y1 + 15, 5, colour);
        picture.drawHLine(x - 1, in.y1 + 16, 3, colour);
        picture.drawHLine(x, in.y1 + 17, 1, colour);
    }
}

void SampleEditor::drawBeyondEnd(vgl::Picture& picture)
{
    const Zone* zone = currentZone();
    if (!zone)
        return;
    const vgl::Rect& in = inner();
    const double end = double(sampleFrames() - zone->viewStartFrame) / double(framesPerPixel());
    // The width left over right of the sample's last pixel. A view 500 pixels wide with 1600
    // frames left at 4 frames per pixel has 400 pixels of sample and 100 of shade. When the view
    // starts past the end the result exceeds the view, and the clip trims it.
    const int32_t g = int32_t(std::clamp(double(in.x2) - (double(in.x1) + std::trunc(end)), -1.0e9, 1.0e9));
    if (g < 2)
        return;
    AreaClip clip(picture, {in.x1, in.y1 + kRulerHeight, in.x2, in.y2});
    picture.fillArea(in.x2 - g, in.y1 + kRulerHeight, g, in.y2 - (in.y1 + kRulerHeight), kBeyondEndColour);
}

void SampleEditor::drawFlag(vgl::Picture& picture, int32_t x, int32_t y, bool pointRight, uint32_t colour,
                            const char* letter)
{
    // The box sits at x; the point is two lines beside it.
    picture.fillArea(x, y, kFlagWidth, kFlagHeight, colour);
    // The two lines of the point are 8 and 6 pixels high, centred on the box of 10. Since x is the
    // box's left edge for both directions, callers of a left-pointing flag pass their line's
    // position less kFlagWidth.
    if (pointRight) {
        picture.drawVLine(x + kFlagWidth, y + 1, 8, colour);
        picture.drawVLine(x + kFlagWidth + 1, y + 2, 6, colour);
    } else {
        picture.drawVLine(x - 1, y + 1, 8, colour);
        picture.drawVLine(x - 2, y + 2, 6, colour);
    }
    if (const vgl::Font* font = mLetterFont.font())
        font->drawText(picture, x, y, 0, 0, kLetterBox, kLetterBox, letter);
}

void SampleEditor::drawStartEndMarkers(vgl::Picture& picture)
{
    const vgl::Rect& in = inner();
    AreaClip clip(picture, {in.x1, in.y1 + kRulerHeight, in.x2, in.y2});
    const int32_t top = in.y1 + kRulerHeight;
    const int32_t xs = screenX(mSampleStart);
    // The end is exclusive, so the line stands on the last frame that still belongs to the sample
    // range. Widening before the subtraction keeps the smallest int32_t from overflowing.
    const int32_t xe = screenX(int64_t(mSampleEnd) - 1);
    picture.drawVLine(xs, top, in.y2 - top, kStartColour);
    picture.drawVLine(xe, top, in.y2 - top, kEndColour);
    drawFlag(picture, xs + 1, top, true, kStartColour, "s");
    drawFlag(picture, xe - kFlagWidth, in.y2 - kFlagHeight, false, kEndColour, "e");
}

void SampleEditor::drawRetriggerMarker(vgl::Picture& picture)
{
    const Zone* zone = currentZone();
    if (!zone || !relaxedLoad(zone->mRetriggerInfo.active))
        return;
    const vgl::Rect& in = inner();
    // The clip takes in the ruler as well, because the horizontal line showing the length runs
    // along its top row.
    AreaClip clip(picture, in);
    const double r = sampleRate();
    const double z = framesPerPixel();
    const double v = zone->viewStartFrame / r;
    const double s = mSampleStart / r;
    const double l = mRetriggerLength / r * speedFactor();
    // Start and length go through seconds and back to pixels. At rate 44100 and 100 frames per
    // pixel, with the view at 0, start 4410, length 8820 and speed factor 1, the line begins at
    // pixel 44 and is 88 long, and the marker below falls on 132.
    picture.drawHLine(in.x1 + rounded((s - v) * r * (1.0 / z)), in.y1, rounded(l * r * (1.0 / z)), kRetriggerColour);
    const int32_t xr = in.x1 + rounded((s - v + l) * r / z);
    const int32_t top = in.y1 + kRulerHeight;
    picture.drawVLine(xr, top, in.y2 - top, kRetriggerColour);
    drawFlag(picture, xr - kFlagWidth, top, false, kRetriggerColour, "r");
}

void SampleEditor::drawBoxedText(vgl::Picture& picture, const std::string& text, uint32_t colour)
{
    const vgl::Font* font = mLetterFont.font();
    if (!font)
        return;
    const vgl::Rect& in = inner();
    AreaClip clip(picture, in);
    // The added 8 leaves a margin of 4 pixels on each side. Text wider than the view gets a box
    // that starts left of it, and the clip cuts both ends.
    const int32_t w = font->textWidth(text) + 8;
    const int32_t h = font->height() + 8;
    const int32_t x = in.x1 + (int32_t(in.width()) - w) / 2;
    const int32_t y = in.y1 + (int32_t(in.height()) - h) / 2;
    picture.fillArea(x, y, w, h, colour);
    font->drawText(picture, x + 4, y + 4, 0, 0, w - 8, h - 8, text);
}

void SampleEditor::drawMessage(vgl::Picture& picture)
{
    if (mMessage.empty())
        return;
    drawBoxedText(picture, mMessage, kRulerColour);
    // The text is dropped once painted, so a message shows for a single paint and goes with the
    // next redraw of that area.
    mMessage.clear();
}

void SampleEditor::drawZoomText(vgl::Picture& picture)
{
    const vgl::Font* font = mLetterFont.font();
    if (!font)
        return;
    const vgl::Rect& in = inner();
    AreaClip clip(picture, in);
    char text[32];
    std::snprintf(text, sizeof text, "1 : %d", int(framesPerPixel()));
    const int32_t w = font->textWidth(text);
    const int32_t h = font->height();
    // The mask removes the ruler colour's top byte and the constant puts a new one in its place,
    // so the box keeps the hue but gets its own alpha.
    picture.fillArea(in.x2 - w - 4, in.y2 - h - 4, w + 4, h + 4, (kRulerColour & 0x00ffffffu) | kZoomTextAlpha);
    font->drawText(picture, in.x2 - w - 2, in.y2 - h - 2, 0, 0, w, h, text);
}

void SampleEditor::drawPlayCursor(vgl::Picture& picture)
{
    // A position of exactly 0 draws neither the cursor nor the strip in the bar.
    const float p = mPlayPosition;
    if (p == 0.0f || currentSlot() < 0)
        return;
    const vgl::Rect& in = inner();
    {
        AreaClip clip(picture, in);
        // The strict comparisons also protect the division below: when they hold, the visible
        // range is greater than zero.
        if (mVisibleStart < p && p < mVisibleEnd) {
            const double t = double(sampleFrames()) * (1.0 / double(framesPerPixel()));
            // A sample shorter than the view fills only part of it, so the cursor is scaled to the
            // sample's own width there. With 0.25 to 0.75 visible over 400 pixels, a position of
            // 0.5 lands at pixel 200.
            const double span = std::min(double(in.width()), t);
            const int32_t x = in.x1 + int32_t((p - mVisibleStart) / (mVisibleEnd - mVisibleStart) * span);
            picture.drawVLine(x, in.y1 + kRulerHeight, in.y2 - (in.y1 + kRulerHeight), kPlayCursorColour);
        }
    }
    // Where the voice is in the whole sample, inside the horizontal bar.
    const vgl::Rect bar{in.x1, in.y2, in.x2, in.y2 + kDefaultBarWidth};
    // The bar lies below the inner area, so the clip used for the cursor must have ended first;
    // the braces above see to that. A nested clip would hide the bar strip.
    AreaClip clip(picture, rect());
    picture.fillArea(bar.x1, bar.y1 + 3, int32_t(float(bar.width()) * p), int32_t(bar.height()) - 6,
                     kPlayCursorColour);
}

// Shows the join of the selected loop at one frame per pixel: the frames leading up to the loop
// end on the left, those from the loop start on the right. The line in the middle is where
// playback jumps from one to the other.
void SampleEditor::drawLoopSplice(vgl::Picture& picture)
{
    const vgl::Rect& in = inner();
    const int32_t l = mSelectedLoop;
    if (l < 0 || l >= kLoops || !mLoopEnabled[l]) {
        drawBoxedText(picture, "loop not active", kRulerColour);
        return;
    }
    const int32_t w = std::min(int32_t(in.width()), kMaxColumns);
    const int32_t g = w / 2;
    const int32_t e = mLoopEnd[l];
    const int32_t s = mLoopStart[l];
    int32_t h = g, r = 0;
    if (e < g) {
        // When fewer frames than half the view precede the loop end, the gap goes on the left so
        // that the join stays in the middle. Half a view of 300 and a loop end at 120 give a gap
        // of 180 and 120 columns.
        r = g - e;
        h = std::max(e, 0);
    }
    const int32_t m = std::max(0, std::min(sampleFrames() - s, w - g));
    storeAmplitude();
    const float a = amplitudeFactor();
    drawLaneGrid(picture, a);
    // Room for two lanes of two values for up to w columns. Both halves are read into the same
    // buffer, so the left one has to be drawn before the right one is fetched.
    std::vector<float> pairs(size_t(4 * std::max(w, 1)), 0.0f);
    if (h > 0 && readColumns(e - h, h, 1.0f, 0, pairs.data())) {
        drawTimeRuler(picture, 1.0f, r, h, e - h);
        drawWaveform(picture, pairs.data(), a, r, h);
    }
    if (m > 0 && readColumns(s, m, 1.0f, 0, pairs.data())) {
        drawTimeRuler(picture, 1.0f, r + h + 1, m, s);
        drawWaveform(picture, pairs.data(), a, r + h, m);
    }
    const int32_t top = in.y1 + kRulerHeight;
    AreaClip clip(picture, in);
    picture.drawVLine(in.x1 + r + h, top, in.y2 - top, kGuideColour);
}

// --- Rulers ---

std::string SampleEditor::timeLabel(double t, double d)
{
    // The label's precision follows the spacing d, so that neighbouring labels can be told apart.
    // 0.25 seconds gives 250.0ms, 12.3456 at a spacing of 0.02 gives 12.35s, and 75 at a spacing
    // of 3 gives 1m15s.
    char text[48];
    if (t < 0.5) {
        std::snprintf(text, sizeof text, "%.1fms", t * 1000.0);
    } else if (t < 60.0) {
        const char* format = d <= 0.005 ? "%.3fs" : d <= 0.05 ? "%.2fs" : "%.1fs";
        std::snprintf(text, sizeof text, format, t);
    } else {
        const int m = int(t * (1.0 / 60.0));
        const double rest = t - 60.0 * m;
        if (d <= 0.05)
            std::snprintf(text, sizeof text, "%dm%.2fs", m, rest);
        else if (d <= 0.5)
            std::snprintf(text, sizeof text, "%dm%.1fs", m, rest);
        else
            std::snprintf(text, sizeof text, "%dm%ds", m, int(rest));
    }
    return text;
}

// Covers w pixels from xOffset, with f0 as the frame at the left edge. drawLoopSplice calls it
// once for each half, and the clip keeps labels of one half out of the other.
void SampleEditor::drawTimeRuler(vgl::Picture& picture, float z, int32_t xOffset, int32_t w, int32_t f0)
{
    const vgl::Rect& in = inner();
    const double r = sampleRate();
    const int32_t left = in.x1 + xOffset;
    if (w <= 0)
        return;
    AreaClip clip(picture, {left, in.y1, left + w, in.y1 + kRulerHeight});
    picture.fillArea(left, in.y1, w, kRulerStrip, kRulerColour);
    picture.drawHLine(left, in.y1, w, kRulerLineColour);
    const double span = double(w) * double(z) / r;
    const int n = int(std::log(span) / std::log(3.0) + 0.5);
    // The spacing is a power of three tied to the visible time. Nine seconds give n 2 and a
    // spacing of about 1.73 seconds, which leaves room for some five labels at any view width.
    const double d = std::pow(3.0, double(n) - 1.5);
    const int32_t p = rounded(d * r / double(z));
    const double minor = double(p) * 0.1;
    const double start = double(f0) / r;
    const vgl::Font* font = mRulerFont.font();
    for (int64_t k = int64_t(start / d + 0.5);; ++k) {
        const double t = double(k) * d;
        // The place comes from the tick's number and not from adding p again and again, so the
        // rounding in p cannot build up across the ruler.
        const int32_t x = rounded((t - start) * r / double(z));
        if (x >= w)
            break;
        picture.drawVLine(left + x, in.y1, kMajorTick, kTickColour);
        if (font)
            font->drawText(picture, left + x + 2, in.y1 + 1, 0, 0, kLabelBoxWidth, kRulerStrip, timeLabel(t, d));
        double at = double(left + x);
        // The fine ticks start afresh at each main tick, in steps of a tenth, with the longer one
        // halfway.
        for (int i = 0; i < 10; ++i, at += minor)
            picture.drawVLine(int32_t(at), in.y1, i == 5 ? kMiddleTick : kMinorTick, kTickColour);
        // With a spacing under half a pixel the loop could take very many rounds to reach the
        // right edge, so it ends after one tick.
        if (p <= 0)
            break;
    }
}

void SampleEditor::drawBarRuler(vgl::Picture& picture, float z, int32_t, int32_t w, int32_t f0)
{
    if (currentSlot() < 0)
        return;
    const vgl::Rect& in = inner();
    // The clip reaches down to the bottom of the view, unlike the time ruler's, because the grid
    // lines run on through the lanes.
    AreaClip clip(picture, {in.x1, in.y1, in.x1 + w, in.y2});
    picture.fillArea(in.x1, in.y1, w, kRulerStrip, kRulerColour);
    picture.drawHLine(in.x1, in.y1, w, kRulerLineColour);
    const Zone* zone = currentZone();
    if (!zone)
        return;
    const double r = sampleRate();
    const float engineTempo = mEngine->songTempo();
    const double tempo = engineTempo > 0.0f ? engineTempo : kDefaultTempo;
    const int32_t n = zone->mRetriggerInfo.signNominator > 0 ? zone->mRetriggerInfo.signNominator : 4;
    const int32_t m = zone->mRetriggerInfo.signDenominator > 0 ? zone->mRetriggerInfo.signDenominator : 4;
    // A tempo that is not positive falls back to 120, and a missing signature part to 4. Four
    // beats at 120 and speed factor 1 make a bar of 2 seconds, which is 200 pixels at rate 48000
    // and 480 frames per pixel.
    const double bar = double(n) * 60.0 / tempo * double(speedFactor());
    // Written as a negated comparison so that a bar length that is not a number is turned away
    // too.
    if (!(bar > kMinBarSeconds))
        return;
    const int32_t p = rounded(bar * r / double(z));
    const int32_t subdivisions = n * m;
    const double s = double(p) / double(subdivisions);
    // Bars are counted from the sample start, so this is its distance in seconds from the left
    // edge. It is negative once the view has scrolled past the start, and the first bars then fall
    // outside the clip.
    const double d = double(mSampleStart) / r - double(f0) / r;
    const vgl::Font* font = mRulerFont.font();
    const int32_t top = in.y1 + kRulerHeight;
    // A bar of a pixel or less would never reach the ruler's end in time.
    if (p < 1)
        return;
    for (int64_t k = 0;; ++k) {
        const int32_t x = rounded((double(k) * bar + d) * r / double(z));
        if (x >= w)
            break;
        picture.drawVLine(in.x1 + x, in.y1, kMajorTick, kTickColour);
        if (p < kMinBarPixels)
            continue;
        if (font) {
            const std::string label = std::to_string(k + 1);
            font->drawText(picture, in.x1 + x + 2, in.y1 + 1, 0, 0, kLabelBoxWidth, kRulerStrip, label);
        }
        double at = double(in.x1 + x);
        for (int32_t j = 0; j < subdivisions; ++j, at += s) {
            const bool beat = j % m == 0;
            int32_t length = 0;
            // The finer ticks thin out as they get closer: below 4 pixels only the bar's own tick
            // stays, below 8 only the beats, and from 8 on all. A 4/4 bar of 100 pixels has steps
            // of 6.25 and so shows four beats.
            if (s < 4.0)
                length = j == 0 ? kMiddleTick : 0;
            else if (s < 8.0)
                length = beat ? kMiddleTick : 0;
            else
                length = beat ? kMiddleTick : kMinorTick;
            if (length == 0)
                continue;
            picture.drawVLine(int32_t(at), in.y1, length, kTickColour);
            // Grid lines follow the ticks that were drawn, so they thin out in the same way when
            // zooming out.
            if (mGridLines)
                picture.drawVLine(int32_t(at), top, in.y2 - top, kGridColour);
        }
    }
}

} // namespace dorvel
