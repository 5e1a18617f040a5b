// Test helpers for the executor: a fresh shell run in this process with its standard output and
// error captured, and the built kivosh program run as a child with a given name and input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sh/parse.h"
#include "tools/sh/shell.h"

namespace kivosh::test {

struct Ran {
    std::string out, err;
    int64_t status = 0;
};

// Runs text in a new shell of the given mode, in this process: slots 1 and 2 go to memory
// files. `setup` may change the shell first (variables, options).
Ran run_here(std::string_view text, Dialect mode, void (*setup)(Shell&) = nullptr);

// A script run with run_here and what it must print and return.
struct Script_Case {
    Dialect mode;
    std::string text;
    std::string out;
    std::string err = "";
    int64_t status = 0;
};

// Runs each case and expects its output, errors and status.
void check_scripts(const Script_Case* cases, size_t n);
inline void check_scripts(std::initializer_list<Script_Case> cases) {
    check_scripts(cases.begin(), cases.size());
}

// Runs a program with argv[0] `argv0` (path `prog`) in `dir` with input on standard input.
Ran run_program(const std::string& prog, const std::string& argv0,
                const std::vector<std::string>& args, const std::string& dir,
                const std::string& input = "", const std::vector<std::string>& env = {});

// The kivosh program of this build.
std::string kivosh_path();

// A fresh temporary folder, removed by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& dir);
void write_file(const std::string& path, const std::string& text);

} // namespace kivosh::test
