// The editing side's own work: the panel's attachment, the transport as the
// user interface runs it, streaming, the rebuilds of the groups' run-time
// objects, and the parameters and automation edits with the deferred
// refreshes the render asks for.

#include "Engine/Edit/EngineEditor.h"

#include "Engine/Build/GroupRuntime.h"
#include "Engine/Core/Engine.h"
#include "Engine/Core/EngineAutomation.h"
#include "Engine/Edit/EditorListener.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/Instrument.h"
#include "gp/File.h"
#include "gp/LocationPath.h"
#include "gp/Messages.h"

#include <algorithm>
#include <string>

// Members are built in the order the header declares them, not in the order of this list: the
// services, the automation table (default-built, so not listed), the parameters that take both,
// then the patch files that take services and parameters. Moving a declaration would hand a later
// member a reference to something not yet built. The services receive this object while it is
// still being built, so their constructor may keep the reference but must not call through it.
EngineEditor::EngineEditor(Engine& engine)
    : mEngine(engine), mModelServices(*this), mParameters(mModelServices, mTable),
      mPatchFiles(engine, mModelServices, mParameters)
{
}

EngineEditor::~EngineEditor() = default;

// ---------------------------------------------------------------------------
// The panel

void EngineEditor::attachEditor(EditorListener* editor)
{
    // A null panel is ignored rather than taken as a request to let the present one go;
    // detachEditor does that.
    if (!editor)
        return;
    // Stored before the forms exist, so that forms asking for the engine
    // while they are made find it.
    editor->setEngine(this);
    // Set ahead of createForms, so a notifyGuiReload raised while the forms are being made already
    // finds its listener.
    mEngine.setEditor(editor);
    editor->createForms();
    // The answer is dropped on purpose of the attachment: the panel stays attached whether or not
    // the content file was found.
    checkLibraryContent(*editor);
}

bool EngineEditor::checkLibraryContent(EditorListener& editor)
{
    // Filled by the listener. When it answers that it keeps no library, location is not read and
    // there is nothing to check.
    LocationPath location;
    if (!editor.libraryContentFile(location))
        return true;
    File file;
    // Only whether the file opens is tested; its content is not read and it is closed again at
    // once. Both the result code and isOpen have to agree before it counts as found.
    if (file.open(location, false, false, false, 0) == 0 && file.isOpen()) {
        file.close();
        return true;
    }
    const std::string question = std::string("WARNING: could not open content file!\nIt should be located at ")
                                 + location.toText(kStyleNative).c_str()
                                 + "\n\nWould you like to select a different directory now?";
    if (showMessageBox(question.c_str(), kButtonsYesNo, kAnswerNoPreference, platform::MessageIcon::Exclamation)
        == kAnswerYes)
        editor.chooseLibraryFolder(false);
    // Also reached after the user chose another folder: the answer tells what was found on entry,
    // not what the chooser led to. A caller that needs the new state has to call again.
    return false;
}

EditLock EngineEditor::lockEdits()
{
    // The result is carried into the token instead of being tested here, so the caller must test
    // the token before changing anything. The suspension lasts as long as the token: a caller that
    // does not keep it in a variable resumes the render at once and edits without the lock.
    const bool held = mEngine.suspend();
    return EditLock(mEngine, held);
}

void EngineEditor::notifyGuiReload()
{
    if (EditorListener* editor = mEngine.editor())
        editor->onReload();
}

void EngineEditor::detachEditor()
{
    mEngine.detachEditor();
}

// ---------------------------------------------------------------------------
// What the user interface reads and asks of the render

const Instrument* EngineEditor::instrument(int slot) const noexcept
{
    return mEngine.slotInstrument(slot);
}

float EngineEditor::sampleRate() const noexcept
{
    return mEngine.sampleRate();
}

void EngineEditor::queueMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint8_t channel)
{
    mEngine.queueMidiEvent(status, data1, data2, channel);
}

int EngineEditor::requestPreview(int slot, int zone, const LocationPath& location, int loopIndex, int sliceIndex,
                                 bool toggle, bool force)
{
    return mEngine.requestPreview(slot, zone, location, loopIndex, sliceIndex, toggle, force);
}

bool EngineEditor::isZonePlaying(int slot, int zone) const noexcept
{
    return mEngine.isZonePlaying(slot, zone);
}

float EngineEditor::zonePlayPosition(int slot, int zone) const noexcept
{
    return mEngine.zonePlayPosition(slot, zone);
}

int EngineEditor::readLevelMeter(int slot, float peaks[2], uint8_t clipped[2]) noexcept
{
    return mEngine.readLevelMeter(slot, peaks, clipped);
}

int EngineEditor::slotVoiceCount(int slot) const noexcept
{
    // The slot is checked first because it selects the display record; outside the valid slots the
    // count is 0. A relaxed load is enough for a number that is only shown: no other data is read
    // on the strength of it.
    return Multi::isValidSlot(slot) ? mEngine.display(slot).voiceCount.load(std::memory_order_relaxed) : 0;
}

void EngineEditor::setPedalMode(int mode) noexcept
{
    mEngine.setPedalMode(mode);
}

void EngineEditor::setPreviewVolume(int previewVolume) noexcept
{
    mEngine.updatePreviewGain(previewVolume);
}

void EngineEditor::setCpuThrottleThreshold(int percent) noexcept
{
    mEngine.setCpuThrottleThreshold(percent);
}

void EngineEditor::setLocalOff(bool off) noexcept
{
    mEngine.setLocalOff(off);
}

void EngineEditor::setMidiClockOut(bool on) noexcept
{
    mEngine.setMidiClockOut(on);
}

void EngineEditor::setMasterTuneFactor(float factor) noexcept
{
    mEngine.setMasterTuneFactor(factor);
}

void EngineEditor::setInstrumentStartQuantize(int slot, int mode, float length)
{
    mEngine.setInstrumentStartQuantize(slot, mode, length);
}

const StreamingSettings& EngineEditor::streamingSettings() const noexcept
{
    return mEngine.streamer().settings();
}

bool EngineEditor::streamingEnabled() const noexcept
{
    return mEngine.streamer().enabled();
}

// ---------------------------------------------------------------------------
// Transport and streaming

void EngineEditor::setTransportRunning(bool running)
{
    mEngine.setTransportRunning(running);
}

bool EngineEditor::transportRunning() const
{
    return mEngine.transportRunning();
}

void EngineEditor::setSongTempo(float beatsPerMinute)
{
    mEngine.transport().setTempo(beatsPerMinute);
    // The rebuild takes the tempo read back from the engine rather than the argument, so the
    // groups are built for the tempo that songTempo reports.
    rebuildPlaybackEngines(mEngine.songTempo());
}

float EngineEditor::songTempo() const
{
    return mEngine.songTempo();
}

bool EngineEditor::configureStreaming(const StreamingSettings& settings, DiskStreamer::Mode mode)
{
    // Voices hold slots of the present set-up and note starts walk them:
    // both stay away while the edit lock is held.
    if (!mEngine.suspend()) {
        // A failed suspend still has to be paired with a resume, just as lockEdits makes a token
        // for a failed one.
        mEngine.resume();
        return false;
    }
    // The result is kept rather than returned at once, because the render must be resumed and the
    // head-only samples looked after whether or not the set-up succeeded. The test below asks the
    // streamer for its state, not this result, so a failed change that leaves streaming off also
    // reloads them.
    const bool configured = mEngine.streamer().configure(settings, mode);
    mEngine.resume();
    // Samples loaded to stream hold only their heads; with streaming off
    // their voices would have nothing to play past it.
    if (!mEngine.streamer().enabled())
        mPatchFiles.reloadHeadOnlySamples();
    return configured;
}

// ---------------------------------------------------------------------------
// Run-time objects

bool EngineEditor::rebuildGroupModules(int slot, int groupIndex)
{
    return rebuildGroupRuntime(mEngine, slot, groupIndex);
}

bool EngineEditor::rebuildGroupModules(Group& group)
{
    return rebuildGroupRuntime(mEngine, group);
}

void EngineEditor::rebuildPlaybackEngines(float songTempo)
{
    // Groups come first, then the send effects of each instrument that uses tempo sync; empty
    // slots are passed over. Both get the tempo handed in, so a caller must pass the engine's
    // current one, as setSongTempo and runDeferredRefreshes do.
    rebuildTempoSyncedGroups(mEngine, songTempo);
    // A synced delay's time or modulation rate follows the tempo too; its
    // effect keeps its buffers and takes the new settings at the next block.
    for (int s = 0; s < kNumSlots; ++s)
        if (Instrument* in = mEngine.multi().instrument(s); in && in->usesTempoSync(true))
            ::updateSendEffects(mModelServices, *in, mEngine.sampleRate(), songTempo, kMaxVoiceBlockFrames,
                                EffectUpdate::Allocate);
}

void EngineEditor::tellDroppedNotes()
{
    std::vector<DroppedNote> notes;
    // The record is emptied even when no listener is set, so a listener set later is not told of
    // notes dropped long before.
    for (DroppedNote note; mEngine.takeDroppedNote(note);)
        notes.push_back(note);
    const uint32_t unrecorded = mEngine.takeUnrecordedDrops();
    // Notes without a record are enough for a call: with an empty list and 3 unrecorded drops the
    // listener gets no notes and the number 3. With neither, it is not called.
    if ((!notes.empty() || unrecorded > 0) && mDroppedNotesListener)
        mDroppedNotesListener(notes, unrecorded);
}

// Works off the requests left by the render, on the user-interface thread. Each mark is taken
// before its work is done, so a request arriving during that work is left for the next call
// instead of being wiped by this one. The order goes from slot to group to the whole engine, and
// the retired objects are collected last.
void EngineEditor::runDeferredRefreshes()
{
    EngineAutomationServices& marks = mEngine.automationServices();
    for (int s = 0; s < kNumSlots; ++s) {
        if (marks.takeDirtyMark(s))
            markSlotDirty(s);
        // The slot mark is the gate to the effect and reload marks: without it they are not looked
        // at, so code that sets one of those has to set the slot mark too. The dirty mark is taken
        // above the gate and needs no slot mark.
        if (!marks.takeSlotMark(s))
            continue;
        const Instrument* inst = mEngine.slotInstrument(s);
        if (inst && marks.takeEffectMark(s)) {
            // The insert and send effects are refreshed before the send levels are copied to the
            // voices, so the levels are handed on after the effects they feed are up to date.
            mModelServices.updateInstrumentInsertEffects(s);
            mModelServices.updateSendEffects(s);
            mModelServices.copySendLevelsToVoices(s, -1);
        }
        for (int g = 0; inst && g < inst->numGroups; ++g)
            if (marks.takeReloadMark(s, g))
                mPatchFiles.reloadSamples(s, g);
    }
    // One mark for the whole engine says that some group wants a rebuild; the groups' own marks
    // say which. Without it the walk over all slots is saved, and groups that carry no mark keep
    // their modules.
    if (marks.takeGroupsMark()) {
        for (int s = 0; s < kNumSlots; ++s) {
            const Instrument* inst = mEngine.slotInstrument(s);
            for (int g = 0; inst && g < inst->numGroups; ++g)
                if (Group* group = inst->group(g); group && group->takeRebuildMark())
                    rebuildGroupModules(*group);
        }
    }
    // A new rate concerns every group of every filled slot, whether marked or not, while a new
    // tempo below concerns only what is synced to it.
    if (mEngine.takeRateRebuildRequest())
        for (int s = 0; s < kNumSlots; ++s)
            for (int g = 0; mEngine.slotInstrument(s) && g < mEngine.slotInstrument(s)->numGroups; ++g)
                rebuildGroupModules(s, g);
    if (mEngine.takeTempoRebuildRequest())
        rebuildPlaybackEngines(mEngine.songTempo());
    // Runs on each call, even when no mark was set: what an earlier edit retired while a block
    // could still see it gets its next chance to be freed here.
    mEngine.collectRetired();
}

// ---------------------------------------------------------------------------
// Automation edits

void EngineEditor::markSlotDirty(int slot) noexcept
{
    Multi& multi = mEngine.multi();
    // Any negative slot means the multi. A slot past the last one, or an empty one, changes
    // nothing.
    if (slot < 0) {
        multi.dirty = 1;
        return;
    }
    if (Instrument* inst = Multi::isValidSlot(slot) ? multi.instrument(slot) : nullptr)
        inst->dirty = 1;
}

AutomationEntry* EngineEditor::findAutomation(int slot, int group, int modIdx, int source, int tag)
{
    AutomationList* list = automationList(slot, group);
    return list ? list->find(tag, source, modIdx) : nullptr;
}

AutomationList* EngineEditor::automationList(int slot, int group) noexcept
{
    Instrument* inst = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!inst)
        return nullptr;
    // A negative group selects the instrument's own list; 0 or more selects that group's, with
    // null when the group does not exist.
    if (group < 0)
        return &inst->automation;
    Group* g = inst->group(group);
    return g ? &g->automation : nullptr;
}

int EngineEditor::editAutomation(int slot, int group, int tag, int source, int ccNumber, int modIdx,
                                 float smoothingMs, float value, uint8_t softTakeOver)
{
    AutomationList* list = automationList(slot, group);
    if (!list)
        return -1;
    const int result = editAutomationList(*list, slot, group, tag, source, ccNumber, modIdx, smoothingMs, value,
                                          softTakeOver);
    // Publishing comes before collecting: until the new index is out, the render may still reach
    // the entry that the edit retired.
    mEngine.publishAutomation(slot);
    mEngine.collectRetired();
    return result;
}

int EngineEditor::editAutomationAllGroups(int slot, int group, int tag, int source, int ccNumber, int modIdx,
                                          float smoothingMs, float value, uint8_t softTakeOver)
{
    // Only the sign of group matters here. With group 2 passed and groups 0 and 3 selected, the
    // edit goes to 0 and 3 and leaves 2 alone; a negative group edits the instrument's list
    // instead.
    if (group < 0)
        return editAutomation(slot, -1, tag, source, ccNumber, modIdx, smoothingMs, value, softTakeOver);
    Instrument* inst = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!inst)
        return -1;
    for (int g = 0; g < inst->numGroups; ++g) {
        Group* each = inst->group(g);
        if (each && each->selectedForEdit)
            editAutomationList(each->automation, slot, g, tag, source, ccNumber, modIdx, smoothingMs, value,
                               softTakeOver);
    }
    // Published once after the loop, so the render takes the change of all selected groups
    // together. The answer is 0 even when a single group refused the edit; only a missing
    // instrument gives -1.
    mEngine.publishAutomation(slot);
    mEngine.collectRetired();
    return 0;
}

int EngineEditor::editAutomationList(AutomationList& list, int slot, int group, int tag, int source, int ccNumber,
                                     int modIdx, float smoothingMs, float value, uint8_t softTakeOver)
{
    markSlotDirty(slot);
    // An entry without a modulator is kept under index 0, so -1 and 0 address the same entry.
    modIdx = std::max(modIdx, 0);
    if (ccNumber == -1) {
        // Removal comes before the checks of source and target, so an entry can be taken out even
        // if it could not be assigned now. The entry goes to the retire queue, not straight to
        // deletion, since a running block may hold it.
        mEngine.retireQueue().retire(list.detach(tag, source, modIdx));
        return 0;
    }
    // A MIDI source needs a controller number from 0 to below kMidiControllers, while a host index
    // has no upper bound here: 200 is refused as a controller and accepted as a host index.
    // Anything below 0 other than the -1 handled above is refused for both.
    if ((source != kAutomationMidiController && source != kAutomationHost) ||
        (source == kAutomationMidiController && (ccNumber < 0 || ccNumber >= kMidiControllers)) || ccNumber < 0)
        return -1;
    // Targets the texts cannot name, or levels and modulator indices the
    // target does not have, are refused here rather than lost on save.
    if (!automationTagAccepted(tag, group, modIdx))
        return -1;
    // The entry the render may be walking is never changed in place: a new
    // one replaces it, and the old one is freed once no block can see it.
    std::unique_ptr<AutomationEntry> fresh = createAutomationEntry(tag, mEngine.automationServices());
    // Checked before anything is detached, so a target for which no entry can be made leaves the
    // present assignment in place.
    if (!fresh)
        return -1;
    // Looked up under any source, so a target has one assignment at a time: giving a
    // host-controlled target a MIDI controller replaces the host's entry. Detaching needs the
    // exact source, which is why it is taken from the entry found. Detaching before adding also
    // lets a replacement succeed in a full list, as it uses the place just freed.
    const AutomationEntry* existing = list.find(tag, kAutomationAnySource, modIdx);
    std::unique_ptr<AutomationEntry> old = existing ? list.detach(tag, existing->sourceType, modIdx) : nullptr;
    AutomationEntry* entry = list.add(std::move(fresh), tag, source, slot, group, modIdx);
    mEngine.retireQueue().retire(std::move(old));
    if (!entry)
        return -1; // the list is full
    // The entry is filled in after it joins the list but before the callers publish the index, so
    // callers of this method must not publish earlier.
    entry->setSampleRate(mEngine.sampleRate());
    entry->setDelay(smoothingMs);
    entry->midiCC = ccNumber;
    entry->softTakeOver = softTakeOver;
    entry->echoArmed = 1;
    entry->setTargetValue(value);
    return 0;
}
