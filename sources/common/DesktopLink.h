// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <memory>
#include <string>

// The platform's way to the desktop's notifications, used by one thread
// only (DesktopNotices.cpp's). Its calls may take long where the desktop is
// slow, but each ends: a desktop that never answers is given up on.
class DesktopLink
{
public:
    // The link for this session; null where there is none to have (no
    // session bus).
    static std::unique_ptr<DesktopLink> Make();
    virtual ~DesktopLink() = default;

    // Shows a notice in `slot`, in place of the one shown there before.
    virtual void Show(int slot, const std::string& title, const std::string& body, const std::string& entry) = 0;
    // Withdraws the slot's notice, if one is shown.
    virtual void Withdraw(int slot) = 0;

    // How often Poll is called while nothing changes, and the call itself.
    virtual std::chrono::milliseconds PollInterval() const { return std::chrono::hours(1); }
    virtual void Poll() {}
};
