// What the model keeps for the editor: the active group, the editor's zone,
// the groups and zones edited together, names, and the sample editor's view
// of a zone. The patch stores some of these and the setter's group walk
// reads the selection; the render reads none of them but the shown zone, so
// the others are plain stores of the user-interface thread.

#include "Engine/Edit/EngineEditor.h"

#include "Engine/Core/Engine.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Samples/Sample.h"

#include <cmath>
#include <vector>

namespace {

// Null both for a slot number out of range and for a slot without an instrument, so the edits
// below need only one test. The range is checked first because the multi is then indexed with the
// number.
Instrument* slotModel(Engine& engine, int slot) noexcept
{
    return Multi::isValidSlot(slot) ? engine.multi().instrument(slot) : nullptr;
}

} // namespace

void EngineEditor::setActiveGroup(int slot, int group)
{
    Instrument* instrument = slotModel(mEngine, slot);
    // An index that names no group leaves the previous active group in place. deleteGroup sets the
    // index back to 0 when it removes the active group.
    if (instrument && instrument->group(group))
        instrument->activeGroupIdx = group;
}

void EngineEditor::setEditGroup(int slot, int group)
{
    if (Instrument* instrument = slotModel(mEngine, slot))
        instrument->setEditGroup(group);
}

void EngineEditor::setCurrentZone(int slot, int zone)
{
    Instrument* instrument = slotModel(mEngine, slot);
    // -1 stands for no current zone and is accepted without a lookup; any other index must name an
    // existing zone. removeZone relies on this meaning: it sets -1 when the current zone goes and
    // lowers the index by one when an earlier zone goes.
    if (instrument && (zone == -1 || instrument->zone(zone)))
        instrument->currentZoneIdx = zone;
}

void EngineEditor::setLastShownZone(int slot, int zone)
{
    if (Instrument* instrument = slotModel(mEngine, slot))
        instrument->lastShownZoneIdx = zone;
}

void EngineEditor::setShownZone(int slot, int zone) noexcept
{
    Instrument* instrument = slotModel(mEngine, slot);
    // The render reads this index while the user interface changes it, hence the atomic access on
    // both sides. Setting the zone already shown writes nothing.
    if (instrument && relaxedLoad(instrument->shownZoneIdx) != zone)
        relaxedStore(instrument->shownZoneIdx, zone);
}

void EngineEditor::selectOnlyGroupForEdit(int slot, int group)
{
    Instrument* instrument = slotModel(mEngine, slot);
    if (instrument && instrument->group(group))
        instrument->selectOnlyGroupForEdit(group);
}

void EngineEditor::selectAllGroupsForEdit(int slot)
{
    if (Instrument* instrument = slotModel(mEngine, slot))
        for (int g = 0; g < instrument->numGroups; ++g)
            instrument->group(g)->selectedForEdit = 1;
}

void EngineEditor::setGroupSelectedForEdit(int slot, int group, bool selected)
{
    Instrument* instrument = slotModel(mEngine, slot);
    if (Group* g = instrument ? instrument->group(group) : nullptr)
        g->selectedForEdit = selected ? 1 : 0;
}

void EngineEditor::setZoneSelected(int slot, int zone, bool selected)
{
    if (Zone* z = editZone(slot, zone))
        z->selected = selected ? 1 : 0;
}

// Clears the flags of zones and groups alike; the active group and the current zone stay as they
// were.
void EngineEditor::clearEditSelection(int slot)
{
    Instrument* instrument = slotModel(mEngine, slot);
    if (!instrument)
        return;
    for (int z = 0; z < instrument->numZones; ++z)
        instrument->zone(z)->selected = 0;
    for (int g = 0; g < instrument->numGroups; ++g)
        instrument->group(g)->selectedForEdit = 0;
}

// Narrows a parameter edit to one group by changing the selection that the setter's group walk
// reads, then puts the user's selection back. With flags 1, 1, 0 and group 2, the setter runs with
// only group 2 selected, and the flags are 1, 1, 0 again afterwards.
ParameterResult EngineEditor::setGroupParameterAlone(int slot, int id, uint32_t word, int group, int flags)
{
    Instrument* instrument = slotModel(mEngine, slot);
    // With no instrument there is no selection to save, but the setter still runs so that the
    // caller gets its result.
    if (!instrument)
        return mParameters.set(slot, id, word, -1, group, flags);
    // The count is held at 0 or above before the cast, since a negative int would become a huge
    // size.
    std::vector<uint8_t> kept(size_t(std::max(instrument->numGroups, 0)));
    for (int g = 0; g < instrument->numGroups; ++g)
        kept[size_t(g)] = instrument->group(g)->selectedForEdit;
    instrument->selectOnlyGroupForEdit(group);
    const ParameterResult result = mParameters.set(slot, id, word, -1, group, flags);
    // The group count is read afresh after the setter has run, and the second bound keeps the loop
    // inside the saved flags should there be more groups than before.
    for (int g = 0; g < instrument->numGroups && size_t(g) < kept.size(); ++g)
        instrument->group(g)->selectedForEdit = kept[size_t(g)];
    return result;
}

void EngineEditor::renameInstrument(int slot, const String& name)
{
    if (Instrument* instrument = slotModel(mEngine, slot))
        instrument->name = name;
}

void EngineEditor::renameGroup(int slot, int group, const String& name)
{
    Instrument* instrument = slotModel(mEngine, slot);
    if (Group* g = instrument ? instrument->group(group) : nullptr)
        g->name = name;
}

void EngineEditor::setZoneTempo(int slot, int zone, float tempo)
{
    Zone* z = editZone(slot, zone);
    // A NaN or infinite tempo is dropped and the zone keeps its old one.
    if (z && std::isfinite(tempo))
        relaxedStore(z->origTempo, tempo);
}

void EngineEditor::setZoneLength(int slot, int zone, int32_t lengthMode, int32_t bars, int32_t beats,
                                 int32_t numerator, int32_t denominator)
{
    Zone* z = editZone(slot, zone);
    if (!z)
        return;
    // Each field is stored atomically by itself, but the five do not change as one.
    RetriggerInfo& info = z->mRetriggerInfo;
    relaxedStore(info.lengthMode, lengthMode);
    relaxedStore(info.bars, bars);
    relaxedStore(info.beats, beats);
    relaxedStore(info.signNominator, numerator);
    relaxedStore(info.signDenominator, denominator);
}

void EngineEditor::setSliceZoneKeys(int slot, int zone, uint8_t rootKey, uint8_t lowKey, uint8_t highKey,
                                    uint8_t sequencerOnly)
{
    Zone* z = editZone(slot, zone);
    if (!z)
        return;
    // The keys are stored as given; unlike moveZoneKeys, nothing here clamps them or puts them in
    // order.
    relaxedStore(z->rootKey, rootKey);
    relaxedStore(z->lowKey, lowKey);
    relaxedStore(z->highKey, highKey);
    // This flag lies in the first start criterion of the zone's group, so setting it for one zone
    // applies to every zone of that group.
    if (z->group)
        relaxedStore(z->group->startCriteria[0].sequencerOnly, sequencerOnly);
}

void EngineEditor::setOutputsPerGroup(int slot)
{
    if (Instrument* instrument = slotModel(mEngine, slot))
        relaxedStore(instrument->output, int8_t(-1));
}

void EngineEditor::setZoneViewZoom(int slot, int zone, int32_t exponent, float framesPerPixel)
{
    if (Zone* z = editZone(slot, zone)) {
        z->viewZoomExponent = exponent;
        z->viewFramesPerPixel = framesPerPixel;
    }
}

void EngineEditor::setZoneViewStart(int slot, int zone, int32_t frame)
{
    if (Zone* z = editZone(slot, zone))
        z->viewStartFrame = frame;
}

void EngineEditor::setZoneViewAmplitude(int slot, int zone, float zoom)
{
    if (Zone* z = editZone(slot, zone))
        z->viewAmplitudeZoom = zoom;
}

void EngineEditor::releaseZoneOverview(int slot, int zone)
{
    const Zone* z = editZone(slot, zone);
    // The overview belongs to the sample, not the zone, so any other zone pointing at the same
    // sample loses it too.
    if (z && z->sample && z->sample->overview.loaded)
        z->sample->overview.release();
}

int EngineEditor::takePendingController(int slot, uint8_t& value)
{
    Instrument* instrument = slotModel(mEngine, slot);
    // Without an instrument the result is -1 and value is left untouched, so callers must test the
    // result before reading value.
    return instrument ? instrument->pendingController.take(value) : -1;
}

void EngineEditor::clearPendingController(int slot)
{
    if (Instrument* instrument = slotModel(mEngine, slot))
        instrument->pendingController.clear();
}
