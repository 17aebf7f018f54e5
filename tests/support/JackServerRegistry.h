#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// JACK's registry of running servers, shared by every user of the machine
// and with room for only eight. A server that dies without ending cleanly
// (killed, or taken down with a crashed test) keeps its place, and JACK
// frees a place only for a server of the same name; test servers all have
// names of their own, so their dead places pile up until no server starts.
class JackServerRegistry {
public:
    static constexpr int kPlaces = 8;
    static constexpr const char* kDefaultFile = "/dev/shm/jack-shm-registry";

    struct Place {
        pid_t pid = 0; // 0: free
        std::string server;
    };

    explicit JackServerRegistry(std::string file = kDefaultFile) : mFile(std::move(file)) {}

    // Every place, free ones with pid 0; empty when there is no registry or
    // its layout is not the one known here.
    std::vector<Place> places() const;
    // Free places; kPlaces when there is no registry yet.
    int freePlaces() const;
    // Frees the places of this user's servers named "<stem>-..." whose
    // process is gone; answers how many were freed.
    int reclaimDeadPlaces(const std::string& stem) const;

private:
    std::string mFile;
};
