// The device check and the ranked device choice of the Vulkan back end and its probe (see
// device.h).
#include "render/vk/device.h"

#include <cstring>

#include "render/choice/choice.h"

namespace render {

namespace {

bool has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
    for (auto& e : list)
        if (std::strcmp(e.extensionName, name) == 0) return true;
    return false;
}

} // namespace

bool vulkan_device_capable(VkPhysicalDevice d, const Vk_Device_Queries& q,
                           VkPhysicalDeviceProperties* props, bool* is_13) {
    q.properties(d, props);
    const uint32_t v = props->apiVersion;
    if (v < VK_API_VERSION_1_2) return false;
    *is_13 = v >= VK_API_VERSION_1_3;
    uint32_t en = 0;
    q.extensions(d, nullptr, &en, nullptr);
    std::vector<VkExtensionProperties> list(en);
    q.extensions(d, nullptr, &en, list.data());
    list.resize(en);
    if (!has_extension(list, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) return false;
    if (!*is_13 && !(has_extension(list, "VK_KHR_dynamic_rendering") &&
                     has_extension(list, "VK_KHR_synchronization2") &&
                     has_extension(list, "VK_EXT_extended_dynamic_state")))
        return false;
    VkPhysicalDeviceDynamicRenderingFeatures dyn{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
    VkPhysicalDeviceSynchronization2Features sync{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES};
    VkPhysicalDeviceExtendedDynamicStateFeaturesEXT eds{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT};
    sync.pNext = &dyn;
    eds.pNext = &sync;
    VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    f2.pNext = *is_13 ? (void*)&sync : (void*)&eds;
    q.features2(d, &f2);
    if (!dyn.dynamicRendering || !sync.synchronization2) return false;
    return *is_13 || eds.extendedDynamicState;
}

std::vector<Vk_Device_Candidate> vulkan_device_candidates(std::span<const VkPhysicalDevice> devices,
                                                          const Vk_Device_Queries& q,
                                                          VkSurfaceKHR surface) {
    std::vector<Vk_Device_Candidate> found;
    for (VkPhysicalDevice d : devices) {
        Vk_Device_Candidate c;
        c.device = d;
        if (!vulkan_device_capable(d, q, &c.properties, &c.is_13)) continue;
        uint32_t nf = 0;
        q.families(d, &nf, nullptr);
        std::vector<VkQueueFamilyProperties> fams(nf);
        q.families(d, &nf, fams.data());
        bool has_family = false;
        for (uint32_t i = 0; i < nf && !has_family; ++i) {
            if (!(fams[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) || fams[i].queueCount == 0) continue;
            if (surface) {
                VkBool32 ok = VK_FALSE;
                if (q.surface_support(d, i, surface, &ok) != VK_SUCCESS || !ok) continue;
            }
            c.family = i;
            has_family = true;
        }
        if (!has_family) continue;
        c.score = renderchoice::vulkan_device_score((uint32_t)c.properties.deviceType, c.is_13);
        found.push_back(c);
    }
    std::vector<int64_t> scores;
    for (const Vk_Device_Candidate& c : found) scores.push_back(c.score);
    std::vector<Vk_Device_Candidate> ranked;
    for (int64_t i : renderchoice::vulkan_device_order(scores)) ranked.push_back(found[(size_t)i]);
    return ranked;
}

} // namespace render
