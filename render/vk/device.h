// What the Vulkan back end draws with, asked of one device: Vulkan 1.2 with the swapchain,
// dynamic rendering, synchronization2 and extended dynamic state, or 1.3 with the swapchain.
// The renderer probe and the back end ask it alike. Entry point: vulkan_device_capable.
// Covered by render/vk/test/vk_test.cpp (the start on a software device).
#pragma once

#include <vulkan/vulkan.h>

namespace render {

struct Vk_Device_Queries {
    PFN_vkGetPhysicalDeviceProperties properties = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties extensions = nullptr;
    PFN_vkGetPhysicalDeviceFeatures2 features2 = nullptr;
};

// Fills the device's properties and whether it is a 1.3 device; false when it lacks any of
// the above.
bool vulkan_device_capable(VkPhysicalDevice d, const Vk_Device_Queries& q,
                           VkPhysicalDeviceProperties* props, bool* is_13);

} // namespace render
