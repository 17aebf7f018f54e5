#pragma once

#include <string>

namespace platform {

// A shared library loaded at run time. Unloads itself when destroyed.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { unload(); }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the library by file name (searched as the system searches
    // libraries) or by path; false, with the reason in lastError(), when it
    // cannot be loaded. A library already loaded is unloaded first.
    bool load(const char* name);
    void unload();
    bool isLoaded() const { return mHandle != nullptr; }
    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;
    const std::string& lastError() const { return mLastError; }

private:
    void* mHandle = nullptr;
    std::string mLastError;
};

} // namespace platform
