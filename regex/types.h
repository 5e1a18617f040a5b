// Records of the regular-expression engine: options, errors, the compiled Regex, the parse
// tree, classes, program instructions, needles and the per-use Matcher.
// Procedures that work on them are declared in regex/regex.h (public) and the stage headers.
// Memory comes from a base::Allocator (a zero one is the process heap); growable parts are
// base::Array, which remembers its allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/mem.h"

namespace regex {

// ---- options and errors ---------------------------------------------------------------------

enum Regex_Flag : uint16_t {
    Icase = 0x0001,        // case-insensitive
    Extended = 0x0002,     // free-spacing: white space and # comments ignored
    Dotall = 0x0004,       // . also matches a newline
    Multiline = 0x0008,    // ^ and $ match at line boundaries
    Longest = 0x0010,      // leftmost-longest instead of leftmost-first
    Not_Empty = 0x0020,    // an empty match is rejected
    Bytes = 0x0040,        // every byte is one character; no UTF-8 decoding
    Ascii = 0x0080,        // word characters and predefined classes are ASCII-only
    No_Automaton = 0x0100, // literal prefilters and the backtracker only
    Gnu_Ops = 0x0200,      // POSIX syntax accepts the GNU escape operators
};

// Which parser reads the pattern.
enum class Syntax : uint8_t { Perl = 0, Basic = 1, Extended = 2 };

// Whether a match must span the whole text, or stand between non-word characters.
enum class Whole : uint8_t { None = 0, Text = 1, Word = 2 };

// Bits of Regex::px_notes: a repetition operator at the start of an extended POSIX expression
// was dropped; callers turn them into warnings.
enum Px_Note : uint8_t {
    Note_Star = 1,     // *
    Note_Plus = 2,     // +
    Note_Question = 4, // ?
    Note_Interval = 8, // a whole {...}
};

// Expands a non-ASCII literal character of a Perl-style pattern into up to 8 code points;
// returns how many it wrote (0: the character matches the empty string, negative: nothing).
using Expand_Fn = int (*)(void* ctx, int32_t cp, int32_t out[8]);

struct Regex_Options {
    Syntax syntax = Syntax::Perl;
    uint16_t flags = 0; // Regex_Flag bits
    Whole whole = Whole::None;
    int64_t max_steps = 0; // limits; 0 or less means the default
    int64_t max_stack = 0;
    int64_t max_pattern = 0;
    int64_t max_insts = 0;
    int64_t max_depth = 0;
    Expand_Fn expand = nullptr;
    void* expand_ctx = nullptr;
};

// Defaults of the limits, with what they bound.
inline constexpr int64_t default_max_steps = 10'000'000; // backtracking steps per search
inline constexpr int64_t default_max_stack = 4'194'304;  // backtrack stack entries
inline constexpr int64_t default_max_pattern = 65'536;   // pattern bytes
inline constexpr int64_t default_max_insts = 200'000;    // instructions per program
inline constexpr int64_t default_max_depth = 200;        // parser nesting

enum class Error_Kind : uint8_t {
    None = 0,
    Syntax = 1,
    Brack = 2,
    Class_Syntax = 3,
    Paren = 4,
    Rparen = 5,
    Brace = 6,
    Badbr = 7,
    Subreg = 8,
    Escape = 9,
    Range = 10,
    Ctype = 11,
    Badrpt = 12,
    Esize = 13,
    Too_Big = 14,
};

inline constexpr int regex_msg_cap = 112;

struct Regex_Error {
    Error_Kind kind = Error_Kind::None;
    int64_t offset = 0;
    char msg[regex_msg_cap] = {};
    uint8_t msg_len = 0;
};

// ---- classes and properties -----------------------------------------------------------------

enum class Prop : uint8_t {
    Word,
    Digit,
    Space,
    Alpha,
    Alnum,
    Upper,
    Lower,
    Punct,
    Cntrl,
    Graph,
    Print,
    Blank,
    Xdigit,
    Ascii,
    Any,
    Letter,
    Lu,
    Ll,
    Lt,
    Lm,
    Lo,
    Number,
    Nd,
    Nl_No,
    P,
    Symbol,
    Sc,
    Sm,
    Sk_So,
    Sep,
    Zs,
    Other,
    Cc,
    Mark,
    Greek,
    Latin,
    Cyrillic,
    Han,
    Hiragana,
    Katakana,
    Hangul,
    Arabic,
    Hebrew,
    Thai,
    Armenian,
    Georgian,
    Devanagari,
};
inline constexpr int prop_count = 47;

struct Cls_Item {
    int32_t lo = 0, hi = 0; // inclusive range; zero for a property item
    Prop prop = Prop::Word;
    bool is_prop = false;
    bool negated = false; // property items only
};

struct Cls {
    bool negated = false;
    bool fold = false;        // test case variants too
    bool ascii_fold = false;  // fold only characters below 128 (byte mode)
    bool ascii_props = false; // property items never hold at 128 and above
    base::Array<Cls_Item> items;
    bool ascii[128] = {}; // membership of 0..127, filled when the Class node is made
};

// ---- parse tree -----------------------------------------------------------------------------

enum class Node_Kind : uint8_t {
    Empty,
    Char,
    Any,
    Class,
    Cat,
    Alt,
    Repeat,
    Group,
    Backref,
    Assert,
    Look,
    Atomic,
    Keep,
};

enum class Assert_Kind : uint8_t {
    Text_Start = 0,
    Text_End = 1,
    Text_End_Nl = 2,
    Line_Start = 3,
    Line_End = 4,
    Word_Boundary = 5,
    Not_Word_Boundary = 6,
    Search_Start = 7,
    Word_Start = 8,
    Word_End = 9,
    No_Word_Before = 10,
    No_Word_After = 11,
    Buf_Start = 12,
    Buf_End = 13,
    Line_Start_Any = 14,
};

struct Node {
    Node_Kind kind = Node_Kind::Empty;
    int32_t ch = 0;           // Char: code point (folded when fold)
    bool fold = false;        // Char, Backref: compare case-insensitively
    bool raw = false;         // Char: one raw byte (POSIX parser)
    bool dotall = false;      // Any: also a newline
    int64_t num = 0;          // Group: capture index; Assert: Assert_Kind; Backref: group
    int64_t min = 0, max = 0; // Repeat bounds, max -1 unbounded
    bool lazy = false, possessive = false;
    bool negate = false, behind = false;
    std::string_view name; // Backref by name
    Cls* cls = nullptr;
    base::Array<Node*> kids;
    int32_t height = 1; // levels below and including this node (recursion guard)
};

// ---- programs -------------------------------------------------------------------------------

enum class Op : uint8_t {
    Lit,
    Char,
    Char_Fold,
    Any_No_Nl,
    Any,
    Class,
    Split,
    Jmp,
    Save,
    Assert,
    Backref,
    Look,
    Atomic,
    Sub_End,
    Loop_Mark,
    Loop_Check,
    Keep,
    Count,
    Match,
};
inline constexpr int op_count = 19;

// Bits of a Look instruction's b operand.
enum Look_Bit : int64_t { Look_Negative = 1, Look_Behind = 2 };

struct Inst {
    Op op = Op::Match;
    int64_t a = 0, b = 0, c = 0, d = 0;
    uint8_t* text = nullptr; // Lit bytes, owned by the program
    int64_t text_len = 0;
    Cls* cls = nullptr; // owned by the Regex's class list
};

// ---- needles --------------------------------------------------------------------------------

struct Needle {
    uint8_t* bytes = nullptr;
    int64_t len = 0;         // 0: no literal
    int64_t rare_index = 0;  // the first byte of lowest rank
    bool rare = false;       // that rank is below 60
    int64_t rare2_index = 0; // the next rarest byte at another index, tested alongside
};

// ---- compiled pattern -----------------------------------------------------------------------

struct Matcher;
struct Dfa;
struct Pike;
struct Lit_Set;

struct Owned_Text {
    char* data = nullptr;
    int64_t len = 0;
    std::string_view view() const { return {data, size_t(len)}; }
};

// A literal a search can look for first: none, lit_exact (compared byte for byte) or lit_fold
// (compared ignoring ASCII case).
enum class Lit_Kind : uint8_t { None = 0, Exact = 1, Fold = 2 };

struct Regex {
    base::Allocator allocator;
    Inst* prog = nullptr;
    int64_t prog_len = 0;
    Inst* auto_prog = nullptr; // nullptr when not built
    int64_t auto_len = 0;
    // The program the Pike VM runs: auto_prog, or, for a pattern whose repeats are too long
    // for the automata, an automaton program of its own that only the Pike VM runs (so that
    // a search the backtracker gives up on still gets its answer).
    Inst* pike_prog = nullptr;
    int64_t pike_len = 0;
    Inst* back_prog = nullptr; // the automaton program of the pattern read right to left
    int64_t back_len = 0;
    int64_t ngroups = 0;
    Owned_Text* group_names = nullptr; // ngroups + 1 entries
    int64_t slot_len = 0;
    int64_t keep_slot = 0;
    uint16_t flags = 0;
    Syntax syntax = Syntax::Perl;
    Whole whole = Whole::None;
    int64_t max_steps = 0, max_stack = 0, max_pattern = 0, max_insts = 0, max_depth = 0;
    uint8_t px_notes = 0; // Px_Note bits
    Needle lead;
    bool first_bytes[256] = {};
    bool first_ok = false;
    uint8_t first_list[8] = {}; // the first bytes when there are at most 8 of them
    int32_t first_count = 0;    // how many; 0 when more (or first_ok is false)
    bool anchored = false;
    int64_t min_bytes = 0; // no match reads fewer bytes
    Needle lit_exact;
    Needle lit_fold;
    // Another literal every match contains, the one that comes last in the pattern, compared
    // ignoring ASCII case when last_fold: searches check for it before trying candidates.
    Needle lit_last;
    bool last_fold = false;
    Lit_Kind pure = Lit_Kind::None; // the whole pattern is this literal
    // The whole pattern is an alternation of literals (within at most one group, which is
    // then group 1): searched for all at once.
    Lit_Set* pure_set = nullptr;
    // Literals one of which begins every match (2 to 16, each 2 bytes or more), when no single
    // literal does: a line search looks for them first and runs the automaton on their lines.
    Lit_Set* lead_set = nullptr;
    // The required literal `inner` begins at most inner_dist bytes after the start of every
    // match: searches may skip to it.
    Lit_Kind inner = Lit_Kind::None;
    int64_t inner_dist = -1;
    base::Array<Cls*> classes; // every class the programs point to
    bool byte_mode = false;
    bool ascii_word = false;
    bool auto_ascii = false;
    bool has_backrefs = false;
    bool end_nl = false;
    Matcher* scratch = nullptr;
};

// ---- matcher --------------------------------------------------------------------------------

// Kind of a character for the automata: what an assertion needs to know about it.
enum class CK : uint8_t { Other = 0, Nl = 1, Word = 2, Edge = 3 };

// A yes or no that may not be known (not learnt yet, or no answer for want of memory).
enum class Verdict : int8_t { Unknown = 0, Yes = 1, No = -1 };

// One backtrack entry: a choice point (a = pc >= 0, b = position) or a slot-restore record
// (a = ~slot, b = the slot's previous value).
struct Bt_Entry {
    int64_t a, b;
};

struct Matcher {
    const Regex* regex = nullptr;
    base::Allocator allocator;
    base::Array<Bt_Entry> stack;
    int64_t* slots = nullptr; // slot_len entries
    int64_t* best = nullptr;  // slot_len entries
    int64_t* caps = nullptr;  // 2 * (ngroups + 1) entries
    int64_t nslots = 0;       // entries allocated in slots and best (0 after a failure)
    int64_t ncaps = 0;
    const uint8_t* text = nullptr;
    int64_t text_len = 0;
    int64_t behind_end = -1;
    int64_t search_start = 0;
    int64_t steps = 0;
    int64_t step_limit = 0; // the budget of the current route: max_steps or less
    bool stopped = false;
    Dfa* scan_dfa = nullptr;
    Dfa* find_dfa = nullptr;
    Dfa* line_dfa = nullptr;
    Dfa* left_dfa = nullptr; // where the leftmost match ends
    Dfa* back_dfa = nullptr; // where it begins, read back from its end
    Pike* pike = nullptr;
    bool dfa_ascii = false;
    bool dfa_bytes = false;
    bool end_nl = false;
    bool has_lit = false;
    bool dfa_only = false;
    bool bt_only = false;
    // A search of this matcher saw candidates fail late: its searches find the span on the
    // automata first, even with a literal to skip to or on short texts.
    bool prefer_spans = false;
    // The line search by the regex's lead_set: literals found and the bytes they let it skip
    // (a running tally), and the searches left that walk the automaton over every byte
    // instead, after the literals came too thick to pay.
    int64_t lead_found = 0, lead_skipped = 0, lead_rest = 0;
    // Whether a match can begin with an ASCII byte after a character of each kind (the first
    // step of the anchored automaton), learnt as bytes are met, for skipping candidates cheaply.
    Verdict live[4][128] = {};
};

} // namespace regex
