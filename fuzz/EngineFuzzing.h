#pragma once

// For the harnesses that drive a whole engine: building one costs far more
// than most inputs, so the process builds one engine host, and each input
// plays on a fresh host whose engine is made in the memory of the last one,
// with its voices and buffers (EngineTestPeer::recycle). An input thus plays
// as it would in a process of its own, whatever ran before it.
//
// With GW_FUZZ_CHECK_REUSE set in the environment, each input also plays on
// an engine made for it alone, and a difference between what the two runs
// report aborts: a reproducer must find the same run.

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineHost.h"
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

inline EngineHost& freshHost()
{
    // Never destroyed: the sample memory it lives on may go first at exit.
    static auto* host = new std::unique_ptr<EngineHost>;
    *host = *host ? EngineTestPeer::recycle(std::move(*host), kRate) : EngineHost::create(kRate);
    if (!*host)
        std::abort();
    return **host;
}

// run(EngineHost&) plays the input and answers the digest of what it reported.
template <class Run>
void playInput(Run run)
{
    const uint64_t reused = run(freshHost());
    if (!fuzzing::checkingReuse())
        return;
    std::unique_ptr<EngineHost> own = EngineHost::create(kRate);
    if (!own || run(*own) != reused)
        std::abort();
}

} // namespace enginefuzz
