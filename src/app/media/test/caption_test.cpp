// Captions over the picture (where the pieces of each line go, their colours and what of their
// text is shown; picture captions as textures, placed, remade and let go), the ambient light's edge
// colours and the dimming's easing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "media/confined/pump.h"
#include "media/video/video_worker.h"
#include "render/soft/renderer.h"
#include "src/app/media/view.h"

namespace {

using namespace app;

// A caption of lines, each a list of runs (text, bold, colour or none) with a look.
struct Run_In {
    std::string text;
    bool bold = false;
    bool coloured = false;
    uint8_t colour[4] = {};
    bool italic = false;
};
struct Line_In {
    std::vector<Run_In> runs;
    subtitle::Look look;
};

struct Built {
    video::Caption c;
    explicit Built(const std::vector<Line_In>& lines, float res_x = 384, float res_y = 288) {
        c.text.alloc = c.runs.alloc = c.lines.alloc = c.pictures.alloc = base::heap_allocator();
        c.play_res_x = res_x, c.play_res_y = res_y;
        for (const Line_In& l : lines) {
            video::Caption_Line line;
            line.first_run = c.runs.len;
            line.run_count = (int64_t)l.runs.size();
            line.look = l.look;
            EXPECT_TRUE(base::array_push(c.lines, line));
            for (const Run_In& r : l.runs) {
                subtitle::Text_Run run;
                run.text_offset = c.text.len;
                run.text_len = (int64_t)r.text.size();
                run.bold = r.bold;
                run.italic = r.italic;
                run.has_colour = r.coloured;
                std::copy(r.colour, r.colour + 4, run.colour);
                EXPECT_TRUE(base::array_append(c.text, (const uint8_t*)r.text.data(),
                                               (int64_t)r.text.size()));
                EXPECT_TRUE(base::array_push(c.runs, run));
            }
        }
    }
    ~Built() { video::caption_free(c); }
};

// Ten pixels a byte at every size: widths are easy to follow.
const Text_Width width = [](float, std::string_view t) { return 10.0f * (float)t.size(); };

TEST(MediaCaptions, PlainLinesSitAtTheBottomCentre) {
    // A picture of 400 x 300 at (100, 50): the bottom margin is 5 % of its height (15), the
    // size 300 / 16 rounded (19), rows 24 apart.
    Built b({{{{"first"}, {"\nline"}}, {}}, {{{"two"}}, {}}});
    auto pieces = media_caption_layout(b.c, 100, 50, 500, 350, 1, width);
    ASSERT_EQ(pieces.size(), 3u);
    struct Want {
        const char* text;
        float x, baseline;
    };
    const Want want[] = {{"first", 275, 282}, {"line", 280, 306}, {"two", 285, 330}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pieces[i].text, want[i].text);
        EXPECT_EQ(pieces[i].x, want[i].x) << i;
        EXPECT_EQ(pieces[i].baseline, want[i].baseline) << i;
        EXPECT_EQ(pieces[i].px, 19);
        EXPECT_EQ(pieces[i].colour.r, 1);
    }
    // The last row's bottom (baseline + the rest of its row) stands on the margin.
    EXPECT_EQ(pieces[2].baseline - 19 + 24, 350 - 15);
}

TEST(MediaCaptions, StyledLooksPlaceAndColour) {
    // A styled look at top right (9) with margins and a size in play-area units, a run of its
    // own colour beside one in the look's colour, a bold run; and a positioned line.
    subtitle::Look top;
    top.styled = true, top.alignment = 9, top.font_size = 28.8f; // 384 x 288 shown at 400 x 300
    top.margin_l = top.margin_r = 19.2f, top.margin_v = 9.6f;
    top.primary[0] = 255, top.primary[1] = 255, top.primary[3] = 255; // yellow
    top.outline_colour[3] = 255;
    Run_In red{"ab", false, true, {255, 0, 0, 255}}, plain{"cd", true};
    subtitle::Look at = top;
    at.has_position = true, at.alignment = 5, at.pos_x = 192, at.pos_y = 144;
    Built b({{{red, plain}, top}, {{{"mid"}}, at}});
    auto pieces = media_caption_layout(b.c, 0, 0, 400, 300, 1, width);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].px, 30);
    // Right edge at 400 - 20; the top at the margin 10.
    EXPECT_EQ(pieces[0].x, 340);
    EXPECT_EQ(pieces[1].x, 360);
    EXPECT_EQ(pieces[0].baseline, 10 + 30);
    EXPECT_EQ(pieces[0].colour.g, 0); // the run's own red
    EXPECT_EQ(pieces[1].colour.g, 1); // the look's yellow
    EXPECT_TRUE(pieces[1].bold);
    EXPECT_EQ(pieces[0].shadow.a, 1); // the look's outline colour
    // Centred on the middle of the picture.
    EXPECT_EQ(pieces[2].x, 185);
    EXPECT_EQ(pieces[2].baseline, std::round(150 - 38 / 2.0f + 30));
}

// An italic run (<i> in SRT, {\i1} in ASS) and a look whose style is italic are drawn slanted:
// each glyph vertex moves right by the slant times its height above the baseline.
TEST(MediaCaptions, ItalicIsSlanted) {
    subtitle::Look slanted;
    slanted.italic = true;
    Run_In upright{"up"}, leaning{"it"};
    leaning.italic = true;
    Built b({{{upright, leaning}, {}}, {{{"all"}}, slanted}});
    auto pieces = media_caption_layout(b.c, 0, 0, 400, 300, 1, width);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_FALSE(pieces[0].italic);
    EXPECT_TRUE(pieces[1].italic);
    EXPECT_TRUE(pieces[2].italic);

    render::UI_Batch batch;
    batch.glyph_verts.alloc = base::heap_allocator();
    for (float y : {100.0f, 100.0f, 80.0f, 90.0f}) {
        render::UI_Glyph_Vertex v{};
        v.pos = {10, y};
        ASSERT_TRUE(base::array_push(batch.glyph_verts, v));
    }
    media_slant_glyphs(batch, 1, 100); // the first vertex was drawn before
    const float want[] = {10, 10, 10 + 20 * caption_slant, 10 + 10 * caption_slant};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(batch.glyph_verts[i].pos.x, want[i]) << i;
    render::ui_batch_free(batch);
}

TEST(MediaCaptions, TextIsMadeSafeAndRunsOutsideTheTextSkipped) {
    Built b({{{{"a\x1b[2Jb"}}, {}}});
    auto pieces = media_caption_layout(b.c, 0, 0, 400, 300, 1, width);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].text, "a?[2Jb");
    b.c.runs.data[0].text_len = 100; // past the text: dropped, not read
    EXPECT_TRUE(media_caption_layout(b.c, 0, 0, 400, 300, 1, width).empty());
    // No room to draw in.
    EXPECT_TRUE(media_caption_layout(b.c, 0, 0, 0, 300, 1, width).empty());
}

TEST(MediaCaptions, TakenOnlyWhenChangedAndTheLockIsFree) {
    confined::Video v;
    Built b({{{{"x"}}, {}}});
    std::swap(v.caption_new, b.c);
    EXPECT_FALSE(media_caption_take(v));
    v.caption_changed = true;
    v.picture_lock.lock();
    EXPECT_FALSE(media_caption_take(v)); // the pump holds it: taken on a later pass
    v.picture_lock.unlock();
    EXPECT_TRUE(media_caption_take(v));
    EXPECT_EQ(v.caption_shown.text.len, 1);
    EXPECT_FALSE(v.caption_changed);
    video::caption_free(v.caption_new);
    video::caption_free(v.caption_shown);
}

// A caption of pictures in a 320 x 240 area: each x, y, width, height and one colour.
struct Picture_In {
    int64_t x, y, w, h;
    uint8_t rgba[4];
};
video::Caption pictures_caption(const std::vector<Picture_In>& pics) {
    video::Caption c;
    c.text.alloc = c.runs.alloc = c.lines.alloc = c.pictures.alloc = base::heap_allocator();
    c.picture_width = 320, c.picture_height = 240;
    for (const Picture_In& p : pics) {
        auto* px =
            static_cast<uint8_t*>(base::mem_alloc(base::heap_allocator(), size_t(p.w * p.h * 4)));
        for (int64_t i = 0; i < p.w * p.h; ++i) std::copy(p.rgba, p.rgba + 4, px + i * 4);
        EXPECT_TRUE(
            base::array_push(c.pictures, subtitle::Caption_Picture{p.x, p.y, p.w, p.h, px}));
    }
    return c;
}

TEST(MediaCaptions, PicturesAreTexturesUntilTheCueEnds) {
    render::Renderer r1, r2;
    Media_View v;
    video::Caption c =
        pictures_caption({{40, 180, 4, 2, {255, 0, 0, 128}}, {200, 30, 2, 1, {0, 255, 0, 255}}});
    media_caption_pictures(v, c, &r1, true);
    ASSERT_EQ(v.caption_textures.size(), 2u);
    EXPECT_EQ(v.caption_renderer, &r1);
    const Caption_Texture& half = v.caption_textures[0];
    ASSERT_TRUE(half.texture && half.texture->cpu);
    EXPECT_EQ(half.texture->width, 4);
    EXPECT_EQ(half.texture->height, 2);
    // Half-transparent red, premultiplied.
    EXPECT_EQ(half.texture->cpu->levels.data[0].pixels[0], 0x80800000u);
    // Drawn at twice the area's size at (10, 20).
    struct Want {
        float x0, y0, x1, y1;
    } want[] = {{90, 380, 98, 384}, {410, 80, 414, 82}};
    for (size_t i = 0; i < 2; ++i) {
        Caption_Rect at = media_caption_picture_rect(c, v.caption_textures[i], 10, 20, 650, 500);
        EXPECT_EQ(at.x0, want[i].x0) << i;
        EXPECT_EQ(at.y0, want[i].y0) << i;
        EXPECT_EQ(at.x1, want[i].x1) << i;
        EXPECT_EQ(at.y1, want[i].y1) << i;
    }
    // An unchanged caption keeps its textures; a new renderer gets them made again.
    render::Texture* kept = v.caption_textures[1].texture;
    media_caption_pictures(v, c, &r1, false);
    EXPECT_EQ(v.caption_textures[1].texture, kept);
    media_caption_pictures(v, c, &r2, false);
    ASSERT_EQ(v.caption_textures.size(), 2u);
    EXPECT_EQ(v.caption_textures[1].texture->cpu->renderer, &r2);
    // The cue ends: the caption that follows shows no picture.
    video::Caption none = pictures_caption({});
    media_caption_pictures(v, none, &r2, true);
    EXPECT_TRUE(v.caption_textures.empty());
    // An area of no size places nothing.
    Caption_Texture t{nullptr, 40, 180, 4, 2};
    none.picture_width = 0;
    Caption_Rect at = media_caption_picture_rect(none, t, 0, 0, 640, 480);
    EXPECT_EQ(at.x1, at.x0);
    video::caption_free(c);
    video::caption_free(none);
    render::renderer_destroy(r1);
    render::renderer_destroy(r2);
}

TEST(MediaLook, EdgeColours) {
    // A 32 x 24 frame: red on the left half, blue on the right, a green top row band, white
    // bottom rows. The samples sit 1/16 inside each edge.
    const int64_t w = 32, h = 24;
    std::vector<uint8_t> px((size_t)(w * h * 4));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            uint8_t* q = &px[(size_t)((y * w + x) * 4)];
            if (y <= 1) q[1] = 255;
            else if (y >= h - 2) q[0] = q[1] = q[2] = 255;
            else if (x < w / 2) q[0] = 255;
            else q[2] = 255;
            q[3] = 255;
        }
    float e[4][3] = {};
    media_edges(px.data(), w, h, e, false);
    // Left column 2: rows 0 and 1 green (k = 0, 1), rows 22 and 23 white (k = 22, 23), the
    // other twenty red.
    EXPECT_NEAR(e[0][0], 22 / 24.0f, 1e-5);
    EXPECT_NEAR(e[0][1], 4 / 24.0f, 1e-5);
    EXPECT_NEAR(e[1][2], 22 / 24.0f, 1e-5);
    EXPECT_NEAR(e[2][1], 1, 1e-5); // the top samples in row 1: all green
    EXPECT_NEAR(e[3][0], 1, 1e-5); // the bottom ones in row 22: white
    // Eased: 0.12 of the way from where they were.
    float eased[4][3] = {};
    media_edges(px.data(), w, h, eased, true);
    EXPECT_NEAR(eased[2][1], 0.12f, 1e-5);
}

TEST(MediaLook, DimmingEases) {
    struct Case {
        float now, target;
        double dt;
        bool reduced;
        float want;
    };
    const Case cases[] = {
        {0, 0.5f, 0.1, false, 0.25f},      // half of a fifth of a second: half the way
        {0, 0.5f, 0.4, false, 0.5f},       // longer than the whole way
        {0, 0.5f, 0.01, true, 0.5f},       // reduced motion jumps
        {0.498f, 0.5f, 0.01, false, 0.5f}, // lands within 0.005
        {0.5f, 0, 0.05, false, 0.375f},    // back towards none
    };
    for (const Case& c : cases)
        EXPECT_NEAR(media_dim_step(c.now, c.target, c.dt, c.reduced), c.want, 1e-6)
            << c.now << " " << c.target << " " << c.dt;
}

} // namespace
