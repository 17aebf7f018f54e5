#pragma once

#include <cstdint>

#include <spawn.h>
#include <sys/types.h>

// How other threads wake the user-interface thread while it sleeps in its
// event wait: the audio thread when MIDI came in, a sound server's thread
// when the server went away. The user-interface thread polls uiWakeFd()
// beside its display connection; the wake is a write to an eventfd made only
// on the change from sleeping to awake, so a busy or awake interface costs
// the noting thread two atomic operations and no system call.
namespace platform {

// Any thread, the audio thread included: no lock, no allocation, never
// blocks (the eventfd does not block and a write it refuses changes
// nothing: the descriptor is readable then anyway).
void noteUiWork() noexcept;

// User-interface thread. The descriptor to poll (readable after a wake), -1
// when none could be made (the interface then never sleeps).
int uiWakeFd();
// True when work was noted since the last call; empties the descriptor.
bool takeUiWork();
// Marks the interface asleep, so that the next noted work writes the wake.
// False (and still awake) when work was noted before the mark was seen or
// there is no descriptor: the caller then does not sleep.
bool enterUiSleep();
// Marks the interface awake (an event woke it): noted work writes nothing.
void leaveUiSleep();

// How long the quit the first of the session's signals asked for may take
// before a later signal ends the program at once: longer than a quit whose
// save waits its longest for another copy's.
constexpr int kHungQuitSeconds = 10;

// The session's requests to end the program: SIGTERM (a logout, kill),
// SIGINT (Ctrl-C in its terminal) and SIGHUP (its terminal closed). Each is
// noted and wakes the user-interface thread, whose loop then ends the
// program as its own quit does. More of them change nothing (closing a
// terminal sends two hang-ups a moment apart), but one that comes
// kHungQuitSeconds or more after the first ends the program at once, as if
// nothing had been installed. One of them ignored when the program started
// (nohup, a script's job in the background) stays ignored. A write to a
// pipe whose reader has gone (one the closed terminal ended) fails with
// EPIPE instead of ending the program. Installed once, before the program
// makes any thread; more calls do nothing.
//
// The signals are blocked in the calling thread and so in every thread it
// makes after; a thread of their own takes them as they come, and stamps
// each with clock (nanoseconds on a clock that only goes forward; null for
// the system's monotonic clock), however long a system call holds another
// thread. They are to be sent to the process, as the session sends them.
using SignalClock = int64_t (*)();
void installQuitSignals(SignalClock clock = nullptr);
// Sets a program this one starts to get the signals as this one got them:
// none blocked, those this one catches at their default (one ignored when
// it started stays ignored). A program started by fork gets them back
// itself.
void setChildSignals(posix_spawnattr_t& attributes);
// True once one of those signals came. Any thread, signal handlers too.
bool quitSignalled() noexcept;
// The program's display went away (its X server ended or broke the
// connection, platform/X11Display.h): the program is to end as its quit
// does, as on the session's signals. Wakes the user-interface thread. Any
// thread.
void noteDisplayLost() noexcept;
// True once the program is to end as its quit does without asking anybody:
// one of the session's signals came, or its display went away.
bool quitRequested() noexcept;
// A child process the first of those signals sends SIGTERM and SIGCONT at
// once (a stopped one takes the request), whatever the user-interface
// thread is doing; 0 for none. Cleared before the child is reaped (the
// clearing waits for a signal being taken to be done with the one before),
// so that its process id is never another's.
void endOnQuitSignal(pid_t child) noexcept;

} // namespace platform
