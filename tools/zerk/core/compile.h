// The compiler's entry: one script (with the files it uses) to function records and constants
// in a machine, in a single pass without a syntax tree, or a list of errors.
// Covered by tools/zerk/core/test/compile_test.cpp and compile_errors_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zerk/core/vm.h"

namespace zerk_core {

struct Compile_Error {
    int32_t line = 0;    // low 24 bits the line (1-based), top 8 the used file's number
    int64_t column = -1; // byte offset from the start of the line, 0-based; -1 for none
    int64_t length = 0;  // bytes covered
    std::string message;
    std::string hint;
    std::string replacement; // put in place of length bytes at line and column, fixes it
};

// The compiler stops collecting after this many errors.
inline constexpr size_t k_max_compile_errors = 50;
// Registers 0 to 59999 fit every register operand.
inline constexpr int k_max_fn_registers = 60000;
// A fused compare-and-jump or FORI keeps its offset in the instruction's signed 16-bit C.
inline constexpr int k_max_fused_jump = 32767;

struct Compile_Options {
    // Whether built-in calls have their number of values checked when compiled; off, a wrong
    // count is found when the call runs (the program turns it off when ZERK_ARITY is "run").
    bool arity_check = true;
};

// Compiles the script into the machine. Empty result: *top is the main body to run. Otherwise
// the errors, sorted by line (the script's first, then each used file's).
std::vector<Compile_Error> compile(Vm* vm, std::string_view source, std::string_view path,
                                   Proto** top, const Compile_Options& options = {});

// A script's text read whole, as the run, `zerk check` and `zerk fmt` take it: a file, or a pipe
// or terminal (/dev/stdin, a shell's <(...)) read to its end. False for a folder, a read that
// fails, and a text past 256 MiB (an endless input such as /dev/zero included).
bool read_script(const std::string& path, std::string& text);
// The same from a descriptor already open (standard input for `zerk fmt -`).
bool read_script_fd(int fd, std::string& text);

} // namespace zerk_core
