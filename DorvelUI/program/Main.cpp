#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "platform/X11Display.h"
#include "uia/Application.h"

#include <cstdio>

// The one application object; the framework finds it through its base.
static dorvel::StandaloneApplication gApplication;

int main()
{
    const int result = uia::runProgram();
    // A start that failed (no display) says why in one line and fails.
    if (!gApplication.startError().empty()) {
        std::fprintf(stderr, "%s\n", gApplication.startError().c_str());
        return 1;
    }
    // A display that went away ended it as its quit does: said, and a failure.
    if (platform::X11Display::connectionLost()) {
        std::fprintf(stderr, "%s: %s, so the program quit as File > Quit does.\n", dorvel::kShortName,
                     platform::X11Display::lostConnectionError().c_str());
        return 1;
    }
    return result;
}
