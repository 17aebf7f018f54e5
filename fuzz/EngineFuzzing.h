#pragma once

// For the harnesses that drive a whole engine: building one costs far more
// than most inputs, so the process builds one, and each input plays on a
// fresh engine made in its memory, with its voices and buffers
// (Engine::recycle). An input thus plays as it would in a process of its
// own, whatever ran before it.
//
// With GW_FUZZ_CHECK_REUSE set in the environment, each input also plays on
// an engine made for it alone, and a difference between what the two runs
// report aborts: a reproducer must find the same run.

#include "Engine/Core/Engine.h"
#include "support/engine/EngineTestPeer.h"
#include "FuzzDigest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace enginefuzz {

constexpr int kRate = 44100;

using fuzzing::Digest;

inline Engine& freshEngine()
{
    // Never destroyed: the sample memory it lives on may go first at exit.
    static auto* engine = new std::unique_ptr<Engine>;
    *engine = *engine ? EngineTestPeer::recycle(std::move(*engine), kRate) : Engine::create(kRate);
    if (!*engine)
        std::abort();
    return **engine;
}

// run(Engine&) plays the input and answers the digest of what it reported.
template <class Run>
void playInput(Run run)
{
    const uint64_t reused = run(freshEngine());
    if (!fuzzing::checkingReuse())
        return;
    std::unique_ptr<Engine> own = Engine::create(kRate);
    if (!own || run(*own) != reused)
        std::abort();
}

} // namespace enginefuzz
