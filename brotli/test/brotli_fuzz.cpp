// Fuzzes the Brotli decoder; where the reference decoder accepts the input within the same
// limit, ours must produce the same bytes.
#include <brotli/decode.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "brotli/brotli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int64_t limit = 1 << 18;
    brotli::Decoded d = brotli::decode({data, size}, limit, flate::heap_allocator());
    if (d.len > limit) std::abort();
    static std::vector<uint8_t> ref(limit);
    size_t ref_len = ref.size();
    if (BrotliDecoderDecompress(size, data, &ref_len, ref.data()) ==
        BROTLI_DECODER_RESULT_SUCCESS) {
        if (d.error != brotli::Brotli_Error::None || d.len != int64_t(ref_len) ||
            (ref_len > 0 && std::memcmp(d.data, ref.data(), ref_len) != 0))
            std::abort();
    }
    flate::free_bytes(flate::heap_allocator(), d.data, size_t(d.len));
    return 0;
}
