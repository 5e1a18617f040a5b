// Patterns for scripts: compiling a pattern text with its flag letters through the machine's
// cache of compiled programs, searching (also line by line for the "m" flag), and the re_*
// built-ins. The matching itself is the regular-expression engine's (regex/).
// Covered by tools/zerk/core/test/regex_test.cpp and tools/zerk/core/test/regex_fuzz.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "tools/zerk/core/vm.h"

namespace regex {
struct Regex;
struct Matcher;
} // namespace regex

namespace zerk_core {

struct Compiled_Pattern {
    regex::Regex* program = nullptr; // owned by the machine's cache
    regex::Matcher* matcher = nullptr;
    bool line_mode = false;
    bool anchored = false;
    int64_t groups = 0; // capture groups, the whole match not counted
};

// The compiled form of a pattern and its flag letters (i, m, s, x), from the machine's cache
// or compiled now; false with the pending error set when either is refused. name is the
// built-in to blame in messages.
bool re_compile(Vm* vm, const char* name, std::string_view pattern, std::string_view flags,
                Compiled_Pattern* out);

// The first match beginning at or after start; slots holds 2 * (groups + 1) offsets into the
// whole subject (-1 for a group that took no part). False with the error pending when the
// search ran out of work; *found says whether it matched.
bool re_search(Vm* vm, const char* name, const Compiled_Pattern& p, std::string_view subject,
               int64_t start, int64_t* slots, bool* found);

// How many programs the machine has compiled and kept.
int64_t pattern_cache_size(const Vm* vm);
// Frees every compiled program of the machine; called when the machine is torn down.
void pattern_cache_free(Vm* vm);

} // namespace zerk_core
