// The decoders' per-thread working memory: a few blocks mapped from the system, handed out by
// bumping an offset, all taken back at once when the next picture begins, and merged into one
// block then, so that a thread decoding pictures of one size settles on a single block.
// Covered by image/test/image_test.cpp.
#include "image/core/work.h"

#include <sys/mman.h>

#include <cstring>

namespace image {
namespace {

// Blocks are whole huge pages, so that the system can back them with huge pages.
constexpr size_t huge_page = size_t(2) << 20;
constexpr int max_blocks = 8;

struct Block {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t used = 0;
};

void unmap(Block& b) {
    if (b.data) munmap(b.data, b.size);
    b = Block();
}

// A block of at least n bytes at a huge-page boundary; false when the system refuses.
bool map_block(Block& b, size_t n) {
    size_t size = (n + huge_page - 1) / huge_page * huge_page;
    if (size < n) return false; // overflow
    // Room to move the start to a boundary, the slack given back at once.
    size_t span = size + huge_page;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    uintptr_t start = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (start + huge_page - 1) & ~uintptr_t(huge_page - 1);
    if (aligned > start) munmap(p, aligned - start);
    size_t tail = (start + span) - (aligned + size);
    if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
    b.data = reinterpret_cast<uint8_t*>(aligned);
    b.size = size;
    b.used = 0;
    madvise(b.data, size, MADV_HUGEPAGE);
    return true;
}

struct Work {
    Block blocks[max_blocks];
    int count = 0;
    ~Work() {
        for (int i = 0; i < count; i++) unmap(blocks[i]);
    }
};

thread_local Work t_work;

void* bump(Block& b, size_t n) {
    size_t at = (b.used + 15) & ~size_t(15);
    if (at > b.size || b.size - at < n) return nullptr;
    b.used = at + n;
    return b.data + at;
}

void* work_resize(void*, void* old, size_t old_size, size_t new_size, size_t align) {
    if (new_size == 0) return nullptr; // freed with the picture
    if (new_size <= old_size) return old;
    if (align > 16 && new_size > SIZE_MAX - align) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(work_alloc(align > 16 ? new_size + align : new_size));
    if (!p) return nullptr;
    if (align > 16) p += (align - reinterpret_cast<uintptr_t>(p) % align) % align;
    if (old) std::memcpy(p, old, old_size);
    return p;
}

} // namespace

void work_begin() {
    Work& w = t_work;
    size_t total = 0;
    for (int i = 0; i < w.count; i++) total += w.blocks[i].size;
    if (w.count > 1 || total > work_keep) {
        // Several blocks become one of their total size (within the limit), mapped when the
        // next picture asks for memory.
        for (int i = 0; i < w.count; i++) unmap(w.blocks[i]);
        w.count = 0;
        if (total <= work_keep && map_block(w.blocks[0], total)) w.count = 1;
    }
    for (int i = 0; i < w.count; i++) w.blocks[i].used = 0;
}

void* work_alloc(size_t n) {
    Work& w = t_work;
    if (n == 0) n = 1;
    for (int i = 0; i < w.count; i++)
        if (void* p = bump(w.blocks[i], n)) return p;
    if (w.count == max_blocks) return nullptr;
    // A new block at least as large as the last, so that a picture needs few of them.
    size_t want = n;
    if (w.count > 0 && w.blocks[w.count - 1].size > want) want = w.blocks[w.count - 1].size;
    if (!map_block(w.blocks[w.count], want)) return nullptr;
    return bump(w.blocks[w.count++], n);
}

base::Allocator work_allocator() { return base::Allocator{work_resize, nullptr}; }

void work_release() {
    Work& w = t_work;
    for (int i = 0; i < w.count; i++) unmap(w.blocks[i]);
    w.count = 0;
}

size_t work_held() {
    const Work& w = t_work;
    size_t total = 0;
    for (int i = 0; i < w.count; i++) total += w.blocks[i].size;
    return total;
}

} // namespace image
