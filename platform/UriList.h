#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The local file paths named by a text/uri-list (RFC 2483), as file managers
// offer dragged files: one URI a line, lines starting with '#' are comments.
// Only file URIs of this machine count (no host, or "localhost", or the
// name of this host); anything else, and any URI whose percent escapes are
// malformed or decode to a NUL byte, is left out.
std::vector<std::string> filePathsOfUriList(std::string_view text, std::string_view localHost = {});

} // namespace platform
