// Fuzzes the WebP decoder (container, lossless, lossy, alpha).
#include <cstdint>

#include "image/webp/webp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (image::Image_Result r = image::webp_decode({data, size}, base::heap_allocator()))
        image::decoded_image_free(*r);
    return 0;
}
