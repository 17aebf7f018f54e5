#pragma once

#include "gp/String.h"

#include <cstdint>
#include <string>
#include <vector>

// An instrument's player-knob labels, addressed by position.
class StringList {
public:
    // Positions beyond this are refused, so that a damaged patch cannot ask
    // for millions of labels.
    static constexpr int kMaxEntries = 4096;

    int count() const { return static_cast<int>(mItems.size()); }
    // The label at position i; null outside the list.
    const String* at(int i) const;
    void append(const String& value);
    // Sets label i, first extending the list with empty labels; false (and
    // nothing changes) for a position outside 0..kMaxEntries-1.
    bool set(int i, const String& value);
    void clear() { mItems.clear(); }

private:
    std::vector<String> mItems;
};

// A named user value of an instrument: a float, or a text.
struct UserDataEntry {
    static constexpr const char* kFloatMarker = "@FLOAT@";

    String key;
    float value = 0.0f;
    std::string text;

    bool isFloat() const { return text == kFloatMarker; }
};

// The instrument's user values in insertion order, keys unique (exact match).
class ObjectList {
public:
    int count() const { return static_cast<int>(mItems.size()); }
    const UserDataEntry* at(int i) const;
    const UserDataEntry* find(const char* key) const;
    // Sets the value of the key's entry (its text stays), or appends a float
    // entry.
    void setFloat(const char* key, float value);
    // Sets the text of the key's entry, or appends a text entry.
    void setString(const char* key, const char* text);
    void clear() { mItems.clear(); }

private:
    UserDataEntry* findEntry(const char* key);

    std::vector<UserDataEntry> mItems;
};
