// The one text form of values (what print shows, what str and "{x}" give), the machine's
// buffered standard output, and the printing built-ins.
// Covered by tools/zerk/core/test/write_test.cpp (floats against Python's repr).
#pragma once

#include <cstdint>
#include <string>

#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// Items of lists and maps are written at one more depth than their container; from this depth
// on, a heap value is written as "...".
inline constexpr int k_write_depth_limit = 33;

void write_value(std::string& out, Value v, bool quoted, int depth);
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

// Writes the machine's buffered output to standard output under the process-wide output lock
// and empties the buffer. Failed or short writes are not reported.
void flush_output(Vm* vm);

} // namespace zerk_core
