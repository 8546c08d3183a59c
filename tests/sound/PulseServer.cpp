/*
 * Runs a private PulseAudio server as a child process and plays one repeated period into its null
 * sink through a second child, pacat. Spawn starts both programs; the server counts as up once
 * pactl gets an answer at its socket. A Player's thread writes samples into a pipe that is pacat's
 * standard input, and begins again with a new pipe and pacat when a write fails. The PulseServer
 * constructor ignores SIGPIPE for the whole process, and the Player relies on that to see the
 * failed write.
 */
#include "PulseServer.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
bool Answers(const std::string& address)
{
    const std::string command = "PULSE_SERVER=" + address + " pactl info >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Starts a program with `env` added to this process's environment. Only
// async-signal-safe calls after the fork: other threads may hold locks.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdinFd)
{
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e); // after ours: the first of a name wins
    // These point into the strings of `args` and `environment`, so both must be complete by now
    // and stay unchanged until exec.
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
        // dup2's copy has no close-on-exec flag, so a pipe made with O_CLOEXEC stays open in the
        // new program as descriptor 0 alone.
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

void Reap(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
}
} // namespace

PulseServer::PulseServer()
{
    // A pacat that loses its server must not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/scope-pulse-XXXXXX";
    m_dir = mkdtemp(dir) ? dir : "/tmp";
    chmod(m_dir.c_str(), 0700);
    m_address = "unix:" + m_dir + "/native";
    Start();
}

PulseServer::~PulseServer()
{
    Kill();
    std::system(("rm -rf " + m_dir).c_str());
}

bool PulseServer::Start()
{
    Kill();
    // In the foreground, so m_pid is the server itself and Kill, Freeze and Thaw reach it; -n
    // skips the default script, so the modules to load are named here.
    m_pid = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--disallow-exit", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + m_dir + "/native",
                   "-L", "module-null-sink sink_name=scope format=float32le channels=1 rate=48000"},
                  {"PULSE_RUNTIME_PATH=" + m_dir, "HOME=" + m_dir}, -1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (Answers(m_address))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void PulseServer::Kill()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGCONT);
    kill(m_pid, SIGKILL);
    Reap(m_pid);
    m_pid = -1;
    unlink((m_dir + "/native").c_str());
}

void PulseServer::Freeze()
{
    // Without the check, kill with a pid of -1 would signal every process this user may signal.
    if (m_pid > 0)
        kill(m_pid, SIGSTOP);
}

void PulseServer::Thaw()
{
    if (m_pid > 0)
        kill(m_pid, SIGCONT);
}

// m_thread is the last member, so the flag and the pid are initialised before Run uses them.
Player::Player(const PulseServer& server, std::vector<float> period)
    : m_address(server.Address()), m_period(std::move(period)), m_thread([this] { Run(); })
{
}

Player::~Player()
{
    // Set before the kill, so that Run, woken by the failed write, ends instead of starting pacat
    // again.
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
    // Whole periods only, so there is no jump where one chunk follows another: 48 samples go in 20
    // times, and 50 also go in 20 times and give 1000. The period must not be empty, or the loop
    // would not end.
    while (chunk.size() < 960)
        chunk.insert(chunk.end(), m_period.begin(), m_period.end());
    while (!m_stop) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        const pid_t pacat = Spawn({"pacat", "--playback", "--raw", "--device=scope", "--format=float32le",
                                   "--channels=1", "--rate=48000", "--latency-msec=20"},
                                  {"PULSE_SERVER=" + m_address}, pipeFds[0]);
        // With this end open here too, a write would block on the full pipe, not fail, once pacat
        // is gone.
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
        // After m_stop pacat may still be running, and Reap would wait for it.
        kill(pacat, SIGKILL);
        Reap(pacat);
        m_pacat = -1;
        if (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// An odd count puts the extra sample in the low half: 5 gives 2 high and 3 low.
std::vector<float> SquarePeriod(int samples, float high, float low)
{
    std::vector<float> period(static_cast<std::size_t>(samples), low);
    for (int i = 0; i < samples / 2; ++i)
        period[static_cast<std::size_t>(i)] = high;
    return period;
}

// Stops one step short of the full turn, so repeating it does not double the first sample: of 96
// samples, index 24 is the peak.
std::vector<float> SinePeriod(int samples, float amplitude)
{
    std::vector<float> period;
    for (int i = 0; i < samples; ++i)
        period.push_back(static_cast<float>(amplitude * std::sin(2.0 * M_PI * i / samples)));
    return period;
}
