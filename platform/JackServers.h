#pragma once

#include <string>
#include <vector>

namespace platform {

// Where JACK keeps a socket per server, named jack_<server>_<uid>_0.
constexpr const char* kJackSocketFolder = "/dev/shm";

// Names of the JACK servers of this user whose sockets exist and take a
// connection, sorted: a server that ended without cleaning up leaves its
// socket, which is not listed.
std::vector<std::string> runningJackServers(const std::string& socketFolder = kJackSocketFolder);

// The server a JACK client reaches without naming one: JACK_DEFAULT_SERVER,
// else "default". PipeWire's JACK service, for one, keeps no socket where
// runningJackServers looks.
std::string defaultJackServer();

// The servers to offer: the default server first where it runs (the one
// every JACK client joins; found by its socket, or when a client can
// connect to it without starting one), then the others by name.
std::vector<std::string> reachableJackServers(const std::string& socketFolder = kJackSocketFolder);

} // namespace platform
