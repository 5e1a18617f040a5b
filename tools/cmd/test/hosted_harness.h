// Test harness that runs a command hosted, the way the shell will: on a thread of this process,
// with the job's own streams (pipes), its own folder and environment, and a stop request or an
// abandonment from outside after a delay. Used by the tool's hosted tests; reusable by commands
// that must behave in the shell.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cmd/kt/table.h"

namespace kt_test {

struct Hosted_Options {
    std::string in;               // written to the job's standard input, which is then closed
    bool keep_stdin_open = false; // leave standard input open (a reader blocks on it)
    std::string folder;           // the job's folder; empty: none of its own
    bool env_set = false;         // the job has its own environment
    std::vector<std::string> env;
    int cancel_after_ms = -1;    // set the job's stop request after this long
    size_t cancel_after_out = 0; // ... counted from when this many bytes of standard
                                 // output have been seen (0: from the start)
    bool abandon = false;        // with the stop request, also abandon the job
    size_t out_cap = 1 << 20;    // output kept per stream; the rest is read and dropped
};

struct Hosted_Result {
    std::string out;
    std::string err;
    int status = -1;
    bool crashed = false;        // the run's catch point reported a crash
    double ms_after_cancel = -1; // from the stop request to the end of the run
    size_t out_total = 0;        // bytes written to standard output in all
};

// Runs the table's command `name` hosted (as the shell's runner does).
Hosted_Result run_hosted(std::string_view name, const std::vector<std::string>& args,
                         const Hosted_Options& opt = {});
// Runs a row of the caller's own hosted (a test command that calls the shared helpers).
Hosted_Result run_hosted_row(const kt::Tool_Cmd& row, const std::vector<std::string>& args,
                             const Hosted_Options& opt = {});

// A corpus of programs compared with a reference program: each line is an input's name, a tab
// and the rest, from which `args_of` makes the arguments; lines starting with '#' and lines
// holding "\tdiffers:" (each saying why) run only as `name`, which must not crash. Every other
// program runs hosted as `name` and as `reference` on the named input, in `folder` when given;
// output, errors and status must agree. Returns how many programs were compared.
int check_corpus(std::string_view name, const std::string& corpus_text,
                 const std::map<std::string, std::string>& inputs, const std::string& reference,
                 const std::string& folder,
                 std::vector<std::string> (*args_of)(const std::string& rest));

} // namespace kt_test
