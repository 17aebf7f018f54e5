#pragma once

// How Ctrl-C (SIGINT), SIGTERM and SIGHUP stop gwRender. Before the render
// (the load can take seconds) a signal ends the process at once, after
// removing its temporary file and saying so. During the render it asks the
// render to stop between two blocks; the render then removes its file,
// says where it stopped, and ends the process by the same signal, so that
// a shell running renders in a loop stops too. A second signal ends the
// process at once, its temporary file removed. A signal the process was
// started with ignored (nohup, a background job) stays ignored.

#include <string>

class RenderStop {
public:
    // Installs the handlers. said is what a signal that ends the process at
    // once says after "stopped by SIGINT", to the end of the line.
    static void install(const std::string& said);
    // From now on a first signal asks the render to stop; said is then what
    // a second one says.
    static void renderStarts(const std::string& said);
    // The signal that asked the render to stop; 0 while none has.
    static int asked();
    // "SIGINT", "SIGTERM", "SIGHUP".
    static const char* signalName(int signal);
    // Ends the process by signal, as the signal's own action would.
    [[noreturn]] static void endBy(int signal);
};
