#pragma once

#include "support/TempDir.h"

#include <memory>
#include <cstdint>
#include <string>
#include <vector>
#include <sys/types.h>

// A private X server for one test program: Xvfb on a display number it picks
// itself, stopped (and reaped) when the object goes, and killed with the
// test program should that die first.
class XvfbServer {
public:
    static constexpr int kStartTimeoutMs = 10000;

    // Where the server's System V shared memory lives: ours, as for a local
    // display, or a namespace of its own, where it cannot reach our segments
    // (as a display forwarded from another machine).
    enum class SharedMemory { kOurs, kItsOwn };

    XvfbServer(int width = 800, int height = 600, SharedMemory shm = SharedMemory::kOurs);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":<n>" once the server runs; empty when it could not be started.
    const std::string& display() const { return mDisplay; }
    const std::string& error() const { return mError; }
    bool running() const { return !mDisplay.empty(); }
    // Ends the server at once, as a crash does (SIGKILL), and reaps it: its
    // clients' connections break. Only once; running() answers false after.
    void kill();

    // Whether an Xvfb program is installed at all.
    static bool available();

private:
    pid_t mPid = -1;
    std::string mDisplay;
    std::string mError;
    TempDir mFolder;
};

// Writes 0x??RRGGBB pixels as an 8-bit RGB PNG (for looking at screenshots).
bool writePng(const std::string& path, const unsigned* pixels, int width, int height);
// Reads an 8-bit RGB or RGBA PNG without interlacing (what writePng and
// common tools write) as 0xffRRGGBB pixels. False for anything else.
bool readPng(const std::string& path, std::vector<uint32_t>& pixels, int& width, int& height);
