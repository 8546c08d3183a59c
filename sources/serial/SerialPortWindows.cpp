// SPDX-License-Identifier: MIT
#include "SerialPort.h"

#include "NetworkAddress.h"

#include "PortKinds.h"

#include <windows.h>

#include <algorithm>

namespace
{
std::wstring Wide(const std::string& text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 1)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

std::string Narrow(const wchar_t* wide)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], length, nullptr, nullptr);
    text.resize(strlen(text.c_str()));
    return text;
}

std::string SystemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text ? Narrow(text) : "";
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message + " (error " + std::to_string(error) + ")";
}

class WindowsPort final : public SerialPort
{
public:
    explicit WindowsPort(HANDLE handle) : m_handle(handle) {}
    ~WindowsPort() override { CloseHandle(m_handle); }

    long Read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override
    {
        if (timeoutMs != m_timeoutMs) {
            // ReadFile returns as soon as a byte is there, or after the
            // timeout with none.
            COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, static_cast<DWORD>(timeoutMs), 0, 0};
            if (!SetCommTimeouts(m_handle, &timeouts))
                return -1;
            m_timeoutMs = timeoutMs;
        }
        DWORD got = 0;
        if (!ReadFile(m_handle, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20)), &got, nullptr))
            return -1; // the device went away
        if (got > 0)
            return static_cast<long>(got);
        // Nothing within the timeout: quiet, or gone (Wine then reads 0
        // bytes without an error, but the port's state can no longer be had).
        DWORD errors = 0;
        COMSTAT status{};
        return ClearCommError(m_handle, &errors, &status) ? 0 : -1;
    }

private:
    const HANDLE m_handle;
    int m_timeoutMs = -1;
};

SerialPort::Failure FailureOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
        return SerialPort::Failure::Absent;
    case ERROR_ACCESS_DENIED: // a COM port is always exclusive: another program has it
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return SerialPort::Failure::InUse;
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
    // COM10 and above only open by their device path; that works for all.
    const std::string path = name.compare(0, 4, "\\\\.\\") == 0 ? name : "\\\\.\\" + name;
    const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        failure = FailureOf(error);
        detail = SystemMessage(error);
        return nullptr;
    }
    auto port = std::make_unique<WindowsPort>(handle);
    SetupComm(handle, 1 << 16, 4096);
    DCB state{};
    state.DCBlength = sizeof state;
    if (!GetCommState(handle, &state)) {
        failure = Failure::Other;
        detail = SystemMessage(GetLastError());
        return nullptr;
    }
    state.BaudRate = static_cast<DWORD>(baud);
    state.ByteSize = 8;
    state.Parity = NOPARITY;
    state.StopBits = ONESTOPBIT;
    state.fBinary = TRUE;
    state.fParity = FALSE;
    state.fOutxCtsFlow = FALSE;
    state.fOutxDsrFlow = FALSE;
    state.fDsrSensitivity = FALSE;
    state.fOutX = FALSE;
    state.fInX = FALSE;
    state.fNull = FALSE;
    state.fAbortOnError = FALSE;
    // Windows leaves DTR down on open unless told: native USB boards would
    // send nothing.
    state.fDtrControl = DTR_CONTROL_ENABLE;
    state.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(handle, &state)) {
        const DWORD error = GetLastError();
        failure = error == ERROR_INVALID_PARAMETER ? Failure::BadRate : Failure::Other;
        detail = SystemMessage(error);
        return nullptr;
    }
    // Raised once more by hand; a port without modem lines (Wine's on a
    // pseudo-terminal) refuses, which is not an error.
    EscapeCommFunction(handle, SETDTR);
    EscapeCommFunction(handle, SETRTS);
    // What waited in the driver is old: the picture starts now.
    PurgeComm(handle, PURGE_RXCLEAR);
    failure = Failure::None;
    return port;
}

std::vector<std::string> ListPortsIn(const std::string&)
{
    return {};
}

namespace
{
// The COM ports the registry lists, those of USB drivers or the others.
std::vector<std::string> ListRegisteredPorts(bool usb)
{
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t value[256];
        DWORD valueBytes = sizeof value - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(value), &valueBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        value[valueBytes / sizeof(wchar_t)] = L'\0';
        if (IsUsbSerialDevice(Narrow(name)) == usb)
            ports.push_back(Narrow(value));
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end());
    return ports;
}
} // namespace

std::vector<std::string> ListUsbSerialPorts()
{
    return ListRegisteredPorts(true);
}

std::vector<std::string> ListOtherSerialPorts()
{
    return ListRegisteredPorts(false);
}
