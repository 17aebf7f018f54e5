#include "platform/JackServers.h"

#include "platform/LibraryMessages.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <dirent.h>
#include <jack/jack.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The paths of the sockets that listen for connections, as the kernel lists
// them; nullopt when the list cannot be read. A server that crashed leaves
// its socket file behind, with no listening socket on it. Read rather than
// tried, so that no server sees a connection that asks nothing.
std::optional<std::set<std::string>> listeningSockets()
{
    std::ifstream list("/proc/net/unix");
    if (!list)
        return std::nullopt;
    std::set<std::string> paths;
    std::string line;
    std::getline(list, line); // the heading
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, inode, path;
        constexpr unsigned long kAcceptsConnections = 0x10000;
        if (!(fields >> slot >> refs >> protocol >> flags >> type >> state >> inode)
            || (std::strtoul(flags.c_str(), nullptr, 16) & kAcceptsConnections) == 0)
            continue;
        // The path is the rest of the line, spaces and all.
        std::getline(fields >> std::ws, path);
        paths.insert(path);
    }
    return paths;
}

} // namespace

std::vector<std::string> runningJackServers(const std::string& socketFolder)
{
    // Server names may hold underscores themselves.
    std::vector<std::string> names;
    DIR* dir = opendir(socketFolder.c_str());
    if (!dir)
        return names;
    std::string suffix = "_";
    suffix += std::to_string(getuid());
    suffix += "_0";
    const std::string prefix = "jack_";
    const std::optional<std::set<std::string>> listening = listeningSockets();
    while (dirent* entry = readdir(dir)) {
        std::string file = entry->d_name;
        if (file.size() <= prefix.size() + suffix.size() || file.compare(0, prefix.size(), prefix) != 0
            || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        struct stat info {};
        std::string path = socketFolder;
        path += '/';
        path += file;
        if (stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || (listening && !listening->count(path)))
            continue;
        names.push_back(file.substr(prefix.size(), file.size() - prefix.size() - suffix.size()));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string defaultJackServer()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name && *name ? name : "default";
}

std::vector<std::string> reachableJackServers(const std::string& socketFolder)
{
    routeLibraryMessages();
    std::vector<std::string> names = runningJackServers(socketFolder);
    const std::string server = defaultJackServer();
    if (auto found = std::find(names.begin(), names.end(), server); found != names.end()) {
        std::rotate(names.begin(), found, found + 1);
        return names;
    }
    // A server that does not run is an answer here, not an error to print.
    QuietLibraryMessages quiet;
    jack_status_t status{};
    auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    if (jack_client_t* probe = jack_client_open("gwprobe", options, &status, server.c_str())) {
        jack_client_close(probe);
        names.insert(names.begin(), server);
    }
    return names;
}

} // namespace platform
