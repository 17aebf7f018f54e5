#pragma once

#include "uia/Application.h"

#include <string>

namespace dorvel {

// The program's one application object: brings the libraries, the settings
// and the kinds of controls and forms up, attaches the main frame, and takes
// all of it down again in the reverse order at exit.
class StandaloneApplication : public uia::Application {
public:
    bool init() override;
    void exit(bool initResult) override;
    // Why start-up failed, empty when it did not (said once on stderr).
    const std::string& startError() const { return mStartError; }

private:
    std::string mStartError;
    bool mLibrariesStarted = false;
};

// What the start tells of a settings file the load found damaged, or that
// held more than a read takes; empty where it was neither.
std::string damagedSettingsMessage();

// The caption of message boxes that bring none of their own.
void setAppCaption(const char* text);
const std::string& appCaption();

// Registers the kinds of controls and forms the program's form resources
// name: the program's own, then the library's (the first registration of a
// name wins).
void registerApplicationKinds();

} // namespace dorvel
