// SPDX-License-Identifier: MIT
// The libsigrok source on a benchtop instrument that triggers and delivers
// frames by itself: libsigrok's own rigol-ds driver against a simulated
// DS1054Z on 127.0.0.1, which shows a 1 kHz sine of 40 mV on its channel 1
// at 20 mV/div (8-bit samples, 0.8 mV apart).
#include "InjectedFaults.h"
#include "KeptCapture.h"
#include "SimulatedInstrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double kAmplitude = 0.04;
constexpr double kFrequency = 1000.0;
constexpr double kStep = 0.02 / 25; // volts between two sample values

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A capture of the instrument, stopped at the end of its test.
struct Capture : KeptCapture
{
    explicit Capture(const SimulatedInstrument& instrument) : KeptCapture(Settings(instrument), 1000) {}
    ~Capture() { capture->Stop(3000); }

    static SigrokSettings Settings(const SimulatedInstrument& instrument)
    {
        SigrokSettings s;
        s.driver = "rigol-ds";
        s.conn = instrument.Conn();
        return s;
    }
};

// The instrument's sample at `t` seconds from its trigger point, as its
// 8-bit converter gives it and libsigrok turns it into volts (in float).
float InstrumentSample(double t, double level)
{
    const double crossing = std::asin(level / kAmplitude) / (2 * M_PI * kFrequency);
    const double steps = std::nearbyint(kAmplitude * std::sin(2 * M_PI * kFrequency * (crossing + t)) / kStep);
    return static_cast<float>(steps) * static_cast<float>(kStep);
}

// Whether `r` is what the instrument shows from a rising crossing of
// `level` on, `rate` samples a second: its samples at the times of some
// start near the trigger point (where the converter's steps put the
// crossing), the one before that below the level. Compared in float, as
// the library compares.
bool StartsAtTheCrossing(const std::vector<double>& r, double rate, double level)
{
    const auto flevel = static_cast<float>(level);
    for (int offset = -12; offset <= 12; ++offset) {
        bool same = true;
        for (std::size_t i = 0; i < r.size() && same; ++i)
            same = static_cast<float>(r[i]) == InstrumentSample((static_cast<double>(offset) + i) / rate, level);
        if (same)
            return InstrumentSample((offset - 1.0) / rate, level) < flevel && flevel <= static_cast<float>(r[0]);
    }
    return false;
}

// The last value the instrument was given for a command ("" if none).
std::string LastSet(const SimulatedInstrument& instrument, const std::string& command)
{
    std::string value;
    for (const std::string& line : instrument.Commands())
        if (line.compare(0, command.size() + 1, command + " ") == 0)
            value = line.substr(command.size() + 1);
    return value;
}
} // namespace

TEST(SigrokInstrument, TriggeredRecordsInExactVoltsFollowTheTimeBaseAndThreshold)
{
    SimulatedInstrument instrument;
    ASSERT_TRUE(instrument.Running());
    Capture c(instrument);

    // What the instrument is set to for each time base: the smallest of its
    // timebases whose 12 divisions hold the record after the trigger point,
    // which stands 0.12 division in from the left edge. Records hold one
    // time base at the frame's rate, 100 points a division.
    struct Case
    {
        double timeBase, thresholdMv;
        const char* scale;  // :TIM:SCAL, as libsigrok writes it
        const char* offset; // :TIM:OFFS: the screen's centre 5.88 divisions after the trigger
        const char* level;  // :TRIG:EDGE:LEV
        double rate;
        int count;
    };
    for (const Case& k : {Case{0.001, 0.001, "0.000100000", "0.000588", "0.000", 1e6, 1000},
                          Case{0.005, 20.0, "0.000500000", "0.002940", "0.020", 2e5, 1000},
                          Case{0.025, -15.0, "0.005000000", "0.029400", "-0.015", 2e4, 500},
                          Case{0.125, 0.001, "0.020000000", "0.117600", "0.000", 5e3, 625}}) {
        SCOPED_TRACE(k.timeBase);
        HeldRecord record = c.WaitForRecord(k.timeBase, k.thresholdMv, 15.0);
        ASSERT_NE(record.set, nullptr);
        EXPECT_EQ(LastSet(instrument, ":TIM:SCAL"), k.scale);
        EXPECT_EQ(LastSet(instrument, ":TIM:OFFS"), k.offset);
        EXPECT_EQ(LastSet(instrument, ":TRIG:EDGE:LEV"), k.level);
        EXPECT_EQ(record.set->GetCount(), k.count);
        EXPECT_NEAR(c.capture->Rate(), k.rate, 1.0);
        EXPECT_TRUE(StartsAtTheCrossing(record.Samples(), k.rate, k.thresholdMv * 0.001));
    }
    EXPECT_EQ(LastSet(instrument, ":TRIG:EDGE:SOUR"), "CHAN1");
    EXPECT_EQ(LastSet(instrument, ":TRIG:EDGE:SLOP"), "POS");
    EXPECT_LT(c.slowestCall, 0.1);

    // A level the signal never reaches: the instrument free-runs, and once
    // no frame has triggered for 100 ms its frames show untriggered.
    const auto asked = std::chrono::steady_clock::now();
    HeldRecord untriggered = c.WaitForRecord(0.001, 100.0, 5.0);
    ASSERT_NE(untriggered.set, nullptr);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 0.1);
    EXPECT_EQ(untriggered.set->GetCount(), 1000);
}

TEST(SigrokInstrument, NoRecordIsCutFromAFrameTakenUnderOtherSettings)
{
    SimulatedInstrument instrument;
    Capture c(instrument);
    ASSERT_NE(c.WaitForRecord(0.001, 0.001, 15.0).set, nullptr);
    // Settings change with every request, as fast as the sweeps can ask:
    // every record handed out is one of the settings asked for with it.
    // (Levels on a sample value or between two: at a level half way the
    // simulator's rounding would pick the sample on either side.)
    struct Setting
    {
        double timeBase, thresholdMv, rate;
        int count;
    };
    const Setting settings[] = {{0.001, 0.001, 1e6, 1000}, {0.001, 28.0, 1e6, 1000}, {0.025, 0.001, 2e4, 500}};
    int records = 0;
    const auto start = Clock::now();
    // 8 s of changes, longer on a machine too busy for six records by then
    // (two cores with a build beside gave four): how many frames a second
    // the simulator serves is not what this checks.
    for (int i = 0; Seconds(start) < 8.0 || (records <= 5 && Seconds(start) < 30.0); ++i) {
        const Setting& s = settings[(i / 40) % 3]; // each for a few frames
        HeldRecord record(c.capture->NextRecord(s.timeBase, s.thresholdMv));
        if (record.set) {
            ++records;
            ASSERT_EQ(record.set->GetCount(), s.count) << i;
            ASSERT_TRUE(StartsAtTheCrossing(record.Samples(), s.rate, s.thresholdMv * 0.001)) << i;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(records, 5);
}

TEST(SigrokInstrument, SwitchedOffFrozenOrAbsentItComesBackAndEachFaultIsSaidOnce)
{
    // Absent at the start: looked for again until it answers.
    SimulatedInstrument instrument;
    const int port = instrument.Port();
    instrument.Kill();
    testing::internal::CaptureStderr();
    Capture c(instrument);
    EXPECT_EQ(c.WaitForRecord(0.001, 0.001, 2.0).set, nullptr);
    ASSERT_TRUE(instrument.Start());
    ASSERT_EQ(instrument.Port(), port);
    auto back = Clock::now();
    EXPECT_NE(c.WaitForRecord(0.001, 0.001, 10.0).set, nullptr);
    std::printf("absent at the start: back after %.1f s\n", Seconds(back));

    // Switched off mid-session, and on again.
    instrument.Kill();
    EXPECT_EQ(c.WaitForRecord(0.001, 0.001, 3.0).set, nullptr);
    ASSERT_TRUE(instrument.Start());
    back = Clock::now();
    EXPECT_NE(c.WaitForRecord(0.001, 0.001, 10.0).set, nullptr);
    std::printf("switched off: back after %.1f s\n", Seconds(back));

    // Frozen: it still takes connections but answers nothing.
    instrument.Freeze();
    EXPECT_EQ(c.WaitForRecord(0.001, 0.001, 8.0).set, nullptr);
    instrument.Thaw();
    back = Clock::now();
    EXPECT_NE(c.WaitForRecord(0.001, 0.001, 15.0).set, nullptr);
    std::printf("frozen: back after %.1f s\n", Seconds(back));

    EXPECT_LT(c.slowestCall, 0.1);
    EXPECT_LE(SocketsTo(port), 1); // no connection left behind by the reconnections
    const std::string said = testing::internal::GetCapturedStderr();
    std::printf("%s", said.c_str());
    const auto count = [&](const char* text) {
        std::size_t n = 0;
        for (std::size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("no device found"), 1u);
    EXPECT_EQ(count("closed the connection"), 1u);
    EXPECT_EQ(count("stopped delivering"), 1u);
    EXPECT_EQ(count("delivers again"), 2u);
}

TEST(SigrokInstrument, StopsPromptlyAlsoWhileTheInstrumentIsFrozen)
{
    for (bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "frozen" : "answering");
        SimulatedInstrument instrument;
        Capture c(instrument);
        ASSERT_NE(c.WaitForRecord(0.125, 0.001, 15.0).set, nullptr);
        if (frozen) {
            instrument.Freeze();
            std::this_thread::sleep_for(std::chrono::milliseconds(500)); // inside a read that never ends
        }
        const auto before = Clock::now();
        EXPECT_TRUE(c.capture->Stop(2000));
        EXPECT_LT(Seconds(before), 1.5);
        EXPECT_EQ(SocketsTo(instrument.Port()), 0);
    }
}

TEST(SigrokInstrument, AHostNameThatStopsResolvingClosesNothingElseOfTheProcess)
{
    SimulatedInstrument instrument;
    Capture c(instrument);
    ASSERT_NE(c.WaitForRecord(0.001, 0.001, 15.0).set, nullptr);
    // Switched off, and its name lapses: the library lets its connection
    // go and tries to open the instrument again every second, each time
    // failing at the name. Meanwhile the rest of the process opens files,
    // which take the numbers the library let go: none may be closed.
    InjectedLookups lapsed(Lookups::Fail);
    const int lookups = InjectedLookups::Made();
    instrument.Kill();
    struct Opened
    {
        int fd;
        ino_t inode;
    };
    std::vector<Opened> opened;
    const auto start = Clock::now();
    while (Seconds(start) < 3.5) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        for (int fd : ends) {
            struct stat status;
            fstat(fd, &status);
            opened.push_back({fd, status.st_ino});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(InjectedLookups::Made() - lookups, 2); // it did try
    int lost = 0;
    for (const Opened& o : opened) {
        struct stat status;
        if (fstat(o.fd, &status) != 0 || status.st_ino != o.inode)
            ++lost;
    }
    for (const Opened& o : opened)
        close(o.fd);
    EXPECT_EQ(lost, 0) << "descriptors of another part closed by the library";
}

TEST(SigrokInstrument, AHangingNameLookupOrConnectionIsEndedWithinTheWatchdogsTime)
{
    SilentPort silent;
    ASSERT_TRUE(silent.Ready());
    struct Case
    {
        const char* what;
        std::string conn;
        Lookups lookups;
        std::string why; // said after the conn
    };
    for (const Case& k :
         {Case{"a name lookup with no answer", "tcp-raw/scope.invalid/5555", Lookups::Hang,
               ": the lookup of the name 'scope.invalid' had no answer within 4.5 s"},
          Case{"a connection never answered", "tcp-raw/127.0.0.1/" + std::to_string(silent.Port()), Lookups::Answer,
               "; looking again"}}) {
        SCOPED_TRACE(k.what);
        InjectedLookups lookups(k.lookups);
        SigrokSettings settings;
        settings.driver = "rigol-ds";
        settings.conn = k.conn;
        testing::internal::CaptureStderr();
        KeptCapture c(settings, 1000);
        // Looked for, given up after the watchdog's 5 s, and looked for
        // again; every call still comes back at once.
        EXPECT_EQ(c.WaitForRecord(0.001, 0.001, 7.0).set, nullptr);
        const auto before = Clock::now();
        EXPECT_TRUE(c.capture->Stop(2000));
        EXPECT_LT(Seconds(before), 1.5);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("no device found for the driver 'rigol-ds' at '" + k.conn + "'" + k.why),
                  std::string::npos)
            << said;
        EXPECT_LT(c.slowestCall, 0.1);
    }
}

// A name the system cannot resolve is said as such, not only as a device
// that is not there.
TEST(SigrokInstrument, AHostNameThatDoesNotResolveIsSaidSo)
{
    InjectedLookups unknown(Lookups::Fail);
    SigrokSettings settings;
    settings.driver = "rigol-ds";
    settings.conn = "tcp-raw/scope.invalid/5555";
    testing::internal::CaptureStderr();
    KeptCapture c(settings, 1000);
    EXPECT_EQ(c.WaitForRecord(0.001, 0.001, 1.0).set, nullptr);
    EXPECT_TRUE(c.capture->Stop(2000));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("no device found for the driver 'rigol-ds' at 'tcp-raw/scope.invalid/5555': the name "
                        "'scope.invalid' does not resolve (Name or service not known); looking again"),
              std::string::npos)
        << said;
}

TEST(SigrokInstrument, SwitchedOnAgainUnderAnotherAddressItIsFoundByItsName)
{
    // Its name gets another address while it is off (a new DHCP lease):
    // openings at the old one keep failing until the name is looked up
    // again.
    SimulatedInstrument instrument;
    InjectedLookups::Alias("ds1054z.test", "127.0.0.1");
    SigrokSettings settings = Capture::Settings(instrument);
    settings.conn = "tcp-raw/ds1054z.test/" + std::to_string(instrument.Port());
    KeptCapture c(settings, 1000);
    ASSERT_NE(c.WaitForRecord(0.001, 0.001, 15.0).set, nullptr);
    instrument.Kill();
    instrument.UseHost("127.0.0.2");
    InjectedLookups::Alias("ds1054z.test", "127.0.0.2");
    ASSERT_TRUE(instrument.Start());
    const auto back = Clock::now();
    EXPECT_NE(c.WaitForRecord(0.001, 0.001, 15.0).set, nullptr);
    std::printf("at its new address: back after %.1f s\n", Seconds(back));
    EXPECT_TRUE(c.capture->Stop(2000));
    EXPECT_EQ(SocketsTo(instrument.Port()), 0);
}

TEST(SigrokInstrument, OfANamesAddressesTheOneThatAnswersIsTaken)
{
    // Nothing listens at the first (as at an IPv6 address of an
    // instrument that speaks IPv4 only).
    SimulatedInstrument instrument;
    InjectedLookups::Alias("ds1054z-two.test", "127.0.0.3,127.0.0.1");
    SigrokSettings settings = Capture::Settings(instrument);
    settings.conn = "tcp-raw/ds1054z-two.test/" + std::to_string(instrument.Port());
    KeptCapture c(settings, 1000);
    EXPECT_NE(c.WaitForRecord(0.001, 0.001, 15.0).set, nullptr);
    EXPECT_TRUE(c.capture->Stop(2000));
}
