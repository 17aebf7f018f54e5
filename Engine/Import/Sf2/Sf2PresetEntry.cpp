#include "Engine/Import/Sf2/Sf2PresetEntry.h"

#include "Engine/Import/ImportServices.h"
#include "Engine/Import/Sf2/Sf2InstrumentBuilder.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchSaver.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SamplePool.h"
#include "Engine/Samples/Files/WavWriter.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::string bankProblem(Sf2Bank::Status status, const std::string& problem)
{
    switch (status) {
    case Sf2Bank::Status::unreadable:
        return problem.empty() ? "The SoundFont bank cannot be read." : "The SoundFont bank cannot be read: " + problem + ".";
    case Sf2Bank::Status::notABank: return "The file is not a SoundFont 2 bank.";
    case Sf2Bank::Status::badVersion:
        return "Only SoundFont 2 banks can be loaded; this bank is of another version "
               "(SoundFont 3 banks hold compressed samples).";
    case Sf2Bank::Status::damaged: return "The SoundFont bank is damaged: " + problem + ".";
    case Sf2Bank::Status::ok: break;
    }
    return "";
}

// What a damaged bank cost the preset, a line per cause, after what is
// wrong with the bank itself when bankDamage; empty when nothing.
std::string damageReport(const Sf2Bank& bank, const Sf2PresetImport::Result& result, bool bankDamage)
{
    std::string text;
    if (bankDamage)
        for (const std::string& damage : bank.damage())
            text += "\n" + damage;
    const auto line = [&text](int count, const char* one, const char* many, const char* note = "") {
        if (count <= 0)
            return;
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, count == 1 ? one : many, count);
        text += "\n" + std::string(buffer) + note;
    };
    line(result.missingInstruments, "%d preset zone names an instrument the bank does not hold",
         "%d preset zones name an instrument the bank does not hold");
    line(result.missingSamples, "%d zone names a sample the bank does not hold",
         "%d zones name a sample the bank does not hold",
         bank.sampleTableCut() ? " (the bank's sample-header table is cut short)" : "");
    line(result.unusableSamples, "%d zone names a sample whose frames lie outside the bank's sample data",
         "%d zones name a sample whose frames lie outside the bank's sample data");
    for (const Sf2PresetImport::Result::SampleDamage& d : result.damagedSamples) {
        const Sf2Bank::SampleHeader& h = bank.samples()[static_cast<size_t>(d.sample)];
        const std::string zones = d.zones == 1 ? "1 zone" : std::to_string(d.zones) + " zones";
        text += "\nthe sample \"" + bank.sampleLocationName(d.sample) + "\" ";
        if (d.fit == Sf2ZoneFit::unplayableRate)
            text += "has a rate of " + std::to_string(h.sampleRate) + " Hz, outside the "
                    + std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate)
                    + " Hz the engine plays: " + zones + " left out";
        else
            text += "loops from frame " + std::to_string(h.loopStart) + " to " + std::to_string(h.loopEnd)
                    + ", outside its frames " + std::to_string(h.start) + " to " + std::to_string(h.end) + ": " + zones
                    + (d.zones == 1 ? " plays" : " play") + " it without the loop";
    }
    return text;
}

// A written sample's file name: its index in the pool and its name in the
// bank (the left one of a pair), "12_Piano C4".
std::string wavName(const SamplePool& pool, const Sample& sample)
{
    LocationPath bank;
    char entry = 0;
    String name, partner, preset;
    if (!sample.path.splitSf2Location(bank, entry, name, partner, preset))
        name = sample.path.fileName().toText(kStyleNative);
    char index[16];
    std::snprintf(index, sizeof index, "%d_", pool.indexOf(&sample));
    return std::string(index) + name.c_str();
}

// The streaming import's end: each sample of the instrument written once as
// a WAV file into the sample folder, the zones that play it moved onto the
// file and their groups streaming, then the instrument saved as the patch.
// A sample whose file cannot be written or read back stays in memory, and
// the user is told.
void convertForStreaming(Sf2ImportHost& host, int slot, Instrument& instrument, const ConversionTarget& target)
{
    SamplePool* pool = host.samplePool();
    int failures = 0;
    int firstReason = 0;
    std::vector<std::pair<Sample*, LocationPath>> written;
    for (int z = 0; z < instrument.numZones && pool; ++z) {
        Sample* sample = instrument.zone(z)->sample;
        if (!sample || !sample->channelsReady()
            || std::any_of(written.begin(), written.end(), [&](const auto& w) { return w.first == sample; }))
            continue;
        const LocationPath wav = conversionWavFile(target.sampleFolder, wavName(*pool, *sample));
        int reason = 0;
        if (WavWriter::write(*sample, wav, 0, nullptr, false, &reason) != kWavWritten) {
            ++failures;
            if (firstReason == 0)
                firstReason = reason;
            continue;
        }
        written.emplace_back(sample, wav);
    }
    for (const auto& [sample, wav] : written) {
        std::vector<Group*> groups;
        for (int z = 0; z < instrument.numZones; ++z)
            if (instrument.zone(z)->sample == sample)
                groups.push_back(instrument.zone(z)->group);
        if (!moveZonesToFile(instrument, *pool, sample, wav, host.streamBufferBytes(), true)) {
            ++failures;
            continue;
        }
        for (Group* group : groups)
            group->grain.type = kGrainStreaming;
    }
    if (failures > 0) {
        char text[96];
        std::snprintf(text, sizeof text, "could not write %d samples as WAV files", failures);
        host.inform(firstReason != 0 ? std::string(text) + ": " + platform::systemErrorText(firstReason) : text);
    }
    const PatchSaveResult saved = saveInstrument(instrument, target.patch, slot, host.tempo());
    if (!saved.ok)
        host.inform("could not save\n" + std::string(target.patch.toNativeText().c_str()) + "\n" + saved.error);
}

// The tables of the bank read last stay for the next preset of the same
// file, so that loading a bank's presets one after another reads and checks
// them once. A file whose size or modification time has changed since is
// read again; a bank that is not a plain file is never kept. fresh tells
// whether the file was read now (and not kept from before).
std::shared_ptr<const Sf2Bank> openBank(const LocationPath& location, Sf2Bank::Status& status, std::string& problem,
                                        bool& fresh)
{
    fresh = false;
    static std::mutex guard;
    static std::string keptPath;
    static platform::FileInfo keptInfo;
    static std::shared_ptr<const Sf2Bank> kept;
    const std::string path = location.toNativeText().c_str();
    platform::FileInfo info;
    const bool plainFile = platform::pathInfo(path.c_str(), info) && info.isRegular;
    {
        const std::lock_guard<std::mutex> lock(guard);
        if (plainFile && kept && path == keptPath && info.size == keptInfo.size
            && info.modifiedSeconds == keptInfo.modifiedSeconds
            && info.modifiedNanoseconds == keptInfo.modifiedNanoseconds) {
            status = Sf2Bank::Status::ok;
            return kept;
        }
    }
    auto bank = std::make_shared<Sf2Bank>();
    fresh = true;
    status = bank->open(location);
    if (status != Sf2Bank::Status::ok) {
        problem = bank->problem();
        return nullptr;
    }
    const std::lock_guard<std::mutex> lock(guard);
    if (plainFile) {
        keptPath = path;
        keptInfo = info;
        kept = bank;
    }
    return bank;
}

} // namespace

int loadSf2Preset(Sf2ImportHost& host, int slot, const LocationPath& location, std::string* reason)
{
    const auto fail = [reason](int status, const std::string& why) {
        if (reason)
            *reason = why;
        return status;
    };
    LocationPath bankLocation;
    char entry = 0;
    String sample, partner, presetName;
    if (!location.splitSf2Location(bankLocation, entry, sample, partner, presetName) || entry != 'p'
        || presetName.isEmpty())
        return fail(kSf2EntryNoPreset, "The location names no preset of a SoundFont bank.");

    Multi& multi = host.multi();
    const bool occupied = multi.instrument(slot) != nullptr;
    if (occupied && !host.suspend()) {
        host.resume();
        return fail(kSf2EntryFailed, "The engine did not stop playing in time; the slot was left as it was.");
    }
    Instrument* instrument = multi.obtainInstrument(slot, host.samplePool(), host.autoMuteNewInstrument());
    if (instrument)
        host.addDefaultControllers(slot);
    if (occupied)
        host.resume();
    if (!instrument)
        return fail(kSf2EntryFailed, "The slot cannot take another instrument.");

    // Without the lock the half-made instrument stays; the failure is
    // reported all the same.
    const auto clear = [&] {
        if (host.suspend())
            multi.clearSlot(slot);
        host.resume();
    };
    Sf2Bank::Status opened = Sf2Bank::Status::ok;
    std::string problem;
    bool fresh = false;
    const std::shared_ptr<const Sf2Bank> held = openBank(bankLocation, opened, problem, fresh);
    if (!held) {
        clear();
        return fail(kSf2EntryFailed, bankProblem(opened, problem));
    }
    const Sf2Bank& bank = *held;
    Sf2PresetImport import(bank);
    import.setCombineStereo(host.combineStereo());
    const std::string name = presetName.c_str();
    const Sf2PresetImport::Result result = import.importPreset(name);
    if (result.status != Sf2PresetImport::Status::ok) {
        clear();
        return fail(kSf2EntryFailed, result.status == Sf2PresetImport::Status::noSuchPreset
                                         ? "The bank holds no preset named \"" + name + "\"."
                                         : "The preset \"" + name + "\" has no zones.");
    }
    // A preset that ends with nothing to play is refused, never loaded as a
    // silent instrument; one that lost some zones to damage loads with word
    // of what was left out. What is wrong with the bank itself is told once,
    // with the first preset that reads it.
    const std::string damage = damageReport(bank, result, fresh);
    const std::string nothingToPlay = "The preset \"" + name + "\" has no playable zone." + damage;
    if (result.zones.empty()) {
        clear();
        return fail(kSf2EntryFailed, nothingToPlay);
    }
    ConversionTarget target;
    if (host.streamOnLoad()) {
        const ConversionChoice choice = askConversionTarget(name.c_str(), host.initialFolder(), target);
        if (choice != ConversionChoice::Chosen) {
            clear();
            return fail(kSf2EntryFailed, choice == ConversionChoice::Cancelled
                                             ? "No instrument file was chosen for the streamed samples."
                                             : "could not create the folder\n"
                                                   + std::string(target.sampleFolder.toNativeText().c_str()));
        }
    }
    Sf2InstrumentBuilder builder(bank, bankLocation, host.sampleRate(), host.tempo());
    builder.setProgress([&host](double fraction, const std::string& sampleName) {
        return host.progress(fraction, sampleName);
    });
    const Sf2InstrumentBuilder::Outcome outcome = builder.build(result, *instrument, host.sampleLoader());
    if (outcome.stopped) {
        clear();
        return kSf2EntryCancelled;
    }
    if (outcome.zones == 0) {
        clear();
        return fail(kSf2EntryFailed, nothingToPlay);
    }
    if (!damage.empty())
        host.inform("The preset \"" + name + "\" was loaded"
                    + (result.zonesLeftOut() ? " without some of its zones" : "") + "; the bank is damaged:" + damage);
    instrument->name = String(result.name.c_str());
    if (host.streamOnLoad())
        convertForStreaming(host, slot, *instrument, target);
    instrument->markAllZonesPlayable();
    return kSf2EntryLoaded;
}
