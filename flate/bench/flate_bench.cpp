// Inflate against zlib and libdeflate (its zlib decoder, which also checks the Adler-32, and its
// raw decoder on the same bytes ours reads), and deflate speed and size against zlib, on the
// same generated data in one run.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "base/arena.h"
#include "flate/bench/bench_util.h"
#include "flate/deflate.h"
#include "flate/inflate.h"
#include "flate/test/codec_corpus.h"

using Bytes = std::vector<uint8_t>;
using codec_bench::report;
using codec_bench::time_per_call;

static Bytes zlib_compress_level(const Bytes& in, int level) {
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    compress2(out.data(), &n, in.data(), uLong(in.size()), level);
    out.resize(n);
    return out;
}

int main() {
    const size_t size = 8 << 20;
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    std::printf("inflate (zlib level 6 streams, %zu MiB each)\n", size >> 20);
    double sum_ours = 0, sum_zlib = 0;
    for (const auto& s : codec_test::corpus(size, 5)) {
        if (s.name == "zeros") continue;
        Bytes z = zlib_compress_level(s.bytes, 6);
        Bytes out(size);
        base::Array<uint8_t> buf{};
        base::array_reserve(buf, int64_t(size) + 1024);
        double ours = time_per_call([&] {
            buf.len = 0;
            (void)flate::inflate_raw_into({z.data() + 2, z.size() - 2}, buf, int64_t(size));
        });
        double zl = time_per_call([&] {
            uLongf n = out.size();
            uncompress(out.data(), &n, z.data(), uLong(z.size()));
        });
        double ldt = time_per_call([&] {
            size_t n = 0;
            libdeflate_zlib_decompress(ld, z.data(), z.size(), out.data(), out.size(), &n);
        });
        // The same raw DEFLATE data ours is given, without the zlib frame's Adler-32 check.
        double ldr = time_per_call([&] {
            size_t n = 0;
            libdeflate_deflate_decompress(ld, z.data() + 2, z.size() - 6, out.data(), out.size(),
                                          &n);
        });
        base::array_free(buf);
        char label[64];
        std::snprintf(label, sizeof label, "inflate %s (ratio %.2f)", s.name.c_str(),
                      double(size) / z.size());
        report(label, double(size), ours, "zlib", zl);
        report("", double(size), ours, "libdeflate", ldt);
        report("", double(size), ours, "libdeflate raw", ldr);
        sum_ours += ours;
        sum_zlib += zl;
    }
    std::printf("inflate overall: ours/zlib speed %.2f\n\n", sum_zlib / sum_ours);
    libdeflate_free_decompressor(ld);

    std::printf("deflate (1 MiB inputs on one thread; sizes as %% of input)\n");
    for (const auto& s : codec_test::corpus(1 << 20, 6)) {
        const Bytes& in = s.bytes;
        size_t ours_size = 0;
        double ours = time_per_call([&] {
            flate::Deflated z = flate::zlib_compress(in, base::heap_allocator());
            ours_size = z ? size_t(z->len) : 0;
            if (z) base::array_free(*z);
            base::arena_reset(base::scratch());
        });
        for (int level : {1, 6}) {
            size_t zsize = 0;
            double zl = time_per_call([&] { zsize = zlib_compress_level(in, level).size(); });
            char label[64], ref[32];
            std::snprintf(label, sizeof label, "deflate %s size %.1f%%", s.name.c_str(),
                          100.0 * ours_size / in.size());
            std::snprintf(ref, sizeof ref, "zlib-%d %.1f%%", level, 100.0 * zsize / in.size());
            report(label, double(in.size()), ours, ref, zl);
        }
    }
    Bytes big = codec_test::sample("text", 32 << 20, 9);
    double par = time_per_call([&] {
        flate::Deflated z = flate::zlib_compress(big, base::heap_allocator());
        if (z) base::array_free(*z);
        base::arena_reset(base::scratch());
    });
    double zl1 = time_per_call([&] { zlib_compress_level(big, 1); });
    std::printf("\nparallel zlib compression, 32 MiB text on %d CPUs\n", flate::usable_cpus());
    report("deflate text 32 MiB (parallel)", double(big.size()), par, "zlib-1", zl1);
    return 0;
}
