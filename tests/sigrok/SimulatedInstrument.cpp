// SPDX-License-Identifier: MIT
#include "SimulatedInstrument.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#ifndef OSC_SIMULATED_DS1054Z
#error "OSC_SIMULATED_DS1054Z: the simulator's path"
#endif

SimulatedInstrument::SimulatedInstrument(int port, double frequency) : m_port(port), m_frequency(frequency)
{
    char dir[] = "/tmp/scope-ds1054z-XXXXXX";
    if (mkdtemp(dir))
        m_log = std::string(dir) + "/commands.log";
    // A failed start is not reported from here: it leaves m_pid at -1, so Running() tells.
    Start();
}

SimulatedInstrument::~SimulatedInstrument()
{
    Kill();
    if (!m_log.empty()) {
        std::remove(m_log.c_str());
        rmdir(m_log.substr(0, m_log.rfind('/')).c_str());
    }
}

bool SimulatedInstrument::Start()
{
    Kill();
    int out[2];
    if (pipe(out) != 0)
        return false;
    // The strings are built before the fork: allocating in the child could hang on a lock that
    // another thread held at that moment.
    const std::string port = std::to_string(m_port);
    const std::string amplitude = std::to_string(m_amplitude);
    const std::string frequency = std::to_string(m_frequency);
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect sends no death signal; a changed parent pid
        // shows that case.
        if (getppid() != parent)
            _exit(127);
        dup2(out[1], 1);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        close(out[0]);
        execl("/usr/bin/python3", "python3", OSC_SIMULATED_DS1054Z, "--host", m_host.c_str(), "--port", port.c_str(),
              "--log", m_log.c_str(),
              "--amplitude", amplitude.c_str(), "--frequency", frequency.c_str(), static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit leaves the parent's buffered output and exit handlers
        // alone.
        _exit(127);
    }
    // With this end left open here, read would not see the end of the pipe when the child dies
    // early.
    close(out[1]);
    // "listening PORT", within ten seconds (the port may still be held by
    // the last one's connections for a moment).
    std::string said;
    pollfd p{out[0], POLLIN, 0};
    while (said.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
        char buffer[64];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int listening = 0;
    // With port 0 the line tells which port was taken: "listening 40123" sets m_port to 40123, and
    // a later Start asks for that one again.
    if (std::sscanf(said.c_str(), "listening %d", &listening) != 1) {
        Kill();
        return false;
    }
    m_port = listening;
    return true;
}

void SimulatedInstrument::Kill()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGCONT);
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    // Makes a second Kill, a Freeze or a Thaw do nothing; once reaped, the pid may belong to
    // another process.
    m_pid = -1;
}

void SimulatedInstrument::Freeze()
{
    if (m_pid > 0)
        kill(m_pid, SIGSTOP);
}

void SimulatedInstrument::Thaw()
{
    if (m_pid > 0)
        kill(m_pid, SIGCONT);
}

std::vector<std::string> SimulatedInstrument::Commands() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void SimulatedInstrument::ClearCommands() const
{
    std::ofstream(m_log, std::ios::trunc);
}

int SocketsTo(int port)
{
    std::set<ino_t> sockets; // one socket may have several descriptors
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            struct stat status;
            // atoi turns "." and ".." into 0, so they go out with descriptor 0; the descriptor
            // opendir itself uses is passed over too.
            if (fd <= 0 || fd == dirfd(dir) || fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
                continue;
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            // getpeername fails for a socket that listens or is not connected yet, so those do not
            // count.
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
                ntohs(peer.sin_port) == port)
                sockets.insert(status.st_ino);
        }
        closedir(dir);
    }
    return static_cast<int>(sockets.size());
}
