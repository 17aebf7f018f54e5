// Feeds arbitrary text/uri-list data, as a drag source offers it, to the
// reader of dropped files' names.
#include "platform/UriList.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& path : platform::filePathsOfUriList(text, "localhost.example"))
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
            std::abort();
    return 0;
}
