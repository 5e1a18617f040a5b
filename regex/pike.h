// The Pike VM: all threads of the automaton program in lock step, each with its own capture
// slots; the fallback of searches whose backtracking ran out of budget. Internal to regex/.
#pragma once

#include "regex/types.h"

namespace regex {

// Thread slot memory one run may use; beyond it the run gives up (only patterns with
// thousands of groups and instructions get there).
inline constexpr int64_t pike_max_bytes = int64_t(64) << 20;
// Enclosing loops that keep their own marks; deeper nesting of loops whose body can match
// empty shares marks (and may then order captures differently from the backtracker).
inline constexpr int pike_loop_depth = 4;

struct Pike_Frame {
    int64_t pc;
    int64_t slot; // -1: explore pc; else restore `value` into slot
    int64_t value;
};

struct Pike_List {
    base::Array<int32_t> pcs;
    base::Array<int64_t> caps; // L per thread
};

struct Pike {
    base::Allocator allocator;
    Pike_List cur, next;
    base::Array<Pike_Frame> stack;
    int64_t* work = nullptr;
    int64_t* best = nullptr;
    // Visited marks. An instruction inside loops whose body can match empty has one mark per
    // combination of "this iteration began here" for those loops (the loop checks it will
    // meet decide by them), so that a path is only cut where its future equals the one
    // already followed: the threads then keep the backtracker's order exactly.
    uint32_t* marks = nullptr;
    int64_t nmarks = 0;
    int64_t* mark_base = nullptr; // per instruction: first mark
    int32_t* loops = nullptr;     // per instruction: the slots of up to 4 enclosing loops
    uint8_t* nloops = nullptr;    // per instruction: how many of them
    uint32_t stamp = 0;
    bool matched = false;
    int64_t L = 0; // slots per thread: captures and loop marks
    int64_t prog_len = 0;
};

Pike* pike_new(const Matcher& m);
void pike_destroy(Pike* p);

enum class Pike_Status : uint8_t { Found, None, Gave_Up };
// Runs over m.text from m.search_start; on Found, `out` gets the 2 * (ngroups + 1) slots.
Pike_Status pike_run(Matcher& m, int64_t* out);

} // namespace regex
