// Draw list: command merge rules, colour packing, layers and seals, failure handling,
// no allocation in a steady frame, and the recording renderer's view of a batch. (The CPU
// renderer's copy of a batch is checked in render/soft/test/soft_test.cpp.)
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "render/ui/pixel_fx.h"
#include "render/ui/recorder.h"
#include "render/ui/ui_draw.h"

using namespace render;

namespace {

const UI_Color white = {1, 1, 1, 1};

// A Pixel block of a program made for these tests.
Pixel_Block test_block() {
    // Statics register the program on the first call only; later calls reuse the slot and hand out
    // a fresh zeroed block.
    static const uint32_t spirv[1] = {0x07230203};
    static const uint16_t slot = fx_make_start({"ui_draw_test", spirv, "vec4 fx_x(Fx_In i);"});
    Pixel_Block p{};
    p.slot = slot;
    return p;
}
void pixel_rect(UI_Batch& b, const Pixel_Block& p, float x0, float y0, float x1, float y1) {
    const Fx_Rect r{x0, y0, x1, y1};
    EXPECT_TRUE(ui_pixel(b, p, {&r, 1}));
}

// Counts allocations and can refuse them.
struct Counting {
    int grows = 0;
    int frees = 0;
    // 0 refuses the first growth, 1 lets a single one through, and -1 never refuses.
    int fail_after = -1; // refuse growth once this many have happened
    static void* resize(void* state, void* old, size_t, size_t size, size_t) {
        auto* c = static_cast<Counting*>(state);
        // A size of zero is a request to free, and it is counted even when growth is being
        // refused, so batches can still be released.
        if (size == 0) {
            ++c->frees;
            std::free(old);
            return nullptr;
        }
        // Null without touching old: the caller's existing storage stays valid after a refusal.
        if (c->fail_after >= 0 && c->grows >= c->fail_after) return nullptr;
        ++c->grows;
        return std::realloc(old, size);
    }
    // The allocator keeps a pointer to this object, so it must outlive every batch that uses it.
    base::Allocator alloc() { return {&Counting::resize, this}; }
};

// Frees the batch in the destructor, so a failed ASSERT that leaves the test early does not leak
// it.
struct Batch {
    UI_Batch b;
    Batch() { ui_batch_reset(b, 800, 600); }
    ~Batch() { ui_batch_free(b); }
};

// Writes one letter per command, picked by the kind's number: mesh, glyph, image, Pixel effect.
// The string's order has to follow UI_Cmd_Kind.
std::string kinds(const UI_Batch& b) {
    std::string s;
    for (const UI_Cmd& c : b.cmds) s += "MGIE"[(int)ui_cmd_kind(c)];
    return s;
}

// Distinct non-null addresses with nothing behind them. They serve for comparing and storing only
// and must never be dereferenced.
Texture* fake_texture(int n) {
    return reinterpret_cast<Texture*>(static_cast<uintptr_t>(0x1000 * n));
}

} // namespace

TEST(UiDraw, ColourPacking) {
    struct Case {
        float in;
        uint8_t want;
    } cases[] = {{1.5f, 255}, {-1, 0}, {NAN, 0}, {0.5f, 128}, {0, 0}, {1, 255}, {0.2f, 51}};
    // 0.5 * 255 = 127.5 rounds up to 128 and 0.2 * 255 is 51; values outside the range are clamped
    // and NaN becomes 0. Red and alpha get the same input, so both must agree.
    for (auto c : cases) {
        SCOPED_TRACE(c.in);
        UI_Rgba8 p = ui_pack_color({c.in, 0, 0, c.in});
        EXPECT_EQ(p.r, c.want);
        EXPECT_EQ(p.a, c.want);
    }
    // R is the low byte of the little-endian word.
    UI_Rgba8 p = ui_pack_color({1, 0.5f, 0, 1});
    uint32_t word;
    std::memcpy(&word, &p, 4);
    // From the high byte down: alpha FF, blue 00, green 80, red FF.
    EXPECT_EQ(word, 0xFF0080FFu);
}

// A command's clip in whole pixels, as both GPU back ends cut their scissor: within the frame,
// NaN ends taken as the frame's edges, reversed or outside ranges empty.
// The stepping fix takes the first of twenty 5 % steps toward black (light ground) or white
// that reaches the ratio, where the bisection stops in between.
TEST(UiDraw, ContrastFixSteps) {
    struct Case {
        const char* name;
        UI_Color c, bg;
        float ratio;
        // -1 leaves the step to be searched for by the test.
        int steps; // 0: unchanged, 20: the target itself
    } cases[] = {
        {"already enough", {0, 0, 0, 1}, white, 4.5f, 0},
        {"grey on white toward black", {0.6f, 0.6f, 0.6f, 1}, white, 7, -1},
        {"red on black toward white", {0.8f, 0, 0, 0.5f}, {0, 0, 0, 1}, 8, -1},
        {"out of reach", {0.5f, 0.5f, 0.5f, 1}, {0.45f, 0.45f, 0.45f, 1}, 21, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UI_Color got = contrast_fix(c.c, c.bg, c.ratio);
        // The same choice of target as the fix has to make: black for a light ground, white for a
        // dark one, with the colour's own alpha.
        const UI_Color t =
            luminance(c.bg) > 0.18f ? UI_Color{0, 0, 0, c.c.a} : UI_Color{1, 1, 1, c.c.a};
        // The colour i twentieths of the way to the target: grey 0.6 toward black is 0.57 after
        // one step, and i = 20 is the target.
        auto at = [&](int i) {
            const float k = float(i) / 20;
            return UI_Color{c.c.r + (t.r - c.c.r) * k, c.c.g + (t.g - c.c.g) * k,
                            c.c.b + (t.b - c.c.b) * k, c.c.a};
        };
        EXPECT_EQ(got.a, c.c.a);
        // A known step is compared directly: 0 must return the input, 20 the target even though
        // the ratio is out of reach.
        if (c.steps >= 0) {
            const UI_Color want = at(c.steps);
            EXPECT_FLOAT_EQ(got.r, want.r);
            EXPECT_FLOAT_EQ(got.b, want.b);
            continue;
        }
        // The first step that reaches the ratio, one that is not also the bisection's answer.
        int i = 1;
        while (i < 20 && contrast_ratio(at(i), c.bg) < c.ratio) ++i;
        // More than one step must be needed, so that the colour at i - 1 checked below is a real
        // intermediate step and not the input.
        ASSERT_GT(i, 1);
        EXPECT_FLOAT_EQ(got.r, at(i).r);
        EXPECT_FLOAT_EQ(got.g, at(i).g);
        // The step before still misses the ratio, which proves that the fix stopped at the first
        // one that reaches it.
        EXPECT_LT(contrast_ratio(at(i - 1), c.bg), c.ratio);
        // The bisection must give another answer for these colours, otherwise the case could not
        // tell the two methods apart.
        EXPECT_NE(got.r, contrast_fix_2(c.c, c.bg, c.ratio).r);
    }
}

TEST(UiDraw, ClipAxis) {
    const float nan = std::nanf("");
    // The fractional rows show that the far end is not simply rounded: 10.7 to 20.2 spans 9.5 and
    // gives 10 to 19, while 10.2 to 20.7 spans 10.5 and gives 10 to 20. That matches a start and a
    // width each rounded down.
    static const struct {
        float lo, hi;
        int64_t size, a0, a1;
    } cases[] = {
        {0, 50, 50, 0, 50},         {10, 20, 50, 10, 20},       {-5, 20, 50, 0, 20},
        {0, ui_no_clip, 50, 0, 50}, {10.7f, 20.2f, 50, 10, 19}, {10.2f, 20.7f, 50, 10, 20},
        {nan, 20, 50, 0, 20},       {10, nan, 50, 10, 50},      {nan, nan, 50, 0, 50},
        {30, 20, 50, 30, 30},       {70, 90, 50, 50, 50},       {-20, -10, 50, 0, 0},
        {0, 50, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " .. " << c.hi << " in " << c.size);
        // No expected value is -1, so an end that is never written fails.
        int64_t a0 = -1, a1 = -1;
        ui_clip_axis(c.lo, c.hi, c.size, a0, a1);
        EXPECT_EQ(a0, c.a0);
        EXPECT_EQ(a1, c.a1);
    }
}

TEST(UiDraw, MergeRules) {
    Texture* tex = fake_texture(1);
    // draw fills an empty batch, and want is the resulting command list as kinds() spells it.
    struct Case {
        const char* name;
        void (*draw)(UI_Batch&, Texture*);
        const char* want;
    } cases[] = {
        {"two rectangles make one command",
         [](UI_Batch& b, Texture*) {
             ui_rect(b, 0, 0, 10, 10, white);
             ui_rect(b, 20, 0, 30, 10, white);
         },
         "M"},
        {"rectangle, glyph, rectangle make three",
         [](UI_Batch& b, Texture*) {
             ui_rect(b, 0, 0, 10, 10, white);
             // The glyph sits between the rectangles, and only the last command is open for
             // merging, so the third draw cannot go back to the first command.
             ui_glyph_quad(b, 0, 0, 0, 8, 8, {0, 0}, {1, 1}, white);
             ui_rect(b, 20, 0, 30, 10, white);
         },
         "MGM"},
        {"clip change, then the same clip again: three",
         [](UI_Batch& b, Texture*) {
             ui_rect(b, 0, 0, 10, 10, white);
             b.clip[2] = 100;
             ui_rect(b, 0, 0, 10, 10, white);
             // The clip equals the first command's again, but the command in between has another,
             // so a third one starts.
             b.clip[2] = 800;
             ui_rect(b, 0, 0, 10, 10, white);
         },
         "MMM"},
        {"NaN clip never matches",
         [](UI_Batch& b, Texture*) {
             b.clip[0] = NAN;
             ui_rect(b, 0, 0, 1, 1, white);
         },
         "MM"},
        {"rectangle after the split starts a command",
         [](UI_Batch& b, Texture*) {
             ui_rect(b, 0, 0, 1, 1, white);
             // With split at the current command count, the next command belongs to the upper
             // layer; merging would pull the new rectangle below it.
             b.split = (int64_t)b.cmds.len;
             ui_rect(b, 0, 0, 1, 1, white);
         },
         "MM"},
        {"seal stops merging too",
         [](UI_Batch& b, Texture*) {
             ui_rect(b, 0, 0, 1, 1, white);
             // The seal blocks merging into the commands before it, without dividing the list into
             // layers.
             b.seal = (int64_t)b.cmds.len;
             ui_rect(b, 0, 0, 1, 1, white);
         },
         "MM"},
        {"blend, ink and effect changes",
         [](UI_Batch& b, Texture*) {
             ui_rect(b, 0, 0, 1, 1, white);
             // The changes pile up: each draw differs from the one before in a single piece of
             // state, which gives four commands.
             b.blend = (uint8_t)GPU_Blend::Screen;
             ui_rect(b, 0, 0, 1, 1, white);
             b.effect = 3;
             ui_rect(b, 0, 0, 1, 1, white);
             b.ink = 2;
             ui_rect(b, 0, 0, 1, 1, white);
         },
         "MMMM"},
        {"image rectangles never merge",
         [](UI_Batch& b, Texture* t) {
             // Texture, clip and coordinates are all equal here, and still each image keeps a
             // command of its own.
             ui_image_rect(b, t, 0, 0, 1, 1, {0, 0}, {1, 1});
             ui_image_rect(b, t, 0, 0, 1, 1, {0, 0}, {1, 1});
         },
         "II"},
        {"glyphs merge on the same atlas only",
         [](UI_Batch& b, Texture*) {
             ui_glyph_quad(b, 0, 0, 0, 1, 1, {0, 0}, {1, 1}, white);
             ui_glyph_quad(b, 0, 1, 0, 2, 1, {0, 0}, {1, 1}, white);
             // Atlas 1 instead of 0 is the only difference in state, so the first two glyphs merge
             // and this one does not.
             ui_glyph_quad(b, 1, 2, 0, 3, 1, {0, 0}, {1, 1}, white);
         },
         "GG"},
        {"emoji merge with equal opacity, across the seal",
         [](UI_Batch& b, Texture* t) {
             ui_emoji_quad(b, t, 0, 0, 1, 1, {0, 0}, {1, 1}, 1);
             // The seal that stops rectangles does not stop emoji: the next one still joins, and
             // only the changed opacity of the third opens a command.
             b.seal = (int64_t)b.cmds.len;
             ui_emoji_quad(b, t, 1, 0, 2, 1, {0, 0}, {1, 1}, 1);
             ui_emoji_quad(b, t, 2, 0, 3, 1, {0, 0}, {1, 1}, 0.5f);
         },
         "II"},
        {"Pixel commands merge on equal blocks",
         [](UI_Batch& b, Texture*) {
             Pixel_Block p = test_block();
             pixel_rect(b, p, 0, 0, 1, 1);
             pixel_rect(b, p, 1, 0, 2, 1);
             // One changed float makes a different block, so the third rectangle needs its own
             // command; the plain rectangle after it changes the kind.
             p.region[1] = 9;
             pixel_rect(b, p, 2, 0, 3, 1);
             ui_rect(b, 0, 0, 1, 1, white);
         },
         "EEM"},
        {"shapes of every kind share one mesh command",
         [](UI_Batch& b, Texture*) {
             ui_rect(b, 0, 0, 10, 10, white);
             ui_round_rect(b, 0, 0, 100, 100, 8, white);
             ui_gradient_rect(b, 0, 0, 10, 10, white, white, white, white);
             ui_circle(b, {50, 50}, 10, white);
             ui_shadow_blur(b, 0, 0, 100, 50, 8, 6, {0, 0, 0, 0.5f}, 2);
             ui_rect(b, 0, 0, 10, 10, white);
         },
         "M"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh batch per case, so clip, seal or effect left by one draw function cannot reach
        // the next.
        Batch t;
        c.draw(t.b, tex);
        EXPECT_EQ(kinds(t.b), c.want);
        Recording_Renderer r;
        recorder_draw(r, t.b, UI_Layer::All);
        // Each recorded call has to stay within the vertices that the batch really holds.
        for (auto& d : r.calls) EXPECT_TRUE(d.in_range);
    }
}

TEST(UiDraw, CommandContents) {
    Batch t;
    ui_rect(t.b, 0, 0, 10, 10, white);
    ui_rect(t.b, 20, 0, 30, 10, white);
    ASSERT_EQ(t.b.cmds.len, 1);
    // Both rectangles share the command: 2 * 6 vertices.
    EXPECT_EQ(t.b.cmds[0].count, 12u);
    EXPECT_EQ(t.b.cmds[0].clip[2], 800);
    // Image rectangle: corners top-left, top-right, bottom-right, top-left, bottom-right,
    // bottom-left, texture coordinates alike.
    ui_image_rect(t.b, fake_texture(2), 1, 2, 3, 4, {0.25f, 0.5f}, {0.75f, 1});
    const UI_Cmd& img = t.b.cmds[1];
    EXPECT_EQ(img.count, 6u);
    // Image vertices have an array of their own, so the first index is 0 in spite of the 12 mesh
    // vertices already stored.
    EXPECT_EQ(img.first, 0u);
    const float want[6][4] = {{1, 2, 0.25f, 0.5f}, {3, 2, 0.75f, 0.5f}, {3, 4, 0.75f, 1},
                              {1, 2, 0.25f, 0.5f}, {3, 4, 0.75f, 1},    {1, 4, 0.25f, 1}};
    for (int i = 0; i < 6; ++i) {
        const UI_Image_Vertex& v = t.b.image_verts[i];
        EXPECT_EQ(v.pos.x, want[i][0]);
        EXPECT_EQ(v.pos.y, want[i][1]);
        EXPECT_EQ(v.uv.x, want[i][2]);
        EXPECT_EQ(v.uv.y, want[i][3]);
    }
    // Emoji commands carry 1 − opacity.
    ui_emoji_quad(t.b, fake_texture(3), 0, 0, 1, 1, {0, 0}, {1, 1}, 0.25f);
    EXPECT_EQ(t.b.cmds[2].fade, 0.75f);
    // Pixel commands point at their block, 1-based, with white vertices.
    pixel_rect(t.b, test_block(), 0, 0, 1, 1);
    // Commands 0 to 2 carry no block, so this is the first block and its 1-based number is 1.
    EXPECT_EQ(t.b.cmds[3].push, 1);
    EXPECT_EQ(t.b.verts[t.b.verts.len - 1].color.g, 255);
}

TEST(UiDraw, Layers) {
    Batch t;
    ui_rect(t.b, 0, 0, 1, 1, white);
    ui_glyph_quad(t.b, 0, 0, 0, 1, 1, {0, 0}, {1, 1}, white);
    // Two commands lie below the split and one above, which gives the counts 3, 2 and 1 in the
    // table.
    t.b.split = (int64_t)t.b.cmds.len;
    ui_rect(t.b, 0, 0, 1, 1, white);
    // Set after everything was queued: the weight belongs to the whole batch and is picked up when
    // it is drawn, as the Under calls show below.
    t.b.weight = 0.5f;
    struct Case {
        UI_Layer layer;
        size_t calls;
    } cases[] = {{UI_Layer::All, 3}, {UI_Layer::Under, 2}, {UI_Layer::Over, 1}};
    for (auto c : cases) {
        Recording_Renderer r;
        recorder_draw(r, t.b, c.layer);
        EXPECT_EQ(r.calls.size(), c.calls);
    }
    Recording_Renderer r;
    recorder_draw(r, t.b, UI_Layer::Under);
    EXPECT_EQ(r.calls[1].kind, UI_Cmd_Kind::Glyph);
    EXPECT_EQ(r.calls[1].weight, 0.5f);
    // A split past the end: Under is everything, Over nothing.
    t.b.split = 99;
    Recording_Renderer over;
    recorder_draw(over, t.b, UI_Layer::Over);
    EXPECT_TRUE(over.calls.empty());
}

TEST(UiDraw, ResetKeepsStorageAndSteadyFramesDoNotAllocate) {
    Counting count;
    UI_Batch b{};
    ui_batch_use_allocator(b, count.alloc());
    // The same content each time, so the later frames need no more room than the first. Shapes and
    // glyphs alternate, which keeps commands from merging and makes the command array grow as
    // well.
    auto frame = [&] {
        ui_batch_reset(b, 640, 480);
        for (int i = 0; i < 50; ++i) {
            ui_round_rect(b, 0, 0, 100, 40, 6, white);
            ui_glyph_quad(b, 0, 0, 0, 8, 8, {0, 0}, {1, 1}, white);
            Vec2 line[3] = {{0, 0}, {10, 10}, {20, 0}};
            ui_line(b, line, false, 1, 2, white);
        }
        ui_elevation_shadow(b, 3, true, {10, 10}, {200, 100}, 8, 1);
        ui_image_rect(b, fake_texture(1), 0, 0, 1, 1, {0, 0}, {1, 1});
    };
    frame();
    // Only the first frame may grow the arrays; the reset keeps their storage for the next ones.
    int after_first = count.grows;
    EXPECT_GT(after_first, 0);
    int64_t verts = b.verts.len;
    // Left dirty on purpose, so that the reset inside the next frame has something to clear.
    b.split = 5;
    b.blend = 2;
    frame();
    EXPECT_EQ(b.split, 0);
    EXPECT_EQ(b.blend, 0);
    EXPECT_EQ(b.clip[2], 640);
    EXPECT_EQ(b.verts.len, verts);
    frame();
    // Two more frames without a single growth.
    EXPECT_EQ(count.grows, after_first);
    ui_batch_free(b);
    EXPECT_EQ(count.frees, 4); // the arrays that were used: three vertex kinds and commands
}

TEST(UiDraw, FailedAppendsLoseNothing) {
    // Refuse every growth: nothing is appended, counts never run past their vertices.
    Counting none;
    // With the first growth refused, neither commands nor vertices ever get storage, so both
    // lengths must stay 0.
    none.fail_after = 0;
    UI_Batch b{};
    ui_batch_use_allocator(b, none.alloc());
    ui_batch_reset(b, 100, 100);
    ui_rect(b, 0, 0, 1, 1, white);
    ui_image_rect(b, fake_texture(1), 0, 0, 1, 1, {0, 0}, {1, 1});
    EXPECT_EQ(b.cmds.len, 0);
    EXPECT_EQ(b.verts.len, 0);
    // Commands can grow but vertices cannot: the commands stay empty.
    Counting some;
    // The one permitted growth goes to the command array, which is grown before the vertices. It
    // also has to leave room for the second command, since no further growth is granted.
    some.fail_after = 1;
    UI_Batch c{};
    ui_batch_use_allocator(c, some.alloc());
    ui_batch_reset(c, 100, 100);
    ui_rect(c, 0, 0, 1, 1, white);
    ui_glyph_quad(c, 0, 0, 0, 1, 1, {0, 0}, {1, 1}, white);
    // The glyph cannot join the mesh command, so there are two, both without vertices.
    ASSERT_EQ(c.cmds.len, 2);
    Recording_Renderer r;
    recorder_draw(r, c, UI_Layer::All);
    for (auto& d : r.calls) {
        // A command's count must rise only once its vertices are stored; otherwise a renderer
        // would read past the end of the array.
        EXPECT_EQ(d.count, 0u);
        EXPECT_TRUE(d.in_range);
    }
    ui_batch_free(c);
    ui_batch_free(b);
}

TEST(UiDraw, FreeTwiceAndUnusedBatches) {
    Counting count;
    UI_Batch b{};
    ui_batch_use_allocator(b, count.alloc());
    ui_batch_free(b);
    // Nothing was allocated, so the allocator must not be called to free anything.
    EXPECT_EQ(count.frees, 0);
    EXPECT_EQ(b.cmds.data, nullptr);
    ui_batch_free(b);
    // No allocator is set here, so this batch runs on the default one.
    UI_Batch used{};
    ui_rect(used, 0, 0, 1, 1, white);
    used.y_origin = 3;
    ui_batch_free(used);
    ui_batch_free(used);
    // Freeing also returns plain state to its defaults, and a second free finds an empty batch.
    EXPECT_EQ(used.y_origin, 0);
    EXPECT_EQ(used.verts.len, 0);
}

TEST(UiDraw, TextSimple) {
    struct Case {
        const char* text;
        bool want;
    } cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"crème brûlée", true},
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", true},      // Hebrew
        {"\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1", true},  // Thai
        {"\xd0\x9f\xd1\x80\xd0\xb8", true},              // Cyrillic
        {"abc \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", false}, // Arabic
        {"\xe0\xa4\xa8\xe0\xa4\xae", false},             // Devanagari
        {"x\xef\xbb\xbby", false},                       // U+FEFB
        {"\xe1\x80\x80", false},                         // Myanmar
        {"\xff\xfe broken", true},                       // bad bytes are skipped
        {"\xef", true},                                  // cut sequence at the end
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ui_text_simple(c.text), c.want);
    }
}
