// The backtracking matcher and what every engine shares: assertions, the kind of the character
// before a position. Internal to regex/.
#pragma once

#include "regex/types.h"

namespace regex {

struct Run_Result {
    bool matched;
    int64_t end;
};

// Runs the backtracking program from pc at pos (see search.cpp for the set-up it expects).
Run_Result run(Matcher& m, int64_t pc, int64_t pos);
void unwind(Matcher& m, int64_t depth);
void compact(Matcher& m, int64_t depth);

bool assert_at(const Matcher& m, int64_t kind, int64_t pos);
CK char_kind_before(const Regex& re, const uint8_t* text, int64_t len, int64_t pos);

} // namespace regex
