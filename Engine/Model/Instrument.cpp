/*
 * Keeps an instrument's group and zone tables packed and its effects in step with its settings.
 * Zones point at their group, and several places also store table indices, so a removal first
 * closes the gap and then renumbers what is shown to refer to it. A group is removed after its
 * zones, because each zone still counts itself out of its group. Settings and run-time effects are
 * separate: publishEffects swaps a whole set of effect pointers through one atomic store, while
 * updateEffectStates derives the send modes the render reads from settings, groups and the
 * published set.
 */
#include "Engine/Model/Instrument.h"

#include "Engine/Model/ModelServices.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SamplePool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

Instrument::Instrument() : mOwnedEffects(std::make_unique<InstrumentEffectSet>())
{
    // effects() dereferences this pointer without a null check, so an empty set has to be in place
    // before anything asks for it.
    mEffects.store(mOwnedEffects.get(), std::memory_order_release);
    reset();
}

Instrument::~Instrument()
{
    // Only what the members' own destructors would not do, in clear's order:
    // the zones hand their samples back to the pool first. The record's
    // defaults are not set again.
    deleteAllZonesAndGroups();
    automation.clear();
}

void Instrument::setSampleRate(float rate, ModelServices& services)
{
    for (int z = 0; z < numZones; ++z)
        if (zones[z])
            zones[z]->setSampleBeats(rate);
    for (int g = 0; g < numGroups; ++g)
        if (groups[g])
            groups[g]->setSampleRate(rate, services);
}

void Instrument::reset()
{
    playable = 0;
    name = String("Empty Instrument");
    midiChannel = 0;
    channelSet = 0;
    output = 0;
    masterPan = 0.5f;
    masterTune = 1.0f;
    masterVolume = 0.5f;
    lowVelocity = 1;
    highVelocity = 127;
    lowKey = 0;
    highKey = 127;
    transpose = 0;
    currentZoneIdx = -1;
    shownZoneIdx = -1;
    activeGroupIdx = 0;
    roundRobinPosition = 0;
    lastKey = -1;
    noteActivity = 0;
    // Every send starts off at level 1; updateEffectStates works out the real modes once there are
    // groups and built effects to judge by.
    for (int k = 0; k < kNumSendEffects; ++k) {
        sharedSendLevels[k] = 1.0f;
        sendModes[k] = kSendOff;
    }
    delay.reset();
    chorus.reset();
    flanger.reset();
    phaser.reset();
    reverb.reset();
    compressor.reset();
    inverter.reset();
    lofi.reset();
    shaper.reset();
    stereo.reset();
    distortion.reset();
    filterFx.reset();
    muteMode = kMuteNone;
    busy = 0;
    for (int i = kNumVoiceGroups - 1; i >= 0; --i)
        voiceGroups[i].reset();
    // Must follow the loop, whose reset would otherwise wipe voice group 0's limit and name again.
    voiceGroups[0].maxNumVoices = 32;
    voiceGroups[0].name = String("<instrument>");
    for (auto& entry : modulatorDisplay)
        entry = ModulatorDisplayEntry();
    for (auto& entry : modulatorDisplayMin)
        entry = ModulatorDisplayMinEntry();
    for (auto& tracker : modulatorTrackersA)
        tracker.reset();
    for (auto& tracker : modulatorTrackersB)
        tracker.reset();
    displayVoiceCount = 0;
    displayVoice = nullptr;
    recentNotes = RecentNotes();
    pendingNote = PendingNote();
    inputQuantizeMode = 0;
    inputQuantizeNoteValue = 1.0f;
    for (auto& tracker : valueTrackers)
        tracker.reset();
    displayGroupIdx = -1;
}

// Empties both tables without closing gaps or renumbering, as nothing stays behind to refer to.
// Zones go before groups because they hold plain pointers to them. Stored indices such as
// currentZoneIdx are left as they are; clear resets them afterwards.
void Instrument::deleteAllZonesAndGroups()
{
    for (int i = 0; i < numZones; ++i) {
        Zone* z = zones[i].get();
        if (z && z->sample && samplePool)
            samplePool->release(z->sample, false);
        zones[i].reset();
    }
    // One purge after the loop serves all the releases made with false above; removeZone instead
    // passes true and calls no purge.
    if (samplePool)
        samplePool->purge();
    for (int i = 0; i < numGroups; ++i)
        groups[i].reset();
    numZones = 0;
    numGroups = 0;
    forgetSampleNames();
}

void Instrument::clear(bool keepChannelAndRanges)
{
    // Copied out first because reset overwrites these fields with defaults. An instrument on
    // channel 5 with keys 36 to 60 gets exactly those back when they are to be kept, otherwise
    // channel 0 and keys 0 to 127.
    const int8_t oldChannel = midiChannel;
    const int8_t oldOutput = output;
    const uint8_t oldLowKey = lowKey;
    const uint8_t oldHighKey = highKey;
    const uint8_t oldLowVelocity = lowVelocity;
    const uint8_t oldHighVelocity = highVelocity;
    deleteAllZonesAndGroups();
    automation.clear();
    reset();
    if (keepChannelAndRanges) {
        midiChannel = oldChannel;
        output = oldOutput;
        lowKey = oldLowKey;
        highKey = oldHighKey;
        lowVelocity = oldLowVelocity;
        highVelocity = oldHighVelocity;
    }
}

// Appends a group, either with defaults (templateIndex -1) or with the settings of an existing
// one. The template is looked up before anything is created, so a bad index changes nothing.
Group* Instrument::addGroup(int templateIndex, float sampleRate, float songTempo)
{
    if (numGroups >= kMaxGroups)
        return nullptr;
    const Group* source = nullptr;
    if (templateIndex != -1) {
        source = group(templateIndex);
        if (!source)
            return nullptr;
    }
    auto created = std::make_unique<Group>(); // with every default
    created->sampleRate = sampleRate;
    created->songTempo = songTempo;
    // The automation list carries its group's table index, so it must match the slot taken below;
    // removeGroup sets it again when groups move down.
    created->automation.setGroupIndex(numGroups);
    const int index = numGroups;
    groups[index] = std::move(created);
    ++numGroups;
    Group* added = groups[index].get();
    if (source) {
        // If the copy fails (its name) the table is left as it was.
        try {
            added->copySettingsFrom(*source);
        } catch (...) {
            groups[index].reset();
            --numGroups;
            throw;
        }
    }
    added->selectedForEdit = 1;
    // The new group may have copied a start criterion that waits on a controller, so controller
    // flushes have to walk the criteria until the next automation publish decides afresh.
    controllerCriteria = 1;
    return added;
}

Group* Instrument::createDefaultGroup(float sampleRate, float songTempo)
{
    if (numGroups > 0)
        return nullptr;
    return addGroup(-1, sampleRate, songTempo);
}

// Appends a zone with defaults to a group. The owner is recorded twice, as a pointer and as a
// table index, and its zone count rises with it; removeZone and removeGroup rely on these
// agreeing.
Zone* Instrument::addZone(int groupIndex)
{
    if (numZones >= kMaxZones)
        return nullptr;
    Group* owner = group(groupIndex);
    if (!owner)
        return nullptr;
    auto created = std::make_unique<Zone>();
    created->setDefaults();
    created->group = owner;
    created->groupIdx = groupIndex;
    // While the name index is complete, the new zone only has to queue for it. Queuing comes
    // before the table changes, so a failed allocation here leaves the table and the group's count
    // untouched.
    if (mSampleNamesIndexed)
        mUnindexedZones.push_back(created.get());
    zones[numZones] = std::move(created);
    ++owner->numZones;
    return zones[numZones++].get();
}

int Instrument::indexOfZone(const Zone* z) const
{
    if (!z)
        return -1;
    for (int i = 0; i < numZones; ++i) {
        if (zones[i].get() == z)
            return i;
    }
    return -1;
}

int Instrument::indexOfGroup(const Group* g) const
{
    if (!g)
        return -1;
    for (int i = 0; i < numGroups; ++i) {
        if (groups[i].get() == g)
            return i;
    }
    return -1;
}

// Adjusts stored zone indices after the table has closed its gap, so numZones is already the
// smaller count. With zone 3 removed, an index of 3 becomes -1, 5 becomes 4 and 2 stays. An index
// of -1 stays too, since removed is never negative here.
void Instrument::renumberAfterZoneRemoval(int removed)
{
    auto renumber = [removed](int32_t& index) {
        if (index == removed)
            index = -1;
        else if (index > removed)
            --index;
    };
    for (int g = 0; g < numGroups; ++g) {
        for (StartCriteria& c : groups[g]->startCriteria) {
            if (c.sliceZoneIdx < 0)
                continue;
            // Tested before renumber, which turns a matching index into -1 and would hide the
            // match. A slice number means nothing once its zone is gone.
            if (c.sliceZoneIdx == removed)
                c.sliceZoneSliceIdx = -1;
            renumber(c.sliceZoneIdx);
        }
    }
    for (int z = 0; z < numZones; ++z) {
        Zone* zone = zones[z].get();
        if (zone->sourceZoneIdx < 0)
            continue;
        if (zone->sourceZoneIdx == removed)
            zone->sourceZoneSliceIdx = -1;
        renumber(zone->sourceZoneIdx);
    }
    renumber(currentZoneIdx);
    renumber(shownZoneIdx);
}

// The sample is released and the group's count lowered while the zone still exists to name them.
// Only then is the slot freed and the gap closed, and the renumbering comes last because it walks
// the packed table.
bool Instrument::removeZone(int index)
{
    Zone* z = zone(index);
    if (!z)
        return false;
    if (z->sample && samplePool)
        samplePool->release(z->sample, true);
    z->sample = nullptr;
    if (z->group)
        --z->group->numZones;
    zones[index].reset();
    for (int i = index; i + 1 < numZones; ++i)
        zones[i] = std::move(zones[i + 1]);
    --numZones;
    // The name index and its waiting list hold plain pointers to zones, and one of them may be the
    // zone just deleted.
    forgetSampleNames();
    renumberAfterZoneRemoval(index);
    return true;
}

// Takes the zones out first, since removeZone lowers the count in the group, which must still
// exist. The remaining zones' group pointers stay valid when the table closes up, because only
// ownership moves between slots; their stored indices need lowering.
bool Instrument::removeGroup(int index)
{
    Group* g = group(index);
    if (!g)
        return false;
    // A group's zones go with it, so that no zone is left pointing at a
    // group that no longer exists.
    for (int z = numZones - 1; z >= 0; --z) {
        if (zones[z]->group == g)
            removeZone(z);
    }
    groups[index].reset();
    for (int i = index; i + 1 < numGroups; ++i)
        groups[i] = std::move(groups[i + 1]);
    --numGroups;
    for (int i = index; i < numGroups; ++i)
        groups[i]->automation.setGroupIndex(i);
    for (int z = 0; z < numZones; ++z) {
        if (zones[z]->groupIdx > index)
            --zones[z]->groupIdx;
    }
    // With group 2 removed, an active index of 2 falls back to 0, 4 becomes 3 and 1 stays. The
    // display index follows the same rule but falls back to -1, no group.
    if (activeGroupIdx == index)
        activeGroupIdx = 0;
    else if (activeGroupIdx > index)
        --activeGroupIdx;
    if (displayGroupIdx == index)
        displayGroupIdx = -1;
    else if (displayGroupIdx > index)
        --displayGroupIdx;
    return true;
}

void Instrument::markAllZonesPlayable()
{
    for (int i = 0; i < numZones; ++i)
        zones[i]->playable = 1;
    // Set last, so that a reader of the atomic flag who sees this store also finds the zones
    // marked.
    playable = 1;
}

bool Instrument::usesTempoSync(bool ignoreGroups) const
{
    if (!ignoreGroups) {
        for (int i = 0; i < numGroups; ++i) {
            if (groups[i]->usesTempoSync())
                return true;
        }
    }
    return delay.noteValue_time.sync || chorus.noteValue_speed.sync || flanger.noteValue_speed.sync
        || phaser.noteValue_speed.sync;
}

uint32_t Instrument::sumSampleSizes(bool atFileDepth) const
{
    std::unordered_set<const Sample*> counted;
    uint64_t total = 0;
    for (int i = 0; i < numZones; ++i) {
        const Sample* s = zones[i]->sample;
        // The set lets a sample shared by several zones count once, and a negative size counts as
        // 0. The sum is kept in 64 bits so it cannot wrap before the limit below: two samples of 3
        // GiB give 4294967295, not a small remainder.
        if (s && counted.insert(s).second)
            total += static_cast<uint64_t>(std::max<int64_t>(s->memorySize(atFileDepth), 0));
    }
    return static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
}

void Instrument::refreshZoneGroupOffsets()
{
    // A group is handled once for each of its zones, in table order and with that zone's sample.
    // The present snap setting is passed back in, so this refreshes the offsets without changing
    // the choice.
    for (int i = 0; i < numZones; ++i) {
        Zone* z = zones[i].get();
        if (!z->group)
            continue;
        z->group->enablePlayPosOffset(z->group->playPosOffset.snapToZero != 0, z->sample);
        z->group->enableLoopOffset(z->group->loopOffset.snapToZero != 0, z->sample);
    }
}

void Instrument::resliceGroupZones(int groupIndex, ModelServices& services)
{
    const Group* g = group(groupIndex);
    if (!g || g->grain.type != kGrainSliceMachine)
        return;
    for (int i = 0; i < numZones; ++i) {
        if (zones[i]->group == g && zones[i]->hasSliceMarkers())
            zones[i]->refreshSliceEngine(services);
    }
}

void Instrument::validateGroupZoneLoops(int groupIndex)
{
    const Group* g = group(groupIndex);
    if (!g || g->grain.type != kGrainSliceMachine)
        return;
    for (int i = 0; i < numZones; ++i) {
        if (zones[i]->group == g && zones[i]->hasSliceMarkers())
            zones[i]->validateLoops();
    }
}

// Does not ask for the slice machine as validateGroupZoneLoops does, so it can be asked before a
// group is switched to it.
bool Instrument::groupZoneLoopsOffMarkers(int groupIndex) const
{
    const Group* g = group(groupIndex);
    if (!g)
        return false;
    for (int i = 0; i < numZones; ++i) {
        if (zones[i]->group != g || !zones[i]->hasSliceMarkers())
            continue;
        // Snapping works on these copies, leaving the zone's own loops alone; only the answer
        // whether something moved is used.
        LoopRecord loops[kLoopRecords];
        LoopRecord sliceLoops[kLoopRecords];
        std::copy(std::begin(zones[i]->loops), std::end(zones[i]->loops), loops);
        if (snapLoopsToMarkers(*zones[i], loops, sliceLoops))
            return true;
    }
    return false;
}

void Instrument::analyseGroupTransients(int groupIndex)
{
    const Group* g = group(groupIndex);
    if (!g || g->grain.type != kGrainTimeMachine2)
        return;
    for (int i = 0; i < numZones; ++i) {
        if (zones[i]->group == g && zones[i]->sample)
            zones[i]->sample->detectTransientSlices(g->grain.analysisGrainSize);
    }
}

const InsertSettingsHead* Instrument::insertSettings(int kind) const
{
    switch (kind) {
    case kInsertCompressor:
        return &compressor;
    case kInsertInverter:
        return &inverter;
    case kInsertShaper:
        return &shaper;
    case kInsertFilter:
        return &filterFx;
    case kInsertLofi:
        return &lofi;
    case kInsertStereo:
        return &stereo;
    case kInsertDistortion:
        return &distortion;
    default:
        return nullptr;
    }
}

InsertSettingsHead* Instrument::insertSettings(int kind)
{
    // Casting const away is sound because this overload runs on a non-const instrument, whose
    // settings are therefore writable.
    return const_cast<InsertSettingsHead*>(static_cast<const Instrument*>(this)->insertSettings(kind));
}

ModuleHolder<Effect>* Instrument::insertEffect(int kind)
{
    switch (kind) {
    case kInsertCompressor:
        return &compressorEffect;
    case kInsertInverter:
        return &inverterEffect;
    case kInsertShaper:
        return &shaperEffect;
    case kInsertFilter:
        return &filterEffect;
    case kInsertLofi:
        return &lofiEffect;
    case kInsertStereo:
        return &stereoEffect;
    case kInsertDistortion:
        return &distortionEffect;
    default:
        return nullptr;
    }
}

// Builds the new set from staged objects where there are some and held ones elsewhere, publishes
// it, then exchanges ownership. With only a chorus staged, the new set names that chorus beside
// the present other effects, and the returned stage owns the old set and the old chorus. A stage
// without a set comes back unchanged and nothing is published.
std::unique_ptr<InstrumentEffectStage> Instrument::publishEffects(std::unique_ptr<InstrumentEffectStage> stage)
{
    if (!stage || !stage->set)
        return stage;
    InstrumentEffectSet& next = *stage->set;
    const InstrumentEffectSet& present = effects();
    for (int kind = kInsertCompressor; kind <= kInsertDistortion; ++kind)
        next.inserts[kind] = stage->inserts[kind].holdsObject() ? stage->inserts[kind].object() : present.inserts[kind];
    for (int k = 0; k < kNumSendEffects; ++k)
        next.sends[k] = stage->sends[k].holdsObject() ? stage->sends[k].object() : present.sends[k];
    // The pointers must be filled in before this release store, which pairs with the acquire load
    // in effects(). Ownership moves only afterwards, and the old set and objects live on in the
    // stage, so a block still using them keeps valid pointers.
    mEffects.store(&next, std::memory_order_release);
    std::swap(stage->set, mOwnedEffects);
    // The staged objects go into the holders, the ones they replace into the
    // stage, which the retire queue frees once no block can see them.
    for (int kind = kInsertCompressor; kind <= kInsertDistortion; ++kind) {
        if (!stage->inserts[kind].holdsObject())
            continue;
        ModuleHolder<Effect> old;
        old.adoptFrom(*insertEffect(kind));
        insertEffect(kind)->adoptFrom(stage->inserts[kind]);
        stage->inserts[kind].adoptFrom(old);
    }
    for (int k = 0; k < kNumSendEffects; ++k) {
        if (!stage->sends[k].holdsObject())
            continue;
        ObjectBlock<Effect> old;
        old.adoptFrom(sendEffects[k]);
        sendEffects[k].adoptFrom(stage->sends[k]);
        stage->sends[k].adoptFrom(old);
    }
    return stage;
}

bool Instrument::hasActiveInsertEffects() const
{
    for (int kind = kInsertCompressor; kind <= kInsertDistortion; ++kind) {
        if (insertSettings(kind)->isActive())
            return true;
    }
    return false;
}

int Instrument::lastActiveInsert() const
{
    int last = kInsertNone;
    int32_t lastOrder = 0;
    for (int kind = kInsertCompressor; kind <= kInsertDistortion; ++kind) {
        const InsertSettingsHead* head = insertSettings(kind);
        const int32_t order = relaxedLoad(head->executionOrder);
        // Starting from 0 with a strict comparison leaves out places of 0 or less, and of two
        // equal places the lower kind wins. Active effects at places 2 and 5 give the one at 5.
        if (head->isActive() && order > lastOrder) {
            lastOrder = order;
            last = kind;
        }
    }
    return last;
}

// Takes an effect out of the chain by setting its place to 0 and moves later ones down by one:
// from places 1, 2, 3, removing the second leaves 1, 0, 2. Only the setting changes; the run-time
// object stays in its holder.
void Instrument::removeInsertEffect(int kind)
{
    InsertSettingsHead* head = insertSettings(kind);
    if (!head)
        return;
    // The render reads the orders while they change.
    const auto order = [](InsertSettingsHead* h) { return std::atomic_ref<int32_t>(h->executionOrder); };
    // Clearing and reading the old place in one step means the effect itself can no longer pass
    // the test below, and a place below 1 shows there was nothing to remove.
    const int32_t old = order(head).exchange(0, std::memory_order_relaxed);
    if (old < 1)
        return;
    for (int k = kInsertCompressor; k <= kInsertDistortion; ++k) {
        const int32_t place = order(insertSettings(k)).load(std::memory_order_relaxed);
        if (place > old && place <= kNumInsertEffects)
            order(insertSettings(k)).store(place - 1, std::memory_order_relaxed);
    }
}

void Instrument::removeBypassedInsertEffects()
{
    const int order[kNumInsertEffects] = {kInsertCompressor, kInsertInverter, kInsertLofi, kInsertShaper,
                                          kInsertStereo, kInsertDistortion, kInsertFilter};
    // Walks kinds rather than places, so the shifting done by each removal cannot make the loop
    // miss an effect.
    for (int kind : order) {
        const InsertSettingsHead* head = insertSettings(kind);
        if (head->inChain() && head->bypass)
            removeInsertEffect(kind);
    }
}

void Instrument::assignDefaultEffectOrder()
{
    const int order[kNumInsertEffects] = {kInsertLofi, kInsertDistortion, kInsertShaper, kInsertFilter,
                                          kInsertStereo, kInsertCompressor, kInsertInverter};
    constexpr uint16_t kLastVersionWithoutOrders = 0x50;
    int32_t place = 1;
    for (int kind : order) {
        InsertSettingsHead* head = insertSettings(kind);
        if (head->executionOrder == 0)
            continue;
        // Ends the whole assignment rather than skipping one effect: a newer record already
        // carries a real place. For older ones any nonzero order only means present, so lofi and
        // filter alone get places 1 and 2.
        if (head->version > kLastVersionWithoutOrders)
            return;
        head->executionOrder = place++;
    }
}

namespace {

// The default branch answers for the reverb, so k must be a valid send index, as the loop in
// updateEffectStates gives it.
bool sendIsOn(const Instrument& in, int k)
{
    switch (k) {
    case kSendDelay:
        return relaxedLoad(in.delay.on) != 0;
    case kSendChorus:
        return relaxedLoad(in.chorus.on) != 0;
    case kSendFlanger:
        return relaxedLoad(in.flanger.on) != 0;
    case kSendPhaser:
        return relaxedLoad(in.phaser.on) != 0;
    default:
        return relaxedLoad(in.reverb.on) != 0;
    }
}

} // namespace

// Chooses each send's mode in rising priority: shared, then per group when levels differ, the
// output is kNoOutput with several groups, or a group modulates the send, and finally off. Levels
// of 0.5, 0.5 and 0.8 give per group; three of 0.5 give shared at 0.5.
void Instrument::updateEffectStates()
{
    // Runs on both threads (the parameter setter, automation's end of
    // block), while the other one may store a send level, the output or a
    // route's target: every such field is read with a relaxed load.
    for (int k = 0; k < kNumSendEffects; ++k) {
        int16_t mode = kSendShared;
        const float first = numGroups > 0 ? relaxedLoad(groups[0]->sendLevels.levels[k]) : 0.0f;
        if (numGroups > 1) {
            if (relaxedLoad(output) == kNoOutput) {
                mode = kSendPerGroup;
            } else {
                for (int g = 1; g < numGroups; ++g) {
                    if (std::fabs(static_cast<double>(relaxedLoad(groups[g]->sendLevels.levels[k])) - first) > 1e-9)
                        mode = kSendPerGroup;
                }
            }
        }
        for (int g = 0; g < numGroups; ++g) {
            if (relaxedLoad(groups[g]->sendModulationCount[k]) != 0)
                mode = kSendPerGroup;
        }
        // Comes last so that it overrides the choices above: a send that is switched off or has no
        // published effect object is off whatever the groups ask.
        if (!effects().sends[k] || !sendIsOn(*this, k))
            mode = kSendOff;
        // The mode is worked out in a local and stored once, so the render never sees a passing
        // value. The shared level is written only when that mode uses it and a group supplies it;
        // otherwise the earlier level stays.
        sendModes[k] = mode;
        if (mode == kSendShared && numGroups > 0)
            sharedSendLevels[k] = first;
    }
}
