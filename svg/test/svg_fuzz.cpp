// Hostile documents through the whole renderer at a small fixed size: no crash, no unbounded
// memory or time.
#include <cstddef>
#include <cstdint>

#include "svg/svg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    svg::Render_Options o;
    o.width = 64;
    o.height = 64;
    svg::Render_Result r;
    base::Allocator heap = base::heap_allocator();
    if (svg::render({data, size}, o, heap, &r))
        base::mem_free(heap, r.pixels, size_t(r.width * r.height * 4));
    return 0;
}
