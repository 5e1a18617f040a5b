// Fuzzes the WebP decoder (container, lossless, lossy, alpha).
#include <cstdint>

#include "image/webp/webp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    image::Decoded_Image img;
    flate::Allocator heap = flate::heap_allocator();
    if (image::webp_decode({data, size}, heap, img)) image::decoded_image_free(img, heap);
    return 0;
}
