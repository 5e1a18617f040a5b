// Fuzzes the BMP decoder directly, then through the decoding entry when the input sniffs as it.
#include <cstdint>
#include <cstdlib>

#include "base/arena.h"
#include "image/decoders.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    const base::Allocator heap = base::heap_allocator();
    if (image::Image_Result r = image::bmp_decode(in, heap)) image::decoded_image_free(*r);
    if (image::Image_Result r = image::decode(in, heap)) image::decoded_image_free(*r);
    base::arena_reset(base::scratch());
    return 0;
}
