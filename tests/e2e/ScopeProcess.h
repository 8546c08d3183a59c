// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// The real program, started as a user would start it.
class ScopeProcess
{
public:
    // `env` is added to this process's environment; `useTestSignal` puts the
    // test signal library in the stand-in's place through LD_LIBRARY_PATH.
    // `through` is a command the program is started by (setpriv and its
    // options), which must exec it in its own place.
    ScopeProcess(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                 bool useTestSignal, bool captureOutput = false, const std::vector<std::string>& through = {});
    ~ScopeProcess();

    pid_t Pid() const { return m_pid; }

    // Waits up to `timeoutMs` for the process to end; true with its wait
    // status in `status` if it did.
    bool WaitExit(int timeoutMs, int& status);

    bool Running();

    // What the process wrote to stdout and stderr (captureOutput only).
    std::string Output() const;

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    std::string m_outputPath;
};

// The program the tests start: this build's, or the one OSC_E2E_PROGRAM
// names (said on stderr the first time).
const char* ProgramUnderTest();

// The folder of the signal library `name` (serial, sound, ...) the tests
// put in the program's LD_LIBRARY_PATH: this build's `built`, or, when
// OSC_E2E_SOURCES_DIR names the installed sources' folder, the installed
// library, as oscilloscope-source gives it (said on stderr the first time).
std::string SourceLibraryDir(const std::string& name, const char* built);

// Runs a command through the shell (xdotool and the like); its exit status.
int RunCommand(const std::string& command);
