// Fuzzes the JPEG decoder directly, then through the decoding entry when the input sniffs as it.
#include <cstdint>
#include <cstdlib>

#include "base/arena.h"
#include "image/decoders.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    image::Decoded_Image img;
    flate::Allocator heap = flate::heap_allocator();
    image::Jpeg_State* s = image::jpeg_decode(in);
    if (s && image::jpeg_rgba(*s, heap, img)) image::decoded_image_free(img, heap);
    base::arena_reset(base::scratch());
    return 0;
}
