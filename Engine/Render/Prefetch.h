#pragma once

// Asks the processor for the cache line that holds at, for reading soon.
// Spelled as an instruction the compiler must keep: it takes its own
// prefetch for one without effect, so a function of prefetches alone counts
// as pure and its calls are dropped once it sees the body.
inline void prefetchLine(const void* at) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0)" : : "r"(at));
#else
    __builtin_prefetch(at, 0, 3);
#endif
}
