// Test harness for command rows: runs a program with given arguments and standard input and
// collects its output and status, and checks tables of rows {args, stdin, stdout, stderr,
// status} against kivotool or, to check the expectation itself, against a reference program
// such as GNU coreutils. Used by the tool's command tests; add rows, not near-copies of tests.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt_test {

struct Run_Output {
    std::string out;
    std::string err;
    int status = -1; // the exit status, or 128 + the signal that ended the program
};

// Runs `path` (argv[0] when empty) with argv, `input` on standard input, LC_ALL=C (unless `env`
// names LC_ALL itself) plus `env` added to the environment, in `dir` when given. Output beyond
// `cap` bytes per stream is read and dropped.
Run_Output run_program(const std::vector<std::string>& argv, std::string_view input,
                       const std::vector<std::string>& env = {}, const std::string& dir = {},
                       size_t cap = 1 << 20, const std::string& path = {});

// The kivotool built beside the tests.
std::string tool_path();

// A file's whole contents; empty when it cannot be read.
std::string read_file(const std::string& path);

// The threads `kivotool ARGS...` starts when it may run on the processors `cpus` (as taskset
// names them), counted by strace; -1 when strace or taskset cannot run here.
int tool_threads(const std::string& cpus, const std::vector<std::string>& args,
                 const std::string& dir = {});

struct Diff_Row {
    std::vector<std::string> args;
    std::string in;
    std::string out;
    std::string err;
    int status = 0;
    // Where we differ from the reference on purpose, the row is not run against it.
    bool ours_only = false;
    std::vector<std::string> env = {}; // added to the environment of both runs
};

// Runs every row as `kivotool <cmd> <args>` (in `dir` when given, for rows naming fixture
// files) and compares all three results.
// leak_check false turns the sanitizer's leak check at exit off for these runs: it costs a
// fifth of a second per process, and large tables check their leaks in a few runs of their own.
void check_rows(std::string_view cmd, std::span<const Diff_Row> rows, const std::string& dir = {},
                bool leak_check = true);
// Runs every row not marked ours_only through `reference` (a program path), to check that the
// table states what the reference does. Skipped rows are counted in the trace.
void check_rows_reference(const std::string& reference, std::span<const Diff_Row> rows,
                          const std::string& dir = {});

} // namespace kt_test
