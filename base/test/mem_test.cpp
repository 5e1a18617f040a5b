// The memory kit: allocators, Array growth and failure, byte-order loads, decode errors.
#include "base/arena.h"
#include "base/bytes.h"
#include "base/decode_error.h"
#include "base/mem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Refuses every request after `budget` successful ones (frees always pass through).
struct Failing {
    int budget = 0;
    int calls = 0;
};

void* failing_resize(void* state, void* old, size_t old_size, size_t new_size, size_t align) {
    auto* f = static_cast<Failing*>(state);
    if (new_size != 0 && f->calls++ >= f->budget) return nullptr;
    base::Allocator heap = base::heap_allocator();
    return heap.resize(heap.state, old, old_size, new_size, align);
}

TEST(Mem, AllocatorsAllocateGrowAndKeepContents) {
    base::Arena arena;
    const base::Allocator kinds[] = {base::Allocator{}, base::heap_allocator(),
                                     base::arena_allocator(arena)};
    for (const base::Allocator& a : kinds) {
        for (size_t align : {size_t(1), size_t(16), size_t(64), size_t(4096)}) {
            SCOPED_TRACE(align);
            auto* p = static_cast<uint8_t*>(base::mem_alloc(a, 100, align));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
            for (int i = 0; i < 100; ++i) p[i] = uint8_t(i);
            p = static_cast<uint8_t*>(base::mem_resize(a, p, 100, 10'000, align));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
            for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], i);
            base::mem_free(a, p, 10'000);
        }
    }
}

TEST(Mem, ImpossibleSizesAreRefusedNotAborted) {
    base::Arena arena;
    EXPECT_EQ(base::arena_try_alloc(arena, SIZE_MAX - 64), nullptr);
    EXPECT_EQ(base::arena_try_alloc(arena, SIZE_MAX), nullptr);
    EXPECT_EQ(base::arena_array<uint64_t>(arena, SIZE_MAX / 4), nullptr);
    EXPECT_EQ(base::mem_alloc_array<uint64_t>(base::heap_allocator(), SIZE_MAX / 4), nullptr);
    base::Array<uint64_t> v;
    EXPECT_FALSE(base::array_reserve(v, INT64_MAX / 4));
    EXPECT_EQ(v.data, nullptr);
    // The arena still works after refusing.
    EXPECT_NE(base::arena_try_alloc(arena, 32), nullptr);
}

TEST(Mem, ArrayGrowsAndAFailureLeavesItAsItWas) {
    Failing f{.budget = 3};
    base::Array<int> v;
    v.alloc = base::Allocator{failing_resize, &f};
    int pushed = 0;
    while (base::array_push(v, pushed)) ++pushed;
    // 8, 16, 32 elements fit in three allocations; the fourth growth fails.
    EXPECT_EQ(pushed, 32);
    EXPECT_EQ(v.len, 32);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(v[i], i);
    EXPECT_EQ(base::array_extend(v, 1), nullptr);
    const int more[] = {1, 2};
    EXPECT_FALSE(base::array_append(v, more, 2));
    EXPECT_EQ(v.len, 32);
    base::array_free(v);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.cap, 0);
}

TEST(Mem, ArrayAppendResizeShrink) {
    base::Array<uint16_t> v;
    const uint16_t a[] = {7, 8, 9};
    ASSERT_TRUE(base::array_append(v, a, 3));
    ASSERT_TRUE(base::array_resize(v, 1000));
    EXPECT_EQ(v[2], 9);
    EXPECT_EQ(v[999], 0);
    v.len = 5;
    base::array_shrink(v);
    EXPECT_EQ(v.cap, 5);
    EXPECT_EQ(v[0], 7);
    int sum = 0;
    for (uint16_t x : v) sum += x;
    EXPECT_EQ(sum, 24);
    base::array_free(v);
}

TEST(Bytes, LoadsAndStoresInEachOrder) {
    const uint8_t b[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(base::load_le16(b), 0x0201u);
    EXPECT_EQ(base::load_le24(b), 0x030201u);
    EXPECT_EQ(base::load_le32(b), 0x04030201u);
    EXPECT_EQ(base::load_le64(b), 0x8807060504030201ull);
    EXPECT_EQ(base::load_be16(b), 0x0102u);
    EXPECT_EQ(base::load_be24(b), 0x010203u);
    EXPECT_EQ(base::load_be32(b), 0x01020304u);
    EXPECT_EQ(base::load_be64(b), 0x0102030405060788ull);
    uint8_t out[8];
    base::store_be32(out, 0xA1B2C3D4);
    EXPECT_EQ(std::memcmp(out, "\xA1\xB2\xC3\xD4", 4), 0);
    base::store_le16(out, 0xBEEF);
    EXPECT_EQ(base::load_le16(out), 0xBEEF);
    base::store_be64(out, 0x0102030405060788ull);
    EXPECT_EQ(std::memcmp(out, b, 8), 0);
}

base::Result<int, base::Decode_Error> parse_digit(char c) {
    if (c < '0' || c > '9') return base::decode_fail(base::Decode_Error::Bad_Data);
    return c - '0';
}

TEST(DecodeError, ResultCarriesTheReason) {
    EXPECT_EQ(*parse_digit('7'), 7);
    auto r = parse_digit('x');
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), base::Decode_Error::Bad_Data);
    EXPECT_STREQ(base::decode_error_text(base::Decode_Error::Truncated), "the data ends too soon");
}

// Threads that give the heap back at the same moment: the first give-back of a process is the
// one that went wrong under the sanitizers (two of a server's idle workers crashed it), so each
// round runs in a fresh process (a fork would inherit a heap readied by earlier tests), its
// threads let go at once; several rounds, as threads let go together still start a little apart.
TEST(Heap, GivenBackByManyThreadsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 10; ++round)
        EXPECT_EXIT(
            {
                constexpr int threads = 8;
                std::atomic<int> ready{0};
                std::vector<std::thread> all;
                for (int i = 0; i < threads; ++i)
                    all.emplace_back([&] {
                        ready.fetch_add(1);
                        while (ready.load() < threads) {}
                        base::heap_give_back();
                    });
                for (std::thread& t : all) t.join();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
}

} // namespace
