/*
 * Forwards Akai device calls to one installed access object, which is never deleted here; with
 * none installed, calls that need it answer kAkaiNoDevice, or -1 from the search by key.
 */
#include "gp/AkaiAccess.h"

#include <atomic>

namespace {

std::atomic<AkaiAccess*> installed{nullptr};

} // namespace

void setAkaiAccess(AkaiAccess* access)
{
    installed = access;
}

int akaiDeviceId(String& key, int deviceIndex)
{
    key = String("");
    // Loaded once, so the null check and the call use the same object even if another thread
    // installs a different one meanwhile.
    AkaiAccess* access = installed;
    // Index -1 succeeds with an empty key, even when no access is installed.
    if (deviceIndex == -1)
        return 0;
    if (!access)
        return kAkaiNoDevice;
    const int code = access->deviceId(key, deviceIndex);
    // Callers get no partly written key with an error code.
    if (code != 0)
        key = String("");
    return code;
}

int akaiFindDevice(const char* key)
{
    AkaiAccess* access = installed;
    return access && key ? access->findDevice(key) : -1;
}

int akaiSelectDevice(int deviceIndex)
{
    AkaiAccess* access = installed;
    return access ? access->selectDevice(deviceIndex) : kAkaiNoDevice;
}

int akaiGetVolume(int partition, int volume, AkaiLocation& location)
{
    AkaiAccess* access = installed;
    return access ? access->getVolume(partition, volume, location) : kAkaiNoDevice;
}

int akaiFindSample(const AkaiLocation& location, const char* name, AkaiSampleInfo& info)
{
    AkaiAccess* access = installed;
    return access ? access->findSample(location, name, info) : kAkaiNoDevice;
}

int akaiReadProgram(const AkaiLocation& location, const char* name, AkaiProgramInfo& info)
{
    AkaiAccess* access = installed;
    return access ? access->readProgram(location, name, info) : kAkaiNoDevice;
}
