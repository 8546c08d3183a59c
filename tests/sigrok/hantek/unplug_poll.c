// SPDX-License-Identifier: MIT
// Preloaded into a program under umockdev beside umockdev's own library.
// umockdev's USB device nodes are plain files, so poll() always finds them
// ready (libusb would spin) and never reports an unplug. Here:
// - a node the simulated bus removed (its file gone while the program holds
//   it: " (deleted)") polls as POLLERR at once, as the kernel reports a
//   vanished USB device, so that libusb ends its transfers as on a real
//   unplug;
// - a node that is there counts as ready after at most a millisecond (the
//   other descriptors polled meanwhile), so that libusb reaps its transfers
//   a thousand times a second instead of without pause.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum Node { kOther, kUsb, kRemoved };

static enum Node NodeOf(int fd)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return kOther;
    path[length] = '\0';
    if (!strstr(path, "/dev/bus/usb/"))
        return kOther;
    return strstr(path, " (deleted)") ? kRemoved : kUsb;
}

int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    static int (*real)(struct pollfd*, nfds_t, int);
    if (!real)
        real = (int (*)(struct pollfd*, nfds_t, int))dlsym(RTLD_NEXT, "poll");
    int gone = 0, usb = 0;
    for (nfds_t i = 0; i < count; ++i) {
        fds[i].revents = 0;
        const enum Node node = fds[i].fd >= 0 ? NodeOf(fds[i].fd) : kOther;
        if (node == kRemoved) {
            fds[i].revents = POLLERR;
            ++gone;
        }
        usb += node == kUsb;
    }
    if (gone)
        return gone;
    if (!usb)
        return real(fds, count, timeout);
    struct pollfd* others = malloc(count * sizeof *others);
    if (!others)
        return real(fds, count, timeout);
    for (nfds_t i = 0; i < count; ++i) {
        others[i] = fds[i];
        if (fds[i].fd >= 0 && NodeOf(fds[i].fd) == kUsb)
            others[i].fd = -1; // left out: ready below
    }
    const int ready = real(others, count, timeout < 0 || timeout > 1 ? 1 : timeout);
    if (ready < 0) {
        free(others);
        return ready;
    }
    int total = ready;
    for (nfds_t i = 0; i < count; ++i) {
        if (others[i].fd == -1 && fds[i].fd >= 0) {
            fds[i].revents = fds[i].events & (POLLIN | POLLOUT);
            total += fds[i].revents != 0;
        } else {
            fds[i].revents = others[i].revents;
        }
    }
    free(others);
    return total;
}
