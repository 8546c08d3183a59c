// The sound library through its exports, loaded as the program loads a
// signal library. The test command runs these in processes of their own,
// with the library's environment set (DSO_SOUND_FULLSCALE, DSO_SOUND_SOURCE).
#include "PulseServer.h"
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

namespace
{
struct SoundLibrary : testing::Test
{
    static void SetUpTestSuite()
    {
        server = new PulseServer;
        // Before the library's first Initialize, while no thread of it runs.
        setenv("PULSE_SERVER", server->Address().c_str(), 1);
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

    // Asks about once a millisecond until a set comes or the time is up.
    static ISignalSamples* WaitForSet(double timeBase, double threshold, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            Request request(timeBase, threshold);
            if (ISignalSamples* set = getSamples(&request))
                return set;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
    }

    static PulseServer* server;
    static void* handle;
    static void (*initialize)();
    static ISignalSamples* (*getSamples)(IDataRequest*);
};
PulseServer* SoundLibrary::server = nullptr;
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
    ISignalSamples* set = WaitForSet(0.001, 1.0, 5000);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetCount(), 48);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(set->GetSample(i), i < 24 ? 0.06f : -0.06f) << i;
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
TEST_F(SoundLibrary, UnknownSourceIsReportedOnceAndGivesNothing)
{
    const char* source = std::getenv("DSO_SOUND_SOURCE");
    ASSERT_NE(source, nullptr);
    Player player(*server, SquarePeriod(48, 0.03f, -0.03f));
    char path[] = "/tmp/scope-stderr-XXXXXX";
    const int log = mkstemp(path);
    const int savedStderr = dup(2);
    dup2(log, 2);
    initialize();
    // Several attempts to connect (one every quarter second or so).
    EXPECT_EQ(WaitForSet(0.001, 1.0, 1500), nullptr);
    dup2(savedStderr, 2);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    unlink(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(source), std::string::npos) << lines[0];
}
