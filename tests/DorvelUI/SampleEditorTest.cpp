// The sample editor on the source form of a headless main panel over a real
// engine: the zoom model, the rulers' labels, what the mouse sends and what
// the source form then changes in the zone, heard in the next rendered note,
// and what a paint shows, up to a ten-minute stereo sample.
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/SampleEditor/SampleEditor.h"
#include "DorvelUI/Source/SourceForm.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Zone.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/Menu.h"
#include "vgl/Picture.h"
#include "vgl/ResourceCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace dorvel;

namespace {

// Over the 400 columns below this makes 250 frames a column at the fit, the factor behind most
// frame numbers expected in the drag tests. Changing the length or the width shifts them all.
constexpr int32_t kEditorFrames = 100000;
// The editor's inner area on the source form (its rectangle less the border
// and the scroll bars): 400 columns, the ruler on its top 14 rows.
constexpr int32_t kLeft = 193;
constexpr int32_t kTop = 84;
constexpr int32_t kRight = 593;
constexpr int32_t kBottom = 198;
constexpr int32_t kWaveTop = kTop + SampleEditor::kRulerHeight;

// A step every 1000 frames, so a rendered value tells the frame it came from.
int16_t stepValue(int frame)
{
    // The division truncates: frame 10000 gives 100 + 10 * 100 = 1100, and the last frame, 99999,
    // gives 10000, well inside 16 bits. The offset of 100 keeps even the first step from being
    // zero, so a zero in the output means silence.
    return int16_t(100 + (frame / 1000) * 100);
}

// Records what the editor tells its listeners, in order, so a test can compare the kinds of a
// whole gesture and then look at single values.
struct ActionLog : vgl::ControlListener {
    // Actions are copied out of the event, so the log does not depend on how long the sender keeps
    // its data. Commits without data are skipped; any other commit is taken to carry a
    // SampleEditorAction, without a check.
    bool onControlEvent(int32_t, uint32_t code, void* data) override
    {
        if (code == vgl::kCommit && data)
            actions.push_back(*static_cast<const SampleEditorAction*>(data));
        return false;
    }
    // Drops the values and keeps the codes, for comparison with a plain list.
    std::vector<int32_t> kinds() const
    {
        std::vector<int32_t> out;
        for (const SampleEditorAction& a : actions)
            out.push_back(a.code);
        return out;
    }
    std::vector<SampleEditorAction> actions;
};

// Ties a real engine, the panel and its sample editor together. Mouse events go straight into the
// editor, the source form carries the resulting actions into the zone, and a test then checks the
// log, the zone, the rendered sound or the painted pixels.
class SampleEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_TRUE(context.open(1, 1));
        // The setting lives outside the fixture, so it is put into a known state here and again in
        // TearDown, after tests that switch it on.
        appSettings().useLog2Zoom = false;
        zone = rig.addZone(0, rig.makeSample(kEditorFrames, stepValue), 0, 127);
        // The notes played below use key 60 as well, so the sample sounds untransposed and an
        // output index can be compared with a sample frame.
        zone->rootKey = 60;
        rig.publish();
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
        // The editor belongs to the source form and is reached through it. The check below stops
        // the set-up if the form holds another kind of control.
        editor = dynamic_cast<SampleEditor*>(panel.sourceForm()->sampleEditor());
        ASSERT_NE(editor, nullptr);
        editor->addListener(&log);
        // Comes last, once the editor shows the zone, and fits the view to it.
        editor->resetView();
    }
    void TearDown() override { appSettings().useLog2Zoom = false; }

    void mouse(int32_t x, int32_t y, int32_t button, int32_t action, uint32_t modifiers = 0)
    {
        vgl::MouseButtonEvent e{x, y, int32_t(modifiers), button, action};
        // Delivered to the editor itself, so the coordinates are those of the source form and no
        // parent decides who gets the event.
        editor->handleEvent(vgl::kMouseButton, &e);
    }
    void press(int32_t x, int32_t y, uint32_t modifiers = 0) { mouse(x, y, vgl::kButtonLeft, vgl::kActionPressed, modifiers); }
    void release(int32_t x, int32_t y) { mouse(x, y, vgl::kButtonLeft, vgl::kActionReleased); }
    void move(int32_t x, int32_t y)
    {
        vgl::MouseMoveEvent e{x, y, 0};
        editor->handleEvent(vgl::kMouseMove, &e);
    }
    void drag(int32_t x, int32_t y, int32_t toX)
    {
        // One press, one move and one release at the same height: a successful flag or loop drag
        // therefore logs one "moving" and one "moved" action.
        press(x, y);
        move(toX, y);
        release(toX, y);
    }
    int32_t xOf(int64_t frame) const
    {
        // The horizontal scroll offset is zero or negative, so it is added. The column is
        // truncated: frame 99999 at 250 frames a pixel is column 399, x = 592.
        return kLeft + editor->scrollX() + int32_t(double(frame) / double(editor->framesPerPixel()));
    }
    // The output of one note held for frames frames, left channel.
    std::vector<float> playNote(int64_t frames)
    {
        // Clears what earlier notes recorded, so index 0 of the result is the start of this note.
        rig.driver->clearRecording();
        rig.driver->schedule(noteOnAt(0, 60));
        rig.driver->renderFrames(frames);
        // Copied before the note-off is scheduled, so neither the release nor the frames rendered
        // after it are in the result.
        std::vector<float> out = rig.driver->channel(0);
        rig.driver->schedule(noteOffAt(rig.driver->framesRendered(), 60));
        rig.driver->renderFrames(rig.driver->framesRendered() + 44100);
        return out;
    }
    // The source form's area with the editor freshly drawn on it.
    const vgl::Picture& paint()
    {
        // Sized on the first call only. Later calls draw over the same picture, so a reference
        // kept from an earlier paint shows the newest one.
        if (shot.width() == 0) {
            EXPECT_TRUE(shot.resize(796, 227, true));
        }
        editor->draw(shot);
        return shot;
    }
    static int32_t countColour(const vgl::Picture& p, uint32_t colour, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
    {
        // The right and bottom limits are exclusive, and a pixel counts only if its colour matches
        // exactly.
        int32_t n = 0;
        for (int32_t y = y1; y < y2; ++y)
            for (int32_t x = x1; x < x2; ++x)
                n += p.pixel(x, y) == colour;
        return n;
    }

    vgl::ResourceContext context;
    EngineTestRig rig;
    MainPanel panel;
    // Neither pointer owns anything: the zone comes from the rig and the editor from the panel's
    // source form.
    Zone* zone = nullptr;
    SampleEditor* editor = nullptr;
    ActionLog log;
    vgl::Picture shot;
};

} // namespace

// --- Zoom ---

TEST_F(SampleEditorTest, AZoneShownFirstFitsTheWholeSampleAndZoomStaysWithinOneFramePerPixelAndTheFit)
{
    EXPECT_FLOAT_EQ(editor->framesPerPixel(), 250.0f); // 100000 frames over 400 columns
    EXPECT_FLOAT_EQ(zone->viewFramesPerPixel, 250.0f);
    EXPECT_DOUBLE_EQ(editor->fitZoom(), 250.0);
    EXPECT_FLOAT_EQ(editor->amplitudeFactor(), 1.0f); // a new zone opens at the bottom
    // Returns true even at the fit, where the zoom cannot change, so the result does not tell
    // whether anything moved.
    EXPECT_TRUE(editor->zoomOut());
    EXPECT_FLOAT_EQ(editor->framesPerPixel(), 250.0f);
    editor->zoomIn();
    EXPECT_FLOAT_EQ(editor->framesPerPixel(), 125.0f);

    struct Step {
        float from;
        bool in;
        float to;
    };
    // 3 halves to 1.5 and ends at 1, 3 doubles to 6, 1 is already the lower limit, and 200 would
    // double to 400 but stops at the fit of 250.
    const Step steps[] = {{3.0f, true, 1.0f}, {3.0f, false, 6.0f}, {1.0f, true, 1.0f}, {200.0f, false, 250.0f}};
    for (const Step& s : steps) {
        // Writing the zone's field is enough to set the starting zoom; the editor works from it
        // without a reset.
        zone->viewFramesPerPixel = s.from;
        s.in ? editor->zoomIn() : editor->zoomOut();
        EXPECT_FLOAT_EQ(editor->framesPerPixel(), s.to) << s.from << (s.in ? " in" : " out");
    }
}

TEST_F(SampleEditorTest, PowerOfTwoZoomFitsByExponentAndStopsAtTheFitAndAtZero)
{
    appSettings().useLog2Zoom = true;
    // With -1 in the zone, resetView chooses the exponent itself instead of keeping the stored
    // one.
    zone->viewZoomExponent = -1;
    editor->resetView();
    EXPECT_EQ(zone->viewZoomExponent, 7); // trunc(log2(250))
    // 2^7 x 400 is 51200 and 2^8 x 400 is 102400, so 8 is the first exponent that holds the whole
    // sample. The view opens one step closer than that.
    EXPECT_EQ(editor->fitExponent(), 8);  // 2^7 x 400 < 100000
    // The first step reaches 8 and the second has no effect.
    editor->zoomOut();
    editor->zoomOut();
    EXPECT_EQ(zone->viewZoomExponent, 8);
    // Twelve steps are more than the eight needed to get from 8 to 0, so the lower stop is tested
    // too.
    for (int i = 0; i < 12; ++i)
        editor->zoomIn();
    EXPECT_EQ(zone->viewZoomExponent, 0);
    EXPECT_FLOAT_EQ(editor->framesPerPixel(), 1.0f);
}

TEST_F(SampleEditorTest, EachZoneKeepsItsViewAndTheAmplitudeZoomFollowsTheVerticalBar)
{
    // At 125 frames a pixel the sample is 800 columns wide, which leaves room to scroll.
    editor->zoomIn();
    editor->setScrollOffset(-100, 0); // vertical bar at the top
    paint();
    // The top of the bar gives a factor of 64, where the bottom gave 1. The zone stores the bar's
    // position, here 1, and not the factor.
    EXPECT_FLOAT_EQ(editor->amplitudeFactor(), 64.0f);
    EXPECT_FLOAT_EQ(zone->viewAmplitudeZoom, 1.0f);
    // 100 columns scrolled at 125 frames each.
    EXPECT_EQ(zone->viewStartFrame, 12500);
    editor->resetView();
    // The zone already has a view, so the reset restores it instead of fitting: 12500 / 125 is 100
    // columns again.
    EXPECT_EQ(editor->scrollX(), -100);
    EXPECT_FLOAT_EQ(editor->amplitudeFactor(), 64.0f);
}

// --- Rulers ---

TEST_F(SampleEditorTest, TimeRulerLabelsFollowTheTickTimeAndSpacing)
{
    struct Label {
        double t, interval;
        const char* text;
    };
    // 0.25 s reads in milliseconds whatever the interval. At 2.5 s a finer interval adds decimals:
    // one at 0.3, two at 0.03, three at 0.004. 75.4 s splits into minutes and seconds, and at an
    // interval of 1 its fraction is dropped.
    const Label labels[] = {
        {0.25, 10.0, "250.0ms"}, {0.25, 0.001, "250.0ms"}, {2.5, 0.004, "2.500s"},  {2.5, 0.03, "2.50s"},
        {2.5, 0.3, "2.5s"},      {75.4, 1.0, "1m15s"},     {75.4, 0.3, "1m15.4s"}, {75.4, 0.05, "1m15.40s"},
    };
    for (const Label& l : labels)
        EXPECT_EQ(SampleEditor::timeLabel(l.t, l.interval), l.text) << l.t << " " << l.interval;
}

TEST_F(SampleEditorTest, APressOnTheRulerTogglesItsKindAndStartsNoDrag)
{
    EXPECT_TRUE(editor->barRuler());
    press(300, kTop + 5);
    // The kind changes on the press itself, before any release.
    EXPECT_FALSE(editor->barRuler());
    move(340, kTop + 5);
    release(340, kTop + 5);
    EXPECT_EQ(editor->dragMode(), SampleEditor::kHitNone);
    press(300, kTop + 5);
    EXPECT_TRUE(editor->barRuler());
    // The ruler's kind is the editor's own affair, so listeners hear nothing of it.
    EXPECT_TRUE(log.actions.empty());
}

// The columns of a ruler's row, from the inner area's left, that a tick
// crosses; the ruler's font is unbound, so only ticks are in their colour.
std::vector<int32_t> tickColumns(const vgl::Picture& p, int32_t row, int32_t width)
{
    std::vector<int32_t> columns;
    for (int32_t x = 0; x < width; ++x)
        if (p.pixel(kLeft + x, row) == SampleEditor::kTickColour)
            columns.push_back(x);
    return columns;
}

TEST_F(SampleEditorTest, TheTimeRulersFirstTickIsTheOneNearestItsLeftEndAndTicksStopAtItsWidth)
{
    // 441 frames a pixel over 400 columns show 4 s: ticks 3^-0.5 s (57.7
    // columns) apart.
    editor->setFonts(0, 0);
    // Gives the picture its size, which is zero before the first paint. What it draws is wiped
    // before each case.
    paint();
    const struct {
        double startTicks; // the left end, in tick intervals
        // Positions are rounded: two intervals are 115.47 columns and land on 115, three are 173.2
        // and land on 173. Starting 0.9 intervals in, the next tick is 0.1 intervals, or 5.8
        // columns, away and lands on 6.
        std::vector<int32_t> majors;
    } cases[] = {
        {0.0, {0, 58, 115, 173, 231, 289, 346}},
        // Just short of the next tick: that one is nearest, right of the end.
        {0.9, {6, 64, 121, 179, 237, 294, 352}},
        // Just past a tick: that one, left of the end, is clipped away.
        {0.3, {40, 98, 156, 214, 271, 329, 387}},
    };
    const double interval = std::pow(3.0, -0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startTicks);
        // Without this the ticks of the case before would be counted again.
        shot.fillArea(0, 0, shot.width(), shot.height(), 0xff000000);
        // The last argument is the frame at the left end: 0.9 intervals of 0.577 s at 44100 frames
        // a second make about 22915.
        editor->drawTimeRuler(shot, 441.0f, 0, 400, int32_t(std::lround(c.startTicks * interval * 44100.0)));
        // Only the major ticks reach the ruler's tenth row.
        EXPECT_EQ(tickColumns(shot, kTop + 9, 400), c.majors);
        // Nothing right of the width nor below the ruler.
        EXPECT_EQ(countColour(shot, SampleEditor::kTickColour, kLeft + 400, kTop, kLeft + 420, kTop + 14), 0);
        EXPECT_EQ(countColour(shot, SampleEditor::kTickColour, kLeft, kTop + 14, kLeft + 400, kTop + 30), 0);
    }
}

TEST_F(SampleEditorTest, TheBarRulerCountsBarsFromTheSampleStartAndSubdividesByTheRoom)
{
    // 4/4 at 120 beats per minute: a bar is 2 s, 88200 frames.
    editor->setFonts(0, 0);
    rig.editor->setSongTempo(120.0f);
    // The picture needs its size before the lambda below can clear and draw on it.
    paint();
    const auto ruler = [&](float z, int32_t firstFrame = 0) {
        shot.fillArea(0, 0, shot.width(), shot.height(), 0xff000000);
        editor->drawBarRuler(shot, z, 0, 400, firstFrame);
    };
    // The width of a bar is 88200 / z: 200, 100, 40 and 15 pixels in the four cases. Positions are
    // truncated, so a sixteenth at 37.5 appears in column 37. A taller tick also crosses the rows
    // above its end, which is why each list contains the one before it.
    const struct {
        const char* what;
        float z;
        std::vector<int32_t> bars;    // 10-pixel ticks
        std::vector<int32_t> middles; // 6-pixel ticks (bars included)
        std::vector<int32_t> smalls;  // 3-pixel ticks
    } cases[] = {
        {"16 subdivisions of 12.5 pixels", 441.0f, {0, 200}, {0, 50, 100, 150, 200, 250, 300, 350},
         {0, 12, 25, 37, 50, 62, 75, 87, 100, 112, 125, 137, 150, 162, 175, 187,
          200, 212, 225, 237, 250, 262, 275, 287, 300, 312, 325, 337, 350, 362, 375, 387}},
        {"beats only at 6.25 pixels", 882.0f, {0, 100, 200, 300}, {0, 25, 50, 75, 100, 125, 150, 175, 200, 225, 250,
                                                                   275, 300, 325, 350, 375},
         {0, 25, 50, 75, 100, 125, 150, 175, 200, 225, 250, 275, 300, 325, 350, 375}},
        {"the bar line only at 2.5 pixels", 2205.0f, {0, 40, 80, 120, 160, 200, 240, 280, 320, 360},
         {0, 40, 80, 120, 160, 200, 240, 280, 320, 360}, {0, 40, 80, 120, 160, 200, 240, 280, 320, 360}},
        {"bars under 20 pixels: no subdivisions", 5880.0f,
         {0, 15, 30, 45, 60, 75, 90, 105, 120, 135, 150, 165, 180, 195, 210, 225, 240, 255, 270, 285, 300, 315, 330,
          345, 360, 375, 390},
         {0, 15, 30, 45, 60, 75, 90, 105, 120, 135, 150, 165, 180, 195, 210, 225, 240, 255, 270, 285, 300, 315, 330,
          345, 360, 375, 390},
         {0, 15, 30, 45, 60, 75, 90, 105, 120, 135, 150, 165, 180, 195, 210, 225, 240, 255, 270, 285, 300, 315, 330,
          345, 360, 375, 390}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ruler(c.z);
        // Rows 9, 5 and 2 are the last ones that ticks of 10, 6 and 3 pixels reach, so each row
        // picks out ticks of at least that height.
        EXPECT_EQ(tickColumns(shot, kTop + 9, 400), c.bars);
        EXPECT_EQ(tickColumns(shot, kTop + 5, 400), c.middles);
        EXPECT_EQ(tickColumns(shot, kTop + 2, 400), c.smalls);
    }

    // Bar 1 starts at the sample start; nothing is drawn before it.
    zone->sampleStart = 44100;
    // The zone was changed behind the editor's back; this brings the new start to the editor
    // before the ruler is drawn.
    panel.sourceForm()->updateSampleEditor();
    ruler(441.0f);
    // The start at 44100 falls on column 100 at 441 frames a pixel, and the next bar follows 200
    // columns later.
    EXPECT_EQ(tickColumns(shot, kTop + 9, 400), (std::vector<int32_t>{100, 300}));
    zone->sampleStart = 0;
    panel.sourceForm()->updateSampleEditor();

    // Grid lines run down from every subdivision tick drawn, below the ruler.
    ruler(441.0f);
    // The lambda draws no waveform, so everything below the ruler is still black and each grid
    // line takes away its own pixels.
    const int32_t without = countColour(shot, 0xff000000, kLeft, kTop + 14, kLeft + 400, kBottom);
    editor->setGridLines(true);
    ruler(441.0f);
    const int32_t with = countColour(shot, 0xff000000, kLeft, kTop + 14, kLeft + 400, kBottom);
    editor->setGridLines(false);
    // Two bars of 16 subdivisions give 32 lines, each one pixel wide and 100 high: 3200 pixels.
    EXPECT_EQ(without - with, 32 * (kBottom - kTop - 14));

    // A bar of 0.1 s or less (one beat at 999 beats per minute): the strip only.
    zone->mRetriggerInfo.signNominator = 1;
    // One beat at this tempo lasts 60 / 999, about 0.06 s.
    rig.editor->setSongTempo(999.0f);
    ruler(441.0f);
    EXPECT_EQ(countColour(shot, SampleEditor::kTickColour, kLeft, kTop, kLeft + 400, kTop + 14), 0);
    EXPECT_GT(countColour(shot, SampleEditor::kRulerColour, kLeft, kTop, kLeft + 400, kTop + 12), 4000);

    // Without a current slot not even the strip.
    panel.selectSlot(5);
    ruler(441.0f);
    // All 5600 pixels of the ruler's area keep the black of the fill.
    EXPECT_EQ(countColour(shot, 0xff000000, kLeft, kTop, kLeft + 400, kTop + 14), 400 * 14);
}

// --- Dragging the region and loops: the host edits the zone, the next note plays it ---

TEST_F(SampleEditorTest, DraggingTheStartFlagMovesTheZonesStartAndTheNextNoteStartsThere)
{
    // The flag can be grabbed three columns right of the start itself.
    EXPECT_EQ(editor->hitTest(kLeft + 3, kWaveTop + 2, false), SampleEditor::kHitSampleStart);
    drag(kLeft + 3, kWaveTop + 2, kLeft + 43); // 40 columns of 250 frames
    EXPECT_EQ(log.kinds(), (std::vector<int32_t>{SampleEditor::kSampleStartMoving, SampleEditor::kSampleStartMoved}));
    // The distance dragged counts, not the pointer's position: 40 columns make 10000, without the
    // three columns between the start and the grab.
    EXPECT_EQ(log.actions.back().value1, 10000);
    EXPECT_EQ(zone->sampleStart, 10000);
    EXPECT_EQ(editor->sampleStart(), 10000);
    const std::vector<float> out = playNote(2000);
    // Output index 10 is sample frame 10010, on the same step as 10000. The tolerance is about 3
    // of the 16-bit units, far less than the 100 between two steps.
    EXPECT_NEAR(out[10], stepValue(10000) / 32768.0f, 1e-4f);
}

TEST_F(SampleEditorTest, DraggingTheEndFlagEndsTheNextNoteThere)
{
    const int32_t xe = xOf(kEditorFrames - 1);
    // The end flag lies to the left of its line and near the bottom, unlike the start flag, which
    // was hit near the top.
    EXPECT_EQ(editor->hitTest(xe - 5, kBottom - 5, false), SampleEditor::kHitSampleEnd);
    drag(xe - 5, kBottom - 5, xe - 205); // 200 columns back: frame 50000
    EXPECT_EQ(log.kinds(), (std::vector<int32_t>{SampleEditor::kSampleEndMoving, SampleEditor::kSampleEndMoved}));
    // The zone stores its end relative to the sample's length, so an end at frame 50000 is kept as
    // -50000.
    EXPECT_EQ(zone->sampleEnd, 50000 - kEditorFrames);
    const std::vector<float> out = playNote(60000);
    EXPECT_NEAR(out[49000], stepValue(49000) / 32768.0f, 1e-4f);
    // No step of the sample is zero, so an exact zero shows that the voice has stopped.
    EXPECT_EQ(out[52000], 0.0f);
}

TEST_F(SampleEditorTest, ARightClickedLoopStartsOnlyAfterEightPixelsAndTheNoteThenLoopsInIt)
{
    const int32_t x = kLeft + 100; // frame 25000
    // The release of the right button begins the loop; from here on plain moves stretch it with no
    // button held.
    mouse(x, kWaveTop + 30, vgl::kButtonRight, vgl::kActionReleased);
    EXPECT_EQ(editor->dragMode(), SampleEditor::kDragLoopCreate);
    // The start is already marked, although the loop is not enabled and nobody has been told yet.
    EXPECT_EQ(editor->loopStart(0), 25000);
    move(x + 7, kWaveTop + 30);
    EXPECT_TRUE(log.actions.empty());
    EXPECT_FALSE(editor->loopEnabled(0));
    // Passing the threshold sends two actions at once: the loop is created with a provisional end
    // 4 frames on, then its end moves to 25000 + 10 * 250 = 27500.
    move(x + 10, kWaveTop + 30);
    ASSERT_EQ(log.kinds(), (std::vector<int32_t>{SampleEditor::kLoopCreated, SampleEditor::kLoopEndMoving}));
    EXPECT_EQ(log.actions[0].value1, 25000);
    EXPECT_EQ(log.actions[0].value2, 25004);
    EXPECT_EQ(log.actions[1].value2, 27500);
    // A left click finishes the gesture, since the right button was released before it began.
    press(x + 10, kWaveTop + 30);
    release(x + 10, kWaveTop + 30);
    EXPECT_EQ(log.kinds().back(), SampleEditor::kLoopEndMoved);
    const LoopRecord& loop = zone->loops[0];
    EXPECT_EQ(loop.mode, kLoopUntilEnd);
    EXPECT_EQ(loop.loopStart, 25000);
    EXPECT_EQ(loop.loopLength, 2500);
    // Past the loop's end the note plays the loop again, never frame 40000.
    const std::vector<float> out = playNote(45000);
    // Scaled back to sample units: inside the loop the value lies between 2600 and 2800, while
    // frame 40000 itself would give 4100.
    const float at = out[40000] * 32768.0f;
    EXPECT_GE(at, stepValue(25000) - 1.0f);
    EXPECT_LE(at, stepValue(27499) + 1.0f);
}

TEST_F(SampleEditorTest, LoopEdgesAndTheWholeLoopDragAndTheHostMovesTheZonesLoop)
{
    // The marker in the editor and the loop in the zone are set separately, so they have to be
    // given the same values for the drags to start from agreement.
    editor->setLoopMarker(0, 20000, 30000, true);
    rig.editor->setZoneLoopStart(0, 0, 0, 20000);
    rig.editor->setZoneLoopEnd(0, 0, 0, 30000);
    rig.editor->setZoneLoopMode(0, 0, 0, kLoopUntilEnd, false);
    // Columns 275 and 311, each two inside the marker's own line.
    const int32_t left = xOf(20000) + 2;
    const int32_t right = xOf(30000) - 2;
    struct Hit {
        int32_t x, y, code;
    };
    // The start's grab area begins at left - 3, one column before its line, and one column further
    // out hits nothing. In the ruler's rows the ruler wins, even above the loop.
    const Hit hits[] = {
        {left + 1, kBottom - 5, SampleEditor::kHitLoop},  {right + 3, kWaveTop + 40, SampleEditor::kHitLoopEnd},
        {left - 3, kWaveTop + 40, SampleEditor::kHitLoopStart}, {left - 4, kWaveTop + 40, SampleEditor::kHitNone},
        {left + 10, kTop + 2, SampleEditor::kHitRuler},
    };
    for (const Hit& h : hits)
        EXPECT_EQ(editor->hitTest(h.x, h.y, false), h.code) << h.x << "," << h.y;

    drag(left + 10, kWaveTop + 40, left + 30); // the whole loop, 20 columns on
    EXPECT_EQ(log.kinds(), (std::vector<int32_t>{SampleEditor::kLoopMoving, SampleEditor::kLoopMoved}));
    // 20 columns are 5000 frames. Both edges move together, so the length stays 10000.
    EXPECT_EQ(zone->loops[0].loopStart, 25000);
    EXPECT_EQ(zone->loops[0].loopLength, 10000);
    // Emptied, so the next comparison sees the second drag alone.
    log.actions.clear();
    // After the first drag the end lies at 35000, so the grab point is worked out from there.
    drag(xOf(35000) - 2, kWaveTop + 40, xOf(35000) + 18); // its end, 20 columns on
    EXPECT_EQ(log.kinds(), (std::vector<int32_t>{SampleEditor::kLoopEndMoving, SampleEditor::kLoopEndMoved}));
    EXPECT_EQ(zone->loops[0].loopStart + zone->loops[0].loopLength, 40000);
}

TEST_F(SampleEditorTest, ARetriggerDragReportsTheLengthBeforeTheSpeedFactor)
{
    zone->mRetriggerInfo.active = 1;
    // The factor doubles the drawn length: a step of 4000 puts the handle at frame 8000, where the
    // hit test below looks for it.
    rig.group(0)->tune = 2.0f;
    editor->setGridStep(4000);
    const int32_t xr = xOf(8000);
    ASSERT_EQ(editor->hitTest(xr - 5, kWaveTop + 3, false), SampleEditor::kHitRetrigger);
    press(xr - 5, kWaveTop + 3);
    move(xr - 5 - 28, kWaveTop + 3); // the handle to frame 1000
    ASSERT_EQ(log.kinds(), (std::vector<int32_t>{SampleEditor::kRetriggerMoving}));
    // 28 columns are 7000 frames, which takes the handle from 8000 to 1000; divided by the factor
    // of 2, that is reported as 500.
    EXPECT_EQ(log.actions[0].value1, 500);
    release(xr - 33, kWaveTop + 3);
}

// --- Slices ---

TEST_F(SampleEditorTest, ShiftSelectsARangeAndCtrlAddsASliceOnce)
{
    ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 0, 4), 1);
    editor->setViewMode(1);
    // Ten columns past the marker is inside the slice and clear of the marker, which would start a
    // drag instead.
    auto sliceX = [&](int32_t i) { return xOf(zone->sliceMarkers.position(i)) + 10; };
    press(sliceX(1), kBottom - 20);
    release(sliceX(1), kBottom - 20);
    EXPECT_EQ(editor->sliceSelection(), (std::vector<int32_t>{1}));
    EXPECT_EQ(editor->currentSlice(), 1);
    press(sliceX(3), kBottom - 20, vgl::kModShift);
    release(sliceX(3), kBottom - 20);
    // Shift fills the range from the current slice, 1, to the one pressed.
    EXPECT_EQ(editor->sliceSelection(), (std::vector<int32_t>{1, 2, 3}));
    press(sliceX(0), kBottom - 20, vgl::kModCtrl);
    release(sliceX(0), kBottom - 20);
    press(sliceX(2), kBottom - 20, vgl::kModCtrl);
    release(sliceX(2), kBottom - 20);
    // Slice 0 goes to the end, so the list keeps the order of picking and is not sorted. Pressing
    // the selected slice 2 with Ctrl neither repeats nor removes it.
    EXPECT_EQ(editor->sliceSelection(), (std::vector<int32_t>{1, 2, 3, 0}));
    // Every press and release told the host, with the slice.
    const std::vector<int32_t> selectionKinds(8, SampleEditor::kSliceSelection);
    EXPECT_EQ(log.kinds(), selectionKinds);
    // Four clicks log two actions each, so entry 2 is the Shift press on slice 3 and entry 3 its
    // release.
    EXPECT_EQ(log.actions[2].value1, 3);
    EXPECT_EQ(log.actions[2].value2, 2);
    EXPECT_EQ(log.actions[3].value2, 0);
    // One locked and the others not: both lock items stay offered.
    EXPECT_EQ(editor->selectionLockState(), 2);
    // Up to here no selected slice is locked, which reads as 2. Locking one of the four makes the
    // selection mixed, which reads as 0.
    rig.editor->toggleSliceMarkerFlag(0, 0, 2);
    EXPECT_EQ(editor->selectionLockState(), 0);
}

TEST_F(SampleEditorTest, DraggingASliceMarkerMovesItInTheZone)
{
    ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 0, 4), 1);
    editor->setViewMode(1);
    const int32_t before = zone->sliceMarkers.position(2);
    // One column right of the marker's line still grabs the marker and not the slice.
    const int32_t x = xOf(before) + 1;
    ASSERT_EQ(editor->hitTest(x, kBottom - 20, false), SampleEditor::kHitSliceMarker);
    drag(x, kBottom - 20, x + 8);
    ASSERT_GE(log.actions.size(), 2u);
    // The first entry is left unchecked; the moves begin with the second, and its value2 holds the
    // marker's index.
    EXPECT_EQ(log.actions[1].code, SampleEditor::kSliceMarkerMoving);
    EXPECT_EQ(log.actions[1].value2, 2);
    // Eight columns of 250 frames.
    EXPECT_EQ(zone->sliceMarkers.position(2), before + 2000);
}

// --- Painting ---

TEST_F(SampleEditorTest, APaintShowsTheWaveformFlagsLoopAndPlayCursor)
{
    // Set in the editor alone; the painted loop needs none in the zone.
    editor->setLoopMarker(0, 20000, 30000, true);
    const vgl::Picture* picture = &paint();
    EXPECT_GT(countColour(*picture, SampleEditor::kWaveColour, kLeft, kWaveTop, kRight, kBottom), 300);
    EXPECT_EQ(picture->pixel(kLeft, kBottom - 1), SampleEditor::kStartColour);
    // The end's line is checked at the top and the start's at the bottom, each in its own column.
    EXPECT_EQ(picture->pixel(xOf(kEditorFrames - 1), kWaveTop + 1), SampleEditor::kEndColour);
    EXPECT_EQ(picture->pixel(xOf(20000), kWaveTop + 1), SampleEditor::kLoopEdgeColour);
    EXPECT_GT(countColour(*picture, SampleEditor::kRulerColour, kLeft, kTop, kRight, kTop + 12), 1000);

    // A playing voice moves the cursor.
    panel.sourceForm()->updateSampleEditor();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderFrames(30000);
    // The cursor is brought up to date on request, so this has to come between the rendering and
    // the paint.
    editor->updatePlayCursor();
    // 30000 of 100000 frames is 0.3; the margin allows for the position not being exact to the
    // frame.
    EXPECT_GT(editor->playPosition(), 0.25f);
    EXPECT_LT(editor->playPosition(), 0.35f);
    picture = &paint();
    const int32_t cursorX = kLeft + int32_t(editor->playPosition() * 400.0f);
    EXPECT_EQ(picture->pixel(cursorX, kWaveTop + 50), SampleEditor::kPlayCursorColour);
}

TEST_F(SampleEditorTest, ATenMinuteStereoSampleDrawsAtEveryZoomFromItsOverview)
{
    const int32_t frames = 10 * 60 * 44100;
    // The wave alternates every 4410 frames between silence and half level, with opposite signs in
    // the two channels.
    Sample* sample =
        rig.makeFormatSample(16, 2, frames, [](int c, int f) { return (c ? -0.5f : 0.5f) * float((f / 4410) % 2); });
    ASSERT_NE(sample, nullptr);
    Zone* big = rig.addZone(0, sample, 0, 127);
    rig.publish();
    // The panel has to show the new zone before resetView, which works on the zone being shown.
    panel.setCurrentZone(0, big, true);
    appSettings().useLog2Zoom = true;
    editor->resetView();
    ASSERT_EQ(editor->sampleFrames(), frames);
    // 2^16 x 400 falls just short of the 26460000 frames, so the loop runs from 17 down to 0, one
    // frame per pixel.
    for (int32_t e = editor->fitExponent(); e >= 0; --e) {
        big->viewZoomExponent = e;
        editor->setScrollOffset(-1000, editor->scrollY());
        const vgl::Picture& picture = paint();
        EXPECT_GT(countColour(picture, SampleEditor::kWaveColour, kLeft, kWaveTop, kRight, kBottom), 200) << e;
    }
    appSettings().useLog2Zoom = false;
    // Zero marks the zoom as not chosen yet, so the reset fits the sample.
    big->viewFramesPerPixel = 0.0f;
    editor->resetView();
    // The fit is 26460000 / 400 = 66150 frames a pixel; the others are a middle zoom and the
    // closest one.
    for (const float z : {float(editor->fitZoom()), 441.0f, 1.0f}) {
        big->viewFramesPerPixel = z;
        const vgl::Picture& picture = paint();
        EXPECT_GT(countColour(picture, SampleEditor::kWaveColour, kLeft, kWaveTop, kRight, kBottom), 200) << z;
    }
}

TEST_F(SampleEditorTest, TheSliceMenuOffersWhatTheViewAndSelectionAllowAndSendsItsCommands)
{
    ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 0, 4), 1);
    // Builds a new menu on each call, so it reflects the view and selection of that moment, and
    // pairs each command's text with whether it is enabled. Entries of other kinds are left out.
    auto items = [&] {
        vgl::Menu menu;
        editor->fillSliceMenu(menu);
        std::vector<std::pair<std::string, bool>> out;
        for (int32_t i = 0; i < menu.itemCount(); ++i)
            if (menu.itemKind(i) == vgl::kMenuCommand)
                out.push_back({menu.item(i)->text, (menu.item(i)->flags & vgl::kMenuItemDisabled) == 0});
        return out;
    };
    using Items = std::vector<std::pair<std::string, bool>>;
    editor->setViewMode(3);
    // The accessor returns the editor's own list, so assigning to it changes the selection without
    // any mouse event and without an entry in the log.
    editor->sliceSelection() = {1};
    EXPECT_EQ(items(), (Items{{"Add Slice", false}, {"Remove Slice", false}, {"Lock Slice", true}, {"Unlock Slice", false}}));
    editor->setViewMode(1);
    rig.editor->toggleSliceMarkerFlag(0, 0, 2);
    // Slice 1 is unlocked and slice 2 locked, so both lock commands apply, and two slices turn the
    // texts plural.
    editor->sliceSelection() = {1, 2};
    EXPECT_EQ(items(),
              (Items{{"Add Slice", true}, {"Remove Slices", true}, {"Lock Slices", true}, {"Unlock Slices", true}}));
    // With nothing but a locked slice selected, locking has no use and the singular text returns.
    editor->sliceSelection() = {2};
    EXPECT_EQ(items()[2], (std::pair<std::string, bool>{"Lock Slice", false}));

    // The commands go to the source form, which changes the markers.
    const int32_t markers = zone->sliceMarkers.count();
    const vgl::NotificationHeader none{0, nullptr};
    // The second argument is the frame for the new marker; it comes back as the action's value1.
    editor->runSliceCommand(SampleEditor::kAddSliceCommand, 60000, none);
    EXPECT_EQ(zone->sliceMarkers.count(), markers + 1);
    // -1 stands for no command, so the log below still holds the single action from before.
    editor->runSliceCommand(-1, 0, none);
    ASSERT_EQ(log.kinds(), (std::vector<int32_t>{SampleEditor::kSliceAdded}));
    EXPECT_EQ(log.actions[0].value1, 60000);
}

TEST_F(SampleEditorTest, SliceMarkersShowLockedSelectedAndSkippedApartAndBothRulersDrawTicks)
{
    ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 0, 4), 1);
    editor->setViewMode(1);
    rig.editor->toggleSliceMarkerFlag(0, 0, 1); // locked
    // Sets the bit directly on the markers and keeps the flags already there.
    zone->sliceMarkers.setFlags(3, zone->sliceMarkers.flags(3) | 2); // skipped
    editor->sliceSelection() = {2};
    const vgl::Picture& picture = paint();
    const int32_t lowY = kBottom - 2; // below the loop and flag areas
    // The three markers carry different states, so each colour below can come from one state
    // alone.
    EXPECT_EQ(picture.pixel(xOf(zone->sliceMarkers.position(1)), kWaveTop), SampleEditor::kLockedSliceColour);
    EXPECT_EQ(picture.pixel(xOf(zone->sliceMarkers.position(2)), lowY), SampleEditor::kSelectedSliceColour);
    EXPECT_EQ(picture.pixel(xOf(zone->sliceMarkers.position(2)), kWaveTop), SampleEditor::kSelectedSliceColour);
    EXPECT_NE(picture.pixel(xOf(zone->sliceMarkers.position(3)), lowY), SampleEditor::kSliceColour);
    // The selected slice is shaded up to the next marker, the others not.
    const int32_t inSelected = xOf(zone->sliceMarkers.position(2)) + 20;
    // Both samples lie 20 columns past their marker and on the same row, so the shading is what
    // should set them apart.
    const int32_t inOther = xOf(zone->sliceMarkers.position(1)) + 20;
    EXPECT_NE(picture.pixel(inSelected, kWaveTop + 10), picture.pixel(inOther, kWaveTop + 10));

    for (const bool bars : {true, false}) {
        // Toggles only when the wanted ruler is not already shown, so the loop does not rely on
        // which kind comes first.
        if (editor->barRuler() != bars) {
            press(300, kTop + 5);
            release(300, kTop + 5);
        }
        const vgl::Picture& ruler = paint();
        EXPECT_GT(countColour(ruler, SampleEditor::kTickColour, kLeft, kTop, kRight, kTop + 10), 20) << bars;
    }
}

TEST_F(SampleEditorTest, TheLoopSpliceViewShowsBothSidesOfTheLoopOrSaysItIsNotActive)
{
    editor->setLoopSpliceView(true);
    // No loop has been set yet, which is the case that brings up the message.
    const vgl::Picture& none = paint();
    // "loop not active" on the message colour in the middle.
    EXPECT_GT(countColour(none, SampleEditor::kRulerColour, kLeft + 150, kTop + 45, kRight - 150, kBottom - 45), 100);
    EXPECT_EQ(countColour(none, SampleEditor::kWaveColour, kLeft, kWaveTop, kRight, kBottom), 0);

    editor->setLoopMarker(0, 20000, 30000, true);
    // Both references name the same picture, so the one above must not be read for the message
    // after this paint.
    const vgl::Picture& splice = paint();
    EXPECT_GT(countColour(splice, SampleEditor::kWaveColour, kLeft, kWaveTop, kRight, kBottom), 300);
    // The splice line parts the loop's end (left) from its start (right).
    EXPECT_EQ(splice.pixel(kLeft + 200, kBottom - 3), SampleEditor::kGuideColour);
    // Presses do nothing there.
    press(kLeft + 3, kWaveTop + 2);
    // In the normal view the same grab point hits the start flag and a move would log an action.
    move(kLeft + 40, kWaveTop + 2);
    EXPECT_TRUE(log.actions.empty());
}
