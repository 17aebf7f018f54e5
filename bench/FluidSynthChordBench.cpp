// The imported presets' held chord against FluidSynth playing the same
// preset of the same bank, in one process run: the same notes (as many as
// sound 256 of the engine's voices), the same rate and block size,
// FluidSynth's reverb and chorus off and its polyphony above the chord,
// rendering in the calling thread. Only the processor time
// of the render loop's own thread counts (CLOCK_THREAD_CPUTIME_ID around each
// block), so loads and other processes' work never enter a figure. The two
// take turns, round after round, each round a fresh chord held past its
// attack and then timed; the figures are the least and the median of the
// rounds.
//
// With controllers moving (moving 1-3) the chord is played as musicians play
// it: through the timed second, a vibrato on the pitch wheel (a message every
// 10 ms on each of the chord's 15 channels), or the modulation wheel swept
// up over 0.3 s (a message every 10 ms on each channel) and then held, or an
// expression (CC11) sweep down over the second. Both synthesisers take the
// same messages at the start of the block that holds their time, and the
// time of their dispatch counts; each round starts from the wheels at rest.
//
// ns per sounding voice-frame: the time over the voices sounding in each
// block times its frames. FluidSynth plays a stereo sample pair as two
// voices where the engine plays one, so the costs per note-frame (the time
// over the chord's notes times the frames) stand beside them. ratio:
// ours / FluidSynth, of the least and of the median rounds.

#include "BenchStatistics.h"
#include "ImportedChord.h"

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 7;
constexpr int kWarmUpFrames = kChordRate / 2;
constexpr int kTimedFrames = kChordRate;
// A controller message every 10 ms on each channel.
constexpr int kMessageFrames = kChordRate / 100;

enum class Moving { Held = 0, PitchWheel = 1, ModulationWheel = 2, Expression = 3 };

// The messages due at timed frame `at` (a multiple of kMessageFrames):
// status (0-based channel in its low bits) and two data bytes each.
struct ChannelMessage {
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

template <class Send>
void movementAt(Moving moving, int at, Send&& send)
{
    const double t = static_cast<double>(at) / kChordRate;
    for (const int channel : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16}) {
        const auto c = static_cast<uint8_t>(channel - 1);
        switch (moving) {
        case Moving::PitchWheel: {
            // A vibrato of 5.5 Hz, a sixth of the wheel's range each way.
            const int value = 8192 + static_cast<int>(1365.0 * std::sin(2.0 * M_PI * 5.5 * t + channel));
            send(ChannelMessage{static_cast<uint8_t>(0xE0 | c), static_cast<uint8_t>(value & 0x7F),
                                static_cast<uint8_t>(value >> 7)});
            break;
        }
        case Moving::ModulationWheel:
            if (t <= 0.3)
                send(ChannelMessage{static_cast<uint8_t>(0xB0 | c), 1, static_cast<uint8_t>(std::lround(t / 0.3 * 100.0))});
            break;
        case Moving::Expression:
            send(ChannelMessage{static_cast<uint8_t>(0xB0 | c), 11, static_cast<uint8_t>(127 - std::lround(t * 80.0))});
            break;
        case Moving::Held: break;
        }
    }
}

// The wheels back at rest on every channel, untimed, before a round.
template <class Send>
void wheelsAtRest(Send&& send)
{
    for (uint8_t c = 0; c < 16; ++c) {
        send(ChannelMessage{static_cast<uint8_t>(0xE0 | c), 0, 64});
        send(ChannelMessage{static_cast<uint8_t>(0xB0 | c), 1, 0});
        send(ChannelMessage{static_cast<uint8_t>(0xB0 | c), 11, 127});
    }
}

// FluidSynth with one bank loaded, and the chord on its channels.
class FluidChord {
public:
    explicit FluidChord(const char* bank) : mLeft(kMaxVoiceBlockFrames), mRight(kMaxVoiceBlockFrames)
    {
        mSettings = new_fluid_settings();
        fluid_settings_setnum(mSettings, "synth.sample-rate", kChordRate);
        fluid_settings_setint(mSettings, "synth.polyphony", 4096);
        fluid_settings_setint(mSettings, "synth.cpu-cores", 1);
        fluid_settings_setint(mSettings, "synth.reverb.active", 0);
        fluid_settings_setint(mSettings, "synth.chorus.active", 0);
        mSynth = new_fluid_synth(mSettings);
        if (mSynth)
            mFont = fluid_synth_sfload(mSynth, bank, 0);
    }
    ~FluidChord()
    {
        if (mSynth)
            delete_fluid_synth(mSynth);
        delete_fluid_settings(mSettings);
    }
    FluidChord(const FluidChord&) = delete;
    FluidChord& operator=(const FluidChord&) = delete;

    bool ready() const noexcept { return mSynth && mFont != FLUID_FAILED; }

    bool selectProgram(int program) noexcept
    {
        for (int channel = 0; channel < 16; ++channel)
            if (fluid_synth_program_select(mSynth, channel, mFont, 0, program) != FLUID_OK)
                return false;
        return true;
    }
    void startChord() noexcept
    {
        for (const auto& [channel, key] : chordNotes(mNotes))
            fluid_synth_noteon(mSynth, channel - 1, key, 100);
    }
    void setNotes(int notes) noexcept { mNotes = notes; }
    int notes() const noexcept { return mNotes; }
    void silence(int frames) noexcept
    {
        fluid_synth_all_sounds_off(mSynth, -1);
        for (int blocks = 0; voices() > 0 && blocks < 1000; ++blocks)
            render(frames);
    }
    void render(int frames) noexcept
    {
        fluid_synth_write_float(mSynth, frames, mLeft.data(), 0, 1, mRight.data(), 0, 1);
    }
    int voices() const noexcept { return fluid_synth_get_active_voice_count(mSynth); }
    void message(uint8_t status, uint8_t data1, uint8_t data2) noexcept
    {
        const int channel = status & 0x0F;
        if ((status & 0xF0) == 0xE0)
            fluid_synth_pitch_bend(mSynth, channel, data2 << 7 | data1);
        else if ((status & 0xF0) == 0xB0)
            fluid_synth_cc(mSynth, channel, data1, data2);
    }

private:
    fluid_settings_t* mSettings = nullptr;
    fluid_synth_t* mSynth = nullptr;
    int mFont = FLUID_FAILED;
    int mNotes = 0;
    std::vector<float> mLeft;
    std::vector<float> mRight;
};

// What one round of one synthesiser gave.
struct Round {
    double cpuNs = 0.0;
    double voiceFrames = 0.0;
    double noteFrames = 0.0;
    double frames = 0.0;
    double perVoiceFrame() const { return cpuNs / std::max(voiceFrames, 1.0); }
    double perNoteFrame() const { return cpuNs / std::max(noteFrames, 1.0); }
};

// A fresh chord, held past its attack untimed, then timed block by block,
// with its controllers moving.
template <class Chord>
Round playRound(Chord& chord, int frames, Moving moving)
{
    const auto send = [&chord](const ChannelMessage& m) { chord.message(m.status, m.data1, m.data2); };
    chord.silence(frames);
    wheelsAtRest(send);
    chord.startChord();
    for (int done = 0; done < kWarmUpFrames; done += frames)
        chord.render(frames);
    Round round;
    int nextMessage = 0;
    for (int done = 0; done < kTimedFrames; done += frames) {
        round.voiceFrames += static_cast<double>(chord.voices()) * frames;
        const double start = threadCpuNanoseconds();
        for (; nextMessage < done + frames; nextMessage += kMessageFrames)
            movementAt(moving, nextMessage, send);
        chord.render(frames);
        round.cpuNs += threadCpuNanoseconds() - start;
        round.frames += frames;
    }
    round.noteFrames = static_cast<double>(chord.notes()) * round.frames;
    chord.silence(frames);
    return round;
}

FluidChord* fluidChord(const char* bank)
{
    static std::map<std::string, std::unique_ptr<FluidChord>> synths;
    std::unique_ptr<FluidChord>& synth = synths[bank];
    if (!synth)
        synth = std::make_unique<FluidChord>(bank);
    return synth->ready() ? synth.get() : nullptr;
}

ImportedChordEngine* ourChord(int preset)
{
    static std::map<int, std::unique_ptr<ImportedChordEngine>> engines;
    std::unique_ptr<ImportedChordEngine>& engine = engines[preset];
    if (!engine)
        engine = std::make_unique<ImportedChordEngine>(importedPresets()[static_cast<size_t>(preset)]);
    return engine.get();
}

// args: preset, block frames, controllers moving (Moving)
void chordAgainstFluidSynth(benchmark::State& state)
{
    const int preset = static_cast<int>(state.range(0));
    const int frames = static_cast<int>(state.range(1));
    const auto moving = static_cast<Moving>(state.range(2));
    const ImportedPreset& which = importedPresets()[static_cast<size_t>(preset)];
    ImportedChordEngine* ours = ourChord(preset);
    if (!ours->ready()) {
        state.SkipWithError(ours->error().c_str());
        return;
    }
    FluidChord* fluid = fluidChord(which.bank);
    if (!fluid || !fluid->selectProgram(which.program)) {
        state.SkipWithError("FluidSynth could not load the preset");
        return;
    }
    fluid->setNotes(ours->notes());
    std::vector<double> oursVoice, oursNote, fluidVoice, fluidNote, oursVoices, fluidVoices;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            Round a, b;
            // Each goes first in every other round.
            if (r % 2 == 0) {
                a = playRound(*ours, frames, moving);
                b = playRound(*fluid, frames, moving);
            } else {
                b = playRound(*fluid, frames, moving);
                a = playRound(*ours, frames, moving);
            }
            oursVoice.push_back(a.perVoiceFrame());
            oursNote.push_back(a.perNoteFrame());
            fluidVoice.push_back(b.perVoiceFrame());
            fluidNote.push_back(b.perNoteFrame());
            oursVoices.push_back(a.voiceFrames / a.frames);
            fluidVoices.push_back(b.voiceFrames / b.frames);
        }
    }
    auto& c = state.counters;
    c["ours_min"] = leastOf(oursVoice);
    c["ours_med"] = medianOf(oursVoice);
    c["fs_min"] = leastOf(fluidVoice);
    c["fs_med"] = medianOf(fluidVoice);
    c["ratio_min"] = leastOf(oursVoice) / leastOf(fluidVoice);
    c["ratio_med"] = medianOf(oursVoice) / medianOf(fluidVoice);
    c["note_ratio_min"] = leastOf(oursNote) / leastOf(fluidNote);
    c["note_ratio_med"] = medianOf(oursNote) / medianOf(fluidNote);
    c["ours_voices"] = medianOf(oursVoices);
    c["fs_voices"] = medianOf(fluidVoices);
    static const char* const kMoving[] = {"", ", pitch wheel", ", modulation wheel", ", expression"};
    state.SetLabel(std::string(which.label) + kMoving[static_cast<int>(moving)]);
}

// The held chord at every block size; the moving controllers at 64 frames,
// a live player's block.
void chordArgs(benchmark::internal::Benchmark* b)
{
    for (int moving = 0; moving <= 3; ++moving)
        for (int preset = 0; preset < static_cast<int>(importedPresets().size()); ++preset)
            for (int frames : {512, 128, 64, 32})
                if (moving == 0 || frames == 64)
                    b->Args({preset, frames, moving});
    b->ArgNames({"preset", "frames", "moving"});
    b->Iterations(1);
}

// FluidSynth's messages about the bank stay out of the figures.
const bool kQuiet = [] {
    for (int level : {FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, nullptr, nullptr);
    return true;
}();

} // namespace

BENCHMARK(chordAgainstFluidSynth)->Apply(chordArgs)->Unit(benchmark::kMillisecond);
