// Scene values in the draw list and the CPU side of the scene prelude (see scene_fx.h).
#include "render/ui/scene_fx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace render {

UI_Vec4 scn_v(const Scene_Env& env, float k) {
    if (!env.block) return UI_Vec4{{0, 0, 0, 0}};
    // NaN fails the comparison, and min runs before the cast, so the cast never meets a value int
    // cannot hold: 300 gives 255, -3 gives 0.
    int i = k >= 0 ? (int)std::min(k, 255.0f) : 0; // NaN as 0
    return env.block[i];
}

float scn_linear(float c) { return c * (c * (c * 0.305306011f + 0.682171111f) + 0.012522878f); }

bool ui_scene(UI_Batch& b, Pixel_Block block, const UI_Vec4* values, int64_t count,
              std::span<const Fx_Rect> rects) {
    const Program_Slot* s = program_slot(block.slot);
    if (!s || !s->scene || count < 0) return false;
    if (count == 0 || !values) { // no values: the block reads as zeros
        block.scene_first = block.scene_count = 0;
        return ui_pixel(b, block, rects);
    }
    // The length to fall back to when ui_pixel refuses the draw.
    const int64_t before = b.scene_data.len;
    bool shared = false;
    if (b.blocks.len > 0) {
        const Pixel_Block& last = b.blocks[b.blocks.len - 1];
        // scene_first is 1-based and 0 means no values; the range test keeps the memcmp below
        // inside scene_data.
        if (last.scene_first >= 1 && last.scene_count == (uint32_t)count &&
            (int64_t)last.scene_first - 1 + count <= b.scene_data.len) {
            const UI_Vec4* have = &b.scene_data[last.scene_first - 1];
            shared =
                have == values || std::memcmp(have, values, (size_t)count * sizeof(UI_Vec4)) == 0;
            if (shared) block.scene_first = last.scene_first;
        }
    }
    if (!shared) {
        if (!base::array_append(b.scene_data, values, count)) return false;
        // With 3 values already stored the new run starts at 4.
        block.scene_first = (uint32_t)before + 1;
    }
    block.scene_count = (uint32_t)count;
    if (ui_pixel(b, block, rects)) return true;
    // Takes back values just appended; after sharing, the length is unchanged anyway.
    b.scene_data.len = before;
    return false;
}

int64_t scene_spacing(float width, float height, bool full_quality) {
    // The negated tests send NaN sizes here as well.
    if (full_quality || !(width > 0) || !(height > 0)) return 1;
    // 1000 x 600 gives sqrt(2), rounded up to 2.
    double n = std::ceil(std::sqrt((double)width * (double)height / 300000.0));
    if (n < 2) return 1;
    return (int64_t)std::min(n, 8.0);
}

} // namespace render
