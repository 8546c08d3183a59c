// SPDX-License-Identifier: MIT
#include "SerialPort.h"

#include "NetworkAddress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Sets a baud rate that has no Bxxx constant (250000, 12000000), and reads
// back the rate in effect (0 if it cannot be read): in a file of its own,
// as the kernel's termios2 clashes with the C library's termios.
bool SetCustomBaud(int fd, unsigned long baud);
unsigned long BaudInEffect(int fd);

namespace
{
speed_t StandardSpeed(unsigned long baud)
{
    static const struct
    {
        unsigned long baud;
        speed_t speed;
    } kSpeeds[] = {{50, B50},           {75, B75},           {110, B110},         {134, B134},
                   {150, B150},         {200, B200},         {300, B300},         {600, B600},
                   {1800, B1800},       {2400, B2400},       {4800, B4800},       {9600, B9600},
                   {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
                   {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
                   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
                   {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
                   {4000000, B4000000}};
    for (const auto& known : kSpeeds)
        if (known.baud == baud)
            return known.speed;
    return B0;
}

class PosixPort final : public SerialPort
{
public:
    explicit PosixPort(int fd) : m_fd(fd) {}
    ~PosixPort() override { close(m_fd); }

    long Read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override
    {
        pollfd waiting{m_fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, timeoutMs);
        if (ready < 0)
            return errno == EINTR ? 0 : -1;
        if (ready == 0)
            return 0;
        if (!(waiting.revents & POLLIN))
            return -1; // hung up (unplugged), or an error
        const ssize_t got = read(m_fd, buffer, size);
        if (got > 0)
            return got;
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        return -1; // 0 bytes when readable, or EIO: the device is gone
    }

private:
    const int m_fd;
};

SerialPort::Failure FailureOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return SerialPort::Failure::Absent;
    case EBUSY:
    case EWOULDBLOCK:
        return SerialPort::Failure::InUse;
    case EACCES:
    case EPERM:
        return SerialPort::Failure::NoPermission;
    default:
        return SerialPort::Failure::Other;
    }
}
} // namespace

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& name, unsigned long baud, Failure& failure,
                                             std::string& detail, const std::atomic<bool>* stop)
{
    if (IsNetworkAddress(name))
        return OpenNetworkLink(name, failure, detail, stop);
    const auto fail = [&](int error) -> std::unique_ptr<SerialPort> {
        failure = FailureOf(error);
        detail = std::strerror(error);
        return nullptr;
    };
    // Non-blocking: an open that waits for a carrier line would never return.
    const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    auto port = std::make_unique<PosixPort>(fd);
    // Ours alone: other programs that lock the port (serial monitors, other
    // plotters) are refused, and so are other users' opens (TIOCEXCL).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno);
    ioctl(fd, TIOCEXCL);

    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        return fail(errno);
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    const speed_t speed = StandardSpeed(baud);
    if (speed != B0) {
        cfsetispeed(&settings, speed);
        cfsetospeed(&settings, speed);
    }
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        return fail(errno);
    if (speed == B0 && !SetCustomBaud(fd, baud)) {
        failure = Failure::BadRate;
        detail = std::strerror(errno);
        return nullptr;
    }
    // A USB-serial driver puts a rate it can make in place of one it cannot,
    // and the call above succeeds all the same: the rate is read back. A
    // UART takes a few per cent off; more reads garbage.
    const unsigned long inEffect = BaudInEffect(fd);
    if (inEffect != 0 && (inEffect > baud + baud / 33 || inEffect + baud / 33 < baud)) {
        failure = Failure::BadRate;
        detail = "its driver set " + std::to_string(inEffect) + " baud instead";
        return nullptr;
    }
    // DTR and RTS up (they are after an open; said anyway for ports left
    // otherwise). A pseudo-terminal has no modem lines: not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &lines);
    // What waited in the driver is old: the picture starts now.
    tcflush(fd, TCIFLUSH);
    failure = Failure::None;
    return port;
}

std::vector<std::string> ListPortsIn(const std::string& folder)
{
    std::vector<std::string> ports;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return ports;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ports.push_back(folder + "/" + entry->d_name);
    closedir(dir);
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::vector<std::string> ListUsbSerialPorts()
{
    return ListPortsIn("/dev/serial/by-id");
}

std::vector<std::string> ListOtherSerialPorts()
{
    return {};
}
