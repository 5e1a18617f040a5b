// Syntax trees: the tree record, node creation and the rewindable arena the nodes live in.
// Covered by tools/sh/test/parse_test.cpp and run_test.cpp.
#include "tools/sh/syntax.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivosh {

namespace {

// First block of a tree's arena, small so that a short script keeps the heap it touches on
// one or two pages; later ones double, so a large text settles on a few blocks.
constexpr size_t kMin_Block = 1024;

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

Syntax_Tree::~Syntax_Tree() {
    if (mapping) munmap(mapping, mapping_size);
}

Tree_Ref tree_new(std::string text) {
    auto* t = new Syntax_Tree();
    t->owned = std::move(text);
    t->text = t->owned;
    return Tree_Ref(t);
}

namespace {

// Files from this size on get memory of their own, aligned for the system's large pages.
constexpr size_t kLarge_Text = size_t(1) << 20;
constexpr size_t kLarge_Page = size_t(2) << 20;

bool read_full(int fd, char* p, size_t size, size_t* done) {
    *done = 0;
    while (*done < size) {
        ssize_t r = read(fd, p + *done, size - *done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        *done += size_t(r);
    }
    return true;
}

// The whole of a large regular file, or false (and the tree unchanged) when that fails.
bool map_text(Syntax_Tree& t, int fd, size_t size) {
    size_t length = (size + kLarge_Page - 1) & ~(kLarge_Page - 1);
    size_t span = length + kLarge_Page; // room to start on a large-page boundary
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return false;
    uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + kLarge_Page - 1) & ~(kLarge_Page - 1);
    size_t lead = at - reinterpret_cast<uintptr_t>(raw);
    if (lead) munmap(raw, lead);
    if (span - lead > length) munmap(reinterpret_cast<char*>(at) + length, span - lead - length);
    char* p = reinterpret_cast<char*>(at);
    madvise(p, length, MADV_HUGEPAGE);
    size_t done = 0;
    // A file that grew since its size was taken is read as it was then; one that shrank, as
    // far as it goes.
    if (!read_full(fd, p, size, &done)) {
        munmap(p, length);
        return false;
    }
    t.mapping = p;
    t.mapping_size = length;
    t.text = std::string_view(p, done);
    return true;
}

// The large buffer for a pipe or a file that grew, in a frame of its own: a script read at
// its size sees end of file through a small one, and starting up touches no stack pages for
// the buffer (each new page is a page fault).
[[gnu::noinline]] bool read_chunks(int fd, std::string& out) {
    char chunk[65536];
    for (size_t got = 0; read_full(fd, chunk, sizeof chunk, &got) && got > 0;) {
        if (out.size() + got > kMax_Text_Bytes) return false;
        out.append(chunk, got);
        if (got < sizeof chunk) return true;
    }
    return true;
}

// Reads what follows to end of file (or a read error) onto out; false past the size limit.
bool read_rest(int fd, std::string& out) {
    char probe[256];
    size_t got = 0;
    if (!read_full(fd, probe, sizeof probe, &got)) return true;
    if (out.size() + got > kMax_Text_Bytes) return false;
    out.append(probe, got);
    return got < sizeof probe || read_chunks(fd, out);
}

} // namespace

Tree_Ref tree_from_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Tree_Ref();
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return Tree_Ref();
    }
    size_t size = S_ISREG(st.st_mode) && st.st_size > 0 ? size_t(st.st_size) : 0;
    Tree_Ref tree(new Syntax_Tree());
    bool ok = size <= kMax_Text_Bytes;
    if (ok && size >= kLarge_Text && map_text(*tree.get(), fd, size)) {
        close(fd);
        return tree;
    }
    // Small files, pipes and files that cannot be mapped: a string, first at the file's size,
    // then in chunks for what a pipe or a growing file has.
    std::string& out = tree->owned;
    size_t done = 0;
    if (ok && size > 0) {
        // Not zero-filled first: the pages are touched once, by the read.
        out.resize_and_overwrite(size, [&](char* p, size_t) {
            ok = read_full(fd, p, size, &done);
            return done;
        });
    }
    if (ok) ok = read_rest(fd, out);
    close(fd);
    if (!ok) return Tree_Ref();
    tree->text = out;
    return tree;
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
