// Scenario runs for commands that change files: each scenario's setup and command line run in
// a fresh folder once with kivotool's command and once with the reference (GNU coreutils),
// and their output, messages, status and the tree left behind must agree. Used by
// tools/cmd/test/rm_test.cpp and tools/cmd/test/ln_test.cpp.
#pragma once

#include <string>
#include <vector>

namespace kt_test {

struct Scenario {
    std::string setup; // bash, in the fresh folder
    std::string cmd;   // bash; $T is the command (kivotool's or the reference's)
    std::string in;    // standard input (the answers)
    // False where we end with another status on purpose: the status is then not compared.
    bool same_status = true;
};

// A folder for this test run, removed with everything in it at exit.
const std::string& scratch_root();

void scenarios_against_gnu(const std::string& cmd, const std::vector<Scenario>& rows);

// Makes a chain of `levels` folders named `name` below `dir`, each inside the one before, and
// returns the descriptor of the deepest (or -1).
int make_chain(const std::string& dir, const std::string& name, int levels);

// The peak resident memory, in KiB, of a bash command line (through /usr/bin/time), or -1.
long peak_kib(const std::string& line);

} // namespace kt_test
