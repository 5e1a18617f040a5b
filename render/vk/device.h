// What the Vulkan back end draws with, asked of one device: Vulkan 1.2 with the swapchain,
// dynamic rendering, synchronization2 and extended dynamic state, or 1.3 with the swapchain; and
// the devices of an instance that can draw, ranked by the renderer choice. The renderer probe
// (probe.cpp) and the back end's start (vk.cpp) choose through it alike.
// Entry points: vulkan_device_capable, vulkan_device_candidates.
// Covered by render/vk/test/vk_test.cpp (the start on a software device).
#pragma once

#include <cstdint>
#include <span>
#include <vector>
#include <vulkan/vulkan.h>

namespace render {

struct Vk_Device_Queries {
    PFN_vkGetPhysicalDeviceProperties properties = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties extensions = nullptr;
    PFN_vkGetPhysicalDeviceFeatures2 features2 = nullptr;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties families = nullptr;
    // Only asked when a surface is given.
    PFN_vkGetPhysicalDeviceSurfaceSupportKHR surface_support = nullptr;
};

// Fills the device's properties and whether it is a 1.3 device; false when it lacks any of
// the above.
bool vulkan_device_capable(VkPhysicalDevice d, const Vk_Device_Queries& q,
                           VkPhysicalDeviceProperties* props, bool* is_13);

// A device that can draw: its first queue family with graphics (that can present to the
// surface, when one is given) and its score in the renderer choice.
struct Vk_Device_Candidate {
    VkPhysicalDevice device = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    uint32_t family = 0;
    bool is_13 = false;
    int64_t score = 0;
};

// The capable devices among `devices` that have such a queue family, best first (the renderer
// choice's order: by score, the first listed among equals). Empty when none can draw.
std::vector<Vk_Device_Candidate> vulkan_device_candidates(std::span<const VkPhysicalDevice> devices,
                                                          const Vk_Device_Queries& q,
                                                          VkSurfaceKHR surface);

} // namespace render
