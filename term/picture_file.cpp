// The in-process picture decoder: the picture library's decoder writing straight into the
// terminal's allocator. Tests: term/test/pictures_test.cpp.
#include "term/picture_file.h"

#include "base/arena.h"
#include "image/image.h"

namespace term {

bool picture_file_decode(std::span<const uint8_t> file, const base::Allocator& alloc,
                         uint8_t** rgba, int64_t* width, int64_t* height) {
    flate::Allocator into;
    into.state = const_cast<base::Allocator*>(&alloc);
    into.resize = [](void* state, void* old, size_t old_size, size_t new_size) -> void* {
        const auto& a = *static_cast<const base::Allocator*>(state);
        if (new_size == 0) {
            base::mem_free(a, old, old_size);
            return nullptr;
        }
        return base::mem_resize(a, old, old_size, new_size);
    };
    base::Arena& scratch = base::scratch();
    bool was_empty = scratch.used == 0; // the decoder's intermediates go there
    image::Decoded_Image img;
    bool ok = image::decode(file, into, img);
    if (was_empty) base::arena_reset(scratch);
    if (!ok) return false;
    *rgba = img.pixels;
    *width = img.width;
    *height = img.height;
    return true;
}

} // namespace term
