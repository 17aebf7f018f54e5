/*
 * Passes what libjack and alsa-lib report on to writeDebugOutput, tagged with the library's name.
 * routeLibraryMessages installs the handlers; each formats its text and hands it to
 * writeLibraryLine, which drops it while the calling thread's quiet depth is above zero.
 * QuietLibraryMessages raises that depth for its lifetime, and threads made through
 * createQuietJackThread start with it raised.
 */
#include "platform/LibraryMessages.h"

#include "platform/UserMessages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/thread.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>

namespace platform {

namespace {

// A count rather than a flag, so that with nested QuietLibraryMessages objects output resumes only
// when the outermost ends.
thread_local int tLibraryQuietDepth = 0;

void writeLibraryLine(const std::string& line)
{
    if (tLibraryQuietDepth > 0 || line.empty())
        return;
    std::string text = line;
    // "JACK: x" and "JACK: x\n" both leave here with exactly one newline.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    writeDebugOutput((text + "\n").c_str());
}

void jackLibraryMessage(const char* text)
{
    writeLibraryLine(std::string("JACK: ") + (text ? text : ""));
}

void alsaLibraryMessage(const char* file, int line, const char* function, int error, const char* format, ...)
{
    // vsnprintf cuts longer messages to 511 characters and still terminates them.
    char message[512] = {};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format ? format : "", arguments);
    va_end(arguments);
    // The library's own layout: where, then what, then the error's text.
    std::string text = std::string("ALSA lib ") + (file ? file : "?") + ":" + std::to_string(line) + ":("
                       + (function ? function : "?") + ") " + message;
    if (error != 0)
        text += std::string(": ") + snd_strerror(error);
    writeLibraryLine(text);
}

// libjack's own threads (a client's process and notification threads) start
// quiet: what they report is a server going away or falling behind, which
// our own line tells or nobody can act on.
struct JackThreadStart {
    void* (*function)(void*);
    void* argument;
};

void* runQuietJackThread(void* start)
{
    // Copied out so that the heap block is freed before function runs, which may end the thread
    // without returning.
    const JackThreadStart run = *static_cast<JackThreadStart*>(start);
    delete static_cast<JackThreadStart*>(start);
    ++tLibraryQuietDepth;
    return run.function(run.argument);
}

int createQuietJackThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*function)(void*),
                          void* argument)
{
    // No exception may pass through libjack's C frames, so a failed allocation becomes an error
    // number, as pthread_create returns.
    auto* start = new (std::nothrow) JackThreadStart{function, argument};
    if (!start)
        return ENOMEM;
    const int result = pthread_create(thread, attributes, runQuietJackThread, start);
    // Once started, the thread owns start and deletes it; only without a thread is it still ours.
    if (result != 0)
        delete start;
    return result;
}

} // namespace

void routeLibraryMessages()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        jack_set_error_function(jackLibraryMessage);
        jack_set_info_function(jackLibraryMessage);
        jack_set_thread_creator(createQuietJackThread);
        snd_lib_error_set_handler(alsaLibraryMessage);
    });
}

QuietLibraryMessages::QuietLibraryMessages()
{
    ++tLibraryQuietDepth;
}

QuietLibraryMessages::~QuietLibraryMessages()
{
    // Has to run on the constructing thread, whose own depth was raised.
    --tLibraryQuietDepth;
}

} // namespace platform
