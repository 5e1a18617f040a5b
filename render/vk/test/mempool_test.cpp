// The device memory pool against a model of its blocks (random allocations and frees with
// every invariant checked after each step), its growth and size rules, and retirement.
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <vector>

#include "render/vk/mempool.h"
#include "render/vk/upload.h"
#include "render/vk/vk.h"

using namespace render::vk;

namespace {

constexpr uint64_t MiB = 1ull << 20;

// Memory that only counts: handles are numbers, sizes are remembered.
struct Fake_Memory {
    // Starts at 1, so no handle equals VK_NULL_HANDLE.
    uint64_t next = 1;
    std::map<uint64_t, uint64_t> live; // handle -> size
    // Keeps the sizes of released memory too, unlike `live`, so a test can compare the whole
    // growth sequence.
    std::vector<uint64_t> made;        // sizes in order of allocation
    // While set, allocations are refused as by a device out of memory.
    bool fail = false;
    Memory_Ops ops() {
        Memory_Ops o;
        // The callbacks reach this object through the pointer, so it must outlive the pool calls
        // made with these ops.
        o.context = this;
        o.allocate = [](void* c, uint64_t size, uint32_t, bool, VkDeviceMemory* out,
                        void** mapped) {
            auto& m = *static_cast<Fake_Memory*>(c);
            if (m.fail) return false;
            *out = (VkDeviceMemory)m.next++;
            *mapped = nullptr;
            m.live[(uint64_t)*out] = size;
            m.made.push_back(size);
            return true;
        };
        o.release = [](void* c, VkDeviceMemory mem, bool) {
            static_cast<Fake_Memory*>(c)->live.erase((uint64_t)mem);
        };
        return o;
    }
};

// Type 0 is device memory the host cannot see, type 1 is host visible and coherent; a request for
// host visible memory can therefore be met by type 1 alone.
VkPhysicalDeviceMemoryProperties two_types() {
    VkPhysicalDeviceMemoryProperties p{};
    p.memoryTypeCount = 2;
    p.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    p.memoryTypes[1].propertyFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    return p;
}

// `types` is a bit mask of allowed memory types: 1 is type 0, 2 is type 1, and the default 3
// allows both.
VkMemoryRequirements need(uint64_t size, uint64_t alignment, uint32_t types = 3) {
    return VkMemoryRequirements{size, alignment, types};
}

// Every invariant of the pool, given the blocks the model holds.
void check_pool(const Device_Pool& pool, const std::vector<Pool_Block>& blocks,
                const Fake_Memory& mem) {
    std::map<uint32_t, int> empty_per_type;
    // Equal counts, with the lookup of each chunk's memory below, catch both memory the pool
    // forgot to release and memory released under a chunk still in use.
    ASSERT_EQ(pool.chunks.size(), mem.live.size());
    for (const Pool_Chunk* c : pool.chunks) {
        ASSERT_TRUE(mem.live.count((uint64_t)c->memory));
        uint64_t free_total = 0;
        // Touching ranges must have been joined: {0, 16} and {16, 16} fail because 16 < 16 is
        // false; they should be one range {0, 32}.
        for (size_t i = 0; i < c->free.size(); ++i) {
            const Free_Range& f = c->free[i];
            ASSERT_GT(f.size, 0u);
            ASSERT_LE(f.offset + f.size, c->size);
            free_total += f.size;
            // sorted, and merged: a gap always separates two ranges
            if (i > 0) { ASSERT_LT(c->free[i - 1].offset + c->free[i - 1].size, f.offset); }
        }
        uint64_t used = 0;
        int64_t count = 0;
        // Blocks and free ranges together, sorted by offset, so that comparing neighbours finds an
        // overlap of either kind.
        std::vector<std::pair<uint64_t, uint64_t>> spans;
        for (const Pool_Block& b : blocks)
            if (b.chunk == c) {
                used += b.size;
                ++count;
                spans.push_back({b.offset, b.size});
            }
        for (const Free_Range& f : c->free) spans.push_back({f.offset, f.size});
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i)
            ASSERT_LE(spans[i - 1].first + spans[i - 1].second, spans[i].first) << "overlap";
        // Padding skipped for alignment has to remain a free range. A block of 100 bytes at 0
        // followed by one at 112 needs the 12 bytes between them in the free list, or the sum
        // falls short.
        ASSERT_EQ(free_total + used, c->size) << "bytes lost or doubled";
        ASSERT_EQ(c->live, count);
        if (c->live == 0) ++empty_per_type[c->memory_type];
    }
    // An empty chunk may be kept as a spare, but just one for each memory type.
    for (auto& [type, n] : empty_per_type) ASSERT_LE(n, 1) << "type " << type;
}

} // namespace

// Runs random steps on the pool while `blocks` mirrors what should be live. The seeds are fixed
// and traced, so a failing run can be repeated.
TEST(DevicePool, RandomAllocationsKeepEveryInvariant) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Device_Pool pool;
        pool.first_chunk = host_first_chunk;
        Fake_Memory mem;
        Memory_Ops ops = mem.ops();
        auto types = two_types();
        std::vector<Pool_Block> blocks;
        const uint64_t alignments[] = {1, 16, 256, 4096, 65536};
        for (int step = 0; step < 3000; ++step) {
            // One allocation in six is refused for its type, so 55 percent yields about 46 new
            // blocks per 100 steps against 45 frees. The number of blocks stays fairly steady and
            // chunks keep emptying and refilling.
            bool alloc = blocks.empty() || rng() % 100 < 55;
            if (alloc) {
                // One size in eight may reach 3 MiB, the rest 64 KiB. All stay far below the 16
                // MiB limit for pooling, so the type alone decides whether an allocation succeeds.
                uint64_t size = 1 + rng() % (rng() % 8 == 0 ? 3 * MiB : 64 * 1024);
                uint32_t allowed = 1u + rng() % 3; // type 0, type 1 or either
                VkMemoryPropertyFlags want = rng() % 2 ? 0 : VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
                Pool_Block b;
                uint64_t alignment = alignments[rng() % 5];
                bool ok = pool_alloc(pool, ops, types, need(size, alignment, allowed), want, b);
                // Host visible memory needs bit 2 (type 1) in the mask: allowed 1 gives 1 & 2 = 0
                // and must fail, allowed 3 gives 2 and must succeed.
                bool fits_type = want == 0 || (allowed & 2);
                ASSERT_EQ(ok, fits_type);
                if (ok) {
                    ASSERT_EQ(b.size, size);
                    // Offsets are multiples of 16 even when less is asked for: alignment 1 is
                    // checked as 16, alignment 256 as 256.
                    ASSERT_EQ(b.offset % std::max<uint64_t>(16, alignment), 0u);
                    blocks.push_back(b);
                }
            } else {
                size_t i = rng() % blocks.size();
                // pool_free clears the block it is given, so it is checked before the model drops
                // it.
                pool_free(pool, ops, blocks[i]);
                ASSERT_EQ(blocks[i].chunk, nullptr);
                blocks.erase(blocks.begin() + (ptrdiff_t)i);
            }
            check_pool(pool, blocks, mem);
        }
        while (!blocks.empty()) {
            pool_free(pool, ops, blocks.back());
            blocks.pop_back();
            check_pool(pool, blocks, mem);
        }
        // Everything back: one spare chunk per type used, each one free range.
        for (const Pool_Chunk* c : pool.chunks) {
            ASSERT_EQ(c->free.size(), 1u);
            EXPECT_EQ(c->free[0].offset, 0u);
            EXPECT_EQ(c->free[0].size, c->size);
        }
        // Spare chunks outlive their last block; this call is what gives their memory back.
        pool_release_all(pool, ops);
        EXPECT_TRUE(mem.live.empty());
    }
}

// Each case sends its requests to a new pool in order and compares the chunk sizes made and which
// requests were pooled.
TEST(DevicePool, SizesAndGrowth) {
    struct Case {
        const char* name;
        uint64_t first_chunk;
        std::vector<uint64_t> requests;
        std::vector<uint64_t> chunks; // sizes made, in order
        std::vector<bool> pooled;
    };
    // The first case traced: 3 MiB leaves 1 MiB of the 4 MiB chunk, so the second request makes an
    // 8 MiB chunk. The third fits into the 5 MiB left there, and the fourth finds only 2 MiB and
    // makes the 16 MiB chunk. Four requests, three chunks.
    const Case cases[] = {
        {"chunks of one type double: 4, 8, 16 MiB",
         device_first_chunk,
         {3 * MiB, 3 * MiB, 3 * MiB, 3 * MiB},
         {4 * MiB, 8 * MiB, 16 * MiB},
         {true, true, true, true}},
        {"a 10 MiB texture in an empty pool makes a 16 MiB chunk",
         device_first_chunk,
         {10 * MiB},
         {16 * MiB},
         {true}},
        {"16 MiB is pooled, one byte more is dedicated",
         device_first_chunk,
         {16 * MiB, 16 * MiB + 1},
         {32 * MiB},
         {true, false}},
        {"buffers start at 2 MiB",
         host_first_chunk,
         {MiB, 2 * MiB},
         {2 * MiB, 4 * MiB},
         {true, true}},
        {"no first size: 64 MiB chunks", 0, {MiB}, {64 * MiB}, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pool for each case, since the next chunk's size depends on the chunks made before.
        Device_Pool pool;
        pool.first_chunk = c.first_chunk;
        Fake_Memory mem;
        Memory_Ops ops = mem.ops();
        std::vector<Pool_Block> blocks;
        for (size_t i = 0; i < c.requests.size(); ++i) {
            Pool_Block b;
            EXPECT_EQ(pool_alloc(pool, ops, two_types(), need(c.requests[i], 256), 0, b),
                      c.pooled[i])
                << "request " << i;
            // A refused request leaves a block without chunk and of size 0, which tells the caller
            // to use dedicated memory.
            if (b.chunk) blocks.push_back(b);
            else EXPECT_EQ(b.size, 0u);
        }
        // Only chunks are recorded here: the request of 16 MiB + 1 is turned away before any
        // memory is asked for, so it adds no entry.
        EXPECT_EQ(mem.made, c.chunks);
        for (auto& b : blocks) pool_free(pool, ops, b);
        pool_release_all(pool, ops);
    }
}

TEST(DevicePool, EmptyChunksAndFailures) {
    Device_Pool pool;
    pool.first_chunk = device_first_chunk;
    Fake_Memory mem;
    Memory_Ops ops = mem.ops();
    Pool_Block a, b;
    // Two blocks of 3 MiB cannot share the first chunk of 4 MiB, which gives the two chunks this
    // test needs.
    ASSERT_TRUE(pool_alloc(pool, ops, two_types(), need(3 * MiB, 16), 0, a));
    ASSERT_TRUE(pool_alloc(pool, ops, two_types(), need(3 * MiB, 16), 0, b));
    ASSERT_EQ(pool.chunks.size(), 2u);
    // The last block of the only empty chunk: kept as the spare.
    pool_free(pool, ops, a);
    EXPECT_EQ(pool.chunks.size(), 2u);
    // The last block of a second chunk while the first is empty too: that chunk goes.
    pool_free(pool, ops, b);
    EXPECT_EQ(pool.chunks.size(), 1u);
    EXPECT_EQ(mem.live.size(), 1u);
    // A block of no chunk (dedicated memory) is nothing to the pool.
    Pool_Block none;
    pool_free(pool, ops, none);
    // Memory the device will not give: the caller goes dedicated, the block is zeroed.
    mem.fail = true;
    Pool_Block big;
    // The 4 MiB spare cannot hold 8 MiB, so the pool has to ask for new memory and meets the
    // failure.
    EXPECT_FALSE(pool_alloc(pool, ops, two_types(), need(8 * MiB, 16), 0, big));
    EXPECT_EQ(big.chunk, nullptr);
    // No type with the properties asked for.
    mem.fail = false;
    // 1 MiB would fit the spare by size; the refusal comes from the mask 1, which allows only type
    // 0, and that is not host visible.
    EXPECT_FALSE(pool_alloc(pool, ops, two_types(), need(MiB, 16, 1),
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, big));
    pool_release_all(pool, ops);
}

// Needs no device: the handles are made-up numbers, and `count` stands in for the real release, so
// nothing is passed to Vulkan.
TEST(Retirement, FreedThreeFramesLater) {
    Vk_Renderer r;
    int64_t released = 0;
    // Counts the entry and empties it, as a release callback for retire_sweep.
    auto count = [](void* c, Retired& e) {
        ++*static_cast<int64_t*>(c);
        e = {};
    };
    r.uploads.frame = 10;
    Texture t;
    t.image = (VkImage)0x10;
    retire_texture(r, t, (VkDescriptorSet)0x20);
    // The caller's texture is cleared, so it no longer refers to the image now waiting in the
    // list.
    EXPECT_EQ(t.image, VK_NULL_HANDLE);
    ASSERT_EQ(r.uploads.retired.size(), 2u) << "texture and set are two entries";
    EXPECT_EQ(r.uploads.retired[0].kind, 1);
    EXPECT_EQ(r.uploads.retired[1].kind, 2);
    EXPECT_EQ(r.uploads.retired[0].frame, 10u);
    EXPECT_EQ(r.uploads.retired[1].frame, 10u);
    // A set alone (its texture already gone) is one entry; a null texture without set none.
    Texture none;
    retire_texture(r, none, (VkDescriptorSet)0x30);
    retire_texture(r, none, VK_NULL_HANDLE);
    GPU_Buffer zero;
    retire_buffer(r, zero);
    ASSERT_EQ(r.uploads.retired.size(), 3u);
    // Made one frame younger than the other two, so that a sweep has something to keep.
    r.uploads.retired[2].frame = 11;
    // An entry of frame 10 is due at 10 + 3 = 13, so sweeps at 11 and 12 must release nothing.
    for (uint64_t frame : {11u, 12u}) {
        retire_sweep(r.uploads.retired, frame, count, &released);
        EXPECT_EQ(released, 0) << "frame " << frame;
    }
    // At 13 both entries of frame 10 go, while the one of frame 11 waits for 14.
    retire_sweep(r.uploads.retired, 13, count, &released);
    EXPECT_EQ(released, 2);
    ASSERT_EQ(r.uploads.retired.size(), 1u);
    EXPECT_EQ(r.uploads.retired[0].frame, 11u) << "what stays keeps its order";
    retire_sweep(r.uploads.retired, 14, count, &released);
    // The counter runs on across sweeps: 2 from before and 1 now.
    EXPECT_EQ(released, 3);
    EXPECT_TRUE(r.uploads.retired.empty());
}
