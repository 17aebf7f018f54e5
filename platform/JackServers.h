#pragma once

#include <string>
#include <vector>

namespace platform {

// Names of the JACK servers of this user whose sockets exist, sorted. A
// server that ended without cleaning up may still be listed; opening it
// then fails.
std::vector<std::string> runningJackServers();

} // namespace platform
