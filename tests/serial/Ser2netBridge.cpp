// SPDX-License-Identifier: MIT
#include "Ser2netBridge.h"

#include <csignal>
#include <cstdio>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

Ser2netBridge::Ser2netBridge(const std::string& folder, int port, const std::string& device)
    : m_config(folder + "/ser2net.yaml"), m_log(folder + "/ser2net.log")
{
    // The temporary stream closes at the end of this statement, so the configuration is fully
    // written before Start() forks the child that reads it.
    std::ofstream(m_config) << "connection: &board\n  accepter: tcp,127.0.0.1," << port << "\n  connector: serialdev,"
                            << device << ",115200n81,local\n";
    Start();
}

Ser2netBridge::~Ser2netBridge()
{
    Kill();
}

void Ser2netBridge::Start()
{
    // A child not yet reaped by Kill() is kept; after a failed fork m_pid is -1, so a later call
    // tries again.
    if (m_pid > 0)
        return;
    const std::string pidFile = m_config + ".pid";
    m_pid = fork();
    if (m_pid == 0) {
        setpgid(0, 0);
        // Append mode keeps the log of earlier runs across Kill() and Start().
        std::freopen(m_log.c_str(), "a", stdout);
        std::freopen(m_log.c_str(), "a", stderr);
        // -n: in the foreground; -u: no UUCP lock files.
        execlp("ser2net", "ser2net", "-n", "-u", "-P", pidFile.c_str(), "-c", m_config.c_str(),
               static_cast<char*>(nullptr));
        // Reached only when execlp fails; _exit leaves the stdio buffers and exit handlers copied
        // from the parent alone.
        _exit(127);
    }
}

void Ser2netBridge::Kill()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    // Waiting reaps the child, so its descriptors are closed before a following Start().
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}
