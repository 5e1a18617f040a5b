// `kivoterm crash-run`: runs a program, waits for it and says in words whether and how it
// crashed, as text for a person or as JSON for a script or an agent. On Linux the program is
// not traced: its end is read from the wait status, so only the signal is known.
// Entry points: run, report_text, report_json, frame_text, report_free.
// Covered by crash/test/crash_run_test.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crashrun {

struct Run_Frame {
    uint64_t addr = 0;
    std::string module, name;
    uint64_t offset = 0; // from the start of name
    std::string file;
    int64_t line = 0;
};

struct Run_Thread {
    int32_t id = 0;
    std::vector<Run_Frame> frames; // innermost first
};

struct Run_Report {
    bool crashed = false;
    int32_t code = 0;     // 128 + the signal that ended the program, else 0
    int32_t thread = 0;   // the crashed thread; 0 when unknown (always on Linux)
    uint64_t address = 0; // of the fault; 0 when unknown (always on Linux)
    int32_t exit_code = 0;
    std::string program;             // the program's name after its last "/"
    std::vector<Run_Thread> threads; // empty on Linux
    bool heap_checks = false;
    bool signal_code = false; // code and exit_code are POSIX statuses
    std::string detail;
    std::string no_stack; // why there is no stack
};

// The words after "crash-run": prints the report (JSON on `out`, text on `err`) and returns the
// exit status for the process: the program's, or 128 + the signal that ended it; 2 for a usage
// error or a program that could not be started.
int run(std::span<const std::string> args, std::FILE* out, std::FILE* err);

std::string report_text(const Run_Report& r);
std::string report_json(const Run_Report& r);
std::string frame_text(const Run_Frame& f);
// True when the path lies inside the compiler's own library tree (its known sub-folders).
bool has_toolchain_root(std::string_view path);
void report_free(Run_Report& r);

} // namespace crashrun
