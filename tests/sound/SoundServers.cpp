// SPDX-License-Identifier: MIT
#include "SoundServers.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

// What `pactl` prints with the client environment, empty if it fails.
std::string Pactl(const std::vector<std::pair<std::string, std::string>>& env, const std::string& arguments)
{
    std::string command;
    for (const auto& e : env)
        command += e.first + "=" + Quoted(e.second) + " ";
    command += "LC_ALL=C pactl " + arguments + " 2>/dev/null"; // its answers read in English, whatever the test's locale
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            out.append(chunk, n);
        if (pclose(pipe) != 0)
            out.clear();
    }
    return out;
}

template <class Ready>
bool WaitFor(Ready ready, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

// Starts a program with `env` added to this process's environment. Only
// async-signal-safe calls after the fork: other threads may hold locks.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdinFd = -1)
{
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e); // after ours: the first of a name wins
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Ended with the thread that started it, should the test die
        // before its own clean-up.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        if (stdinFd >= 0)
            dup2(stdinFd, 0);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Ends a child at once, also a stopped one, and waits for it.
void End(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGCONT);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

bool Running(pid_t pid)
{
    int status = 0;
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}
} // namespace

SoundServer::SoundServer()
{
    // A pacat that loses its server must not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/scope-sound-XXXXXX";
    m_dir = mkdtemp(dir) ? dir : "/tmp";
    chmod(m_dir.c_str(), 0700);
}

void SoundServer::RemoveFolder()
{
    std::system(("rm -rf " + Quoted(m_dir)).c_str());
}

std::vector<std::pair<std::string, std::string>> SoundServer::ClientEnvironment() const
{
    return {{"PULSE_SERVER", m_address}, {"PULSE_COOKIE", m_dir + "/cookie"}};
}

bool SoundServer::SetDefaultInput(const std::string& source) const
{
    const auto env = ClientEnvironment();
    return Pactl(env, "set-default-source " + Quoted(source) + " && echo done") == "done\n" &&
           WaitFor([&] { return Pactl(env, "info").find("Default Source: " + source + "\n") != std::string::npos; },
                   std::chrono::seconds(5));
}

PulseServer::PulseServer()
{
    m_address = "unix:" + m_dir + "/native";
    Start();
}

PulseServer::~PulseServer()
{
    Kill();
    RemoveFolder();
}

bool PulseServer::Start()
{
    Kill();
    const std::string sinks = "module-null-sink format=float32le ";
    m_pid = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--disallow-exit", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + m_dir + "/native",
                   "-L", sinks + "sink_name=scope channels=1 rate=48000",
                   "-L", sinks + "sink_name=scope-stereo channels=2 rate=48000 channel_map=front-left,front-right",
                   "-L", sinks + "sink_name=scope-44k channels=2 rate=44100 channel_map=front-left,front-right"},
                  {"PULSE_RUNTIME_PATH=" + m_dir, "HOME=" + m_dir, "PULSE_COOKIE=" + m_dir + "/cookie"});
    const auto env = ClientEnvironment();
    m_ready = WaitFor([&] { return !Pactl(env, "info").empty(); }, std::chrono::seconds(10)) &&
              SetDefaultInput("scope.monitor");
    return m_ready;
}

void PulseServer::Kill()
{
    End(m_pid);
    unlink((m_dir + "/native").c_str());
}

void PulseServer::Freeze()
{
    if (m_pid > 0)
        kill(m_pid, SIGSTOP);
}

void PulseServer::Thaw()
{
    if (m_pid > 0)
        kill(m_pid, SIGCONT);
}

PipeWireServer::PipeWireServer()
{
    m_address = "unix:" + m_dir + "/run/pulse/native";
    for (const char* sub : {"/run", "/config", "/config/pipewire", "/config/pipewire/pipewire.conf.d",
                            "/config/wireplumber", "/config/wireplumber/main.lua.d",
                            "/config/wireplumber/bluetooth.lua.d", "/state"})
        mkdir((m_dir + sub).c_str(), 0700);
    // The sinks, and a graph that may run at either rate, so that a 44.1 kHz
    // sink is not resampled. Without a sound card a timer drives the graph;
    // at the 256 samples a cycle that 5 ms fragments ask for, a busy
    // machine's late wake-ups drop a cycle of what pacat plays now and then
    // (zeros in the feed: 8 of 3700 records over 20 s here). 1024 samples a
    // cycle at the least leave the feed whole.
    std::string objects = "context.properties = { default.clock.allowed-rates = [ 44100 48000 ]\n"
                          "                       default.clock.min-quantum = 1024 }\n"
                          "context.objects = [\n";
    const struct
    {
        const char* name;
        int rate;
        const char* positions;
    } sinks[] = {{"scope", 48000, "MONO"}, {"scope-stereo", 48000, "FL FR"}, {"scope-44k", 44100, "FL FR"}};
    for (const auto& sink : sinks) {
        const int channels = std::string(sink.positions) == "MONO" ? 1 : 2;
        objects += std::string("  { factory = adapter args = { factory.name = support.null-audio-sink node.name = \"") +
                   sink.name + "\" media.class = Audio/Sink object.linger = true audio.format = F32 audio.rate = " +
                   std::to_string(sink.rate) + " audio.channels = " + std::to_string(channels) +
                   " audio.position = [ " + sink.positions + " ] } }\n";
    }
    WriteFile(m_dir + "/config/pipewire/pipewire.conf.d/scope.conf", objects + "]\n");
    // No session bus and no devices: no portal, no device reservation, no
    // ALSA, camera or Bluetooth monitors (which also keeps it off a real
    // sound card). Before 90-enable-all, which acts on these settings.
    WriteFile(m_dir + "/config/wireplumber/main.lua.d/60-scope.lua",
              "default_access.properties[\"enable-flatpak-portal\"] = false\n"
              "alsa_monitor.enabled = false\n"
              "alsa_monitor.properties[\"alsa.reserve\"] = false\n"
              "v4l2_monitor.enabled = false\n"
              "libcamera_monitor.enabled = false\n");
    WriteFile(m_dir + "/config/wireplumber/bluetooth.lua.d/60-scope.lua", "bluez_monitor.enabled = false\n");
    Start();
}

PipeWireServer::~PipeWireServer()
{
    Stop();
    RemoveFolder();
}

void PipeWireServer::Stop()
{
    End(m_pulse);
    End(m_wireplumber);
    End(m_pipewire);
}

std::vector<std::string> PipeWireServer::Environment() const
{
    return {"XDG_RUNTIME_DIR=" + m_dir + "/run", "XDG_CONFIG_HOME=" + m_dir + "/config",
            "XDG_STATE_HOME=" + m_dir + "/state", "HOME=" + m_dir, "PULSE_COOKIE=" + m_dir + "/cookie",
            "PIPEWIRE_RUNTIME_DIR=" + m_dir + "/run", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_dir + "/no-session-bus"};
}

bool PipeWireServer::Start()
{
    m_ready = false;
    if (!StartWithoutSessionManager())
        return false;
    if (!Running(m_wireplumber)) {
        End(m_wireplumber);
        m_wireplumber = Spawn({"wireplumber"}, Environment());
    }
    // pipewire-pulse answers before wireplumber has linked anything: ready
    // once the session manager has chosen the default input.
    const auto env = ClientEnvironment();
    m_ready = WaitFor([&] { return Pactl(env, "info").find("Default Source: scope") != std::string::npos; },
                      std::chrono::seconds(15)) &&
              SetDefaultInput("scope.monitor");
    return m_ready;
}

bool PipeWireServer::StartWithoutSessionManager()
{
    struct stat info;
    if (!Running(m_pipewire)) {
        End(m_pipewire);
        unlink((m_dir + "/run/pipewire-0").c_str());
        m_pipewire = Spawn({"pipewire"}, Environment());
        // The others leave at once when pipewire is not there yet.
        if (!WaitFor([&] { return stat((m_dir + "/run/pipewire-0").c_str(), &info) == 0; }, std::chrono::seconds(10)))
            return false;
    }
    if (!Running(m_pulse)) {
        End(m_pulse);
        m_pulse = Spawn({"pipewire-pulse"}, Environment());
    }
    const auto env = ClientEnvironment();
    return WaitFor([&] { return !Pactl(env, "info").empty(); }, std::chrono::seconds(10));
}

void PipeWireServer::Kill()
{
    End(m_pulse);
}

void PipeWireServer::Freeze()
{
    if (m_pipewire > 0)
        kill(m_pipewire, SIGSTOP);
}

void PipeWireServer::Thaw()
{
    if (m_pipewire > 0)
        kill(m_pipewire, SIGCONT);
}

void PipeWireServer::KillSessionManager()
{
    End(m_wireplumber);
}

std::unique_ptr<SoundServer> MakeSoundServer(const std::string& kind)
{
    if (kind == "pipewire")
        return std::make_unique<PipeWireServer>();
    return std::make_unique<PulseServer>();
}

std::unique_ptr<SoundServer> MakeSoundServerFromEnvironment()
{
    const char* kind = std::getenv("OSC_SOUND_SERVER");
    return MakeSoundServer(kind ? kind : "pulseaudio");
}

Player::Player(const SoundServer& server, std::vector<float> period, const std::string& sink, int channels, int rate)
    : m_environment([&server] {
          std::vector<std::string> env;
          for (const auto& e : server.ClientEnvironment())
              env.push_back(e.first + "=" + e.second);
          return env;
      }()),
      m_period(std::move(period)), m_sink(sink), m_channels(channels), m_rate(rate), m_thread([this] { Run(); })
{
}

Player::~Player()
{
    m_stop = true;
    const pid_t pacat = m_pacat;
    if (pacat > 0)
        kill(pacat, SIGKILL); // unblocks a write into a full pipe
    m_thread.join();
}

void Player::Run()
{
    // About 20 ms of signal per write; pacat takes it at the sink's pace.
    std::vector<float> chunk;
    const std::size_t twentyMs = static_cast<std::size_t>(m_rate / 50 * m_channels);
    while (chunk.size() < twentyMs)
        chunk.insert(chunk.end(), m_period.begin(), m_period.end());
    while (!m_stop) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        pid_t pacat = Spawn({"pacat", "--playback", "--raw", "--device=" + m_sink, "--format=float32le",
                             "--channels=" + std::to_string(m_channels), "--rate=" + std::to_string(m_rate),
                             "--latency-msec=100"},
                            m_environment, pipeFds[0]);
        close(pipeFds[0]);
        m_pacat = pacat;
        while (!m_stop) {
            const char* bytes = reinterpret_cast<const char*>(chunk.data());
            std::size_t left = chunk.size() * sizeof(float);
            while (left > 0) {
                const ssize_t written = write(pipeFds[1], bytes, left);
                if (written <= 0)
                    break;
                bytes += written;
                left -= static_cast<std::size_t>(written);
            }
            if (left > 0)
                break; // pacat is gone
        }
        close(pipeFds[1]);
        End(pacat);
        m_pacat = -1;
        if (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<float> SquarePeriod(int samples, float high, float low)
{
    std::vector<float> period(static_cast<std::size_t>(samples), low);
    for (int i = 0; i < samples / 2; ++i)
        period[static_cast<std::size_t>(i)] = high;
    return period;
}

std::vector<float> SinePeriod(int samples, float amplitude)
{
    std::vector<float> period;
    for (int i = 0; i < samples; ++i)
        period.push_back(static_cast<float>(amplitude * std::sin(2.0 * M_PI * i / samples)));
    return period;
}

std::vector<float> Interleaved(const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<float> frames;
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        frames.push_back(left[i]);
        frames.push_back(right[i]);
    }
    return frames;
}
