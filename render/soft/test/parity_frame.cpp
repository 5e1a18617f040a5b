// The parity frame and its comparison (see parity_frame.h).
#include "render/soft/test/parity_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "render/glyph/glyph_cache.h"
#include "render/soft/soft.h"
#include "render/soft/test/draw_support.h"

using namespace render;

namespace render_test {

namespace {

// Builds one fixed scene, draws it with the CPU renderer as the reference, and judges another
// renderer's pixels against that. A caller makes the scene first, lists its shapes with
// parity_batch for the back end, passes the same scene to parity_reference and hands both results
// to parity_check. The reference holds the picture itself, a white-on-black mask of the shapes and
// a mask of the shaded triangle alone; the masks decide which tolerance a pixel gets. Some shape
// coordinates appear in both parity_batch and parity_check and must change together.
constexpr int64_t W = parity_width, H = parity_height;

// A 10 x 10 picture of coloured cells (premultiplied, some translucent).
std::vector<uint8_t> picture_bytes() {
    std::vector<uint8_t> b(10 * 10 * 4);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            uint8_t* p = &b[(size_t)(y * 10 + x) * 4];
            uint8_t a = (x + y) % 3 == 0 ? 128 : 255;
            // Multiplying by alpha keeps red and green at or below it: x = 9 with a = 128 gives
            // 225 * 128 / 255 = 112.
            p[0] = (uint8_t)(x * 25 * a / 255), p[1] = (uint8_t)(y * 25 * a / 255);
            p[2] = (uint8_t)((x ^ y) * 20 * a / 255), p[3] = a;
        }
    return b;
}

// A distance field of a ring glyph in every channel (0.5 on the outline, range 4 texels).
std::vector<uint8_t> field_bytes(int n) {
    std::vector<uint8_t> b((size_t)(n * n * 4));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Measured from texel centres, so the ring is symmetric: with n = 32, texels 15 and 16
            // lie at -0.5 and +0.5.
            float dx = (float)x + 0.5f - (float)n / 2, dy = (float)y + 0.5f - (float)n / 2;
            float d = std::sqrt(dx * dx + dy * dy);
            // The distance to the nearer of two circles. For n = 32 their radii are 5.76 and
            // 12.16, so sd peaks at 3.2 midway between them.
            float sd = std::min(d - (float)n * 0.18f, (float)n * 0.38f - d); // inside > 0
            // Four texels outside the outline reach 0; at n = 32 the ring's middle reaches at most
            // 0.5 + 3.2 / 8 = 0.9.
            float v = std::clamp(0.5f + sd / 8.0f, 0.0f, 1.0f);
            uint8_t q = (uint8_t)(v * 255 + 0.5f);
            uint8_t* p = &b[(size_t)(y * n + x) * 4];
            p[0] = p[1] = p[2] = p[3] = q;
        }
    return b;
}

} // namespace

// Returns false as soon as a texture can't be made. What was already made stays in the scene and
// is not released here.
bool parity_scene_make(Renderer& cpu, Parity_Scene& scene) {
    scene.picture = texture_create(cpu, 10, 10, 1, format_r8g8b8a8_unorm);
    if (!scene.picture) return false;
    std::vector<uint8_t> pic = picture_bytes();
    texture_upload(cpu, scene.picture, pic.data(), (int64_t)pic.size());
    const int n = 32;
    scene.field = texture_create(cpu, n, n, 1, format_r8g8b8a8_unorm);
    if (!scene.field) return false;
    std::vector<uint8_t> field = field_bytes(n);
    soft_texture_write_rows(scene.field->cpu, 0, 0, n, n, true, field.data(),
                            (int64_t)field.size());
    // The atlas borrows the texture that scene.field owns, so parity_scene_free destroys it once,
    // through field.
    scene.atlas.texture = scene.field;
    scene.atlas.ready = true;
    scene.atlas.kind = 0;
    scene.atlas.distance_range = 4;
    return atlas_add(cpu, &scene.atlas);
}

void parity_scene_free(Renderer& cpu, Parity_Scene& s) {
    texture_destroy(cpu, s.picture);
    texture_destroy(cpu, s.field);
    s.picture = s.field = nullptr;
}

void parity_batch(UI_Batch& b, const Parity_Scene& s, bool mask, bool shaded_only) {
    ui_batch_reset(b, (float)W, (float)H);
    // The mask replaces alpha as well as colour; otherwise the rounded rectangle's 0.8 would keep
    // its interior from reaching 255 and parity_check would take it for an edge.
    auto c = [&](UI_Color k) { return mask ? UI_Color{1, 1, 1, 1} : k; };
    if (shaded_only) {
        // Must stay the same triangle as in the full frame below, because parity_check locates
        // that one's edges from this mask.
        ui_triangle_gradient(b, {96, 4}, {156, 10}, {110, 40}, c({1, 0, 0, 1}), c({0, 1, 0, 1}),
                             c({0, 0, 1, 1}));
        return;
    }
    ui_rect(b, 4, 4, 40, 24, c({0.9f, 0.2f, 0.1f, 1}));                             // whole pixels
    ui_round_rect(b, 46.3f, 4.6f, 90.7f, 30.2f, 7.5f, c({0.1f, 0.5f, 0.9f, 0.8f})); // fan corners
    ui_triangle_gradient(b, {96, 4}, {156, 10}, {110, 40}, c({1, 0, 0, 1}), c({0, 1, 0, 1}),
                         c({0, 0, 1, 1}));
    const Vec2 stroke[] = {{8, 40}, {40, 60}, {70, 44}};
    ui_line(b, stroke, false, 1, 3.0f, c({0.2f, 0.8f, 0.3f, 1}));
    if (mask) {
        // Plain rectangles stand in for the pictures, whose coloured and translucent cells would
        // not give a solid white mask.
        ui_rect(b, 80, 50, 90, 60, {1, 1, 1, 1});
        ui_rect(b, 100, 50, 120, 70, {1, 1, 1, 1});
    } else {
        ui_image_rect(b, s.picture, 80, 50, 90, 60, {0, 0}, {1, 1});   // 1:1
        ui_image_rect(b, s.picture, 100, 50, 120, 70, {0, 0}, {1, 1}); // 2x
    }
    // Quads of 16 pixels every 18, leaving gaps of 2. They remain distance-field glyphs in the
    // mask, so it follows the ring and not the quad.
    for (int i = 0; i < 4; ++i) {
        float x = 8 + (float)i * 18;
        ui_glyph_quad(b, 0, x, 70, x + 16, 86, {0, 0}, {1, 1}, c({0.95f, 0.95f, 0.9f, 1}));
    }
}

Parity_Reference parity_reference(Renderer& cpu, const Parity_Scene& scene) {
    UI_Batch batch, mask_batch, shaded_batch;
    parity_batch(batch, scene, false);
    parity_batch(mask_batch, scene, true);
    parity_batch(shaded_batch, scene, true, true);
    Parity_Reference ref;
    ref.want = draw_frame(cpu, batch, W, H, parity_clear);
    // On black, a white shape's channels read as coverage: 0 untouched, 255 full, anything between
    // partial.
    ref.cover = draw_frame(cpu, mask_batch, W, H, 0xFF000000);
    ref.shaded = draw_frame(cpu, shaded_batch, W, H, 0xFF000000);
    ui_batch_free(batch);
    ui_batch_free(mask_batch);
    ui_batch_free(shaded_batch);
    return ref;
}

Parity_Worst parity_check(const std::vector<uint32_t>& got, const Parity_Reference& ref,
                          const std::string& who) {
    // The loops below index `got` by the reference's size, so a mismatch must stop here. The zeros
    // returned then do not mean agreement.
    if (got.size() != ref.want.size()) {
        ADD_FAILURE() << who << " gave " << got.size() << " pixels";
        return {};
    }
    // The largest difference of the four channels, not their sum: 0xFF202428 against 0xFF22242B
    // gives 3.
    auto channel_diff = [](uint32_t a, uint32_t b) {
        int d = 0;
        for (int k = 0; k < 32; k += 8)
            d = std::max(d, std::abs((int)((a >> k) & 255) - (int)((b >> k) & 255)));
        return d;
    };
    // Bounds are half open, x1 and y1 excluded, in the coordinates parity_batch draws with.
    struct Region {
        const char* name;
        int64_t x0, y0, x1, y1;
    };
    // Exact regions: the whole-pixel rectangle and the picture at its own size.
    const Region exact[] = {{"rectangle", 4, 4, 40, 24}, {"picture 1:1", 80, 50, 90, 60}};
    for (const Region& g : exact) {
        int64_t wrong = 0;
        for (int64_t y = g.y0; y < g.y1; ++y)
            for (int64_t x = g.x0; x < g.x1; ++x) {
                size_t i = (size_t)(y * W + x);
                // The counter advances only on a mismatch, so the first one is reported in detail
                // and the rest are just counted.
                if (got[i] != ref.want[i] && wrong++ == 0)
                    ADD_FAILURE() << g.name << " at " << x << "," << y << std::hex << " cpu "
                                  << ref.want[i] << " " << who << " " << got[i];
            }
        EXPECT_EQ(wrong, 0) << g.name << ": pixels that differ";
    }
    // Elsewhere: a pixel whose 3 x 3 neighbourhood is wholly inside (or wholly outside) every
    // shape may differ by 2 per channel, an edge pixel by 64. The CPU renderer draws shaded
    // triangles without edge coverage (pixel centres), a GPU with 4 samples: on their edges the
    // GPU pixel must lie within the colours of the CPU pixel's neighbourhood. The enlarged
    // picture is sharpened, which magnifies the driver's bilinear rounding: 3 there.
    auto neighbourhood = [&](const std::vector<uint32_t>& px, int64_t x, int64_t y, bool& in,
                             bool& out) {
        in = true, out = true;
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx) {
                // At the frame's border the nearest pixel is read again, so the border itself
                // doesn't count as an edge.
                int64_t xx = std::clamp<int64_t>(x + dx, 0, W - 1);
                int64_t yy = std::clamp<int64_t>(y + dy, 0, H - 1);
                uint32_t m = px[(size_t)(yy * W + xx)] & 0xFF;
                in &= m == 255;
                // One partly covered pixel, or a mix of 0 and 255, clears both flags, which marks
                // an edge.
                out &= m == 0;
            }
    };
    auto within_neighbours = [&](int64_t x, int64_t y, uint32_t v) {
        for (int k = 0; k < 32; k += 8) {
            int lo = 255, hi = 0;
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    int64_t xx = std::clamp<int64_t>(x + dx, 0, W - 1);
                    int64_t yy = std::clamp<int64_t>(y + dy, 0, H - 1);
                    int c = (int)((ref.want[(size_t)(yy * W + xx)] >> k) & 255);
                    lo = std::min(lo, c), hi = std::max(hi, c);
                }
            int c = (int)((v >> k) & 255);
            // Each channel is tested by itself: neighbours from 32 to 200 accept 30 to 202.
            if (c < lo - 2 || c > hi + 2) return false;
        }
        return true;
    };
    int worst_inside = 0, worst_edge = 0;
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            bool all_in, all_out, shaded_in, shaded_out;
            neighbourhood(ref.cover, x, y, all_in, all_out);
            neighbourhood(ref.shaded, x, y, shaded_in, shaded_out);
            size_t i = (size_t)(y * W + x);
            int d = channel_diff(got[i], ref.want[i]);
            // The 2x picture's place in parity_batch. Its outermost pixels have uncovered
            // neighbours, so they fall under the edge limit instead of 3.
            bool enlarged = x >= 100 && x < 120 && y >= 50 && y < 70;
            // Tested first because the triangle's edges are in `cover` too and would otherwise get
            // the plain limit of 64. These pixels enter neither returned maximum.
            if (!shaded_in && !shaded_out) {
                EXPECT_TRUE(within_neighbours(x, y, got[i]))
                    << "shaded edge at " << x << "," << y << std::hex << " cpu " << ref.want[i]
                    << " " << who << " " << got[i];
            } else if (all_in || all_out) {
                // Background pixels away from every shape count here as well.
                worst_inside = std::max(worst_inside, d);
                EXPECT_LE(d, enlarged ? 3 : 2)
                    << "inside at " << x << "," << y << std::hex << " cpu " << ref.want[i] << " "
                    << who << " " << got[i];
            } else {
                worst_edge = std::max(worst_edge, d);
                EXPECT_LE(d, 64) << "edge at " << x << "," << y << std::hex << " cpu "
                                 << ref.want[i] << " " << who << " " << got[i];
            }
        }
    std::printf("%s: largest difference %d inside shapes, %d on edges\n", who.c_str(), worst_inside,
                worst_edge);
    return {worst_inside, worst_edge};
}

} // namespace render_test
