/*
 * Sorts an instrument's automation entries by what drives them and feeds incoming values to them.
 * build makes two passes over the lists with the same tests: one counts, the other fills arrays
 * already made at full length. From then on receiveController and receiveHost find their entries
 * by range, and those that start to smooth join mMoving, which advanceSmoothing steps and thins
 * out. The receiving side is noexcept and must not allocate, so it relies on the room build
 * reserved.
 */
#include "Engine/Model/AutomationIndex.h"

#include "Engine/Model/Instrument.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// An entry is reached from its own level only: the instrument's list drives
// instrument-level entries, a group's list group-level ones.
template <class Visit>
void forEachEntry(const Instrument& instrument, Visit&& visit)
{
    const auto walk = [&](const AutomationList& list, bool groupLevel) {
        for (int i = 0; i < list.count(); ++i) {
            AutomationEntry* e = list.entryAt(i);
            // An entry lying in the instrument's list with groupIndex 2 is skipped, as is one in a
            // group's list with a negative index. Emptied slots come back null.
            if (e && (e->groupIndex >= 0) == groupLevel)
                visit(*e);
        }
    };
    walk(instrument.automation, false);
    for (int g = 0; g < instrument.numGroups; ++g)
        if (const Group* group = instrument.group(g))
            walk(group->automation, true);
}

} // namespace

std::unique_ptr<AutomationIndex> AutomationIndex::build(const Instrument& instrument)
{
    std::unique_ptr<AutomationIndex> index(new (std::nothrow) AutomationIndex);
    if (!index)
        return nullptr;
    try {
        // Counted first, so that each list is made once at its length.
        uint32_t perController[kControllers] = {};
        size_t hostCount = 0;
        forEachEntry(instrument, [&](const AutomationEntry& e) {
            if (e.sourceType == kAutomationMidiController && e.midiCC >= 0 && e.midiCC < kControllers)
                ++perController[e.midiCC];
            else if (e.sourceType == kAutomationHost)
                ++hostCount;
        });
        // Running sums turn counts into start positions: counts 2, 0, 3 for controllers 0 to 2
        // give starts 0, 2, 2, 5, so controller 1 has an empty range.
        for (int c = 0; c < kControllers; ++c)
            index->mControllerBegin[c + 1] = index->mControllerBegin[c] + perController[c];
        const size_t controllerCount = index->mControllerBegin[kControllers];
        index->mControllers.resize(controllerCount);
        index->mAll.reserve(controllerCount + hostCount);
        // No entry is listed twice in mMoving, so this capacity lets it take every entry without
        // reallocating.
        index->mMoving.reserve(controllerCount + hostCount);
        std::vector<std::pair<int32_t, AutomationEntry*>> host;
        host.reserve(hostCount);
        uint32_t next[kControllers];
        // A separate write cursor for each controller, because mControllerBegin must stay as it is
        // for lookups.
        std::copy(index->mControllerBegin, index->mControllerBegin + kControllers, next);
        // Within a controller the entries keep the lists' order.
        forEachEntry(instrument, [&](AutomationEntry& e) {
            // Must match the counting pass exactly; an entry accepted only here would be written
            // into the next controller's range.
            if (e.sourceType == kAutomationMidiController && e.midiCC >= 0 && e.midiCC < kControllers)
                index->mControllers[next[e.midiCC]++] = &e;
            else if (e.sourceType == kAutomationHost)
                host.emplace_back(e.midiCC, &e);
            else
                return;
            index->mAll.push_back(&e);
        });
        // receiveHost searches by halves and needs this order; stability keeps entries with one
        // number in list order.
        std::stable_sort(host.begin(), host.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        index->mHostIndex.reserve(hostCount);
        index->mHost.reserve(hostCount);
        for (const auto& [number, entry] : host) {
            index->mHostIndex.push_back(number);
            index->mHost.push_back(entry);
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return index;
}

void AutomationIndex::prime() noexcept
{
    // Entries that were moving under the index this one replaced, taken
    // before any value arrives so that none is listed twice.
    if (mPrimed)
        return;
    mPrimed = true;
    for (AutomationEntry* e : mAll)
        if (e->mapping.smoothingActive && mMoving.size() < mMoving.capacity())
            mMoving.push_back(e);
}

void AutomationIndex::receive(AutomationEntry& entry, float value) noexcept
{
    if (!entry.active)
        return;
    prime();
    // Read before the entry takes the value, since that may start its smoothing. An entry already
    // moving is in mMoving and must not be added again.
    const bool wasMoving = entry.mapping.smoothingActive != 0;
    if (entry.receive(value) && !wasMoving && mMoving.size() < mMoving.capacity())
        mMoving.push_back(&entry);
}

void AutomationIndex::receiveController(int number, float value) noexcept
{
    // The finite test comes before the clamp because std::clamp lets NaN through.
    if (number < 0 || number >= kControllers || !std::isfinite(value))
        return;
    value = std::clamp(value, 0.0f, 1.0f);
    for (uint32_t i = mControllerBegin[number]; i < mControllerBegin[number + 1]; ++i)
        receive(*mControllers[i], value);
}

void AutomationIndex::receiveHost(int index, float value) noexcept
{
    if (!std::isfinite(value))
        return;
    value = std::clamp(value, 0.0f, 1.0f);
    // Finds the first of a run of equal numbers. With 3, 7, 7, 9 and index 7 it starts at position
    // 1 and stops at 3; index 5 also starts at 1 but delivers nothing.
    auto it = std::lower_bound(mHostIndex.begin(), mHostIndex.end(), index);
    for (auto i = static_cast<size_t>(it - mHostIndex.begin()); i < mHostIndex.size() && mHostIndex[i] == index; ++i)
        receive(*mHost[i], value);
}

void AutomationIndex::advanceSmoothing() noexcept
{
    prime();
    size_t kept = 0;
    // Compacts in place: kept never passes the entry being read. A deactivated entry is dropped
    // with its flag cleared, so that receive lists it afresh once it is active and moves again.
    for (AutomationEntry* e : mMoving) {
        if (e->active && e->mapping.smoothingActive && e->advanceSmoothing())
            mMoving[kept++] = e;
        else if (!e->active)
            e->mapping.smoothingActive = 0;
    }
    mMoving.resize(kept);
}
