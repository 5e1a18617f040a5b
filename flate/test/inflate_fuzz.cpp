// Fuzzes inflate with a bounded output; when zlib accepts the input as raw DEFLATE, ours must
// produce the same bytes.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "flate/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int64_t limit = 1 << 18;
    base::Array<uint8_t> z_out{};
    (void)flate::inflate_zlib({data, size}, z_out, limit);
    if (z_out.len > limit) std::abort();
    base::array_free(z_out);

    base::Array<uint8_t> out{};
    const bool ok = bool(flate::inflate_raw_into({data, size}, out, limit));
    if (out.len > limit) std::abort();

    static std::vector<uint8_t> ref(limit);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = uInt(size);
    z.next_out = ref.data();
    z.avail_out = uInt(ref.size());
    int rc = inflate(&z, Z_FINISH);
    if (rc == Z_STREAM_END) {
        if (!ok || out.len != int64_t(z.total_out) ||
            (z.total_out > 0 && std::memcmp(out.data, ref.data(), z.total_out) != 0))
            std::abort();
    }
    inflateEnd(&z);
    base::array_free(out);
    return 0;
}
