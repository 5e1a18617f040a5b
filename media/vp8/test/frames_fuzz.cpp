// libFuzzer target over frame sequences: the input is split into frames, each preceded by two
// length bytes (little-endian), and fed in order to a decoder with the filter worker and to one
// without; both must show the same pictures, whose visible rows lie inside their planes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/vp8/vp8.h"

namespace {

// Key frames that declare more pixels than this are left out, so that each input stays quick.
constexpr int64_t max_fuzz_pixels = 1 << 20;

bool too_large(const uint8_t* f, size_t n) {
    if (n < 10 || (f[0] & 1)) return false;
    const int64_t w = (f[6] | f[7] << 8) & 0x3fff, h = (f[8] | f[9] << 8) & 0x3fff;
    return w * h > max_fuzz_pixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto with = std::make_unique<vp8::Decoder>(), without = std::make_unique<vp8::Decoder>();
    vp8::init(*with, base::heap_allocator());
    vp8::init(*without, base::heap_allocator());
    without->worker_allowed = false;
    size_t at = 0;
    while (size - at >= 2) {
        size_t len = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if (len > size - at) len = size - at;
        const std::span<const uint8_t> frame(data + at, len);
        at += len;
        if (too_large(frame.data(), len)) continue;
        vp8::Picture_View a, b;
        const bool shown = vp8::decode(*with, frame, a);
        if (shown != vp8::decode(*without, frame, b)) std::abort();
        if (!shown) continue;
        if (a.width != b.width || a.height != b.height) std::abort();
        const int64_t cw = (a.width + 1) / 2, ch = (a.height + 1) / 2;
        for (int64_t r = 0; r < a.height; ++r)
            if (std::memcmp(a.y.data() + r * a.y_stride, b.y.data() + r * b.y_stride,
                            size_t(a.width)))
                std::abort();
        for (int64_t r = 0; r < ch; ++r)
            if (std::memcmp(a.u.data() + r * a.uv_stride, b.u.data() + r * b.uv_stride,
                            size_t(cw)) ||
                std::memcmp(a.v.data() + r * a.uv_stride, b.v.data() + r * b.uv_stride, size_t(cw)))
                std::abort();
    }
    vp8::destroy(*with);
    vp8::destroy(*without);
    return 0;
}
