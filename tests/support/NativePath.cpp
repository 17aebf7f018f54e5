/*
 * Both functions build a location by parsing text; nativePath fixes the style.
 */
#include "support/NativePath.h"

LocationPath nativePath(const std::string& text)
{
    return parsedPath(text.c_str(), kStyleNative);
}

LocationPath parsedPath(const char* text, int style)
{
    LocationPath path;
    path.parseNative(text, style);
    return path;
}
