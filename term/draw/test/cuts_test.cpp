// The family's cuts read on first use: rows with bold, italic and bold-italic text first built
// after start draw as rows built with every cut read ahead; a missing or broken cut draws with
// the regular face; drawing threads asking together read a file once; a system font file is
// mapped and one others can write is read, and both draw alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "render/glyph/glyph_disk.h"
#include "term/draw/cuts.h"
#include "term/draw/test/draw_fixture.h"

namespace {

using termdraw::Cut;
using termdraw::Font_Cuts;

constexpr const char* dejavu = "/usr/share/fonts/truetype/dejavu/";

std::string dejavu_file(const char* name) { return std::string(dejavu) + name; }

// DejaVu Sans Mono's regular face and the names of its other cuts ("" leaves one out).
struct Family {
    termdraw::Face_File regular;
    Font_Cuts cuts;
    explicit Family(std::string bold = dejavu_file("DejaVuSansMono-Bold.ttf"),
                    std::string italic = dejavu_file("DejaVuSansMono-Oblique.ttf"),
                    std::string bold_italic = dejavu_file("DejaVuSansMono-BoldOblique.ttf")) {
        if (!termdraw::face_file_load(regular, drawtest::mono_path)) return;
        const std::string paths[termdraw::lazy_cut_count] = {bold, italic, bold_italic};
        termdraw::cuts_set(cuts, regular.font, paths);
    }
    ~Family() {
        termdraw::cuts_free(cuts);
        termdraw::face_file_free(regular);
    }
};

// The face identity of every glyph a row asked for, and the row's glyph quads once the glyphs
// are made (positions and places in the atlas: the same faces give the same pixels).
struct Drawn {
    std::vector<std::pair<uint64_t, uint32_t>> glyphs;
    std::vector<float> quads;
};

Drawn draw_row(Font_Cuts& cuts, pdf::Font* regular, std::u32string_view text, uint16_t attrs) {
    termdraw::Glyph_Host host;
    termdraw::Term_View v;
    drawtest::view_9x18(v, regular);
    v.glyphs = &host;
    v.cuts = &cuts;
    std::vector<term::Cell> cells;
    for (char32_t c : text) {
        term::Cell cell;
        cell.cp = uint32_t(c);
        cell.attrs = attrs;
        cells.push_back(cell);
    }
    Drawn d;
    termdraw::Row_Batch rb;
    termdraw::row_build(v, rb, {}, cells.data(), int64_t(cells.size()), {});
    for (const render::Glyph_Job& j : rb.batch.glyph_reqs)
        d.glyphs.push_back({render::face_identity(j.font), j.glyph});
    termdraw::glyph_cycle(&host, {rb.batch.glyph_reqs.data, size_t(rb.batch.glyph_reqs.len)});
    render::ui_batch_free(rb.batch);
    termdraw::Row_Batch again;
    termdraw::row_build(v, again, {}, cells.data(), int64_t(cells.size()), {});
    for (const render::UI_Glyph_Vertex& g : again.batch.glyph_verts)
        d.quads.insert(d.quads.end(), {g.pos.x, g.pos.y, g.uv.x, g.uv.y});
    render::ui_batch_free(again.batch);
    render::glyph_cache_destroy(&host.cache, {});
    return d;
}

uint64_t identity_of_file(const std::string& path) {
    termdraw::Face_File f;
    if (!termdraw::face_file_load(f, path)) return 0;
    uint64_t id = render::face_identity(f.font);
    termdraw::face_file_free(f);
    return id;
}

TEST(FontCuts, CutsReadOnFirstUseDrawAsCutsReadAhead) {
    Family lazy, ahead;
    ASSERT_TRUE(lazy.regular.font) << "DejaVu Sans Mono is not installed";
    // A cut's glyph files are named as it loads, before any drawing thread sees it.
    EXPECT_TRUE(lazy.regular.font->identity_done);
    for (Cut c : {Cut::Bold, Cut::Italic, Cut::Bold_Italic}) {
        pdf::Font* f = cut_font(&ahead.cuts, c);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->identity_done);
    }
    EXPECT_EQ(ahead.cuts.reads.load(), 3);
    const uint64_t regular = render::face_identity(lazy.regular.font),
                   bold = identity_of_file(dejavu_file("DejaVuSansMono-Bold.ttf")),
                   italic = identity_of_file(dejavu_file("DejaVuSansMono-Oblique.ttf")),
                   bold_italic = identity_of_file(dejavu_file("DejaVuSansMono-BoldOblique.ttf"));
    struct Case {
        const char* name;
        uint16_t attrs;
        uint64_t face; // the identity every glyph of the row comes from
        int reads;     // the lazy family's files read by then
    };
    const Case cases[] = {
        {"plain", 0, regular, 0},
        {"bold", term::Bold, bold, 1},
        {"italic", term::Italic, italic, 2},
        {"bold italic", term::Bold | term::Italic, bold_italic, 3},
        {"bold again", term::Bold, bold, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawn l = draw_row(lazy.cuts, lazy.regular.font, U"Kivo 0Oo{}", c.attrs);
        Drawn a = draw_row(ahead.cuts, ahead.regular.font, U"Kivo 0Oo{}", c.attrs);
        EXPECT_EQ(lazy.cuts.reads.load(), c.reads);
        ASSERT_FALSE(l.glyphs.empty());
        for (auto [face, glyph] : l.glyphs) EXPECT_EQ(face, c.face) << glyph;
        EXPECT_EQ(l.glyphs, a.glyphs);
        EXPECT_FALSE(l.quads.empty());
        EXPECT_EQ(l.quads, a.quads);
    }
    EXPECT_EQ(cut_font(&lazy.cuts, Cut::Bold)->next, lazy.regular.font);
}

TEST(FontCuts, MissingOrBrokenCutsDrawWithTheNextFace) {
    char broken[] = "/tmp/cuts_test_XXXXXX";
    int fd = mkstemp(broken);
    ASSERT_GE(fd, 0);
    const char junk[] = "not a font at all, only words";
    ASSERT_EQ(write(fd, junk, sizeof junk), ssize_t(sizeof junk));
    close(fd);
    const uint64_t bold = identity_of_file(dejavu_file("DejaVuSansMono-Bold.ttf")),
                   italic = identity_of_file(dejavu_file("DejaVuSansMono-Oblique.ttf"));
    struct Case {
        const char* name;
        std::string bold, italic, bold_italic;
        uint16_t attrs;
        int face; // 0 regular, 1 bold, 2 italic
        int reads;
    };
    const std::string b = dejavu_file("DejaVuSansMono-Bold.ttf"),
                      i = dejavu_file("DejaVuSansMono-Oblique.ttf");
    const Case cases[] = {
        {"no italic: regular", b, "", "", term::Italic, 0, 0},
        {"no bold italic: bold", b, i, "", term::Bold | term::Italic, 1, 1},
        {"no bold, no bold italic: italic", "", i, "", term::Bold | term::Italic, 2, 1},
        {"broken bold: regular", broken, i, "", term::Bold, 0, 1},
        {"gone bold: regular", "/nonexistent/Bold.ttf", i, "", term::Bold, 0, 1},
        {"broken bold italic: bold", b, i, broken, term::Bold | term::Italic, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Family f(c.bold, c.italic, c.bold_italic);
        ASSERT_TRUE(f.regular.font) << "DejaVu Sans Mono is not installed";
        const uint64_t want[] = {render::face_identity(f.regular.font), bold, italic};
        for (int round = 0; round < 2; ++round) { // a cut that failed is not read again
            Drawn d = draw_row(f.cuts, f.regular.font, U"Kivo", c.attrs);
            ASSERT_FALSE(d.glyphs.empty());
            for (auto [face, glyph] : d.glyphs) EXPECT_EQ(face, want[c.face]) << glyph;
            EXPECT_EQ(f.cuts.reads.load(), c.reads);
        }
    }
    unlink(broken);
}

TEST(FontCuts, DrawingThreadsAskingTogetherReadOnce) {
    for (int round = 0; round < 8; ++round) {
        Family f;
        ASSERT_TRUE(f.regular.font) << "DejaVu Sans Mono is not installed";
        constexpr int threads = 4;
        std::latch go(threads);
        std::vector<Drawn> drawn(threads);
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; ++t)
            ts.emplace_back([&, t] {
                go.arrive_and_wait();
                drawn[size_t(t)] = draw_row(f.cuts, f.regular.font, U"Kivo", term::Bold);
            });
        for (std::thread& t : ts) t.join();
        EXPECT_EQ(f.cuts.reads.load(), 1);
        for (const Drawn& d : drawn) EXPECT_EQ(d.glyphs, drawn[0].glyphs);
        EXPECT_NE(drawn[0].glyphs.front().first, render::face_identity(f.regular.font));
    }
}

// The system's font files are mapped, any other read; a face mapped and the same file read
// from a copy others may write have one identity and draw the same row, also after the copy
// is cut short under the program.
TEST(FontCuts, SystemFilesMappedOthersRead) {
    struct Mode_Case {
        uid_t owner;
        mode_t mode;
        bool mapped;
    };
    static const Mode_Case modes[] = {
        {0, S_IFREG | 0644, true},  {0, S_IFREG | 0444, true},     {0, S_IFREG | 0664, false},
        {0, S_IFREG | 0646, false}, {1000, S_IFREG | 0644, false}, {0, S_IFDIR | 0755, false},
        {0, S_IFIFO | 0644, false},
    };
    for (const Mode_Case& c : modes) {
        SCOPED_TRACE(testing::Message() << c.owner << " " << std::oct << c.mode);
        EXPECT_EQ(termdraw::face_file_mappable(c.owner, c.mode), c.mapped);
    }
    struct stat st;
    ASSERT_EQ(stat(drawtest::mono_path, &st), 0) << "DejaVu Sans Mono is not installed";
    char copy[] = "/tmp/cuts_test_XXXXXX";
    int fd = mkstemp(copy);
    ASSERT_GE(fd, 0);
    {
        std::ifstream in(drawtest::mono_path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    close(fd);
    ASSERT_EQ(chmod(copy, 0666), 0);
    termdraw::Face_File system, shared;
    ASSERT_TRUE(termdraw::face_file_load(system, drawtest::mono_path));
    ASSERT_TRUE(termdraw::face_file_load(shared, copy));
    EXPECT_EQ(system.mapped != nullptr, termdraw::face_file_mappable(st.st_uid, st.st_mode));
    EXPECT_TRUE(system.mapped == nullptr || system.bytes.empty()) << "mapped, not read too";
    EXPECT_EQ(shared.mapped, nullptr) << "a file others can write is read";
    EXPECT_EQ(render::face_identity(system.font), render::face_identity(shared.font));
    Font_Cuts none_a, none_b;
    const std::string no_paths[termdraw::lazy_cut_count];
    termdraw::cuts_set(none_a, system.font, no_paths);
    termdraw::cuts_set(none_b, shared.font, no_paths);
    const Drawn want = draw_row(none_a, system.font, U"Kivo 0Oo{}", 0);
    EXPECT_FALSE(want.quads.empty());
    Drawn got = draw_row(none_b, shared.font, U"Kivo 0Oo{}", 0);
    EXPECT_EQ(got.glyphs.size(), want.glyphs.size());
    EXPECT_EQ(got.quads, want.quads);
    ASSERT_EQ(truncate(copy, 16), 0);
    got = draw_row(none_b, shared.font, U"Kivo 0Oo{}", 0);
    EXPECT_EQ(got.quads, want.quads);
    termdraw::cuts_free(none_a);
    termdraw::cuts_free(none_b);
    termdraw::face_file_free(system);
    termdraw::face_file_free(shared);
    unlink(copy);
}

} // namespace
