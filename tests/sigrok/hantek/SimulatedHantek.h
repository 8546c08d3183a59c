// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// The simulated Hantek 6022BE (simulated_6022be under umockdev-wrapper) as
// a child process, talked to through its standard input and output. A
// program given Environment() meets it as libusb meets a USB device. It
// ends (its device unplugged) with this object, or with the thread that
// made it.
class SimulatedHantek
{
public:
    SimulatedHantek();
    ~SimulatedHantek();

    bool Running() const { return m_pid > 0 && !m_dir.empty(); }

    // What a program needs to see the simulated bus: UMOCKDEV_DIR, and
    // umockdev's library with the unplug-aware poll() preloaded.
    std::vector<std::pair<std::string, std::string>> Environment() const;

    // A command (see simulated_6022be.cpp) and its one-line answer.
    std::string Command(const std::string& line);
    bool Square(int channel, double high, double low, double hertz);
    // "firmware streaming 500000 10 2", "bootloader" or "unplugged".
    std::string State() { return Command("state"); }
    // The vendor requests since the last asking: "E2 32", "E0 0A", ...
    std::vector<std::string> Requests();

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_dir;
    std::string m_pending;
    bool ReadLine(std::string& line, int timeoutMs);
};
