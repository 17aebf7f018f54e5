/*
 * Keeps two maps in step, each zone's current entry and the per-key counts of zones playing each
 * sample, so that a name check costs one lookup.
 */
#include "Engine/Model/SampleNameIndex.h"

void SampleNameIndex::set(const Zone* zone, const Sample* sample, std::string_view key)
{
    Entry& entry = mEntries[zone];
    if (entry.sample == sample && entry.key == key)
        return;
    // Reads the old sample and key, so it must run before they are overwritten.
    drop(entry);
    entry.sample = sample;
    entry.key = key;
    if (sample && !key.empty())
        ++mHolders[entry.key][sample];
}

void SampleNameIndex::clear()
{
    mEntries.clear();
    mHolders.clear();
}

bool SampleNameIndex::heldByOtherSample(std::string_view key, const Sample* sample) const
{
    const auto it = mHolders.find(std::string(key));
    if (it == mHolders.end())
        return false;
    const auto& samples = it->second;
    // count is 0 or 1: with only sample itself under the key, 1 > 1 is false; with one other
    // beside it, 2 > 1 is true.
    return samples.size() > samples.count(sample);
}

void SampleNameIndex::drop(const Entry& entry)
{
    if (!entry.sample || entry.key.empty())
        return;
    const auto it = mHolders.find(entry.key);
    if (it == mHolders.end())
        return;
    auto held = it->second.find(entry.sample);
    if (held != it->second.end() && --held->second <= 0)
        it->second.erase(held);
    if (it->second.empty())
        mHolders.erase(it);
}
