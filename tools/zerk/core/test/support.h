// Test support: compiling and running script text in-process on a fresh machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/zerk/core/compile.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core::testing {

struct Ran {
    std::vector<Compile_Error> errors; // not empty: nothing ran
    bool ok = false;                   // run_script's result
    std::string out;                   // what print wrote
    std::string error;                 // the pending message when ok is false
    int32_t error_line = 0;
    int64_t exit_code = 0;
    bool exiting = false;
};

// Compiles and runs the source (named "t.zk"); with stress set, every safe point collects.
Ran run_source(std::string_view source, bool stress = false, const Compile_Options& options = {});
// Built-in calls compiled without their count checked, so the handlers' own checks run.
inline constexpr Compile_Options k_counts_at_run{.arity_check = false};

// A script, what it must print, and the message it must end with ("": it runs to its end).
struct Script_Case {
    std::string src;
    std::string out;
    std::string error;
};
// Runs each case on a fresh machine and checks it (it must compile).
void expect_script_cases(const std::vector<Script_Case>& cases);

// The first compile error's message, or "" when it compiled.
std::string first_error(std::string_view source);

// The disassembly of the function of that name (the main body is "t.zk").
std::string dump_of(std::string_view source, std::string_view fn);
// The same with registers past the parameters renumbered in the order they first appear (A, B,
// C of each line in turn), for shapes where which registers are used matters but not their
// numbers.
std::string shape_of(std::string_view source, std::string_view fn);

// A machine for tests that drive the heap directly; freed by its destructor.
struct Test_Vm {
    Vm vm;
    Test_Vm();
    ~Test_Vm();
    Vm* operator->() { return &vm; }
    Vm* get() { return &vm; }
};

} // namespace zerk_core::testing
