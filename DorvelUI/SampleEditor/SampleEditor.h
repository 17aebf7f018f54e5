#pragma once

#include "DorvelUI/Source/SourceViews.h"

#include "vgl/Picture.h"
#include "vgl/ResourceRef.h"
#include "vgl/ScrollControl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EngineEditor;
class Instrument;
class Zone;

namespace vgl {
class Font;
class Menu;
} // namespace vgl

namespace dorvel {

class MainPanel;

// The waveform view of the Source module (control 12 of the source form):
// the shown zone's sample with its region, loops, slice markers, retrigger
// length, a ruler and the play cursor, at a zoom kept in the zone. The host
// pushes the values it shows; mouse edits go back to it as SampleEditorAction
// notifications. The scroll bars double as zoom: the horizontal bar's two
// buttons zoom, a Ctrl-drag of its thumb zooms smoothly, and the vertical
// bar's position is the amplitude zoom.
class SampleEditor : public vgl::ScrollControl, public SampleEditorView {
public:
    static constexpr const char* kKindName = "SampleEditor";

    // What lies under the pointer; also the drag mode a press starts.
    enum HitCode : int32_t {
        kHitNone = 0,
        kHitLoopEnd = 1,
        kHitLoopStart = 2,
        kHitLoop = 3,
        kDragLoopCreate = 4,
        kHitSampleStart = 5,
        kHitSampleEnd = 6,
        kHitSliceMarker = 7,
        kHitSlice = 8,
        kHitRuler = 9,
        kHitRetrigger = 10,
    };
    // The kinds of SampleEditorAction the editor sends.
    enum ActionKind : int32_t {
        kLoopMoved = 0,
        kLoopMoving = 1,
        kLoopStartMoving = 2,
        kLoopStartMoved = 3,
        kLoopEndMoving = 4,
        kLoopEndMoved = 5,
        kLoopCreated = 7,
        kDoubleClicked = 8,
        kSampleStartMoved = 9,
        kSampleStartMoving = 10,
        kSampleEndMoving = 11,
        kSampleEndMoved = 12,
        kSliceMarkerMoving = 13,
        kSliceAdded = 15,
        kSliceRemoved = 16,
        kSliceLockChanged = 17,
        kSliceSelection = 18,
        kRetriggerMoving = 19,
        kRetriggerMoved = 20,
    };
    enum MenuCommand : int32_t { kAddSliceCommand = 1000, kRemoveSliceCommand, kLockCommand, kUnlockCommand };

    static constexpr int32_t kLoops = 8;
    // Slice marker flags: the user locked it; it is skipped (a region bound).
    static constexpr int32_t kLockedSliceFlag = 1;
    static constexpr int32_t kSkippedSliceFlag = 2;
    static constexpr int32_t kRulerHeight = 14;
    // Columns asked of the engine per lane, at most.
    static constexpr int32_t kMaxColumns = 1400;
    static constexpr float kAmplitudeBase = 64.0f;
    // Frames per pixel and exponent a zoom snapshot starts from.
    static constexpr float kStartZoom = 2.0f;
    // Widths the fits assume while the view has none.
    static constexpr int32_t kFallbackWidthLog2 = 538;
    static constexpr int32_t kFallbackWidthLinear = 533;
    // Loop and slice areas leave this much room above and below in the
    // slice views.
    static constexpr int32_t kSliceViewInset = 25;
    // A right-click loop starts once the pointer moved this far right.
    static constexpr int32_t kLoopCreateDistance = 8;
    static constexpr int32_t kNewLoopLength = 4;
    // Far beyond any content: the vertical offset clamps to the bottom.
    static constexpr int32_t kBottomOffset = -1100000;

    static constexpr uint32_t kWaveColour = 0xff95d4dc;
    static constexpr uint32_t kRulerColour = 0xff59959e;
    static constexpr uint32_t kTickColour = 0xff00161a;
    static constexpr uint32_t kGuideColour = 0xff59959e;
    static constexpr uint32_t kRulerLineColour = 0xff40696f;
    static constexpr uint32_t kRetriggerColour = 0xfffaa751;
    static constexpr uint32_t kStartColour = 0xff00c400;
    static constexpr uint32_t kEndColour = 0xffc40000;
    static constexpr uint32_t kLoopEdgeColour = 0xff9b9b9b;
    static constexpr uint32_t kGridColour = 0x78feab55;
    static constexpr uint32_t kBeyondEndColour = 0x80808080;
    static constexpr uint32_t kSelectedSliceColour = 0xffff0000;
    static constexpr uint32_t kSliceColour = 0xffffffff;
    static constexpr uint32_t kLockedSliceColour = 0xff0000ff;
    static constexpr uint32_t kSelectedSliceShade = 0x41ffffff;
    static constexpr uint32_t kPlayCursorColour = 0xffff0000;
    // Behind the scroll bars: the skin's inset colour.
    static constexpr uint32_t kScrollTrackColour = 0xff121418;

    SampleEditor();
    ~SampleEditor() override;
    static void registerKind();

    // Control
    bool handleEvent(uint32_t code, void* data) override;
    void attach(vgl::Form* owner) override;
    void detach() override;
    void draw(vgl::Picture& picture) override;
    bool paint(vgl::Picture& picture, const vgl::Region& region) override;
    // ScrollControl
    void contentSize(int32_t& width, int32_t& height) const override;
    bool dragHorizontalValue(float d) override { return zoomDrag(d); }
    bool dragVerticalValue(float) override { return true; }
    bool horizontalPlus() override { return zoomIn(); }
    bool horizontalMinus() override { return zoomOut(); }
    void valueDragEnded() override { endZoomDrag(); }

    // SampleEditorView
    void setEngine(EngineEditor* engine) override { mEngine = engine; }
    void setPanel(MainPanel* panel) override { mPanel = panel; }
    void setFonts(int32_t rulerFont, int32_t letterFont) override;
    void setShownLoop(int32_t loop) override { mSelectedLoop = loop >= 0 && loop < kLoops ? loop : -1; }
    void setMouseDown(bool down) override { mHostMouseDown = down; }
    void setRegion(int32_t start, int32_t end) override
    {
        mSampleStart = start;
        mSampleEnd = end;
    }
    void setCurrentSliceStart(int32_t frame) override { mSelectedSlicePosition = frame; }
    int32_t currentSlice() const override { return mClickedSlice; }
    void setLoopMarker(int32_t loop, int32_t start, int32_t end, bool enabled) override;
    void setGridStep(int32_t frames) override { mRetriggerLength = frames; }
    void setViewMode(int32_t mode) override { mViewMode = mode; }
    void setSliceEditMode(int32_t mode) override { mSliceEditMode = mode; }
    bool slicesEditable() const override;
    std::vector<int32_t>& sliceSelection() override { return mSelectedSlices; }
    void selectZonesOfSelectedSlices() override;
    void syncToCurrentZone(bool force) override;
    void resetView() override;
    void updatePlayCursor() override;
    bool isEditingText() const override { return false; }
    void redraw() override { invalidate(); }

    // Loop -1: the selected loop (nothing without one); others past 7 are ignored.
    void setLoopStart(int32_t frame, int32_t loop);
    void setLoopEnd(int32_t frame, int32_t loop);
    void setGridLines(bool on) { mGridLines = on; }
    void setLoopSpliceView(bool on) { mLoopSplice = on; }
    void setMessage(std::string text) { mMessage = std::move(text); }

    // The shown zone: the current zone, or the zone a slice zone was made from.
    const Zone* currentZone() const;
    // The shown zone's zoom, kept in the model through the editing side.
    void storeZoom(int32_t exponent, float framesPerPixel);
    int32_t currentZoneIndex() const;
    int32_t currentSlot() const;
    int32_t sampleFrames() const;
    int32_t sampleRate() const;
    float framesPerPixel() const;
    float speedFactor() const;

    void fitToZone();
    bool zoomIn();
    bool zoomOut();
    bool zoomDrag(float d);
    void endZoomDrag();
    void updateVisibleRange();

    // Editing (SampleEditorMouse.cpp).
    int32_t hitTest(int32_t x, int32_t y, bool select);
    vgl::Rect loopRect(int32_t loop) const;
    // 1 every selected slice locked, 2 none locked, 0 mixed or none.
    int32_t selectionLockState() const;
    void autoScroll(int32_t x, int32_t y);
    void showContextMenu(int32_t x, int32_t y, const vgl::NotificationHeader& source);
    // The slice menu's items, and what its command (-1 none) does at frame.
    void fillSliceMenu(vgl::Menu& menu) const;
    void runSliceCommand(int32_t command, int32_t frame, const vgl::NotificationHeader& source);

    // Painting (SampleEditorPaint.cpp); each painter clips to its own area.
    void drawTimeRuler(vgl::Picture& picture, float z, int32_t xOffset, int32_t width, int32_t firstFrame);
    void drawBarRuler(vgl::Picture& picture, float z, int32_t xOffset, int32_t width, int32_t firstFrame);
    // The label of a time-ruler tick at t seconds with ticks interval seconds apart.
    static std::string timeLabel(double t, double interval);

    // State, for the host and the tests.
    bool barRuler() const { return mBarRuler; }
    int32_t dragMode() const { return mDragMode; }
    int32_t selectedLoop() const { return mSelectedLoop; }
    int32_t loopStart(int32_t loop) const { return mLoopStart[size_t(loop)]; }
    int32_t loopEnd(int32_t loop) const { return mLoopEnd[size_t(loop)]; }
    bool loopEnabled(int32_t loop) const { return mLoopEnabled[size_t(loop)] != 0; }
    int32_t sampleStart() const { return mSampleStart; }
    int32_t sampleEnd() const { return mSampleEnd; }
    int32_t retriggerLength() const { return mRetriggerLength; }
    float playPosition() const { return mPlayPosition; }
    float amplitudeFactor() const;
    int32_t cursorShape() const { return mCursor; }
    double fitZoom() const { return mFitZoom; }
    int32_t fitExponent() const { return mFitExponent; }

private:
    struct Lane {
        int32_t top;
        int32_t height;
        int32_t centre() const { return int32_t(float(top) + float(height) * 0.5f); }
        float half() const { return float(height) * 0.5f; }
    };

    void render(vgl::Picture& picture);
    int32_t lanes(Lane out[2]) const;
    float amplitudeView() const;
    void storeAmplitude();
    void recentre();
    int32_t screenX(int64_t frame) const;
    void drawLaneGrid(vgl::Picture& picture, float a);
    void drawWaveform(vgl::Picture& picture, const float* pairs, float a, int32_t xOffset, int32_t n);
    void drawLoops(vgl::Picture& picture);
    void drawSliceMarkers(vgl::Picture& picture);
    void drawBeyondEnd(vgl::Picture& picture);
    void drawStartEndMarkers(vgl::Picture& picture);
    void drawRetriggerMarker(vgl::Picture& picture);
    void drawMessage(vgl::Picture& picture);
    void drawZoomText(vgl::Picture& picture);
    void drawPlayCursor(vgl::Picture& picture);
    void drawLoopSplice(vgl::Picture& picture);
    void drawFlag(vgl::Picture& picture, int32_t x, int32_t y, bool pointRight, uint32_t colour, const char* letter);
    void drawBoxedText(vgl::Picture& picture, const std::string& text, uint32_t colour);
    bool readColumns(int32_t firstFrame, int32_t columns, float zoom, int32_t exponent, float* pairs);
    bool sliceSelected(const Zone& zone, int32_t slice) const;

    // Mouse (SampleEditorMouse.cpp).
    void onMouseDown(int32_t x, int32_t y, bool shift, bool ctrl, const vgl::NotificationHeader& source);
    void onMouseMove(int32_t x, int32_t y, const vgl::NotificationHeader& source);
    void onMouseUp(const vgl::NotificationHeader& source);
    void onDoubleClick(int32_t x, int32_t y, const vgl::NotificationHeader& source);
    void send(const vgl::NotificationHeader& source, int32_t kind, int32_t value1, int32_t value2, bool loopKind);
    void selectSliceZones(int32_t slice, bool select);
    void deselectAllSliceZones();
    int32_t sliceZoneGroupsSelected() const;
    bool sliceZoneSelected(int32_t slice) const;
    void setPointer(int32_t cursor);

    EngineEditor* mEngine = nullptr;
    MainPanel* mPanel = nullptr;
    std::vector<int32_t> mSelectedSlices;
    int32_t mLoopStart[kLoops] = {};
    int32_t mLoopEnd[kLoops] = {};
    uint8_t mLoopEnabled[kLoops] = {};
    int32_t mSampleStart = 0;
    int32_t mSampleEnd = 0;
    int32_t mSelectedSlicePosition = 0;
    int32_t mRetriggerLength = 0;
    int32_t mClickedSlice = 0;
    int32_t mAnchor = 0;
    int32_t mViewMode = 0;
    int32_t mSliceEditMode = 0;
    bool mBarRuler = true;
    bool mGridLines = false;
    bool mLoopSplice = false;
    bool mHostMouseDown = false;
    float mPlayPosition = 0.0f;
    float mVisibleStart = 0.0f;
    float mVisibleEnd = 1.0f;
    int32_t mPaintDepth = 0;
    std::unique_ptr<vgl::Picture> mOffscreen;
    bool mAttached = false;
    int32_t mSelectedLoop = -1;
    std::string mMessage;
    vgl::FontRef mRulerFont;
    vgl::FontRef mLetterFont;
    float mSnapshotZoom = kStartZoom;
    int32_t mSnapshotExponent = 0;
    int32_t mCentreFrame = 0;
    bool mZoomDragActive = false;
    double mFitZoom = 1.0;
    int32_t mFitExponent = 0;
    int32_t mVerticalExtent = 0;
    int32_t mCursor = 1;
    // The drag in progress.
    int32_t mDragMode = kHitNone;
    int32_t mPressX = 0;
    int32_t mDragLoopStart = 0;
    int32_t mDragLoopEnd = 0;
    int32_t mDragSampleStart = 0;
    int32_t mDragSampleEnd = 0;
    int32_t mDragSlicePosition = 0;
    int32_t mDragRetrigger = 0;
};

} // namespace dorvel
