// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <utility>
#include <vector>

// The library checker run as its users run it, from a shell; its output
// goes through files (Wine's helper processes keep inherited pipes open).
struct CheckRun
{
    int status = -1;
    std::string out, err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// `checker`: the command that starts it (for the Windows one, Wine and the
// .exe), shell-quoted as needed; `library` as the checker should see it.
CheckRun RunChecker(const std::string& checker, const std::string& library, const std::string& options = "",
                    const Environment& env = {});

// Short runs for the test library's misbehaving modes: the fault shows at
// the first call.
extern const char kQuickCheck[];

// Each misbehaving mode of the test library and the start of the line that
// says its failure; `crashed` ends the line of a crash (its signal or
// exception).
struct Misbehaviour
{
    std::pair<std::string, std::string> mode;
    std::string line;
};
std::vector<Misbehaviour> Misbehaviours(const std::string& crashed);

// A library whose calls take a while (TESTSIG_DELAY_MS): within the
// deadline of kSlowCheck every stage passes, beyond it the calls fail as
// hung, whatever the calls per report of each stage.
extern const char kSlowCheck[];
struct SlowLibrary
{
    std::string delayMs;
    bool passes;
};
std::vector<SlowLibrary> SlowLibraries();
