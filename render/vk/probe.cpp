// The Vulkan part of a renderer start, as far as choosing a device: the loader opened at run
// time, an instance with GLFW's extensions, the candidate devices ranked, and a device of the
// CPU type refused (the CPU renderer is faster than a software Vulkan). The instance is always
// destroyed before returning.
#include <GLFW/glfw3.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <source_location>
#include <vector>
#include <vulkan/vulkan.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "render/choice/choice.h"
#include "render/vk/device.h"
#include "render/vk/probe.h"

namespace render {

namespace {

struct Candidate {
    VkPhysicalDevice device;
    VkPhysicalDeviceProperties properties;
    bool is_13;
    int64_t score;
};

const char* result_name(VkResult r) {
    switch (r) {
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "ERROR_DEVICE_LOST";
    case VK_ERROR_LAYER_NOT_PRESENT: return "ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "ERROR_INCOMPATIBLE_DRIVER";
    default: return "ERROR_UNKNOWN";
    }
}

// "vulkan: %s failed: %v (%v)": the call, the result's name and where the call is.
void report_failure(const char* call, VkResult r,
                    std::source_location at = std::source_location::current()) {
    std::fprintf(stderr, "vulkan: %s failed: %s (%s(%u:%u))\n", call, result_name(r),
                 at.file_name(), (unsigned)at.line(), (unsigned)at.column());
}

// The loader unloads the driver it probed when the instance goes, and Mesa's software driver
// leaves a block behind; the leak checker of sanitized builds would blame an unknown module.
// What is allocated while the probe runs belongs to the loader and its drivers.
struct Driver_Blocks_Not_Ours {
#if defined(__SANITIZE_ADDRESS__)
    Driver_Blocks_Not_Ours() { __lsan_disable(); }
    ~Driver_Blocks_Not_Ours() { __lsan_enable(); }
#endif
};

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

std::string vulkan_probe(GLFWwindow* window, std::string& device_name) {
    (void)window;
    Driver_Blocks_Not_Ours not_ours;
    void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("libvulkan.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return reason_vulkan_would_not_start;
    auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
    auto create =
        gipa ? reinterpret_cast<PFN_vkCreateInstance>(gipa(nullptr, "vkCreateInstance")) : nullptr;
    if (!create) return reason_vulkan_would_not_start;

    uint32_t ext_count = 0;
    const char** exts =
        glfwVulkanSupported() ? glfwGetRequiredInstanceExtensions(&ext_count) : nullptr;
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "KivoPDF";
    app.applicationVersion = VK_MAKE_VERSION(0, 1, 0);
    app.pEngineName = "kivopdf";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = exts ? ext_count : 0;
    info.ppEnabledExtensionNames = exts;
    VkInstance instance = VK_NULL_HANDLE;
    VkResult res = create(&info, nullptr, &instance);
    if (res != VK_SUCCESS) {
        report_failure("vkCreateInstance", res);
        return reason_vulkan_would_not_start;
    }
    auto fn = [&](const char* name) { return gipa(instance, name); };
    auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(fn("vkDestroyInstance"));
    auto enumerate =
        reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(fn("vkEnumeratePhysicalDevices"));
    auto props =
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(fn("vkGetPhysicalDeviceProperties"));
    auto dev_exts = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
        fn("vkEnumerateDeviceExtensionProperties"));
    auto features2 =
        reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2>(fn("vkGetPhysicalDeviceFeatures2"));
    auto families = reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
        fn("vkGetPhysicalDeviceQueueFamilyProperties"));
    std::string reason = reason_vulkan_would_not_start;
    std::vector<Candidate> candidates;
    uint32_t n = 0;
    if (destroy && enumerate && props && dev_exts && features2 && families &&
        enumerate(instance, &n, nullptr) == VK_SUCCESS && n > 0) {
        std::vector<VkPhysicalDevice> devices(n);
        enumerate(instance, &n, devices.data());
        devices.resize(n);
        for (VkPhysicalDevice d : devices) {
            Candidate c{d, {}, false, 0};
            if (!vulkan_device_capable(d, {props, dev_exts, features2}, &c.properties, &c.is_13))
                continue;
            uint32_t fn_count = 0;
            families(d, &fn_count, nullptr);
            std::vector<VkQueueFamilyProperties> fams(fn_count);
            families(d, &fn_count, fams.data());
            bool graphics = false;
            for (auto& q : fams)
                graphics |= (q.queueFlags & VK_QUEUE_GRAPHICS_BIT) && q.queueCount > 0;
            if (!graphics) continue;
            c.score = renderchoice::vulkan_device_score((uint32_t)c.properties.deviceType, c.is_13);
            candidates.push_back(c);
        }
    }
    if (candidates.empty()) {
        std::fprintf(stderr, "vulkan: no device has Vulkan 1.2 with dynamic rendering, "
                             "synchronization2 and extended dynamic state (or 1.3)\n");
    } else {
        std::vector<int64_t> scores;
        for (auto& c : candidates) scores.push_back(c.score);
        const Candidate& best = candidates[renderchoice::vulkan_device_order(scores)[0]];
        device_name = best.properties.deviceName;
        if (best.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU &&
            !renderchoice::vulkan_software_allowed())
            reason = reason_vulkan_software;
        else reason.clear();
    }
    if (destroy) destroy(instance, nullptr);
    return reason;
}

} // namespace render
