#pragma once

#include "gp/SettingsStore.h"

#include <map>
#include <string>

// A settings store in memory: words (flags and integers) and texts that a
// test puts in or the code writes; everything else reads as absent.
class MemorySettings : public SettingsStoreBase {
public:
    std::map<std::string, int32_t> ints;
    std::map<std::string, std::string> texts;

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
    bool writeBool(const char* name, int32_t value, int) override { return ints[name] = value, true; }
    bool writeInt(const char* name, int32_t value, int) override { return ints[name] = value, true; }
    bool writeString(const char* name, const std::string& value, int) override { return texts[name] = value, true; }
    bool deleteValue(const char*, int) override { return true; }
    bool deleteKey(const char*, int) override { return true; }
    int reservedQuery(int32_t) override { return 0; }
    int flush() override { return 0; }
};
