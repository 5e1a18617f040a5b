// Fuzzes the PNG decoder directly, then through the decoding entry when the input sniffs as it.
#include <cstdint>
#include <cstdlib>

#include "base/arena.h"
#include "image/decoders.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    image::Decoded_Image img;
    flate::Allocator heap = flate::heap_allocator();
    image::Picture pic;
    if (image::png_decode(in, pic) && image::png_decode_rgba(pic, heap, img))
        image::decoded_image_free(img, heap);
    if (image::decode(in, heap, img)) image::decoded_image_free(img, heap);
    base::arena_reset(base::scratch());
    return 0;
}
