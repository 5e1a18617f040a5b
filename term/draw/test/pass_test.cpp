// The drawing pass over a real terminal's snapshot (a session without a program, fed bytes),
// recorded: which rows the cache rebuilds after each kind of change, the order of backgrounds
// and glyphs, the cursor, and the trimming of the cache.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/utf8.h"
#include "render/ui/recorder.h"
#include "term/draw/pass.h"
#include "term/draw/test/draw_fixture.h"

namespace {

using termdraw::Term_View;

// A screen of 80 x 40 with 100 lines of scroll-back, in a split with room for rows of 20
// pixels; a pass gives the number of rows built.
struct Split : drawtest::Split {
    Split() : drawtest::Split(80, 40, 100, true) { place.y1 = 40 * 20 + 16; }
    int64_t draw() {
        drawtest::Split::draw();
        return v.built;
    }
};

std::string screen_of_text() {
    std::string s;
    for (int i = 0; i < 40; ++i) {
        if (i) s += "\r\n";
        s += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog";
        if (i % 5 == 0) s += " \x1b[41;97mred\x1b[0m";
    }
    return s;
}

TEST(ViewPass, RowCacheRebuildsWhatChanged) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Split sp;
    sp.feed(screen_of_text());
    EXPECT_EQ(sp.draw(), 40);
    EXPECT_EQ(sp.v.hits, 0);
    EXPECT_EQ(sp.draw(), 0);
    EXPECT_EQ(sp.v.hits, 40);
    struct Change {
        const char* name;
        std::string bytes;
    };
    const Change changes[] = {
        {"palette entry", "\x1b]4;1;rgb:12/34/56\x07"},
        {"the same entry again", "\x1b]4;1;rgb:65/43/21\x07"},
        {"palette reset", "\x1b]104\x07"},
        {"reverse video", "\x1b[?5h"},
        {"default foreground", "\x1b]10;rgb:ee/dd/cc\x07"},
        {"default background", "\x1b]11;rgb:10/20/30\x07"},
    };
    for (const Change& c : changes) {
        sp.feed(c.bytes);
        EXPECT_EQ(sp.draw(), 40) << c.name;
        EXPECT_EQ(sp.draw(), 0) << c.name;
    }
    // Black (0) trading places with the colour after it: the entries that are not black stand
    // in the same order as before, so a key made of those alone would keep every stale row.
    sp.feed("\x1b]104\x07");
    sp.draw();
    ASSERT_EQ(sp.snap.palette[0], 0u);
    const uint32_t next = sp.snap.palette[1];
    char swap[64];
    std::snprintf(swap, sizeof swap, "\x1b]4;0;rgb:%02x/%02x/%02x\x07\x1b]4;1;rgb:00/00/00\x07",
                  next >> 16, (next >> 8) & 0xFF, next & 0xFF);
    sp.feed(swap);
    ASSERT_EQ(sp.snap.palette[0], next);
    ASSERT_EQ(sp.snap.palette[1], 0u);
    EXPECT_EQ(sp.draw(), 40) << "black and the next colour trading places";
    sp.v.metrics.cell_h = 19;
    EXPECT_EQ(sp.draw(), 40) << "cell height";
    // A selection on row 2 rebuilds row 2 only; so does taking it away again.
    sp.snap.row_select[2] = term::Select_Span{3, 9};
    EXPECT_EQ(sp.draw(), 1);
    EXPECT_EQ(sp.v.hits, 39);
    sp.snap.row_select[2] = term::Select_Span{};
    EXPECT_EQ(sp.draw(), 0);
    // New output rebuilds only the rows it wrote.
    sp.feed("\x1b[5;1Hchanged");
    EXPECT_EQ(sp.draw(), 1);
}

TEST(ViewPass, BackgroundsUnderGlyphs) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Split sp;
    sp.feed(screen_of_text());
    sp.feed("\x1b[?25l"); // no cursor: the commands are the ground, the rows' backgrounds, glyphs
    sp.draw();
    render::Recording_Renderer rec;
    render::recorder_draw(rec, sp.out, render::UI_Layer::All);
    ASSERT_GE(rec.calls.size(), 3u);
    size_t first_glyph = rec.calls.size();
    for (size_t i = 0; i < rec.calls.size(); ++i)
        if (rec.calls[i].kind == render::UI_Cmd_Kind::Glyph && first_glyph == rec.calls.size())
            first_glyph = i;
    ASSERT_LT(first_glyph, rec.calls.size());
    for (size_t i = first_glyph; i < rec.calls.size(); ++i)
        EXPECT_EQ(rec.calls[i].kind, render::UI_Cmd_Kind::Glyph) << i;
    // Each row's backgrounds and glyphs are commands of their own, named to the renderer as
    // kept runs (it keeps what it made of a row that stays): every command but the ground lies
    // in one, and each row's backgrounds come before the first glyph.
    int64_t in_runs = 0;
    for (const render::UI_Kept& k : sp.out.kept) in_runs += k.end_cmd - k.first_cmd;
    EXPECT_EQ(in_runs, sp.out.cmds.len - 1);
    EXPECT_GE(first_glyph, 2u);
    // Every glyph of the text is there: one quad per visible character.
    int64_t chars = 0;
    for (int64_t i = 0; i < sp.snap.cells.len; ++i) {
        int32_t cp = sp.snap.cells[i].cp;
        chars += cp > 0x20 && cp < 0x7F;
    }
    EXPECT_EQ(sp.out.glyph_verts.len, chars * 6);
}

// A gliding text size: the text and what is drawn over it are scaled about the text area's
// origin and moved down; the ground stays where it was.
TEST(ViewPass, GlideScalesTheText) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Split plain, glide;
    for (Split* sp : {&plain, &glide}) {
        sp->place.inset = 8;
        sp->feed(screen_of_text());
    }
    glide.place.glide_sx = 1.25f;
    glide.place.glide_sy = 0.5f;
    glide.place.glide_dy = 30;
    plain.draw();
    glide.draw();
    ASSERT_EQ(plain.out.glyph_verts.len, glide.out.glyph_verts.len);
    ASSERT_GT(plain.out.glyph_verts.len, 0);
    const float ox = plain.place.x0 + 8, oy = plain.place.y0 + 8;
    for (int64_t i = 0; i < plain.out.glyph_verts.len; i += 37) {
        render::Vec2 a = plain.out.glyph_verts[i].pos, b = glide.out.glyph_verts[i].pos;
        EXPECT_FLOAT_EQ(b.x, ox + (a.x - ox) * 1.25f) << i;
        EXPECT_FLOAT_EQ(b.y, oy + (a.y - oy) * 0.5f + 30) << i;
    }
    // The ground (the first rectangle) covers the whole split in both.
    ASSERT_GE(glide.out.verts.len, 6);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(glide.out.verts[k].pos.x, plain.out.verts[k].pos.x);
        EXPECT_EQ(glide.out.verts[k].pos.y, plain.out.verts[k].pos.y);
    }
    // Nothing of the split is folded into the ground's command, whose clip is the window's.
    render::Recording_Renderer rec;
    render::recorder_draw(rec, glide.out, render::UI_Layer::All);
    ASSERT_GE(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].count, 6u);
}

TEST(ViewPass, Cursor) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    struct Case {
        const char* name;
        std::string bytes;
        bool focused, blink_on;
        drawtest::Box want; // bounds of the cursor's rectangles; empty when none
        int rects;
        termdraw::Cursor_Look look = termdraw::Cursor_Look::Program; // the setting
    };
    using Look = termdraw::Cursor_Look;
    // The text origin is (8, 8); the cursor goes to row 1, column 2.
    const Case cases[] = {
        {"block", "\x1b[2;3H", true, true, {26, 26, 35, 44}, 1},
        {"block over a character", "ab\x1b[2;3Hx\x1b[D", true, true, {26, 26, 35, 44}, 1},
        {"underline", "\x1b[4 q\x1b[2;3H", true, true, {26, 42, 35, 44}, 1},
        {"bar", "\x1b[6 q\x1b[2;3H", true, true, {26, 26, 28, 44}, 1},
        {"unfocused outline", "\x1b[2;3H", false, true, {26, 26, 35, 44}, 4},
        {"blinking, phase off", "\x1b[1 q\x1b[2;3H", true, false, {0, 0, 0, 0}, 0},
        {"blinking, unfocused", "\x1b[1 q\x1b[2;3H", false, false, {26, 26, 35, 44}, 4},
        {"wide character", "\x1b[2;3H\xe4\xb8\xad\x1b[D\x1b[D", true, true, {26, 26, 44, 44}, 1},
        {"hidden", "\x1b[?25l", true, true, {0, 0, 0, 0}, 0},
        // The setting's shape wins over the program's; Program leaves the program's.
        {"setting bar over the program's underline",
         "\x1b[4 q\x1b[2;3H",
         true,
         true,
         {26, 26, 28, 44},
         1,
         Look::Bar},
        {"setting underline", "\x1b[2;3H", true, true, {26, 42, 35, 44}, 1, Look::Underline},
        {"setting block over the program's bar",
         "\x1b[6 q\x1b[2;3H",
         true,
         true,
         {26, 26, 35, 44},
         1,
         Look::Block},
        {"setting hollow, focused", "\x1b[2;3H", true, true, {26, 26, 35, 44}, 4, Look::Hollow},
    };
    for (const Case& k : cases) {
        Split sp;
        sp.feed(k.bytes);
        sp.place.focused = k.focused;
        sp.place.blink_on = k.blink_on;
        sp.place.cursor = k.look;
        sp.draw();
        // The cursor's rectangles are the plain triangles after the ground's (6 vertices) that
        // lie in row 1.
        render::UI_Batch cursor;
        for (int64_t i = 6; i + 5 < sp.out.verts.len; i += 6) {
            drawtest::Box b{1e9f, 1e9f, -1e9f, -1e9f};
            for (int64_t k2 = i; k2 < i + 6; ++k2) {
                b.x0 = std::min(b.x0, sp.out.verts[k2].pos.x);
                b.y0 = std::min(b.y0, sp.out.verts[k2].pos.y);
            }
            if (b.y0 >= 26 && b.y0 < 44) {
                ASSERT_TRUE(base::array_append(cursor.verts, sp.out.verts.data + i, 6));
            }
        }
        EXPECT_EQ(cursor.verts.len, k.rects * 6) << k.name;
        if (k.rects) {
            drawtest::Box b = drawtest::mesh_bounds(cursor);
            EXPECT_EQ(b.x0, k.want.x0) << k.name;
            EXPECT_EQ(b.y0, k.want.y0) << k.name;
            EXPECT_EQ(b.x1, k.want.x1) << k.name;
            EXPECT_EQ(b.y1, k.want.y1) << k.name;
        }
        render::ui_batch_free(cursor);
    }
}

TEST(ViewPass, TintBands) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Split sp;
    sp.feed("x");
    // Rows 1-2 errors, row 3 a warning, row 5 an error: three bands.
    const uint8_t marks[] = {0, 2, 2, 1, 0, 2};
    for (int i = 0; i < 6; ++i) sp.snap.row_mark[i] = marks[i];
    struct Band {
        int colour;
        float y0, y1;
    };
    auto bands = [&] {
        sp.draw();
        std::vector<Band> out;
        for (int colour : {1, 3}) {
            render::UI_Rgba8 want = render::ui_pack_color(sp.v.colours.ansi[colour]);
            float lo = 1e9f, hi = -1e9f;
            for (const render::UI_Vertex& vx : sp.out.verts) {
                if (vx.color.r != want.r || vx.color.g != want.g || vx.color.b != want.b) continue;
                lo = std::min(lo, vx.pos.y);
                hi = std::max(hi, vx.pos.y);
            }
            if (lo <= hi) out.push_back({colour, lo, hi});
        }
        return out;
    };
    std::vector<Band> b = bands();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].y0, 8 + 18);     // errors from row 1
    EXPECT_EQ(b[0].y1, 8 + 6 * 18); // to the end of row 5
    EXPECT_EQ(b[1].y0, 8 + 3 * 18); // the warning's row
    EXPECT_EQ(b[1].y1, 8 + 4 * 18);
    // Warnings off: only the error bands.
    sp.place.tint_warning = 0;
    EXPECT_EQ(bands().size(), 1u);
    sp.place.tint_error = 0;
    EXPECT_EQ(bands().size(), 0u);
}

TEST(ViewPass, TrimKeepsRecentRows) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    // Rows drawn again from where they were placed, pass after pass, without the kept split
    // marking them: they are still the recent ones when the cache is trimmed.
    const struct {
        const char* name;
        bool memo_off;
        int passes;
    } cases[] = {{"a few passes", false, 3}, {"many passes, each drawn", true, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Split sp;
        sp.v.memo.off = c.memo_off;
        sp.feed(screen_of_text());
        for (int i = 0; i < c.passes; ++i) sp.draw();
        // 260 rows last drawn long ago join the 40 on screen.
        for (uint64_t k = 0; k < 260; ++k) {
            auto* rb = new termdraw::Row_Batch;
            rb->last_pass = 0;
            sp.v.cache[0xABC000 + k * 2] = rb;
        }
        ASSERT_EQ(sp.v.cache.size(), 300u);
        sp.draw();
        EXPECT_EQ(sp.v.cache.size(), 256u);
        // On screen: used in this pass, or shown from where it was placed.
        auto shown = [&](const termdraw::Row_Batch* rb) {
            return rb->last_pass == sp.v.pass || rb->placed > 0;
        };
        for (auto& [k, rb] : sp.v.cache) {
            if (!shown(rb)) { EXPECT_LE(rb->last_pass, sp.v.pass - 3); }
        }
        int64_t on_screen = 0;
        for (auto& [k, rb] : sp.v.cache) on_screen += shown(rb);
        EXPECT_EQ(on_screen, 40);
        // And they are drawn as before.
        sp.draw();
        EXPECT_EQ(sp.v.hits, 40);
        EXPECT_EQ(sp.v.built, 0);
    }
}

} // namespace

namespace {

// Rows of hostile content cost work bounded by the row's width: a cluster holds at most 31
// bytes, and each glyph is asked for once per row.
TEST(ViewPass, HostileRowsAreBounded) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    std::string marks = "a";
    for (int i = 0; i < 1000000; ++i) marks += "\xcc\x81"; // U+0301
    std::string zwj;
    for (int i = 0; i < 5000; ++i) zwj += "\xf0\x9f\x91\xa8\xe2\x80\x8d"; // man, ZWJ
    std::string block;
    for (uint32_t cp = 0x4E00; cp < 0x4E00 + 2000; ++cp) {
        char buf[4];
        block.append(buf, size_t(base::utf8_encode(cp, buf)));
    }
    std::string all_marks;
    for (uint32_t cp = 0x300; cp < 0x370; ++cp) {
        char buf[4];
        all_marks += "x";
        all_marks.append(buf, size_t(base::utf8_encode(cp, buf)));
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {{"a million combining marks", marks},
                          {"a huge joined cluster", zwj},
                          {"every code point of a block", block},
                          {"every combining diacritic", all_marks}};
    for (const Case& k : cases) {
        Split sp;
        sp.feed(k.bytes);
        sp.draw();
        const int64_t cells = sp.snap.cols * sp.snap.rows;
        // At most a base and 15 marks (two bytes each) per cell.
        EXPECT_LE(sp.out.glyph_verts.len, cells * 16 * 6) << k.name;
        EXPECT_LE(sp.v.worker_queue.len, cells * 16) << k.name;
        EXPECT_LE(sp.out.verts.len, cells * 6 * 8) << k.name;
    }
}

} // namespace

// Characters found in the faces are remembered by code point: a view that drew characters
// sharing their places in that memory with the next text's (each 256 code points above it, the
// test host has no glyphs for them) draws the next text as a fresh view does, glyph for glyph.
TEST(ViewPass, RememberedGlyphsFollowTheCharacter) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    // U+0161 ... U+016A: 'a' ... 'j' plus 256.
    const std::string first = "\xc5\xa1\xc5\xa2\xc5\xa3\xc5\xa4\xc5\xa5\xc5\xa6\xc5\xa7\xc5\xa8"
                              "\xc5\xa9\xc5\xaa";
    drawtest::Split used(20, 2, 0, true), fresh(20, 2, 0, true);
    used.feed(first);
    used.draw();
    used.feed("\r\x1b[2Kabcdefghij");
    fresh.feed("abcdefghij");
    used.draw();
    fresh.draw();
    EXPECT_GE(fresh.out.glyph_verts.len, 60);
    ASSERT_EQ(used.out.glyph_verts.len, fresh.out.glyph_verts.len);
    EXPECT_EQ(std::memcmp(used.out.glyph_verts.data, fresh.out.glyph_verts.data,
                          size_t(used.out.glyph_verts.len) * sizeof(render::UI_Glyph_Vertex)),
              0);
}
