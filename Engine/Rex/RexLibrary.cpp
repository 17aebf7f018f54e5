/*
 * Hands out the binding installed through an atomic pointer, or else a function-local static built
 * by the first call that finds none.
 */
#include "Engine/Rex/RexLibrary.h"

#include "Engine/Rex/RexSharedLibrary.h"

#include <atomic>

namespace {

std::atomic<RexLibrary*> installed{nullptr};

} // namespace

RexLibrary& rexLibrary()
{
    if (RexLibrary* library = installed.load(std::memory_order_acquire))
        return *library;
    static RexSharedLibrary shared;
    return shared;
}

void setRexLibrary(RexLibrary* library)
{
    installed.store(library, std::memory_order_release);
}
