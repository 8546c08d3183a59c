// SPDX-License-Identifier: MIT
// The kernel's termios2, for baud rates without a Bxxx constant and for
// reading back the rate a driver took. Its header cannot be included
// beside <termios.h>, hence this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SetCustomBaud(int fd, unsigned long baud)
{
    struct termios2 settings;
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    settings.c_cflag &= ~CBAUD;
    settings.c_cflag |= BOTHER;
    settings.c_ispeed = static_cast<speed_t>(baud);
    settings.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &settings) == 0;
}

unsigned long BaudInEffect(int fd)
{
    struct termios2 settings;
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return 0;
    return settings.c_ospeed;
}
