// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// The DSO_* settings of the signal libraries. Each is read from the
// environment first, then from a settings file that every signal library
// shares, so that a program started from a desktop menu (where the
// environment is out of reach) can be told its port or its input:
//   Linux    $XDG_CONFIG_HOME/oscilloscope/sources.conf (~/.config/...)
//   Windows  %APPDATA%\Oscilloscope\sources.conf
// One NAME=value a line; `#` starts a comment; blank lines are ignored.
// The file is read once, at the first setting asked for; what is wrong in
// it (a line that is not NAME=value, a name no library knows), or that it
// cannot be read at all, is said once (SayNoticeOnce: stderr and the
// desktop).

// Reads the settings file at `path`: true with its text; false with
// `problem` empty when there is no file, or saying why the file there
// cannot be used ("cannot be read (Permission denied)", "is a folder, not a
// file", too large). Such a file is said once, and none of it is used.
bool ReadSettingsFile(const std::string& path, std::string& text, std::string& problem);

// Where the settings file is looked for; empty when there is no home.
std::string SettingsFilePath();

// The value of `name`, or "" when it is set nowhere (or set empty).
std::string SettingText(const char* name);

// A number, read with a full stop as the decimal separator whatever the
// locale; `fallback` when unset. A value that is not entirely a finite
// number is said once and gives `fallback` too.
double SettingNumber(const char* name, double fallback);

// Says `message` once per process, on stderr and the desktop: for a value
// a library refuses ("DSO_SERIAL_BAUD=1200: ...").
void SaySettingProblemOnce(const std::string& message);

// Reading a settings file's text: the values of the known names, in order
// of their lines, and a line for each problem.
struct SettingsFileText
{
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> problems; // "line 3: ..."
};
SettingsFileText ParseSettingsFile(const std::string& text);

// A number as the settings take one; false unless `text` (spaces around it
// allowed) is entirely one finite number.
bool ParseSettingNumber(const std::string& text, double& value);
