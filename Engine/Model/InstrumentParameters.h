#pragma once

#include "Engine/Model/ParameterTable.h"

#include <cstdint>

class AutomationParameterTable;
class ModelServices;
class Group;
class Instrument;

// The getter's forms of a parameter.
enum ParameterReadMode : int {
    kReadRaw = 1,
    kReadNormalised = 2,
    kReadText = 3,
};

enum class ParameterResult : int {
    Done = 0,
    NoInstrument,  // the slot holds no instrument
    NoGroup,       // the group index names no group
    UnknownId,     // outside 0..277 (and its normalised form)
    EditLocked,    // the edit the value needs could not take the engine's edit lock: nothing changed
};

// A value travels as one 32-bit word: an IEEE single, an int32, or a byte in
// the lowest eight bits, as the id's kind says.
uint32_t parameterWord(float value);
uint32_t parameterWord(int32_t value);
float parameterFloat(uint32_t word);

// What the getter answers: the word, and for a text result the text (the
// word is then 0). The text stays valid until the next text read.
struct ParameterReading {
    uint32_t word = 0;
    const char* text = nullptr;

    float asFloat() const { return parameterFloat(word); }
    int32_t asInt() const { return int32_t(word); }
};

// Setting and reading every parameter of an instrument by id, on the
// user-interface thread. Plain fields are stored with relaxed atomic stores,
// since the render reads them at the same time; the running objects follow
// through the services' refreshes.
class InstrumentParameters {
public:
    static constexpr int kTextSize = 320;

    InstrumentParameters(ModelServices& services, AutomationParameterTable& table);

    // groupIndex >= 0: every selected group of the instrument, the named
    // group last; groupIndex < 0: the instrument itself. Values outside an
    // id's range are clamped, non-finite floats refused; ids without a case
    // at a level, and targets that fail a guard, change nothing there. A
    // value whose edit needs the engine silent (a transpose, an LFO's
    // waveform, a retrigger that changes buffers, a transient analysis or
    // reslicing) takes the edit lock once for the whole call, before any
    // group changes; when the lock is not had, nothing changes and the
    // answer is EditLocked.
    ParameterResult set(int slot, int id, uint32_t value, int modulatorIndex, int groupIndex, int targetIndex);
    // Reads the named group only (or the instrument); 0 where the setter's
    // guard would refuse.
    ParameterReading get(int slot, int id, int mode, int modulatorIndex, int groupIndex, int targetIndex);
    // Every automation entry of the slot's instrument and groups learns its
    // parameter's present normalised value, without echoing it, and may echo
    // from then on; call after a load so soft takeover starts from the real
    // values.
    void syncAutomationTargets(int slot);

private:
    struct Call;

    template <class Visit>
    void forEachGroupTarget(Call& call, Visit&& visit);
    void walkGroups(Call& call);
    bool needsEditLock(const Call& call, const ParameterTarget& target, int groupIndex, int modulator) const;
    bool sliceStepsNeedLock(const Call& call, const Group& group, int groupIndex) const;
    bool holdEditLock(Call& call);

    // The value on one target: the frame, then a step per kind of parameter
    // and the rules several kinds share.
    void setOnTarget(Call& call, const ParameterTarget& target, int groupIndex, int modulator);
    void tellAutomationEntries(Call& call, const ParameterTarget& target);
    void setFilter(Call& call, const ParameterTarget& target);
    void setPlayback(Call& call, const ParameterTarget& target, int groupIndex);
    void changeGrainMode(Call& call, Group& group, int groupIndex);
    void setLevelAndSettings(Call& call, const ParameterTarget& target, int groupIndex);
    void setStartCriterion(Call& call, const ParameterTarget& target);
    void setEffect(Call& call, const ParameterTarget& target);
    void setInternalModulator(Call& call, const ParameterTarget& target, int modulator);
    void setExternalModulator(Call& call, const ParameterTarget& target);
    void storeSynced(Call& call, const ParameterTarget& target);
    void storeNoteValue(Call& call, const ParameterTarget& target);
    void setRouteIntensity(Call& call, const ParameterTarget& target);
    void setRouteTarget(Call& call, const ParameterTarget& target);
    void setRouteTargetModulator(Call& call, const ParameterTarget& target);
    void copyMultiStageEnvelope(Call& call, const ParameterTarget& target);

    // The running objects after the values: by id range, per group or for
    // the instrument.
    void refreshGroup(Call& call, int groupIndex, int modulator);
    void runSliceSteps(Call& call, Group& group, int groupIndex);
    void refreshInstrument(Call& call);
    const char* copyText(const char* text);
    const char* numberText(float value);

    ModelServices& mServices;
    AutomationParameterTable& mTable;
    char mText[kTextSize] = {};
};
