/*
 * Parses numbers from text the same way under any global locale; the "C" locale object is made on
 * first use, shared by later calls and kept until the process ends.
 */
#include "gp/CLocale.h"

#include <cstdlib>

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

double parseDouble(const char* text)
{
    return text ? strtod_l(text, nullptr, cLocale()) : 0.0;
}

int parseInt(const char* text)
{
    // Digits are locale-independent; atoi semantics with a clamp instead of UB.
    if (!text)
        return 0;
    long long value = strtoll(text, nullptr, 10);
    if (value > 2147483647LL)
        return 2147483647;
    if (value < -2147483647LL - 1)
        return -2147483647 - 1;
    return static_cast<int>(value);
}

