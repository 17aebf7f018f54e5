/*
 * Imports one GigaStudio program into a slot, or converts a whole container into patch files with
 * WAV samples. After the location has been checked and the collection loaded, a single object
 * takes each program through the region mapping, which calls back for each zone to load its
 * sample, set its values and merge it with a neighbour. When converting, zones first play the
 * samples loaded from the container, are then moved onto the WAV files, and the patch is saved
 * last. A full instrument keeps what was built, whereas a cancelled import ends without saving.
 */
#include "Engine/Import/Giga/GigaImport.h"

#include "Engine/Import/Giga/DlsReader.h"
#include "Engine/Import/Giga/GigaDimensionMapping.h"
#include "Engine/Import/ImportServices.h"
#include "Engine/Import/SaveOptions.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Patch/PatchSaver.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/Files/WavWriter.h"
#include "gp/DirectoryScanner.h"
#include "gp/LocationPath.h"
#include "gp/Messages.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <strings.h>

namespace {

constexpr int32_t kSilentAttenuation = INT32_MIN;
// An attenuation of 3932160 is 6 dB.
constexpr double kAttenuationUnitsPerDb = 655360.0;
constexpr int kCentrePan = 64;
constexpr const char* kFolderDialogTitle = "select destination folder";
constexpr const char* kPatchExtension = "qzi";
constexpr const char* kWavExtension = "wav";
constexpr int kMaxNameLength = 255;

bool sameName(const String& a, const String& b)
{
    // Null matches only null and never reaches strcasecmp, which needs two valid strings.
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Zone values from the dimension region's wave-sample data.
void setZoneValues(Zone& zone, const DlsRegion& region, int lowVelocity, int highVelocity, const DlsSampleInfo& s)
{
    zone.lowKey = static_cast<uint8_t>(region.keyLow & 0xFF);
    zone.highKey = static_cast<uint8_t>(region.keyHigh & 0xFF);
    zone.lowVelocity = static_cast<uint8_t>(std::clamp(lowVelocity, 0, 255));
    zone.highVelocity = static_cast<uint8_t>(std::clamp(highVelocity, 0, 255));
    zone.rootKey = static_cast<uint8_t>(s.unityNote & 0xFF);
    // Runs once the keys, velocities and root key are in place, so that it sees the final values.
    zone.clampRanges();
    // The low 16 bits are a signed number of cents: 65486 is read as -50 and gives a tuning factor
    // of about 0.972.
    const auto fine = static_cast<int16_t>(s.fineTune & 0xFFFF);
    zone.zoneTune = static_cast<float>(std::exp2(fine / 1200.0));
    // Each 6 dB halves the volume, so 3932160 gives 0.5. The smallest integer stands for silence
    // and is kept out of the formula.
    zone.zoneVolume = s.attenuation == kSilentAttenuation
        ? 0.0f
        : static_cast<float>(std::exp2(-(s.attenuation / kAttenuationUnitsPerDb) / 6.0));
    // Values 0..63 move from the centre to one side and 64..127 to the other: 0 gives 0.5, 63
    // gives 0.992, 64 gives 0.492 and 127 gives 0.
    const int q = s.pan > 63 ? 63 - s.pan : s.pan;
    zone.zonePan = std::clamp(static_cast<float>(q + kCentrePan) / 128.0f, 0.0f, 1.0f);
}

// Loop 0 from the dimension region's loop, when it lies inside the sample.
void setLoop(Zone& zone, const GigaDimensionRegion& dr)
{
    // Clears loops the zone may already hold, so a zone that returns early below has none.
    for (LoopRecord& loop : zone.loops)
        loop.reset();
    if (dr.sampleInfo->loopCount == 0 || !dr.loop)
        return;
    // Taken as 64-bit values so that the sum of start and length cannot overflow. In a sample of
    // 1000 frames, start 900 with length 100 is accepted and length 101 is not.
    const int64_t start = dr.loop->start;
    const int64_t length = dr.loop->length;
    // Without a sample the limit is the largest 32-bit value, so the casts below still fit.
    const int64_t frames = zone.sample != nullptr ? zone.sample->frameCount : INT32_MAX;
    if (length <= 0 || start + length > frames)
        return;
    LoopRecord& loop = zone.loops[0];
    loop.loopStart = static_cast<int32_t>(start);
    loop.loopLength = static_cast<int32_t>(length);
    loop.mode = kLoopUntilEnd;
}

// The state of one import call. A batch uses the same object for all its programs: the list of
// written waves carries over, while the converted samples and the stop flag start anew with each
// program.
class GigaImport {
public:
    GigaImport(GigaImportContext& context, const DlsCollection& collection, const LocationPath& container)
        : mC(context), mCollection(collection), mContainer(container)
    {
    }

    // Conversion targets: the patch file (single) or the folder (batch).
    void setConversion(const LocationPath& target, const LocationPath& samplesFolder, bool batch)
    {
        mTarget = target;
        mSamplesFolder = samplesFolder;
        mBatch = batch;
        // Sized for a batch only, so a reader of these flags must test mBatch first.
        if (batch)
            mWritten.assign(mCollection.waves.size(), 0);
    }
    // A target is what makes an import a conversion; without one, zones stay on the samples loaded
    // from the container.
    bool converting() const { return !mTarget.isEmpty(); }

    ImportStatus importProgram(int program, Instrument& instrument);

private:
    GigaZoneStep zoneStep(Instrument& instrument, const DlsRegion& region, int regionIndex, Group& group,
                          int lowVelocity, int highVelocity, int wave, const GigaDimensionRegion& dr);
    bool writeWav(Zone& zone, Group& group, int wave);
    bool reopenSamples(Instrument& instrument);
    LocationPath wavPath(int wave) const;

    GigaImportContext& mC;
    // Owned by the reader in the context, and has to outlive this object.
    const DlsCollection& mCollection;
    LocationPath mContainer;
    LocationPath mTarget;
    LocationPath mSamplesFolder;
    bool mBatch = false;
    // One flag per wave, set once its WAV file has been written by some program of the batch.
    std::vector<uint8_t> mWritten;
    // The samples of the program being imported that have a WAV file, with
    // their wave.
    struct Converted {
        Sample* sample;
        int wave;
    };
    std::vector<Converted> mConverted;
    // Tells a cancelled import from a full instrument, since both reach the region loop as Stop.
    bool mStop = false;
    // A failed write does not end the walk over the regions; it becomes the result once they are
    // done.
    bool mWriteFailed = false;
    int mRegionCount = 0;
};

// Derived from the wave index alone, so the writing step and the later move onto the file arrive
// at the same path without storing it.
LocationPath GigaImport::wavPath(int wave) const
{
    LocationPath path = mSamplesFolder;
    path.append(LocationPath::fromName(String(gigaWavFileName(mCollection.waves, wave).c_str()), false));
    path.appendExtension(kWavExtension, kMaxNameLength);
    return path;
}

bool GigaImport::writeWav(Zone& zone, Group& group, int wave)
{
    Sample* sample = zone.sample;
    // Having no data to write is not a failure.
    if (sample == nullptr || sample->format == kSampleNoData)
        return true;
    // Several zones may play one sample, which is written for the first of them.
    const bool written = std::any_of(mConverted.begin(), mConverted.end(),
                                     [&](const Converted& c) { return c.sample == sample; });
    // A batch writes a wave once, for the first program that plays it.
    if (!written && !(mBatch && mWritten[static_cast<size_t>(wave)])) {
        if (WavWriter::write(*sample, wavPath(wave), 0, nullptr, false) != kWavWritten)
            return false; // the zone plays on from memory: nothing is lost
        if (mBatch)
            mWritten[static_cast<size_t>(wave)] = 1;
    }
    // Also recorded when an earlier program of the batch wrote the file, because the zones of this
    // program still have to be moved onto it.
    if (!written)
        mConverted.push_back({sample, wave});
    group.grain.type = kGrainStreaming;
    return true;
}

GigaZoneStep GigaImport::zoneStep(Instrument& instrument, const DlsRegion& region, int regionIndex, Group& group,
                                  int lowVelocity, int highVelocity, int wave, const GigaDimensionRegion& dr)
{
    Zone* zone = instrument.addZone(instrument.indexOfGroup(&group));
    // The instrument is full. The stop flag stays clear, so the caller keeps the zones made so
    // far.
    if (zone == nullptr)
        return GigaZoneStep::Stop;
    // The region mapping has already skipped indexes that name no wave.
    const DlsWave& w = mCollection.waves[static_cast<size_t>(wave)];
    LocationPath location;
    location.makeGigaLocation(mContainer, w.name, String(), wave, -1);
    const int loaded = mC.loader.loadZoneSample(*zone, location);
    if (loaded != 0) {
        // A zone without its sample is taken out again. An aborted load cancels the import, while
        // other failures cost just this zone.
        instrument.removeZone(instrument.indexOfZone(zone));
        if (loaded == PatchSampleLoader::kLoadAborted) {
            mStop = true;
            return GigaZoneStep::Stop;
        }
        return GigaZoneStep::Next;
    }
    // Progress counts regions, so region 3 of 12 reports 0.25 for each of its zones.
    const double fraction = mRegionCount > 0 ? double(regionIndex) / double(mRegionCount) : 0.0;
    if (mC.progress && !mC.progress(fraction, w.name.c_str())) {
        mStop = true;
        return GigaZoneStep::Stop;
    }
    // Comes after loading because the loop is checked against the frame count of the sample, and
    // before merging so that zones are compared with their final values.
    setLoop(*zone, dr);
    setZoneValues(*zone, region, lowVelocity, highVelocity, *dr.sampleInfo);

    bool merged = false;
    // Repeated because a zone widened by one merge may now adjoin another. The wider zone
    // survives, and the one merged into it is removed.
    while (Zone* wider = instrument.mergeAdjacentZone(zone, true)) {
        instrument.removeZone(instrument.indexOfZone(zone));
        zone = wider;
        merged = true;
    }
    // A merged zone needs no file of its own: the zone that took it in was handled in its own
    // step.
    if (!merged && converting() && !writeWav(*zone, group, wave))
        mWriteFailed = true;
    return GigaZoneStep::Next;
}

bool GigaImport::reopenSamples(Instrument& instrument)
{
    // The samples read from the collection are pooled and may play in other
    // slots: the zones move onto the WAV files, the samples stay as they are.
    // A batch only saves its instruments, so it reads no data.
    bool all = true;
    // Goes on after a failure, so the remaining samples still move to their files. Without a pool
    // each entry fails.
    for (const Converted& c : mConverted)
        if (mC.pool == nullptr
            || !moveZonesToFile(instrument, *mC.pool, c.sample, wavPath(c.wave), mC.streamBufferSize, !mBatch))
            all = false;
    mConverted.clear();
    return all;
}

ImportStatus GigaImport::importProgram(int program, Instrument& instrument)
{
    const DlsInstrument& source = mCollection.instruments[static_cast<size_t>(program)];
    instrument.name = source.name;
    mC.loader.beginPatch(LocationPath()); // waves come from the container: no folder to search
    mStop = false;
    mConverted.clear();
    mRegionCount = static_cast<int>(source.regions.size());

    // Built once for the whole program because the stereo flag in it carries over between regions.
    // Groups are set to streaming from the start when converting.
    GigaRegionMapping mapping{instrument, mCollection, source.articulation.get(), mC.sampleRate, mC.songTempo,
                              mC.conversion, converting(), false};
    for (int r = 0; r < mRegionCount && !mStop; ++r) {
        const DlsRegion& region = source.regions[static_cast<size_t>(r)];
        const GigaZoneStep step = mapGigaRegion(
            mapping, region,
            [&](Group& group, int low, int high, int wave, const GigaDimensionRegion& dr) {
                return zoneStep(instrument, region, r, group, low, high, wave, dr);
            });
        if (step == GigaZoneStep::Stop && !mStop)
            break; // the instrument is full: keep what was built
    }
    // Leaves before the zones are moved and the patch is saved; WAV files already written stay on
    // disk.
    if (mStop)
        return ImportStatus::Cancelled;
    // After a failed write the zones are not moved at all and keep playing the samples in memory.
    if (converting() && !mWriteFailed && !reopenSamples(instrument))
        mWriteFailed = true;
    // Reached, for example, by a plain DLS program, whose regions have no dimension links and map
    // to nothing. It comes before saving so that the patch contains the group as well.
    if (instrument.numGroups == 0) {
        if (Group* empty = instrument.addGroup(-1, mC.sampleRate, mC.songTempo))
            empty->name = String(kGigaEmptyGroupName);
    }
    if (mWriteFailed)
        return ImportStatus::Failed;
    if (converting()) {
        LocationPath path = mTarget;
        // A batch target is a folder, so the file name is made from the program; a single target
        // already names the patch file.
        if (mBatch) {
            LocationPath name = LocationPath::fromName(source.name.isEmpty() ? String("Program") : source.name, false);
            name.sanitizeNames(true);
            path.append(name);
            path.appendExtension(kPatchExtension, kMaxNameLength);
        }
        // Saves the patch alone because the samples are on disk by now. Batch instruments live
        // outside the slots, hence slot 0.
        if (!saveInstrument(instrument, path, mBatch ? 0 : mC.slot, mC.songTempo, kSavePatchOnly).ok)
            return ImportStatus::Failed;
    }
    instrument.markAllZonesPlayable();
    return ImportStatus::Imported;
}

// The request for the conversion target: a folder for a batch, else a
// patch saved with its samples; neither is a choice to remember.
SaveOptions targetRequest(const GigaImportContext& context, bool batch)
{
    SaveOptions options;
    options.kind = batch ? SaveOptions::kFolderBrowser : SaveOptions::kSaveInstrumentWithMode;
    options.saveMode = SaveOptions::kPatchAndSamples;
    options.samplesRequired = true;
    options.noRemember = true;
    options.initialFolder = String(context.initialFolder.c_str());
    return options;
}

// Asks for the conversion target; empty when the user cancelled.
LocationPath chooseTarget(SaveOptions& options, const String& programName, bool batch)
{
    // For a batch this text is the dialog's title, otherwise a suggested file name, and only the
    // latter has to be made safe.
    String name = batch ? String(kFolderDialogTitle) : programName;
    if (!batch)
        name.makeFileNameSafe(true);
    LocationPath target;
    // If the dialog is cancelled the target stays empty, which the caller takes as the end of the
    // import.
    if (options.run(name))
        target.parseNative(options.resultPath.c_str(), kStyleNative);
    return target;
}

// "<sub-folder> Samples" beside the target, created with its parents: the
// sub-folder the user named for a single conversion, else the container's
// name.
LocationPath samplesFolderFor(const LocationPath& target, const LocationPath& container, const String& subfolder)
{
    // A container "Piano.gig" contributes "Piano" when no sub-folder was named.
    String name = subfolder.isEmpty() ? container.fileName().withoutExtension().toText(kStyleNative) : subfolder;
    name = String::concat(name, String(kGigaSamplesSuffix));
    LocationPath folder = target.directory();
    folder.append(LocationPath::fromName(name, true));
    createDirectoryPath(folder);
    return folder;
}

ImportStatus refuseBatch()
{
    showGigaFolderHint();
    return ImportStatus::Failed;
}

} // namespace

void showGigaFolderHint() { showMessageBox(kGigaFolderHint, kButtonsOk); }

// Counts the earlier waves of the same name, ignoring case. For Kick, Snare, kick, index 2 gives
// 1, while the first of a name gives 0, as does an index out of range.
int waveNameIndex(const std::vector<DlsWave>& waves, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= waves.size())
        return 0;
    int count = 0;
    for (int w = 0; w < index; ++w)
        if (sameName(waves[static_cast<size_t>(w)].name, waves[static_cast<size_t>(index)].name))
            ++count;
    return count;
}

std::string gigaWavFileName(const std::vector<DlsWave>& waves, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= waves.size())
        return {};
    String name;
    const int n = waveNameIndex(waves, index);
    const char* base = waves[static_cast<size_t>(index)].name.c_str();
    // Waves that share a name get separate files: the second "Kick" becomes "Kick(1)".
    if (n > 0)
        name.format("%s(%d)", base, n);
    else
        name = String(base);
    name.makeFileNameSafe(true);
    return name.c_str();
}

ImportStatus importGiga(GigaImportContext& context, const LocationPath& location, const LocationPath* destination)
{
    if (!gigaImportEnabled(context.editionFlags))
        return ImportStatus::Failed;
    // A destination, even an empty one, selects the batch; an empty one makes the folder dialog
    // appear.
    const bool batch = destination != nullptr;
    LocationPath container;
    char entry = 0;
    String sampleName, programName;
    int32_t sampleNumber = -1, programNumber = -1;
    if (!location.splitGigaLocation(container, entry, sampleName, programName, sampleNumber, programNumber)
        || entry != 'p')
        return batch ? (showGigaFolderHint(), ImportStatus::NotFound) : ImportStatus::NotFound;
    // A batch converts the container as a whole, so a location naming one program is refused with
    // a hint.
    if (batch && !programName.isEmpty())
        return refuseBatch();
    if (!batch && (programName.isEmpty() || programNumber < 0))
        return ImportStatus::NotFound;
    // Checked before the file is read. A batch needs no slot.
    if (!batch && !Multi::isValidSlot(context.slot))
        return ImportStatus::Failed;

    const int read = context.reader.load(container);
    // A partly read collection is good enough: the programs it holds can be imported.
    if (read != kDlsLoaded && read != kDlsPartial)
        return ImportStatus::Failed;
    const DlsCollection& collection = *context.reader.collection();
    // importProgram indexes the instruments without a check of its own, so the number must be
    // proven here.
    if (!batch && collection.instrument(programNumber) == nullptr)
        return ImportStatus::NotFound;

    GigaImport import(context, collection, container);
    // A batch always converts, a single import only when streaming on load is wanted.
    if (batch || context.streamOnLoad) {
        SaveOptions options = targetRequest(context, batch);
        LocationPath target = batch && !destination->isEmpty() ? *destination : chooseTarget(options, programName, batch);
        // Returns before a slot is touched, so what was loaded there stays.
        if (target.isEmpty())
            return ImportStatus::Failed;
        // Has to come before the samples folder is worked out, since that is placed in the
        // target's directory.
        if (batch)
            target.fileToDirectory();
        import.setConversion(target, samplesFolderFor(target, container, batch ? String() : options.sampleSubfolder),
                             batch);
    }

    if (batch) {
        for (int p = 0; p < collection.instrumentTotal(); ++p) {
            // Each program is built in a temporary instrument, released once its patch is saved,
            // so the batch does not hold them all in memory.
            auto instrument = std::make_unique<Instrument>();
            instrument->samplePool = context.pool;
            const ImportStatus result = import.importProgram(p, *instrument);
            // The first program that fails or is cancelled ends the batch; patches saved before it
            // remain.
            if (result != ImportStatus::Imported)
                return result;
        }
        return ImportStatus::Imported;
    }

    // The slot is claimed only after the location, the program and the target have been settled.
    Instrument* instrument = obtainImportInstrument(context, context.addDefaultControllers);
    if (instrument == nullptr)
        return ImportStatus::Failed;

    const ImportStatus result = import.importProgram(programNumber, *instrument);
    // Cancelling clears the half-built slot, whereas a failed import leaves the instrument in
    // place.
    if (result == ImportStatus::Cancelled)
        clearImportSlot(context.multi, context.slot, context.suspend, context.resume);
    return result;
}
