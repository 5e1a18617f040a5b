// Device memory pool (first fit in chunks of growing size), and buffers and textures on it.
#include "render/vk/mempool.h"

#include <algorithm>

#include "render/vk/vk.h"

namespace render::vk {

// Objects are created first and given memory second: the driver reports what a buffer or image
// needs, pool_alloc cuts a block with block_take, and when the pool declines, the create function
// allocates memory for that object alone. A null block.chunk records this second way, and the
// destroy functions read it to choose between pool_free and freeing the device memory. The pool's
// lock guards the chunk list, the free ranges and the live counts. An object is destroyed before
// its block goes back, because another thread may take the block at once.
bool block_take(Pool_Chunk& chunk, uint64_t size, uint64_t alignment, uint64_t& offset) {
    for (size_t i = 0; i < chunk.free.size(); ++i) {
        Free_Range f = chunk.free[i];
        // Rounds up by division, so the alignment need not be a power of two but must not be 0. A
        // range at 100 with alignment 64 gives a = 128 and gap = 28.
        uint64_t a = (f.offset + alignment - 1) / alignment * alignment;
        uint64_t gap = a - f.offset;
        if (f.size < gap + size) continue;
        if (gap == 0 && f.size == size) {
            chunk.free.erase(chunk.free.begin() + (ptrdiff_t)i);
        } else if (gap == 0) {
            chunk.free[i] = {a + size, f.size - size};
        } else if (gap + size == f.size) {
            chunk.free[i] = {f.offset, gap};
        } else {
            // The skipped gap stays free in front of the block and the rest behind it. Taking 64
            // bytes at 128 from {100, 200} leaves {100, 28} and {192, 108}, inserted in offset
            // order because pool_free searches and merges by it.
            chunk.free[i] = {f.offset, gap};
            chunk.free.insert(chunk.free.begin() + (ptrdiff_t)i + 1,
                              Free_Range{a + size, f.offset + f.size - a - size});
        }
        offset = a;
        return true;
    }
    return false;
}

// Reads the chunk list, so pool_alloc calls it with the lock held.
uint64_t pool_next_chunk_size(const Device_Pool& pool, uint32_t type, uint64_t size,
                              uint64_t alignment) {
    uint64_t s =
        pool.first_chunk == 0 ? pool_max_chunk : std::min(pool.first_chunk, pool_max_chunk);
    // Only chunks that still exist count: with a first size of 4 MiB and chunks of 4 and 8 MiB the
    // next is 16 MiB. The loop after this makes room for size plus alignment, so a 4 MiB request
    // against a 4 MiB start doubles it to 8 MiB.
    if (pool.first_chunk != 0)
        for (const Pool_Chunk* c : pool.chunks)
            if (c->memory_type == type) s = std::max(s, std::min(2 * c->size, pool_max_chunk));
    while (s < size + alignment) s *= 2;
    return s;
}

bool pool_alloc(Device_Pool& pool, const Memory_Ops& ops,
                const VkPhysicalDeviceMemoryProperties& types, const VkMemoryRequirements& need,
                VkMemoryPropertyFlags required, Pool_Block& block) {
    block = {};
    if (need.size > pool_max_request) return false;
    // 32 stands for "none found", since Vulkan has at most 32 memory types and the mask has one
    // bit for each.
    uint32_t type = 32;
    for (uint32_t i = 0; i < types.memoryTypeCount && i < 32; ++i)
        if ((need.memoryTypeBits & (1u << i)) &&
            (types.memoryTypes[i].propertyFlags & required) == required) {
            type = i;
            break;
        }
    if (type == 32) return false;
    // The floor of 16 also keeps a zero alignment out of block_take's division.
    uint64_t alignment = std::max<uint64_t>(need.alignment, 16);
    uint64_t chunk_size;
    {
        std::lock_guard hold(pool.lock);
        for (Pool_Chunk* c : pool.chunks) {
            uint64_t offset = 0;
            // The type is compared first because block_take changes the chunk as soon as it
            // succeeds.
            if (c->memory_type == type && block_take(*c, need.size, alignment, offset)) {
                ++c->live;
                block = {c, offset, need.size};
                return true;
            }
        }
        chunk_size = pool_next_chunk_size(pool, type, need.size, alignment);
    }
    // Not under the lock: two threads may both make a chunk, which does no harm.
    auto* c = new Pool_Chunk;
    c->size = chunk_size;
    c->memory_type = type;
    // The chunk is not in the list yet, so on failure deleting it is all the undoing there is.
    if (!ops.allocate(ops.context, chunk_size, type, pool.mapped, &c->memory, &c->mapped)) {
        delete c;
        return false;
    }
    c->free.push_back({0, chunk_size});
    // The chunk is published and its first block taken under one hold of the lock, so no other
    // thread can use up the new space in between.
    std::lock_guard hold(pool.lock);
    pool.chunks.push_back(c);
    uint64_t offset = 0;
    // The result needs no check: the chunk is one free range from offset 0 and was sized to hold
    // at least size plus alignment.
    block_take(*c, need.size, alignment, offset);
    ++c->live;
    block = {c, offset, need.size};
    return true;
}

// The block must come from this same pool, whose lock protects its chunk. Zeroing it at the end
// makes a second call with the same variable do nothing.
void pool_free(Device_Pool& pool, const Memory_Ops& ops, Pool_Block& block) {
    Pool_Chunk* c = block.chunk;
    if (!c) return;
    std::lock_guard hold(pool.lock);
    auto& f = c->free;
    size_t i = 0;
    while (i < f.size() && f[i].offset < block.offset) ++i;
    f.insert(f.begin() + (ptrdiff_t)i, Free_Range{block.offset, block.size});
    // Merging with the range behind comes first, so index i still names the returned range for the
    // merge in front. Returning {64, 64} between {0, 64} and {128, 64} gives {64, 128}, then {0,
    // 192}.
    if (i + 1 < f.size() && f[i].offset + f[i].size == f[i + 1].offset) {
        f[i].size += f[i + 1].size;
        f.erase(f.begin() + (ptrdiff_t)i + 1);
    }
    if (i > 0 && f[i - 1].offset + f[i - 1].size == f[i].offset) {
        f[i - 1].size += f[i].size;
        f.erase(f.begin() + (ptrdiff_t)i);
    }
    block = {};
    if (--c->live != 0) return;
    // One empty chunk per memory type stays as a spare.
    bool other_empty = false;
    // Looks for another empty chunk of the same type; if there is one, that one stays and this one
    // is released.
    for (Pool_Chunk* o : pool.chunks)
        if (o != c && o->memory_type == c->memory_type && o->live == 0) other_empty = true;
    if (!other_empty) return;
    ops.release(ops.context, c->memory, c->mapped != nullptr);
    pool.chunks.erase(std::find(pool.chunks.begin(), pool.chunks.end(), c));
    delete c;
}

// Blocks still held would point at deleted chunks afterwards, so buffers and textures from the
// pool must be destroyed before this runs.
void pool_release_all(Device_Pool& pool, const Memory_Ops& ops) {
    std::lock_guard hold(pool.lock);
    for (Pool_Chunk* c : pool.chunks) {
        ops.release(ops.context, c->memory, c->mapped != nullptr);
        delete c;
    }
    pool.chunks.clear();
}

// ---- on the device ----

namespace {

bool device_allocate(void* context, uint64_t size, uint32_t type, bool map, VkDeviceMemory* out,
                     void** mapped) {
    auto& r = *static_cast<Vk_Renderer*>(context);
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = size;
    info.memoryTypeIndex = type;
    VkResult res = fn.AllocateMemory(r.device, &info, nullptr, out);
    if (res != VK_SUCCESS) {
        check_lost(r, res);
        return false;
    }
    *mapped = nullptr;
    if (map) {
        res = fn.MapMemory(r.device, *out, 0, VK_WHOLE_SIZE, 0, mapped);
        // Memory that cannot be mapped is freed again, so a false return leaves the caller nothing
        // to release.
        if (res != VK_SUCCESS || !*mapped) {
            check_lost(r, res);
            fn.FreeMemory(r.device, *out, nullptr);
            *out = VK_NULL_HANDLE;
            return false;
        }
    }
    return true;
}

void device_release(void* context, VkDeviceMemory memory, bool mapped) {
    auto& r = *static_cast<Vk_Renderer*>(context);
    if (mapped) fn.UnmapMemory(r.device, memory);
    fn.FreeMemory(r.device, memory, nullptr);
}

// The lowest matching index wins, and 32 means no match. With `want` 0 any type allowed by `bits`
// will do.
uint32_t lowest_type(const VkPhysicalDeviceMemoryProperties& p, uint32_t bits,
                     VkMemoryPropertyFlags want) {
    for (uint32_t i = 0; i < p.memoryTypeCount && i < 32; ++i)
        if ((bits & (1u << i)) && (p.memoryTypes[i].propertyFlags & want) == want) return i;
    return 32;
}

} // namespace

// The result holds a pointer to the renderer and must not outlive it.
Memory_Ops device_memory_ops(Vk_Renderer& r) {
    return Memory_Ops{&r, device_allocate, device_release};
}

bool buffer_create(Vk_Renderer& r, uint64_t size, VkBufferUsageFlags usage, GPU_Buffer& out) {
    out = {};
    // Vulkan does not allow a buffer of size 0, so an empty request still gets 16 bytes, and
    // out.size reports the raised size.
    size = std::max<uint64_t>(size, 16);
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkResult res = fn.CreateBuffer(r.device, &info, nullptr, &buffer);
    if (res != VK_SUCCESS) {
        check_lost(r, res);
        report_failure("vkCreateBuffer", res);
        return false;
    }
    VkMemoryRequirements need;
    fn.GetBufferMemoryRequirements(r.device, buffer, &need);
    const VkMemoryPropertyFlags host =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    Memory_Ops ops = device_memory_ops(r);
    // pool_alloc hands this flag to the allocate call, so each new host chunk is mapped whole and
    // a block's address is the chunk's pointer plus its offset.
    r.host_pool.mapped = true;
    Pool_Block block;
    if (pool_alloc(r.host_pool, ops, r.memory_properties, need, host, block)) {
        res = fn.BindBufferMemory(r.device, buffer, block.chunk->memory, block.offset);
        if (res == VK_SUCCESS) {
            // The memory handle here belongs to the chunk and is shared with other blocks; the
            // filled block keeps buffer_destroy from freeing it.
            out = {buffer, block.chunk->memory, size,
                   static_cast<uint8_t*>(block.chunk->mapped) + block.offset, block};
            ++gpu_counts.buffers;
            return true;
        }
        report_failure("vkBindBufferMemory", res);
        pool_free(r.host_pool, ops, block);
    }
    // Reached when the request is too large for the pool, or when the pool's allocation or the
    // bind failed.
    uint32_t type = lowest_type(r.memory_properties, need.memoryTypeBits, host);
    if (type == 32) {
        fn.DestroyBuffer(r.device, buffer, nullptr);
        return false;
    }
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = need.size;
    ai.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    res = fn.AllocateMemory(r.device, &ai, nullptr, &memory);
    if (res != VK_SUCCESS) {
        check_lost(r, res);
        report_failure("vkAllocateMemory", res);
        // Only exhausted device memory raises the flag; running out of host memory is just
        // reported.
        if (res == VK_ERROR_OUT_OF_DEVICE_MEMORY) r.out_of_memory.store(true);
    } else if ((res = fn.BindBufferMemory(r.device, buffer, memory, 0)) != VK_SUCCESS) {
        report_failure("vkBindBufferMemory", res);
    } else if ((res = fn.MapMemory(r.device, memory, 0, size, 0, &mapped)) != VK_SUCCESS ||
               !mapped) {
        check_lost(r, res);
        report_failure("vkMapMemory", res);
        mapped = nullptr;
    }
    // A null `mapped` stands for a failure of any step above, so one cleanup serves them all;
    // `memory` is null if the allocation itself failed.
    if (!mapped) {
        fn.DestroyBuffer(r.device, buffer, nullptr);
        if (memory) fn.FreeMemory(r.device, memory, nullptr);
        return false;
    }
    out = {buffer, memory, size, mapped, {}};
    ++gpu_counts.buffers;
    return true;
}

// Destruction is immediate, so the GPU must have finished with the buffer. The handle is cleared
// at the end, which turns a repeated call into a no-op.
void buffer_destroy(Vk_Renderer& r, GPU_Buffer& b) {
    if (!b.buffer) return;
    --gpu_counts.buffers;
    fn.DestroyBuffer(r.device, b.buffer, nullptr);
    if (b.block.chunk) {
        Memory_Ops ops = device_memory_ops(r);
        pool_free(r.host_pool, ops, b.block);
    } else {
        if (b.mapped) fn.UnmapMemory(r.device, b.memory);
        fn.FreeMemory(r.device, b.memory, nullptr);
    }
    b = {};
}

bool texture_create(Vk_Renderer& r, int64_t width, int64_t height, VkFormat format,
                    VkImageUsageFlags usage, uint32_t samples, uint32_t mip_levels,
                    VkImageAspectFlags aspect, Texture& out) {
    out = {};
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {(uint32_t)width, (uint32_t)height, 1};
    info.mipLevels = mip_levels;
    info.arrayLayers = 1;
    info.samples = (VkSampleCountFlagBits)samples;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    VkResult res = fn.CreateImage(r.device, &info, nullptr, &image);
    if (res != VK_SUCCESS) {
        check_lost(r, res);
        report_failure("vkCreateImage", res);
        return false;
    }
    VkMemoryRequirements need;
    fn.GetImageMemoryRequirements(r.device, image, &need);
    // The texture is built in a local and copied to `out` only at the end, so a failed call leaves
    // `out` empty.
    Texture t;
    t.image = image;
    t.width = width;
    t.height = height;
    t.mip_levels = mip_levels;
    t.format = (uint32_t)format;
    Memory_Ops ops = device_memory_ops(r);
    bool bound = false;
    // Multisampled images skip the pool, as do usage flags of 64 and above; they get memory of
    // their own below.
    if (samples == 1 && usage < 64) {
        Pool_Block block;
        if (pool_alloc(r.device_pool, ops, r.memory_properties, need,
                       VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, block)) {
            res = fn.BindImageMemory(r.device, image, block.chunk->memory, block.offset);
            if (res == VK_SUCCESS) {
                t.memory = block.chunk->memory;
                t.block = block;
                bound = true;
            } else {
                report_failure("vkBindImageMemory", res);
                pool_free(r.device_pool, ops, block);
            }
        }
    }
    if (!bound) {
        uint32_t type = lowest_type(r.memory_properties, need.memoryTypeBits,
                                    VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        // Without a device-local type that suits the image, any type its requirements permit is
        // taken.
        if (type == 32) type = lowest_type(r.memory_properties, need.memoryTypeBits, 0);
        if (type == 32) type = 0;
        VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        ai.allocationSize = need.size;
        ai.memoryTypeIndex = type;
        res = fn.AllocateMemory(r.device, &ai, nullptr, &t.memory);
        if (res != VK_SUCCESS) {
            check_lost(r, res);
            report_failure("vkAllocateMemory(image)", res);
            if (res == VK_ERROR_OUT_OF_DEVICE_MEMORY) r.out_of_memory.store(true);
            fn.DestroyImage(r.device, image, nullptr);
            return false;
        }
        res = fn.BindImageMemory(r.device, image, t.memory, 0);
        if (res != VK_SUCCESS) {
            report_failure("vkBindImageMemory", res);
            fn.DestroyImage(r.device, image, nullptr);
            fn.FreeMemory(r.device, t.memory, nullptr);
            return false;
        }
    }
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, mip_levels, 0, 1};
    res = fn.CreateImageView(r.device, &vi, nullptr, &t.view);
    if (res != VK_SUCCESS) {
        check_lost(r, res);
        report_failure("vkCreateImageView", res);
        // With the view null, texture_destroy gives back the image and its memory but leaves the
        // texture count alone, which has not been raised yet.
        t.view = VK_NULL_HANDLE;
        texture_destroy(r, t);
        return false;
    }
    ++gpu_counts.textures;
    out = t;
    return true;
}

void texture_destroy(Vk_Renderer& r, Texture& t) {
    if (!t.image) return;
    // A view exists only on textures that texture_create finished and counted, so the count falls
    // only for those.
    if (t.view) {
        --gpu_counts.textures;
        fn.DestroyImageView(r.device, t.view, nullptr);
    }
    fn.DestroyImage(r.device, t.image, nullptr);
    // For a pooled texture t.memory is the chunk's handle, so the block must be tested first;
    // freeing that handle would take the neighbours' memory too.
    if (t.block.chunk) {
        Memory_Ops ops = device_memory_ops(r);
        pool_free(r.device_pool, ops, t.block);
    } else if (t.memory) {
        fn.FreeMemory(r.device, t.memory, nullptr);
    }
    t = {};
}

} // namespace render::vk
