// Text: layout (chunks, white space, dx and dy, anchors, tspan styles) through an outliner made
// from DejaVu Sans with the project's font reader, and the ink boxes of the laid-out text
// against rsvg-convert's within 1 pixel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "image/image.h"
#include "kivopdf/pdf/truetype.h"
#include "svg/internal.h"
#include "svg/test/support.h"

namespace svg::testing {
namespace {

constexpr const char* k_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The parsed font beside the bytes it came from. The fixture holds both, and the bytes live on
// until after tt_free has run.
struct Font {
    std::string bytes;
    pdf::TT_Font* tt = nullptr;
};

// One glyph after another by their advances (no kerning), the y axis turned down.
double outline(void* user, const Text_Request& r, std::vector<Segment>& out) {
    const Font* f = static_cast<const Font*>(user);
    // k turns font units into pixels: with 2048 units per em and a size of 20 it is about 0.00977.
    // The pen starts at the x of the request.
    double k = r.size / f->tt->units_per_em, x = r.x;
    // Each byte is looked up as one code point, which fits the plain ASCII text of the documents
    // below.
    for (unsigned char c : r.text) {
        uint32_t gid = pdf::tt_glyph_index(f->tt, c);
        pdf::Path p;
        // The matrix scales by k, negates y because font outlines grow upwards, and moves the
        // glyph to the pen, so the points come out in document coordinates.
        pdf::tt_glyph(f->tt, gid, p, pdf::Matrix{k, 0, 0, -k, x, r.y}, 0);
        // Points are stored apart from the verbs, so pt advances by what each verb takes: one for
        // a move or line, three for a cubic, none for a close.
        size_t pt = 0;
        for (int64_t v = 0; v < p.verbs.len; ++v) {
            Segment s;
            switch (p.verbs[v]) {
            case pdf::Path_Verb::Move:
            case pdf::Path_Verb::Line:
                s.kind = p.verbs[v] == pdf::Path_Verb::Move ? 'M' : 'L';
                s.p0[0] = p.points[int64_t(pt)].x, s.p0[1] = p.points[int64_t(pt)].y;
                ++pt;
                break;
            case pdf::Path_Verb::Cubic:
                s.kind = 'C';
                s.p0[0] = p.points[int64_t(pt)].x, s.p0[1] = p.points[int64_t(pt)].y;
                s.p1[0] = p.points[int64_t(pt + 1)].x, s.p1[1] = p.points[int64_t(pt + 1)].y;
                s.p2[0] = p.points[int64_t(pt + 2)].x, s.p2[1] = p.points[int64_t(pt + 2)].y;
                pt += 3;
                break;
            case pdf::Path_Verb::Close: break;
            }
            out.push_back(s);
        }
        // Letter spacing follows every glyph, the last one included; word spacing is added to
        // spaces only.
        x += pdf::tt_advance(f->tt, gid) * k + r.letter_spacing + (c == ' ' ? r.word_spacing : 0);
    }
    // The result is the width moved, not the end position, since text_walk adds it to its own pen.
    return x - r.x;
}

class Text : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(k_font, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        font_.bytes = s.str();
        // A skip here keeps the test body from running, but TearDown still runs.
        if (font_.bytes.empty())
            GTEST_SKIP() << k_font << " is missing (scripts/deps installs fonts-dejavu-core)";
        auto parsed = pdf::tt_parse(
            {reinterpret_cast<const uint8_t*>(font_.bytes.data()), font_.bytes.size()});
        ASSERT_TRUE(parsed);
        font_.tt = *parsed;
    }
    void TearDown() override {
        // tt is still null when SetUp skipped or the parse failed.
        if (font_.tt) pdf::tt_free(font_.tt);
    }
    Picture draw(const std::string& doc) {
        Render_Options o;
        // The outliner is a plain function with a user pointer; outline casts &font_ back to a
        // Font.
        o.text_outliner = {outline, &font_};
        return render_with(doc, o);
    }
    Font font_;
};

// The box of pixels whose alpha is at least 64, as "x0 y0 x1 y1" (inclusive).
std::string ink(const std::vector<uint8_t>& rgba, int64_t w, int64_t h, int64_t ox = 0,
                int64_t ow = -1) {
    // A negative ow means the full width, so the default arguments scan the whole picture.
    if (ow < 0) ow = w;
    // The box starts inside out, so the first inked pixel sets all four edges.
    int64_t x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = ox; x < ox + ow; ++x)
            if (rgba[size_t((y * w + x) * 4 + 3)] >= 64) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x),
                y1 = std::max(y1, y);
            }
    // x1 is still -1 when no pixel reached the alpha limit.
    if (x1 < 0) return "none";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%ld %ld %ld %ld", long(x0), long(y0), long(x1), long(y1));
    return buf;
}

std::string doc_of(const std::string& body) {
    // The comparison with rsvg-convert passes this 200 by 60 size to ink as fixed numbers, so the
    // two have to change together.
    return "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='60' font-family='DejaVu Sans' "
           "font-size='20'>" +
           body + "</svg>";
}

TEST_F(Text, Layout) {
    struct Case {
        std::string body, want;
    };
    const Case cases[] = {
        {"<text x='10' y='30'>I</text>", "12 15 13 29"},
        {"<text x='10' y='30'>  I  </text>", "12 15 13 29"},            // leading space collapsed
        {"<text x='10' y='30' dx='5' dy='-10'>I</text>", "17 5 18 19"}, // shifts
        {"<text x='100' y='30' text-anchor='end'>I</text>",
         "96 15 97 29"}, // anchor at the pen's end
        {"<text x='100' y='30' text-anchor='middle'>I</text>", "99 15 100 29"},
        {"<text x='10' y='30'>I<tspan x='50'>I</tspan></text>", "12 15 53 29"},
        {"<text x='10' y='30'>I<tspan display='none'>IIIIIIIII</tspan></text>", "12 15 13 29"},
        {"<text x='10 90' y='30, 5'>I</text>", "12 15 13 29"}, // only the first of each list
        {"<text x='10' y='30' visibility='hidden'>I</text>", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Picture p = draw(doc_of(c.body));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(ink(p.rgba, p.width, p.height), c.want);
    }
    // Without an outliner text draws nothing (svg_to_png passes none).
    Picture none = render_bytes(doc_of("<text x='10' y='30'>Hello</text>"));
    EXPECT_EQ(ink(none.rgba, none.width, none.height), "none");
    // Each run is painted with its own element's paint.
    Picture runs =
        draw(doc_of("<text x='10' y='30' fill='red'>I<tspan fill='lime'>I</tspan></text>"));
    EXPECT_EQ(runs.rgb_at(12, 25), "255,0,0,255");
    EXPECT_EQ(runs.rgb_at(18, 25), "0,255,0,255");
}

// The ink boxes of whole words against rsvg-convert (its own text engine with the same font).
TEST_F(Text, InkBoxesAgreeWithRsvgConvert) {
    if (std::system("rsvg-convert --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rsvg-convert is missing";
    char tmpl[] = "/tmp/svg_text_XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why tmpl is a writable array.
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    const char* lines[] = {"<text x='10' y='40'>Kivo terminal</text>",
                           "<text x='190' y='40' text-anchor='end' font-size='16'>window 42</text>",
                           "<text x='100' y='45' text-anchor='middle' font-size='30'>Hx</text>",
                           "<text x='20' y='30'>ab<tspan dy='10' font-size='12'>cd</tspan></text>"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        std::string doc = doc_of(line);
        Picture ours = draw(doc);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before rsvg-convert reads it.
        std::ofstream(dir + "/t.svg") << doc;
        ASSERT_EQ(std::system(("rsvg-convert -o '" + dir + "/t.png' '" + dir + "/t.svg'").c_str()),
                  0);
        std::ifstream png(dir + "/t.png", std::ios::binary);
        std::stringstream s;
        s << png.rdbuf();
        std::string bytes = s.str();
        auto ref = image::decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                 base::heap_allocator());
        ASSERT_TRUE(ref);
        // The pixels are copied out first, because array_free releases the decoder's buffer two
        // lines down.
        std::vector<uint8_t> theirs(ref->pixels.data, ref->pixels.data + ref->pixels.len);
        image::Decoded_Image d = *ref;
        base::array_free(d.pixels);
        long a[4], b[4];
        // An empty picture gives "none", from which sscanf reads no number, so blank output fails
        // here instead of being compared.
        ASSERT_EQ(std::sscanf(ink(ours.rgba, 200, 60).c_str(), "%ld %ld %ld %ld", &a[0], &a[1],
                              &a[2], &a[3]),
                  4);
        ASSERT_EQ(std::sscanf(ink(theirs, 200, 60).c_str(), "%ld %ld %ld %ld", &b[0], &b[1], &b[2],
                              &b[3]),
                  4);
        for (int i = 0; i < 4; ++i) EXPECT_LE(std::labs(a[i] - b[i]), 1) << "edge " << i;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
} // namespace svg::testing
