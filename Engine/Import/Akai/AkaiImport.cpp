/*
 * Turns AKAI programs into instruments: importAkaiProgram loads one into a slot, and
 * convertAkaiPrograms saves each program of a partition as a patch file. Both look up the location
 * and let an ImportRun walk the keygroups, find or make a group for each zone, load its sample and
 * set its ranges, tuning and loops. When a single load is to stream, samples are written as WAV
 * files during the walk and zones are moved onto them afterwards. A batch moves zones at once and
 * shares its record of written files between programs.
 */
#include "Engine/Import/Akai/AkaiImport.h"

#include "Engine/Import/Exs24/Exs24Import.h"
#include "Engine/Import/ImportServices.h"
#include "Engine/Import/SaveOptions.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Patch/PatchSaver.h"
#include "Engine/Samples/Files/FormChunks.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/Files/WavWriter.h"
#include "gp/DirectoryScanner.h"
#include "gp/LocationPath.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// This value in the program's output byte means no output of its own; another value is an output
// number.
constexpr uint8_t kAuxOutputOff = 255;
// Filter values end at 99, so only 98 and 99 switch the filter off.
constexpr int kFilterOffFrom = 98;
constexpr int kMaxLevel = 99; // filter and envelope values run 0..99
constexpr float kGroupVolume = 0.25f;
// Shorter attacks of the filter envelope become 0; the volume envelope keeps its short ones.
constexpr double kMinFilterAttackMs = 7.5;
// Intensity per step of a signed byte: 50 gives 1.0 and -25 gives -0.5.
constexpr double kPercentStep = 0.02;
// A key-to-filter byte of 24 gives an intensity of 1.0, and 12 gives 0.5.
constexpr double kKeyFilterRange = 24.0;
constexpr float kPitchBendSemitone = 1.0f / 12.0f;

// Program header and keygroup bytes as the importer reads them.
constexpr int kProgramAuxOutput = akaiProgramByte(22);
// These are indices into the copied bytes, not header offsets: header byte 26 is at index 11,
// because the copy starts at byte 15.
constexpr int kProgramVelocityToVolume = akaiProgramByte(26);
// Header bytes 65 and 66 belong to the second run that is copied and land at indices 50 and 51.
constexpr int kProgramTuneCents = akaiProgramByte(65);
constexpr int kProgramTuneSemitones = akaiProgramByte(66);
constexpr int kLowKey = akaiKeygroupByte(3);
constexpr int kHighKey = akaiKeygroupByte(4);
constexpr int kTuneCents = akaiKeygroupByte(5);
constexpr int kTuneSemitones = akaiKeygroupByte(6);
constexpr int kFilter = akaiKeygroupByte(7);
constexpr int kKeyToFilter = akaiKeygroupByte(8);
constexpr int kVelocityToFilter = akaiKeygroupByte(9);
constexpr int kEnvelope2ToFilter = akaiKeygroupByte(11);
// Four bytes in a row at indices 9 to 12; setEnvelope gets a pointer to the first.
constexpr int kEnvelope1 = akaiKeygroupByte(12); // attack, decay, sustain, release
constexpr int kEnvelope2 = akaiKeygroupByte(20);
constexpr int kVelocityToEnvelope2 = akaiKeygroupByte(28);
// Velocity zone bytes from keygroup byte 46 + 24 slot.
constexpr int kZoneLowVelocity = 0;
constexpr int kZoneHighVelocity = 1;
constexpr int kZoneTuneCents = 2;
constexpr int kZoneTuneSemitones = 3;
// Signed, and added to the keygroup's own filter byte.
constexpr int kZoneFilterOffset = 5;
constexpr int kZonePan = 6;
constexpr int kMaxPan = 50;

// Tuning, pan and modulation depths are stored in two's complement: byte 244 is -12.
int8_t signedByte(uint8_t b) { return static_cast<int8_t>(b); }

// Makes route 0 the modulator's only active route. targetModIdx matters when the target is another
// modulator's intensity; -1 names none.
void setRoute(ModulatorRoutes& m, int16_t target, double intensity, int16_t targetModIdx = -1)
{
    m.routes[0].target = target;
    m.routes[0].targetModIdx = targetModIdx;
    m.routes[0].intensity = static_cast<float>(intensity);
    m.routeCount = 1;
}

// A value of a damaged program beyond 99 would give times of days.
int level(uint8_t byte) { return std::min<int>(byte, kMaxLevel); }

// Attack, decay, sustain and release bytes; the sustain level as the caller
// converts it.
void setEnvelope(InternalModulator& m, const uint8_t* bytes, double sustain)
{
    // The time functions' results are multiplied by 1000 because the envelope holds milliseconds.
    // Byte 2, the sustain, is left to the caller, since the volume envelope wants it on a curve
    // and the filter envelope wants it linear.
    m.modulatorType = kModulatorEnvelope;
    m.envelope.envelopeType = kEnvelopeAhdsr;
    m.retrigger = true;
    m.envelope.attack = static_cast<float>(1000.0 * akaiAttackTime(level(bytes[0])));
    m.envelope.hold = 0.0f;
    m.envelope.decay = static_cast<float>(1000.0 * akaiDecayTime(level(bytes[1])));
    m.envelope.sustain = static_cast<float>(sustain);
    m.envelope.release = static_cast<float>(1000.0 * akaiReleaseTime(level(bytes[3])));
}

void enableExternal(ExternalModulator& m, uint8_t source, int16_t target, double intensity, int16_t targetModIdx = -1)
{
    m.enabled = true;
    m.source = source;
    setRoute(m, target, intensity, targetModIdx);
}

} // namespace

// Fills a new group from one keygroup and one zone. The modulator slots are fixed: internal 0 is
// the volume envelope and internal 1 the filter envelope, while the external ones carry velocity,
// key position and pitch bend. The result tells whether the group has its own output, and groupFor
// then turns off the instrument's output.
bool convertAkaiKeygroup(Group& group, const AkaiKeygroupInfo& keygroup, const AkaiProgramInfo& program,
                         const AkaiZoneInfo& zone)
{
    const uint8_t* kb = keygroup.keygroupBytes;
    const uint8_t aux = program.programBytes[kProgramAuxOutput];
    bool ownOutput = aux != kAuxOutputOff;
    group.output = ownOutput ? static_cast<int8_t>(aux) : 0;
    // A zone's offset counts from the program's output, or from 0 when the program has none, and
    // is enough to give the group its own output.
    if (zone.auxOffset != 0) {
        group.output = static_cast<int8_t>(group.output + zone.auxOffset);
        ownOutput = true;
    }

    InternalModulator& amp = group.internalModulators[0];
    setRoute(amp, kTargetVolume, 1.0);
    // The eighth power bends the linear level into a steep volume curve: level 99 stays 1.0, 90
    // becomes about 0.47 and 50 about 0.004.
    const double sustain = level(kb[kEnvelope1 + 2]) / 99.0;
    setEnvelope(amp, kb + kEnvelope1, std::pow(sustain, 8));

    // The byte is inverted: 0 means that the pitch follows the key.
    group.keyTracking = zone.keyTracking == 0 ? 1 : 0;
    group.tune = static_cast<float>(akaiTuneToRatio(signedByte(kb[kTuneSemitones]), signedByte(kb[kTuneCents])));
    group.volume = kGroupVolume;

    // Slot 0 is cleared first, so a velocity byte of 0 leaves it disabled, whatever the new group
    // held there.
    ExternalModulator& velocity = group.externalModulators[0];
    velocity.bypass = false;
    velocity.resetRoutes();
    velocity.routeCount = 1;
    velocity.enabled = false;
    velocity.useModTable = false;
    velocity.source = kSourceNone;
    velocity.ccNumber = 0;
    if (const int8_t v = signedByte(program.programBytes[kProgramVelocityToVolume]); v != 0)
        enableExternal(velocity, kSourceVelocity, kTargetVolume, v * kPercentStep);

    // Summed as int and then clamped: 90 with offset 20 gives 99 and no filter, 40 with offset -50
    // gives 0.
    const int f = std::clamp(int{kb[kFilter]} + signedByte(zone.zoneBytes[kZoneFilterOffset]), 0, kMaxLevel);
    if (f >= kFilterOffFrom) {
        group.filter.type = kFilterNone;
        return ownOutput;
    }
    group.filter.type = kFilterLp2Pole;
    group.filter.resonance = 0.0f;
    // Only values 0 to 97 get here, so the cutoff runs from 0 to about 0.98.
    group.filter.cutoff = static_cast<float>(f / 99.0);
    if (const int8_t v = signedByte(kb[kVelocityToFilter]); v != 0)
        enableExternal(group.externalModulators[1], kSourceVelocity, kTargetFilterCutoff, v * kPercentStep);
    if (kb[kKeyToFilter] != 0)
        enableExternal(group.externalModulators[2], kSourceKeyPos, kTargetFilterCutoff,
                       kb[kKeyToFilter] / kKeyFilterRange);
    // With a depth of 0 the second envelope would do nothing, so neither it nor its velocity route
    // is set up.
    if (const int8_t e = signedByte(kb[kEnvelope2ToFilter]); e != 0) {
        InternalModulator& env = group.internalModulators[1];
        setRoute(env, kTargetFilterCutoff, e * kPercentStep);
        setEnvelope(env, kb + kEnvelope2, level(kb[kEnvelope2 + 2]) / 99.0);
        if (env.envelope.attack < kMinFilterAttackMs)
            env.envelope.attack = 0.0f;
        // The target index 1 is the filter envelope in internal slot 1, so velocity scales how far
        // that envelope moves the cutoff.
        if (const int8_t v = signedByte(kb[kVelocityToEnvelope2]); v != 0)
            enableExternal(group.externalModulators[3], kSourceVelocity, kTargetIntensity, v * kPercentStep, 1);
    }
    enableExternal(group.externalModulators[4], kSourcePitchBend, kTargetPitch, kPitchBendSemitone);
    return ownOutput;
}

// "PIANO-L" gives "PIANO-R" and the reverse. A null name or one without such an ending gives an
// empty string, which importZone takes as no partner.
std::string akaiStereoPartnerName(const char* name)
{
    const size_t n = name ? std::strlen(name) : 0;
    // The length is tested first, as the later tests read the last two characters; it also demands
    // at least one character before the dash.
    if (n < 3 || name[n - 2] != '-' || (name[n - 1] != 'L' && name[n - 1] != 'R'))
        return std::string();
    std::string partner(name, n);
    partner.back() = name[n - 1] == 'L' ? 'R' : 'L';
    return partner;
}

// A pair is loaded as one stereo sample with one set of loops, so both halves must agree in every
// loop. A sample that cannot be found or read counts as no match, which leaves the halves as
// separate zones.
bool akaiLoopsMatch(const AkaiLocation& volume, const char* first, const char* second)
{
    AkaiSampleInfo a, b;
    if (akaiFindSample(volume, first, a) != kAkaiOk || akaiFindSample(volume, second, b) != kAkaiOk)
        return false;
    int countA = 0, countB = 0;
    AkaiLoop loopsA[kAkaiMaxLoops], loopsB[kAkaiMaxLoops];
    if (akaiReadSampleHeader(a, countA, loopsA) != kAkaiOk || akaiReadSampleHeader(b, countB, loopsB) != kAkaiOk)
        return false;
    // Equal counts let the loop below compare both lists slot by slot without reading past what
    // either header filled.
    if (countA != countB)
        return false;
    for (int k = 0; k < countA; ++k)
        if (loopsA[k].start != loopsB[k].start || loopsA[k].length != loopsB[k].length
            || loopsA[k].holdMs != loopsB[k].holdMs)
            return false;
    return true;
}

namespace {

// The WAV files of a streaming conversion: where they go, and the samples
// written so far with the file each was written to.
struct StreamConversion {
    // Set only once the patch and folder are chosen; while it is false, convertSample does
    // nothing.
    bool active = false;
    LocationPath patch;
    LocationPath sampleFolder;
    struct Written {
        Sample* sample;
        LocationPath wav;
    };
    std::vector<Written> written;
    // Counts samples whose file could not be written and, later, files onto which the zones could
    // not be moved.
    int failures = 0;
    int firstReason = 0; // the system's reason for the first file not written

    // Samples are told apart by address, so zones that share one loaded sample share one file.
    bool wasWritten(const Sample* sample) const
    {
        return std::any_of(written.begin(), written.end(), [&](const Written& w) { return w.sample == sample; });
    }
};

// Asks for the patch and makes its sample folder; false when the user
// cancelled or the folder cannot be made.
bool prepareConversion(AkaiImportContext& context, const char* programName, StreamConversion& conversion)
{
    ConversionTarget target;
    const ConversionChoice choice = askConversionTarget(programName, context.initialFolder, target);
    // Only a folder that could not be made is reported; a user who cancels knows it already.
    if (choice == ConversionChoice::FolderFailed && context.message)
        context.message("could not create the folder\n" + std::string(target.sampleFolder.toNativeText().c_str()));
    if (choice != ConversionChoice::Chosen)
        return false;
    conversion.patch = target.patch;
    conversion.sampleFolder = target.sampleFolder;
    conversion.active = true;
    return true;
}

// The WAV files of a batch conversion: the current volume's sample folder
// and every AKAI sample location written so far, with its file, so each
// sample is written once however many programs use it.
struct BatchConversion {
    // Changes with each volume, while the record of written files lasts for the whole batch.
    LocationPath wavFolder;
    // The key is the text of the full location, so samples of the same name in two volumes stay
    // apart.
    std::map<std::string, LocationPath> written;
    int failures = 0;
    int firstReason = 0; // the system's reason for the first file not written
};

// One walk over one program, with its settings and results. Both callers fill the first six
// members by position, so their order must not change; the rest keep their defaults unless set
// afterwards. The instrument, context and conversion are references and must outlive the run.
struct ImportRun {
    AkaiImportContext& context;
    Instrument& instrument;
    int deviceIndex;
    AkaiLocation volume;
    AkaiProgramInfo program;
    StreamConversion& conversion;
    // Null for a single load. When set, samples are looked up in and written through the batch and
    // not the stream conversion.
    BatchConversion* batch = nullptr;
    // Negative means that the position among the keygroups is reported instead.
    double fixedFraction = -1.0; // the progress of a batch, the same for every zone of a program
    int unpaired = 0;
    bool cancelled = false;

    // Writes the sample a batch loaded from the medium as a WAV file and
    // moves the zone onto the file, so the saved patch names it.
    void writeBatchSample(Zone& zone, const std::string& key, const std::string& sampleName)
    {
        // A sample already recorded was loaded from its WAV file, so the zone is where it should
        // be.
        if (!zone.sample || batch->written.count(key) != 0)
            return;
        const LocationPath wav = conversionWavFile(batch->wavFolder, sampleName);
        int reason = 0;
        // The steps run from left to right: the file must exist before zones can be moved onto it.
        if (WavWriter::write(*zone.sample, wav, 0, nullptr, false, &reason) != kWavWritten || !context.pool
            || !moveZonesToFile(instrument, *context.pool, zone.sample, wav, 0, true)) {
            ++batch->failures;
            // 0 means no reason yet, so the first one the system gave is kept for the message.
            if (batch->firstReason == 0)
                batch->firstReason = reason;
            return;
        }
        // Recorded only after both steps succeed; otherwise a later program loads the sample from
        // the medium and tries again.
        batch->written.emplace(key, wav);
    }

    // Writes the zone's sample as a WAV file into the sample folder (once
    // per sample) and lets the group stream; the zone keeps playing from
    // memory when the file cannot be written.
    void convertSample(Zone& zone, Group& group, const std::string& sampleName)
    {
        Sample* sample = zone.sample;
        if (!sample || !conversion.active)
            return;
        if (!conversion.wasWritten(sample)) {
            const LocationPath wav = conversionWavFile(conversion.sampleFolder, sampleName);
            int reason = 0;
            if (WavWriter::write(*sample, wav, 0, nullptr, false, &reason) != kWavWritten) {
                ++conversion.failures;
                if (conversion.firstReason == 0)
                    conversion.firstReason = reason;
                // Leaves before the group is switched to streaming, so this failure alone changes
                // nothing in it.
                return;
            }
            conversion.written.push_back({sample, wav});
        }
        // Reached for a sample written earlier too, as the zone may lie in another group.
        group.grain.type = kGrainStreaming;
    }

    // Moves the zones of every written sample onto its WAV file, streamed.
    // The samples loaded from the medium are pooled and may be playing in
    // other slots, so they are never changed; a file that will not load
    // leaves its zones on the medium's sample.
    void relinkWrittenSamples()
    {
        // Must follow the walk over the keygroups: a later zone may still use a sample that is
        // already written, and one pass at the end catches them together.
        for (const StreamConversion::Written& w : conversion.written) {
            const int32_t resident = context.streamBufferBytes;
            if (!context.pool || !moveZonesToFile(instrument, *context.pool, w.sample, w.wav, resident, true))
                ++conversion.failures;
        }
    }

    void addEmptyGroupIfNone()
    {
        // Gives the instrument one named group when nothing was imported; if even that cannot be
        // added, it stays empty.
        if (instrument.numGroups == 0)
            if (Group* empty = instrument.addGroup(-1, context.sampleRate, context.songTempo))
                empty->name = String("AKAI imported <empty>");
    }

    // The group for a zone: a new one with the keygroup's settings, or an
    // earlier one equal to it.
    Group* groupFor(const AkaiKeygroupInfo& keygroup, const AkaiZoneInfo& zone)
    {
        Group* group = instrument.addGroup(-1, context.sampleRate, context.songTempo);
        if (!group)
            return nullptr;
        // The instrument's own output is switched off as soon as one group has its own.
        if (convertAkaiKeygroup(*group, keygroup, program, zone))
            instrument.output = kNoOutput; // each group routes itself
        group->name = importedGroupName("AKAI", instrument.indexOfGroup(group) + 1);
        // The new group must be filled in before it can be compared. When an earlier one equals
        // it, the new one is removed and the zone joins the earlier one, so zones with the same
        // settings share a group.
        if (Group* equal = instrument.group(instrument.findEquivalentGroup(*group))) {
            instrument.removeGroup(instrument.indexOfGroup(group));
            return equal;
        }
        // Done only for a group that is kept.
        group->fixModulatorIntensityTargets();
        return group;
    }

    // False when the import must stop (the instrument is full, or the
    // user cancelled).
    bool importZone(const AkaiKeygroupInfo& keygroup, int index, bool used[], double fraction)
    {
        // Returning true after a problem skips just this zone; false ends the walk. The caller
        // tells a full instrument from a cancelled import by the cancelled flag.
        const AkaiZoneInfo& zone = keygroup.zones[index];
        std::string partner;
        if (context.combineStereo) {
            const std::string wanted = akaiStereoPartnerName(zone.sampleName);
            // Partners are sought only within the same keygroup, and the first zone with the
            // wanted name decides. An empty name ends the search before it starts.
            for (int j = 0; !wanted.empty() && j < keygroup.zoneCount; ++j) {
                if (j == index || wanted != keygroup.zones[j].sampleName)
                    continue;
                if (akaiLoopsMatch(volume, zone.sampleName, wanted.c_str())) {
                    // Keeps the caller from importing the other half again as a zone of its own.
                    used[j] = true;
                    partner = wanted;
                } else {
                    // The other half stays unused and comes here in its own turn, so a mismatched
                    // pair adds 2, one for each sample.
                    ++unpaired;
                }
                break;
            }
        }
        AkaiSampleInfo sample;
        // A zone whose sample is not on the medium is dropped before a group is made for it.
        if (akaiFindSample(volume, zone.sampleName, sample) != kAkaiOk)
            return true;
        LocationPath location;
        if (!location.makeAkaiLocation(deviceIndex, volume.partition, volume.volume, String(zone.sampleName),
                                       partner.empty() ? String() : String(partner.c_str()), String()))
            return true;

        // A batch takes a sample it has written already from its WAV file.
        const std::string key = location.toText(kStyleSlash).c_str();
        LocationPath loadFrom = location;
        if (batch) {
            if (auto it = batch->written.find(key); it != batch->written.end())
                loadFrom = it->second;
        }

        Group* group = groupFor(keygroup, zone);
        if (!group)
            return false;
        Zone* z = instrument.addZone(instrument.indexOfGroup(group));
        if (!z)
            return false;
        // The zone must exist before its sample can be loaded into it, so a failed load has to
        // take it out again.
        const int loaded = context.loader.loadZoneSample(*z, loadFrom);
        if (loaded != 0) {
            instrument.removeZone(instrument.indexOfZone(z));
            // An aborted load stops the whole import; another failure costs only this zone.
            if (loaded == PatchSampleLoader::kLoadAborted) {
                cancelled = true;
                return false;
            }
            return true;
        }
        if (fixedFraction >= 0.0)
            fraction = fixedFraction;
        // The callback is optional, and a false result from it cancels the import.
        if (context.progress && !context.progress(fraction, zone.sampleName)) {
            cancelled = true;
            return false;
        }
        const uint8_t* b = zone.zoneBytes;
        z->zoneTune = static_cast<float>(akaiTuneToRatio(signedByte(b[kZoneTuneSemitones]), signedByte(b[kZoneTuneCents])));
        // The pan byte is held to -50..50 and mapped to 0.0..1.0, so -25 gives 0.25. A combined
        // pair is centred, as its two channels already hold the sides.
        z->zonePan = partner.empty()
            ? static_cast<float>(0.5 + std::clamp<int>(signedByte(b[kZonePan]), -kMaxPan, kMaxPan) * 0.01)
            : 0.5f;
        z->lowKey = keygroup.keygroupBytes[kLowKey];
        z->highKey = keygroup.keygroupBytes[kHighKey];
        z->lowVelocity = b[kZoneLowVelocity];
        z->highVelocity = b[kZoneHighVelocity];
        z->rootKey = sample.rootNote;
        // Comes after the keys and velocities are set, since these are raw bytes of the program.
        z->clampRanges();
        z->sampleNameConflict = instrument.hasSampleNameConflict(z) ? 1 : 0;
        // The sample's data begin at its start marker and end at its end
        // marker, so the zone plays all of it.
        z->setSampleStart(0);
        z->setSampleEnd(0);
        for (int k = 0; k < kAkaiMaxLoops && z->sample; ++k) {
            const LoopRecord& fileLoop = z->sample->fileLoops[k];
            // Each slot is reset even when the file has no loop for it, so nothing from before
            // remains.
            z->loops[k].reset();
            if (fileLoop.isActive())
                setFileLoop(z->loops[k], fileLoop.loopStart, fileLoop.loopLength, fileLoop.loopCount, false,
                            fileLoop.mode);
        }
        z->extendGroupTimeRanges();
        // A pair's file is named after both halves, apart from a mono load
        // of its left half.
        const std::string fileBase = partner.empty() ? zone.sampleName : std::string(zone.sampleName) + "+" + partner;
        // A batch moves the zone onto its file at once, because its instrument is saved and gone
        // before the next program. A single load only writes here and relinks later.
        if (batch)
            writeBatchSample(*z, key, fileBase);
        else
            convertSample(*z, *z->group, fileBase);
        return true;
    }

    void importKeygroups()
    {
        // This is the count after loadProgram's correction, not the raw header byte.
        const int keygroups = program.programBytes[kAkaiKeygroupCountByte];
        for (int k = 0; k < keygroups && !cancelled; ++k) {
            AkaiKeygroupInfo keygroup;
            // An unreadable or empty keygroup is passed over and does not end the import.
            if (akaiGetKeygroup(program, k, keygroup) != kAkaiOk || keygroup.zoneCount <= 0)
                continue;
            // Starts afresh for each keygroup, as pairs do not reach across keygroups.
            bool used[kAkaiZonesPerKeygroup] = {};
            bool goOn = true;
            for (int j = 0; j < keygroup.zoneCount && goOn; ++j) {
                if (used[j])
                    continue;
                used[j] = true;
                goOn = importZone(keygroup, j, used, double(k) / keygroups);
            }
            // A full instrument ends the walk here; a cancelled one ends it through the loop
            // condition.
            if (!goOn && !cancelled)
                break;
        }
    }

};

void setFromProgram(Instrument& instrument, const AkaiProgramInfo& program)
{
    instrument.name = String(program.name);
    // Semitones and cents become one frequency ratio: 12 semitones give 2.0 and -12 give 0.5.
    instrument.masterTune = static_cast<float>(std::exp2(signedByte(program.programBytes[kProgramTuneSemitones]) / 12.0
                                                         + signedByte(program.programBytes[kProgramTuneCents]) / 1200.0));
    instrument.masterVolume = 1.0f;
}

String safeName(const char* name)
{
    String safe(name);
    safe.makeFileNameSafe(true);
    return safe;
}

// Works on a copy, so the folder passed in can serve for further paths.
LocationPath below(const LocationPath& folder, const String& name, bool asDirectory)
{
    LocationPath path = folder;
    path.append(LocationPath::fromName(name, asDirectory));
    return path;
}

} // namespace

namespace {

// A location with this partition number stands for all partitions of the medium.
constexpr int kEveryPartition = 25; // the letter Z
const char* const kBatchLocationMessage = "Please select an AKAI partition or bank\nto do the batch conversion";

void reportUnpaired(const AkaiImportContext& context, int unpaired)
{
    if (unpaired > 0 && context.message) {
        char text[96];
        std::snprintf(text, sizeof text, "could not combine %d samples\nbecause of different L/R loops", unpaired);
        context.message(text);
    }
}

void reportWriteFailures(const AkaiImportContext& context, int failures, int reason)
{
    if (failures > 0 && context.message) {
        char text[96];
        std::snprintf(text, sizeof text, "could not write %d samples as WAV files", failures);
        // The system's text is added only when there is a reason; 0 means that none was given.
        context.message(reason != 0 ? std::string(text) + ": " + platform::systemErrorText(reason) : text);
    }
}

// A location looked up on the medium, with the program it names.
struct ResolvedLocation {
    bool ok = false;
    int deviceIndex = -1;
    AkaiLocation volume;
    char entry = 0;
    AkaiProgramInfo program;
};

ResolvedLocation resolve(const LocationPath& location)
{
    ResolvedLocation r;
    AkaiSampleInfo sample, partner;
    // The sample and partner are required by the call but not used here; only the program and its
    // volume are kept.
    r.ok = location.resolveAkai(r.deviceIndex, r.volume, r.entry, &sample, &partner, &r.program, true);
    return r;
}

} // namespace

// Loads one program into the context's slot, as a new instrument or added to the one there.
// Location, program and slot are checked before the user is asked anything, and the instrument is
// obtained last, so an early return leaves the slot as it was.
ImportStatus importAkaiProgram(AkaiImportContext& context, const LocationPath& location)
{
    const ResolvedLocation resolved = resolve(location);
    if (!resolved.ok)
        return ImportStatus::NotFound;
    const AkaiProgramInfo& program = resolved.program;
    if (resolved.entry != 'p' || program.name[0] == 0 || program.programBytes[kAkaiKeygroupCountByte] == 0)
        return ImportStatus::Failed;
    if (!Multi::isValidSlot(context.slot))
        return ImportStatus::Failed;
    StreamConversion conversion;
    // Backing out of the choice of patch ends the import with Failed, not Cancelled.
    if (context.streamOnLoad && !prepareConversion(context, program.name, conversion))
        return ImportStatus::Failed;

    Instrument* instrument = nullptr;
    if (context.addToExisting) {
        instrument = context.multi.instrument(context.slot);
    } else {
        instrument = obtainImportInstrument(context);
    }
    if (!instrument)
        return ImportStatus::Failed;
    // An instrument that is added to keeps its own name, tuning and volume.
    if (!context.addToExisting)
        setFromProgram(*instrument, program);

    ImportRun run{context, *instrument, resolved.deviceIndex, resolved.volume, program, conversion};
    run.importKeygroups();
    // Comes before the patch is saved, so that the patch refers to the WAV files and not to the
    // AKAI medium.
    run.relinkWrittenSamples();
    if (run.cancelled) {
        // A cancelled new instrument is removed from the slot. An existing one is kept, including
        // the zones added before the stop.
        if (!context.addToExisting)
            context.multi.clearSlot(context.slot);
        else
            run.addEmptyGroupIfNone();
        return ImportStatus::Cancelled;
    }
    run.addEmptyGroupIfNone();
    instrument->markAllZonesPlayable();
    if (conversion.active) {
        const PatchSaveResult saved = saveInstrument(*instrument, conversion.patch, context.slot, context.songTempo);
        // A patch that cannot be saved is reported, but the import still counts, as the instrument
        // is loaded and playable from the slot.
        if (!saved.ok && context.message)
            context.message("could not save\n" + std::string(conversion.patch.toNativeText().c_str()) + "\n" + saved.error);
        reportWriteFailures(context, conversion.failures, conversion.firstReason);
    }
    reportUnpaired(context, run.unpaired);
    return ImportStatus::Imported;
}

// Saves each program of one partition, or of all of them, as a patch below a chosen folder, with
// partition and volume as subfolders. Folders, programs and patches that fail are passed over so
// the rest still gets converted, and the failures of samples and patches are reported together at
// the end.
ImportStatus convertAkaiPrograms(AkaiImportContext& context, const LocationPath& location)
{
    const ResolvedLocation resolved = resolve(location);
    const AkaiLocation& named = resolved.volume;
    // The location must name a partition and stop there; one that goes on to a volume is refused.
    if (!resolved.ok || named.partition < 0 || named.volume >= 0) {
        if (context.message)
            context.message(kBatchLocationMessage);
        return ImportStatus::Failed;
    }
    SaveOptions options;
    options.kind = SaveOptions::kFolderBrowser;
    options.initialFolder = String(context.initialFolder.c_str());
    if (!options.run(String()))
        return ImportStatus::Failed;
    LocationPath target;
    target.parseNative(options.resultPath.c_str(), kStyleNative);
    target.fileToDirectory();

    int partitionCount = 0;
    if (akaiGetPartitionCount(partitionCount) != kAkaiOk)
        return ImportStatus::Failed;
    const int first = named.partition == kEveryPartition ? 0 : named.partition;
    // For partition 2 of 4 the range is 2 to 3. A number beyond the last partition gives an empty
    // range.
    const int end = named.partition == kEveryPartition ? partitionCount : std::min(named.partition + 1, partitionCount);
    // The programs are counted beforehand so that progress can be given as a share of the whole.
    int total = 0;
    for (int p = first; p < end; ++p) {
        int volumes = 0;
        akaiGetVolumeCount(p, volumes);
        for (int v = 0; v < volumes; ++v) {
            AkaiLocation volume;
            if (akaiGetVolume(p, v, volume) == kAkaiOk)
                total += volume.programCount;
        }
    }

    // Lives outside the loops, so a sample used by several programs is written once and then
    // loaded from its file.
    BatchConversion batch;
    int converted = 0;
    int unpaired = 0;
    int saveFailures = 0;
    for (int p = first; p < end; ++p) {
        char partitionName[16];
        // Partition 0 becomes "Partition A".
        std::snprintf(partitionName, sizeof partitionName, "Partition %c", 'A' + p);
        const LocationPath partitionFolder = below(target, String(partitionName), true);
        if (createDirectoryPath(partitionFolder) != 0)
            continue;
        int volumes = 0;
        akaiGetVolumeCount(p, volumes);
        for (int v = 0; v < volumes; ++v) {
            AkaiLocation volume;
            if (akaiGetVolume(p, v, volume) != kAkaiOk)
                continue;
            const String volumeName = safeName(volume.name);
            const LocationPath volumeFolder = below(partitionFolder, volumeName, true);
            batch.wavFolder = below(volumeFolder, String::concat(volumeName, String(" Samples")), true);
            // The patches go into the parent of this folder, so this one call has to create the
            // volume's folder as well.
            if (createDirectoryPath(batch.wavFolder) != 0)
                continue;
            for (int i = 0; i < volume.programCount; ++i) {
                // Twelve characters of an AKAI name and the closing zero.
                char name[13];
                AkaiProgramInfo info;
                if (akaiGetProgramName(volume, i, name) != kAkaiOk || akaiReadProgram(volume, name, info) != kAkaiOk
                    || info.programBytes[kAkaiKeygroupCountByte] == 0)
                    continue;
                // A free-standing instrument per program, saved and then
                // deleted: no slot of the engine is touched.
                Instrument instrument;
                // No slot supplies the pool here, so it must be set before samples are loaded.
                instrument.samplePool = context.pool;
                setFromProgram(instrument, info);
                // Inactive, and present only because ImportRun needs a conversion to refer to; the
                // batch pointer decides how samples are written.
                StreamConversion none;
                ImportRun run{context, instrument, resolved.deviceIndex, volume, info, none};
                run.batch = &batch;
                // The same for each zone of the program: the fourth of 12 programs reports 3 / 12
                // = 0.25 throughout.
                run.fixedFraction = total > 0 ? double(converted) / total : 0.0;
                run.importKeygroups();
                // Patches and WAV files written up to now stay on disk.
                if (run.cancelled)
                    return ImportStatus::Cancelled;
                run.addEmptyGroupIfNone();
                unpaired += run.unpaired;
                LocationPath patch = below(volumeFolder, safeName(name), false);
                patch.appendExtension("qzi", kMaxEncodedName);
                if (!saveInstrument(instrument, patch, 0, context.songTempo).ok)
                    ++saveFailures;
                ++converted;
            }
        }
    }
    // Reported once for the whole batch, so no message interrupts the conversion.
    reportUnpaired(context, unpaired);
    reportWriteFailures(context, batch.failures, batch.firstReason);
    if (saveFailures > 0 && context.message) {
        char text[64];
        std::snprintf(text, sizeof text, "could not save %d patches", saveFailures);
        context.message(text);
    }
    // Returned even when some samples or patches failed; the messages above are the only sign of
    // that.
    return ImportStatus::Imported;
}
