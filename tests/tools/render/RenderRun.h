#pragma once

// gwRender run as a program from the tests: its run and the WAV file it
// writes, and the songs and banks the tests play through it. The banks'
// presets are tones of their own pitch, so that which preset sounds shows.

#include "support/MidiFileWriter.h"
#include "support/TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int kRate = 44100;
constexpr const char* kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char* kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

struct RenderRun {
    int status = -1;
    std::string out;
    std::string err;
    long maxRssKb = 0;
};

// Runs gwRender with arguments, its output and error text caught in dir.
RenderRun runRender(const std::vector<std::string>& arguments, const TempDir& dir);

bool exists(const std::string& path);

// A channel (0 left, 1 right) of a 32-bit float stereo WAV file as gwRender
// writes it; empty when the file is not one or its sizes do not match its
// length.
std::vector<float> wavChannel(const std::string& path, int& rate, int channel);
std::vector<float> leftChannel(const std::string& path, int& rate);

double cents(double pitch, double expected);
// The level in dB of a channel between two times, in seconds.
double levelDb(const std::vector<float>& channel, double from, double to);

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
std::string allTones();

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
