#include "DorvelUI/StandaloneApplication.h"

#include "uia/Application.h"

// The one application object; the framework finds it through its base.
static dorvel::StandaloneApplication gApplication;

int main()
{
    return uia::runProgram();
}
