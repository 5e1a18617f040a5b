// Fuzzes the LZ4 block decoder; the first two bytes choose the expected size.
#include <cstdint>
#include <cstdlib>

#include "lz4/lz4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int64_t dst_len = (data[0] | (data[1] << 8)) * 16;
    lz4::Decoded d = lz4::decompress_alloc({data + 2, size - 2}, dst_len, base::heap_allocator());
    if (d) {
        if (d->len != dst_len) std::abort();
        base::array_free(*d);
    }
    return 0;
}
