// The glyph path of the view: rows hand missing glyphs to the view's worker once per cycle and
// twice in all; the worker's cycle fills the shared glyph cache and the glyph files, which a
// second process finds ready; a locked glyph file keeps at most 16 MiB waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <semaphore>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/utf8.h"
#include "kivopdf/pdf/font_embed.h"
#include "kivopdf/pdf/script_fallback.h"
#include "kivopdf/pdf/truetype.h"
#include "render/glyph/glyph_store.h"
#include "term/draw/test/draw_fixture.h"
#include "test/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using termdraw::Term_View;

using kivo_test::Temp_Dir;

// A row of text in cells.
std::vector<term::Cell> text_cells(const char* s) {
    std::vector<term::Cell> cells;
    std::string_view text(s);
    for (size_t i = 0; i < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        i += d.len ? d.len : 1;
        term::Cell c;
        c.cp = int32_t(d.cp);
        cells.push_back(c);
    }
    return cells;
}

// Builds a row; true when it is ready.
bool build(Term_View& v, const char* text) {
    std::vector<term::Cell> cells = text_cells(text);
    termdraw::Row_Batch rb;
    termdraw::row_build(v, rb, termdraw::Grid_Data{}, cells.data(), int64_t(cells.size()), {});
    bool ready = rb.ready;
    render::ui_batch_free(rb.batch);
    return ready;
}

std::span<render::Glyph_Job> queue(Term_View& v) {
    return {v.worker_queue.data, size_t(v.worker_queue.len)};
}

// The worker's part where the test has no worker thread: a cycle took these requests and
// finished.
void cycle_finished(Term_View& v, std::vector<render::Glyph_Job> took) {
    termdraw::worker_served(v, took);
    v.worker_done = true;
}

// The requests queued so far, taken off the queue as the worker takes them.
std::vector<render::Glyph_Job> take_queue(Term_View& v) {
    std::vector<render::Glyph_Job> took(queue(v).begin(), queue(v).end());
    v.worker_queue.len = 0;
    return took;
}

TEST(ViewWorker, OneAskPerCycleTwiceInAll) {
    pdf::Font* font = drawtest::mono_font();
    if (!font) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    termdraw::Glyph_Host host; // no glyph folder
    Term_View v;               // no worker thread: the test plays its part
    drawtest::view_9x18(v, font);
    v.glyphs = &host;
    // The same glyph asked for by three rows of one pass is queued once, with its coverage
    // glyph at the row's size.
    for (int row = 0; row < 3; ++row) EXPECT_FALSE(build(v, "A"));
    ASSERT_EQ(v.worker_queue.len, 2);
    EXPECT_EQ(v.worker_queue[0].tier, 0);
    EXPECT_EQ(v.worker_queue[1].tier, render::glyph_cover_tier);
    EXPECT_EQ(v.worker_queue[1].px, 15);
    // Glyphs of kinds 0 and 1 under one key are different requests.
    render::Glyph_Job sharp = v.worker_queue[0];
    sharp.tier = 1;
    EXPECT_EQ(termdraw::worker_ask(v, std::span(&sharp, 1)), 1);
    std::vector<render::Glyph_Job> took = take_queue(v);
    // An empty hand-over queues nothing.
    EXPECT_EQ(termdraw::worker_ask(v, {}), 0);
    // Until the worker's cycle is seen, the glyph is not asked for again.
    EXPECT_FALSE(build(v, "A"));
    EXPECT_EQ(v.worker_queue.len, 0);
    // A cycle that could not make it: asked once more, then never; the row stops waiting.
    cycle_finished(v, took);
    termdraw::worker_news(v);
    EXPECT_FALSE(build(v, "A"));
    EXPECT_EQ(v.worker_queue.len, 2);
    cycle_finished(v, take_queue(v));
    termdraw::worker_news(v);
    EXPECT_TRUE(build(v, "A"));
    EXPECT_EQ(v.worker_queue.len, 0);
    base::array_free(v.worker_queue);
    base::array_free(v.served);
}

// Former fault: other cycles finishing while a row's glyphs still waited in a later cycle used
// up the row's two asks, and the row was kept without its letters, never built again when they
// came. A glyph stays in flight until the cycle that took it has finished, and a row finished
// without glyphs is built again once any cycle has finished since.
TEST(ViewWorker, RowsWaitForGlyphsInFlightAndTakeThemWhenTheyCome) {
    pdf::Font* font = drawtest::mono_font();
    if (!font) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    termdraw::Glyph_Host host;
    Term_View v;
    drawtest::view_9x18(v, font);
    v.glyphs = &host;
    std::vector<term::Cell> cells = text_cells("AB");
    termdraw::Row_Batch rb;
    auto rebuild = [&] {
        termdraw::row_build(v, rb, termdraw::Grid_Data{}, cells.data(), int64_t(cells.size()), {});
    };
    rebuild();
    EXPECT_FALSE(rb.ready);
    // In a cycle now: A and B, and their coverage glyphs.
    std::vector<render::Glyph_Job> ab = take_queue(v);
    ASSERT_EQ(ab.size(), 4u);
    // Two cycles of other glyphs finish first: A and B stay in flight, nothing is asked again.
    for (int other = 0; other < 2; ++other) {
        render::Glyph_Job c = ab[0];
        c.key ^= 0x1234;
        cycle_finished(v, {c});
        termdraw::worker_news(v);
        rebuild();
        EXPECT_FALSE(rb.ready) << other;
        EXPECT_EQ(v.worker_queue.len, 0) << other;
    }
    // Their cycle could not make them; the one more ask could not either: the row is finished
    // without them.
    cycle_finished(v, ab);
    termdraw::worker_news(v);
    rebuild();
    EXPECT_FALSE(rb.ready);
    cycle_finished(v, take_queue(v));
    termdraw::worker_news(v);
    host.cycles += 2;
    rebuild();
    EXPECT_TRUE(rb.ready);
    EXPECT_FALSE(termdraw::row_stale(v, rb));
    // A cycle finishes (another view's worker may have made them): the row is built again.
    host.cycles += 1;
    EXPECT_TRUE(termdraw::row_stale(v, rb));
    rebuild();
    EXPECT_FALSE(termdraw::row_stale(v, rb));
    render::ui_batch_free(rb.batch);
    base::array_free(v.worker_queue);
    base::array_free(v.served);
}

// The worker serves a pass's requests in one cycle and wakes the view once: after that wake every
// glyph the pass missed is in the cache, and the row is built from them.
TEST(ViewWorker, WorkerMakesTheGlyphsRowsAskFor) {
    pdf::Font* font = drawtest::mono_font();
    if (!font) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    termdraw::Glyph_Host host;
    Term_View v;
    struct Wakes {
        std::atomic<int> count{0};
        std::counting_semaphore<> posted{0};
    } wakes;
    v.wake = [](void* p) {
        auto* w = static_cast<Wakes*>(p);
        w->count.fetch_add(1);
        w->posted.release();
    };
    v.wake_data = &wakes;
    termdraw::view_init(v, &host, font, termdraw::theme_plain(), 15, 1);
    const char* text = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"; // 40 letters
    EXPECT_FALSE(build(v, text));
    wakes.posted.acquire();
    termdraw::worker_news(v);
    std::vector<term::Cell> cells = text_cells(text);
    termdraw::Row_Batch rb;
    termdraw::row_build(v, rb, termdraw::Grid_Data{}, cells.data(), int64_t(cells.size()), {});
    EXPECT_TRUE(rb.ready);
    EXPECT_FALSE(rb.provisional);
    render::ui_batch_free(rb.batch);
    // The fields, made together; the stand-ins they made needless are not made.
    EXPECT_EQ(host.cache.generated.load(), 40);
    EXPECT_EQ(host.cache.entries.size(), 40u);
    EXPECT_EQ(host.cache.cover_entries.size(), 0u);
    termdraw::view_destroy(v);
    EXPECT_EQ(wakes.count.load(), 1);
    render::glyph_cache_destroy(&host.cache, {});
}

// New text shows in the pass after the worker's first step: coverage glyphs at the cell's size
// stand in (the row is whole but provisional: the worker's news brings the next pass); once the
// fields are made the row is built again from them. No pass asks for a frame of its own: the
// first draws the row without its glyphs, and each step's news brings the next.
TEST(ViewWorker, CoverageGlyphsStandInUntilTheFieldsCome) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    termdraw::Glyph_Host host;
    drawtest::Split sp(8, 1, 0, false);
    sp.v.glyphs = &host;
    sp.feed("AB");
    auto split_queue = [&](uint8_t tier) {
        std::vector<render::Glyph_Job> jobs;
        for (const render::Glyph_Job& j : queue(sp.v))
            if ((j.tier == render::glyph_cover_tier) == (tier == render::glyph_cover_tier))
                jobs.push_back(j);
        return jobs;
    };
    struct Step {
        const char* what;
        uint8_t tier; // the requests the worker plays: coverage glyphs or fields
        bool pending;
        int64_t waiting, provisional, glyphs;
    };
    const Step steps[] = {
        {"first pass: nothing drawn, both kinds asked for", 255, false, 1, 0, 0},
        {"coverage glyphs made: the row is whole", render::glyph_cover_tier, false, 0, 1, 2},
        {"fields made: the row is built from them", 0, false, 0, 0, 2},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        if (st.tier != 255) {
            std::vector<render::Glyph_Job> jobs = split_queue(st.tier);
            ASSERT_EQ(jobs.size(), 2u);
            termdraw::glyph_cycle(&host, jobs);
            cycle_finished(sp.v, jobs);
        }
        EXPECT_EQ(sp.draw(), st.pending);
        EXPECT_EQ(sp.v.waiting, st.waiting);
        EXPECT_EQ(sp.v.provisional, st.provisional);
        EXPECT_EQ(sp.out.glyph_verts.len, st.glyphs * 6);
        if (st.tier == 255) {
            EXPECT_EQ(sp.v.worker_queue.len, 4); // A, B and their stand-ins
        }
        if (st.tier == render::glyph_cover_tier) {
            EXPECT_EQ(sp.v.worker_queue.len, 4) << "nothing asked again while fields are made";
        }
    }
    EXPECT_EQ(host.cache.cover_entries.size(), 2u);
    EXPECT_EQ(host.cache.entries.size(), 2u);
    base::array_free(sp.v.worker_queue);
    base::array_free(sp.v.served);
    render::glyph_cache_destroy(&host.cache, {});
}

// Runs one cycle for the glyphs of a text in a fresh cache over the folder; how many it made.
int64_t cycle_in(const std::string& folder, const char* text, int repeats = 1) {
    termdraw::Glyph_Host host;
    host.cache.disk.folder = folder;
    Term_View v;
    drawtest::view_9x18(v, drawtest::mono_font());
    v.glyphs = &host;
    for (int r = 0; r < repeats; ++r) {
        std::vector<term::Cell> cells = text_cells(text);
        termdraw::Row_Batch rb;
        termdraw::row_build(v, rb, {}, cells.data(), int64_t(cells.size()), {});
        termdraw::glyph_cycle(&host, {rb.batch.glyph_reqs.data, size_t(rb.batch.glyph_reqs.len)});
        render::ui_batch_free(rb.batch);
    }
    int64_t made = host.cache.generated.load();
    render::glyph_cache_destroy(&host.cache, {});
    return made;
}

int64_t folder_bytes(const std::string& folder) {
    int64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) n += int64_t(e.file_size());
    return n;
}

TEST(ViewWorker, CyclesAndGlyphFiles) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Temp_Dir dir;
    setenv("KL_MSDF_DIR", dir.path.c_str(), 1);
    render::Store_Dir store = render::glyph_store_dir("/nonexistent");
    unsetenv("KL_MSDF_DIR");
    ASSERT_EQ(store.folder, dir.path);
    // First process: makes the glyphs and writes them to the glyph file.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(cycle_in(store.folder, "xyz") == 3 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int64_t written = folder_bytes(store.folder);
    EXPECT_GT(written, 0);
    // A second process on the same folder finds them all: nothing made, nothing written.
    EXPECT_EQ(cycle_in(store.folder, "xyz"), 0);
    EXPECT_EQ(folder_bytes(store.folder), written);
    // A cycle over glyphs already in the cache makes and writes nothing either.
    Temp_Dir other;
    EXPECT_EQ(cycle_in(other.path, "ab", 3), 2);
}

TEST(ViewWorker, LockedGlyphFileDropsPendingPast16MiB) {
    pdf::Font* font = drawtest::mono_font();
    if (!font) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Temp_Dir dir;
    termdraw::Glyph_Host host;
    host.cache.disk.folder = dir.path;
    Term_View v;
    drawtest::view_9x18(v, font);
    v.glyphs = &host;
    auto cycle = [&](const char* text) {
        std::vector<term::Cell> cells = text_cells(text);
        termdraw::Row_Batch rb;
        termdraw::row_build(v, rb, {}, cells.data(), int64_t(cells.size()), {});
        termdraw::glyph_cycle(&host, {rb.batch.glyph_reqs.data, size_t(rb.batch.glyph_reqs.len)});
        render::ui_batch_free(rb.batch);
    };
    cycle("a");
    render::Disk_Font* df = render::disk_font(&host.cache.disk, render::Face::of(font));
    ASSERT_NE(df, nullptr);
    ASSERT_FALSE(df->path.empty());
    int64_t size = int64_t(fs::file_size(df->path));
    // Another holder of the file's lock (another open file, as another process has).
    int other = open(df->path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    cycle("b");
    EXPECT_GT(df->pending.size(), 0u); // kept for a later cycle
    EXPECT_EQ(int64_t(fs::file_size(df->path)), size);
    df->pending.resize(size_t(16 << 20)); // as if the lock had been held for a long time
    cycle("c");
    EXPECT_TRUE(df->pending.empty()); // dropped, not grown
    EXPECT_EQ(int64_t(fs::file_size(df->path)), size);
    // Once the lock is free, later glyphs are written again.
    flock(other, LOCK_UN);
    close(other);
    cycle("d");
    EXPECT_TRUE(df->pending.empty());
    EXPECT_GT(int64_t(fs::file_size(df->path)), size);
    render::glyph_cache_destroy(&host.cache, {});
}

} // namespace

namespace {

TEST(ScriptFonts, Groups) {
    using termdraw::Script_Font;
    const std::pair<uint32_t, Script_Font> cases[] = {
        {'A', Script_Font::None},
        {0x05D0, Script_Font::Hebrew},
        {0xFB1D, Script_Font::Hebrew},
        {0x0750, Script_Font::Arabic},
        {0x0E01, Script_Font::Thai},
        {0xAC00, Script_Font::Hangul},
        {0x3131, Script_Font::Hangul},
        {0x2D30, Script_Font::Nko},
        {0x2500, Script_Font::Symbols},
        {0x1F100, Script_Font::Symbols},
        {0x1EE00, Script_Font::Historic},
        {0x1F200, Script_Font::None},
        {0x1F600, Script_Font::None},
        {0x19E0, Script_Font::Khmer},
        // Han, kana and the full-width forms are none of these groups: the script fallback
        // faces of the PDF reader's face list draw them.
        {0x4E00, Script_Font::None},
        {0x3042, Script_Font::None},
        {0xFF21, Script_Font::None},
        {0x20000, Script_Font::None},
        {0xFFF0, Script_Font::None},
    };
    for (auto [cp, want] : cases) EXPECT_EQ(termdraw::script_of(cp), want) << std::hex << cp;
}

TEST(ScriptFonts, FolderScan) {
    Temp_Dir dir;
    std::string deep = dir.path;
    for (int level = 1; level <= 5; ++level) {
        deep += "/d" + std::to_string(level);
        fs::create_directory(deep);
        std::ofstream(deep + "/Level" + std::to_string(level) + ".TTF") << "x";
    }
    std::ofstream(dir.path + "/dejavusans.TTF") << "x";
    std::unordered_map<std::string, std::string> files;
    termdraw::scan(dir.path, 0, files);
    EXPECT_EQ(files["dejavusans.ttf"], dir.path + "/dejavusans.TTF"); // names without case
    EXPECT_EQ(files.count("level4.ttf"), 1u); // four levels below the root are read
    EXPECT_EQ(files.count("level5.ttf"), 0u); // five are not
    // The first path found for a name stays.
    files.clear();
    files["level1.ttf"] = "earlier";
    termdraw::scan(dir.path, 0, files);
    EXPECT_EQ(files["level1.ttf"], "earlier");
}

// A script without a fallback family list (Ethiopic) goes to the view worker's file list.
TEST(ScriptFonts, WorkerAppendsAFontForAScriptOnce) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    if (termdraw::font_path("NotoSansEthiopic-Regular.ttf").empty())
        GTEST_SKIP() << "no Ethiopic font is installed";
    // A chain of its own (its head is a copy of the monospace face) so the shared one is kept.
    pdf::Font head = *drawtest::mono_font();
    head.next = nullptr;
    termdraw::Glyph_Host host;
    Term_View v, other;
    termdraw::view_init(v, &host, &head, termdraw::theme_plain(), 15, 1);
    drawtest::view_9x18(other, &head);
    uint64_t generation = termdraw::fonts_generation();
    EXPECT_FALSE(build(v, "\xe1\x88\x80")); // U+1200, which the monospace face lacks
    EXPECT_FALSE(termdraw::script_font_ask(other, 0x1201)); // asked once per process
    for (int i = 0; i < 500 && termdraw::fonts_generation() == generation; ++i) usleep(10000);
    EXPECT_EQ(termdraw::fonts_generation(), generation + 1);
    ASSERT_NE(head.next, nullptr);
    EXPECT_NE(pdf::font_chain_advance(&head, 0x1200).gid, 0u);
    termdraw::view_destroy(v);
    auto* tt = const_cast<pdf::TT_Font*>(head.next->tt);
    pdf::font_free(head.next);
    pdf::tt_free(tt);
    render::glyph_cache_destroy(&host.cache, {});
}

// A script of the fallback table (Thai) is looked for on a thread of its own: the row waits
// without holding the frame, and draws from the face found once the scan has ended.
TEST(ScriptFonts, RowWaitsForTheScriptFaceThenDraws) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    if (!pdf::face_find("noto sans thai")) GTEST_SKIP() << "fonts-noto-core is not installed";
    pdf::Font head = *drawtest::mono_font();
    head.next = nullptr;
    termdraw::Glyph_Host host;
    Term_View v;
    termdraw::view_init(v, &host, &head, termdraw::theme_plain(), 15, 1);
    uint64_t generation = pdf::script_fonts_generation();
    EXPECT_FALSE(build(v, "\xe0\xb8\x81")); // U+0E01
    for (int i = 0; i < 500 && pdf::script_fonts_generation() == generation; ++i) usleep(10000);
    ASSERT_EQ(pdf::script_fonts_generation(), generation + 1);
    std::vector<term::Cell> cells = text_cells("\xe0\xb8\x81");
    termdraw::Row_Batch rb;
    termdraw::row_build(v, rb, termdraw::Grid_Data{}, cells.data(), 1, {});
    // Thai is shaped: the run's glyph is asked of the glyph cache through the text layout.
    ASSERT_EQ(rb.batch.glyph_reqs.len, 1) << "the Thai glyph is asked of the glyph cache";
    EXPECT_EQ(rb.batch.glyph_reqs[0].code, 0x0E01u);
    EXPECT_EQ(head.next, nullptr) << "the shared chain is left alone";
    render::ui_batch_free(rb.batch);
    termdraw::view_destroy(v);
    render::glyph_cache_destroy(&host.cache, {});
}

} // namespace
