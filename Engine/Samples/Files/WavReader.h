#pragma once

#include <cstdint>

class LocationPath;
class Sample;
class Stream;

// Reads a RIFF WAVE file (integer PCM of 8, 16 and 24 bits, 32-bit float, one
// or two channels) with its root key and loops into a Sample.
class WavReader {
public:
    // byteOffset is where the file starts inside the opened file (0 for a
    // plain file, the entry's position inside a container). With loadData
    // false only the headers are read. Answers a SampleLoadResult.
    static int read(Sample& sample, const LocationPath& location, bool loadData, uint32_t byteOffset);
    // The same from a stream that is already open.
    static int read(Sample& sample, Stream& stream, bool loadData, uint32_t byteOffset);
};
