#include "DorvelUI/Shell/StandaloneApplication.h"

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
    return result;
}
