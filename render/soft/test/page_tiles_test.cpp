// Document pages as tiles: placing a page (origin, pixel size, visible part, tile range), the
// tiles' sizes at the page's edges, coarse tiles while the view changes, the cache's eviction
// to three quarters of its budget, covered and opaque tiles, and whole frames with pages drawn
// through the drawing thread (on the drawing thread alone and with raster threads): the same
// pixels as the page drawn directly between the window's two layers, tiles kept while the page
// and scale stay, only new ones drawn on scroll, nothing drawn for an unchanged frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "render/soft/page_tiles.h"
#include "render/soft/renderer.h"
#include "render/soft/soft_ui.h"
#include "render/soft/test/page_scene.h"

using namespace render;
using namespace page_test;

namespace {

// A page of `w` x `h` units with a paper, a disc and a gradient band.
Page_GPU* page_of(Renderer& r, float w, float h) {
    Scene s;
    s.paper[2] = w, s.paper[3] = h;
    s.fill({circle(w / 2, h / 2, std::min(w, h) / 3)}, solid(0.2f, 0.4f, 0.8f));
    s.rect(0, h / 4, w, h / 4 + 40,
           linear(0, 0, w, 0, {{0, {0.9f, 0.2f, 0.1f, 1}}, {1, {0.1f, 0.8f, 0.3f, 1}}}));
    return scene_page(r, s);
}

Page_View view_at(double a, double b, double c, double d, double e, double f, int64_t w,
                  int64_t h) {
    const double m[6] = {a, b, c, d, e, f};
    return view_of(m, w, h);
}

// A frame of w x h holding the pages (no target: placing reads only its pointer).
struct Frame {
    Soft_Frame f;
    Frame(int64_t w, int64_t h) { f.width = w, f.height = h; }
    ~Frame() { frame_pages_free(f); }
    Frame_Page& add(const Page_GPU* page, const Page_View& v) {
        EXPECT_TRUE(soft_frame_page(&f, page, v));
        return f.pages->list.back();
    }
    // Every screen tile of the frame, dirty.
    void find(Page_Cache& c) {
        const int64_t columns = (f.width + 63) / 64, rows = (f.height + 63) / 64;
        std::vector<int64_t> all((size_t)(columns * rows));
        for (size_t i = 0; i < all.size(); ++i) all[i] = (int64_t)i;
        page_tiles_find(c, f, all.data(), (int64_t)all.size(), columns, 64);
    }
};

struct Cache {
    Page_Cache* c = page_cache_new();
    ~Cache() { page_cache_destroy(c); }
};

} // namespace

TEST(PageTiles, Placing) {
    Renderer r;
    Page_GPU* page = page_of(r, 300, 300);
    ASSERT_NE(page, nullptr);
    struct Row {
        const char* what;
        double e, f;
        int64_t frame_w, frame_h;
        int64_t origin[2], size[2], visible[4], columns[2], rows[2];
    } rows[] = {
        {"at the origin", 0, 0, 640, 480, {0, 0}, {300, 300}, {0, 0, 300, 300}, {0, 2}, {0, 2}},
        {"between pixels",
         10.5,
         20.25,
         640,
         480,
         {10, 20},
         {301, 301},
         {10, 20, 311, 321},
         {0, 2},
         {0, 2}},
        {"scrolled up and cut by the frame",
         0,
         -280,
         200,
         480,
         {0, -280},
         {300, 300},
         {0, 0, 200, 20},
         {0, 1},
         {1, 2}},
        {"off the frame",
         700,
         0,
         640,
         480,
         {700, 0},
         {300, 300},
         {700, 0, 640, 300},
         {0, 0},
         {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Cache cache;
        Frame fr(row.frame_w, row.frame_h);
        Frame_Page& e = fr.add(page, view_at(1, 0, 0, 1, row.e, row.f, row.frame_w, row.frame_h));
        page_cache_frame(*cache.c, row.frame_w, row.frame_h);
        pages_place(*cache.c, fr.f, row.frame_w, row.frame_h);
        EXPECT_EQ(e.origin[0], row.origin[0]);
        EXPECT_EQ(e.origin[1], row.origin[1]);
        EXPECT_EQ(e.pixel_width, row.size[0]);
        EXPECT_EQ(e.pixel_height, row.size[1]);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(e.visible[i], row.visible[i]) << i;
        EXPECT_EQ(e.tile_columns[0], row.columns[0]);
        EXPECT_EQ(e.tile_columns[1], row.columns[1]);
        EXPECT_EQ(e.tile_rows[0], row.rows[0]);
        EXPECT_EQ(e.tile_rows[1], row.rows[1]);
    }
    // A page of 300 x 300 pixels: 2 x 2 tiles, the right column and the bottom row 44 wide.
    Cache cache;
    Frame fr(640, 480);
    fr.add(page, view_at(1, 0, 0, 1, 0, 0, 640, 480));
    page_cache_frame(*cache.c, 640, 480);
    pages_place(*cache.c, fr.f, 640, 480);
    fr.find(*cache.c);
    ASSERT_EQ(cache.c->jobs.len, 4);
    std::map<std::pair<int64_t, int64_t>, std::pair<int64_t, int64_t>> sizes;
    for (const Page_Job& j : cache.c->jobs)
        sizes[{j.column, j.row}] = {j.tile->width, j.tile->height};
    EXPECT_EQ((sizes[{0, 0}]), (std::pair<int64_t, int64_t>{256, 256}));
    EXPECT_EQ((sizes[{1, 0}]), (std::pair<int64_t, int64_t>{44, 256}));
    EXPECT_EQ((sizes[{0, 1}]), (std::pair<int64_t, int64_t>{256, 44}));
    EXPECT_EQ((sizes[{1, 1}]), (std::pair<int64_t, int64_t>{44, 44}));
    EXPECT_EQ(cache.c->bytes_in_use, 4 * page_tile_bytes);
    page_gpu_destroy(r, page);
}

TEST(PageTiles, ScrollAndZoom) {
    Renderer r;
    Page_GPU* page = page_of(r, 600, 1200);
    ASSERT_NE(page, nullptr);
    Cache cache;
    // Frames of one target: the page at a scroll and a zoom.
    struct Step {
        const char* what;
        double scale, scroll;
        int64_t new_tiles;
        bool coarse;
    } steps[] = {
        {"first frame", 1, 0, 3 * 2, false},
        {"the same again", 1, 0, 0, false},
        {"scrolled by whole pixels: only the rows that come in", 1, -300, 3 * 2, false},
        {"zoomed: coarse tiles for the frame it changes", 1.25, -300, 3 * 3, true},
        {"zoom held: fine tiles", 1.25, -300, 3 * 3, false},
        {"zoom held again: kept", 1.25, -300, 0, false},
    };
    uint64_t last_hash = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Frame fr(640, 480);
        fr.f.target = reinterpret_cast<Render_Target*>(0x1000); // the pages' target, for coarse
        Frame_Page& e = fr.add(page, view_at(s.scale, 0, 0, s.scale, 20, s.scroll, 640, 480));
        page_cache_frame(*cache.c, 640, 480);
        pages_place(*cache.c, fr.f, 640, 480);
        fr.find(*cache.c);
        EXPECT_EQ(cache.c->jobs.len, s.new_tiles);
        EXPECT_EQ(e.coarse != 0, s.coarse);
        EXPECT_EQ((e.key.mode & tile_mode_coarse) != 0, s.coarse);
        if (s.coarse) { EXPECT_NE(e.hash, last_hash); }
        last_hash = e.hash;
        Page_Draw_Work work{&r, cache.c, &fr.f};
        for (int64_t i = 0; i < cache.c->jobs.len; ++i) page_tile_draw(&work, i);
        page_cache_evict(*cache.c);
    }
    page_gpu_destroy(r, page);
}

TEST(PageTiles, EvictionKeepsTheCurrentFrame) {
    Renderer r;
    // 16 x 24 tiles: 384, what 96 MiB holds.
    Page_GPU* big = page_of(r, 4096, 6144);
    Page_GPU* small = page_of(r, 100, 100);
    ASSERT_TRUE(big && small);
    Cache cache;
    {
        Frame fr(4096, 6144);
        fr.add(big, view_at(1, 0, 0, 1, 0, 0, 4096, 6144));
        page_cache_frame(*cache.c, 4096, 6144);
        cache.c->budget = page_budget_min;
        pages_place(*cache.c, fr.f, 4096, 6144);
        fr.find(*cache.c);
        EXPECT_EQ(cache.c->jobs.len, 384);
        page_cache_evict(*cache.c);
        EXPECT_EQ((int64_t)cache.c->tiles.size(), 384); // within the budget
    }
    // The 385th tile, of this frame: the older tiles go until three quarters remain.
    Frame fr(640, 480);
    fr.add(small, view_at(1, 0, 0, 1, 0, 0, 640, 480));
    page_cache_frame(*cache.c, 640, 480);
    EXPECT_EQ(cache.c->budget, page_budget_min);
    pages_place(*cache.c, fr.f, 640, 480);
    fr.find(*cache.c);
    ASSERT_EQ(cache.c->jobs.len, 1);
    const Page_Tile* now = cache.c->jobs[0].tile;
    page_cache_evict(*cache.c);
    EXPECT_EQ((int64_t)cache.c->tiles.size(), 288);
    EXPECT_EQ(cache.c->bytes_in_use, 288 * page_tile_bytes);
    bool kept = false;
    for (const auto& [key, tile] : cache.c->tiles) kept |= tile == now;
    EXPECT_TRUE(kept);
    EXPECT_EQ(cache.c->free_buffers.len, 385 - 288); // their pixels kept for new tiles
    page_gpu_destroy(r, big);
    page_gpu_destroy(r, small);
}

TEST(PageTiles, CoveredAndOpaqueTiles) {
    Renderer r;
    Page_GPU* page = page_of(r, 600, 600);
    ASSERT_NE(page, nullptr);
    struct Row {
        const char* what;
        double m[6];
        int64_t column, row;
        bool opaque;
    } rows[] = {
        {"inside an upright page", {1, 0, 0, 1, 0, 0}, 0, 0, true},
        {"the corner of a page between pixels", {1, 0, 0, 1, 0.5, 0.5}, 0, 0, false},
        {"inside a page between pixels", {1, 0, 0, 1, 0.5, 0.5}, 1, 1, true},
        {"the corner of a page turned by 30 degrees",
         {0.866, 0.5, -0.5, 0.866, 300, 0},
         0,
         0,
         false},
        {"inside a turned page", {0.866, 0.5, -0.5, 0.866, 300, 0}, 1, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Cache cache;
        Frame fr(1024, 1024);
        fr.add(page, view_of(row.m, 1024, 1024));
        page_cache_frame(*cache.c, 1024, 1024);
        pages_place(*cache.c, fr.f, 1024, 1024);
        fr.find(*cache.c);
        Page_Draw_Work work{&r, cache.c, &fr.f};
        bool found = false;
        for (int64_t i = 0; i < cache.c->jobs.len; ++i) {
            const Page_Job& j = cache.c->jobs[i];
            if (j.column != row.column || j.row != row.row) continue;
            found = true;
            // A reused buffer holds anything: what the tile shows is drawn whole.
            std::fill(j.tile->pixels, j.tile->pixels + page_tile_pixels, 0x12345678u);
            page_tile_draw(&work, i);
            EXPECT_TRUE(j.tile->ready);
            EXPECT_EQ(j.tile->opaque, row.opaque);
            bool all = true;
            for (int64_t y = 0; y < j.tile->height; ++y)
                for (int64_t x = 0; x < j.tile->width; ++x)
                    all &= j.tile->pixels[y * page_tile_size + x] >= 0xFF000000u;
            EXPECT_EQ(all, row.opaque);
        }
        EXPECT_TRUE(found);
    }
    page_gpu_destroy(r, page);
}

namespace {

constexpr int64_t FW = 520, FH = 400;
constexpr uint32_t frame_clear = 0xFF202830;

// A started renderer of `threads` raster threads with an offscreen target.
struct Drawn {
    Renderer r;
    Render_Target* t = nullptr;
    explicit Drawn(const char* threads) {
        setenv("KA_SOFT_THREADS", threads, 1);
        const bool made = soft_init(r);
        unsetenv("KA_SOFT_THREADS");
        if (made) t = soft_target_offscreen();
    }
    ~Drawn() {
        soft_wait_idle(r);
        soft_target_free(t);
        renderer_destroy(r);
    }
    // A frame: a ground rectangle under the pages, the pages, a band over them.
    std::vector<uint32_t> frame(const std::vector<std::pair<const Page_GPU*, Page_View>>& pages,
                                Frame_Stats* stats = nullptr) {
        UI_Batch b;
        ui_batch_reset(b, FW, FH);
        ui_rect(b, 0, 0, FW, FH, {0.3f, 0.3f, 0.35f, 1});
        b.split = b.cmds.len;
        ui_rect(b, 40, 170, 480, 190, {0.9f, 0.8f, 0.1f, 1});
        std::vector<uint8_t> shot((size_t)(FW * FH * 4));
        Capture c{shot.data(), (int64_t)shot.size()};
        Soft_Frame* f = soft_frame_make(r, t, b, FW, FH, frame_clear);
        for (const auto& [page, view] : pages) EXPECT_TRUE(soft_frame_page(f, page, view));
        f->capture = &c;
        soft_frame_submit(r, f);
        soft_flush(r);
        soft_wait_idle(r);
        ui_batch_free(b);
        if (stats) *stats = t->stats;
        std::vector<uint32_t> px((size_t)(FW * FH));
        std::memcpy(px.data(), shot.data(), shot.size());
        return px;
    }
    std::map<const Page_Tile*, uint64_t> serials() {
        std::map<const Page_Tile*, uint64_t> out;
        for (const auto& [key, tile] : r.cpu->page_cache->tiles) out[tile] = tile->serial;
        return out;
    }
};

// What the frame should show: the ground, the page drawn directly where it is visible, the
// band over it.
std::vector<uint32_t> expected(Renderer& r, const Page_GPU* page, const Page_View& v) {
    const uint32_t ground = pack_pixel({0.3f, 0.3f, 0.35f, 1});
    std::vector<uint32_t> px = draw_page(r, page, v, FW, FH, 0);
    for (uint32_t& p : px) {
        uint32_t d = ground;
        row_over(&d, &p, 1);
        p = d;
    }
    const Color4 band{0.9f, 0.8f, 0.1f, 1};
    for (int64_t y = 170; y < 190; ++y)
        span_composite(&px[(size_t)(y * FW + 40)], 440, nullptr, nullptr, 0, band);
    return px;
}

// Where the frame differs from the page drawn directly: a tile maps the page's points from its
// own corner, so an edge's samples may fall the other way by one of the 64 a pixel (4 of 255)
// now and then. "" when the pictures agree so.
std::string difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return "sizes differ";
    int64_t apart = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int worst = 0;
        for (int s = 0; s < 32; s += 8)
            worst = std::max(worst, std::abs((int)(a[i] >> s & 255) - (int)(b[i] >> s & 255)));
        apart += worst > 0;
        if (worst > 4) {
            char s[96];
            std::snprintf(s, sizeof s, "(%lld, %lld): %08x, not %08x", (long long)(i % FW),
                          (long long)(i / FW), a[i], b[i]);
            return s;
        }
    }
    return apart * 1000 <= (int64_t)a.size() ? "" : std::to_string(apart) + " pixels apart";
}

} // namespace

TEST(PageTiles, FramesThroughTheDrawingThread) {
    Renderer prep; // the pages' renderer, not started: their pictures are written at once
    Page_GPU* page = page_of(prep, 700, 900);
    ASSERT_NE(page, nullptr);
    for (const char* threads : {"0", "3"}) {
        SCOPED_TRACE(threads);
        Drawn d(threads);
        ASSERT_TRUE(d.t);
        const Page_View at0 = view_at(0.8, 0, 0, 0.8, 30.25, 20, FW, FH);
        EXPECT_EQ(difference(d.frame({{page, at0}}), expected(prep, page, at0)), "");
        const auto first = d.serials();
        EXPECT_EQ(first.size(), 4u); // 560 x 720 pixels: 3 x 3 tiles, 2 x 2 of them visible
        // The same frame: no tile is drawn, none presented, the page tiles stay.
        Frame_Stats stats;
        d.frame({{page, at0}}, &stats);
        EXPECT_EQ(stats.dirty_tiles, 0);
        EXPECT_EQ(d.serials(), first);
        // Scrolled by whole pixels: the tiles that were drawn stay as they are; the row that
        // comes into view is drawn.
        const Page_View at1 = view_at(0.8, 0, 0, 0.8, 30.25, -236, FW, FH);
        EXPECT_EQ(difference(d.frame({{page, at1}}), expected(prep, page, at1)), "");
        const auto scrolled = d.serials();
        for (const auto& [tile, serial] : first) EXPECT_EQ(scrolled.at(tile), serial);
        EXPECT_EQ(scrolled.size(), first.size() + 2);
        // Zoomed: coarse for the frame that changes; held, fine again, as drawn directly.
        const Page_View zoom = view_at(1.1, 0, 0, 1.1, 10, -100, FW, FH);
        d.frame({{page, zoom}});
        EXPECT_EQ(difference(d.frame({{page, zoom}}), expected(prep, page, zoom)), "");
        // Two views of one page side by side, the later over the earlier.
        const Page_View left = view_at(0.4, 0, 0, 0.4, 0, 0, FW, FH),
                        right = view_at(0.4, 0, 0, 0.4, 200, 40, FW, FH);
        const std::vector<uint32_t> two = d.frame({{page, left}, {page, right}});
        EXPECT_EQ(two[(size_t)(100 * FW + 100)],
                  expected(prep, page, left)[(size_t)(100 * FW + 100)]);
        EXPECT_EQ(two[(size_t)(300 * FW + 400)],
                  expected(prep, page, right)[(size_t)(300 * FW + 400)]);
        // Without the page again, the window shows its ground where the page was.
        const std::vector<uint32_t> none = d.frame({});
        EXPECT_EQ(none[(size_t)(300 * FW + 300)], pack_pixel({0.3f, 0.3f, 0.35f, 1}));
    }
    page_gpu_destroy(prep, page);
}

TEST(PageTiles, RetiredPageIsFreedAfterItsFrames) {
    Drawn d("2");
    ASSERT_TRUE(d.t);
    Page_GPU* page = page_of(d.r, 300, 300);
    ASSERT_NE(page, nullptr);
    const Page_View v = view_at(1, 0, 0, 1, 0, 0, FW, FH);
    // Submitted, then retired before the frame is drawn: the frame still draws it (the sanitizer
    // would see a page freed under it), and it is freed after.
    UI_Batch b;
    ui_batch_reset(b, FW, FH);
    Soft_Frame* f = soft_frame_make(d.r, d.t, b, FW, FH, frame_clear);
    ASSERT_TRUE(soft_frame_page(f, page, v));
    soft_frame_submit(d.r, f);
    page_retire(d.r, page);
    d.frame({}); // carries the retirement
    ui_batch_free(b);
}
