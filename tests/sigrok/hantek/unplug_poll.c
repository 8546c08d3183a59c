// SPDX-License-Identifier: MIT
// Preloaded into a program under umockdev beside umockdev's own library:
// umockdev's USB device nodes are plain files, so poll() always finds them
// ready and never reports an unplug. Here a node that the simulated bus
// removed (its file gone while the program holds it: " (deleted)") polls
// as POLLERR at once, as the kernel reports a vanished USB device, so that
// libusb ends the device's transfers as it does on a real unplug.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int RemovedUsbNode(int fd)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    return strstr(path, "/dev/bus/usb/") != NULL && strstr(path, " (deleted)") != NULL;
}

int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    static int (*real)(struct pollfd*, nfds_t, int);
    if (!real)
        real = (int (*)(struct pollfd*, nfds_t, int))dlsym(RTLD_NEXT, "poll");
    int gone = 0;
    for (nfds_t i = 0; i < count; ++i) {
        fds[i].revents = 0;
        if (fds[i].fd >= 0 && RemovedUsbNode(fds[i].fd)) {
            fds[i].revents = POLLERR;
            ++gone;
        }
    }
    return gone ? gone : real(fds, count, timeout);
}
