/*
 * Shared steps for importers: taking or emptying a slot under the edit lock, moving zones from one
 * pooled sample to another, and working out names and paths for groups, patches and converted
 * samples. The lock and the sample references are both kept in balance here, so callers need not
 * resume or release for these calls themselves.
 */
#include "Engine/Import/ImportServices.h"

#include "Engine/Import/ImportContext.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Import/SaveOptions.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/DirectoryScanner.h"

#include <cctype>
#include <cstdio>
#include <string>

bool pathListContains(const std::vector<LocationPath>& list, const LocationPath& location)
{
    for (const LocationPath& path : list)
        if (path.equals(location, false))
            return true;
    return false;
}

void startWindowsTextAtRoot(LocationPath& location)
{
    if (location.isEmpty() || location.element(0).kind != kElementDirectory)
        return;
    const std::string first = location.element(0).name.c_str();
    // The casts matter because std::isalpha is undefined for negative char values. "c:" becomes a
    // root named "C", while a first folder such as "Samples" leaves the location relative.
    const bool drive = first.size() == 2 && std::isalpha(static_cast<unsigned char>(first[0])) && first[1] == ':';
    if (!drive && !first.empty())
        return;
    LocationPathElement root;
    root.kind = kElementVolumeRoot;
    if (drive)
        root.name = String(std::string(1, char(std::toupper(static_cast<unsigned char>(first[0])))).c_str());
    location.element(0) = root;
}

String importedGroupName(const char* origin, int number)
{
    // Longer text is cut to 63 characters and stays terminated.
    char text[64];
    std::snprintf(text, sizeof text, "%s imported #%d", origin, number);
    return String(text);
}

Instrument* obtainImportInstrument(Multi& multi, int slot, SamplePool* pool, const std::function<bool()>& suspend,
                                   const std::function<void()>& resume,
                                   const std::function<void(int slot)>& whileLocked, bool autoMute)
{
    if (!Multi::isValidSlot(slot))
        return nullptr;
    // Read before obtainInstrument can fill the slot; asking afterwards would call resume for a
    // slot that was never suspended. An empty slot needs no lock, so whileLocked then runs without
    // one.
    const bool occupied = multi.instrument(slot) != nullptr;
    const bool locked = !occupied || !suspend || suspend();
    Instrument* instrument = locked ? multi.obtainInstrument(slot, pool, autoMute) : nullptr;
    if (instrument != nullptr && whileLocked)
        whileLocked(slot);
    if (occupied && resume)
        resume();
    return instrument;
}

Instrument* obtainImportInstrument(const ImportContext& context, const std::function<void(int slot)>& whileLocked)
{
    return obtainImportInstrument(context.multi, context.slot, context.pool, context.suspend, context.resume,
                                  whileLocked, context.autoMuteNewInstrument);
}

void clearImportSlot(Multi& multi, int slot, const std::function<bool()>& suspend,
                     const std::function<void()>& resume)
{
    // Unlike taking an instrument, this asks for the lock even when the slot is empty.
    if (!suspend || suspend())
        multi.clearSlot(slot);
    if (resume)
        resume();
}

bool moveZonesToFile(Instrument& instrument, SamplePool& pool, Sample* from, const LocationPath& file,
                     int32_t streamLimit, bool loadData)
{
    Sample* fresh = pool.acquire(file, false, streamLimit, 0, nullptr, loadData);
    if (!fresh)
        return false;
    bool first = true;
    for (int z = 0; z < instrument.numZones; ++z) {
        Zone* zone = instrument.zone(z);
        if (!zone || zone->sample != from)
            continue;
        // The reference from acquire goes to the first matching zone and each further one adds its
        // own, while each gives up its hold on the old sample. Three zones make one acquire, two
        // addRef and three releases.
        zone->sample = first ? fresh : pool.addRef(fresh);
        first = false;
        pool.release(from, true);
    }
    // No zone took the new sample, so its reference is given back; the answer is still true.
    if (first)
        pool.release(fresh, true);
    return true;
}

ConversionChoice askConversionTarget(const char* name, const std::string& initialFolder, ConversionTarget& target)
{
    SaveOptions options;
    options.kind = SaveOptions::kSaveInstrumentWithMode;
    options.saveMode = SaveOptions::kPatchAndSamples;
    options.samplesRequired = true;
    options.noRemember = true;
    options.initialFolder = String(initialFolder.c_str());
    String proposed(name);
    proposed.makeFileNameSafe(true);
    // Cancelling leaves target untouched, whereas a folder failure returns with both paths already
    // filled in.
    if (!options.run(proposed))
        return ConversionChoice::Cancelled;
    target.patch.parseNative(options.resultPath.c_str(), kStyleNative);
    if (target.patch.extension().isNull())
        target.patch.appendExtension("qzi", kMaxEncodedName);
    String base = options.sampleSubfolder;
    // Without a typed sub-folder, a patch "Piano.qzi" gives the folder "Piano Samples".
    if (base.isEmpty()) {
        const LocationPath stem = target.patch.withoutExtension().fileName();
        base = stem.elementName(stem.elementCount() - 1);
    }
    target.sampleFolder = target.patch.directory();
    target.sampleFolder.append(LocationPath::fromName(String::concat(base, String(" Samples")), true));
    if (createDirectoryPath(target.sampleFolder) != 0)
        return ConversionChoice::FolderFailed;
    return ConversionChoice::Chosen;
}

LocationPath conversionWavFile(const LocationPath& folder, const std::string& name)
{
    String fileName(name.c_str());
    fileName.makeFileNameSafe(true);
    // Added after the name is made safe, which would otherwise replace the extension's dot. Names
    // that become equal once made safe share one file.
    fileName.appendText(".wav");
    LocationPath wav = folder;
    wav.append(LocationPath::fromName(fileName, false));
    return wav;
}
