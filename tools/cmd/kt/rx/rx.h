// The tool's pattern layer over the regular-expression engine: the classic dialects (basic,
// extended, Perl-like) with the classic options (ignore case, whole line, whole word), the
// classic error texts and start-of-expression warnings, a matcher kept ready for repeated use,
// and the facts the commands take their fast paths from (a plain literal, a required literal, a
// single-step form, back-references). Covered by tools/cmd/test/rx_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/mem.h"
#include "regex/regex.h"

namespace kt::rx {

enum class Syntax : uint8_t { Basic = 0, Extended = 1, Perl = 2 };

// Whether a match must be a whole line (grep -x) or a whole word (grep -w).
enum class Whole : uint8_t { Any = 0, Line = 1, Word = 2 };

// A repetition operator with nothing before it; callers print "<op> at start of expression".
enum Warning : uint8_t {
    Star_At_Start = 1,
    Plus_At_Start = 2,
    Quest_At_Start = 4,
    Brace_At_Start = 8,
};

// Extra behaviour bits of compile's `mode`.
enum Mode : uint8_t {
    Mode_Dot_Newline = 1, // "." and negated brackets also match a newline
    Mode_Multiline = 2,   // "^" and "$" also match around newlines
    Mode_Gnu_Escapes = 4, // \n, \t and the other character escapes of the stream editor
};

enum class Step_Kind : uint8_t { Byte_Set = 0, Start_Anchor = 1, End_Anchor = 2, Match = 3 };

struct Rx_Step {
    Step_Kind kind = Step_Kind::Match;
    uint64_t set[4] = {}; // one bit per byte value, for Byte_Set
    bool has(uint8_t b) const { return set[b >> 6] >> (b & 63) & 1; }
};

struct Rx {
    // Empty, or the two steps of a pattern that is a single item: a byte set, a lone start
    // anchor or a lone end anchor, then Match.
    Rx_Step steps[2];
    int nsteps = 0;
    regex::Regex* program = nullptr;
    regex::Matcher matcher;
    int64_t groups = 0;
    bool backrefs = false;
    bool pure_literal = false; // the whole pattern is `literal` (never under a whole mode)
    // With pure_literal the pattern's bytes; else bytes every match contains, or empty (always
    // empty under ignore case).
    std::string_view literal;
    bool perl = false, icase = false, utf8 = false;
    base::Allocator alloc{};
};

struct Compiled {
    Rx* rx = nullptr;     // none on failure
    uint8_t warnings = 0; // Warning bits
    uint8_t error = 0;    // 0, or a code for error_text
};

// Compiles a pattern; the Rx and everything it holds come from `a`.
Compiled compile(std::string_view pattern, Syntax syntax, bool icase, bool utf8, Whole whole,
                 uint8_t mode, base::Allocator a);
// The message of an error code; code 13 is the engine's own words for this thread's last
// failed compile.
std::string_view error_text(uint8_t code);
inline constexpr uint8_t Error_Engine = 13;

// Whether the pattern matches anywhere in the text.
bool is_match(Rx& rx, std::string_view text);
// The first match at or after `start`: slots get start and end of the match and of each group
// (-1 for a group that took no part), as many as fit.
bool find_caps(Rx& rx, std::string_view text, int64_t start, std::span<int64_t> slots);
// The first line at or after `start` (which begins a line) holding a match.
regex::Line next_line_match(Rx& rx, std::string_view text, int64_t start, uint8_t eol);
// Whether the engine's automaton runs the pattern (buffer-wide line searches pay off).
bool automaton_ok(const Rx& rx);
// Whether an extended pattern closes a parenthesis it never opened.
bool stray_close_paren(std::string_view pattern);
void destroy(Rx* rx);

// Owns a compiled pattern for a scope.
struct Rx_Owner {
    Rx* rx = nullptr;
    Rx_Owner() = default;
    explicit Rx_Owner(Rx* r) : rx(r) {}
    Rx_Owner(Rx_Owner&& o) noexcept : rx(o.rx) { o.rx = nullptr; }
    Rx_Owner& operator=(Rx_Owner&& o) noexcept {
        if (this != &o) {
            destroy(rx);
            rx = o.rx;
            o.rx = nullptr;
        }
        return *this;
    }
    ~Rx_Owner() { destroy(rx); }
    Rx_Owner(const Rx_Owner&) = delete;
    Rx_Owner& operator=(const Rx_Owner&) = delete;
    Rx* operator->() const { return rx; }
    Rx& operator*() const { return *rx; }
    explicit operator bool() const { return rx != nullptr; }
};

} // namespace kt::rx
