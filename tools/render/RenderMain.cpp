// gwRender: plays a Standard MIDI File through the engine offline and writes
// the result as a WAV file as it renders. `gwRender --help` tells how.
//
// With a SoundFont bank each channel of the file gets engine channels of
// its own for the presets it plays (ChannelRouter), and each preset is
// loaded once and heard on all of them (SlotLoader); any other instrument is
// loaded once into the first slot and hears the file as it is.

#include "BankPresets.h"
#include "ChannelRouter.h"
#include "GeneralMidiMix.h"
#include "RenderEnd.h"
#include "RenderOptions.h"
#include "RenderProgress.h"
#include "WavStreamWriter.h"

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineHost.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Instrument.h"
#include "platform/UserMessages.h"
#include "tools/render/EngineDriver.h"
#include "tools/render/EngineLoad.h"
#include "tools/render/MidiFileReader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kOutputChannels = 2;
// How much is rendered between two looks at the progress.
constexpr int kProgressBlocks = 64;

void report(const std::string& text)
{
    std::fprintf(stderr, "gwRender: %s\n", text.c_str());
}

int fail(int status, const std::string& text)
{
    report(text);
    return status;
}

// Why path cannot be read as an input file; empty when it can.
std::string inputProblem(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "no such file: " + path
                                                   : path + " cannot be read: " + std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return path + " is a folder, not a file";
    if (::access(path.c_str(), R_OK) != 0)
        return path + " cannot be read: " + std::strerror(errno);
    return {};
}

// Why a WAV file cannot be written at path; empty when it looks as if it
// can. Asked before the bank loads, which can take seconds.
std::string outputProblem(const std::string& path)
{
    const auto cannot = [&path](int error) { return path + " cannot be written: " + std::strerror(error); };
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return path + " is a folder, not a file";
        return ::access(path.c_str(), W_OK) == 0 ? std::string() : cannot(errno);
    }
    if (errno != ENOENT)
        return cannot(errno);
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(folder.c_str(), &info) != 0)
        return cannot(errno);
    if (!S_ISDIR(info.st_mode))
        return cannot(ENOTDIR);
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : cannot(errno);
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bytes.clear();
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// A SoundFont by its name (.sf2, .sf3) or by its first bytes.
bool looksLikeSoundFont(const std::string& path)
{
    std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    if (tail == ".sf2" || tail == ".sf3")
        return true;
    char head[12] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    const bool whole = std::fread(head, 1, sizeof head, file) == sizeof head;
    std::fclose(file);
    return whole && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "sfbk", 4) == 0;
}

int listPresets(const std::string& path)
{
    if (const std::string problem = inputProblem(path); !problem.empty())
        return fail(kExitNoSuchFile, problem);
    BankPresets bank;
    std::string error;
    if (const int status = bank.open(path, error); status != kExitWritten)
        return fail(status, error);
    for (const std::string& damage : bank.damage())
        report(path + " is damaged: " + damage);
    std::printf("bank program  name\n");
    for (const BankPresets::Preset& p : bank.presets())
        std::printf("%4d %7d  %s\n", p.bank, p.program, p.name.c_str());
    return kExitWritten;
}

// Plays presets of a bank on the router's slots. A router slot is a channel
// of the engine (slot s: channel s + 1). Each preset is loaded once, into an
// engine slot of its own, and its instrument hears every channel that plays
// it, each channel as a player of its own (Instrument::channelSet), so that a
// preset on sixteen channels costs one instrument. With volume and pan each
// channel has its level and place all the same: the instrument's groups
// follow them channel by channel (gmmix). A preset no channel plays any more
// goes with its samples: a song that steps through a whole bank holds the
// samples of the presets it plays at the time, not the bank's.
class SlotLoader {
public:
    // panned: whether any channel moves its pan from the centre.
    SlotLoader(EngineEditor& editor, const BankPresets& bank, int voiceLimit, bool volumeAndPan, bool panned)
        : mEngine(editor.engine()), mEditor(editor), mBank(bank), mVoiceLimit(voiceLimit), mVolumeAndPan(volumeAndPan),
          mPanned(panned)
    {
        std::fill(std::begin(mPresetOn), std::end(mPresetOn), -1);
        std::fill(std::begin(mPresetIn), std::end(mPresetIn), -1);
    }

    // The router's slot (0-15) plays preset from now on; the notes its old
    // preset sounds there end, as the engine ends every voice while its
    // instruments change.
    bool load(int slot, int preset, std::string& error)
    {
        const auto channel = static_cast<uint16_t>(1u << slot);
        if (mPresetOn[slot] == preset)
            return true;
        if (mPresetOn[slot] >= 0) {
            const int held = engineSlotOf(mPresetOn[slot]);
            Instrument* instrument = held >= 0 ? mEngine.multi().instrument(held) : nullptr;
            if (!instrument) {
                error = "the instrument of " + mBank.describe(mPresetOn[slot]) + " in slot "
                    + std::to_string(slot + 1) + " is gone";
                return false;
            }
            mEngine.suspend();
            const auto rest = static_cast<uint16_t>(instrument->channelSet.load() & ~channel);
            instrument->channelSet = rest;
            if (!rest) {
                mEngine.removeInstrument(held);
                mPresetIn[held] = -1;
            }
            mEngine.resume();
            mPresetOn[slot] = -1;
        }
        int target = engineSlotOf(preset);
        if (target < 0) {
            target = engineSlotOf(-1);
            if (target < 0) {
                error = mBank.describe(preset) + " finds no free instrument slot: all "
                    + std::to_string(kNumSlots) + " hold presets that channels play";
                return false;
            }
            if (!loadInto(target, preset, error))
                return false;
        }
        Instrument* instrument = mEngine.multi().instrument(target);
        instrument->channelSet = static_cast<uint16_t>(instrument->channelSet.load() | channel);
        mPresetIn[target] = preset;
        mPresetOn[slot] = preset;
        return true;
    }

private:
    // The engine slot holding preset; -1 for none (with preset -1: the
    // first free one).
    int engineSlotOf(int preset) const
    {
        const auto found = std::find(std::begin(mPresetIn), std::end(mPresetIn), preset);
        return found == std::end(mPresetIn) ? -1 : static_cast<int>(found - std::begin(mPresetIn));
    }

    bool loadInto(int engineSlot, int preset, std::string& error)
    {
        PatchLoadOptions options;
        options.askForMissingSamples = false;
        options.showProgress = false;
        EnginePatchFiles& files = mEditor.patchFiles();
        if (files.loadPatch(engineSlot, mBank.location(preset), options) != kDispatchLoaded) {
            error = mBank.describe(preset) + " could not be loaded: " + files.lastError();
            return false;
        }
        Instrument* instrument = mEngine.multi().instrument(engineSlot);
        if (!instrument) {
            error = mBank.describe(preset) + " could not be loaded";
            return false;
        }
        instrument->channelSet = 0;
        if (mVolumeAndPan && !gmmix::addToInstrument(mEditor, engineSlot, mPanned, error)) {
            error = mBank.describe(preset) + " cannot follow channel volume and pan: " + error;
            return false;
        }
        // The limit counts within each channel the instrument hears.
        if (mVoiceLimit > 0)
            instrument->voiceGroups[0].maxNumVoices = static_cast<int16_t>(mVoiceLimit);
        return true;
    }

    Engine& mEngine;
    EngineEditor& mEditor;
    const BankPresets& mBank;
    const int mVoiceLimit;
    const bool mVolumeAndPan;
    const bool mPanned;
    int mPresetOn[kNumSlots]; // the preset each router slot plays; -1: none
    int mPresetIn[kNumSlots]; // the preset loaded in each engine slot; -1: none
};

// The preset named on the command line; -1 with the reason when the bank
// has none such.
int namedPreset(const BankPresets& bank, const RenderOptions& options, std::string& error)
{
    int preset = -1;
    if (!options.presetName.empty()) {
        preset = bank.findName(options.presetName);
        if (preset < 0)
            error = options.instrument + " holds no preset named \"" + options.presetName + "\"";
    } else if (options.bank >= 0) {
        preset = bank.find(options.bank, options.program);
        if (preset < 0)
            error = options.instrument + " holds no preset with bank " + std::to_string(options.bank)
                + " and program " + std::to_string(options.program);
    } else {
        preset = bank.lowestBankWith(options.program);
        if (preset < 0)
            error = options.instrument + " holds no preset with program " + std::to_string(options.program)
                + " in any bank";
    }
    return preset;
}

// Tells which preset each channel plays from when, and what stands in for
// presets the bank lacks (when the file chose them).
void tellChoices(const BankPresets& bank, const ChannelRouter& router, int rate, bool fileChose)
{
    int told[ChannelRouter::kChannels] = {};
    for (const ChannelRouter::Choice& choice : router.choices()) {
        std::string text = "channel " + std::to_string(choice.channel + 1);
        if (told[choice.channel]++ > 0)
            text += " from " + RenderProgress::clockText(static_cast<double>(choice.frame) / rate);
        text += " plays " + bank.describe(choice.preset);
        const BankPresets::Preset& got = bank.presets()[static_cast<size_t>(choice.preset)];
        if (fileChose && (got.bank != choice.bank || got.program != choice.program))
            text += " (it asks for bank " + std::to_string(choice.bank) + " program "
                + std::to_string(choice.program) + ", which the bank lacks)";
        report(text);
        if (const int taker = bank.nameTakenBy(choice.preset); taker >= 0)
            report("  its name is also that of " + bank.describe(taker) + ", which loads in its place");
    }
}

class Render {
public:
    explicit Render(const RenderOptions& options) : mOptions(options) {}
    int run();

private:
    int readMidi();
    int prepareBank();
    int loadInstrument();
    int play();
    void renderUntil(EngineDriver& driver, int64_t frame, RenderProgress& progress);
    // Names each sample the last load went without, once in the render.
    void tellLeftOutSamples();

    const RenderOptions& mOptions;
    std::vector<DriverEvent> mEvents;
    std::vector<DriverTempo> mTempos; // the file's tempo map
    bool mSoundFont = false;
    BankPresets mBank;
    std::unique_ptr<ChannelRouter> mRouter;
    std::unique_ptr<EngineHost> mHost;
    std::unique_ptr<SlotLoader> mLoader;
    WavStreamWriter mWav;
    int64_t mSongFrames = 0;    // to the last event or the End of Track
    int64_t mLongestFrames = 0; // with the longest tail
    std::set<std::string> mLeftOutSamples; // encoded locations
};

int Render::run()
{
    if (!mOptions.byLocation) {
        if (const std::string problem = inputProblem(mOptions.instrument); !problem.empty())
            return fail(kExitNoSuchFile, problem);
        mSoundFont = looksLikeSoundFont(mOptions.instrument);
        if (!mSoundFont && mOptions.presetNamed())
            return fail(kExitUsage, "--preset, --bank and --program name presets of SoundFont banks, and "
                                        + mOptions.instrument + " is not one");
    }
    if (const int status = readMidi(); status != kExitWritten)
        return status;
    if (const std::string problem = outputProblem(mOptions.outPath); !problem.empty())
        return fail(kExitCannotWrite, problem);
    if (mSoundFont)
        if (const int status = prepareBank(); status != kExitWritten)
            return status;
    mHost = EngineHost::create(mOptions.rate);
    if (!mHost)
        return fail(kExitLoadFailed, "not enough memory for the engine");
    if (const int status = loadInstrument(); status != kExitWritten)
        return status;
    return play();
}

int Render::readMidi()
{
    if (const std::string problem = inputProblem(mOptions.midiPath); !problem.empty())
        return fail(kExitNoSuchFile, problem);
    std::vector<uint8_t> midi;
    if (!readWholeFile(mOptions.midiPath, midi))
        return fail(kExitNoSuchFile, mOptions.midiPath + " cannot be read: " + std::strerror(errno));
    MidiFileReading file;
    if (!readStandardMidiFile(midi.data(), midi.size(), mOptions.rate, file))
        return fail(kExitNotMidi, mOptions.midiPath + " is not a Standard MIDI File");
    // A damaged file would play wrong notes, or stop where its damage is.
    if (!file.damage.empty())
        return fail(kExitNotMidi, mOptions.midiPath + " is damaged: " + file.damage);
    mEvents = std::move(file.events);
    mTempos = std::move(file.tempos);
    const int64_t endOfTrack = file.endOfTrack;
    int64_t last = 0;
    for (const DriverEvent& event : mEvents)
        last = std::max(last, event.frame);
    // A file may hold silence after its last note up to its End of Track.
    mSongFrames = std::max(last, endOfTrack);
    mLongestFrames = std::max(last + static_cast<int64_t>(mOptions.tailSeconds * mOptions.rate), endOfTrack);
    const auto fitting = static_cast<int64_t>(WavStreamWriter::kMaxDataBytes / (kOutputChannels * sizeof(float)));
    if (mSongFrames > fitting)
        return fail(kExitCannotWrite, "the render would be " + RenderProgress::clockText(double(mSongFrames) / mOptions.rate)
                                          + " long, more than a WAV file can hold at this rate");
    // A tail that would not fit is cut where the file is full.
    mLongestFrames = std::min(mLongestFrames, fitting);
    return kExitWritten;
}

int Render::prepareBank()
{
    std::string error;
    if (const int status = mBank.open(mOptions.instrument, error); status != kExitWritten)
        return fail(status, error);
    ChannelRouter::Resolver resolve;
    if (mOptions.presetNamed()) {
        const int preset = namedPreset(mBank, mOptions, error);
        if (preset < 0)
            return fail(kExitNoSuchPreset, error);
        resolve = [preset](int, int, int) { return preset; };
    } else {
        resolve = [this](int channel, int bank, int program) {
            return mBank.choose(bank, program, channel == ChannelRouter::kDrumChannel);
        };
    }
    std::vector<ChannelRouter::Start> starts;
    if (mOptions.volumeAndPan)
        starts = {{gmmix::kVolumeController, gmmix::kDefaultVolume},
                  {gmmix::kPanController, gmmix::kDefaultPan},
                  {gmmix::kExpressionController, gmmix::kDefaultExpression}};
    mRouter = std::make_unique<ChannelRouter>(resolve, kNumSlots, starts);
    mRouter->route(mEvents);
    mEvents = mRouter->events();
    tellChoices(mBank, *mRouter, mOptions.rate, !mOptions.presetNamed());
    if (mRouter->droppedNotes() > 0)
        report(std::to_string(mRouter->droppedNotes())
               + " notes of channel 10 stay silent: the bank holds no drum kit (bank 128)");
    return kExitWritten;
}

int Render::loadInstrument()
{
    std::string error;
    if (!mSoundFont) {
        LocationPath location;
        if (mOptions.byLocation)
            location.decode(mOptions.instrument.c_str());
        else
            location.parseNative(mOptions.instrument.c_str(), kStyleNative);
        if (loadLocationIntoEngine(mHost->editor(), location, 0, &error) != kDispatchLoaded)
            return fail(kExitLoadFailed, mOptions.instrument + " could not be loaded: " + error);
        tellLeftOutSamples();
        if (mOptions.voiceLimit > 0)
            for (int slot = 0; slot < kNumSlots; ++slot)
                if (Instrument* instrument = mHost->engine().multi().instrument(slot))
                    instrument->voiceGroups[0].maxNumVoices = static_cast<int16_t>(mOptions.voiceLimit);
        return kExitWritten;
    }
    const bool panned = std::any_of(mEvents.begin(), mEvents.end(), [](const DriverEvent& event) {
        return (event.status & 0xF0) == 0xB0 && event.data1 == gmmix::kPanController
            && event.data2 != gmmix::kDefaultPan;
    });
    mLoader = std::make_unique<SlotLoader>(mHost->editor(), mBank, mOptions.voiceLimit, mOptions.volumeAndPan, panned);
    for (const ChannelRouter::Load& load : mRouter->loads()) {
        if (!load.duringRender && !mLoader->load(load.slot, load.preset, error))
            return fail(kExitLoadFailed, error);
        tellLeftOutSamples();
    }
    return kExitWritten;
}

void Render::tellLeftOutSamples()
{
    for (const PatchSampleLoader::LeftOutSample& sample : mHost->editor().patchFiles().leftOutSamples())
        if (mLeftOutSamples.insert(sample.location.encode().c_str()).second)
            report(mOptions.instrument + ": the sample " + sample.location.toNativeText().c_str() + " "
                   + PatchSampleLoader::leftOutReason(sample));
}

void Render::renderUntil(EngineDriver& driver, int64_t frame, RenderProgress& progress)
{
    while (driver.framesRendered() < frame) {
        driver.renderBlocks(1);
        if (driver.framesRendered() % (kProgressBlocks * mOptions.blockFrames) == 0)
            progress.update(driver.framesRendered());
    }
}

int Render::play()
{
    if (!mWav.open(mOptions.outPath, kOutputChannels, mOptions.rate))
        return fail(kExitCannotWrite, mOptions.outPath + " cannot be written: " + std::strerror(errno));
    EngineDriver driver(*mHost, mOptions.blockFrames, kOutputChannels);
    RenderEnd end(mWav, kOutputChannels, mOptions.rate, mSongFrames, mLongestFrames);
    driver.setBlockSink([&end](const float* const* channels, int frames) { end.take(channels, frames); });
    driver.schedule(mEvents);
    // The song tempo is the file's before it plays, as a user sets it in
    // the program; from there the transport follows the file's tempo map.
    mHost->editor().setSongTempo(static_cast<float>(mTempos.front().beatsPerMinute));
    driver.setTempoMap(mTempos);
    // The tail after the song is as long as the sound: the song alone counts.
    RenderProgress progress(stderr, mSongFrames, mOptions.rate, ::isatty(STDERR_FILENO) != 0);
    if (mRouter) {
        bool warned = false;
        for (const ChannelRouter::Load& load : mRouter->loads()) {
            if (!load.duringRender)
                continue;
            // Loads happen between blocks: before the block holding the note.
            renderUntil(driver, load.frame / mOptions.blockFrames * mOptions.blockFrames, progress);
            progress.endLine();
            if (!warned) {
                report("the file needs more than " + std::to_string(kNumSlots)
                       + " presets at once; reloading a slot cuts the notes sounding then");
                warned = true;
            }
            report("at " + RenderProgress::clockText(static_cast<double>(load.frame) / mOptions.rate) + " channel "
                   + std::to_string(load.channel + 1) + " gets " + mBank.describe(load.preset) + " in slot "
                   + std::to_string(load.slot + 1));
            std::string error;
            if (!mLoader->load(load.slot, load.preset, error)) {
                mWav.abandon();
                return fail(kExitLoadFailed, error);
            }
            tellLeftOutSamples();
        }
    }
    renderUntil(driver, mSongFrames, progress);
    progress.update(mSongFrames);
    progress.endLine();
    while (!end.done())
        driver.renderBlocks(1);
    if (!mWav.finish()) {
        std::remove(mOptions.outPath.c_str());
        return fail(kExitCannotWrite, mOptions.outPath + " could not be written in full");
    }
    if (!mLeftOutSamples.empty())
        return fail(kExitSamplesLeftOut, mOptions.outPath + " is written without the " + std::to_string(mLeftOutSamples.size())
                                             + (mLeftOutSamples.size() == 1 ? " sample" : " samples")
                                             + " that could not be loaded: it is not the instrument's whole sound");
    return kExitWritten;
}

} // namespace

int main(int argc, char** argv)
{
    // What the engine would show in a message box goes to stderr with the
    // rest, unanswered.
    platform::setUserMessageHandler([](const platform::UserMessage& message) {
        std::string text = message.text;
        std::replace(text.begin(), text.end(), '\n', ' ');
        report(text);
        return -1;
    });
    RenderOptions options;
    std::string error;
    if (!parseRenderOptions(argc - 1, argv + 1, options, error)) {
        report(error);
        std::fprintf(stderr, "Try 'gwRender --help'.\n");
        return kExitUsage;
    }
    switch (options.mode) {
    case RenderOptions::Mode::Help: std::fputs(renderHelpText(), stdout); return kExitWritten;
    case RenderOptions::Mode::List: return listPresets(options.instrument);
    case RenderOptions::Mode::Render: break;
    }
    return Render(options).run();
}
