// A Vulkan layer for the GPU tests' shader-cache fill: every fence wait that has a time-out waits
// for the fence without one. Under it the tests' first run on an empty cache lets the software
// device compile each draw's shaders however long that takes on a busy machine, so the shader
// cache the later runs read holds every one. Only that fill loads it (VK_INSTANCE_LAYERS).
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

namespace {

// The loader's dispatch table, the first word of every dispatchable handle.
void* key_of(const void* handle) { return *static_cast<void* const*>(handle); }

// The next link's lookup function for an instance. The handle is kept too, because create_device
// is given only a physical device and has to name an instance when it asks for vkCreateDevice.
struct Next_Instance {
    VkInstance instance = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr get = nullptr;
};
struct Next_Device {
    PFN_vkGetDeviceProcAddr get = nullptr;
    PFN_vkWaitForFences wait = nullptr;
};

// Guards both maps and last_instance. Callers copy what they need out and let go before calling
// down the chain, so a fence wait without an end does not block other threads' lookups.
std::mutex lock;
std::unordered_map<void*, Next_Instance> instances;
std::unordered_map<void*, Next_Device> devices;
Next_Instance last_instance;

template <typename Link, typename Type>
Link* link_info(const void* chain, Type type) {
    // The chain arrives const, but the const is cast away because the caller must advance
    // pLayerInfo in the node found. The function field is read only after sType matches, since
    // other structures in the chain need not have it.
    auto* at = static_cast<Link*>(const_cast<void*>(chain));
    while (at && !(at->sType == type && at->function == VK_LAYER_LINK_INFO))
        at = static_cast<Link*>(const_cast<void*>(at->pNext));
    return at;
}

VKAPI_ATTR VkResult VKAPI_CALL create_instance(const VkInstanceCreateInfo* info,
                                               const VkAllocationCallbacks* alloc,
                                               VkInstance* out) {
    auto* link = link_info<VkLayerInstanceCreateInfo>(
        info->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
    if (!link) return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    // The next layer looks for its own link in this same node. Left where it is, the node would
    // hand that layer its own entry point as the next one, and creation would call itself without
    // end.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    auto create = reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
    VkResult res = create(info, alloc, out);
    if (res == VK_SUCCESS) {
        std::lock_guard hold(lock);
        last_instance = instances[key_of(*out)] = {*out, next};
    }
    return res;
}

VKAPI_ATTR VkResult VKAPI_CALL create_device(VkPhysicalDevice physical,
                                             const VkDeviceCreateInfo* info,
                                             const VkAllocationCallbacks* alloc, VkDevice* out) {
    auto* link = link_info<VkLayerDeviceCreateInfo>(info->pNext,
                                                    VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
    if (!link) return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr next_instance = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    PFN_vkGetDeviceProcAddr next = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    VkInstance instance;
    {
        std::lock_guard hold(lock);
        auto found = instances.find(key_of(physical));
        // The loader gives a physical device the same dispatch table as its instance, so key_of
        // usually finds the entry. If it does not, the instance created last stands in.
        instance = found != instances.end() ? found->second.instance : last_instance.instance;
    }
    auto create = reinterpret_cast<PFN_vkCreateDevice>(next_instance(instance, "vkCreateDevice"));
    VkResult res = create(physical, info, alloc, out);
    if (res == VK_SUCCESS) {
        // Looked up once per device and before the lock is taken, so wait_for_fences needs just a
        // map read and no call down while holding the lock.
        auto wait = reinterpret_cast<PFN_vkWaitForFences>(next(*out, "vkWaitForFences"));
        std::lock_guard hold(lock);
        devices[key_of(*out)] = {next, wait};
    }
    return res;
}

// Turns any time-out but 0 into UINT64_MAX: a wait of 10'000'000'000 ns that would end in
// VK_TIMEOUT on a slow machine lasts until the fences are done or the driver reports an error. The
// device must have come through create_device, which stored the pointer called here.
VKAPI_ATTR VkResult VKAPI_CALL wait_for_fences(VkDevice device, uint32_t count,
                                               const VkFence* fences, VkBool32 all,
                                               uint64_t timeout) {
    PFN_vkWaitForFences wait;
    {
        std::lock_guard hold(lock);
        wait = devices[key_of(device)].wait;
    }
    // A wait of 0 only asks whether the fences are done: that stays a question.
    return wait(device, count, fences, all, timeout == 0 ? 0 : UINT64_MAX);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_device_proc_addr(VkDevice device, const char* name);

PFN_vkVoidFunction own(const char* name) {
    if (!std::strcmp(name, "vkCreateInstance"))
        return reinterpret_cast<PFN_vkVoidFunction>(create_instance);
    if (!std::strcmp(name, "vkCreateDevice"))
        return reinterpret_cast<PFN_vkVoidFunction>(create_device);
    if (!std::strcmp(name, "vkGetDeviceProcAddr"))
        return reinterpret_cast<PFN_vkVoidFunction>(get_device_proc_addr);
    if (!std::strcmp(name, "vkWaitForFences"))
        return reinterpret_cast<PFN_vkVoidFunction>(wait_for_fences);
    return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_instance_proc_addr(VkInstance instance,
                                                                const char* name) {
    if (!std::strcmp(name, "vkGetInstanceProcAddr"))
        return reinterpret_cast<PFN_vkVoidFunction>(get_instance_proc_addr);
    if (PFN_vkVoidFunction f = own(name)) return f;
    // Without an instance there is no key and so no next link to ask. Of the global commands,
    // vkCreateInstance was already answered by own.
    if (!instance) return nullptr;
    PFN_vkGetInstanceProcAddr next;
    {
        std::lock_guard hold(lock);
        next = instances[key_of(instance)].get;
    }
    return next ? next(instance, name) : nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_device_proc_addr(VkDevice device, const char* name) {
    // Just the two device-level names are answered here; instance-level names that own also knows
    // go down the chain like the rest.
    if (!std::strcmp(name, "vkGetDeviceProcAddr") || !std::strcmp(name, "vkWaitForFences"))
        return own(name);
    PFN_vkGetDeviceProcAddr next;
    {
        std::lock_guard hold(lock);
        next = devices[key_of(device)].get;
    }
    return next ? next(device, name) : nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* v) {
    // The layer speaks version 2 of the loader interface: an older loader is refused, and a newer
    // one is brought down to 2 by the value written back.
    if (v->loaderLayerInterfaceVersion < 2) return VK_ERROR_INITIALIZATION_FAILED;
    v->loaderLayerInterfaceVersion = 2;
    v->pfnGetInstanceProcAddr = get_instance_proc_addr;
    v->pfnGetDeviceProcAddr = get_device_proc_addr;
    v->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}
