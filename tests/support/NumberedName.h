#pragma once

#include <string>

// prefix followed by n in decimal ("n7"). Written as an append: GCC 12 at
// -O2 warns falsely about "literal" + std::to_string(n).
inline std::string numberedName(const char* prefix, long long n)
{
    std::string name(prefix);
    name += std::to_string(n);
    return name;
}
