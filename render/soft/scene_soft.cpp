// A scene item through its CPU twin (see scene_soft.h).
#include "render/soft/scene_soft.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "render/soft/renderer.h"

namespace render {

namespace {

struct Sample {
    float c[4];
};

} // namespace

void scene_soft_draw(Renderer& r, const Soft_UI& ui, const UI_Cmd& cmd, const Pixel_Block& block,
                     const Program_Slot& program, const UI_Item& it, const Pixel_Target& target,
                     const Pixel_Rect& rect) {
    if (!program.scene_soft) return;
    const UI_Vertex* q = &ui.verts[it.first];
    auto edge = [](float v) { return (int64_t)std::ceil(v - 0.5f); };
    Pixel_Rect area{edge(q[0].pos.x), edge(q[0].pos.y), edge(q[2].pos.x), edge(q[2].pos.y)};
    area = rect_intersect(area, rect);
    if (rect_empty(area)) return;

    UI_Vec4 values[scene_block_max];
    std::memset(values, 0, sizeof values);
    if (block.scene_count <= scene_block_max && block.scene_first >= 1 &&
        block.scene_first - 1 + (int64_t)block.scene_count <= ui.scene_data.len)
        std::memcpy(values, &ui.scene_data[block.scene_first - 1],
                    block.scene_count * sizeof(UI_Vec4));
    Soft_Texture* images[scene_image_count] = {};
    scene_images_of(r, images);
    const bool full = r.scene_images.full_quality.load();
    const Scene_Env env{values, images};
    auto shade = [&](float x, float y, float out[4]) {
        Scene_In in = fx_in_at(block, x, y);
        program.scene_soft(in, env, out);
    };
    auto put = [&](int64_t x, int64_t y, const float c[4]) {
        uint32_t* px = target_at(target, x, y);
        *px = blend_full(cmd.blend, Color4{c[0], c[1], c[2], c[3]}, *px);
    };

    const float rx = block.region[0], ry = block.region[1];
    const int64_t n = scene_spacing(block.region[2], block.region[3], full);
    if (n < 2) {
        for (int64_t y = area.y0; y < area.y1; ++y)
            for (int64_t x = area.x0; x < area.x1; ++x) {
                float c[4];
                shade((float)x + 0.5f, (float)y + 0.5f, c);
                put(x, y, c);
            }
        return;
    }
    // Grid points at whole multiples of n from the region's top left; two rows of samples, one
    // column beyond each end, each pixel the bilinear mix of the four around its centre.
    const float s = (float)n;
    auto cell = [&](float v) { return (int64_t)std::floor(v / s); };
    const int64_t i0 = cell((float)area.x0 + 0.5f - rx), i1 = cell((float)area.x1 - 0.5f - rx) + 1;
    const int64_t columns = i1 - i0 + 1;
    thread_local std::vector<Sample> rows;
    rows.resize((size_t)(2 * columns));
    Sample* row[2] = {rows.data(), rows.data() + columns};
    int64_t loaded[2] = {INT64_MIN, INT64_MIN}; // the grid row each buffer holds
    thread_local std::vector<Sample> mixed;
    mixed.resize((size_t)(area.x1 - area.x0));
    // Each pixel column's grid cell and place in it, the same on every row.
    struct Column {
        int64_t i;
        float f;
    };
    thread_local std::vector<Column> at;
    at.resize((size_t)(area.x1 - area.x0));
    for (int64_t x = area.x0; x < area.x1; ++x) {
        const float gx = ((float)x + 0.5f - rx) / s;
        const int64_t i = (int64_t)std::floor(gx);
        at[(size_t)(x - area.x0)] = {i - i0, gx - (float)i};
    }
    auto load = [&](int k, int64_t j) {
        if (loaded[k] == j) return;
        for (int64_t i = i0; i <= i1; ++i)
            shade(rx + (float)i * s, ry + (float)j * s, row[k][i - i0].c);
        loaded[k] = j;
    };
    for (int64_t y = area.y0; y < area.y1; ++y) {
        const float gy = ((float)y + 0.5f - ry) / s;
        const int64_t j = (int64_t)std::floor(gy);
        const float fy = gy - (float)j;
        // Keep the lower row of the last pair when the grid moves on by one.
        if (loaded[1] == j && loaded[0] != j) {
            std::swap(row[0], row[1]);
            std::swap(loaded[0], loaded[1]);
        }
        load(0, j);
        load(1, j + 1);
        // The row's mixed colours first, then blended onto the target as one row (the Normal
        // blend's row form gives blend_full's results).
        for (int64_t x = area.x0; x < area.x1; ++x) {
            const int64_t i = at[(size_t)(x - area.x0)].i;
            const float fx = at[(size_t)(x - area.x0)].f;
            const Sample &a = row[0][i], &b = row[0][i + 1];
            const Sample &c = row[1][i], &d = row[1][i + 1];
            float* out = mixed[x - area.x0].c;
            for (int k = 0; k < 4; ++k) {
                float top = a.c[k] + (b.c[k] - a.c[k]) * fx;
                float bottom = c.c[k] + (d.c[k] - c.c[k]) * fx;
                out[k] = top + (bottom - top) * fy;
            }
        }
        if (cmd.blend == (uint8_t)Blend::Normal) {
            over_row_rgba(target_at(target, area.x0, y), mixed[0].c, area.x1 - area.x0);
        } else {
            for (int64_t x = area.x0; x < area.x1; ++x) put(x, y, mixed[x - area.x0].c);
        }
    }
}

} // namespace render
