// SPDX-License-Identifier: MIT
// The scheduler's skeleton with nothing in it: start and join an empty
// thread, sleep 1 ms, again. Prints how many rounds it makes per second; the
// program at the 1 ms time base can at best come close to this.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    long rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::thread([] {}).join();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++rounds;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", rounds / elapsed);
    return 0;
}
