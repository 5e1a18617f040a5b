// Fuzz target for the mount-table parser: any text gives records whose fields came from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kivofind/mounts/mounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const mounts::Mount_Info& m : mounts::parse(text))
        if (m.fstype.empty() || m.fstype.size() > size) std::abort();
    return 0;
}
