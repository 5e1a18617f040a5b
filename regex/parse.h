// Parser state and tree helpers shared by the Perl-style parser (parse_perl.cpp), the POSIX
// parser (parse_posix.cpp) and the class reader (classes.cpp). Internal to regex/.
#pragma once

#include <string>
#include <string_view>

#include "regex/types.h"

namespace regex {

// Deepest parse tree the compiler walks; its procedures recurse once per level, so this keeps
// them well inside a thread's stack whatever the nesting and repeat limits allow.
inline constexpr int32_t max_tree_height = 1000;

struct Parser {
    std::string_view src;
    int64_t pos = 0;
    bool icase = false, extended = false, dotall = false, multiline = false;
    bool bytes = false;
    bool ascii = false;
    Syntax syntax = Syntax::Perl;
    bool gnu_ops = false;
    int64_t ngroups = 0;
    base::Array<std::string_view> names; // on the arena
    // The first error.
    bool has_err = false;
    Error_Kind err_kind = Error_Kind::None;
    int64_t err_off = 0;
    std::string err_msg;
    int64_t depth = 0;
    int64_t max_depth = default_max_depth;
    base::Array<Cls*> classes; // with `allocator`; moves into the Regex
    base::Allocator allocator;
    base::Allocator temp; // the compile's arena
    Expand_Fn expand = nullptr;
    void* expand_ctx = nullptr;
    uint8_t px_notes = 0;     // Px_Note bits
    base::Array<bool> closed; // on the arena
    bool oom = false;         // an allocation failed
    Node spare;               // what onew hands out once memory has run out
};

// Records an error unless one is recorded already.
void set_err(Parser& p, Error_Kind kind, int64_t off, std::string_view msg);
// Records that memory ran out (an error of kind Too_Big).
void out_of_memory(Parser& p);
inline int64_t clamp_len(const Parser& p, int64_t off) {
    return off < int64_t(p.src.size()) ? off : int64_t(p.src.size());
}
inline bool at_end(const Parser& p) { return p.pos >= int64_t(p.src.size()); }
inline int peek(const Parser& p, int64_t ahead = 0) {
    int64_t i = p.pos + ahead;
    return i < int64_t(p.src.size()) ? uint8_t(p.src[size_t(i)]) : -1;
}
bool peek_str(const Parser& p, std::string_view s);

// ---- nodes ----------------------------------------------------------------------------------
Node* onew(Parser& p, Node_Kind kind);
void add_kid(Parser& p, Node* parent, Node* kid);
Node* char_node(Parser& p, int32_t c);
Node* assert_node(Parser& p, Assert_Kind kind);
Node* op_char(Parser& p, int32_t c);
int32_t next_char(Parser& p);

// Width in characters: max (-1 unbounded) and min, saturating.
struct Width {
    int64_t max, min;
};
Width node_width(const Node* n);
bool lookbehind_ok(const Node* n);
// Rewrites repeats of repeats of one character, and runs of repeats of one character, into
// single repeats that match the same texts with the same groups: (a+)+ is (a+), x+x+ is x{2,},
// (a*)* is a*(a*). The backtracker then has one way to split a run instead of exponentially
// many, and the automata no loop that can match empty. `keep_groups` (leftmost-longest
// matching, or back-references that see a group while the match is tried) leaves repeats of
// captured repeats as they are.
Node* simplify_repeats(Parser& p, Node* n, bool keep_groups);
bool has_backref(const Node* n);

// ---- classes (classes.cpp) ------------------------------------------------------------------
Cls* new_cls(Parser& p);
bool cls_add(Parser& p, Cls* c, Cls_Item item);
Node* class_node(Parser& p, Cls* c, bool fold);
Node* op_prop_class(Parser& p, Prop prop, bool negated);
Node* px_class_node(Parser& p, Prop prop, bool negated);
bool op_prop(Parser& p, bool negated, Prop* out, bool* out_negated);
Node* op_bracket(Parser& p);
Node* px_bracket(Parser& p);
bool read_hex(Parser& p, int32_t* value);
bool class_has(const Cls* c, int32_t cp);
// Frees each class of a list (its items, then the record), then the list.
void free_classes(base::Array<Cls*>& classes);

// ---- the two front ends ---------------------------------------------------------------------
Node* op_alt(Parser& p);
Node* px_alt(Parser& p, int64_t depth);

// Tree as text, for tests.
void dump_node(const Node* n, std::string& out);
const char* assert_name(int64_t kind);

} // namespace regex
