// Command marks and line time stamps over a real terminal fed text: which commands get a mark,
// its place, colour and text, marks that do not fit, stamps on rows that start lines, one stamp
// per second unless a command is there, the stamps' colours; and the duration and clock words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "render/ui/text/ui_text.h"
#include "term/draw/marks.h"
#include "term/draw/test/draw_fixture.h"

namespace {

using termdraw::UI_Color;

constexpr int64_t s_ns = 1000000000;

// A screen of 20 x 6 with the printable ASCII glyphs at hand; accent magenta, red pure red.
struct Split : drawtest::Split {
    Split() : drawtest::Split(20, 6, 10, true) {
        v.colours.accent = {1, 0, 1, 1};
        v.colours.ansi[1] = {1, 0, 0, 1};
        v.colours.ansi[2] = {0, 1, 0, 1};
        place.command_marks = true;
    }
    // The bounds of the plain vertices of one colour (x0 > x1 when there are none).
    drawtest::Box bounds(UI_Color c) const {
        render::UI_Rgba8 want = render::ui_pack_color(c);
        drawtest::Box b{1e9f, 1e9f, -1e9f, -1e9f};
        for (const render::UI_Vertex& vx : out.verts)
            if (vx.color.r == want.r && vx.color.g == want.g && vx.color.b == want.b &&
                vx.color.a == want.a) {
                b.x0 = std::min(b.x0, vx.pos.x), b.y0 = std::min(b.y0, vx.pos.y);
                b.x1 = std::max(b.x1, vx.pos.x), b.y1 = std::max(b.y1, vx.pos.y);
            }
        return b;
    }
    // Glyph quads left of x (the time-stamp column) by the view row their middle lies in.
    std::vector<int> glyphs_per_row(float left_of) const {
        std::vector<int> rows(size_t(snap.rows), 0);
        for (int64_t i = 0; i + 5 < out.glyph_verts.len; i += 6) {
            const render::UI_Glyph_Vertex& a = out.glyph_verts[i];
            const render::UI_Glyph_Vertex& z = out.glyph_verts[i + 5];
            float mid = (a.pos.y + z.pos.y) / 2;
            if (a.pos.x >= left_of) continue;
            int row = int((mid - 8) / 18);
            if (row >= 0 && row < int(rows.size())) ++rows[size_t(row)];
        }
        return rows;
    }
};

term::Command_Block block(int64_t prompt, int64_t output, int64_t end, int32_t exit,
                          int64_t took_ns) {
    term::Command_Block b;
    b.prompt_line = prompt;
    b.output_line = output;
    b.end_line = end;
    b.exit_code = exit;
    b.started_ns = 1700000000 * s_ns;
    b.ended_ns = end >= 0 ? b.started_ns + took_ns : 0;
    return b;
}

} // namespace

TEST(CommandMarks, WhichCommandsWhereAndInWhatColour) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    // Cells are 9 x 18 at a padding of 8: dots of radius 3, a gap of 5, text at 11 pixels, the
    // right end 8 + 20 x 9 - 4.5.
    const float right = 183.5f, r = 3;
    struct Case {
        const char* name;
        int64_t prompt_row, output, end;
        int32_t exit;
        int64_t took_ns;
        bool marks_on;
        const char* text; // nullptr: none; "-": no mark at all
        UI_Color dot;     // alpha 0: the muted colour
    } cases[] = {
        {"running: a ring", 1, 1, -1, -1, 0, true, nullptr, {1, 0, 1, 1}},
        {"ended at once", 1, 1, 2, 0, 200000000, true, nullptr, {}},
        {"unknown status", 1, 1, 2, -1, 200000000, true, nullptr, {}},
        {"ended after 2 s", 1, 1, 2, 0, 2 * s_ns, true, "2.0 s", {}},
        {"failed at once", 1, 1, 2, 1, 100000000, true, "exit 1", {1, 0, 0, 1}},
        {"failed after 2 s", 1, 1, 2, 2, 2 * s_ns, true, "exit 2 \xc2\xb7 2.0 s", {1, 0, 0, 1}},
        {"interrupted", 1, 1, 2, 130, 0, true, "exit 130 \xc2\xb7 SIGINT", {1, 0, 0, 1}},
        {"nothing ran yet", 1, -1, -1, -1, 0, true, "-", {}},
        {"its row ends in text", 3, 3, 4, 1, 0, true, "-", {}},
        {"its row lies above the view", -1, 0, 1, 1, 0, true, "-", {}},
        {"marks switched off", 1, 1, 2, 1, 0, false, "-", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Split sp;
        sp.feed("$ ls\r\n\r\n\r\nxxxxxxxxxxxxxxxxxxxx");
        sp.place.command_marks = c.marks_on;
        const int64_t top = int64_t(sp.snap.top_line);
        sp.snap.blocks = {block(top + c.prompt_row, c.output >= 0 ? top + c.output : -1,
                                c.end >= 0 ? top + c.end : -1, c.exit, c.took_ns)};
        sp.draw();
        const int64_t glyphs_plain = [&] {
            Split bare;
            bare.feed("$ ls\r\n\r\n\r\nxxxxxxxxxxxxxxxxxxxx");
            bare.draw();
            return bare.out.glyph_verts.len;
        }();
        if (std::string_view(c.text ? c.text : "") == "-") {
            EXPECT_EQ(sp.out.glyph_verts.len, glyphs_plain);
            EXPECT_GT(sp.bounds({1, 0, 0, 1}).x0, sp.bounds({1, 0, 0, 1}).x1) << "no red";
            EXPECT_GT(sp.bounds({1, 0, 1, 1}).x0, sp.bounds({1, 0, 1, 1}).x1) << "no accent";
            continue;
        }
        float w = 0;
        if (c.text)
            w = render::ui_text_width(render::Face::of(sp.v.font), c.text, render::Text_Role::Prose,
                                      11) +
                5;
        // The foreground moved 55% toward the split's ground, which is drawn first.
        const UI_Color ground =
            termdraw::unpack_rgb(uint32_t(sp.out.verts[0].color.r) << 16 |
                                 sp.out.verts[0].color.g << 8 | sp.out.verts[0].color.b);
        const UI_Color colour = c.dot.a > 0 ? c.dot : termdraw::mix(sp.v.colours.fg, ground, 0.55f);
        drawtest::Box dot = sp.bounds(colour);
        EXPECT_FLOAT_EQ(dot.x0, right - w);
        EXPECT_FLOAT_EQ(dot.x1, right - w + 2 * r);
        const float cy = (float(c.prompt_row) + 0.5f) * 18 + 8;
        EXPECT_FLOAT_EQ(dot.y0, cy - r);
        EXPECT_FLOAT_EQ(dot.y1, cy + r);
        // The text's glyphs (those of printable ASCII are at hand) in the dot's colour.
        int64_t drawn = 0;
        for (const char* p = c.text ? c.text : ""; *p; ++p) drawn += *p > ' ' && *p < 0x7f;
        EXPECT_EQ(sp.out.glyph_verts.len - glyphs_plain, drawn * 6);
        if (drawn) {
            const render::UI_Glyph_Vertex& first = sp.out.glyph_verts[glyphs_plain];
            EXPECT_EQ(first.color.r, render::ui_pack_color(colour).r);
            EXPECT_EQ(first.color.g, render::ui_pack_color(colour).g);
            EXPECT_GE(first.pos.x, right - w + 2 * r + 5 - 2);
        }
    }
}

TEST(LineStamps, RowsThatStartLinesOncePerSecond) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    setenv("TZ", "UTC", 1);
    tzset();
    const int64_t day = 19700 * 86400LL * s_ns, t = day + 3725 * s_ns; // 01:02:05
    ASSERT_EQ(termdraw::clock_text(t), "01:02:05");
    struct Case {
        const char* name;
        std::vector<int64_t> times; // per view row
        int64_t mark_row;           // a finished command typed on this row (-1: none)
        int32_t exit;
        std::vector<int> want; // glyphs in the column per row
        UI_Color colour;       // of the mark row's stamp
    } cases[] = {
        {"one stamp a second",
         {t, t, t + s_ns, t + s_ns, 0, t + s_ns},
         -1,
         0,
         {8, 0, 8, 0, 0, 0},
         {}},
        {"no times", {0, 0, 0, 0, 0, 0}, -1, 0, {0, 0, 0, 0, 0, 0}, {}},
        {"a succeeded command", {t, t, 0, 0, 0, 0}, 1, 0, {8, 8, 0, 0, 0, 0}, {0, 1, 0, 1}},
        {"a failed command", {t, t, 0, 0, 0, 0}, 1, 1, {8, 8, 0, 0, 0, 0}, {1, 0, 0, 1}},
        {"a wrapped line",
         {t, t + s_ns, t + 2 * s_ns, t + 3 * s_ns, t + 4 * s_ns, 0},
         -1,
         0,
         {8, 8, 0, 8, 8, 0},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Split sp;
        // Row 2 is the second half of row 1's line, wrapped at 20 columns.
        sp.feed(std::string("a\r\nb\r\nc\r\n") + (std::string(c.name) == "a wrapped line"
                                                      ? "\x1b[2A" + std::string(25, 'w')
                                                      : std::string()));
        sp.place.gutter = 70;
        sp.place.x0 += 70;
        sp.place.line_times = c.times;
        const int64_t top = int64_t(sp.snap.top_line);
        if (c.mark_row >= 0) {
            term::Command_Block b = block(top + c.mark_row - 1, top + c.mark_row + 1,
                                          top + c.mark_row + 2, c.exit, s_ns);
            b.input_line = top + c.mark_row;
            b.started_ns = t + 400000000; // cut to whole seconds
            sp.snap.blocks = {b};
        }
        sp.draw();
        EXPECT_EQ(sp.glyphs_per_row(70), c.want);
        // The split's ground (its first rectangle) lies under the stamps' column too.
        ASSERT_GE(sp.out.verts.len, 6);
        float left = sp.out.verts[0].pos.x;
        for (int k = 1; k < 6; ++k) left = std::min(left, sp.out.verts[k].pos.x);
        EXPECT_EQ(left, sp.place.x0 - 70);
        if (c.mark_row >= 0) {
            const render::UI_Rgba8 g = sp.out.verts[0].color; // the split's ground
            const UI_Color ground = termdraw::unpack_rgb(uint32_t(g.r) << 16 | g.g << 8 | g.b);
            UI_Color want = termdraw::mix(c.colour, ground, 0.06f);
            want.a = 1;
            want = termdraw::contrast_fix(want, ground, c.exit ? 8.0f : 5.0f); // by steps
            // The command's stamp is the last one drawn.
            const render::UI_Rgba8 got = sp.out.glyph_verts[sp.out.glyph_verts.len - 48].color,
                                   rgba = render::ui_pack_color(want);
            EXPECT_EQ(got.r, rgba.r);
            EXPECT_EQ(got.g, rgba.g);
            EXPECT_EQ(got.b, rgba.b);
        }
    }
}

TEST(MarkWords, DurationAndClock) {
    struct Took {
        int64_t ns;
        const char* text;
    } took[] = {
        {0, "0 ms"},
        {999999999, "999 ms"},
        {1000000000, "1.0 s"},
        {2340000000, "2.3 s"},
        {9999999999, "10.0 s"},
        {10000000000, "10 s"},
        {59999999999, "59 s"},
        {60000000000, "1 min 0 s"},
        {3599999999999, "59 min 59 s"},
        {3725000000000, "1 h 2 min"},
    };
    for (const Took& d : took) EXPECT_EQ(termdraw::duration_text(d.ns), d.text) << d.ns;
    setenv("TZ", "UTC", 1);
    tzset();
    const int64_t midnight = 19701 * 86400LL * s_ns;
    struct Clock {
        int64_t ns;
        const char* text;
    } clocks[] = {
        {midnight, "00:00:00"},
        {midnight + 86399 * s_ns + 999999999, "23:59:59"},
        {midnight + 86400 * s_ns, "00:00:00"}, // the next day
        {midnight - s_ns, "23:59:59"},         // the day before
        {midnight + 45296 * s_ns, "12:34:56"},
    };
    for (const Clock& c : clocks) EXPECT_EQ(termdraw::clock_text(c.ns), c.text) << c.ns;
}
