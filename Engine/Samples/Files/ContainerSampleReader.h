#pragma once

class LocationPath;
class Sample;

// Readers of samples inside containers: a sample image in a monolith
// container, a sample or stereo pair of a SoundFont 2 bank, a sample on an
// AKAI volume, a wave of a DLS or GigaStudio file. Each answers a
// SampleLoadResult as the file readers do.
class ContainerSampleReader {
public:
    // With the entry's overview and period slices when the container holds
    // them.
    static int readMonolithEntry(Sample& sample, const LocationPath& location, bool loadData);
    // Through the pool's SoundFont 2 header cache (sample.sf2Cache); a pair
    // becomes one two-channel sample with the left sample's loop.
    static int readSf2Sample(Sample& sample, const LocationPath& location, bool loadData);
    // Waves of DLS and GigaStudio files are not offered: kLoadWrongFormat.
    static int readWavePoolSample(Sample& sample, const LocationPath& location, bool loadData);
    // Through the AKAI disk interface's volume file (kLoadCannotOpen while
    // none is installed); a pair becomes one two-channel sample with the
    // sample's loops.
    static int readAkaiSample(Sample& sample, const LocationPath& location, bool loadData);
};
