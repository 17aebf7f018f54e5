#pragma once

// Figures over the times of a benchmark's rounds or blocks.

#include <algorithm>
#include <vector>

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
