#pragma once

#include "Engine/Model/NoteValue.h"
#include "gp/RelaxedAtomic.h"

#include <cstdint>

// Settings records of the send effects, the insert effects and the filter, as
// the instrument and the groups keep them and the patch text stores them. The
// run-time effect objects are built from these.
//
// A field marked "setter + automation" has two writers: the parameter setter
// on the user-interface thread and the field's automation entry on the audio
// thread. Each stores the whole field with one relaxed atomic store and
// neither locks, so the later store is the value; a reader on either thread
// loads it relaxed (Engine/Core/README.md, rule 1).

constexpr int kNumSendEffects = 5;
constexpr int kNumInsertEffects = 7;
constexpr int kNumEqBands = 3;

// Send effects, in the order of every per-send array (levels, modes, blocks).
enum SendEffect : int {
    kSendDelay = 0,
    kSendChorus = 1,
    kSendFlanger = 2,
    kSendPhaser = 3,
    kSendReverb = 4,
};

// Insert effects as the insert-chain operations number them.
enum InsertEffectKind : int {
    kInsertNone = 0,
    kInsertCompressor = 1,
    kInsertInverter = 2,
    kInsertShaper = 3,
    kInsertFilter = 4,
    kInsertLofi = 5,
    kInsertStereo = 6,
    kInsertDistortion = 7,
};

// Filter types 1..15 are filters, 16..18 equalisers.
enum FilterType : int32_t {
    kFilterNone = 0,
    kFilterLp1Pole = 1,
    kFilterLp2Pole = 3,
    kFilterHp2Pole = 4,
    kFilterLp4Pole = 6,
    kFilterBp4Pole = 8,
    kFilterBr4Pole = 9,
    kFilterVersatile = 15,
    kFilterEq1Band = 16,
    kFilterEq2Band = 17,
    kFilterEq3Band = 18,
    kFilterTypeLast = 18,
};

struct DelaySettings {
    uint8_t on = 0;
    uint8_t bypass = 0;
    float returnLevel = 1.0f; // setter + automation
    float time = 500.0f; // ms; setter + automation
    NoteValue noteValue_time;
    float feedback = 0.4f; // setter + automation
    float damping = 0.2f; // setter + automation
    float panning = 0.2f; // setter + automation

    void reset() { *this = DelaySettings(); }
};

struct ChorusSettings {
    uint8_t on = 0;
    uint8_t bypass = 0;
    float returnLevel = 1.0f; // setter + automation
    float baseDelay = 20.0f; // not stored in patches
    float depth = 0.75f; // setter + automation
    float speed = 0.85f; // setter + automation
    float phase = 0.85f; // setter + automation
    NoteValue noteValue_speed;

    void reset() { *this = ChorusSettings(); }
};

struct FlangerSettings {
    uint8_t on = 0;
    uint8_t bypass = 0;
    float returnLevel = 1.0f; // setter + automation
    float color = 1.5f; // setter + automation
    float depth = 0.5f; // setter + automation
    float speed = 0.5f; // setter + automation
    float phase = 0.25f; // setter + automation
    float feedback = 0.5f; // setter + automation
    NoteValue noteValue_speed;

    void reset() { *this = FlangerSettings(); }
};

struct PhaserSettings {
    uint8_t on = 0;
    uint8_t bypass = 0;
    float returnLevel = 1.0f; // setter + automation
    float depth = 0.5f; // setter + automation
    float speed = 0.6f; // setter + automation
    float phase = 0.5f; // setter + automation
    float feedback = 0.25f; // setter + automation
    NoteValue noteValue_speed;

    void reset() { *this = PhaserSettings(); }
};

struct ReverbSettings {
    uint8_t on = 0;
    uint8_t bypass = 0;
    float returnLevel = 1.0f; // setter + automation
    float preDelay = 25.0f; // setter + automation
    float roomsize = 0.75f; // setter + automation
    float color = 0.5f; // setter + automation
    float stereo = 0.8f; // setter + automation
    float filter = 0.5f; // setter + automation

    void reset() { *this = ReverbSettings(); }
};

// Head of every insert effect's settings.
struct InsertSettingsHead {
    int32_t executionOrder = 0; // place in the chain 1..7; 0 or less: not in it
    float outLevel = 1.0f; // setter + automation, but for the inverter's and the filter effect's
    uint8_t bypass = 0;
    uint16_t version = 0; // of the element last read; 0x50 and below predate orders

    // The render asks these while the editor stores the fields.
    bool inChain() const { return relaxedLoad(executionOrder) > 0; }
    bool isActive() const { return relaxedLoad(executionOrder) > 0 && !relaxedLoad(bypass); }
    // Order 0, level 1, no bypass; the version stays.
    void resetHead()
    {
        executionOrder = 0;
        outLevel = 1.0f;
        bypass = 0;
    }
};

struct CompressorSettings : InsertSettingsHead {
    float threshold = 0.125f; // setter + automation
    float ratio = 0.25f; // setter + automation
    float attack = 50.0f; // setter + automation
    float release = 300.0f; // setter + automation
    uint8_t stereoLink = 1;
    int32_t model = 0; // 0 "classic", 1 "enhanced"

    void reset();
};

struct InverterSettings : InsertSettingsHead {
    uint8_t phase = 0;
    uint8_t panorama = 0;

    void reset();
};

struct LofiSettings : InsertSettingsHead {
    float bits = 0.0f; // setter + automation
    float downSample = 0.0f; // setter + automation
    float noiseLevel = 0.0f; // setter + automation
    float noiseColor = 0.0f; // setter + automation

    void reset();
};

struct ShaperSettings : InsertSettingsHead {
    float shape = 0.0f; // setter + automation

    void reset();
};

struct StereoSettings : InsertSettingsHead {
    float spread = 0.0f; // setter + automation

    void reset();
};

struct DistortionSettings : InsertSettingsHead {
    float drive = 0.25f; // setter + automation
    float damping = 0.0f; // setter + automation
    int32_t type = 0; // 0 "tube", 1 "transistor"

    void reset();
};

// Whether two records would make their effect sound different: the order
// exactly, the output level within 1e-12, the parameters within 1e-6;
// bypass is never compared, and an inverter compares its two switches only.
bool differs(const CompressorSettings& a, const CompressorSettings& b) noexcept;
bool differs(const InverterSettings& a, const InverterSettings& b) noexcept;
bool differs(const LofiSettings& a, const LofiSettings& b) noexcept;
bool differs(const ShaperSettings& a, const ShaperSettings& b) noexcept;
bool differs(const StereoSettings& a, const StereoSettings& b) noexcept;
bool differs(const DistortionSettings& a, const DistortionSettings& b) noexcept;

struct EqBand {
    float freq = 0.0f; // Hz; setter + automation
    float bandWidth = 0.5f; // setter + automation
    float gain = 1.0f; // setter + automation
};

// The group filter, and the filter or equaliser inside the instrument's
// filter effect.
struct FilterSettings {
    int32_t type = kFilterNone;
    uint16_t version = 0;
    int32_t executionOrder = 1;
    uint8_t bypass = 0;
    float cutoff = 0.4f; // setter + automation
    float resonance = 0.0f; // setter + automation
    float shiftB = 0.0f; // setter + automation
    float shiftC = 0.0f; // setter + automation
    float resB = 0.0f; // setter + automation
    float resC = 0.0f; // setter + automation
    float typeA = 0.0f; // setter + automation
    float typeB = 0.0f; // setter + automation
    float typeC = 0.0f; // setter + automation
    float bypA = 0.0f; // setter + automation
    float bypB = 0.0f; // setter + automation
    float bypC = 0.0f; // setter + automation
    float gain = 0.5f; // setter + automation
    float spare = 0.0f; // carried by no element; reset leaves it
    EqBand bands[kNumEqBands] = {{250.0f, 0.5f, 1.0f}, {1450.0f, 0.5f, 1.0f}, {7500.0f, 0.5f, 1.0f}};

    // Every default with the given type; the version and the spare float stay.
    void reset(int32_t filterType);
    static bool isValidType(int32_t type) { return type >= kFilterNone && type <= kFilterTypeLast; }
};

struct FilterEffectSettings : InsertSettingsHead {
    FilterEffectSettings() { filter.type = kFilterEq3Band; }

    FilterSettings filter;

    void reset();
};

// Every send and insert effect record of an instrument: the instrument's own,
// and the copy a published effect set carries to the render.
struct InstrumentEffectSettings {
    DelaySettings delay;
    ChorusSettings chorus;
    FlangerSettings flanger;
    PhaserSettings phaser;
    ReverbSettings reverb;
    CompressorSettings compressor;
    InverterSettings inverter;
    LofiSettings lofi;
    ShaperSettings shaper;
    StereoSettings stereo;
    DistortionSettings distortion;
    FilterEffectSettings filterFx;
};

// A copy of every field, each read with a relaxed atomic load: the parameter
// setter and automation store single fields on their own threads while the
// other thread copies the records.
InstrumentEffectSettings relaxedCopy(const InstrumentEffectSettings& from) noexcept;
// The same for the records a group's filter and inserts are built from.
FilterSettings relaxedCopy(const FilterSettings& from) noexcept;
CompressorSettings relaxedCopy(const CompressorSettings& from) noexcept;
InverterSettings relaxedCopy(const InverterSettings& from) noexcept;
LofiSettings relaxedCopy(const LofiSettings& from) noexcept;
ShaperSettings relaxedCopy(const ShaperSettings& from) noexcept;
StereoSettings relaxedCopy(const StereoSettings& from) noexcept;
DistortionSettings relaxedCopy(const DistortionSettings& from) noexcept;
FilterEffectSettings relaxedCopy(const FilterEffectSettings& from) noexcept;
