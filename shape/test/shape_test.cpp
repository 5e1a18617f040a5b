// The shaping driver and the preparations on faces made here (code point = glyph id, fixed
// advances, optional hand-built GSUB): pieces of long runs, the complex-text test, joining
// forms, presentation-form and lam-alef fallback, Hebrew mark order, Thai SARA AM, Indic
// syllables and matra reordering, mark advances, ignorables, clusters, visual order and the
// operation budget.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "shape/shape.h"

namespace {

// A face whose glyph id is the code point (for code points below 0x10000 the set allows) and
// whose advances are 500, with the given layout table bytes (GSUB) or none.
struct Test_Face {
    std::set<uint32_t> missing; // code points without a glyph
    std::vector<uint8_t> font;
    shape::Face* face = nullptr;

    explicit Test_Face(std::vector<uint8_t> gsub = {}, std::set<uint32_t> lacks = {})
        : missing(std::move(lacks)) {
        font.assign(12, 0);
        font[4] = 0, font[5] = gsub.empty() ? 0 : 1;
        if (!gsub.empty()) {
            const uint32_t tag = shape::tag_of("GSUB"), off = 28, len = uint32_t(gsub.size());
            for (uint32_t v : {tag, 0u, off, len})
                for (int s = 24; s >= 0; s -= 8) font.push_back(uint8_t(v >> s));
            font.insert(font.end(), gsub.begin(), gsub.end());
        }
        auto glyph = [](void* user, uint32_t cp, void*) -> uint16_t {
            auto* self = static_cast<Test_Face*>(user);
            return cp < 0x10000 && !self->missing.count(cp) ? uint16_t(cp) : 0;
        };
        auto advance = [](void*, uint16_t, void*) { return int32_t(500); };
        face = shape::face_make(this, glyph, advance, font, 0, 1000);
    }
    ~Test_Face() { shape::face_free(face); }
};

std::vector<uint32_t> cps_of(std::u32string_view s) { return {s.begin(), s.end()}; }

std::string dump(const std::vector<shape::Buf_Glyph>& buf) {
    std::string s;
    char b[64];
    for (const auto& g : buf) {
        snprintf(b, sizeof b, "%s%04X=%d+%d", s.empty() ? "" : " ", g.glyph, g.cluster,
                 g.x_advance);
        s += b;
    }
    return s;
}

TEST(ShapeDriver, RunPieces) {
    struct Case {
        const char* name;
        size_t length;
        std::vector<std::pair<size_t, uint32_t>> put; // index, code point
        std::vector<std::pair<int64_t, int64_t>> want;
    } cases[] = {
        {"no spaces", 5000, {}, {{0, 2048}, {2048, 4096}, {4096, 5000}}},
        {"a space before the cut", 5000, {{1900, ' '}}, {{0, 1901}, {1901, 3949}, {3949, 5000}}},
        {"an ideographic space", 3000, {{2000, 0x3000}}, {{0, 2001}, {2001, 3000}}},
        {"a mark at the cut", 3000, {{2048, 0x301}}, {{0, 2047}, {2047, 3000}}},
        {"exactly the limit", 2048, {}, {{0, 2048}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> cps(c.length, 'a');
        for (auto [at, cp] : c.put) cps[at] = cp;
        EXPECT_EQ(shape::run_pieces(cps), c.want);
    }
}

TEST(ShapeDriver, TextIsComplex) {
    const struct {
        const char* text;
        bool complex;
    } cases[] = {
        {"plain ascii text", false},
        {"caf\xc3\xa9 na\xc3\xafve", false},          // precomposed Latin
        {"e\xcc\x81", true},                          // combining acute
        {"a \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", true}, // Hebrew
        {"\xd9\xa3", true},                           // Arabic-Indic digit (AN)
        {"\xe0\xa4\x95", true},                       // Devanagari KA
        {"\xe0\xb6\x9a", false},                      // Sinhala KA: no preparation
        {"a\xe2\x80\x8d"
         "b",
         false},                             // ZWJ alone
        {"\xe2\x9d\xa4\xef\xb8\x8f", false}, // heart with VS16
        {"\xe2\x80\xae"
         "abc",
         true},                 // RLO
        {"\xe0\xb8\x81", true}, // Thai
    };
    for (const auto& c : cases) EXPECT_EQ(shape::text_is_complex(c.text), c.complex) << c.text;
}

TEST(ShapeDriver, ArabicJoiningForms) {
    using J = shape::Joining;
    using F = shape::Arabic_Form;
    const struct {
        const char* name;
        std::vector<J> types;
        std::vector<F> want;
    } cases[] = {
        {"dual alone", {J::U, J::D, J::U}, {F::None, F::Isol, F::None}},
        {"after tatweel", {J::C, J::D}, {F::None, F::Fina}},
        {"beh alef", {J::D, J::R}, {F::Init, F::Fina}},
        {"three duals", {J::D, J::D, J::D}, {F::Init, F::Medi, F::Fina}},
        {"marks are transparent", {J::D, J::T, J::D}, {F::Init, F::None, F::Fina}},
        {"right-joining breaks", {J::D, J::R, J::D}, {F::Init, F::Fina, F::Isol}},
        {"left-joining joins only forward", {J::D, J::L, J::D}, {F::Isol, F::Init, F::Fina}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape::arabic_forms(c.types), c.want);
    }
    EXPECT_EQ(shape::joining_type(0x0628), J::D);
    EXPECT_EQ(shape::joining_type(0x0627), J::R);
    EXPECT_EQ(shape::joining_type(0x0640), J::C);
    EXPECT_EQ(shape::joining_type(0x064E), J::T);
    EXPECT_EQ(shape::joining_type(0x05B8), J::T); // Hebrew point, from the mark data
    EXPECT_EQ(shape::joining_type(0x0041), J::U);
}

TEST(ShapeDriver, ArabicPresentationFormFallback) {
    // No layout tables, so no form features: Unicode presentation forms as far as the font has
    // them, lam-alef as one glyph carrying the lam's code point.
    const struct {
        const char* name;
        std::u32string text;
        std::set<uint32_t> lacks;
        std::string want; // logical order
    } cases[] = {
        {"lam alef", U"\u0644\u0627", {}, "FEFB=0+500"},
        {"lam alef without the ligature", U"\u0644\u0627", {0xFEFB}, "FEDF=0+500 FE8E=1+500"},
        {"lam fatha alef", U"\u0644\u064E\u0627", {}, "FEFB=0+500 064E=0+0"},
        {"medial lam before jeem: no ligature",
         U"\u0628\u0644\u062C",
         {},
         "FE91=0+500 FEE0=1+500 FE9E=2+500"},
        {"beh alone, no isolated form", U"\u0628", {0xFE8F}, "0628=0+500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Test_Face f({}, c.lacks);
        const auto buf = shape::shape_buffer(*f.face, cps_of(c.text), shape::Script::Arabic, true);
        EXPECT_EQ(dump(buf), c.want);
        if (!buf.empty()) { EXPECT_EQ(buf[0].codepoint, int32_t(c.text[0])); }
    }
}

TEST(ShapeDriver, MarksClustersAndIgnorables) {
    const struct {
        const char* name;
        std::u32string text;
        shape::Script script;
        std::string want;
    } cases[] = {
        {"e and acute: zero advance, one cluster", U"e\u0301", shape::Script::Latin,
         "0065=0+500 0301=0+0"},
        {"ZWJ: zero advance, cluster before it", U"a\u200Db", shape::Script::Latin,
         "0061=0+500 200D=0+0 0062=2+500"},
        {"qamats then dagesh: dagesh first", U"\u05D1\u05B8\u05BC", shape::Script::Common,
         "05D1=0+500 05BC=0+0 05B8=0+0"},
        {"bet and dagesh composed, qamats apart", U"\u05D1\u05B8\u05BC", shape::Script::Hebrew,
         "FB31=0+500 05B8=0+0"},
        {"shin, dagesh, shin dot: composed twice", U"\u05E9\u05C1\u05BC", shape::Script::Hebrew,
         "FB2C=0+500"},
        {"alef patah qamats: patah composes, qamats stays", U"\u05D0\u05B7\u05B8",
         shape::Script::Hebrew, "FB2E=0+500 05B8=0+0"},
        {"shadda before fatha", U"\u0645\u064E\u0651", shape::Script::Arabic,
         "FEE1=0+500 0651=0+0 064E=0+0"},
        {"spacing mark keeps its advance", U"\u0915\u093E", shape::Script::Devanagari,
         "0915=0+500 093E=0+500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Test_Face f;
        EXPECT_EQ(dump(shape::shape_buffer(*f.face, cps_of(c.text), c.script, false)), c.want);
    }
}

TEST(ShapeDriver, ThaiAndIndicReordering) {
    const struct {
        const char* name;
        std::u32string text;
        shape::Script script;
        std::string want;
    } cases[] = {
        // NIKHAHIT and the tone mark are marks: no advance, the consonant's cluster.
        {"Thai SARA AM split before the tone mark", U"\u0E01\u0E48\u0E33", shape::Script::Thai,
         "0E01=0+500 0E4D=0+0 0E48=0+0 0E32=2+500"},
        {"Lao SARA AM", U"\u0E81\u0EB3", shape::Script::Lao, "0E81=0+500 0ECD=0+0 0EB2=1+500"},
        // Without the font's half forms the virama stays, and the matra I ends after it.
        {"KA VIRAMA SSA I", U"\u0915\u094D\u0937\u093F", shape::Script::Devanagari,
         "0915=0+500 094D=0+0 093F=0+500 0937=0+500"},
        {"KA I: the matra goes first", U"\u0915\u093F", shape::Script::Devanagari,
         "093F=0+500 0915=0+500"},
        {"a matra alone is no syllable", U"\u093F\u0915", shape::Script::Devanagari,
         "093F=0+500 0915=1+500"},
        {"Tamil O splits in two", U"\u0B95\u0BCA", shape::Script::Tamil,
         "0BC6=0+500 0B95=0+500 0BBE=0+500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Test_Face f;
        EXPECT_EQ(dump(shape::shape_buffer(*f.face, cps_of(c.text), c.script, false)), c.want);
    }
    std::vector<uint32_t> parts;
    shape::indic_split(0x0CCB, parts);
    EXPECT_EQ(parts, (std::vector<uint32_t>{0x0CC6, 0x0CC2, 0x0CD5}));
    parts.clear();
    shape::indic_split(0x0DDD, parts);
    EXPECT_EQ(parts, (std::vector<uint32_t>{0x0DD9, 0x0DCF, 0x0DCA}));
    EXPECT_EQ(shape::indic_category(0x0930, shape::Script::Devanagari), shape::Indic_Cat::Ra);
    EXPECT_EQ(shape::indic_category(0x09B0, shape::Script::Bengali), shape::Indic_Cat::Ra);
    EXPECT_EQ(shape::indic_category(0x0930, shape::Script::Bengali), shape::Indic_Cat::Consonant);
    EXPECT_EQ(shape::indic_category(0x094D, shape::Script::Devanagari), shape::Indic_Cat::Halant);
    EXPECT_EQ(shape::indic_category(0x0951, shape::Script::Devanagari), shape::Indic_Cat::Modifier);
    EXPECT_EQ(shape::indic_category(0x25CC, shape::Script::Devanagari),
              shape::Indic_Cat::Placeholder);
}

TEST(ShapeDriver, VisualOrderAndChunks) {
    Test_Face f;
    // A right-to-left run of 3000 letters: the second chunk's glyphs come first, its clusters
    // counted from the start of the run.
    std::vector<uint32_t> cps(3000, 0x05D0);
    std::vector<shape::Shaped_Glyph> out;
    shape::shape(*f.face, cps, shape::Script::Hebrew, true, out);
    ASSERT_EQ(out.size(), 3000u);
    EXPECT_EQ(out.front().cluster, 2999);
    EXPECT_EQ(out[951].cluster, 2048);
    EXPECT_EQ(out[952].cluster, 2047);
    EXPECT_EQ(out.back().cluster, 0);
    EXPECT_FLOAT_EQ(out[0].advance, 0.5f);
    // Left to right at 0, 2048, 4096 and 5000 code points.
    for (size_t n : {size_t(0), size_t(2048), size_t(4096), size_t(5000)}) {
        SCOPED_TRACE(n);
        std::vector<uint32_t> latin(n, 'x');
        out.clear();
        shape::shape(*f.face, latin, shape::Script::Latin, false, out);
        ASSERT_EQ(out.size(), n);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i].cluster, int32_t(i));
    }
}

} // namespace
