// Syntax trees: the tree record, node creation and the rewindable arena the nodes live in.
// Covered by tools/sh/test/parse_test.cpp and run_test.cpp.
#include "tools/sh/syntax.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kivosh {

namespace {

// First block of a tree's arena; later ones double, so a large text settles on a few blocks.
constexpr size_t kMin_Block = 16 * 1024;

template <class T>
T* new_or_stand_in(Node_Arena& arena) {
    void* mem = arena.alloc(sizeof(T), alignof(T));
    if (mem) return new (mem) T();
    thread_local T stand_in;
    stand_in = T();
    return &stand_in;
}

} // namespace

Node_Arena::~Node_Arena() {
    for (const Block& b : blocks_) base::mem_free(blocks_alloc_, b.data, b.size);
    base::array_free(blocks_);
}

void* Node_Arena::alloc(size_t size, size_t align) {
    if (size == 0) size = 1;
    for (; cur_ < blocks_.len; ++cur_, used_ = 0) {
        Block& b = blocks_[cur_];
        uintptr_t base = reinterpret_cast<uintptr_t>(b.data);
        uintptr_t p = (base + used_ + align - 1) & ~uintptr_t(align - 1);
        if (p + size <= base + b.size) {
            used_ = p + size - base;
            return reinterpret_cast<void*>(p);
        }
        if (cur_ + 1 == blocks_.len) break;
    }
    size_t want = blocks_.len ? blocks_[blocks_.len - 1].size * 2 : kMin_Block;
    if (want < size + align) want = size + align;
    char* data = want < size ? nullptr : static_cast<char*>(base::mem_alloc(blocks_alloc_, want));
    if (!data || !base::array_push(blocks_, Block{data, want})) {
        if (data) base::mem_free(blocks_alloc_, data, want);
        failed_ = true;
        return nullptr;
    }
    cur_ = blocks_.len - 1;
    uintptr_t base = reinterpret_cast<uintptr_t>(data);
    uintptr_t p = (base + align - 1) & ~uintptr_t(align - 1);
    used_ = p + size - base;
    return reinterpret_cast<void*>(p);
}

std::string_view Node_Arena::copy(std::string_view s) {
    char* p = static_cast<char*>(alloc(s.size() + 1, 1));
    if (!p) return {};
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return {p, s.size()};
}

size_t Node_Arena::reserved() const {
    size_t n = 0;
    for (const Block& b : blocks_) n += b.size;
    return n;
}

Tree_Ref tree_new(std::string text) {
    auto* t = new Syntax_Tree();
    t->text = std::move(text);
    return Tree_Ref(t);
}

Syntax_Node* new_node(Node_Arena& arena, Node_Kind kind, int64_t line) {
    Syntax_Node* n = new_or_stand_in<Syntax_Node>(arena);
    n->kind = kind;
    n->line = line;
    return n;
}

Cond_Expr* cond_new(Node_Arena& arena, Cond_Kind kind) {
    Cond_Expr* c = new_or_stand_in<Cond_Expr>(arena);
    c->kind = kind;
    return c;
}

Heredoc* heredoc_new(Node_Arena& arena) { return new_or_stand_in<Heredoc>(arena); }

} // namespace kivosh
