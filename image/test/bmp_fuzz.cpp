// Fuzzes the BMP decoder directly, then through the decoding entry when the input sniffs as it.
// When the seeds are replayed in the test build, PIL is the reference: where it decodes an input
// too, the pictures agree (but for run-length files, whose pixels that no run writes PIL fills
// with the first palette colour and the decoder leaves transparent).
#include <cstdint>
#include <cstdlib>

#include "base/arena.h"
#include "image/decoders.h"
#include "image/image.h"
#include "image/test/pil_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    const base::Allocator heap = base::heap_allocator();
    if (image::Image_Result r = image::bmp_decode(in, heap)) {
        // 16-bit channels of fewer than 8 bits are widened with rounding that may differ by 1.
        const bool rle = size >= 34 && (data[30] == 1 || data[30] == 2);
        if (pil_oracle::enabled && !rle) pil_oracle::check(data, size, *r, 1);
        image::decoded_image_free(*r);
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
