// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The simulated DS1054Z (simulated_ds1054z.py) as a child process on
// 127.0.0.1, for libsigrok's rigol-ds driver to talk to. It can be killed,
// frozen and started again on the same port, as a real instrument is
// switched off, hangs and comes back. It dies with the thread that made it.
class SimulatedInstrument
{
public:
    // Starts it on a free port (`port` 0) or on `port`, its sine at
    // `frequency` hertz.
    explicit SimulatedInstrument(int port = 0, double frequency = 1000.0);
    ~SimulatedInstrument();

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    int Port() const { return m_port; }
    std::string Conn() const { return "tcp-raw/" + m_host + "/" + std::to_string(m_port); }

    bool Start(); // (again) on its port; waits until it listens
    // The sine's amplitude in volts from the next Start (0.04 at first).
    void UseAmplitude(double volts) { m_amplitude = volts; }
    // The loopback address it listens on from the next Start (127.0.0.1
    // at first), as an instrument given another address by DHCP.
    void UseHost(const std::string& address) { m_host = address; }
    // Its frequency in hertz from the next Start (1 kHz at first).
    void UseFrequency(double hertz) { m_frequency = hertz; }
    void Kill();  // SIGKILL, as a power cut
    void Freeze();
    void Thaw();

    // Every command line it received, since the start or the last Clear.
    std::vector<std::string> Commands() const;
    void ClearCommands() const;

private:
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_host = "127.0.0.1";
    double m_amplitude = 0.04;
    double m_frequency = 1000.0;
    std::string m_log;
};

// Sockets of this process connected to `port`: the connections a client has
// open.
int SocketsTo(int port);
