/*
 * Loads one sample out of a larger container into a Sample and answers kLoadOk or a load error. A
 * monolith entry is located by MonolithReader and handed on as an embedded WAV or AIFF image.
 * SoundFont and AKAI samples are bare 16-bit frames, so their format fields are set here and
 * SampleConverter::convertPcm runs once for each channel, always as mono. Because a conversion
 * changes rate, ratio and frame count, these are set anew before the second channel, and loops are
 * placed only after the last one.
 */
#include "Engine/Samples/Files/ContainerSampleReader.h"

#include "Engine/Samples/Files/AiffReader.h"
#include "Engine/Samples/Files/AkaiVolumeFile.h"
#include "Engine/Samples/Files/FormChunks.h"
#include "Engine/Samples/Files/MonolithReader.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/Files/SampleConverter.h"
#include "Engine/Samples/Files/Sf2File.h"
#include "Engine/Samples/Files/WavReader.h"

#include <algorithm>
#include <cmath>

int ContainerSampleReader::readMonolithEntry(Sample& sample, const LocationPath& location, bool loadData)
{
    LocationPath container, inner;
    if (!location.splitMonolithLocation(container, inner))
        return kLoadCannotOpen;
    File temporary;
    Stream* stream = openContainerFile(container, temporary);
    if (!stream)
        return kLoadCannotOpen;
    MonolithEntryHeaders headers;
    uint32_t dataPosition = 0;
    // On success dataPosition is the first byte after the 31-byte entry header, which is where the
    // embedded image starts.
    if (!MonolithReader::findSampleEntry(headers, *stream, inner, dataPosition))
        return kLoadCannotOpen;
    const MonolithSampleEntry entry = MonolithReader::parseSampleHeader(headers);
    int result = kLoadWrongFormat;
    switch (entry.format) {
    case kMonolithWav: result = WavReader::read(sample, *stream, loadData, dataPosition); break;
    case kMonolithAiff: result = AiffReader::read(sample, *stream, loadData, dataPosition); break;
    default: break;
    }
    if (result != kLoadOk)
        return result;

    // The overview and the analysis follow the image; either may be missing
    // or unreadable without harm to the sample.
    const uint64_t overviewAt = uint64_t{dataPosition} + entry.imageSize;
    // With data at 1031, an image of 5000 bytes and an overview of 200, the overview starts at
    // 6031 and the analysis at 6231. The sums are 64-bit, so damaged sizes cannot wrap round to a
    // low position.
    const uint64_t analysisAt = overviewAt + entry.overviewSize;
    if (entry.overviewSize != 0 && overviewAt <= static_cast<uint64_t>(INT32_MAX)) {
        const int32_t frames = std::max(sample.frameCount, 0);
        // Rounds up, so that a last partial group of frames still has its point; the 64-bit sum
        // cannot overflow for a count near INT32_MAX.
        const int32_t points = static_cast<int32_t>((int64_t{frames} + SampleOverview::kFramesPerPoint - 1)
                                                    / SampleOverview::kFramesPerPoint);
        sample.overview.readRecord(*stream, static_cast<int32_t>(overviewAt), inner.extension(), sample.channelCount,
                                   points);
    }
    // The markers are scaled only after a complete read, and a failed one does not change the
    // result, as the sample itself is already loaded.
    if (entry.analysisSize != 0 && analysisAt <= static_cast<uint64_t>(INT32_MAX)
        && sample.periodSlices.readBinary(*stream, static_cast<int32_t>(analysisAt)) == SliceMarkerList::kReadOk)
        sample.periodSlices.scale(sample.loadRatio);
    return kLoadOk;
}

int ContainerSampleReader::readWavePoolSample(Sample&, const LocationPath&, bool)
{
    return kLoadWrongFormat;
}

namespace {

constexpr int kMaxAkaiLoops = 8;
// Measured after scaling and clipping; it also keeps the division by the loop's length below away
// from zero.
constexpr int64_t kMinAkaiLoopFrames = 16;

} // namespace

int ContainerSampleReader::readAkaiSample(Sample& sample, const LocationPath& location, bool loadData)
{
    std::unique_ptr<AkaiVolumeFile> volume = openAkaiVolumeFile(location);
    if (!volume)
        return kLoadCannotOpen;
    sample.prepareForHeader();
    const AkaiSampleRecord& record = volume->record();
    // Both halves of a pair are read with the longer count; after conversion the smaller of the
    // two resulting counts becomes the sample's.
    const uint32_t recordFrames = record.hasPartner ? std::max(record.frames, record.partnerFrames) : record.frames;
    // The tuning goes into the rate: a 22050 Hz record tuned 12 semitones up becomes 44100 Hz.
    // Adding 0.5 before truncating rounds to the nearest hertz, and the range is checked while the
    // value is still a double, so the later cast fits.
    const double rate = std::trunc(record.sampleRate * akaiTuneRatio(record.semitones, record.fineTune) + 0.5);
    if (rate < kMinSampleRate || rate > kMaxSampleRate)
        return kLoadDamaged;
    if (recordFrames == 0)
        return kLoadDamaged;
    if (recordFrames > static_cast<uint32_t>(kMaxSampleFrames))
        return kLoadUnsupported;

    // Each half starts from the record's facts: a conversion changes rate,
    // ratio and count.
    auto startHalf = [&] {
        sample.frameCount = static_cast<int32_t>(recordFrames);
        sample.channelCount = 1;
        sample.bitsPerSample = 16;
        sample.sampleRate = static_cast<int32_t>(rate);
        sample.loadRatio = 1.0;
        sample.streamLimit = 0;
        // Taken from the stream's current position, so the partner must be selected and rewound
        // before startHalf runs for it.
        sample.dataOffset = static_cast<int32_t>(volume->tell());
    };
    // A read the medium failed leaves a short sample, not a whole one.
    auto convertHalf = [&](int slot) {
        const int code = SampleConverter::convertPcm(sample, *volume, int64_t{recordFrames} * 2, false, slot);
        // Only a success is turned into damage; a conversion that failed keeps its own code.
        return code == kLoadOk && volume->readFailed() ? int{kLoadDamaged} : code;
    };
    sample.rootKey = record.rootNote;
    startHalf();
    if (loadData) {
        const int code = convertHalf(0);
        if (code != kLoadOk)
            return sample.failConversion(code);
    }
    if (record.hasPartner) {
        // Saved because startHalf resets frameCount to the record's count.
        const int32_t firstFrames = sample.frameCount;
        volume->selectPartner(true);
        if (volume->seek(0, false) != 0)
            return sample.failConversion(kLoadDamaged);
        startHalf();
        if (loadData) {
            const int code = convertHalf(1);
            if (code != kLoadOk)
                return sample.failConversion(code);
            // Frames past the end of the shorter channel are dropped, so that both channels hold
            // every counted frame.
            sample.frameCount = std::min(firstFrames, sample.frameCount);
        }
        // Set last, since startHalf puts the count back to 1 for each half.
        sample.channelCount = 2;
    }

    std::vector<AkaiLoop> loops;
    // The audio is already in place, so unreadable loops only mean a sample without any.
    if (!volume->readLoops(loops))
        return kLoadOk;
    // Loop points count the record's frames, and this factor moves them to converted frames: with
    // a loadRatio of 2.0 a loop at 1000 of length 400 becomes one at 500 of length 200.
    const double f = 1.0 / sample.loadRatio;
    for (int i = 0; i < std::min(static_cast<int>(loops.size()), kMaxAkaiLoops); ++i) {
        const AkaiLoop& loop = loops[static_cast<size_t>(i)];
        // A skipped loop leaves its slot alone and later loops do not move down, as the index into
        // fileLoops is the index in the volume's list.
        if (loop.holdMs == 0)
            continue;
        const int64_t start = static_cast<int64_t>(loop.start * f);
        if (start > sample.frameCount)
            continue;
        const int64_t length = std::min<int64_t>(static_cast<int64_t>(loop.length * f), sample.frameCount - start);
        if (length < kMinAkaiLoopFrames)
            continue;
        // The hold time is turned into whole passes of the loop, with 0 standing for until
        // release: 500 ms at 44100 Hz are 22050 frames, which a loop of 2000 frames fills 11
        // times.
        const int32_t count = loop.holdMs == kAkaiHoldUntilRelease
            ? 0
            : static_cast<int32_t>(loop.holdMs * static_cast<double>(sample.targetRate) * 0.001 / static_cast<double>(length));
        setFileLoop(sample.fileLoops[i], static_cast<int32_t>(start), static_cast<int32_t>(length), count, false,
                    kLoopUntilEnd);
    }
    return kLoadOk;
}

namespace {

// The end is exclusive and may equal the bank's frame count. Requiring start below end rejects
// empty samples and keeps the unsigned end - start from wrapping.
bool validSf2Header(const Sf2File& bank, const Sf2File::SampleHeader& header)
{
    return header.start < header.end && header.end <= bank.dataFrames();
}

// Converts frames of 16-bit data at a frame index of the bank into a slot.
int convertSf2Channel(Sample& sample, Stream& file, const Sf2File& bank, uint32_t start, uint32_t frames, int slot,
                      bool loadData)
{
    // Two bytes a frame: frame 1000 in a bank whose data begin at byte 500 lies at byte 2500. The
    // sum is 64-bit and is checked because seek takes a signed 32-bit position.
    const int64_t offset = int64_t{start} * 2 + bank.dataPosition();
    if (offset > INT32_MAX)
        return kLoadDamaged;
    sample.dataOffset = static_cast<int32_t>(offset);
    sample.frameCount = static_cast<int32_t>(frames);
    sample.loadRatio = 1.0;
    // Without loading, the sample keeps the bank's own frame count, a ratio of 1.0 and the offset
    // of its data.
    if (!loadData)
        return kLoadOk;
    if (file.seek(sample.dataOffset, false) != 0)
        return kLoadDamaged;
    return SampleConverter::convertPcm(sample, file, int64_t{frames} * 2, false, slot);
}

} // namespace

// Headers come from the bank in sample.sf2Cache, which is loaded for this container, while the
// frames are read through a File opened here. All header checks precede the first conversion.
int ContainerSampleReader::readSf2Sample(Sample& sample, const LocationPath& location, bool loadData)
{
    if (!sample.sf2Cache)
        return kLoadCannotOpen;
    Sf2File& bank = *sample.sf2Cache;
    LocationPath container;
    char entry = 0;
    String name, partnerName, preset;
    if (!location.splitSf2Location(container, entry, name, partnerName, preset) || name.isNull()
        || !bank.load(container))
        return kLoadCannotOpen;
    File file;
    if (file.open(container, false, false, false, kAnyFileType) != kFileOk)
        return kLoadCannotOpen;
    sample.prepareForHeader();

    const Sf2File::SampleHeader* left = bank.findSample(name.c_str());
    if (!left)
        return kLoadCannotOpen;
    // A partner name the bank does not hold also gives null, and the left sample is then loaded
    // alone as mono.
    const Sf2File::SampleHeader* right = partnerName.isEmpty() ? nullptr : bank.findSample(partnerName.c_str());
    sample.rootKey = left->pitch;
    if (!left->plainPcm() || (right && !right->plainPcm()))
        return kLoadUnsupported;
    // Headers that point outside the bank's sample data are damage.
    if (!validSf2Header(bank, *left) || (right && !validSf2Header(bank, *right)))
        return kLoadDamaged;
    uint32_t frames = left->end - left->start;
    // Both channels are read with the shorter length: 5000 and 4800 frames give 4800 for each.
    if (right)
        frames = std::min(frames, right->end - right->start);
    auto rateOk = [](const Sf2File::SampleHeader& h) {
        return h.sampleRate >= static_cast<uint32_t>(kMinSampleRate) && h.sampleRate <= static_cast<uint32_t>(kMaxSampleRate);
    };
    if (!rateOk(*left) || (right && !rateOk(*right)))
        return kLoadDamaged;
    if (frames > static_cast<uint32_t>(kMaxSampleFrames))
        return kLoadUnsupported;
    sample.channelCount = 1;
    sample.bitsPerSample = 16;
    sample.sampleRate = static_cast<int32_t>(left->sampleRate);
    sample.streamLimit = 0;
    int code = convertSf2Channel(sample, file, bank, left->start, frames, 0, loadData);
    if (code != kLoadOk)
        return sample.failConversion(code);

    if (right) {
        // Both channels must end at one rate: the partner is converted to
        // the rate the left channel has now, whatever its own.
        const int32_t leftRate = sample.sampleRate;
        const int32_t leftFrames = sample.frameCount;
        const double leftRatio = sample.loadRatio;
        const int32_t target = sample.targetRate;
        // The left channel's present rate stands in as the target for one conversion: with the
        // left at 44100 Hz, a partner of 48000 Hz is converted to 44100.
        sample.targetRate = leftRate;
        sample.sampleRate = static_cast<int32_t>(right->sampleRate);
        code = convertSf2Channel(sample, file, bank, right->start, frames, 1, loadData);
        // Restored before the code is checked, so that a failure does not leave the sample with
        // the borrowed target.
        sample.targetRate = target;
        if (code != kLoadOk)
            return sample.failConversion(code);
        sample.channelCount = 2;
        // The partner's conversion overwrote these fields; the left values return because the loop
        // below is the left sample's and needs its ratio.
        sample.sampleRate = leftRate;
        sample.frameCount = std::min(leftFrames, sample.frameCount);
        sample.loadRatio = leftRatio;
    }

    // The left sample's loop; loop points outside the sample mean none.
    const double f = 1.0 / sample.loadRatio;
    // Loop points are bank frames with an exclusive end. For a sample at 1000, a loop from 1200 to
    // 1700 starts at 200 and is 500 long when the ratio is 1.0.
    if (left->loopStart >= left->start && left->loopEnd > left->loopStart && left->loopEnd <= left->end) {
        const int64_t start = static_cast<int64_t>((left->loopStart - left->start) * f);
        // Clipped to the final count, which a shorter partner may have brought below the loop's
        // end.
        const int64_t length = std::min<int64_t>(static_cast<int64_t>((int64_t{left->loopEnd} - left->loopStart) * f),
                                                 int64_t{sample.frameCount} - start);
        if (start < sample.frameCount && length > 0)
            setFileLoop(sample.fileLoops[0], static_cast<int32_t>(start), static_cast<int32_t>(length), 0, false,
                        kLoopUntilEnd);
    }
    return kLoadOk;
}
