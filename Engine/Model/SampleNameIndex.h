#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

class Sample;
class Zone;

// The names by which the samples of an instrument's zones clash, so that the
// conflict check of one zone looks up its name instead of walking every
// other zone.
class SampleNameIndex {
public:
    // The zone now plays sample, which clashes by key (empty: by nothing).
    void set(const Zone* zone, const Sample* sample, std::string_view key);
    bool contains(const Zone* zone) const { return mEntries.count(zone) != 0; }
    void clear();
    // Some zone plays another sample than this one that clashes by key.
    bool heldByOtherSample(std::string_view key, const Sample* sample) const;

private:
    struct Entry {
        const Sample* sample = nullptr;
        std::string key;
    };
    void drop(const Entry& entry);

    std::unordered_map<const Zone*, Entry> mEntries;
    // key -> the samples that clash by it -> how many zones play each
    std::unordered_map<std::string, std::unordered_map<const Sample*, int>> mHolders;
};
