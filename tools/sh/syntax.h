// The parsed form of shell text: syntax nodes, redirections, here-documents, case items and
// the expression tree of `[[ ]]`. The parser (parse.cpp, parse_compound.cpp) fills these
// records and the executor only reads them. Words stay raw source text; expansion happens when
// they run. Covered by tools/sh/test/parse_test.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/mem.h"

namespace kivosh {

// The rule set shell text is read and run with; ksh's rules include bash's. Each shell has
// its own (two shells of different modes may run side by side in one process).
enum class Dialect : uint8_t { Posix, Bash, Ksh };
inline bool bash_rules(Dialect d) { return d != Dialect::Posix; }
inline bool ksh_rules(Dialect d) { return d == Dialect::Ksh; }

// Bump allocator for syntax trees, over the heap allocator. Unlike the scratch arena it can be
// rewound to a mark and keeps its blocks, so the nodes of a command line that nothing kept are
// given back and the next line reuses the same (already touched) memory. When memory runs out,
// alloc gives null and `failed` stays set: the parser turns that into an error of the text.
class Node_Arena {
public:
    struct Mark {
        int64_t block = 0;
        size_t used = 0;
    };
    Node_Arena() = default;
    explicit Node_Arena(base::Allocator blocks) : blocks_alloc_(blocks) { blocks_.alloc = blocks; }
    Node_Arena(const Node_Arena&) = delete;
    Node_Arena& operator=(const Node_Arena&) = delete;
    ~Node_Arena();

    void* alloc(size_t size, size_t align);
    // n elements; null when the size overflows or memory runs out.
    template <class T>
    T* array(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) {
            failed_ = true;
            return nullptr;
        }
        return static_cast<T*>(alloc(n * sizeof(T), alignof(T)));
    }
    // A copy of s in the arena (empty when memory ran out).
    std::string_view copy(std::string_view s);
    Mark mark() const { return Mark{cur_, used_}; }
    // Everything allocated after the mark becomes free again.
    void rewind(Mark m) {
        cur_ = m.block;
        used_ = m.used;
    }
    size_t reserved() const;
    bool failed() const { return failed_; }

private:
    struct Block {
        char* data;
        size_t size;
    };
    base::Allocator blocks_alloc_{}; // the heap unless given
    base::Array<Block> blocks_;
    int64_t cur_ = 0; // block in use
    size_t used_ = 0; // bytes used in it
    bool failed_ = false;
};

// A read-only sequence stored in a tree's arena.
template <class T>
struct Seq {
    T* items = nullptr;
    size_t count = 0;

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    T& operator[](size_t i) const { return items[i]; }
    T* begin() const { return items; }
    T* end() const { return items + count; }
};

enum class Node_Kind : uint8_t {
    List,
    And_Or,
    Pipeline,
    Simple,
    Subshell,
    Group,
    If,
    While,
    Until,
    For,
    Case,
    Function_Def,
    Cond,
    Arith,
    Arith_For,
    Select,
    Time,
};

enum class Redir_Op : uint8_t {
    In,         // <
    Out,        // > and &>
    Append,     // >> and &>>
    Clobber,    // >|
    Dup_In,     // <&
    Dup_Out,    // >&
    Read_Write, // <>
    Seek,       // <#((e)) and >#((e))
    Here_Doc,   // <<, <<- and <<<
};

struct Heredoc {
    std::string_view delimiter; // after quote removal
    uint8_t quoted = 0;         // the delimiter held a quote or backslash: no expansion
    uint8_t strip_tabs = 0;     // written <<-
    uint8_t read = 0;           // the body has been read
    std::string_view body;      // each line followed by a newline
};

struct Redir {
    int64_t fd = -1; // written descriptor, or -1 for the operator's default
    Redir_Op op = Redir_Op::In;
    uint8_t both = 0;        // &> or &>>
    uint8_t herestring = 0;  // <<<: target is the word
    std::string_view target; // raw word; the expression for a seek
    // bash `{name}>file`: the shell picks the descriptor and stores it in the variable (or,
    // to close, reads it from there); the redirection outlives the command.
    std::string_view fd_name;
    Heredoc* heredoc = nullptr;
    int64_t line = 0;
};

struct Syntax_Node;

// How a case item's body ends: `;;` leaves the case, `;&` runs the next body too, `;;&` goes on
// testing the next patterns.
enum class Case_End : uint8_t { Break, Fall_Through, Test_Next };

struct Case_Item {
    Case_End end = Case_End::Break;
    Seq<std::string_view> patterns;
    Syntax_Node* body = nullptr; // none when the body is empty
};

enum class Cond_Kind : uint8_t { Word, Unary, Compare, Not, And, Or };

struct Cond_Expr {
    Cond_Kind kind = Cond_Kind::Word;
    std::string_view op;
    std::string_view word;           // Word: the word; Unary: the operand; Compare: the left side
    std::string_view right;          // Compare: the right side (raw regular expression for =~)
    Cond_Expr* left = nullptr;       // Not: the operand; And, Or: the left side
    Cond_Expr* right_expr = nullptr; // And, Or: the right side
};

struct Syntax_Node {
    Node_Kind kind = Node_Kind::List;
    uint8_t ksh_function_form = 0; // body of a ksh `function name` without ()
    uint8_t coprocess = 0;         // list item ended by ksh |&
    uint8_t negated = 0;           // Pipeline: ! before it
    uint8_t has_in = 0;            // For, Select: an `in` clause was written
    int64_t line = 0;
    std::string_view source_text;      // body of a function: its definition as written;
                                       // Function_Def: its body as written
    Seq<Syntax_Node*> children;        // List, And_Or, Pipeline
    Seq<uint8_t> background;           // List: 1 when the child ended with & or |&
    Seq<uint8_t> and_ops;              // And_Or: 1 for &&, 0 for ||
    Seq<std::string_view> assignments; // Simple
    Seq<std::string_view> words;       // Simple
    Seq<Redir> redirs;
    Syntax_Node* body = nullptr;
    Syntax_Node* cond = nullptr;
    Syntax_Node* else_part = nullptr;
    std::string_view name;                         // Function_Def, For, Select
    Seq<std::string_view> in_words;                // For, Select
    std::string_view subject;                      // Case
    Seq<Case_Item> items;                          // Case
    Cond_Expr* cond_expr = nullptr;                // Cond
    std::string_view arith_text;                   // Arith
    std::string_view for_init, for_cond, for_step; // Arith_For
};

// One parsed text: the text itself and the memory of every node made from it. The nodes view
// into the text, so both live together. Counted references keep it alive while any holder
// (the running text, a function defined in it, a task) still uses its nodes.
struct Syntax_Tree {
    std::atomic<uint32_t> refs{1};
    std::string_view text; // the bytes parsed, held by `owned` or by `mapping`
    std::string owned;
    void* mapping = nullptr; // memory mapped for a large text (released with the tree)
    size_t mapping_size = 0;
    Node_Arena arena;

    Syntax_Tree() = default;
    Syntax_Tree(const Syntax_Tree&) = delete;
    Syntax_Tree& operator=(const Syntax_Tree&) = delete;
    ~Syntax_Tree();
};

class Tree_Ref {
public:
    Tree_Ref() = default;
    explicit Tree_Ref(Syntax_Tree* t) : t_(t) {} // takes over the first reference
    Tree_Ref(const Tree_Ref& o) : t_(o.t_) {
        if (t_) t_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Tree_Ref(Tree_Ref&& o) noexcept : t_(o.t_) { o.t_ = nullptr; }
    Tree_Ref& operator=(Tree_Ref o) noexcept {
        std::swap(t_, o.t_);
        return *this;
    }
    ~Tree_Ref() {
        if (t_ && t_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete t_;
    }
    Syntax_Tree* get() const { return t_; }
    Syntax_Tree* operator->() const { return t_; }
    explicit operator bool() const { return t_ != nullptr; }

private:
    Syntax_Tree* t_ = nullptr;
};

// Largest script file the shell reads into memory (scripts and `.`); a bigger one is refused
// like an unreadable one.
inline constexpr size_t kMax_Text_Bytes = size_t(1) << 30;

// A new tree holding the text; nodes parsed from it go into its arena.
Tree_Ref tree_new(std::string text);
// A new tree over the contents of a script file; a null reference when it cannot be read (a
// folder, a file past the size limit). Large files are read into memory of their own that the
// system may back with 2 MiB pages: a few page faults instead of one per 4 KiB.
Tree_Ref tree_from_file(const std::string& path);

// A fresh zeroed record from the arena. When memory has run out they give a stand-in of the
// thread's own, so parsing can go on to the error the arena's `failed` flag becomes.
Syntax_Node* new_node(Node_Arena& arena, Node_Kind kind, int64_t line);
Cond_Expr* cond_new(Node_Arena& arena, Cond_Kind kind);
Heredoc* heredoc_new(Node_Arena& arena);

} // namespace kivosh
