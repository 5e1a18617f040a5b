// The Vulkan part of a renderer start, as far as choosing a device: the loader opened at run
// time, an instance with GLFW's extensions, the devices ranked by the back end's own choice
// (device.h), and a device of the CPU type refused (the CPU renderer is faster than a software
// Vulkan). The instance is always destroyed before returning. Covered by
// render/test/window_test.cpp.
#include "render/vk/probe.h"

#include <GLFW/glfw3.h>
#include <cstdio>
#include <dlfcn.h>
#include <vector>
#include <vulkan/vulkan.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "render/choice/choice.h"
#include "render/soft/renderer.h"
#include "render/vk/device.h"
#include "render/vk/vk.h"

namespace render {

namespace {

// The loader unloads the driver it probed when the instance goes, and Mesa's software driver
// leaves a block behind; the leak checker of sanitized builds would blame an unknown module.
// What is allocated while the probe runs belongs to the loader and its drivers.
struct Driver_Blocks_Not_Ours {
#if defined(__SANITIZE_ADDRESS__)
    Driver_Blocks_Not_Ours() { __lsan_disable(); }
    ~Driver_Blocks_Not_Ours() { __lsan_enable(); }
#endif
};

} // namespace

std::string vulkan_probe(GLFWwindow* window, std::string& device_name) {
    (void)window;
    [[maybe_unused]] Driver_Blocks_Not_Ours not_ours; // does its work in sanitized builds only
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
        vk::report_failure("vkCreateInstance", res);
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
    std::vector<Vk_Device_Candidate> candidates;
    uint32_t n = 0;
    if (destroy && enumerate && props && dev_exts && features2 && families &&
        enumerate(instance, &n, nullptr) == VK_SUCCESS && n > 0) {
        std::vector<VkPhysicalDevice> devices(n);
        enumerate(instance, &n, devices.data());
        devices.resize(n);
        candidates = vulkan_device_candidates(devices, {props, dev_exts, features2, families},
                                              VK_NULL_HANDLE);
    }
    if (candidates.empty()) {
        log_f("vulkan: no device has Vulkan 1.2 with dynamic rendering, synchronization2 and "
              "extended dynamic state (or 1.3)");
    } else {
        const Vk_Device_Candidate& best = candidates[0];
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
