#pragma once

#include "vgl/GuiEvents.h"

#include <cstdint>
#include <vector>

class EngineEditor;

namespace dorvel {

class MainPanel;

// What the sample editor passes with its committed events: the loop the
// action concerns (-1 none), the action 0..20 and its two values.
struct SampleEditorAction {
    vgl::NotificationHeader header;
    int32_t loop = -1;
    int32_t code = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
};

// The waveform view of the Source module (control 12 of the source form) as
// the source form drives it: the form pushes the current zone's region,
// loops, grid and modes into it, and reads back the slices the user picked.
// The form finds it by this interface on its control; without one every
// call of the form's link to it does nothing.
class SampleEditorView {
public:
    virtual ~SampleEditorView() = default;

    virtual void setEngine(EngineEditor* engine) = 0;
    virtual void setPanel(MainPanel* panel) = 0;
    // The ruler's font and the font of the loop and slice letters.
    virtual void setFonts(int32_t rulerFont, int32_t letterFont) = 0;
    virtual void setShownLoop(int32_t loop) = 0;
    virtual void setMouseDown(bool down) = 0;
    // The zone's first played frame and its end as a frame of the sample.
    virtual void setRegion(int32_t start, int32_t end) = 0;
    virtual void setCurrentSliceStart(int32_t frame) = 0;
    // The slice the user clicked last; -1 for none.
    virtual int32_t currentSlice() const = 0;
    virtual void setLoopMarker(int32_t loop, int32_t start, int32_t end, bool enabled) = 0;
    // The zone's retrigger length in frames.
    virtual void setGridStep(int32_t frames) = 0;
    virtual void setViewMode(int32_t mode) = 0;
    // 10 while slices can be edited, else 0.
    virtual void setSliceEditMode(int32_t mode) = 0;
    virtual bool slicesEditable() const = 0;
    // The slices the user selected, by index.
    virtual std::vector<int32_t>& sliceSelection() = 0;
    virtual void selectZonesOfSelectedSlices() = 0;
    virtual void syncToCurrentZone(bool force) = 0;
    virtual void resetView() = 0;
    virtual void updatePlayCursor() = 0;
    // A text is being typed into the view (no keyboard notes meanwhile).
    virtual bool isEditingText() const = 0;
    virtual void redraw() = 0;
};

// The Source sub-panels (control 5 of the source form): one panel per
// playback mode, of which the form shows the one of its view. Without them
// the form's calls do nothing.
class SourcePanels {
public:
    virtual ~SourcePanels() = default;

    virtual void createPanels(EngineEditor* engine) = 0;
    virtual void showPanelFor(int32_t viewMode) = 0;
    virtual void refresh() = 0;
    virtual bool isEditing() const = 0;
    // A value text to show in the panels ("-6.0 dB").
    virtual void sendCommand(const char* text) = 0;
    // The options dialog closed: the panels re-read the display options.
    virtual void optionsChanged() {}
};

} // namespace dorvel
