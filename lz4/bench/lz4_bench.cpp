// LZ4 block decoding against liblz4 on the same blocks in one run.
#include <lz4.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "flate/bench/bench_util.h"
#include "flate/test/codec_corpus.h"
#include "lz4/lz4.h"

int main() {
    const int size = 8 << 20;
    for (const auto& s : codec_test::corpus(size, 3)) {
        std::vector<char> c(LZ4_compressBound(size));
        int n = LZ4_compress_default(reinterpret_cast<const char*>(s.bytes.data()), c.data(), size,
                                     int(c.size()));
        double ours = codec_bench::time_per_call([&] {
            lz4::Decoded d = lz4::decompress_alloc(
                {reinterpret_cast<uint8_t*>(c.data()), size_t(n)}, size, base::heap_allocator());
            if (d) base::array_free(*d);
        });
        // Both sides decode into a new buffer per call, as the block reader must.
        double ref = codec_bench::time_per_call([&] {
            char* dst = static_cast<char*>(std::malloc(size_t(size)));
            LZ4_decompress_safe(c.data(), dst, n, size);
            std::free(dst);
        });
        char label[64];
        std::snprintf(label, sizeof label, "lz4 decode %s (ratio %.2f)", s.name.c_str(),
                      double(size) / n);
        codec_bench::report(label, size, ours, "liblz4", ref);
    }
    return 0;
}
