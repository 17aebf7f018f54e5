/*
 * Points the platform registry at this object's user and machine folders, and at an empty location
 * on destruction.
 */
#include "RegistrySandbox.h"

#include "platform/Registry.h"

RegistrySandbox::RegistrySandbox(bool machineReadOnly)
{
    restart(machineReadOnly);
}

RegistrySandbox::~RegistrySandbox()
{
    platform::setRegistryLocation({});
}

void RegistrySandbox::restart(bool machineReadOnly)
{
    platform::setRegistryLocation({userFolder(), machineFolder(), machineReadOnly});
}
