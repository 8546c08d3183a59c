// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// What the system can tell about a port that cannot be opened, said to the
// user with what to do about it. Each returns a part of a sentence, or ""
// where nothing more is known.

// No permission: the port's group, whether the user is in it, and the
// command that puts them there ("it belongs to the group dialout: ...").
std::string PermissionAdvice(const std::string& port);

// In use: the programs that hold the port, as far as the system shows
// them ("screen (process 4711) holds it: ..."; other users' are hidden), or else a
// system service known to take such ports (ModemManager, brltty).
std::string HolderAdvice(const std::string& port);

// Absent: the serial ports there are instead, beside the one asked for
// ("the serial ports here: ..."), and a service that takes USB adapters
// away (brltty).
std::string AbsenceAdvice(const std::string& port);

// No USB serial port at all: brltty, where it runs (it takes CH340 and
// CP210x adapters for braille displays, and their ports vanish).
std::string NoPortAdvice();

// The ports among `names` worth offering for `port`: in its folder, and in
// /dev only the USB ones (ttyACM, ttyUSB); exactly `port` left out.
std::vector<std::string> PortsBeside(const std::string& port, const std::vector<std::string>& names);
