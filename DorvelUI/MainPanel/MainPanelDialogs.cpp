// The main panel's dialogs for one zone: its tempo and retrigger length, and
// the mapping of its slices to zones of their own.
#include "DorvelUI/MainPanel/MainPanel.h"

#include "DorvelUI/Shell/MessageBoxRequest.h"
#include "DorvelUI/Dialogs/SliceMappingDialog.h"
#include "DorvelUI/Dialogs/ZoneTempoDialog.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Import/SaveOptions.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "gp/RelaxedAtomic.h"
#include "gp/SettingsStore.h"
#include "vgl/FormContainer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

namespace dorvel {

namespace {

constexpr int32_t kSyncToMasterValue = 15;
constexpr int32_t kDefaultSignature = 4;
// The highest key is itself usable, so run lengths up to it are counted with plus one: from key
// 120 there are 127 - 120 + 1 = 8 keys.
constexpr int32_t kPanelHighestKey = 127;

void writeSetting(const char* name, int32_t value)
{
    // Without a settings store the choice is dropped quietly, so callers can write settings
    // without a check of their own.
    if (globalSettingsStore)
        globalSettingsStore->writeInt(name, value, 0);
}

// The parent and its flag are set together; a null parent leaves both as WindowParams has them.
vgl::WindowParams dialogParams(vgl::WindowHandle* parent, const char* title)
{
    vgl::WindowParams params;
    params.setTitle(title);
    if (parent) {
        params.flags |= vgl::WindowParams::kParentGiven;
        params.parent = parent;
    }
    return params;
}

// Why a slice mapping made no zone, as the user is told.
const char* sliceMappingFailure(EngineEditor::SliceConversionStop stop)
{
    using Stop = EngineEditor::SliceConversionStop;
    // The switch has no default label, so a compiler that checks enum switches can point out a new
    // stop reason that has no text here. NoSlices and None share the text after it.
    switch (stop) {
    case Stop::EngineBusy: return "The slices could not be mapped: the engine was busy. Please try again.";
    case Stop::InstrumentFull: return "The slices could not be mapped: the instrument has no room for more groups.";
    case Stop::NoKeyLeft: return "The slices could not be mapped: no key is left above the first slice's key.";
    case Stop::NoSlices:
    case Stop::None: break;
    }
    return "The zone has no slices to map.";
}

} // namespace

bool keysFree(const Instrument& instrument, int32_t firstKey, int32_t count)
{
    // The last key is inclusive: four keys from 60 end at 63.
    const int32_t lastKey = firstKey + count - 1;
    if (count < 1 || firstKey < 0 || lastKey > kPanelHighestKey)
        return false;
    // Two inclusive ranges overlap when each starts no later than the other ends. Against keys 60
    // to 63, a zone on 58 to 60 blocks the run, while one on 64 to 70 does not. Empty zone entries
    // are skipped.
    for (int32_t i = 0; i < instrument.numZones; ++i)
        if (const Zone* z = instrument.zone(i); z && z->lowKey <= lastKey && z->highKey >= firstKey)
            return false;
    return true;
}

int32_t firstFreeKeyAbove(const Instrument& instrument, const Zone& zone, int32_t count)
{
    // The search tries each start in turn and stops once the run would pass the top key. With
    // highKey 60, a count of 8 and another zone on 64 to 65, starts 61 to 65 all touch that zone
    // and 66 is returned; the last start tried would be 120.
    for (int32_t key = zone.highKey + 1; key + count - 1 <= kPanelHighestKey; ++key)
        if (keysFree(instrument, key, count))
            return key;
    return -1;
}

void MainPanel::runZoneTempoDialog(int32_t zone, int32_t group)
{
    const int32_t slot = currentSlot();
    vgl::ResourceContext* context = sharedResourceContext();
    if (slot < 0 || !mEngine || !context)
        return;
    ZoneTempoDialog dialog(*context, mEngine, slot, group, zone);
    dialog.run(dialogParams(window(), ZoneTempoDialog::kTitle));
    // The form belongs to the dialog, so its fields are applied while the dialog object still
    // exists.
    if (dialog.form().cancelled == 0)
        applyZoneTempo(zone, group, dialog.form());
}

void MainPanel::applyZoneTempo(int32_t zone, int32_t group, const ZoneTempoForm& form)
{
    const int32_t slot = currentSlot();
    const Instrument* instrument = mEngine && slot >= 0 ? mEngine->instrument(slot) : nullptr;
    if (!instrument || !instrument->zone(zone))
        return;
    // A signature field of zero or less becomes 4, so the engine and the stored settings both
    // receive a positive signature.
    const int32_t numerator = form.numerator > 0 ? form.numerator : kDefaultSignature;
    const int32_t denominator = form.denominator > 0 ? form.denominator : kDefaultSignature;
    // A length of no bars and no beats becomes one bar; 0 bars and 3 beats stays as entered.
    int32_t bars = form.bars;
    if (bars + form.beats <= 0)
        bars = 1;
    // A tempo or factor the fields could not give keeps what the zone had.
    const bool tempoKnown = std::isfinite(form.tempo) && form.tempo > 0.0f;
    const bool factorKnown = std::isfinite(form.factor) && form.factor > 0.0f;
    if (tempoKnown)
        mEngine->setZoneTempo(slot, zone, form.tempo);
    mEngine->setZoneLength(slot, zone, form.lengthMode, bars, form.beats, numerator, denominator);
    const Group* g = instrument->group(group);
    // The one factor field drives a different parameter by grain type: speed for a group that is
    // not a plain sampler, tune for one that is.
    if (g && g->grain.type != kGrainSampler) {
        if (factorKnown)
            setGroupParameter(ParameterId::speed, parameterWord(form.factor), group, 0);
        // The note value is written only when sync is chosen; otherwise the group keeps the one it
        // has. The setting below records either choice.
        if (form.syncToMaster)
            setGroupParameter(ParameterId::speed_note_value, parameterWord(kSyncToMasterValue), group, 0);
        writeSetting("TempoDlgSyncToMaster", form.syncToMaster ? 1 : 0);
    } else if (factorKnown) {
        setGroupParameter(ParameterId::tune, parameterWord(form.factor), group, 0);
    }
    // With retrigger off the clock count is passed as -1, whatever the form's field holds.
    mEngine->setZoneRetrigger(slot, zone, form.retrigger ? 1 : 0, form.retrigger ? form.clockCount : -1);
    // The stored values are the corrected ones, so an empty length is remembered as one bar. The
    // names are the keys under which settings are kept, so changing their spelling would leave
    // values already stored unread.
    writeSetting("TempoDlgLenghMode", form.lengthMode);
    writeSetting("TempoDlgRetrigger", form.retrigger ? 1 : 0);
    writeSetting("TempoDlgNominator", numerator);
    writeSetting("TempoDlgDenominator", denominator);
    writeSetting("TempoDlgBars", bars);
    writeSetting("TempoDlgBeats", form.beats);
    refresh(kRefreshSelection);
}

bool MainPanel::mapSlices()
{
    const int32_t slot = currentSlot();
    const Instrument* instrument = currentInstrument();
    const int32_t zoneIndex = instrument ? instrument->currentZoneIdx : -1;
    const Zone* zone = instrument && zoneIndex >= 0 ? instrument->zone(zoneIndex) : nullptr;
    if (slot < 0 || !zone || !zone->sample || !mEngine)
        return false;
    // Slices lie between neighbouring markers, so nine markers give eight slices. No marker or a
    // single one gives a result below 1 and ends here.
    const int32_t slices = mEngine->zoneSliceMarkerCount(slot, zoneIndex) - 1;
    if (slices < 1) {
        MessageBoxRequest{}.show("The zone has no slices to map.", kIconInformation | kButtonsOk);
        return false;
    }
    // The proposed key must leave room for every slice, so this is settled before the dialog
    // opens.
    const int32_t baseKey = firstFreeKeyAbove(*instrument, *zone, slices);
    if (baseKey < 0) {
        MessageBoxRequest{}.show("The slices cannot be mapped: above the zone no " + std::to_string(slices)
                                     + " keys in a row are free of other zones.",
                                 kIconInformation | kButtonsOk);
        return false;
    }
    vgl::ResourceContext* context = sharedResourceContext();
    if (!context)
        return false;
    const Sample& sample = *zone->sample;
    // sampleEnd is added to the frame count, so it works as an offset from the sample's end. With
    // 44100 frames at 44100 Hz, a start of 0 and an end of -4410, 39690 frames remain, which is
    // 900 ms.
    const double frames = double(sample.frameCount) + zone->sampleEnd - zone->sampleStart;
    const double lengthMs = sample.sampleRate > 0 ? frames / (sample.sampleRate * 0.001) : 0.0;
    const RetriggerInfo& info = zone->mRetriggerInfo;
    // The zone's length is taken as a whole or not at all: one field out of range makes the dialog
    // start from one bar of 4/4.
    const bool ownLength = info.signNominator >= 1 && info.signDenominator >= 1 && info.bars >= 0 && info.beats >= 0;
    const int32_t numerator = ownLength ? info.signNominator : kDefaultSignature;
    const int32_t denominator = ownLength ? info.signDenominator : kDefaultSignature;
    const int32_t bars = ownLength ? info.bars : 1;
    const int32_t beats = ownLength ? info.beats : 0;

    SliceMappingDialog dialog(*context, numerator, denominator, baseKey, slices, lengthMs, beats, bars);
    dialog.run(dialogParams(window(), SliceMappingDialog::kTitle));
    if (dialog.form().cancelled != 0)
        return false;
    return applySliceMapping(zoneIndex, dialog.form());
}

bool MainPanel::applySliceMapping(int32_t zoneIndex, const SliceMappingForm& form)
{
    const int32_t slot = currentSlot();
    const Instrument* instrument = mEngine && slot >= 0 ? mEngine->instrument(slot) : nullptr;
    const Zone* zone = instrument ? instrument->zone(zoneIndex) : nullptr;
    if (!zone)
        return false;
    // Slices past the highest key are left out; those that are mapped may
    // not land on another zone's keys.
    const int32_t slices = mEngine->zoneSliceMarkerCount(slot, zoneIndex) - 1;
    // With base key 120 and ten slices, eight are mapped, to keys 120 to 127. A base key of 128
    // gives 0, which skips the key test and leaves the outcome to the conversion.
    const int32_t mapped = std::min(slices, kPanelHighestKey - form.baseKey + 1);
    if (mapped > 0 && !keysFree(*instrument, form.baseKey, mapped)) {
        MessageBoxRequest{}.show("The slices could not be mapped: keys " + std::to_string(form.baseKey) + " to "
                                     + std::to_string(form.baseKey + mapped - 1) + " hold other zones.",
                                 kIconExclamation | kButtonsOk);
        return false;
    }
    EngineEditor::SliceConversion how;
    how.baseKey = form.baseKey;
    how.createEnvelope = form.createEnvelope;
    how.attackMs = form.attackMs;
    how.releaseMs = form.releaseMs;
    how.stretch = form.releaseStretch;
    EngineEditor::SliceConversionStop stop = EngineEditor::SliceConversionStop::None;
    if (mEngine->convertSlicesToZones(slot, zoneIndex, how, &stop) == 0) {
        // Nothing was mapped: the slices keep playing as they did.
        MessageBoxRequest{}.show(sliceMappingFailure(stop), kIconExclamation | kButtonsOk);
        return false;
    }
    // Auto play is turned off only once the conversion has made zones, so a failed mapping leaves
    // the group's setting alone.
    setGroupParameter(ParameterId::slice_auto_play, parameterWord(int32_t(0)), currentGroup(), 0);
    // The zones exist from here on, so the result stays true even when no MIDI file is wanted or
    // its file dialog is cancelled.
    if (!form.saveMidiTemplate)
        return true;

    LocationPath chosen;
    String trackName;
    if (!chooseSliceMidiFile(*zone, chosen, trackName))
        return true;
    const RetriggerInfo& length = zone->mRetriggerInfo;
    mEngine->setZoneLength(slot, zoneIndex, length.lengthMode, form.bars, form.beats, length.signNominator,
                           length.signDenominator);
    // The bars are turned into beats of the form's signature: 2 bars with numerator 4 plus 1 beat
    // make 9 beats.
    const int32_t totalBeats = form.bars * form.numerator + form.beats;
    mEngine->exportSliceMidiFile(slot, zoneIndex, chosen, trackName, form.baseKey, totalBeats, form.denominator,
                                 0.0f, 0.0);
    return true;
}

bool MainPanel::chooseSliceMidiFile(const Zone& zone, LocationPath& chosen, String& trackName)
{
    // The file proposed is the sample's own, as a MIDI file.
    SaveOptions request;
    request.kind = SaveOptions::kSaveMidiFile;
    request.noRemember = true;
    if (vgl::WindowHandle* owner = window())
        request.ownerWindow = reinterpret_cast<void*>(owner->hwnd());
    String proposed;
    if (zone.sample && !zone.sample->path.isEmpty()) {
        LocationPath file = zone.sample->path;
        request.initialFolder = file.directory().toNativeText();
        std::string name = file.fileName().toText(kStyleNative).c_str();
        // Only the last extension goes: "loop.v2.wav" becomes "loop.v2". A name whose only dot
        // comes first is kept whole, since cutting there would leave nothing.
        if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
            name.resize(dot);
        proposed = String((name + ".mid").c_str());
    }
    // A cancelled request returns before chosen and trackName are touched.
    if (!request.run(proposed))
        return false;
    chosen.parseNative(request.resultPath.c_str(), kStyleNative);
    std::string name = chosen.fileName().toText(kStyleNative).c_str();
    // The track is named after the file the user chose, not after the sample, so "fill.mid" gives
    // "fill".
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    trackName = String(name.c_str());
    return true;
}

} // namespace dorvel
