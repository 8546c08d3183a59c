// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// Which channel of a multi-channel input to show, as a user names it: a
// number counted from 1, or a channel's name as the sound system lists it
// (`front-left`, `front-right`, `mono`, `aux0`, ...; any case). Nothing
// chosen is the first channel. Returns the channel's index from 0, or -1
// when the input has no such channel.
int ChooseChannel(const std::string& choice, const std::vector<std::string>& channelNames);

// The names joined for a message: "front-left, front-right".
std::string ChannelList(const std::vector<std::string>& channelNames);
