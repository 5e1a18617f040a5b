// Fuzz target: any bytes as a JSON text. What reads must write back as JSON that reads again
// to the same text; what is refused must leave a message and no value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/json.h"
#include "tools/zerk/core/vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zerk_core;
    // One machine for every input; its heap is emptied after each.
    static Vm vm;
    static bool ready = vm_init(&vm);
    if (!ready) return 0;
    Json_Reader r{&vm, std::string_view(reinterpret_cast<const char*>(data), size)};
    Value v;
    if (json_parse(r, &v)) {
        std::string once;
        if (!json_write(&vm, once, v, 0, 0)) std::abort(); // everything read has a JSON form
        Json_Reader again{&vm, once};
        Value w;
        if (!json_parse(again, &w)) std::abort();
        std::string twice;
        if (!json_write(&vm, twice, w, 2, 0)) std::abort();
        Json_Reader third{&vm, twice};
        Value x;
        std::string thrice;
        if (!json_parse(third, &x) || !json_write(&vm, thrice, x, 0, 0) || thrice != once)
            std::abort();
    } else if (r.message.empty() || v != k_nil) {
        std::abort();
    }
    heap_destroy(&vm);
    return 0;
}
