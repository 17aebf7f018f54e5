#pragma once

#include <cstdint>

class LocationPath;
class Sample;
class Stream;

// Reads an AIFF file, or an uncompressed AIFC one, of 8, 16 or 24 bits (AIFC
// also 32-bit float) with one or two channels, with its root key and the
// sustain and release loops of its markers, into a Sample.
class AiffReader {
public:
    // As WavReader::read.
    static int read(Sample& sample, const LocationPath& location, bool loadData, uint32_t byteOffset);
    static int read(Sample& sample, Stream& stream, bool loadData, uint32_t byteOffset);
};

// An IEEE 754 80-bit extended float stored big-endian (the AIFF rate).
double readExtended80(const unsigned char bytes[10]);
