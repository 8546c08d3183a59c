// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>

// ser2net, Debian's serial-to-network bridge, in front of a port: it
// listens on 127.0.0.1 at `port` and passes what `device` sends on (8N1,
// 115200, the modem lines left alone). Started in the foreground, its
// configuration and log in `folder`; killed (SIGKILL, as a power cut) with
// this.
class Ser2netBridge
{
public:
    Ser2netBridge(const std::string& folder, int port, const std::string& device);
    ~Ser2netBridge();

    void Start(); // (again)
    void Kill();

private:
    const std::string m_config, m_log;
    pid_t m_pid = -1;
};
