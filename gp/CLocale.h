#pragma once

#include <locale.h>

// Numbers in our text files are always written and read in the "C" locale,
// whatever locale the user's session or a GUI toolkit has set.
locale_t cLocale();

// Makes the calling thread format and parse in the "C" locale for its lifetime.
class CLocaleScope {
public:
    CLocaleScope() : mPrevious(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(mPrevious); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t mPrevious;
};

// The case of ASCII letters alone, whatever the locale; other bytes unchanged.
constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// atof/atoi/sscanf-compatible parsing that ignores the global locale.
double parseDouble(const char* text);
int parseInt(const char* text);

