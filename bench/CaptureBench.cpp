// SPDX-License-Identifier: MIT
// Measures the capturing signal sources on their own, records asked for
// about 1000 times a second as the program's sweeps do at 1 ms: the sound
// input against a private sound server playing a 1 kHz square into its null
// sink, and libsigrok's demo device. Prints the records per second, the
// capture latency (age of the newest sample handed out, p50 and p90), the
// CPU of this process (capture thread and requests) and of the sound server.
// Then libsigrok's rigol-ds driver on the simulated DS1054Z at each of the
// window's time bases: frames (records) per second and the CPU of the
// capture and of the simulated instrument.
//
//   capture_bench [--seconds 10]

#include "CaptureRing.h"
#include "PulseCapture.h"
#include "ProcessCpu.h"
#include "SoundServers.h"
#include "SigrokCapture.h"
#include "SimulatedInstrument.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

struct Figures
{
    double recordsPerSecond = 0, p50 = 0, p90 = 0, cpu = 0, serverCpu = 0;
};

// Asks for records for `seconds`, about once a millisecond, the way the
// sweeps do at 1 ms; `age` gives the latency of the last one, in seconds.
Figures Measure(const std::function<ISignalSamples*()>& next, double seconds, pid_t server,
                const std::function<double()>& age)
{
    Figures f;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (ISignalSamples* first = nullptr; !first && Clock::now() < deadline;) {
        if ((first = next()))
            first->Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double self0 = CpuSeconds(0), server0 = server ? CpuSeconds(server) : 0.0;
    const auto t0 = Clock::now();
    std::vector<double> ages;
    while (std::chrono::duration<double>(Clock::now() - t0).count() < seconds) {
        if (ISignalSamples* set = next()) {
            ages.push_back(age() * 1000.0);
            set->Release();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    f.recordsPerSecond = static_cast<double>(ages.size()) / elapsed;
    f.p50 = Percentile(ages, 0.5);
    f.p90 = Percentile(ages, 0.9);
    f.cpu = (CpuSeconds(0) - self0) / elapsed * 100.0;
    f.serverCpu = server ? (CpuSeconds(server) - server0) / elapsed * 100.0 : 0.0;
    return f;
}
} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--seconds")
            seconds = std::atof(argv[i + 1]);

    std::printf("| Source at 1 ms | Records/s | Latency p50 | Latency p90 | CPU library | CPU sound server |\n");
    std::printf("|---|---|---|---|---|---|\n");
    bool measured = true;
    {
        PulseServer server;
        Player player(server, SquarePeriod(48, 0.03f, -0.03f));
        auto* ring = new CaptureRing(96000, 0.1); // the capture threads run on: never freed
        (new PulseCapture(*ring, "scope.monitor", "", 1.0f, server.Address()))->Start();
        const Figures f = Measure([ring] { return ring->NextRecord(0.001, 1.0); }, seconds, server.Pid(),
                                  [ring] { return ring->LastRecordAge(); });
        std::printf("| sound, 1 kHz square | %.0f | %.1f ms | %.1f ms | %.1f%% | %.1f%% |\n", f.recordsPerSecond,
                    f.p50, f.p90, f.cpu, f.serverCpu);
        std::fflush(stdout);
        measured = f.recordsPerSecond > 0;
    }
    {
        SigrokSettings settings;
        settings.amplitude = 0.04;
        auto* ring = new CaptureRing(800000, 0.5);
        auto* capture = new SigrokCapture(*ring, settings);
        capture->Start();
        const Figures f = Measure([capture] { return capture->NextRecord(0.001, 1.0); }, seconds, 0,
                                  [ring] { return ring->LastRecordAge(); });
        std::printf("| sigrok demo, 40 mV sine | %.0f | %.1f ms | %.1f ms | %.1f%% | |\n", f.recordsPerSecond, f.p50,
                    f.p90, f.cpu);
        std::fflush(stdout);
        measured = measured && f.recordsPerSecond > 0;
    }
    {
        std::printf("\n| DS1054Z (simulated), time base | Instrument timebase | Frames/s | CPU library | CPU instrument |\n");
        std::printf("|---|---|---|---|---|\n");
        SimulatedInstrument instrument(0, 10.0); // slow enough for every time base's sample rate
        SigrokSettings settings;
        settings.driver = "rigol-ds";
        settings.conn = instrument.Conn();
        auto* capture = new SigrokCapture(*new CaptureRing(1000, 0.5), settings);
        capture->Start();
        for (double timeBase : {0.001, 0.005, 0.025, 0.125, 0.25, 1.0}) {
            // The frames of a sine rising through 0 V: each triggered,
            // so each gives a record.
            const Figures f = Measure([capture, timeBase] { return capture->NextRecord(timeBase, 0.001); },
                                      std::max(seconds, 5 * timeBase), instrument.Pid(), [] { return 0.0; });
            std::printf("| %g ms | %.3g ms/div | %.1f | %.1f%% | %.1f%% |\n", timeBase * 1000,
                        100.0 / capture->Rate() * 1000, f.recordsPerSecond, // 100 points a division
                        f.cpu, f.serverCpu);
            std::fflush(stdout);
            measured = measured && f.recordsPerSecond > 0;
        }
        capture->Stop(2000);
    }
    std::_Exit(measured ? 0 : 1); // the capture threads run on; nothing to tear down
}
