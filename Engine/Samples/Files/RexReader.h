#pragma once

class LocationPath;
class Sample;

// Reads a REX or RX2 loop through the REX library into one 16-bit sample:
// every slice rendered at its musical position, and a slice marker per
// slice in the sample's rexSlices.
class RexReader {
public:
    // Answers kLoadOk, kLoadCannotOpen for a file that cannot be read,
    // kLoadDamaged when the library is missing or refuses the loop,
    // kLoadUnsupported for a loop too long to hold, kLoadNoMemory.
    static int read(Sample& sample, const LocationPath& location);
};
