// Hostile filter chains: the input becomes the content of a filter element applied to a shape.
#include <cstddef>
#include <cstdint>
#include <string>

#include "svg/svg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string doc =
        "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'><filter id='f'>";
    doc.append(reinterpret_cast<const char*>(data), size);
    doc += "</filter><rect x='4' y='4' width='20' height='20' fill='teal' filter='url(#f)'/></svg>";
    svg::Render_Options o;
    svg::Render_Result r;
    base::Allocator heap = base::heap_allocator();
    if (svg::render({reinterpret_cast<const uint8_t*>(doc.data()), doc.size()}, o, heap, &r))
        base::mem_free(heap, r.pixels, size_t(r.width * r.height * 4));
    return 0;
}
