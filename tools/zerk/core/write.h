// The one text form of values (what print shows, what str and "{x}" give), the machine's
// buffered standard output, and the printing built-ins.
// Covered by tools/zerk/core/test/write_test.cpp (floats against Python's repr).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// Items of lists and maps are written at one more depth than their container; from this depth
// on, a heap value is written as "...".
inline constexpr int k_write_depth_limit = 33;
// One written value adds at most this many bytes; the rest becomes "...". A list holding itself
// twice would otherwise double its text with every level.
inline constexpr size_t k_max_value_text = size_t(256) << 20;

// Appends the text form of v. A list or map that is already being written (one that holds
// itself) is written "[...]" or "{...}"; an interrupt (Ctrl+C) stops the writing with "...".
void write_value(std::string& out, Value v, bool quoted, int depth);
// write_value with another bound than k_max_value_text on the bytes it adds.
void write_value_within(std::string& out, Value v, bool quoted, int depth, size_t max_added);
void write_int(std::string& out, int64_t i);
// Shortest round-trip digits; positional for exponents -4 to 15, else d.ddde+XX.
void write_float(std::string& out, double d);
// The quoted text form (a text in double quotes), for messages.
std::string value_text(Value v);

// A new text of the values' unquoted text forms joined; a secret among them is refused with
// the secret message (nil returned, error pending).
Value interpolate(Vm* vm, const Value* vals, int n);

// "a secret can't be <what>: ..." as every refusal of a secret words it.
void set_secret_err(Vm* vm, const char* what);

// A script whose standard output can't be written to ends as a program killed by SIGPIPE
// would: with 128 + 13, after its defers.
inline constexpr int64_t k_broken_output_exit = 141;

// Writes the machine's buffered output to standard output under the process-wide output lock
// and empties the buffer. When the write fails, the script's machine starts its exit with
// k_broken_output_exit (unless an exit is under way already) and false is given; a caller that
// then returns at once lets the exit run. A worker's machine only records the failure.
bool flush_output(Vm* vm);
// Whether a write to standard output has failed in this process.
bool output_failed();
// Writes the text and a line end to standard error in one write under the output lock, so the
// lines of different threads (serve workers, TLS failures) never interleave.
void error_line(std::string_view text);

} // namespace zerk_core
