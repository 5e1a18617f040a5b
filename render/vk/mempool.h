// Device memory: large chunks carved into blocks (first fit, free ranges merged on free, at most
// one empty chunk kept per memory type), dedicated memory for what is too large or
// multisampled, and the buffers and textures built on them.
// Entry points: block_take, pool_alloc, pool_free, pool_release_all, buffer_create,
// buffer_destroy, texture_create, texture_destroy.
// Covered by render/vk/test/mempool_test.cpp (the pool against a model) and
// render/vk/test/vk_test.cpp (buffers and textures on a device).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>
#include <vulkan/vulkan.h>

namespace render::vk {

// Larger requests take memory of their own.
inline constexpr uint64_t pool_max_request = 16ull << 20;
inline constexpr uint64_t pool_max_chunk = 64ull << 20;
// First chunk sizes: textures start at 4 MiB, buffers at 2 MiB; each later chunk of a type
// doubles the largest one there is, up to 64 MiB.
inline constexpr uint64_t device_first_chunk = 4ull << 20;
inline constexpr uint64_t host_first_chunk = 2ull << 20;

struct Free_Range {
    uint64_t offset, size;
};

struct Pool_Chunk {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint64_t size = 0;
    uint32_t memory_type = 0;
    void* mapped = nullptr;
    std::vector<Free_Range> free; // sorted by offset, never adjacent
    int64_t live = 0;             // blocks handed out
};

struct Pool_Block {
    Pool_Chunk* chunk = nullptr; // null: dedicated memory, or none
    uint64_t offset = 0;
    uint64_t size = 0;
};

// How a pool gets and returns memory: the device's calls, or a test's model.
struct Memory_Ops {
    void* context = nullptr;
    // Allocates `size` bytes of `type`, mapping them whole when `map`; false on failure.
    bool (*allocate)(void* context, uint64_t size, uint32_t type, bool map, VkDeviceMemory* out,
                     void** mapped) = nullptr;
    void (*release)(void* context, VkDeviceMemory memory, bool mapped) = nullptr;
};

struct Device_Pool {
    std::vector<Pool_Chunk*> chunks; // in creation order
    bool mapped = false;
    uint64_t first_chunk = 0; // 0: 64 MiB
    std::mutex lock;
};

// First fit with the given alignment; false when no free range holds the block.
bool block_take(Pool_Chunk& chunk, uint64_t size, uint64_t alignment, uint64_t& offset);
// A block for the requirements from memory having `required`; false (block zeroed) tells the
// caller to use dedicated memory.
bool pool_alloc(Device_Pool& pool, const Memory_Ops& ops,
                const VkPhysicalDeviceMemoryProperties& types, const VkMemoryRequirements& need,
                VkMemoryPropertyFlags required, Pool_Block& block);
// Returns the block (nothing for a block without chunk) and zeroes it.
void pool_free(Device_Pool& pool, const Memory_Ops& ops, Pool_Block& block);
// Teardown: every chunk freed, used or not.
void pool_release_all(Device_Pool& pool, const Memory_Ops& ops);
// The size of the chunk a new request makes (the growth rule), for the given pool state.
uint64_t pool_next_chunk_size(const Device_Pool& pool, uint32_t type, uint64_t size,
                              uint64_t alignment);

struct Vk_Renderer;

// Host-visible, coherent, persistently mapped.
struct GPU_Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint64_t size = 0;
    void* mapped = nullptr;
    Pool_Block block;
};

// A device-local 2D image with its view.
struct Texture {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    int64_t width = 0, height = 0;
    uint32_t mip_levels = 0;
    uint32_t format = 0;
    Pool_Block block;
};

// The device's memory calls as a pool's operations.
Memory_Ops device_memory_ops(Vk_Renderer& r);

bool buffer_create(Vk_Renderer& r, uint64_t size, VkBufferUsageFlags usage, GPU_Buffer& out);
void buffer_destroy(Vk_Renderer& r, GPU_Buffer& b);
bool texture_create(Vk_Renderer& r, int64_t width, int64_t height, VkFormat format,
                    VkImageUsageFlags usage, uint32_t samples, uint32_t mip_levels,
                    VkImageAspectFlags aspect, Texture& out);
void texture_destroy(Vk_Renderer& r, Texture& t);

} // namespace render::vk
