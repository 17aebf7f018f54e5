// Editing aids of the instrument used by importers, conversions and the
// editors: crossfades, splitting and merging zones, sample-name conflicts and
// the edit selection.

#include "Engine/Model/Instrument.h"

#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

// The fields of one axis of a zone's ranges.
struct Axis {
    uint8_t Zone::*low;
    uint8_t Zone::*high;
    uint8_t Zone::*fadeLow;
    uint8_t Zone::*fadeHigh;
};

const Axis kVelocityAxis = {&Zone::lowVelocity, &Zone::highVelocity, &Zone::fadeLowVelo, &Zone::fadeHighVelo};
const Axis kKeyAxis = {&Zone::lowKey, &Zone::highKey, &Zone::fadeLowKey, &Zone::fadeHighKey};

int width(const Zone& z, const Axis& a)
{
    return std::max(0, z.*a.high - z.*a.low + 1);
}

bool isEmptyZone(const Zone& z)
{
    return z.lowKey == z.highKey + 1 && z.lowVelocity == z.highVelocity + 1;
}

bool intersects(uint8_t lowA, uint8_t highA, uint8_t lowB, uint8_t highB)
{
    return lowA <= highB && lowB <= highA;
}

// Fades together may not exceed the zone's width: the high fade gives up
// half the excess (rounded down), the low fade the rest.
void trimFades(Zone& z, const Axis& a)
{
    const int w = width(z, a);
    int low = z.*a.fadeLow;
    int high = z.*a.fadeHigh;
    const int excess = low + high - w;
    if (excess <= 0)
        return;
    high -= excess / 2;
    low -= excess - excess / 2;
    if (low < 0) {
        high += low;
        low = 0;
    }
    if (high < 0) {
        low += high;
        high = 0;
    }
    z.*a.fadeLow = static_cast<uint8_t>(std::max(low, 0));
    z.*a.fadeHigh = static_cast<uint8_t>(std::max(high, 0));
}

void raiseFade(Zone& z, uint8_t Zone::*fade, int overlap, int w)
{
    z.*fade = static_cast<uint8_t>(std::clamp(std::max<int>(z.*fade, overlap), 0, std::min(w, 255)));
}

// The trailing file element's name, without a copy; empty when the path
// does not end in a file.
std::string_view fileNameView(const LocationPath& path)
{
    if (!path.isFile())
        return {};
    return path.element(path.elementCount() - 1).name.c_str();
}

std::string fileNameOf(const LocationPath& path)
{
    return std::string(fileNameView(path));
}

bool isClashExtension(std::string_view ext)
{
    auto equalsUpper = [ext](const char* upperText) {
        const size_t n = std::strlen(upperText);
        if (ext.size() != n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            if (std::toupper(static_cast<unsigned char>(ext[i])) != upperText[i])
                return false;
        }
        return true;
    };
    return equalsUpper("AIF") || equalsUpper("AIFF") || equalsUpper("SND") || equalsUpper("WAV");
}

// The name by which samples clash: the file name without a WAV, AIF, AIFF
// or SND extension (any case); other names compare whole, case included.
std::string_view conflictKeyView(std::string_view fileName)
{
    const size_t dot = fileName.rfind('.');
    if (dot != std::string_view::npos && isClashExtension(fileName.substr(dot + 1)))
        return fileName.substr(0, dot);
    return fileName;
}

std::string conflictKey(const std::string& fileName)
{
    return std::string(conflictKeyView(fileName));
}

std::string withoutExtension(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

// A group copy takes the sound but not where and how its voices play; a zone
// split off into a group of its own must go on playing as it did.
void keepPlayingAs(Group& copy, const Group& source)
{
    copy.midiChannel = source.midiChannel;
    copy.output = source.output;
    copy.voiceGroup = source.voiceGroup;
    copy.reverse = source.reverse;
    copy.releaseTrigger = source.releaseTrigger;
    copy.releaseTriggerNoteMonophonic = source.releaseTriggerNoteMonophonic;
}

} // namespace

void Instrument::computeOverlapCrossfades(int zoneIndex, bool velocity, bool bothSides)
{
    Zone* target = zone(zoneIndex);
    if (!target)
        return;
    const Axis& a = velocity ? kVelocityAxis : kKeyAxis;
    Zone& z = *target;
    z.*a.fadeLow = 0;
    z.*a.fadeHigh = 0;
    if (isEmptyZone(z))
        return;
    for (int i = 0; i < numZones; ++i) {
        Zone& o = *zones[i];
        if (&o == &z || isEmptyZone(o))
            continue;
        if (!intersects(z.lowKey, z.highKey, o.lowKey, o.highKey)
            || !intersects(z.lowVelocity, z.highVelocity, o.lowVelocity, o.highVelocity))
            continue;
        const int zLow = z.*a.low;
        const int zHigh = z.*a.high;
        const int oLow = o.*a.low;
        const int oHigh = o.*a.high;
        if (zLow >= oLow && zLow <= oHigh) {
            const int overlap = oHigh - zLow + 1;
            raiseFade(z, a.fadeLow, overlap, width(z, a));
            if (bothSides)
                raiseFade(o, a.fadeHigh, overlap, width(o, a));
        } else if (zHigh >= oLow && zHigh <= oHigh) {
            const int overlap = zHigh - oLow + 1;
            raiseFade(z, a.fadeHigh, overlap, width(z, a));
            if (bothSides)
                raiseFade(o, a.fadeLow, overlap, width(o, a));
        }
        if (bothSides)
            trimFades(o, a);
    }
    trimFades(z, a);
}

bool Instrument::splitZonesIntoGroups(float sampleRate, float songTempo)
{
    bool moved = false;
    for (int i = 0; i < numZones; ++i) {
        Zone* z = zones[i].get();
        if (!z->selected || !z->group || z->group->numZones <= 1)
            continue;
        // With the group table full the zone stays in its group, and so do
        // the zones after it.
        Group* copy = addGroup(z->groupIdx, sampleRate, songTempo);
        if (!copy)
            break;
        keepPlayingAs(*copy, *z->group);
        --z->group->numZones;
        ++copy->numZones;
        z->group = copy;
        z->groupIdx = numGroups - 1;
        z->extendGroupTimeRanges();
        if (z->sample) {
            std::string name = withoutExtension(fileNameOf(z->sample->path));
            if (name.size() > kMaxGroupNameLength)
                name.resize(kMaxGroupNameLength);
            copy->name = String(name.c_str());
        }
        moved = true;
    }
    return moved;
}

Zone* Instrument::mergeAdjacentZone(Zone* z, bool apply)
{
    if (!z)
        return nullptr;
    for (int i = 0; i < numZones; ++i) {
        Zone* other = zones[i].get();
        ZoneRange merged;
        if (other == z || !z->canMergeWith(*other, &merged))
            continue;
        if (apply) {
            other->lowKey = merged.lowKey;
            other->highKey = merged.highKey;
            other->lowVelocity = merged.lowVelocity;
            other->highVelocity = merged.highVelocity;
        }
        return other;
    }
    return nullptr;
}

void Instrument::forgetSampleNames() const
{
    mSampleNames.clear();
    mUnindexedZones.clear();
    mSampleNamesIndexed = false;
}

void Instrument::indexSampleName(const Zone* z) const
{
    const Sample* s = z->sample;
    mSampleNames.set(z, s, s ? conflictKeyView(fileNameView(s->path)) : std::string_view());
}

bool Instrument::hasSampleNameConflict(const Zone* z) const
{
    if (!mSampleNamesIndexed) {
        for (int i = 0; i < numZones; ++i)
            indexSampleName(zones[i].get());
        mSampleNamesIndexed = true;
    } else {
        for (const Zone* added : mUnindexedZones)
            indexSampleName(added);
    }
    mUnindexedZones.clear();
    if (!z || !z->sample || z->sample->path.isEmpty())
        return false;
    // The zone asked about has just been given its sample, as a rule.
    if (mSampleNames.contains(z))
        indexSampleName(z);
    const std::string_view key = conflictKeyView(fileNameView(z->sample->path));
    return !key.empty() && mSampleNames.heldByOtherSample(key, z->sample);
}

std::vector<Instrument::ResolvedSampleName> Instrument::resolvedSampleNames() const
{
    // Each distinct sample in zone order, with the key it clashes by. Samples
    // streamed from disk are renamed too: their copies beside the patch must
    // not land on one file either.
    std::vector<ResolvedSampleName> names;
    std::unordered_set<const Sample*> listed;
    std::unordered_map<std::string, int> holders; // key -> samples holding it
    for (int i = 0; i < numZones; ++i) {
        Sample* s = zones[i]->sample;
        if (!s || !listed.insert(s).second)
            continue;
        names.push_back({s, s->path.fileName(), false});
        const std::string name = fileNameOf(names.back().name);
        if (!name.empty())
            ++holders[conflictKey(name)];
    }

    std::unordered_set<std::string> claimed;
    std::unordered_map<std::string, unsigned long long> lastNumber;
    for (ResolvedSampleName& entry : names) {
        const std::string name = fileNameOf(entry.name);
        if (name.empty())
            continue;
        const std::string key = conflictKey(name);
        if (claimed.insert(key).second)
            continue;
        // An earlier sample keeps this name: take the next numbered name
        // that no sample holds, going on from the last one given out in the
        // same family so that many clashes stay cheap.
        const NumberedName numbered(name);
        unsigned long long& last = lastNumber[numbered.family()];
        unsigned long long n = std::max(numbered.number, last);
        std::string candidate;
        std::string candidateKey;
        do {
            candidate = numbered.with(++n);
            candidateKey = conflictKey(candidate);
        } while (holders.count(candidateKey) && holders[candidateKey] > 0);
        last = n;
        --holders[key];
        ++holders[candidateKey];
        claimed.insert(candidateKey);
        entry.name = LocationPath::fromName(String(candidate.c_str()), false);
        entry.renamed = true;
    }
    return names;
}

int Instrument::resolveSampleNameConflicts()
{
    std::unordered_set<const Sample*> renamed;
    for (const ResolvedSampleName& entry : resolvedSampleNames()) {
        entry.sample->path = entry.name;
        if (entry.renamed)
            renamed.insert(entry.sample);
    }
    forgetSampleNames();
    int count = 0;
    for (int i = 0; i < numZones; ++i) {
        Zone* z = zones[i].get();
        z->sampleNameConflict = 0;
        if (z->sample && renamed.count(z->sample))
            ++count;
    }
    return count;
}

void Instrument::setEditGroup(int index)
{
    if (!group(index))
        return;
    const int previous = activeGroupIdx;
    activeGroupIdx = index;
    int selected = 0;
    for (int i = 0; i < numGroups; ++i)
        selected += groups[i]->selectedForEdit != 0;
    if (selected == 1) {
        selectOnlyGroupForEdit(index);
        return;
    }
    if (selected >= numGroups || groups[index]->selectedForEdit)
        return;
    if (Group* old = group(previous))
        old->selectedForEdit = 0;
    groups[index]->selectedForEdit = 1;
}

void Instrument::selectOnlyGroupForEdit(int index)
{
    for (int i = 0; i < numGroups; ++i)
        groups[i]->selectedForEdit = i == index ? 1 : 0;
}
