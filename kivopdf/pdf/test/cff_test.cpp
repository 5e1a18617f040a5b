// CFF tables and the charstring interpreter over small tables made in memory.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "kivopdf/pdf/cff.h"
#include "kivopdf/pdf/test/font_builder.h"

using namespace pdf;
using namespace fontkit;

namespace {

std::string dump(const Path& p) { return path_dump(p); }

struct Cff {
    fontkit::Bytes table;
    CFF_Font* font;
    explicit Cff(const Cff_Input& input)
        : table(cff_table(input)), font(cff_parse(table).value_or(nullptr)) {}
    ~Cff() { cff_free(font); }
};

// Runs charstring `code` as glyph 1 (glyph 0 is an empty .notdef) with identity matrix.
std::string run(const fontkit::Bytes& code, std::vector<fontkit::Bytes> subrs = {},
                std::vector<fontkit::Bytes> gsubrs = {}) {
    Cff_Input input;
    input.charstrings = {cs({op(14)}), code};
    input.local_subrs = subrs;
    input.global_subrs = gsubrs;
    Cff c(input);
    if (!c.font) return "unparsed";
    Path p;
    cff_glyph(c.font, 1, p, identity_matrix, false);
    return dump(p);
}

// The top of the stack after running `code` and then "0 0 rmoveto" with the value as dx:
// arithmetic results show up as the x of the move.
double result(std::initializer_list<int> tokens) {
    // Park the result in the transient array, clear the stack, then move by (result, 0).
    fontkit::Bytes code = cs(tokens);
    append(code, cs({0, esc(20), op(0), 0, esc(21), 0, op(21), op(14)}));
    std::string d = run(code);
    double x = NAN, y = NAN;
    sscanf(d.c_str(), "M %lf %lf", &x, &y);
    return x;
}

} // namespace

TEST(CffDict, Operands) {
    struct Case {
        const char* name;
        fontkit::Bytes bytes;
        double want;
    } cases[] = {
        {"small int", {139 + 5, 17}, 5},
        {"two-byte positive", {247, 0, 17}, 108},
        {"two-byte negative", {251, 0, 17}, -108},
        {"int16", {28, 0x80, 0x00, 17}, -32768},
        {"int32", {29, 0, 1, 0, 0, 17}, 65536},
        {"real 2.5", {30, 0x2a, 0x5f, 17}, 2.5},
        {"real 1e-3", {30, 0x1c, 0x3f, 17}, 0.001},
        {"real -0.5", {30, 0xe0, 0xa5, 0xff, 17}, -0.5},
        {"real 12e2", {30, 0x12, 0xb2, 0xff, 17}, 1200},
        {"reserved bytes skipped", {22, 31, 255, 139 + 3, 17}, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFF_Dict d = cff_parse_dict(c.bytes);
        auto a = cff_dict_get(d, Cff_Op_CharStrings);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0], c.want);
    }
}

TEST(CffDict, HugeRealExponentsEndQuickly) {
    // 1e999999... and 1e-999999...: clamped, giving infinity and 0 without a long loop.
    fontkit::Bytes big = {30, 0x1b};
    for (int i = 0; i < 40; ++i) big.push_back(0x99);
    big.push_back(0xff);
    big.push_back(17);
    auto a = cff_parse_dict(big);
    EXPECT_TRUE(std::isinf(cff_dict_get(a, 17)[0]));
    fontkit::Bytes tiny = big;
    tiny[1] = 0x1c;
    EXPECT_EQ(cff_dict_get(cff_parse_dict(tiny), 17)[0], 0);
}

TEST(CffDict, OperandCapAndTwoByteOperators) {
    fontkit::Bytes b;
    for (int i = 0; i < 50; ++i) b.push_back((uint8_t)(139 + i % 100));
    b.push_back(12);
    b.push_back(7);
    CFF_Dict d = cff_parse_dict(b);
    ASSERT_EQ(d.count, 1);
    EXPECT_EQ(d.ops[0], Cff_Op_Font_Matrix);
    EXPECT_EQ(cff_dict_get(d, Cff_Op_Font_Matrix).size(), 48u);
    // Trailing operands without an operator are dropped; 12 as the last byte is 1200.
    CFF_Dict e = cff_parse_dict(fontkit::Bytes{139, 12});
    ASSERT_EQ(e.count, 1);
    EXPECT_EQ(e.ops[0], 1200);
    EXPECT_EQ(cff_parse_dict(fontkit::Bytes{139, 140}).count, 0);
    // A DICT past the limits is read up to them: each operator with 48 operands, so the
    // operand store fills after 21 of them.
    fontkit::Bytes many;
    for (int k = 0; k < 200; ++k) {
        for (int i = 0; i < 48; ++i) many.push_back(139);
        many.push_back(uint8_t(k % 2 ? 19 : 20));
    }
    CFF_Dict capped = cff_parse_dict(many);
    EXPECT_EQ(capped.count, cff_dict_max_values / 48);
    fontkit::Bytes bare_ops(500, 20);
    EXPECT_EQ(cff_parse_dict(bare_ops).count, cff_dict_max_ops);
}

TEST(CffParse, FontMatrixNeedsSixOperands) {
    Cff_Input input;
    input.charstrings = {cs({op(14)})};
    for (int i = 0; i < 5; ++i) input.top_extra.push_back(139);
    input.top_extra.push_back(12);
    input.top_extra.push_back(7);
    Cff five(input);
    ASSERT_TRUE(five.font);
    EXPECT_FALSE(five.font->has_matrix);
    EXPECT_EQ(five.font->font_matrix[0], 0.001);
    input.top_extra.insert(input.top_extra.begin(), 140);
    Cff six(input);
    EXPECT_TRUE(six.font->has_matrix);
    EXPECT_EQ(six.font->font_matrix[0], 1);
}

TEST(CffParse, CharsetAndNames) {
    Cff_Input input;
    input.charstrings = {cs({op(14)}), cs({op(14)}), cs({op(14)})};
    // No charset operator, or an offset below 3 (a predefined charset, a negative one too):
    // glyph id and string id agree.
    const struct {
        const char* what;
        fontkit::Bytes top; // the charset operator, if any, with its offset
    } predefined_cases[] = {
        {"no charset operator", {}},
        {"offset 0", {139, 15}},
        {"offset 2", {141, 15}},
        {"a negative offset", {139 - 5, 15}},
    };
    for (const auto& c : predefined_cases) {
        SCOPED_TRACE(c.what);
        Cff_Input given = input;
        given.top_extra = c.top;
        Cff predefined(given);
        ASSERT_TRUE(predefined.font);
        const base::Array<uint16_t>& charset = predefined.font->charset;
        EXPECT_EQ(std::vector<uint16_t>(charset.begin(), charset.end()),
                  (std::vector<uint16_t>{0, 1, 2}));
    }
    input.charset = {34, 391}; // "A" and the first custom string
    input.strings = {"acute.alt"};
    Cff named(input);
    EXPECT_EQ(cff_glyph_by_name(*named.font, "A"), 1u);
    EXPECT_EQ(cff_glyph_by_name(*named.font, "acute.alt"), 2u);
    EXPECT_EQ(cff_glyph_by_name(*named.font, "B"), 0u);
    EXPECT_EQ(named.font->encoding['A'], 1); // Standard encoding by name
    EXPECT_EQ(named.font->encoding['B'], 0);
}

TEST(CffParse, IndexAndStructuralFailures) {
    using base::Decode_Error;
    fontkit::Bytes ix = cff_index({{1, 2}, {3}});
    auto r = cff_read_index(ix, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->next, (int64_t)ix.size());
    EXPECT_EQ(cff_index_get(ix, r->index, 1).size(), 1u);
    EXPECT_TRUE(cff_index_get(ix, r->index, 2).empty());
    fontkit::Bytes bad = ix;
    bad[2] = 5; // offset size
    fontkit::Bytes cut(ix.begin(), ix.end() - 1);
    fontkit::Bytes no_offsets(ix.begin(), ix.begin() + 4);
    static const Decode_Error ok = Decode_Error(0xFF);
    const struct {
        const char* what;
        fontkit::Bytes data;
        int64_t pos;
        Decode_Error want;
    } cases[] = {
        {"offset size 5", bad, 0, Decode_Error::Bad_Data},
        {"data cut short", cut, 0, Decode_Error::Truncated},
        {"offset array cut short", no_offsets, 0, Decode_Error::Truncated},
        {"empty INDEX", {0, 0}, 0, ok},
        {"last offset's byte past the data, read as 0", {0, 1, 1, 1}, 0, ok},
        {"one byte", {0}, 0, Decode_Error::Truncated},
        {"position past the data", ix, 100, Decode_Error::Truncated},
        {"negative position", ix, -1, Decode_Error::Truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = cff_read_index(c.data, c.pos);
        if (c.want == ok) {
            EXPECT_TRUE(got);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.want);
        }
    }

    auto tiny = cff_parse(fontkit::Bytes{1, 0, 4});
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error(), Decode_Error::Truncated);
    Cff_Input input; // no charstrings at all
    fontkit::Bytes table = cff_table(input);
    auto empty = cff_parse(table);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), Decode_Error::Bad_Data);
}

// The Private DICT's Subrs operand counts from the dictionary's own start, backwards too;
// the INDEX is read only where it lies inside the table.
TEST(CffParse, PrivateSubrsOffset) {
    const fontkit::Bytes subrs = cff_index({{11}, {11}});
    const int n = int(subrs.size());
    // An operand as the three-byte integer form.
    auto i16 = [](fontkit::Bytes& b, int v) {
        b.push_back(28);
        b.push_back(uint8_t(uint16_t(v) >> 8));
        b.push_back(uint8_t(v));
    };
    const struct {
        const char* what;
        int subrs_at; // where the Subrs INDEX is, from the Private DICT's start
        int64_t want; // subroutines found
    } cases[] = {
        {"after the dictionary", 4, 2},
        {"before the dictionary", -n, 2},
        {"before the table's start", -n - 1, 0},
        {"past the table's end", 4 + n + 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The Subrs INDEX, the Private DICT (one operand and the operator: 4 bytes), the INDEX
        // again.
        fontkit::Bytes data = subrs, priv, top;
        i16(priv, c.subrs_at);
        priv.push_back(Cff_Op_Subrs);
        append(data, priv);
        append(data, subrs);
        i16(top, int(priv.size()));
        i16(top, n);
        top.push_back(Cff_Op_Private);
        const CFF_Private p = cff_read_private(data, cff_parse_dict(top));
        EXPECT_EQ(p.subrs.count, c.want);
    }
}

TEST(CffParse, FdSelect) {
    // Format 3: ranges {0 -> 1}, {2 -> 3}, sentinel 10; only 5 glyphs exist.
    fontkit::Bytes f3 = {3, 0, 2, 0, 0, 1, 0, 2, 3, 0, 10};
    auto fd_select = [](const fontkit::Bytes& data, int64_t pos, int64_t n) {
        base::Array<uint8_t> out;
        EXPECT_TRUE(cff_read_fd_select(data, pos, n, out));
        std::vector<uint8_t> v(out.begin(), out.end());
        base::array_free(out);
        return v;
    };
    EXPECT_EQ(fd_select(f3, 0, 5), (std::vector<uint8_t>{1, 1, 3, 3, 3}));
    fontkit::Bytes f0 = {0, 4, 5};
    EXPECT_EQ(fd_select(f0, 0, 4), (std::vector<uint8_t>{4, 5, 0, 0}));
    // Ranges ascend: at the first one that starts below the one before it the map ends, so
    // a small table cannot fill the whole map again and again.
    fontkit::Bytes down = {3, 0, 3, 0, 0, 1, 0, 4, 2, 0, 2, 3, 0, 6};
    EXPECT_EQ(fd_select(down, 0, 6), (std::vector<uint8_t>{1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(fd_select(fontkit::Bytes{7}, 0, 2), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(fd_select(f0, 9, 2), (std::vector<uint8_t>{0, 0}));
}

TEST(Charstring, Paths) {
    struct Case {
        const char* name;
        fontkit::Bytes code;
        const char* want;
    } cases[] = {
        {"move line endchar", cs({100, 200, op(21), 50, 0, op(5), op(14)}),
         "M 100 200 L 150 200 Z"},
        {"width before rmoveto", cs({300, 100, 200, op(21), 50, 0, op(5), op(14)}),
         "M 100 200 L 150 200 Z"},
        {"width alone", cs({300, op(14)}), ""},
        {"hlineto alternates", cs({0, 0, op(21), 10, 20, 30, op(6), op(14)}),
         "M 0 0 L 10 0 L 10 20 L 40 20 Z"},
        {"vlineto alternates", cs({0, 0, op(21), 10, 20, op(7), op(14)}), "M 0 0 L 0 10 L 20 10 Z"},
        {"rrcurveto", cs({0, 0, op(21), 1, 2, 3, 4, 5, 6, op(8), op(14)}),
         "M 0 0 C 1 2 4 6 9 12 Z"},
        {"hvcurveto with last delta", cs({0, 0, op(21), 10, 5, 5, 10, 3, op(31), op(14)}),
         "M 0 0 C 10 0 15 5 18 15 Z"},
        {"vvcurveto with leading dx", cs({0, 0, op(21), 2, 10, 5, 5, 10, op(26), op(14)}),
         "M 0 0 C 2 10 7 15 7 25 Z"},
        {"rcurveline", cs({0, 0, op(21), 1, 1, 1, 1, 1, 1, 5, 0, op(24), op(14)}),
         "M 0 0 C 1 1 2 2 3 3 L 8 3 Z"},
        {"rlinecurve", cs({0, 0, op(21), 5, 0, 1, 1, 1, 1, 1, 1, op(25), op(14)}),
         "M 0 0 L 5 0 C 6 1 7 2 8 3 Z"},
        {"two subpaths", cs({0, 0, op(21), 5, 0, op(5), 10, op(22), 0, 5, op(5), op(14)}),
         "M 0 0 L 5 0 Z M 15 0 L 15 5 Z"},
        {"flex", cs({0, 0, op(21), 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 50, esc(35), op(14)}),
         "M 0 0 C 1 0 2 0 3 0 C 4 0 5 0 6 0 Z"},
        {"hflex returns to its y", cs({0, 0, op(21), 1, 1, 2, 1, 1, 1, 1, esc(34), op(14)}),
         "M 0 0 C 1 0 2 2 3 2 C 4 2 5 0 6 0 Z"},
        {"too few flex operands draw nothing", cs({0, 0, op(21), 1, 2, 3, esc(35), op(14)}),
         "M 0 0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.code), c.want);
    }
}

TEST(Charstring, HintMasksSkipTheirBytes) {
    // Four stem pairs: one mask byte (0x15 would read as rlineto if not skipped).
    fontkit::Bytes four = cs({0, 10, 0, 10, 0, 10, 0, 10, op(1), op(19)});
    four.push_back(0x05);
    append(four, cs({0, 0, op(21), 5, 5, op(5), op(14)}));
    EXPECT_EQ(run(four), "M 0 0 L 5 5 Z");
    // Nine pairs: two bytes.
    fontkit::Bytes nine;
    for (int i = 0; i < 9; ++i) append(nine, cs({0, 10}));
    append(nine, cs({op(3), op(19)}));
    nine.push_back(0x05);
    nine.push_back(0x05);
    append(nine, cs({0, 0, op(21), 5, 5, op(5), op(14)}));
    EXPECT_EQ(run(nine), "M 0 0 L 5 5 Z");
}

TEST(Charstring, Arithmetic) {
    struct Case {
        const char* name;
        std::initializer_list<int> tokens;
        double want;
    } cases[] = {
        {"add", {2, 3, esc(10)}, 5},
        {"sub", {2, 3, esc(11)}, -1},
        {"mul", {2, 3, esc(24)}, 6},
        {"div", {3, 2, esc(12)}, 1.5},
        {"div by zero", {2, 0, esc(12)}, 0},
        {"neg", {2, esc(14)}, -2},
        {"abs", {-7, esc(9)}, 7},
        {"sqrt", {16, esc(26)}, 4},
        {"sqrt of negative", {-4, esc(26)}, -4},
        {"and", {1, 0, esc(3)}, 0},
        {"or", {1, 0, esc(4)}, 1},
        {"not", {0, esc(5)}, 1},
        {"eq", {4, 4, esc(15)}, 1},
        {"ifelse", {7, 8, 1, 2, esc(22)}, 7},
        {"ifelse other", {7, 8, 3, 2, esc(22)}, 8},
        {"random", {esc(23)}, 0.5},
        {"exch", {1, 2, esc(28), esc(18)}, 2},
        {"dup", {6, esc(27), esc(10)}, 12},
        {"index", {5, 6, 7, 2, esc(29)}, 5},
        {"index negative", {5, 6, -1, esc(29)}, 6},
        {"put get", {9, 3, esc(20), 3, esc(21)}, 9},
        {"get outside", {40, esc(21)}, 0},
        {"drop", {1, 2, esc(18)}, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result(c.tokens), c.want);
    }
}

TEST(Charstring, Roll) {
    // 1 2 3, roll N=3 J=1 -> 3 1 2; the top (2) becomes dy, the next (1) dx.
    EXPECT_EQ(run(cs({1, 2, 3, 3, 1, esc(30), op(21), op(14)})), "M 1 2");
    // J = -1: 2 3 1.
    EXPECT_EQ(run(cs({1, 2, 3, 3, -1, esc(30), op(21), op(14)})), "M 3 1");
}

TEST(Charstring, Subroutines) {
    // Local subr 0 (bias 107) draws a line and returns.
    EXPECT_EQ(run(cs({0, 0, op(21), -107, op(10), op(14)}), {cs({5, 5, op(5), op(11)})}),
              "M 0 0 L 5 5 Z");
    EXPECT_EQ(run(cs({0, 0, op(21), -107, op(29), op(14)}), {}, {cs({7, 7, op(5), op(11)})}),
              "M 0 0 L 7 7 Z");
    // A missing subroutine is skipped.
    EXPECT_EQ(run(cs({0, 0, op(21), 50, op(10), 1, 1, op(5), op(14)})), "M 0 0 L 1 1 Z");
    // Calling itself: each level draws one line before calling again; 10 nested levels run.
    std::string self =
        run(cs({0, 0, op(21), -107, op(10), op(14)}), {cs({1, 0, op(5), -107, op(10), op(11)})});
    size_t lines = 0;
    for (char ch : self) lines += ch == 'L';
    EXPECT_EQ(lines, 10u);
    // A global subroutine calling itself four times per level would run 349525 times; the
    // token cap ends the glyph (it draws 1 line per 11 tokens, below the point budget).
    std::string tree =
        run(cs({0, 0, op(21), -107, op(29), op(14)}), {},
            {cs({1, 0, op(5), -107, op(29), -107, op(29), -107, op(29), -107, op(29)})});
    lines = 0;
    for (char ch : tree) lines += ch == 'L';
    EXPECT_GT(lines, (size_t)cff_max_tokens / 12);
    EXPECT_LT(lines, (size_t)cff_max_tokens / 10);
}

TEST(Charstring, LongProgramsEndAtThePointBudget) {
    // A charstring drawing more lines than a glyph may hold ends with what it drew so far.
    fontkit::Bytes code = cs({0, 0, op(21)});
    for (int64_t i = 0; i < glyph_max_points + 10; ++i) append(code, cs({1, 0, op(5)}));
    Cff_Input input;
    input.charstrings = {cs({op(14)}), code};
    Cff c(input);
    Path p;
    cff_glyph(c.font, 1, p, identity_matrix, false);
    EXPECT_LE(p.points.len, glyph_max_points);
    EXPECT_GT(p.points.len, glyph_max_points - 4);
}

TEST(Charstring, AccentedCharacter) {
    Cff_Input input;
    // Glyph 1 "A" (SID 34) is a square; glyph 2 "acute" (SID 125) a line; glyph 3 the seac.
    input.charstrings = {cs({op(14)}), cs({0, 0, op(21), 10, 0, op(5), op(14)}),
                         cs({0, 0, op(21), 0, 5, op(5), op(14)}),
                         cs({300, 40, 60, 65, 194, op(14)})};
    input.charset = {34, 125, 391};
    input.strings = {"Aacute"};
    Cff c(input);
    ASSERT_TRUE(c.font);
    EXPECT_EQ(cff_glyph_by_name(*c.font, "A"), 1u);
    Path p;
    cff_glyph(c.font, 3, p, identity_matrix, false);
    // Width 300 dropped; "A" (code 65) then "acute" (code 194) moved by (40, 60).
    EXPECT_EQ(dump(p), "M 0 0 L 10 0 Z M 40 60 L 40 65 Z");
    // Parts of an accented character do not take the accented form themselves.
    Path q;
    cff_glyph(c.font, 3, q, identity_matrix, true);
    EXPECT_EQ(dump(q), "");
}
