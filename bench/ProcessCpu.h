// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

// CPU time (user and system) a process has used so far, in seconds, from
// /proc; 0 if it cannot be read. 0 as the process: this one.
double CpuSeconds(pid_t pid);
