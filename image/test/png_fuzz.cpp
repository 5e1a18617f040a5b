// Fuzzes the PNG decoder directly and through the decoding entry, with libpng as the reference:
// where both decode a file, the RGBA pixels must agree. Only files that libpng's RGBA output
// gives unchanged are compared: at most 8 bits per sample (16-bit samples are taken as linear
// there and converted) and no colour-space chunk (gAMA, cHRM, iCCP, sRGB, sBIT), which libpng
// applies and the decoder ignores.
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/arena.h"
#include "image/decoders.h"
#include "image/image.h"

namespace {

bool comparable(const uint8_t* d, size_t n) {
    if (n < 33 || d[24] > 8) return false;
    for (const char* type : {"gAMA", "cHRM", "iCCP", "sRGB", "sBIT"})
        if (memmem(d, n, type, 4)) return false;
    return true;
}

void compare_with_libpng(const uint8_t* data, size_t size, const image::Decoded_Image& ours) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data, size)) return;
    img.format = PNG_FORMAT_RGBA;
    if (int64_t(img.width) != ours.width || int64_t(img.height) != ours.height) {
        png_image_free(&img);
        std::abort();
    }
    std::vector<uint8_t> ref(PNG_IMAGE_SIZE(img));
    if (png_image_finish_read(&img, nullptr, ref.data(), 0, nullptr) &&
        std::memcmp(ref.data(), ours.pixels.data, ref.size()) != 0)
        std::abort();
    png_image_free(&img);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    const base::Allocator heap = base::heap_allocator();
    if (image::Picture_Result pic = image::png_decode(in)) {
        if (image::Image_Result r = image::png_decode_rgba(*pic, heap)) {
            if (comparable(data, size)) compare_with_libpng(data, size, *r);
            image::decoded_image_free(*r);
        }
    }
    // The size the header gives is the size decoding gives.
    int64_t w = 0, h = 0;
    const bool said = image::picture_size(in, &w, &h);
    if (image::Image_Result r = image::decode(in, heap)) {
        if (!said || w != r->width || h != r->height) std::abort();
        image::decoded_image_free(*r);
    }
    base::arena_reset(base::scratch());
    return 0;
}
