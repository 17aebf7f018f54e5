/*
 * Keeps the settings of one group and the set of run-time objects built from them. Edits change
 * the settings in place. An edit that must also change the run-time set fills a copy, publishes it
 * with one pointer store and hands the old set to ModelServices for retirement, because a note
 * start may still be reading it. Two summaries are derived from the settings and must follow each
 * change to their sources: the count of modulation routes per send effect, and the flag for
 * controller start criteria. Copying, swapping and reset methods refresh what they touch.
 */
#include "Engine/Model/Group.h"

#include "Engine/Model/ModelServices.h"
#include "Engine/Samples/Sample.h"
#include "gp/RelaxedAtomic.h"

#include <algorithm>
#include <cstddef>
#include <cctype>
#include <new>
#include <string>
#include <utility>

namespace {

// Decimal digits plus one, as text, so that no digit run can overflow.
std::string incremented(std::string digits)
{
    // Leading zeros go first, so "007" counts on as "8". For a run of zeros only, the search
    // returns npos and the minimum turns that into the whole length; the string is then empty and
    // ends as "1".
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    int i = static_cast<int>(digits.size()) - 1;
    // Carries from the right: "199" becomes "100" with i on the first digit, which then rises to
    // give "200". With "99" every digit turns to 0, i ends at -1 and a leading 1 makes "100". An
    // empty string takes that same path.
    while (i >= 0 && digits[i] == '9')
        digits[i--] = '0';
    if (i < 0)
        digits.insert(digits.begin(), '1');
    else
        ++digits[i];
    return digits;
}

// Adds delta to the counter of a send for each active route that targets it, so two routes to one
// send count twice. Routes past the active count are ignored, as are targets that are no send.
void countSendTargets(uint8_t* counters, const ModulatorRoutes& routes, int delta)
{
    const int n = routes.activeRouteCount();
    for (int i = 0; i < n; ++i) {
        const int send = sendIndexOfTarget(routes.routes[i].target);
        if (send < 0)
            continue;
        // Automation's end of block reads the counts on the audio thread.
        const int value = counters[send] + delta;
        // The sum is formed as an int and clamped before it is narrowed, so taking one from 0
        // stays at 0 instead of wrapping to 255.
        std::atomic_ref<uint8_t>(counters[send]).store(static_cast<uint8_t>(std::clamp(value, 0, 255)),
                                                       std::memory_order_relaxed);
    }
}

} // namespace

// The set is default-initialised (every member has its initialiser), not
// zero-filled first.
Group::Group() : mOwnedRuntime(new GroupRuntimeSet)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert(offsetof(Group, mRuntime) + sizeof(mRuntime) - offsetof(Group, controllerCriteria) <= 64,
                  "the flush's fields and the run-time set's pointer share one cache line");
#pragma GCC diagnostic pop
    // The release store makes the finished contents of the set visible to a thread that loads the
    // pointer with acquire.
    mRuntime.store(mOwnedRuntime.get(), std::memory_order_release);
    // The modulators are constructed with their defaults (table points
    // cleared) and the new set holds no note-time records: resetting them
    // would write the same values again.
    setDefaultSettings();
}

Group::~Group()
{
    // The destructor's body runs before the members are destroyed, so the automation is cleared
    // while the rest of the group still exists.
    automation.clear();
}

// Makes next the current set and returns the one it replaces, which the caller then owns. That set
// must outlive readers that loaded the pointer before the store. With a null next nothing changes
// and null is returned.
std::unique_ptr<GroupRuntimeSet> Group::publishRuntime(std::unique_ptr<GroupRuntimeSet> next) noexcept
{
    if (!next)
        return nullptr;
    mRuntime.store(next.get(), std::memory_order_release);
    std::swap(next, mOwnedRuntime);
    return next;
}

// Builds an unpublished set from the current one, which the caller may alter freely before
// publishing it. Returns null when memory runs out, for the set itself or for a note-time record.
// Without withRecords the records keep the initial values of a new set.
std::unique_ptr<GroupRuntimeSet> Group::copyRuntime(bool withRecords) const
{
    auto next = std::unique_ptr<GroupRuntimeSet>(new (std::nothrow) GroupRuntimeSet);
    if (!next)
        return nullptr;
    const GroupRuntimeSet& present = runtime();
    std::copy(std::begin(present.modulators), std::end(present.modulators), next->modulators);
    next->filter = present.filter;
    next->engine = present.engine;
    std::copy(std::begin(present.inserts), std::end(present.inserts), next->inserts);
    std::copy(std::begin(present.routes), std::end(present.routes), next->routes);
    next->effectShape = present.effectShape;
    next->effectsBuilt = present.effectsBuilt;
    for (int k = 0; withRecords && k < kNumExternalModulators; ++k)
        if (!next->noteTimeModulation[k].copyFrom(present.noteTimeModulation[k]))
            return nullptr;
    // The source masks are not copied but derived again from the settings, so a change made to the
    // external modulators before the copy is already in them.
    noteSourceModulators(*next);
    return next;
}

// Sorts the external modulators by source into bit masks, where bit k stands for external
// modulator k. If modulators 0 and 2 both follow pitch bend, that mask is binary 101, which is 5.
void Group::noteSourceModulators(GroupRuntimeSet& set) const noexcept
{
    // The bits are only ever added below, so the masks must start from zero or a source that was
    // changed would keep its old bit.
    std::fill(std::begin(set.sourceModulators), std::end(set.sourceModulators), 0u);
    set.controllerModulators = 0;
    for (int k = 0; k < kNumExternalModulators; ++k) {
        const uint8_t number = relaxedLoad(externalModulators[k].ccNumber);
        switch (relaxedLoad(externalModulators[k].source)) {
        case kSourceMidiCC:
            if (number < 128) { // a MIDI controller's number
                set.controllerModulators |= 1u << k;
                // A number is written only together with its bit in controllerModulators; where
                // the bit is clear, the entry may be left from earlier and means nothing.
                set.controllerNumbers[k] = number;
            }
            break;
        case kSourcePitchBend: set.sourceModulators[kContinuousPitchBend] |= 1u << k; break;
        case kSourceMonoAfterTouch: set.sourceModulators[kContinuousPressure] |= 1u << k; break;
        case kSourcePolyAfterTouch: set.sourceModulators[kContinuousPolyPressure] |= 1u << k; break;
        default: break;
        }
    }
}

// Refills the set's copies of the routes from the settings, loading each field relaxed. The set
// numbers all modulators in one row, internal ones first, so k equal to kNumInternalModulators is
// external modulator 0.
void Group::captureRoutes(GroupRuntimeSet& set) const noexcept
{
    noteSourceModulators(set);
    for (int k = 0; k < kNumModulators; ++k) {
        // The cast gives both arms the common base type; the two modulator classes could not
        // otherwise meet in one conditional expression.
        const ModulatorRoutes& settings = k < kNumInternalModulators
                                              ? static_cast<const ModulatorRoutes&>(internalModulators[k])
                                              : externalModulators[k - kNumInternalModulators];
        ModulatorRoutes& copy = set.routes[k];
        // The clamped count lets a reader loop up to it without leaving the route array, whatever
        // the settings hold.
        copy.routeCount = std::clamp<int32_t>(relaxedLoad(settings.routeCount), 0, kMaxModulationRoutes);
        copy.bypass = relaxedLoad(settings.bypass);
        for (int r = 0; r < kMaxModulationRoutes; ++r) {
            const ModulationRoute& route = settings.routes[r];
            copy.routes[r] = {relaxedLoad(route.target), relaxedLoad(route.targetModIdx), relaxedLoad(route.intensity)};
        }
    }
}

// Publishes next and passes the old set to the services instead of deleting it here, since another
// thread may still be using it. A null next, as copyRuntime returns on failure, leaves the current
// set in place.
void Group::replaceRuntime(std::unique_ptr<GroupRuntimeSet> next, ModelServices& services)
{
    if (next)
        services.retireGroupRuntime(publishRuntime(std::move(next)));
}

void Group::setDefaults()
{
    setDefaultSettings();
    setDefaultModulatorSettings();
}

void Group::setDefaultSettings()
{
    name = String("default group");
    volume = 0.5f;
    pan = 0.5f;
    tune = 1.0f;
    voiceGroup = -1;
    midiChannel = 0;
    output = 0;
    keyTracking = 1;
    reverse = 0;
    releaseTrigger = 0;
    releaseTriggerNoteMonophonic = 1;
    rlsTrigCounter = 0;
    lastKey = -1;
    for (StartCriteria& c : startCriteria)
        c.reset();
    // Must come after the criteria are reset, because the flag is computed from their modes.
    noteControllerCriteria();
    sendLevels.reset();
    for (uint8_t& count : sendModulationCount)
        count = 0;
    sendFlag = 0;
    compressor.reset();
    inverter.reset();
    lofi.reset();
    shaper.reset();
    stereo.reset();
    distortion.reset();
    filter.reset(kFilterNone);
    grain.reset();
    playPosOffset.reset();
    loopOffset.reset();
}

void Group::setDefaultModulatorSettings()
{
    for (InternalModulator& m : internalModulators)
        m.setDefaults();
    for (ExternalModulator& m : externalModulators)
        m.setDefaults();
}

void Group::setDefaultModulators(ModelServices& services)
{
    setDefaultModulatorSettings();
    // The records go with a new set: a note start may still be reading the
    // present one, tables included.
    const GroupRuntimeSet& present = runtime();
    // When no record has a source or a table there is nothing to clear, and the work of copying
    // and publishing a set is saved.
    const bool empty = std::all_of(std::begin(present.noteTimeModulation), std::end(present.noteTimeModulation),
                                   [](const NoteTimeModulation& record) {
                                       return record.source == kSourceNone && !record.table.load();
                                   });
    if (empty)
        return;
    // Copying without the records is what clears them: the new set starts with its own defaults
    // and takes over everything else.
    replaceRuntime(copyRuntime(false), services);
}

// Gives the first three external modulators a usual set-up: velocity to volume, key position to
// filter cutoff and pitch bend to pitch. Each gets exactly one route; the modulators after them
// stay as they are.
void Group::setDefaultExternalModulators()
{
    struct Standard {
        uint8_t source;
        int16_t target;
        float intensity;
        float delay; // negative: unchanged
    };
    const Standard standard[3] = {
        {kSourceVelocity, kTargetVolume, 1.0f, -1.0f},
        {kSourceKeyPos, kTargetFilterCutoff, 0.25f, -1.0f},
        {kSourcePitchBend, kTargetPitch, 1.0f / 6.0f, 250.0f},
    };
    for (int i = 0; i < 3; ++i) {
        ExternalModulator& m = externalModulators[i];
        // The old routes are saved before they are overwritten, because the recount below has to
        // take them off the send counters.
        const ModulatorRoutes before = m;
        m.enabled = true;
        m.source = standard[i].source;
        m.routeCount = 1;
        m.routes[0].target = standard[i].target;
        m.routes[0].intensity = standard[i].intensity;
        if (standard[i].delay >= 0.0f)
            m.delay = standard[i].delay;
        recountSendTargets(before, m);
    }
}

// Derives the name of a copy by counting up a number that follows '#' at the end. "Pad" gives "Pad
// #1", "Pad #9" gives "Pad #10" and a bare "Pad #" gives "Pad #1". Digits without the sign belong
// to the name, so "Pad 7" gives "Pad 7 #1".
String Group::copyName(const String& source)
{
    std::string text = source.c_str();
    if (text.size() > kMaxGroupNameLength)
        text.resize(kMaxGroupNameLength);
    size_t digitsStart = text.size();
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    while (digitsStart > 0 && std::isdigit(static_cast<unsigned char>(text[digitsStart - 1])))
        --digitsStart;
    if (digitsStart > 0 && text[digitsStart - 1] == '#')
        text = text.substr(0, digitsStart) + incremented(text.substr(digitsStart));
    else
        text += " #1";
    return String(text.c_str());
}

// Copies the sound settings, start criteria, send levels and modulators, and derives a new name.
// Voice group, MIDI channel, output, reverse and the release trigger fields keep the values of
// this group. The run-time set is not touched here.
void Group::copySettingsFrom(const Group& source)
{
    // Without this test, copying a group onto itself would still change its name.
    if (&source == this)
        return;
    name = copyName(source.name);
    tune = source.tune;
    volume = source.volume;
    pan = source.pan;
    keyTracking = source.keyTracking;
    playPosOffset = source.playPosOffset;
    loopOffset = source.loopOffset;
    filter = source.filter;
    // The criteria are stored field by field with relaxed atomics, matching the relaxed loads in
    // evaluateStartCriteria.
    for (int i = 0; i < kNumStartCriteria; ++i)
        relaxedAssign(startCriteria[i], source.startCriteria[i]);
    noteControllerCriteria();
    grain = source.grain;
    compressor = source.compressor;
    inverter = source.inverter;
    lofi = source.lofi;
    shaper = source.shaper;
    stereo = source.stereo;
    distortion = source.distortion;
    sendLevels = source.sendLevels;
    for (int i = 0; i < kNumInternalModulators; ++i)
        internalModulators[i] = source.internalModulators[i];
    for (int i = 0; i < kNumExternalModulators; ++i)
        externalModulators[i] = source.externalModulators[i];
    // The counters follow the copied routes, so the send modes see them.
    recountAllSendTargets();
}

bool Group::usesTempoSync() const
{
    for (const InternalModulator& m : internalModulators) {
        if (m.usesTempoSync())
            return true;
    }
    return grain.noteValue_speed.sync || playPosOffset.noteValue_offset.sync
        || loopOffset.noteValue_offsetLoopStart.sync || loopOffset.noteValue_offsetLoopLength.sync;
}

// Tells how many modulators before k are alike to it. If 0, 2 and 3 are alike, 3 has ordinal 2.
// Together with findInternalModulatorLike this finds the counterpart in another group even when it
// sits at a different index. Returns -1 for an index out of range.
int Group::internalModulatorOrdinal(int k) const
{
    if (k < 0 || k >= kNumInternalModulators)
        return -1;
    int n = 0;
    for (int i = 0; i < k; ++i)
        n += internalModulators[i].isAlike(internalModulators[k]);
    return n;
}

int Group::externalModulatorOrdinal(int k) const
{
    if (k < 0 || k >= kNumExternalModulators)
        return -1;
    int n = 0;
    for (int i = 0; i < k; ++i)
        n += externalModulators[i].isAlike(externalModulators[k]);
    return n;
}

int Group::findInternalModulatorLike(const Group& other, int k, int ordinal) const
{
    if (k < 0 || k >= kNumInternalModulators || ordinal < 0)
        return -1;
    const InternalModulator& wanted = other.internalModulators[k];
    int seen = 0;
    for (int j = 0; j < kNumInternalModulators; ++j) {
        // The counter moves only on a match, since && skips the right side otherwise. For ordinal
        // 1 the first match compares 0 and raises seen to 1, and the second match is returned.
        if (internalModulators[j].isAlike(wanted) && seen++ == ordinal)
            return j;
    }
    return -1;
}

int Group::findExternalModulatorLike(const ExternalModulator& wanted, int ordinal) const
{
    if (ordinal < 0)
        return -1;
    int seen = 0;
    for (int j = 0; j < kNumExternalModulators; ++j) {
        if (externalModulators[j].isAlike(wanted) && seen++ == ordinal)
            return j;
    }
    return -1;
}

namespace {

template <class T>
void swapHolders(ModuleHolder<T>& a, ModuleHolder<T>& b)
{
    ModuleHolder<T> spare;
    // The order matters: a's content goes to the spare before a takes over b's, and b is refilled
    // last.
    spare.adoptFrom(a);
    a.adoptFrom(b);
    b.adoptFrom(spare);
}

// Maps an index to its place after the exchange. For 1 and 4, index 1 becomes 4, 4 becomes 1 and 2
// stays 2.
int swappedIndex(int index, int a, int b)
{
    return index == a ? b : index == b ? a : index;
}

void swapRouteTargets(ModulatorRoutes& m, int a, int b)
{
    // Goes through every route slot, not just the active ones, so a slot that becomes active later
    // still names the right modulator.
    for (ModulationRoute& route : m.routes) {
        if (targetAddressesModulator(route.target))
            route.targetModIdx = static_cast<int16_t>(swappedIndex(route.targetModIdx, a, b));
    }
}

// A record whose target names no modulator holds 0 there, which is no index.
void swapRecordTarget(NoteTimeModulation& record, int a, int b)
{
    if (targetAddressesModulator(record.target))
        record.targetModulator = static_cast<uint8_t>(swappedIndex(record.targetModulator, a, b));
}

} // namespace

// Exchanges two internal modulators with all that belongs to them, and redirects whatever refers
// to them by index, so each reference still reaches the same modulator. Invalid or equal indices
// do nothing.
void Group::swapInternalModulators(int a, int b, ModelServices& services)
{
    if (a < 0 || b < 0 || a >= kNumInternalModulators || b >= kNumInternalModulators || a == b)
        return;
    std::swap(internalModulators[a], internalModulators[b]);
    swapHolders(modulatorHolders[a], modulatorHolders[b]);
    // Runs over all internal modulators, the two exchanged ones included, as their own routes may
    // point at each other. For the cross-sync type, modIdx is also an index of an internal
    // modulator and has to follow.
    for (InternalModulator& m : internalModulators) {
        swapRouteTargets(m, a, b);
        if (m.modulatorType == kModulatorXSync)
            m.modIdx = swappedIndex(m.modIdx, a, b);
    }
    for (ExternalModulator& m : externalModulators)
        swapRouteTargets(m, a, b);
    automation.swapModulatorIndices(ModulatorFamily::Internal, a, b);
    // The objects change places in a new set; a note start may be reading
    // the present one. Its routes and note-time records are copies that
    // only a rebuild refills, so their modulator indices follow here.
    if (std::unique_ptr<GroupRuntimeSet> next = copyRuntime()) {
        std::swap(next->modulators[a], next->modulators[b]);
        std::swap(next->routes[a], next->routes[b]);
        for (ModulatorRoutes& routes : next->routes)
            swapRouteTargets(routes, a, b);
        for (NoteTimeModulation& record : next->noteTimeModulation)
            swapRecordTarget(record, a, b);
        replaceRuntime(std::move(next), services);
    }
}

// Exchanges two external modulators. No route needs redirecting, because the modulator index in a
// route refers to internal modulators, as the range test in targetModulatorKind shows.
void Group::swapExternalModulators(int a, int b, ModelServices& services)
{
    if (a < 0 || b < 0 || a >= kNumExternalModulators || b >= kNumExternalModulators || a == b)
        return;
    std::swap(externalModulators[a], externalModulators[b]);
    swapHolders(modulatorHolders[kNumInternalModulators + a], modulatorHolders[kNumInternalModulators + b]);
    automation.swapModulatorIndices(ModulatorFamily::External, a, b);
    // The objects and records change places in a new set; a note start may
    // be reading the present one.
    if (std::unique_ptr<GroupRuntimeSet> next = copyRuntime()) {
        // Objects and routes lie in the common row, hence the offset, while the note-time records
        // exist for external modulators only and are indexed directly. The source masks already
        // fit the new order, since copyRuntime derived them from the exchanged settings.
        std::swap(next->modulators[kNumInternalModulators + a], next->modulators[kNumInternalModulators + b]);
        std::swap(next->routes[kNumInternalModulators + a], next->routes[kNumInternalModulators + b]);
        std::swap(next->noteTimeModulation[a], next->noteTimeModulation[b]);
        replaceRuntime(std::move(next), services);
    }
}

// Joins the stored results of the active criteria strictly from left to right, with no precedence.
// True OR false AND false is taken as (true OR false) AND false, which is false. A group with no
// active criterion may start.
bool Group::evaluateStartCriteria() const
{
    int first = 0;
    while (first < kNumStartCriteria && !startCriteria[first].isActive())
        ++first;
    if (first == kNumStartCriteria)
        return true;
    bool result = relaxedLoad(startCriteria[first].result) != 0;
    int32_t link = relaxedLoad(startCriteria[first].nextCriteria);
    for (int i = first + 1; i < kNumStartCriteria; ++i) {
        const StartCriteria& c = startCriteria[i];
        if (!c.isActive())
            continue;
        const bool r = relaxedLoad(c.result) != 0;
        switch (link) {
        case kLinkAnd:
            result = result && r;
            break;
        case kLinkOr:
            result = result || r;
            break;
        case kLinkAndNot:
            result = result && !r;
            break;
        default:
            break;
        }
        // Each criterion holds the link to the next active one. An inactive criterion is skipped
        // before this line, so its own link has no effect.
        link = relaxedLoad(c.nextCriteria);
    }
    return result;
}

// Closes the gaps between active criteria and keeps their order. With slots empty, A, empty, B,
// the first shift gives A, empty, B and the second gives A, B. The search starts afresh after each
// shift, until no active slot follows an inactive one.
void Group::compactStartCriteria()
{
    bool moved = true;
    while (moved) {
        moved = false;
        for (int i = 1; i < kNumStartCriteria; ++i) {
            if (startCriteria[i].isActive() && !startCriteria[i - 1].isActive()) {
                for (int j = i; j < kNumStartCriteria; ++j)
                    relaxedAssign(startCriteria[j - 1], startCriteria[j]);
                // After the shift the last slot still holds what was also copied to the one before
                // it; switching it off keeps that criterion from counting twice.
                relaxedStore<int32_t>(startCriteria[kNumStartCriteria - 1].mode, kStartInactive);
                moved = true;
                break;
            }
        }
    }
    noteControllerCriteria();
}

namespace {

template <class... Fields>
void assignFields(StartCriteria& to, const StartCriteria& from, Fields... fields) noexcept
{
    (relaxedStore(to.*fields, relaxedLoad(from.*fields)), ...);
}

// A field added to the record needs its place below.
static_assert(sizeof(StartCriteria) == 48);

} // namespace

// Copies one field at a time, each with its own relaxed load and store. A reader on another thread
// sees no torn field, but may meet new and old fields side by side while the copy runs.
void relaxedAssign(StartCriteria& to, const StartCriteria& from) noexcept
{
    using S = StartCriteria;
    assignFields(to, from, &S::mode, &S::key_min, &S::key_max, &S::controller, &S::cc_min, &S::cc_max,
                 &S::sliceZoneIdx, &S::sliceZoneSliceIdx, &S::sequencerOnly, &S::cycleClass, &S::nextCriteria,
                 &S::result, &S::controllerSeen, &S::keySeen);
}

StartCriteria relaxedCopy(const StartCriteria& from) noexcept
{
    StartCriteria to;
    relaxedAssign(to, from);
    return to;
}

// Reduces the criteria to one flag that tells whether any of them waits for a controller. It has
// to be called after a change to a mode, or the flag no longer matches.
void Group::noteControllerCriteria()
{
    bool any = false;
    for (const StartCriteria& c : startCriteria)
        any = any || relaxedLoad(c.mode) == kStartOnController;
    controllerCriteria = any ? 1 : 0;
}

void Group::setSampleRate(float rate, ModelServices& services)
{
    // The rate is stored first, so that the rebuild finds the new value in the group.
    sampleRate = rate;
    services.rebuildGroup(*this, kWholeGroup);
}

// Returns the run-time kind of the internal modulator whose intensity this route changes. The
// result is 0 when the route has another target or its index is out of range.
int32_t Group::targetModulatorKind(const ModulationRoute& route) const
{
    if (route.target != kTargetIntensity && route.target != kTargetIntensityUpper)
        return 0;
    if (route.targetModIdx < 0 || route.targetModIdx >= kNumInternalModulators)
        return 0;
    return modulatorHolders[route.targetModIdx].kind();
}

namespace {

// Run-time LFO kinds that share a buffer when they run without retrigger:
// random, multi-waveform and rectangle.
bool needsSharedBufferKind(int32_t kind)
{
    return kind >= 1 && kind <= 3;
}

} // namespace

// Answers in advance whether setModulatorRetrigger with the same arguments would have to obtain a
// shared buffer. It changes nothing itself; with retrigger on, or for a kind that shares no
// buffer, the answer is false.
bool Group::modulatorNeedsBuffer(int k, bool retrigger, ModelServices& services) const
{
    if (k < 0 || k >= kNumInternalModulators || retrigger)
        return false;
    if (!needsSharedBufferKind(modulatorHolders[k].kind()))
        return false;
    return !services.modulatorHasSharedBuffer(*this, k);
}

void Group::setModulatorRetrigger(int k, bool retrigger, ModelServices& services)
{
    if (k < 0 || k >= kNumInternalModulators)
        return;
    // The buffer is requested before the flag is cleared, so the setting does not announce a
    // free-running modulator before its buffer has been asked for.
    if (!retrigger && needsSharedBufferKind(modulatorHolders[k].kind()))
        services.ensureModulatorSharedBuffer(*this, k);
    internalModulators[k].retrigger = retrigger;
}

// Sets the reference length of the four synced times. A value below 1e-9 counts as unset: with 0
// stored, a length of 2000 is taken over, and a later 3000 is ignored unless force is given. Only
// a change to the grain speed triggers a rebuild, and only if services are passed.
void Group::extendTimeRanges(float lengthMs, bool force, ModelServices* rebuild)
{
    NoteValue& speed = grain.noteValue_speed;
    if (speed.referenceMs < 1e-9f || force) {
        speed.referenceMs = lengthMs;
        if (rebuild)
            rebuild->rebuildGroup(*this, kGroupPlaybackEngine);
    }
    NoteValue* others[3] = {&playPosOffset.noteValue_offset, &loopOffset.noteValue_offsetLoopStart,
                            &loopOffset.noteValue_offsetLoopLength};
    for (NoteValue* nv : others) {
        if (nv->referenceMs < 1e-9f || force)
            nv->referenceMs = lengthMs;
    }
}

// Updates the counters for one edited modulator: before must be a copy taken ahead of the edit. If
// it had two routes to a send and now has one, a count of 2 goes to 0 and then to 1.
void Group::recountSendTargets(const ModulatorRoutes& before, const ModulatorRoutes& after)
{
    countSendTargets(sendModulationCount, before, -1);
    countSendTargets(sendModulationCount, after, +1);
}

// Counts from zero over all modulators, for use when they were replaced as a whole and there are
// no earlier routes to subtract.
void Group::recountAllSendTargets()
{
    for (uint8_t& count : sendModulationCount)
        std::atomic_ref<uint8_t>(count).store(0, std::memory_order_relaxed);
    for (const InternalModulator& m : internalModulators)
        countSendTargets(sendModulationCount, m, +1);
    for (const ExternalModulator& m : externalModulators)
        countSendTargets(sendModulationCount, m, +1);
}

// Maps an effect number to the place in the chain stored in its settings, so callers can treat all
// inserts alike. Returns null for kInsertNone and for unknown numbers.
const int32_t* Group::insertOrder(int kind) const
{
    switch (kind) {
    case kInsertCompressor:
        return &compressor.executionOrder;
    case kInsertInverter:
        return &inverter.executionOrder;
    case kInsertShaper:
        return &shaper.executionOrder;
    case kInsertFilter:
        return &filter.executionOrder;
    case kInsertLofi:
        return &lofi.executionOrder;
    case kInsertStereo:
        return &stereo.executionOrder;
    case kInsertDistortion:
        return &distortion.executionOrder;
    default:
        return nullptr;
    }
}

int32_t* Group::insertOrder(int kind)
{
    // Casting the const away is allowed here, because this overload is called on a group that is
    // not const.
    return const_cast<int32_t*>(static_cast<const Group*>(this)->insertOrder(kind));
}

// Takes an effect out of the chain and moves the later ones up. With orders 1, 2 and 3, removing
// the second sets it to 0 and turns 3 into 2.
void Group::removeInsertEffect(int kind)
{
    int32_t* order = insertOrder(kind);
    if (!order)
        return;
    // The old place is read before it is cleared, as it decides which effects move. A value below
    // 1 means the effect was not in the chain, so there is no gap to close.
    const int32_t old = *order;
    *order = 0;
    if (kind == kInsertFilter)
        filter.type = kFilterNone;
    if (old < 1)
        return;
    // Each kind in this range has a case in insertOrder, so the pointer is not null. The removed
    // effect now has 0 and is passed over, as are effects ahead of it.
    for (int k = kInsertCompressor; k <= kInsertDistortion; ++k) {
        int32_t* other = insertOrder(k);
        if (*other > old && *other <= kNumInsertEffects)
            --*other;
    }
}

bool Group::enablePlayPosOffset(bool on, Sample* sample)
{
    if (!on) {
        playPosOffset.snapToZero = 0;
        return false;
    }
    if (!sample)
        return true;
    const bool has = sample->ensureZeroCrossings();
    // Snapping follows what the sample reports, not just the wish: if it has no zero crossings to
    // offer, the flag stays off and the caller gets false.
    playPosOffset.snapToZero = has;
    return has;
}

// Works like enablePlayPosOffset but on the loop's own flag, so the two offsets can be snapped
// independently.
bool Group::enableLoopOffset(bool on, Sample* sample)
{
    if (!on) {
        loopOffset.snapToZero = 0;
        return false;
    }
    if (!sample)
        return true;
    const bool has = sample->ensureZeroCrossings();
    loopOffset.snapToZero = has;
    return has;
}
