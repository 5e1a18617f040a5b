// Text at small sizes as the terminal and the interface draw it: glyphs of five fonts through
// the glyph cache at 12 to 20 pixels per em, black on white. Every pixel is the one-sample rule
// of the GPU text shader (one bilinear sample at the pixel's centre, the ramp from the field's
// screen size, the median pulled in by sharpness, the flat ends), recomputed here from the atlas
// page; and the letters' total coverage from 16 px on stays within 3% of FreeType's unhinted
// anti-aliased rendering of them (glyph_weight_oracle.py, python3-freetype).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "render/glyph/glyph_cache.h"
#include "render/soft/renderer.h"
#include "render/soft/test/draw_support.h"
#include "test/support/run.h"
#include "test/support/scratch.h"

using namespace render;

namespace {

using render_test::Font_File;

const char* const fonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyretermes-regular.otf",
    "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyreheros-regular.otf",
};
const std::string marks = ",;:.-", letters = "aeoglmW";
constexpr int64_t side = 40;

std::vector<double> oracle(const char* font, int px, const std::string& text) {
    std::string cmd = std::string("/usr/bin/python3 test/glyph_weight_oracle.py '") + font + "' " +
                      std::to_string(px) + " '" + text + "' 2>&1";
    kivo_test::Command_Run r = kivo_test::run_command(cmd);
    std::vector<double> out;
    if (r.status != 0) return out;
    for (const std::string& line : kivo_test::lines_of(r.out))
        out.push_back(std::atof(line.c_str()));
    return out;
}

// One character drawn black on white through the glyph cache's field, with the patch it became.
struct Drawn {
    std::vector<uint32_t> pixels; // side x side
    UI_Glyph_Vertex patch[6];
    uint32_t atlas = 0;
};

struct Text_Drawer {
    Renderer r;
    Glyph_Cache cache;
    ~Text_Drawer() {
        glyph_cache_destroy(&cache, renderer_glyph_ops(r));
        renderer_destroy(r);
    }
    bool draw(Font_File& f, int px, char ch, Drawn& out) {
        uint32_t gid = pdf::font_advance(f.font, (uint8_t)ch).gid;
        const float none[2] = {0, 0};
        UI_Batch b;
        for (int pass = 0; pass < 2; ++pass) {
            ui_batch_reset(b, side, side);
            ui_put_glyph(b, &cache, Face::of(f.font), gid, (uint8_t)ch, 10.25f, 28, (float)px, none,
                         none, UI_Rgba8{0, 0, 0, 255});
            std::lock_guard<std::mutex> g(cache.disk.lock);
            glyph_cache_generate_locked(
                &cache, std::span<Glyph_Job>(b.glyph_reqs.data, (size_t)b.glyph_reqs.len));
            b.glyph_reqs.len = 0;
            glyph_cache_upload(&cache, renderer_glyph_ops(r));
        }
        out.pixels = render_test::draw_items(r, b, side, side, 0xFFFFFFFF);
        const bool one = b.cmds.len == 1 && b.glyph_verts.len == 6;
        if (one) {
            std::memcpy(out.patch, b.glyph_verts.data, sizeof out.patch);
            out.atlas = b.cmds[0].atlas;
        }
        ui_batch_free(b);
        return one;
    }
};

float smooth(float e0, float e1, float v) {
    float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Channel k (0 red, 1 green, 2 blue, 3 the true distance) of the page, bilinear at the atlas
// point (u, v) with the neighbours clamped to the page, in 0..1.
float texel(const Soft_Level& l, float u, float v, int k) {
    const int shift[4] = {16, 8, 0, 24};
    float x = u * (float)l.width - 0.5f, y = v * (float)l.height - 0.5f;
    float fx = std::floor(x), fy = std::floor(y);
    auto at = [&](float cx, float cy) {
        int64_t ix = std::clamp((int64_t)cx, (int64_t)0, l.width - 1);
        int64_t iy = std::clamp((int64_t)cy, (int64_t)0, l.height - 1);
        return (float)(l.pixels[iy * l.width + ix] >> shift[k] & 255);
    };
    float top = at(fx, fy) + (at(fx + 1, fy) - at(fx, fy)) * (x - fx);
    float bottom = at(fx, fy + 1) + (at(fx + 1, fy + 1) - at(fx, fy + 1)) * (x - fx);
    return (top + (bottom - top) * (y - fy)) / 255.0f;
}

// The mask byte of pixel (i, j) of a patch drawn with weight 0 under the one-sample rule, the
// patch's first corner placed on the eighth of a pixel nearest to it.
int one_sample_byte(const Soft_Level& l, float range, const UI_Glyph_Vertex q[6], int64_t i,
                    int64_t j) {
    const Vec2 p0 = q[0].pos;
    const Vec2 e1{q[1].pos.x - p0.x, q[1].pos.y - p0.y}, e3{q[5].pos.x - p0.x, q[5].pos.y - p0.y};
    const Vec2 at{std::round(8 * p0.x) / 8, std::round(8 * p0.y) / 8};
    const float det = e1.x * e3.y - e1.y * e3.x;
    const float cx = (float)i + 0.5f - at.x, cy = (float)j + 0.5f - at.y;
    const float s = (cx * e3.y - cy * e3.x) / det, t = (e1.x * cy - e1.y * cx) / det;
    if (!(s >= 0 && s < 1 && t >= 0 && t < 1)) return 0;
    const Vec2 du{q[1].uv.x - q[0].uv.x, q[1].uv.y - q[0].uv.y};
    const Vec2 dv{q[5].uv.x - q[0].uv.x, q[5].uv.y - q[0].uv.y};
    const float u = q[0].uv.x + s * du.x + t * dv.x, v = q[0].uv.y + s * du.y + t * dv.y;
    // The atlas point's steps per screen pixel along x and along y.
    const float ux = (e3.y * du.x - e1.y * dv.x) / det, vx = (e3.y * du.y - e1.y * dv.y) / det;
    const float uy = (e1.x * dv.x - e3.x * du.x) / det, vy = (e1.x * dv.y - e3.x * du.y) / det;
    const float W = (float)l.width, H = (float)l.height;
    const float raw = 0.5f * ((range / W) / (std::fabs(ux) + std::fabs(uy)) +
                              (range / W) / (std::fabs(vx) + std::fabs(vy)));
    const float ppu = std::max(
        range / std::sqrt(std::max(std::fabs(W * ux * H * vy - W * vx * H * uy), 1e-12f)), 1.0f);
    const float r = texel(l, u, v, 0), g = texel(l, u, v, 1), b = texel(l, u, v, 2);
    const float a = texel(l, u, v, 3);
    const float median = std::max(std::min(r, g), std::min(std::max(r, g), b));
    const float sd_t = (a - 0.5f) * ppu;
    const float sd_m = std::clamp((median - 0.5f) * ppu, sd_t - 0.75f, sd_t + 0.75f);
    const float sharp = smooth(1.25f, 3.0f, raw);
    float c = std::clamp(sd_t + sharp * (sd_m - sd_t) + 0.5f, 0.0f, 1.0f);
    c += (1 - c) * smooth(0.9f, 1.0f, a);
    return (int)(c * 255 + 0.5f);
}

} // namespace

TEST(GlyphWeight, SmallTextTakesOneSampleAPixel) {
    int compared = 0;
    for (const char* path : fonts) {
        Font_File f(path, 7);
        if (!f.font) {
            std::printf("%s: not installed\n", path);
            continue;
        }
        Text_Drawer d;
        for (int px : {12, 16, 20})
            for (char ch : marks + letters) {
                Drawn got;
                ASSERT_TRUE(d.draw(f, px, ch, got)) << path << " '" << ch << "' at " << px;
                const Glyph_Atlas* page = d.r.atlases[got.atlas];
                ASSERT_NE(page->kind, glyph_page_coverage) << path << " '" << ch << "'";
                const Soft_Level& l = page->texture->cpu->levels[0];
                const float range = page->distance_range > 0 ? page->distance_range : 4.0f;
                int worst = 0, inked = 0;
                for (int64_t j = 0; j < side; ++j)
                    for (int64_t i = 0; i < side; ++i) {
                        // Black text: the green byte is white less the coverage.
                        int shown = 255 - (int)(got.pixels[(size_t)(j * side + i)] >> 8 & 255);
                        int want = one_sample_byte(l, range, got.patch, i, j);
                        worst = std::max(worst, std::abs(shown - want));
                        inked += want > 0;
                    }
                EXPECT_LE(worst, 1) << path << " '" << ch << "' at " << px << " px";
                EXPECT_GT(inked, 0) << path << " '" << ch << "' at " << px << " px";
                ++compared;
            }
    }
    EXPECT_GT(compared, 0);
}

TEST(GlyphWeight, InkBesideFreeType) {
    int compared = 0;
    for (const char* path : fonts) {
        Font_File f(path, 7);
        if (!f.font) continue;
        Text_Drawer d;
        for (int px : {12, 16, 20}) {
            std::vector<double> ref = oracle(path, px, marks + letters);
            if (ref.empty()) GTEST_SKIP() << "python3-freetype is not installed";
            ASSERT_EQ(ref.size(), marks.size() + letters.size());
            double marks_ref = 0, marks_got = 0, letters_ref = 0, letters_got = 0;
            for (size_t i = 0; i < ref.size(); ++i) {
                Drawn got;
                ASSERT_TRUE(d.draw(f, px, (marks + letters)[i], got));
                double ink = 0;
                for (uint32_t v : got.pixels) ink += (255.0 - (double)(v >> 8 & 255)) / 255.0;
                (i < marks.size() ? marks_ref : letters_ref) += ref[i];
                (i < marks.size() ? marks_got : letters_got) += ink;
            }
            double mr = marks_got / marks_ref, lr = letters_got / letters_ref;
            std::printf("%-28s %2d px  marks %.3f  letters %.3f\n", std::strrchr(path, '/') + 1, px,
                        mr, lr);
            // A one-pixel ramp draws marks narrower than a pixel (commas, dots) heavier than
            // their area, by up to a third at 12 px, and letters below 16 px a little heavy:
            // the letters from 16 px on are held to FreeType's ink.
            if (px >= 16) { EXPECT_NEAR(lr, 1.0, 0.03) << path << " at " << px << " px: letters"; }
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}
