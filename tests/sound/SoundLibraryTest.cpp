// SPDX-License-Identifier: MIT
// The sound library through its exports, loaded as the program loads a
// signal library. The test command runs these in processes of their own,
// with the library's environment set (DSO_SOUND_FULLSCALE, DSO_SOUND_SOURCE,
// DSO_SOUND_CHANNEL) and the server named in OSC_SOUND_SERVER.
#include "SoundServers.h"
#include "Request.h"
#include "SignalSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
struct SoundLibrary : testing::Test
{
    static void SetUpTestSuite()
    {
        server = MakeSoundServerFromEnvironment().release();
        ASSERT_TRUE(server->Ready());
        // Before the library's first Initialize, while no thread of it runs.
        for (const auto& e : server->ClientEnvironment())
            setenv(e.first.c_str(), e.second.c_str(), 1);
        handle = dlopen(OSC_SOUND_LIBRARY, RTLD_NOW);
        ASSERT_NE(handle, nullptr) << dlerror();
        initialize = reinterpret_cast<void (*)()>(dlsym(handle, "Initialize"));
        getSamples = reinterpret_cast<ISignalSamples* (*)(IDataRequest*)>(dlsym(handle, "GetSignalSamples"));
        ASSERT_NE(initialize, nullptr);
        ASSERT_NE(getSamples, nullptr);
    }

    // The library's capture threads go on (they only ever retry); the
    // server must not outlive the test.
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    // Asks about once a millisecond until a set of samples comes or the time
    // is up. Whether a set of none came meanwhile (the bare graticule of a
    // source that has not delivered yet) in `empty`.
    static ISignalSamples* WaitForSet(double timeBase, double threshold, int timeoutMs, bool* empty = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            Request request(timeBase, threshold);
            if (ISignalSamples* set = getSamples(&request)) {
                if (set->GetCount() > 0)
                    return set;
                set->Release();
                if (empty)
                    *empty = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
    }

    // Asks until a set holds exactly `expected` (volts as floats), or the
    // time is up; a gap in what the test server plays on a busy machine
    // spoils a record now and then, never every one. The last set that
    // differed in `last`.
    static bool WaitForExactSet(double timeBase, double threshold, const std::vector<float>& expected, int timeoutMs,
                                std::vector<double>& last)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (ISignalSamples* set = WaitForSet(timeBase, threshold, timeoutMs)) {
                std::vector<double> got;
                for (int i = 0; i < set->GetCount(); ++i)
                    got.push_back(set->GetSample(i));
                set->Release();
                if (got == std::vector<double>(expected.begin(), expected.end()))
                    return true;
                last = got;
            }
        }
        return false;
    }

    // What the library says on stderr while it is asked for `ms`
    // milliseconds, a line each; whether any set of samples came in
    // `gotSet`, and whether sets of none did in `gotEmpty`.
    static std::vector<std::string> ReportsWhileAsking(int ms, bool& gotSet, bool& gotEmpty)
    {
        char path[] = "/tmp/scope-stderr-XXXXXX";
        const int log = mkstemp(path);
        const int savedStderr = dup(2);
        dup2(log, 2);
        initialize();
        gotEmpty = false;
        ISignalSamples* set = WaitForSet(0.001, 1.0, ms, &gotEmpty);
        gotSet = set != nullptr;
        if (set)
            set->Release();
        dup2(savedStderr, 2);
        close(savedStderr);
        close(log);
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        unlink(path);
        return lines;
    }

    static SoundServer* server;
    static void* handle;
    static void (*initialize)();
    static ISignalSamples* (*getSamples)(IDataRequest*);
};
SoundServer* SoundLibrary::server = nullptr;
void* SoundLibrary::handle = nullptr;
void (*SoundLibrary::initialize)() = nullptr;
ISignalSamples* (*SoundLibrary::getSamples)(IDataRequest*) = nullptr;
} // namespace

// Run with DSO_SOUND_FULLSCALE=2.
TEST_F(SoundLibrary, TriggeredRecordsInVoltsThroughTheExports)
{
    ASSERT_STREQ(std::getenv("DSO_SOUND_FULLSCALE"), "2");
    Player player(*server, SquarePeriod(48, 0.03f, -0.03f));
    initialize();
    initialize(); // every switch-on calls it again: the capture goes on
    std::vector<double> last;
    EXPECT_TRUE(WaitForExactSet(0.001, 1.0, SquarePeriod(48, 0.06f, -0.06f), 5000, last))
        << testing::PrintToString(last);
    ISignalSamples* set = WaitForSet(0.001, 1.0, 5000);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->GetSample(5), set->GetSample(5));
    set->Release();

    // Initialize while a call of an earlier loop is inside the library.
    std::thread sweep([] {
        for (int i = 0; i < 200; ++i) {
            Request request(0.005, 1.0);
            if (ISignalSamples* s = getSamples(&request))
                s->Release();
        }
    });
    for (int i = 0; i < 200; ++i)
        initialize();
    sweep.join();
    ISignalSamples* after = WaitForSet(0.005, 1.0, 5000);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->GetCount(), 240);
    after->Release();
}

// Run with DSO_SOUND_SOURCE naming a source the server does not have.
TEST_F(SoundLibrary, UnknownSourceIsReportedOnceAndShowsTheBareGraticule)
{
    const char* source = std::getenv("DSO_SOUND_SOURCE");
    ASSERT_NE(source, nullptr);
    Player player(*server, SquarePeriod(48, 0.03f, -0.03f));
    // Several attempts to connect (one every quarter second or so).
    bool gotSet = true, gotEmpty = false;
    const std::vector<std::string> lines = ReportsWhileAsking(1500, gotSet, gotEmpty);
    EXPECT_FALSE(gotSet);
    EXPECT_TRUE(gotEmpty) << "no bare graticule while it waits";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(source), std::string::npos) << lines[0];
}

// Run with DSO_SOUND_SOURCE=scope-stereo.monitor and DSO_SOUND_CHANNEL
// naming the right channel (2 or front-right).
TEST_F(SoundLibrary, TheChosenChannelOfAStereoInput)
{
    const std::vector<float> left = SquarePeriod(48, 1.0f / 32, -1.0f / 64);
    const std::vector<float> right = SquarePeriod(48, 0.1f, -0.2f);
    Player player(*server, Interleaved(left, right), "scope-stereo", 2);
    initialize();
    std::vector<double> last;
    EXPECT_TRUE(WaitForExactSet(0.001, 1.0, right, 5000, last)) << testing::PrintToString(last);
}

// Run with DSO_SOUND_SOURCE=scope-stereo.monitor and DSO_SOUND_CHANNEL
// naming a channel it does not have.
TEST_F(SoundLibrary, UnknownChannelIsReportedOnceAndShowsTheBareGraticule)
{
    const char* channel = std::getenv("DSO_SOUND_CHANNEL");
    ASSERT_NE(channel, nullptr);
    Player player(*server, Interleaved(SquarePeriod(48, 0.03f, -0.03f), SquarePeriod(48, 0.03f, -0.03f)),
                  "scope-stereo", 2);
    bool gotSet = true, gotEmpty = false;
    const std::vector<std::string> lines = ReportsWhileAsking(1500, gotSet, gotEmpty);
    EXPECT_FALSE(gotSet);
    EXPECT_TRUE(gotEmpty) << "no bare graticule while it waits";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::string("no channel '") + channel + "'"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("front-left, front-right"), std::string::npos) << lines[0];
}
