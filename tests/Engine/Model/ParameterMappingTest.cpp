/*
 * Checks the conversion between a control position from 0 to 1 and a parameter's value, in both
 * directions, and the text shown for it. The tests build a mapping from a table row or configure
 * one by hand, set its position and read the value or text, or go back from a value to a position.
 * The last test works through AutomationParameterTable, which finds the mapping by parameter id
 * and passes values through where there is none.
 */
#include "Engine/Model/ParameterMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Returns its own copy, set up by initDefaults and then by the row's curve and range, so a test
// can move the position freely.
ParameterMapping mappingOfRow(int id)
{
    ParameterMapping m;
    m.initDefaults();
    const ParameterInfo& row = parameterInfo(id);
    m.configure(row.curve, row.low, row.high, row.curveParameter, row.displayDefault);
    return m;
}

std::string textAt(ParameterMapping m, float position)
{
    // Filled beforehand so that a formatValue call that writes nothing can be told from one that
    // writes an empty text.
    char text[32] = "unchanged";
    m.currentPosition = position;
    m.formatValue(text, sizeof text);
    return text;
}

} // namespace

TEST(ParameterMappingTest, TableHasTheLabelledRowsOnly)
{
    int labelled = 0;
    for (int id = 0; id < kNumParameterInfoRows; ++id)
        labelled += parameterInfo(id).label != nullptr;
    EXPECT_EQ(labelled, 106);
    // An id outside the table still gets a row, one with a null label, so callers test the label.
    EXPECT_EQ(parameterInfo(-1).label, nullptr);
    EXPECT_EQ(parameterInfo(164).label, nullptr);
    EXPECT_STREQ(parameterInfo(116).label, "Volume");
    EXPECT_EQ(parameterInfo(17).label, nullptr);
}

TEST(ParameterMappingTest, UnconfiguredAndSilentCurvesMapToZero)
{
    ParameterMapping m;
    m.initDefaults();
    EXPECT_EQ(m.mappedValue(), 0.0f);
    // These two curves give 0 at each position tried, even with a range of 0 to 1.
    for (int curve : {7, 8}) {
        m.configure(curve, 0, 1, 0, 0);
        for (float n : {0.0f, 0.3f, 1.0f}) {
            m.currentPosition = n;
            EXPECT_EQ(m.mappedValue(), 0.0f);
        }
    }
}

TEST(ParameterMappingTest, CurvesMapBothWays)
{
    struct Case {
        int id;
        float position;
        float value;
    };
    // Each case is read forwards and then backwards: for row 32, position 0.5 gives 1.0, and 1.0
    // must lead back to 0.5. Row 66 falls, so its top position holds the smallest value.
    const Case cases[] = {
        {32, 0.0f, 0.0f},   {32, 0.5f, 1.0f},  {32, 1.0f, 8.0f},        // speed curve
        {152, 0.0f, -1.0f}, {152, 0.5f, 0.0f}, {152, 1.0f, 1.0f},       // flat centre
        {66, 0.0f, 1.0f},   {66, 1.0f, 0.04f},                          // falling log
        {126, 0.5f, 0.125f},                                            // n cubed
        {116, 0.5f, 0.5f},                                              // volume default
        {117, 0.25f, 0.25f},                                            // pan raw
    };
    for (const Case& c : cases) {
        ParameterMapping m = mappingOfRow(c.id);
        m.currentPosition = c.position;
        EXPECT_NEAR(m.mappedValue(), c.value, 1e-4f) << c.id << " at " << c.position;
        // Starts as true so that a call which leaves the flag alone fails the check for positions
        // between the ends.
        bool clamped = true;
        EXPECT_NEAR(m.normalizedOf(c.value, false, clamped), c.position, 1e-4f) << c.id;
        if (c.position > 0.0f && c.position < 1.0f) {
            EXPECT_FALSE(clamped) << c.id;
        }
    }
    ParameterMapping flat = mappingOfRow(152);
    bool clamped = false;
    // The curve is a cube around the centre: the cube root of 0.5 is about 0.794, so -0.5 lies at
    // (1 - 0.794) / 2, about 0.103.
    EXPECT_NEAR(flat.normalizedOf(-0.5f, false, clamped), (1.0f - std::cbrt(0.5f)) / 2.0f, 1e-5f);
    ParameterMapping pan = mappingOfRow(117);
    // With true as the second argument pan is read on a scale of -100 to 100 instead of its raw 0
    // to 1.
    EXPECT_NEAR(pan.normalizedOf(-100, true, clamped), 0.0f, 1e-6f);
    EXPECT_NEAR(pan.normalizedOf(100, true, clamped), 1.0f, 1e-6f);
}

TEST(ParameterMappingTest, OutOfRangeAndNonNumbersClamp)
{
    ParameterMapping cutoff = mappingOfRow(2);
    EXPECT_TRUE(cutoff.setFromValue(1.5f, false));
    EXPECT_EQ(cutoff.currentPosition, 1.0f);
    EXPECT_TRUE(cutoff.setFromValue(-0.5f, false));
    EXPECT_EQ(cutoff.currentPosition, 0.0f);
    EXPECT_FALSE(cutoff.setFromValue(0.5f, false));
    ParameterMapping gain = mappingOfRow(20); // logarithmic in raw units
    EXPECT_TRUE(gain.setFromValue(-1.0f, false));
    EXPECT_EQ(gain.currentPosition, 0.0f);
    // Not-a-number compares false with every bound, so it needs handling of its own to end at 0
    // and count as clamped.
    EXPECT_TRUE(gain.setFromValue(NAN, false));
    EXPECT_EQ(gain.currentPosition, 0.0f);
}

TEST(ParameterMappingTest, ValueTexts)
{
    ParameterMapping lin;
    lin.initDefaults();
    lin.configure(kCurveLinearGain, 0, 0, 0, 0); // scale 1: u = n
    EXPECT_EQ(textAt(lin, 0.5f), "-6.0");
    EXPECT_EQ(textAt(lin, 1.0f), "0.0");
    EXPECT_EQ(textAt(lin, 0.0f), "-oo");
    ParameterMapping cubic;
    cubic.initDefaults();
    cubic.configure(kCurveCubicGain, 0, 0, 0, 0);
    // 0.5 cubed is 0.125, three halvings, hence three times the -6.0 of the linear curve.
    EXPECT_EQ(textAt(cubic, 0.5f), "-18.0");
    ParameterMapping pan = mappingOfRow(117);
    EXPECT_EQ(textAt(pan, 0.5f), "[c]");
    EXPECT_EQ(textAt(pan, 0.0f), "100 l");
    // Halfway between the left end and the centre, so 50 of 100.
    EXPECT_EQ(textAt(pan, 0.25f), "50 l");
    EXPECT_EQ(textAt(pan, 1.0f), "100 r");
    ParameterMapping hz;
    hz.initDefaults();
    hz.configure(kCurveLinear, 0, 10000, 0, 0);
    // 0.044 of 10000 is 440, shown in full; 2500 below is shortened to 2.5k, and the leading
    // blanks are part of the text.
    EXPECT_EQ(textAt(hz, 0.044f), "440.0");
    EXPECT_EQ(textAt(hz, 0.25f), "  2.5k");
    ParameterMapping ms;
    ms.initDefaults();
    ms.configure(kCurveLogShift, 0.25f, 2000, 0, 0);
    ms.setFromValue(0.5f, false);
    EXPECT_EQ(textAt(ms, ms.currentPosition), " 0.50");
    ms.setFromValue(30.0f, false);
    EXPECT_EQ(textAt(ms, ms.currentPosition), " 30.0");
    ms.setFromValue(1500.0f, false);
    EXPECT_EQ(textAt(ms, ms.currentPosition), "  1.5k");
    // Position 0.5 is speed 1.0, which is shown as a percentage.
    EXPECT_EQ(textAt(mappingOfRow(32), 0.5f), "100.00");
    ParameterMapping none;
    none.initDefaults();
    EXPECT_EQ(textAt(none, 0.5f), "unchanged");
}

TEST(AutomationParameterTableTest, ConvertsThroughItsMappingsOrPassesThrough)
{
    AutomationParameterTable table;
    EXPECT_NEAR(table.setValue(116, 0.5f), 0.5f, 1e-6f);
    EXPECT_EQ(table.mapping(116)->currentPosition, 0.5f);
    // Ids without a mapping, a negative one included, hand the number back as it came.
    for (int id : {0, 17, 164, -3})
        EXPECT_EQ(table.setValue(id, 0.7f), 0.7f) << id;
    EXPECT_EQ(table.setValue(116, 2.0f), table.setValue(116, 1.0f));
    EXPECT_NEAR(table.defaultValue(116), 0.5f, 1e-5f);
    EXPECT_EQ(table.defaultValue(17), 0.0f);
    EXPECT_EQ(table.normalizedOf(200, 3.5f, false), 3.5f);
    EXPECT_STREQ(table.valueText(17, 1.0f), "-");
    const char* a = table.valueText(116, 0.5f);
    const char* b = table.valueText(2, 0.5f);
    // This compares addresses: both calls return the same buffer, so a caller must copy a text
    // before asking for the next.
    EXPECT_EQ(a, b);
    EXPECT_STREQ(b, "  0.5");
}
