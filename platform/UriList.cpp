/*
 * Turns the text of a URI list, one entry per line, into local file paths. Each line is trimmed,
 * blank and '#' lines are passed over, and the rest are parsed as file URIs and percent-decoded. A
 * line that names no local file is dropped without affecting the others, so the result may be
 * empty.
 */
#include "platform/UriList.h"

#include <cctype>

namespace platform {

namespace {

int hexValue(char c)
{
    // The cast keeps tolower defined for bytes above 127, which may be negative as char. 'F' gives
    // 'f' - 'a' + 10 = 15.
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The path of one file URI, or false when the line names no local file.
bool pathOfUri(std::string_view uri, std::string_view localHost, std::string& path)
{
    constexpr std::string_view kScheme = "file:";
    if (uri.size() < kScheme.size())
        return false;
    for (size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i])
            return false;
    std::string_view rest = uri.substr(kScheme.size());
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            return false;
        const std::string_view host = rest.substr(0, slash);
        // With no localHost given, only an empty host or "localhost" is accepted.
        if (!host.empty() && host != "localhost" && (localHost.empty() || host != localHost))
            return false;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/')
        return false;
    // The caller reuses this string between lines; after a false return it may hold part of a
    // path.
    path.clear();
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        // Tested on the raw character, so an escaped "%3F" still puts a '?' in the name.
        if (c == '?' || c == '#') // a query or fragment is not part of a file's name
            break;
        if (c == '\0') // a file name can hold no NUL, raw or escaped
            return false;
        if (c != '%') {
            path.push_back(c);
            continue;
        }
        if (i + 2 >= rest.size())
            return false;
        const int high = hexValue(rest[i + 1]);
        const int low = hexValue(rest[i + 2]);
        if (high < 0 || low < 0)
            return false;
        // "%20" gives 2 * 16 + 0 = 32, a space. Decoded once only: "%2541" becomes "%41".
        const char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0')
            return false;
        path.push_back(decoded);
        i += 2;
    }
    return true;
}

} // namespace

std::vector<std::string> filePathsOfUriList(std::string_view text, std::string_view localHost)
{
    std::vector<std::string> paths;
    std::string path;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The rest of the text is taken before the line is judged, so each continue still moves
        // on.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Lines may end in CR LF; the split at LF leaves the CR here.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#')
            continue;
        if (pathOfUri(line, localHost, path))
            paths.push_back(path);
    }
    return paths;
}

} // namespace platform
