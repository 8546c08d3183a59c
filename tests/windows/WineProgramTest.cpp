// The Windows program under Wine, started as a Windows user starts it from
// the unpacked zip: its window, a live trace on an exact graticule, a close
// that ends it with 0; and another Digital_Oscilloscope.dll put beside it in
// the stand-in's place.
// gtest before any X11 header: X11 defines macros such as None and Bool.
#include <gtest/gtest.h>

#include "E2eSupport.h"

#include <X11/Xutil.h>

#include <filesystem>

namespace
{
namespace fs = std::filesystem;

// A folder with the program and a signal library, as a user unpacks it.
class ProgramFolder
{
public:
    explicit ProgramFolder(const std::string& library)
    {
        char path[] = "/tmp/scope-windows-XXXXXX";
        m_path = mkdtemp(path);
        fs::copy_file(fs::path(OSC_WINDOWS_BIN) / "oscilloscope.exe", m_path / "oscilloscope.exe");
        fs::copy_file(library, m_path / "Digital_Oscilloscope.dll");
    }
    ~ProgramFolder() { fs::remove_all(m_path); }
    std::string Program() const { return (m_path / "oscilloscope.exe").string(); }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

// Wine shows the Unix file system to Windows programs as drive Z:.
std::string WindowsPath(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

using Rgb = std::vector<std::uint8_t>;

bool IsGreen(const std::uint8_t* p)
{
    return p[0] == 0 && p[1] == 255 && p[2] == 0;
}
bool IsBlack(const std::uint8_t* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// Where the panel lies in the window's X picture (Wine draws the title bar
// and frame itself, so the client area's offset is not known beforehand):
// the one place where every graticule dot is green and every pixel of the
// 400 x 200 rectangle pure black or green.
bool FindPanel(const Rgb& rgb, int width, int height, int& panelX, int& panelY)
{
    auto at = [&](int x, int y) { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; };
    for (int oy = 0; oy + kPanelHeight <= height; ++oy)
        for (int ox = 0; ox + kPanelWidth <= width; ++ox) {
            bool dots = true;
            for (int y = 0; y < kPanelHeight && dots; y += 5)
                for (int x = 0; x < kPanelWidth && dots; x += 5)
                    dots = !GraticuleDot(x, y) || IsGreen(at(ox + x, oy + y));
            if (!dots)
                continue;
            bool pure = true;
            for (int y = 0; y < kPanelHeight && pure; ++y)
                for (int x = 0; x < kPanelWidth && pure; ++x)
                    pure = IsGreen(at(ox + x, oy + y)) || IsBlack(at(ox + x, oy + y));
            if (pure) {
                panelX = ox;
                panelY = oy;
                return true;
            }
        }
    return false;
}

// The program under Wine and its window.
struct WineScope
{
    WineScope(const ProgramFolder& folder, const std::vector<std::pair<std::string, std::string>>& env)
        : process({folder.Program()}, env, false)
    {
        // The first start in a prefix loads more of Wine: allow for it.
        window = x.WaitForWindow(process.Pid(), "Oscilloscope", 60000);
        XWindowAttributes attributes{};
        if (window && XGetWindowAttributes(x.Raw(), window, &attributes)) {
            width = attributes.width;
            height = attributes.height;
        }
    }

    Rgb GrabWindow() { return x.Grab(window, 0, 0, width, height); }

    // Finds the panel once it is painted; false if it never shows.
    bool LocatePanel(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            if (FindPanel(GrabWindow(), width, height, panelX, panelY))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    Rgb GrabPanel() { return x.Grab(window, panelX, panelY, kPanelWidth, kPanelHeight); }

    XDisplay x;
    ScopeProcess process;
    Window window = 0;
    int width = 0, height = 0;
    int panelX = 0, panelY = 0;
};

unsigned long CountIn(const std::string& path)
{
    std::ifstream in(path);
    unsigned long count = 0;
    in >> count;
    return count;
}

} // namespace

TEST(WindowsProgram, StandInShowsALiveTraceAndClosesWithZero)
{
    ProgramFolder folder(fs::path(OSC_WINDOWS_BIN) / "Digital_Oscilloscope.dll");
    const std::string stats = folder.File("stats.txt");
    WineScope scope(folder, {{"DSO_STATS", WindowsPath(stats)}});
    ASSERT_NE(scope.window, 0u) << "no window \"Oscilloscope\"";
    EXPECT_GE(scope.width, 771);
    EXPECT_GE(scope.height, 352);
    ASSERT_TRUE(scope.LocatePanel(20000)) << "no panel with the graticule and pure black and green pixels";

    // The stand-in's 40 mV sine crosses the screen: nearly every column has
    // a green pixel off the graticule, and new records keep coming.
    const unsigned long before = CountIn(stats);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Rgb panel = scope.GrabPanel();
    ASSERT_EQ(FirstDifference(panel, [&](int x, int y) {
                  const std::uint8_t* p = &panel[(static_cast<std::size_t>(y) * kPanelWidth + x) * 3];
                  return IsGreen(p) || GraticuleDot(x, y);
              }),
              "")
        << "not pure black and green, or a graticule dot missing";
    int tracedColumns = 0;
    for (int x = 0; x < kPanelWidth; ++x) {
        bool traced = false;
        for (int y = 0; y < kPanelHeight && !traced; ++y)
            traced = !GraticuleDot(x, y) && IsGreen(&panel[(static_cast<std::size_t>(y) * kPanelWidth + x) * 3]);
        tracedColumns += traced;
    }
    EXPECT_GE(tracedColumns, 390);
    EXPECT_GT(CountIn(stats), before + 10) << "the sweeps stand still";

    ExpectCloseHidesAtOnceAndExitsZero(scope.x, scope.process, scope.window);
}

TEST(WindowsProgram, AnotherLibraryInTheStandInsPlaceDrawsItsSamplesExactly)
{
    ProgramFolder folder(OSC_WINDOWS_TEST_SIGNAL);
    WineScope scope(folder, {{"TESTSIG_COUNT", "1000"}, {"TESTSIG_VALUES", "0.025"}});
    ASSERT_NE(scope.window, 0u) << "no window \"Oscilloscope\"";
    ASSERT_TRUE(scope.LocatePanel(20000));
    // 25 mV at the default 0.5 mV per pixel: row 50, columns 0 to 398 (the
    // last end point is not drawn), over the graticule.
    std::string difference;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        difference = FirstDifference(scope.GrabPanel(),
                                     [](int x, int y) { return (y == 50 && x <= 398) || GraticuleDot(x, y); });
    } while (!difference.empty() && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(difference, "");

    ExpectCloseHidesAtOnceAndExitsZero(scope.x, scope.process, scope.window);
}
