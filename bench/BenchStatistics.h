#pragma once

// Figures over the times of a benchmark's rounds or blocks, and the clock
// they are taken with.

#include <algorithm>
#include <ctime>
#include <vector>

// CPU time of the calling thread in nanoseconds: other work on a shared
// machine does not count.
inline double threadCpuNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

inline double threadCpuMicroseconds()
{
    return threadCpuNanoseconds() * 1e-3;
}

// The median of values (0 for none); takes a copy, which it reorders.
inline double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The least of values (0 for none).
inline double leastOf(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}
