// The font tables (substitution map, script table), the face scan with its style words and
// best-face scoring over Debian's installed fonts, the folder index of the basic styles, and
// the per-script fallback look-up with its background scan.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "kivopdf/pdf/font_embed.h"
#include "kivopdf/pdf/font_subst.h"
#include "kivopdf/pdf/script_fallback.h"
#include "kivopdf/pdf/sysfont.h"

using namespace pdf;

// Feeds small hand-made tables to the parser, with tabs between fields, to fix which lines and
// items it keeps and which it drops.
TEST(FontTables, ParsingRules) {
    Font_Tables t;
    tables_parse("a\tsans\tnear 1.035 4.7%\tx, , y\n"
                 "b\tsans\tnear\tz\n"
                 "a\tserif\tsame\tw\n"
                 "short\tsans\tsame\n"
                 "c\tmono\tsomething\tq\r\n",
                 "k\tName\tFE0F, 20-10, 0-110000, 41-5A, zz\t-\tf1, , f2\n"
                 "too\tfew\tfields\n",
                 t);
    // Five lines give three entries: the second "a" repeats a family, and "short" has three fields
    // where four are needed.
    ASSERT_EQ(t.list.size(), 3u);
    EXPECT_EQ(t.list[0].match, Subst_Match::Near);
    EXPECT_FLOAT_EQ(t.list[0].ratio, 1.035f);
    // The error is written as a percentage and kept as a fraction, so 4.7% becomes 0.047.
    EXPECT_FLOAT_EQ(t.list[0].error, 0.047f);
    // Items are trimmed and the blank one between the commas is dropped.
    EXPECT_EQ(t.list[0].substitutes, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(t.list[0].kind, "sans") << "the first line of a family wins";
    // A bare "near" is accepted, with zero for both missing numbers.
    EXPECT_EQ(t.list[1].ratio, 0);
    EXPECT_EQ(t.list[1].error, 0);
    // "something" is no known match word, and the entry is kept as Look instead of being dropped.
    EXPECT_EQ(t.list[2].match, Subst_Match::Look);
    ASSERT_EQ(t.scripts.size(), 1u);
    const Script_Entry& s = t.scripts[0];
    // A single value becomes a range of one. Dropped are 20-10, which runs backwards, 0-110000,
    // which passes the last code point 10FFFF, and zz, which is not hexadecimal.
    EXPECT_EQ(s.ranges, (std::vector<std::pair<int32_t, int32_t>>{{0xFE0F, 0xFE0F}, {0x41, 0x5A}}));
    // A lone "-" stands for an empty list.
    EXPECT_TRUE(s.packs.empty());
    EXPECT_EQ(s.families, (std::vector<std::string>{"f1", "f2"}));
}

// Checks the tables the program really uses, through one sample character per script, so an edit
// that moves a range to another script shows up here.
TEST(FontTables, TheProgramsTables) {
    const Font_Tables& t = tables_read();
    // Pins the number of scripts, so adding or removing one means changing this line as well.
    ASSERT_EQ(t.scripts.size(), 19u);
    struct Case {
        uint32_t cp;
        const char* key;
    };
    static const Case cases[] = {
        {0x3042, "kana"},       {0x4E00, "han"},    {0xAC00, "hangul"}, {0x0E01, "thai"},
        {0x0905, "devanagari"}, {0x05D0, "hebrew"}, {0x0627, "arabic"}, {0x2700, "emoji"},
        {0x2190, "symbols"},    {0x03B1, "lgc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Script_Entry* s = script_of(t, c.cp);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->key, c.key);
    }
    // Plain Latin belongs to no script entry, and a caller must be ready for the null pointer.
    EXPECT_EQ(script_of(t, 0x41), nullptr);
    // The map gives an index into the list. Presence is asserted first because at() throws on a
    // missing key.
    ASSERT_TRUE(t.map.count("calibri"));
    EXPECT_EQ(t.list[t.map.at("calibri")].match, Subst_Match::Same);
}

// Checks on made-up faces how a family name is told from its style words and which of several
// matching faces wins.
TEST(FaceScan, StyleWordsAndScoring) {
    struct Cut {
        const char* family;
        const char* key;
        bool other;
    };
    // The answer is true only when a word that is not a style follows the key: "Mono" names
    // another family, while "Bold" and "SemiBold Italic" are styles of the same one. "Arial"
    // doesn't start with the key, so it is no cut of it.
    static const Cut cuts[] = {
        {"Noto Sans Mono", "noto sans", true}, {"Noto Sans Bold", "noto sans", false},
        {"Noto Sans", "noto sans", false},     {"Noto Sans SemiBold Italic", "noto sans", false},
        {"Arial", "noto sans", false},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.family);
        EXPECT_EQ(face_other_cut(c.family, c.key), c.other);
    }
    auto face = [](const char* path, std::vector<std::string> names, int64_t weight, bool italic,
                   int64_t width, const char* family) {
        Scanned_Face f;
        f.path = path, f.names = std::move(names), f.weight = weight, f.italic = italic;
        f.width = width, f.family = family;
        return f;
    };
    // The order matters: bold and italic stand before regular, and mono before sans bold, so
    // taking the first face that matches would fail the cases below. The path serves as a label.
    std::vector<Scanned_Face> faces = {
        face("bold", {"fam"}, 700, false, 5, "Fam"),
        face("italic", {"fam"}, 400, true, 5, "Fam"),
        face("regular", {"fam"}, 400, false, 5, "Fam"),
        face("condensed", {"fam"}, 400, false, 3, "Fam"),
        face("mono", {"noto sans", "noto sans mono"}, 400, false, 5, "Noto Sans Mono"),
        face("sans bold", {"noto sans"}, 700, false, 5, "Noto Sans"),
        face("plain", {"plain"}, 400, false, 5, "Plain"),
    };
    struct Case {
        const char* key;
        const char* path; // nullptr: none
    };
    // For "fam" the upright face of weight 400 and normal width must win over the bold, italic and
    // condensed ones. Cutting the suffix off "missing cyr" still leaves a family that isn't there.
    static const Case cases[] = {
        {"fam", "regular"},        {"noto sans", "sans bold"}, // 300 beats the other family's 3000
        {"plain cyr", "plain"},                                // the script suffix is cut off
        {"plain (thai)", "plain"}, {"missing", nullptr},       {"missing cyr", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        int64_t i = find_face_scan(faces, c.key);
        if (!c.path) {
            EXPECT_EQ(i, -1);
            continue;
        }
        // Stops before the cast, since -1 as a size_t would index far outside the vector.
        ASSERT_GE(i, 0);
        EXPECT_EQ(faces[size_t(i)].path, c.path);
    }
    // the suffixed family itself wins when it is installed
    faces.push_back(face("cyr", {"plain cyr"}, 400, false, 5, "Plain Cyr"));
    // The same key gave "plain" above, so the full name has to be tried before its suffix is cut.
    EXPECT_EQ(faces[size_t(find_face_scan(faces, "plain cyr"))].path, "cyr");
    // UTF-16 with a surrogate pair and a trailing odd byte
    const uint8_t text[] = {0, 'A', 0xD8, 0x3D, 0xDE, 0x00, 0};
    // The pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8. The odd
    // last byte is half a unit and adds nothing.
    EXPECT_EQ(utf16be_to_string(text), "A\xF0\x9F\x98\x80");
}

TEST(FaceScan, InstalledFaces) {
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu";
    const std::string cjk = "/usr/share/fonts/opentype/noto";
    struct stat st;
    if (stat(dejavu.c_str(), &st) != 0 || stat(cjk.c_str(), &st) != 0)
        GTEST_SKIP() << "fonts-dejavu-core and fonts-noto-cjk are needed (scripts/deps)";
    std::vector<Scanned_Face> faces = faces_scan({dejavu, cjk}, false);
    ASSERT_GT(faces.size(), 10u);
    // Faces come sorted by path, then by offset within a file. The comparison is strict, so the
    // same face listed twice fails as well.
    for (size_t i = 1; i < faces.size(); ++i)
        ASSERT_TRUE(faces[i - 1].path < faces[i].path ||
                    (faces[i - 1].path == faces[i].path && faces[i - 1].offset < faces[i].offset));
    struct Case {
        const char* key;
        const char* file;
        int64_t weight;
    };
    static const Case cases[] = {
        {"dejavu sans", "DejaVuSans.ttf", 400},
        {"dejavu sans mono", "DejaVuSansMono.ttf", 400},
        {"noto sans cjk jp", "NotoSansCJK-Regular.ttc", 400},
        {"noto sans cjk sc", "NotoSansCJK-Regular.ttc", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        int64_t i = find_face_scan(faces, c.key);
        ASSERT_GE(i, 0);
        const Scanned_Face& f = faces[size_t(i)];
        // The first letter of the file name picks the folder: D for DejaVu, otherwise the CJK one.
        EXPECT_EQ(f.path, (c.file[0] == 'D' ? dejavu : cjk) + "/" + c.file);
        EXPECT_EQ(f.weight, c.weight);
        EXPECT_FALSE(f.italic);
    }
    // every face of a collection is its own face with its own offset
    int64_t jp = find_face_scan(faces, "noto sans cjk jp"),
            sc = find_face_scan(faces, "noto sans cjk sc");
    // Both indexes are known to be valid, because the loop above asserts a match for these two
    // keys and ends the test otherwise.
    EXPECT_NE(faces[size_t(jp)].offset, faces[size_t(sc)].offset);
    // only the carried faces when asked for them alone (this program carries none yet)
    EXPECT_EQ(faces_scan({dejavu, cjk}, true).size(), carried_fonts().size());
}

// A collection of 100 fonts (one font's bytes, listed 100 times): the first 64 are faces.
TEST(FaceScan, CollectionsScanTheirFirst64Fonts) {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    if (!in) GTEST_SKIP() << "fonts-dejavu-core is needed (scripts/deps)";
    std::vector<uint8_t> sfnt((std::istreambuf_iterator<char>(in)), {});
    // The header takes 12 bytes and each font 4 more for its offset, so the font itself starts at
    // 12 + 4 * 100 = 412.
    const uint32_t n = 100, at = 12 + 4 * n;
    std::vector<uint8_t> ttc(at);
    std::memcpy(ttc.data(), "ttcf\0\1\0\0", 8);
    base::store_be32(ttc.data() + 8, n);
    // All 100 entries point at the one copy, which keeps the file small while the count stays
    // real.
    for (uint32_t i = 0; i < n; ++i) base::store_be32(ttc.data() + 12 + 4 * i, at);
    ttc.insert(ttc.end(), sfnt.begin(), sfnt.end());
    // Byte 4 of the font holds its table count; the 16-byte records start at byte 12, each with
    // its table's offset at byte 8. A table at 300 in the lone font lies at 712 here, and without
    // this shift the scan would read the wrong bytes.
    for (uint32_t i = 0, tables = base::load_be16(sfnt.data() + 4); i < tables; ++i) {
        uint8_t* rec = ttc.data() + at + 12 + 16 * i; // table offsets count from the file start
        base::store_be32(rec + 8, base::load_be32(rec + 8) + at);
    }
    // An in-memory file is enough, as the scan takes a descriptor and uses the name only as a
    // label. The write leaves the position at the end and nothing rewinds it.
    int fd = memfd_create("ttc", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, ttc.data(), ttc.size()), ssize_t(ttc.size()));
    std::vector<Scanned_Face> faces;
    face_scan_fd(fd, "big.ttc", faces);
    close(fd);
    ASSERT_EQ(faces.size(), 64u);
    EXPECT_EQ(faces[0].offset, at);
    // The names used for matching are in lower case, while the family keeps its own spelling.
    EXPECT_EQ(faces[0].names, std::vector<std::string>{"dejavu sans"});
    EXPECT_EQ(faces[0].family, "DejaVu Sans");
}

TEST(FaceScan, FolderIndexDepthAndCase) {
    char tmpl[] = "/tmp/fontidx-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string root = tmpl;
    // The content is no font, so both scans below have to go by file name alone.
    auto touch = [](const std::string& p) { std::ofstream(p) << "x"; };
    std::string deep = root;
    // Builds d0 to d7, each inside the last. Four.TTF lands in d3, four folders below the root,
    // and eight.ttf in d7. The limit must lie between them; the test doesn't fix where.
    for (int i = 0; i < 8; ++i) {
        deep += "/d" + std::to_string(i);
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
        if (i == 3) touch(deep + "/Four.TTF");
    }
    touch(deep + "/eight.ttf");
    touch(root + "/Arial.TTF");
    touch(root + "/notes.txt");
    std::unordered_map<std::string, std::string> index;
    scan_dir(root, 0, index);
    EXPECT_TRUE(index.count("four.ttf")) << "four folders down is indexed";
    EXPECT_FALSE(index.count("eight.ttf")) << "eight folders down is not";
    // Asserted first because operator[] would add an empty entry for a missing key. Keys are lower
    // case, but the path keeps the case it has on disk.
    ASSERT_TRUE(index.count("arial.ttf"));
    EXPECT_EQ(index["arial.ttf"], root + "/Arial.TTF");
    EXPECT_FALSE(index.count("notes.txt"));
    std::vector<std::string> files;
    face_scan_dir(root, 0, files);
    // Four.TTF and Arial.TTF: this walk skips the text file and the deepest folder too.
    EXPECT_EQ(files.size(), 2u);
    std::string rm = "rm -rf '" + root + "'";
    ASSERT_EQ(std::system(rm.c_str()), 0);
}

// The scan ahead and lookups racing it: one scan, one parsed face for every caller.
TEST(FaceScan, AheadOnceWhileLookupsRun) {
    struct stat st;
    if (stat("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", &st) != 0)
        GTEST_SKIP() << "fonts-dejavu-core is needed (scripts/deps)";
    // Returns while the scan may still be running, so the look-ups below can meet it half done.
    faces_scan_ahead();
    // Each thread writes only its own slot, so no lock is needed; the slots are read after the
    // joins.
    const TT_Font* found[4] = {};
    std::vector<std::thread> lookups;
    for (int i = 0; i < 4; ++i)
        lookups.emplace_back([&found, i] {
            if (i == 2) faces_scan_ahead(); // a second start is a no-op
            found[i] = face_find("dejavu sans");
        });
    for (std::thread& t : lookups) t.join();
    // No wait is needed here, as a look-up doesn't return before the scan has finished.
    EXPECT_TRUE(faces_scanned());
    // Checked first, because four null results would also be equal to each other.
    ASSERT_NE(found[0], nullptr);
    for (const TT_Font* f : found) EXPECT_EQ(f, found[0]);
}

namespace {
// Atomic because the wake may come from the scan's thread while the test reads it.
std::atomic<int> wakes{0};
void count_wake() { wakes.fetch_add(1); }
} // namespace

TEST(ScriptFallback, BackgroundScanThenFace) {
    // A combining mark and a Latin letter belong to no script, so the answer is None at once and
    // not Looking. Neither needs a font, so these checks run before the skip.
    EXPECT_EQ(script_font_look(0x036F).status, Script_Status::None);
    EXPECT_EQ(script_font_look(0x41).status, Script_Status::None);
    struct stat st;
    if (stat("/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf", &st) != 0)
        GTEST_SKIP() << "fonts-noto-core is needed (scripts/deps)";
    // Set before the first Thai look-up, so the wake of a quick scan isn't missed. The generation
    // is read here for the same reason.
    script_fonts_set_wake(count_wake);
    uint64_t gen = script_fonts_generation();
    // the first Thai character starts one scan and does not wait for it
    EXPECT_EQ(script_font_look(0x0E01).status, Script_Status::Looking);
    Script_Answer a;
    // Polls for up to 600 * 50 ms = 30 seconds. It asks for a different character from the one
    // that started the scan, so the state has to belong to the script.
    for (int i = 0; i < 600; ++i) {
        a = script_font_look(0x0E02);
        if (a.status != Script_Status::Looking) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(a.status, Script_Status::Found);
    EXPECT_NE(a.glyph, 0u);
    EXPECT_GT(a.advance, 0);
    // However often the loop asked, there was one scan, with one wake and one step of the
    // generation.
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(script_fonts_generation(), gen + 1);
    // a character of the script that the face lacks: the script's name
    Script_Answer m = script_font_look(0x0E7F);
    EXPECT_EQ(m.status, Script_Status::Missing);
    EXPECT_EQ(m.name, "Thai");
    // Removes the callback so that later scans don't raise this test's count.
    script_fonts_set_wake(nullptr);
}

namespace {
std::mutex symbol_lock;
std::condition_variable symbol_woken;
int symbol_wakes = 0;
// Changes the count under the lock the waiter holds when it checks, so a wake can't slip in
// between its check and its sleep.
void count_symbol_wake() {
    std::lock_guard hold(symbol_lock);
    ++symbol_wakes;
    symbol_woken.notify_all();
}
} // namespace

// The start looks for the key symbols' face before any text shows one: its scan ends (and
// wakes) with no look-up asked, and the symbols then answer from what it found.
TEST(ScriptFallback, StartLooksForTheKeySymbolsFace) {
    // Must come before the start, or a scan that ends quickly would wake nobody.
    script_fonts_set_wake(count_symbol_wake);
    script_fonts_start();
    {
        // The minute is only the failure's bound: a start that began no scan never wakes.
        std::unique_lock hold(symbol_lock);
        // The predicate also covers a wake that arrived before the wait began, and it ignores
        // spurious ones. The lock is let go at the end of this block, before the look-ups.
        ASSERT_TRUE(
            symbol_woken.wait_for(hold, std::chrono::minutes(1), [] { return symbol_wakes > 0; }));
        EXPECT_EQ(symbol_wakes, 1);
    }
    // Only Looking is ruled out: with no fitting face installed the answer may be another status,
    // but the search must be over.
    for (char32_t k : std::u32string_view(key_symbols))
        EXPECT_NE(script_font_look(k).status, Script_Status::Looking) << uint32_t(k);
    script_fonts_set_wake(nullptr);
}
