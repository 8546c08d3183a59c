// SPDX-License-Identifier: MIT
// oscilloscope-check-library: checks a signal library (a
// libDigital_Oscilloscope.so, or a Digital_Oscilloscope.dll on Windows)
// against the contract in SignalSource.h, driving it exactly as the
// oscilloscope program does, and says plainly what is wrong.

#include "CheckStages.h"
#include "ChildProcess.h"
#include "ThisProcess.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
#ifdef _WIN32
// Runs the checks as a parent and a series of child processes, all from this one program. Without
// --stage, main starts itself once per stage through RunChild, which turns the child's
// tab-separated lines into a StageRun. JudgeEnd then adds what only the parent can see: a hang, a
// crash or an exit status. With --stage, main runs that single stage and ends the process with its
// status. The rows of all stages are collected before anything is printed, as a table or as JSON,
// and the counts decide the exit status.
#define LIBRARY_PATH "PATH\\TO\\Digital_Oscilloscope.dll"
#define CRASH_CAUSE "exception code"
#else
#define LIBRARY_PATH "PATH/TO/libDigital_Oscilloscope.so"
#define CRASH_CAUSE "signal"
#endif

const char kHelp[] = "usage: oscilloscope-check-library [options] " LIBRARY_PATH R"(

Checks a signal library for the oscilloscope before a user meets it. The
library is driven exactly as the program drives it: Initialize on the main
thread, every GetSignalSamples on a new thread under one lock, GetCount
once, GetSample only within 0 to count - 1, Release once. Each part runs in
a process of its own, so a library that crashes or hangs cannot take the
checker with it.

What is checked, at every time base the window offers (0.001 to 0.25 s) and
at thresholds of -500, 0, 1 and 500 mV:
  load                      the file loads and exports both functions
  Initialize                it returns
  calls return              every call returns within the deadline; how long
                            GetSignalSamples takes (p50, p99, max)
  counts                    never negative; more than 10^7 samples for one
                            screen is absurd (warning); sets of 0 or 1 samples
                            are allowed and reported
  samples finite            samples are numbers: no NaN, no infinity
  samples stable            the same index read twice gives the same value
  trigger                   records start at a rising crossing of the threshold
                            (a warning only: a library may be free-running)
  nulls                     how often a call returns null, and what a threshold
                            outside the signal's swing gives: null or
                            untriggered sets
  Initialize during a call  the program calls Initialize again at every quick
                            off-and-on while a call of the earlier loop may be
                            inside the library: no crash, no deadlock
  soak                      resident memory growth per call and threads left
                            behind over many calls
  exit during a call        the process can exit while a call is inside the
                            library (held where it reads the request)

Reading the result: one line per check, PASS, WARN or FAIL with the figure
behind it, and a last line "N passed, N warned, N failed". A FAIL is a
breach of the contract or a fault a user will meet (a crash shows as a FAIL
with its " CRASH_CAUSE R"(); a WARN makes a poorer instrument.

Options:
  --deadline SECONDS  how long one library call may take (default 2)
  --calls N           calls in the soak (default 2000)
  --calls-per-setting N  calls at each time base and threshold (default 8)
  --json              the result as JSON instead of a table
  --help              this text

Exit status: 0 nothing failed, 1 something failed, 2 the library could not
be checked (missing file, not a shared library, missing exports).
)";

// One row of the report. The verdict is held in lower case, "pass", "warn" or "fail", as main
// compares it; the table alone shows it in capitals. The detail may be empty.
struct Result
{
    std::string verdict, check, figure, detail;
};

// Cuts a report line at its tabs. An empty field between two tabs is kept, but one after the last
// tab is dropped: "a\t\tb" gives three fields, "a\t" only one. RunChild therefore accepts a RESULT
// without its detail.
std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

// Runs a stage in a process of its own and collects what it reports. A
// stage that reports nothing for longer than `silence` is taken for hung.
struct StageRun
{
    std::vector<Result> results;
    // Filled by a failed start or by a LOADERROR line. Any text here makes main stop with status
    // 2.
    std::string loadError;
    // The text of the latest BEGIN line, the only clue to where a stage was when it hung or
    // crashed.
    std::string lastBegun;
    long long reportedException = -1; // Windows: the code the stage's exception filter said
    bool killedByUs = false;
    ChildProcess::Ending ending;
    double seconds = 0.0;
};

// Three decimals keep the milliseconds of the deadline on its way to the child: 1500 ms goes out
// as "1.500".
std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

StageRun RunChild(Stage stage, const std::string& path, const CheckOptions& options)
{
    StageRun run;
    ChildProcess child;
    // These are the options main itself parses, so a stage works under the limits the user gave.
    // An option that stages need must be added both here and there.
    const std::vector<std::string> arguments = {
        "--stage", StageArgument(stage), "--deadline", Seconds(options.deadline.count() / 1000.0), "--calls",
        std::to_string(options.soakCalls), "--calls-per-setting", std::to_string(options.callsPerSetting), path};
    // Were the child made by a fork, text still buffered here would be copied into it and could
    // come out twice.
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    if (!child.Start(arguments, run.loadError))
        return run;
    // The stage gets time to notice and report an overdue call by itself before it is taken for
    // hung: a deadline of 2 s allows 9 s of silence.
    const auto silence = options.deadline * 2 + std::chrono::milliseconds(5000);
    std::string buffer;
    for (ChildProcess::Read read; (read = child.ReadSome(buffer, silence)) != ChildProcess::Read::End;) {
        if (read == ChildProcess::Read::Silent) { // neither a word nor an end: hung where it last said
            child.Kill();
            run.killedByUs = true;
            break;
        }
        // One read may bring several lines or part of one. Complete lines are handled and erased,
        // and an unfinished tail stays in the buffer until the next read completes it.
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
            const std::vector<std::string> f = Split(buffer.substr(0, end));
            if (f.size() >= 2 && f[0] == "BEGIN")
                run.lastBegun = f[1];
            else if (f.size() >= 2 && f[0] == "CRASH")
                run.reportedException = std::atoll(f[1].c_str());
            else if (f.size() >= 2 && f[0] == "LOADERROR")
                run.loadError = f[1];
            else if (f.size() >= 4 && f[0] == "RESULT")
                run.results.push_back({f[1], f[2], f[3], f.size() > 4 ? f[4] : ""});
        }
    }
    // Reached after a kill as well, so the child is waited for on both paths. The CRASH code must
    // have been read by now, since it helps Wait to tell a crash from an ordinary exit.
    run.ending = child.Wait(run.reportedException);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

// The names under which JudgeEnd files its rows; the command line uses those of StageArgument
// instead.
const char* StageName(Stage stage)
{
    switch (stage) {
    case Stage::Load: return "load";
    case Stage::Calls: return "calls";
    case Stage::Overlap: return "Initialize during a call";
    case Stage::Soak: return "soak";
    case Stage::Exit: return "exit during a call";
    }
    return "";
}

// What a stage's end says beyond its own reports.
void JudgeEnd(const StageRun& run, Stage stage, const CheckOptions& options, std::vector<Result>& results)
{
    const std::string during = run.lastBegun.empty() ? "" : "during: " + run.lastBegun;
    // Tested first, because a process ended by the checker could otherwise pass for one that
    // crashed or failed by itself.
    if (run.killedByUs) {
        results.push_back({"fail", StageName(stage),
                           "did not return within " + std::to_string(options.deadline.count() / 1000.0).substr(0, 4) +
                               " s; the process was ended",
                           during});
        return;
    }
    if (run.ending.crashed) {
        results.push_back({"fail", StageName(stage), "the library crashed: " + run.ending.cause, during});
        return;
    }
    const int code = run.ending.status;
    // For this stage the exit status is the result, so even a 0 needs a row. The other stages
    // report their own passes and get a row here only when they end badly.
    if (stage == Stage::Exit) {
        if (code == 0)
            results.push_back({"pass", "exit during a call",
                               "exit status 0 after " + std::to_string(run.seconds).substr(0, 4) + " s" +
                                   (run.lastBegun == kExitInsideCall
                                        ? ", a call inside the library"
                                        : ", no call was seen inside the library (it did not read the request in time)"),
                               ""});
        else
            results.push_back({"fail", "exit during a call", "exit status " + std::to_string(code), during});
    } else if (code != 0) {
        // The process ended without being seen to crash, yet with a status other than 0, as when
        // the library itself calls exit(3).
        results.push_back({"fail", StageName(stage), "the check's process ended with status " + std::to_string(code) +
                                                      " (a crash inside the library?)",
                           during});
    }
}

// Returns the text as a JSON string with its quotes. Bytes from 0x80 up pass unchanged, so UTF-8
// stays UTF-8.
std::string Json(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        // Only the backslash is added here; the character itself follows in the else branch below.
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Returns the status for "could not be checked", so that main can report a problem and leave in
// one statement.
int Usage(const char* problem)
{
    std::fprintf(stderr, "oscilloscope-check-library: %s (see --help)\n", problem);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = CommandLineArguments(argc, argv);
    CheckOptions options;
    bool json = false, isStage = false;
    Stage stage = Stage::Load;
    std::string path;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--stage") { // the checker's own: one stage in this process
            // The bounds test comes first, so the increment never steps past the last argument.
            if (i + 1 >= args.size() || !StageFromArgument(args[++i], stage))
                return Usage("--stage needs a stage's name");
            isStage = true;
        } else if (arg == "--deadline" || arg == "--calls" || arg == "--calls-per-setting") {
            if (i + 1 >= args.size())
                return Usage((arg + " needs a number").c_str());
            char* end = nullptr;
            const double value = std::strtod(args[++i].c_str(), &end);
            const double most = arg == "--deadline" ? 3600 : 1e7;
            // Text after the number, as in "2s", leaves end on a character other than the
            // terminator. An empty argument converts to 0 and fails the second test, which is
            // written as a negation so that NaN fails it too. The upper limits keep the casts
            // below in range: 3600 s is 3,600,000 ms.
            if (*end || !(value > 0) || value > most)
                return Usage((arg + " needs a positive number up to " + std::to_string(static_cast<long>(most))).c_str());
            if (arg == "--deadline")
                options.deadline = std::chrono::milliseconds(static_cast<long>(value * 1000));
            else if (arg == "--calls")
                options.soakCalls = static_cast<int>(value);
            else
                options.callsPerSetting = static_cast<int>(value);
        } else if (!arg.empty() && arg[0] == '-') {
            // A library whose name begins with a dash has to be given with a folder, as in
            // "./-name.so".
            return Usage(("unknown option " + arg).c_str());
        } else if (path.empty()) {
            path = arg;
        } else {
            return Usage("one library at a time");
        }
    }
    if (path.empty())
        return Usage("which library?");
    if (isStage) {
        // The channel is taken before the library is loaded, so that nothing it prints can reach
        // the parent as a report. EndProcessNow does not return: a stage never goes on to the
        // parent's part below.
        const int channel = TakeReportChannel();
        EndProcessNow(RunStage(stage, path, options, channel));
    }

    std::vector<Result> results;
    for (Stage stage : {Stage::Load, Stage::Calls, Stage::Overlap, Stage::Soak, Stage::Exit}) {
        const StageRun run = RunChild(stage, path, options);
        // A library that cannot be loaded ends the whole run without a report, even if earlier
        // stages left rows.
        if (!run.loadError.empty()) {
            std::fprintf(stderr, "oscilloscope-check-library: %s\n", run.loadError.c_str());
            return 2;
        }
        // The stage's own rows come first, then the verdict on how it ended.
        results.insert(results.end(), run.results.begin(), run.results.end());
        JudgeEnd(run, stage, options, results);
    }

    int passed = 0, warned = 0, failed = 0;
    // The conditional picks the counter to increment. A verdict that is neither "pass" nor "warn"
    // counts as failed, so an unexpected word cannot hide a problem.
    for (const Result& r : results)
        (r.verdict == "pass" ? passed : r.verdict == "warn" ? warned : failed)++;
    if (json) {
        std::printf("{\"library\": %s, \"checks\": [", Json(path).c_str());
        for (std::size_t i = 0; i < results.size(); ++i)
            std::printf("%s\n  {\"check\": %s, \"verdict\": %s, \"figure\": %s, \"detail\": %s}", i ? "," : "",
                        Json(results[i].check).c_str(), Json(results[i].verdict).c_str(),
                        Json(results[i].figure).c_str(), Json(results[i].detail).c_str());
        std::printf("],\n \"passed\": %d, \"warned\": %d, \"failed\": %d}\n", passed, warned, failed);
    } else {
        std::printf("Checking %s\n\n", path.c_str());
        for (const Result& r : results) {
            std::string verdict = r.verdict;
            for (char& c : verdict)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // The columns take 5 + 1 + 25 + 1 = 32 characters before the figure; the detail line
            // pads 31 + 1 to start right below it.
            std::printf("%-5s %-25s %s\n", verdict.c_str(), r.check.c_str(), r.figure.c_str());
            if (!r.detail.empty())
                std::printf("%-31s %s\n", "", r.detail.c_str());
        }
        std::printf("\n%d passed, %d warned, %d failed\n", passed, warned, failed);
    }
    // Warnings leave the status at 0.
    return failed ? 1 : 0;
}
