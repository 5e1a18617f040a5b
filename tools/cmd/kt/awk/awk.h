// awk: the program model (tokens, nodes, rules, functions), the value model and the per-run
// interpreter state shared by the stages: lex_parse.cpp (text to model), value.cpp (values,
// conversions, printf formatting, patterns), interp.cpp (expressions, statements, fields,
// arrays, calls, the run), io.cpp (streams, records, built-ins) and cmd_awk.cpp (command line).
// Covered by tools/cmd/test/awk_test.cpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/cmd/kt/lib/finder.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/io.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/rx/rx.h"

namespace kt {
struct Tool_Ctx;
}

namespace kt::awk {

// ---- Tokens ----------------------------------------------------------------------------------
// The numbers are fixed: nodes keep some of them as operator codes.
enum Tok : uint8_t {
    T_End = 0,
    T_Newline = 1,
    T_LBrace = 2,
    T_RBrace = 3,
    T_LParen = 4,
    T_RParen = 5,
    T_LBracket = 6,
    T_RBracket = 7,
    T_Semi = 8,
    T_Comma = 9,
    T_Plus = 10,
    T_Minus = 11,
    T_Star = 12,
    T_Slash = 13,
    T_Percent = 14,
    T_Pow = 15,
    T_Not = 16,
    T_Gt = 17,
    T_Lt = 18,
    T_Pipe = 19,
    T_Pipe_Amp = 20,
    T_Quest = 21,
    T_Colon = 22,
    T_Match = 23,
    T_No_Match = 24,
    T_Dollar = 25,
    T_Assign = 26,
    T_Add_Assign = 27,
    T_Sub_Assign = 28,
    T_Mul_Assign = 29,
    T_Div_Assign = 30,
    T_Mod_Assign = 31,
    T_Pow_Assign = 32,
    T_Eq = 33,
    T_Ne = 34,
    T_Le = 35,
    T_Ge = 36,
    T_And = 37,
    T_Or = 38,
    T_Incr = 39,
    T_Decr = 40,
    T_Append = 41,
    T_Number = 42,
    T_String = 43,
    T_Regex = 44,
    T_Name = 45,
    T_Func_Name = 46,
    T_Builtin = 47,
    T_Begin = 48,
    T_End_Kw = 49,
    T_Beginfile = 50,
    T_Endfile = 51,
    T_Function = 52,
    T_If = 53,
    T_Else = 54,
    T_While = 55,
    T_For = 56,
    T_Do = 57,
    T_Break = 58,
    T_Continue = 59,
    T_Next = 60,
    T_Nextfile = 61,
    T_Exit = 62,
    T_Return = 63,
    T_Delete = 64,
    T_In = 65,
    T_Getline = 66,
    T_Print = 67,
    T_Printf = 68,
};

enum class Builtin : uint8_t {
    None = 0,
    Length,
    Substr,
    Index,
    Split,
    Sub,
    Gsub,
    Gensub,
    Match,
    Sprintf,
    Sin,
    Cos,
    Atan2,
    Exp,
    Log,
    Sqrt,
    Int,
    Rand,
    Srand,
    Tolower,
    Toupper,
    System,
    Close,
    Fflush,
    Strftime,
    Systime,
    Mktime,
    Asort,
    Asorti,
    And,
    Or,
    Xor,
    Lshift,
    Rshift,
    Compl,
    Strtonum,
    Isarray,
    Typeof,
    Patsplit,
};

// ---- Program model ---------------------------------------------------------------------------
enum class Kind : uint8_t {
    Num,
    Str,
    Regex,
    Var,
    Local,
    Field,
    Index,
    Assign,
    Cond,
    And,
    Or,
    Not,
    Neg,
    Uplus,
    Binary,
    Concat,
    Match,
    In,
    Pre_Incr,
    Pre_Decr,
    Post_Incr,
    Post_Decr,
    Call,
    Builtin,
    Getline,
    Getline_Cmd,
    Group,
    Block,
    Expr_Stmt,
    Print,
    Printf,
    If,
    While,
    Do,
    For,
    For_In,
    Break,
    Continue,
    Next,
    Nextfile,
    Exit,
    Return,
    Delete,
};

struct Func;
struct Regex;

struct Node {
    Kind kind = Kind::Num;
    uint8_t op = 0;
    Builtin builtin = Builtin::None;
    Node *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    std::vector<Node*> list;
    double num = 0;
    std::string text;
    int64_t slot = 0;
    Func* func = nullptr;
    int64_t line = 0;
    Regex* re = nullptr; // a literal's compiled pattern, made on first use
};

inline bool assignable(const Node* n) {
    return n->kind == Kind::Var || n->kind == Kind::Local || n->kind == Kind::Field ||
           n->kind == Kind::Index;
}

enum class Rule_Kind : uint8_t { Begin, End, Beginfile, Endfile, Pattern, Range };

struct Rule {
    Rule_Kind kind = Rule_Kind::Pattern;
    Node* pattern = nullptr;
    Node* end_pattern = nullptr;
    Node* action = nullptr; // none: print the record
    bool in_range = false;
};

struct Func {
    std::string name;
    std::vector<std::string> params;
    Node* body = nullptr;
    bool defined = false;
    int64_t line = 0;
    std::vector<uint8_t> param_is_array;
};

struct Program {
    std::vector<Rule> rules;
    std::unordered_map<std::string, std::unique_ptr<Func>> funcs;
    std::vector<std::string> func_order; // names in the order first met
    std::unordered_map<std::string, int64_t> globals;
    std::vector<std::string> global_names;
    std::vector<std::unique_ptr<Node>> nodes;
    bool has_main = false, has_end = false, has_beginfile = false, has_endfile = false;
};

// Slots of the special variables, registered first in this order.
enum Special : int64_t {
    V_NR,
    V_FNR,
    V_NF,
    V_FS,
    V_OFS,
    V_ORS,
    V_RS,
    V_FILENAME,
    V_SUBSEP,
    V_RSTART,
    V_RLENGTH,
    V_CONVFMT,
    V_OFMT,
    V_ENVIRON,
    V_ARGC,
    V_ARGV,
    V_RT,
    V_IGNORECASE,
    V_FIELDWIDTHS,
    V_FPAT,
    V_PROCINFO,
};
inline constexpr int64_t Special_Count = 21;

int64_t global_slot(Program& p, std::string_view name);

// A parse of one source: its error (empty when none) at a line and column.
struct Parse_Error {
    std::string message;
    int64_t line = 0, col = 0;
};
// Parses a source into the program; `depth_limit` bounds nesting.
Parse_Error parse_source(Tool_Ctx& cx, Program& p, std::string_view name, std::string_view src);
// The escape after a backslash: appends its byte, returns the bytes used (0: none).
size_t aw_escape(std::string_view after, std::string& out);
// A command-line value with its escapes replaced (unknown ones keep their backslash).
std::string aw_unescape(std::string_view text);
// The two-line syntax report.
std::string syntax_report(std::string_view name, std::string_view src, const Parse_Error& e);
// Registers the special variables (slots 0 to 20).
void register_specials(Program& p);

// ---- Values ----------------------------------------------------------------------------------
enum Flag : uint8_t { F_Num = 1, F_Str = 2, F_Strnum = 4, F_Maybe = 8 };

struct Value {
    uint8_t flags = F_Num | F_Str; // the uninitialized value
    double num = 0;
    std::string str;
};
inline Value num_value(double d) {
    Value v;
    v.flags = F_Num;
    v.num = d;
    return v;
}
inline Value str_value(std::string_view s) {
    Value v;
    v.flags = F_Str;
    v.str.assign(s);
    return v;
}
inline Value input_value(std::string_view s) {
    Value v;
    v.flags = F_Str | F_Maybe;
    v.str.assign(s);
    return v;
}
// `to` becomes `text` (which must not lie inside it) without the general assignment's checks:
// a field or a record is copied this way once per record. The size handed to the callback is
// not used: a library that grows the buffer passes the new capacity there.
inline void set_text(std::string& to, std::string_view text) {
    to.resize_and_overwrite(text.size(), [text](char* d, size_t) {
        if (!text.empty()) std::memcpy(d, text.data(), text.size());
        return text.size();
    });
}
// `v` becomes the number `d` in place.
inline void set_num(Value& v, double d) {
    v.flags = F_Num;
    v.num = d;
    v.str.clear();
}
inline bool is_uninit(const Value& v) {
    return v.flags == (F_Num | F_Str) && v.num == 0 && v.str.empty();
}

// One element of an array: its subscript and its value.
struct Elem {
    std::string first;
    Value second;
};

// An array's elements: open addressing over slots that hold each key's hash beside its element,
// so a probe compares texts only when the hashes agree. Every element is a node of its own: a
// pointer to one stays good while others are added (an update holds one across a lookup).
class Table {
public:
    struct Slot {
        uint64_t hash;
        Elem* elem; // null: never used; gone(): erased
    };
    static Elem* gone() { return reinterpret_cast<Elem*>(uintptr_t(1)); }

    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { clear(); }

    size_t size() const { return count_; }
    Elem* find(std::string_view key) const;
    size_t count(std::string_view key) const { return find(key) ? 1 : 0; }
    Value& operator[](std::string_view key);
    void erase(std::string_view key);
    void clear();

    class iterator {
    public:
        Elem& operator*() const { return *at_->elem; }
        Elem* operator->() const { return at_->elem; }
        iterator& operator++() {
            at_++;
            skip();
            return *this;
        }
        bool operator!=(const iterator& o) const { return at_ != o.at_; }
        bool operator==(const iterator& o) const { return at_ == o.at_; }

    private:
        friend class Table;
        iterator(const Slot* at, const Slot* end) : at_(at), end_(end) { skip(); }
        void skip();
        const Slot* at_;
        const Slot* end_;
    };
    iterator begin() const { return iterator(slots_, slots_ + cap_); }
    iterator end() const { return iterator(slots_ + cap_, slots_ + cap_); }

private:
    void grow();
    Slot* slots_ = nullptr;
    size_t cap_ = 0;   // a power of two, or 0
    size_t count_ = 0; // elements
    size_t used_ = 0;  // elements and erased slots
};

inline void Table::iterator::skip() {
    while (at_ != end_ && (!at_->elem || at_->elem == gone())) at_++;
}

struct Array {
    Table map;
};

struct Var {
    Value value;
    Array* array = nullptr;
    bool owns_array = false;
    // A parameter given an untyped variable (a global slot, or a slot of the caller's frame):
    // an array made for the parameter is made in that variable, which becomes the same array.
    int64_t from_global = -1;
    Var* from_local = nullptr;
};

// ---- Patterns --------------------------------------------------------------------------------
struct Regex {
    rx::Rx_Owner re;
    std::string source;
    std::string literal;
    bool is_literal = false;
    Finder finder{};
};

// ---- Streams ---------------------------------------------------------------------------------
struct Reader {
    Stream* stream = nullptr;
    std::string buf;
    size_t pos = 0;
    bool eof = false;
};

struct Out_Stream {
    std::string name;
    char mode = 'w'; // w a p c r
    int fd = -1;
    pid_t pid = -1;
    int std = 0; // 1 standard output, 2 standard error
    bool stdin_reader = false;
    std::string buf; // pending output
    Reader in;       // for c and r
    Stream stream{};
};

// ---- Run state -------------------------------------------------------------------------------
enum class Status : uint8_t { Normal, Break, Continue, Next, Nextfile, Exit, Return };

struct State {
    Tool_Ctx* cx = nullptr; // the run's context, for the streams' closing at the end
    Program prog;
    std::vector<Var> globals;
    std::vector<std::vector<Var>*> frames;
    Value ret;
    int64_t exit_status = 0;
    bool exiting = false;
    bool end_done = false;
    Status pending = Status::Normal;
    // The record.
    std::string record;
    std::string rebuilt;
    bool rebuilt_valid = false;
    std::vector<Value> fields; // [0] unused
    // Until a field is assigned, a split record's fields are only where they lie in `record`
    // ([0] unused): a field read is one copy, an array subscript none.
    struct Field_Span {
        size_t at, len;
    };
    std::vector<Field_Span> spans;
    bool fields_lazy = false; // fields 1 to nf are in `spans`, not in `fields`
    int64_t nf = 0;
    bool split_done = false;
    bool rebuild_needed = false;
    std::string record_fs = " ";
    double nr = 0, fnr = 0;
    // Main input.
    int64_t argv_pos = 1;
    bool have_main = false;
    Reader main_in;
    File_Handle main_file;
    bool main_is_file = false;
    bool stdin_used = false, operand_seen = false;
    int64_t call_depth = 0;
    int64_t line = 0;
    std::string source_name;
    bool utf8 = false;
    std::unordered_map<std::string, std::unique_ptr<Regex>> re_cache;
    std::vector<std::unique_ptr<Out_Stream>> streams;
    std::vector<std::unique_ptr<Array>> arrays; // every array of the run
    double rand_seed = 0;
    uint64_t rand_state = 0x9E3779B97F4A7C15ull;
    uintptr_t stack_floor = 0; // below this the stack is too low to go deeper
    bool in_convfmt = false;   // a number is being turned into text with CONVFMT
    ~State();
};

// The run, reached through the context (set for as long as awk_main runs).
inline State& st(Tool_Ctx& cx) { return *static_cast<State*>(cx.cmd_run); }

// ---- Messages (value.cpp) --------------------------------------------------------------------
[[noreturn]] void fatal(Tool_Ctx& cx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void error(Tool_Ctx& cx, const char* msg);
void warn(Tool_Ctx& cx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void fatal_plain(Tool_Ctx& cx, std::string_view name, std::string_view err);
// The lexer's warning for an unknown escape in a string literal.
void warn_escape(Tool_Ctx& cx, std::string_view source, int64_t line, char c);
// Whether the stack has room for another level of recursion.
bool stack_low(Tool_Ctx& cx);

// ---- Values (value.cpp) ----------------------------------------------------------------------
bool looks_numeric(std::string_view s, double* out);
std::string num_str(Tool_Ctx& cx, std::string_view fmt, double d);
double to_num(const Value& v);
std::string to_str(Tool_Ctx& cx, const Value& v);  // CONVFMT
std::string to_str(Tool_Ctx& cx, Value&& v);       // the same, taking a temporary's text
std::string out_str(Tool_Ctx& cx, const Value& v); // OFMT, for print
bool truth_slow(const Value& v);
inline bool truth(const Value& v) { return v.flags == F_Num ? v.num != 0 : truth_slow(v); }
std::string global_str(Tool_Ctx& cx, int64_t slot);
void classify(Value& v); // input text: Strnum when it looks numeric
int compare(Tool_Ctx& cx, const Value& a, const Value& b);
// Formats `n` values by `fmt` into `out`.
void aw_sprintf(Tool_Ctx& cx, std::string& out, std::string_view fmt, const Value* args, size_t n);
size_t char_count(Tool_Ctx& cx, std::string_view s);
size_t char_offset(Tool_Ctx& cx, std::string_view s, int64_t n);

// ---- Patterns (value.cpp) --------------------------------------------------------------------
Regex* compile_re(Tool_Ctx& cx, std::string_view source, bool icase);
Regex* dyn_regex(Tool_Ctx& cx, std::string_view source);
bool re_match(Regex* r, std::string_view text);
// Leftmost match at or after `from`: false when none.
bool re_find(Regex* r, std::string_view text, size_t from, size_t* s, size_t* e);

// ---- Interpreter (interp.cpp) ----------------------------------------------------------------
Value eval(Tool_Ctx& cx, Node* n);
Value assign(Tool_Ctx& cx, Node* target, Value v);
Status exec(Tool_Ctx& cx, Node* n);
Var& var_slot(Tool_Ctx& cx, Node* n);
Array* array_of(Tool_Ctx& cx, Node* n);
std::string subscript(Tool_Ctx& cx, const std::vector<Node*>& list);
void clear_array(Array* a);
Regex* node_regex(Tool_Ctx& cx, Node* n);
void set_record(Tool_Ctx& cx, std::string_view text);
// Makes `text` the record, taking its bytes (it gets the previous record's buffer).
void take_record(Tool_Ctx& cx, std::string& text);
void split_fields(Tool_Ctx& cx);
// Copies a split record's fields into their slots, before one is written to.
void materialize_fields(Tool_Ctx& cx);
void split_into(Tool_Ctx& cx, std::string_view text, std::string_view fs, std::vector<Value>& out,
                bool record_mode);
void split_regex(std::string_view text, Regex* r, std::vector<Value>& out,
                 std::vector<std::string>* seps);
void set_field(Tool_Ctx& cx, int64_t i, const Value& v);
const std::string& record_text(Tool_Ctx& cx);
void special_set(Tool_Ctx& cx, int64_t slot);
void store_global(Tool_Ctx& cx, int64_t slot, Value v);
void cmdline_assign(Tool_Ctx& cx, std::string_view text);
void run_program(Tool_Ctx& cx);
bool next_file(Tool_Ctx& cx);
// The next record of the main input into `out`; false when every operand is read.
bool main_record(Tool_Ctx& cx, std::string& out, bool run_endfile_rules);
Value array_get(Array* a, const std::string& key);

// ---- Streams and built-ins (io.cpp) ----------------------------------------------------------
Out_Stream* get_stream(Tool_Ctx& cx, std::string_view name, char mode);
void stream_write(Tool_Ctx& cx, Out_Stream* s, std::string_view bytes);
int64_t close_stream(Tool_Ctx& cx, std::string_view name);
void flush_all(Tool_Ctx& cx);
void close_all(Tool_Ctx& cx);
// A record from a reader; sets RT. False at the end.
bool read_record(Tool_Ctx& cx, Reader& r, std::string& out);
Value call_builtin(Tool_Ctx& cx, Node* n);
void do_print(Tool_Ctx& cx, Node* n);
void do_printf(Tool_Ctx& cx, Node* n);
Value do_getline(Tool_Ctx& cx, Node* n);

} // namespace kt::awk
