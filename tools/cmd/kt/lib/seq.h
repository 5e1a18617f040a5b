// seq's numbers: operands read as x86-64 extended doubles (64 significant bits), exactly
// rounded from decimal or hexadecimal text of any length, the output formats written with
// exact digits, and the integer views that pick the fast counting paths. Used by cmd_seq.cpp;
// covered by tools/cmd/test/seq_test.cpp.
#pragma once

#include <cstdint>
#include <locale.h>
#include <string>
#include <string_view>

namespace kt {

struct Tool_Ctx;

struct Seq_Operand {
    long double value = 0;
    int64_t precision = 0; // decimal places shown: digits after the point less the exponent
    bool hex_form = false;
    bool is_nan = false;
    bool ok = false;        // read completely and in the range of normal extended values
    int64_t lead_zeros = 0; // leading "0"s each followed by another digit
};

// Reads an operand; never fails (a bad text gives ok false).
Seq_Operand seq_parse(std::string_view text);

struct Seq_Format {
    std::string prefix, suffix; // "%%" already turned into "%"
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int64_t width = 0;
    int64_t precision = -1; // -1: not given
    char conv = 'g';        // one of aAeEfFgG
};

// Checks a -f text; false after writing its message.
bool fmt_parse(Tool_Ctx& cx, std::string_view text, Seq_Format& f);
// Appends prefix, number and suffix; false after writing a message (a field too large to make).
bool fmt_value(Tool_Ctx& cx, const Seq_Format& f, long double v, std::string& out);
// The same with the C format made once by fmt_spec, for loops.
inline constexpr size_t Seq_Spec_Size = 64;
void fmt_spec(const Seq_Format& f, char (&spec)[Seq_Spec_Size]);
bool fmt_value_spec(Tool_Ctx& cx, const Seq_Format& f, const char* spec, long double v,
                    std::string& out);
// Whether a number just past LAST still reads as LAST in the output format, so is printed.
bool seq_reads_as(Tool_Ctx& cx, const Seq_Format& f, long double x, long double last,
                  int64_t need_precision);

// The value as an integer when it is one of magnitude below 2^124.
bool seq_exact_int(long double v, __int128* out);

enum class Seq_Side : uint8_t { Formed = 0, Beyond = 1, Behind = 2 };
struct Seq_Bound {
    Seq_Side side = Seq_Side::Formed; // Beyond: no end in the counting direction; Behind: none
    __int128 value = 0;               // floor when counting up, ceiling when counting down
};
Seq_Bound seq_bound_int(long double v, bool up);

// The C locale, for reading and printing numbers whatever the process locale is.
locale_t seq_c_locale();

} // namespace kt
