// Pixel buffers of decoded pictures. Covered by image/test/image_test.cpp.
#include "image/core/picture.h"

namespace image {

base::Result<base::Array<uint8_t>, base::Decode_Error> picture_alloc(int64_t w, int64_t h,
                                                                     const base::Allocator& alloc) {
    base::Array<uint8_t> px{};
    px.alloc = alloc;
    if (!base::array_extend(px, 4 * w * h)) return base::decode_fail(base::Decode_Error::No_Memory);
    return px;
}

void decoded_image_free(Decoded_Image& img) {
    base::array_free(img.pixels);
    img = Decoded_Image();
}

} // namespace image
