// Syntax trees: the tree record, node creation and the rewindable arena the nodes live in.
// Covered by tools/sh/test/parse_test.cpp and run_test.cpp.
#include "tools/sh/syntax.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kivosh {

namespace {
constexpr size_t kMin_Block = 16 * 1024;
}

Node_Arena::~Node_Arena() {
    for (size_t i = 0; i < count_; ++i) std::free(blocks_[i].data);
    std::free(blocks_);
}

void* Node_Arena::alloc(size_t size, size_t align) {
    if (size == 0) size = 1;
    for (; cur_ < count_; ++cur_, used_ = 0) {
        Block& b = blocks_[cur_];
        uintptr_t base = reinterpret_cast<uintptr_t>(b.data);
        uintptr_t p = (base + used_ + align - 1) & ~uintptr_t(align - 1);
        if (p + size <= base + b.size) {
            used_ = p + size - base;
            return reinterpret_cast<void*>(p);
        }
        if (cur_ + 1 == count_) break;
    }
    // A new block, twice the last one (so a large text settles on a few blocks).
    size_t want = count_ ? blocks_[count_ - 1].size * 2 : kMin_Block;
    if (want < size + align) want = size + align;
    if (count_ == cap_) {
        size_t ncap = cap_ ? cap_ * 2 : 8;
        auto* nb = static_cast<Block*>(std::realloc(blocks_, ncap * sizeof(Block)));
        if (!nb) throw std::bad_alloc();
        blocks_ = nb;
        cap_ = ncap;
    }
    char* data = static_cast<char*>(std::malloc(want));
    if (!data) throw std::bad_alloc();
    blocks_[count_] = Block{data, want};
    cur_ = count_++;
    uintptr_t base = reinterpret_cast<uintptr_t>(data);
    uintptr_t p = (base + align - 1) & ~uintptr_t(align - 1);
    used_ = p + size - base;
    return reinterpret_cast<void*>(p);
}

std::string_view Node_Arena::copy(std::string_view s) {
    char* p = static_cast<char*>(alloc(s.size() + 1, 1));
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return {p, s.size()};
}

size_t Node_Arena::reserved() const {
    size_t n = 0;
    for (size_t i = 0; i < count_; ++i) n += blocks_[i].size;
    return n;
}

Tree_Ref tree_new(std::string text) {
    auto* t = new Syntax_Tree();
    t->text = std::move(text);
    return Tree_Ref(t);
}

Syntax_Node* new_node(Node_Arena& arena, Node_Kind kind, int64_t line) {
    auto* n = new (arena.alloc(sizeof(Syntax_Node), alignof(Syntax_Node))) Syntax_Node();
    n->kind = kind;
    n->line = line;
    return n;
}

Cond_Expr* cond_new(Node_Arena& arena, Cond_Kind kind) {
    auto* c = new (arena.alloc(sizeof(Cond_Expr), alignof(Cond_Expr))) Cond_Expr();
    c->kind = kind;
    return c;
}

} // namespace kivosh
