// SPDX-License-Identifier: MIT
#include "SourceSettings.h"

#include "SourceVoice.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace
{
// Every setting some signal library of ours reads: a name outside this list
// in the shared file is a typing error worth saying.
const char* const kKnownNames[] = {
    // the simulated instrument
    "DSO_WAVEFORM", "DSO_FREQUENCY", "DSO_AMPLITUDE", "DSO_NOISE", "DSO_STATS",
    // the sound input
    "DSO_SOUND_SOURCE", "DSO_SOUND_CHANNEL", "DSO_SOUND_FULLSCALE",
    // libsigrok devices
    "DSO_SIGROK_DRIVER", "DSO_SIGROK_CONN", "DSO_SIGROK_CHANNEL", "DSO_SIGROK_PATTERN", "DSO_SIGROK_AMPLITUDE",
    // a serial port
    "DSO_SERIAL_PORT", "DSO_SERIAL_BAUD", "DSO_SERIAL_FORMAT", "DSO_SERIAL_CHANNELS", "DSO_SERIAL_SYNC",
    "DSO_SERIAL_CHANNEL", "DSO_SERIAL_SCALE", "DSO_SERIAL_OFFSET", "DSO_SERIAL_RATE",
    // every library: whether faults go to the desktop too
    "DSO_NOTIFY"};

// The carriage return is among the trimmed characters so that a file with Windows line ends leaves
// none on its values.
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The comparison is exact, so a known name in lower case counts as unknown.
bool Known(const std::string& name)
{
    return std::any_of(std::begin(kKnownNames), std::end(kKnownNames),
                       [&](const char* known) { return name == known; });
}

// The file's values, read once; every problem said once.
class SharedSettings
{
public:
    // The file is read on the first call, whichever thread makes it; later edits to it are not
    // seen while the program runs.
    static SharedSettings& Get()
    {
        static SharedSettings* settings = new SharedSettings; // never destroyed: threads may ask at exit
        return *settings;
    }

    // Needs no lock, because the values no longer change once the constructor is done. An empty
    // result means either no such line or an empty value.
    std::string FromFile(const std::string& name)
    {
        for (const auto& value : m_file.values)
            if (value.first == name)
                return value.second; // the last line wins: see below
        return "";
    }

    void SayOnce(const std::string& message) { SayNoticeOnce(message); }

private:
    SharedSettings() : m_path(SettingsFilePath())
    {
        std::string text, problem;
        if (!m_path.empty() && !ReadSettingsFile(m_path, text, problem) && !problem.empty())
            SayOnce("settings file " + m_path + " " + problem + "; none of its settings are used");
        m_file = ParseSettingsFile(text);
        // A name given twice: the later line counts, as in a shell.
        std::reverse(m_file.values.begin(), m_file.values.end());
        for (const auto& problem : m_file.problems)
            SayOnce("settings file " + m_path + ", " + problem);
    }

    const std::string m_path;
    SettingsFileText m_file;
};
} // namespace

bool ReadSettingsFile(const std::string& path, std::string& text, std::string& problem)
{
    text.clear();
    problem.clear();
#ifdef _WIN32
    const int wide = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring widePath(static_cast<std::size_t>(std::max(wide, 1)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &widePath[0], wide);
    struct _stat64 status;
    const bool exists = _wstat64(widePath.c_str(), &status) == 0;
#else
    struct stat status;
    const bool exists = stat(path.c_str(), &status) == 0;
#endif
    if (!exists && errno == ENOENT)
        return false; // no file: nothing to say
    if (exists && (status.st_mode & S_IFMT) == S_IFDIR) {
        problem = "is a folder, not a file";
        return false;
    }
#ifdef _WIN32
    std::FILE* file = _wfopen(widePath.c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (!file) {
        problem = std::string("cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    // A settings file is a few lines: one over 1 MB is not one, and half of
    // it, cut off in a line, would be worse than none.
    constexpr std::size_t kLargest = 1u << 20;
    char buffer[4096];
    for (std::size_t got; text.size() <= kLargest && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed)
        problem = std::string("cannot be read (") + std::strerror(error) + ")";
    else if (text.size() > kLargest)
        problem = "is larger than 1 MB, too large for a settings file";
    if (!problem.empty()) {
        text.clear();
        return false;
    }
    return true;
}

// An empty path means that no base folder is known; the shared settings then read no file and hold
// no values.
std::string SettingsFilePath()
{
#ifdef _WIN32
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (!appData || !*appData)
        return "";
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, appData, -1, nullptr, 0, nullptr, nullptr);
    std::string folder(static_cast<std::size_t>(std::max(bytes, 1)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, appData, -1, &folder[0], bytes, nullptr, nullptr);
    // The converted text includes its terminating null. Left in, it would end the path at the
    // folder for anyone reading it through c_str().
    folder.resize(std::strlen(folder.c_str()));
    return folder + "\\Oscilloscope\\sources.conf";
#else
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME.
    if (config && *config == '/')
        return std::string(config) + "/oscilloscope/sources.conf";
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return "";
    return std::string(home) + "/.config/oscilloscope/sources.conf";
#endif
}

// Bad lines are reported in `problems` and skipped, so one mistake does not cost the other
// settings. A name given twice stays in `values` twice, in file order.
SettingsFileText ParseSettingsFile(const std::string& text)
{
    SettingsFileText parsed;
    std::size_t lineNumber = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        // Counted before blank and comment lines are skipped, so that the number matches what an
        // editor shows.
        ++lineNumber;
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3); // Windows editors start UTF-8 files with a byte-order mark
        // A hash sign starts a comment wherever it stands, even within quotes.
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        line = Trimmed(line);
        if (line.empty())
            continue;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        // The first equals sign divides the line, so a value may contain more of them.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            parsed.problems.push_back(where + "'" + line + "' is not NAME=value");
            continue;
        }
        std::string name = Trimmed(line.substr(0, equals));
        if (name.compare(0, 7, "export ") == 0) // a line copied from a shell script
            name = Trimmed(name.substr(7));
        std::string value = Trimmed(line.substr(equals + 1));
        // Quotes come off after trimming, so blanks inside them survive. The size test keeps a
        // lone quote character from counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!Known(name)) {
            parsed.problems.push_back(where + "unknown setting '" + name + "'");
            continue;
        }
        parsed.values.emplace_back(name, value);
    }
    return parsed;
}

// `value` may be overwritten even when the result is false: "5x" stores 5 before the leftover x is
// noticed.
bool ParseSettingNumber(const std::string& text, double& value)
{
    const std::string number = Trimmed(text);
    const char* first = number.c_str();
    const char* last = first + number.size();
    // from_chars accepts a minus sign but no plus, so a leading plus is stepped over here.
    if (first != last && *first == '+')
        ++first;
    const auto read = std::from_chars(first, last, value);
    return !number.empty() && read.ec == std::errc() && read.ptr == last && std::isfinite(value);
}

// The environment goes before the file; a variable set to nothing counts as unset and lets the
// file's value through.
std::string SettingText(const char* name)
{
    const char* value = std::getenv(name);
    if (value && *value)
        return value;
    return SharedSettings::Get().FromFile(name);
}

// A malformed value in the environment leads to `fallback`, not to the file's value, since
// SettingText has already settled on one text.
double SettingNumber(const char* name, double fallback)
{
    const std::string text = SettingText(name);
    if (text.empty())
        return fallback;
    double value = 0.0;
    if (ParseSettingNumber(text, value))
        return value;
    char shown[32];
    // The shortest form of a double takes at most 24 characters, so the buffer suffices and the
    // error code need not be looked at.
    const auto written = std::to_chars(shown, shown + sizeof shown, fallback); // a full stop in any locale
    SaySettingProblemOnce(std::string(name) + "='" + text + "' is not a number; using " +
                          std::string(shown, written.ptr));
    return fallback;
}

// If this is the first use of the shared settings, the file is read now and its own problems are
// printed before `message`.
void SaySettingProblemOnce(const std::string& message)
{
    SharedSettings::Get().SayOnce(message);
}
