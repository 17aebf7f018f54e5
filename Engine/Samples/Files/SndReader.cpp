/*
 * Loads a fixed-header sound file into a Sample in one pass. The header fields are decoded and
 * checked against the bytes the file holds, then SampleConverter turns the frames into channel
 * blocks if data are wanted. The loop comes last because it depends on the frame count and rate
 * ratio the conversion leaves in the sample.
 */
#include "Engine/Samples/Files/SndReader.h"

#include "Engine/Samples/ByteOrder.h"
#include "Engine/Samples/Files/FormChunks.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/Files/SampleConverter.h"

#include <algorithm>
#include <cmath>

int SndReader::read(Sample& sample, const LocationPath& location, bool loadData)
{
    String extension = location.extension();
    extension.toUpper();
    if (!(extension == "SND"))
        return kLoadWrongFormat;
    sample.bigEndian = false;

    File file;
    if (file.open(location, false, false, false, kAnyFileType) != kFileOk)
        return kLoadCannotOpen;
    uint8_t header[kHeaderBytes];
    if (file.read(header, kHeaderBytes) != kHeaderBytes)
        return kLoadDamaged;
    const int tune = static_cast<int8_t>(header[20]);
    const int channels = header[21] + 1;
    const uint32_t start = le32(header + 22);
    const uint32_t loopEnd = le32(header + 26);
    const uint32_t end = le32(header + 30);
    const uint32_t loopLength = le32(header + 34);
    const bool loopOn = header[38] == 1;
    const int rate = le16(header + 40);

    sample.prepareForHeader();
    // The tune counts tenths of a semitone: 10 gives 2^(10/120), one semitone up, and -120 halves
    // the factor.
    sample.pitchFactor *= std::exp2(tune / 120.0);
    // With end <= start refused here, the unsigned subtraction below cannot wrap.
    if ((channels != 1 && channels != 2) || rate < kMinSampleRate || end <= start)
        return kLoadDamaged;
    // Computed in 64 bits, since a large start would overflow; the INT32_MAX test must pass before
    // the value is narrowed into dataOffset.
    const int64_t dataStart = kHeaderBytes + int64_t{start} * 2;
    const int frameBytes = 2 * channels;
    // No more frames than the file holds, so that a wrong end frame cannot
    // size the channel blocks.
    const int64_t frames = std::min<int64_t>(end - start, bytesAvailable(file, dataStart, INT64_MAX) / frameBytes);
    if (frames <= 0 || dataStart > INT32_MAX)
        return kLoadDamaged;
    if (frames > kMaxSampleFrames)
        return kLoadUnsupported;
    sample.frameCount = static_cast<int32_t>(frames);
    sample.channelCount = channels;
    sample.sampleRate = rate;
    sample.bitsPerSample = 16;
    sample.dataOffset = static_cast<int32_t>(dataStart);
    // convertPcm reads from the stream's current position, so the file must stand at the first
    // frame.
    if (file.seek(sample.dataOffset, false) != kFileOk)
        return kLoadDamaged;

    if (loadData) {
        const int code = SampleConverter::convertPcm(sample, file, frames * frameBytes, false, 0);
        if (code != kLoadOk)
            return sample.failConversion(code);
    }

    if (loopOn && loopLength >= kMinLoopFrames && sample.frameCount >= kMinLoopFrames) {
        // Loop points count frames at the file's rate. With a loadRatio of 2, loopEnd 1000 and
        // loopLength 400 give start 300 and length 200. A length greater than loopEnd gives a
        // negative start, which is clamped to 0.
        const double f = 1.0 / sample.loadRatio;
        const int64_t loopStart = std::clamp<int64_t>(static_cast<int64_t>((int64_t{loopEnd} - loopLength) * f), 0,
                                                      sample.frameCount - kMinLoopFrames);
        const int64_t length = std::min<int64_t>(static_cast<int64_t>(loopLength * f), sample.frameCount - loopStart);
        setFileLoop(sample.fileLoops[0], static_cast<int32_t>(loopStart), static_cast<int32_t>(length), 0, false,
                    kLoopUntilEnd);
    }
    sample.fileType = kFileTypeSnd;
    return kLoadOk;
}
