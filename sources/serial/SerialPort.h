// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One serial port, opened raw (8N1, no flow control, no echo) and, where
// the platform allows, for this process alone, with DTR and RTS raised:
// boards with a native USB port send nothing until DTR is up, and ESP32
// boards want both. Nothing is ever written to the board. Termios on
// Linux, synchronous Win32 on Windows.
class SerialPort
{
public:
    enum class Failure
    {
        None,
        Absent,       // no such port (not plugged in)
        InUse,        // another program holds it
        NoPermission, // the user may not open it
        BadRate,      // the port does not take the baud rate
        Refused,      // a network board: nothing answers at its address
        Unresolved,   // a network board: its name does not resolve (in time)
        Waiting,      // a network board that connects to us: none has yet
        Other,
    };

    // Null on failure, with what went wrong in `failure` and `detail` (the
    // system's words). `name` may be a network address (NetworkAddress.h),
    // for which the baud rate means nothing; a name lookup or a connection
    // then waits no longer than a few seconds, and ends early at `stop`.
    static std::unique_ptr<SerialPort> Open(const std::string& name, unsigned long baud, Failure& failure,
                                            std::string& detail, const std::atomic<bool>* stop = nullptr);
    virtual ~SerialPort() = default;

    // Whether each Read hands over one whole datagram (UDP): a line or a
    // frame begun in one never goes on in the next.
    virtual bool Datagrams() const { return false; }

    // Waits up to `timeoutMs` for bytes and reads what there is: the count
    // read (0 when nothing came), or -1 when the port has gone (unplugged).
    virtual long Read(std::uint8_t* buffer, std::size_t size, int timeoutMs) = 0;
};

// The network links behind SerialPort::Open (sockets; NetworkLink*.cpp).
std::unique_ptr<SerialPort> OpenNetworkLink(const std::string& name, SerialPort::Failure& failure,
                                            std::string& detail, const std::atomic<bool>* stop);

// The USB serial ports present, by the names that stay the same when a
// board comes back (Linux: /dev/serial/by-id/..., sorted; Windows: the COM
// ports the registry lists for USB drivers).
std::vector<std::string> ListUsbSerialPorts();

// The other serial ports present, which a board is not looked for on
// (Windows: the computer's own and Bluetooth's COM ports; Linux: none, as
// /dev/serial/by-id holds USB ports only).
std::vector<std::string> ListOtherSerialPorts();

// The same for a folder of links such as /dev/serial/by-id.
std::vector<std::string> ListPortsIn(const std::string& folder);
