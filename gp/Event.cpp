/*
 * Wraps a platform event behind an atomic pointer, which set(), reset() and the waits load on each
 * call, reporting failure while it is null.
 */
#include "gp/Event.h"

#include "platform/Threads.h"

#include <new>

Event::~Event()
{
    close();
}

void Event::create(bool manualReset, bool initiallySignalled)
{
    if (isCreated())
        return;
    mManualReset = manualReset;
    // The release store publishes the finished event together with mManualReset. A failed
    // allocation stores null, so isCreated() stays false.
    mHandle.store(new (std::nothrow) platform::Event(manualReset, initiallySignalled), std::memory_order_release);
}

void Event::close()
{
    // Swapping the pointer out first makes a second close() delete null. Other threads must have
    // stopped using the event by now.
    delete mHandle.exchange(nullptr, std::memory_order_acq_rel);
}

bool Event::set()
{
    platform::Event* event = mHandle.load(std::memory_order_acquire);
    if (!event)
        return false;
    event->set();
    return true;
}

bool Event::reset()
{
    platform::Event* event = mHandle.load(std::memory_order_acquire);
    if (!event)
        return false;
    event->reset();
    return true;
}

uint32_t Event::wait()
{
    platform::Event* event = mHandle.load(std::memory_order_acquire);
    if (!event)
        return kWaitFailed;
    event->wait(kNoTimeout);
    return kWaitSignalled;
}

bool Event::waitFor(int milliseconds)
{
    platform::Event* event = mHandle.load(std::memory_order_acquire);
    return event && event->wait(milliseconds);
}

bool Event::isSignaled()
{
    return waitFor(0);
}
