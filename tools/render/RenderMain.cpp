// gwRender: plays a Standard MIDI File through the engine offline and writes
// the result as a WAV file as it renders. `gwRender --help` tells how.
//
// With a SoundFont bank each note plays the preset its channel names then
// (ChannelRouter), and each preset is loaded once and heard on every
// channel that plays it (PresetSlots); any other instrument is loaded once
// into the first slot and hears the file as it is. Either way each note
// sounds for a shortest time (ShortNotes).

#include "BankPresets.h"
#include "ChannelRouter.h"
#include "GeneralMidiMix.h"
#include "PresetSlots.h"
#include "RenderEnd.h"
#include "RenderOptions.h"
#include "RenderProgress.h"
#include "RenderStop.h"
#include "ShortNotes.h"
#include "WavStreamWriter.h"

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineHost.h"
#include "Engine/Import/ImportSettings.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "platform/FileSystem.h"
#include "platform/UserMessages.h"
#include "tools/render/EngineDriver.h"
#include "tools/render/EngineLoad.h"
#include "tools/render/MidiFileReader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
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

// The progress line of the render under way, ended before anything else
// is said so that no word lands at its end; null outside the render.
RenderProgress* gProgress = nullptr;

void report(const std::string& text)
{
    if (gProgress)
        gProgress->endLine();
    std::fprintf(stderr, "gwRender: %s\n", text.c_str());
}

int fail(int status, const std::string& text)
{
    report(text);
    return status;
}

// Why path cannot be read as an input file; empty when it can. A named
// pipe would hold the render in its open, a device could read without end.
std::string inputProblem(const std::string& path)
{
    platform::FileInfo info;
    if (!platform::pathInfo(path.c_str(), info))
        return errno == ENOENT || errno == ENOTDIR ? "no such file: " + path
                                                   : path + " cannot be read: " + std::strerror(errno);
    if (info.kind != platform::FileKind::Regular)
        return path + " is " + platform::fileKindText(info.kind) + ", not a file";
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

// An input of the render by its role ("the MIDI file") and path.
struct InputFile {
    std::string role;
    std::string path;
};

// The input that output is, by any name or link (the same device and
// inode); null when output is none of them, or does not exist yet.
const InputFile* inputAt(const std::string& output, const std::vector<InputFile>& inputs)
{
    struct stat out;
    if (::stat(output.c_str(), &out) != 0)
        return nullptr;
    for (const InputFile& input : inputs) {
        struct stat in;
        if (!input.path.empty() && ::stat(input.path.c_str(), &in) == 0 && in.st_dev == out.st_dev
            && in.st_ino == out.st_ino)
            return &input;
    }
    return nullptr;
}

// The file a sample's location reads: its container (a bank, a monolith),
// an AKAI disk image, or itself; empty for an AKAI drive.
std::string fileOfLocation(const LocationPath& location)
{
    const LocationPath container = location.containerPath();
    if (container.isEmpty())
        return location.toNativeText().c_str();
    const LocationPathElement& root = container.element(container.elementCount() - 1);
    if (root.kind == kElementAkaiRoot)
        return root.subkind == kAkaiDiskImage ? root.name.c_str() : "";
    return container.toNativeText().c_str();
}

// A SoundFont by its name (.sf2, .sf3) or by its first bytes.
bool looksLikeSoundFont(const std::string& path)
{
    std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    if (tail == ".sf2" || tail == ".sf3")
        return true;
    char head[12] = {};
    int error = 0;
    const bool whole = platform::readFileStart(path.c_str(), head, sizeof head, error) == sizeof head;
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
    // Renders to frame; false when a write of the file failed on the way, or
    // a preset could not be loaded.
    bool renderUntil(EngineDriver& driver, int64_t frame, RenderProgress& progress);
    // Deletes the file that could not be written and says why.
    int writeFailed(const EngineDriver& driver);
    // Removes the file of a render a signal stopped, says so and ends the
    // process by that signal.
    [[noreturn]] void stopped(const EngineDriver& driver);
    // What a render that stops before its end leaves at the output, to
    // follow "nothing is written, ".
    std::string untouchedText() const;
    // Names each sample the last load went without, once in the render.
    void tellLeftOutSamples();
    // Refuses an output that is one of the inputs named or the samples the
    // instruments loaded play: kExitWritten when it is none.
    int refuseReplacingAnInput(bool withSamples);
    // Says so when the render stopped at its longest while the sound played.
    void tellCutSound(const RenderEnd& end);

    const RenderOptions& mOptions;
    std::vector<DriverEvent> mEvents;
    std::vector<DriverTempo> mTempos; // the file's tempo map
    bool mSoundFont = false;
    BankPresets mBank;
    std::unique_ptr<ChannelRouter> mRouter;
    std::unique_ptr<EngineHost> mHost;
    std::unique_ptr<PresetSlots> mSlots;
    WavStreamWriter mWav;
    bool mOutputExisted = false;
    int64_t mSongFrames = 0;    // to the last event or the End of Track
    int64_t mLongestFrames = 0; // with the longest tail
    bool mFullAtLongest = false; // the longest is where a WAV file is full
    std::set<std::string> mLeftOutSamples; // encoded locations
};

int Render::run()
{
    struct stat output;
    mOutputExisted = ::stat(mOptions.outPath.c_str(), &output) == 0;
    RenderStop::install(" before the render: nothing is written, " + untouchedText() + "\n");
    // A reader that leaves a pipe early fails the next write, which is told.
    std::signal(SIGPIPE, SIG_IGN);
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
    if (const int status = refuseReplacingAnInput(false); status != kExitWritten)
        return status;
    if (!mWav.place(mOptions.outPath))
        return fail(kExitCannotWrite, mOptions.outPath + " cannot be written: " + mWav.failure());
    if (!mWav.inPlaceWhy().empty())
        report(mOptions.outPath + " is written in place: " + mWav.inPlaceWhy()
               + ", so a render that fails or is stopped leaves it cut");
    if (mSoundFont)
        if (const int status = prepareBank(); status != kExitWritten)
            return status;
    mHost = EngineHost::create(mOptions.rate);
    if (!mHost)
        return fail(kExitLoadFailed, "not enough memory for the engine");
    if (const int status = loadInstrument(); status != kExitWritten)
        return status;
    if (const int status = refuseReplacingAnInput(true); status != kExitWritten)
        return status;
    return play();
}

int Render::refuseReplacingAnInput(bool withSamples)
{
    std::vector<InputFile> inputs = {{"the MIDI file", mOptions.midiPath}};
    if (!mOptions.byLocation)
        inputs.push_back({"the instrument", mOptions.instrument});
    else {
        LocationPath location;
        location.decode(mOptions.instrument.c_str());
        inputs.push_back({"the instrument's file", fileOfLocation(location)});
    }
    if (withSamples) {
        std::set<std::string> files;
        for (int slot = 0; slot < kNumSlots; ++slot) {
            const Instrument* instrument = mHost->engine().multi().instrument(slot);
            for (int z = 0; instrument && z < instrument->numZones; ++z) {
                const Zone* zone = instrument->zone(z);
                if (zone && zone->sample)
                    files.insert(fileOfLocation(zone->sample->path));
            }
        }
        for (const std::string& file : files)
            inputs.push_back({"a sample the instrument plays", file});
    }
    const InputFile* input = inputAt(mOptions.outPath, inputs);
    if (!input)
        return kExitWritten;
    std::string text = mOptions.outPath + " is " + input->role;
    if (input->path != mOptions.outPath)
        text += " (" + input->path + ") by another name";
    return fail(kExitReplacesInput, text + ": the render would replace it, so nothing is written");
}

int Render::readMidi()
{
    if (const std::string problem = inputProblem(mOptions.midiPath); !problem.empty())
        return fail(kExitNoSuchFile, problem);
    std::vector<uint8_t> midi;
    if (int error = 0; !platform::readWholeFile(mOptions.midiPath.c_str(), kMaxSmfFileBytes, midi, error)) {
        if (error == EFBIG)
            return fail(kExitNotMidi, mOptions.midiPath + " is too large for a MIDI file: more than "
                                          + std::to_string(kMaxSmfFileBytes >> 20) + " MiB");
        return fail(kExitNoSuchFile, mOptions.midiPath + " cannot be read: " + platform::unreadableText(error));
    }
    MidiFileReading file;
    if (!readStandardMidiFile(midi.data(), midi.size(), mOptions.rate, file))
        return fail(kExitNotMidi, mOptions.midiPath + " " + file.refusal);
    // A damaged file would play wrong notes, or stop where its damage is.
    if (!file.damage.empty())
        return fail(kExitNotMidi, mOptions.midiPath + " is damaged: " + file.damage);
    if (file.format == 2 && file.tracks > 1)
        report(mOptions.midiPath + " holds " + std::to_string(file.tracks)
               + " independent sequences (format 2): they play together, as one song");
    if (file.tracksNotCounted > 0)
        report(mOptions.midiPath + " holds " + std::to_string(file.tracksNotCounted) + " track "
               + (file.tracksNotCounted == 1 ? "chunk" : "chunks") + " after the " + std::to_string(file.tracks)
               + " its header counts: " + (file.tracksNotCounted == 1 ? "it is" : "they are") + " not played");
    mEvents = holdShortNotes(file.events, std::lround(kShortestNoteSeconds * mOptions.rate));
    mTempos = std::move(file.tempos);
    const int64_t endOfTrack = file.endOfTrack;
    int64_t last = 0;
    for (const DriverEvent& event : mEvents)
        last = std::max(last, event.frame);
    // A file may hold silence after its last note up to its End of Track.
    mSongFrames = std::max(last, endOfTrack);
    mLongestFrames = std::max(last + static_cast<int64_t>(mOptions.tailSeconds * mOptions.rate), endOfTrack);
    const auto fitting = static_cast<int64_t>(WavStreamWriter::kMaxDataBytes / (kOutputChannels * sizeof(float)));
    if (mSongFrames > fitting) {
        // A time held at the reader's latest frame is told as the file has it.
        const double seconds = std::max(file.seconds, double(mSongFrames) / mOptions.rate);
        return fail(kExitCannotWrite, "the render would be " + RenderProgress::clockText(seconds)
                                          + " long, more than a WAV file can hold at this rate");
    }
    // A tail that would not fit is cut where the file is full.
    mFullAtLongest = mLongestFrames > fitting;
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
    mRouter = std::make_unique<ChannelRouter>(resolve, starts);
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
    // A linked stereo pair plays as its two voices, each from its own pan,
    // as General MIDI players play it: pan then moves each half as a sound
    // of its own (gmmix).
    importSettings().combineStereo = false;
    const bool panned = std::any_of(mEvents.begin(), mEvents.end(), [](const DriverEvent& event) {
        return (event.status & 0xF0) == 0xB0 && event.data1 == gmmix::kPanController
            && event.data2 != gmmix::kDefaultPan;
    });
    const gmmix::Mix mix{mOptions.volumeAndPan, panned, mRouter->bendRangeCents()};
    mSlots = std::make_unique<PresetSlots>(mHost->editor(), mBank, mOptions.voiceLimit, mix);
    mSlots->setAfterLoad([this] { tellLeftOutSamples(); });
    if (!mSlots->preload(mRouter->presets(), error))
        return fail(kExitLoadFailed, error);
    return kExitWritten;
}

void Render::tellLeftOutSamples()
{
    for (const PatchSampleLoader::LeftOutSample& sample : mHost->editor().patchFiles().leftOutSamples())
        if (mLeftOutSamples.insert(sample.location.encode().c_str()).second)
            report(mOptions.instrument + ": the sample " + sample.location.toNativeText().c_str() + " "
                   + PatchSampleLoader::leftOutReason(sample));
}

bool Render::renderUntil(EngineDriver& driver, int64_t frame, RenderProgress& progress)
{
    while (driver.framesRendered() < frame && !mWav.failed() && !RenderStop::asked()) {
        driver.renderBlocks(1);
        if (mSlots && !mSlots->error().empty())
            return false;
        if (driver.framesRendered() % (kProgressBlocks * mOptions.blockFrames) == 0)
            progress.update(driver.framesRendered());
    }
    return !mWav.failed();
}

std::string Render::untouchedText() const
{
    return mOutputExisted ? "and what stood at " + mOptions.outPath + " stays as it was"
                          : "and no file is made at " + mOptions.outPath;
}

void Render::stopped(const EngineDriver& driver)
{
    const int signal = RenderStop::asked();
    const bool inPlace = mWav.way() == WavStreamWriter::Way::InPlace;
    mWav.abandon();
    report("stopped by " + std::string(RenderStop::signalName(signal)) + " at "
           + RenderProgress::clockText(static_cast<double>(driver.framesRendered()) / mOptions.rate) + " of the song: "
           + (inPlace ? mOptions.outPath + " holds what was rendered up to there" : "nothing is written, " + untouchedText()));
    RenderStop::endBy(signal);
}

int Render::writeFailed(const EngineDriver& driver)
{
    mWav.abandon();
    return fail(kExitCannotWrite, mOptions.outPath + " could not be written: " + mWav.failure() + " (the render stopped at "
                                      + RenderProgress::clockText(static_cast<double>(driver.framesRendered()) / mOptions.rate)
                                      + ")");
}

void Render::tellCutSound(const RenderEnd& end)
{
    if (!end.cutSound())
        return;
    char level[32];
    std::snprintf(level, sizeof level, "%.1f", 20.0 * std::log10(std::max(end.endPeak(), 1e-10f)));
    char tail[32];
    std::snprintf(tail, sizeof tail, "%g", mOptions.tailSeconds);
    const std::string where = mFullAtLongest                 ? std::string("where a WAV file is full")
                              : mLongestFrames > mSongFrames ? "the end of its " + std::string(tail) + " s tail"
                                                             : std::string("the file's end");
    report("the render stops at " + RenderProgress::clockText(static_cast<double>(mLongestFrames) / mOptions.rate)
           + ", " + where + ", while the sound still plays (" + level + " dBFS at its peak in the last "
           + std::to_string(std::lround(RenderEnd::kEndPeakSeconds * 1000)) + " ms): --tail sets how long it may go on");
}

int Render::play()
{
    const std::string inPlaceSaid = ": " + mOptions.outPath + " holds what was rendered up to there\n";
    // A file in place is cut as it opens: from then on a signal stops the render.
    if (!mWav.inPlaceWhy().empty())
        RenderStop::renderStarts(inPlaceSaid);
    if (!mWav.open(mOptions.outPath, kOutputChannels, mOptions.rate))
        return fail(kExitCannotWrite, mOptions.outPath + " cannot be written: " + mWav.failure());
    RenderStop::renderStarts(mWav.way() == WavStreamWriter::Way::InPlace ? inPlaceSaid
                                                                         : ": nothing is written, " + untouchedText() + "\n");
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
    struct ProgressShown {
        explicit ProgressShown(RenderProgress& progress) { gProgress = &progress; }
        ~ProgressShown() { gProgress = nullptr; }
    } shown(progress);
    if (mSlots) {
        // A channel moves to its note's preset just before the note.
        driver.setEventHook(
            [this](const DriverEvent& event, int32_t blockOffset) { mSlots->beforeEvent(event, blockOffset); });
        mSlots->setTell(report);
    }
    const bool songRendered = renderUntil(driver, mSongFrames, progress);
    if (songRendered && !RenderStop::asked())
        progress.update(mSongFrames);
    progress.endLine();
    if (mWav.failed())
        return writeFailed(driver);
    if (RenderStop::asked())
        stopped(driver);
    if (!songRendered) {
        mWav.abandon();
        return fail(kExitLoadFailed, mSlots->error());
    }
    while (!end.done() && !mWav.failed() && !RenderStop::asked())
        driver.renderBlocks(1);
    if (!mWav.failed() && RenderStop::asked())
        stopped(driver);
    if (!mWav.complete())
        return writeFailed(driver);
    // The file is whole beside its place; a signal until here keeps it out.
    if (RenderStop::asked())
        stopped(driver);
    // From the move on a signal finds the whole render at the output.
    const std::string writtenSaid = " after " + mOptions.outPath + " was written: it holds the whole render";
    std::string movedTo;
    struct stat moving;
    if (mWav.moving(movedTo, moving))
        RenderStop::moves(movedTo, moving, writtenSaid + "\n");
    if (!mWav.commit())
        return writeFailed(driver);
    RenderStop::written(writtenSaid + "\n");
    if (const int signal = RenderStop::asked()) {
        report("stopped by " + std::string(RenderStop::signalName(signal)) + writtenSaid);
        RenderStop::endBy(signal);
    }
    tellCutSound(end);
    if (!mLeftOutSamples.empty())
        return fail(kExitSamplesLeftOut, mOptions.outPath + " is written without the " + std::to_string(mLeftOutSamples.size())
                                             + (mLeftOutSamples.size() == 1 ? " sample" : " samples")
                                             + " that could not be loaded: it is not the instrument's whole sound");
    return kExitWritten;
}

} // namespace

int main(int argc, char** argv)
{
    // A file size limit then fails the write that passes it, which the
    // render reports, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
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
    const int status = Render(options).run();
    // A render that failed while a signal asked it to stop ends by the
    // signal all the same, as a shell loop of renders expects.
    RenderStop::renderEnds();
    if (const int signal = RenderStop::asked())
        RenderStop::endBy(signal);
    return status;
}
