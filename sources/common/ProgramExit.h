// SPDX-License-Identifier: MIT
#pragma once

// Windows: runs `task` on the exiting thread when the program calls exit(),
// before ExitProcess ends the other threads where they are. A DLL's own
// atexit table is not it: that runs at the DLL's unloading, after
// ExitProcess has ended the threads. The tasks run last registered first,
// and this library stays loaded for the rest of the process so that they
// never outlive it. False where the program's C runtime is neither msvcrt
// nor the Universal CRT: it then exits without them.
bool RunBeforeProgramsExit(void (*task)());
