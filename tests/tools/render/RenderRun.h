#pragma once

// gwRender run as a program for its tests: the run caught (status, output,
// error text, peak memory), the WAV file it writes read back, MIDI files of
// timed notes, and SoundFont banks whose presets are tones of their own
// pitch, with which tone sounds when.

#include "support/MidiFileWriter.h"
#include "support/Sf2Writer.h"
#include "support/TempDir.h"

#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <string>
#include <utility>
#include <vector>

namespace rendertest {

constexpr int kRate = 44100;
constexpr const char* kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char* kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

struct RenderRun {
    int status = -1;
    std::string out;
    std::string err;
    long maxRssKb = 0;
};

// Runs gwRender with arguments, its output and error text caught in dir;
// given a time limit in seconds, a run still going then is killed (status
// -1).
RenderRun runRender(const std::vector<std::string>& arguments, const TempDir& dir, double timeLimitSeconds = 0.0);

bool exists(const std::string& path);

// A program started in the background as a shell starts a job: in a
// process group of its own, with SIGINT, SIGTERM and SIGHUP at their
// defaults unless named as ignored, its standard output on output (a
// descriptor; /dev/null for -1), its error in errFile and environment's
// entries added to the test's. It is killed when the object goes away
// while it runs.
class Job {
public:
    Job(std::vector<std::string> argv, const std::string& errFile, int output = -1,
        const std::vector<int>& ignoredSignals = {},
        const std::vector<std::pair<std::string, std::string>>& environment = {});
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    pid_t pid() const { return mPid; }
    // Sends signal to every process of the job.
    void signalGroup(int signal) const;
    // Its wait status once it has ended, waiting at most seconds; -1 while
    // it runs.
    int wait(double seconds);

private:
    pid_t mPid = -1;
};

// gwRender's path before arguments, for a Job.
std::vector<std::string> renderCommand(const std::vector<std::string>& arguments);

// A pseudo-terminal of the test's own, raw so that it passes every byte as
// it is; its other end (path) is held open while the object lives, so that
// the terminal stays up between a program's writes.
class RawTerminal {
public:
    RawTerminal();
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    bool isOpen() const { return mHeld >= 0; }
    const std::string& path() const { return mPath; }
    // What the terminal has been given since the last read, read as job
    // runs so that it never waits on a full terminal, until it ends or
    // seconds have passed; status is then its wait status (-1 while it runs).
    std::string readWhileItRuns(Job& job, int& status, double seconds = 120.0);

private:
    int mMaster = -1;
    int mHeld = -1;
    std::string mPath;
};

// Asks ready every few milliseconds until it answers true (true) or
// seconds have passed (false).
bool waitUntil(const std::function<bool()>& ready, double seconds);

// The files of folder whose names platform::temporaryPathFor gives: those
// on their way to their place.
std::vector<std::string> temporaryFiles(const std::string& folder);
// The size of the one temporary file in folder made for name; -1 for none.
long long temporaryBytes(const std::string& folder, const std::string& name);

// A channel (0 left, 1 right) of a 32-bit float stereo WAV file as gwRender
// writes it; empty when the file is not one or its sizes do not match its
// length.
std::vector<float> wavChannel(const std::string& path, int& rate, int channel);
std::vector<float> leftChannel(const std::string& path, int& rate);

double cents(double pitch, double expected);
// The level in dB of a channel between two times, in seconds.
double levelDb(const std::vector<float>& channel, double from, double to);

// The level in dB of the sine at hertz in left over [from, to) seconds,
// through a Hann window, so that the tones of other notes tens of hertz
// away hardly reach it.
double partialDb(const std::vector<float>& left, double from, double to, double hertz);
// The power within cents of hertz, in dB of a sine's level: a note whose
// pitch sits a little off its key's, or wavers, counts whole.
double bandDb(const std::vector<float>& left, double from, double to, double hertz, double cents);

void writeMidi(const std::string& path, const std::vector<uint8_t>& midi);

// The presets of the generated banks: each a looped sine whose root key is
// 69, so that key 69 plays the tone's own pitch. The pitches are no octaves
// of each other, and each period fits the loop a whole number of times.
struct Tone {
    const char* name;
    int bank;
    int program;
    double hertz;
};
constexpr Tone kTones[] = {
    {"Tone441", 0, 0, 441.0},
    {"Tone525", 0, 5, 525.0},
    {"Tone630", 8, 5, 630.0},
    {"Kit367", 128, 0, 367.5},
};
constexpr int kToneCount = 4;
constexpr int kLoopFrames = 4200;
constexpr int kKey = 69;

// The looped sample of a sine of hertz at root key 69.
Sf2TestSample toneSample(const char* name, double hertz);

// A preset playing one of the tones (an index into kTones).
struct TonePreset {
    int tone;
    int bank;
    int program;
    std::string name;
};

// A bank with a looped sample and an instrument for every tone, and the
// presets given.
std::string toneBank(const std::vector<TonePreset>& presets);
// A bank of the tones' own presets in the order given.
std::string toneBank(const std::vector<int>& order);
// A bank of the presets given, then of presets "P<n>" of programs first to
// last of bank 0, each playing the tone toneOf(n).
std::string programBank(std::vector<TonePreset> presets, int first, int last, int (*toneOf)(int program));
std::string allTones();

// Two channels changing program at one tick while others release, with
// cascadeBank: channels 3 to 16 hold presets from 0 to 3.0 s (programs 3
// to 16 on Tone630, channel 10 the kit), channels 1 and 2 play pads
// (programs 89 and 95 on Kit367 with a release of two seconds) from 0 to
// 0.4 s; at 0.5 s channel 1 changes to program 40 ("Violin", Tone441) and,
// where both change, channel 2 to program 73 ("Flute", Tone525); each plays
// key 69 a tick later, held to 2.5 s.
std::string cascadeBank();
std::vector<MidiTestEvent> cascadeSong(bool bothChange);

// Which tone sounds over [from, to) seconds: the index into kTones of one
// at least five times as strong as any other, -1 for silence or a mixture.
int toneAt(const std::vector<float>& left, double from, double to);

uint32_t ticks(double seconds);
// Key 69 on channel (1-16) from on to off seconds.
void addNote(std::vector<MidiTestEvent>& events, int channel, double on, double off);
void addMessage(std::vector<MidiTestEvent>& events, double at, int status, int channel, int data1, int data2 = 0);

// A song in two tracks: channel 1 plays Tone441 from 0 to 0.4 s, channel 2
// Tone525 from 0.5 to 0.9 s.
struct TwoTracks {
    std::vector<MidiTestEvent> first;
    std::vector<MidiTestEvent> second;
};
TwoTracks twoTracks();

struct Window {
    double from;
    double to;
    int tone; // -1: silence
};

void expectTones(const std::vector<float>& left, const std::vector<Window>& windows);

struct Rendered {
    RenderRun run;
    std::vector<float> left;
};

// The events as song.mid in dir rendered through the bank file of dir with
// the options given into out.wav; its left channel.
Rendered renderSong(const TempDir& dir, const std::string& bank, const std::vector<MidiTestEvent>& events,
                    std::vector<std::string> options);

} // namespace rendertest
