#include "support/NativePath.h"

LocationPath nativePath(const std::string& text)
{
    LocationPath path;
    path.parseNative(text.c_str(), kStyleNative);
    return path;
}
