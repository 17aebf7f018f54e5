/*
 * Turns a refused critical section into an exception, so a constructed lock holds one.
 */
#include "osc/OSCLock.h"

#include "osc/OSCPacket.h"

OSCLock::OSCLock()
{
    if (!mSection.create())
        throw OSC::TError("OSC: no critical section available");
}
