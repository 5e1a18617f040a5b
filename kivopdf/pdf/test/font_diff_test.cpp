// The font layer against fontTools and FreeType over Debian's fonts: glyph ids of every mapped
// code point, advances, outline end points (1e-6 em) and tight boxes (1e-4 em), for up to
// 2,000 glyphs per font. The expected data comes from font_oracle.py, run once per test run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"

using namespace pdf;

namespace {

// Paths that can't be read are dropped in SetUpTestSuite, so the test runs on whichever of these
// are installed. They are joined unquoted into a shell command, so an entry must hold no space or
// shell character.
const char* const fonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-BoldOblique.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSerif-BoldItalic.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc",
    "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyreheros-regular.otf",
    "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyretermes-bolditalic.otf",
    "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyrepagella-regular.otf",
    "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyrecursor-regular.otf",
};
// Handed to the oracle script as an argument. The test itself sets no limit and checks each glyph
// the script lists.
constexpr int max_glyphs = 2000;

// One glyph as the oracles see it, in font units; the test divides by the units per em before
// comparing. A box means something only when its own empty flag is false, since the two libraries
// are recorded separately.
struct Expect_Glyph {
    uint32_t gid;
    int advance;
    bool empty;
    double box[4]; // FreeType
    bool tools_empty;
    double tools_box[4]; // fontTools
    std::vector<std::pair<double, double>> points;
};

// The character map is a list of code point and glyph id pairs, walked once in order, so it needs
// no look-up structure.
struct Expect_Font {
    std::string path;
    int upem = 0;
    std::vector<std::pair<uint32_t, uint32_t>> cmap;
    std::vector<Expect_Glyph> glyphs;
};

// Reads the oracle's text, one record per line with a keyword first. A "font" line opens a record
// and the other kinds fill the last one opened, so it must come before them. Lines with an unknown
// keyword are passed over.
std::vector<Expect_Font> read_oracle(const std::string& file) {
    std::vector<Expect_Font> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string kind;
        s >> kind;
        if (kind == "font") {
            out.emplace_back();
            s >> out.back().path;
        } else if (kind == "upem") {
            s >> out.back().upem;
        } else if (kind == "cmap") {
            uint32_t cp, gid;
            s >> cp >> gid;
            out.back().cmap.emplace_back(cp, gid);
        } else if (kind == "glyph") {
            // The braces zero both boxes, so they hold defined values when a library reports the
            // glyph as empty.
            Expect_Glyph g{};
            std::string first;
            // The field after the advance is either the word "empty" or the first of four box
            // numbers, so it is read as text and converted later. For example, "glyph 5 600 empty
            // empty 0" is a glyph of advance 600 with no box from either library and no points.
            s >> g.gid >> g.advance >> first;
            g.empty = first == "empty";
            if (!g.empty) {
                g.box[0] = std::stod(first);
                s >> g.box[1] >> g.box[2] >> g.box[3];
            }
            s >> first;
            g.tools_empty = first == "empty";
            if (!g.tools_empty) {
                g.tools_box[0] = std::stod(first);
                s >> g.tools_box[1] >> g.tools_box[2] >> g.tools_box[3];
            }
            size_t n;
            s >> n;
            for (size_t i = 0; i < n; ++i) {
                double x, y;
                s >> x >> y;
                g.points.emplace_back(x, y);
            }
            out.back().glyphs.push_back(std::move(g));
        }
    }
    return out;
}

// The box is kept as left, bottom, right, top. It must start inverted (infinite minimum, negative
// infinite maximum) so that the first point sets all four sides.
void grow(double box[4], double x, double y) {
    box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
    box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
}

// Extremes of one coordinate of a cubic between its end points.
void cubic_extrema(double p0, double p1, double p2, double p3, std::vector<double>& ts) {
    // These are the coefficients of the derivative divided by 3, as a*t^2 + b*t + c. With 0, 1, 1,
    // 0 they are a = 0, b = -2 and c = 1, which puts the extreme at t = 0.5.
    double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
    // Without a square term the quadratic formula would divide by zero, so the linear equation is
    // solved instead. If b vanishes too, the slope is constant and the end points already hold the
    // extremes.
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12) ts.push_back(-c / b);
        return;
    }
    double disc = b * b - 4 * a * c;
    // No real root means the coordinate runs one way only, so the end points bound it. Roots
    // outside 0 to 1 are still returned; measure drops them.
    if (disc < 0) return;
    double r = std::sqrt(disc);
    ts.push_back((-b + r) / (2 * a));
    ts.push_back((-b - r) / (2 * a));
}

// The exact box of the drawn outline (curve extremes, not control points), and the end points.
void measure(const Path& p, double box[4], std::vector<std::pair<double, double>>& ends) {
    // A path that draws nothing keeps this inverted box, which can't match a finite expected one.
    box[0] = box[1] = INFINITY;
    box[2] = box[3] = -INFINITY;
    size_t k = 0;
    Point cur{0, 0}, move{0, 0};
    // A contour's start joins the box only once a line or curve follows it, so a lone move doesn't
    // widen the box. Its point is still listed among the end points.
    bool moved = false;
    for (auto v : p.verbs) {
        if (v == Path_Verb::Move) {
            move = cur = p.points[k++];
            moved = true;
            ends.emplace_back(cur.x, cur.y);
        } else if (v == Path_Verb::Line) {
            if (moved) grow(box, move.x, move.y), moved = false;
            cur = p.points[k++];
            grow(box, cur.x, cur.y);
            ends.emplace_back(cur.x, cur.y);
        } else if (v == Path_Verb::Cubic) {
            if (moved) grow(box, move.x, move.y), moved = false;
            // A cubic takes three points: two controls, then the end. Only the end goes into the
            // box directly, as the curve need not reach its controls.
            Point c1 = p.points[k], c2 = p.points[k + 1], e = p.points[k + 2];
            k += 3;
            grow(box, e.x, e.y);
            std::vector<double> ts;
            cubic_extrema(cur.x, c1.x, c2.x, e.x, ts);
            cubic_extrema(cur.y, c1.y, c2.y, e.y, ts);
            for (double t : ts) {
                // The ends, t = 0 and t = 1, are in the box already. Written this way round, the
                // test also drops a NaN.
                if (!(t > 0 && t < 1)) continue;
                // Both coordinates are worked out for a root of either axis; the point lies on the
                // curve, so it can't make the box too large. For 0, 1, 1, 0 at t = 0.5 the value
                // is 0.75, short of the controls at 1.
                double u = 1 - t;
                double x = u * u * u * cur.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x +
                           t * t * t * e.x;
                double y = u * u * u * cur.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y +
                           t * t * t * e.y;
                grow(box, x, y);
            }
            cur = e;
            ends.emplace_back(cur.x, cur.y);
        }
    }
}

// Every point of `a` has a point of `b` within tol on both axes.
bool covered(std::vector<std::pair<double, double>> a, std::vector<std::pair<double, double>> b,
             double tol) {
    // Sorting by x lets the search start at the first point within reach, with minus infinity as
    // the lowest possible y. The vectors are copies, so the caller's order is kept. One point of b
    // may serve several of a, and an empty a is covered.
    std::sort(b.begin(), b.end());
    for (auto& p : a) {
        auto it =
            std::lower_bound(b.begin(), b.end(), std::make_pair(p.first - tol, -(double)INFINITY));
        bool found = false;
        for (; it != b.end() && it->first <= p.first + tol; ++it)
            if (std::fabs(it->second - p.second) <= tol) {
                found = true;
                break;
            }
        if (!found) return false;
    }
    return true;
}

// Runs the oracle once for the suite and shares its result, which the test only reads.
class Font_Diff : public testing::Test {
protected:
    static std::vector<Expect_Font>* expected;

    static void SetUpTestSuite() {
        // Allocated before any early return, so that a failed setup leaves an empty list for the
        // test to report and not a null pointer.
        expected = new std::vector<Expect_Font>;
        std::string list;
        for (const char* f : fonts)
            if (access(f, R_OK) == 0) list += std::string(" ") + f;
        if (list.empty()) return;
        char tmpl[] = "/tmp/font-oracle-XXXXXX";
        // mkstemp writes the chosen name into the array and creates the file. Only the name is
        // needed, because the script is given the path, so the descriptor is closed at once.
        int fd = mkstemp(tmpl);
        if (fd < 0) return;
        close(fd);
        std::string cmd = "/usr/bin/python3 " KIVO_SOURCE_DIR "/kivopdf/pdf/test/font_oracle.py " +
                          std::string(tmpl) + " " + std::to_string(max_glyphs) + list;
        // Output of a script that failed is not read at all, so a partial result can't pass for a
        // full one.
        if (std::system(cmd.c_str()) == 0) *expected = read_oracle(tmpl);
        unlink(tmpl);
    }
    static void TearDownTestSuite() { delete expected; }
};
std::vector<Expect_Font>* Font_Diff::expected = nullptr;

TEST_F(Font_Diff, MatchesFontToolsAndFreeType) {
    ASSERT_FALSE(expected->empty())
        << "the oracle (python3-fonttools, python3-freetype) gave nothing";
    for (const Expect_Font& ef : *expected) {
        SCOPED_TRACE(ef.path);
        auto bytes = font_file_read(ef.path);
        ASSERT_TRUE(bytes);
        Font_Result parsed = tt_parse(*bytes);
        ASSERT_TRUE(parsed);
        TT_Font* tt = *parsed;
        Font* font = font_from_tt(tt);
        ASSERT_TRUE(font);
        EXPECT_EQ(tt->units_per_em, ef.upem);
        const double u = ef.upem;

        int bad_cmap = 0;
        // Mismatches are all counted, but only the first five are printed, which keeps a broken
        // map from flooding the log.
        for (auto [cp, gid] : ef.cmap) {
            uint32_t got = tt_glyph_index(tt, cp);
            if (got != gid && ++bad_cmap <= 5)
                ADD_FAILURE() << "U+" << std::hex << cp << std::dec << ": " << got << " want "
                              << gid;
        }
        EXPECT_EQ(bad_cmap, 0);
        // An empty list would let the loop above pass without checking anything.
        EXPECT_GT(ef.cmap.size(), 0u);

        // Glyphs where FreeType's box and fontTools' box of the same outline differ by more
        // than the tolerance; ours must then agree with one of them.
        int oracles_differ = 0;
        int bad = 0, outlined = 0;
        for (const Expect_Glyph& eg : ef.glyphs) {
            const Glyph* g = font_glyph(font, eg.gid, 0);
            double box[4];
            std::vector<std::pair<double, double>> ends;
            measure(g->path, box, ends);
            std::vector<std::pair<double, double>> want;
            for (auto [x, y] : eg.points) want.emplace_back(x / u, y / u);
            bool ok = tt_advance(tt, eg.gid) == eg.advance;
            ok = ok && g->empty == eg.empty;
            // Checked both ways, so a missing point and an extra one both fail. Order and repeats
            // of a point don't matter.
            ok = ok && covered(want, ends, 1e-6) && covered(ends, want, 1e-6);
            if (!eg.empty) {
                ++outlined;
                // The expected box is scaled to the em here. The negated comparison makes a NaN
                // count as a mismatch.
                auto near = [&](const double* want) {
                    for (int i = 0; i < 4; ++i)
                        if (!(std::fabs(box[i] - want[i] / u) <= 1e-4)) return false;
                    return true;
                };
                // The oracles agree if both have a box and each side differs by at most 1e-4 em,
                // which is 0.1 units in a font of 1,000 units per em.
                bool agree = !eg.tools_empty;
                for (int i = 0; i < 4 && agree; ++i)
                    agree = std::fabs(eg.box[i] - eg.tools_box[i]) / u <= 1e-4;
                if (agree) {
                    ok = ok && near(eg.box);
                } else {
                    ++oracles_differ;
                    ok = ok && (near(eg.box) || (!eg.tools_empty && near(eg.tools_box)));
                }
            }
            if (!ok && ++bad <= 5)
                ADD_FAILURE() << "glyph " << eg.gid << ": advance " << tt_advance(tt, eg.gid) << "/"
                              << eg.advance << " empty " << g->empty << "/" << eg.empty
                              << " points " << ends.size() << "/" << want.size() << " box "
                              << box[0] << " " << box[1] << " " << box[2] << " " << box[3]
                              << " want " << eg.box[0] / u << " " << eg.box[1] / u << " "
                              << eg.box[2] / u << " " << eg.box[3] / u;
        }
        EXPECT_EQ(bad, 0);
        EXPECT_GT(outlined, 0);
        // At most one outlined glyph in a hundred may differ: with 2,000 of them 20 pass and 21
        // fail. Below 100 none may.
        EXPECT_LE(oracles_differ * 100, outlined) << "FreeType and fontTools disagree too often";
        // The font record was made from the parsed font, so it is freed first.
        font_free(font);
        tt_free(tt);
    }
}

} // namespace
