// The regular-expression engine shared by the terminal, the shell, the tools and the scripting
// runtime. Perl-style and POSIX patterns compile into a Regex; searches run through a Matcher,
// which picks literal search, the lazy DFA, the backtracker or the Pike VM by itself.
//
//   Compiled c = compile(pattern, opts);            // c.regex == nullptr on error, see c.error
//   Matcher m; matcher_init(m, c.regex);
//   Find f = find_at(m, text, 0, slots);            // or is_match / find_line / search
//   matcher_destroy(m); destroy(c.regex);
//
// A Regex is read-only while searching: threads may share one, each with its own Matcher.
// captures_m uses the Regex's own matcher and must not run concurrently on one Regex.
// Covered by regex/test/*.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "regex/types.h"

namespace regex {

struct Compiled {
    Regex* regex = nullptr; // nullptr on failure
    Regex_Error error;      // kind None on success
};

// Compiles a pattern. Everything the Regex owns comes from `alloc` (a zero one is the heap);
// nothing stays allocated on failure.
Compiled compile(std::string_view pattern, const Regex_Options& opts, base::Allocator alloc = {});
// Frees a Regex and everything it owns; nullptr is accepted.
void destroy(Regex* re);

// The message of an error record.
std::string_view fixed_text(const Regex_Error& err);

// Per-use search state. One per thread; reuse it for many searches of one Regex. Its memory
// comes from `alloc`, or from the Regex's allocator when none is given.
void matcher_init(Matcher& m, const Regex* re);
void matcher_init(Matcher& m, const Regex* re, base::Allocator alloc);
void matcher_destroy(Matcher& m);

struct Find {
    int64_t start = 0;
    int64_t end = 0;
    bool found = false;
};

// Leftmost match beginning at or after `start`. `slots` gets 2 * (ngroups + 1) entries
// (start and end of the match and of every group, -1 when unset); when it is shorter the
// matcher's own array is used.
Find find_at(Matcher& m, std::string_view text, int64_t start, std::span<int64_t> slots = {});

// The same through the Regex's own matcher; the slots come from `alloc` (a zero one is the
// heap) and belong to the caller (free them with base::mem_free_array(alloc, slots, len)).
struct Captures {
    int64_t* slots = nullptr;
    int64_t len = 0;
    bool found = false;
};
Captures captures_m(Regex* re, std::string_view text, int64_t start, base::Allocator alloc = {});

// The search driver: leftmost match at or after `start`. `out` holds at least
// 2 * (ngroups + 1) slots; it is written only on success.
bool search(Matcher& m, std::string_view text, int64_t start, int64_t* out);

// Whether the text contains any match.
bool is_match(Matcher& m, std::string_view text);

struct Line {
    bool found = false;
    int64_t start = 0; // the line, without its separator
    int64_t end = 0;
};
// The first line at or after `start` (which begins a line) holding a match.
Line find_line(Matcher& m, std::string_view text, int64_t start, uint8_t sep = '\n');

// find_line and is_match, trying first the automaton walks the matcher's switches allow: the
// entries for callers that search many lines or buffers with one Matcher.
Line rx_find_line(Matcher& m, std::string_view text, int64_t start, uint8_t sep = '\n');
bool rx_is_match(Matcher& m, std::string_view text);

// Text forms of a compiled pattern's programs, one instruction per line, for tests and
// debugging. The tree form comes from dump_pattern (parses again).
std::string dump_prog(const Regex& re, bool automaton = false);
std::string dump_pattern(std::string_view pattern, const Regex_Options& opts);

} // namespace regex
