// The Vulkan back end's device layer: the loader opened at run time and its entry points, the
// instance, the device picked from the ranked candidates, the queue every submission and
// presentation goes through (one lock), one-off command buffers, and the one report of a lost
// device. The memory pool, uploads, pipelines and drawing build on it.
// Entry points: loader_open, instance_create, device_init, queue_submit, queue_present,
// device_idle, begin_once,
// end_once, check_lost, vk_renderer_destroy. Covered by render/vk/test/vk_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <source_location>
#include <string>
#include <vector>
#include <vulkan/vulkan.h>

#include "render/vk/mempool.h"
#include "render/vk/pipelines.h"
#include "render/vk/upload.h"

namespace render::vk {

// The entry points the back end calls, process-wide once the loader is open. With a device of
// Vulkan 1.2 the core names of the promoted commands point at their extension forms.
struct Fns {
    PFN_vkGetInstanceProcAddr GetInstanceProcAddr;
    PFN_vkCreateInstance CreateInstance;
    PFN_vkEnumerateInstanceExtensionProperties EnumerateInstanceExtensionProperties;
    PFN_vkEnumerateInstanceLayerProperties EnumerateInstanceLayerProperties;
    // instance level
    PFN_vkDestroyInstance DestroyInstance;
    PFN_vkEnumeratePhysicalDevices EnumeratePhysicalDevices;
    PFN_vkGetPhysicalDeviceProperties GetPhysicalDeviceProperties;
    PFN_vkGetPhysicalDeviceFeatures2 GetPhysicalDeviceFeatures2;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties GetPhysicalDeviceQueueFamilyProperties;
    PFN_vkEnumerateDeviceExtensionProperties EnumerateDeviceExtensionProperties;
    PFN_vkGetPhysicalDeviceMemoryProperties GetPhysicalDeviceMemoryProperties;
    PFN_vkGetPhysicalDeviceFormatProperties GetPhysicalDeviceFormatProperties;
    PFN_vkCreateDevice CreateDevice;
    PFN_vkGetDeviceProcAddr GetDeviceProcAddr;
    PFN_vkDestroySurfaceKHR DestroySurfaceKHR;
    PFN_vkGetPhysicalDeviceSurfaceSupportKHR GetPhysicalDeviceSurfaceSupportKHR;
    PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR GetPhysicalDeviceSurfaceCapabilitiesKHR;
    PFN_vkGetPhysicalDeviceSurfaceFormatsKHR GetPhysicalDeviceSurfaceFormatsKHR;
    PFN_vkCreateDebugUtilsMessengerEXT CreateDebugUtilsMessengerEXT;
    PFN_vkDestroyDebugUtilsMessengerEXT DestroyDebugUtilsMessengerEXT;
    // device level
    PFN_vkDestroyDevice DestroyDevice;
    PFN_vkGetDeviceQueue GetDeviceQueue;
    PFN_vkCreateCommandPool CreateCommandPool;
    PFN_vkDestroyCommandPool DestroyCommandPool;
    PFN_vkAllocateCommandBuffers AllocateCommandBuffers;
    PFN_vkFreeCommandBuffers FreeCommandBuffers;
    PFN_vkBeginCommandBuffer BeginCommandBuffer;
    PFN_vkEndCommandBuffer EndCommandBuffer;
    PFN_vkResetCommandBuffer ResetCommandBuffer;
    PFN_vkQueueSubmit QueueSubmit;
    PFN_vkDeviceWaitIdle DeviceWaitIdle;
    PFN_vkCreateFence CreateFence;
    PFN_vkDestroyFence DestroyFence;
    PFN_vkWaitForFences WaitForFences;
    PFN_vkResetFences ResetFences;
    PFN_vkGetFenceStatus GetFenceStatus;
    PFN_vkCreateSemaphore CreateSemaphore;
    PFN_vkDestroySemaphore DestroySemaphore;
    PFN_vkAllocateMemory AllocateMemory;
    PFN_vkFreeMemory FreeMemory;
    PFN_vkMapMemory MapMemory;
    PFN_vkUnmapMemory UnmapMemory;
    PFN_vkCreateBuffer CreateBuffer;
    PFN_vkDestroyBuffer DestroyBuffer;
    PFN_vkGetBufferMemoryRequirements GetBufferMemoryRequirements;
    PFN_vkBindBufferMemory BindBufferMemory;
    PFN_vkCreateImage CreateImage;
    PFN_vkDestroyImage DestroyImage;
    PFN_vkGetImageMemoryRequirements GetImageMemoryRequirements;
    PFN_vkBindImageMemory BindImageMemory;
    PFN_vkCreateImageView CreateImageView;
    PFN_vkDestroyImageView DestroyImageView;
    PFN_vkCreateSampler CreateSampler;
    PFN_vkDestroySampler DestroySampler;
    PFN_vkCreateDescriptorSetLayout CreateDescriptorSetLayout;
    PFN_vkDestroyDescriptorSetLayout DestroyDescriptorSetLayout;
    PFN_vkCreatePipelineLayout CreatePipelineLayout;
    PFN_vkDestroyPipelineLayout DestroyPipelineLayout;
    PFN_vkCreateDescriptorPool CreateDescriptorPool;
    PFN_vkDestroyDescriptorPool DestroyDescriptorPool;
    PFN_vkAllocateDescriptorSets AllocateDescriptorSets;
    PFN_vkFreeDescriptorSets FreeDescriptorSets;
    PFN_vkUpdateDescriptorSets UpdateDescriptorSets;
    PFN_vkCreateShaderModule CreateShaderModule;
    PFN_vkDestroyShaderModule DestroyShaderModule;
    PFN_vkCreatePipelineCache CreatePipelineCache;
    PFN_vkDestroyPipelineCache DestroyPipelineCache;
    PFN_vkGetPipelineCacheData GetPipelineCacheData;
    PFN_vkCreateGraphicsPipelines CreateGraphicsPipelines;
    PFN_vkDestroyPipeline DestroyPipeline;
    PFN_vkCmdBeginRendering CmdBeginRendering;
    PFN_vkCmdEndRendering CmdEndRendering;
    PFN_vkCmdPipelineBarrier2 CmdPipelineBarrier2;
    PFN_vkCmdSetStencilOp CmdSetStencilOp;
    PFN_vkCmdSetStencilTestEnable CmdSetStencilTestEnable;
    PFN_vkCmdBindPipeline CmdBindPipeline;
    PFN_vkCmdBindVertexBuffers CmdBindVertexBuffers;
    PFN_vkCmdBindDescriptorSets CmdBindDescriptorSets;
    PFN_vkCmdPushConstants CmdPushConstants;
    PFN_vkCmdSetViewport CmdSetViewport;
    PFN_vkCmdSetScissor CmdSetScissor;
    PFN_vkCmdSetStencilCompareMask CmdSetStencilCompareMask;
    PFN_vkCmdSetStencilWriteMask CmdSetStencilWriteMask;
    PFN_vkCmdSetStencilReference CmdSetStencilReference;
    PFN_vkCmdDraw CmdDraw;
    PFN_vkCmdCopyBufferToImage CmdCopyBufferToImage;
    PFN_vkCmdCopyImageToBuffer CmdCopyImageToBuffer;
    PFN_vkCmdClearColorImage CmdClearColorImage;
    PFN_vkCreateSwapchainKHR CreateSwapchainKHR;
    PFN_vkDestroySwapchainKHR DestroySwapchainKHR;
    PFN_vkGetSwapchainImagesKHR GetSwapchainImagesKHR;
    PFN_vkAcquireNextImageKHR AcquireNextImageKHR;
    PFN_vkQueuePresentKHR QueuePresentKHR;
};
extern Fns fn;

// Opens "libvulkan.so.1" (else "libvulkan.so") once per process; false when there is none.
bool loader_open();
// Whether any Vulkan driver (ICD) answers: a loader, an instance and one physical device.
bool driver_present();

// Result names as the failure line prints them ("ERROR_DEVICE_LOST").
const char* result_name(VkResult r);
// A source file's name from the source tree's top ("render/vk/vk.cpp"), however the build
// named it.
const char* source_file(const char* path);
// "vulkan: %s failed: %v (%v)": the call as its caller labels it, the result, the call site.
void report_failure(const char* call, VkResult r,
                    std::source_location at = std::source_location::current());

struct Vk_Renderer;

// Counts of live buffers, textures and descriptor sets, process-wide, and how often a swapchain
// was made again in place of an old one (the control port prints them). The other six are kept
// in the printed line's layout and stay 0.
struct GPU_Counts {
    std::atomic<int64_t> buffers{0}, textures{0}, swapchains{0}, surfaces{0}, image_views{0},
        semaphores{0}, fences{0}, command_buffers{0}, descriptor_sets{0};
    std::atomic<int64_t> swapchain_rebuilds{0};
};
extern GPU_Counts gpu_counts;

struct Vk_Renderer {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queue_family = 0;
    VkQueue compute_queue = VK_NULL_HANDLE;
    uint32_t compute_family = 0;
    VkCommandPool command_pool = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory_properties{};
    VkPhysicalDeviceProperties properties{};
    bool is_13 = false;
    std::string device_name;
    VkFormat stencil_format = VK_FORMAT_UNDEFINED;
    uint32_t samples = 1;
    std::mutex queue_lock;
    std::mutex idle_lock; // inside queue_lock
    bool present = true;
    std::atomic<bool> lost{false};
    void (*on_lost)() = nullptr;
    // Device memory ran out for what a frame needs: the program goes on with the CPU renderer.
    std::atomic<bool> out_of_memory{false};
    Device_Pool device_pool; // textures, device-local
    Device_Pool host_pool;   // buffers, host-visible and coherent, mapped
    Uploads uploads;
    Pipelines pipelines;
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE; // every set but page images
    VkDescriptorPool page_pool = VK_NULL_HANDLE;
    std::mutex page_pool_lock;
    Texture white;
    VkDescriptorSet white_set = VK_NULL_HANDLE;
    struct Scene_Vk* scene = nullptr; // made at the first scene draw (render/vk/scene.h)
};

// Instance for the back end: `extensions` (the window system's, or none for drawing without a
// window). Under KIVO_TEST with KIVO_VULKAN_VALIDATE=1 the validation layer is asked for and
// its errors are counted (validation_errors). Prints the failure line on failure.
bool instance_create(Vk_Renderer& r, const std::vector<const char*>& extensions);
// Validation errors reported since the process started (tests).
int64_t validation_errors();
// Tests only (KIVO_TEST set): KIVO_VULKAN_FAIL="memory:N", "lost:N", "surface:N" or "submit:N"
// makes the N-th window frame meet an exhausted device memory, a lost device, a lost surface
// or a submission the device refuses as lost. "" when nothing is to fail now.
const char* test_failure_due();

// Picks and creates the device (the surface, when not null, must be presentable from the
// chosen family); prints "vulkan: <name>, Vulkan <major>.<minor>[ with the 1.3 extensions]".
bool device_init(Vk_Renderer& r, VkSurfaceKHR surface);

VkResult queue_submit(Vk_Renderer& r, const VkSubmitInfo& submit, VkFence fence);
VkResult queue_present(Vk_Renderer& r, const VkPresentInfoKHR& present);
void device_idle(Vk_Renderer& r);
VkCommandBuffer begin_once(Vk_Renderer& r);
// Ends, submits and waits (10 s) for a one-off command buffer; on a time-out the fence and the
// buffer are left alone (the GPU may still use them).
bool end_once(Vk_Renderer& r, VkCommandBuffer cb);
// The lost-device rule: the first VK_ERROR_DEVICE_LOST prints one line and calls on_lost.
void check_lost(Vk_Renderer& r, VkResult result,
                std::source_location at = std::source_location::current());

// How the start makes the first window's surface (null: a start without a window).
using Surface_Make = bool (*)(void* window, VkInstance instance, VkSurfaceKHR* out);

// The whole start: instance, device, the first window's surface (with a second pick of the
// device when the first cannot show in it), pools, pipelines (cache at `cache_path`, may be
// empty), descriptor pools, white texture, upload command buffers. The reason in plain words
// on failure (everything made is freed again), empty on success; the surface is the caller's.
std::string vk_renderer_start(Vk_Renderer& r, const std::vector<const char*>& extensions,
                              const std::string& cache_path, Surface_Make make = nullptr,
                              void* window = nullptr, VkSurfaceKHR* surface = nullptr);
// Frees every object in reverse order of making, with the device idle.
void vk_renderer_destroy(Vk_Renderer& r);

} // namespace render::vk
