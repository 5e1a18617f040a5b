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
    brotli::Decoded d = brotli::decode({data, size}, limit, base::heap_allocator());
    if (d && d->len > limit) std::abort();
    static std::vector<uint8_t> ref(limit);
    size_t ref_len = ref.size();
    if (BrotliDecoderDecompress(size, data, &ref_len, ref.data()) ==
        BROTLI_DECODER_RESULT_SUCCESS) {
        if (!d || d->len != int64_t(ref_len) ||
            (ref_len > 0 && std::memcmp(d->data, ref.data(), ref_len) != 0))
            std::abort();
    }
    if (d) base::array_free(*d);
    return 0;
}
