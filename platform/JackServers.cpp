#include "platform/JackServers.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// JACK keeps one socket per server in its folder, named
// jack_<server>_<uid>_0; server names may hold underscores themselves.
constexpr const char* kJackFolder = "/dev/shm";

} // namespace

std::vector<std::string> runningJackServers()
{
    std::vector<std::string> names;
    DIR* dir = opendir(kJackFolder);
    if (!dir)
        return names;
    std::string suffix = "_";
    suffix += std::to_string(getuid());
    suffix += "_0";
    const std::string prefix = "jack_";
    while (dirent* entry = readdir(dir)) {
        std::string file = entry->d_name;
        if (file.size() <= prefix.size() + suffix.size() || file.compare(0, prefix.size(), prefix) != 0
            || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        struct stat info {};
        std::string path = kJackFolder;
        path += '/';
        path += file;
        if (stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        names.push_back(file.substr(prefix.size(), file.size() - prefix.size() - suffix.size()));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace platform
