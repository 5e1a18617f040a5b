// The order of sort and the engine that applies it, shared by cmd_sort.cpp, sort_compare.cpp and
// sort_engine.cpp (and comm's and join's order check): key definitions and settings, the lines
// in their buffer, the record of each line's first key read once, the comparison of two lines,
// and the in-memory parallel sort. Covered by tools/cmd/test/sort_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/mem.h"
#include "tools/cmd/kt/lib/io.h"

namespace kt {

struct Tool_Ctx;

// How comm and join verify that their inputs are sorted: by default once an unpairable line was
// seen (reported, and the run goes on), always (the first disorder ends the run), or never.
enum class Check_Order : uint8_t { Default = 0, Enabled = 1, Disabled = 2 };

enum class Sort_Mode : uint8_t { Text, Numeric, General, Human, Month, Version, Random };

struct Sort_Key {
    int64_t start_field = 1; // 1-based
    int64_t start_char = 1;  // 1-based
    int64_t end_field = 0;   // 0: to the end of the line
    int64_t end_char = 0;    // 0: to the end of the end field
    bool skip_start_blanks = false;
    bool skip_end_blanks = false;
    Sort_Mode mode = Sort_Mode::Text;
    bool fold = false;
    bool dictionary = false;
    bool printable = false;
    bool reverse = false;
    bool own_options = false; // an ordering letter other than b in the definition
};

struct Sort_Settings;

// One input line: where it lies in the line buffer, its length without the terminator, and its
// place in input order over all inputs (which also finds its Sort_Deco).
struct Sort_Line {
    int64_t offset = 0;
    int32_t length = 0;
    int32_t index = 0;
};
inline constexpr int64_t Sort_Line_Max = 2147483647; // the longest line, and the most lines

enum class Gn_Kind : uint8_t { Not_Number = 0, Nan = 1, Number = 2 };

// The first key of one line, read once before the sort so that most comparisons need no
// parsing: its span, its first eight bytes, and what its mode reads from it. Offsets are within
// the line; a part that is empty has both offsets 0.
struct Sort_Deco {
    uint64_t prefix = 0; // first eight bytes of the key, the first most significant
    int32_t key_start = 0, key_end = 0;
    double value = 0;   // -n: the integer digits' value (or their count, ranking only); -g
    Gn_Kind gn_kind{};  // -g
    int8_t sign = 0;    // -n, -h: -1 or +1 (a zero: +1 under -n, 0 under -h)
    uint8_t rank = 0;   // -h: the suffix rank
    bool exact = false; // -n: `value` is the number itself
    int32_t int_start = 0, int_end = 0, frac_start = 0, frac_end = 0;
};

struct Sort_Settings {
    std::vector<Sort_Key> keys;
    Sort_Key global;
    int tab = -1; // -1: fields end where blanks begin; else the separator byte
    char eol = '\n';
    bool unique = false;
    bool stable = false;
    bool whole_line_bytes = false; // no keys and a plain global key: lines compare as bytes
    int threads = 1;
    uint64_t seed = 0;               // random order's hash seed
    const char* buffer = nullptr;    // the line buffer every Sort_Line points into
    const Sort_Deco* deco = nullptr; // one per line (by index), or none
};

// Fills the derived fields of the settings once the options are read: inherited key options,
// the plain-bytes shortcut, and the random seed (from the real-time clock and the process id).
void sort_settings_finish(Sort_Settings& s);

// The order of two lines of the line buffer: -1, 0 or +1.
int line_compare(const Sort_Settings& s, Sort_Line a, Sort_Line b);
// The same with stable forced on: 0 when every key is equal (unique's test).
int keys_compare(const Sort_Settings& s, Sort_Line a, Sort_Line b);

inline std::string_view line_text(const Sort_Settings& s, Sort_Line l) {
    return {s.buffer + l.offset, size_t(l.length)};
}

// Whether lines get a Sort_Deco record: with keys, or a numeric global order.
bool needs_deco(const Sort_Settings& s);
// Reads the first key of a line into its record.
void deco_fill(const Sort_Settings& s, std::string_view line, Sort_Deco& d);

// What the sort moves: an order-keeping summary of the line's first key, the line, and the first
// key's span (0 without records).
struct Sort_Entry {
    uint64_t prefix;
    Sort_Line line;
    int32_t key_start, key_end;
};
// The entry of a line (its record, when there are records, already filled); the prefix has the
// first key's reverse applied, so entries with different prefixes compare as their prefixes.
Sort_Entry entry_of(const Sort_Settings& s, Sort_Line l);
// The order of two entries with equal prefixes.
int entry_compare(const Sort_Settings& s, const Sort_Entry& a, const Sort_Entry& b);

// Fills `deco` (one record per line, by index) when the settings need records, on up to
// s.threads task threads, and points s.deco at it; leaves s.deco null otherwise.
void decorate(Tool_Ctx& cx, Sort_Settings& s, std::span<const Sort_Line> lines,
              base::Array<Sort_Deco>& deco);
// Sorts the lines (stably, on task threads when there are many); with unique, keeps the first of
// each run of equal keys and returns how many lines remain.
size_t sort_lines(Tool_Ctx& cx, const Sort_Settings& s, std::span<Sort_Line> lines);

} // namespace kt
