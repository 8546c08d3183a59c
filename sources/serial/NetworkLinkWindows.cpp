// SPDX-License-Identifier: MIT
// The Windows build does not read boards over the network yet: said as the
// reason the address cannot be opened.
#include "SerialPort.h"

std::unique_ptr<SerialPort> OpenNetworkLink(const std::string&, SerialPort::Failure& failure, std::string& detail,
                                            const std::atomic<bool>*)
{
    failure = SerialPort::Failure::Other;
    detail = "this Windows build reads boards on COM ports only; network addresses are read by the Linux build";
    return nullptr;
}
