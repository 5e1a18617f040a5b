// The loader and entry points, instance, device choice and creation, the queue under one lock,
// one-off command buffers, the lost-device report, and the back end's whole start and teardown.
#include "render/vk/vk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <thread>
#if defined(__SANITIZE_ADDRESS__)
#include <link.h>
#endif

#include "render/choice/choice.h"
#include "render/soft/renderer.h"
#include "render/vk/device.h"
#include "render/vk/scene.h"

namespace render::vk {

// One table for the whole process. The instance and device entries are overwritten by the latest
// instance_create and device_start, and pointers got from vkGetDeviceProcAddr are valid for that
// one device only.
Fns fn{};
GPU_Counts gpu_counts;

namespace {

std::once_flag loader_once;
bool loader_ok = false;
// Atomic because the callback runs on whichever thread made the Vulkan call that drew the message.
std::atomic<int64_t> validation_count{0};

// A command the loader does not know leaves the slot null, which is how a caller can tell that an
// optional one is absent. With a null instance just the global commands can be asked for.
template <class T>
void load(T& slot, VkInstance instance, const char* name) {
    slot = reinterpret_cast<T>(fn.GetInstanceProcAddr(instance, name));
}
// Asks the device itself, so calls through these slots skip the loader's own dispatch.
// GetDeviceProcAddr has to be loaded by instance_fns beforehand.
template <class T>
void load_device(T& slot, VkDevice device, const char* name) {
    slot = reinterpret_cast<T>(fn.GetDeviceProcAddr(device, name));
}

void instance_fns(VkInstance i) {
    load(fn.DestroyInstance, i, "vkDestroyInstance");
    load(fn.EnumeratePhysicalDevices, i, "vkEnumeratePhysicalDevices");
    load(fn.GetPhysicalDeviceProperties, i, "vkGetPhysicalDeviceProperties");
    load(fn.GetPhysicalDeviceFeatures2, i, "vkGetPhysicalDeviceFeatures2");
    load(fn.GetPhysicalDeviceQueueFamilyProperties, i, "vkGetPhysicalDeviceQueueFamilyProperties");
    load(fn.EnumerateDeviceExtensionProperties, i, "vkEnumerateDeviceExtensionProperties");
    load(fn.GetPhysicalDeviceMemoryProperties, i, "vkGetPhysicalDeviceMemoryProperties");
    load(fn.GetPhysicalDeviceFormatProperties, i, "vkGetPhysicalDeviceFormatProperties");
    load(fn.CreateDevice, i, "vkCreateDevice");
    load(fn.GetDeviceProcAddr, i, "vkGetDeviceProcAddr");
    load(fn.DestroySurfaceKHR, i, "vkDestroySurfaceKHR");
    load(fn.GetPhysicalDeviceSurfaceSupportKHR, i, "vkGetPhysicalDeviceSurfaceSupportKHR");
    load(fn.GetPhysicalDeviceSurfaceCapabilitiesKHR, i,
         "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
    load(fn.GetPhysicalDeviceSurfaceFormatsKHR, i, "vkGetPhysicalDeviceSurfaceFormatsKHR");
    // The debug messenger pair comes from an extension that instance_create asks for only when
    // validating, so both slots may be null and are tested before use.
    load(fn.CreateDebugUtilsMessengerEXT, i, "vkCreateDebugUtilsMessengerEXT");
    load(fn.DestroyDebugUtilsMessengerEXT, i, "vkDestroyDebugUtilsMessengerEXT");
}

// The flag must agree with how the device was created: the suffixed names exist only on a device
// that enabled the extensions, which device_start does when is_13 is false.
void device_fns(VkDevice d, bool is_13) {
    load_device(fn.DestroyDevice, d, "vkDestroyDevice");
    load_device(fn.GetDeviceQueue, d, "vkGetDeviceQueue");
    load_device(fn.CreateCommandPool, d, "vkCreateCommandPool");
    load_device(fn.DestroyCommandPool, d, "vkDestroyCommandPool");
    load_device(fn.AllocateCommandBuffers, d, "vkAllocateCommandBuffers");
    load_device(fn.FreeCommandBuffers, d, "vkFreeCommandBuffers");
    load_device(fn.BeginCommandBuffer, d, "vkBeginCommandBuffer");
    load_device(fn.EndCommandBuffer, d, "vkEndCommandBuffer");
    load_device(fn.ResetCommandBuffer, d, "vkResetCommandBuffer");
    load_device(fn.QueueSubmit, d, "vkQueueSubmit");
    load_device(fn.DeviceWaitIdle, d, "vkDeviceWaitIdle");
    load_device(fn.CreateFence, d, "vkCreateFence");
    load_device(fn.DestroyFence, d, "vkDestroyFence");
    load_device(fn.WaitForFences, d, "vkWaitForFences");
    load_device(fn.ResetFences, d, "vkResetFences");
    load_device(fn.GetFenceStatus, d, "vkGetFenceStatus");
    load_device(fn.CreateSemaphore, d, "vkCreateSemaphore");
    load_device(fn.DestroySemaphore, d, "vkDestroySemaphore");
    load_device(fn.AllocateMemory, d, "vkAllocateMemory");
    load_device(fn.FreeMemory, d, "vkFreeMemory");
    load_device(fn.MapMemory, d, "vkMapMemory");
    load_device(fn.UnmapMemory, d, "vkUnmapMemory");
    load_device(fn.CreateBuffer, d, "vkCreateBuffer");
    load_device(fn.DestroyBuffer, d, "vkDestroyBuffer");
    load_device(fn.GetBufferMemoryRequirements, d, "vkGetBufferMemoryRequirements");
    load_device(fn.BindBufferMemory, d, "vkBindBufferMemory");
    load_device(fn.CreateImage, d, "vkCreateImage");
    load_device(fn.DestroyImage, d, "vkDestroyImage");
    load_device(fn.GetImageMemoryRequirements, d, "vkGetImageMemoryRequirements");
    load_device(fn.BindImageMemory, d, "vkBindImageMemory");
    load_device(fn.CreateImageView, d, "vkCreateImageView");
    load_device(fn.DestroyImageView, d, "vkDestroyImageView");
    load_device(fn.CreateSampler, d, "vkCreateSampler");
    load_device(fn.DestroySampler, d, "vkDestroySampler");
    load_device(fn.CreateDescriptorSetLayout, d, "vkCreateDescriptorSetLayout");
    load_device(fn.DestroyDescriptorSetLayout, d, "vkDestroyDescriptorSetLayout");
    load_device(fn.CreatePipelineLayout, d, "vkCreatePipelineLayout");
    load_device(fn.DestroyPipelineLayout, d, "vkDestroyPipelineLayout");
    load_device(fn.CreateDescriptorPool, d, "vkCreateDescriptorPool");
    load_device(fn.DestroyDescriptorPool, d, "vkDestroyDescriptorPool");
    load_device(fn.AllocateDescriptorSets, d, "vkAllocateDescriptorSets");
    load_device(fn.FreeDescriptorSets, d, "vkFreeDescriptorSets");
    load_device(fn.UpdateDescriptorSets, d, "vkUpdateDescriptorSets");
    load_device(fn.CreateShaderModule, d, "vkCreateShaderModule");
    load_device(fn.DestroyShaderModule, d, "vkDestroyShaderModule");
    load_device(fn.CreatePipelineCache, d, "vkCreatePipelineCache");
    load_device(fn.DestroyPipelineCache, d, "vkDestroyPipelineCache");
    load_device(fn.GetPipelineCacheData, d, "vkGetPipelineCacheData");
    load_device(fn.CreateGraphicsPipelines, d, "vkCreateGraphicsPipelines");
    load_device(fn.DestroyPipeline, d, "vkDestroyPipeline");
    load_device(fn.CmdBindPipeline, d, "vkCmdBindPipeline");
    load_device(fn.CmdBindVertexBuffers, d, "vkCmdBindVertexBuffers");
    load_device(fn.CmdBindDescriptorSets, d, "vkCmdBindDescriptorSets");
    load_device(fn.CmdPushConstants, d, "vkCmdPushConstants");
    load_device(fn.CmdSetViewport, d, "vkCmdSetViewport");
    load_device(fn.CmdSetScissor, d, "vkCmdSetScissor");
    load_device(fn.CmdSetStencilCompareMask, d, "vkCmdSetStencilCompareMask");
    load_device(fn.CmdSetStencilWriteMask, d, "vkCmdSetStencilWriteMask");
    load_device(fn.CmdSetStencilReference, d, "vkCmdSetStencilReference");
    load_device(fn.CmdDraw, d, "vkCmdDraw");
    load_device(fn.CmdCopyBufferToImage, d, "vkCmdCopyBufferToImage");
    load_device(fn.CmdCopyImageToBuffer, d, "vkCmdCopyImageToBuffer");
    load_device(fn.CmdClearColorImage, d, "vkCmdClearColorImage");
    load_device(fn.CreateSwapchainKHR, d, "vkCreateSwapchainKHR");
    load_device(fn.DestroySwapchainKHR, d, "vkDestroySwapchainKHR");
    load_device(fn.GetSwapchainImagesKHR, d, "vkGetSwapchainImagesKHR");
    load_device(fn.AcquireNextImageKHR, d, "vkAcquireNextImageKHR");
    load_device(fn.QueuePresentKHR, d, "vkQueuePresentKHR");
    // The promoted commands: core names on 1.3, their extension forms on 1.2.
    load_device(fn.CmdBeginRendering, d, is_13 ? "vkCmdBeginRendering" : "vkCmdBeginRenderingKHR");
    load_device(fn.CmdEndRendering, d, is_13 ? "vkCmdEndRendering" : "vkCmdEndRenderingKHR");
    load_device(fn.CmdPipelineBarrier2, d,
                is_13 ? "vkCmdPipelineBarrier2" : "vkCmdPipelineBarrier2KHR");
    load_device(fn.CmdSetStencilOp, d, is_13 ? "vkCmdSetStencilOp" : "vkCmdSetStencilOpEXT");
    load_device(fn.CmdSetStencilTestEnable, d,
                is_13 ? "vkCmdSetStencilTestEnable" : "vkCmdSetStencilTestEnableEXT");
}

// Needs both variables: KIVO_TEST set to anything but an empty string, and KIVO_VULKAN_VALIDATE
// set to exactly 1. The second alone changes nothing.
bool validating() {
    const char* test = std::getenv("KIVO_TEST");
    const char* v = std::getenv("KIVO_VULKAN_VALIDATE");
    return test && *test && v && std::strcmp(v, "1") == 0;
}

VKAPI_ATTR VkBool32 VKAPI_CALL on_validation(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                             VkDebugUtilsMessageTypeFlagsEXT,
                                             const VkDebugUtilsMessengerCallbackDataEXT* data,
                                             void*) {
    // The messenger also subscribes to warnings, but they are neither counted nor logged here.
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        ++validation_count;
        log_f("vulkan: validation: %s", data && data->pMessage ? data->pMessage : "");
    }
    // False lets the call that drew the message go on; true would ask the layer to abort it.
    return VK_FALSE;
}

// Sanitized builds: the loader unloads the driver when the instance goes, and Mesa's driver
// leaves blocks behind, which the leak checker would blame on an unknown module. Kept loaded,
// they are named by their library (the tests' suppressions skip the driver's own).
void keep_driver_modules() {
#if defined(__SANITIZE_ADDRESS__)
    std::vector<std::string> names;
    // The walk only copies names; the modules are opened after it ends, so the list of loaded
    // modules is not changed while it is being walked.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) -> int {
            const char* n = info->dlpi_name;
            if (n && (std::strstr(n, "libvulkan_") || std::strstr(n, "libVkLayer_")))
                static_cast<std::vector<std::string>*>(out)->push_back(n);
            return 0;
        },
        &names);
    // RTLD_NOLOAD opens just what is already in memory, and RTLD_NODELETE then pins it, so the
    // loader's later unload has no effect. This must therefore run while an instance still holds
    // the drivers.
    for (const std::string& n : names) dlopen(n.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

} // namespace

// Tries once per process and remembers the outcome, so after a failure later calls return false
// without another attempt. The library is not closed, because the pointers in fn lead into it.
// Threads that arrive together wait for the first one and see its result.
bool loader_open() {
    std::call_once(loader_once, [] {
        // The versioned name comes first, since the plain one is often installed only with
        // development packages.
        void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib = dlopen("libvulkan.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        fn.GetInstanceProcAddr =
            reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
        if (!fn.GetInstanceProcAddr) return;
        load(fn.CreateInstance, VK_NULL_HANDLE, "vkCreateInstance");
        load(fn.EnumerateInstanceExtensionProperties, VK_NULL_HANDLE,
             "vkEnumerateInstanceExtensionProperties");
        load(fn.EnumerateInstanceLayerProperties, VK_NULL_HANDLE,
             "vkEnumerateInstanceLayerProperties");
        // Only CreateInstance decides success here, although the two enumeration commands are
        // loaded as well.
        loader_ok = fn.CreateInstance != nullptr;
    });
    return loader_ok;
}

// Makes a bare instance without extensions or layers, counts its devices and destroys it again.
// Its function pointers stay local, so a renderer already running keeps its own entries in fn. A
// true result says a device exists, not that device_init would accept it.
bool driver_present() {
    if (!loader_open()) return false;
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (fn.CreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return false;
    auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(
        fn.GetInstanceProcAddr(instance, "vkDestroyInstance"));
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        fn.GetInstanceProcAddr(instance, "vkEnumeratePhysicalDevices"));
    uint32_t n = 0;
    // With a null array the call just reports the count. A missing entry point, an error and a
    // count of zero all give false.
    bool any = enumerate && enumerate(instance, &n, nullptr) == VK_SUCCESS && n > 0;
    // Before the destroy, which may unload the drivers.
    keep_driver_modules();
    if (destroy) destroy(instance, nullptr);
    return any;
}

// Returns string literals, so a caller may keep the pointer. Codes not listed share one name, and
// a new code that matters in the log needs its own case.
const char* result_name(VkResult r) {
    switch (r) {
    case VK_SUCCESS: return "SUCCESS";
    case VK_NOT_READY: return "NOT_READY";
    case VK_TIMEOUT: return "TIMEOUT";
    case VK_SUBOPTIMAL_KHR: return "SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED: return "ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT: return "ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS: return "ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_SURFACE_LOST_KHR: return "ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR: return "ERROR_OUT_OF_DATE_KHR";
    case VK_ERROR_OUT_OF_POOL_MEMORY: return "ERROR_OUT_OF_POOL_MEMORY";
    default: return "ERROR_UNKNOWN";
    }
}

const char* source_file(const char* path) {
    // The compiler names a file as the build saw it ("../../render/vk/vk.cpp", or a whole path):
    // the lines name it from the source tree's top.
    const char* top = path;
    // The last match at the start of a path component wins: "../../render/vk/vk.cpp" gives
    // "render/vk/vk.cpp", and "/a/render/b/render/vk/vk.cpp" gives the same. In "prerender/x.cpp"
    // the match follows a letter and does not count. Without a match the whole path is returned,
    // and either way the result points into the argument.
    for (const char* p = path; (p = std::strstr(p, "render/")) != nullptr; ++p)
        if (p == path || p[-1] == '/') top = p;
    return top;
}

void report_failure(const char* call, VkResult r, std::source_location at) {
    log_f("vulkan: %s failed: %s (%s(%u:%u))", call, result_name(r), source_file(at.file_name()),
          (unsigned)at.line(), (unsigned)at.column());
}

// Takes any result, so callers can pass each one through without testing it first. Only a lost
// device has an effect.
void check_lost(Vk_Renderer& r, VkResult result, std::source_location at) {
    if (result != VK_ERROR_DEVICE_LOST) return;
    // The exchange lets one thread through: when several see the loss at once, the log line is
    // written and on_lost called a single time.
    if (r.lost.exchange(true)) return;
    log_f("vulkan: the device is marked lost at %s:%u", source_file(at.file_name()),
          (unsigned)at.line());
    if (r.on_lost) r.on_lost();
}

int64_t validation_errors() { return validation_count.load(); }

// Names the failure a test wants at this call, or gives an empty string. With
// KIVO_VULKAN_FAIL=memory:3 the first two calls return nothing, the third returns "memory" and
// later ones nothing again.
const char* test_failure_due() {
    static std::atomic<int64_t> frames{0};
    const char* test = std::getenv("KIVO_TEST");
    const char* what = std::getenv("KIVO_VULKAN_FAIL");
    if (!test || !*test || !what) return "";
    const char* colon = std::strchr(what, ':');
    if (!colon) return "";
    // Counts calls across the whole process, and only those made while both variables are set and
    // a colon is present. The count starts at 1, so a number of 0, or text that atoll reads as 0,
    // is not reached.
    if (++frames != std::atoll(colon + 1)) return "";
    // The compared length includes the colon, so a longer word with the same beginning does not
    // match.
    if (std::strncmp(what, "memory:", 7) == 0) return "memory";
    if (std::strncmp(what, "lost:", 5) == 0) return "lost";
    if (std::strncmp(what, "surface:", 8) == 0) return "surface";
    if (std::strncmp(what, "submit:", 7) == 0) return "submit";
    return "";
}

// Creates the instance, loads its functions into fn and, when validating, attaches the message
// callback. On failure r.instance is null and there is nothing for the caller to release.
bool instance_create(Vk_Renderer& r, const std::vector<const char*>& extensions) {
    if (!loader_open()) return false;
    std::vector<const char*> exts = extensions;
    // The device always enables the swapchain, which needs the surface extension, window or not.
    bool surface = false;
    // Looked for first, so a caller that already listed the surface extension does not get it
    // twice.
    for (const char* e : exts) surface |= std::strcmp(e, VK_KHR_SURFACE_EXTENSION_NAME) == 0;
    if (!surface) exts.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    std::vector<const char*> layers;
    bool validate = validating();
    if (validate) {
        // Asked for only when installed: without it the back end still starts (and says so).
        uint32_t n = 0;
        fn.EnumerateInstanceLayerProperties(&n, nullptr);
        std::vector<VkLayerProperties> have(n);
        fn.EnumerateInstanceLayerProperties(&n, have.data());
        // The second enumeration may write fewer entries than the first announced, so the search
        // stops at the updated n rather than at the end of the vector.
        validate = std::any_of(have.begin(), have.begin() + n, [](const VkLayerProperties& l) {
            return std::strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0;
        });
        if (!validate) log_f("vulkan: the validation layer is not installed");
    }
    if (validate) {
        exts.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        layers.push_back("VK_LAYER_KHRONOS_validation");
    }
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "KivoPDF";
    app.applicationVersion = VK_MAKE_VERSION(0, 1, 0);
    app.pEngineName = "kivopdf";
    // The highest version the back end uses, not a minimum: a 1.2 device is still accepted when it
    // has the extensions that device_start enables.
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = (uint32_t)exts.size();
    info.ppEnabledExtensionNames = exts.data();
    info.enabledLayerCount = (uint32_t)layers.size();
    info.ppEnabledLayerNames = layers.data();
    VkResult res = fn.CreateInstance(&info, nullptr, &r.instance);
    if (res != VK_SUCCESS) {
        report_failure("vkCreateInstance", res);
        r.instance = VK_NULL_HANDLE;
        return false;
    }
    // Has to come before anything else that uses the instance, as the messenger test below reads a
    // slot filled here.
    instance_fns(r.instance);
    keep_driver_modules();
    if (validate && fn.CreateDebugUtilsMessengerEXT) {
        VkDebugUtilsMessengerCreateInfoEXT m{
            VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        m.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
        m.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                        VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                        VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        m.pfnUserCallback = on_validation;
        fn.CreateDebugUtilsMessengerEXT(r.instance, &m, nullptr, &r.messenger);
    }
    return true;
}

namespace {

// Creates the device, its queues and the command pool for one candidate, then picks the formats
// and sample count. On failure it undoes what it created, so device_init can go on to the next
// candidate, whose values overwrite the fields set here.
bool device_start(Vk_Renderer& r, const Vk_Device_Candidate& c) {
    r.physical_device = c.device;
    r.queue_family = c.family;
    r.properties = c.properties;
    r.is_13 = c.is_13;
    fn.GetPhysicalDeviceMemoryProperties(c.device, &r.memory_properties);
    uint32_t nf = 0;
    fn.GetPhysicalDeviceQueueFamilyProperties(c.device, &nf, nullptr);
    std::vector<VkQueueFamilyProperties> fams(nf);
    fn.GetPhysicalDeviceQueueFamilyProperties(c.device, &nf, fams.data());
    r.compute_family = r.queue_family;
    // Looks for a family that computes but does not draw. Masked with both bits, a compute and
    // transfer family leaves just the compute bit and matches; a graphics and compute family
    // leaves both and is passed over. Without a match compute_family stays the graphics one.
    for (uint32_t i = 0; i < nf; ++i)
        if ((fams[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
                VK_QUEUE_COMPUTE_BIT &&
            fams[i].queueCount > 0) {
            r.compute_family = i;
            break;
        }
    // Drawing gets the higher priority, so background compute work gives way where the driver
    // honours priorities.
    float high = 1.0f, low = 0.5f;
    VkDeviceQueueCreateInfo queues[2] = {{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO},
                                         {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO}};
    queues[0].queueFamilyIndex = r.queue_family;
    queues[0].queueCount = 1;
    queues[0].pQueuePriorities = &high;
    queues[1].queueFamilyIndex = r.compute_family;
    queues[1].queueCount = 1;
    queues[1].pQueuePriorities = &low;
    // Used on 1.3 devices only. Extended dynamic state has no feature bit there, as 1.3 made it
    // part of the core.
    VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    v13.synchronization2 = VK_TRUE;
    v13.dynamicRendering = VK_TRUE;
    VkPhysicalDeviceExtendedDynamicStateFeaturesEXT eds{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT};
    VkPhysicalDeviceSynchronization2Features sync{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES};
    VkPhysicalDeviceDynamicRenderingFeatures dyn{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
    eds.extendedDynamicState = VK_TRUE;
    sync.synchronization2 = VK_TRUE;
    dyn.dynamicRendering = VK_TRUE;
    // The 1.2 path has no single structure for the three features, so they are chained by pNext,
    // starting from eds.
    eds.pNext = &sync;
    sync.pNext = &dyn;
    std::vector<const char*> exts{VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    if (!r.is_13) {
        exts.push_back("VK_KHR_dynamic_rendering");
        exts.push_back("VK_KHR_synchronization2");
        exts.push_back("VK_EXT_extended_dynamic_state");
    }
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.pNext = r.is_13 ? (void*)&v13 : (void*)&eds;
    // Vulkan does not allow two queue entries for the same family, so the second, filled in either
    // case, is passed only when the families differ.
    info.queueCreateInfoCount = r.compute_family != r.queue_family ? 2 : 1;
    info.pQueueCreateInfos = queues;
    info.enabledExtensionCount = (uint32_t)exts.size();
    info.ppEnabledExtensionNames = exts.data();
    VkResult res = fn.CreateDevice(c.device, &info, nullptr, &r.device);
    if (res != VK_SUCCESS) {
        report_failure("vkCreateDevice", res);
        r.device = VK_NULL_HANDLE;
        return false;
    }
    // Needs the new device, and goes before the queue and pool calls below, which use the slots it
    // fills.
    device_fns(r.device, r.is_13);
    fn.GetDeviceQueue(r.device, r.queue_family, 0, &r.queue);
    // Where there is no separate family both names mean the same queue, and work sent through
    // either needs the same lock.
    r.compute_queue = r.queue;
    if (r.compute_family != r.queue_family)
        fn.GetDeviceQueue(r.device, r.compute_family, 0, &r.compute_queue);
    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Lets a single command buffer be reset, which upload_cb relies on when a slot comes round
    // again.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = r.queue_family;
    res = fn.CreateCommandPool(r.device, &pool, nullptr, &r.command_pool);
    if (res != VK_SUCCESS) {
        report_failure("vkCreateCommandPool", res);
        fn.DestroyDevice(r.device, nullptr);
        r.device = VK_NULL_HANDLE;
        return false;
    }
    r.device_name = r.properties.deviceName;
    uint32_t v = r.properties.apiVersion;
    // The version packs the major number from bit 22 and the minor from bit 12. For 1.3.0 the
    // value is 4206592: shifted by 22 it gives 1, and shifted by 12 it gives 1027, whose low ten
    // bits are 3.
    log_f("vulkan: %s, Vulkan %u.%u%s", r.device_name.c_str(), (v >> 22) & 0x7F, (v >> 12) & 0x3FF,
          r.is_13 ? "" : " with the 1.3 extensions");
    // The first format usable as a depth and stencil attachment wins, so the order is the
    // preference. If none qualifies, stencil_format keeps the value it had.
    for (VkFormat f :
         {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D16_UNORM_S8_UINT}) {
        VkFormatProperties fp;
        fn.GetPhysicalDeviceFormatProperties(c.device, f, &fp);
        if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
            r.stencil_format = f;
            break;
        }
    }
    const VkPhysicalDeviceLimits& l = r.properties.limits;
    // Four samples only when both colour and stencil attachments support them, since the two are
    // used together and must have the same count. Otherwise 1, which means no multisampling.
    r.samples = (l.framebufferColorSampleCounts & VK_SAMPLE_COUNT_4_BIT) &&
                        (l.framebufferStencilSampleCounts & VK_SAMPLE_COUNT_4_BIT)
                    ? 4
                    : 1;
    return true;
}

} // namespace

// Tries the candidates in the order given until one starts. vk_renderer_start calls it first with
// a null surface and, if that device cannot show in the window, again with the real one.
bool device_init(Vk_Renderer& r, VkSurfaceKHR surface) {
    uint32_t n = 0;
    std::vector<Vk_Device_Candidate> candidates;
    if (fn.EnumeratePhysicalDevices(r.instance, &n, nullptr) == VK_SUCCESS && n > 0) {
        std::vector<VkPhysicalDevice> devices(n);
        fn.EnumeratePhysicalDevices(r.instance, &n, devices.data());
        // The count may have shrunk between the two calls, and the extra handles would be null.
        devices.resize(n);
        candidates = vulkan_device_candidates(
            devices,
            {fn.GetPhysicalDeviceProperties, fn.EnumerateDeviceExtensionProperties,
             fn.GetPhysicalDeviceFeatures2, fn.GetPhysicalDeviceQueueFamilyProperties,
             fn.GetPhysicalDeviceSurfaceSupportKHR},
            surface);
    }
    if (candidates.empty()) {
        log_f("vulkan: no device has Vulkan 1.2 with dynamic rendering, synchronization2 and "
              "extended dynamic state (or 1.3)");
        return false;
    }
    for (const Vk_Device_Candidate& c : candidates)
        if (device_start(r, c)) return true;
    return false;
}

VkResult queue_submit(Vk_Renderer& r, const VkSubmitInfo& submit, VkFence fence) {
    VkResult res;
    {
        // Vulkan requires that one thread at a time uses a queue. The lock ends before check_lost,
        // so on_lost does not run with it held.
        std::lock_guard hold(r.queue_lock);
        res = fn.QueueSubmit(r.queue, 1, &submit, fence);
    }
    check_lost(r, res);
    return res;
}

// Takes the same lock as queue_submit, because both use r.queue. Results such as out of date or
// suboptimal go back to the caller untouched.
VkResult queue_present(Vk_Renderer& r, const VkPresentInfoKHR& present) {
    VkResult res;
    {
        std::lock_guard hold(r.queue_lock);
        res = fn.QueuePresentKHR(r.queue, &present);
    }
    check_lost(r, res);
    return res;
}

// Waits for all queues of the device. Waiting counts as use of each queue, so submits and presents
// are held off meanwhile.
void device_idle(Vk_Renderer& r) {
    if (!r.device) return;
    std::lock_guard hold(r.queue_lock);
    // Taken after queue_lock; code that needs both must keep this order or two threads could block
    // each other. Unlike in queue_submit, a loss found here calls on_lost while both locks are
    // held.
    std::lock_guard idle(r.idle_lock);
    check_lost(r, fn.DeviceWaitIdle(r.device));
}

// Starts a command buffer to be submitted once and closed by end_once. It returns null when the
// allocation fails, which end_once answers with false. The shared command pool may be used by one
// thread at a time.
VkCommandBuffer begin_once(Vk_Renderer& r) {
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = r.command_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    fn.AllocateCommandBuffers(r.device, &ai, &cb);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (cb) fn.BeginCommandBuffer(cb, &begin);
    return cb;
}

// The longest wait for a one-off command: a hung device still ends the wait.
constexpr uint64_t one_off_wait_ns = 10'000'000'000ull;

// Submits the commands and blocks until the GPU has run them. Only true means that it is done, so
// a caller may free what the commands used only then.
bool end_once(Vk_Renderer& r, VkCommandBuffer cb) {
    if (!cb) return false;
    VkResult res = fn.EndCommandBuffer(cb);
    if (res != VK_SUCCESS) {
        report_failure("vkEndCommandBuffer (one-off)", res);
        fn.FreeCommandBuffers(r.device, r.command_pool, 1, &cb);
        return false;
    }
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence = VK_NULL_HANDLE;
    res = fn.CreateFence(r.device, &fi, nullptr, &fence);
    if (res != VK_SUCCESS) {
        report_failure("vkCreateFence (one-off)", res);
        fn.FreeCommandBuffers(r.device, r.command_pool, 1, &cb);
        return false;
    }
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    res = queue_submit(r, submit, fence);
    // A submit that failed left nothing running, so the fence and the buffer can be freed, unlike
    // after a failed wait.
    if (res != VK_SUCCESS) {
        report_failure("vkQueueSubmit (one-off)", res);
        fn.DestroyFence(r.device, fence, nullptr);
        fn.FreeCommandBuffers(r.device, r.command_pool, 1, &cb);
        return false;
    }
    res = fn.WaitForFences(r.device, 1, &fence, VK_TRUE, one_off_wait_ns);
    if (res != VK_SUCCESS) {
        // The GPU may still use them: leaked rather than freed under it.
        check_lost(r, res);
        report_failure("vkWaitForFences (one-off)", res);
        return false;
    }
    fn.DestroyFence(r.device, fence, nullptr);
    fn.FreeCommandBuffers(r.device, r.command_pool, 1, &cb);
    return true;
}

// The start after the device and the surface: what fails leaves the rest to the caller.
static std::string start_rest(Vk_Renderer& r, const std::string& cache_path) {
    // An empty result means success. On failure the objects made so far stay in r, and
    // vk_renderer_destroy frees them.
    const std::string could_not = "the renderer could not start";
    r.device_pool.first_chunk = device_first_chunk;
    r.host_pool.first_chunk = host_first_chunk;
    r.pipelines.renderer = &r;
    if (!pipelines_init(r, cache_path)) return could_not;
    // Each set holds one image with its sampler, so the number of descriptors equals the number of
    // sets.
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 8192};
    VkDescriptorPoolCreateInfo dp{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // Without this flag sets could not be freed one by one, as retire_release and
    // vk_renderer_destroy do; the whole pool would have to be reset.
    dp.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    dp.maxSets = 8192;
    dp.poolSizeCount = 1;
    dp.pPoolSizes = &size;
    for (VkDescriptorPool* p : {&r.descriptor_pool, &r.page_pool}) {
        VkResult res = fn.CreateDescriptorPool(r.device, &dp, nullptr, p);
        if (res != VK_SUCCESS) {
            report_failure("descriptor pool", res);
            *p = VK_NULL_HANDLE;
            return could_not;
        }
    }
    if (!texture_create(r, 1, 1, VK_FORMAT_R8G8B8A8_UNORM,
                        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, 1, 1,
                        VK_IMAGE_ASPECT_COLOR_BIT, r.white)) {
        return could_not;
    }
    {
        GPU_Buffer staging;
        if (buffer_create(r, 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging)) {
            // One pixel of four bytes, all at 255: opaque white.
            std::memset(staging.mapped, 0xFF, 4);
            VkCommandBuffer cb = begin_once(r);
            VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
            b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
            b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
            b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
            b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
            b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.image = r.white.image;
            b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
            dep.imageMemoryBarrierCount = 1;
            dep.pImageMemoryBarriers = &b;
            fn.CmdPipelineBarrier2(cb, &dep);
            VkBufferImageCopy copy{};
            copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            copy.imageExtent = {1, 1, 1};
            fn.CmdCopyBufferToImage(cb, staging.buffer, r.white.image,
                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
            // dep still points at b, so changing the two layouts is enough to record the second
            // barrier: from the copy's target to the layout that shaders read.
            b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            fn.CmdPipelineBarrier2(cb, &dep);
            // Freed only once the fence has shown that the copy is over; after a wait that failed
            // the GPU might still read it.
            if (end_once(r, cb)) buffer_destroy(r, staging);
        }
    }
    VkDescriptorSetAllocateInfo sa{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    sa.descriptorPool = r.descriptor_pool;
    sa.descriptorSetCount = 1;
    sa.pSetLayouts = &r.pipelines.set_layout;
    // A failed allocation does not stop the start: white_set is then null and the rest goes on.
    if (fn.AllocateDescriptorSets(r.device, &sa, &r.white_set) == VK_SUCCESS) {
        ++gpu_counts.descriptor_sets;
        // The layout named here must be the one the second barrier left the image in.
        VkDescriptorImageInfo ii{r.pipelines.sampler_nomip, r.white.view,
                                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = r.white_set;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w.pImageInfo = &ii;
        fn.UpdateDescriptorSets(r.device, 1, &w, 0, nullptr);
    } else {
        r.white_set = VK_NULL_HANDLE;
    }
    VkCommandBufferAllocateInfo ca{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ca.commandPool = r.command_pool;
    ca.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ca.commandBufferCount = frame_slots;
    VkResult res = fn.AllocateCommandBuffers(r.device, &ca, r.uploads.cmds);
    if (res != VK_SUCCESS) {
        report_failure("upload command buffers", res);
        // vk_renderer_destroy tests the first entry to decide whether to free them, so a failed
        // allocation has to leave null.
        for (auto& c : r.uploads.cmds) c = VK_NULL_HANDLE;
        return could_not;
    }
    return {};
}

// Goes from instance to device, then surface and the rest, and returns an empty string or the
// reason it failed. On failure all that was created is gone again, the surface included. On
// success the surface belongs to the caller, who must destroy it before vk_renderer_destroy takes
// the instance away.
std::string vk_renderer_start(Vk_Renderer& r, const std::vector<const char*>& extensions,
                              const std::string& cache_path, Surface_Make make, void* window,
                              VkSurfaceKHR* surface) {
    const std::string would_not = "Vulkan would not start";
    const std::string could_not = "the renderer could not start";
    // Checked first because nothing exists yet that would need undoing.
    if (!shaders_built()) return could_not;
    if (!instance_create(r, extensions)) return would_not;
    // A surface can be made only from an instance, so the first choice is made without one and
    // checked against the window below.
    bool chosen = device_init(r, VK_NULL_HANDLE);
    // The search for devices may have loaded more drivers than the instance alone, so they are
    // pinned again.
    keep_driver_modules();
    if (!chosen) {
        vk_renderer_destroy(r);
        return would_not;
    }
    mark("vk instance");
    // A device that runs on the CPU is turned down here unless the setting allows it, before a
    // surface is made.
    if (r.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU &&
        !renderchoice::vulkan_software_allowed()) {
        vk_renderer_destroy(r);
        return "the Vulkan device is a software one (the CPU renderer is faster)";
    }
    // Without a make function there is no window: this part is skipped and surface may be null.
    if (make) {
        *surface = VK_NULL_HANDLE;
        if (!make(window, r.instance, surface)) {
            *surface = VK_NULL_HANDLE;
            vk_renderer_destroy(r);
            return "no Vulkan surface for the window";
        }
        VkBool32 ok = VK_FALSE;
        if (fn.GetPhysicalDeviceSurfaceSupportKHR(r.physical_device, r.queue_family, *surface,
                                                  &ok) != VK_SUCCESS ||
            !ok) {
            log_f("vulkan: %s cannot show in the window; picking again", r.device_name.c_str());
            // The pool goes before the device that owns it. The instance stays, because the
            // surface was made from it and the new search needs both.
            fn.DestroyCommandPool(r.device, r.command_pool, nullptr);
            fn.DestroyDevice(r.device, nullptr);
            r.command_pool = VK_NULL_HANDLE;
            r.device = VK_NULL_HANDLE;
            r.queue = r.compute_queue = VK_NULL_HANDLE;
            if (!device_init(r, *surface)) {
                // The surface must go while its instance still exists, so it is destroyed ahead of
                // the call below.
                fn.DestroySurfaceKHR(r.instance, *surface, nullptr);
                *surface = VK_NULL_HANDLE;
                vk_renderer_destroy(r);
                return "no Vulkan device can show in the window";
            }
        }
    }
    mark("vk device");
    std::string why = start_rest(r, cache_path);
    if (why.empty()) mark("renderer_init");
    if (!why.empty()) {
        if (surface && *surface) fn.DestroySurfaceKHR(r.instance, *surface, nullptr);
        if (surface) *surface = VK_NULL_HANDLE;
        vk_renderer_destroy(r);
    }
    return why;
}

// Takes down a renderer at any stage of its start, and a second call finds null handles and does
// nothing more. Objects go in reverse order of dependence: what uses the device, the device, then
// the instance.
void vk_renderer_destroy(Vk_Renderer& r) {
    if (r.device) {
        // Everything below frees objects the GPU might still be using, so the wait has to come
        // first.
        device_idle(r);
        scene_vk_free(r);
        // Before the descriptor pools and memory pools are released, because retired sets and
        // buffers go back to them.
        retire_release_all(r);
        if (r.uploads.cmds[0])
            fn.FreeCommandBuffers(r.device, r.command_pool, frame_slots, r.uploads.cmds);
        for (auto& c : r.uploads.cmds) c = VK_NULL_HANDLE;
        if (r.white_set) {
            fn.FreeDescriptorSets(r.device, r.descriptor_pool, 1, &r.white_set);
            --gpu_counts.descriptor_sets;
            r.white_set = VK_NULL_HANDLE;
        }
        texture_destroy(r, r.white);
        // Destroying a pool frees the sets still in it, so those of page_pool need no calls of
        // their own.
        if (r.page_pool) fn.DestroyDescriptorPool(r.device, r.page_pool, nullptr);
        if (r.descriptor_pool) fn.DestroyDescriptorPool(r.device, r.descriptor_pool, nullptr);
        r.page_pool = r.descriptor_pool = VK_NULL_HANDLE;
        pipelines_destroy(r);
        // Released here rather than left to the end of the process: a renderer switch or a
        // fallback to the CPU renderer keeps running without them.
        Memory_Ops ops = device_memory_ops(r);
        // After the textures, buffers and pipelines are gone, since this gives back the memory
        // they were placed in.
        pool_release_all(r.device_pool, ops);
        pool_release_all(r.host_pool, ops);
        fn.DestroyCommandPool(r.device, r.command_pool, nullptr);
        fn.DestroyDevice(r.device, nullptr);
    }
    r.command_pool = VK_NULL_HANDLE;
    r.device = VK_NULL_HANDLE;
    r.queue = r.compute_queue = VK_NULL_HANDLE;
    if (r.instance) {
        // The messenger is a child of the instance and has to go first. Its slot is null when the
        // extension was not enabled.
        if (r.messenger && fn.DestroyDebugUtilsMessengerEXT)
            fn.DestroyDebugUtilsMessengerEXT(r.instance, r.messenger, nullptr);
        r.messenger = VK_NULL_HANDLE;
        fn.DestroyInstance(r.instance, nullptr);
    }
    r.instance = VK_NULL_HANDLE;
}

} // namespace render::vk
