#pragma once

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"

#include <memory>

// Hosts an engine: owns the Engine and its editing side, and does the work
// the render leaves to the user-interface thread between blocks. The
// program, the plug-in facade, gwRender and the tests all hold their engine
// through one of these, so that each runs the upkeep the same way.
//
// Threads: user-interface thread (or the one thread of an offline render),
// but for upkeepDue.
class EngineHost final {
public:
    // An engine at sampleRate with its editing side; null (and the reason)
    // when memory is short.
    static std::unique_ptr<EngineHost> create(int sampleRate, EngineStartResult* result = nullptr);
    // Hosts an engine made elsewhere (not null).
    explicit EngineHost(std::unique_ptr<Engine> engine);
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    Engine& engine() noexcept { return *mEngine; }
    const Engine& engine() const noexcept { return *mEngine; }
    EngineEditor& editor() noexcept { return *mEditor; }

    // The user-interface thread's upkeep, on the program's timer (an offline
    // render runs it after each block): the group rebuilds, effect builds
    // and sample reloads the render asked for (a new rate, a host's tempo, a
    // controller mapped to a setting that allocates), then the objects no
    // block sees any more are freed, and the notes the render dropped for
    // want of a voice go to their listener (EngineEditor::tellDroppedNotes).
    // While a load or save runs, which pumps the interface's loop for its
    // dialogs, the marks wait for the next call.
    // True when the render had asked for work.
    bool runUpkeep();
    // Any thread: whether the render has asked for upkeep since it last ran.
    bool upkeepDue() const noexcept { return mEngine->upkeepDue(); }

private:
    friend class EngineTestPeer;

    std::unique_ptr<Engine> mEngine;
    std::unique_ptr<EngineEditor> mEditor; // goes before its engine
};
