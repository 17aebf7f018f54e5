#include "Engine/Edit/EditLock.h"

#include "Engine/Core/Engine.h"

#include <utility>

EditLock& EditLock::operator=(EditLock&& other) noexcept
{
    if (this != &other) {
        release();
        mEngine = std::exchange(other.mEngine, nullptr);
        mHeld = std::exchange(other.mHeld, false);
    }
    return *this;
}

void EditLock::release()
{
    // A suspend that timed out is paired with its resume as much as one
    // that held: the engine's request stays set until then.
    if (Engine* engine = std::exchange(mEngine, nullptr))
        engine->resume();
    mHeld = false;
}
