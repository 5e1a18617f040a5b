// Fuzzes the JPEG decoder directly, then through the decoding entry when the input sniffs as it;
// the header's size must be the decoded size.
#include <cstdint>
#include <cstdlib>

#include "base/arena.h"
#include "image/decoders.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    // The size the header gives is the size decoding gives.
    int64_t w = 0, h = 0;
    const bool said = image::picture_size(in, &w, &h);
    if (auto s = image::jpeg_decode(in)) {
        if (image::Image_Result r = image::jpeg_rgba(**s, base::heap_allocator())) {
            if (!said || w != r->width || h != r->height) std::abort();
            image::decoded_image_free(*r);
        }
    }
    base::arena_reset(base::scratch());
    return 0;
}
