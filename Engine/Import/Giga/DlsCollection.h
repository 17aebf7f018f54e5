#pragma once

#include "gp/String.h"

#include <cstdint>
#include <memory>
#include <vector>

// The in-memory image of one DLS or GigaStudio instrument file, filled by
// DlsReader chunk by chunk and only read afterwards. Every record starts
// zero-filled: a field no chunk sets reads 0, a text no chunk sets is empty.
// Optional records are held in unique_ptrs (absent until a chunk creates
// them), arrays in vectors sized by the header that announced them.

constexpr int kDlsInfoTextCount = 17;
constexpr int kGigaDimensions = 5;
constexpr int kGigaMaxZoneNames = 32;
constexpr int kGigaLfos = 3;
constexpr int kGigaEnvelopes = 3;

// Order of the collection's INFO texts.
extern const char* const kDlsInfoIds[kDlsInfoTextCount];

// Index of an INFO id among kDlsInfoIds; -1 for any other four bytes.
int dlsInfoIndex(const char* id);

// A region's or dimension region's wave-sample data ("wsmp"), followed by
// the sample-level fields of the dimension region's GigaStudio articulation.
struct DlsSampleInfo {
    uint32_t size = 0;
    uint32_t unityNote = 0;
    uint32_t fineTune = 0; // low 16 bits are the signed value in cents
    int32_t attenuation = 0;
    uint32_t loopCount = 0;
    // Option bytes in file order; a GigaStudio layer's crossfade points
    // (in start, in end, out start, out end).
    int32_t options[4] = {};
    int32_t attenuationThreshold = 0;
    uint32_t attenuationController = 0;
    uint32_t attenuationControllerInvert = 0;
    uint32_t attenuationControllerActive = 0;
    uint32_t dimensionBypass = 0;
    int32_t pan = 0;
    uint32_t channelOffset = 0;
    uint32_t sampleStartOffset = 0;
    uint32_t pitchTrackFlag = 0; // set: the sample does not follow the key
    uint32_t msDecode = 0;
    uint32_t selfMask = 0;
    uint32_t sustainDefeat = 0;
};

struct DlsLoop {
    uint32_t size = 0;
    uint32_t type = 0;
    uint32_t start = 0;
    uint32_t length = 0;
};

struct DlsWaveLink {
    uint32_t options = 0;
    uint32_t phaseGroup = 0;
    uint32_t channel = 0;
    uint32_t tableIndex = 0;
};

struct GigaDimension {
    uint32_t mask = 0;
    int32_t startBit = 0;
    uint32_t bits = 0;
    uint32_t kind = 0; // 0: the region does not use the dimension
    String name;
    String zoneNames[kGigaMaxZoneNames];
    int32_t slot = 0;
};

struct GigaDimensionLinks {
    uint32_t dimensionRegionCount = 0;
    std::vector<uint32_t> waveIndexes;
    GigaDimension dimensions[kGigaDimensions];
};

struct GigaLfo {
    int32_t frequency = 0; // exponent-coded
    int32_t internalDepth = 0;
    int32_t controlDepth = 0;
    uint32_t controller = 0;
    uint32_t flipPhase = 0;
    uint32_t sync = 0;
};

struct GigaEnvelope {
    int32_t preAttack = 0;
    int32_t attack = 0; // exponent-coded, as the decays and the release
    int32_t decay1 = 0;
    int32_t decay2 = 0;
    int32_t sustain = 0; // percent
    int32_t release = 0;
    uint32_t hold = 0;
    uint32_t infiniteSustain = 0;
    uint32_t controllerActive = 0;
    uint32_t controller = 0;
    uint32_t attackInfluence = 0;
    uint32_t decayInfluence = 0;
    uint32_t releaseInfluence = 0;
    uint32_t controllerInvert = 0;
    int32_t depth = 0; // pitch envelope only, cents
};

struct GigaVelocityResponse {
    int32_t curve = 0;
    int32_t depth = 0;
    int32_t scaling = 0;
    int32_t releaseCurve = 0;
    int32_t releaseDepth = 0;
    uint32_t releaseTriggerDecay = 0;
};

struct GigaFilter {
    uint32_t enabled = 0;
    uint32_t type = 0; // 0 low-pass, 1 band-pass, 2 high-pass, 3 band-reject
    uint32_t lowpassTurbo = 0;
    uint32_t cutoff = 0;
    uint32_t resonanceFlag = 0;
    uint32_t resonance = 0;
    int32_t velocityCurve = 0;
    int32_t velocityRange = 0;
    uint32_t velocityScale = 0;
    uint32_t keyboardTracking = 0;
    uint32_t keyboardTrackingBreakpoint = 0;
    uint32_t cutoffControllerFlag = 0;
    uint32_t cutoffController = 0;
    uint32_t cutoffControllerInvert = 0;
    uint32_t resonanceControllerEnabled = 0;
    uint32_t resonanceController = 0;
};

// LFOs and envelopes in the order amplitude, filter, pitch.
struct GigaArticulation {
    GigaLfo lfos[kGigaLfos];
    GigaEnvelope envelopes[kGigaEnvelopes];
    GigaVelocityResponse velocity;
    GigaFilter filter;
    uint32_t velocityUpperLimit = 0; // 0: no limit
};

struct GigaDimensionRegion {
    std::unique_ptr<GigaArticulation> articulation;
    std::unique_ptr<DlsSampleInfo> sampleInfo;
    std::unique_ptr<DlsLoop> loop;
};

struct GigaDimensionRegionList {
    std::vector<GigaDimensionRegion> regions;
    int32_t current = 0; // the element the next "wsmp" and "3ewa" fill
};

struct DlsRegion {
    uint32_t keyLow = 0;
    uint32_t keyHigh = 0;
    uint32_t velocityLow = 0;
    uint32_t velocityHigh = 0;
    uint32_t options = 0;
    uint32_t keyGroup = 0;
    std::unique_ptr<DlsSampleInfo> sampleInfo;
    std::unique_ptr<DlsLoop> loop;
    std::unique_ptr<DlsWaveLink> waveLink;
    std::unique_ptr<GigaDimensionLinks> dimensionLinks;
    std::unique_ptr<GigaDimensionRegionList> dimensionRegions;
};

struct GigaInstrumentArticulation {
    int32_t dimensionKeyLow = 0;
    int32_t dimensionKeyHigh = 0;
};

struct DlsInstrument {
    String name;
    String software;
    uint32_t regionCount = 0;
    uint32_t bank = 0;
    uint32_t program = 0;
    std::vector<DlsRegion> regions;
    std::unique_ptr<GigaInstrumentArticulation> articulation;
};

struct DlsSampleLoop {
    uint32_t identifier = 0;
    uint32_t type = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t fraction = 0;
    uint32_t playCount = 0;
};

struct DlsWave {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    String name;
    uint32_t dataOffset = 0;
    uint32_t dataSize = 0;
    uint32_t manufacturer = 0;
    uint32_t product = 0;
    uint32_t samplePeriod = 0;
    uint32_t unityNote = 0;
    uint32_t pitchFraction = 0;
    uint32_t smpteFormat = 0;
    uint32_t smpteOffset = 0;
    uint32_t loopCount = 0;
    uint32_t samplerDataSize = 0;
    std::vector<DlsSampleLoop> loops;
    uint32_t groupIndex = 0;
    uint8_t compressed = 0; // the data are GigaStudio frames
};

struct DlsPoolTable {
    uint32_t headerSize = 0;
    uint32_t cueCount = 0;
    std::vector<uint32_t> offsets;
};

struct DlsCollection {
    uint32_t instrumentCount = 0;
    int32_t currentInstrument = -1;
    int32_t currentRegion = -1;
    int32_t currentWave = -1; // after a load: the last wave read
    int32_t groupNameCount = 0;
    String info[kDlsInfoTextCount];
    std::vector<DlsInstrument> instruments;
    // The sample group names; hasGroupList tells a file without a group
    // list from one with an empty list.
    bool hasGroupList = false;
    std::vector<String> groupNames;
    std::unique_ptr<DlsPoolTable> poolTable;
    std::vector<DlsWave> waves;

    // Checked access; null outside the arrays.
    const DlsInstrument* instrument(int index) const;
    const DlsWave* wave(int index) const;
    int waveCount() const { return static_cast<int>(waves.size()); }
    int instrumentTotal() const { return static_cast<int>(instruments.size()); }
};
