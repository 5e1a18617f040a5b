// The in-process picture decoder: the picture library's decoder writing straight into the
// terminal's allocator. Tests: term/test/pictures_test.cpp.
#include "term/session/picture_file.h"

#include "base/arena.h"
#include "image/image.h"
#include "term/pictures.h"

namespace term {

bool picture_file_decode(std::span<const uint8_t> file, const base::Allocator& alloc,
                         uint8_t** rgba, int64_t* width, int64_t* height) {
    // A picture larger than the protocols accept is refused on its header's word, before any
    // pixel memory is taken for it.
    int64_t w = 0, h = 0;
    if (image::picture_size(file, &w, &h) &&
        (w > decoded_side_max || h > decoded_side_max || w * h > decoded_pixels_max))
        return false;
    base::Arena& scratch = base::scratch();
    bool was_empty = scratch.used == 0; // the decoder's intermediates go there
    image::Image_Result r = image::decode(file, alloc);
    if (was_empty) base::arena_reset(scratch);
    if (!r) return false;
    image::Decoded_Image& img = r.value();
    base::array_shrink(img.pixels); // freed later at width * height * 4 bytes
    *rgba = img.pixels.data;
    *width = img.width;
    *height = img.height;
    return true;
}

} // namespace term
