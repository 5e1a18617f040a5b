// Fuzzes the WebP decoder (container, lossless, lossy, alpha) with libwebp as the reference:
// where libwebp decodes the image chunk, ours must decode it to the same pixels (lossless ARGB)
// or the same Y, U and V planes (lossy).
#include <webp/decode.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "image/webp/vp8l.h"
#include "image/webp/webp.h"

// libwebp's choice of processor-specific code: left empty, it takes its portable C forms, whose
// inverse transform computes in 32-bit integers as ours does. Its SSE2 transform works in 16-bit
// lanes, which wrap where a damaged stream's coefficients pass what any encoder writes, and
// then disagrees with its own C form.
extern "C" {
typedef int (*VP8CPUInfo)(int feature);
extern VP8CPUInfo VP8GetCPUInfo;
}

namespace {

// Pictures the reference decodes in full are kept small, so that each input stays quick.
constexpr int64_t max_compared_pixels = 1 << 20;

// The payload of the first VP8 or VP8L chunk with data, as the container walk finds it.
std::span<const uint8_t> image_chunk(const uint8_t* d, size_t n, bool& lossless) {
    for (size_t at = 12; n >= 20 && at + 8 <= n;) {
        const uint32_t size = base::load_le32(d + at + 4);
        if (size > n - at - 8) break;
        if (size > 0 &&
            (std::memcmp(d + at, "VP8 ", 4) == 0 || std::memcmp(d + at, "VP8L", 4) == 0)) {
            lossless = d[at + 3] == 'L';
            return {d + at + 8, size};
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// The chunk alone in a minimal RIFF container, as libwebp takes it.
std::vector<uint8_t> riff(std::span<const uint8_t> payload, bool lossless) {
    const uint32_t n = uint32_t(payload.size());
    std::vector<uint8_t> f(20 + n + (n & 1));
    std::memcpy(f.data(), "RIFF", 4);
    base::store_le32(&f[4], uint32_t(f.size() - 8));
    std::memcpy(&f[8], lossless ? "WEBPVP8L" : "WEBPVP8 ", 8);
    base::store_le32(&f[16], n);
    std::memcpy(&f[20], payload.data(), n);
    return f;
}

void compare_lossy(std::span<const uint8_t> payload) {
    std::vector<uint8_t> file = riff(payload, false);
    int w = 0, h = 0;
    if (!WebPGetInfo(file.data(), file.size(), &w, &h) || int64_t(w) * h > max_compared_pixels)
        return;
    uint8_t *u = nullptr, *v = nullptr;
    int stride = 0, uv_stride = 0;
    uint8_t* y = WebPDecodeYUV(file.data(), file.size(), &w, &h, &u, &v, &stride, &uv_stride);
    if (!y) return;
    auto ours = image::decode_lossy(payload, base::heap_allocator());
    if (!ours || ours->width != w || ours->height != h) std::abort();
    // Past what encoders write, the reference's own transforms overflow in places where ours
    // computes exactly, and it fills in unsent segment values its own way: nothing to compare.
    if (ours->beyond_encoders) {
        image::lossy_image_destroy(*ours);
        WebPFree(y);
        return;
    }
    for (int r = 0; r < h; ++r)
        if (std::memcmp(ours->y + r * ours->y_stride, y + r * stride, size_t(w)) != 0) std::abort();
    for (int r = 0; r < (h + 1) / 2; ++r) {
        const size_t cw = size_t(w + 1) / 2;
        if (std::memcmp(ours->u + r * ours->uv_stride, u + r * uv_stride, cw) != 0 ||
            std::memcmp(ours->v + r * ours->uv_stride, v + r * uv_stride, cw) != 0)
            std::abort();
    }
    image::lossy_image_destroy(*ours);
    WebPFree(y);
}

void compare_lossless(std::span<const uint8_t> payload) {
    std::vector<uint8_t> file = riff(payload, true);
    int w = 0, h = 0;
    if (!WebPGetInfo(file.data(), file.size(), &w, &h) || int64_t(w) * h > max_compared_pixels)
        return;
    uint8_t* argb = WebPDecodeBGRA(file.data(), file.size(), &w, &h);
    if (!argb) return;
    bool refused = false;
    auto ours = image::vp8l::decode_lossless_noting(payload, base::heap_allocator(), &refused);
    // A stream whose last codes lie in the zero bits past its end decodes in libwebp, which
    // reads a few bytes ahead; this decoder holds such a stream cut short. A simple code naming
    // a symbol past its alphabet breaks the stream here; libwebp leaves the symbol out.
    if (!ours && (ours.error() == base::Decode_Error::Truncated || refused)) {
        WebPFree(argb);
        return;
    }
    if (!ours || ours->width != w || ours->height != h) std::abort();
    // BGRA bytes are the little-endian ARGB words.
    if (std::memcmp(ours->argb.data, argb, size_t(4) * w * h) != 0) std::abort();
    base::array_free(ours->argb);
    WebPFree(argb);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VP8GetCPUInfo = nullptr; // before libwebp's first decode sets up its code
    if (image::Image_Result r = image::webp_decode({data, size}, base::heap_allocator()))
        image::decoded_image_free(*r);
    bool lossless = false;
    std::span<const uint8_t> chunk = image_chunk(data, size, lossless);
    if (chunk.empty()) return 0;
    if (lossless) compare_lossless(chunk);
    else compare_lossy(chunk);
    return 0;
}
