#pragma once

#include "Engine/Model/ParameterIds.h"

#include <cstdint>

class Group;
class Instrument;
struct ExternalModulator;
struct InternalModulator;
struct NoteValue;

// Every parameter id 0..277 of the instrument model, described once: its
// name, level, value kind, range, guard, the rule for its conversion and its
// text, and where its field lies. The parameter setter and getter, the
// automation entries and the texts all read these rows; ParameterIds.h names
// the ids.

enum class ParameterFamily : uint8_t {
    Reserved,
    Filter,
    Grain,
    Settings,
    StartCriteria,
    Automation,
    Insert,
    Send,
    SendLevel,
    InternalModulator,
    ExternalModulator,
};

// Level bits: where the id has a case.
enum ParameterLevels : uint8_t {
    kLevelNone = 0,
    kLevelGroup = 1,
    kLevelInstrument = 2,
    kLevelBoth = 3,
};

enum class ParameterKind : uint8_t {
    None,
    Float,
    Int,        // int32 field, integer value word
    FloatToInt, // int32 field, float value word truncated toward zero
    Byte,       // uint8 field, lowest byte; read zero-extended
    SignedByte, // int8 field, lowest byte; read sign-extended
    Bool,       // bool field, lowest byte not 0
    Int16,      // int16 route field, integer value word; read sign-extended
};

// Conversions and side effects beyond the plain store.
enum class ParameterRule : uint8_t {
    Plain,
    FilterType,       // then the modulation targets are checked
    FilterBypass,     // instrument level: both bypass bytes and the voice mix
    VoiceMix,         // level, pan, tune: the voice mix follows
    Transpose,        // stored with the engine suspended
    GrainSpeed,       // follows the speed note value
    SpeedNoteValue,
    GrainMode,
    Reverse,          // a streaming group's samples follow: held whole while reversed
    AnalysisGrainSize,
    StartMode,        // then the criteria are compacted
    CycleClass,       // only for a round-robin criterion
    AutomationValue,  // tells the automation entries the parameter's value
    LofiBits,         // above 15: off (0)
    LofiDownSample,   // above 15999: off (0)
    InsertBypass,     // instrument level: the voice mix follows
    SyncedTime,       // a time that may hold a note multiple
    SyncedRate,       // a rate that may hold a note multiple
    NoteValueTime,    // menu index of a synced time
    NoteValueRate,    // menu index of a synced rate
    RouteIntensity,
    RouteTarget,
    ExtRouteTarget,
    RouteTargetModulator,
    Retrigger,
    LfoWave,
    MultiStageCopy,
    TempoSyncRefresh,
    StepValue,
    TablePoint,
    TablePointClear,
    ExtSource,
    ReadOnly,         // the setter has no case
    Subtype,          // read-only: the kind within the modulator's type
};

// The getter's text (mode 3) and normalised (mode 2) forms.
enum class ParameterText : uint8_t {
    RawOnly,    // every mode gives the raw field
    Table,      // the automation table's normalised form and text
    Number,     // the table's normalised form, the number text of the field
    Cutoff,
    Versatile,  // the running versatile filter's value
    Bits,
    DownSample,
    Spread,
    Ratio,
    Speed,
    Intensity,
    None,       // the getter gives 0
};

enum FilterClass : uint8_t {
    kFilterClassAny = 0,
    kFilterClassCutoff = 1,    // every type but none and the equalisers
    kFilterClassVersatile = 2,
    kFilterClassEqualiser = 3,
};

// Where a parameter's field is found for one call.
struct ParameterTarget {
    Instrument* instrument = nullptr;
    Group* group = nullptr; // null at instrument level
    InternalModulator* internal = nullptr;
    ExternalModulator* external = nullptr;
    int index = 0; // the call's target index (criterion, route, step, table point)
};

using ParameterFieldFn = void* (*)(const ParameterTarget&);
using ParameterNoteFn = NoteValue* (*)(const ParameterTarget&);

struct ParameterDef {
    int16_t id = 0;
    const char* name = nullptr; // null: reserved
    ParameterFamily family = ParameterFamily::Reserved;
    uint8_t levels = kLevelNone;
    ParameterKind kind = ParameterKind::None;
    ParameterRule rule = ParameterRule::Plain;
    ParameterText text = ParameterText::RawOnly;
    uint8_t filterClass = kFilterClassAny;
    uint8_t grainModes = 0; // bit m: allowed in grain mode m; 0: no guard
    int8_t insertKind = 0;  // InsertEffectKind whose execution order guards the getter
    int8_t sendIndex = -1;  // SendEffect whose on byte guards the getter
    int8_t modulatorType = 0;   // internal modulator type the id needs; 0 any
    int8_t modulatorSubtype = -1; // envelope type or LFO wave it needs; -1 any
    float low = -1.0e9f;
    float high = 1.0e9f;
    ParameterFieldFn field = nullptr;
    ParameterNoteFn note = nullptr;

    constexpr ParameterDef& withRule(ParameterRule r) { rule = r; return *this; }
    constexpr ParameterDef& withText(ParameterText t) { text = t; return *this; }
    constexpr ParameterDef& withRange(float lo, float hi) { low = lo; high = hi; return *this; }
    constexpr ParameterDef& withFilterClass(uint8_t c) { filterClass = c; return *this; }
    constexpr ParameterDef& withGrainModes(uint8_t mask) { grainModes = mask; return *this; }
    constexpr ParameterDef& withInsert(int8_t kind) { insertKind = kind; return *this; }
    constexpr ParameterDef& withSend(int8_t index) { sendIndex = index; return *this; }
    constexpr ParameterDef& withModulator(int8_t type, int8_t subtype = -1)
    {
        modulatorType = type;
        modulatorSubtype = subtype;
        return *this;
    }
    constexpr ParameterDef& withNote(ParameterNoteFn fn) { note = fn; return *this; }

    bool isReserved() const { return name == nullptr; }
    bool atLevel(bool groupLevel) const { return levels & (groupLevel ? kLevelGroup : kLevelInstrument); }
};

// The filter settings an id of the filter family addresses at t's level.
struct FilterSettings;
FilterSettings* parameterFilter(const ParameterTarget& t);

// Route of a route id's target index: 16 and up ask for a snapped intensity
// of route index - 16; any index outside the routes is route 0.
int parameterRoute(int index);

// The row of id; a reserved row for ids outside 0..277.
const ParameterDef& parameterDef(int id);
// "cutoff", ...; "reserved<id>" for the reserved ids; null outside 0..277.
const char* parameterName(int id);
// Inverse of parameterName; -1 for a text that names no id.
int parameterIdFromName(const char* name);
