// Internal to the compiler: its state, the function being compiled, operands, and the routines
// the compile_*.cpp files share. The public entry is compile.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/zerk/core/compile.h"
#include "tools/zerk/core/lex.h"
#include "tools/zerk/core/ops.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// Names to numbers for the compiler's scopes: open addressing with linear probing in one flat
// array, so a lookup touches one slot rather than the chain of nodes a node-based map walks
// (a script of 40,000 top-level names spent half its compile time in those). A slot is 16
// bytes, a length of 16 bits and 16 bits of the hash beside the number, so four share a cache
// line (against 24-byte slots, the 40,000-name compile faults in 290 pages fewer and takes
// about 5% less time). A name of 65,535 bytes or more is kept as a view the map owns. The
// names are views into the source, which outlives the compiler.
class Name_Map {
public:
    // Not copied: a copy's long-name slots would point into the original's views.
    Name_Map() = default;
    Name_Map(const Name_Map&) = delete;
    Name_Map& operator=(const Name_Map&) = delete;
    Name_Map(Name_Map&&) = default;
    Name_Map& operator=(Name_Map&&) = default;
    // The number stored for name, or nullptr.
    const int* find(std::string_view name) const {
        if (count_ == 0) return nullptr;
        uint32_t h = hash(name);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.text) return nullptr;
            if (same(s, h, name)) return &s.value;
        }
    }
    int* find(std::string_view name) {
        return const_cast<int*>(static_cast<const Name_Map*>(this)->find(name));
    }
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // Asks for the cache line where a look-up of name starts. Callers that know the names to
    // come ask some way ahead: with many names each look-up otherwise waits for memory.
    void prefetch(std::string_view name) const {
        if (slots_.empty()) return;
        const Slot* s = slots_.data() + (hash(name) & mask_);
        // An asm statement: GCC 12 drops a __builtin_prefetch of this address at -O2.
#if defined(__x86_64__)
        asm volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char*>(s)));
#else
        __builtin_prefetch(s);
#endif
    }
    // The slot of name, filled with value when the name was new (second: true).
    std::pair<int*, bool> try_emplace(std::string_view name, int value) {
        if ((count_ + 1) * 4 > slots_.size() * 3) grow();
        uint32_t h = hash(name);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.text) {
                if (name.size() < k_long) {
                    s = {name.data() ? name.data() : "", static_cast<uint16_t>(name.size()),
                         static_cast<uint16_t>(h >> 16), value};
                } else {
                    long_.push_back(name);
                    s = {reinterpret_cast<const char*>(&long_.back()), k_long,
                         static_cast<uint16_t>(h >> 16), value};
                }
                ++count_;
                return {&s.value, true};
            }
            if (same(s, h, name)) return {&s.value, false};
        }
    }
    void erase(std::string_view name) {
        if (count_ == 0) return;
        uint32_t h = hash(name);
        size_t i = h & mask_;
        for (;; i = (i + 1) & mask_) {
            if (!slots_[i].text) return;
            if (same(slots_[i], h, name)) break;
        }
        // Shifts back each later slot of the run that may stand in the hole, so no lookup
        // stops early at it.
        for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
            Slot& s = slots_[j];
            if (!s.text) break;
            if (((j - hash(view(s))) & mask_) >= ((j - i) & mask_)) {
                slots_[i] = s;
                i = j;
            }
        }
        slots_[i] = Slot{};
        --count_;
    }
    void reserve(size_t n) {
        size_t size = slots_.empty() ? 16 : slots_.size();
        while (n * 4 > size * 3) size *= 2;
        if (size > slots_.size()) rehash(size);
    }
    void clear() {
        if (count_ == 0) return;
        std::fill(slots_.begin(), slots_.end(), Slot{});
        count_ = 0;
    }
    size_t size() const { return count_; }
    template <class F>
    void for_each(F f) const {
        for (const Slot& s : slots_)
            if (s.text) f(view(s), s.value);
    }

private:
    static constexpr uint16_t k_long = 0xFFFF;
    struct Slot {
        const char* text = nullptr; // the name, or its view in long_ when len is k_long
        uint16_t len = 0;
        uint16_t tag = 0; // the hash's top 16 bits
        int value = 0;
    };
    static std::string_view view(const Slot& s) {
        if (s.len == k_long) return *reinterpret_cast<const std::string_view*>(s.text);
        return {s.text, s.len};
    }
    static uint32_t hash(std::string_view name) {
        uint64_t h = name.size() * 0x9e3779b97f4a7c15ull;
        size_t i = 0;
        for (; i + 8 <= name.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, name.data() + i, 8);
            h = (h ^ w) * 0xff51afd7ed558ccdull;
            h ^= h >> 29;
        }
        uint64_t w = 0;
        for (size_t k = 0; i + k < name.size(); ++k)
            w |= static_cast<uint64_t>(static_cast<unsigned char>(name[i + k])) << (8 * k);
        h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
        return static_cast<uint32_t>(h ^ (h >> 32));
    }
    static bool same(const Slot& s, uint32_t h, std::string_view name) {
        if (s.tag != static_cast<uint16_t>(h >> 16)) return false;
        if (s.len == k_long) return view(s) == name;
        if (s.len != name.size()) return false;
        for (size_t k = 0; k < name.size(); ++k)
            if (s.text[k] != name[k]) return false;
        return true;
    }
    void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }
    // One new table of the given size (a power of two): a reserve for many names makes only
    // the final table, not every one on the way (each fresh table's pages are faulted in).
    void rehash(size_t size) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(size, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (!s.text) continue;
            size_t i = hash(view(s)) & mask_;
            while (slots_[i].text) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }
    std::vector<Slot> slots_;
    std::deque<std::string_view> long_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

struct Local {
    std::string_view name; // empty for a hidden local
    int reg;
    int depth;
    bool is_let;
    // Kept by push_local: the next older local of the same name (-1 when none), and one above
    // the highest register of this local and every older one.
    int shadowed = -1;
    int floor = 0;
};

struct Loop {
    std::vector<int> breaks;
    std::vector<int> continues;
    int try_depth;
    int defer_count;
};

struct Defer {
    size_t pos;      // the token of the block's "{"
    int local_index; // the index of its hidden local
    int reg;
    int try_depth;
};

struct Capture {
    std::string_view name;
    bool from_local; // else from the enclosing function's own capture slot
    int index;       // that register or slot
};

struct Fn_State {
    Proto* proto = nullptr;
    int fn_index = 0;
    std::vector<uint64_t> code;
    std::vector<int32_t> lines;
    // Changed only through push_local and pop_local, which keep `newest` (each name's newest
    // local) and the floors right, so a lookup costs the same with 10 names or 60000.
    std::vector<Local> locals;
    Name_Map newest;
    int block_depth = 0;
    int next_reg = 0;
    int high = 0;         // registers used: the high-water mark of next_reg
    int last_target = -1; // the code length when a jump last landed at the end
    std::vector<Loop> loops;
    bool is_top = false;
    int try_depth = 0;
    std::vector<Defer> defers;
    int defer_depth = 0;
    Fn_State* enclosing = nullptr;
    std::vector<Capture> captures;
    bool out_of_registers = false; // its register failure has been reported
    std::vector<Proto::Piece_Loop> piece_loops;
};

struct Local_Fn {
    std::string_view name;
    int index;
    Fn_State* owner;
    int depth;
    int uses;
};

enum class Opk : uint8_t { Local, Temp, Int, Constant, Nil, True, False, Compare };

// Where an expression's value is, or what it is while nothing is loaded yet.
struct Operand {
    Opk kind = Opk::Local;
    int reg = 0;      // Local, Temp; Compare: the left register
    int64_t ival = 0; // Int
    Value k = 0;      // Constant
    Op jop = Op::JEQ; // Compare: JLT, JLE, JGT, JGE, JEQ or JNE
    int right = 0;    // Compare: the right register, or the immediate
    bool is_imm = false;

    static Operand of(Opk k) { return {.kind = k}; }
    static Operand local(int r) { return {.kind = Opk::Local, .reg = r}; }
    static Operand temp(int r) { return {.kind = Opk::Temp, .reg = r}; }
    static Operand integer(int64_t i) { return {.kind = Opk::Int, .ival = i}; }
    static Operand constant(Value v) { return {.kind = Opk::Constant, .k = v}; }
};

struct Compiler {
    Vm* vm = nullptr;
    Compile_Options options;
    std::vector<Token> toks;
    size_t pos = 0;
    Fn_State* fs = nullptr;
    Fn_State* top = nullptr;
    std::vector<std::unique_ptr<Fn_State>> all_fns; // every state made, freed with the compiler

    bool failed = false;
    Compile_Error pending;
    Name_Map fn_map;
    std::string_view source;

    const Token* cmd_tok = nullptr;
    int32_t cmd_line = 0;

    std::unordered_map<std::string, int> interned;
    Name_Map top_names;
    // Each top-level let or var at brace depth 0 by its name's token, in source order, with the
    // register hoisting gave it; read in step by the statements, so a script of thousands of
    // names looks each up once.
    struct Hoisted {
        size_t tok;
        int reg;
    };
    std::vector<Hoisted> hoisted;
    size_t hoisted_next = 0;
    // How many names ahead the top-level look-ups are asked for.
    static constexpr size_t k_prefetch_ahead = 16;
    int bracket_depth = 0;
    std::vector<Local_Fn> local_fns;
    std::vector<Compile_Error> errors;
    size_t error_pos = 0;
    long pos_override = -1;
    bool stmt_top = true; // the top flag of the statement loop now running
    std::string path;
    int nesting = 0; // expressions and blocks being compiled inside one another
};

// Expressions and blocks nest at most this deep, so that a hostile script can't exhaust the
// compiler's stack; real scripts stay far below it.
inline constexpr int k_max_nesting = 256;

// Counts one level of nesting for its scope; past the limit the statement fails.
struct Nesting_Guard {
    Compiler& c;
    explicit Nesting_Guard(Compiler& comp);
    ~Nesting_Guard() { --c.nesting; }
};

// --- core (compile.cpp) ---
const Token& cur(Compiler& c);
const Token& peek(Compiler& c, size_t ahead);
void advance(Compiler& c);
bool at(Compiler& c, Tok t);
bool is_word(Compiler& c, std::string_view w);
size_t last_index(Compiler& c);
// Consumes the token or fails with "expected %s here, found %q".
bool expect(Compiler& c, Tok t, const char* what);

int emit(Compiler& c, Op op, int a, int b, int cc);
int emit_sbx(Compiler& c, Op op, int a, int32_t sbx);
int reserve(Compiler& c);
// A register above every one named, taken past next_reg without moving it (scratch use).
int scratch_above(Compiler& c, int above);
void raise_high(Compiler& c, int count);
void mark_target(Compiler& c);
void patch_here(Compiler& c, int j);
void patch_to(Compiler& c, int j, int target);
bool is_fused_jump(Op op);

void push_local(Fn_State* fs, Local l);
void pop_local(Fn_State* fs);
// Drops the newest locals until n are left.
void truncate_locals(Fn_State* fs, size_t n);
// The index of the newest local of that name in the function, or -1.
int find_local(const Fn_State* fs, std::string_view name);

// A name declared twice in one block is reported at the token at_tok (the cursor when -1).
// top_reg: the name's top-level register when the caller knows it already, else -1.
int declare(Compiler& c, std::string_view name, bool is_let, long at_tok = -1, int top_reg = -1);
void add_hidden(Compiler& c, int reg);
void end_scope(Compiler& c);
void release_temps(Compiler& c);
int top_count(Compiler& c);

bool read_name(Compiler& c, std::string_view name, Operand& out);
const Local* find_top_name(Compiler& c, std::string_view name);
int find_function(Compiler& c, std::string_view name);

void to_reg(Compiler& c, const Operand& o, int r);
int any_reg(Compiler& c, const Operand& o);
void load_constant(Compiler& c, int r, Value v);
void compare_to_reg(Compiler& c, const Operand& o, int r);
int jump_if_false(Compiler& c, const Operand& o);
Operand string_operand(Compiler& c, std::string_view bytes);
Value function_constant(Compiler& c, Proto* proto, int row);
void flush_text_piece(Compiler& c, std::string& buf, int& pieces);
size_t skip_blanks(std::string_view text, size_t i);

void fail(Compiler& c, std::string_view fmt, std::initializer_list<Fmt_Arg> args = {});
void fail_at_token(Compiler& c, size_t index, std::string_view fmt,
                   std::initializer_list<Fmt_Arg> args = {});
void unknown_name(Compiler& c, std::string_view name, std::string_view fmt,
                  std::initializer_list<Fmt_Arg> args);
std::string closest_name(Compiler& c, std::string_view name);
void add_error(Compiler& c, const Compile_Error& e);
// A wrong count is reported at the token at_tok, the called name.
void check_builtin_arity(Compiler& c, std::string_view name, int row, int given, size_t at_tok);
void locate(Compiler& c, const Token& t, Compile_Error& e);
// The text quoted for "found %q": the token as written.
std::string_view found_text(const Token& t);
void count_params(Compiler& c, size_t open_paren, int& most, int& fewest);

// --- expressions and literals (compile_expr.cpp) ---
Operand expression(Compiler& c, int min_level);
Operand primary(Compiler& c);
Operand binary_operator(Compiler& c, Tok op, Operand left, Operand right);
bool escape(Compiler& c, std::string_view text, size_t& i, std::string& buf);
bool sub_expr(Compiler& c, std::string_view text, int32_t line, bool wrap, Operand& out);

// --- calls, assignment and function values (compile_call.cpp) ---
Operand call(Compiler& c, size_t name_index, const Operand* receiver);
Operand try_value(Compiler& c);
void assign_or_expr(Compiler& c);
Operand lambda(Compiler& c);
Operand closure_one(Compiler& c, std::string_view param, bool block_body);
int capture_index(Compiler& c, Fn_State* fs, std::string_view name);
Fn_State* new_fn_state(Compiler& c, Proto* proto, int index, Fn_State* enclosing);
void finish_fn(Fn_State* fs);

// --- statements (compile_stmt.cpp) ---
void statements(Compiler& c, bool top);
void block(Compiler& c);
Operand wait_expression(Compiler& c);

// --- commands (compile_cmd.cpp) ---
Operand command(Compiler& c, int mode);

// --- use (use.cpp) ---
struct Use_Error {
    int32_t line = 0;
    std::string message;
};
// Replaces every use statement of the script's tokens by the tokens of the file it names.
bool expand_uses(Vm* vm, std::vector<Token>& tokens, std::string_view path, Use_Error& err);

} // namespace zerk_core
