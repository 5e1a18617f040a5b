// Brotli decoding against libbrotli on the same streams in one run.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "brotli/brotli.h"
#include "flate/bench/bench_util.h"
#include "flate/test/codec_corpus.h"

int main() {
    const size_t size = 4 << 20;
    for (int quality : {5, 11}) {
        // Quality 11 gets a quarter of the size, 1 MiB instead of 4 MiB, as its compression is far
        // slower.
        for (const auto& s : codec_test::corpus(quality == 11 ? size / 4 : size, 4)) {
            const std::vector<uint8_t>& in = s.bytes;
            std::vector<uint8_t> c(BrotliEncoderMaxCompressedSize(in.size()));
            // Goes in as the capacity of c and comes back as the compressed length; c itself keeps
            // its full size, so the decoders are given n and not c.size().
            size_t n = c.size();
            BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, in.size(), in.data(), &n,
                                  c.data());
            // A figure only counts for a decoder that gives the input back.
            brotli::Decoded check =
                brotli::decode({c.data(), n}, int64_t(in.size()), base::heap_allocator());
            bool same = check && size_t(check->len) == in.size() &&
                        std::equal(in.begin(), in.end(), check->data);
            // Freed only after the comparison above has read it, and before the mismatch exit, so
            // both outcomes release it.
            if (check) base::array_free(*check);
            if (!same) {
                std::fprintf(stderr, "brotli q%d %s: decoded bytes differ from the input\n",
                             quality, s.name.c_str());
                return 1;
            }
            // Allocation and release are inside the timed call, matching the malloc and free on
            // the libbrotli side.
            double ours = codec_bench::time_per_call([&] {
                brotli::Decoded d =
                    brotli::decode({c.data(), n}, int64_t(in.size()), base::heap_allocator());
                if (d) base::array_free(*d);
            });
            // Both sides decode into a new buffer per call.
            double ref = codec_bench::time_per_call([&] {
                // Set anew in each call, because the decoder overwrites it with the decoded
                // length.
                size_t m = in.size();
                auto* dst = static_cast<uint8_t*>(std::malloc(m));
                BrotliDecoderDecompress(n, c.data(), &m, dst);
                std::free(dst);
            });
            char label[64];
            // The ratio is input over compressed size, so 4 MiB packed into 1 MiB shows 4.00. A
            // long name is cut to fit the label.
            std::snprintf(label, sizeof label, "brotli q%d %s (ratio %.2f)", quality,
                          s.name.c_str(), double(in.size()) / double(n));
            codec_bench::report(label, double(in.size()), ours, "libbrotli", ref);
        }
    }
    return 0;
}
