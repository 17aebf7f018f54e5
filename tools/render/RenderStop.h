#pragma once

// How Ctrl-C (SIGINT), SIGTERM and SIGHUP stop gwRender. Before the render
// (the load can take seconds) a signal ends the process at once, after
// removing its temporary file and saying so. During the render, and while
// the file moves into place, it asks the render to stop between two steps;
// the render then removes its file (or leaves it in place, sized to what it
// holds), says where it stopped, and ends the process by the same signal,
// so that a shell running renders in a loop stops too. A second signal
// ends the process at once, its temporary file removed, a file in place
// sized. Once the file is in place (or the render over) every signal ends
// the process at once, saying what stands at the output. A signal the
// process was started with ignored (nohup, a background job) stays ignored.
// The handler's choices hold for signals handled on the thread that
// renders, the only one gwRender has.

#include <string>
#include <sys/stat.h>

class RenderStop {
public:
    // Installs the handlers. said is what a signal that ends the process at
    // once says after "stopped by SIGINT", to the end of the line.
    static void install(const std::string& said);
    // From now on a first signal asks the render to stop; said is then what
    // a second one says.
    static void renderStarts(const std::string& said);
    // The completed file (its device and inode) moves to path: a second
    // signal says said when the file stands there, else what it said before.
    static void moves(const std::string& path, const struct stat& file, const std::string& said);
    // The render is over: from now on every signal ends the process at
    // once, saying what it said last.
    static void renderEnds();
    // The file is in place: renderEnds, saying said from now on.
    static void written(const std::string& said);
    // The signal that asked the render to stop; 0 while none has.
    static int asked();
    // "SIGINT", "SIGTERM", "SIGHUP".
    static const char* signalName(int signal);
    // Ends the process by signal, as the signal's own action would.
    [[noreturn]] static void endBy(int signal);
};
