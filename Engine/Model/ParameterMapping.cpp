/*
 * Converts between a parameter's raw value, its display value and a position 0..1. A static list
 * of rows gives each labelled id a curve and range; configure turns these into an offset and
 * scale, so that u = offset + position * scale feeds most curves. normalizedOf goes from value to
 * position, while mappedValue and formatValue go back from currentPosition, so a curve has to be
 * changed in all four places together. AutomationParameterTable holds its own copy of the
 * configured mappings, and its conversions store their result in that copy's currentPosition.
 */
#include "Engine/Model/ParameterMapping.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace {

// The lower bandwidth limit; with 3 as the upper one and a linear curve, position 0.5 gives about
// 1.67 octaves, not 1.
constexpr float kThird = 1.0f / 3.0f;

// Carries the id beside its data so that the list can leave gaps; infoTable spreads the rows into
// an array indexed by id.
struct Row {
    int id;
    ParameterInfo info;
};

// The labelled rows; every other id 0..163 has none.
const Row kRows[] = {
    {2, {"Cutoff", 9, 0, 1, 0, 0.25f, "Hz", 4}},
    {3, {"Reso.", 9, 0, 1, 100, 0, "%", 5}},
    {5, {"Shift 2", 9, 0, 1, 0, 0, "st.", 24}},
    {6, {"Shift 3", 9, 0, 1, 0, 0, "st.", 24}},
    {7, {"Reso. 2", 9, 0, 1, 100, 0, "%", 5}},
    {8, {"Reso. 3", 9, 0, 1, 100, 0, "%", 5}},
    {9, {"Type 1", 9, 0, 1, 100, 0, "l-b-h", 25}},
    {10, {"Type 2", 9, 0, 1, 100, 0, "l-b-h", 25}},
    {11, {"Type 3", 9, 0, 1, 100, 0, "l-b-h", 25}},
    {12, {"Amt. 1", 9, 0, 1, 100, 0, "%", 26}},
    {13, {"Amt. 2", 9, 0, 1, 100, 0, "%", 26}},
    {14, {"Amt. 3", 9, 0, 1, 100, 0, "%", 26}},
    {15, {"Gain", 9, 0, 1, 0, 0.5f, "%", 0}},
    {18, {"Freq. 1", 12, 20, 20000, 0, 250, "Hz", 15}},
    {19, {"Bandw. 1", 9, kThird, 3, 0, 1, "oct.", 16}},
    {20, {"Gain 1", 2, -18, 18, 0, 0, "dB", 17}},
    {21, {"Freq. 2", 12, 20, 20000, 0, 1200, "Hz", 18}},
    {22, {"Bandw. 2", 9, kThird, 3, 0, 1, "oct.", 19}},
    {23, {"Gain 2", 2, -18, 18, 0, 0, "dB", 20}},
    {24, {"Freq. 3", 12, 20, 20000, 0, 6000, "Hz", 21}},
    {25, {"Bandw. 3", 9, kThird, 3, 0, 1, "oct.", 22}},
    {26, {"Gain 3", 2, -18, 18, 0, 0, "dB", 23}},
    {30, {"Smooth", 9, 0, 1, 100, 0, "%", 0}},
    {31, {"Formant", 4, -12, 12, 0, 0, "st.", 6}},
    {32, {"Speed", 13, 0, 0, 100, 1, "%", 8}},
    {33, {"Grain", 12, 0.3f, 100, 2, 0, "ms", 7}},
    {34, {"Sl.Atk", 12, 0.05f, 30, 2, 3, "ms", 0}},
    {35, {"Sl.Rls", 12, 0.5f, 70, 2, 12.5f, "ms", 0}},
    {36, {"Tr.Size", 12, 100, 5000, 2, 1500, "samples", 0}},
    {40, {"Drive", 9, 0, 1, 100, 0, "%", 32}},
    {41, {"Damping", 9, 0, 1, 100, 0, "%", 0}},
    {42, {"Output", 1, 0, 24, 0, 0, "dB", 0}},
    {45, {"Bits", 9, 1, 15.1f, 0, 8, "bits", 35}},
    {46, {"S.Rate", 9, 50, 16000, 0, 2500, "Hz", 36}},
    {47, {"Noise", 1, 0, 0, 0, -6, "dB", 37}},
    {48, {"N.Color", 9, 0, 1, 100, 0.5f, "", 0}},
    {49, {"Output", 1, 0, 24, 0, 0, "dB", 0}},
    {52, {"Spread", 9, -1, 1, 100, 0, "%", 33}},
    {53, {"Output", 1, 0, 24, 0, 0, "dB", 0}},
    {56, {"Output", 1, 0, 24, 0, 0, "dB", 0}},
    {59, {"Shape", 9, -0.5f, 0.5f, 200, 0, "", 34}},
    {60, {"Output", 1, 0, 24, 0, 0, "dB", 0}},
    {63, {"Attack", 12, 1, 1000, 2, 30, "ms", 0}},
    {64, {"Release", 12, 50, 2500, 2, 500, "ms", 0}},
    {65, {"Thresh.", 2, -68, -3, 0, -18, "dB", 0}},
    {66, {"Ratio", 12, 1, 0.04f, 0, 0.25f, "", 0}},
    {67, {"Output", 1, 0, 24, 0, 0, "dB", 0}},
    {72, {"Depth", 9, 0, 1, 100, 0, "%", 0}},
    {73, {"Speed", 12, 0.05f, 8, 0, 0, "Hz", 0}},
    {74, {"Phase", 9, 0, 1, 90, 0, "deg.", 0}},
    {75, {"Return", 1, 0, 24, 0, 0, "dB", 0}},
    {78, {"Depth", 9, 0, 1, 100, 0, "%", 0}},
    {79, {"Speed", 12, 0.05f, 8, 0, 0, "Hz", 0}},
    {80, {"Phase", 9, 0, 1, 90, 0, "deg.", 0}},
    {81, {"Feedb.", 9, 0, 1, 100, 0, "%", 0}},
    {82, {"Colour", 9, 0, 5, 20, 10, "", 0}},
    {83, {"Return", 1, 0, 24, 0, 0, "dB", 0}},
    {86, {"Depth", 9, 0, 1, 100, 0, "%", 0}},
    {87, {"Speed", 12, 0.05f, 8, 0, 0, "Hz", 0}},
    {88, {"Phase", 9, 0, 1, 90, 0, "deg.", 0}},
    {89, {"Feedb.", 9, 0, 1, 100, 0, "%", 0}},
    {90, {"Return", 1, 0, 24, 0, 0, "dB", 0}},
    {93, {"Pre Dly.", 12, 0, 180, 2, 0, "ms", 0}},
    {94, {"Size", 9, 0, 1, 100, 0, "%", 0}},
    {95, {"Colour", 9, 0, 1, 100, 0, "", 0}},
    {96, {"Stereo", 9, 0, 1, 100, 0, "%", 0}},
    {97, {"Damping", 9, 0, 1, 100, 0, "%", 0}},
    {98, {"Return", 1, 0, 24, 0, 0, "dB", 0}},
    {101, {"Time", 12, 5, 2900, 2, 0, "ms", 0}},
    {102, {"Damping", 9, 0, 1, 100, 0, "%", 0}},
    {103, {"Pan", 9, 0, 1, 100, 0, "%", 0}},
    {104, {"Feedb.", 9, 0, 1, 100, 0, "%", 0}},
    {105, {"Return", 1, 0, 24, 0, 0, "dB", 0}},
    {109, {"Chorus", 1, 0, 12, 0, 0, "dB", 28}},
    {110, {"Flang.", 1, 0, 12, 0, 0, "dB", 30}},
    {111, {"Phaser", 1, 0, 12, 0, 0, "dB", 31}},
    {112, {"Reverb", 1, 0, 12, 0, 0, "dB", 29}},
    {113, {"Delay", 1, 0, 12, 0, 0, "dB", 27}},
    {116, {"Volume", 1, 0, 12, 0, -6, "dB", 1}},
    {117, {"Pan", 6, -100, 100, 0, 0, "", 2}},
    {118, {"Tune", 5, -12, 12, 0, 0, "st.", 3}},
    {122, {"Curve", 9, -1, 1, 100, 0, "", 0}},
    {123, {"Attack", 12, 0, 15000, 2, 0, "ms", 42}},
    {124, {"Hold", 12, 0, 15000, 2, 0, "ms", 43}},
    {125, {"Decay", 12, 0, 25000, 2, 0, "ms", 44}},
    {126, {"Sustain", 1, 0, 0, 0, 0, "dB", 45}},
    {127, {"Release", 12, 0, 25000, 2, 0, "ms", 46}},
    {130, {"Decay 1", 12, 0, 25000, 2, 0, "ms", 47}},
    {131, {"Break", 9, -1, 1, 36, 0, "", 48}},
    {132, {"Decay 2", 12, 0, 25000, 2, 0, "ms", 49}},
    {135, {"Speed", 12, 0, 2500, 2, 0, "", 0}},
    {138, {"Fade in", 12, 0, 5000, 2, 0, "ms", 0}},
    {139, {"Sine", 9, -1, 1, 0, 0, "%", 0}},
    {140, {"Rect.", 9, -1, 1, 0, 0, "%", 0}},
    {141, {"Tri.", 9, -1, 1, 0, 0, "%", 0}},
    {142, {"Saw.", 9, -1, 1, 0, 0, "%", 0}},
    {143, {"Rand.", 9, -1, 1, 0, 0, "%", 0}},
    {146, {"Attack", 12, 5, 2500, 2, 25, "ms", 0}},
    {147, {"Decay", 12, 40, 2500, 2, 250, "ms", 0}},
    {148, {"Gain", 2, 0, 24, 0, 0, "dB", 0}},
    {149, {"Adapt", 2, -54, -6, 0, -12, "dB", 0}},
    {152, {"Intensity", 11, -1, 1, 100, 1, "%", 11}},
    {153, {"Freq.", 12, 0.02f, 210, 0, 1, "Hz", 13}},
    {154, {"Pulsew.", 9, 0.05f, 0.95f, 100, 0.5f, "%", 14}},
    {158, {"Intensity", 11, -1, 1, 100, 0, "%", 0}},
    {162, {"L.Tune", 4, -12, 12, 0, 0, "st.", 0}},
};

// Built on the first call and shared from then on. Ids missing from kRows keep a null label, which
// marks them as having no mapping. The ids in kRows index the array unchecked, so a new row must
// stay within 0..163, and a repeated id would replace the earlier row.
const std::array<ParameterInfo, kNumParameterInfoRows>& infoTable()
{
    static const auto table = [] {
        std::array<ParameterInfo, kNumParameterInfoRows> t{};
        for (const Row& r : kRows)
            t[size_t(r.id)] = r.info;
        return t;
    }();
    return table;
}

// These factors are rounded to float before widening, so they differ slightly from the double
// quotients; writing 1.0 / 6.0 would shift results in the last digits. A sixth means that 6 dB
// count as exactly one doubling of gain.
constexpr double kSixth = double(1.0f / 6.0f);
constexpr double kTwelfth = double(1.0f / 12.0f);
// A third of kSixth, for the gain curve whose u is cubed afterwards.
constexpr double kEighteenth = double(1.0f / 18.0f);
constexpr double kFortieth = double(0.025f);
constexpr double kLn2 = 0.6931471805599453;
constexpr double kLn10 = 2.302585092994046;
const double kLn7 = std::log(7.0);

// std::pow gives not-a-number for a negative base with a fractional exponent, so the sign is taken
// off first and put back. This undoes the cube in flatCentre on both sides of the centre.
double signedCubeRoot(double t)
{
    return t < 0.0 ? -std::pow(-t, 1.0 / 3.0) : std::pow(t, 1.0 / 3.0);
}

double flatCentre(double n)
{
    const double c = 2.0 * n - 1.0;
    return c * c * c + 1.0;
}

} // namespace

// The reference stays valid for the life of the process, since both the table and the empty row
// are static.
const ParameterInfo& parameterInfo(int id)
{
    static const ParameterInfo kNone{};
    return id >= 0 && id < kNumParameterInfoRows ? infoTable()[size_t(id)] : kNone;
}

// The unconfigured curve makes normalizedOf and mappedValue answer 0 and formatValue write nothing
// until configure picks a real curve.
void ParameterMapping::initDefaults()
{
    targetPosition = 0.5f;
    currentPosition = 0.5f;
    offset = 0.0f;
    scale = 1.0f;
    displayDefault = 0.0f;
    curve = kCurveUnconfigured;
    name = "<parameter>";
    smoothing = 0.025f;
    smoothingActive = 0;
}

// The unit of low and high depends on the curve: decibels, semitones or fortieths of a decade for
// the exponential ones, raw values for the linear, flat-centre and logarithmic ones.
// curveParameter is a display factor for some curves and the shift for kCurveLogShift. The
// positions are left alone, so an existing position means a new value afterwards.
void ParameterMapping::configure(int curveKind, float low, float high, float curveParameter, float defaultValue)
{
    displayDefault = defaultValue;
    curve = curveKind;
    const double lo = low;
    const double hi = high;
    // Rows that leave curveParameter at 0 want no display scaling; taking the 0 literally would
    // show every value as 0.
    const float factorOrOne = curveParameter >= 0.000001f ? curveParameter : 1.0f;
    displayFactor = 1.0f;
    switch (curveKind) {
    case kCurveLinearGain:
        offset = 0.0f;
        scale = float(std::exp2(hi * kSixth) - lo);
        break;
    case kCurveCubicGain:
        offset = 0.0f;
        // An eighteenth, since u is cubed later: 12 dB gives 2^(12/18) = 1.587, whose cube is 4.
        // At position 0.5 the gain is 0.794 cubed = 0.5, or -6 dB.
        scale = float(std::exp2(hi * kEighteenth) - lo);
        break;
    case kCurveExpGain:
        // The range is kept as a base-2 exponent. For -18..18 dB the offset is -3 and the scale 6,
        // so position 0.5 gives 2^0 = 1, or 0 dB.
        offset = float(lo * kSixth);
        scale = float((hi - lo) * kSixth);
        break;
    case kCurveExpDecade:
        offset = float(lo * kFortieth);
        scale = float((hi - lo) * kFortieth);
        break;
    case kCurveSemitones:
    case kCurveSemitonesAlt:
        // One octave is one step of the exponent: -12..12 gives offset -1 and scale 2, hence
        // factors 0.5..2.
        offset = float(lo * kTwelfth);
        scale = float((hi - lo) * kTwelfth);
        break;
    case kCurvePan:
        offset = 0.0f;
        scale = 1.0f;
        break;
    case kCurveLinear:
        offset = low;
        scale = float(hi - lo);
        displayFactor = factorOrOne;
        break;
    case kCurveFlatCentre:
        offset = low;
        scale = float(hi - lo);
        // Taken as it stands, without the fallback to 1, so a row with this curve must give a
        // non-zero factor to show anything but 0.
        displayFactor = curveParameter;
        break;
    case kCurveLogShift: {
        // low + shift must be above zero. Rows that start at 0 use a shift of 2 for this: for
        // 0..15000 ms the middle position gives sqrt(2 * 15002) - 2, about 171 ms.
        const double base = std::log(lo + curveParameter);
        offset = float(base);
        scale = float(std::log(hi + curveParameter) - base);
        shift = curveParameter;
        break;
    }
    case kCurveSpeed:
        // offset and scale stay as they were, because the speed formulas have fixed ends and do
        // not use them.
        displayFactor = factorOrOne;
        break;
    default:
        break;
    }
}

// The tag is stored before the label is checked, so a mapping without a row still knows its id.
// The row's own default is not passed on: displayDefault becomes 0 here, unlike in configuredRows.
void ParameterMapping::configureFromTable(int id)
{
    tag = id;
    const ParameterInfo& row = parameterInfo(id);
    if (!row.label)
        return;
    name = row.label;
    configure(row.curve, row.low, row.high, row.curveParameter, 0.0f);
}

// inDisplayUnits matters for the gain, decade, semitone and pan curves; the others read value as
// raw either way, so a percentage must be divided by its display factor first.
float ParameterMapping::normalizedOf(float value, bool inDisplayUnits, bool& clamped) const
{
    const double x = value;
    double n = 0.0;
    switch (curve) {
    case kCurveLinearGain:
        n = (inDisplayUnits ? std::exp2(x * kSixth) : x) / scale;
        break;
    case kCurveCubicGain:
        n = std::pow(inDisplayUnits ? std::exp2(x * kSixth) : x, 1.0 / 3.0) / scale;
        break;
    case kCurveExpGain:
        // A raw gain of 0 has a logarithm of minus infinity, which the clamp below turns into
        // position 0.
        n = ((inDisplayUnits ? x * kSixth : std::log(x) / kLn2) - offset) / scale;
        break;
    case kCurveExpDecade:
        n = ((inDisplayUnits ? x * kFortieth : std::log(x) / kLn10) - offset) / scale;
        break;
    case kCurveSemitones:
    case kCurveSemitonesAlt:
        n = ((inDisplayUnits ? x * kTwelfth : std::log(x) / kLn2) - offset) / scale;
        break;
    case kCurvePan:
        // -100, 0 and 100 become 0, 0.5 and 1.
        n = inDisplayUnits ? x * 0.005 + 0.5 : x;
        break;
    case kCurveLinear:
        n = (x - offset) / scale;
        break;
    case kCurveFlatCentre:
        // The inverse of flatCentre after value is brought to -1..1. With offset -1 and scale 2,
        // value 0 gives a cube root of 0 and so position 0.5.
        n = (1.0 + signedCubeRoot(2.0 * (x - offset) / scale - 1.0)) * 0.5;
        break;
    case kCurveLogShift:
        n = (std::log(x + shift) - offset) / scale;
        break;
    case kCurveSpeed:
        // 1 + 6x is 1, 7 and 49 for x = 0, 1 and 8, so the base-7 logarithm is 0, 1 and 2 and the
        // position 0, 0.5 and 1.
        n = (1.0 + signedCubeRoot(std::log(1.0 + 6.0 * x) / kLn7 - 1.0)) * 0.5;
        break;
    default:
        n = 0.0;
        break;
    }
    // Negated on purpose: not-a-number fails every comparison, so n < 0.0 would let it through. It
    // arises, for example, from the logarithm of a negative value.
    if (!(n >= 0.0)) {
        clamped = true;
        return 0.0f;
    }
    if (n > 1.0) {
        clamped = true;
        return 1.0f;
    }
    clamped = false;
    return float(n);
}

// Moves currentPosition alone; targetPosition and smoothingActive keep their state, unlike in
// AutomationParameterTable::setValue.
bool ParameterMapping::setFromValue(float value, bool inDisplayUnits)
{
    bool clamped = false;
    currentPosition = normalizedOf(value, inDisplayUnits, clamped);
    return clamped;
}

// Answers raw units and must stay the exact inverse of the raw branches in normalizedOf. u has no
// meaning for the pan, flat-centre and speed curves, which work from the position n.
float ParameterMapping::mappedValue() const
{
    const double n = currentPosition;
    const double u = offset + n * scale;
    switch (curve) {
    case kCurveLinearGain:
    case kCurveLinear:
        return float(u);
    case kCurveCubicGain:
        return float(u * u * u);
    case kCurveExpGain:
    case kCurveSemitones:
    case kCurveSemitonesAlt:
        return float(std::exp2(u));
    case kCurveExpDecade:
        return float(std::pow(10.0, u));
    case kCurvePan:
        return float(n);
    case kCurveFlatCentre:
        // flatCentre spans 0..2, hence half the scale. For -1..1, position 0.75 gives 1.125 * 1 -
        // 1 = 0.125.
        return float(flatCentre(n) * (scale * 0.5) + offset);
    case kCurveLogShift:
        return float(std::exp(u) - shift);
    case kCurveSpeed:
        return float((std::pow(7.0, flatCentre(n)) - 1.0) / 6.0);
    default:
        return 0.0f;
    }
}

// Writes the number without its unit, which stays in the ParameterInfo row. Text too long for size
// is cut but still terminated.
void ParameterMapping::formatValue(char* text, size_t size) const
{
    if (!text || size == 0)
        return;
    const double n = currentPosition;
    const double u = offset + n * scale;
    // The threshold keeps log away from 0 and shows silence as "-oo". A gain of 0.5 shows as -6.0.
    auto decibels = [&](double gain) {
        if (gain < double(1e-9f))
            std::snprintf(text, size, "-oo");
        else
            std::snprintf(text, size, "%3.1f", 6.0 * std::log(gain) / kLn2);
    };
    // Expects y with the display factor already applied. The limit is tested before rounding, so
    // 12345 shows as 12.3k while 999.97 shows as 1000.0.
    auto kilo = [&](double y, bool smallTwoDecimals) {
        if (y >= 1000.0)
            std::snprintf(text, size, "%5.1fk", y * 0.001);
        else if (smallTwoDecimals && y < 1.0)
            std::snprintf(text, size, "%5.2f", y);
        else
            std::snprintf(text, size, "%5.1f", y);
    };
    switch (curve) {
    case kCurveLinearGain:
        decibels(u);
        break;
    case kCurveCubicGain:
        decibels(u * u * u);
        break;
    case kCurveExpGain:
        std::snprintf(text, size, "%3.1f", 6.0 * u);
        break;
    case kCurveExpDecade:
        std::snprintf(text, size, "%3.1f", 40.0 * u);
        break;
    case kCurveSemitones:
    case kCurveSemitonesAlt:
        std::snprintf(text, size, "%4.2f", 12.0 * u);
        break;
    case kCurvePan: {
        // The cast drops the fraction, so "[c]" covers positions from 0.5 to just under 0.505,
        // while 0.499 gives 99 - 100 and shows "1 l".
        const int x = int(200.0f * currentPosition) - 100;
        if (x == 0)
            std::snprintf(text, size, "[c]");
        else if (x < 0)
            std::snprintf(text, size, "%d l", -x);
        else
            std::snprintf(text, size, "%d r", x);
        break;
    }
    case kCurveLinear:
        kilo(u * displayFactor, false);
        break;
    case kCurveFlatCentre:
        std::snprintf(text, size, "%3.1f", (flatCentre(n) * (scale * 0.5) + offset) * displayFactor);
        break;
    case kCurveLogShift:
        // displayFactor is 1 after configure has set this curve, because curveParameter served as
        // the shift.
        kilo((std::exp(u) - shift) * displayFactor, true);
        break;
    case kCurveSpeed:
        std::snprintf(text, size, "%5.2f", (std::pow(7.0, flatCentre(n)) - 1.0) / 6.0 * displayFactor);
        break;
    default:
        break;
    }
}

// The static is built on first use, and the language makes concurrent first calls wait for it. Ids
// without a label keep labelled false, which is what find and mapping test.
const AutomationParameterTable::Rows& AutomationParameterTable::configuredRows()
{
    static const Rows rows = [] {
        Rows made;
        for (int id = 0; id < kNumParameterInfoRows; ++id) {
            const ParameterInfo& row = parameterInfo(id);
            if (!row.label)
                continue;
            ParameterMapping& m = made.mappings[id];
            m.initDefaults();
            // Passes the row's default along, which defaultValue later reads as display units.
            m.configure(row.curve, row.low, row.high, row.curveParameter, row.displayDefault);
            made.labelled[id] = true;
        }
        return made;
    }();
    return rows;
}

AutomationParameterTable::AutomationParameterTable() : mRows(configuredRows()) {}

// Id 0 is refused although the arrays have an element for it. The pointer leads into this table's
// own copy, so changes do not reach other tables.
ParameterMapping* AutomationParameterTable::find(int id)
{
    return id >= 1 && id < kNumParameterInfoRows && mRows.labelled[id] ? &mRows.mappings[id] : nullptr;
}

// Must apply the same test as find, or the two would disagree about which ids have a mapping.
const ParameterMapping* AutomationParameterTable::mapping(int id) const
{
    return id >= 1 && id < kNumParameterInfoRows && mRows.labelled[id] ? &mRows.mappings[id] : nullptr;
}

float AutomationParameterTable::setValue(int id, float position)
{
    ParameterMapping* m = find(id);
    if (!m)
        return position;
    // A position from outside (a host, a controller) is kept on the curve.
    position = position >= 0.0f ? (position <= 1.0f ? position : 1.0f) : 0.0f;
    // Target and current are set together and smoothing is switched off, so no earlier glide goes
    // on from the old position.
    m->targetPosition = position;
    m->currentPosition = position;
    m->smoothingActive = 0;
    return m->mappedValue();
}

// Not a pure query: the mapping's currentPosition moves to the result, so a later read through
// mapping(id) sees it.
float AutomationParameterTable::normalizedOf(int id, float value, bool inDisplayUnits)
{
    ParameterMapping* m = find(id);
    if (!m)
        return value;
    m->setFromValue(value, inDisplayUnits);
    return m->currentPosition;
}

const char* AutomationParameterTable::valueText(int id, float rawValue)
{
    ParameterMapping* m = find(id);
    if (!m)
        return "-";
    m->setFromValue(rawValue, false);
    // Cleared first because formatValue leaves the buffer alone for some curves, and the text of
    // an earlier id would otherwise show through.
    mText[0] = '\0';
    m->formatValue(mText, sizeof mText);
    return mText;
}

// Also moves currentPosition to the default. Volume's -6 dB gives position 0.5; a default below
// the row's range, such as 0 Hz for a chorus speed that starts at 0.05, is clamped to 0.
float AutomationParameterTable::defaultValue(int id)
{
    ParameterMapping* m = find(id);
    if (!m)
        return 0.0f;
    m->setFromValue(m->displayDefault, true);
    return m->currentPosition;
}
