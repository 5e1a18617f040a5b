// The per-thread scratch arena: alignment, copies and printf into it, what a reset keeps and
// gives back to the system, scopes that return what their pass took, one arena a thread.
#include "base/arena.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define HAVE_ALLOC_COUNT 1
#endif

namespace {

TEST(Arena, AlignmentAndDistinctMemory) {
    base::Arena a;
    static const size_t aligns[] = {1, 2, 8, 16, 64, 4096};
    char* last = nullptr;
    for (size_t al : aligns) {
        SCOPED_TRACE(al);
        char* p = static_cast<char*>(base::arena_alloc(a, 3, al));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % al, 0u);
        std::memset(p, 0xAB, 3);
        EXPECT_NE(p, last);
        last = p;
    }
    // Larger than any block so far: still one contiguous, writable region.
    char* big = static_cast<char*>(base::arena_alloc(a, 1 << 20));
    std::memset(big, 1, 1 << 20);
}

TEST(Arena, PrintfAndCopy) {
    base::Arena a;
    EXPECT_EQ(base::arena_printf(a, "%s=%d", "rows", 24), "rows=24");
    std::string longer(1000, 'x');
    std::string_view s = base::arena_printf(a, "[%s]", longer.c_str());
    EXPECT_EQ(s.size(), 1002u);
    EXPECT_EQ(s[1001], ']');
    EXPECT_EQ(s.data()[1002], '\0');
    std::string_view c = base::arena_copy(a, "abc");
    EXPECT_EQ(c, "abc");
    EXPECT_EQ(c.data()[3], '\0');
}

TEST(Arena, ResetKeepsOneSmallBlockAndFreesTheRest) {
    base::Arena a;
    for (int i = 0; i < 100; ++i) base::arena_alloc(a, 50'000);
    EXPECT_GT(a.reserved, 5'000'000u);
    base::arena_reset(a);
    EXPECT_LE(a.reserved, a.keep);
    // Steady use after a reset reuses the kept block.
    void* first = base::arena_alloc(a, 100);
    base::arena_reset(a);
    EXPECT_EQ(base::arena_alloc(a, 100), first);
}

TEST(Arena, ScopeGivesBackWhatItsPassTook) {
    base::Arena a;
    std::string_view kept = base::arena_copy(a, "kept");
    size_t reserved = a.reserved;
    // Passes that stay in the current block and passes that need new blocks.
    for (size_t size : {10u, 40'000u, 1u << 20}) {
        SCOPED_TRACE(size);
        for (int pass = 0; pass < 100; ++pass) {
            base::Arena_Scope scope(a);
            std::memset(base::arena_alloc(a, size), 7, size);
        }
        EXPECT_EQ(a.reserved, reserved);
        EXPECT_EQ(kept, "kept");
    }
    // After a rewind the next allocation takes up where the mark stood.
    base::Arena_Mark m = base::arena_mark(a);
    void* p = base::arena_alloc(a, 8, 1);
    base::arena_rewind(a, m);
    EXPECT_EQ(base::arena_alloc(a, 8, 1), p);
}

#if HAVE_ALLOC_COUNT
TEST(Arena, ResetReallyReturnsMemory) {
    size_t before = __sanitizer_get_current_allocated_bytes();
    {
        base::Arena a;
        for (int i = 0; i < 200; ++i) base::arena_alloc(a, 100'000);
        EXPECT_GT(__sanitizer_get_current_allocated_bytes(), before + 20'000'000);
        base::arena_reset(a);
        EXPECT_LT(__sanitizer_get_current_allocated_bytes(), before + a.keep + 4096);
    }
    EXPECT_LE(__sanitizer_get_current_allocated_bytes(), before);
}
#endif

TEST(Arena, ScratchIsPerThread) {
    base::Arena* mine = &base::scratch();
    base::Arena* other = nullptr;
    std::thread t([&] {
        other = &base::scratch();
        base::arena_printf(*other, "%d", 1);
    });
    t.join();
    EXPECT_NE(mine, other);
}

} // namespace
