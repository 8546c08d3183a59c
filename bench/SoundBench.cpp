// Measures the sound input's capture against a private sound server: a
// 1 kHz square played into its null sink, records asked for about 1000
// times a second as the program's sweeps do at 1 ms. Prints the records per
// second, the capture latency (age of the newest sample handed out, p50 and
// p90), the CPU of this process (capture thread and requests) and of the
// sound server.
//
//   sound_bench [--seconds 10]

#include "CaptureRing.h"
#include "PulseCapture.h"
#include "PulseServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double CpuSeconds(const std::string& statPath)
{
    std::ifstream in(statPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0.0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) // utime, stime
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}
} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--seconds")
            seconds = std::atof(argv[i + 1]);

    PulseServer server;
    Player player(server, SquarePeriod(48, 0.03f, -0.03f));
    auto* ring = new CaptureRing(96000, 0.1);
    auto* capture = new PulseCapture(*ring, "scope.monitor", 1.0f, server.Address());
    capture->Start();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (ISignalSamples* first = nullptr; !first && Clock::now() < deadline;) {
        if ((first = ring->NextRecord(0.001, 1.0)))
            first->Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const std::string serverStat = "/proc/" + std::to_string(server.Pid()) + "/stat";
    const double self0 = CpuSeconds("/proc/self/stat"), server0 = CpuSeconds(serverStat);
    const auto t0 = Clock::now();
    std::vector<double> ages;
    long records = 0;
    while (std::chrono::duration<double>(Clock::now() - t0).count() < seconds) {
        if (ISignalSamples* set = ring->NextRecord(0.001, 1.0)) {
            ages.push_back(ring->LastRecordAge() * 1000.0);
            ++records;
            set->Release();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const double self = (CpuSeconds("/proc/self/stat") - self0) / elapsed * 100.0;
    const double serverCpu = (CpuSeconds(serverStat) - server0) / elapsed * 100.0;

    std::printf("| Sound input, 1 ms | Records/s | Latency p50 | Latency p90 | CPU library | CPU sound server |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::printf("| 1 kHz square | %.0f | %.1f ms | %.1f ms | %.1f%% | %.1f%% |\n", records / elapsed,
                Percentile(ages, 0.5), Percentile(ages, 0.9), self, serverCpu);
    std::fflush(stdout);
    std::_Exit(records > 0 ? 0 : 1); // the capture threads run on; nothing to tear down
}
