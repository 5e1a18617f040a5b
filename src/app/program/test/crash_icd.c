/* A Vulkan driver that crashes the process as soon as the loader talks to it: what a broken
   driver does to a start, for the crash guard's test. */
#include <signal.h>
#include <stdint.h>

__attribute__((visibility("default"))) int32_t
vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* version) {
    (void)version;
    raise(SIGSEGV);
    return 0;
}

__attribute__((visibility("default"))) void* vk_icdGetInstanceProcAddr(void* instance,
                                                                       const char* name) {
    (void)instance;
    (void)name;
    raise(SIGSEGV);
    return 0;
}
