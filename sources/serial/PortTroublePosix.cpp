// SPDX-License-Identifier: MIT
#include "PortTrouble.h"

#include "ChannelChoice.h" // ChannelList
#include "SerialPort.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Works on the text alone: "ttyUSB0" gives ".", "/ttyUSB0" gives "/", "/dev/ttyUSB0" gives "/dev".
// No link is followed, so a name under /dev/serial/by-id stays in that folder.
std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folders in /proc with all-digit names are the running processes. Where /proc cannot be
// opened the list is empty, and Holders and Running then find nothing.
std::vector<std::string> ProcessIds()
{
    std::vector<std::string> ids;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc))
            if (std::all_of(entry->d_name, entry->d_name + std::char_traits<char>::length(entry->d_name),
                            [](char c) { return c >= '0' && c <= '9'; }))
                ids.emplace_back(entry->d_name);
        closedir(proc);
    }
    return ids;
}

// A process may end between the listing and this read; the file then does not open and the name
// stays empty, which matches no command asked for.
std::string CommandOf(const std::string& pid)
{
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The match is exact, and Linux cuts comm to 15 characters: "ModemManager" and "brltty" fit, a
// longer command name would not be found by its full name.
bool Running(const std::string& command)
{
    const std::vector<std::string> ids = ProcessIds();
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& pid) { return CommandOf(pid) == command; });
}

// The processes with the device `device` open: those whose file
// descriptors this user may read (their own), never this process.
std::vector<std::string> Holders(dev_t device)
{
    std::vector<std::string> holders;
    const std::string self = std::to_string(getpid());
    for (const std::string& pid : ProcessIds()) {
        if (pid == self)
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        // Fails for another user's process and for one that has just ended; both are passed over
        // without a word.
        DIR* dir = opendir(fds.c_str());
        if (!dir)
            continue;
        bool holds = false;
        while (const dirent* entry = readdir(dir)) {
            struct stat status;
            // stat follows the descriptor's link to the opened file, so the device number is
            // compared and not the path: a port opened through a by-id link is found as well.
            // st_rdev means something only for device files, hence the S_ISCHR test before it.
            if (entry->d_name[0] != '.' && stat((fds + "/" + entry->d_name).c_str(), &status) == 0 &&
                S_ISCHR(status.st_mode) && status.st_rdev == device)
                holds = true;
        }
        closedir(dir);
        if (holds)
            holders.push_back(CommandOf(pid) + " (process " + pid + ")");
    }
    return holders;
}

// The kernel's name of the port ("ttyUSB0"), through a link such as
// /dev/serial/by-id/...
std::string KernelName(const std::string& port)
{
    // With a null buffer realpath allocates the result, which is freed below; it is null when the
    // port is absent, and then the last part of the given name has to do.
    char* real = realpath(port.c_str(), nullptr);
    const std::string name = real ? NameOf(real) : NameOf(port);
    std::free(real);
    return name;
}

// Whether the port is one of the USB adapters brltty takes for a braille
// display: CH340/CH341 (driver ch341) and CP210x.
bool BrailleLookalike(const std::string& kernelName)
{
    // The link resolves to the driver's own folder, whose last part is the driver's name:
    // ".../drivers/cp210x" gives "cp210x". With no such link the name is empty and the answer
    // false.
    char* driver = realpath(("/sys/class/tty/" + kernelName + "/device/driver").c_str(), nullptr);
    const std::string name = driver ? NameOf(driver) : "";
    std::free(driver);
    return name == "ch341" || name == "ch341-uart" || name == "cp210x";
}

const char* const kBrlttyAdvice =
    "brltty is running, and it takes CH340 and CP210x adapters for braille displays: without a braille display, "
    "remove it (sudo apt remove brltty) and plug the board in again";
} // namespace

std::string PermissionAdvice(const std::string& port)
{
    struct stat status;
    if (stat(port.c_str(), &status) != 0)
        return "";
    const group* owner = getgrgid(status.st_gid);
    const passwd* user = getpwuid(geteuid());
    // Advice is given only where joining the group would help: the group must be able to read and
    // write the port, and nobody is told to join group 0, root's. Otherwise "" lets SayOpenFailure
    // give the system's own detail.
    if (!owner || !user || status.st_gid == 0 || !(status.st_mode & S_IRGRP) || !(status.st_mode & S_IWGRP))
        return "";
    // Copied, since both records lie in storage the C library owns and may reuse at a later call.
    const std::string groupName = owner->gr_name, userName = user->pw_name;
    // The primary group is tested first because gr_mem usually does not list its users. Both tests
    // read the user database, not the groups this process runs with, so a member found here can
    // still be refused.
    bool member = user->pw_gid == status.st_gid;
    for (char** name = owner->gr_mem; !member && *name; ++name)
        member = userName == *name;
    if (member) // added, but this session started before
        return "it belongs to the group " + groupName + ", which " + userName +
               " is in since this session began: log out and in again";
    return "it belongs to the group " + groupName + ": add " + userName + " to it (sudo usermod -aG " + groupName +
           " " + userName + "), then log out and in again";
}

std::string HolderAdvice(const std::string& port)
{
    struct stat status;
    // What can be seen holding the port comes first; the services below are only guessed from
    // their running, since another user's descriptors cannot be read.
    if (stat(port.c_str(), &status) == 0 && S_ISCHR(status.st_mode)) {
        const std::vector<std::string> holders = Holders(status.st_rdev);
        if (!holders.empty())
            return ChannelList(holders) + (holders.size() == 1 ? " holds" : " hold") + " it: close it there";
    }
    const std::string kernelName = KernelName(port);
    if (kernelName.compare(0, 6, "ttyACM") == 0 && Running("ModemManager"))
        return "ModemManager is running, and it tries each new ttyACM port as a modem for some seconds: if the "
               "port stays taken, stop it (sudo systemctl stop ModemManager)";
    if (BrailleLookalike(kernelName) && Running("brltty"))
        return kBrlttyAdvice;
    return "";
}

std::string AbsenceAdvice(const std::string& port)
{
    const std::string folder = FolderOf(port);
    std::vector<std::string> names = ListPortsIn(folder);
    // A port asked for in the by-id folder is answered from that folder alone. Elsewhere the USB
    // ports join the list, and PortsBeside drops a name that comes twice.
    if (folder != "/dev/serial/by-id")
        for (const std::string& usb : ListUsbSerialPorts())
            names.push_back(usb);
    std::vector<std::string> beside = PortsBeside(port, names);
    beside.erase(std::remove_if(beside.begin(), beside.end(),
                                [](const std::string& name) {
                                    struct stat status;
                                    // stat follows links, so a link whose adapter is gone is
                                    // dropped along with plain files and folders.
                                    return stat(name.c_str(), &status) != 0 || !S_ISCHR(status.st_mode);
                                }),
                 beside.end()); // only what is a port
    std::string advice = beside.empty() ? "no other serial port is here" : "the serial ports here: " + ChannelList(beside);
    if (Running("brltty"))
        advice += "; " + std::string(kBrlttyAdvice);
    return advice;
}

std::string NoPortAdvice()
{
    return Running("brltty") ? kBrlttyAdvice : "";
}

std::vector<std::string> PortsBeside(const std::string& port, const std::vector<std::string>& names)
{
    std::vector<std::string> beside;
    for (const std::string& name : names) {
        const std::string base = NameOf(name);
        // Asked for /dev/ttyUSB0, this drops that name itself and /dev/ttyS0, but keeps
        // /dev/ttyUSB1 and whatever lies outside /dev itself, such as /dev/serial/by-id names.
        if (name == port || (FolderOf(name) == "/dev" && base.compare(0, 6, "ttyACM") != 0 &&
                             base.compare(0, 6, "ttyUSB") != 0))
            continue;
        if (std::find(beside.begin(), beside.end(), name) == beside.end())
            beside.push_back(name);
    }
    return beside;
}
