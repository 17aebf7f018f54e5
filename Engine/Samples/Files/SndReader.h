#pragma once

class LocationPath;
class Sample;

// Reads an SND file: a 42-byte header with one loop and a fine tune, then
// 16-bit little-endian frames of one or two channels.
class SndReader {
public:
    static constexpr int kHeaderBytes = 42;

    // Answers kLoadWrongFormat unless the extension is "SND" (any case).
    static int read(Sample& sample, const LocationPath& location, bool loadData);
};
