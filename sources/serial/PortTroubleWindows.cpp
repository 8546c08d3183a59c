// SPDX-License-Identifier: MIT
// On Windows a port held by another program is refused as "access denied",
// and the system does not say by whom: only the ports present are told.
#include "PortTrouble.h"

#include "ChannelChoice.h" // ChannelList
#include "SerialPort.h"

#include <algorithm>

std::string PermissionAdvice(const std::string&)
{
    return "";
}

std::string HolderAdvice(const std::string&)
{
    return "";
}

std::string AbsenceAdvice(const std::string& port)
{
    std::vector<std::string> present = ListUsbSerialPorts();
    for (const std::string& other : ListOtherSerialPorts())
        present.push_back(other);
    const std::vector<std::string> beside = PortsBeside(port, present);
    return beside.empty() ? "no other serial port is here" : "the serial ports here: " + ChannelList(beside);
}

std::string NoPortAdvice()
{
    return "";
}

std::vector<std::string> PortsBeside(const std::string& port, const std::vector<std::string>& names)
{
    std::vector<std::string> beside;
    for (const std::string& name : names)
        if (name != port && std::find(beside.begin(), beside.end(), name) == beside.end())
            beside.push_back(name);
    return beside;
}
