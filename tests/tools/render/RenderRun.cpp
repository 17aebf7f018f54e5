/*
 * Drives the GW_RENDER program from tests: it builds MIDI songs and sound banks of known sine
 * tones, runs the program on them, and measures the WAV that comes out. runRender waits for the
 * program and gathers its output, while Job leaves it running so that a test can signal it, poll
 * it or read it through a RawTerminal. On the measuring side, wavChannel turns a file into
 * samples, and the level and tone functions look at a span of them given in seconds. A bank and a
 * song share the kKey note and the kTones table, so toneAt can tell from the sound alone which
 * preset was played.
 */
#include "RenderRun.h"

#include "support/FileBytes.h"
#include "support/ProgramRun.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include "platform/FileSystem.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace rendertest {

// Standard output and error go through two fixed file names in dir, so the text of a run is taken
// from the returned RenderRun, not from the files after a later run in the same folder.
RenderRun runRender(const std::vector<std::string>& arguments, const TempDir& dir, double timeLimitSeconds)
{
    const std::string outFile = dir.file("stdout.txt");
    const std::string errFile = dir.file("stderr.txt");
    std::vector<std::string> args = {GW_RENDER};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const ProgramRun program = runProgram(args, outFile, errFile, timeLimitSeconds);
    RenderRun run;
    run.status = program.status;
    run.out = readFileBytes(outFile);
    run.err = readFileBytes(errFile);
    run.maxRssKb = program.maxRssKb;
    return run;
}

bool exists(const std::string& path)
{
    return std::ifstream(path).good();
}

// The parent returns straight after the fork, with the program still running. Nothing reports a
// failed execve here: the child ends with exit code 127, which shows up in the status from wait.
// argv is taken by value because execve needs writable, null-terminated pointer arrays into
// strings that stay alive until the call.
Job::Job(std::vector<std::string> argv, const std::string& errFile, int output, const std::vector<int>& ignoredSignals,
         const std::vector<std::pair<std::string, std::string>>& environment)
{
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    // The environment is made before the fork, which allows no allocation.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Drops an inherited entry that the caller sets anew. The "=" is part of the match, so
        // replacing HOME leaves HOME_DIR=... alone.
        const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const auto& added) {
            return text.rfind(added.first + "=", 0) == 0;
        });
        if (!replaced)
            entries.push_back(text);
    }
    for (const auto& [name, value] : environment)
        entries.push_back(name + "=" + value);
    std::vector<char*> env;
    for (std::string& entry : entries)
        env.push_back(entry.data());
    env.push_back(nullptr);
    std::fflush(nullptr);
    // On failure mPid is -1 and the parent returns as well; wait then gives -1 and signalGroup
    // does nothing.
    mPid = ::fork();
    if (mPid != 0)
        return;
    ::setpgid(0, 0);
    // An ignored signal stays ignored across execve, so whatever the test runner ignores would
    // otherwise pass to the program. The caller's own list is applied afterwards and so wins over
    // these defaults.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        std::signal(signal, SIG_DFL);
    for (const int signal : ignoredSignals)
        std::signal(signal, SIG_IGN);
    // A negative output means the program's standard output is thrown away. The copies made by
    // dup2 stay open across execve even if the descriptor passed in is marked close-on-exec.
    const int out = output >= 0 ? output : ::open("/dev/null", O_WRONLY);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
}

// A job that has already ended is collected by the zero-second wait, which sets mPid to -1.
// Otherwise it is killed, and the blocking waitpid then collects it so that no zombie is left.
Job::~Job()
{
    if (wait(0.0) == -1 && mPid > 0) {
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
    }
}

// A negative pid addresses the process group that the child made for itself, so its own children
// get the signal too. The guard matters once the job is collected: with mPid at -1, kill would be
// aimed at process 1.
void Job::signalGroup(int signal) const
{
    if (mPid > 0)
        ::kill(-mPid, signal);
}

// Gives the raw waitpid status, to be read with WIFEXITED and its kin, or -1 if the job is still
// running when the time is up. The status can be had once: collecting it clears mPid, since the
// system may reuse that number, and later calls return -1.
int Job::wait(double seconds)
{
    if (mPid <= 0)
        return -1;
    int status = -1;
    const bool ended = waitUntil([&] { return ::waitpid(mPid, &status, WNOHANG) == mPid; }, seconds);
    if (!ended)
        return -1;
    mPid = -1;
    return status;
}

std::vector<std::string> renderCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {GW_RENDER};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Opens a pseudo-terminal pair and keeps the program's side open as well, in raw mode. Raw mode
// passes bytes through unchanged, with no "\n" turned into "\r\n". Holding that side keeps the
// settings in force and keeps the master from reporting a hang-up when the program closes its end.
// O_NOCTTY stops it from becoming the test's controlling terminal.
RawTerminal::RawTerminal()
{
    mMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (mMaster < 0 || ::grantpt(mMaster) != 0 || ::unlockpt(mMaster) != 0)
        return;
    mPath = ::ptsname(mMaster);
    const int held = ::open(mPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios raw;
    if (held < 0 || ::tcgetattr(held, &raw) != 0) {
        if (held >= 0)
            ::close(held);
        return;
    }
    ::cfmakeraw(&raw);
    if (::tcsetattr(held, TCSANOW, &raw) == 0)
        mHeld = held;
    else
        ::close(held);
}

RawTerminal::~RawTerminal()
{
    if (mHeld >= 0)
        ::close(mHeld);
    if (mMaster >= 0)
        ::close(mMaster);
}

// Returns what the job wrote to the terminal, with its status, or with -1 if the time limit came
// first and the job still runs. The job and the clock are looked at only when no bytes are
// waiting. Once the job is seen to have ended, the loop goes round again, and returns at the first
// quiet poll, so output written just before the end is kept.
std::string RawTerminal::readWhileItRuns(Job& job, int& status, double seconds)
{
    std::string got;
    status = -1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        struct pollfd ready {mMaster, POLLIN, 0};
        char buffer[65536];
        ssize_t n = 0;
        if (::poll(&ready, 1, 20) > 0 && (n = ::read(mMaster, buffer, sizeof buffer)) > 0) {
            got.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // Read to the end of what it wrote before it ended.
        if (status != -1 || std::chrono::steady_clock::now() > limit)
            return got;
        status = job.wait(0.0);
    }
}

// The condition is tested before the clock, so a limit of 0 still tests it once; Job::wait(0.0)
// relies on that as its poll.
bool waitUntil(const std::function<bool()>& ready, double seconds)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (ready())
            return true;
        if (std::chrono::steady_clock::now() >= limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Looks at the folder itself, not at its subfolders, and throws if the folder cannot be opened.
// The order of the result is unspecified.
std::vector<std::string> temporaryFiles(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(platform::kTemporaryMark) != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// Matches paths that begin with folder, "/.", name and the mark, so folder must be given without a
// trailing slash. The result is -1 if there is no such file, and also if it vanishes between the
// listing and the size query.
long long temporaryBytes(const std::string& folder, const std::string& name)
{
    for (const std::string& path : temporaryFiles(folder))
        if (path.rfind(folder + "/." + name + platform::kTemporaryMark, 0) == 0) {
            std::error_code error;
            const auto bytes = std::filesystem::file_size(path, error);
            return error ? -1 : static_cast<long long>(bytes);
        }
    return -1;
}

// Accepts just one layout: stereo, format 3 (IEEE float), read as 32-bit samples, with the data
// chunk ending exactly at the end of the file. Anything else gives an empty vector and leaves rate
// as it was. channel is 0 for left or 1 for right.
std::vector<float> wavChannel(const std::string& path, int& rate, int channel)
{
    const std::string bytes = readFileBytes(path);
    std::vector<float> left;
    // The cast to uint8_t comes first because a char of 0x80 or more may be negative and would
    // fill the upper bits with ones.
    const auto u16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8; };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The RIFF size counts everything after its own first 8 bytes, so a header that was not
    // brought up to date with the file's length is refused.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0
        || u32(4) != bytes.size() - 8)
        return left;
    size_t fmt = 0;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const size_t size = u32(at + 4);
        if (bytes.compare(at, 4, "fmt ") == 0 && size >= 16)
            fmt = at + 8;
        if (bytes.compare(at, 4, "data") != 0) {
            // Chunks are padded to an even length that their size field leaves out: a 7-byte chunk
            // moves on by 8 + 7 + 1 = 16.
            at += 8 + size + size % 2;
            continue;
        }
        if (!fmt || u16(fmt) != 3 || u16(fmt + 2) != 2 || at + 8 + size != bytes.size())
            return left;
        rate = static_cast<int>(u32(fmt + 4));
        // A stereo frame is two 4-byte floats, so 800 bytes of data make 100 frames, and channel 1
        // starts 4 bytes into each.
        left.resize(size / 8);
        for (size_t f = 0; f < left.size(); ++f)
            std::memcpy(&left[f], bytes.data() + at + 8 + f * 8 + size_t(channel) * 4, 4);
        break;
    }
    return left;
}

std::vector<float> leftChannel(const std::string& path, int& rate)
{
    return wavChannel(path, rate, 0);
}

// RMS level in decibels: an RMS of 0.1 gives -20. A span past the end is cut short, and an empty
// one gives -200, the same as the floor of 1e-10 gives for silence.
double levelDb(const std::vector<float>& channel, double from, double to)
{
    const auto first = static_cast<size_t>(from * kRate);
    const auto last = std::min(channel.size(), static_cast<size_t>(to * kRate));
    if (last <= first)
        return -200.0;
    return 20.0 * std::log10(std::max(sig::rms(channel.data() + first, static_cast<int>(last - first)), 1e-10));
}

// Positive when pitch is above expected: 880 against 440 gives 1200, one octave.
double cents(double pitch, double expected)
{
    return 1200.0 * std::log2(pitch / expected);
}

namespace {

// left over [from, to) seconds through a Hann window; empty past its end.
std::vector<float> hannWindowed(const std::vector<float>& left, double from, double to)
{
    const auto first = static_cast<size_t>(from * kRate);
    const auto frames = static_cast<int>((to - from) * kRate);
    if (first + static_cast<size_t>(frames) > left.size())
        return {};
    std::vector<float> windowed(left.begin() + static_cast<std::ptrdiff_t>(first),
                                left.begin() + static_cast<std::ptrdiff_t>(first) + frames);
    // Dividing by frames rather than frames - 1 gives the periodic form of the window, whose
    // weights average exactly 0.5; the scaling by 4 in partialDb and bandDb counts on it.
    for (int i = 0; i < frames; ++i)
        windowed[size_t(i)] *= static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / frames));
    return windowed;
}

} // namespace

double partialDb(const std::vector<float>& left, double from, double to, double hertz)
{
    const std::vector<float> windowed = hannWindowed(left, from, to);
    if (windowed.empty())
        return -200.0;
    const double magnitude = sig::magnitudeAt(windowed, hertz, kRate);
    // A sine of amplitude A over N frames sums to A * N / 2, and the window halves that, so 4 / N
    // brings back A. An amplitude of 0.5 thus reads about -6 dB.
    return 20.0 * std::log10(std::max(4.0 * magnitude / windowed.size(), 1e-12));
}

// Total level within the given cents on either side of hertz: 100 cents around 440 Hz spans about
// 415.3 to 466.2 Hz, and a half-second span is stepped through at 2 Hz.
double bandDb(const std::vector<float>& left, double from, double to, double hertz, double cents)
{
    const std::vector<float> windowed = hannWindowed(left, from, to);
    if (windowed.empty())
        return -200.0;
    // The window's bins across the band: a sine's energy falls in three of
    // them, at 1, 1/4 and 1/4 of its own.
    const double step = 1.0 / (to - from);
    double power = 0.0;
    for (double f = hertz * std::exp2(-cents / 1200.0); f <= hertz * std::exp2(cents / 1200.0); f += step) {
        const double level = 4.0 * sig::magnitudeAt(windowed, f, kRate) / windowed.size();
        power += level * level;
    }
    // The three bins of one sine add up to 1 + 1/4 + 1/4 = 1.5 times its power, so the division
    // makes a lone sine read its own level, as in partialDb.
    return 10.0 * std::log10(std::max(power / 1.5, 1e-24));
}

void writeMidi(const std::string& path, const std::vector<uint8_t>& midi)
{
    writeFileBytes(path, std::string(midi.begin(), midi.end()));
}

// The whole sample is the loop, so it repeats without a step only if kLoopFrames holds a whole
// number of cycles of hertz. The root pitch is kKey, the key that addNote plays.
Sf2TestSample toneSample(const char* name, double hertz)
{
    Sf2TestSample sample;
    sample.name = name;
    for (int i = 0; i < kLoopFrames; ++i)
        sample.frames.push_back(static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * hertz * i / kRate))));
    sample.pitch = kKey;
    sample.loopStart = 0;
    sample.loopEnd = kLoopFrames;
    return sample;
}

// Sample t and instrument t are both tone t, so a preset can use its tone number directly as the
// instrument index (generator 41). Every tone goes into the bank, even one that no preset uses.
std::string toneBank(const std::vector<TonePreset>& presets)
{
    std::vector<Sf2TestSample> samples;
    std::vector<Sf2TestHeader> instruments, headers;
    for (int t = 0; t < kToneCount; ++t) {
        samples.push_back(toneSample(kTones[t].name, kTones[t].hertz));
        // Looping (54 = 1), then the sample (53) last, as banks keep them.
        instruments.push_back({kTones[t].name, {{{54, 1}, {53, static_cast<int16_t>(t)}}}});
    }
    for (const TonePreset& p : presets)
        headers.push_back({p.name, {{{41, static_cast<int16_t>(p.tone)}}}, p.program, p.bank});
    return sf2PresetBank(samples, instruments, headers);
}

std::string toneBank(const std::vector<int>& order)
{
    std::vector<TonePreset> presets;
    for (int t : order)
        presets.push_back({t, kTones[t].bank, kTones[t].program, kTones[t].name});
    return toneBank(presets);
}

// Appends bank 0 presets for first to last, both included, after the ones passed in; toneOf picks
// the tone of each.
std::string programBank(std::vector<TonePreset> presets, int first, int last, int (*toneOf)(int program))
{
    for (int program = first; program <= last; ++program)
        presets.push_back({toneOf(program), 0, program, "P" + std::to_string(program)});
    return toneBank(presets);
}

std::string allTones()
{
    return toneBank({0, 1, 2, 3});
}

// The bank that cascadeSong plays. Instruments 0 to 3 are the plain tones and 4 is the
// slow-release pad, shared by programs 89 and 95. Programs 3 to 16 sound tone 2, matching the
// song's habit of giving channel n program n.
std::string cascadeBank()
{
    std::vector<Sf2TestSample> samples;
    std::vector<Sf2TestHeader> instruments;
    for (int t = 0; t < kToneCount; ++t) {
        samples.push_back(toneSample(kTones[t].name, kTones[t].hertz));
        instruments.push_back({kTones[t].name, {{{54, 1}, {53, static_cast<int16_t>(t)}}}});
    }
    // Kit367 released over two seconds (1200 timecents).
    instruments.push_back({"Pad", {{{38, 1200}, {54, 1}, {53, 3}}}});
    const auto preset = [](const std::string& name, int instrument, int program, int bank = 0) {
        return Sf2TestHeader{name, {{{41, static_cast<int16_t>(instrument)}}}, program, bank};
    };
    std::vector<Sf2TestHeader> presets = {preset("Violin", 0, 40), preset("Flute", 1, 73), preset("Pad89", 4, 89),
                                          preset("Pad95", 4, 95), preset("Kit", 3, 0, 128)};
    for (int program = 3; program <= 16; ++program) {
        std::string name = "P";
        name += std::to_string(program);
        presets.push_back(preset(name, 2, program));
    }
    return sf2PresetBank(samples, instruments, presets);
}

// Channels 3 to 16 hold a note for three seconds while channels 1 and 2 play short pad notes.
// Those end at 0.4 s but have a two-second release, so they are still fading when the program
// changes at 0.5 s. Without bothChange, channel 2 stays on its pad and plays nothing more.
std::vector<MidiTestEvent> cascadeSong(bool bothChange)
{
    std::vector<MidiTestEvent> events;
    for (int channel = 3; channel <= 16; ++channel) {
        // Channel 10 is the drum channel and gets no program change, leaving it on the kit in bank
        // 128.
        if (channel != 10)
            addMessage(events, 0.0, 0xC0, channel, channel);
        addNote(events, channel, 0.0, 3.0);
    }
    for (const int channel : {1, 2}) {
        addMessage(events, 0.0, 0xC0, channel, channel == 1 ? 89 : 95);
        addNote(events, channel, 0.0, 0.4);
        if (channel == 2 && !bothChange)
            continue;
        addMessage(events, 0.5, 0xC0, channel, channel == 1 ? 40 : 73);
        const auto c = static_cast<uint8_t>(channel - 1);
        // One tick after the program change, so the order of the two does not hang on how events
        // at the same tick are sorted.
        events.push_back({ticks(0.5) + 1, static_cast<uint8_t>(0x90 | c), kKey, 100});
        events.push_back({ticks(2.5), static_cast<uint8_t>(0x80 | c), kKey, 0});
    }
    return events;
}

// Gives the index of the tone that clearly dominates the span, or -1 if the span runs past the
// end, is near silent, or is a mixture.
int toneAt(const std::vector<float>& left, double from, double to)
{
    const auto begin = static_cast<size_t>(from * kRate);
    const auto frames = static_cast<int>((to - from) * kRate);
    if (begin + static_cast<size_t>(frames) > left.size() || sig::peakAbs(left.data() + begin, frames) < 1e-3)
        return -1;
    double strength[kToneCount];
    for (int t = 0; t < kToneCount; ++t)
        strength[t] = sig::magnitudeAt(left.data() + begin, frames, kTones[t].hertz, kRate);
    const int best = static_cast<int>(std::max_element(strength, strength + kToneCount) - strength);
    // The winner must be at least five times as strong as each other tone, about 14 dB. With a
    // best of 100, a rival at 15 passes (75), but one at 25 does not (125).
    for (int t = 0; t < kToneCount; ++t)
        if (t != best && strength[t] * 5.0 > strength[best])
            return -1;
    return best;
}

uint32_t ticks(double seconds)
{
    return static_cast<uint32_t>(std::lround(seconds * kMidiTestTicksPerSecond));
}

// Channels are counted from 1 to 16 here and from 0 in the status byte, so a note on channel 10
// starts with 0x99.
void addNote(std::vector<MidiTestEvent>& events, int channel, double on, double off)
{
    const auto c = static_cast<uint8_t>(channel - 1);
    events.push_back({ticks(on), static_cast<uint8_t>(0x90 | c), kKey, 100});
    events.push_back({ticks(off), static_cast<uint8_t>(0x80 | c), kKey, 0});
}

// status must have its low four bits clear, as the channel is ORed into them: 0xC0 on channel 2
// becomes 0xC1.
void addMessage(std::vector<MidiTestEvent>& events, double at, int status, int channel, int data1, int data2)
{
    events.push_back({ticks(at), static_cast<uint8_t>(status | (channel - 1)), static_cast<uint8_t>(data1),
                      static_cast<uint8_t>(data2)});
}

// A window whose tone is -1 expects silence or no clear winner. A mismatch does not stop the check
// of later windows.
void expectTones(const std::vector<float>& left, const std::vector<Window>& windows)
{
    for (const Window& w : windows)
        EXPECT_EQ(toneAt(left, w.from, w.to), w.tone) << "from " << w.from << " s to " << w.to << " s";
}

// The bank must already be in dir under the given name; the song is written here. The rate is
// checked only when the program succeeded, and as it starts at 0, a successful run with an
// unreadable WAV fails the test too.
Rendered renderSong(const TempDir& dir, const std::string& bank, const std::vector<MidiTestEvent>& events,
                    std::vector<std::string> options)
{
    writeMidi(dir.file("song.mid"), midiFile(events));
    options.insert(options.end(), {dir.file(bank), dir.file("song.mid"), dir.file("out.wav")});
    Rendered rendered;
    rendered.run = runRender(options, dir);
    int rate = 0;
    rendered.left = leftChannel(dir.file("out.wav"), rate);
    EXPECT_TRUE(rendered.run.status != 0 || rate == kRate);
    return rendered;
}

// The two notes do not overlap, with a gap from 0.4 to 0.5 s, so each can be measured by itself.
// The second track's program change falls at time 0, ahead of its note.
TwoTracks twoTracks()
{
    TwoTracks song;
    addNote(song.first, 1, 0.0, 0.4);
    addMessage(song.second, 0.0, 0xC0, 2, 5);
    addNote(song.second, 2, 0.5, 0.9);
    return song;
}

} // namespace rendertest
