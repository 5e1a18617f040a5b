// jq: JSON values and the program model shared by the stages: value.cpp (values, order, the
// JSON reader and writer), parse.cpp (lexer and parser), eval.cpp (the evaluator with paths and
// updates, operators, built-ins) and cmd_jq.cpp (command line, inputs, the run loop).
// Covered by tools/cmd/test/jq_test.cpp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kt {
struct Tool_Ctx;
}

namespace kt::jq {

// ---- Values ----------------------------------------------------------------------------------
enum class Kind : uint8_t { Null, False, True, Number, String, Array, Object };

struct Jv;
struct Arr;
struct Obj;

// A counted reference to an immutable payload: one word where a shared pointer takes two, with
// the count in the payload's own block. Counts are atomic, as values cross worker threads.
template <class T>
class Ref {
    struct Block {
        std::atomic<int64_t> refs{1};
        T value;
    };

public:
    Ref() = default;
    Ref(const Ref& o) : p_(o.p_) {
        if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(const Ref& o) {
        Ref t(o);
        std::swap(p_, t.p_);
        return *this;
    }
    Ref& operator=(Ref&& o) noexcept {
        Ref t(std::move(o));
        std::swap(p_, t.p_);
        return *this;
    }
    ~Ref() {
        if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
    }
    template <class... A>
    static Ref make(A&&... a) {
        Ref r;
        r.p_ = new Block{{1}, T(std::forward<A>(a)...)};
        return r;
    }
    const T& operator*() const { return p_->value; }
    const T* operator->() const { return &p_->value; }
    explicit operator bool() const { return p_ != nullptr; }
    bool same(const Ref& o) const { return p_ == o.p_; }
    // The payload for a change in place: only by the code that made it, before it hands it on.
    T& owned() const { return p_->value; }

private:
    Block* p_ = nullptr;
};

struct Jv {
    Kind kind = Kind::Null;
    // A number read from text as a plain integer: its literal is its own digits, so it is kept
    // as the number alone and compared as that literal.
    bool int_lit = false;
    double num = 0;
    Ref<std::string> text; // a string's bytes, or a number's literal
    Ref<Arr> arr;
    Ref<Obj> obj;
};

// An array's elements: the first n slots of a store. Arrays made by appending share one store
// with spare room, so a loop that keeps appending to its latest result fills it in place instead
// of copying every element each time; a slot some array covers is never written again, and a
// second append to the same array (the store already holds more than it covers) copies.
class Items {
public:
    Items() = default;
    explicit Items(std::vector<Jv> v);
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    const Jv* data() const;
    const Jv* begin() const { return data(); }
    const Jv* end() const { return data() + n_; }
    std::reverse_iterator<const Jv*> rbegin() const { return std::reverse_iterator(end()); }
    std::reverse_iterator<const Jv*> rend() const { return std::reverse_iterator(begin()); }
    const Jv& operator[](size_t i) const { return data()[i]; }
    const Jv& front() const { return data()[0]; }
    const Jv& back() const { return data()[n_ - 1]; }
    operator std::vector<Jv>() const; // a copy of the elements
    // a followed by b, in a's store when a covers all of it that is claimed and it has room.
    static Items joined(const Items& a, const Items& b);
    // No append fills this store in place any more: the array may be read by several threads.
    void keep_store() const;

private:
    struct Store {
        std::vector<Jv> slots; // never grown beyond its capacity: slots stay where they are
        bool appendable = false;
    };
    std::shared_ptr<Store> st_;
    size_t n_ = 0;
};

struct Arr {
    Items items;
};

// An object's keys in insertion order, no two equal. Objects read with the same keys in the
// same order share one list (a million records of one shape keep one), and a change to a
// shared list copies it first.
class Keys {
public:
    Keys() = default;
    Keys(std::initializer_list<std::string> l)
        : list_(std::make_shared<std::vector<std::string>>(l)) {}
    explicit Keys(std::vector<std::string> l)
        : list_(std::make_shared<std::vector<std::string>>(std::move(l))) {}
    size_t size() const { return list_ ? list_->size() : 0; }
    bool empty() const { return size() == 0; }
    const std::string& operator[](size_t i) const { return (*list_)[i]; }
    const std::string* begin() const { return list_ ? list_->data() : nullptr; }
    const std::string* end() const { return list_ ? list_->data() + list_->size() : nullptr; }
    void push_back(std::string k) { own().push_back(std::move(k)); }
    void erase_at(size_t i) { own().erase(own().begin() + int64_t(i)); }
    void reserve(size_t n) { own().reserve(n); }
    // Both hold the one list.
    bool shares(const Keys& o) const { return list_ && list_ == o.list_; }

private:
    std::vector<std::string>& own() {
        if (!list_) list_ = std::make_shared<std::vector<std::string>>();
        else if (list_.use_count() > 1) list_ = std::make_shared<std::vector<std::string>>(*list_);
        return *list_;
    }
    std::shared_ptr<std::vector<std::string>> list_;
};

struct Obj {
    Keys keys;
    std::vector<Jv> vals;
    // The key index of an object of more than 16 keys, built on its fourth lookup: a power of
    // two of slots, each a position in `keys` plus one or 0 for none, probed one by one from
    // the key's hash. An object that differs from another only in a value shares its index,
    // which may then hold positions beyond its own keys, left alone by its lookups.
    mutable std::shared_ptr<std::vector<int32_t>> tab;
    mutable int8_t finds = 0;
    // Read by several threads: nothing in the record changes any more.
    mutable bool shared = false;
};

Jv jv_null();
Jv jv_bool(bool b);
Jv jv_num(double d);
Jv jv_num_lit(double d, std::string lit);
Jv jv_str(std::string s);
Jv jv_arr(std::vector<Jv> items);
Jv jv_arr_items(Items items);
Jv jv_obj(Obj o);
inline bool jv_truthy(const Jv& v) { return v.kind != Kind::Null && v.kind != Kind::False; }
inline const std::string& jv_s(const Jv& v) { return *v.text; }
const char* jv_kind_name(Kind k);
int64_t obj_find(const Obj& o, std::string_view key);
Jv obj_get(const Jv& o, std::string_view key);
// Makes a value safe to read from many threads at once: the key index that large objects
// build lazily on lookups is built now, so no lookup changes it.
void jv_mark_shared(const Jv& v);
Jv obj_set(const Jv& o, const std::string& key, Jv v);
// Sets a member of an object being built: a key it has keeps its place, a new one goes last.
void obj_put(Obj& o, const std::string& key, Jv v);
Jv obj_del(const Jv& o, std::string_view key);
// A private copy of an object (null: an empty one) with room to grow, which its maker alone
// changes with obj_put_owned until it hands the copy on.
Jv jv_obj_own(const Jv& o);
void obj_put_owned(const Jv& owned, const std::string& key, Jv v);
std::vector<size_t> key_order(const Obj& o);
// Removes repeated keys from two parallel lists in place: each key once, at its first place,
// with its last value. Returns the number of pairs left; the caller cuts both lists to it.
// Without a repeat nothing moves.
size_t jv_dedupe(std::vector<std::string>& keys, std::vector<Jv>& vals);
size_t jv_dedupe_slow(std::vector<std::string>& keys, std::vector<Jv>& vals);
int jv_cmp(const Jv& a, const Jv& b);
bool jv_equal(const Jv& a, const Jv& b);
void jv_sort(std::vector<Jv>& v);

// ---- Reading and writing JSON text -----------------------------------------------------------
struct Reader {
    std::string_view text;
    int64_t line_base = 0, col_base = 0; // where `text` starts in its file, for messages
    int64_t pos = 0;
    std::string err;
    int64_t err_pos = 0;
};
// Reads the next value: false with `at_end` at the end of the text, false with `err` set on an
// error.
bool jv_parse_next(Reader& r, Jv& out, bool* at_end);
std::string jv_parse_error_text(const Reader& r);
std::string jv_canonical_literal(std::string_view lit);
double jv_parse_f64(std::string_view lit);
std::string jv_valid_utf8(std::string_view s);
// Reads one whole JSON text (blanks around it allowed); false when it is not exactly one value.
bool jv_parse_whole(std::string_view text, Jv& out);

// The SGR parameters of the eight colour slots: null, false, true, numbers, strings, arrays,
// objects, object keys.
using Color_Table = std::array<std::string, 8>;
// The defaults with the fields of a JQ_COLORS value over them: fields of digits and ";" only
// (empty ones too), in slot order, up to the first field that is anything else.
Color_Table jq_colors(std::string_view jq_colors_value);

struct Write_Opts {
    int indent = 0;
    bool tab = false;
    bool sort_keys = false;
    bool ascii = false;
    bool color = false;
    std::shared_ptr<const Color_Table> colors; // none: the defaults
};
void jv_write(std::string& out, const Jv& v, const Write_Opts& o, int depth);
void jv_write_string(std::string& out, std::string_view s, bool ascii);
std::string jv_format_double(double d);
std::string jv_to_json(const Jv& v);
// The identity program's path: writes the reader's next value as jv_write would write the value
// jv_parse_next reads, straight from the text, handing full pieces of `out` to `flush`. False,
// with the reader unchanged, unless the value is an array or object read without fault and
// without repeated keys, and the options neither colour nor sort.
bool jv_reformat_next(Reader& r, std::string& out, const Write_Opts& o,
                      void (*flush)(void*, std::string&), void* data);
std::string jv_tostring(const Jv& v);
std::string jq_trunc(const Jv& v, size_t limit);

// ---- Program model ---------------------------------------------------------------------------
enum class Node_Kind : uint8_t {
    Identity,
    Recurse,
    Literal,
    Str,
    Format,
    Field,
    Index,
    Slice,
    Iterate,
    Neg,
    Pipe,
    Comma,
    Binop,
    And,
    Or,
    Alt,
    Update,
    If,
    Try,
    Reduce,
    Foreach,
    Def,
    Call,
    Var,
    As,
    Label,
    Break,
    Array,
    Object,
    Loc,
    Pat_Var,
    Pat_Array,
    Pat_Object,
};

struct Node {
    Node_Kind kind = Node_Kind::Identity;
    std::string name;
    Jv value;
    Node *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    std::vector<Node*> list, list2;
    std::vector<std::string> params;
    int64_t line = 0;
    int64_t cache = 0;
    std::string key;
    Node* target = nullptr;
    bool tail = false;
    int64_t pos = 0;
};

enum class Import_Kind : uint8_t { Include, Module, Data };

// One import or include directive.
struct Import {
    std::string path;  // as written
    std::string alias; // the name after "as" (without "$" for data); empty for include
    Import_Kind kind = Import_Kind::Include;
    Jv meta;
    bool has_meta = false;
};

struct Program {
    std::vector<std::unique_ptr<Node>> nodes;
    Node* main = nullptr;
    std::vector<Node*> defs; // a library's definitions, in order
    std::vector<Import> imports;
    Jv meta; // the module directive's object
    bool has_meta = false;
    bool lib_has_main = false; // a library with text other than definitions after them
};

// Parses a program; returns the error message (empty on success) and the byte offset it refers
// to (-1 for none).
std::string jq_parse(Tool_Ctx& cx, Program& p, std::string_view src, int64_t* err_pos);
// The same for a module file: directives, then definitions only.
std::string jq_parse_library(Tool_Ctx& cx, Program& p, std::string_view src);

// ---- Evaluation ------------------------------------------------------------------------------
struct Frame;
using Env = std::shared_ptr<const Frame>;

enum class Path_Mode : uint8_t { Off, Tracking, Not_Path };
struct Path {
    Path_Mode mode = Path_Mode::Off;
    std::shared_ptr<const std::vector<Jv>> items;
};

struct Run_State;
// The evaluating thread's lowest usable stack address (0 when not known) and its run state.
// Both a descent through the program and an output handed up through many callbacks grow the
// stack, so both evaluation and each output check it.
struct Stack_Guard {
    uintptr_t floor = 0;
    Run_State* state = nullptr;
};
extern thread_local Stack_Guard jq_stack_guard;
// Raises "program nested or recursing too deeply"; false.
bool jq_too_deep();
inline bool jq_stack_low() { return uintptr_t(__builtin_frame_address(0)) < jq_stack_guard.floor; }

// A continuation: user data and a procedure taking one output with its path.
struct Out {
    void* data;
    bool (*fn)(void*, const Jv&, const Path&);
    bool operator()(const Jv& v, const Path& p) const {
        if (jq_stack_low()) [[unlikely]]
            return jq_too_deep();
        return fn(data, v, p);
    }
};
template <class F>
Out out_of(F& f) {
    return {&f, [](void* d, const Jv& v, const Path& p) { return (*static_cast<F*>(d))(v, p); }};
}

// One loaded module file.
struct Module {
    std::string path; // real path
    std::string text;
    Program prog;
    std::vector<Env> frames; // one definition binding per definition, in order
};

struct Run_State {
    Jv error;
    bool has_error = false;
    int64_t break_label = 0;
    int64_t label_seq = 0;
    bool halted = false;
    int halt_status = 0;
    Env global_env;
    Env prelude_env;
    // A call in tail position leaves its definition and bindings here for the trampoline of
    // the call that runs the enclosing body.
    bool tail_set = false;
    Node* tail_def = nullptr;
    Env tail_env;
    Jv tail_input;
    Path tail_path;
    Program* prelude = nullptr;
    std::unordered_map<std::string, Node*> prelude_defs;
    // Input for `input` and `inputs`: returns false at the end.
    bool (*next_input)(Tool_Ctx& cx, Jv& out) = nullptr;
    std::string (*input_name)(Tool_Ctx& cx) = nullptr;
    int64_t (*input_line)(Tool_Ctx& cx) = nullptr; // line feeds read so far in the current input
    int64_t depth = 0;
    // Modules: the -L folders, loaded modules by real path, the module of each definition
    // binding, loads in progress, the running program's folder ($ORIGIN).
    std::vector<std::string> lib_dirs;
    bool lib_dirs_set = false;
    std::unordered_map<std::string, std::shared_ptr<Module>> modules;
    std::unordered_map<const Frame*, const Module*> def_modules;
    int64_t module_depth = 0;
    std::string origin = ".";      // the running program's folder
    std::string prog_origin = "."; // the program file's folder, or the current one
    void* cmd = nullptr;           // the command's run that holds this state (cmd_jq.cpp)
    // The object of `env` and `$ENV`, made on first use.
    Jv env_object;
    bool env_made = false;
};
// The run's state, reached through the context: the command sets it for as long as it runs,
// and each worker thread for its own.
Run_State& rs(Tool_Ctx& cx);

bool jq_eval(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path, Out out);
// Whether a node yields exactly one output per evaluation (or an error).
bool jq_single_valued(const Node* n);
bool jq_raise(Tool_Ctx& cx, std::string msg);
bool jq_raise_value(Tool_Ctx& cx, Jv v);
// Binds a name to a value in front of `env`.
Env env_push_var(const Env& env, const std::string& name, Jv v);
// Loads the definitions written in jq: all of them, or those a program whose text is `uses`
// can call.
bool jq_init_prelude(Tool_Ctx& cx, std::string_view uses, bool all);
// A name used by the program that nothing defines, with where it stands: the module's path
// and text for a name inside an imported definition, empty for the program itself.
struct Undefined {
    std::string name;
    int64_t pos = 0;
    std::string module;
    const std::string* text = nullptr;
};
// Names used by the program (and the imported definitions it calls) that nothing defines;
// empty when all are defined.
std::vector<Undefined> jq_check(Tool_Ctx& cx, Node* root, const Env& env);
// Modules (modules.cpp): a -L folder; the bindings of a program's imports in front of `base`
// (an error text, empty on success).
void jq_add_lib_dir(Tool_Ctx& cx, const std::string& dir);
std::string jq_link(Tool_Ctx& cx, const std::vector<Import>& imports, const Env& base, Env* out);

} // namespace kt::jq
