// SPDX-License-Identifier: MIT
// The installed oscilloscope, as a user gets it: `cmake --install` into a
// temporary root, and the Debian packages built and unpacked there. The
// programs run from there with no environment of ours (no LD_LIBRARY_PATH).
#include <gtest/gtest.h>

#include "DesktopSession.h"
#include "XDisplay.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Fills a temporary root, either with the build's install step or by unpacking the built packages,
// and then runs the same checks on the programs in it. Shell runs the outside tools and hands back
// exit status and text. ExpectInstalledProgramsWork starts each program through RunAndClose, which
// finds its window on the X display, looks for trace pixels, notes which signal library the
// process mapped and asks it to close. The library's path is what proves that the right source was
// loaded.
struct Output
{
    // Stays -1 when the command could not be started or was ended by a signal, which no real exit
    // code (0 to 255) equals.
    int status = -1;
    std::string text; // stdout and stderr
};

Output Shell(const std::string& command)
{
    Output out;
    // The shell applies the appended redirection to the last command of the line, and a pipeline's
    // status is its last command's too.
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            out.text.append(chunk, n);
        const int status = pclose(pipe);
        // pclose() gives a wait status, not an exit code: on Linux, exit code 2 arrives as 512 and
        // is decoded here.
        out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return out;
}

std::string TempRoot()
{
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array.
    char dir[] = "/tmp/scope-install-XXXXXX";
    return mkdtemp(dir) ? dir : "";
}

// Starts a program with only what a desktop session gives every program
// (and `more`, NAME=value).
pid_t StartBare(const std::string& program, const std::vector<std::string>& args = {},
                const std::vector<std::string>& more = {})
{
    std::vector<std::string> env = more;
    for (const char* name : {"DISPLAY", "XAUTHORITY", "HOME", "PATH"})
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a, e;
    for (std::string& s : argv)
        a.push_back(&s[0]);
    a.push_back(nullptr);
    for (std::string& s : env)
        e.push_back(&s[0]);
    e.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    return pid;
}

std::string MappedSignalLibrary(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        // A line of maps ends with the mapped file's path, so the text from the first slash on is
        // the path; mappings without a file have no slash and are passed over.
        const std::size_t at = line.find('/');
        if (at != std::string::npos && line.find("libDigital_Oscilloscope.so") != std::string::npos)
            return line.substr(at);
    }
    return "";
}

bool TraceOnPanel(XDisplay& x, Window window)
{
    const std::vector<std::uint8_t> rgb = x.Grab(window, 40, 60, 400, 200);
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        // Three bytes make a pixel and 400 pixels a row: i = 1215 is pixel 405, so px = 5 and py =
        // 1.
        const int px = static_cast<int>(i / 3) % 400, py = static_cast<int>(i / 3) / 400;
        const bool grid = (px % 5 == 0 && py % 50 == 0) || (px % 50 == 0 && py % 5 == 0);
        if (!grid && rgb[i + 1] == 255)
            return true;
    }
    return false;
}

// Asks the program's window to close and waits up to 5 s for the end: its
// wait status, or -1 when it had to be killed.
int CloseAndWait(XDisplay& x, Window window, pid_t pid)
{
    if (window)
        x.SendDeleteWindow(window);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) != 0)
        return status;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Runs an installed program: its window, the signal library it mapped, and
// whether it showed a trace; then closes it and expects exit status 0.
struct Started
{
    std::string library;
    bool trace = false;
};

Started RunAndClose(XDisplay& x, const std::string& program, const std::vector<std::string>& args = {},
                    bool expectTrace = false)
{
    Started started;
    const pid_t pid = StartBare(program, args);
    const Window window = x.WaitForWindow(pid, "Oscilloscope", 15000);
    EXPECT_NE(window, 0u) << program;
    if (window) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(expectTrace ? 10 : 1);
        while (!(started.trace = TraceOnPanel(x, window)) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        started.library = MappedSignalLibrary(pid);
    }
    const int status = CloseAndWait(x, window, pid);
    if (status == -1)
        ADD_FAILURE() << program << " did not end after its close request";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program << " ended with " << status;
    return started;
}

// The serial source started as its menu entry starts it, in a desktop
// session with a notification service (dunst), its port set in the
// settings file and the board not plugged in: the desktop is told, under
// the source's name and its menu entry.
void ExpectMenuEntrySaysItsFault(XDisplay& x, const std::string& root)
{
    std::ifstream entry(root + "/usr/share/applications/" OSC_APP_ID ".Serial.desktop");
    std::string exec;
    for (std::string line; std::getline(entry, line);)
        if (line.compare(0, 5, "Exec=") == 0)
            exec = line.substr(5);
    ASSERT_EQ(exec, "oscilloscope-source serial");
    const std::string config = TempRoot();
    Shell("mkdir -p " + config + "/oscilloscope");
    const std::string port = "/dev/serial/by-id/usb-Arduino__www.arduino.cc__Uno_Missing-if00";
    std::ofstream(config + "/oscilloscope/sources.conf") << "DSO_SERIAL_PORT=" << port << "\n";
    DesktopSession desktop(DesktopSession::Service::Dunst);
    ASSERT_TRUE(desktop.Ready());
    const pid_t pid = StartBare(root + "/usr/bin/oscilloscope-source", {"serial"},
                                {"DBUS_SESSION_BUS_ADDRESS=" + desktop.Address(), "XDG_CONFIG_HOME=" + config});
    const Window window = x.WaitForWindow(pid, "Oscilloscope", 15000);
    EXPECT_NE(window, 0u);
    DesktopSession::Notice said;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (said.title.empty() && std::chrono::steady_clock::now() < end) {
        for (const DesktopSession::Notice& notice : desktop.Notices())
            if (notice.body.find("No port " + port + " (is the board plugged in?)") != std::string::npos)
                said = notice;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(said.title, "Oscilloscope: serial port") << desktop.Log();
    EXPECT_EQ(said.entry, OSC_APP_ID ".Serial");
    EXPECT_EQ(said.icon, OSC_APP_ID);
    EXPECT_GE(desktop.Displayed(), 1) << "dunst does not show it";
    CloseAndWait(x, window, pid);
    Shell("rm -rf " + config);
}

// Every installed program on every source, from `root`.
void ExpectInstalledProgramsWork(const std::string& root, const std::string& sourcesDir)
{
    XDisplay x;
    ASSERT_TRUE(x);
    const Started plain = RunAndClose(x, root + "/usr/bin/oscilloscope", {}, true);
    EXPECT_TRUE(plain.trace) << "no trace from the stand-in";
    EXPECT_EQ(plain.library, root + sourcesDir + "/simulated/libDigital_Oscilloscope.so");
    for (const char* source : {"simulated", "sound", "sigrok", "serial"}) {
        const Started launched = RunAndClose(x, root + "/usr/bin/oscilloscope-source", {source});
        EXPECT_EQ(launched.library, root + sourcesDir + "/" + source + "/libDigital_Oscilloscope.so");
    }
    ExpectMenuEntrySaysItsFault(x, root);
    const Output unknown = Shell(root + "/usr/bin/oscilloscope-source nosuch");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.text.find("installed: serial sigrok simulated sound"), std::string::npos) << unknown.text;
}
} // namespace

TEST(Install, InstalledTreeRunsWithoutEnvironmentAndItsFilesValidate)
{
    const std::string root = TempRoot();
    const Output install = Shell("DESTDIR=" + root + " cmake --install " + OSC_BUILD_DIR + " --prefix /usr");
    ASSERT_EQ(install.status, 0) << install.text;
    ExpectInstalledProgramsWork(root, "/usr/" OSC_SOURCES_LIBDIR);

    const std::string share = root + "/usr/share/";
    for (const char* entry : {"", ".Sound", ".Sigrok", ".Serial"}) {
        const Output valid = Shell("desktop-file-validate " + share + "applications/" OSC_APP_ID + entry + ".desktop");
        EXPECT_EQ(valid.status, 0) << valid.text;
        EXPECT_EQ(valid.text, "");
    }
    // Without a homepage given to the build, Debian 13's appstreamcli warns
    // that it is missing, and only that.
    const Output metainfo = Shell("appstreamcli validate --no-net " + share + "metainfo/" OSC_APP_ID ".metainfo.xml" +
                                  " | grep -E '^[EW]: ' | grep -v " + (*OSC_HOMEPAGE_URL ? "-e '^$'" : "-e url-homepage-missing"));
    EXPECT_EQ(metainfo.text, "") << "appstreamcli validate --no-net:\n" << metainfo.text;
    EXPECT_TRUE(std::ifstream(share + "icons/hicolor/scalable/apps/" OSC_APP_ID ".svg").good());
    for (const char* page : {"oscilloscope", "oscilloscope-source", "oscilloscope-check-library"}) {
        const std::string path = share + "man/man1/" + page + ".1.gz";
        const Output rendered = Shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l " + path + " >/dev/null");
        EXPECT_EQ(rendered.status, 0) << page;
        EXPECT_EQ(rendered.text, "") << page; // any warning is a fault
    }
    // The user's guide and each source's page, their links to each other
    // found beside them.
    const std::string doc = share + "doc/oscilloscope/";
    const Output links = Shell("cd " + doc + " && grep -ho '](\\([^)#:]*\\)' guide.md stand-in.md sound.md sigrok.md "
                               "serial.md | sed 's/^](//' | sort -u");
    ASSERT_EQ(links.status, 0) << "no guide under " << doc << ": " << links.text;
    std::istringstream linked(links.text);
    for (std::string target; std::getline(linked, target);) // empty: a heading of the same page
        EXPECT_TRUE(target.empty() || std::ifstream(doc + target).good())
            << "the guide's pages link " << target << ", not installed";
    Shell("rm -rf " + root);
}

TEST(Install, DebianPackagesHoldEverythingUnderUsrAndRunUnpacked)
{
    const std::string out = TempRoot();
    const Output built = Shell(std::string("cd ") + OSC_BUILD_DIR + " && cpack -G DEB -B " + out);
    ASSERT_EQ(built.status, 0) << built.text;
    const std::string root = out + "/root";
    const std::regex bareLibrary(R"(^\./usr/lib/([^/]+/)?libDigital_Oscilloscope\.so$)");
    const std::vector<std::pair<std::string, std::vector<std::string>>> packages = {
        {"oscilloscope", {"libwxgtk3.2-1", "libgtk-3-0"}},
        {"oscilloscope-sound", {"oscilloscope", "libpulse0"}},
        {"oscilloscope-sigrok", {"oscilloscope", "libsigrok4"}},
        {"oscilloscope-serial", {"oscilloscope", "libc6"}},
    };
    // What a source needs beside it to show anything: a sound server; what
    // the sigrok library's messages point to.
    const std::map<std::string, std::string> recommended = {
        {"oscilloscope", ""},
        {"oscilloscope-sound", "Recommends: pipewire-pulse | pulseaudio\n"},
        {"oscilloscope-sigrok", "Suggests: sigrok-cli, sigrok-firmware-fx2lafw\n"},
        {"oscilloscope-serial", ""},
    };
    for (const auto& package : packages) {
        const std::string deb = out + "/" + package.first + "_" OSC_VERSION "_amd64.deb";
        const Output files = Shell("dpkg-deb -c " + deb + " | awk '{print $6}'");
        ASSERT_EQ(files.status, 0) << files.text;
        std::istringstream list(files.text);
        int count = 0;
        for (std::string path; std::getline(list, path); ++count) {
            EXPECT_EQ(path.compare(0, 6, "./usr/"), 0) << deb << ": " << path;
            EXPECT_FALSE(std::regex_match(path, bareLibrary)) << deb << ": " << path;
        }
        EXPECT_GT(count, 2) << deb;
        const Output depends = Shell("dpkg-deb -f " + deb + " Depends");
        for (const std::string& needed : package.second)
            EXPECT_NE(depends.text.find(needed), std::string::npos) << deb << " depends on: " << depends.text;
        const Output wanted = Shell("dpkg-deb -f " + deb + " Recommends Suggests");
        EXPECT_EQ(wanted.text, recommended.at(package.first)) << deb;
        ASSERT_EQ(Shell("dpkg-deb -x " + deb + " " + root).status, 0);
    }
    ExpectInstalledProgramsWork(root, "/usr/" OSC_SOURCES_LIBDIR);

    // Debian's own checker: no error and no warning (a tag overridden on
    // purpose is listed with its reason in docs/install.md).
    // Without a homepage given to the build, Debian 13's lintian passes on
    // appstreamcli's warning that it is missing (which the metainfo's own
    // check accepts alone) as appstream-metadata-validation-failed.
    const std::string homepageMissing = "W: oscilloscope: appstream-metadata-validation-failed";
    const Output lintian = Shell("lintian --fail-on error,warning " + out + "/*.deb");
    std::string tags; // what lintian says but its note that it runs as root
    std::istringstream said(lintian.text);
    bool homepage = false;
    for (std::string line; std::getline(said, line);) {
        if (line.find("root privileges") != std::string::npos)
            continue;
        if (!*OSC_HOMEPAGE_URL && line.compare(0, homepageMissing.size(), homepageMissing) == 0)
            homepage = true;
        else
            tags += line + "\n";
    }
    EXPECT_TRUE(lintian.status == 0 || (homepage && tags.empty())) << tags;
    EXPECT_EQ(tags, "");
    // Each package says its licence and history.
    for (const auto& package : packages) {
        const std::string doc = root + "/usr/share/doc/" + package.first + "/";
        EXPECT_TRUE(std::ifstream(doc + "copyright").good()) << package.first;
        const Output changelog = Shell("zcat " + doc + "changelog.gz | head -1");
        EXPECT_EQ(changelog.text, "oscilloscope (" OSC_VERSION ") unstable; urgency=medium\n") << package.first;
    }
    Shell("rm -rf " + out);
}
