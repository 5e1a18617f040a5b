// The option parser every command uses: short options with bundling, long options with
// abbreviation, attached and separate arguments, options mixed with operands, "--", and the
// shared usage messages. Covered by tools/cmd/test/opt_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kt {

struct Tool_Ctx;

enum class Opt_Arg : uint8_t { None = 0, Required = 1, Optional = 2 };

// Ids every command gives its --help and --version rows.
inline constexpr int Opt_Help = -1;
inline constexpr int Opt_Version = -2;
// The id of a bad option found under Opt_Errors::In_Order: its value is the message.
inline constexpr int Opt_Bad = -3;

// What a usage error in the options does.
enum class Opt_Errors : uint8_t {
    Stop,     // "prog: message", "Try 'prog --help' ...", and the parse fails
    In_Order, // no report: an Opt_Bad row in its place among the found, and parsing goes on
              // (the command reports each when it reaches it: cmp and which)
};

// The longest long option a command table may name.
inline constexpr size_t Opt_Long_Max = 47;

// A long option's name held in the table row itself: rows hold no pointers, so the tables of
// every command stay in read-only data and a program linking them (the shell) has nothing to
// relocate in them when it starts.
struct Opt_Name {
    char text[Opt_Long_Max] = {};
    uint8_t size = 0;

    constexpr Opt_Name() = default;
    template <size_t N>
    constexpr Opt_Name(const char (&s)[N]) {
        static_assert(N - 1 <= Opt_Long_Max, "long option name too long");
        for (size_t i = 0; i + 1 < N; ++i) text[i] = s[i];
        size = uint8_t(N - 1);
    }
    constexpr operator std::string_view() const { return {text, size}; }
    constexpr bool empty() const { return size == 0; }
    friend constexpr bool operator==(const Opt_Name& a, const Opt_Name& b) {
        return std::string_view(a) == std::string_view(b);
    }
};

struct Opt_Spec {
    unsigned char short_opt; // 0: no short form
    Opt_Name long_opt;       // without "--"; empty: no long form
    Opt_Arg arg;
    int id;
};

struct Opt_Set {
    std::span<const Opt_Spec> specs;
    int number_id = 0; // > 0: "-5" is this option with the value "5" (head, tail)
    bool in_order =
        false; // operands stop option parsing (commands with a command line of their own)
    Opt_Errors errors = Opt_Errors::Stop;
    // Non-zero: an option with this id ends the parse, every argument after it an operand
    // (env -S, whose value splits into arguments that are parsed again).
    int stop_id = 0;
};

struct Opt_Found {
    int id;
    std::string_view value; // empty when none
    bool has_value;
    std::string_view as_written; // "-x", "-5" or "--full-name" (scratch arena)
};

struct Opt_Result {
    std::vector<Opt_Found> found;           // command-line order
    std::vector<std::string_view> operands; // command-line order
    bool ok = true;                         // false: a usage error was reported
};

Opt_Result opts_parse(Tool_Ctx& cx, std::span<const std::string_view> args, const Opt_Set& set);

// True when exactly two operands were given; otherwise reports "missing operand" or "extra
// operand" with the Try line. Commands that compare two files use it.
bool two_operands(Tool_Ctx& cx, std::span<const std::string_view> operands);

// The index of the word the argument names (exactly, or as an unambiguous prefix), or -1 after
// reporting "ambiguous argument" or "invalid argument" with the valid words.
int arg_choice(Tool_Ctx& cx, std::string_view arg, std::string_view option,
               std::span<const std::string_view> words);

// Reports "invalid argument %s for %s" and the valid words (each word's "|"-separated
// alternatives on one line), then the Try line. The caller reports failure.
void bad_argument(Tool_Ctx& cx, std::string_view arg, std::string_view option,
                  std::span<const std::string_view> words);

} // namespace kt
