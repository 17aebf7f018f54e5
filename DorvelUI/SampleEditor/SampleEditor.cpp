// The sample editor's model side: what it shows of the engine's zone, the
// zoom and scroll model kept in the zone, and the order of its layers.
#include "DorvelUI/SampleEditor/SampleEditor.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/MainPanel/MainPanel.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Edit/WaveformRequest.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "gp/RelaxedAtomic.h"
#include "vgl/Form.h"
#include "vgl/Region.h"

#include <algorithm>
#include <cmath>

namespace dorvel {

namespace {

constexpr float kMaxSyncedSpeed = 8.0f;

// Chooses which of the zone's two zoom fields counts: the exponent when set, the frames per pixel
// otherwise. It is asked anew on each call, so a changed setting applies from the next one.
bool log2Zoom()
{
    return appSettings().useLog2Zoom;
}

} // namespace

SampleEditor::SampleEditor()
{
    setAlwaysShown(true, true);
    setButtons(true, false);
    setWheelAxis(kWheelHorizontal);
}

SampleEditor::~SampleEditor() = default;

void SampleEditor::registerKind()
{
    vgl::registerControlKind(kKindName, [] { return new SampleEditor; });
}

// While attached, the old fonts are unbound before their ids change and the new ones bound after.
// While detached only the ids are stored, and attach binds them.
void SampleEditor::setFonts(int32_t rulerFont, int32_t letterFont)
{
    if (mAttached) {
        unbindFont(mRulerFont);
        unbindFont(mLetterFont);
    }
    mRulerFont.setId(rulerFont);
    mLetterFont.setId(letterFont);
    if (mAttached) {
        bindFont(mRulerFont);
        bindFont(mLetterFont);
    }
}

void SampleEditor::attach(vgl::Form* owner)
{
    ScrollControl::attach(owner);
    if (!mRulerFont.font())
        bindFont(mRulerFont);
    if (!mLetterFont.font())
        bindFont(mLetterFont);
    setColours(kScrollTrackColour, kWaveColour);
    if (!mOffscreen)
        mOffscreen = std::make_unique<vgl::Picture>();
    // Until this is set, contentSize reports nothing and fitToZone and syncToCurrentZone return
    // early.
    mAttached = true;
}

void SampleEditor::detach()
{
    unbindFont(mRulerFont);
    unbindFont(mLetterFont);
    mAttached = false;
    Control::detach();
}

// Unlike setLoopStart and setLoopEnd, a loop of -1 does not stand for the selected one here; it is
// ignored.
void SampleEditor::setLoopMarker(int32_t loop, int32_t start, int32_t end, bool enabled)
{
    if (loop < 0 || loop >= kLoops)
        return;
    mLoopStart[loop] = start;
    mLoopEnd[loop] = end;
    mLoopEnabled[loop] = enabled ? 1 : 0;
}

void SampleEditor::setLoopStart(int32_t frame, int32_t loop)
{
    if (loop < 0)
        loop = mSelectedLoop;
    if (loop >= 0 && loop < kLoops)
        mLoopStart[loop] = frame;
}

void SampleEditor::setLoopEnd(int32_t frame, int32_t loop)
{
    if (loop < 0)
        loop = mSelectedLoop;
    if (loop >= 0 && loop < kLoops)
        mLoopEnd[loop] = frame;
}

// --- What is shown ---

int32_t SampleEditor::currentSlot() const
{
    return mEngine && mPanel ? mPanel->currentSlot() : -1;
}

// A slot of 0 or more implies an engine, so a zone returned from here does too, and callers use
// mEngine without asking again. A linked zone whose master is not found is shown itself.
const Zone* SampleEditor::currentZone() const
{
    const int32_t slot = currentSlot();
    const Instrument* instrument = slot >= 0 ? mEngine->instrument(slot) : nullptr;
    if (!instrument || instrument->currentZoneIdx < 0)
        return nullptr;
    const Zone* zone = instrument->zone(instrument->currentZoneIdx);
    if (zone && zone->sourceZoneIdx >= 0)
        if (const Zone* master = mEngine->linkedZoneMaster(slot, instrument->currentZoneIdx))
            return master;
    return zone;
}

// The index is that of the shown zone, which for a linked zone is its master and not the
// instrument's current index. View settings stored through it therefore land in the zone they are
// read from.
int32_t SampleEditor::currentZoneIndex() const
{
    const Zone* zone = currentZone();
    return zone ? mEngine->instrument(currentSlot())->indexOfZone(zone) : -1;
}

int32_t SampleEditor::sampleFrames() const
{
    const Zone* zone = currentZone();
    return zone && zone->sample ? std::max(zone->sample->frameCount, 0) : 0;
}

int32_t SampleEditor::sampleRate() const
{
    const Zone* zone = currentZone();
    return zone && zone->sample && zone->sample->sampleRate > 0 ? zone->sample->sampleRate : 44100;
}

// The result is at least 1 in both modes, so callers may divide by it. Exponent 3 gives 8 frames a
// pixel; a negative, unset exponent gives 1.
float SampleEditor::framesPerPixel() const
{
    const Zone* zone = currentZone();
    if (!zone)
        return 1.0f;
    if (log2Zoom())
        return std::ldexp(1.0f, std::clamp(zone->viewZoomExponent, 0, 30));
    // Unset (a zone not fitted yet) or damaged values show one frame a pixel.
    const float z = zone->viewFramesPerPixel;
    return std::isfinite(z) && z >= 1.0f ? z : 1.0f;
}

// View mode 0 takes the group's tune, other modes the grain speed. A tempo-synced speed is
// converted with the song tempo, which needs the engine; without one the plain value is returned.
float SampleEditor::speedFactor() const
{
    const Zone* zone = currentZone();
    const Group* group = zone ? zone->group : nullptr;
    if (!group)
        return 1.0f;
    if (mViewMode == 0)
        return relaxedLoad(group->tune);
    const float speed = relaxedLoad(group->grain.speed);
    if (group->grain.noteValue_speed.sync && mEngine)
        return group->grain.noteValue_speed.speedFactor(speed, mEngine->songTempo(), 0.0f, kMaxSyncedSpeed);
    return speed;
}

void SampleEditor::contentSize(int32_t& width, int32_t& height) const
{
    if (!mAttached) {
        width = height = 0;
        return;
    }
    const int32_t innerW = int32_t(rect().width()) - 2 * kDefaultBorder - scrollBarSpace();
    const int32_t innerH = int32_t(rect().height()) - 2 * kDefaultBorder;
    if (mLoopSplice) {
        width = innerW;
    } else {
        const double pixels = double(sampleFrames()) * (1.0 / double(framesPerPixel()));
        // Capped while still a double, since a long sample at one frame a pixel could leave the
        // int32_t range in the cast.
        width = int32_t(std::min(pixels, double(INT32_MAX / 2)));
        width = std::max(width, innerW);
    }
    // The height has nothing to do with the sample: it only gives the vertical bar travel for the
    // amplitude zoom. An inner height of 200 with 15 for the bar gives 8 * 185 - 8 = 1472.
    height = std::max(8 * (innerH - scrollBarSpace()) - 8, 0);
}

// --- Zoom and scroll ---

void SampleEditor::resetView()
{
    mSnapshotZoom = kStartZoom;
    mSnapshotExponent = 0;
    mZoomDragActive = false;
    // With no extent amplitudeView returns 1 until fitToZone measures it again.
    mVerticalExtent = 0;
    syncToCurrentZone(true);
}

void SampleEditor::syncToCurrentZone(bool force)
{
    const int32_t slot = currentSlot();
    const Instrument* instrument = slot >= 0 ? mEngine->instrument(slot) : nullptr;
    // Without its place on a form the view cannot fit a zone yet.
    if (!instrument || !mAttached)
        return;
    const int32_t current = instrument->currentZoneIdx;
    // Read before setLastShownZone overwrites it; the comparison below would otherwise find no
    // change. The early return above records nothing, so a zone chosen before attaching is still
    // fitted by a later call.
    const int32_t previous = instrument->lastShownZoneIdx;
    mEngine->setLastShownZone(slot, current);
    if (current == previous && !force)
        return;
    // An overview read from its cache file is cheap to read again: let the
    // zone left behind give its memory back.
    if (previous != current)
        mEngine->releaseZoneOverview(slot, previous);
    fitToZone();
}

void SampleEditor::storeZoom(int32_t exponent, float framesPerPixel)
{
    mEngine->setZoneViewZoom(currentSlot(), currentZoneIndex(), exponent, framesPerPixel);
}

void SampleEditor::fitToZone()
{
    const Zone* zone = currentZone();
    if (!zone || !zone->sample || !mAttached)
        return;
    const int32_t frames = sampleFrames();
    const int32_t w = int32_t(inner().width());
    if (log2Zoom()) {
        const double wd = w > 0 ? w : kFallbackWidthLog2;
        const double r = std::max(1.0, double(frames) / wd);
        // The cast rounds down, and the fit exponent is one higher if the sample is still wider
        // than the view. For 100000 frames on 538 pixels, e0 is 7 (128 * 538 = 68864), so the fit
        // is 8. An unset zone starts at 7, and zoomOut can go on to 8.
        const int32_t e0 = int32_t(std::log2(r));
        mFitExponent = double(frames) > std::ldexp(1.0, e0) * wd ? e0 + 1 : e0;
        storeZoom(zone->viewZoomExponent < 0 ? e0 : zone->viewZoomExponent, std::max(zone->viewFramesPerPixel, 0.0f));
        setScrollOffset(0, 0);
        mSnapshotExponent = zone->viewZoomExponent;
    } else {
        const double wd = w > 0 ? w : kFallbackWidthLinear;
        // Written as a negated comparison so that NaN, like an unset value, gets the fitted zoom.
        if (!(zone->viewFramesPerPixel >= 1.0f))
            storeZoom(zone->viewZoomExponent, float(std::max(1.0, double(frames) / wd)));
        setScrollOffset(0, 0);
        mSnapshotZoom = framesPerPixel();
        layoutScrollBars();
        // An empty sample fits at one frame a pixel.
        mFitZoom = std::max(1.0, double(frames) / wd);
        // A zoom kept from a narrower view can exceed the fit: 200 stored with a fit of 100 is cut
        // to 100.
        if (double(framesPerPixel()) > mFitZoom) {
            storeZoom(zone->viewZoomExponent, float(mFitZoom));
            mSnapshotZoom = zone->viewFramesPerPixel;
        }
        setFineSteps(float(double(framesPerPixel()) / mFitZoom), 0.1f);
    }
    const float z = framesPerPixel();
    // Scroll offsets run negative to the right: start frame 10000 at 100 frames a pixel gives
    // -100.
    const int32_t x = int32_t(-double(zone->viewStartFrame) * (1.0 / double(z)));
    // Scrolling far past the bottom and reading the clamped offset back measures the vertical
    // travel. With an extent of -800, an amplitude of 0.25 then scrolls to -600, which
    // amplitudeView turns back into 0.25.
    setScrollOffset(x, kBottomOffset);
    mVerticalExtent = scrollY();
    const float amplitude = std::clamp(zone->viewAmplitudeZoom, 0.0f, 1.0f);
    setScrollOffset(x, int32_t(float(mVerticalExtent) * (1.0f - amplitude)));
    invalidate();
}

// Keeps the frame last painted in the middle there after a zoom change; it is the inverse of the
// sum in render. With 500 pixels, 100 frames a pixel and centre frame 50000, the offset is 250 -
// 500 = -250.
void SampleEditor::recentre()
{
    const int32_t w = int32_t(inner().width());
    const float z = framesPerPixel();
    setScrollOffset(int32_t(double(w / 2) + (1.0 / double(z)) * -double(mCentreFrame)), scrollY());
    invalidate();
}

bool SampleEditor::zoomIn()
{
    const Zone* zone = currentZone();
    if (!zone || !zone->sample)
        return true;
    if (log2Zoom()) {
        storeZoom(std::max(0, zone->viewZoomExponent - 1), zone->viewFramesPerPixel);
        mSnapshotExponent = zone->viewZoomExponent;
    } else {
        // Halving drops the fraction and stops at 1, so 5 goes to 2 and then to 1.
        storeZoom(zone->viewZoomExponent, std::max(1.0f, std::trunc(framesPerPixel() * 0.5f)));
        mSnapshotZoom = zone->viewFramesPerPixel;
        setFineSteps(float(double(mSnapshotZoom) / mFitZoom), 0.1f);
    }
    recentre();
    return true;
}

bool SampleEditor::zoomOut()
{
    const Zone* zone = currentZone();
    if (!zone || !zone->sample)
        return true;
    if (log2Zoom()) {
        storeZoom(std::min(zone->viewZoomExponent + 1, mFitExponent), zone->viewFramesPerPixel);
        mSnapshotExponent = zone->viewZoomExponent;
    } else {
        float z = std::max(1.0f, std::trunc(framesPerPixel() * 2.0f));
        // The whole sample in view is the widest zoom: 60 doubles to 120, but a fit of 100 limits
        // it to 100.
        if (double(z) > mFitZoom)
            z = std::max(1.0f, float(mFitZoom));
        storeZoom(zone->viewZoomExponent, z);
        mSnapshotZoom = z;
        setFineSteps(float(double(z) / mFitZoom), 0.1f);
    }
    recentre();
    return true;
}

bool SampleEditor::zoomDrag(float d)
{
    const Zone* zone = currentZone();
    if (log2Zoom() || !zone || !zone->sample)
        return true;
    // Stops render from taking a new centre frame, so the whole drag zooms around the same one.
    mZoomDragActive = true;
    double z = std::max(1.0, std::trunc(double(mSnapshotZoom) - double(d) * mFitZoom + 0.5));
    if (d < 0.0f)
        z = std::min(z, std::max(1.0, mFitZoom));
    storeZoom(zone->viewZoomExponent, float(z));
    recentre();
    return true;
}

// Makes the zoom reached the snapshot the next drag counts from, and lets render follow the centre
// again.
void SampleEditor::endZoomDrag()
{
    const Zone* zone = currentZone();
    if (log2Zoom()) {
        mSnapshotExponent = zone ? zone->viewZoomExponent : 1;
    } else {
        mSnapshotZoom = framesPerPixel();
        setFineSteps(float(double(mSnapshotZoom) / mFitZoom), 0.1f);
    }
    mZoomDragActive = false;
}

// The range is in fractions of the sample. With 100000 frames at 100 a pixel, 500 pixels of view
// and start frame 20000, it is 0.2 to 0.7. A sample narrower than the view, or none, gives 0 to 1.
void SampleEditor::updateVisibleRange()
{
    const Zone* zone = currentZone();
    const double z = framesPerPixel();
    const double t = double(sampleFrames()) * (1.0 / z);
    const double w = inner().width();
    if (zone && t >= w && t > 0.0) {
        mVisibleStart = float((zone->viewStartFrame / z) / t);
        mVisibleEnd = float((w + zone->viewStartFrame / z) / t);
    } else {
        mVisibleStart = 0.0f;
        mVisibleEnd = 1.0f;
    }
}

void SampleEditor::updatePlayCursor()
{
    const int32_t slot = currentSlot();
    if (slot < 0)
        return;
    const float position = mEngine->zonePlayPosition(slot, currentZoneIndex());
    // Repaints only when the position has changed, so calls while nothing moves cost no painting.
    if (position != mPlayPosition) {
        mPlayPosition = position;
        invalidate();
    }
}

// The top of the travel gives 1 and the bottom 0. Without travel the view counts as fully zoomed,
// which also keeps the division from meeting zero.
float SampleEditor::amplitudeView() const
{
    if (mVerticalExtent >= 0)
        return 1.0f;
    return float(scrollY() - mVerticalExtent) / float(-mVerticalExtent);
}

// Maps the bar's position linearly to a gain from 1 at the bottom to 64 at the top; halfway is
// 32.5.
float SampleEditor::amplitudeFactor() const
{
    return (kAmplitudeBase - 1.0f) * amplitudeView() + 1.0f;
}

void SampleEditor::storeAmplitude()
{
    if (currentZone())
        mEngine->setZoneViewAmplitude(currentSlot(), currentZoneIndex(), amplitudeView());
}

int32_t SampleEditor::screenX(int64_t frame) const
{
    // Worked out in double and clamped before the cast, so frames far outside the view still give
    // a valid int32_t, far off screen.
    const double pixel = std::trunc(double(frame) * (1.0 / double(framesPerPixel())));
    return int32_t(std::clamp(double(inner().x1 + scrollX()) + pixel, -1.0e9, 1.0e9));
}

// --- Painting ---

bool SampleEditor::paint(vgl::Picture& picture, const vgl::Region& region)
{
    if (region.isEmpty())
        return true;
    // The layers are drawn once into the editor's own picture, then every
    // piece of the region is copied from it.
    const vgl::Rect r = rect();
    // If the picture cannot be had at this size, the layers are drawn straight to the target, once
    // per piece and clipped to it.
    if (!mOffscreen || !mOffscreen->resize(int32_t(r.width()), int32_t(r.height()), false)) {
        for (const vgl::Rect& q : region.rects().empty() ? std::vector<vgl::Rect>{region.bounds()} : region.rects()) {
            vgl::PictureClipScope scope(picture, q);
            draw(picture);
        }
        return true;
    }
    // The shifted origin lets the painters use the control's own coordinates, and copyArea below
    // can pass the same ones for source and target.
    mOffscreen->setOrigin({-r.x1, -r.y1});
    draw(*mOffscreen);
    auto copy = [&](const vgl::Rect& q) {
        vgl::PictureClipScope scope(picture, q);
        picture.copyArea(q.x1, q.y1, int32_t(q.width()), int32_t(q.height()), *mOffscreen, q.x1, q.y1);
    };
    auto rects = region.rects();
    if (rects.empty())
        copy(region.bounds());
    else
        for (const vgl::Rect& q : rects)
            copy(q);
    return true;
}

void SampleEditor::draw(vgl::Picture& picture)
{
    // A draw that arrives while render is running returns without painting, so the layers cannot
    // recurse.
    if (mPaintDepth > 0)
        return;
    ++mPaintDepth;
    render(picture);
    --mPaintDepth;
}

// The caller provides the room pairs points to, four floats a column in render. Both zoom forms go
// into the request, and the mode picks the engine call. False means the engine reported a negative
// result.
bool SampleEditor::readColumns(int32_t firstFrame, int32_t columns, float zoom, int32_t exponent, float* pairs)
{
    const Zone* zone = currentZone();
    WaveformRequest request;
    request.slot = currentSlot();
    request.zone = currentZoneIndex();
    request.start = firstFrame;
    request.columns = columns;
    request.zoom = zoom;
    request.zoomExponent = exponent;
    request.merge = zone && zone->viewSeparateChannels == 0 ? 1 : 0;
    request.out = pairs;
    const int result = log2Zoom() ? mEngine->readZoneOverview(request) : mEngine->readZoneWaveform(request);
    return result >= 0;
}

void SampleEditor::render(vgl::Picture& picture)
{
    updateVisibleRange();
    picture.fillArea(rect(), kGuiColour3);
    ScrollControl::draw(picture);
    const Zone* zone = currentZone();
    if (!zone || !zone->sample)
        return;
    // The splice view returns before anything is stored, so the zone keeps the start and amplitude
    // of the normal view.
    if (mLoopSplice) {
        drawLoopSplice(picture);
        drawPlayCursor(picture);
        return;
    }
    const float z = framesPerPixel();
    const int32_t w = std::clamp(int32_t(inner().width()), 0, kMaxColumns);
    // Remembers the frame in the middle of the view for recentre.
    if (!mZoomDragActive)
        mCentreFrame = int32_t(double(z) * double(w / 2 - scrollX()));
    const int32_t first = int32_t(double(z) * double(-scrollX()));
    // Keeps the scroll position in the zone; fitToZone goes back to it when the zone is shown
    // again.
    mEngine->setZoneViewStart(currentSlot(), currentZoneIndex(), first);
    // Room for both lanes' columns, whatever the lane count.
    std::vector<float> pairs(size_t(2 * 2 * std::max(w, 1)), 0.0f);
    // A failed read leaves only the background and whatever ScrollControl drew, and the amplitude
    // is not stored.
    if (!readColumns(first, w, z, zone->viewZoomExponent, pairs.data()))
        return;
    storeAmplitude();
    const float a = amplitudeFactor();
    // From here the order is the stacking order: each layer covers those before it, and the play
    // cursor goes on top.
    drawLaneGrid(picture, a);
    drawWaveform(picture, pairs.data(), a, 0, w);
    drawLoops(picture);
    drawSliceMarkers(picture);
    drawBeyondEnd(picture);
    drawStartEndMarkers(picture);
    if (mBarRuler)
        drawBarRuler(picture, z, 0, w, first);
    else
        drawTimeRuler(picture, z, 0, w, first);
    drawRetriggerMarker(picture);
    drawMessage(picture);
    drawZoomText(picture);
    drawPlayCursor(picture);
}

} // namespace dorvel
