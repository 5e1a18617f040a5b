// The order of sort and the engine that applies it, shared by cmd_sort.cpp, sort_compare.cpp and
// sort_engine.cpp (and comm's and join's order check): key definitions and settings, the comparison
// of two lines, the 64-bit prefix that decides most comparisons without touching the text, the
// in-memory parallel sort of one run, sorted runs in temporary files and their merge. Covered by
// tools/cmd/test/sort_test.cpp.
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

// Random order hashes each key with MD5 after a 16-byte seed made once per run. State of the
// hash after the seed, copied per key.
struct Sort_Random {
    bool md5 = false;               // libcrypto's MD5 was found
    alignas(16) uint8_t state[128]; // MD5 state after the seed
    uint64_t fnv_seed = 0;          // the fallback hash's seed, without libcrypto
};

struct Sort_Settings {
    std::vector<Sort_Key> keys;
    Sort_Key global;
    int tab = -1; // -1: fields end where blanks begin; else the separator byte
    char eol = '\n';
    bool unique = false;
    bool stable = false;
    bool whole_line_bytes = false; // no keys and a plain global key: lines compare as bytes
    Sort_Random random;
};

// Fills the derived fields of the settings once the options are read: inherited key options,
// the plain-bytes shortcut, and the random seed (from the real-time clock and the process id).
void sort_settings_finish(Sort_Settings& s);

// The order of two lines (without terminators): negative, 0 or positive.
int line_compare(const Sort_Settings& s, std::string_view a, std::string_view b);
// The same with unique's and stable's rule forced: 0 when every key is equal.
int keys_compare(const Sort_Settings& s, std::string_view a, std::string_view b);

// Where the first key lies in a line (the settings have keys).
std::string_view first_key(const Sort_Settings& s, std::string_view line);
// keys_compare and line_compare for settings with keys, the first key of each line found before:
// sorting finds it once per line instead of once per comparison.
int keys_compare_keyed(const Sort_Settings& s, std::string_view a, std::string_view ka,
                       std::string_view b, std::string_view kb);
int line_compare_keyed(const Sort_Settings& s, std::string_view a, std::string_view ka,
                       std::string_view b, std::string_view kb);

// An order-keeping 64-bit summary of a line's first key: two lines whose prefixes differ compare
// as their prefixes do (reverse already applied); equal prefixes need line_compare.
uint64_t line_prefix(const Sort_Settings& s, std::string_view line);

// One line as the sort moves it: its prefix, and where it lies in its run's bytes: the offset in
// the upper 40 bits, the length in the lower 24 (Entry_Long_Line for a line at least that long,
// whose end is then found at its terminator, which every line of a run has).
struct Sort_Entry {
    uint64_t prefix;
    uint64_t where;
};
inline constexpr int Entry_Len_Bits = 24;
inline constexpr uint64_t Entry_Long_Line = (uint64_t(1) << Entry_Len_Bits) - 1;
// The largest run the entries can address.
inline constexpr uint64_t Entry_Max_Offset = (uint64_t(1) << (64 - Entry_Len_Bits)) - 1;

// One run in memory: its bytes (every line ended by the terminator) and its entries.
struct Sort_Run {
    const char* bytes = nullptr;
    std::span<Sort_Entry> entries;
};

// Sorts a run's entries on up to `threads` task threads, using `scratch` (as many entries), and
// returns the sorted entries (in `entries` or in `scratch`). With unique, only the first of each
// run of equal keys remains.
std::span<Sort_Entry> sort_run(Tool_Ctx& cx, const Sort_Settings& s, Sort_Run run,
                               std::span<Sort_Entry> scratch, int threads);

// Builds the entries of `bytes` (lines ended by the terminator) on up to `threads` threads.
// `entries` must hold one per terminator.
void build_entries(Tool_Ctx& cx, const Sort_Settings& s, std::string_view bytes,
                   std::span<Sort_Entry> entries, int threads);

std::string_view entry_line(const Sort_Settings& s, const char* bytes, const Sort_Entry& e);

} // namespace kt
