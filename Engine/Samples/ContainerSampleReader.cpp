/*
 * Loads a sample stored inside a monolith by finding its entry and handing the embedded image to
 * the WAV or AIFF reader at its byte offset. The overview and the period slices are read only
 * after that has succeeded, since they depend on the frame count, channel count and load ratio the
 * sample then has.
 */
#include "Engine/Samples/ContainerSampleReader.h"

#include "Engine/Samples/AiffReader.h"
#include "Engine/Samples/MonolithReader.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/WavReader.h"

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
    if (!MonolithReader::findSampleEntry(headers, *stream, inner, dataPosition))
        return kLoadCannotOpen;
    const MonolithSampleEntry entry = MonolithReader::parseSampleHeader(headers);
    // An entry format without a reader keeps this result.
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
    // With no overview the analysis starts right behind the image. The sums are 64-bit, so a
    // position past the 32-bit range is skipped rather than wrapped.
    const uint64_t analysisAt = overviewAt + entry.overviewSize;
    if (entry.overviewSize != 0 && overviewAt <= static_cast<uint64_t>(INT32_MAX)) {
        const int32_t frames = std::max(sample.frameCount, 0);
        // Rounds up, so a last partial group of frames still gets its own point.
        const int32_t points = static_cast<int32_t>((int64_t{frames} + SampleOverview::kFramesPerPoint - 1)
                                                    / SampleOverview::kFramesPerPoint);
        sample.overview.readRecord(*stream, static_cast<int32_t>(overviewAt), inner.extension(), sample.channelCount,
                                   points);
    }
    // The slices are scaled only if the list was read successfully.
    if (entry.analysisSize != 0 && analysisAt <= static_cast<uint64_t>(INT32_MAX)
        && sample.periodSlices.readBinary(*stream, static_cast<int32_t>(analysisAt)) == SliceMarkerList::kReadOk)
        sample.periodSlices.scale(sample.loadRatio);
    return kLoadOk;
}

// Answers wrong format, where the AKAI and SoundFont 2 entry points below answer cannot open; all
// three leave the sample as it was.
int ContainerSampleReader::readWavePoolSample(Sample&, const LocationPath&, bool)
{
    return kLoadWrongFormat;
}

int ContainerSampleReader::readAkaiSample(Sample&, const LocationPath&, bool)
{
    return kLoadCannotOpen;
}

int ContainerSampleReader::readSf2Sample(Sample& sample, const LocationPath& location, bool loadData)
{
    return kLoadCannotOpen;
}
