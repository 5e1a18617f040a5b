// Word expansion and what it calls on: the expansion buffer with its quote flags, parameters
// and the dynamic variables, field splitting, tilde expansion, patterns and pathname expansion,
// integer arithmetic and the `test` built-in's file checks.
// expand.cpp: the scanner, single strings, patterns, here-document bodies, field splitting.
// params.cpp: parameters, `${...}` in POSIX and bash rules, dynamic variables, value lookup.
// glob.cpp: pattern matchers and pathname expansion. arith.cpp: integer arithmetic.
// Covered by tools/sh/test/expand_test.cpp, glob_test.cpp and arith_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sh/shell.h"

namespace kivosh {

// ---- the expansion buffer ----

// One flag byte per expanded byte.
enum : uint8_t {
    Exp_Quoted = 1,      // never split, never a pattern character
    Exp_Splittable = 2,  // from an unquoted expansion: split at IFS, active in patterns
    Exp_Field_Break = 4, // a marker byte between two parameters of a quoted "$@"
    Exp_Param_Break = 8, // a marker byte between two parameters of an unquoted $@ or $*:
                         // separates like IFS white space, whatever IFS holds
    Exp_Empty_Part = 16, // a marker byte where a quoted part gave no bytes (`""`, `''`, "$e"):
                         // the field it stands in exists even when it stays empty
};

enum class Expand_Mode : uint8_t { Fields, Single, Pattern };

struct Exp_Buf {
    std::string text;
    std::string flags;          // same length as text
    bool had_quote = false;     // a quoted part was met: an empty result still makes one field
    bool empty_at = false;      // a quoted "$@" met no positional parameters
    bool heredoc = false;       // here-document body: \" stays two bytes
    bool operator_word = false; // the word of ${x-word} inside double quotes: `"` quotes again
    bool keep_flags = true;     // false for one-string expansions, which never read the flags
    uint8_t literal_flag = 0;   // flag of unquoted literal bytes (Splittable in operator words)

    void put(std::string_view s, uint8_t flag) {
        text.append(s);
        if (keep_flags) flags.append(s.size(), char(flag));
    }
    void put_byte(char c, uint8_t flag) {
        text.push_back(c);
        if (keep_flags) flags.push_back(char(flag));
    }
};

// ---- expansion entry points ----

// Expands one word into the buffer; false when the expansion failed (already reported).
bool expand_into(Shell& sh, std::string_view word, Exp_Buf& buf, bool quoted, Expand_Mode mode,
                 bool tilde, bool assign);
// One string: no field splitting, no pathname expansion. `assign` expands tildes after `:`.
bool expand_single(Shell& sh, std::string_view word, bool assign, std::string* out);
// The word of an operator such as ${x=word}: quoted when the whole ${...} is.
bool expand_single_in(Shell& sh, std::string_view word, bool quoted, std::string* out);
// A pattern with its quote flags (quoted bytes match only themselves).
bool expand_pattern(Shell& sh, std::string_view word, std::string* text, std::string* flags);
// An unquoted here-document body: parameters, substitutions and arithmetic; quotes stay.
bool expand_heredoc(Shell& sh, std::string_view body, std::string* out);
// The fields of a command word after splitting and pathname expansion, appended to out.
bool split_fields(Shell& sh, std::string_view word, std::vector<std::string>& out);
// A command word as commands expand them: brace expansion in the bash and ksh rules, then
// split_fields for each word it makes.
bool brace_expand(Shell& sh, std::string_view word, std::vector<std::string>& out);
// An arithmetic text expanded as inside double quotes.
bool expand_arith_text(Shell& sh, std::string_view text, std::string* out);

// The body of a $'...' word part with its backslash escapes decoded.
std::string ansi_c(std::string_view body);
// Tilde prefix at text[off] (HOME, ~user, ksh ~+ and ~-); the offset after it.
size_t expand_tilde(Shell& sh, std::string_view text, size_t off, Exp_Buf& buf);
// An unquoted `*`, `?`, or `[` with an unquoted `]` at least two bytes after it; a byte after a
// backslash that is not quoted is no pattern character.
bool has_glob_chars(std::string_view text, std::string_view flags);

// ---- parameters ----

// Appends the value of a special, positional or named parameter; makes "$@" fields.
bool param_value(Shell& sh, std::string_view name, Exp_Buf& buf, bool quoted, Expand_Mode mode);
std::string param_text(Shell& sh, std::string_view name);
bool param_is_set(Shell& sh, std::string_view name);
// The text between `${` and `}`: POSIX forms, or the bash dispatcher in bash mode.
bool expand_brace_param(Shell& sh, std::string_view text, Exp_Buf& buf, bool quoted,
                        Expand_Mode mode);
// RANDOM, SECONDS, LINENO and the other values computed on reading (bash and ksh rules).
bool dynamic_var(Shell& sh, std::string_view name, std::string* out);
// The value of a variable as every reader sees it: ksh `.get` disciplines, name references,
// element 0 of an array. False when it has no value.
bool var_lookup(Shell& sh, std::string_view name, std::string* out);
// The value of IFS (space, tab, newline when unset).
std::string ifs_value(Shell& sh);
// Number of UTF-8 characters; a byte that starts no valid sequence counts as one.
size_t char_count(std::string_view text);
std::string int_text(int64_t v);
// Rebuilds FUNCNAME or PIPESTATUS before they are read.
void refresh_bash_array(Shell& sh, std::string_view name);

// ---- errors of expansions ----

// An exit error: reported; `expand_error` set, status 1 in bash rules and 2 in POSIX rules,
// and the shell leaves unless it is interactive.
[[gnu::cold]] void exit_error(Shell& sh, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// A command error: reported; bash rules abandon the command (status 1), POSIX rules leave a
// script (status 2).
[[gnu::cold]] void command_error(Shell& sh, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// "${text}: bad substitution" in bash rules, "Bad substitution" in POSIX rules.
[[gnu::cold]] void bad_subst(Shell& sh, std::string_view text);
// The flag of expansion results: quoted, or subject to splitting and globbing.
inline uint8_t result_flag(bool quoted) { return quoted ? Exp_Quoted : Exp_Splittable; }
// The length of the parameter name at the start of t: one special character, a digit run,
// or an identifier (with dots under ksh names); 0 when there is none.
size_t scan_param_name(std::string_view t, bool dots);
// The word of ${x-word} and ${x+word}, expanded into the same buffer.
bool expand_word_into(Shell& sh, std::string_view word, Exp_Buf& buf, bool quoted,
                      Expand_Mode mode);
// The ${...} forms of the bash and ksh rules (the text between the braces).
bool expand_brace_bash(Shell& sh, std::string_view text, Exp_Buf& buf, bool quoted,
                       Expand_Mode mode);
// A pattern with no unquoted pattern character (extended groups count when extglob is on).
bool literal_pattern(const Shell& sh, std::string_view pat, std::string_view flags);
// Removes a literal prefix or suffix when the value has it (a part of the value).
std::string_view remove_literal(std::string_view value, std::string_view pat, bool prefix);

// ---- arrays ----

// The variable a name stands for, following a name reference.
const Var* var_find(const Shell& sh, std::string_view name);
// The variable with an array payload of that kind, made as needed (a set scalar becomes
// element 0, or key "0"); null for a readonly variable (reported).
Var* arr_of(Shell& sh, std::string_view name, Var_Kind kind);
// The same, emptied.
Var* arr_clear(Shell& sh, std::string_view name, Var_Kind kind);
// Array elements (indexed: subscript evaluated; associative: subscript expanded).
bool elem_get(Shell& sh, std::string_view name, std::string_view subscript, std::string* out);
bool elem_assign(Shell& sh, std::string_view name, std::string_view subscript, bool append,
                 std::string_view value);
bool index_set(Shell& sh, std::string_view name, int64_t index, std::string_view value,
               bool append);
bool assoc_set(Shell& sh, std::string_view name, std::string_view key, std::string_view value,
               bool append);
// A subscript as an arithmetic index; a negative one counts back from the slot count.
bool index_eval(Shell& sh, std::string_view name, std::string_view subscript, int64_t* out);
// Removes one element (`unset a[i]`); false after a reported error.
bool elem_unset(Shell& sh, std::string_view name, std::string_view subscript);
// The present values of an array in slot order (a set scalar gives itself), and their keys
// (indices as decimal text; a set scalar gives "0").
std::vector<std::string> arr_values(Shell& sh, std::string_view name);
std::vector<std::string> arr_keys(Shell& sh, std::string_view name);
// How a pattern is read beyond the POSIX forms.
struct Match_Rules {
    bool extended = false; // ?() *() +() @() !() are patterns (bash and ksh rules)
    bool ksh = false;      // and so are ksh {n,m}() groups
    bool nocase = false;   // ASCII letters match either case
};
inline Match_Rules match_rules(const Shell& sh) {
    return Match_Rules{bash_rules(sh), ksh_rules(sh), false};
}

// Removes the shortest or longest prefix or suffix that matches the pattern (a part of the
// value).
std::string_view remove_affix(std::string_view value, std::string_view pat, std::string_view flags,
                              bool prefix, bool longest, const Match_Rules& rules);

// ---- patterns and pathnames ----

// Whole-text match of the POSIX forms, byte by byte; with a mask, quoted pattern bytes are
// literal, and a backslash that is not quoted quotes the unquoted byte after it.
bool glob_match(std::string_view pat, std::string_view mask, std::string_view text);
// The byte length of the character at text[pos]: a whole UTF-8 sequence, else one byte.
size_t char_len(std::string_view text, size_t pos);
// Bracket expression at pat[open] against the byte c.
struct Bracket_Result {
    bool valid = false;
    bool matched = false;
    size_t end = 0; // index just after the closing `]`
};
Bracket_Result glob_bracket(std::string_view pat, std::string_view mask, size_t open,
                            unsigned char c);
// Whole-text match with the extended forms ?() *() +() @() !() (and ksh {n,m}()).
bool ext_match(std::string_view pat, std::string_view mask, std::string_view text,
               const Match_Rules& rules);
bool has_extglob(std::string_view pat, std::string_view mask, bool ksh);
// The matcher a caller of the bash rules uses: extended when asked or needed.
bool pattern_match(Shell& sh, std::string_view pat, std::string_view mask, std::string_view text,
                   bool nocase);
// Pathname expansion of one field: its matches in byte order, or the field itself. False after
// a failglob no-match (reported).
bool glob_expand(Shell& sh, std::string_view text, std::string_view flags,
                 std::vector<std::string>& out);
// The same for a field the caller hands over: moved to out when it is no pattern.
bool glob_expand_field(Shell& sh, std::string&& text, std::string_view flags,
                       std::vector<std::string>& out);
// A path relative to the shell's own folder (copies of the shell keep one of their own).
std::string sh_path(const Shell& sh, std::string_view path);

// ---- arithmetic ----

// Evaluates an arithmetic expression; `prefix` names the caller in messages (one of these, or
// empty for expansions, which also abandon the command on error).
inline constexpr std::string_view kArith_Let = "let: ";
inline constexpr std::string_view kArith_Cond = "((: ";
inline constexpr std::string_view kArith_Printf = "printf: ";
bool arith_eval(Shell& sh, std::string_view expr, std::string_view prefix, int64_t* out);
// An integer variable takes a blank text as 0 (an empty expression is an error elsewhere).
bool arith_integer_text(Shell& sh, std::string_view text, int64_t* out);
// NAME+=value of an integer variable: the current value (empty is 0) plus the value's.
bool arith_append(Shell& sh, std::string_view current, std::string_view value, int64_t* out);
// bash number literal: BASE#DIGITS or an integer literal.
bool arith_parse_based(std::string_view text, int64_t* out);

// A value of ksh arithmetic: an integer, or when `is_float` a double.
struct Ksh_Num {
    int64_t ival = 0;
    double fval = 0;
    bool is_float = false;
};
// ksh arithmetic (ksharith.cpp): floats, ksh literals, math functions. `prefix` as for
// arith_eval.
bool ksh_arith_eval(Shell& sh, std::string_view expr, std::string_view prefix, Ksh_Num* out);
// A ksh value as text: decimal, "nan", "inf", "-inf", or the double with 15 digits.
std::string num_text(const Ksh_Num& n);

} // namespace kivosh
