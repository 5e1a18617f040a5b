// Shaping faces, plans and scripts: layout tables found through a font's table directory (in a
// collection too, and left absent when a record runs past the file), the script and language
// system chosen, feature masks and lookups per stage, the plan cache under two threads, on small
// fonts made here and on real ones from the system; the script, shaper and tags of characters;
// coverage and class look-ups, lookups, their digests and resolved forms; one face shaping on
// four threads at once.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/utf8.h"
#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/truetype.h"
#include "shape/face.h"
#include "shape/gsub.h"
#include "shape/otl.h"
#include "shape/script.h"
#include "shape/shape.h"

using shape::tag_of;

namespace {

// Builds font tables in the big-endian order OpenType files use. Offsets that point forward are
// written as zero first and filled in by set16 once the target's place is known, so set16 needs
// both bytes at `at` to exist already.
struct Bytes {
    std::vector<uint8_t> b;
    // Keeps the low 16 bits alone, so a larger value is cut without notice; u32 relies on this
    // order, high half first.
    void u16(uint32_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
    void u32(uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); }
    void tag(const char* t) { u32(tag_of(t)); }
    void set16(size_t at, uint32_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }
};

// One language system: 0xFFFF in `required` is OpenType's mark for no required feature, and
// `features` holds indexes into the feature list given to layout_table.
struct Lang_Sys {
    uint32_t required = 0xFFFF;
    std::vector<uint16_t> features;
};
// A script record for layout_table, not the shape::Script enumeration, which the tests below
// therefore write with its namespace.
struct Script {
    const char* tag;
    bool has_default;
    Lang_Sys def;
    // Written only when has_default is set; otherwise the script's default offset stays 0, which
    // means it has none.
    std::vector<Lang_Sys> others; // language systems of any tag
};
// The lookup indexes are just numbers here: layout_table writes an empty lookup list, so a plan
// can be checked for which indexes it gathers without any lookup behind them.
struct Feature_Def {
    const char* tag;
    std::vector<uint16_t> lookups;
};

// A GSUB (or GPOS) table with these scripts and features and an empty lookup list.
std::vector<uint8_t> layout_table(const std::vector<Script>& scripts,
                                  const std::vector<Feature_Def>& features) {
    // The header is 10 bytes: the version, then the offsets of the script, feature and lookup
    // lists at bytes 4, 6 and 8, each patched when its list is begun.
    Bytes t;
    t.u32(0x00010000);
    t.u16(0), t.u16(0), t.u16(0); // offsets filled below
    // Three 16-bit fields come before the feature indexes, so the first index starts 6 bytes in;
    // ScriptChoice reads its low byte at 7.
    auto lang_sys = [&](const Lang_Sys& l) {
        t.u16(0), t.u16(l.required), t.u16(uint32_t(l.features.size()));
        for (uint16_t f : l.features) t.u16(f);
    };
    const size_t script_list = t.b.size();
    t.set16(4, uint32_t(script_list));
    t.u16(uint32_t(scripts.size()));
    std::vector<size_t> record_at;
    // The records must stand together right after the count, so they are all written before the
    // first script table, and their offsets wait in record_at.
    for (const Script& s : scripts) {
        record_at.push_back(t.b.size());
        t.tag(s.tag), t.u16(0);
    }
    for (size_t i = 0; i < scripts.size(); ++i) {
        const Script& s = scripts[i];
        const size_t script = t.b.size();
        // Script offsets count from the start of the script list, while the language system
        // offsets below count from their own script table.
        t.set16(record_at[i] + 4, uint32_t(script - script_list));
        // The first field is the default language system's offset, patched below if there is one.
        // The second counts just the tagged systems, not the default.
        t.u16(0), t.u16(uint32_t(s.others.size()));
        std::vector<size_t> ls_at;
        for (size_t k = 0; k < s.others.size(); ++k) {
            ls_at.push_back(t.b.size());
            // The first tagged system is "URD " and later ones share "ZZZ ", which keeps the
            // records in alphabetical order.
            t.tag(k ? "ZZZ " : "URD "), t.u16(0);
        }
        if (s.has_default) {
            t.set16(script, uint32_t(t.b.size() - script));
            lang_sys(s.def);
        }
        for (size_t k = 0; k < s.others.size(); ++k) {
            t.set16(ls_at[k] + 4, uint32_t(t.b.size() - script));
            lang_sys(s.others[k]);
        }
    }
    // Same scheme as the scripts: count, 6-byte records, then the feature tables, with offsets
    // counted from the start of this list.
    const size_t feature_list = t.b.size();
    t.set16(6, uint32_t(feature_list));
    t.u16(uint32_t(features.size()));
    std::vector<size_t> frec;
    for (const Feature_Def& f : features) {
        frec.push_back(t.b.size());
        t.tag(f.tag), t.u16(0);
    }
    for (size_t i = 0; i < features.size(); ++i) {
        t.set16(frec[i] + 4, uint32_t(t.b.size() - feature_list));
        t.u16(0), t.u16(uint32_t(features[i].lookups.size()));
        for (uint16_t l : features[i].lookups) t.u16(l);
    }
    // For one script with a default system of one feature and one feature with one lookup, the
    // script list is at 10, the script at 18, its language system at 22, the feature list at 30,
    // the feature at 38 and this list at 44, which makes a table of 46 bytes.
    t.set16(8, uint32_t(t.b.size()));
    t.u16(0); // no lookups
    return t.b;
}

// A font file of these tables, its table directory at `at` (after that many bytes of a
// collection's header).
std::vector<uint8_t>
font_of(const std::vector<std::pair<const char*, std::vector<uint8_t>>>& tables, size_t at = 0) {
    // The first `at` bytes are zeros standing in for the collection header. The directory takes 12
    // bytes and 16 more per table; checksums are left 0.
    Bytes f;
    f.b.resize(at);
    f.u32(0x00010000), f.u16(uint32_t(tables.size())), f.u16(0), f.u16(0), f.u16(0);
    // Table offsets count from the start of the file, not of the directory, so `at` is part of
    // them. With two tables and `at` 0 the data begins at 44.
    size_t data = at + 12 + 16 * tables.size();
    for (const auto& [tag, bytes] : tables) {
        f.tag(tag), f.u32(0), f.u32(uint32_t(data)), f.u32(uint32_t(bytes.size()));
        data += bytes.size();
    }
    // The bytes must go in the same order as the records above, without padding, because the
    // offsets were summed up that way.
    for (const auto& [tag, bytes] : tables) f.b.insert(f.b.end(), bytes.begin(), bytes.end());
    return f.b;
}

// Drops the masks and keeps the order, so comparing the result also checks that a stage is sorted
// and free of repeats.
std::vector<int> indexes(const std::vector<shape::Stage_Lookup>& v) {
    std::vector<int> out;
    for (const shape::Stage_Lookup& l : v) out.push_back(l.index);
    return out;
}

} // namespace

// Checks where face_make finds the tables, with null callbacks since no glyph is asked for. The
// tables' contents don't matter here, so the same GSUB bytes also serve as GPOS and GDEF.
TEST(ShapeFace, TablesFoundOrAbsent) {
    std::vector<uint8_t> gsub = layout_table({{"latn", true, {0xFFFF, {0}}, {}}}, {{"liga", {3}}});
    std::vector<uint8_t> plain = font_of({{"GSUB", gsub}, {"GPOS", gsub}});
    // The last argument is the units per em; 0 gives the default of 1000 expected below.
    shape::Face* f = shape::face_make(nullptr, nullptr, nullptr, plain, 0, 0);
    EXPECT_EQ(f->gsub.off, 12 + 2 * 16);
    EXPECT_EQ(f->gsub.len, int64_t(gsub.size()));
    // GPOS follows GSUB without a gap: 44 + 46 = 90.
    EXPECT_EQ(f->gpos.off, 12 + 2 * 16 + int64_t(gsub.size()));
    EXPECT_EQ(f->gdef.len, 0);
    EXPECT_EQ(f->upem, 1000);
    shape::face_free(f);
    // In a collection the directory lies further in.
    std::vector<uint8_t> in_collection = font_of({{"GDEF", gsub}}, 40);
    // The directory offset 40 is passed in, and the table is expected at 40 + 12 + 16 = 68,
    // counted from the file's start.
    f = shape::face_make(nullptr, nullptr, nullptr, in_collection, 40, 2048);
    EXPECT_EQ(f->gdef.off, 40 + 12 + 16);
    EXPECT_EQ(f->upem, 2048);
    shape::face_free(f);
    // A table running past the end of the file, a cut directory, a bad offset: absent.
    std::vector<uint8_t> cut = plain;
    // GPOS is the last table, so losing one byte makes its record alone run past the end; GSUB
    // must still be found.
    cut.resize(cut.size() - 1);
    f = shape::face_make(nullptr, nullptr, nullptr, cut, 0, 0);
    EXPECT_EQ(f->gsub.len, int64_t(gsub.size()));
    EXPECT_EQ(f->gpos.len, 0);
    shape::face_free(f);
    // The file has 136 bytes. An offset of 125 leaves 11, one too few for the 12-byte directory
    // header, while -1 and 136 lie outside the file.
    for (int64_t dir : {int64_t(-1), int64_t(plain.size()), int64_t(plain.size() - 11)}) {
        f = shape::face_make(nullptr, nullptr, nullptr, plain, dir, 0);
        EXPECT_EQ(f->gsub.len + f->gpos.len + f->gdef.len, 0) << dir;
        shape::face_free(f);
    }
}

// Runs pick_script on bare tables: the wanted tags in their order first, then DFLT, then latn. A
// fallback reports tag 0, so a caller can tell it from a match on a wanted tag.
TEST(ShapeFace, ScriptChoice) {
    const uint32_t indic[] = {tag_of("dev2"), tag_of("deva")};
    const uint32_t arab[] = {tag_of("arab")};
    const struct {
        const char* name;
        std::vector<Script> scripts;
        // A view of one of the arrays above, which have to outlive the cases.
        std::span<const uint32_t> tags;
        uint32_t want_tag;
        // Taken from features 1 and 2 in the cases below, or -1 when no language system is to be
        // found. No case lists feature 0, so a zero read by mistake would not pass for a match.
        int want_feature; // the feature the chosen language system lists
    } cases[] = {
        {"old Devanagari only", {{"deva", true, {0xFFFF, {1}}, {}}}, indic, tag_of("deva"), 1},
        {"new Devanagari first",
         {{"deva", true, {0xFFFF, {1}}, {}}, {"dev2", true, {0xFFFF, {2}}, {}}},
         indic,
         tag_of("dev2"),
         2},
        {"no arab: DFLT",
         {{"latn", true, {0xFFFF, {1}}, {}}, {"DFLT", true, {0xFFFF, {2}}, {}}},
         arab,
         0,
         2},
        {"latn as the last fallback", {{"latn", true, {0xFFFF, {1}}, {}}}, arab, 0, 1},
        {"no default: the first language system",
         {{"arab", false, {}, {{0xFFFF, {1}}, {0xFFFF, {2}}}}},
         arab,
         tag_of("arab"),
         1},
        {"nothing", {{"grek", true, {0xFFFF, {1}}, {}}}, arab, 0, -1},
    };
    const std::vector<Feature_Def> features = {{"aaaa", {}}, {"bbbb", {}}, {"cccc", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> table = layout_table(c.scripts, features);
        // The table stands alone, so it starts at offset 0 and its length is the whole buffer.
        shape::Table t{0, int64_t(table.size())};
        shape::Script_Choice got = shape::pick_script(table, t, c.tags);
        EXPECT_EQ(got.tag, c.want_tag);
        if (c.want_feature < 0) {
            // Offset 0 is the header and can't be a language system, which lets 0 stand for none.
            EXPECT_EQ(got.lang_sys, 0);
        } else {
            // Must hold before the byte is read, as the offset is used as an index straight away.
            ASSERT_GT(got.lang_sys, 0);
            EXPECT_EQ(table[size_t(got.lang_sys) + 7], c.want_feature); // its first index
        }
    }
}

// Follows one Arabic plan from the feature list to its stages: which lookups land where, in what
// order and with which mask, and which features count as offered.
TEST(ShapeFace, PlansStagesAndMasks) {
    // Arabic: init (stage 4) and medi (stage 3) share lookup 5; liga and clig (stage 7) share
    // lookup 9; the required feature counts; lookups are sorted within each stage.
    std::vector<uint8_t> gsub =
        layout_table({{"arab", true, {0, {1, 2, 3, 4, 5}}, {}}}, {{"ccmp", {7, 2}},
                                                                  {"init", {5}},
                                                                  {"medi", {5, 6}},
                                                                  {"liga", {9}},
                                                                  {"clig", {9, 8}},
                                                                  {"isol", {}}});
    // kern and mark both name lookup 1, which must come out once: {4, 1} and {1} merge to 1, 4.
    std::vector<uint8_t> gpos =
        layout_table({{"DFLT", true, {0xFFFF, {0, 1}}, {}}}, {{"kern", {4, 1}}, {"mark", {1}}});
    std::vector<uint8_t> font = font_of({{"GSUB", gsub}, {"GPOS", gpos}});
    shape::Face* f = shape::face_make(nullptr, nullptr, nullptr, font, 0, 0);
    const uint32_t arab[] = {tag_of("arab")};
    const shape::Plan* p = shape::plan_get(*f, shape::Shaper::Arabic, arab);
    EXPECT_EQ(p->script_tag[0], tag_of("arab"));
    EXPECT_EQ(p->script_tag[1], 0u); // GPOS had only DFLT
    // The count comes from the shaper's stage list, not from the font: stages without a lookup are
    // kept as empty ones so that the indexes stay fixed.
    ASSERT_EQ(p->gsub.size(), 8u);
    EXPECT_EQ(indexes(p->gsub[0]), (std::vector<int>{2, 7})); // ccmp, the required feature
    // Lookup 5 stays in stages 3 and 4 both, because medi and init run separately; merging happens
    // within a stage only.
    EXPECT_EQ(indexes(p->gsub[3]), (std::vector<int>{5, 6}));
    EXPECT_EQ(indexes(p->gsub[4]), (std::vector<int>{5}));
    // liga gives 9 and clig gives 9 and 8, so the stage holds 8 and 9 once each.
    EXPECT_EQ(indexes(p->gsub[7]), (std::vector<int>{8, 9}));
    // isol is offered but has no lookups, so its stage is as empty as one whose features the font
    // lacks.
    EXPECT_TRUE(p->gsub[1].empty() && p->gsub[2].empty() && p->gsub[5].empty());
    EXPECT_EQ(indexes(p->gpos), (std::vector<int>{1, 4}));
    // Masked features take bits in list order; global ones 1.
    const struct {
        const char* tag;
        int32_t mask;
    } masks[] = {{"ccmp", 1},  {"isol", 2},  {"fina", 4},   {"fin2", 8}, {"fin3", 16},
                 {"medi", 32}, {"med2", 64}, {"init", 128}, {"liga", 1}, {"kern", 1}};
    // A masked feature gets its bit even when the font doesn't offer it, as fina does here, so the
    // bits depend on the shaper's list alone and not on the font.
    for (const auto& m : masks) EXPECT_EQ(p->masks.at(tag_of(m.tag)), m.mask) << m.tag;
    // Lookup 5 carries medi's bit alone in this stage; init's 128 would let it change initial
    // letters too early.
    EXPECT_EQ(p->gsub[3][0].mask, 32);
    // Offered features, a found feature without lookups among them.
    for (const char* t : {"ccmp", "init", "medi", "liga", "clig", "isol", "kern", "mark"})
        EXPECT_TRUE(p->has.count(tag_of(t))) << t;
    // fina has a mask above yet isn't offered, so `has` and `masks` answer different questions.
    EXPECT_FALSE(p->has.count(tag_of("fina")));
    // The same shaper and first tag give the same plan; Hebrew another.
    EXPECT_EQ(shape::plan_get(*f, shape::Shaper::Arabic, arab), p);
    // The tags are the same, so this shows that the shaper is part of what a plan is found by.
    EXPECT_NE(shape::plan_get(*f, shape::Shaper::Hebrew, arab), p);
    shape::face_free(f);
    // No layout tables: the stages of the list, all empty.
    std::vector<uint8_t> bare = font_of({});
    f = shape::face_make(nullptr, nullptr, nullptr, bare, 0, 0);
    p = shape::plan_get(*f, shape::Shaper::Indic, arab);
    // Stages 0 to 12: shape_glyphs runs the Indic final reordering just before stage 12, the last
    // of these, so the count has to hold even for a font without tables.
    EXPECT_EQ(p->gsub.size(), 13u);
    for (const auto& stage : p->gsub) EXPECT_TRUE(stage.empty());
    EXPECT_TRUE(p->gpos.empty() && p->has.empty());
    // The OR is 0 only if neither GSUB nor GPOS chose a script.
    EXPECT_EQ(p->script_tag[0] | p->script_tag[1], 0u);
    shape::face_free(f);
}

// Two threads ask for a plan that isn't built yet; both must get the same pointer and the cache
// must hold one entry.
TEST(ShapeFace, OnePlanForTwoThreads) {
    std::vector<uint8_t> gsub = layout_table({{"latn", true, {0xFFFF, {0}}, {}}}, {{"rlig", {1}}});
    std::vector<uint8_t> font = font_of({{"GSUB", gsub}});
    // A plan is built once per face, so each round takes a fresh face to bring the two first
    // requests together again.
    for (int round = 0; round < 20; ++round) {
        shape::Face* f = shape::face_make(nullptr, nullptr, nullptr, font, 0, 0);
        const uint32_t latn[] = {tag_of("latn")};
        const shape::Plan* a = nullptr;
        const shape::Plan* b = nullptr;
        std::thread t1([&] { a = shape::plan_get(*f, shape::Shaper::None, latn); });
        std::thread t2([&] { b = shape::plan_get(*f, shape::Shaper::None, latn); });
        // a, b and the plan list are read only after both threads have ended.
        t1.join(), t2.join();
        EXPECT_EQ(a, b);
        EXPECT_EQ(f->plans.size(), 1u);
        shape::face_free(f);
    }
}

// Missing fonts are passed over one by one, and the test counts as skipped only if none could be
// read.
TEST(ShapeFace, RealFonts) {
    // Fonts of the system: the script each one's tables are made for is the one chosen, with
    // the features its shaper needs.
    const struct {
        const char* path;
        shape::Shaper shaper;
        std::vector<uint32_t> tags;
        std::vector<const char*> features;
    } fonts[] = {
        {"/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
         shape::Shaper::Arabic,
         {tag_of("arab")},
         {"isol", "fina", "medi", "init", "rlig", "mark"}},
        {"/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
         shape::Shaper::Indic,
         {tag_of("dev2"), tag_of("deva")},
         {"nukt", "akhn", "rphf", "half", "blwf", "abvm"}},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
         shape::Shaper::Hebrew,
         {tag_of("hebr")},
         {"ccmp", "mark"}},
    };
    int read = 0;
    for (const auto& c : fonts) {
        SCOPED_TRACE(c.path);
        auto bytes = base::read_file(c.path, size_t(64) << 20);
        if (!bytes) continue;
        ++read;
        // A view into `bytes`, which lives to the end of this turn of the loop, after the face is
        // freed.
        std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()),
                                      bytes->size());
        shape::Face* f = shape::face_make(nullptr, nullptr, nullptr, data, 0, 0);
        EXPECT_GT(f->gsub.len, 0);
        const shape::Plan* p = shape::plan_get(*f, c.shaper, c.tags);
        // The first tag must win, so for Devanagari this asks for "dev2" and does not accept a
        // fall back to "deva".
        EXPECT_EQ(p->script_tag[0], c.tags[0]);
        for (const char* t : c.features) EXPECT_TRUE(p->has.count(tag_of(t))) << t;
        // Counts GPOS and all GSUB stages together, so a plan that names features but gathers no
        // lookups fails.
        size_t lookups = p->gpos.size();
        for (const auto& stage : p->gsub) lookups += stage.size();
        EXPECT_GT(lookups, 3u);
        shape::face_free(f);
    }
    if (!read) GTEST_SKIP() << "none of the fonts is installed";
}

// Walks from a code point to its script, from there to the shaper, and on to the tags. The steps
// are independent: Adlam has the Arabic shaper but no tags of its own, so it gets "DFLT".
TEST(ShapeFace, ScriptsShapersAndTags) {
    const struct {
        uint32_t cp;
        shape::Script script;
        shape::Shaper shaper;
        // In the order they are tried; the length is also the count script_tags must return.
        std::vector<const char*> tags;
    } cases[] = {
        {'a', shape::Script::Latin, shape::Shaper::None, {"latn"}},
        {'1', shape::Script::Common, shape::Shaper::None, {"DFLT"}},
        {0xE9, shape::Script::Latin, shape::Shaper::None, {"latn"}},
        {0x301, shape::Script::Inherited, shape::Shaper::None, {"DFLT"}},
        {0x5D0, shape::Script::Hebrew, shape::Shaper::Hebrew, {"hebr"}},
        {0x627, shape::Script::Arabic, shape::Shaper::Arabic, {"arab"}},
        {0x710, shape::Script::Syriac, shape::Shaper::Arabic, {"syrc"}},
        {0x7CA, shape::Script::Nko, shape::Shaper::Arabic, {"nko "}},
        {0x915, shape::Script::Devanagari, shape::Shaper::Indic, {"dev2", "deva"}},
        {0xD15, shape::Script::Malayalam, shape::Shaper::Indic, {"mlm2", "mlym"}},
        {0xE01, shape::Script::Thai, shape::Shaper::Thai, {"thai"}},
        {0xE81, shape::Script::Lao, shape::Shaper::Thai, {"lao "}},
        {0xD85, shape::Script::Sinhala, shape::Shaper::None, {"DFLT"}},
        {0x1780, shape::Script::Khmer, shape::Shaper::None, {"DFLT"}},
        {0x4E00, shape::Script::Han, shape::Shaper::None, {"DFLT"}},
        {0x1E900, shape::Script::Adlam, shape::Shaper::Arabic, {"DFLT"}},
        {0x378, shape::Script::Unknown, shape::Shaper::None, {"DFLT"}}, // unassigned
        {0x110000, shape::Script::Unknown, shape::Shaper::None, {"DFLT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(shape::script_of(c.cp), c.script);
        EXPECT_EQ(shape::script_shaper(c.script), c.shaper);
        uint32_t tags[2] = {0, 0};
        // Stops here on a wrong count, since the loop below compares that many entries of `tags`.
        ASSERT_EQ(shape::script_tags(c.script, tags), int(c.tags.size()));
        for (size_t i = 0; i < c.tags.size(); ++i) EXPECT_EQ(tags[i], tag_of(c.tags[i]));
    }
}

// Lays eight lookups into one hand-made table, then reads it at four levels: coverages and
// classes, lookup headers, digests, and resolved lookups with their filters. The same lookup
// numbers are used in all the case tables below.
TEST(ShapeFace, CoverageClassesLookupsAndDigests) {
    // A GSUB of lookups whose subtables point at small coverages. Offsets are patched in as the
    // pieces are laid down.
    Bytes t;
    // Script and feature lists are left at 0, as the functions under test are handed the lookup
    // list's offset, 10, directly.
    t.u32(0x00010000), t.u16(0), t.u16(0), t.u16(10);
    const size_t list = t.b.size();
    const int lookups = 8;
    t.u16(lookups);
    // Placeholders for the lookup offsets, patched by `lookup` below: entry i sits at 12 + 2 * i.
    for (int i = 0; i < lookups; ++i) t.u16(0);
    // A lookup of one subtable (format `format`) whose coverage offset is patched later; gives
    // where the subtable starts.
    auto lookup = [&](int i, uint16_t type, uint16_t flags, int subtables) {
        const size_t at = t.b.size();
        t.set16(list + 2 + 2 * size_t(i), uint32_t(at - list));
        t.u16(type), t.u16(flags), t.u16(uint32_t(subtables));
        for (int k = 0; k < subtables; ++k)
            t.u16(uint32_t(6 + 2 * subtables + (flags & 16 ? 2 : 0)));
        // Flag bit 16 adds a mark filtering set after the subtable offsets, which also moves the
        // subtable 2 bytes on.
        if (flags & 16) t.u16(3);
        return t.b.size(); // the subtable follows
    };
    // Format 1, a plain list. The glyphs have to be given in ascending order, as the format
    // requires.
    auto coverage1 = [&](std::vector<uint16_t> glyphs) {
        const size_t at = t.b.size();
        t.u16(1), t.u16(uint32_t(glyphs.size()));
        for (uint16_t g : glyphs) t.u16(g);
        return at;
    };
    // Format 2 with a single range; `index` is the coverage index of `start`, and the following
    // glyphs count up from it.
    auto coverage2 = [&](uint16_t start, uint16_t end, uint16_t index) {
        const size_t at = t.b.size();
        t.u16(2), t.u16(1), t.u16(start), t.u16(end), t.u16(index);
        return at;
    };
    size_t sub = lookup(0, 1, 0, 1); // single, coverage 5, 70, 600
    t.u16(1), t.u16(0), t.u16(0);
    // The coverage is appended while the arguments are worked out, before set16 writes; set16 goes
    // by index, so a buffer that moved as it grew does no harm.
    t.set16(sub + 2, uint32_t(coverage1({5, 70, 600}) - sub));
    // The list begins right behind the 6-byte subtable. Its place is kept now because `sub` is
    // used again for the next lookup.
    const size_t cov_list = sub + 6;
    sub = lookup(1, 4, 0, 1); // ligature, coverage 10-20
    t.u16(1), t.u16(0), t.u16(0);
    const size_t cov_range = coverage2(10, 20, 0);
    t.set16(sub + 2, uint32_t(cov_range - sub));
    sub = lookup(2, 1, 0, 1); // coverage past the table's end
    // An offset of 0xFFF0 leads far outside the table. Such a coverage can't be read, so the
    // lookup has to count as matching everything rather than be skipped.
    t.u16(1), t.u16(0xFFF0), t.u16(0);
    lookup(3, 1, 0, 0);       // no subtables
    sub = lookup(4, 7, 0, 1); // extension to a single substitution covering 7
    // The extension's 32-bit offset counts from its own start: 2 + 2 + 4 = 8, so the real subtable
    // comes directly after it.
    t.u16(1), t.u16(1), t.u32(8);
    // Coverage offset 6 is the end of this subtable, so the coverage must be the next thing
    // appended.
    t.u16(1), t.u16(6), t.u16(0);
    coverage1({7});
    sub = lookup(5, 1, 0, 1); // one range of 101 glyphs
    t.u16(1), t.u16(6), t.u16(0);
    coverage2(0, 100, 0);
    sub = lookup(6, 6, 0, 1); // chained context, format 3: one backtrack, then the input
    // The input coverage's offset is the fifth field, 8 bytes in. The backtrack offset stays 0:
    // the digest and filter have to come from the input glyph 42, since that is where a match
    // starts.
    t.u16(3), t.u16(1), t.u16(0), t.u16(1), t.u16(0);
    t.set16(sub + 8, uint32_t(coverage1({42}) - sub));
    lookup(7, 1, 0x0010, 0); // a mark filtering set after the (no) subtable offsets
    // Taken after the last write, because offsets are patched into t.b up to here.
    const std::vector<uint8_t> bytes = t.b;
    const shape::Table table{0, int64_t(bytes.size())};
    const int64_t ll = int64_t(list);

    // Coverage and class look-ups.
    const struct {
        size_t at;
        uint16_t glyph;
        // The place within the coverage, or -1 if not covered. In 10 to 20, glyph 15 gives 15 - 10
        // = 5. The last case reads a coverage at the final two bytes, where nothing but a format
        // word fits.
        int32_t index;
    } covered[] = {{cov_list, 5, 0},   {cov_list, 70, 1},   {cov_list, 600, 2},
                   {cov_list, 71, -1}, {cov_list, 0, -1},   {cov_range, 10, 0},
                   {cov_range, 15, 5}, {cov_range, 21, -1}, {bytes.size() - 2, 5, -1}};
    for (const auto& c : covered)
        EXPECT_EQ(shape::coverage_index(bytes, table, int64_t(c.at), c.glyph), c.index)
            << c.at << " " << c.glyph;
    Bytes cd;
    // Glyphs 50, 51 and 52 get classes 1, 2 and 3; 49 and 53 fall just outside and get class 0.
    cd.u16(1), cd.u16(50), cd.u16(3), cd.u16(1), cd.u16(2), cd.u16(3); // format 1 from glyph 50
    const size_t second = cd.b.size();
    // Two ranges: 100 to 110 in class 4, and 200 alone in class 1. Reading from second + 4 finds
    // 100 where the format should be, which is neither 1 nor 2 and so gives class 0.
    cd.u16(2), cd.u16(2), cd.u16(100), cd.u16(110), cd.u16(4), cd.u16(200), cd.u16(200), cd.u16(1);
    const shape::Table ct{0, int64_t(cd.b.size())};
    const struct {
        size_t at;
        uint16_t glyph, cls;
    } classes[] = {{0, 51, 2},       {0, 49, 0},       {0, 53, 0},          {second, 105, 4},
                   {second, 200, 1}, {second, 111, 0}, {second + 4, 105, 0}};
    for (const auto& c : classes)
        EXPECT_EQ(shape::glyph_class_of(cd.b, ct, int64_t(c.at), c.glyph), c.cls) << c.glyph;

    // Lookups and digests.
    EXPECT_EQ(shape::lookup_get(bytes, table, ll, 0).type, 1);
    EXPECT_EQ(shape::lookup_get(bytes, table, ll, 7).mark_filtering_set, 3);
    // There are 8 lookups, so 7 is the last index; offset 0 stands for no such lookup.
    EXPECT_EQ(shape::lookup_get(bytes, table, ll, 8).offset, 0); // past the count
    EXPECT_EQ(shape::lookup_get(bytes, table, ll, -1).offset, 0);
    // A digest may let a wrong glyph through but must not turn away a right one, so `yes` is exact
    // while `no` lists glyphs it is able to tell apart. For lookup 5 the first set is full, so
    // turning away 200 and 1000 rests on the other two.
    const struct {
        int index;
        std::vector<uint16_t> yes, no;
        bool everything, nothing;
    } digests[] = {
        {0, {5, 70, 600}, {4, 1000}, false, false}, // 6 would pass: 70 & 63 is 6
        {1, {10, 15, 20}, {9, 300}, false, false},
        {2, {}, {}, true, false},
        {3, {}, {}, false, true},
        {4, {7}, {8}, false, false},
        {5, {0, 63, 100}, {200, 1000}, false, false},
        {6, {42}, {41}, false, false},
        {8, {}, {}, false, true},
    };
    for (const auto& c : digests) {
        SCOPED_TRACE(c.index);
        const shape::Digest d = shape::lookup_digest(bytes, table, false, ll, c.index);
        for (uint16_t g : c.yes) EXPECT_TRUE(d.may_match(g)) << g;
        for (uint16_t g : c.no) EXPECT_FALSE(d.may_match(g)) << g;
        // All bits set in all three sets: the unreadable coverage of lookup 2 must keep no glyph
        // out.
        if (c.everything) { EXPECT_EQ(d.m[0] & d.m[1] & d.m[2], ~uint64_t(0)); }
        if (c.nothing) { EXPECT_EQ(d.m[0] | d.m[1] | d.m[2], 0u); }
    }
    // A range of 63 or more values at a shift fills that set.
    EXPECT_EQ(shape::lookup_digest(bytes, table, false, ll, 5).m[0], ~uint64_t(0));

    // Resolved lookups: the subtables' types after extensions, and with the filter the exact
    // glyphs a lookup can start on (without it, the digest's answer).
    const struct {
        // Lookup 0 appears twice to show what the filter adds: glyph 6 passes the digest alone but
        // is turned away with the filter. Lookup 4 must report type 1, the type behind its
        // extension.
        int index;
        bool with_filter;
        std::vector<uint16_t> types; // empty with found false: no such lookup
        // Two separate answers: lookup 3 exists but has no subtables, so it is found and yet
        // starts nowhere, while index 8 isn't found at all.
        bool found, filtered;
        std::vector<uint16_t> yes, no;
    } resolved[] = {
        {0, true, {1}, true, true, {5, 70, 600}, {4, 6, 71, 599, 601, 1000}},
        {0, false, {1}, true, false, {5, 6, 70, 600}, {4, 1000}},
        {1, true, {4}, true, true, {10, 15, 20}, {9, 21, 300}},
        {2, true, {1}, true, false, {0, 1, 1000, 65535}, {}}, // unreadable: everything
        {3, true, {}, true, false, {}, {0, 5, 1000}},
        {4, true, {1}, true, true, {7}, {6, 8}},
        {5, true, {1}, true, true, {0, 63, 64, 100}, {101, 200, 1000}},
        {6, true, {6}, true, true, {42}, {41, 43}},
        {8, true, {}, false, false, {}, {0, 5}},
    };
    // may_start is asked the same way with and without a filter, so a caller needn't know which of
    // the two answered.
    for (const auto& c : resolved) {
        SCOPED_TRACE(testing::Message() << c.index << (c.with_filter ? " filtered" : ""));
        const shape::Resolved_Lookup r =
            shape::lookup_resolve(bytes, table, false, ll, c.index, c.with_filter);
        EXPECT_EQ(r.offset != 0, c.found);
        std::vector<uint16_t> types;
        for (const shape::Subtable& st : r.subtables) types.push_back(st.type);
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(!r.filter.empty(), c.filtered);
        for (uint16_t g : c.yes) EXPECT_TRUE(r.may_start(g)) << g;
        for (uint16_t g : c.no) EXPECT_FALSE(r.may_start(g)) << g;
    }

    // Single lookups over one list coverage each: large lists keep the filter, coverages
    // spanning more glyph ids than a filter holds keep the digest alone.
    const struct {
        // An empty `glyphs` stands for the even numbers from 2 to 2000, filled in below.
        const char* name;
        std::vector<uint16_t> glyphs, yes, no;
        bool filtered;
    } wide[] = {
        {"1000 even glyphs", {}, {2, 1000, 2000}, {1, 3, 1999, 2001}, true},
        {"past the span", {1, 9000}, {1, 9000}, {}, false},
        {"one at the top", {65535}, {65535}, {65534, 0}, true},
    };
    for (const auto& c : wide) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> glyphs = c.glyphs;
        if (glyphs.empty())
            for (uint16_t g = 2; g <= 2000; g += 2) glyphs.push_back(g);
        // Offsets by hand: the lookup list at 10, the lookup at 10 + 4 = 14, its subtable at 14 +
        // 8 = 22 and the coverage at 22 + 6 = 28.
        Bytes w;
        w.u32(0x00010000), w.u16(0), w.u16(0), w.u16(10);
        w.u16(1), w.u16(4);                       // the list: one lookup, at 4
        w.u16(1), w.u16(0), w.u16(1), w.u16(8);   // single, one subtable at 8
        w.u16(1), w.u16(6), w.u16(0);             // format 1, coverage at 6, delta 0
        w.u16(1), w.u16(uint32_t(glyphs.size())); // the coverage
        for (uint16_t g : glyphs) w.u16(g);
        const shape::Table wt{0, int64_t(w.b.size())};
        const shape::Resolved_Lookup r = shape::lookup_resolve(w.b, wt, false, 10, 0, true);
        // Without a filter, as for glyphs 1 and 9000, right glyphs must still pass; no wrong ones
        // are listed there since the digest may let some through.
        EXPECT_EQ(!r.filter.empty(), c.filtered);
        for (uint16_t g : c.yes) EXPECT_TRUE(r.may_start(g)) << g;
        for (uint16_t g : c.no) EXPECT_FALSE(r.may_start(g)) << g;
    }
}

// Drives apply_stage directly with masks set by hand, so a difference from hb-shape points to the
// substitutions or the plan and not to the choice of joining forms.
TEST(ShapeFace, ArabicSubstitutionsAgainstHbShape) {
    // Arabic words with their joining forms given by hand, through every GSUB stage of the
    // Arabic plan of DejaVu Sans: the glyphs and clusters hb-shape gives for the same words.
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    auto bytes = base::read_file(path, size_t(64) << 20);
    if (!bytes || std::system("hb-shape --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "DejaVu Sans or hb-shape (libharfbuzz-bin) is not installed";
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    pdf::TT_Font* tt = pdf::tt_parse(data).value_or(nullptr);
    ASSERT_TRUE(tt);
    pdf::Font* font = pdf::font_from_tt(tt);
    // `user` is the first argument of face_make. Both callbacks cast it back to pdf::Font, so that
    // is the type that must be passed there.
    auto glyph = [](void* user, uint32_t cp, void*) {
        return uint16_t(pdf::font_advance(static_cast<pdf::Font*>(user), cp).gid);
    };
    auto advance = [](void* user, uint16_t g, void*) {
        return int32_t(pdf::tt_advance_units(static_cast<pdf::Font*>(user), g));
    };
    shape::Face* face = shape::face_make(font, glyph, advance, data, 0, 2048);
    const uint32_t arab[] = {tag_of("arab")};
    const shape::Plan* plan = shape::plan_get(*face, shape::Shaper::Arabic, arab);
    // The values index `tags` below, so the two must keep the same order.
    enum Form { isol, fina, medi, init };
    const char* tags[] = {"isol", "fina", "medi", "init"};
    const struct {
        const char* word;
        // One form per code point of the word, in logical order.
        std::vector<Form> forms;
    } words[] = {
        {"\xd9\x84\xd8\xa7", {init, fina}},                             // lam alef
        {"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", {init, medi, fina, isol}}, // salam
        {"\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7", {init, fina, init, medi, fina}},
        {"\xd8\xa8\xd9\x8a\xd8\xaa", {init, medi, fina}}, // bayt
    };
    for (const auto& w : words) {
        SCOPED_TRACE(w.word);
        std::vector<shape::Buf_Glyph> buf;
        const std::string_view text = w.word;
        // `at` counts bytes and `k` code points; k picks the form and becomes the cluster, which
        // hb-shape also counts in characters.
        for (size_t at = 0, k = 0; at < text.size(); ++k) {
            base::Utf8_Decoded d = base::utf8_decode(text, at);
            // Bit 1 lets the global features act, and the form's bit the one joining feature meant
            // for this letter. With the bits PlansStagesAndMasks expects, an initial letter gets 1
            // | 128 = 129.
            const uint32_t mask = 1 | uint32_t(plan->masks.at(tag_of(tags[w.forms[k]])));
            buf.push_back(shape::make_glyph(*face, d.cp, int32_t(k), mask));
            at += d.len;
        }
        // One counter runs through all the stages, as in shape_glyphs.
        int64_t ops = 0;
        for (const auto& stage : plan->gsub)
            shape::apply_stage(*face, buf, stage, false, true, ops);
        std::string ours;
        // The buffer is in logical order, so a right-to-left word is read from the back; the test
        // comes before the decrement because k is unsigned.
        for (size_t k = buf.size(); k-- > 0;) // visual order, as hb-shape prints it
            ours += (ours.empty() ? "" : "|") + std::to_string(buf[k].glyph) + "=" +
                    std::to_string(buf[k].cluster);
        std::string cmd =
            std::string("hb-shape --no-glyph-names --no-positions ") + path + " '" + w.word + "'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[512] = {};
        // No output gives an empty string, which fails the comparison instead of passing unseen.
        std::string theirs = std::fgets(line, sizeof line, p) ? line : "";
        pclose(p);
        // hb-shape prints its glyphs as [a=0|b=1] and a line end; only the part inside the
        // brackets is compared.
        while (!theirs.empty() && (theirs.back() == '\n' || theirs.back() == ']'))
            theirs.pop_back();
        if (!theirs.empty() && theirs.front() == '[') theirs.erase(0, 1);
        EXPECT_EQ(ours, theirs);
    }
    // Freed in the reverse order of making, as the face was given `font` and that was made from
    // `tt`.
    shape::face_free(face);
    pdf::font_free(font);
    pdf::tt_free(tt);
}

// The lines are far shorter than piece_max, so shape() hands each one straight to shape_piece,
// whose work buffers are thread_local; the face is what the threads share.
TEST(ShapeFace, ShapingSharedByThreads) {
    // Four threads shaping the same lines on one fresh face, each in its own order, so they
    // resolve its lookups and fill their own caches at once: every line comes out as it does
    // alone on another face.
    const struct {
        const char* path;
        shape::Script script;
        bool rtl;
        std::vector<const char*> lines;
    } fonts[] = {
        {"/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
         shape::Script::Arabic,
         true,
         {"\u0628\u0633\u0645 \u0627\u0644\u0644\u0647", "\u0644\u0627 \u0645\u0644\u0641",
          "\u0643\u064E\u062A\u064E\u0628\u064E", "\u0641\u064A \u0627\u0644\u0628\u064A\u062A"}},
        {"/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
         shape::Script::Devanagari,
         false,
         {"\u0915\u094D\u0937\u093F", "\u0930\u094D\u0915 \u0939\u093F\u0928\u094D\u0926\u0940",
          "\u0926\u094D\u0935\u093E\u0930\u093E", "\u0936\u094D\u0930\u0940"}},
    };
    int read = 0;
    for (const auto& c : fonts) {
        SCOPED_TRACE(c.path);
        auto bytes = base::read_file(c.path, size_t(64) << 20);
        if (!bytes) continue;
        ++read;
        std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()),
                                      bytes->size());
        pdf::TT_Font* tt = pdf::tt_parse(data).value_or(nullptr);
        ASSERT_TRUE(tt);
        // Here `user` is the TT_Font itself, unlike in the test above, and face_make below is
        // given `tt` to match.
        auto glyph = [](void* user, uint32_t cp, void*) {
            return uint16_t(pdf::tt_glyph_index(static_cast<pdf::TT_Font*>(user), cp));
        };
        auto advance = [](void* user, uint16_t g, void*) {
            return int32_t(pdf::tt_advance(static_cast<pdf::TT_Font*>(user), g));
        };
        // Decoded once before any thread starts and only read afterwards, so the threads can share
        // it without a lock.
        std::vector<std::vector<uint32_t>> lines;
        for (const char* l : c.lines) {
            std::vector<uint32_t> cps;
            const std::string_view s(l);
            for (size_t at = 0; at < s.size();) {
                const base::Utf8_Decoded d = base::utf8_decode(s, at);
                cps.push_back(d.cp);
                // Moves on by at least one byte, so the loop ends even if a length of 0 came back.
                at += std::max<size_t>(d.len, 1);
            }
            lines.push_back(cps);
        }
        // Starts at line `start` and wraps around, but stores each result under the line's own
        // number, so different orders give comparable lists. With four lines, start 2 shapes 2, 3,
        // 0, 1.
        auto shape_all = [&](shape::Face& face, size_t start) {
            std::vector<std::string> out(lines.size());
            for (size_t k = 0; k < lines.size(); ++k) {
                const size_t i = (start + k) % lines.size();
                // New for each line, because shape() appends to what it is given.
                std::vector<shape::Shaped_Glyph> glyphs;
                shape::shape(face, lines[i], c.script, c.rtl, glyphs);
                for (const shape::Shaped_Glyph& g : glyphs)
                    out[i] += std::to_string(g.glyph) + "=" + std::to_string(g.cluster) + "@" +
                              std::to_string(g.x_offset) + " ";
            }
            return out;
        };
        shape::Face* alone =
            shape::face_make(tt, glyph, advance, tt->data, tt->base, tt->units_per_em);
        // The reference comes from a face used by this thread alone, so lookups resolved there
        // can't help or disturb the shared one.
        const std::vector<std::string> want = shape_all(*alone, 0);
        shape::Face* shared =
            shape::face_make(tt, glyph, advance, tt->data, tt->base, tt->units_per_em);
        // One slot per thread, so the results need no lock.
        std::vector<std::string> got[4];
        std::vector<std::thread> threads;
        for (size_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] { got[t] = shape_all(*shared, t); });
        // All threads must end before their slots are read and the face is freed.
        for (std::thread& t : threads) t.join();
        for (size_t t = 0; t < 4; ++t) EXPECT_EQ(got[t], want) << "thread " << t;
        // Two empty results would also be equal, so this makes sure that something was shaped.
        for (const std::string& w : want) EXPECT_FALSE(w.empty());
        // Both faces go before `tt`, which was passed to them as the callbacks' user pointer.
        shape::face_free(shared);
        shape::face_free(alone);
        pdf::tt_free(tt);
    }
    if (!read) GTEST_SKIP() << "none of the fonts is installed";
}
