/*
 * Stands in for a settings store without keeping any state: reads copy the caller's default to out
 * and return false, while writes and deletes return true and drop what they are given.
 */
#pragma once

#include "gp/SettingsStore.h"

// A settings store that holds nothing: every read gives the default, every
// write succeeds.
class NullSettings : public SettingsStoreBase {
public:
    // The comma expression assigns the default first, then yields false, so out is set even though
    // nothing was found.
    bool readFloat(const char*, float d, float& out, SettingsScope) override { return out = d, false; }
    bool readBool(const char*, int32_t d, int32_t& out, SettingsScope) override { return out = d, false; }
    bool readInt(const char*, int32_t d, int32_t& out, SettingsScope) override { return out = d, false; }
    // The default is assigned to a std::string, so d must not be null.
    bool readString(const char*, const char* d, std::string& out, SettingsScope) override { return out = d, false; }
    bool writeFloat(const char*, float, int) override { return true; }
    bool writeBool(const char*, int32_t, int) override { return true; }
    bool writeInt(const char*, int32_t, int) override { return true; }
    bool writeString(const char*, const std::string&, int) override { return true; }
    bool deleteValue(const char*, int) override { return true; }
    bool deleteKey(const char*, int) override { return true; }
    int reservedQuery(int32_t) override { return 0; }
    int flush() override { return 0; }
};
