// Glyph masks from a distance-field page made of DejaVu Sans outlines: placement in eighths of
// a pixel, a rewritten page never showing old glyphs, the shared cache's budget, one glyph
// under several setups, a golden picture of text, and tiled frames of text and of a terminal
// screen against drawing item by item.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "render/glyph/glyph_cache.h"
#include "render/soft/glyph_atlas.h"
#include "render/soft/soft_glyph.h"
#include "render/soft/soft_internal.h"
#include "render/soft/test/draw_support.h"

using namespace render;

namespace {

const char* font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Page {
    std::vector<uint8_t> bytes;
    pdf::TT_Font* tt = nullptr;
    pdf::Font* font = nullptr;
    Renderer r;
    Sdf_Atlas* atlas = nullptr;
    Page() {
        auto file = pdf::font_file_read(font_path);
        if (!file) return;
        bytes = std::move(*file);
        tt = pdf::tt_parse(bytes).value_or(nullptr);
        font = pdf::font_from_tt(tt);
        atlas = sdf_atlas_new(r, font, 512, 32, 4);
    }
    ~Page() {
        sdf_atlas_free(atlas);
        renderer_destroy(r);
        pdf::font_free(font);
        pdf::tt_free(tt);
    }
};

// A CPU renderer of three drawing threads for frames of the page's glyphs, with a 16 x 16
// picture; the atlas belongs to the page's renderer and this one draws it as well.
struct Frame_Renderer {
    Renderer r;
    Texture* picture = nullptr;
    explicit Frame_Renderer(Page& p) {
        setenv("KA_SOFT_THREADS", "3", 1);
        const bool made = soft_init(r);
        unsetenv("KA_SOFT_THREADS");
        if (made && base::array_push(r.atlases, p.r.atlases[0]))
            picture = texture_create(r, 16, 16, 1, format_r8g8b8a8_unorm);
    }
    ~Frame_Renderer() {
        if (picture) texture_destroy(r, picture);
        r.atlases.len = 0;
        renderer_destroy(r);
    }
};

// One glyph drawn with its box's top left at (x, y), 24 px per em, black on white.
std::vector<uint32_t> draw_glyph_at(Sdf_Atlas* a, uint32_t gid, float x, float y) {
    std::vector<uint32_t> px(48 * 48, 0xFFFFFFFF);
    const Atlas_Glyph* g = sdf_atlas_glyph(a, gid);
    float s = 24;
    Vec2 corners[4] = {{x, y},
                       {x + (g->x1 - g->x0) * s, y},
                       {x + (g->x1 - g->x0) * s, y + (g->y1 - g->y0) * s},
                       {x, y + (g->y1 - g->y0) * s}};
    Vec2 uvs[3] = {g->uv0, {g->uv1.x, g->uv0.y}, {g->uv0.x, g->uv1.y}};
    Pixel_Target t{px.data(), 48, 0, 0, 48, 48};
    Glyph_Draw d{a->range, 0, 0, 1, 0, nullptr, 0, 0};
    const Soft_Texture* tex = a->texture->cpu;
    glyph_cache_read_lock();
    glyph_draw(t, {0, 0, 48, 48}, corners, uvs, 0xFF000000, tex->levels[0], d, *soft_scratch(),
               Clip_Mask{}, tex->id, tex->version.load());
    glyph_cache_read_unlock();
    return px;
}

} // namespace

// Writes distance 0 (outside everywhere) over a glyph's texels in the page; false when the
// glyph has no place there.
bool blank_glyph_texels(Page& p, uint32_t gid) {
    const Atlas_Glyph* g = sdf_atlas_glyph(p.atlas, gid);
    if (!g) return false;
    int64_t x0 = (int64_t)(g->uv0.x * 512), y0 = (int64_t)(g->uv0.y * 512);
    int64_t w = (int64_t)std::lround((g->uv1.x - g->uv0.x) * 512),
            h = (int64_t)std::lround((g->uv1.y - g->uv0.y) * 512);
    std::vector<uint8_t> outside((size_t)(w * h * 4), 0);
    soft_texture_write_rows(p.atlas->texture->cpu, x0, y0, w, h, true, outside.data(),
                            (int64_t)outside.size());
    return true;
}

TEST(SoftGlyphs, EighthPixelPlacement) {
    Page p;
    if (!p.atlas) GTEST_SKIP() << "DejaVu Sans is not installed";
    uint32_t gid = pdf::font_advance(p.font, 'g').gid;
    auto at0 = draw_glyph_at(p.atlas, gid, 10.0f, 8);
    auto at8th = draw_glyph_at(p.atlas, gid, 10.125f, 8);
    auto at1 = draw_glyph_at(p.atlas, gid, 11.0f, 8);
    auto near0 = draw_glyph_at(p.atlas, gid, 10.05f, 8); // snaps to 10.0
    EXPECT_NE(at0, at8th);
    EXPECT_EQ(at0, near0);
    int inked = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x + 1 < 48; ++x) {
            ASSERT_EQ(at0[(size_t)(y * 48 + x)], at1[(size_t)(y * 48 + x + 1)]) << x << "," << y;
            inked += at0[(size_t)(y * 48 + x)] != 0xFFFFFFFF;
        }
    EXPECT_GT(inked, 40);
}

TEST(SoftGlyphs, RewrittenPageGivesNewMasks) {
    // The mask key holds the page's version: after the page's texels change, the same glyph
    // at the same place is drawn from the new contents, not from a cached mask.
    Page p;
    if (!p.atlas) GTEST_SKIP() << "DejaVu Sans is not installed";
    uint32_t gid = pdf::font_advance(p.font, 'o').gid;
    auto before = draw_glyph_at(p.atlas, gid, 5, 5);
    ASSERT_TRUE(blank_glyph_texels(p, gid));
    auto after = draw_glyph_at(p.atlas, gid, 5, 5);
    EXPECT_NE(before, after);
    for (uint32_t px : after) ASSERT_EQ(px, 0xFFFFFFFFu);
}

// A glyph's tiles are drawn again when its atlas page's texels are written over, though its
// vertices stay the same: its items' hashes hold the page's version, as a picture's do.
TEST(SoftGlyphs, RewrittenPageRedrawsItsTiles) {
    Page p;
    if (!p.atlas) GTEST_SKIP() << "DejaVu Sans is not installed";
    Frame_Renderer fr(p);
    ASSERT_TRUE(fr.picture);
    UI_Batch b;
    ui_batch_reset(b, 64, 64);
    ui_text_sdf(b, p.atlas, 0, 8, 40, 30, "o", {0, 0, 0, 1});
    Render_Target* t = soft_target_offscreen();
    const std::vector<uint32_t> paper(64 * 64, 0xFFFFFFFF);
    auto frame = [&] {
        std::vector<uint32_t> px(paper.size());
        Capture c{reinterpret_cast<uint8_t*>(px.data()), (int64_t)(px.size() * 4)};
        Soft_Frame* f = soft_frame_make(fr.r, t, b, 64, 64, 0xFFFFFFFF);
        f->capture = &c;
        soft_frame_submit(fr.r, f);
        soft_flush(fr.r);
        soft_wait_idle(fr.r);
        return px;
    };
    EXPECT_NE(frame(), paper) << "the glyph is drawn";
    ASSERT_TRUE(blank_glyph_texels(p, pdf::font_advance(p.font, 'o').gid));
    EXPECT_EQ(frame(), paper) << "the glyph's place drawn from the new texels";
    ui_batch_free(b);
    soft_target_free(t);
}

TEST(SoftGlyphs, TextGolden) {
    Page p;
    if (!p.atlas) GTEST_SKIP() << "DejaVu Sans is not installed";
    UI_Batch b;
    ui_batch_reset(b, 160, 40);
    ui_text_sdf(b, p.atlas, 0, 4, 17, 14, "Glyphs, 1/8 px", {0.1f, 0.1f, 0.15f, 1});
    ui_rect(b, 0, 20, 160, 40, {0.12f, 0.14f, 0.2f, 1});
    ui_text_sdf(b, p.atlas, 0, 4.375f, 35, 18, "Light on dark", {1, 1, 1, 1});
    std::vector<uint32_t> px = render_test::draw_items(p.r, b, 160, 40, 0xFFE0E0E0);
    std::string why;
    int diff = render_test::golden_difference("item_glyphs", px, 160, 40, why);
    EXPECT_GE(diff, 0) << why;
    EXPECT_LE(diff, 2); // the gamma table uses pow
    ui_batch_free(b);
}

TEST(SoftGlyphs, TiledFramesDrawTheSameText) {
    // A frame drawn in tiles finds each glyph's mask once, before its tiles draw it: glyphs over
    // tile edges, in two colours, light and translucent, come out as drawing item by item does,
    // with and without raster threads, on a first frame and on one whose masks are cached.
    // The small text below them makes more items than one task makes.
    Page p;
    if (!p.atlas) GTEST_SKIP() << "DejaVu Sans is not installed";
    UI_Batch b;
    ui_batch_reset(b, 200, 150);
    for (int row = 0; row < 9; ++row) {
        float y = 14 + (float)row * 15.3f; // rows across the tile edges at 64 and 128
        ui_text_sdf(b, p.atlas, 0, 2.3f + (float)row * 0.125f, y, 13 + (float)(row % 3),
                    "Tiles: 64 px, glyphs over edges; WMgjq", {0.1f, 0.1f, 0.15f, 1});
        if (row % 3 == 1)
            ui_text_sdf(b, p.atlas, 0, 60.6f, y + 4, 15, "over", {0.9f, 0.95f, 1, 0.55f});
    }
    // A screenful of small text, more glyphs than the pool makes items for in one run.
    std::string line;
    for (int i = 0; i < 60; ++i) line += (char)('!' + (i * 7) % 90);
    for (int row = 0; row < 24; ++row)
        ui_text_sdf(b, p.atlas, 0, 1.6f, 6.5f + (float)row * 6, 7, line.c_str(),
                    {0.7f, 0.8f, 0.6f, 1});
    std::vector<uint32_t> want = render_test::draw_items(p.r, b, 200, 150, 0xFF303038);
    for (const char* threads : {"0", "3"}) {
        SCOPED_TRACE(threads);
        setenv("KA_SOFT_THREADS", threads, 1);
        Renderer r;
        ASSERT_TRUE(soft_init(r));
        unsetenv("KA_SOFT_THREADS");
        // The atlas belongs to the page's renderer; the frame's renderer draws it as well.
        ASSERT_TRUE(base::array_push(r.atlases, p.r.atlases[0]));
        for (int frame = 0; frame < 2; ++frame)
            EXPECT_EQ(render_test::draw_frame(r, b, 200, 150, 0xFF303038), want) << frame;
        r.atlases.len = 0;
        renderer_destroy(r);
    }
    ui_batch_free(b);
}

TEST(SoftGlyphs, TerminalScreenInTilesAsItemByItem) {
    // A terminal screen with every kind of cell: backgrounds, inverse cells (dark glyphs on
    // light), underlines, glyphs two cells wide, emoji, a picture under the text and a selection
    // over it. Tiles are drawn in a block of their own and copied to the frame; the frame must
    // be the one that drawing every item straight into the whole picture gives, on frame sizes
    // with cut tiles at the right and bottom and with rows that start off the copy's alignment.
    Page p;
    if (!p.atlas) GTEST_SKIP() << "DejaVu Sans is not installed";
    auto texture = [](int64_t w, int64_t h, uint32_t seed) {
        Soft_Texture* t = soft_texture_new(w, h, 1);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                uint32_t a = (uint32_t)(x * 255 / (w - 1)) | 0x20; // transparent to opaque
                uint32_t c = (uint32_t)(x * 37 + y * 91 + seed) & 0xFF;
                // Premultiplied 0xAARRGGBB.
                t->levels[0].pixels[y * w + x] =
                    a << 24 | (c * a / 255) << 16 | ((255 - c) * a / 255) << 8 | (a / 2);
            }
        return t;
    };
    Soft_Texture* picture_cpu = texture(40, 30, 7);
    Soft_Texture* emoji_cpu = texture(32, 32, 99);
    Texture picture{picture_cpu, 40, 30, format_r8g8b8a8_unorm};
    Texture emoji{emoji_cpu, 32, 32, format_r8g8b8a8_unorm};
    const float cw = 9.4f, ch = 17;
    const UI_Color fg{0.9f, 0.9f, 0.85f, 1}, bg{0.06f, 0.06f, 0.08f, 1};
    const char* text = "ls -l /usr | grep 'share' ; echo $? # WMgjq{}[]()";
    auto screen = [&](UI_Batch& b, int64_t w, int64_t h) {
        ui_batch_reset(b, w, h);
        const int cols = (int)((float)w / cw), rows = (int)((float)h / ch);
        // Cell backgrounds, as runs of one colour; inverse cells take the text colour.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                bool inverse = (r + c / 5) % 4 == 1;
                UI_Color cell = inverse ? fg : (r % 3 == 2 ? UI_Color{0.1f, 0.2f, 0.35f, 1} : bg);
                ui_rect(b, (float)c * cw, (float)r * ch, (float)(c + 1) * cw, (float)(r + 1) * ch,
                        cell);
            }
        // The picture below the text, at a fractional place over tile edges.
        ui_image_rect(b, &picture, 52.5f, 40.25f, 140.75f, 99.5f, {0, 0}, {1, 1});
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                char one[2] = {text[(r * 7 + c) % 48], 0};
                if (one[0] == ' ') continue;
                bool inverse = (r + c / 5) % 4 == 1;
                ui_text_sdf(b, p.atlas, 0, (float)c * cw, (float)(r + 1) * ch - 4, 14, one,
                            inverse ? bg : fg);
            }
            // A glyph two cells wide, and an emoji over two cells.
            ui_text_sdf(b, p.atlas, 0, 3 * cw, (float)(r + 1) * ch - 4, 24, "W",
                        {0.95f, 0.6f, 0.2f, 1});
            ui_emoji_quad(b, &emoji, (float)(cols - 3) * cw, (float)r * ch + 1,
                          (float)(cols - 1) * cw, (float)(r + 1) * ch - 1, {0, 0}, {1, 1},
                          r % 2 ? 1.0f : 0.6f);
            // Underlined cells.
            if (r % 2 == 0)
                ui_rect(b, 6 * cw, (float)(r + 1) * ch - 2, 14 * cw, (float)(r + 1) * ch - 1, fg);
        }
        // The selection, translucent, from the middle of one row to the middle of a later one.
        ui_rect(b, 8 * cw, 2 * ch, (float)cols * cw, 3 * ch, {0.3f, 0.5f, 1, 0.35f});
        ui_rect(b, 0, 3 * ch, (float)cols * cw, 5 * ch, {0.3f, 0.5f, 1, 0.35f});
        ui_rect(b, 0, 5 * ch, 11 * cw, 6 * ch, {0.3f, 0.5f, 1, 0.35f});
    };
    const uint32_t clear = soft_clear_word({0.06f, 0.06f, 0.08f, 1});
    // The largest has enough tiles that a task draws several, and a last task fewer.
    const struct { int64_t w, h; } sizes[] = {{203, 141}, {256, 128}, {1100, 1030}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(w);
        UI_Batch b;
        screen(b, w, h);
        std::vector<uint32_t> want = render_test::draw_items(p.r, b, w, h, clear);
        for (const char* threads : {"0", "1", "3"}) {
            SCOPED_TRACE(threads);
            setenv("KA_SOFT_THREADS", threads, 1);
            Renderer r;
            ASSERT_TRUE(soft_init(r));
            unsetenv("KA_SOFT_THREADS");
            ASSERT_TRUE(base::array_push(r.atlases, p.r.atlases[0]));
            std::vector<uint32_t> got = render_test::draw_frame(r, b, w, h, clear);
            int64_t differ = 0, first = -1;
            for (size_t i = 0; i < got.size(); ++i)
                if (got[i] != want[i]) {
                    if (first < 0) first = (int64_t)i;
                    ++differ;
                }
            EXPECT_EQ(differ, 0) << "first at " << first % w << "," << first / w;
            r.atlases.len = 0;
            renderer_destroy(r);
        }
        ui_batch_free(b);
    }
    soft_texture_free(picture_cpu);
    soft_texture_free(emoji_cpu);
}

TEST(SoftGlyphs, CacheBudget) {
    // Many glyph phases and sizes fill the shared cache; the trim empties it past its budget
    // and moves the generation on, and drawing goes on meanwhile.
    Page p;
    if (!p.atlas) GTEST_SKIP() << "DejaVu Sans is not installed";
    int64_t gen = glyph_cache_generation();
    uint32_t gid = pdf::font_advance(p.font, 'W').gid;
    std::vector<uint32_t> px(512 * 512, 0xFFFFFFFF);
    Pixel_Target t{px.data(), 512, 0, 0, 512, 512};
    const Atlas_Glyph* g = sdf_atlas_glyph(p.atlas, gid);
    Vec2 uvs[3] = {g->uv0, {g->uv1.x, g->uv0.y}, {g->uv0.x, g->uv1.y}};
    const Soft_Texture* tex = p.atlas->texture->cpu;
    Glyph_Draw d{p.atlas->range, 0, 0, 1, 0, nullptr, 0, 0};
    glyph_cache_read_lock();
    // Thin slanted boxes make large masks that cost little to make (most pixels lie outside).
    for (int size = 0; size < 400 && glyph_cache_bytes() <= glyph_cache_trim_bytes; ++size) {
        for (int phase = 0; phase < 8; ++phase) {
            float x = 3 + phase / 8.0f, s = 300 + (float)size;
            Vec2 c[4] = {{x, 3}, {x + s, 3 + s}, {x + s + 1, 3 + s}, {x + 1, 3}};
            glyph_draw(t, {0, 0, 512, 512}, c, uvs, 0xFF000000, tex->levels[0], d, *soft_scratch(),
                       Clip_Mask{}, tex->id, tex->version.load());
        }
    }
    glyph_cache_read_unlock();
    EXPECT_GT(glyph_cache_bytes(), glyph_cache_trim_bytes);
    // A glyph this thread has just looked up, drawn again after the trim, is made again from
    // the page (its old mask is freed), and looks the same.
    auto before = draw_glyph_at(p.atlas, gid, 6.25f, 4);
    glyph_cache_read_lock();
    soft_glyphs_trim();
    glyph_cache_read_unlock();
    EXPECT_GT(glyph_cache_bytes(), glyph_cache_trim_bytes); // a task holds the lock: no trim
    soft_glyphs_trim();
    EXPECT_EQ(glyph_cache_bytes(), 0);
    EXPECT_GT(glyph_cache_generation(), gen);
    EXPECT_EQ(draw_glyph_at(p.atlas, gid, 6.25f, 4), before);
    EXPECT_GT(glyph_cache_bytes(), 0);
}

TEST(SoftGlyphs, SameGlyphUnderOtherSetups) {
    // The same glyph at the same place and phase, drawn by one thread under setups that give
    // other masks (weight, field range, sampling regime), one after another and again: each
    // setup keeps its own mask, never the one looked up last for the same place.
    Page p;
    if (!p.atlas) GTEST_SKIP() << "DejaVu Sans is not installed";
    const uint32_t gid = pdf::font_advance(p.font, 'e').gid;
    const Atlas_Glyph* g = sdf_atlas_glyph(p.atlas, gid);
    const Soft_Texture* tex = p.atlas->texture->cpu;
    const float range = p.atlas->range;
    const struct {
        const char* name;
        Glyph_Draw draw;
    } setups[] = {
        {"plain", {range, 0, 0, 1, 0, nullptr, 0, 0}},
        {"bolder", {range, 0, 0, 1, 0.35f, nullptr, 0, 0}},
        {"lighter", {range, 0, 0, 1, -0.3f, nullptr, 0, 0}},
        {"wider range", {range * 2, 0, 0, 1, 0, nullptr, 0, 0}},
        {"not text mode", {range, 0, 0, 0, 0, nullptr, 0, 0}},
    };
    auto draw = [&](const Glyph_Draw& d) {
        std::vector<uint32_t> px(40 * 40, 0xFFFFFFFF);
        // Small and stretched: the ramp from the field's exact screen size (text mode) and
        // the one from the estimate differ.
        const float sx = 8, sy = 20;
        const float x = 7.375f, y = 9;
        Vec2 corners[4] = {{x, y},
                           {x + (g->x1 - g->x0) * sx, y},
                           {x + (g->x1 - g->x0) * sx, y + (g->y1 - g->y0) * sy},
                           {x, y + (g->y1 - g->y0) * sy}};
        Vec2 uvs[3] = {g->uv0, {g->uv1.x, g->uv0.y}, {g->uv0.x, g->uv1.y}};
        Pixel_Target t{px.data(), 40, 0, 0, 40, 40};
        glyph_cache_read_lock();
        glyph_draw(t, {0, 0, 40, 40}, corners, uvs, 0xFF000000, tex->levels[0], d, *soft_scratch(),
                   Clip_Mask{}, tex->id, tex->version.load());
        glyph_cache_read_unlock();
        return px;
    };
    std::vector<std::vector<uint32_t>> first;
    for (const auto& setup : setups) first.push_back(draw(setup.draw));
    for (size_t i = 1; i < first.size(); ++i)
        EXPECT_NE(first[i], first[0]) << setups[i].name << " draws as plain does";
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < first.size(); ++i)
            EXPECT_EQ(draw(setups[i].draw), first[i]) << setups[i].name << ", round " << round;
}

TEST(SoftGlyphs, GlyphCacheMasks) {
    // The same placement rules with the glyph cache's own MTSDF pages.
    auto bytes = pdf::font_file_read(font_path);
    if (!bytes) GTEST_SKIP() << "DejaVu Sans is not installed";
    pdf::TT_Font* tt = pdf::tt_parse(*bytes).value_or(nullptr);
    pdf::Font* font = pdf::font_from_tt(tt);
    Renderer r;
    Glyph_Cache cache;
    Glyph_Texture_Ops ops = renderer_glyph_ops(r);
    uint32_t gid = pdf::font_advance(font, 'g').gid;
    const float none[2] = {0, 0};
    auto draw_at = [&](float x) {
        UI_Batch b;
        ui_batch_reset(b, 48, 48);
        ui_put_glyph(b, &cache, Face::of(font), gid, 'g', x, 30, 24, none, none,
                     UI_Rgba8{0, 0, 0, 255});
        if (b.glyph_reqs.len) {
            std::lock_guard<std::mutex> g(cache.disk.lock);
            glyph_cache_generate_locked(
                &cache, std::span<Glyph_Job>(b.glyph_reqs.data, (size_t)b.glyph_reqs.len));
            glyph_cache_upload(&cache, ops);
            ui_batch_reset(b, 48, 48);
            ui_put_glyph(b, &cache, Face::of(font), gid, 'g', x, 30, 24, none, none,
                         UI_Rgba8{0, 0, 0, 255});
        }
        std::vector<uint32_t> px = render_test::draw_items(r, b, 48, 48, 0xFFFFFFFF);
        ui_batch_free(b);
        return px;
    };
    auto at0 = draw_at(10), at8th = draw_at(10.125f), at1 = draw_at(11);
    EXPECT_NE(at0, at8th);
    int inked = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x + 1 < 48; ++x) {
            ASSERT_EQ(at0[(size_t)(y * 48 + x)], at1[(size_t)(y * 48 + x + 1)]) << x << "," << y;
            inked += at0[(size_t)(y * 48 + x)] != 0xFFFFFFFF;
        }
    EXPECT_GT(inked, 40);
    glyph_cache_destroy(&cache, ops);
    renderer_destroy(r);
    pdf::font_free(font);
    pdf::tt_free(tt);
}

// The damage rectangles a target's last frame presented, as text.
static std::string damage_of(const Render_Target* t) {
    std::string s;
    for (int64_t i = 0; i < t->stats.damage_count && i < 64; ++i)
        for (int k = 0; k < 4; ++k)
            s += std::to_string(t->stats.damage[i][k]) + (k < 3 ? "," : " ");
    return s;
}

// The batch as a view appends it when the renderer holds some of its runs (b.held): those
// runs' commands stay, counting vertices from ui_bare_first, and their vertices leave the
// lists.
static void strip_bare(UI_Batch& b) {
    base::Array<UI_Vertex> verts;
    base::Array<UI_Glyph_Vertex> glyph_verts;
    base::Array<UI_Image_Vertex> image_verts;
    verts.alloc = b.verts.alloc, glyph_verts.alloc = b.glyph_verts.alloc;
    image_verts.alloc = b.image_verts.alloc;
    int64_t run = 0, virt[3] = {ui_bare_first, ui_bare_first, ui_bare_first};
    for (UI_Kept& k : b.kept) k.bare = ui_batch_holds(b, k.serial);
    for (int64_t c = 0; c < b.cmds.len; ++c) {
        while (run < b.kept.len && b.kept[run].end_cmd <= c) ++run;
        const bool bare = run < b.kept.len && b.kept[run].first_cmd <= c && b.kept[run].bare;
        UI_Cmd& cmd = b.cmds[c];
        const UI_Cmd_Kind kind = ui_cmd_kind(cmd);
        const int slot = kind == UI_Cmd_Kind::Glyph ? 0 : kind == UI_Cmd_Kind::Image ? 1 : 2;
        if (bare) {
            cmd.first = (uint32_t)virt[slot];
            virt[slot] += cmd.count;
            continue;
        }
        auto move = [&](auto& to, const auto& from) {
            const int64_t at = to.len;
            ASSERT_TRUE(base::array_append(to, from.data + cmd.first, cmd.count));
            cmd.first = (uint32_t)at;
        };
        if (slot == 0) move(glyph_verts, b.glyph_verts);
        else if (slot == 1) move(image_verts, b.image_verts);
        else move(verts, b.verts);
    }
    std::swap(verts, b.verts), std::swap(glyph_verts, b.glyph_verts);
    std::swap(image_verts, b.image_verts);
    base::array_free(verts), base::array_free(glyph_verts), base::array_free(image_verts);
}

TEST(SoftGlyphs, KeptRunsDrawAsMadeOnes) {
    // Four splits of text and shapes, three of them marked as kept runs as the window marks the
    // splits it appends unchanged: through a run of frames their items come from the last
    // frame's, and each frame must be the one drawing item by item gives, with the tiles the
    // same list without marks dirties. The steps change one split with three kept, move a
    // split's content (a new serial), shift the kept runs to other commands, resize the frame,
    // change a kept command's clip, rewrite a kept picture and grow a kept run's last command
    // after the mark (the three refused while the serial stays), and put the layer split inside
    // a run.
    // Each step is drawn once more with every tile drawn from the kept items. A third target
    // takes the marked list as the frame loop hands it over, with the runs the renderer holds
    // appended bare (without their vertices): the same pictures, a resize and a rewritten
    // picture made from the vertices it kept, and a run whose commands changed under its serial
    // refused (the frame not drawn) instead of drawn wrong, the next list whole.
    Page p;
    if (!p.atlas) GTEST_SKIP() << "DejaVu Sans is not installed";
    struct Scene {
        float typed = 0;    // the first split's changing rectangle
        uint64_t moved = 0; // the second split's content moved down (and given a new serial)
        int extra = 0;      // commands before the kept runs
        int64_t w = 300, h = 200;
        float clip = 0;     // the third split's clip cut, its serial kept
        bool grow = false;  // the last split's last command extended after the mark
        bool layer = false; // the layer split inside the second split's run
        // Translucent patches in the third split's run, in an order that jumps between its
        // tiles and lays later patches over earlier ones across tile edges: a tile's items
        // placed twice or out of order blend to other pixels.
        bool scatter = false;
    };
    const char* step_names[] = {"first",    "again",          "one changed", "moved",
                                "shifted",  "resized",        "clip cut",    "picture",
                                "grown",    "layer split",    "back",        "scattered",
                                "typed on", "typed on again", "typed past",  "repainted"};
    const Scene steps[] = {{},
                           {},
                           {7},
                           {7, 1},
                           {7, 1, 2},
                           {7, 1, 2, 333, 177},
                           {7, 1, 2, 333, 177, 9},
                           {7, 1, 2, 333, 177},
                           {7, 1, 2, 333, 177, 0, true},
                           {7, 1, 2, 333, 177, 0, false, true},
                           {},
                           {7, 0, 0, 300, 200, 0, false, false, true},
                           {60, 0, 0, 300, 200, 0, false, false, true},
                           {95, 0, 0, 300, 200, 0, false, false, true},
                           {118, 0, 0, 300, 200, 0, false, false, true},
                           {118, 0, 0, 300, 200, 0, false, false, true}};
    Frame_Renderer fr(p);
    ASSERT_TRUE(fr.picture);
    Renderer& r = fr.r;
    Texture* picture = fr.picture;
    auto paint = [&](uint8_t shade) {
        std::vector<uint8_t> px(16 * 16 * 4, 255);
        for (size_t i = 0; i < px.size(); i += 4) px[i] = (uint8_t)(i * 3 + shade);
        texture_upload(r, picture, px.data(), (int64_t)px.size());
    };
    paint(0);
    const uint64_t serials[4] = {0, ui_kept_serial(), ui_kept_serial(), ui_kept_serial()};
    const uint64_t moved_serial = ui_kept_serial();
    auto build = [&](UI_Batch& b, const Scene& sc, bool mark) {
        ui_batch_reset(b, (float)sc.w, (float)sc.h);
        for (int i = 0; i < sc.extra; ++i) {
            b.clip[0] = (float)i; // a command of its own each
            ui_rect(b, 1, 1, 3, 3, {0, 0, 0, 1});
        }
        b.clip[0] = 0;
        const float hw = 150, hh = 100;
        for (int split = 0; split < 4; ++split) {
            const float x0 = (float)(split % 2) * hw, y0 = (float)(split / 2) * hh;
            const float dy = split == 1 && sc.moved ? 5 : 0;
            b.clip[0] = x0, b.clip[1] = y0, b.clip[2] = x0 + hw, b.clip[3] = y0 + hh;
            if (split == 2) b.clip[3] -= sc.clip;
            const int64_t first = b.cmds.len;
            ui_rect(b, x0, y0, x0 + hw, y0 + hh, {0.1f, 0.1f, 0.12f + 0.1f * (float)split, 1});
            ui_round_rect(b, x0 + 8, y0 + 6 + dy, x0 + 90, y0 + 40 + dy, 7,
                          {0.8f, 0.4f, 0.2f, 0.7f});
            ui_triangle_gradient(b, {x0 + 100, y0 + 10 + dy}, {x0 + 140, y0 + 20 + dy},
                                 {x0 + 110, y0 + 90 + dy}, {1, 0, 0, 1}, {0, 1, 0, 0.5f},
                                 {0, 0, 1, 1});
            ui_text_sdf(b, p.atlas, 0, x0 + 4.3f, y0 + 60 + dy, 13, "Kept runs: WMgjq 64",
                        {0.9f, 0.9f, 0.85f, 1});
            if (split == 3)
                ui_image_rect(b, picture, x0 + 60, y0 + 66, x0 + 92, y0 + 98, {0, 0}, {1, 1});
            if (split == 0)
                ui_rect(b, x0 + 20 + sc.typed, y0 + 70, x0 + 28 + sc.typed, y0 + 84, {1, 1, 1, 1});
            if (split == 2 && sc.scatter) {
                const float at[][4] = {{120, 5, 148, 60},  {2, 2, 70, 26},   {60, 20, 140, 30},
                                       {10, 22, 30, 95},   {0, 0, 150, 100}, {58, 10, 72, 90},
                                       {100, 24, 149, 29}, {3, 3, 9, 9}};
                for (size_t q = 0; q < std::size(at); ++q)
                    ui_rect(b, x0 + at[q][0], y0 + at[q][1], x0 + at[q][2], y0 + at[q][3],
                            {0.2f * (float)(q % 5), 0.9f - 0.1f * (float)q, 0.5f, 0.35f});
            }
            ui_rect(b, x0 + 2, y0 + 88 + dy, x0 + 12, y0 + 98, {0.9f, 0.9f, 0.9f, 1}); // cursor
            if (split == 1 && sc.layer) b.split = first + 2;
            const uint64_t serial = split == 1 && sc.moved ? moved_serial : serials[split];
            if (mark && split > 0) { EXPECT_TRUE(ui_batch_kept(b, first, b.cmds.len, serial)); }
        }
        if (sc.grow) ui_rect(b, 160, 150, 170, 156, {0, 1, 1, 1}); // extends the last command
        b.clip[0] = 0, b.clip[1] = 0, b.clip[2] = (float)sc.w, b.clip[3] = (float)sc.h;
        ui_rect(b, hw - 1, 0, hw + 1, (float)sc.h, {0.4f, 0.4f, 0.4f, 1});
    };
    auto frame = [&](Render_Target* t, const UI_Batch& b, const Scene& sc, int64_t& dirty) {
        std::vector<uint8_t> shot((size_t)(sc.w * sc.h * 4));
        Capture c{shot.data(), (int64_t)shot.size()};
        Soft_Frame* f = soft_frame_make(r, t, b, sc.w, sc.h, 0xFF303038);
        f->capture = &c;
        soft_frame_submit(r, f);
        soft_flush(r);
        soft_wait_idle(r);
        dirty = t->stats.dirty_tiles;
        std::vector<uint32_t> px((size_t)(sc.w * sc.h));
        std::memcpy(px.data(), shot.data(), shot.size());
        return px;
    };
    Render_Target* kept_t = soft_target_offscreen();
    Render_Target* plain_t = soft_target_offscreen();
    Render_Target* bare_t = soft_target_offscreen();
    UI_Batch marked, plain, bare;
    ui_batch_use_allocator(bare, r.cpu->allocator);
    // The bare list handed over as the frame loop does: the pixels, or none when the frame was
    // not taken or not drawn.
    auto bare_frame = [&](const Scene& sc, int64_t& bare_runs) {
        build(bare, sc, true);
        strip_bare(bare);
        bare_runs = 0;
        for (const UI_Kept& k : bare.kept) bare_runs += k.bare;
        std::vector<uint8_t> shot((size_t)(sc.w * sc.h * 4));
        Capture c{shot.data(), (int64_t)shot.size()};
        Soft_Frame* f = soft_frame_take(r, bare_t, bare, sc.w, sc.h, 0xFF303038);
        if (!f) return std::vector<uint32_t>{};
        f->capture = &c;
        soft_frame_submit(r, f);
        soft_flush(r);
        soft_wait_idle(r);
        if (!bare_t->stats.drawn) return std::vector<uint32_t>{};
        std::vector<uint32_t> px((size_t)(sc.w * sc.h));
        std::memcpy(px.data(), shot.data(), shot.size());
        return px;
    };
    int64_t bare_total = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(step_names[i]);
        const Scene& sc = steps[i];
        if (i == 7) paint(90);
        if (i == 15) paint(30);
        build(marked, sc, true);
        build(plain, sc, false);
        int64_t kept_dirty = -1, plain_dirty = -2;
        std::vector<uint32_t> got = frame(kept_t, marked, sc, kept_dirty);
        std::vector<uint32_t> plain_px = frame(plain_t, plain, sc, plain_dirty);
        EXPECT_EQ(kept_dirty, plain_dirty);
        EXPECT_EQ(damage_of(kept_t), damage_of(plain_t));
        if (i == 1) { EXPECT_EQ(kept_dirty, 0); }
        const std::vector<uint32_t> want =
            render_test::draw_items(r, plain, sc.w, sc.h, 0xFF303038);
        EXPECT_TRUE(got == plain_px);
        EXPECT_TRUE(got == want);
        // Every tile drawn again from the kept items, not only those that changed.
        kept_t->hashes_valid.store(false);
        build(marked, sc, true);
        EXPECT_TRUE(frame(kept_t, marked, sc, kept_dirty) == want);
        // Bare: the steps whose commands changed under a kept serial are refused at first;
        // every step is drawn right within three hand-overs, and then again as it was.
        const Scene& last = steps[i > 0 ? i - 1 : 0];
        const bool changed_under_serial =
            sc.clip != last.clip || sc.grow != last.grow || sc.scatter != last.scatter;
        int64_t runs = 0, tries = 0;
        std::vector<uint32_t> bare_px;
        while (bare_px.empty() && tries < 3) {
            bare_px = bare_frame(sc, runs);
            ++tries;
            if (tries == 1) bare_total += runs;
            if (tries == 1 && !changed_under_serial) { EXPECT_FALSE(bare_px.empty()); }
        }
        EXPECT_TRUE(bare_px == want);
        if (changed_under_serial) { EXPECT_GT(tries, 1); }
        EXPECT_TRUE(bare_frame(sc, runs) == want);
        bare_total += runs;
        bare_t->hashes_valid.store(false);
        EXPECT_TRUE(bare_frame(sc, runs) == want);
    }
    // Runs did go over bare.
    EXPECT_GT(bare_total, 10);
    ui_batch_free(marked);
    ui_batch_free(plain);
    ui_batch_free(bare);
    soft_target_free(kept_t);
    soft_target_free(plain_t);
    soft_target_free(bare_t);
}

TEST(SoftGlyphs, ChangedTilesOnlyFramesEqualWholeOnes) {
    // A terminal-like window as the frame loop draws it: four splits of rows, each row's
    // backgrounds, glyphs and pictures a kept run named by the row's build and place, a split
    // appended unchanged one run, and the cursor, a selection and a card with its shadow drawn
    // anew over the rows. A seeded sequence of changes (typing and erasing, cursor moves, a row's
    // colour, selection on and off, the card, scrolling, a tall glyph spilling over the next
    // row, a picture in a row, a change in another split) goes to one target frame after frame,
    // where only the tiles the changes may reach are listed and hashed; each frame must equal
    // the same list drawn item by item, and dirty the tiles a target without marks dirties.
    Page p;
    if (!p.atlas) GTEST_SKIP() << "DejaVu Sans is not installed";
    Frame_Renderer fr(p);
    ASSERT_TRUE(fr.picture);
    Renderer& r = fr.r;
    Texture* picture = fr.picture;
    {
        std::vector<uint8_t> px(16 * 16 * 4, 255);
        for (size_t i = 0; i < px.size(); i += 4) px[i] = (uint8_t)(i * 5), px[i + 3] = 200;
        texture_upload(r, picture, px.data(), (int64_t)px.size());
    }
    constexpr int64_t W = 420, H = 300;
    constexpr int n_rows = 8, n_cols = 22;
    constexpr float cw = 9, ch = 17;
    struct Row {
        std::string text;
        int bg = 0;        // 0: none
        bool tall = false; // a glyph twice the row's height
        bool pic = false;  // a picture over two cells
        uint64_t serial = 0;
    };
    struct Split_State {
        Row rows[n_rows];
        int cursor_row = 0, cursor_col = 0;
        bool selection = false, card = false;
        float scroll = 0;
        uint64_t serial = 0; // the split appended whole, while it does not change
        bool changed = true;
    };
    Split_State splits[4];
    std::mt19937 rng(88);
    auto word = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (char)('!' + rng() % 94);
        return s;
    };
    for (Split_State& s : splits)
        for (Row& row : s.rows)
            row.text = word((int)(rng() % n_cols)), row.serial = ui_kept_serial();
    const UI_Color bgs[] = {{0, 0, 0, 0}, {0.5f, 0.1f, 0.1f, 1}, {0.1f, 0.4f, 0.2f, 0.6f}};
    auto build = [&](UI_Batch& b, bool mark) {
        ui_batch_reset(b, (float)W, (float)H);
        ui_rect(b, 0, 0, (float)W, 12, {0.2f, 0.25f, 0.3f, 1}); // a tab strip
        for (int k = 0; k < 4; ++k) {
            Split_State& s = splits[k];
            const float x0 = (float)(k % 2) * W / 2, y0 = 12 + (float)(k / 2) * (H - 12) / 2;
            const float x1 = x0 + W / 2.0f, y1 = y0 + (H - 12) / 2.0f;
            b.clip[0] = x0, b.clip[1] = y0, b.clip[2] = x1, b.clip[3] = y1;
            const int64_t split_first = b.cmds.len;
            ui_rect(b, x0, y0, x1, y1, {0.05f, 0.05f, 0.07f + 0.03f * (float)k, 1});
            const bool whole = mark && !s.changed && s.serial;
            // Rows are commands of their own, marked or not, as the window draws them.
            b.seal = b.cmds.len;
            for (int part = 0; part < 2; ++part)
                for (int j = 0; j < n_rows; ++j) {
                    const Row& row = s.rows[j];
                    const float y = y0 + 2 + s.scroll + (float)j * ch;
                    const int64_t first = b.cmds.len;
                    if (part == 0 && row.bg)
                        ui_rect(b, x0 + 2, y, x0 + 2 + (float)row.text.size() * cw, y + ch,
                                bgs[row.bg]);
                    if (part == 1) {
                        for (size_t c = 0; c < row.text.size(); ++c) {
                            const char one[2] = {row.text[c], 0};
                            const bool tall = row.tall && c == 3;
                            ui_text_sdf(b, p.atlas, 0, x0 + 2 + (float)c * cw,
                                        y + (tall ? 2 * ch : ch - 4), tall ? 30 : 13, one,
                                        {0.9f, 0.9f, 0.8f, 1});
                        }
                        if (row.pic)
                            ui_image_rect(b, picture, x0 + 2 + 5 * cw, y, x0 + 2 + 7 * cw, y + ch,
                                          {0, 0}, {1, 1});
                    }
                    if (b.cmds.len > first) {
                        const uint64_t serial =
                            hash_fold(hash_fold(row.serial, (uint64_t)part), (uint64_t)(y * 64));
                        if (mark && !whole) {
                            EXPECT_TRUE(ui_batch_kept(b, first, b.cmds.len, serial));
                        }
                        b.seal = b.cmds.len;
                    }
                }
            if (k == 0 || s.changed)
                ui_rect(b, x0 + 2 + (float)s.cursor_col * cw, y0 + 2 + (float)s.cursor_row * ch,
                        x0 + 2 + (float)(s.cursor_col + 1) * cw,
                        y0 + 2 + (float)(s.cursor_row + 1) * ch, {0.8f, 0.8f, 0.8f, 1});
            if (s.selection)
                ui_rect(b, x0 + 2 + 2 * cw, y0 + 2 + 2 * ch, x0 + 2 + 12 * cw, y0 + 2 + 5 * ch,
                        {0.3f, 0.4f, 0.9f, 0.4f});
            if (s.card) {
                ui_shadow_blur(b, x0 + 30, y0 + 40, x0 + 150, y0 + 90, 6, 4, {0, 0, 0, 0.5f}, 3);
                ui_round_rect(b, x0 + 30, y0 + 40, x0 + 150, y0 + 90, 6, {0.95f, 0.95f, 0.9f, 1});
                ui_text_sdf(b, p.atlas, 0, x0 + 38, y0 + 60, 13, "card", {0.1f, 0.1f, 0.1f, 1});
            }
            if (whole) { EXPECT_TRUE(ui_batch_kept(b, split_first + 1, b.cmds.len, s.serial)); }
            b.seal = b.cmds.len;
        }
        b.clip[0] = 0, b.clip[1] = 0, b.clip[2] = (float)W, b.clip[3] = (float)H;
        ui_rect(b, W / 2.0f - 1, 12, W / 2.0f + 1, (float)H, {0.4f, 0.4f, 0.4f, 1});
    };
    // Every glyph in the atlas first: a new glyph rewrites the page, and every run then with it.
    {
        UI_Batch warm;
        ui_batch_reset(warm, (float)W, (float)H);
        std::string all;
        for (int c = '!'; c <= '~'; ++c) all += (char)c;
        ui_text_sdf(warm, p.atlas, 0, 0, 20, 13, all.c_str(), {1, 1, 1, 1});
        ui_text_sdf(warm, p.atlas, 0, 0, 60, 30, all.c_str(), {1, 1, 1, 1});
        ui_text_sdf(warm, p.atlas, 0, 0, 60, 30, "card", {1, 1, 1, 1});
        ui_batch_free(warm);
    }
    auto frame = [&](Render_Target* t, const UI_Batch& b, int64_t& dirty) {
        std::vector<uint8_t> shot((size_t)(W * H * 4));
        Capture c{shot.data(), (int64_t)shot.size()};
        Soft_Frame* f = soft_frame_make(r, t, b, W, H, 0xFF303038);
        f->capture = &c;
        soft_frame_submit(r, f);
        soft_flush(r);
        soft_wait_idle(r);
        dirty = t->stats.dirty_tiles;
        std::vector<uint32_t> px((size_t)(W * H));
        std::memcpy(px.data(), shot.data(), shot.size());
        return px;
    };
    const char* change_names[] = {"typed",     "erased",      "cursor moved", "row colour",
                                  "selection", "card",        "scrolled",     "tall glyph",
                                  "picture",   "other split", "nothing"};
    Render_Target* kept_t = soft_target_offscreen();
    Render_Target* plain_t = soft_target_offscreen();
    UI_Batch marked, plain;
    int partial_frames = 0;
    for (int step = 0; step < 160; ++step) {
        const int change = step < 2 ? 10 : (int)(rng() % 11);
        // Mostly the first split, as typing is; "other split" changes one of the others.
        const int k = change == 9 ? 1 + (int)(rng() % 3) : 0;
        SCOPED_TRACE(std::to_string(step) + " " + change_names[change] + " in split " +
                     std::to_string(k));
        for (Split_State& s : splits) s.changed = false;
        Split_State& s = splits[k];
        Row& row = s.rows[s.cursor_row];
        auto rebuilt = [&](Row& x) { x.serial = ui_kept_serial(); };
        switch (change) {
        case 0:
        case 9:
            if ((int)row.text.size() < n_cols) row.text += word(1), rebuilt(row);
            s.cursor_col = (int)row.text.size() % n_cols;
            break;
        case 1:
            if (!row.text.empty()) row.text.pop_back(), rebuilt(row);
            s.cursor_col = (int)row.text.size();
            break;
        case 2: s.cursor_row = (int)(rng() % n_rows), s.cursor_col = (int)(rng() % n_cols); break;
        case 3: row.bg = (row.bg + 1) % 3, rebuilt(row); break;
        case 4: s.selection = !s.selection; break;
        case 5: s.card = !s.card; break;
        case 6:
            // The rows move up a line: every row is somewhere else now.
            for (int j = 0; j + 1 < n_rows; ++j) s.rows[j] = s.rows[j + 1];
            s.rows[n_rows - 1] = Row{word((int)(rng() % n_cols))};
            for (Row& x : s.rows) rebuilt(x);
            break;
        case 7: row.tall = !row.tall, rebuilt(row); break;
        case 8: row.pic = !row.pic, rebuilt(row); break;
        default: break;
        }
        s.changed = change != 10;
        for (Split_State& x : splits)
            if (x.changed || !x.serial) x.serial = ui_kept_serial();
        build(marked, true);
        build(plain, false);
        int64_t kept_dirty = -1, plain_dirty = -2;
        const std::vector<uint32_t> got = frame(kept_t, marked, kept_dirty);
        partial_frames += kept_t->kept && kept_t->kept->partial;
        frame(plain_t, plain, plain_dirty);
        const std::vector<uint32_t> want = render_test::draw_items(r, plain, W, H, 0xFF303038);
        EXPECT_EQ(kept_dirty, plain_dirty);
        EXPECT_EQ(damage_of(kept_t), damage_of(plain_t));
        ASSERT_TRUE(got == want);
    }
    // The sequence went the short way almost throughout (a scroll or a card still may not).
    EXPECT_GT(partial_frames, 100);
    ui_batch_free(marked);
    ui_batch_free(plain);
    soft_target_free(kept_t);
    soft_target_free(plain_t);
}
