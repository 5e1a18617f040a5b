// The lookup engine on layout tables assembled here: contextual and chained rules with nested
// lookups (positions moved by a nested multiple substitution, a missing nested lookup, the
// nesting limit), ligatures over marks, deletion, the buffer limit, reverse chaining through an
// extension, the operation budget, and every positioning type (single, pair by glyph and by
// class, cursive, mark to base, ligature and mark).
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "shape/face.h"
#include "shape/gsub.h"

namespace {

// A structure of a layout table; kids are placed after it and their offsets (relative to this
// structure's start) patched into the u16 (or u32) at the given position.
struct Blob {
    std::vector<uint8_t> b;
    struct Kid {
        size_t at;
        Blob* blob;
        bool wide;
    };
    std::vector<Kid> kids;

    Blob& u16(uint32_t v) {
        b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
        return *this;
    }
    Blob& s16(int v) { return u16(uint32_t(uint16_t(int16_t(v)))); }
    Blob& off(Blob& kid) {
        kids.push_back({b.size(), &kid, false});
        return u16(0);
    }
    Blob& off32(Blob& kid) {
        kids.push_back({b.size(), &kid, true});
        return u16(0).u16(0);
    }
    void write(std::vector<uint8_t>& out) const {
        const size_t start = out.size();
        out.insert(out.end(), b.begin(), b.end());
        for (const Kid& k : kids) {
            const size_t rel = out.size() - start;
            if (k.wide) {
                out[start + k.at] = uint8_t(rel >> 24), out[start + k.at + 1] = uint8_t(rel >> 16);
                out[start + k.at + 2] = uint8_t(rel >> 8), out[start + k.at + 3] = uint8_t(rel);
            } else {
                out[start + k.at] = uint8_t(rel >> 8), out[start + k.at + 1] = uint8_t(rel);
            }
            k.blob->write(out);
        }
    }
};

// Blobs live in a deque-like store so references stay valid.
struct Store {
    std::vector<std::unique_ptr<Blob>> all;
    Blob& make() { return *all.emplace_back(std::make_unique<Blob>()); }
    Blob& coverage(std::vector<uint16_t> glyphs) {
        Blob& c = make();
        c.u16(1).u16(uint32_t(glyphs.size()));
        for (uint16_t g : glyphs) c.u16(g);
        return c;
    }
    Blob& class_def(uint16_t first, std::vector<uint16_t> classes) {
        Blob& c = make();
        c.u16(1).u16(first).u16(uint32_t(classes.size()));
        for (uint16_t k : classes) c.u16(k);
        return c;
    }
    Blob& anchor(int x, int y) { return make().u16(1).s16(x).s16(y); }
};

// A layout table with no scripts or features and these lookups (type, flags, subtables).
struct Lookup_Def {
    uint16_t type, flags;
    std::vector<Blob*> subtables;
};
std::vector<uint8_t> layout(Store& s, const std::vector<Lookup_Def>& lookups) {
    Blob& top = s.make();
    Blob& scripts = s.make().u16(0);
    Blob& features = s.make().u16(0);
    Blob& list = s.make();
    list.u16(uint32_t(lookups.size()));
    for (const Lookup_Def& l : lookups) {
        Blob& lb = s.make();
        lb.u16(l.type).u16(l.flags).u16(uint32_t(l.subtables.size()));
        for (Blob* sub : l.subtables) lb.off(*sub);
        list.off(lb);
    }
    top.u16(1).u16(0).off(scripts).off(features).off(list);
    std::vector<uint8_t> out;
    top.write(out);
    return out;
}

// A font holding one table under `tag`; glyph ids are code points, advances 100.
struct Font {
    std::vector<uint8_t> bytes;
    shape::Face* face;
    Font(const char* tag, const std::vector<uint8_t>& table) {
        bytes.assign(12, 0);
        bytes[5] = 1;
        for (uint32_t v : {shape::tag_of(tag), 0u, 28u, uint32_t(table.size())})
            for (int sh = 24; sh >= 0; sh -= 8) bytes.push_back(uint8_t(v >> sh));
        bytes.insert(bytes.end(), table.begin(), table.end());
        face = shape::face_make(
            nullptr, [](void*, uint32_t cp, void*) { return uint16_t(cp); },
            [](void*, uint16_t, void*) { return int32_t(100); }, bytes, 0, 1000);
    }
    ~Font() { shape::face_free(face); }
};

// Glyph records: ids with classes given as "id" (base), "id:m" (mark), "id:z" (ignorable
// base), "id:l" (ligature).
std::vector<shape::Buf_Glyph> glyphs(std::vector<std::string> spec) {
    std::vector<shape::Buf_Glyph> out;
    for (size_t i = 0; i < spec.size(); ++i) {
        shape::Buf_Glyph g;
        g.glyph = uint16_t(std::stoi(spec[i]));
        g.codepoint = g.glyph;
        g.cluster = int32_t(i);
        g.mask = 1;
        g.glyph_class = 1;
        g.x_advance = 100;
        const size_t colon = spec[i].find(':');
        const char kind = colon == std::string::npos ? 'b' : spec[i][colon + 1];
        if (kind == 'm') g.glyph_class = 3, g.x_advance = 0;
        if (kind == 'l') g.glyph_class = 2;
        if (kind == 'z') g.flags = shape::glyph_ignorable;
        out.push_back(g);
    }
    return out;
}

std::string dump(const std::vector<shape::Buf_Glyph>& buf) {
    std::string s;
    char b[96];
    for (const auto& g : buf) {
        snprintf(b, sizeof b, "%s%d", s.empty() ? "" : " ", g.glyph);
        s += b;
        if (g.lig_id) snprintf(b, sizeof b, "/lig%d.%d", g.lig_id, g.lig_comp), s += b;
        if (g.x_advance != 100 && g.glyph_class != 3)
            snprintf(b, sizeof b, "+%d", g.x_advance), s += b;
        if (g.x_offset || g.y_offset)
            snprintf(b, sizeof b, "@%d,%d", g.x_offset, g.y_offset), s += b;
        if (g.attach_to >= 0)
            snprintf(b, sizeof b, "^%d(%d:%d,%d)", g.attach_to, g.attach_kind, g.attach_dx,
                     g.attach_dy),
                s += b;
    }
    return s;
}

std::string run(shape::Face& face, bool gpos, std::vector<shape::Buf_Glyph> buf,
                std::vector<int16_t> order, int64_t* ops_out = nullptr) {
    std::vector<shape::Stage_Lookup> stage;
    for (int16_t i : order) stage.push_back({i, 1});
    int64_t ops = 0;
    shape::apply_stage(face, buf, stage, gpos, false, ops);
    if (ops_out) *ops_out = ops;
    return dump(buf);
}

Blob& single(Store& s, std::vector<uint16_t> from, std::vector<uint16_t> to) {
    Blob& b = s.make();
    b.u16(2).off(s.coverage(from)).u16(uint32_t(to.size()));
    for (uint16_t g : to) b.u16(g);
    return b;
}

// A chained context of format 3 with one glyph per coverage and the given lookup records.
Blob& chain3(Store& s, std::vector<uint16_t> back, std::vector<uint16_t> input,
             std::vector<uint16_t> ahead, std::vector<std::pair<int, int>> records) {
    Blob& b = s.make();
    b.u16(3).u16(uint32_t(back.size()));
    for (uint16_t g : back) b.off(s.coverage({g}));
    b.u16(uint32_t(input.size()));
    for (uint16_t g : input) b.off(s.coverage({g}));
    b.u16(uint32_t(ahead.size()));
    for (uint16_t g : ahead) b.off(s.coverage({g}));
    b.u16(uint32_t(records.size()));
    for (auto [seq, lookup] : records) b.u16(uint32_t(seq)).u16(uint32_t(lookup));
    return b;
}

TEST(ShapeLookups, ContextualSubstitution) {
    Store s;
    Blob& multiple = s.make();
    Blob& seq = s.make().u16(3).u16(10).u16(10).u16(10);
    multiple.u16(1).off(s.coverage({10})).u16(1).off(seq);
    // Context format 1: the glyph sequence 10 11 13, B (11) becomes 21.
    Blob& ctx1 = s.make();
    Blob& rule_set = s.make();
    Blob& rule = s.make().u16(3).u16(1).u16(11).u16(13).u16(1).u16(2);
    rule_set.u16(1).off(rule);
    ctx1.u16(1).off(s.coverage({10})).u16(1).off(rule_set);
    // Chained context format 2 by classes: backtrack class 1 {10}, input class 2 {11},
    // lookahead class 3 {12}; the input becomes 20.
    Blob& ctx2 = s.make();
    Blob& cset = s.make();
    Blob& crule = s.make().u16(1).u16(1).u16(1).u16(1).u16(3).u16(1).u16(0).u16(1);
    cset.u16(1).off(crule);
    Blob& classes = s.class_def(10, {1, 2, 3});
    ctx2.u16(2)
        .off(s.coverage({11}))
        .off(classes)
        .off(classes)
        .off(classes)
        .u16(3)
        .u16(0)
        .u16(0)
        .off(cset);
    const std::vector<uint8_t> gsub =
        layout(s, {
                      {6, 0, {&chain3(s, {10}, {11}, {12}, {{0, 1}})}},         // 0
                      {1, 0, {&single(s, {10, 11}, {22, 20})}},                 // 1: 10->22, 11->20
                      {1, 0, {&single(s, {11}, {21})}},                         // 2: 11->21
                      {2, 0, {&multiple}},                                      // 3: 10->10 10 10
                      {6, 0, {&chain3(s, {}, {10, 11}, {}, {{0, 3}, {1, 2}})}}, // 4
                      {6, 0, {&chain3(s, {}, {10}, {}, {{0, 99}, {0, 1}})}},    // 5
                      {6, 0, {&chain3(s, {}, {10}, {}, {{0, 6}})}},             // 6: calls itself
                      {5, 0, {&ctx1}},                                          // 7
                      {6, 0, {&ctx2}},                                          // 8
                  });
    Font f("GSUB", gsub);
    const struct {
        const char* name;
        std::vector<std::string> in;
        std::vector<int16_t> lookups;
        std::string want;
    } cases[] = {
        {"chained: all three match", {"10", "11", "12"}, {0}, "10 20 12"},
        {"chained: lookahead fails", {"10", "11", "13"}, {0}, "10 11 13"},
        {"chained: backtrack fails", {"13", "11", "12"}, {0}, "13 11 12"},
        {"chained: a mark breaks the backtrack when not ignored",
         {"10", "30:m", "11", "12"},
         {0},
         "10 30 11 12"},
        {"nested multiple moves the later position", {"10", "11"}, {4}, "10 10 10 21"},
        {"missing nested lookup skipped, the next applies", {"10"}, {5}, "22"},
        {"nesting stops at the limit", {"10"}, {6}, "10"},
        {"context by glyphs", {"10", "11", "13"}, {7}, "10 21 13"},
        {"context by glyphs: no match", {"10", "12", "13"}, {7}, "10 12 13"},
        {"chained by classes", {"10", "11", "12"}, {8}, "10 20 12"},
        {"chained by classes: wrong lookahead class", {"10", "11", "11"}, {8}, "10 11 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t ops = 0;
        EXPECT_EQ(run(*f.face, false, glyphs(c.in), c.lookups, &ops), c.want);
        EXPECT_LT(ops, 50);
    }
}

TEST(ShapeLookups, SubstitutionLimits) {
    Store s;
    // Ligatures 10 11 12 -> 50 and 10 ZWJ 11 -> 51.
    Blob& lig = s.make().u16(50).u16(3).u16(11).u16(12);
    Blob& lig_zwj = s.make().u16(51).u16(3).u16(8205).u16(11);
    Blob& lig_set = s.make().u16(2).off(lig).off(lig_zwj);
    Blob& ligature = s.make();
    ligature.u16(1).off(s.coverage({10})).u16(1).off(lig_set);
    // 13 -> nothing; 14 -> 14 14.
    Blob& none = s.make().u16(0);
    Blob& two = s.make().u16(2).u16(14).u16(14);
    Blob& multiple = s.make();
    multiple.u16(1).off(s.coverage({13, 14})).u16(2).off(none).off(two);
    // Reverse chaining, wrapped in an extension: 15 before 16 becomes 16, so from the end a
    // run of 15s turns over one after the other.
    Blob& reverse = s.make();
    reverse.u16(1).off(s.coverage({15})).u16(0).u16(1).off(s.coverage({16})).u16(1).u16(16);
    Blob& extension = s.make();
    extension.u16(1).u16(8).off32(reverse);
    // A lookup of 120 subtables that never match, then one that does: the budget runs out.
    std::vector<Blob*> many;
    for (int i = 0; i < 120; ++i) many.push_back(&single(s, {99}, {98}));
    many.push_back(&single(s, {10}, {60}));
    const std::vector<uint8_t> gsub = layout(s, {{4, 0, {&ligature}},
                                                 {4, 8, {&ligature}}, // ignore marks
                                                 {2, 0, {&multiple}},
                                                 {7, 0, {&extension}},
                                                 {1, 0, many}});
    Font f("GSUB", gsub);
    const struct {
        const char* name;
        std::vector<std::string> in;
        int16_t lookup;
        std::string want;
    } cases[] = {
        {"ligature", {"10", "11", "12"}, 0, "50/lig1.3"},
        {"marks block a ligature that does not ignore them",
         {"10", "30:m", "11", "12"},
         0,
         "10 30 11 12"},
        {"marks between components follow the ligature",
         {"10", "30:m", "11", "31:m", "12"},
         1,
         "50/lig1.3 30/lig1.1 31/lig1.2"},
        {"an ignorable is stepped over", {"10", "8205:z", "11", "12"}, 0, "50/lig1.3 8205"},
        {"an ignorable that is a component is taken", {"10", "8205:z", "11"}, 0, "51/lig1.3"},
        {"a deleted glyph's successor is examined", {"13", "13", "14"}, 2, "14 14"},
        {"reverse chaining through an extension", {"15", "15", "16"}, 3, "16 16 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(*f.face, false, glyphs(c.in), {c.lookup}), c.want);
    }
    // ZWNJ (ignorable but never skipped) blocks the ligature.
    auto zwnj = glyphs({"10", "8204:z", "11", "12"});
    zwnj[1].codepoint = 0x200C;
    EXPECT_EQ(run(*f.face, false, zwnj, {0}), "10 8204 11 12");
    // At the buffer limit a one-to-two substitution does nothing.
    std::vector<std::string> full(shape::buffer_max, "14");
    auto big = glyphs(full);
    std::vector<shape::Stage_Lookup> stage{{2, 1}};
    int64_t ops = 0;
    shape::apply_stage(*f.face, big, stage, false, false, ops);
    EXPECT_EQ(big.size(), size_t(shape::buffer_max));
    // 2,000 glyphs of 121 subtables each pass the budget: shaping stops, the buffer is whole
    // and only the glyphs reached were substituted.
    std::vector<std::string> long_text(2000, "10");
    auto text = glyphs(long_text);
    std::vector<shape::Stage_Lookup> heavy{{4, 1}};
    ops = 0;
    shape::apply_stage(*f.face, text, heavy, false, false, ops);
    ASSERT_EQ(text.size(), 2000u);
    EXPECT_EQ(text.front().glyph, 60);
    EXPECT_EQ(text.back().glyph, 10);
    EXPECT_LE(ops, shape::shaping_budget + 1);
}

TEST(ShapeLookups, Positioning) {
    Store s;
    // Single: format 2 (y placement, x advance): 10 gets x advance +5, 11 y placement 7.
    Blob& single_pos = s.make();
    single_pos.u16(2).off(s.coverage({10, 11})).u16(0x0006).u16(2).s16(0).s16(5).s16(7).s16(0);
    Blob& single_fmt1 = s.make();
    single_fmt1.u16(1).off(s.coverage({12})).u16(0x0003).s16(-4).s16(9);
    // Pair format 1: 10 then 11 -> first x advance -30 (second value format 0).
    Blob& pair_set = s.make().u16(1).u16(11).s16(-30);
    Blob& pair1 = s.make();
    pair1.u16(1).off(s.coverage({10, 11})).u16(0x0004).u16(0).u16(2).off(pair_set).off(pair_set);
    // Pair format 2 by classes with a second value: class 1 {10} then class 1 {11}: first
    // -10, second x placement 3 (11 is class 1 on both sides).
    Blob& pair2 = s.make();
    pair2.u16(2)
        .off(s.coverage({10, 11}))
        .u16(0x0004)
        .u16(0x0001)
        .off(s.class_def(10, {1, 1}))
        .off(s.class_def(11, {1}))
        .u16(2)
        .u16(2);
    for (int v : {0, 0, 0, 0, 0, 0, -10, 3}) pair2.s16(v);
    // Cursive: 20 and 21 join; exit (400, 50) and entry (10, 20).
    Blob& cursive = s.make();
    cursive.u16(1).off(s.coverage({20, 21})).u16(2);
    cursive.off(s.anchor(10, 20))
        .off(s.anchor(400, 50))
        .off(s.anchor(10, 20))
        .off(s.anchor(400, 50));
    // Mark to base: mark 30 (class 0, anchor (50, 0)) on base 10 (anchor (60, 500)).
    Blob& marks = s.make();
    marks.u16(1).u16(0).off(s.anchor(50, 0));
    Blob& bases = s.make();
    bases.u16(1).off(s.anchor(60, 500));
    Blob& mark_base = s.make();
    mark_base.u16(1).off(s.coverage({30})).off(s.coverage({10})).u16(1).off(marks).off(bases);
    // Mark to mark: 31 on 30 (anchor (5, 100)).
    Blob& marks2 = s.make();
    marks2.u16(1).u16(0).off(s.anchor(0, 0));
    Blob& mark2_array = s.make();
    mark2_array.u16(1).off(s.anchor(5, 100));
    Blob& mark_mark = s.make();
    mark_mark.u16(1)
        .off(s.coverage({31}))
        .off(s.coverage({30}))
        .u16(1)
        .off(marks2)
        .off(mark2_array);
    // Mark to ligature: 30 on ligature 50 of two components, anchors x 100 and 300.
    Blob& attach = s.make();
    attach.u16(2).off(s.anchor(100, 0)).off(s.anchor(300, 0));
    Blob& ligs = s.make();
    ligs.u16(1).off(attach);
    Blob& mark_lig = s.make();
    mark_lig.u16(1).off(s.coverage({30})).off(s.coverage({50})).u16(1).off(marks).off(ligs);
    const std::vector<uint8_t> gpos = layout(s, {{1, 0, {&single_pos, &single_fmt1}},
                                                 {2, 0, {&pair1}},
                                                 {2, 0, {&pair2}},
                                                 {3, 0, {&cursive}},
                                                 {4, 0, {&mark_base}},
                                                 {6, 0, {&mark_mark}},
                                                 {5, 0, {&mark_lig}}});
    Font f("GPOS", gpos);
    const struct {
        const char* name;
        std::vector<std::string> in;
        int16_t lookup;
        std::string want;
    } cases[] = {
        {"single adjustments", {"10", "11", "12"}, 0, "10+105 11@0,7 12@-4,9"},
        {"a partner without a second value starts the next pair",
         {"11", "11", "11"},
         1,
         "11+70 11+70 11"},
        {"a partner with a second value is passed",
         {"10", "11", "11", "11"},
         2,
         "10+90 11@3,0 11+90 11@3,0"},
        {"cursive, left to right: the second hangs on the first",
         {"20", "21"},
         3,
         "20+400 21+90@-10,0^0(2:0,30)"},
        {"mark to base across marks and ignorables",
         {"10", "31:m", "8205:z", "30:m"},
         4,
         "10 31 8205 30^0(1:10,500)"},
        {"mark to mark needs a mark before", {"10", "30:m", "31:m"}, 5, "10 30 31^1(1:5,100)"},
        {"mark to mark: no mark before", {"10", "31:m"}, 5, "10 31"},
        {"mark on the last component", {"50:l", "30:m"}, 6, "50 30^0(1:250,0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(*f.face, true, glyphs(c.in), {c.lookup}), c.want);
    }
    // A mark tagged with component 1 of the ligature it follows sits on that component; one
    // whose component number is past the count sits on the last.
    for (auto [comp, dx] : {std::pair{1, 50}, std::pair{7, 250}}) {
        auto buf = glyphs({"50:l", "30:m"});
        buf[0].lig_id = buf[1].lig_id = 4;
        buf[0].lig_comp = 2;
        buf[1].lig_comp = uint8_t(comp);
        EXPECT_EQ(run(*f.face, true, buf, {6}), "50/lig4.2 30/lig4." + std::to_string(comp) +
                                                    "^0(1:" + std::to_string(dx) + ",0)");
    }
    // Mark to mark after a ligature of two components: marks on one component stack, a mark
    // on the last component does not stack on a mark tagged with the first.
    const struct {
        const char* name;
        uint8_t first, second; // the marks' components (0: untagged, on the last)
        const char* want;
    } on_ligature[] = {
        {"both on the first", 1, 1, "50/lig4.2 30/lig4.1 31/lig4.1^1(1:5,100)"},
        {"both on the last", 0, 0, "50/lig4.2 30 31^1(1:5,100)"},
        {"first and last", 1, 0, "50/lig4.2 30/lig4.1 31"},
        {"first and a tagged second", 1, 2, "50/lig4.2 30/lig4.1 31/lig4.2"},
    };
    for (const auto& c : on_ligature) {
        SCOPED_TRACE(c.name);
        auto buf = glyphs({"50:l", "30:m", "31:m"});
        buf[0].lig_id = 4;
        buf[0].lig_comp = 2;
        for (int i : {1, 2}) {
            const uint8_t comp = i == 1 ? c.first : c.second;
            if (comp) buf[(size_t)i].lig_id = 4, buf[(size_t)i].lig_comp = comp;
        }
        EXPECT_EQ(run(*f.face, true, buf, {5}), c.want);
    }
}

} // namespace
