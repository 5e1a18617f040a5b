// The lazy DFA (dfa.cpp) and the scans that walk texts through it (scan.cpp). States are sets
// of live instructions of the automaton program, made on demand and cached with their
// transitions; assertions are resolved when the next character shows its kind.
// Internal to regex/.
#pragma once

#include "regex/types.h"

namespace regex {

// Scan: any match at all, from any start (sets of instructions). Anchored: matches from one
// start. Leftmost: where the leftmost-first match ends; its states are instruction lists in
// order of preference, cut after the first Match, and stop taking new starts once a match is
// seen. Backward: the pattern read right to left from one end, on the backward program.
enum class Dfa_Mode : uint8_t { Scan = 0, Anchored = 1, Leftmost = 2, Backward = 3 };

// Texts this long or longer pay for a literal prefilter ahead of the automaton walk even when
// the literal holds no rare byte; shorter ones are walked straight away unless it does.
inline constexpr int64_t prefilter_min_text = 512;

// Bytes a cache may hold (states, their instruction lists and maps) before it is emptied: the
// memory budget of one automaton, some fifteen thousand states of a small program.
inline constexpr int64_t dfa_max_bytes = int64_t(32) << 20;
// States the scan and longest-match automata hold before their cache is emptied (the memory
// budget above still applies to a program whose states hold long instruction lists).
inline constexpr int64_t dfa_max_states = 2048;

// Bytes of text the Leftmost automaton must read per state it builds, once one walk has built
// leftmost_min_states. Fewer means its states seldom repeat (orders of preference multiply
// them), so building them costs more than trying the places a match may begin one by one:
// searches then go that way instead.
inline constexpr int64_t leftmost_bytes_per_state = 8;
inline constexpr int64_t leftmost_min_states = 4096;

enum class End_State : uint8_t { Unknown = 0, Yes = 1, No = 2 };

struct Dfa_State {
    Dfa_State* next[256]; // transition per byte (nullptr: not computed)
    Dfa_State* next_wide; // the shared non-ASCII transition of ASCII-only programs
    int32_t* pcs;         // sorted live instructions
    int32_t npcs;
    CK ck;       // kind of the character that led here
    bool accept; // a match ends where this state is entered
    bool accept_copy;
    bool accept_before;  // a match ended just before the character that led here
    bool is_start;       // no match in progress but those that may begin here
    bool stop;           // Leftmost: a match was seen, no more starts are taken
    bool special;        // Leftmost: accept, accept_before, nothing left to run, or a
                         // start the walk skips from
    End_State end_state; // whether the state accepts at the end of the text
    // Transitions on non-ASCII codes: open addressing, keys 0 = empty slot (never a key).
    uint32_t* wide_keys;
    Dfa_State** wide_vals;
    int32_t wide_cap;
    int32_t wide_len;
    uint64_t hash;
};

// The Leftmost automaton marks byte transitions into special states by the low bit of the
// pointer, so that its walk tells them apart without reading the state.
inline Dfa_State* tagged(Dfa_State* s) { return reinterpret_cast<Dfa_State*>(uintptr_t(s) | 1); }
inline Dfa_State* untagged(Dfa_State* s) {
    return reinterpret_cast<Dfa_State*>(uintptr_t(s) & ~uintptr_t(1));
}
inline bool is_tagged(const Dfa_State* s) { return uintptr_t(s) & 1; }

// States and their instruction lists are carved out of blocks, freed all together when the
// cache is emptied: making a state costs no allocator call of its own.
struct Dfa_Block {
    Dfa_Block* next;
    int64_t size; // bytes after the header
    int64_t used;
};

struct Dfa {
    const Regex* regex = nullptr;
    const Inst* prog = nullptr;
    int64_t prog_len = 0;
    Dfa_Mode mode = Dfa_Mode::Scan;
    base::Allocator allocator;
    bool ascii_utf8 = false; // ASCII-only program read as UTF-8
    base::Array<Dfa_State*> states;
    Dfa_Block* blocks = nullptr; // newest first
    Dfa_State** index = nullptr; // open addressing by state identity
    int64_t index_cap = 0;
    Dfa_State* start[4] = {};
    Dfa_State* always = nullptr;
    int32_t sep = -1;
    uint32_t* marks = nullptr;
    uint32_t stamp = 0;
    // Scratch lists, made room for once with the program's length: a list never holds an
    // instruction twice, and a stack holds at most a state's list plus one entry per Split.
    base::Array<int32_t> start_key;
    base::Array<int64_t> closure_stack, resolve_stack;
    base::Array<int32_t> resolve_out, end_list, step_list, start_list, trim_buf;
    int64_t bytes_used = 0;
    int64_t trims = 0; // times the cache was emptied
    int64_t built = 0; // states made since the automaton was
    // Instructions visited while building states: the work a walk does beyond reading, which
    // searches count against their step budget (a state of a large program costs thousands).
    int64_t work = 0;
    bool oom = false;         // an allocation failed; the automaton must not be trusted
    bool thrashing = false;   // Leftmost: its cache was emptied too often to be worth it
    bool skip_starts = false; // Leftmost: start states are special (the walk skips from them)
    bool skip_high = false;   // Leftmost: matches begin only with bytes 0x80 and above
    int32_t skip_nranges = 0; // Leftmost: else with bytes of these ranges, when not 0
    uint8_t skip_lo[4] = {}, skip_hi[4] = {};
};

Dfa* dfa_new(const Regex* re, Dfa_Mode mode, base::Allocator a);
void dfa_destroy(Dfa* d);
void dfa_clear(Dfa* d);

// Start state after a character of kind k; nullptr when out of memory.
Dfa_State* dfa_start(Dfa* d, CK k);
Dfa_State* dfa_step(Dfa* d, Dfa_State* s, int32_t c);
Dfa_State* dfa_trim(Dfa* d, Dfa_State* s);
bool dfa_state_accepts(Dfa* d, Dfa_State* s);

struct Dfa_Move {
    Dfa_State* state; // nullptr when out of memory
    int64_t width;
};
Dfa_Move dfa_move(Dfa* d, Dfa_State* s, const uint8_t* text, int64_t n, int64_t i);

// Whether a consuming instruction accepts the code c (automata and Pike VM).
bool inst_accepts(const Regex& re, const Inst& in, int32_t c);
CK code_kind(const Regex& re, int32_t c);

// Whether a match ends before a next character of kind k.
bool dfa_accepts_before(Dfa* d, Dfa_State* s, CK k);
// The move back over the character that ends at i (i > 0).
Dfa_Move dfa_move_back(Dfa* d, Dfa_State* s, const uint8_t* text, int64_t i);

// Number of states cached (tests).
int64_t dfa_state_count(const Dfa* d);

// ---- scans (scan.cpp) -----------------------------------------------------------------------

// Skipping ahead to where a match can begin: to the leading literal, to a required literal
// less the most bytes a match reads before it, or to one of at most 8 first bytes.
enum class Skip_Kind : uint8_t { None, Lead, Inner, First_Bytes };
struct Skip {
    Skip_Kind kind = Skip_Kind::None;
    int64_t inner_at = -1; // the last occurrence of the required literal found
};
// The skip a search of the remaining text uses (the table of first bytes counts too).
Skip search_skip(const Regex& re);
// The next position at or after pos where a match can begin, or -1 when none can.
int64_t skip_next(const Regex& re, Skip& sk, const uint8_t* text, int64_t n, int64_t pos);

// Learns m.live[ck][b] from the anchored automaton (Unknown when it cannot).
Verdict dfa_live(Matcher& m, CK ck, uint8_t b);

// Whether a match begins at p (anchored automaton); Unknown when out of memory, or with *far
// set when the answer needs more than `reach` bytes of text.
Verdict dfa_match_at(Matcher& m, const uint8_t* text, int64_t n, int64_t p, int64_t reach,
                     bool* far);

struct Scan_Result {
    bool found = false;
    int64_t pos = 0;     // where a match became certain; the text length when not found
    bool failed = false; // out of memory: no answer
};
Scan_Result dfa_scan(Matcher& m, const uint8_t* text, int64_t n, int64_t s);

// The end of the leftmost-first match beginning at or after s (Leftmost automaton).
struct Span_End {
    bool found = false;
    int64_t end = 0;
    bool failed = false;
};
Span_End dfa_leftmost_end(Matcher& m, const uint8_t* text, int64_t n, int64_t s);
// The smallest start at or after lo of a match ending at e (Backward automaton); -1 when none,
// -2 when out of memory. `read` gets the bytes read.
int64_t dfa_leftmost_start(Matcher& m, const uint8_t* text, int64_t n, int64_t lo, int64_t e,
                           int64_t* read);

struct Longest_Result {
    bool found = false;
    int64_t end = 0;
    bool failed = false;
};
Longest_Result dfa_longest(Matcher& m, const uint8_t* text, int64_t n, int64_t p);

enum class Line_Outcome : uint8_t { Found, None, Give_Up };
struct Line_Scan {
    Line_Outcome outcome = Line_Outcome::None;
    int64_t start = 0, end = 0;
};
Line_Scan dfa_line_scan(Matcher& m, const uint8_t* text, int64_t n, int64_t start, uint8_t sep);

// Whether the text holds a match, walking cached transitions only; Unknown where one is
// missing.
Verdict cached_walk(Dfa* d, const uint8_t* text, int64_t n, bool utf_check);

} // namespace regex
