#pragma once

// The error and information output that libjack and ALSA's library print
// themselves, routed through our debug output (platform/UserMessages.h) as
// one line each, "JACK: ..." and "ALSA lib ...". Where a failure is only
// an answer (a probe for a server that does not run, a device that is not
// there), its lines are left out: the caller says in its own words what a
// user must know. So are the lines of libjack's own threads (its process
// and notification threads), which tell of a server that went away: the
// program says so in its own line.
namespace platform {

// Installs the routing for the whole process; once is enough, more calls do
// nothing. Every use of JACK and ALSA under platform/ and audio/ calls it.
void routeLibraryMessages();

// While one lives, the libraries' lines on this thread are left out. Nests.
class QuietLibraryMessages {
public:
    QuietLibraryMessages();
    ~QuietLibraryMessages();
    QuietLibraryMessages(const QuietLibraryMessages&) = delete;
    QuietLibraryMessages& operator=(const QuietLibraryMessages&) = delete;
};

} // namespace platform
