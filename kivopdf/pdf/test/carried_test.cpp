// The faces the program carries: the 106 of the fixed list in their order, each one's bytes
// read back from the faces file as a font (WOFF 2.0 made by woff_pack, the kept WOFF files) with
// its letters (Tamil for Hind Madurai), their outlines not empty, and the scan's list with only
// carried faces choosing among them by family, weight and slant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "kivopdf/pdf/font_embed.h"
#include "kivopdf/pdf/geom.h"
#include "kivopdf/pdf/truetype.h"
#include "test/support/scratch.h"

namespace {

TEST(CarriedFaces, TheListInOrder) {
    std::span<const pdf::Carried_Font> faces = pdf::carried_faces_from(KIVO_FACES_FILE);
    ASSERT_EQ(faces.size(), 106u);
    // Each family in its order, with its count of cuts; the four cuts at 400 and 700, upright
    // and italic, unless the list gives others.
    const std::pair<const char*, int> families[] = {{"ka metric carlito", 4},
                                                    {"ka metric sans", 4},
                                                    {"ka metric serif", 4},
                                                    {"ka metric mono", 4},
                                                    {"ka metric ui", 2},
                                                    {"ka metric ui light", 1},
                                                    {"ka metric ui semilight", 1},
                                                    {"gelasio", 4},
                                                    {"caladea", 4},
                                                    {"ka math", 1},
                                                    {"ka metric bookman", 4},
                                                    {"ka metric schoolbook", 4},
                                                    {"ka metric gothic", 4},
                                                    {"ka metric narrow", 4},
                                                    {"ka metric chancery", 1},
                                                    {"dejavu sans", 4},
                                                    {"dejavu sans condensed", 2},
                                                    {"dejavu sans mono", 2},
                                                    {"ka near code", 4},
                                                    {"hind madurai", 2},
                                                    {"noto sans", 4},
                                                    {"noto serif", 4},
                                                    {"literata", 4},
                                                    {"source serif 4", 4},
                                                    {"charis sil", 4},
                                                    {"eb garamond", 4},
                                                    {"merriweather", 4},
                                                    {"atkinson hyperlegible", 4},
                                                    {"inter", 4},
                                                    {"lexend", 2},
                                                    {"jetbrains mono", 4},
                                                    {"tex gyre pagella", 4}};
    size_t at = 0;
    for (const auto& [name, cuts] : families) {
        SCOPED_TRACE(name);
        for (int k = 0; k < cuts; ++k, ++at) {
            ASSERT_LT(at, faces.size());
            EXPECT_STREQ(faces[at].name, name);
            if (cuts == 4) {
                EXPECT_EQ(faces[at].weight, k % 2 ? 700 : 400);
                EXPECT_EQ(faces[at].italic, k >= 2);
            }
        }
    }
    EXPECT_EQ(at, 106u);
    EXPECT_EQ(faces[18].weight, 300); // ui light
    EXPECT_EQ(faces[19].weight, 350); // ui semilight
    EXPECT_TRUE(faces[45].italic);    // chancery
    EXPECT_EQ(std::string(faces[68].name), "literata");
}

TEST(CarriedFaces, EachReadsAsAFontWithItsLetters) {
    for (const pdf::Carried_Font& f : pdf::carried_faces_from(KIVO_FACES_FILE)) {
        SCOPED_TRACE(std::string(f.name) + " " + std::to_string(f.weight) +
                     (f.italic ? " italic" : ""));
        ASSERT_GT(f.data.size(), 1000u);
        pdf::Font_Result tt = pdf::tt_parse(f.data);
        ASSERT_TRUE(tt && *tt);
        static const std::vector<uint32_t> latin = {'a', 'Q', '7'}, tamil = {0x0B85, 0x0B95};
        for (uint32_t cp : std::string(f.name) == "hind madurai" ? tamil : latin) {
            const uint32_t gid = pdf::tt_glyph_index(*tt, cp);
            EXPECT_NE(gid, 0u) << cp;
            pdf::Path path;
            pdf::tt_glyph(*tt, gid, path, pdf::identity_matrix, 0);
            EXPECT_GT(path.verbs.len, 0) << cp;
            pdf::path_free(path);
        }
        pdf::tt_free(*tt);
    }
}

TEST(CarriedFaces, TheScanChoosesAmongThem) {
    pdf::carried_fonts_use(pdf::carried_faces_from(KIVO_FACES_FILE));
    const std::vector<pdf::Scanned_Face> faces = pdf::faces_scan({}, true);
    ASSERT_EQ(faces.size(), 106u);
    EXPECT_EQ(faces[0].path, "(carried 0)");
    EXPECT_EQ(faces[105].path, "(carried 105)");
    struct Case {
        const char* key;
        int64_t want; // the face's number; -1 none
    } cases[] = {
        {"literata", 68},           {"noto sans", 60},
        {"noto sans cyr", 60},      {"ka metric ui", 16},
        {"ka metric chancery", 45}, {"tex gyre pagella", 102},
        {"hind madurai", 58},       {"arial", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(pdf::find_face_scan(faces, c.key), c.want) << c.key;
    pdf::carried_fonts_use({});
}

// A faces file that is missing, cut short or not one gives no faces, never some of them under
// the wrong numbers.
TEST(CarriedFaces, NoneFromABadFile) {
    kivo_test::Temp_Dir dir;
    auto whole = base::read_file(KIVO_FACES_FILE, 64u << 20);
    ASSERT_TRUE(whole);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut in its index", whole->substr(0, 200)},
        {"cut in the last face", whole->substr(0, whole->size() - 1000)},
        {"another file", "KVFACES0" + whole->substr(8)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path + "/" + c.name;
        ASSERT_TRUE(base::write_file_atomic(path, c.bytes, {0644, false, false}));
        EXPECT_TRUE(pdf::carried_faces_from(path).empty());
    }
    EXPECT_TRUE(pdf::carried_faces_from(dir.path + "/none").empty());
}

} // namespace
