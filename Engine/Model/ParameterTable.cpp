/*
 * Builds one table that maps each numeric parameter id to a descriptor: its name, the levels it
 * applies to, its value kind, rule, range and text style, and a small function that finds the live
 * field in a group, instrument or modulator. The place functions each fill in one family of rows,
 * buildTable runs them over a table of defaults, and table() keeps the result for the life of the
 * program. The public functions at the end only read that table, turning ids into descriptors and
 * names, and names back into ids. Nothing here reads or writes a parameter's value; a caller takes
 * the field function from a row, passes it a ParameterTarget and gets an address back.
 */
#include "Engine/Model/ParameterTable.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"

#include <array>
#include <initializer_list>
#include <cstdio>
#include <cstring>

namespace {

using F = ParameterFamily;
using K = ParameterKind;
using R = ParameterRule;
using T = ParameterText;

// A field of the call's target; each expands to a function of t.
#define FIELD(expr) [](const ParameterTarget& t) -> void* { return (expr); }
// The macro argument has to spell its parameter t, because that is the name the lambda gives it.
// The lambdas capture nothing, which is what lets them convert to plain function pointers stored
// in a row. FIELD returns void*, so the compiler can't check that a row's kind suits the member it
// points at; NOTE keeps its type.
#define NOTE(expr) [](const ParameterTarget& t) -> NoteValue* { return (expr); }
// A row's id and its name, from one word.
#define ID(name) ParameterId::name, #name

// The group wins whenever it is set, even if the target carries an instrument as well. With no
// group, the instrument must be set, as its address is taken without a further test.
FilterSettings* filterOf(const ParameterTarget& t)
{
    // The instrument keeps its filter one level deeper, inside filterFx, so insertOf can't serve
    // here: it needs a direct member on both sides.
    return t.group ? &t.group->filter : &t.instrument->filterFx.filter;
}

// Picks the same kind of effect settings from either level through two pointers to members. S is
// deduced from both arguments, so a group member and an instrument member of different types won't
// compile. The second pointer is typed on InstrumentEffectSettings because the effect members
// reach Instrument from that base, and &Instrument::compressor therefore has the base's type.
// Declaring such a member in Instrument itself would break the deduction.
template <class S>
S* insertOf(const ParameterTarget& t, S Group::*inGroup, S InstrumentEffectSettings::*inInstrument)
{
    // The same order of choice as filterOf: group first, and the instrument only when group is
    // null.
    return t.group ? &(t.group->*inGroup) : &(t.instrument->*inInstrument);
}

// These six give each insert effect a short accessor, so that one row can serve both levels. The
// pointer they return leads into the group or instrument itself, so a write through it changes the
// live settings.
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
    // Both halves of the id range fold onto the same routes. With 16 routes, index 3 stays 3 and
    // index 18 becomes 18 - 16 = 2.
    const int r = index >= kMaxModulationRoutes ? index - kMaxModulationRoutes : index;
    // Checked after folding, so that both ends are caught: -1 is still -1 and gives 0, and 32
    // folds to 16, which is one past the last route and also gives 0. The result is therefore a
    // valid index into routes whatever the caller passes.
    return r >= 0 && r < kMaxModulationRoutes ? r : 0;
}

// Because routeOf bounds the index, a bad one reaches route 0 of the modulator and not memory
// outside the array. The modulator pointer itself must be set.
ModulationRoute* internalRoute(const ParameterTarget& t) { return &t.internal->routes[routeOf(t.index)]; }
// Mirrors internalRoute for the target's external modulator, with the same folding of the index.
ModulationRoute* externalRoute(const ParameterTarget& t) { return &t.external->routes[routeOf(t.index)]; }

// The common start of every placed row. Range, rule, note value, filter class, grain modes, send,
// insert and modulator type are added by the with... calls chained after it, so a row that leaves
// one out keeps ParameterDef's default for it.
constexpr ParameterDef row(int id, const char* name, F family, uint8_t levels, K kind, ParameterFieldFn field,
                           T text = T::RawOnly)
{
    // Starts from ParameterDef's own defaults, which also cover the members not assigned below.
    ParameterDef d;
    // Ids are stored in 16 bits, so the id count has to stay within int16_t.
    d.id = int16_t(id);
    // Only the pointer is kept. The names passed in are string literals, which last as long as the
    // program; a name built in a temporary buffer would dangle.
    d.name = name;
    d.family = family;
    d.levels = levels;
    d.kind = kind;
    d.text = text;
    d.field = field;
    return d;
}

// Packs playback modes into one bit each, so {1, 2} gives 2 + 4 = 6 and {1, 2, 4, 5} gives 2 + 4 +
// 16 + 32 = 54. Only modes 0 to 7 fit: for mode 8 the cast to uint8_t would drop the bit and the
// mode would silently be missing from the mask.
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
// Upper limit for times; taken as milliseconds it is 1000 seconds.
constexpr float kMaxMs = 1.0e6f;
// Short forms of the two envelope subtypes, in the int8_t that internalRow takes. They tell apart
// rows whose fields sit side by side in the same envelope struct.
constexpr int8_t kAhdsr = kEnvelopeAhdsr;
constexpr int8_t kDbd = kEnvelopeDbd;

// Fixes what the filter rows share: both levels, a float value and a 0 to 1 range. The filter
// class says which group of filter types the row belongs to. The equaliser rows chain a second
// withRange, because their fields hold larger numbers such as a frequency from 1 to 24000.
ParameterDef filterRow(int id, const char* name, ParameterFieldFn field, uint8_t filterClass, T text)
{
    return row(id, name, F::Filter, GI, K::Float, field, text).withFilterClass(filterClass).withRange(0.0f, 1.0f);
}

// Fixes the family and both levels, and leaves the range to the caller. The kind argument is the
// effect the row belongs to; the execution order rows pass 0 there instead of naming their effect.
ParameterDef insertRow(int id, const char* name, int8_t kind, K valueKind, ParameterFieldFn field,
                       T text = T::RawOnly)
{
    return row(id, name, F::Insert, GI, valueKind, field, text).withInsert(kind);
}

// Send effects exist only on the instrument, so the level is fixed here and the field functions
// passed in go straight through t.instrument.
ParameterDef sendRow(int id, const char* name, int8_t send, K valueKind, ParameterFieldFn field, T text = T::RawOnly)
{
    return row(id, name, F::Send, I, valueKind, field, text).withSend(send);
}

// Rows for the target's internal modulator. A type ties the row to one sort of modulator and a
// subtype narrows it further, for example to one envelope shape. Rows that hold for the modulator
// as a whole pass type 0, and subtype -1 stands for no particular subtype. Text comes last, so a
// row that needs it has to spell out the -1.
ParameterDef internalRow(int id, const char* name, K kind, ParameterFieldFn field, int8_t type, int8_t subtype = -1,
                         T text = T::RawOnly)
{
    return row(id, name, F::InternalModulator, G, kind, field, text).withModulator(type, subtype);
}

// Takes no type or subtype, unlike internalRow, and leaves the text at RawOnly; the rows that need
// another style chain withText.
ParameterDef externalRow(int id, const char* name, K kind, ParameterFieldFn field)
{
    return row(id, name, F::ExternalModulator, G, kind, field);
}

using Table = std::array<ParameterDef, kNumParameterIds>;

// Puts rows in the table at their ids.
void place(Table& table, std::initializer_list<ParameterDef> rows)
{
    // The id in the row decides the slot, so the order inside a list doesn't matter. If two rows
    // carry the same id, the one placed later replaces the earlier without any sign. The array
    // isn't bounds-checked here, so every id must lie between 0 and kNumParameterIds - 1.
    for (const ParameterDef& d : rows)
        table[size_t(d.id)] = d;
}

// Filter and equaliser, group and instrument: ids 2..26 and 184..186.
void placeFilterRows(Table& table)
{
    // The rows using filterRow share one field function for both levels through filterOf. The type
    // and bypass rows call row directly, as they carry no filter class and aren't floats. The
    // filter_eq_first row is a name without a value: no level, no kind and a null field, so a
    // caller must test field before calling it. The filter_order row is for groups only and
    // reaches t.group directly. Its range, like that of the insert order rows, includes
    // kNumInsertEffects itself.
    place(table, {
        filterRow(ID(cutoff), FIELD(&filterOf(t)->cutoff), kFilterClassCutoff, T::Cutoff),
        filterRow(ID(resonance), FIELD(&filterOf(t)->resonance), kFilterClassCutoff, T::Table),
        filterRow(ID(filter_shiftB), FIELD(&filterOf(t)->shiftB), kFilterClassVersatile, T::Versatile),
        filterRow(ID(filter_shiftC), FIELD(&filterOf(t)->shiftC), kFilterClassVersatile, T::Versatile),
        filterRow(ID(filter_resB), FIELD(&filterOf(t)->resB), kFilterClassVersatile, T::Versatile),
        filterRow(ID(filter_resC), FIELD(&filterOf(t)->resC), kFilterClassVersatile, T::Versatile),
        filterRow(ID(filter_typeA), FIELD(&filterOf(t)->typeA), kFilterClassVersatile, T::Versatile),
        filterRow(ID(filter_typeB), FIELD(&filterOf(t)->typeB), kFilterClassVersatile, T::Versatile),
        filterRow(ID(filter_typeC), FIELD(&filterOf(t)->typeC), kFilterClassVersatile, T::Versatile),
        filterRow(ID(filter_bypA), FIELD(&filterOf(t)->bypA), kFilterClassVersatile, T::Versatile),
        filterRow(ID(filter_bypB), FIELD(&filterOf(t)->bypB), kFilterClassVersatile, T::Versatile),
        filterRow(ID(filter_bypC), FIELD(&filterOf(t)->bypC), kFilterClassVersatile, T::Versatile),
        filterRow(ID(filter_gain), FIELD(&filterOf(t)->gain), kFilterClassVersatile, T::Versatile),
        row(ID(filter_eq_first), F::Filter, kLevelNone, K::None, nullptr, T::None),
        filterRow(ID(freq1), FIELD(&filterOf(t)->bands[0].freq), kFilterClassEqualiser, T::Table).withRange(1, 24000),
        filterRow(ID(bw1), FIELD(&filterOf(t)->bands[0].bandWidth), kFilterClassEqualiser, T::Table).withRange(0, 16),
        filterRow(ID(gain1), FIELD(&filterOf(t)->bands[0].gain), kFilterClassEqualiser, T::Table).withRange(0, kMaxLevel),
        filterRow(ID(freq2), FIELD(&filterOf(t)->bands[1].freq), kFilterClassEqualiser, T::Table).withRange(1, 24000),
        filterRow(ID(bw2), FIELD(&filterOf(t)->bands[1].bandWidth), kFilterClassEqualiser, T::Table).withRange(0, 16),
        filterRow(ID(gain2), FIELD(&filterOf(t)->bands[1].gain), kFilterClassEqualiser, T::Table).withRange(0, kMaxLevel),
        filterRow(ID(freq3), FIELD(&filterOf(t)->bands[2].freq), kFilterClassEqualiser, T::Table).withRange(1, 24000),
        filterRow(ID(bw3), FIELD(&filterOf(t)->bands[2].bandWidth), kFilterClassEqualiser, T::Table).withRange(0, 16),
        filterRow(ID(gain3), FIELD(&filterOf(t)->bands[2].gain), kFilterClassEqualiser, T::Table).withRange(0, kMaxLevel),
        row(ID(filter_type), F::Filter, GI, K::Int, FIELD(&filterOf(t)->type))
            .withRule(R::FilterType).withRange(kFilterNone, kFilterTypeLast),
        row(ID(filter_bypass), F::Filter, GI, K::Byte, FIELD(&filterOf(t)->bypass))
            .withRule(R::FilterBypass).withRange(0, 1),
        row(ID(filter_order), F::Filter, G, K::Int, FIELD(&t.group->filter.executionOrder))
            .withRange(0, kNumInsertEffects),
    });
}

// A group's playback engine: ids 30..36 and 189..196.
void placePlaybackRows(Table& table)
{
    // Rows with a grain mask belong to the listed modes only: slice_attack to mode 4,
    // transient_size to mode 5, speed to 1, 2, 4 and 5. The speed and speed_note_value rows lead
    // to the same float and the same NoteValue, one taking a number and the other a menu index.
    // The kind of a note value row thus describes the value passed in and can't be used to read
    // the memory behind field. Menu indices start at 0, hence the upper limit of kMenuEntries - 1.
    place(table, {
        row(ID(smooth), F::Grain, G, K::Float, FIELD(&t.group->grain.smooth), T::Table)
            .withGrainModes(grainMask({1, 2})).withRange(0, 1),
        row(ID(formant), F::Grain, G, K::Float, FIELD(&t.group->grain.formantShift), T::Table)
            .withGrainModes(grainMask({1, 2})).withRange(0.01f, 100),
        row(ID(speed), F::Grain, G, K::Float, FIELD(&t.group->grain.speed), T::Speed)
            .withGrainModes(grainMask({1, 2, 4, 5})).withRule(R::GrainSpeed).withRange(0, 16384)
            .withNote(NOTE(&t.group->grain.noteValue_speed)),
        row(ID(grain_length), F::Grain, G, K::Float, FIELD(&t.group->grain.grainLength), T::Table)
            .withGrainModes(grainMask({1, 2})).withRange(0.3f, 100),
        row(ID(slice_attack), F::Grain, G, K::Float, FIELD(&t.group->grain.sliceAttack), T::Table)
            .withGrainModes(grainMask({4})).withRange(0, 1000),
        row(ID(slice_release), F::Grain, G, K::Float, FIELD(&t.group->grain.sliceRelease), T::Table)
            .withGrainModes(grainMask({4})).withRange(0, 1000),
        row(ID(transient_size), F::Grain, G, K::FloatToInt, FIELD(&t.group->grain.transientSize), T::Table)
            .withGrainModes(grainMask({5})).withRange(1, 1 << 20),
        row(ID(grain_mode), F::Grain, G, K::Int, FIELD(&t.group->grain.type))
            .withRule(R::GrainMode).withRange(kGrainSampler, kGrainTypeLast),
        row(ID(hi_quality), F::Grain, G, K::Byte, FIELD(&t.group->grain.hiQuality)).withRange(0, 1),
        row(ID(dc_filter), F::Grain, G, K::Byte, FIELD(&t.group->grain.dcFilter)).withRange(0, 1),
        row(ID(grain_retrigger), F::Grain, G, K::Byte, FIELD(&t.group->grain.retrigger)).withRange(0, 1),
        row(ID(speed_note_value), F::Grain, G, K::Int, FIELD(&t.group->grain.speed))
            .withRule(R::SpeedNoteValue).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.group->grain.noteValue_speed)),
        row(ID(slice_auto_play), F::Grain, G, K::Byte, FIELD(&t.group->grain.sliceAutoPlay)).withRange(0, 1),
        row(ID(analysis_grain_size), F::Grain, G, K::Int, FIELD(&t.group->grain.analysisGrainSize))
            .withRule(R::AnalysisGrainSize).withRange(0, 1 << 16),
        row(ID(transient_copy), F::Grain, G, K::Byte, FIELD(&t.group->grain.transientCopy)).withRange(0, 1),
    });
}

// Level, pan, tune and the other settings of a group or the instrument.
void placeSettingsRows(Table& table)
{
    // Rows valid at both levels choose the member by hand, because the names differ, as with
    // volume and masterVolume. The others follow one pointer without a test, so the level has to
    // be checked before the field function is called. The tune limits are reciprocals, 1/64 and
    // 64, which keeps zero out and leaves equal room either way as a ratio. Transpose stops at
    // -127, not -128, so its negative still fits a signed byte.
    place(table, {
        row(ID(volume), F::Settings, GI, K::Float,
            FIELD(t.group ? &t.group->volume : &t.instrument->masterVolume), T::Table)
            .withRule(R::VoiceMix).withRange(0, kMaxLevel),
        row(ID(pan), F::Settings, GI, K::Float, FIELD(t.group ? &t.group->pan : &t.instrument->masterPan), T::Table)
            .withRule(R::VoiceMix).withRange(0, 1),
        row(ID(tune), F::Settings, GI, K::Float,
            FIELD(t.group ? &t.group->tune : &t.instrument->masterTune), T::Table)
            .withRule(R::VoiceMix).withRange(1.0f / 64, 64),
        row(ID(reverse), F::Settings, G, K::Byte, FIELD(&t.group->reverse)).withRule(R::Reverse).withRange(0, 1),
        row(ID(output), F::Settings, GI, K::SignedByte, FIELD(t.group ? &t.group->output : &t.instrument->output))
            .withRange(-1, 127),
        row(ID(transpose), F::Settings, I, K::SignedByte, FIELD(&t.instrument->transpose))
            .withRule(R::Transpose).withRange(-127, 127),
        row(ID(low_key), F::Settings, I, K::Byte, FIELD(&t.instrument->lowKey)).withRange(0, 127),
        row(ID(high_key), F::Settings, I, K::Byte, FIELD(&t.instrument->highKey)).withRange(0, 127),
        row(ID(voice_group), F::Settings, G, K::Int, FIELD(&t.group->voiceGroup)).withRange(-1, kNumVoiceGroups - 1),
        row(ID(midi_channel), F::Settings, GI, K::SignedByte,
            FIELD(t.group ? &t.group->midiChannel : &t.instrument->midiChannel))
            .withRange(-1, 16),
        row(ID(key_tracking), F::Settings, G, K::Byte, FIELD(&t.group->keyTracking)).withRange(0, 1),
        row(ID(release_trigger), F::Settings, G, K::Byte, FIELD(&t.group->releaseTrigger)).withRange(0, 1),
        row(ID(rls_trig_counter), F::Settings, G, K::Int, FIELD(&t.group->rlsTrigCounter)).withRange(0, 1 << 16),
        row(ID(release_trigger_note_mono), F::Settings, G, K::Byte, FIELD(&t.group->releaseTriggerNoteMonophonic))
            .withRange(0, 1),
    });
}

// A group's start criteria, the call's target index: ids 199..209.
void placeStartCriteriaRows(Table& table)
{
    // Here t.index picks the criterion and goes into startCriteria as it is. There is no folding
    // as in routeOf, so the caller must have limited the index before it asks for the field.
    // Minimum and maximum are separate rows, each with its own 0 to 127 range, and nothing in the
    // table relates one to the other.
    place(table, {
        row(ID(sc_mode), F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].mode))
            .withRule(R::StartMode).withRange(kStartInactive, kStartSliceTrigger),
        row(ID(sc_key_min), F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].key_min)).withRange(0, 127),
        row(ID(sc_key_max), F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].key_max)).withRange(0, 127),
        row(ID(sc_controller), F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].controller))
            .withRange(0, 127),
        row(ID(sc_cc_min), F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].cc_min)).withRange(0, 127),
        row(ID(sc_cc_max), F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].cc_max)).withRange(0, 127),
        row(ID(sc_cycle_class), F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].cycleClass))
            .withRule(R::CycleClass).withRange(0, 127),
        row(ID(sc_slice_zone), F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].sliceZoneIdx))
            .withRange(-1, kMaxZones - 1),
        row(ID(sc_slice_zone_slice), F::StartCriteria, G, K::Int,
            FIELD(&t.group->startCriteria[t.index].sliceZoneSliceIdx))
            .withRange(-1, 1 << 20),
        row(ID(sc_sequencer_only), F::StartCriteria, G, K::Byte,
            FIELD(&t.group->startCriteria[t.index].sequencerOnly))
            .withRange(0, 1),
        row(ID(sc_next_criteria), F::StartCriteria, G, K::Int, FIELD(&t.group->startCriteria[t.index].nextCriteria))
            .withRange(kLinkAnd, kLinkOr),
    });
}

// The value the automation entries of a target learn: id 277.
void placeAutomationRow(Table& table)
{
    // The field is null because this value has no single member behind it; R::AutomationValue
    // tells the caller to handle the write in its own way. Code that calls field for every row
    // without testing it would crash here.
    place(table, {
        row(ID(automation_value), F::Automation, GI, K::Float, nullptr, T::None)
            .withRule(R::AutomationValue).withRange(0, 1),
    });
}

// Insert effects, the same at both levels.
void placeInsertRows(Table& table)
{
    // Each effect's members are reached through the accessors above, which is why no row here
    // mentions a group or instrument. The six bypass rows all carry R::InsertBypass, and the six
    // order rows all pass 0 as their kind. Names and members don't always match: comp_decay leads
    // to the compressor's release, and the lowfi and waveshaper names lead to lofi and shaper.
    // These names are also the keys for parameterIdFromName, so renaming one changes what a lookup
    // finds. The ratio starts at 0.001, which keeps zero out.
    place(table, {
        insertRow(ID(drive), kInsertDistortion, K::Float, FIELD(&distortionOf(t)->drive), T::Table).withRange(0, 1),
        insertRow(ID(damping), kInsertDistortion, K::Float, FIELD(&distortionOf(t)->damping), T::Table).withRange(0, 1),
        insertRow(ID(dist_output), kInsertDistortion, K::Float, FIELD(&distortionOf(t)->outLevel), T::Table)
            .withRange(0, kMaxLevel),
        insertRow(ID(dist_type), kInsertDistortion, K::Int, FIELD(&distortionOf(t)->type)).withRange(0, 1),
        insertRow(ID(dist_bypass), kInsertDistortion, K::Byte, FIELD(&distortionOf(t)->bypass))
            .withRule(R::InsertBypass).withRange(0, 1),
        insertRow(ID(dist_order), 0, K::Int, FIELD(&distortionOf(t)->executionOrder)).withRange(0, kNumInsertEffects),
        insertRow(ID(bits), kInsertLofi, K::Float, FIELD(&lofiOf(t)->bits), T::Bits).withRule(R::LofiBits).withRange(0, 1e9f),
        insertRow(ID(frequency), kInsertLofi, K::Float, FIELD(&lofiOf(t)->downSample), T::DownSample)
            .withRule(R::LofiDownSample).withRange(0, 1e9f),
        insertRow(ID(noiseLevel), kInsertLofi, K::Float, FIELD(&lofiOf(t)->noiseLevel), T::Table).withRange(0, kMaxLevel),
        insertRow(ID(noiseColor), kInsertLofi, K::Float, FIELD(&lofiOf(t)->noiseColor), T::Table).withRange(0, 1),
        insertRow(ID(lowfi_output), kInsertLofi, K::Float, FIELD(&lofiOf(t)->outLevel), T::Table).withRange(0, kMaxLevel),
        insertRow(ID(lowfi_bypass), kInsertLofi, K::Byte, FIELD(&lofiOf(t)->bypass))
            .withRule(R::InsertBypass).withRange(0, 1),
        insertRow(ID(lowfi_order), 0, K::Int, FIELD(&lofiOf(t)->executionOrder)).withRange(0, kNumInsertEffects),
        insertRow(ID(stereo), kInsertStereo, K::Float, FIELD(&stereoOf(t)->spread), T::Spread).withRange(-1, 1),
        insertRow(ID(stereo_output), kInsertStereo, K::Float, FIELD(&stereoOf(t)->outLevel), T::Table)
            .withRange(0, kMaxLevel),
        insertRow(ID(stereo_bypass), kInsertStereo, K::Byte, FIELD(&stereoOf(t)->bypass))
            .withRule(R::InsertBypass).withRange(0, 1),
        insertRow(ID(stereo_order), 0, K::Int, FIELD(&stereoOf(t)->executionOrder)).withRange(0, kNumInsertEffects),
        insertRow(ID(inverter_output), kInsertInverter, K::Float, FIELD(&inverterOf(t)->outLevel), T::Table)
            .withRange(0, kMaxLevel),
        insertRow(ID(inverter_bypass), kInsertInverter, K::Byte, FIELD(&inverterOf(t)->bypass))
            .withRule(R::InsertBypass).withRange(0, 1),
        insertRow(ID(inverter_phase), kInsertInverter, K::Byte, FIELD(&inverterOf(t)->phase)).withRange(0, 1),
        insertRow(ID(inverter_panorama), kInsertInverter, K::Byte, FIELD(&inverterOf(t)->panorama)).withRange(0, 1),
        insertRow(ID(inverter_order), 0, K::Int, FIELD(&inverterOf(t)->executionOrder)).withRange(0, kNumInsertEffects),
        insertRow(ID(shape), kInsertShaper, K::Float, FIELD(&shaperOf(t)->shape), T::Table).withRange(-1, 1),
        insertRow(ID(waveshaper_output), kInsertShaper, K::Float, FIELD(&shaperOf(t)->outLevel), T::Table)
            .withRange(0, kMaxLevel),
        insertRow(ID(waveshaper_bypass), kInsertShaper, K::Byte, FIELD(&shaperOf(t)->bypass))
            .withRule(R::InsertBypass).withRange(0, 1),
        insertRow(ID(waveshaper_order), 0, K::Int, FIELD(&shaperOf(t)->executionOrder)).withRange(0, kNumInsertEffects),
        insertRow(ID(comp_attack), kInsertCompressor, K::Float, FIELD(&compressorOf(t)->attack), T::Table)
            .withRange(0, kMaxMs),
        insertRow(ID(comp_decay), kInsertCompressor, K::Float, FIELD(&compressorOf(t)->release), T::Table)
            .withRange(0, kMaxMs),
        insertRow(ID(threshold), kInsertCompressor, K::Float, FIELD(&compressorOf(t)->threshold), T::Table)
            .withRange(0, kMaxLevel),
        insertRow(ID(ratio), kInsertCompressor, K::Float, FIELD(&compressorOf(t)->ratio), T::Ratio).withRange(0.001f, 1),
        insertRow(ID(compressor_output), kInsertCompressor, K::Float, FIELD(&compressorOf(t)->outLevel), T::Table)
            .withRange(0, kMaxLevel),
        insertRow(ID(comp_bypass), kInsertCompressor, K::Byte, FIELD(&compressorOf(t)->bypass))
            .withRule(R::InsertBypass).withRange(0, 1),
        insertRow(ID(comp_stereo_link), kInsertCompressor, K::Byte, FIELD(&compressorOf(t)->stereoLink)).withRange(0, 1),
        insertRow(ID(comp_model), kInsertCompressor, K::Int, FIELD(&compressorOf(t)->model)).withRange(0, 1),
        insertRow(ID(comp_order), 0, K::Int, FIELD(&compressorOf(t)->executionOrder)).withRange(0, kNumInsertEffects),
    });
}

// Send effects, instrument only.
void placeSendRows(Table& table)
{
    // Chorus, flanger, phaser and delay each have a pair of rows over one member: a float row for
    // the plain value and an integer row for a menu index. Both rows of a pair name the same
    // NoteValue, so they have to be changed together. Modulation speeds use the rate rules and the
    // delay uses the time rules, as one is a frequency and the other a duration. Bypass rows here
    // carry no rule, unlike those of the inserts. The rv_damping row leads to the reverb's filter
    // member.
    place(table, {
        sendRow(ID(ch_depth), kSendChorus, K::Float, FIELD(&t.instrument->chorus.depth), T::Table).withRange(0, 1),
        sendRow(ID(ch_speed), kSendChorus, K::Float, FIELD(&t.instrument->chorus.speed), T::Number)
            .withRule(R::SyncedRate).withRange(0, 16384).withNote(NOTE(&t.instrument->chorus.noteValue_speed)),
        sendRow(ID(ch_phase), kSendChorus, K::Float, FIELD(&t.instrument->chorus.phase), T::Table).withRange(0, 1),
        sendRow(ID(ch_return), kSendChorus, K::Float, FIELD(&t.instrument->chorus.returnLevel), T::Table)
            .withRange(0, kMaxLevel),
        sendRow(ID(ch_bypass), kSendChorus, K::Byte, FIELD(&t.instrument->chorus.bypass)).withRange(0, 1),
        sendRow(ID(ch_note_value), kSendChorus, K::Int, FIELD(&t.instrument->chorus.speed))
            .withRule(R::NoteValueRate).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.instrument->chorus.noteValue_speed)),
        sendRow(ID(fl_depth), kSendFlanger, K::Float, FIELD(&t.instrument->flanger.depth), T::Table).withRange(0, 1),
        sendRow(ID(fl_speed), kSendFlanger, K::Float, FIELD(&t.instrument->flanger.speed), T::Number)
            .withRule(R::SyncedRate).withRange(0, 16384).withNote(NOTE(&t.instrument->flanger.noteValue_speed)),
        sendRow(ID(fl_phase), kSendFlanger, K::Float, FIELD(&t.instrument->flanger.phase), T::Table).withRange(0, 1),
        sendRow(ID(fl_feedback), kSendFlanger, K::Float, FIELD(&t.instrument->flanger.feedback), T::Table).withRange(0, 1),
        sendRow(ID(fl_color), kSendFlanger, K::Float, FIELD(&t.instrument->flanger.color), T::Table).withRange(0, 5),
        sendRow(ID(fl_return), kSendFlanger, K::Float, FIELD(&t.instrument->flanger.returnLevel), T::Table)
            .withRange(0, kMaxLevel),
        sendRow(ID(fl_bypass), kSendFlanger, K::Byte, FIELD(&t.instrument->flanger.bypass)).withRange(0, 1),
        sendRow(ID(fl_note_value), kSendFlanger, K::Int, FIELD(&t.instrument->flanger.speed))
            .withRule(R::NoteValueRate).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.instrument->flanger.noteValue_speed)),
        sendRow(ID(ph_depth), kSendPhaser, K::Float, FIELD(&t.instrument->phaser.depth), T::Table).withRange(0, 1),
        sendRow(ID(ph_speed), kSendPhaser, K::Float, FIELD(&t.instrument->phaser.speed), T::Number)
            .withRule(R::SyncedRate).withRange(0, 16384).withNote(NOTE(&t.instrument->phaser.noteValue_speed)),
        sendRow(ID(ph_phase), kSendPhaser, K::Float, FIELD(&t.instrument->phaser.phase), T::Table).withRange(0, 1),
        sendRow(ID(ph_feedback), kSendPhaser, K::Float, FIELD(&t.instrument->phaser.feedback), T::Table).withRange(0, 1),
        sendRow(ID(ph_return), kSendPhaser, K::Float, FIELD(&t.instrument->phaser.returnLevel), T::Table)
            .withRange(0, kMaxLevel),
        sendRow(ID(ph_bypass), kSendPhaser, K::Byte, FIELD(&t.instrument->phaser.bypass)).withRange(0, 1),
        sendRow(ID(ph_note_value), kSendPhaser, K::Int, FIELD(&t.instrument->phaser.speed))
            .withRule(R::NoteValueRate).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.instrument->phaser.noteValue_speed)),
        sendRow(ID(rv_predelay), kSendReverb, K::Float, FIELD(&t.instrument->reverb.preDelay), T::Table)
            .withRange(0, 1000),
        sendRow(ID(rv_size), kSendReverb, K::Float, FIELD(&t.instrument->reverb.roomsize), T::Table).withRange(0, 1),
        sendRow(ID(rv_colour), kSendReverb, K::Float, FIELD(&t.instrument->reverb.color), T::Table).withRange(0, 1),
        sendRow(ID(rv_stereo), kSendReverb, K::Float, FIELD(&t.instrument->reverb.stereo), T::Table).withRange(0, 1),
        sendRow(ID(rv_damping), kSendReverb, K::Float, FIELD(&t.instrument->reverb.filter), T::Table).withRange(0, 1),
        sendRow(ID(rv_return), kSendReverb, K::Float, FIELD(&t.instrument->reverb.returnLevel), T::Table)
            .withRange(0, kMaxLevel),
        sendRow(ID(rv_bypass), kSendReverb, K::Byte, FIELD(&t.instrument->reverb.bypass)).withRange(0, 1),
        sendRow(ID(dl_time), kSendDelay, K::Float, FIELD(&t.instrument->delay.time), T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.instrument->delay.noteValue_time)),
        sendRow(ID(dl_damping), kSendDelay, K::Float, FIELD(&t.instrument->delay.damping), T::Table).withRange(0, 1),
        sendRow(ID(dl_pan), kSendDelay, K::Float, FIELD(&t.instrument->delay.panning), T::Table).withRange(0, 1),
        sendRow(ID(dl_feedback), kSendDelay, K::Float, FIELD(&t.instrument->delay.feedback), T::Table).withRange(0, 1),
        sendRow(ID(dl_return), kSendDelay, K::Float, FIELD(&t.instrument->delay.returnLevel), T::Table)
            .withRange(0, kMaxLevel),
        sendRow(ID(dl_bypass), kSendDelay, K::Byte, FIELD(&t.instrument->delay.bypass)).withRange(0, 1),
        sendRow(ID(dl_note_value), kSendDelay, K::Int, FIELD(&t.instrument->delay.time))
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.instrument->delay.noteValue_time)),
    });
}

// A group's send levels.
void placeSendLevelRows(Table& table)
{
    // The levels array is indexed by the same constants that sendRow takes as its send, so ch_send
    // feeds the effect that the ch_ rows adjust. The family differs because these values live in
    // the group, whereas the effects belong to the instrument.
    place(table, {
        row(ID(ch_send), F::SendLevel, G, K::Float, FIELD(&t.group->sendLevels.levels[kSendChorus]), T::Table)
            .withRange(0, kMaxLevel),
        row(ID(fl_send), F::SendLevel, G, K::Float, FIELD(&t.group->sendLevels.levels[kSendFlanger]), T::Table)
            .withRange(0, kMaxLevel),
        row(ID(ph_send), F::SendLevel, G, K::Float, FIELD(&t.group->sendLevels.levels[kSendPhaser]), T::Table)
            .withRange(0, kMaxLevel),
        row(ID(rv_send), F::SendLevel, G, K::Float, FIELD(&t.group->sendLevels.levels[kSendReverb]), T::Table)
            .withRange(0, kMaxLevel),
        row(ID(dl_send), F::SendLevel, G, K::Float, FIELD(&t.group->sendLevels.levels[kSendDelay]), T::Table)
            .withRange(0, kMaxLevel),
    });
}

// A group's internal modulators: ids 122..154 and 242..264.
void placeInternalModulatorRows(Table& table)
{
    // These fields go through t.internal, so the target must name a modulator besides its group.
    // What t.index means depends on the row: intensity, target and target_mod_idx take it as a
    // route and fold it, while arp_step uses it directly as a step number that the caller must
    // have limited. The break_level row is written without ID because break is a keyword and can't
    // name an enumerator. Rows for the subtype, kx9_stages and tempo_sync_refresh have a null
    // field and rely on their rules. Timed values again come in pairs sharing one NoteValue.
    place(table, {
        internalRow(ID(atkCurve), K::Float, FIELD(&t.internal->envelope.atkCurving), kModulatorEnvelope, kAhdsr, T::Table)
            .withRange(-1, 1),
        internalRow(ID(attack), K::Float, FIELD(&t.internal->envelope.attack), kModulatorEnvelope, kAhdsr, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->envelope.attackNoteValue)),
        internalRow(ID(hold), K::Float, FIELD(&t.internal->envelope.hold), kModulatorEnvelope, kAhdsr, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->envelope.holdNoteValue)),
        internalRow(ID(decay), K::Float, FIELD(&t.internal->envelope.decay), kModulatorEnvelope, kAhdsr, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->envelope.decayNoteValue)),
        internalRow(ID(sustain), K::Float, FIELD(&t.internal->envelope.sustain), kModulatorEnvelope, kAhdsr, T::Table)
            .withRange(0, 1),
        internalRow(ID(release), K::Float, FIELD(&t.internal->envelope.release), kModulatorEnvelope, kAhdsr, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->envelope.releaseNoteValue)),
        internalRow(ID(decay1), K::Float, FIELD(&t.internal->envelope.decay1), kModulatorEnvelope, kDbd, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->envelope.decay1NoteValue)),
        internalRow(ParameterId::break_level, "break", K::Float, FIELD(&t.internal->envelope.breakLevel), kModulatorEnvelope, kDbd, T::Table)
            .withRange(-1, 1),
        internalRow(ID(decay2), K::Float, FIELD(&t.internal->envelope.decay2), kModulatorEnvelope, kDbd, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->envelope.decay2NoteValue)),
        internalRow(ID(glide_coef), K::Float, FIELD(&t.internal->glide.coef), kModulatorGlide, -1, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->glide.coefNoteValue)),
        internalRow(ID(lfo_delay), K::Float, FIELD(&t.internal->lfo.delay), kModulatorLfo, -1, T::Number)
            .withRule(R::SyncedTime).withRange(0, kMaxMs).withNote(NOTE(&t.internal->lfo.delayNoteValue)),
        internalRow(ID(lfo_sine), K::Float, FIELD(&t.internal->lfo.levelSine), kModulatorLfo, kWaveMulti, T::Table)
            .withRange(-1, 1),
        internalRow(ID(lfo_rect), K::Float, FIELD(&t.internal->lfo.levelRectangle), kModulatorLfo, kWaveMulti, T::Table)
            .withRange(-1, 1),
        internalRow(ID(lfo_tri), K::Float, FIELD(&t.internal->lfo.levelTriangle), kModulatorLfo, kWaveMulti, T::Table)
            .withRange(-1, 1),
        internalRow(ID(lfo_saw), K::Float, FIELD(&t.internal->lfo.levelSawtooth), kModulatorLfo, kWaveMulti, T::Table)
            .withRange(-1, 1),
        internalRow(ID(lfo_rand), K::Float, FIELD(&t.internal->lfo.levelRandom), kModulatorLfo, kWaveMulti, T::Table)
            .withRange(-1, 1),
        internalRow(ID(envf_attack), K::Float, FIELD(&t.internal->follower.attack), kModulatorEnvelopeFollower, -1,
                    T::Table)
            .withRange(0, kMaxMs),
        internalRow(ID(envf_release), K::Float, FIELD(&t.internal->follower.decay), kModulatorEnvelopeFollower, -1,
                    T::Table)
            .withRange(0, kMaxMs),
        internalRow(ID(envf_gain_boost), K::Float, FIELD(&t.internal->follower.gain), kModulatorEnvelopeFollower, -1,
                    T::Table)
            .withRange(0, 1024),
        internalRow(ID(envf_adaption), K::Float, FIELD(&t.internal->follower.adaptionSpeed),
                    kModulatorEnvelopeFollower, -1, T::Table)
            .withRange(0, 1),
        internalRow(ID(intmod_intensity), K::Float, FIELD(&internalRoute(t)->intensity), 0, -1, T::Intensity)
            .withRule(R::RouteIntensity).withRange(-64, 64),
        internalRow(ID(intmod_frequency), K::Float, FIELD(&t.internal->frequency), 0, -1, T::Number)
            .withRule(R::SyncedRate).withRange(0, 16384).withNote(NOTE(&t.internal->frequencyNoteValue)),
        internalRow(ID(intmod_pulsewidth), K::Float, FIELD(&t.internal->pulseWidth), 0, -1, T::Table).withRange(0, 1),
        internalRow(ID(intmod_type), K::Int, FIELD(&t.internal->modulatorType), 0).withRule(R::ReadOnly),
        internalRow(ID(intmod_subtype), K::Int, nullptr, 0).withRule(R::Subtype),
        internalRow(ID(intmod_bypass), K::Bool, FIELD(&t.internal->bypass), 0).withRange(0, 1),
        internalRow(ID(intmod_target), K::Int16, FIELD(&internalRoute(t)->target), 0)
            .withRule(R::RouteTarget).withRange(kTargetNone, kTargetLast),
        internalRow(ID(intmod_target_mod_idx), K::Int16, FIELD(&internalRoute(t)->targetModIdx), 0)
            .withRule(R::RouteTargetModulator).withRange(0, kNumInternalModulators - 1),
        internalRow(ID(intmod_frequency_note_value), K::Int, FIELD(&t.internal->frequency), 0)
            .withRule(R::NoteValueRate).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->frequencyNoteValue)),
        internalRow(ID(intmod_retrigger), K::Bool, FIELD(&t.internal->retrigger), 0)
            .withRule(R::Retrigger).withRange(0, 1),
        internalRow(ID(lfo_delay_note_value), K::Int, FIELD(&t.internal->lfo.delay), kModulatorLfo)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->lfo.delayNoteValue)),
        internalRow(ID(lfo_wave), K::Int, FIELD(&t.internal->lfo.waveform), kModulatorLfo)
            .withRule(R::LfoWave).withRange(kWaveSine, kWaveMulti),
        internalRow(ID(attack_note_value), K::Int, FIELD(&t.internal->envelope.attack), kModulatorEnvelope, kAhdsr)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->envelope.attackNoteValue)),
        internalRow(ID(decay_note_value), K::Int, FIELD(&t.internal->envelope.decay), kModulatorEnvelope, kAhdsr)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->envelope.decayNoteValue)),
        internalRow(ID(hold_note_value), K::Int, FIELD(&t.internal->envelope.hold), kModulatorEnvelope, kAhdsr)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->envelope.holdNoteValue)),
        internalRow(ID(release_note_value), K::Int, FIELD(&t.internal->envelope.release), kModulatorEnvelope, kAhdsr)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->envelope.releaseNoteValue)),
        internalRow(ID(decay1_note_value), K::Int, FIELD(&t.internal->envelope.decay1), kModulatorEnvelope, kDbd)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->envelope.decay1NoteValue)),
        internalRow(ID(decay2_note_value), K::Int, FIELD(&t.internal->envelope.decay2), kModulatorEnvelope, kDbd)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->envelope.decay2NoteValue)),
        internalRow(ID(kx9_stages), K::None, nullptr, kModulatorEnvelope, kEnvelopeKx9)
            .withRule(R::MultiStageCopy).withText(T::None),
        internalRow(ID(tempo_sync_refresh), K::None, nullptr, 0).withRule(R::TempoSyncRefresh).withText(T::None),
        internalRow(ID(arp_single_trigger), K::Bool, FIELD(&t.internal->step.singleTrigger), kModulatorStep)
            .withRange(0, 1),
        internalRow(ID(arp_step), K::Float, FIELD(&t.internal->step.steps[t.index]), kModulatorStep)
            .withRule(R::StepValue).withRange(-1, 1),
        internalRow(ID(arp_num_steps), K::Int, FIELD(&t.internal->step.numSteps), kModulatorStep).withRange(1, kMaxSteps),
        internalRow(ID(glide_type), K::Int, FIELD(&t.internal->glide.glideType), kModulatorGlide).withRange(0, 1),
        internalRow(ID(glide_note_value), K::Int, FIELD(&t.internal->glide.coef), kModulatorGlide)
            .withRule(R::NoteValueTime).withRange(0, NoteValue::kMenuEntries - 1)
            .withNote(NOTE(&t.internal->glide.coefNoteValue)),
    });
}

// A group's external modulators: id 158 and 267..275.
void placeExternalModulatorRows(Table& table)
{
    // As with the internal modulators, intensity and target rows read t.index as a route. The
    // table point row reads it as a position in modTable instead, without folding, so it must
    // already lie inside that table. Clearing a point stores no value, so its row has kind None, a
    // null field and no text, and R::TablePointClear carries the meaning.
    place(table, {
        externalRow(ID(extmod_intensity), K::Float, FIELD(&externalRoute(t)->intensity))
            .withRule(R::RouteIntensity).withText(T::Intensity).withRange(-64, 64),
        externalRow(ID(extmod_source), K::Byte, FIELD(&t.external->source))
            .withRule(R::ExtSource).withRange(kSourceNone, kSourceRlsTrigCounter),
        externalRow(ID(extmod_cc), K::Byte, FIELD(&t.external->ccNumber)).withRange(0, 127),
        externalRow(ID(extmod_table_point), K::Float, FIELD(&t.external->modTable[t.index]))
            .withRule(R::TablePoint).withRange(-1, 1),
        externalRow(ID(extmod_table_point_clear), K::None, nullptr).withRule(R::TablePointClear).withText(T::None),
        externalRow(ID(extmod_target), K::Int16, FIELD(&externalRoute(t)->target))
            .withRule(R::ExtRouteTarget).withRange(kTargetNone, kTargetLast),
        externalRow(ID(extmod_target_mod_idx), K::Int16, FIELD(&externalRoute(t)->targetModIdx))
            .withRule(R::RouteTargetModulator).withRange(0, kNumInternalModulators - 1),
        externalRow(ID(extmod_delay), K::Float, FIELD(&t.external->delay)).withRange(0, kMaxMs),
        externalRow(ID(extmod_use_table), K::Bool, FIELD(&t.external->useModTable)).withRange(0, 1),
        externalRow(ID(extmod_flag), K::Bool, FIELD(&t.external->spareFlag)).withRange(0, 1),
    });
}

// Every id's row, kind by kind; an id no kind places stays reserved.
Table buildTable()
{
    // The empty braces give every entry ParameterDef's defaults, so an id that no function below
    // places still has a defined row.
    Table table{};
    // Gives reserved rows their own id too, so a descriptor taken from the table can be traced
    // back to its slot. Placed rows bring the same id along and don't depend on this loop.
    for (int id = 0; id < kNumParameterIds; ++id)
        table[size_t(id)].id = int16_t(id);
    // The order of these calls matters only if two families claim the same id, in which case the
    // later call wins. A new family of rows has to be called from here, or its ids stay reserved.
    placeFilterRows(table);
    placePlaybackRows(table);
    placeSettingsRows(table);
    placeStartCriteriaRows(table);
    placeAutomationRow(table);
    placeInsertRows(table);
    placeSendRows(table);
    placeSendLevelRows(table);
    placeInternalModulatorRows(table);
    placeExternalModulatorRows(table);
    return table;
}

#undef FIELD
#undef NOTE
#undef ID

// The only way to the table, which is built on the first call and then shared. A static inside a
// function is initialised once even if several threads arrive together, and it also works when
// another file asks for a parameter during its own static initialisation. The first caller pays
// for the whole build.
const std::array<ParameterDef, kNumParameterIds>& table()
{
    // Const, so the descriptors can be read from several threads without a lock once it exists.
    static const auto t = buildTable();
    return t;
}

// Spare names for ids without one, kept in static storage so that parameterName can return a plain
// pointer that stays valid and that nobody has to free.
const std::array<std::array<char, 16>, kNumParameterIds>& reservedNames()
{
    static const auto names = [] {
        // Sixteen characters hold the 8 letters of "reserved", up to 7 digits and the terminating
        // zero. Ids fit in 16 bits and have at most 5 digits, so 8 + 5 + 1 = 14 is the most that
        // is needed.
        std::array<std::array<char, 16>, kNumParameterIds> n{};
        // Fills a name for every id, placed ones included, so the array can be indexed by id
        // directly. Were id 12 without a row, it would be called "reserved12".
        for (int id = 0; id < kNumParameterIds; ++id)
            std::snprintf(n[size_t(id)].data(), n[size_t(id)].size(), "reserved%d", id);
        // The array is returned by value into the static above. Pointers are taken from that
        // static later, never from this local.
        return n;
    }();
    return names;
}

} // namespace

// Makes filterOf available outside this file, where the unnamed namespace hides it. The pointer
// leads into the target's own settings and passes on no ownership.
FilterSettings* parameterFilter(const ParameterTarget& t)
{
    return filterOf(t);
}

// Lets other code fold a route index exactly as the route rows do, so both agree on which route is
// meant.
int parameterRoute(int index)
{
    return routeOf(index);
}

// Always returns a usable reference, whatever the id. A reserved id gives a default row that
// carries its own id, while every id outside the table shares one default row whose id says
// nothing about the one asked for. A caller can therefore skip a null check, but must still look
// at the row's kind, levels or field before using it.
const ParameterDef& parameterDef(int id)
{
    // Static, because the function returns a reference and a local object would be gone by then.
    static const ParameterDef kOutside{};
    // The range is tested before the cast, since a negative id turned into size_t would become a
    // huge index. Both branches are const lvalues of the same type, so the result refers to the
    // stored row and not to a temporary copy.
    return id >= 0 && id < kNumParameterIds ? table()[size_t(id)] : kOutside;
}

// Unlike parameterDef, this reports an id outside the table, by returning null. Inside the table
// the result is never null, which parameterIdFromName relies on.
const char* parameterName(int id)
{
    if (id < 0 || id >= kNumParameterIds)
        return nullptr;
    const ParameterDef& d = table()[size_t(id)];
    // Only rows that were placed have a name, so a null one marks a reserved id and the numbered
    // name takes its place.
    return d.name ? d.name : reservedNames()[size_t(id)].data();
}

// The reverse of parameterName, by a linear search that compares whole names with regard to case:
// "noiseLevel" is found and "noiselevel" is not. Reserved names count as well, so every name
// parameterName returns can be looked up again. Each call may compare against the entire table, so
// code that needs an id often should keep it.
int parameterIdFromName(const char* name)
{
    // strcmp needs a real string on both sides, so a null name is turned away here and gets the
    // same -1 as an unknown one.
    if (!name)
        return -1;
    // Runs upwards, so if two rows ever shared a name, the lower id would be returned and the
    // higher one couldn't be reached by name.
    for (int id = 0; id < kNumParameterIds; ++id) {
        // Goes through parameterName and not the row's own name, which is null for reserved ids
        // and can't be given to strcmp.
        if (std::strcmp(parameterName(id), name) == 0)
            return id;
    }
    // No valid id is negative, so -1 can't be mistaken for a match, and passing it on to
    // parameterDef gives the default row.
    return -1;
}
