#include "Engine/Model/ParameterTable.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

using F = ParameterFamily;
using K = ParameterKind;
using R = ParameterRule;
using T = ParameterText;

// A field of the call's target; each expands to a function of t.
#define FIELD(expr) [](const ParameterTarget& t) -> void* { return (expr); }
#define NOTE(expr) [](const ParameterTarget& t) -> NoteValue* { return (expr); }

FilterSettings* filterOf(const ParameterTarget& t)
{
    return t.group ? &t.group->filter : &t.instrument->filterFx.filter;
}

template <class S>
S* insertOf(const ParameterTarget& t, S Group::*inGroup, S InstrumentEffectSettings::*inInstrument)
{
    return t.group ? &(t.group->*inGroup) : &(t.instrument->*inInstrument);
}

CompressorSettings* compressorOf(const ParameterTarget& t) { return insertOf(t, &Group::compressor, &Instrument::compressor); }
InverterSettings* inverterOf(const ParameterTarget& t) { return insertOf(t, &Group::inverter, &Instrument::inverter); }
LofiSettings* lofiOf(const ParameterTarget& t) { return insertOf(t, &Group::lofi, &Instrument::lofi); }
ShaperSettings* shaperOf(const ParameterTarget& t) { return insertOf(t, &Group::shaper, &Instrument::shaper); }
StereoSettings* stereoOf(const ParameterTarget& t) { return insertOf(t, &Group::stereo, &Instrument::stereo); }
DistortionSettings* distortionOf(const ParameterTarget& t) { return insertOf(t, &Group::distortion, &Instrument::distortion); }

// Route of a route id: the target index, 16 and up for a snapped intensity,
// anything else route 0.
int routeOf(int index)
{
    const int r = index >= kMaxModulationRoutes ? index - kMaxModulationRoutes : index;
    return r >= 0 && r < kMaxModulationRoutes ? r : 0;
}

ModulationRoute* internalRoute(const ParameterTarget& t) { return &t.internal->routes[routeOf(t.index)]; }
ModulationRoute* externalRoute(const ParameterTarget& t) { return &t.external->routes[routeOf(t.index)]; }

constexpr ParameterDef row(int id, const char* name, F family, uint8_t levels, K kind, ParameterFieldFn field,
                           T text = T::RawOnly)
{
    ParameterDef d;
    d.id = int16_t(id);
    d.name = name;
    d.family = family;
    d.levels = levels;
    d.kind = kind;
    d.text = text;
    d.field = field;
    return d;
}

constexpr uint8_t grainMask(std::initializer_list<int> modes)
{
    uint8_t m = 0;
    for (int mode : modes)
        m |= uint8_t(1u << mode);
    return m;
}

constexpr uint8_t G = kLevelGroup;
constexpr uint8_t I = kLevelInstrument;
constexpr uint8_t GI = kLevelBoth;
constexpr float kMaxLevel = 64.0f; // a gain factor far above any knob's top
constexpr float kMaxMs = 1.0e6f;
constexpr int8_t kAhdsr = kEnvelopeAhdsr;
constexpr int8_t kDbd = kEnvelopeDbd;

ParameterDef filterRow(int id, const char* name, ParameterFieldFn field, uint8_t filterClass, T text)
{
    return row(id, name, F::Filter, GI, K::Float, field, text).withFilterClass(filterClass).withRange(0.0f, 1.0f);
}

ParameterDef insertRow(int id, const char* name, int8_t kind, K valueKind, ParameterFieldFn field,
                       T text = T::RawOnly)
{
    return row(id, name, F::Insert, GI, valueKind, field, text).withInsert(kind);
}

ParameterDef sendRow(int id, const char* name, int8_t send, K valueKind, ParameterFieldFn field, T text = T::RawOnly)
{
    return row(id, name, F::Send, I, valueKind, field, text).withSend(send);
}

ParameterDef internalRow(int id, const char* name, K kind, ParameterFieldFn field, int8_t type, int8_t subtype = -1,
                         T text = T::RawOnly)
{
    return row(id, name, F::InternalModulator, G, kind, field, text).withModulator(type, subtype);
}

ParameterDef externalRow(int id, const char* name, K kind, ParameterFieldFn field)
{
    return row(id, name, F::ExternalModulator, G, kind, field);
}

std::array<ParameterDef, kNumParameterIds> buildTable()
{
    const ParameterDef rows[] = {
        // Filter and equaliser.
        filterRow(2, "cutoff", FIELD(&filterOf(t)->cutoff), kFilterClassCutoff, T::Cutoff),
        filterRow(3, "resonance", FIELD(&filterOf(t)->resonance), kFilterClassCutoff, T::Table),
        filterRow(5, "filter_shiftB", FIELD(&filterOf(t)->shiftB), kFilterClassVersatile, T::Versatile),
        filterRow(6, "filter_shiftC", FIELD(&filterOf(t)->shiftC), kFilterClassVersatile, T::Versatile),
        filterRow(7, "filter_resB", FIELD(&filterOf(t)->resB), kFilterClassVersatile, T::Versatile),
        filterRow(8, "filter_resC", FIELD(&filterOf(t)->resC), kFilterClassVersatile, T::Versatile),
        filterRow(9, "filter_typeA", FIELD(&filterOf(t)->typeA), kFilterClassVersatile, T::Versatile),
        filterRow(10, "filter_typeB", FIELD(&filterOf(t)->typeB), kFilterClassVersatile, T::Versatile),
        filterRow(11, "filter_typeC", FIELD(&filterOf(t)->typeC), kFilterClassVersatile, T::Versatile),
        filterRow(12, "filter_bypA", FIELD(&filterOf(t)->bypA), kFilterClassVersatile, T::Versatile),
        filterRow(13, "filter_bypB", FIELD(&filterOf(t)->bypB), kFilterClassVersatile, T::Versatile),
        filterRow(14, "filter_bypC", FIELD(&filterOf(t)->bypC), kFilterClassVersatile, T::Versatile),
        filterRow(15, "filter_gain", FIELD(&filterOf(t)->gain), kFilterClassVersatile, T::Versatile),
        row(17, "filter_eq_first", F::Filter, kLevelNone, K::None, nullptr, T::None),
        filterRow(18, "freq1", FIELD(&filterOf(t)->bands[0].freq), kFilterClassEqualiser, T::Table).withRange(1, 24000),
        filterRow(19, "bw1", FIELD(&filterOf(t)->bands[0].bandWidth), kFilterClassEqualiser, T::Table).withRange(0, 16),
        filterRow(20, "gain1", FIELD(&filterOf(t)->bands[0].gain), kFilterClassEqualiser, T::Table).withRange(0, kMaxLevel),
        filterRow(21, "freq2", FIELD(&filterOf(t)->bands[1].freq), kFilterClassEqualiser, T::Table).withRange(1, 24000),
        filterRow(22, "bw2", FIELD(&filterOf(t)->bands[1].bandWidth), kFilterClassEqualiser, T::Table).withRange(0, 16),
        filterRow(23, "gain2", FIELD(&filterOf(t)->bands[1].gain), kFilterClassEqualiser, T::Table).withRange(0, kMaxLevel),
        filterRow(24, "freq3", FIELD(&filterOf(t)->bands[2].freq), kFilterClassEqualiser, T::Table).withRange(1, 24000),
        filterRow(25, "bw3", FIELD(&filterOf(t)->bands[2].bandWidth), kFilterClassEqualiser, T::Table).withRange(0, 16),
        filterRow(26, "gain3", FIELD(&filterOf(t)->bands[2].gain), kFilterClassEqualiser, T::Table).withRange(0, kMaxLevel),
        row(184, "filter_type", F::Filter, GI, K::Int, FIELD(&filterOf(t)->type))
            .withRule(R::FilterType).withRange(kFilterNone, kFilterTypeLast),
        row(185, "filter_bypass", F::Filter, GI, K::Byte, FIELD(&filterOf(t)->bypass))
            .withRule(R::FilterBypass).withRange(0, 1),
        row(186, "filter_order", F::Filter, G, K::Int, FIELD(&t.group->filter.executionOrder))
            .withRange(0, kNumInsertEffects),

        // Grain and playback.
        row(30, "smooth", F::Grain, G, K::Float, FIELD(&t.group->grain.smooth), T::Table)
            .withGrainModes(grainMask({1, 2})).withRange(0, 1),
        row(31, "formant", F::Grain, G, K::Float, FIELD(&t.group->grain.formantShift), T::Table)
            .withGrainModes(grainMask({1, 2})).withRange(0.01f, 100),
        row(32, "speed", F::Grain, G, K::Float, FIELD(&t.group->grain.speed), T::Speed)
            .withGrainModes(grainMask({1, 2, 4, 5})).withRule(R::GrainSpeed).withRange(0, 16384)
            .withNote(NOTE(&t.group->grain.noteValue_speed)),
        row(33, "grain_length", F::Grain, G, K::Float, FIELD(&t.group->grain.grainLength), T::Table)
            .withGrainModes(grainMask({1, 2})).withRange(0.3f, 100),
        row(34, "slice_attack", F::Grain, G, K::Float, FIELD(&t.group->grain.sliceAttack), T::Table)
            .withGrainModes(grainMask({4})).withRange(0, 1000),
        row(35, "slice_release", F::Grain, G, K::Float, FIELD(&t.group->grain.sliceRelease), T::Table)
            .withGrainModes(grainMask({4})).withRange(0, 1000),
        row(36, "transient_size", F::Grain, G, K::FloatToInt, FIELD(&t.group->grain.transientSize), T::Table)
            .withGrainModes(grainMask({5})).withRange(1, 1 << 20),
        row(189, "grain_mode", F::Grain, G, K::Int, FIELD(&t.group->grain.type))
            .withRule(R::GrainMode).withRange(kGrainSampler, kGrainTypeLast),
        row(190, "hi_quality", F::Grain, G, K::Byte, FIELD(&t.group->grain.hiQuality)).withRange(0, 1),
        row(191, "dc_filter", F::Grain, G, K::Byte, FIELD(&t.group->grain.dcFilter)).withRange(0, 1),
        row(192, "grain_retrigger", F::Grain, G, K::Byte, FIELD(&t.group->grain.retrigger)).withRange(0, 1),
        row(193, "speed_note_value", F::Grain, G, K::Int, FIELD(&t.group->grain.speed))
            .withRule(R::SpeedNoteValue).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.group->grain.noteValue_speed)),
        row(194, "slice_auto_play", F::Grain, G, K::Byte, FIELD(&t.group->grain.sliceAutoPlay)).withRange(0, 1),
        row(195, "analysis_grain_size", F::Grain, G, K::Int, FIELD(&t.group->grain.analysisGrainSize))
            .withRule(R::AnalysisGrainSize).withRange(0, 1 << 16),
        row(196, "transient_copy", F::Grain, G, K::Byte, FIELD(&t.group->grain.transientCopy)).withRange(0, 1),

        // Level, pan, tune and settings.
        row(116, "volume", F::Settings, GI, K::Float,
            FIELD(t.group ? &t.group->volume : &t.instrument->masterVolume), T::Table)
            .withRule(R::VoiceMix).withRange(0, kMaxLevel),
        row(117, "pan", F::Settings, GI, K::Float, FIELD(t.group ? &t.group->pan : &t.instrument->masterPan), T::Table)
            .withRule(R::VoiceMix).withRange(0, 1),
        row(118, "tune", F::Settings, GI, K::Float,
            FIELD(t.group ? &t.group->tune : &t.instrument->masterTune), T::Table)
            .withRule(R::VoiceMix).withRange(1.0f / 64, 64),
        row(166, "reverse", F::Settings, G, K::Byte, FIELD(&t.group->reverse)).withRule(R::Reverse).withRange(0, 1),
        row(167, "output", F::Settings, GI, K::SignedByte, FIELD(t.group ? &t.group->output : &t.instrument->output))
            .withRange(-1, 127),
        row(168, "transpose", F::Settings, I, K::SignedByte, FIELD(&t.instrument->transpose))
            .withRule(R::Transpose).withRange(-127, 127),
        row(169, "low_key", F::Settings, I, K::Byte, FIELD(&t.instrument->lowKey)).withRange(0, 127),
        row(170, "high_key", F::Settings, I, K::Byte, FIELD(&t.instrument->highKey)).withRange(0, 127),
        row(171, "voice_group", F::Settings, G, K::Int, FIELD(&t.group->voiceGroup)).withRange(-1, kNumVoiceGroups - 1),
        row(172, "midi_channel", F::Settings, GI, K::SignedByte,
            FIELD(t.group ? &t.group->midiChannel : &t.instrument->midiChannel))
            .withRange(-1, 16),
        row(173, "key_tracking", F::Settings, G, K::Byte, FIELD(&t.group->keyTracking)).withRange(0, 1),
        row(174, "release_trigger", F::Settings, G, K::Byte, FIELD(&t.group->releaseTrigger)).withRange(0, 1),
        row(175, "rls_trig_counter", F::Settings, G, K::Int, FIELD(&t.group->rlsTrigCounter)).withRange(0, 1 << 16),
        row(176, "release_trigger_note_mono", F::Settings, G, K::Byte, FIELD(&t.group->releaseTriggerNoteMonophonic))
            .withRange(0, 1),

        // Start criteria of the target index.
        row(199, "sc_mode", F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].mode))
            .withRule(R::StartMode).withRange(kStartInactive, kStartSliceTrigger),
        row(200, "sc_key_min", F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].key_min)).withRange(0, 127),
        row(201, "sc_key_max", F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].key_max)).withRange(0, 127),
        row(202, "sc_controller", F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].controller))
            .withRange(0, 127),
        row(203, "sc_cc_min", F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].cc_min)).withRange(0, 127),
        row(204, "sc_cc_max", F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].cc_max)).withRange(0, 127),
        row(205, "sc_cycle_class", F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].cycleClass))
            .withRule(R::CycleClass).withRange(0, 127),
        row(206, "sc_slice_zone", F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].sliceZoneIdx))
            .withRange(-1, kMaxZones - 1),
        row(207, "sc_slice_zone_slice", F::StartCriteria, G, K::Int,
            FIELD(&t.group->startCriteria[t.index].sliceZoneSliceIdx))
            .withRange(-1, 1 << 20),
        row(208, "sc_sequencer_only", F::StartCriteria, G, K::Byte,
            FIELD(&t.group->startCriteria[t.index].sequencerOnly))
            .withRange(0, 1),
        row(209, "sc_next_criteria", F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].nextCriteria))
            .withRange(kLinkAnd, kLinkOr),

        row(277, "automation_value", F::Automation, GI, K::Float, nullptr, T::None)
            .withRule(R::AutomationValue).withRange(0, 1),

        // Insert effects, the same at both levels.
        insertRow(40, "drive", kInsertDistortion, K::Float, FIELD(&distortionOf(t)->drive), T::Table).withRange(0, 1),
        insertRow(41, "damping", kInsertDistortion, K::Float, FIELD(&distortionOf(t)->damping), T::Table).withRange(0, 1),
        insertRow(42, "dist_output", kInsertDistortion, K::Float, FIELD(&distortionOf(t)->outLevel), T::Table)
            .withRange(0, kMaxLevel),
        insertRow(216, "dist_type", kInsertDistortion, K::Int, FIELD(&distortionOf(t)->type)).withRange(0, 1),
        insertRow(217, "dist_bypass", kInsertDistortion, K::Byte, FIELD(&distortionOf(t)->bypass))
            .withRule(R::InsertBypass).withRange(0, 1),
        insertRow(218, "dist_order", 0, K::Int, FIELD(&distortionOf(t)->executionOrder)).withRange(0, kNumInsertEffects),
        insertRow(45, "bits", kInsertLofi, K::Float, FIELD(&lofiOf(t)->bits), T::Bits).withRule(R::LofiBits).withRange(0, 1e9f),
        insertRow(46, "frequency", kInsertLofi, K::Float, FIELD(&lofiOf(t)->downSample), T::DownSample)
            .withRule(R::LofiDownSample).withRange(0, 1e9f),
        insertRow(47, "noiseLevel", kInsertLofi, K::Float, FIELD(&lofiOf(t)->noiseLevel), T::Table).withRange(0, kMaxLevel),
        insertRow(48, "noiseColor", kInsertLofi, K::Float, FIELD(&lofiOf(t)->noiseColor), T::Table).withRange(0, 1),
        insertRow(49, "lowfi_output", kInsertLofi, K::Float, FIELD(&lofiOf(t)->outLevel), T::Table).withRange(0, kMaxLevel),
        insertRow(219, "lowfi_bypass", kInsertLofi, K::Byte, FIELD(&lofiOf(t)->bypass))
            .withRule(R::InsertBypass).withRange(0, 1),
        insertRow(220, "lowfi_order", 0, K::Int, FIELD(&lofiOf(t)->executionOrder)).withRange(0, kNumInsertEffects),
        insertRow(52, "stereo", kInsertStereo, K::Float, FIELD(&stereoOf(t)->spread), T::Spread).withRange(-1, 1),
        insertRow(53, "stereo_output", kInsertStereo, K::Float, FIELD(&stereoOf(t)->outLevel), T::Table)
            .withRange(0, kMaxLevel),
        insertRow(214, "stereo_bypass", kInsertStereo, K::Byte, FIELD(&stereoOf(t)->bypass))
            .withRule(R::InsertBypass).withRange(0, 1),
        insertRow(215, "stereo_order", 0, K::Int, FIELD(&stereoOf(t)->executionOrder)).withRange(0, kNumInsertEffects),
        insertRow(56, "inverter_output", kInsertInverter, K::Float, FIELD(&inverterOf(t)->outLevel), T::Table)
            .withRange(0, kMaxLevel),
        insertRow(225, "inverter_bypass", kInsertInverter, K::Byte, FIELD(&inverterOf(t)->bypass))
            .withRule(R::InsertBypass).withRange(0, 1),
        insertRow(226, "inverter_phase", kInsertInverter, K::Byte, FIELD(&inverterOf(t)->phase)).withRange(0, 1),
        insertRow(227, "inverter_panorama", kInsertInverter, K::Byte, FIELD(&inverterOf(t)->panorama)).withRange(0, 1),
        insertRow(228, "inverter_order", 0, K::Int, FIELD(&inverterOf(t)->executionOrder)).withRange(0, kNumInsertEffects),
        insertRow(59, "shape", kInsertShaper, K::Float, FIELD(&shaperOf(t)->shape), T::Table).withRange(-1, 1),
        insertRow(60, "waveshaper_output", kInsertShaper, K::Float, FIELD(&shaperOf(t)->outLevel), T::Table)
            .withRange(0, kMaxLevel),
        insertRow(212, "waveshaper_bypass", kInsertShaper, K::Byte, FIELD(&shaperOf(t)->bypass))
            .withRule(R::InsertBypass).withRange(0, 1),
        insertRow(213, "waveshaper_order", 0, K::Int, FIELD(&shaperOf(t)->executionOrder)).withRange(0, kNumInsertEffects),
        insertRow(63, "comp_attack", kInsertCompressor, K::Float, FIELD(&compressorOf(t)->attack), T::Table)
            .withRange(0, kMaxMs),
        insertRow(64, "comp_decay", kInsertCompressor, K::Float, FIELD(&compressorOf(t)->release), T::Table)
            .withRange(0, kMaxMs),
        insertRow(65, "threshold", kInsertCompressor, K::Float, FIELD(&compressorOf(t)->threshold), T::Table)
            .withRange(0, kMaxLevel),
        insertRow(66, "ratio", kInsertCompressor, K::Float, FIELD(&compressorOf(t)->ratio), T::Ratio).withRange(0.001f, 1),
        insertRow(67, "compressor_output", kInsertCompressor, K::Float, FIELD(&compressorOf(t)->outLevel), T::Table)
            .withRange(0, kMaxLevel),
        insertRow(221, "comp_bypass", kInsertCompressor, K::Byte, FIELD(&compressorOf(t)->bypass))
            .withRule(R::InsertBypass).withRange(0, 1),
        insertRow(222, "comp_stereo_link", kInsertCompressor, K::Byte, FIELD(&compressorOf(t)->stereoLink)).withRange(0, 1),
        insertRow(223, "comp_model", kInsertCompressor, K::Int, FIELD(&compressorOf(t)->model)).withRange(0, 1),
        insertRow(224, "comp_order", 0, K::Int, FIELD(&compressorOf(t)->executionOrder)).withRange(0, kNumInsertEffects),

        // Send effects, instrument only.
        sendRow(72, "ch_depth", kSendChorus, K::Float, FIELD(&t.instrument->chorus.depth), T::Table).withRange(0, 1),
        sendRow(73, "ch_speed", kSendChorus, K::Float, FIELD(&t.instrument->chorus.speed), T::Number)
            .withRule(R::SyncedRate).withRange(0, 16384).withNote(NOTE(&t.instrument->chorus.noteValue_speed)),
        sendRow(74, "ch_phase", kSendChorus, K::Float, FIELD(&t.instrument->chorus.phase), T::Table).withRange(0, 1),
        sendRow(75, "ch_return", kSendChorus, K::Float, FIELD(&t.instrument->chorus.returnLevel), T::Table)
            .withRange(0, kMaxLevel),
        sendRow(231, "ch_bypass", kSendChorus, K::Byte, FIELD(&t.instrument->chorus.bypass)).withRange(0, 1),
        sendRow(236, "ch_note_value", kSendChorus, K::Int, FIELD(&t.instrument->chorus.speed))
            .withRule(R::NoteValueRate).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.instrument->chorus.noteValue_speed)),
        sendRow(78, "fl_depth", kSendFlanger, K::Float, FIELD(&t.instrument->flanger.depth), T::Table).withRange(0, 1),
        sendRow(79, "fl_speed", kSendFlanger, K::Float, FIELD(&t.instrument->flanger.speed), T::Number)
            .withRule(R::SyncedRate).withRange(0, 16384).withNote(NOTE(&t.instrument->flanger.noteValue_speed)),
        sendRow(80, "fl_phase", kSendFlanger, K::Float, FIELD(&t.instrument->flanger.phase), T::Table).withRange(0, 1),
        sendRow(81, "fl_feedback", kSendFlanger, K::Float, FIELD(&t.instrument->flanger.feedback), T::Table).withRange(0, 1),
        sendRow(82, "fl_color", kSendFlanger, K::Float, FIELD(&t.instrument->flanger.color), T::Table).withRange(0, 5),
        sendRow(83, "fl_return", kSendFlanger, K::Float, FIELD(&t.instrument->flanger.returnLevel), T::Table)
            .withRange(0, kMaxLevel),
        sendRow(232, "fl_bypass", kSendFlanger, K::Byte, FIELD(&t.instrument->flanger.bypass)).withRange(0, 1),
        sendRow(237, "fl_note_value", kSendFlanger, K::Int, FIELD(&t.instrument->flanger.speed))
            .withRule(R::NoteValueRate).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.instrument->flanger.noteValue_speed)),
        sendRow(86, "ph_depth", kSendPhaser, K::Float, FIELD(&t.instrument->phaser.depth), T::Table).withRange(0, 1),
        sendRow(87, "ph_speed", kSendPhaser, K::Float, FIELD(&t.instrument->phaser.speed), T::Number)
            .withRule(R::SyncedRate).withRange(0, 16384).withNote(NOTE(&t.instrument->phaser.noteValue_speed)),
        sendRow(88, "ph_phase", kSendPhaser, K::Float, FIELD(&t.instrument->phaser.phase), T::Table).withRange(0, 1),
        sendRow(89, "ph_feedback", kSendPhaser, K::Float, FIELD(&t.instrument->phaser.feedback), T::Table).withRange(0, 1),
        sendRow(90, "ph_return", kSendPhaser, K::Float, FIELD(&t.instrument->phaser.returnLevel), T::Table)
            .withRange(0, kMaxLevel),
        sendRow(233, "ph_bypass", kSendPhaser, K::Byte, FIELD(&t.instrument->phaser.bypass)).withRange(0, 1),
        sendRow(238, "ph_note_value", kSendPhaser, K::Int, FIELD(&t.instrument->phaser.speed))
            .withRule(R::NoteValueRate).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.instrument->phaser.noteValue_speed)),
        sendRow(93, "rv_predelay", kSendReverb, K::Float, FIELD(&t.instrument->reverb.preDelay), T::Table)
            .withRange(0, 1000),
        sendRow(94, "rv_size", kSendReverb, K::Float, FIELD(&t.instrument->reverb.roomsize), T::Table).withRange(0, 1),
        sendRow(95, "rv_colour", kSendReverb, K::Float, FIELD(&t.instrument->reverb.color), T::Table).withRange(0, 1),
        sendRow(96, "rv_stereo", kSendReverb, K::Float, FIELD(&t.instrument->reverb.stereo), T::Table).withRange(0, 1),
        sendRow(97, "rv_damping", kSendReverb, K::Float, FIELD(&t.instrument->reverb.filter), T::Table).withRange(0, 1),
        sendRow(98, "rv_return", kSendReverb, K::Float, FIELD(&t.instrument->reverb.returnLevel), T::Table)
            .withRange(0, kMaxLevel),
        sendRow(235, "rv_bypass", kSendReverb, K::Byte, FIELD(&t.instrument->reverb.bypass)).withRange(0, 1),
        sendRow(101, "dl_time", kSendDelay, K::Float, FIELD(&t.instrument->delay.time), T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.instrument->delay.noteValue_time)),
        sendRow(102, "dl_damping", kSendDelay, K::Float, FIELD(&t.instrument->delay.damping), T::Table).withRange(0, 1),
        sendRow(103, "dl_pan", kSendDelay, K::Float, FIELD(&t.instrument->delay.panning), T::Table).withRange(0, 1),
        sendRow(104, "dl_feedback", kSendDelay, K::Float, FIELD(&t.instrument->delay.feedback), T::Table).withRange(0, 1),
        sendRow(105, "dl_return", kSendDelay, K::Float, FIELD(&t.instrument->delay.returnLevel), T::Table)
            .withRange(0, kMaxLevel),
        sendRow(234, "dl_bypass", kSendDelay, K::Byte, FIELD(&t.instrument->delay.bypass)).withRange(0, 1),
        sendRow(239, "dl_note_value", kSendDelay, K::Int, FIELD(&t.instrument->delay.time))
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.instrument->delay.noteValue_time)),

        // Send levels of a group.
        row(109, "ch_send", F::SendLevel, G, K::Float, FIELD(&t.group->sendLevels.levels[kSendChorus]), T::Table)
            .withRange(0, kMaxLevel),
        row(110, "fl_send", F::SendLevel, G, K::Float, FIELD(&t.group->sendLevels.levels[kSendFlanger]), T::Table)
            .withRange(0, kMaxLevel),
        row(111, "ph_send", F::SendLevel, G, K::Float, FIELD(&t.group->sendLevels.levels[kSendPhaser]), T::Table)
            .withRange(0, kMaxLevel),
        row(112, "rv_send", F::SendLevel, G, K::Float, FIELD(&t.group->sendLevels.levels[kSendReverb]), T::Table)
            .withRange(0, kMaxLevel),
        row(113, "dl_send", F::SendLevel, G, K::Float, FIELD(&t.group->sendLevels.levels[kSendDelay]), T::Table)
            .withRange(0, kMaxLevel),

        // Internal modulators.
        internalRow(122, "atkCurve", K::Float, FIELD(&t.internal->envelope.atkCurving), kModulatorEnvelope, kAhdsr, T::Table)
            .withRange(-1, 1),
        internalRow(123, "attack", K::Float, FIELD(&t.internal->envelope.attack), kModulatorEnvelope, kAhdsr, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->envelope.attackNoteValue)),
        internalRow(124, "hold", K::Float, FIELD(&t.internal->envelope.hold), kModulatorEnvelope, kAhdsr, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->envelope.holdNoteValue)),
        internalRow(125, "decay", K::Float, FIELD(&t.internal->envelope.decay), kModulatorEnvelope, kAhdsr, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->envelope.decayNoteValue)),
        internalRow(126, "sustain", K::Float, FIELD(&t.internal->envelope.sustain), kModulatorEnvelope, kAhdsr, T::Table)
            .withRange(0, 1),
        internalRow(127, "release", K::Float, FIELD(&t.internal->envelope.release), kModulatorEnvelope, kAhdsr, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->envelope.releaseNoteValue)),
        internalRow(130, "decay1", K::Float, FIELD(&t.internal->envelope.decay1), kModulatorEnvelope, kDbd, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->envelope.decay1NoteValue)),
        internalRow(131, "break", K::Float, FIELD(&t.internal->envelope.breakLevel), kModulatorEnvelope, kDbd, T::Table)
            .withRange(-1, 1),
        internalRow(132, "decay2", K::Float, FIELD(&t.internal->envelope.decay2), kModulatorEnvelope, kDbd, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->envelope.decay2NoteValue)),
        internalRow(135, "glide_coef", K::Float, FIELD(&t.internal->glide.coef), kModulatorGlide, -1, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->glide.coefNoteValue)),
        internalRow(138, "lfo_delay", K::Float, FIELD(&t.internal->lfo.delay), kModulatorLfo, -1, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->lfo.delayNoteValue)),
        internalRow(139, "lfo_sine", K::Float, FIELD(&t.internal->lfo.levelSine), kModulatorLfo, kWaveMulti, T::Table)
            .withRange(-1, 1),
        internalRow(140, "lfo_rect", K::Float, FIELD(&t.internal->lfo.levelRectangle), kModulatorLfo, kWaveMulti, T::Table)
            .withRange(-1, 1),
        internalRow(141, "lfo_tri", K::Float, FIELD(&t.internal->lfo.levelTriangle), kModulatorLfo, kWaveMulti, T::Table)
            .withRange(-1, 1),
        internalRow(142, "lfo_saw", K::Float, FIELD(&t.internal->lfo.levelSawtooth), kModulatorLfo, kWaveMulti, T::Table)
            .withRange(-1, 1),
        internalRow(143, "lfo_rand", K::Float, FIELD(&t.internal->lfo.levelRandom), kModulatorLfo, kWaveMulti, T::Table)
            .withRange(-1, 1),
        internalRow(146, "envf_attack", K::Float, FIELD(&t.internal->follower.attack), kModulatorEnvelopeFollower, -1,
                    T::Table)
            .withRange(0, kMaxMs),
        internalRow(147, "envf_release", K::Float, FIELD(&t.internal->follower.decay), kModulatorEnvelopeFollower, -1,
                    T::Table)
            .withRange(0, kMaxMs),
        internalRow(148, "envf_gain_boost", K::Float, FIELD(&t.internal->follower.gain), kModulatorEnvelopeFollower, -1,
                    T::Table)
            .withRange(0, 1024),
        internalRow(149, "envf_adaption", K::Float, FIELD(&t.internal->follower.adaptionSpeed),
                    kModulatorEnvelopeFollower, -1, T::Table)
            .withRange(0, 1),
        internalRow(152, "intmod_intensity", K::Float, FIELD(&internalRoute(t)->intensity), 0, -1, T::Intensity)
            .withRule(R::RouteIntensity).withRange(-64, 64),
        internalRow(153, "intmod_frequency", K::Float, FIELD(&t.internal->frequency), 0, -1, T::Number)
            .withRule(R::SyncedRate).withRange(0, 16384).withNote(NOTE(&t.internal->frequencyNoteValue)),
        internalRow(154, "intmod_pulsewidth", K::Float, FIELD(&t.internal->pulseWidth), 0, -1, T::Table).withRange(0, 1),
        internalRow(242, "intmod_type", K::Int, FIELD(&t.internal->modulatorType), 0).withRule(R::ReadOnly),
        internalRow(243, "intmod_subtype", K::Int, nullptr, 0).withRule(R::Subtype),
        internalRow(244, "intmod_bypass", K::Bool, FIELD(&t.internal->bypass), 0).withRange(0, 1),
        internalRow(245, "intmod_target", K::Int16, FIELD(&internalRoute(t)->target), 0)
            .withRule(R::RouteTarget).withRange(kTargetNone, kTargetLast),
        internalRow(246, "intmod_target_mod_idx", K::Int16, FIELD(&internalRoute(t)->targetModIdx), 0)
            .withRule(R::RouteTargetModulator).withRange(0, kNumInternalModulators - 1),
        internalRow(247, "intmod_frequency_note_value", K::Int, FIELD(&t.internal->frequency), 0)
            .withRule(R::NoteValueRate).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->frequencyNoteValue)),
        internalRow(248, "intmod_retrigger", K::Bool, FIELD(&t.internal->retrigger), 0)
            .withRule(R::Retrigger).withRange(0, 1),
        internalRow(250, "lfo_delay_note_value", K::Int, FIELD(&t.internal->lfo.delay), kModulatorLfo)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->lfo.delayNoteValue)),
        internalRow(251, "lfo_wave", K::Int, FIELD(&t.internal->lfo.waveform), kModulatorLfo)
            .withRule(R::LfoWave).withRange(kWaveSine, kWaveMulti),
        internalRow(252, "attack_note_value", K::Int, FIELD(&t.internal->envelope.attack), kModulatorEnvelope, kAhdsr)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->envelope.attackNoteValue)),
        internalRow(253, "decay_note_value", K::Int, FIELD(&t.internal->envelope.decay), kModulatorEnvelope, kAhdsr)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->envelope.decayNoteValue)),
        internalRow(254, "hold_note_value", K::Int, FIELD(&t.internal->envelope.hold), kModulatorEnvelope, kAhdsr)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->envelope.holdNoteValue)),
        internalRow(255, "release_note_value", K::Int, FIELD(&t.internal->envelope.release), kModulatorEnvelope, kAhdsr)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->envelope.releaseNoteValue)),
        internalRow(256, "decay1_note_value", K::Int, FIELD(&t.internal->envelope.decay1), kModulatorEnvelope, kDbd)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->envelope.decay1NoteValue)),
        internalRow(257, "decay2_note_value", K::Int, FIELD(&t.internal->envelope.decay2), kModulatorEnvelope, kDbd)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->envelope.decay2NoteValue)),
        internalRow(258, "kx9_stages", K::None, nullptr, kModulatorEnvelope, kEnvelopeKx9)
            .withRule(R::MultiStageCopy).withText(T::None),
        internalRow(259, "tempo_sync_refresh", K::None, nullptr, 0).withRule(R::TempoSyncRefresh).withText(T::None),
        internalRow(260, "arp_single_trigger", K::Bool, FIELD(&t.internal->step.singleTrigger), kModulatorStep)
            .withRange(0, 1),
        internalRow(261, "arp_step", K::Float, FIELD(&t.internal->step.steps[t.index]), kModulatorStep)
            .withRule(R::StepValue).withRange(-1, 1),
        internalRow(262, "arp_num_steps", K::Int, FIELD(&t.internal->step.numSteps), kModulatorStep).withRange(1, kMaxSteps),
        internalRow(263, "glide_type", K::Int, FIELD(&t.internal->glide.glideType), kModulatorGlide).withRange(0, 1),
        internalRow(264, "glide_note_value", K::Int, FIELD(&t.internal->glide.coef), kModulatorGlide)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->glide.coefNoteValue)),

        // External modulators.
        externalRow(158, "extmod_intensity", K::Float, FIELD(&externalRoute(t)->intensity))
            .withRule(R::RouteIntensity).withText(T::Intensity).withRange(-64, 64),
        externalRow(267, "extmod_source", K::Byte, FIELD(&t.external->source))
            .withRule(R::ExtSource).withRange(kSourceNone, kSourceRlsTrigCounter),
        externalRow(268, "extmod_cc", K::Byte, FIELD(&t.external->ccNumber)).withRange(0, 127),
        externalRow(269, "extmod_table_point", K::Float, FIELD(&t.external->modTable[t.index]))
            .withRule(R::TablePoint).withRange(-1, 1),
        externalRow(270, "extmod_table_point_clear", K::None, nullptr).withRule(R::TablePointClear).withText(T::None),
        externalRow(271, "extmod_target", K::Int16, FIELD(&externalRoute(t)->target))
            .withRule(R::ExtRouteTarget).withRange(kTargetNone, kTargetLast),
        externalRow(272, "extmod_target_mod_idx", K::Int16, FIELD(&externalRoute(t)->targetModIdx))
            .withRule(R::RouteTargetModulator).withRange(0, kNumInternalModulators - 1),
        externalRow(273, "extmod_delay", K::Float, FIELD(&t.external->delay)).withRange(0, kMaxMs),
        externalRow(274, "extmod_use_table", K::Bool, FIELD(&t.external->useModTable)).withRange(0, 1),
        externalRow(275, "extmod_flag", K::Bool, FIELD(&t.external->spareFlag)).withRange(0, 1),
    };

    std::array<ParameterDef, kNumParameterIds> table{};
    for (int id = 0; id < kNumParameterIds; ++id)
        table[size_t(id)].id = int16_t(id);
    for (const ParameterDef& d : rows)
        table[size_t(d.id)] = d;
    return table;
}

#undef FIELD
#undef NOTE

const std::array<ParameterDef, kNumParameterIds>& table()
{
    static const auto t = buildTable();
    return t;
}

const std::array<std::array<char, 16>, kNumParameterIds>& reservedNames()
{
    static const auto names = [] {
        std::array<std::array<char, 16>, kNumParameterIds> n{};
        for (int id = 0; id < kNumParameterIds; ++id)
            std::snprintf(n[size_t(id)].data(), n[size_t(id)].size(), "reserved%d", id);
        return n;
    }();
    return names;
}

} // namespace

FilterSettings* parameterFilter(const ParameterTarget& t)
{
    return filterOf(t);
}

int parameterRoute(int index)
{
    return routeOf(index);
}

const ParameterDef& parameterDef(int id)
{
    static const ParameterDef kOutside{};
    return id >= 0 && id < kNumParameterIds ? table()[size_t(id)] : kOutside;
}

const char* parameterName(int id)
{
    if (id < 0 || id >= kNumParameterIds)
        return nullptr;
    const ParameterDef& d = table()[size_t(id)];
    return d.name ? d.name : reservedNames()[size_t(id)].data();
}

int parameterIdFromName(const char* name)
{
    if (!name)
        return -1;
    for (int id = 0; id < kNumParameterIds; ++id) {
        if (std::strcmp(parameterName(id), name) == 0)
            return id;
    }
    return -1;
}
