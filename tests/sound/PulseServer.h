#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// A private PulseAudio server for the tests, as a child process: no sound
// card, a mono float32 48 kHz null sink "scope" whose monitor source
// "scope.monitor" hands back exactly what is played into it.
class PulseServer
{
public:
    PulseServer();  // starts it
    ~PulseServer(); // ends it and whatever plays into it

    // The address clients connect to (for PULSE_SERVER).
    const std::string& Address() const { return m_address; }

    bool Start();  // waits until it answers; false if it does not
    void Kill();   // ends it at once (SIGKILL), as a crash would
    void Freeze(); // SIGSTOP
    void Thaw();   // SIGCONT
    pid_t Pid() const { return m_pid; }

private:
    std::string m_dir;
    std::string m_address;
    pid_t m_pid = -1;
};

// Plays one period of samples over and over into the server's null sink
// through pacat (20 ms latency), from a thread of its own, until destroyed;
// starts pacat again whenever it ends (the server went away).
class Player
{
public:
    Player(const PulseServer& server, std::vector<float> period);
    ~Player();

private:
    void Run();
    const std::string m_address;
    const std::vector<float> m_period;
    std::atomic<bool> m_stop{false};
    std::atomic<pid_t> m_pacat{-1};
    std::thread m_thread;
};

// Periods of the test signals at 48 kHz.
std::vector<float> SquarePeriod(int samples, float high, float low);
std::vector<float> SinePeriod(int samples, float amplitude);
