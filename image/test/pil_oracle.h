// PIL (Debian's python3-pil) as a reference for the GIF and BMP fuzz targets, used when their
// seeds are replayed in the test build (one Python run per input is too slow for fuzzing).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/core/picture.h"

namespace pil_oracle {

#if defined(KIVO_TEST_BUILD)
constexpr bool enabled = true;
#else
constexpr bool enabled = false;
#endif

// PIL's first frame as RGBA; false when PIL refuses the input.
inline bool decode(const uint8_t* data, size_t size, int64_t& w, int64_t& h,
                   std::vector<uint8_t>& rgba) {
#if defined(KIVO_SOURCE_DIR)
    const std::string base = "/tmp/kivo-pil-" + std::to_string(getpid());
    {
        std::ofstream(base + ".in", std::ios::binary)
            .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    std::remove((base + ".out").c_str());
    const std::string cmd = "/usr/bin/python3 " KIVO_SOURCE_DIR "/image/test/pil_oracle.py " +
                            base + ".in " + base + ".out";
    if (std::system(cmd.c_str()) != 0) return false;
    std::ifstream in(base + ".out", std::ios::binary);
    std::vector<uint8_t> out((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    std::remove((base + ".in").c_str());
    std::remove((base + ".out").c_str());
    size_t nl = 0;
    while (nl < out.size() && out[nl] != '\n') ++nl;
    if (nl == out.size()) return false;
    if (std::sscanf(reinterpret_cast<const char*>(out.data()), "%ld %ld", &w, &h) != 2)
        return false;
    rgba.assign(out.begin() + long(nl) + 1, out.end());
    return rgba.size() == size_t(4 * w * h);
#else
    return false;
#endif
}

// Where PIL decodes the input too, the pictures agree within tolerance per channel. The colour
// of a pixel transparent in both does not count (PIL keeps its palette colour), nor, with
// gif_rules, any pixel the decoder leaves transparent (a GIF's pixels that the frame does not
// cover or whose index lies outside the colour table, which PIL paints) or a picture whose
// size differs (PIL grows a GIF's screen to a frame that passes it; the decoder clips).
inline void check(const uint8_t* data, size_t size, const image::Decoded_Image& ours, int tolerance,
                  bool gif_rules = false) {
    int64_t w = 0, h = 0;
    std::vector<uint8_t> ref;
    if (!decode(data, size, w, h, ref)) return;
    if ((w != ours.width || h != ours.height) && gif_rules) return;
    if (w != ours.width || h != ours.height) {
        std::fprintf(stderr, "PIL gives %ld x %ld, the decoder %ld x %ld\n", long(w), long(h),
                     long(ours.width), long(ours.height));
        std::abort();
    }
    const uint8_t* px = ours.pixels.data;
    for (size_t i = 0; i < ref.size(); i += 4) {
        if (px[i + 3] == 0 && (ref[i + 3] == 0 || gif_rules)) continue;
        for (size_t k = i; k < i + 4; ++k) {
            const int d = int(ref[k]) - int(px[k]);
            if (d > tolerance || d < -tolerance) {
                std::fprintf(stderr, "PIL differs at pixel %zu: %d %d %d %d against %d %d %d %d\n",
                             i / 4, ref[i], ref[i + 1], ref[i + 2], ref[i + 3], px[i], px[i + 1],
                             px[i + 2], px[i + 3]);
                std::abort();
            }
        }
    }
}

} // namespace pil_oracle
