// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The desktop's side of what a signal library says. Each slot holds at most
// one notice at a time: a new one takes the place of the last, and a
// withdrawn one goes away. On Linux a notice is a notification through the
// session's org.freedesktop.Notifications service, on Windows a balloon of
// an icon in the notification area (a toast on Windows 10 and 11).
//
// These calls only note what is wanted; a thread of its own, started at the
// first notice, brings it to the desktop. A desktop without a session bus,
// without a notification service or with one that never answers costs the
// caller nothing, and when it answers late only the latest state of each
// slot is sent. DSO_NOTIFY=off (the environment or the settings file) keeps
// everything off the desktop.

void ShowDesktopNotice(int slot, const std::string& title, const std::string& body, const std::string& entry);
void WithdrawDesktopNotice(int slot);

// Whether DSO_NOTIFY turns notices off: "off", "no", "false" or "0".
bool NoticesTurnedOff(const std::string& setting);
