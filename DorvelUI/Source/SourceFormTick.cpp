// The source form's link with the sample editor (what it shows of the
// current zone and the edits it commits), the audition of slice zones, the
// panel's timer tick (meters, memory, voices, activity light, knob
// automation, the logo's glow) and the keys.
#include "DorvelUI/Source/SourceForm.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Source/SourceViews.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "gp/LocationPath.h"
#include "gp/RelaxedAtomic.h"
#include "vgl/Keys.h"
#include "vgl/Label.h"
#include "vgl/MessagePump.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>

namespace dorvel {

namespace {

// The sample editor's fonts: the ruler's and the flag letters'.
constexpr int32_t kRulerFont = 13;
// Sizes are not passed here, only font numbers, which setSampleEditor hands over together in one
// call.
constexpr int32_t kLetterFont = 14;
// MIDI clocks per quarter note are 24, so a clock lasts 1 / (0.4 x tempo)
// seconds; the grid without a retrigger length is a bar of four quarters.
constexpr double kClocksPerSecondPerBpm = 0.4;
// At 120 BPM a clock lasts 1/48 second, so these 96 clocks make a grid step of two seconds.
constexpr int32_t kBarClocks = 96;
constexpr int32_t kSliceEditMode = 10;
// Bits in a slice marker's flags. Action 17 compares the lock bit with the wanted state, and
// selectAllSlices leaves out markers that carry the region bit.
constexpr int32_t kSliceLockFlag = 1;
constexpr int32_t kRegionMarkerFlag = 2;
// The highest MIDI note. playSliceZone moves a slice here while it is auditioned, and must send
// both the start and the end of the note to this key.
constexpr uint8_t kTopKey = 127;

// Semitones above the lowest note of the computer keys, by the key id of
// their place on a US keyboard: two rows of a piano, the lower from Z.
struct ComputerKey {
    // Compared with the physical key of an event, so letters and digits stand here as their
    // character codes and the other keys as small numbers.
    int32_t keyId;
    int32_t offset;
};
// The two rows overlap: Q gives 12 just as id 15 does, and W gives 14 just as id 16 does. An id
// must appear only once, because the lookup stops at the first match.
constexpr ComputerKey kComputerKeys[] = {
    {'Z', 0},  {'S', 1},  {'X', 2},  {'D', 3},  {'C', 4},  {'V', 5},  {'G', 6},  {'B', 7},  {'H', 8},
    {'N', 9},  {'J', 10}, {'M', 11}, {15, 12},  {'L', 13}, {16, 14},  {10, 15},  {17, 16},  {'Q', 12},
    {'2', 13}, {'W', 14}, {'3', 15}, {'E', 16}, {'R', 17}, {'5', 18}, {'T', 19}, {'6', 20}, {'Y', 21},
    {'7', 22}, {'U', 23}, {'I', 24}, {'9', 25}, {'O', 26}, {'0', 27}, {'P', 28}, {7, 29},   {4, 30},
    {8, 31},
};

// Separates the modifiers from the key id, since handleKeyDown finds both packed in one word.
constexpr uint32_t kModifierMask = vgl::kModShift | vgl::kModCtrl | vgl::kModAlt | vgl::kModWin;

// Falls back to the default when the song has no positive tempo, because the callers divide by the
// result.
double effectiveTempo(const EngineEditor& engine)
{
    const float tempo = engine.songTempo();
    return tempo > 0.0f ? double(tempo) : double(SourceForm::kDefaultTempo);
}

} // namespace

// --- The sample editor ---

void SourceForm::setSampleEditor(SampleEditorView* view)
{
    // Null is stored too and detaches the editor, which is why the other methods test the pointer
    // before they use it.
    mSampleEditor = view;
    if (!view)
        return;
    view->setFonts(kRulerFont, kLetterFont);
    view->setEngine(engine());
    view->setShownLoop(0);
    view->setPanel(mainPanel());
}

// Copies the state of the source zone into the editor: region, current slice, first loop, grid and
// modes. It changes no zone data, so the edit actions can call it after each commit to show what
// the engine now holds.
void SourceForm::updateSampleEditor()
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    if (!instrument)
        return;
    const int32_t source = currentSourceZone();
    // The engine follows the play position of the zone the editor shows.
    eng->setShownZone(slot, source);
    const Zone* z = instrument->zone(source);
    if (!mSampleEditor || !z || !z->sample)
        return;
    const int32_t frames = z->sample->frameCount;
    const int32_t start = relaxedLoad(z->sampleStart);
    // The stored end is an offset from the sample's last frame, not a position. With 10000 frames
    // and an end of -500 the region stops at 9500; actions 11 and 12 do the reverse sum.
    mSampleEditor->setRegion(start, relaxedLoad(z->sampleEnd) + frames);
    // A negative start means there is no such slice to show, and the editor then keeps the slice
    // start it had.
    const int32_t sliceStart = eng->zoneSliceStart(slot, source, mSampleEditor->currentSlice());
    if (sliceStart >= 0)
        mSampleEditor->setCurrentSliceStart(sliceStart);
    const LoopRecord& loop = z->loops[0];
    const int32_t loopStart = relaxedLoad(loop.loopStart);
    // The editor wants the loop's end as a position, so the length is added to the start. The last
    // argument is true for kLoopUntilEnd and any mode numbered above it.
    mSampleEditor->setLoopMarker(0, loopStart, loopStart + relaxedLoad(loop.loopLength),
                                 relaxedLoad(loop.mode) > kLoopUntilEnd - 1);
    const int32_t retriggerClocks = relaxedLoad(z->mRetriggerInfo.clockCount);
    // A stored clock count sets the grid only while retrigger is active and the count is at least
    // 1; otherwise the bar is used.
    const int32_t clocks =
        relaxedLoad(z->mRetriggerInfo.active) != 0 && retriggerClocks >= 1 ? retriggerClocks : kBarClocks;
    // The grid is measured in the sample's own frames, so its own rate comes first and the
    // engine's rate serves only where the sample has none.
    const double rate = z->sample->sampleRate > 0 ? double(z->sample->sampleRate) : double(eng->sampleRate());
    // For example, 96 clocks at 120 BPM last 2 seconds, which at 44100 Hz gives a step of 88200
    // frames. The cast drops any fraction.
    mSampleEditor->setGridStep(int32_t(clocks * (1.0 / (kClocksPerSecondPerBpm * effectiveTempo(*eng))) * rate));
    mSampleEditor->setViewMode(mViewMode);
    mSampleEditor->setSliceEditMode(mSampleEditor->slicesEditable() ? kSliceEditMode : 0);
    mSampleEditor->redraw();
}

// The update comes before the test for an editor because it also tells the engine which zone is
// shown, and that is wanted even when no editor is attached.
void SourceForm::refreshSampleEditor(bool force)
{
    updateSampleEditor();
    if (!mSampleEditor)
        return;
    mSampleEditor->setEngine(engine());
    mSampleEditor->syncToCurrentZone(force);
}

void SourceForm::resetSampleEditorView()
{
    if (mSampleEditor)
        mSampleEditor->resetView();
}

void SourceForm::setMouseDown(bool down)
{
    mMouseDown = down;
    if (mSampleEditor)
        mSampleEditor->setMouseDown(down);
}

void SourceForm::selectAllSlices(int32_t slot, int32_t zone)
{
    EngineEditor* eng = engine();
    const Instrument* instrument = eng ? eng->instrument(slot) : nullptr;
    const Zone* z = instrument ? instrument->zone(zone) : nullptr;
    if (!z || !mSampleEditor)
        return;
    // A linked zone is replaced by its master, whose markers are the ones listed and counted
    // below.
    if (const Zone* master = eng->linkedZoneMaster(slot, zone))
        z = master;
    if (!z->hasSliceMarkers())
        return;
    // The selection becomes every slice, once each, whatever it held.
    std::vector<int32_t>& selection = mSampleEditor->sliceSelection();
    selection.clear();
    // The indexes pushed are places in the full marker list, so they can have gaps: with a region
    // marker at 2, four markers give 0, 1 and 3.
    for (int32_t i = 0; i < z->sliceMarkers.count(); ++i)
        if ((z->sliceMarkers.flags(i) & kRegionMarkerFlag) == 0)
            selection.push_back(i);
    // Works from the selection just built, so it has to come after the loop.
    mSampleEditor->selectZonesOfSelectedSlices();
    mSampleEditor->redraw();
}

void SourceForm::selectLoop(int32_t loop, bool force)
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    const Zone* z = instrument ? instrument->zone(instrument->currentZoneIdx) : nullptr;
    // A repeated request for the loop already shown does nothing unless it is forced, and a zone
    // without a sample never changes the shown loop.
    if (!z || !z->sample || (loop == mShownLoop && !force))
        return;
    // Kept even when no editor is attached, so that later calls still compare with the last loop
    // asked for.
    mShownLoop = loop;
    if (mSampleEditor) {
        mSampleEditor->setShownLoop(loop);
        mSampleEditor->redraw();
    }
}

// Turns one gesture in the editor into engine edits. The action's code picks the edit, and the
// meaning of value1 and value2 changes with it: a frame position, a slice index or an on/off
// state.
void SourceForm::onSampleEditorAction(const SampleEditorAction& action)
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    if (!instrument || !instrument->zone(instrument->currentZoneIdx))
        return;
    int32_t zone = instrument->currentZoneIdx;
    // Edits made while a linked zone is current go to its master, so the loops, bounds and markers
    // changed below are those of the source zone.
    if (const Zone* master = eng->linkedZoneMaster(slot, zone))
        zone = instrument->indexOfZone(master);
    const Zone& z = *instrument->zone(zone);
    const int32_t loop = action.loop;
    // Null for a negative loop number or when the engine gives no record. The cases that change a
    // loop test it first.
    const LoopRecord* record = loop >= 0 ? eng->zoneLoop(slot, zone, loop) : nullptr;
    const int32_t v1 = action.value1;
    const int32_t v2 = action.value2;
    // Without a sample this is zero, and the end position in actions 11 and 12 is then passed on
    // unchanged.
    const int32_t frames = z.sample ? z.sample->frameCount : 0;
    switch (action.code) {
    case 0:
    case 1:
        if (record) {
            // The start is set first; the end on the next line is computed from the record only
            // after this call has run.
            eng->setZoneLoopStart(slot, zone, loop, v1);
            eng->setZoneLoopEnd(slot, zone, loop, record->loopStart + record->loopLength);
            updateSampleEditor();
        }
        break;
    case 2:
    case 3:
        if (record) {
            eng->setZoneLoopStart(slot, zone, loop, v1);
            // The length is what lies between the record's start and value2, so a start of 1000
            // and a value2 of 5000 give 4000. The record is read after the start has been set.
            eng->setZoneLoopLength(slot, zone, loop, v2 - record->loopStart);
            updateSampleEditor();
        }
        break;
    case 4:
    case 5:
        if (record) {
            eng->setZoneLoopEnd(slot, zone, loop, v2);
            updateSampleEditor();
        }
        break;
    case 6:
        selectLoop(loop, false);
        break;
    case 7:
        // A new loop over the dragged range: nothing of the old one stays.
        if (!record)
            break;
        // The loop is made only if the engine lock was obtained. The lock is let go before the
        // editor and the panel are refreshed, so that it isn't held through the drawing work.
        if (FormEditLock lock = lockEngine()) {
            eng->newZoneLoop(slot, zone, loop, v1, v2);
            lock.release();
            updateSampleEditor();
            EditorForm::refresh(kRefreshAll);
        }
        break;
    case 9:
        // Actions 9 and 10 set the same start. They differ in the last argument, and only 9 brings
        // the editor up to date here.
        eng->setZoneSampleStart(slot, zone, v1, false);
        updateSampleEditor();
        break;
    case 10:
        eng->setZoneSampleStart(slot, zone, v1, true);
        break;
    case 11:
    case 12:
        // Turns a position into the stored offset from the sample's end: 9500 in a sample of 10000
        // frames becomes -500.
        eng->setZoneSampleEnd(slot, zone, v1 - frames, action.code == 11);
        if (action.code == 12)
            updateSampleEditor();
        break;
    case 13:
    case 14:
        // value2 is the slice and value1 its new position. A marker that is already there is left
        // alone, so a drag that doesn't move it makes no edit.
        if (eng->zoneSliceStart(slot, zone, v2) != v1)
            eng->moveSliceMarker(slot, zone, v2, v1);
        if (action.code == 14)
            updateSampleEditor();
        break;
    case 15:
        // A negative position adds nothing.
        if (v1 >= 0) {
            eng->addSliceMarker(slot, zone, v1);
            redrawSampleEditor();
            EditorForm::refresh(kRefreshAll);
        }
        break;
    case 16:
        if (mSampleEditor) {
            std::vector<int32_t>& selection = mSampleEditor->sliceSelection();
            // The shift by k below is right only in ascending order with each slice listed once. A
            // selection of 1, 3 and 4 is removed as 1, 2 and 2.
            std::sort(selection.begin(), selection.end());
            // Each removal moves the later slices down by one.
            for (size_t k = 0; k < selection.size(); ++k)
                eng->removeSliceMarker(slot, zone, selection[k] - int32_t(k));
            // The indexes no longer name the same slices once markers are gone, so the selection
            // must not outlive the removal.
            selection.clear();
            updateSampleEditor();
            EditorForm::refresh(kRefreshAll);
        }
        break;
    case 17:
        if (z.hasSliceMarkers() && mSampleEditor) {
            // value2 is the wanted state of the lock bit for the whole selection. The engine call
            // toggles, so only markers whose bit differs are passed to it; with value2 at 1, a
            // locked slice is skipped.
            for (int32_t slice : mSampleEditor->sliceSelection())
                if (slice >= 0 && slice < z.sliceMarkers.count()
                    && ((z.sliceMarkers.flags(slice) & kSliceLockFlag) != 0) != (v2 != 0))
                    eng->toggleSliceMarkerFlag(slot, zone, slice);
            redrawSampleEditor();
        }
        break;
    case 18:
        // With editable slices, value1 is a slice and value2 starts or ends its note. Otherwise
        // value1 goes into a preview request, and a value2 of zero does nothing here.
        if (!mSampleEditor || !mSampleEditor->slicesEditable()) {
            if (v2 != 0)
                eng->requestPreview(slot, zone, LocationPath(), -1, v1, false, false);
        } else {
            playSliceZone(zone, v1, v2 != 0);
            EditorForm::refresh(kRefreshSelection);
        }
        break;
    case 19:
    case 20: {
        // At 120 BPM and an engine rate of 44100 Hz a clock is 918.75 frames, so a value1 of 22050
        // becomes 24 clocks, a quarter note. Adding 0.5 before the cast rounds to the nearest
        // clock.
        const double framesPerClock = (1.0 / (kClocksPerSecondPerBpm * effectiveTempo(*eng))) * eng->sampleRate();
        eng->setZoneRetrigger(slot, zone, -1, int32_t(double(v1) / framesPerClock + 0.5));
        updateSampleEditor();
        break;
    }
    default:
        break;
    }
}

// Starts or ends the audition of one slice of a source zone. Depending on what the engine says of
// the linked zones, the note goes through the panel on the slice's own key, or the slice's zone is
// moved for a while to the top key and a MIDI event is queued. Each start needs its matching end,
// which gives the zone its keys back.
void SourceForm::playSliceZone(int32_t zone, int32_t slice, bool on)
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    const Zone* z = instrument ? instrument->zone(zone) : nullptr;
    if (!z || !z->sample || !z->hasSliceMarkers() || slice < 0 || slice >= z->sliceMarkers.count())
        return;
    // A channel outside 1 to 16 is played on channel 1.
    const int32_t channel = instrument->midiChannel >= 1 && instrument->midiChannel <= 16 ? instrument->midiChannel : 1;
    // MIDI counts channels from zero in the low four bits: channel 3 gives 0x92 for a note on and
    // 0x82 for a note off.
    const auto status = uint8_t((on ? 0x90 : 0x80) | (channel - 1));
    const auto velocity = uint8_t(on ? kPlayVelocity : 0);
    if (!eng->hasOtherLinkedZones(slot, zone))
        return;
    // Used as it stands when no linked zone plays this slice.
    int32_t key = z->rootKey;
    const Zone* sliceZone = nullptr;
    for (int32_t i = 0; i < instrument->numZones && !sliceZone; ++i) {
        const Zone* candidate = instrument->zone(i);
        // The slice's zone is another zone whose master is this one and whose slice index matches.
        // The first one found ends the search.
        if (i != zone && candidate && eng->linkedZoneMaster(slot, i) == z && candidate->sourceZoneSliceIdx == slice)
            sliceZone = candidate;
    }
    if (sliceZone)
        key = sliceZone->rootKey;
    MainPanel* panel = mainPanel();
    // Here the zones keep their keys and the panel plays the note, so nothing sounds without a
    // panel.
    if (eng->hasOtherLinkedZones(slot, zone, true)) {
        if (panel)
            panel->playKey(key, on, false, false);
    } else {
        const Group* group = sliceZone ? sliceZone->group : nullptr;
        const int32_t sliceIndex = sliceZone ? instrument->indexOfZone(sliceZone) : -1;
        if (on && sliceZone) {
            // The slice plays alone on the top key, from notes, until the
            // audition ends and the zone gets its own keys back.
            mAuditioned = {sliceZone, sliceZone->rootKey, sliceZone->lowKey, sliceZone->highKey,
                           group ? group->startCriteria[0].sequencerOnly : uint8_t(0)};
            // The zone's own keys are saved just above, before this call replaces them. The final
            // 0 takes the place of the saved sequencerOnly value, so the slice answers to notes.
            eng->setSliceZoneKeys(slot, sliceIndex, kTopKey, kTopKey, kTopKey, 0);
            key = kTopKey;
        } else if (!on && sliceZone) {
            // The saved keys are given back only to the zone they came from. If the record holds
            // another zone, this one gets the source zone's root key as root, low and high key,
            // with a 1 as its last value.
            const bool ours = mAuditioned.zone == sliceZone;
            key = kTopKey;
            if (ours)
                eng->setSliceZoneKeys(slot, sliceIndex, mAuditioned.rootKey, mAuditioned.lowKey, mAuditioned.highKey,
                                      mAuditioned.sequencerOnly);
            else
                eng->setSliceZoneKeys(slot, sliceIndex, z->rootKey, z->rootKey, z->rootKey, 1);
            // Emptied so that the saved keys cannot be given back a second time.
            mAuditioned = {};
        }
        // Queued after the keys are changed, so that a starting note finds the slice already on
        // the top key.
        eng->queueMidiEvent(status, uint8_t(key), velocity, 0);
    }
    if (panel)
        panel->setCurrentKey(key);
    if (sliceZone) {
        // The slice's zone and its group become current on the end of the note as well as on its
        // start.
        eng->setCurrentZone(slot, instrument->indexOfZone(sliceZone));
        setCurrentGroup(sliceZone->groupIdx);
    }
}

// --- The tick ---

std::string SourceForm::memoryText(uint32_t bytes)
{
    // The unit changes before the number gets long, not at exact powers of 1024: 4999 gives "4999
    // B", 5000 gives "4.88 kB" and 512000 gives "0.49 MB".
    char text[32];
    if (bytes < 5000)
        std::snprintf(text, sizeof(text), "%u B", unsigned(bytes));
    else if (bytes < 512000)
        std::snprintf(text, sizeof(text), "%.2f kB", double(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof(text), "%.2f MB", double(bytes) / 1048576.0);
    return text;
}

// The cube root lifts quiet levels so that they can be seen: a peak of 0.125 fills half the scale
// and 1.0 all of it. Negative input counts as zero.
int32_t SourceForm::meterLevel(float held)
{
    return int32_t(std::cbrt(std::max(held, 0.0f)) * float(kMeterScale));
}

void SourceForm::showMemory()
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    const std::string text = instrument ? memoryText(instrument->sumSampleSizes(false)) : std::string("n/a");
    // Runs on every working tick, so the label is touched only when its text changes. The text is
    // remembered only once there is a label to show it.
    if (text == mMemoryText || !mMemoryLabel)
        return;
    mMemoryText = text;
    mMemoryLabel->setText(text);
}

bool SourceForm::routeMouseEvent(uint32_t code, void* data)
{
    // The pointer can start the glow only while it rests below zero; moves over the logo during a
    // glow don't restart it.
    if (code == vgl::kMouseMove && data && mLogo && mLogoGlow < 0.0f) {
        const auto* e = static_cast<const vgl::MouseMoveEvent*>(data);
        if (mLogo->rect().containsPoint(e->x, e->y))
            mLogoGlow = 0.0f;
    }
    return EditorForm::routeMouseEvent(code, data);
}

void SourceForm::tick()
{
    // This part stands before the early return below, so the logo finishes its glow even while the
    // form is inactive or has no slot.
    if (kEditionFlag && mLogo && mLogoGlow >= 0.0f) {
        if (mLogoGlow <= 1.0f)
            mLogo->setValue(mLogoGlow);
        mLogoGlow += mLogoGlowStep;
        // The glow counts on past what is drawn: above 1 the logo keeps its last value, and at the
        // top the step turns negative and the way down begins.
        if (mLogoGlow > kLogoGlowTop) {
            mLogoGlow = kLogoGlowTop;
            mLogo->setValue(1.0f);
            mLogoGlowStep = -kLogoGlowStep;
        } else if (mLogoGlow < 0.0f) {
            // The glow rests below zero until the pointer comes back.
            mLogo->setValue(0.0f);
            mLogoGlowStep = kLogoGlowStep;
        }
        // Without this the timer could go to sleep in the middle of the glow.
        vgl::noteActivity();
    }
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    // The meters, the light, the voice field and the play switch are used below without a null
    // test, so nothing may pass here before the controls are bound.
    if (isPanelInactive() || !isActive() || slot < 0 || !eng || !mControlsBound)
        return;
    // The flag is cleared before the refresh, so a request made while it runs is kept for the next
    // tick.
    if (std::exchange(mRefreshPending, false))
        refresh(kRefreshAll);
    if (MainPanel* panel = mainPanel(); panel && appSettings().keyFollow)
        panel->followLastNote();

    float peaks[2] = {};
    uint8_t clipped[2] = {};
    eng->readLevelMeter(slot, peaks, clipped);
    // A higher peak is taken at once; otherwise the held one is multiplied by kMeterDecay, so the
    // meters jump up and fall back step by step.
    mPeakLeft = peaks[0] > mPeakLeft ? peaks[0] : mPeakLeft * kMeterDecay;
    mPeakRight = peaks[1] > mPeakRight ? peaks[1] : mPeakRight * kMeterDecay;
    mLeftMeter->setLevel(uint32_t(meterLevel(mPeakLeft)));
    mRightMeter->setLevel(uint32_t(meterLevel(mPeakRight)));

    const Instrument* instrument = eng->instrument(slot);
    const int32_t source = currentSourceZone();
    // Set before the play cursor is updated, so that the cursor belongs to the zone on show.
    eng->setShownZone(slot, source);
    if (mSampleEditor)
        mSampleEditor->updatePlayCursor();

    showMemory();
    // New activity refills the hold. With a hold of 3, the next three quiet ticks count it down to
    // 0 and the fourth turns the light off.
    if (std::exchange(mActivityPending, false)) {
        mActivityHold = kActivityHoldTicks;
        if (mActivityLight->state() != 1)
            mActivityLight->setState(1);
    } else if (mActivityHold == 0) {
        if (mActivityLight->state() != 0)
            mActivityLight->setState(0);
    } else {
        --mActivityHold;
    }
    const int32_t voices = instrument ? eng->slotVoiceCount(slot) : 0;
    if (int32_t(mVoiceField->value()) != voices)
        mVoiceField->setValue(float(voices));

    const std::pair<AutomationEntry*, vgl::Control*> automated[] = {
        {mVolumeAutomation, mVolumeFader}, {mSpeedAutomation, mTuneKnob}, {mTuneAutomation, mTuneKnob}};
    // One change is enough to sync the knobs, so the search stops there, and the entries after it
    // are looked at on a later tick.
    for (const auto& [entry, control] : automated)
        if (takeAutomationChange(entry, control)) {
            syncKnobs(nullptr);
            redrawSampleEditor();
            break;
        }

    const bool playing = eng->isZonePlaying(slot, source);
    if ((mPlaySwitch->state() != 0) != playing)
        mPlaySwitch->setState(playing ? 1 : 0);

    // The timer may sleep only once what this tick shows is at rest: no
    // voice sounding, the meters down, the activity light off.
    if (voices > 0 || playing || meterLevel(mPeakLeft) > 0 || meterLevel(mPeakRight) > 0 || mActivityHold > 0
        || mActivityLight->state() != 0)
        vgl::noteActivity();
}

// --- Keys ---

int32_t SourceForm::computerKeyNote(int32_t physicalKey, uint32_t modifiers)
{
    const bool shift = (modifiers & vgl::kModShift) != 0;
    const bool ctrl = (modifiers & vgl::kModCtrl) != 0;
    // Ctrl alone plays no note, which leaves its combinations free for commands.
    if (ctrl && !shift)
        return -1;
    // The lowest note is 36 plain, 60 with Shift and 12 with Ctrl and Shift, so Z gives 36, 60 or
    // 12. The largest offset, 31, reaches 91, well inside the MIDI range.
    const int32_t lowest = ctrl ? 12 : shift ? 60 : 36;
    for (const ComputerKey& k : kComputerKeys)
        if (k.keyId == physicalKey)
            return lowest + k.offset;
    return -1;
}

void SourceForm::playNote(int32_t key, bool on, bool ignoreLatch, bool select)
{
    MainPanel* panel = mainPanel();
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    if (!panel || !eng || slot < 0 || key < 0 || key > 127)
        return;
    // True means the panel has dealt with the note. Queuing the event below as well would send it
    // twice.
    if (panel->playKey(key, on, ignoreLatch, select))
        return;
    const Instrument* instrument = eng->instrument(slot);
    const int32_t channel =
        instrument && instrument->midiChannel >= 1 && instrument->midiChannel <= 16 ? instrument->midiChannel : 1;
    eng->queueMidiEvent(uint8_t((on ? 0x90 : 0x80) | (channel - 1)), uint8_t(key), uint8_t(on ? kPlayVelocity : 0),
                        0);
    signalActivity();
}

bool SourceForm::handleKeyDown(const vgl::KeyDownEvent& e)
{
    // Repeats from a held key are dropped, so one press starts one note, removes one zone or moves
    // one zone along.
    if (!e.firstPress)
        return false;
    const int32_t key = e.key & int32_t(vgl::kKeyIdMask);
    const uint32_t modifiers = uint32_t(e.key) & kModifierMask;
    EngineEditor* eng = engine();
    if (key == vgl::kKeyDelete && modifiers == 0) {
        if (eng && currentSlot() >= 0) {
            // The zone the user sees is the one removed.
            setContextZone(currentZone());
            // The zone is removed only with the engine lock held, and the lock lasts until the
            // removal is done.
            if (const FormEditLock lock = lockEngine())
                removeContextZone();
        }
        return false;
    }
    MainPanel* panel = mainPanel();
    // Going on takes either no modifier or a set that includes Shift. Ctrl with Shift must pass,
    // because computerKeyNote uses it for the lowest notes. Keys typed into a text field stop
    // here.
    if ((modifiers != 0 && (modifiers & vgl::kModShift) == 0) || !panel || panel->isTextInputActive())
        return false;
    const int32_t physical = e.physicalKey;
    if (appSettings().activateComputerKeyboard && physical >= 0 && physical < int32_t(mKeyNotes.size())) {
        const int32_t note = computerKeyNote(physical, modifiers);
        // A negative entry means the key holds no note. The note is stored per physical key so
        // that handleKeyUp can end that same note later.
        if (note >= 0 && mKeyNotes[size_t(physical)] < 0) {
            mKeyNotes[size_t(physical)] = int16_t(note);
            playNote(note, true, false, true);
        }
    }
    if (key == vgl::kKeyArrowLeft || key == vgl::kKeyArrowRight) {
        selectZone(stepZone(key == vgl::kKeyArrowRight));
        EditorForm::refresh(kRefreshSelection);
        return true;
    }
    if (key == vgl::kKeySpace && eng) {
        // The engine's own state decides the new one, and the switch only mirrors it.
        const bool running = !eng->transportRunning();
        eng->setTransportRunning(running);
        if (mTransportSwitch)
            mTransportSwitch->setState(running ? 1 : 0);
        return true;
    }
    return false;
}

bool SourceForm::handleKeyUp(const vgl::KeyUpEvent& e)
{
    // The note a key started stops when that key comes up, whatever
    // modifiers are held by then.
    const int32_t physical = e.physicalKey;
    if (physical < 0 || physical >= int32_t(mKeyNotes.size()) || mKeyNotes[size_t(physical)] < 0)
        return false;
    const int32_t note = mKeyNotes[size_t(physical)];
    // Cleared so that the key can start a note again and a second release does nothing.
    mKeyNotes[size_t(physical)] = -1;
    playNote(note, false, false, true);
    return false;
}

// Timer ticks always go on to the base form as well, while a key event goes on only if the handler
// here returned false.
bool SourceForm::handleEvent(uint32_t code, void* data)
{
    if (code == vgl::kTimerTickEvent)
        tick();
    else if (code == vgl::kKeyDown && data && handleKeyDown(*static_cast<const vgl::KeyDownEvent*>(data)))
        return true;
    else if (code == vgl::kKeyUp && data && handleKeyUp(*static_cast<const vgl::KeyUpEvent*>(data)))
        return true;
    return EditorForm::handleEvent(code, data);
}

} // namespace dorvel
