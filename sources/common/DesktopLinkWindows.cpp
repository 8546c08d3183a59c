// SPDX-License-Identifier: MIT
// Notices as balloons of icons in the notification area, one icon a slot:
// it stays while the notice lasts and goes with it. Windows 10 and 11 show
// a balloon as a toast. The icons belong to a message-only window of this
// thread's.
#include "DesktopLink.h"

#include <windows.h>
#include <shellapi.h>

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
    }
    ~ShellLink() override
    {
        for (int slot : std::set<int>(m_shown))
            Withdraw(slot);
        if (m_window)
            DestroyWindow(m_window);
    }

    void Show(int slot, const std::string& title, const std::string& body, const std::string&) override
    {
        if (!m_window)
            return;
        NOTIFYICONDATAW data = Data(slot);
        data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
        data.hIcon = m_icon;
        CopyInto(data.szTip, Wide(title));
        CopyInto(data.szInfoTitle, Wide(title));
        CopyInto(data.szInfo, Wide(body));
        data.dwInfoFlags = NIIF_WARNING;
        const bool shown = m_shown.count(slot) != 0;
        if (Shell_NotifyIconW(shown ? NIM_MODIFY : NIM_ADD, &data) || (shown && Shell_NotifyIconW(NIM_ADD, &data)))
            m_shown.insert(slot);
    }

    void Withdraw(int slot) override
    {
        if (!m_shown.erase(slot))
            return;
        NOTIFYICONDATAW data = Data(slot);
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
    NOTIFYICONDATAW Data(int slot) const
    {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = m_window;
        data.uID = static_cast<UINT>(slot) + 1;
        return data;
    }

    HWND m_window = nullptr;
    HICON m_icon = nullptr;
    std::set<int> m_shown;
};
} // namespace

std::unique_ptr<DesktopLink> DesktopLink::Make()
{
    return std::make_unique<ShellLink>();
}
