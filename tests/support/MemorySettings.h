#pragma once

#include "gp/SettingsStore.h"

#include <functional>
#include <map>
#include <string>

// A settings store in memory: words (flags and integers) and texts that a
// test puts in or the code writes; everything else reads as absent.
class MemorySettings : public SettingsStoreBase {
public:
    // Looked up by the caller's name as it is, without a text made for it.
    std::map<std::string, int32_t, std::less<>> ints;
    std::map<std::string, std::string, std::less<>> texts;

    bool readFloat(const char*, float d, float& out, SettingsScope) override { return out = d, false; }
    bool readBool(const char* name, int32_t d, int32_t& out, SettingsScope scope) override
    {
        return readInt(name, d, out, scope);
    }
    bool readInt(const char* name, int32_t d, int32_t& out, SettingsScope) override
    {
        auto it = ints.find(name);
        out = it == ints.end() ? d : it->second;
        return it != ints.end();
    }
    bool readString(const char* name, const char* d, std::string& out, SettingsScope) override
    {
        auto it = texts.find(name);
        out = it == texts.end() ? d : it->second;
        return it != texts.end();
    }
    bool writeFloat(const char*, float, int) override { return true; }
    bool writeBool(const char* name, int32_t value, int) override { return writeInt(name, value, 0); }
    bool writeInt(const char* name, int32_t value, int) override { return store(ints, name, value); }
    bool writeString(const char* name, const std::string& value, int) override { return store(texts, name, value); }
    bool deleteValue(const char*, int) override { return true; }
    bool deleteKey(const char*, int) override { return true; }
    int reservedQuery(int32_t) override { return 0; }
    int flush() override { return 0; }

private:
    template <class Map, class Value>
    static bool store(Map& map, const char* name, const Value& value)
    {
        if (auto it = map.find(name); it != map.end())
            it->second = value;
        else
            map.emplace(name, value);
        return true;
    }
};
