// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A private sound server for the tests, as child processes in a folder of
// their own (no sound card, no session bus). Its null sinks hand back on
// their monitor sources exactly what is played into them:
//   "scope"         mono, float32, 48 kHz (its monitor is the default input)
//   "scope-stereo"  front-left and front-right, float32, 48 kHz
//   "scope-44k"     front-left and front-right, float32, 44.1 kHz
// Every process it starts dies with it, and with the thread that made it.
class SoundServer
{
public:
    virtual ~SoundServer() = default;

    // "pulseaudio" or "pipewire".
    virtual const char* Kind() const = 0;

    // The address clients connect to (PULSE_SERVER), and the whole
    // environment a client needs (also a cookie file of the server's own,
    // so that libpulse writes nothing into the user's home).
    const std::string& Address() const { return m_address; }
    std::vector<std::pair<std::string, std::string>> ClientEnvironment() const;

    // Whether the last start came up ready.
    bool Ready() const { return m_ready; }

    // Makes a source the default input, as a user picks one in the desktop's
    // sound settings; false if the server refuses.
    bool SetDefaultInput(const std::string& source) const;

    virtual bool Start() = 0;  // (again): waits until it answers; false if it does not
    virtual void Kill() = 0;   // the process clients talk to, at once (SIGKILL), as a crash would
    virtual void Freeze() = 0; // SIGSTOP to the process that moves the samples
    virtual void Thaw() = 0;   // SIGCONT

protected:
    SoundServer();
    void RemoveFolder();
    std::string m_dir;
    std::string m_address;
    bool m_ready = false;
};

// Debian's pulseaudio.
class PulseServer : public SoundServer
{
public:
    PulseServer(); // starts it
    ~PulseServer() override;
    const char* Kind() const override { return "pulseaudio"; }
    bool Start() override;
    void Kill() override;
    void Freeze() override;
    void Thaw() override;
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// PipeWire as Debian 12's desktops run it: pipewire, its session manager
// wireplumber, and pipewire-pulse, which answers libpulse clients. The
// sinks live inside pipewire and outlast restarts of pipewire-pulse; the
// graph may run at 44.1 or 48 kHz, following what plays.
class PipeWireServer : public SoundServer
{
public:
    PipeWireServer(); // starts it
    ~PipeWireServer() override;
    const char* Kind() const override { return "pipewire"; }
    bool Start() override;            // whichever of the three is not running
    void Kill() override;             // pipewire-pulse
    void Freeze() override;           // pipewire
    void Thaw() override;
    void KillSessionManager();        // wireplumber: new streams then never get ready
    void Stop();                      // all three, as at the end of a session
    bool StartWithoutSessionManager(); // whatever else is not running; waits until it answers

private:
    std::vector<std::string> Environment() const;
    pid_t m_pipewire = -1, m_wireplumber = -1, m_pulse = -1;
};

// "pulseaudio" or "pipewire", started.
std::unique_ptr<SoundServer> MakeSoundServer(const std::string& kind);

// The server kind named in OSC_SOUND_SERVER, PulseAudio when unset.
std::unique_ptr<SoundServer> MakeSoundServerFromEnvironment();

// Plays one period of interleaved frames over and over into one of the
// server's null sinks through pacat, from a thread of its own, until
// destroyed; starts pacat again whenever it ends (the server went away).
// pacat keeps 100 ms of it in the server: a busy machine that holds the
// feed up for less than that leaves no gap in the signal.
class Player
{
public:
    Player(const SoundServer& server, std::vector<float> period, const std::string& sink = "scope", int channels = 1,
           int rate = 48000);
    ~Player();

private:
    void Run();
    const std::vector<std::string> m_environment;
    const std::vector<float> m_period;
    const std::string m_sink;
    const int m_channels, m_rate;
    std::atomic<bool> m_stop{false};
    std::atomic<pid_t> m_pacat{-1};
    std::thread m_thread;
};

// Periods of the test signals.
std::vector<float> SquarePeriod(int samples, float high, float low);
std::vector<float> SinePeriod(int samples, float amplitude);
// Two channels' periods of the same length as interleaved frames.
std::vector<float> Interleaved(const std::vector<float>& left, const std::vector<float>& right);
