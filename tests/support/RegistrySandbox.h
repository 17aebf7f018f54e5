#pragma once

#include "TempDir.h"

#include <string>

// Points the registry's two hives at a fresh temporary folder for the
// lifetime of the object, and at no folder at all afterwards, so tests never
// touch the real settings.
class RegistrySandbox {
public:
    explicit RegistrySandbox(bool machineReadOnly = false);
    ~RegistrySandbox();
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    // Drops what the registry holds in memory and reads the hive files
    // again, as a new process would.
    void restart(bool machineReadOnly = false);

    std::string userFolder() const { return mDir.file("user"); }
    std::string machineFolder() const { return mDir.file("machine"); }
    std::string userFile() const { return userFolder() + "/user.reg"; }
    std::string machineFile() const { return machineFolder() + "/machine.reg"; }

private:
    TempDir mDir;
};
