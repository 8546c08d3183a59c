// SPDX-License-Identifier: MIT
#include "SourceSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

// One text holds every line form, and the result is compared whole, so a lost entry, an extra one
// or a change of order fails the test.
TEST(SourceSettings, TheFileReadLineByLine)
{
    // The text opens with the three bytes of a UTF-8 byte order mark, which must not hide the
    // comment sign after them. The last line has neither a value nor a line end and must still
    // count as a setting.
    const SettingsFileText parsed = ParseSettingsFile("\xEF\xBB\xBF# my board\n"
                                                      "DSO_SERIAL_PORT=/dev/serial/by-id/usb-Arduino # the Uno\n"
                                                      "  DSO_SERIAL_BAUD = 9600  \r\n"
                                                      "\n"
                                                      "export DSO_SOUND_CHANNEL=\"front-right\"\n"
                                                      "DSO_SERIAL_PROT=COM3\n"
                                                      "just words\n"
                                                      "DSO_SERIAL_SCALE=");
    // Expected in file order. The trailing comment, the spaces around name and value, the carriage
    // return, the word export and the quotes are all gone, and an empty value is kept as an empty
    // string.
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
    // Spaces around a number are fine, but the whole text has to be one number, so "1 2" fails.
    // The C library's strtod would take "nan", "inf" and "0x10", so refusing them needs checks of
    // its own.
    const Case cases[] = {{"4.888", true, 4.888}, {" 12 ", true, 12},  {"+3", true, 3},    {"-1e-3", true, -0.001},
                          {"4,888", false, 0},    {"", false, 0},      {"nan", false, 0},  {"inf", false, 0},
                          {"1 2", false, 0},      {"0x10", false, 0}};
    for (const Case& c : cases) {
        double value = 0.0;
        EXPECT_EQ(ParseSettingNumber(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

// A settings file that is there but cannot be used is said, with why, and
// none of it is used (not the first megabyte of it, cut off in a line).
TEST(SourceSettings, AFileThatCannotBeUsedSaysWhy)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("scope-settings-" + std::to_string(std::rand()));
    fs::create_directories(folder / "a-folder");
    // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
    // file is read. Binary mode keeps the line end a single byte on Windows, which the exact
    // comparison below relies on.
    std::ofstream(folder / "fine.conf", std::ios::binary) << "DSO_SERIAL_BAUD=9600\n";
    std::ofstream(folder / "huge.conf", std::ios::binary) << std::string(1u << 20, '#') << "\nDSO_SERIAL_BAUD=9600\n";
    std::ofstream(folder / "a-file") << "";
    struct Case
    {
        fs::path path;
        bool read;
        const char* problem; // the start of what is said; "" for nothing
    };
    // An absent file is not read either, but it is no problem to report: having no settings file
    // is normal.
    std::vector<Case> cases = {{folder / "fine.conf", true, ""},
                               {folder / "absent.conf", false, ""},
                               {folder / "a-folder", false, "is a folder, not a file"},
                               {folder / "huge.conf", false, "is larger than 1 MB"}};
#ifndef _WIN32
    // Here a plain file stands where a folder is needed, so opening fails with another error than
    // for an absent file and has to be reported.
    cases.push_back({folder / "a-file" / "sources.conf", false, "cannot be read (Not a directory)"});
    if (geteuid() != 0) { // root reads any file
        std::ofstream(folder / "private.conf") << "DSO_SERIAL_BAUD=9600\n";
        fs::permissions(folder / "private.conf", fs::perms::none);
        cases.push_back({folder / "private.conf", false, "cannot be read (Permission denied)"});
    }
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Starts non-empty so that the last check shows the text is cleared when reading fails.
        std::string text = "left over", problem;
        EXPECT_EQ(ReadSettingsFile(c.path.string(), text, problem), c.read);
        EXPECT_EQ(problem.substr(0, std::strlen(c.problem)), c.problem) << problem;
        // The prefix check above passes for any message when the expected start is "", so this one
        // makes sure that silence was really silence.
        EXPECT_EQ(problem.empty(), *c.problem == '\0') << problem;
        EXPECT_EQ(text, c.read ? "DSO_SERIAL_BAUD=9600\n" : "");
    }
    fs::remove_all(folder);
}
