// SPDX-License-Identifier: MIT
#include "SourceSettings.h"

#include <gtest/gtest.h>

// Runs the two parsers of the source settings on fixed texts. One settings file goes in whole and
// comes back as name and value pairs in file order, plus a message for each refused line; a table
// of short texts checks the number parser. A refused line doesn't end the parse, since the setting
// after both bad lines is still expected.
TEST(SourceSettings, TheFileReadLineByLine)
{
    // The last line ends without a newline and must count all the same.
    const SettingsFileText parsed = ParseSettingsFile("\xEF\xBB\xBF# my board\n"
                                                      "DSO_SERIAL_PORT=/dev/serial/by-id/usb-Arduino # the Uno\n"
                                                      "  DSO_SERIAL_BAUD = 9600  \r\n"
                                                      "\n"
                                                      "export DSO_SOUND_CHANNEL=\"front-right\"\n"
                                                      "DSO_SERIAL_PROT=COM3\n"
                                                      "just words\n"
                                                      "DSO_SERIAL_SCALE=");
    const std::vector<std::pair<std::string, std::string>> values = {
        {"DSO_SERIAL_PORT", "/dev/serial/by-id/usb-Arduino"},
        {"DSO_SERIAL_BAUD", "9600"},
        {"DSO_SOUND_CHANNEL", "front-right"},
        {"DSO_SERIAL_SCALE", ""}};
    EXPECT_EQ(parsed.values, values);
    const std::vector<std::string> problems = {"line 6: unknown setting 'DSO_SERIAL_PROT'",
                                               "line 7: 'just words' is not NAME=value"};
    EXPECT_EQ(parsed.problems, problems);
}

TEST(SourceSettings, NumbersWithAFullStopOnly)
{
    struct Case
    {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {{"4.888", true, 4.888}, {" 12 ", true, 12},  {"+3", true, 3},    {"-1e-3", true, -0.001},
                          {"4,888", false, 0},    {"", false, 0},      {"nan", false, 0},  {"inf", false, 0},
                          {"1 2", false, 0},      {"0x10", false, 0}};
    for (const Case& c : cases) {
        double value = 0.0;
        EXPECT_EQ(ParseSettingNumber(c.text, value), c.ok) << c.text;
        // What a refused text leaves in value is not checked.
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}
