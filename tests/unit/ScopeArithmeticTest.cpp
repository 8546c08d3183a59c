// SPDX-License-Identifier: MIT
#include "ScopeArithmetic.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace
{
// Applies RewriteEntry to a whole list of typed numbers, as the unit switch test needs. The tests
// below check parsing, unit conversion, cursor readouts and the zero line, and each runs once per
// locale: the fixture sets the locale before a test and puts "C" back after it. Numbers must read
// and print with a decimal point in both.
std::vector<std::string> Rewrite(std::vector<std::string> entries, double factor)
{
    for (std::string& entry : entries)
        entry = RewriteEntry(entry, factor);
    return entries;
}

// Runs the checks once in the C locale and once in one with a decimal comma.
class ScopeArithmetic : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        // setlocale returns null for a locale the machine lacks. Skipping in SetUp keeps the test
        // body from running under the wrong locale.
        if (!std::setlocale(LC_ALL, GetParam()))
            GTEST_SKIP() << "locale " << GetParam() << " is not installed";
    }
    // The locale belongs to the whole process, so without this a decimal comma would carry over
    // into later tests.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};
} // namespace

TEST_P(ScopeArithmetic, UnitSwitchesRewriteEntriesExactlyThereAndBack)
{
    const std::vector<std::string> millivolts{"50", "100", "500"}, volts{"0.05", "0.1", "0.5"};
    const std::vector<std::string> milliseconds{"1", "5", "25", "125", "250"},
        seconds{"0.001", "0.005", "0.025", "0.125", "0.25"};
    std::vector<std::string> v = millivolts, t = milliseconds;
    // The second round starts from the texts the first one produced, so a rounding error that
    // crept into an entry, such as "25" to "0.025" and back, would show.
    for (int round = 0; round < 2; ++round) {
        v = Rewrite(v, 0.001);
        t = Rewrite(t, 0.001);
        EXPECT_EQ(v, volts);
        EXPECT_EQ(t, seconds);
        v = Rewrite(v, 1000);
        t = Rewrite(t, 1000);
        EXPECT_EQ(v, millivolts);
        EXPECT_EQ(t, milliseconds);
    }
    // Text that is not a number comes back unchanged.
    EXPECT_EQ(RewriteEntry("not a number", 1000), "not a number");
}

TEST_P(ScopeArithmetic, EntryValuesInBaseUnits)
{
    struct Case
    {
        const char* text;
        int unit;
        double value;
    };
    // Unit 1 stands for thousandths and unit 0 for the base unit, so "50" with unit 1 is 0.05.
    const Case cases[] = {{"50", 1, 0.05},     {"100", 1, 0.1},    {"500", 1, 0.5},  {"0.5", 0, 0.5},
                          {"25", 1, 0.025},    {"0.25", 0, 0.25},  {"1", 1, 0.001},  {"0.001", 0, 0.001}};
    for (const Case& c : cases) {
        double entry = 0.0;
        ASSERT_TRUE(ParseNumber(c.text, entry)) << c.text;
        EXPECT_DOUBLE_EQ(EntryValue(entry, c.unit), c.value) << c.text;
    }
    // A refused text must leave the caller's value alone. "0,5" is refused even where the locale
    // has a decimal comma.
    double untouched = 7.0;
    EXPECT_FALSE(ParseNumber("0,5", untouched));
    EXPECT_FALSE(ParseNumber("", untouched));
    EXPECT_FALSE(ParseNumber("5x", untouched));
    EXPECT_EQ(untouched, 7.0);
}

TEST_P(ScopeArithmetic, CursorReadoutsAndTheirTexts)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // The time base spans the full width: pixel 200 of 400 at 0.001 s is 0.5 ms. Voltage counts up
    // from the zero line at 50 mV / 200 = 0.25 mV a pixel, so row 60 is 40 pixels above row 100
    // and reads 10, while rows below it read negative.
    const Case cases[] = {
        {CursorMilliseconds(0.001, 400, 0), "0"},
        {CursorMilliseconds(0.001, 400, 200), "0.5"},
        {CursorMilliseconds(0.001, 400, 399), "0.9975"},
        {CursorMilliseconds(0.25, 400, 200), "125"},
        {CursorMilliseconds(0.001, 400, -8), "-0.02"},
        {CursorMillivolts(0.05, 200, 100, 60), "10"},
        {CursorMillivolts(0.05, 200, 100, 100), "0"},
        {CursorMillivolts(0.05, 200, 100, 150), "-12.5"},
        {CursorMillivolts(0.05, 200, 50, 50), "0"},
        {CursorMillivolts(0.05, 200, 50, 100), "-12.5"},
        {1234567.0, "1.23457e+06"},
        {0.00001, "1e-05"},
    };
    // Texts carry at most six significant digits, which is why 1234567 turns into an exponent
    // form.
    for (const Case& c : cases)
        EXPECT_EQ(FormatNumber(c.value), c.text);
}

TEST_P(ScopeArithmetic, ZeroLineMovesFivePixelsPerPositionStep)
{
    // Positive positions move the line up, towards smaller rows: 100 - 10 * 5 = 50. An odd height
    // is halved downwards first, so 201 gives 100 and then 95.
    EXPECT_EQ(ZeroLevelForPosition(200, 0), 100);
    EXPECT_EQ(ZeroLevelForPosition(200, 10), 50);
    EXPECT_EQ(ZeroLevelForPosition(200, -10), 150);
    EXPECT_EQ(ZeroLevelForPosition(201, 0), 100);
    EXPECT_EQ(ZeroLevelForPosition(201, 1), 95);
}

// A locale with a decimal comma, by the platform's name for it.
#ifdef _WIN32
constexpr const char* kDecimalCommaLocale = "German_Germany.1252";
#else
constexpr const char* kDecimalCommaLocale = "de_DE.UTF-8";
#endif
// Each test of the fixture runs once with each of these names as its parameter.
INSTANTIATE_TEST_SUITE_P(Locales, ScopeArithmetic, testing::Values("C", kDecimalCommaLocale));
