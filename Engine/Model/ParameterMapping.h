#pragma once

#include <cstddef>
#include <cstdint>

// How a normalised position 0..1 (a controller value / 127, a host value, a
// knob position) relates to the value of one parameter, in both directions,
// through one of fourteen curves. Values come in raw units (as the engine
// stores them) and, for some curves, display units (decibels, semitones, pan
// -100..100); the inverse direction takes either.

enum ParameterCurve : int32_t {
    kCurveLinearGain = 0,   // u; display in dB
    kCurveCubicGain = 1,    // u^3; display in dB
    kCurveExpGain = 2,      // 2^u; display in dB
    kCurveExpDecade = 3,    // 10^u; display raw = 10^(x/40)
    kCurveSemitones = 4,    // 2^u; display in semitones
    kCurveSemitonesAlt = 5, // the same
    kCurvePan = 6,          // the position; display -100..100
    kCurveNone7 = 7,
    kCurveNone8 = 8,
    kCurveLinear = 9,
    kCurveUnconfigured = 10,
    kCurveFlatCentre = 11,  // linear with a flat centre
    kCurveLogShift = 12,    // e^u - shift
    kCurveSpeed = 13,       // 0..8, 1 at the centre
};

// One row of the automatable parameter table, indexed by parameter id 0..163.
struct ParameterInfo {
    const char* label = nullptr; // null: the row has no mapping
    int32_t curve = kCurveUnconfigured;
    float low = 0.0f;
    float high = 0.0f;
    float curveParameter = 0.0f;
    float displayDefault = 0.0f; // display units
    const char* unit = "";
    int32_t modulationTarget = 0; // route target that modulates the same parameter
};

constexpr int kNumParameterInfoRows = 164;
// The row of id; a row without a label for ids outside 0..163.
const ParameterInfo& parameterInfo(int id);

struct ParameterMapping {
    float targetPosition = 0.5f;
    float currentPosition = 0.5f;
    float offset = 0.0f;
    float scale = 1.0f;
    float shift = 0.0f;
    float displayFactor = 1.0f;
    float displayDefault = 0.0f;
    int32_t curve = kCurveUnconfigured;
    const char* name = "<parameter>";
    float smoothing = 0.025f;  // per-block step toward targetPosition
    uint8_t smoothingActive = 0;
    int32_t tag = 0;

    // Every field but shift, displayFactor and tag to its unconfigured value.
    void initDefaults();
    void configure(int curve, float low, float high, float curveParameter, float displayDefault);
    // Takes tag, the row's label and curve (default 0); a row without a label
    // leaves the mapping unconfigured.
    void configureFromTable(int tag);
    // initDefaults, then configureFromTable(tag).
    void resetFromTable(int tag)
    {
        initDefaults();
        configureFromTable(tag);
    }

    // Position of value, clamped to 0..1 (not-a-number gives 0); clamped
    // tells whether it had to be.
    float normalizedOf(float value, bool inDisplayUnits, bool& clamped) const;
    // currentPosition := normalizedOf(value); true when it was clamped.
    bool setFromValue(float value, bool inDisplayUnits);
    // The curve at currentPosition.
    float mappedValue() const;
    // Display text of the value at currentPosition; curves without a
    // continuous value leave the buffer as it was.
    void formatValue(char* text, size_t size) const;
};

// The engine's converters, one mapping per labelled row: the parameter
// setter's normalised form, the getter's normalised and text forms, and the
// editors' default positions. Ids without a mapping pass through.
class AutomationParameterTable {
public:
    static constexpr size_t kTextSize = 32;

    AutomationParameterTable();

    // Moves mapping id to position and answers the value there; the
    // position itself without a mapping.
    float setValue(int id, float position);
    // Position of value in mapping id; value itself without a mapping.
    float normalizedOf(int id, float value, bool inDisplayUnits);
    // Display text of a raw value; "-" without a mapping. The text stays
    // valid until the next call.
    const char* valueText(int id, float rawValue);
    // Position of the parameter's default; 0 without a mapping.
    float defaultValue(int id);

    const ParameterMapping* mapping(int id) const;

private:
    ParameterMapping* find(int id);

    // Every labelled row's mapping, configured once per process and copied
    // into each table: making and configuring 150 mappings one by one was
    // a sixth of making an engine editor.
    struct Rows {
        ParameterMapping mappings[kNumParameterInfoRows];
        bool labelled[kNumParameterInfoRows] = {};
    };
    static const Rows& configuredRows();

    Rows mRows;
    char mText[kTextSize] = {};
};
