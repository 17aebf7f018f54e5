#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>

class Sample;
class Zone;

// A clashing name split for numbering: the stem without its trailing
// number, the number, and the extension that stays.
struct NumberedName {
    explicit NumberedName(const std::string& fileName)
    {
        const size_t dot = fileName.rfind('.');
        extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
        stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
        size_t digits = stem.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(stem[digits - 1])))
            --digits;
        // Longer digit runs than a 64-bit number holds stay part of the stem.
        if (stem.size() - digits <= 18) {
            for (size_t i = digits; i < stem.size(); ++i)
                number = number * 10 + static_cast<unsigned long long>(stem[i] - '0');
            stem.resize(digits);
        }
    }

    std::string with(unsigned long long n) const { return stem + std::to_string(n) + extension; }
    std::string family() const { return stem + '\0' + extension; }

    std::string stem;
    std::string extension;
    unsigned long long number = 0;
};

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
