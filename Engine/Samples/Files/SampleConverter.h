#pragma once

#include <cstdint>

class Sample;
class Stream;

// Turns a file's interleaved PCM frames into a Sample's channel blocks of
// the in-memory format, converting to the sample's target rate on the way.
class SampleConverter {
public:
    // Converts byteCount bytes of interleaved frames from the stream (at the
    // data offset) for the sample's channelCount, bitsPerSample and
    // frameCount, resampling to targetRate when it is set and differs.
    // bigEndianSigned selects big-endian multi-byte and signed 8-bit samples
    // (AIFF) over little-endian and unsigned 8-bit ones (WAV). A mono source
    // goes into channelSlot. Answers 0, kLoadNoMemory, or kLoadDamaged when
    // not one frame could be read.
    static int convertPcm(Sample& sample, Stream& stream, int64_t byteCount, bool bigEndianSigned, int channelSlot);
};
