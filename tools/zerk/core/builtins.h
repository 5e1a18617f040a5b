// The built-in table: every function a script can call without defining it, by row number,
// with its signature (from which the count range comes), its one-line doc, the alias table the
// compiler's hints use, and the shared argument checks. Covered by
// tools/zerk/core/test/builtins_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// A handler gets the machine, its argument values and their count; it returns the result, or
// sets the pending error (set_err) and returns nil.
using Builtin_Fn = Value (*)(Vm* vm, Value* args, int n);

struct Builtin {
    const char* name;
    Builtin_Fn fn;
    const char* signature; // as shown to users; empty for the hidden rows
    const char* doc;
};

inline constexpr int k_builtin_count = 211;
extern const Builtin builtin_table[k_builtin_count];

// Hidden rows, called only by code the compiler emits.
inline constexpr int k_row_run = 206;
inline constexpr int k_row_word = 207;
inline constexpr int k_row_fail = 208;
inline constexpr int k_row_on = 209;
inline constexpr int k_row_wait_for = 210;

// The row of that name, or -1.
int find_builtin(std::string_view name);

struct Arity {
    int least;
    int most; // -1: no upper limit
};
// The count range worked out from the row's signature.
Arity builtin_arity(int row);
Arity signature_arity(std::string_view signature);

struct Alias {
    const char* other; // what another language calls it
    const char* here;  // a built-in's name, or a short hint
};
inline constexpr int k_alias_count = 28;
extern const Alias alias_table[k_alias_count];

// The shared checks: each sets the shared message and gives false when the check fails.
bool check_count(Vm* vm, const char* name, int n, int least, int most);
bool need_text(Vm* vm, const char* name, Value v);
bool need_number(Vm* vm, const char* name, Value v);
bool need_whole(Vm* vm, const char* name, Value v);
bool need_list(Vm* vm, const char* name, Value v);
bool need_function(Vm* vm, const char* name, Value v);

// The steps of `for x in split(t)`, `lines(t)` and `lines(read_file(path))`, which the compiler
// runs without making the list (FORWORDS, FORLINES, FORFILE): each puts the next piece in r[0]
// and moves its position on, the same pieces in the same order as the built-ins give; false at
// the end, or with the built-in's error pending. r[1] holds the text (the path), r[2] the byte
// position; the file's lines also keep their block in r[3] and the file offset after it in r[4],
// so no file stays open between steps and the whole file is never held.
bool split_step(Vm* vm, Value* r);
bool lines_step(Vm* vm, Value* r);
bool file_lines_step(Vm* vm, Value* r);

} // namespace zerk_core
