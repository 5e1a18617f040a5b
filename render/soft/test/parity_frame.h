// One frame for comparing a GPU back end with the CPU renderer: rectangles with whole and
// fractional edges, a rounded rectangle, a shaded triangle, a stroke, a picture at 1:1 and at
// 2x, and distance-field glyphs; and the comparison of a back end's pixels with the CPU's.
// Used by render/vk/test/vk_test.cpp and render/gl/test/gl_test.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "render/soft/renderer.h"
#include "render/ui/ui_draw.h"

namespace render_test {

inline constexpr int64_t parity_width = 160, parity_height = 96;
inline constexpr uint32_t parity_clear = 0xFF202428;

// The picture and the glyph page of the frame, made on a started CPU renderer.
struct Parity_Scene {
    render::Texture* picture = nullptr;
    render::Glyph_Atlas atlas;
    render::Texture* field = nullptr;
};
bool parity_scene_make(render::Renderer& cpu, Parity_Scene& s);
void parity_scene_free(render::Renderer& cpu, Parity_Scene& s);

// The frame: with `mask` every shape is opaque white, which shows where shapes cover pixels.
// With `shaded_only` the shaded triangle alone.
void parity_batch(render::UI_Batch& b, const Parity_Scene& s, bool mask, bool shaded_only = false);

// The CPU renderer's pixels of the frame, and where its shapes lie.
struct Parity_Reference {
    std::vector<uint32_t> want, cover, shaded;
};
Parity_Reference parity_reference(render::Renderer& cpu, const Parity_Scene& s);

// Checks `got` (0xAARRGGBB, top row first) against the reference with GoogleTest expectations:
// the whole-pixel rectangle and the 1:1 picture exact, 2 per channel inside shapes (3 on the
// enlarged picture), 64 on edges, shaded edges within the CPU neighbourhood's colours. `who`
// names the back end in messages. Prints and returns the largest differences.
struct Parity_Worst {
    int inside = 0, edge = 0;
};
Parity_Worst parity_check(const std::vector<uint32_t>& got, const Parity_Reference& ref,
                          const std::string& who);

} // namespace render_test
