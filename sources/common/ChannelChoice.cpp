// SPDX-License-Identifier: MIT
#include "ChannelChoice.h"

#include <algorithm>
#include <cctype>

namespace
{
// For text of blanks only, the forward search stops at the end and the backward one at the
// beginning, so `begin < end` fails and the result is empty.
std::string Trimmed(const std::string& text)
{
    // The unsigned parameter matters: isspace is undefined for negative char values, which UTF-8
    // bytes can be.
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto begin = std::find_if_not(text.begin(), text.end(), space);
    const auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
    return begin < end ? std::string(begin, end) : std::string();
}

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}
} // namespace

int ChooseChannel(const std::string& choice, const std::vector<std::string>& channelNames)
{
    const std::string wanted = Trimmed(choice);
    const int channels = static_cast<int>(channelNames.size());
    if (wanted.empty())
        return channels > 0 ? 0 : -1;
    if (std::all_of(wanted.begin(), wanted.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        // The length limit also keeps std::stoi from throwing on a number too large for an int.
        if (wanted.size() > 3) // more channels than any input has
            return -1;
        const int number = std::stoi(wanted);
        // With two channels, "2" gives index 1, while "0" and "3" give -1.
        return number >= 1 && number <= channels ? number - 1 : -1;
    }
    for (int i = 0; i < channels; ++i)
        if (SameIgnoringCase(wanted, channelNames[static_cast<std::size_t>(i)]))
            return i;
    return -1;
}

std::string ChannelList(const std::vector<std::string>& channelNames)
{
    std::string list;
    for (const std::string& name : channelNames)
        list += (list.empty() ? "" : ", ") + name;
    return list;
}
