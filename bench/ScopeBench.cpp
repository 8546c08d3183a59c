// SPDX-License-Identifier: MIT
// Measures the real program end to end under an X server, from outside:
// sweeps per second (counted by the stand-in library), repaints per second
// (X damage on the window), CPU time of the program and of the X server,
// peak resident memory and the time to the first trace; beside a bare
// thread-and-sleep loop and a bare toolkit window. Prints a Markdown table.
//
//   scope_bench [--seconds 20] [--warmup 2] [--runs 3] [--timebases 1,5,25,125,250]
//               [--xserver-pid PID]   (found from DISPLAY when not given)
//               [--source sound|sigrok|hantek]  another signal library in the
//                                        stand-in's place (hantek: the sigrok
//                                        library on the simulated 6022BE)
//               [--soak MINUTES]      only: resident memory at 1 ms after 1 minute and at the end
//
// CPU per update is the program's and the X server's CPU time per panel
// update; the two floors are the same for a bare wx window and for a plain
// GTK 3 window without wx, each running only the sweep loop's skeleton (a
// thread per sweep, the pause, one repaint request at a time) and
// repainting an unchanging picture (bare_frame --updates, plain_gtk_frame
// --updates); the program's figure is also given as a ratio to each.
// Damage outside the panel counts the rectangles drawn anywhere else in the
// window per update (0: nothing but the panel is redrawn). Wakeups are the
// GUI thread's (its voluntary context switches) and those of all the
// threads that live through the measurement, switched off and on a library
// that delivers nothing.

#include "ProcessCpu.h"
#ifdef OSC_BENCH_HANTEK
#include "SimulatedHantek.h"
#endif
#include "SoundServers.h"
#include "ScopeProcess.h"
#include "XDisplay.h"

#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Voluntary context switches, each a wait that ended, of every thread of
// `pid` now (or of the thread `tid` alone).
std::map<pid_t, unsigned long> Wakeups(pid_t pid, pid_t tid = 0)
{
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    std::vector<pid_t> tasks;
    if (tid) {
        tasks.push_back(tid);
    } else if (DIR* dir = opendir(base.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                tasks.push_back(std::atoi(entry->d_name));
        closedir(dir);
    }
    std::map<pid_t, unsigned long> counts;
    for (const pid_t task : tasks) {
        std::ifstream in(base + "/" + std::to_string(task) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0)
                counts[task] = std::stoul(line.substr(24));
    }
    return counts;
}

// The wakeups between two counts of the threads that lived through both
// (a sweep's thread lives for microseconds: its start is the loop's wakeup).
double WakeupsBetween(const std::map<pid_t, unsigned long>& before, const std::map<pid_t, unsigned long>& after)
{
    double total = 0;
    for (const auto& [task, count] : after)
        if (const auto was = before.find(task); was != before.end() && count >= was->second)
            total += static_cast<double>(count - was->second);
    return total;
}

double PeakRssMb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

unsigned long SweepsCounted(const std::string& path)
{
    std::ifstream in(path);
    unsigned long count = 0;
    in >> count;
    return count;
}

std::string TempPath(const char* stem)
{
    std::string path = std::string("/tmp/") + stem + "-XXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd >= 0)
        close(fd);
    return path;
}

void Sleep(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

int Run(const std::string& command)
{
    return std::system(command.c_str());
}

// Where things are in the window (client coordinates).
constexpr int kPanelX = 40, kPanelY = 60;
constexpr int kTimeBaseChoiceX = 505, kTimeBaseChoiceY = 153;
constexpr int kPowerButtonX = 710, kPowerButtonY = 301;

// Clicks at a point of the window; the pointer stays there (moving it off
// an open list would change the list's highlighted entry).
void ClickAt(XDisplay& x, Window window, int cx, int cy)
{
    int ox = 0, oy = 0;
    x.Origin(window, ox, oy);
    Run("xdotool mousemove " + std::to_string(ox + cx) + " " + std::to_string(oy + cy) + " click 1");
    Sleep(0.3);
}

bool TraceOnScreen(XDisplay& x, Window window)
{
    const std::vector<std::uint8_t> rgb = x.Grab(window, kPanelX, kPanelY, 400, 200);
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int pixel = static_cast<int>(i / 3), px = pixel % 400, py = pixel / 400;
        const bool grid = (px % 5 == 0 && py % 50 == 0) || (px % 50 == 0 && py % 5 == 0);
        if (!grid && rgb[i + 1] == 255)
            return true;
    }
    return false;
}

// Damage (what the program drew) on the window over `seconds`: each
// rectangle reported, sorted into the panel's updates and anything drawn
// outside the panel.
struct Damage
{
    long panel = 0;   // rectangles within the panel
    long outside = 0; // rectangles reaching outside it
};

Damage CountDamage(XDisplay& x, Window window, double seconds)
{
    Damage counted;
    Display* display = x.Raw();
    int eventBase = 0, errorBase = 0;
    if (!XDamageQueryExtension(display, &eventBase, &errorBase))
        return {-1, -1};
    const ::Damage damage = XDamageCreate(display, window, XDamageReportRawRectangles);
    XSync(display, False);
    while (XPending(display)) {
        XEvent skip;
        XNextEvent(display, &skip);
    }
    const auto start = Clock::now();
    const int fd = ConnectionNumber(display);
    while (Since(start) < seconds) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != eventBase + XDamageNotify)
                continue;
            const XRectangle& a = reinterpret_cast<XDamageNotifyEvent&>(event).area;
            const bool inside = a.x >= kPanelX && a.y >= kPanelY && a.x + a.width <= kPanelX + 400 &&
                                a.y + a.height <= kPanelY + 200;
            ++(inside ? counted.panel : counted.outside);
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 2000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    XDamageDestroy(display, damage);
    XSync(display, False);
    return counted;
}

struct Figures
{
    double sweepsPerSecond = 0, repaintsPerSecond = 0, programCpu = 0, serverCpu = 0, peakRssMb = 0,
           firstTraceMs = 0;
    double guiWakeups = 0, allWakeups = 0; // a second
    double outsidePerUpdate = 0; // damage rectangles outside the panel per update
    double MsPerUpdate() const
    {
        return repaintsPerSecond > 0 ? (programCpu + serverCpu) / repaintsPerSecond * 1000.0 : 0.0;
    }
};

// The environment that puts another signal library in the stand-in's place
// (--source); empty for the stand-in, whose sweeps are counted.
std::vector<std::pair<std::string, std::string>> g_sourceEnv;
std::string g_sourceName = "stand-in";

Figures MeasureTimeBase(XDisplay& x, pid_t server, int entry, double seconds, double warmup)
{
    Figures f;
    const std::string stats = TempPath("scope-stats");
    const auto started = Clock::now();
    std::vector<std::pair<std::string, std::string>> env = g_sourceEnv;
    env.emplace_back("DSO_STATS", stats);
    ScopeProcess scope({}, env, false);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    if (!window)
        return f;
    while (!TraceOnScreen(x, window) && Since(started) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    f.firstTraceMs = Since(started) * 1000.0;

    if (entry > 0) { // choose the entry in the time-base list
        ClickAt(x, window, kTimeBaseChoiceX, kTimeBaseChoiceY);
        std::string keys;
        for (int i = 0; i < entry; ++i)
            keys += " Down";
        Run("xdotool key --delay 30" + keys + " Return");
    }
    Run("xdotool mousemove 0 0");
    Sleep(warmup);

    const unsigned long sweeps0 = SweepsCounted(stats);
    const double program0 = CpuSeconds(scope.Pid()), server0 = CpuSeconds(server);
    const auto t0 = Clock::now();
    const Damage damage = CountDamage(x, window, seconds);
    const double elapsed = Since(t0);
    f.sweepsPerSecond = (SweepsCounted(stats) - sweeps0) / elapsed;
    f.programCpu = (CpuSeconds(scope.Pid()) - program0) / elapsed;
    f.serverCpu = (CpuSeconds(server) - server0) / elapsed;
    f.repaintsPerSecond = damage.panel / elapsed;
    f.outsidePerUpdate = damage.panel > 0 ? static_cast<double>(damage.outside) / damage.panel : 0.0;
    f.peakRssMb = PeakRssMb(scope.Pid());

    x.SendDeleteWindow(window);
    int status = 0;
    scope.WaitExit(5000, status);
    std::remove(stats.c_str());
    return f;
}

// Whether process `pid` maps a file under `folder`.
bool MapsFileIn(pid_t pid, const std::string& folder)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(" " + folder + "/") != std::string::npos)
            return true;
    return false;
}

// Switched off with the button, or (`nothing`) on, on a library that
// delivers no samples: what the program costs and how often it wakes when
// nothing changes. `premise` says whether that held: nothing was drawn,
// and with `nothing` the program ran on that library.
Figures MeasureIdle(XDisplay& x, pid_t server, double seconds, bool nothing, std::string& premise)
{
    Figures f;
    premise.clear();
    std::vector<std::pair<std::string, std::string>> env;
    if (nothing)
        env.emplace_back("TESTSIG_NULL_EVERY", "1");
    ScopeProcess scope({}, env, nothing);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    if (!window)
        return f;
    if (!nothing)
        ClickAt(x, window, kPowerButtonX, kPowerButtonY);
    Run("xdotool mousemove 0 0");
    Sleep(std::max(1.0, seconds / 4));
    const double program0 = CpuSeconds(scope.Pid()), server0 = CpuSeconds(server);
    const auto gui0 = Wakeups(scope.Pid(), scope.Pid()), all0 = Wakeups(scope.Pid());
    const auto t0 = Clock::now();
    const Damage damage = CountDamage(x, window, seconds);
    f.repaintsPerSecond = (damage.panel + damage.outside) / seconds;
    const double elapsed = Since(t0);
    if (nothing && !MapsFileIn(scope.Pid(), OSC_TEST_SIGNAL_DIR))
        premise = "the program did not load the test signal library from " OSC_TEST_SIGNAL_DIR;
    else if (damage.panel + damage.outside > 0)
        premise = std::to_string(damage.panel + damage.outside) + " parts of the window were drawn";
    f.guiWakeups = WakeupsBetween(gui0, Wakeups(scope.Pid(), scope.Pid())) / elapsed;
    f.allWakeups = WakeupsBetween(all0, Wakeups(scope.Pid())) / elapsed;
    f.programCpu = (CpuSeconds(scope.Pid()) - program0) / elapsed;
    f.serverCpu = (CpuSeconds(server) - server0) / elapsed;
    f.peakRssMb = PeakRssMb(scope.Pid());
    x.SendDeleteWindow(window);
    int status = 0;
    scope.WaitExit(5000, status);
    return f;
}

double BareLoopRate(double seconds)
{
    FILE* out = popen((std::string(OSC_BARE_LOOP) + " " + std::to_string(seconds)).c_str(), "r");
    double rate = 0;
    if (out) {
        if (std::fscanf(out, "%lf", &rate) != 1)
            rate = 0;
        pclose(out);
    }
    return rate;
}

// The bare toolkit frame: its peak resident memory, and how long after its
// start its window is on the screen (the least a first trace can take).
struct BareFrameFigures
{
    double peakRssMb = 0, shownMs = 0;
};

BareFrameFigures MeasureBareFrame(XDisplay& x, const char* program = OSC_BARE_FRAME, const char* title = "Bare frame")
{
    BareFrameFigures f;
    const auto started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    const Window window = x.WaitForWindow(pid, title, 15000);
    f.shownMs = Since(started) * 1000.0;
    Sleep(1.0);
    f.peakRssMb = window ? PeakRssMb(pid) : 0.0;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return f;
}

// A floor for one update at time base `ms`: a bare window's
// thread-per-sweep loop repainting an unchanging picture (`program`
// --updates, its window titled `title`), program and X server CPU per panel
// update.
double FloorMsPerUpdate(XDisplay& x, pid_t server, const char* program, const char* title, int ms,
                        double seconds, double warmup)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string interval = std::to_string(ms);
        execl(program, program, "--updates", interval.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    double perUpdate = 0.0;
    if (const Window window = x.WaitForWindow(pid, title, 15000)) {
        Sleep(warmup);
        const double program0 = CpuSeconds(pid), server0 = CpuSeconds(server);
        const Damage damage = CountDamage(x, window, seconds);
        const double cpu = CpuSeconds(pid) - program0 + CpuSeconds(server) - server0;
        perUpdate = damage.panel > 0 ? cpu / damage.panel * 1000.0 : 0.0;
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return perUpdate;
}

// The X server of this display, found by its command line (":N").
pid_t FindXServer()
{
    const char* display = std::getenv("DISPLAY");
    if (!display)
        return 0;
    std::string name(display);
    name = name.substr(0, name.find('.', name.find(':')));
    if (name.empty() || name[0] != ':')
        return 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        std::istringstream parts(command);
        for (std::string arg; std::getline(parts, arg, '\0');)
            args.push_back(arg);
        if (args.empty())
            continue;
        const std::string program = args[0].substr(args[0].rfind('/') + 1);
        if ((program == "Xvfb" || program == "Xorg" || program == "X") &&
            std::find(args.begin(), args.end(), name) != args.end()) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

double ResidentMb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 4, "Rss:") == 0)
            return std::stod(line.substr(4)) / 1024.0;
    return 0.0;
}

// Resident memory at the 1 ms time base after one minute and after
// `minutes`: a program that leaks shows it here.
int Soak(XDisplay& x, double minutes)
{
    ScopeProcess scope({}, g_sourceEnv, false);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    if (!window)
        return 1;
    Sleep(60);
    const double atOne = ResidentMb(scope.Pid());
    Sleep(std::max(0.0, minutes * 60 - 60));
    const double atEnd = ResidentMb(scope.Pid());
    std::printf("| Soak at 1 ms | RSS after 1 min | RSS after %.0f min | Growth |\n|---|---|---|---|\n", minutes);
    std::printf("| %s | %.2f MB | %.2f MB | %+.2f MB |\n", g_sourceName.c_str(), atOne,
                atEnd, atEnd - atOne);
    x.SendDeleteWindow(window);
    int status = 0;
    scope.WaitExit(5000, status);
    return 0;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
} // namespace

int main(int argc, char** argv)
{
    pid_t server = 0;
    double seconds = 20, warmup = 2;
    int runs = 3;
    std::vector<int> timeBases{1, 5, 25, 125, 250};
    std::string source;
    double soakMinutes = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--xserver-pid")
            server = std::atoi(value.c_str());
        else if (option == "--seconds")
            seconds = std::atof(value.c_str());
        else if (option == "--warmup")
            warmup = std::atof(value.c_str());
        else if (option == "--runs")
            runs = std::atoi(value.c_str());
        else if (option == "--source")
            source = value;
        else if (option == "--soak")
            soakMinutes = std::atof(value.c_str());
        else if (option == "--timebases") {
            timeBases.clear();
            std::istringstream list(value);
            for (std::string item; std::getline(list, item, ',');)
                timeBases.push_back(std::atoi(item.c_str()));
        }
    }
    if (!server)
        server = FindXServer();
    XDisplay x;
    if (!x || !server) {
        std::fprintf(stderr, "usage: scope_bench [--xserver-pid PID] [...] with DISPLAY set to an X server\n");
        return 2;
    }
    // Another source: the sound input with a private sound server playing a
    // 1 kHz square of 30 mV, or libsigrok's demo device with a 40 mV sine.
    std::unique_ptr<PulseServer> sound;
    std::unique_ptr<Player> player;
#ifdef OSC_BENCH_HANTEK
    std::unique_ptr<SimulatedHantek> hantek;
#endif
    if (!source.empty())
        g_sourceName = source;
    if (source == "sound") {
        sound = std::make_unique<PulseServer>();
        player = std::make_unique<Player>(*sound, SquarePeriod(48, 0.03f, -0.03f));
        g_sourceEnv = sound->ClientEnvironment();
        g_sourceEnv.emplace_back("LD_LIBRARY_PATH", OSC_SOUND_DIR);
    } else if (source == "sigrok") {
        g_sourceEnv = {{"LD_LIBRARY_PATH", OSC_SIGROK_DIR}, {"DSO_SIGROK_AMPLITUDE", "0.04"}};
#ifdef OSC_BENCH_HANTEK
    } else if (source == "hantek") {
        // A 1 kHz square of 35 mV on CH1. libusb reaps the simulated
        // device's transfers every millisecond (a real device's completions
        // wake it when they come), and the simulator's own CPU is not the
        // program's.
        hantek = std::make_unique<SimulatedHantek>();
        if (!hantek->Running() || !hantek->Square(1, 0.035, -0.035, 1000)) {
            std::fprintf(stderr, "scope_bench: the simulated 6022BE did not start\n");
            return 2;
        }
        g_sourceEnv = hantek->Environment();
        g_sourceEnv.emplace_back("LD_LIBRARY_PATH", OSC_SIGROK_DIR);
        g_sourceEnv.emplace_back("DSO_SIGROK_DRIVER", "hantek-6xxx");
#endif
    } else if (!source.empty()) {
        std::fprintf(stderr, "scope_bench: unknown source '%s': sound, sigrok or hantek\n", source.c_str());
        return 2;
    }
    if (soakMinutes > 0)
        return Soak(x, soakMinutes);
    const std::map<int, int> entries{{1, 0}, {5, 1}, {25, 2}, {125, 3}, {250, 4}};
    // The first client of a new X server sometimes keeps the GL libraries
    // that GDK probes at start-up (50 MB more); let a throwaway window take
    // that turn so that it doesn't land on one of the measured runs.
    MeasureBareFrame(x);

    std::printf("| Time base | Sweeps/s | Bare loop/s | Repaints/s | CPU program | CPU X server | CPU per update | "
                "wx floor per update | GTK floor per update | To the wx floor | To the GTK floor | "
                "Damage outside panel | Peak RSS | First trace |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    bool measured = true; // every run saw sweeps and repaints
    const bool standIn = g_sourceEnv.empty();
    for (int tb : timeBases) {
        std::vector<double> sweeps, bare, repaints, program, serverCpu, perUpdate, floor, gtkFloor, outside, rss, first;
        for (int run = 0; run < runs; ++run) {
            const Figures f = MeasureTimeBase(x, server, entries.at(tb), seconds, warmup);
            sweeps.push_back(f.sweepsPerSecond);
            repaints.push_back(f.repaintsPerSecond);
            program.push_back(f.programCpu * 100);
            serverCpu.push_back(f.serverCpu * 100);
            perUpdate.push_back(f.MsPerUpdate());
            outside.push_back(f.outsidePerUpdate);
            rss.push_back(f.peakRssMb);
            first.push_back(f.firstTraceMs);
            measured = measured && (f.sweepsPerSecond > 0 || !standIn) && f.repaintsPerSecond > 0;
            if (tb == 1 && standIn)
                bare.push_back(BareLoopRate(std::min(seconds, 5.0)));
            if (standIn) {
                floor.push_back(FloorMsPerUpdate(x, server, OSC_BARE_FRAME, "Bare frame", tb, seconds, warmup));
                gtkFloor.push_back(
                    FloorMsPerUpdate(x, server, OSC_PLAIN_GTK_FRAME, "Plain GTK frame", tb, seconds, warmup));
            }
        }
        const std::string bareText = bare.empty() ? "" : std::to_string(static_cast<int>(Median(bare) + 0.5));
        const std::string sweepText = standIn ? std::to_string(static_cast<int>(Median(sweeps) + 0.5)) : "";
        // Each floor, and the program's figure as a ratio to it (run by run:
        // the floors were measured beside the program's runs).
        const auto floorTexts = [&](const std::vector<double>& floors, std::string& shown, std::string& ratio) {
            if (floors.empty())
                return;
            std::vector<double> ratios;
            for (std::size_t i = 0; i < floors.size(); ++i)
                if (floors[i] > 0)
                    ratios.push_back(perUpdate[i] / floors[i]);
            char text[32];
            std::snprintf(text, sizeof text, "%.2f ms", Median(floors));
            shown = text;
            std::snprintf(text, sizeof text, "%.2f", Median(ratios));
            ratio = text;
        };
        std::string floorText, floorRatio, gtkText, gtkRatio;
        floorTexts(floor, floorText, floorRatio);
        floorTexts(gtkFloor, gtkText, gtkRatio);
        std::printf("| %d ms | %s | %s | %.0f | %.1f%% | %.1f%% | %.2f ms | %s | %s | %s | %s | %.2f | %.1f MB | %.0f ms |\n",
                    tb, sweepText.c_str(), bareText.c_str(), Median(repaints), Median(program), Median(serverCpu),
                    Median(perUpdate), floorText.c_str(), gtkText.c_str(), floorRatio.c_str(), gtkRatio.c_str(),
                    Median(outside), Median(rss), Median(first));
        std::fflush(stdout);
    }
    if (!standIn)
        return measured ? 0 : 1;
    // The library that delivers nothing is the test signal library, built
    // with the tests; the stand-in would draw all the while.
    const bool nothingBuilt = *OSC_TEST_SIGNAL_DIR != '\0';
    std::vector<double> program, serverCpu, rss, guiWakeups, allWakeups, nothingGui, nothingAll;
    std::string broken; // a premise that did not hold
    for (int run = 0; run < runs; ++run) {
        std::string premise;
        const Figures f = MeasureIdle(x, server, seconds, false, premise);
        if (!premise.empty())
            broken = "switched off, " + premise;
        program.push_back(f.programCpu * 100);
        serverCpu.push_back(f.serverCpu * 100);
        rss.push_back(f.peakRssMb);
        guiWakeups.push_back(f.guiWakeups);
        allWakeups.push_back(f.allWakeups);
        if (!nothingBuilt)
            continue;
        const Figures n = MeasureIdle(x, server, seconds, true, premise);
        if (!premise.empty())
            broken = "on the library that delivers nothing, " + premise;
        nothingGui.push_back(n.guiWakeups);
        nothingAll.push_back(n.allWakeups);
    }
    if (!broken.empty()) {
        std::printf("\nNot measured: %s.\n", broken.c_str());
        return 1;
    }
    std::printf("| off | 0 | | 0 | %.2f%% | %.2f%% | | | | | | | %.1f MB | |\n", Median(program), Median(serverCpu),
                Median(rss));
    std::printf("\nWakeups a second with nothing to show: switched off, the GUI thread %.1f and the whole program "
                "%.1f",
                Median(guiWakeups), Median(allWakeups));
    if (nothingBuilt)
        std::printf("; on a library that delivers nothing (at 1 ms), the GUI thread %.1f and the whole program %.0f "
                    "(the sweep loop's: a request and a pause every millisecond).\n",
                    Median(nothingGui), Median(nothingAll));
    else
        std::printf(". On a library that delivers nothing: not measured, the test signal library is not built "
                    "(configure with -DOSC_BUILD_TESTS=ON).\n");
    std::vector<double> bareRss, bareShown, gtkRss, gtkShown;
    for (int run = 0; run < runs; ++run) {
        const BareFrameFigures f = MeasureBareFrame(x);
        bareRss.push_back(f.peakRssMb);
        bareShown.push_back(f.shownMs);
        const BareFrameFigures g = MeasureBareFrame(x, OSC_PLAIN_GTK_FRAME, "Plain GTK frame");
        gtkRss.push_back(g.peakRssMb);
        gtkShown.push_back(g.shownMs);
    }
    std::printf("\nBare wx frame of the same size: peak RSS %.1f MB, on the screen %.0f ms after its start. "
                "Plain GTK frame: peak RSS %.1f MB, on the screen %.0f ms after its start.\n",
                Median(bareRss), Median(bareShown), Median(gtkRss), Median(gtkShown));
    if (!measured)
        std::fprintf(stderr, "some runs saw no sweep or no repaint\n");
    return measured ? 0 : 1;
}
