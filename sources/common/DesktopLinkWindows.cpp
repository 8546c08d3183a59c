// SPDX-License-Identifier: MIT
// Notices as balloons of icons in the notification area, one icon a slot:
// it stays while the notice lasts and goes with it. Windows 10 and 11 show
// a balloon as a toast. The icons belong to a message-only window of this
// thread's, and go at the program's exit: the shell would keep an icon
// whose window has gone until the pointer passes over it.
#include "DesktopLink.h"

#include "ProgramExit.h"

#include <windows.h>
#include <shellapi.h>

#include <mutex>
#include <set>
#include <string>

namespace
{
std::wstring Wide(const std::string& text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], size);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

// `text` cut to fit a field of `size` characters with its end.
template <std::size_t size>
void CopyInto(wchar_t (&field)[size], const std::wstring& text)
{
    lstrcpynW(field, text.c_str(), static_cast<int>(size));
}

// The icons shown, shared with the exit's clean-up.
struct ShownIcons
{
    std::mutex lock;
    HWND window = nullptr;
    std::set<int> slots;
    bool exited = false; // no icon is shown after the exit's clean-up
};

ShownIcons& Icons()
{
    static ShownIcons* icons = new ShownIcons; // never destroyed: used at exit
    return *icons;
}

NOTIFYICONDATAW IconData(HWND window, int slot)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = static_cast<UINT>(slot) + 1;
    return data;
}

void RemoveIconsAtExit()
{
    ShownIcons& icons = Icons();
    std::lock_guard<std::mutex> hold(icons.lock);
    for (int slot : icons.slots) {
        NOTIFYICONDATAW data = IconData(icons.window, slot);
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    icons.slots.clear();
    icons.exited = true;
}

class ShellLink final : public DesktopLink
{
public:
    ShellLink()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"OscilloscopeSourceNotices";
        RegisterClassW(&windowClass);
        m_window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   windowClass.hInstance, nullptr);
        // The program's own icon (its first, "AAAA"), else the system's.
        m_icon = LoadIconW(GetModuleHandleW(nullptr), L"AAAA");
        if (!m_icon)
            m_icon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_WARNING));
        Icons().window = m_window;
        RunBeforeProgramsExit(&RemoveIconsAtExit);
    }

    void Show(int slot, const std::string& title, const std::string& body, const std::string&) override
    {
        ShownIcons& icons = Icons();
        std::lock_guard<std::mutex> hold(icons.lock);
        if (!m_window || icons.exited)
            return;
        NOTIFYICONDATAW data = IconData(m_window, slot);
        data.hIcon = m_icon;
        CopyInto(data.szTip, Wide(title));
        // The icon first, then its balloon: a notification area shows a
        // balloon only for an icon it shows already (Wine's, for one).
        if (!icons.slots.count(slot)) {
            data.uFlags = NIF_ICON | NIF_TIP;
            if (!Shell_NotifyIconW(NIM_ADD, &data))
                return;
            icons.slots.insert(slot);
        }
        data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
        CopyInto(data.szInfoTitle, Wide(title));
        CopyInto(data.szInfo, Wide(body));
        data.dwInfoFlags = NIIF_WARNING;
        if (!Shell_NotifyIconW(NIM_MODIFY, &data) && !Shell_NotifyIconW(NIM_ADD, &data))
            icons.slots.erase(slot); // the shell went (Explorer restarted): tried anew next time
    }

    void Withdraw(int slot) override
    {
        ShownIcons& icons = Icons();
        std::lock_guard<std::mutex> hold(icons.lock);
        if (!icons.slots.erase(slot))
            return;
        NOTIFYICONDATAW data = IconData(m_window, slot);
        Shell_NotifyIconW(NIM_DELETE, &data);
    }

    // The shell may send the window messages: they are answered.
    std::chrono::milliseconds PollInterval() const override { return std::chrono::milliseconds(200); }
    void Poll() override
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }

private:
    HWND m_window = nullptr;
    HICON m_icon = nullptr;
};
} // namespace

std::unique_ptr<DesktopLink> DesktopLink::Make()
{
    return std::make_unique<ShellLink>();
}
