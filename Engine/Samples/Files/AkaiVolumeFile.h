#pragma once

#include "gp/Stream.h"

#include <cstdint>
#include <memory>
#include <vector>

class LocationPath;

// What a sample of an AKAI volume tells about itself.
struct AkaiSampleRecord {
    uint8_t rootNote = 60;
    uint32_t frames = 0;
    uint32_t sampleRate = 0;
    int8_t semitones = 0;
    int8_t fineTune = 0;       // 127 steps of half a semitone
    bool hasPartner = false;   // the other half of a stereo pair
    uint32_t partnerFrames = 0;
};

struct AkaiLoop {
    uint32_t start = 0;
    uint32_t length = 0;
    uint16_t holdMs = 0;       // 0: off; kAkaiHoldUntilRelease: until release
};

constexpr uint16_t kAkaiHoldUntilRelease = 9999;

// A read-only stream over the 16-bit little-endian frames of one sample on an
// AKAI volume (or of its stereo partner), from the AKAI disk interface.
class AkaiVolumeFile : public Stream {
public:
    virtual const AkaiSampleRecord& record() const = 0;
    // Reads from then on return the partner's frames (or the sample's own).
    virtual void selectPartner(bool partner) = 0;
    virtual bool readLoops(std::vector<AkaiLoop>& loops) = 0;
    // A read failed on the medium (not merely at the end of the data), so
    // what was read is not the whole sample.
    virtual bool readFailed() const { return false; }
};

// Opens the sample an AKAI location names; null when it names none.
using AkaiVolumeOpener = std::unique_ptr<AkaiVolumeFile> (*)(const LocationPath& location);
// The AKAI disk interface installs its opener; until then AKAI samples
// cannot be opened. Null removes it.
void setAkaiVolumeOpener(AkaiVolumeOpener opener);
std::unique_ptr<AkaiVolumeFile> openAkaiVolumeFile(const LocationPath& location);

// 2^(semitones / 12 + cents / 1200), with fine tune in steps of just under
// 50/127 cent truncated to whole cents (127 steps give 49 cents).
double akaiTuneRatio(int8_t semitones, int8_t fineTune);
