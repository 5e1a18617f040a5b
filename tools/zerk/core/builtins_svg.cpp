// svg_to_png: an SVG picture drawn at a size (the height in proportion when not given), made
// straight-alpha, encoded as a PNG and written whole or not at all. Handler declared in
// handlers.h; covered by tools/zerk/core/test/builtins_test.cpp.
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "image/image.h"
#include "svg/svg.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/files.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"

namespace zerk_core {
namespace {

// Largest side of a picture svg_to_png draws.
constexpr int64_t k_max_png_side = 8192;

} // namespace

Value b_svg_to_png(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "svg_to_png", n, 3, 4)) return k_nil;
    // Both texts are checked, the later message winning, and the width before either counts.
    bool texts = need_text(vm, "svg_to_png", args[0]);
    texts = need_text(vm, "svg_to_png", args[1]) && texts;
    if (!need_whole(vm, "svg_to_png", args[2]) || !texts) return k_nil;
    int64_t width = int_of(args[2]), height = 0;
    if (n == 4 && args[3] != k_nil) {
        if (!need_whole(vm, "svg_to_png", args[3])) return k_nil;
        height = int_of(args[3]);
    }
    auto size_error = [&] {
        set_err(vm, "svg_to_png: the size is 1 to 8192 pixels, not %d x %d", {width, height});
        return k_nil;
    };
    if (width < 1 || width > k_max_png_side || height < 0 || height > k_max_png_side)
        return size_error();
    std::string_view text = text_view(args[0]);
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (height == 0) {
        double w, h;
        if (!svg::root_units(bytes, &w, &h) || !(w > 0)) {
            set_err(
                vm,
                "svg_to_png: the picture has no size or viewBox to keep in proportion: give the height");
            return k_nil;
        }
        // The message names the height worked out, however far past the limit; only what no
        // whole number holds (and NaN) is capped.
        double worked = double(width) * h / w + 0.5;
        if (worked < 1) height = 1;
        else if (worked < 9.0e18) height = int64_t(worked);
        else height = INT64_MAX;
        if (height > k_max_png_side) return size_error();
    }
    svg::Render_Options o;
    o.width = width;
    o.height = height;
    svg::Render_Result r;
    base::Allocator heap = base::heap_allocator();
    if (!svg::render(bytes, o, heap, &r)) {
        set_err(vm, "svg_to_png: the picture can't be drawn (not SVG, or broken)");
        return k_nil;
    }
    size_t count = size_t(r.width * r.height);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = r.pixels + i * 4;
        unsigned a = p[3];
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
    auto png = image::png_encode_rgba({r.pixels, count * 4}, r.width, r.height, heap);
    base::mem_free(heap, r.pixels, count * 4);
    if (!png) {
        set_err(vm, "svg_to_png: the picture can't be drawn (not SVG, or broken)");
        return k_nil;
    }
    std::string path(text_view(args[1]));
    std::string_view png_bytes(reinterpret_cast<const char*>(png->data), size_t(png->len));
    bool ok = bool(base::write_file_atomic(path, png_bytes, script_write(path, false)));
    base::array_free(*png);
    if (!ok) set_err(vm, "svg_to_png: can't write %s", {path});
    return k_nil;
}

} // namespace zerk_core
