// SPDX-License-Identifier: MIT
#pragma once

#include <cctype>
#include <string>

// Whether a port that Windows lists under HARDWARE\DEVICEMAP\SERIALCOMM
// belongs to a USB serial adapter, by the name of its device there. The
// computer's own serial ports are \Device\Serial<n> (serial.sys), and the
// virtual ports of Bluetooth \Device\BthModem<n>; the USB drivers name
// theirs otherwise (\Device\USBSER000 for CDC boards such as an Arduino,
// \Device\VCP0 for FTDI, \Device\Silabser0 for CP210x, and more). A board
// is nearly always on USB, and Wine shows Linux's /dev/ttyS0 as COM1.
inline bool IsUsbSerialDevice(const std::string& deviceName)
{
    auto startsWith = [&deviceName](const std::string& prefix) {
        if (deviceName.size() < prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(deviceName[i])) != prefix[i])
                return false;
        return true;
    };
    return !startsWith("\\device\\serial") && !startsWith("\\device\\bthmodem");
}
