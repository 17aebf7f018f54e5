/*
 * Carries controller and host values into the instrument model and reports edits back to their
 * source. An instrument hands incoming values and smoothing steps to its published index; an entry
 * that takes a value checks soft takeover, moves its mapping one step, writes the mapped value
 * into the target's field and asks the engine for the matching refresh. One table of tag ranges
 * decides which entries can exist, at which level, what they refresh and how they are named. Edits
 * record the value that soft takeover compares against, then may echo it.
 */
#include "Engine/Model/AutomationTargets.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Model/ParameterTable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

using Refresh = AutomationRefresh;

constexpr uint8_t kGroupOnly = kLevelGroup;
constexpr uint8_t kEither = kLevelBoth;
constexpr float kMidiSmoothingLimit = 1.0f / 128.0f;
constexpr float kHostSmoothingLimit = 1.0f / 32768.0f;
constexpr float kTakeoverMargin = 0.001f;
constexpr uint16_t kTakeoverUnknown = 3;
constexpr float kTakeoverTop = 0.99f;
constexpr float kTakeoverBottom = 0.01f;
// Natural logarithm of 0.01, the share of a jump that is left when the smoothing time is over.
constexpr double kLnHundredth = -4.605170185988092;
constexpr double kBlockFrames = 512.0;
constexpr int kMaxMidiChannel = 16;
constexpr int kMaxMidiValue = 127;

// One class of entries: its tags, level, refresh and the texts that name its
// targets (long and short, group and instrument level). Texts take the
// parameter's label, and for modulator classes first the modulator's number.
struct EntryClass {
    int first;
    int last;
    uint8_t levels;
    Refresh refresh;
    bool writesInstrument; // the send effects exist only on the instrument
    // Also decides what the formats receive: the modulator's number and then the label when true,
    // the label alone otherwise. A row's texts must not contain more %s than that.
    bool namesModulator;
    const char* groupLong;
    const char* groupShort;
    const char* instrumentLong;
    const char* instrumentShort;
};

// Entries keep a reference to their row, so the table must outlive them. The ranges include both
// ends and do not overlap; tags in the gaps, such as 28, have no class.
const EntryClass kClasses[] = {
    {2, 27, kEither, Refresh::Filter, false, false, "group filter -> %s", "GFilt->%s", "inst. filter -> %s", "IFilt->%s"},
    {30, 36, kGroupOnly, Refresh::PlaybackEngine, false, false, "grain -> %s", "Gra->%s", nullptr, nullptr},
    {40, 42, kEither, Refresh::Inserts, false, false, "group dist. -> %s", "GDist->%s", "inst. dist. -> %s", "IDist->%s"},
    {45, 49, kEither, Refresh::Inserts, false, false, "group lowfi. -> %s", "GLoFi->%s", "inst. lowfi. -> %s",
     "ILoFi->%s"},
    {52, 53, kEither, Refresh::Inserts, false, false, "group st.enh. -> %s", "GSter->%s", "inst. st.enh. -> %s",
     "ISter->%s"},
    {56, 56, kEither, Refresh::Inserts, false, false, "group inv. -> %s", "GInv->%s", "inst. inv. -> %s", "IInv->%s"},
    {59, 60, kEither, Refresh::Inserts, false, false, "group satur. -> %s", "GSat->%s", "inst. satur. -> %s", "ISat->%s"},
    {63, 67, kEither, Refresh::Inserts, false, false, "group comp. -> %s", "GComp->%s", "inst. comp. -> %s", "IComp->%s"},
    // A group's entry for a send effect drives the instrument's effect, so
    // it is named as the instrument's.
    {72, 75, kEither, Refresh::Sends, true, false, "chorus -> %s", "Cho->%s", "chorus -> %s", "Cho->%s"},
    {78, 83, kEither, Refresh::Sends, true, false, "flanger -> %s", "Flan->%s", "flanger -> %s", "Flan->%s"},
    {86, 90, kEither, Refresh::Sends, true, false, "phaser -> %s", "Pha->%s", "phaser -> %s", "Pha->%s"},
    {93, 98, kEither, Refresh::Sends, true, false, "reverb -> %s", "Rev->%s", "reverb -> %s", "Rev->%s"},
    {101, 105, kEither, Refresh::Sends, true, false, "delay -> %s", "Del->%s", "delay -> %s", "Del->%s"},
    {109, 109, kGroupOnly, Refresh::SendLevels, false, false, "group chorus send", "GChoSnd", "inst. chorus send",
     "IChoSnd"},
    {110, 110, kGroupOnly, Refresh::SendLevels, false, false, "group flanger send", "GFlaSnd", "inst. flanger send",
     "IFlaSnd"},
    {111, 111, kGroupOnly, Refresh::SendLevels, false, false, "group phaser send", "GPhaSnd", "inst. phaser send",
     "IPhaSnd"},
    {112, 112, kGroupOnly, Refresh::SendLevels, false, false, "group reverb send", "GRevSnd", "inst. reverb send",
     "IRevSnd"},
    {113, 113, kGroupOnly, Refresh::SendLevels, false, false, "group delay send", "GDelSnd", "inst. delay send",
     "IDelSnd"},
    {116, 118, kEither, Refresh::Mix, false, false, "group %s", "G %s", "inst. %s", "Inst %s"},
    {122, 127, kGroupOnly, Refresh::InternalModulator, false, true, "ahdsr env (%s) -> %s", "ahdsr(%s)->%s", nullptr,
     nullptr},
    {130, 132, kGroupOnly, Refresh::InternalModulator, false, true, "dbd env (%s) -> %s", "dbd(%s)->%s", nullptr, nullptr},
    {135, 135, kGroupOnly, Refresh::InternalModulator, false, true, "glide (%s) -> %s", "glide(%s)->%s", nullptr, nullptr},
    {138, 143, kGroupOnly, Refresh::InternalModulator, false, true, "LFO (%s) -> %s", "LFO(%s)->%s", nullptr, nullptr},
    {146, 149, kGroupOnly, Refresh::InternalModulator, false, true, "env.follow (%s) -> %s", "EnvF(%s)->%s", nullptr,
     nullptr},
    {152, 154, kGroupOnly, Refresh::InternalModulator, false, true, "modulator (%s) -> %s", "Mod(%s)->%s", nullptr,
     nullptr},
    {158, 158, kGroupOnly, Refresh::ExternalModulator, false, true, "modulator (%s) -> %s", "Mod(%s)->%s", nullptr,
     nullptr},
};

const EntryClass* classOf(int tag)
{
    for (const EntryClass& c : kClasses) {
        if (tag >= c.first && tag <= c.last)
            return &c;
    }
    return nullptr;
}

bool writesField(int tag)
{
    // The Float check is what allows apply to treat the field's address as a float. Reserved tags
    // and tags without a field accessor fail here too.
    const ParameterDef& d = parameterDef(tag);
    return !d.isReserved() && d.kind == ParameterKind::Float && d.field != nullptr;
}

// Entries are made for the tags of a class that write a field, and for the
// named tag that only refreshes its class (filter_eq_first). Reserved tags
// and the transient size, which no entry writes, have no name to be saved
// under and are refused.
// The slice attack and release and the inverter's output level have no
// name in a patch's automation element either, so their entries would be
// dropped on save: none are made.
constexpr int kTagsWithoutSavedName[] = {ParameterId::slice_attack, ParameterId::slice_release,
                                         ParameterId::inverter_output};

bool makesEntry(int tag)
{
    for (int unnamed : kTagsWithoutSavedName) {
        if (tag == unnamed)
            return false;
    }
    const ParameterDef& d = parameterDef(tag);
    // The second half admits a tag of kind None, which has no value of its own: apply skips the
    // write for it and goes straight to the refresh.
    return writesField(tag) || (!d.isReserved() && d.kind == ParameterKind::None && tag <= kLastTaggedParameter);
}

int tableSize(Refresh refresh)
{
    return refresh == Refresh::ExternalModulator ? kNumExternalModulators : kNumInternalModulators;
}

// The entry of every automatable tag: writes the mapped value into the
// field the parameter table names for the tag, then the class's refresh.
class ParameterAutomationEntry final : public AutomationEntry {
public:
    explicit ParameterAutomationEntry(const EntryClass& entryClass) : mClass(entryClass) {}

    void apply() override
    {
        // std::clamp would let a NaN through to the model, so the value has to be tested before it
        // is used.
        if (!services || !std::isfinite(value))
            return;
        Instrument* inst = services->instrument(slot);
        if (!inst)
            return;
        ParameterTarget t;
        t.instrument = inst;
        const bool modulatorClass =
            mClass.refresh == Refresh::InternalModulator || mClass.refresh == Refresh::ExternalModulator;
        // The group is looked up on each call, and when it no longer exists nothing is written or
        // refreshed. A send effect's entry skips the lookup even if groupIndex names a group:
        // t.group stays null and the write goes through the instrument.
        if (groupIndex >= 0 && !mClass.writesInstrument) {
            t.group = inst->group(groupIndex);
            if (!t.group)
                return;
        } else if (!(mClass.levels & kLevelInstrument) && !mClass.writesInstrument) {
            return;
        }
        if (modulatorClass) {
            // The index is checked against this class's own table before an address is formed from
            // it. After this block exactly one of the two modulator pointers is set.
            if (!t.group || modIdx < 0 || modIdx >= tableSize(mClass.refresh))
                return;
            t.internal = mClass.refresh == Refresh::InternalModulator ? &t.group->internalModulators[modIdx] : nullptr;
            t.external = mClass.refresh == Refresh::ExternalModulator ? &t.group->externalModulators[modIdx] : nullptr;
        }
        const ParameterDef& d = parameterDef(tag);
        const float v = std::clamp(value, d.low, d.high);
        // Intensity is kept per route, so one value goes to every active route. With three active
        // routes 0.4 is stored three times; with none nothing is stored, yet the refresh still
        // runs.
        if (tag == ParameterId::intmod_intensity || tag == ParameterId::extmod_intensity) {
            ModulatorRoutes& routes = t.internal ? static_cast<ModulatorRoutes&>(*t.internal)
                                                 : static_cast<ModulatorRoutes&>(*t.external);
            const int n = routes.activeRouteCount();
            for (int r = 0; r < n; ++r)
                std::atomic_ref<float>(routes.routes[r].intensity).store(v, std::memory_order_relaxed);
        } else if (writesField(tag)) {
            std::atomic_ref<float>(*static_cast<float*>(d.field(t))).store(v, std::memory_order_relaxed);
        }
        // Follows the store so that the engine works from the new value. A send effect driven from
        // a group passes -1, since t.group is null.
        refresh(t.group, t.group ? groupIndex : -1);
    }

private:
    void refresh(Group* group, int g)
    {
        switch (mClass.refresh) {
        case Refresh::Filter:
        case Refresh::Inserts:
            // The instrument's filter is one of its insert effects.
            if (!group) {
                services->updateInstrumentInsertEffects(slot);
                break;
            }
            // The group's voices follow its objects.
            services->rebuildGroup(*group, mClass.refresh == Refresh::Filter ? kGroupFilter : kGroupInserts);
            break;
        case Refresh::PlaybackEngine:
            if (group)
                services->rebuildGroup(*group, kGroupPlaybackEngine);
            break;
        case Refresh::Sends:
            services->updateSendEffects(slot);
            break;
        case Refresh::SendLevels:
            // The instrument's send modes follow from every group's levels:
            // the engine works them out once per block, not per entry.
            services->copySendLevelsToVoices(slot, g);
            break;
        case Refresh::Mix:
            services->refreshVoiceMix(slot, g);
            break;
        case Refresh::InternalModulator:
        case Refresh::ExternalModulator:
            if (group)
                services->rebuildGroup(*group, kGroupModulators);
            break;
        case Refresh::None:
            break;
        }
    }

    const EntryClass& mClass;
};

} // namespace

bool automationTagAccepted(int tag, int groupIndex, int modIdx)
{
    // The class lookup comes first, so tags outside the classes never reach the parameter table.
    // The sign of groupIndex alone picks the level: tag 109 with -1 is refused because its class
    // is group-only. Whether the group exists is left to apply, and modIdx counts only for
    // modulator classes.
    const EntryClass* c = classOf(tag);
    if (!c || !makesEntry(tag))
        return false;
    const bool groupLevel = groupIndex >= 0;
    if (!(c->levels & (groupLevel ? kLevelGroup : kLevelInstrument)))
        return false;
    if (c->namesModulator)
        return modIdx >= 0 && modIdx < tableSize(c->refresh);
    return true;
}

AutomationRefresh automationRefreshOf(int tag)
{
    const EntryClass* c = classOf(tag);
    return c ? c->refresh : Refresh::None;
}

std::unique_ptr<AutomationEntry> createAutomationEntry(int tag, ModelServices& services)
{
    const EntryClass* c = classOf(tag);
    if (!c || !makesEntry(tag))
        return nullptr;
    auto entry = std::make_unique<ParameterAutomationEntry>(*c);
    // The entry keeps a plain pointer, so the engine has to outlive it. The level is not checked
    // here; addAutomationEntry does that beforehand.
    entry->services = &services;
    entry->sampleRate = services.sampleRate();
    return entry;
}

AutomationEntryFactory automationEntryFactory(ModelServices& services)
{
    return [&services](int tag) { return createAutomationEntry(tag, services); };
}

AutomationEntry* addAutomationEntry(AutomationList& list, ModelServices& services, int tag, int source,
                                    int slot, int groupIndex, int modIdx)
{
    if (source != kAutomationMidiController && source != kAutomationHost)
        return nullptr;
    // Raised before the check, so a modulator target given -1 becomes the group's first modulator
    // and is not refused.
    if (modIdx < 0)
        modIdx = 0;
    if (!automationTagAccepted(tag, groupIndex, modIdx))
        return nullptr;
    AutomationEntry* entry = list.add(createAutomationEntry(tag, services), tag, source, slot, groupIndex, modIdx);
    // An entry made by an edit knows its target: its set-up may echo.
    if (entry)
        entry->echoArmed = 1;
    return entry;
}

// --- AutomationEntry ---

void AutomationEntry::setDelay(float milliseconds)
{
    delayMS = std::isfinite(milliseconds) && milliseconds > 0.0f ? milliseconds : 0.0f;
    setSampleRate(sampleRate);
}

void AutomationEntry::setSampleRate(float rate)
{
    sampleRate = rate;
    // Example: 100 ms at 44100 Hz is 4410 frames, about 8.61 blocks. The coefficient is 1 -
    // exp(-4.605 / 8.61), about 0.41, so each block leaves 0.59 of the distance and 8.61 blocks
    // leave 0.01.
    const double blocks = double(delayMS) * 0.001 * double(rate) / kBlockFrames;
    // No delay, or no usable rate: the first step reaches the target.
    mapping.smoothing = blocks > 0.0 && std::isfinite(blocks) ? float(1.0 - std::exp(kLnHundredth / blocks)) : 1.0f;
}

void AutomationEntry::learnTargetValue(float normalised)
{
    if (!std::isfinite(normalised))
        return;
    targetValue = normalised;
    // Where the controller has the entry, as the audio thread last moved it.
    const float at = relaxedLoad(mapping.currentPosition);
    // Example: with the position at 0.3 and the target set to 0.7 the side becomes 2, and receive
    // refuses values until the controller has come up past 0.7. Equal positions give 0, which
    // accepts the next value.
    takeoverSide = normalised > at ? 2 : (normalised < at ? 1 : 0);
}

void AutomationEntry::learnLoadedValue(float normalised)
{
    if (!std::isfinite(normalised))
        return;
    targetValue = normalised;
    // After a load the mapping's position says nothing about the real controller, so the side is
    // left for receive to find from the first value.
    takeoverSide = kTakeoverUnknown;
}

void AutomationEntry::setTargetValue(float normalised)
{
    if (!std::isfinite(normalised))
        return;
    learnTargetValue(normalised);
    if (!services || !echoArmed)
        return;
    if (sourceType == kAutomationHost) {
        services->hostAutomate(midiCC, normalised);
        return;
    }
    if (sourceType != kAutomationMidiController || midiCC < 0 || midiCC > kMaxMidiValue)
        return;
    Instrument* inst = services->instrument(slot);
    int channel = inst ? inst->midiChannel : 0;
    // An instrument channel of -1 leaves the choice to the entry's group. Without a group it stays
    // -1, which sends on the first channel.
    if (channel == -1 && inst && groupIndex >= 0) {
        if (const Group* group = inst->group(groupIndex))
            channel = group->midiChannel;
    }
    // A channel outside 1..16 would turn the control change into another
    // message; 0 and below send on the first channel.
    if (channel > kMaxMidiChannel)
        return;
    // Channel 1 gives 0xB0 and channel 16 gives 0xBF; 17 would give 0xC0, a program change.
    const uint8_t status = uint8_t(0xB0 + (channel > 0 ? channel - 1 : 0));
    // The conversion truncates: 0.5 becomes 63.5 and is sent as 63.
    const int data = std::clamp(int(normalised * float(kMaxMidiValue)), 0, kMaxMidiValue);
    services->sendMidiEvent(status, uint8_t(midiCC), uint8_t(data));
}

void AutomationEntry::smoothingStep()
{
    float limit = 0.0f;
    if (sourceType == kAutomationMidiController)
        limit = kMidiSmoothingLimit;
    else if (sourceType == kAutomationHost)
        limit = kHostSmoothingLimit;
    else
        return;
    // Example: a coefficient of 0.5 and a jump from 0 to 1 give 0.5, 0.75, 0.875 and so on. For a
    // MIDI entry the seventh step leaves exactly 1/128, which is not above the limit, so smoothing
    // ends there without moving on to the exact target.
    const float p = mapping.currentPosition + (mapping.targetPosition - mapping.currentPosition) * mapping.smoothing;
    // An edit reads the position for soft takeover on its own thread.
    relaxedStore(mapping.currentPosition, p);
    mapping.smoothingActive = std::fabs(mapping.targetPosition - p) > limit;
}

namespace {

// The target's text into text: its class's format with the parameter's name
// (and a modulator's number first).
void formatTarget(char (&text)[64], int tag, int groupIndex, int modIdx, const char* name, bool longForm)
{
    const EntryClass* c = classOf(tag);
    const bool groupLevel = groupIndex >= 0;
    const char* format = nullptr;
    if (c)
        format = groupLevel ? (longForm ? c->groupLong : c->groupShort)
                            : (longForm ? c->instrumentLong : c->instrumentShort);
    // Reached for a tag outside the classes, and for a class whose row has no text for the level
    // asked about.
    if (!format) {
        std::snprintf(text, sizeof text, "%s", longForm ? "unassigned target" : "-");
        return;
    }
    if (c->namesModulator) {
        char number[16];
        std::snprintf(number, sizeof number, "#%d", modIdx + 1);
        std::snprintf(text, sizeof text, format, number, name);
    } else {
        // The send-level formats contain no %s, and snprintf ignores the surplus argument. A text
        // longer than 63 characters is cut to fit the buffer.
        std::snprintf(text, sizeof text, format, name);
    }
}

} // namespace

const char* AutomationEntry::describeTarget(bool longForm)
{
    // One buffer per thread serves every entry, so describing another entry on the same thread
    // overwrites this text. Copy it if it must last.
    thread_local char text[64];
    formatTarget(text, tag, groupIndex, modIdx, mapping.name, longForm);
    return text;
}

std::string describeAutomationTarget(int tag, int groupIndex, int modIdx, bool longForm)
{
    ParameterMapping mapping;
    mapping.resetFromTable(tag);
    char text[64];
    formatTarget(text, tag, groupIndex, modIdx, mapping.name, longForm);
    return text;
}

// --- AutomationList on the audio thread ---

void AutomationList::setSampleRate(float rate)
{
    mSampleRate = rate;
    for (int i = 0; i < mCount; ++i) {
        if (mEntries[i])
            mEntries[i]->setSampleRate(rate);
    }
}

bool AutomationEntry::receive(float v)
{
    if (softTakeOver) {
        // Example with a loaded target of 0.5: a first value of 0.3 is not within 0.001 of it, so
        // the side becomes 2 and nothing moves. 0.45 is refused, 0.51 is accepted and clears the
        // side, and later values pass until a target is learned again.
        const float t = targetValue.load();
        const uint16_t side = takeoverSide.load();
        bool accept = true;
        if (side == kTakeoverUnknown) {
            accept = std::fabs(v - t) <= kTakeoverMargin;
            if (!accept) {
                takeoverSide = v < t ? 2 : 1;
                return mapping.smoothingActive != 0;
            }
        } else if (side == 2)
            accept = v >= t + kTakeoverMargin || (v >= kTakeoverTop && t >= kTakeoverTop);
        else if (side == 1)
            accept = v <= t - kTakeoverMargin || (v <= kTakeoverBottom && t <= kTakeoverBottom);
        // A refused value must not end smoothing that an earlier one began, so the result still
        // tells whether steps remain.
        if (!accept)
            return mapping.smoothingActive != 0;
        takeoverSide = 0;
    }
    mapping.targetPosition = v;
    mapping.smoothingActive = 1;
    return advanceSmoothing();
}

bool AutomationEntry::advanceSmoothing()
{
    // The order matters: the step moves the position, value is taken from the mapping afterwards,
    // and apply writes whatever value then holds.
    smoothingStep();
    value = mapping.mappedValue();
    // The editor takes the mark on its own thread.
    std::atomic_ref<uint8_t>(hasNewValue).store(1, std::memory_order_relaxed);
    apply();
    return mapping.smoothingActive != 0;
}

// --- Instrument ---

void Instrument::applyControllerAutomation(int midiCC, float value)
{
    // The acquire load pairs with the release store in publishAutomation, so the index is seen
    // fully built. A null index drops the value.
    if (AutomationIndex* index = mAutomation.load(std::memory_order_acquire))
        index->receiveController(midiCC, value);
}

void Instrument::applyHostAutomation(int index, float value)
{
    if (AutomationIndex* automation = mAutomation.load(std::memory_order_acquire))
        automation->receiveHost(index, value);
}

void Instrument::processAutomationSmoothing()
{
    if (AutomationIndex* index = mAutomation.load(std::memory_order_acquire))
        index->advanceSmoothing();
}

std::unique_ptr<AutomationIndex> Instrument::publishAutomation()
{
    // The index is finished before its pointer is stored, so a reader gets either the old one or
    // the complete new one. The swap leaves the previous index in the local pointer: the audio
    // thread may still be using it, so the caller must keep the result until that has ended.
    std::unique_ptr<AutomationIndex> index = AutomationIndex::build(*this);
    mAutomation.store(index.get(), std::memory_order_release);
    mOwnedAutomation.swap(index);
    return index;
}

AutomationEntry* Instrument::findAutomationEntry(int midiCC, int source) const
{
    // An instrument-level entry wins over the groups' entries, and among groups the lowest table
    // position wins.
    if (AutomationEntry* e = automation.findByController(midiCC, source))
        return e;
    for (int g = 0; g < numGroups; ++g) {
        if (const Group* group = groups[g].get()) {
            if (AutomationEntry* e = group->automation.findByController(midiCC, source))
                return e;
        }
    }
    return nullptr;
}

void Instrument::setAutomationSampleRate(float rate)
{
    automation.setSampleRate(rate);
    for (int g = 0; g < numGroups; ++g) {
        if (Group* group = groups[g].get())
            group->automation.setSampleRate(rate);
    }
}
