#include "Engine/Edit/EngineHost.h"

std::unique_ptr<EngineHost> EngineHost::create(int sampleRate, EngineStartResult* result)
{
    std::unique_ptr<Engine> engine = Engine::create(sampleRate, result);
    return engine ? std::make_unique<EngineHost>(std::move(engine)) : nullptr;
}

EngineHost::EngineHost(std::unique_ptr<Engine> engine)
    : mEngine(std::move(engine)), mEditor(std::make_unique<EngineEditor>(*mEngine))
{
}

EngineHost::~EngineHost()
{
    mEditor.reset();
}

bool EngineHost::runUpkeep()
{
    // A load builds the groups it brings itself; what the render marked
    // meanwhile is still marked at the next call.
    if (mEditor->patchFiles().loadInProgress())
        return false;
    const bool due = mEngine->upkeepDue();
    mEditor->runDeferredRefreshes();
    mEditor->tellDroppedNotes();
    return due;
}
