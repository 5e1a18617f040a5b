// The glyph cache: requests queued by drawing and drawn a frame later, blank glyphs, tiers,
// page placement and limits, worker counts and determinism, uploads into textures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "base/arena.h"
#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "kivopdf/pdf/truetype.h"
#include "msdf/msdf.h"
#include "render/glyph/glyph_cache.h"
#include "render/glyph/glyph_disk.h"
#include "test/support/scratch.h"

namespace {

using namespace render;

struct Dejavu {
    std::vector<uint8_t> bytes;
    pdf::TT_Font* tt = nullptr;
    pdf::Font* font = nullptr;
    Dejavu() {
        auto b = pdf::font_file_read("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        if (!b) return;
        bytes = std::move(*b);
        tt = pdf::tt_parse(bytes).value_or(nullptr);
        font = pdf::font_from_tt(tt);
        font->id = 3;
    }
    ~Dejavu() {
        pdf::font_free(font);
        pdf::tt_free(tt);
    }
};

// Textures as plain memory, counting what the cache asks for.
struct Fake_Renderer {
    int created = 0, written = 0;
    std::vector<uint8_t> kinds;
    bool refuse = false;
    std::vector<std::vector<uint8_t>*> textures;
    ~Fake_Renderer() {
        for (auto* t : textures) delete t;
    }
    render::Glyph_Texture_Ops ops() {
        render::Glyph_Texture_Ops o;
        o.renderer = this;
        o.create = [](void* r, int64_t w, int64_t h, uint8_t kind) -> void* {
            auto* self = static_cast<Fake_Renderer*>(r);
            if (self->refuse) return nullptr;
            ++self->created;
            self->kinds.push_back(kind);
            self->textures.push_back(new std::vector<uint8_t>(size_t(w * h * 4), 0));
            return self->textures.back();
        };
        o.write = [](void* r, void*, const render::Upload_Region&) {
            ++static_cast<Fake_Renderer*>(r)->written;
        };
        return o;
    }
};

void draw(UI_Batch& b, render::Glyph_Cache* c, pdf::Font* f, const char* text, float size) {
    const float none[2] = {0, 0};
    float x = 10;
    for (const char* p = text; *p; ++p) {
        uint32_t gid = pdf::font_advance(f, uint8_t(*p)).gid;
        render::ui_put_glyph(b, c, render::Face::of(f), gid, uint8_t(*p), x, 50, size, none, none,
                             UI_Rgba8{255, 255, 255, 255});
        x += size * 0.6f;
    }
}

void process(render::Glyph_Cache* c, UI_Batch& b) {
    std::lock_guard<std::mutex> g(c->disk.lock);
    render::glyph_cache_generate_locked(
        c, std::span<Glyph_Job>(b.glyph_reqs.data, size_t(b.glyph_reqs.len)));
    b.glyph_reqs.len = 0;
}

TEST(GlyphCache, NewTextIsRequestedThenDrawnNextFrame) {
    Dejavu d;
    ASSERT_TRUE(d.font);
    render::Glyph_Cache cache;
    Fake_Renderer r;
    UI_Batch b;
    ui_batch_reset(b, 800, 600);
    draw(b, &cache, d.font, "Hello", 14);
    EXPECT_EQ(b.glyph_verts.len, 0);
    EXPECT_EQ(b.glyph_reqs.len, 4); // H, e, l, o: one request per distinct glyph
    process(&cache, b);
    render::glyph_cache_upload(&cache, r.ops());
    EXPECT_EQ(r.created, 1);
    EXPECT_EQ(r.written, 4);
    ui_batch_reset(b, 800, 600);
    draw(b, &cache, d.font, "Hello", 14);
    EXPECT_EQ(b.glyph_verts.len, 5 * 6);
    EXPECT_EQ(b.glyph_reqs.len, 0);
    EXPECT_EQ(b.cmds.len, 1); // one page, one clip: one command
    // A space has no outline: a blank entry, drawn as nothing and never asked for again.
    ui_batch_reset(b, 800, 600);
    draw(b, &cache, d.font, " ", 14);
    process(&cache, b);
    ui_batch_reset(b, 800, 600);
    draw(b, &cache, d.font, " ", 14);
    EXPECT_EQ(b.glyph_verts.len, 0);
    EXPECT_EQ(b.glyph_reqs.len, 0);
    uint64_t key = render::glyph_key(3, pdf::font_advance(d.font, ' ').gid);
    EXPECT_EQ(cache.entries[key].page, -1);
    ui_batch_free(b);
    render::glyph_cache_destroy(&cache, r.ops());
}

// New glyphs go to their face's glyph file; where that file cannot be made (its folder lies
// under a plain file), they are not kept for it: a long run would hold every glyph it made.
TEST(GlyphCache, GlyphsForAFileThatCannotBeMadeAreLetGo) {
    Dejavu d;
    ASSERT_TRUE(d.font);
    kivo_test::Temp_Dir dir;
    {
        FILE* f = fopen((dir.path + "/plain").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    struct Case {
        const char* what;
        std::string folder;
        bool written;
    } cases[] = {
        {"a folder that can be made", dir.path + "/store/deep", true},
        {"a folder under a plain file", dir.path + "/plain/store", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        render::Glyph_Cache cache;
        cache.disk.folder = c.folder;
        Fake_Renderer r;
        UI_Batch b;
        ui_batch_reset(b, 800, 600);
        draw(b, &cache, d.font, "Hello", 14);
        process(&cache, b);
        ASSERT_EQ(cache.disk.fonts.size(), 1u);
        const render::Disk_Font* df = cache.disk.fonts.begin()->second;
        EXPECT_TRUE(df->pending.empty());
        struct stat st;
        EXPECT_EQ(stat(df->path.c_str(), &st) == 0 && st.st_size > 8, c.written);
        ui_batch_free(b);
        render::glyph_cache_destroy(&cache, r.ops());
    }
}

TEST(GlyphCache, SharperTierOnlyWhereItIsWorthIt) {
    render::Glyph_Cache cache;
    // A 1-em glyph at tier 0: a 56-texel bitmap over 56/48 em, range 4.
    render::Glyph_Entry e;
    e.page = 0;
    e.u0 = 0, e.u1 = 56.0f / 1024, e.v0 = 0, e.v1 = 56.0f / 1024;
    e.left = -4.0f / 48, e.right = 52.0f / 48, e.bottom = -4.0f / 48, e.top = 52.0f / 48;
    e.range = 4;
    render::Glyph_Face face;
    face.id = 9;
    cache.entries[render::glyph_key(9, 1)] = e;
    const float none[2] = {0, 0};
    for (float size : {20.0f, 40.0f}) {
        SCOPED_TRACE(size);
        UI_Batch b;
        ui_batch_reset(b, 800, 600);
        render::ui_put_glyph(b, &cache, render::Face::of(&face), 1, 'A', 0, 50, size, none, none,
                             UI_Rgba8{0, 0, 0, 255});
        EXPECT_EQ(b.glyph_verts.len, 6); // the tier-0 glyph is drawn either way
        EXPECT_EQ(b.glyph_reqs.len, size == 40 ? 1 : 0);
        if (b.glyph_reqs.len) { EXPECT_EQ(b.glyph_reqs[0].tier, 1); }
        ui_batch_free(b);
    }
    // With the sharper tiers switched off nothing is asked for.
    cache.sharp_off = 1;
    UI_Batch b;
    ui_batch_reset(b, 800, 600);
    render::ui_put_glyph(b, &cache, render::Face::of(&face), 1, 'A', 0, 50, 40, none, none,
                         UI_Rgba8{0, 0, 0, 255});
    EXPECT_EQ(b.glyph_reqs.len, 0);
    ui_batch_free(b);
}

TEST(GlyphCache, FadesScaleVertexAlpha) {
    render::Glyph_Cache cache;
    render::Glyph_Entry e;
    e.page = 0, e.u1 = e.v1 = 0.05f, e.left = 0, e.right = 1, e.bottom = 0, e.top = 1, e.range = 4;
    cache.entries[render::glyph_key(9, 1)] = e;
    render::Glyph_Face face;
    face.id = 9;
    UI_Batch b;
    ui_batch_reset(b, 800, 600);
    const float none[2] = {0, 0}, out[2] = {0, 10}, equal[2] = {5, 5};
    render::ui_put_glyph(b, &cache, render::Face::of(&face), 1, 'A', 0, 50, 10, none, none,
                         UI_Rgba8{1, 2, 3, 200});
    render::ui_put_glyph(b, &cache, render::Face::of(&face), 1, 'A', 0, 50, 10, out, none,
                         UI_Rgba8{1, 2, 3, 200});
    render::ui_put_glyph(b, &cache, render::Face::of(&face), 1, 'A', 0, 50, 10, equal, equal,
                         UI_Rgba8{1, 2, 3, 200});
    ASSERT_EQ(b.glyph_verts.len, 18);
    for (int i = 0; i < 6; ++i) {
        const UI_Glyph_Vertex& v = b.glyph_verts[i];
        const UI_Glyph_Vertex& f = b.glyph_verts[6 + i];
        EXPECT_EQ(v.color.a, 200);
        EXPECT_EQ(f.color.a, v.pos.x == 0 ? 200 : 0);  // x = 10 is the far side of the band
        EXPECT_EQ(b.glyph_verts[12 + i].color.a, 200); // equal ends: no band
    }
    ui_batch_free(b);
}

// A closed outline through the points, in the arena.
msdf::Shape polygon(base::Arena& arena, const std::vector<msdf::Vec2>& points) {
    msdf::Shape shape = msdf::shape_init(base::arena_allocator(arena));
    msdf::shape_move(&shape, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i) msdf::shape_line(&shape, points[i].x, points[i].y);
    msdf::shape_close(&shape);
    return shape;
}

msdf::Glyph_Bitmap square_bitmap(std::vector<uint8_t>& px, int side) {
    px.assign(size_t(side * side * 4), 0x80);
    msdf::Glyph_Bitmap b;
    b.width = b.height = side;
    b.pixels = px.data();
    b.right = b.top = 1;
    b.range = 4;
    b.empty = false;
    return b;
}

TEST(GlyphCache, PlacementAndLimits) {
    render::Glyph_Cache cache;
    Fake_Renderer r;
    std::vector<uint8_t> px;
    Glyph_Job j{};
    j.key = render::glyph_key(1, 5);
    j.bitmap = square_bitmap(px, 160);
    render::glyph_cache_insert(&cache, j);
    render::Glyph_Entry e = cache.entries[j.key];
    EXPECT_EQ(e.page, 0);
    EXPECT_EQ(e.u0, 0);
    EXPECT_EQ(e.v0, 0);
    EXPECT_FLOAT_EQ(e.u1, 0.15625f);
    EXPECT_FLOAT_EQ(e.v1, 0.15625f);
    // Fill the page list with full pages: tier 0 is left missing, a sharper tier goes blank.
    while (cache.pages.len < render::glyph_max_pages) {
        auto* full = new render::Glyph_Page;
        full->atlas = msdf::atlas_init(1024, 1024, {});
        full->atlas.next_y = 1024;
        ASSERT_TRUE(base::array_push(cache.pages, full));
    }
    Glyph_Job late{};
    late.key = render::glyph_key(1, 6);
    late.bitmap = square_bitmap(px, 1023);
    render::glyph_cache_insert(&cache, late);
    EXPECT_EQ(cache.entries.count(late.key), 0u);
    late.tier = 1;
    render::glyph_cache_insert(&cache, late);
    ASSERT_EQ(cache.tier_entries.count(late.key ^ render::glyph_tier_bit), 1u);
    EXPECT_EQ(cache.tier_entries[late.key ^ render::glyph_tier_bit].page, -1);
    render::glyph_cache_destroy(&cache, r.ops());
}

// Each sharper tier of a glyph has an entry of its own (the key XOR tier times the tier bit):
// a tier-2 glyph does not take the place of the tier-1 one, nor stands for it.
TEST(GlyphCache, TiersOfOneGlyphAreKeptApart) {
    render::Glyph_Cache cache;
    Fake_Renderer r;
    std::vector<uint8_t> px;
    for (uint8_t tier : {uint8_t(1), uint8_t(2)}) {
        Glyph_Job j{};
        j.key = render::glyph_key(1, 3);
        j.tier = tier;
        j.bitmap = square_bitmap(px, 20 * tier);
        render::glyph_cache_insert(&cache, j);
    }
    const uint64_t key = render::glyph_key(1, 3);
    ASSERT_EQ(cache.tier_entries.size(), 2u);
    EXPECT_EQ(cache.tier_entries[key ^ render::glyph_tier_bit].page, 0);
    EXPECT_EQ(cache.tier_entries[key ^ 2 * render::glyph_tier_bit].page, 1);
    render::glyph_cache_destroy(&cache, r.ops());
}

TEST(GlyphCache, HighTierPagesAreCapped) {
    render::Glyph_Cache cache;
    Fake_Renderer r;
    std::vector<uint8_t> px;
    for (uint32_t i = 0; i < render::glyph_max_high_pages + 1; ++i) {
        Glyph_Job j{};
        j.key = render::glyph_key(1, i);
        j.tier = 2;
        j.bitmap = square_bitmap(px, 1023);
        render::glyph_cache_insert(&cache, j);
    }
    EXPECT_EQ(cache.high_pages, render::glyph_max_high_pages);
    const uint64_t tier2 = 2 * render::glyph_tier_bit;
    EXPECT_EQ(cache.tier_entries[render::glyph_key(1, 16) ^ tier2].page, -1);
    // A failed texture keeps the regions for the next frame.
    r.refuse = true;
    render::glyph_cache_upload(&cache, r.ops());
    EXPECT_EQ(r.created, 0);
    r.refuse = false;
    render::glyph_cache_upload(&cache, r.ops());
    EXPECT_EQ(r.created, 16);
    EXPECT_EQ(r.written, 16);
    render::glyph_cache_destroy(&cache, r.ops());
}

// Coverage glyphs: exact area per pixel on the pen's whole-pixel grid, in every channel, rows
// from the bottom; either orientation; unusable shapes give nothing.
TEST(GlyphCache, CoverageGlyphsAreExactAreaAtTheirSize) {
    struct Case {
        const char* what;
        std::vector<msdf::Vec2> points; // one closed polygon, em units
        double px;
        int64_t box[4];                 // left, bottom, width, height in pixels (width 0: empty)
        std::vector<uint8_t> first_row; // the bottom row's coverage (empty: not checked)
        double area;                    // covered pixels in all
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<uint8_t> full(10, 255),
        halves = {128, 255, 255, 255, 255, 255, 255, 255, 255, 255, 128};
    const Case cases[] = {
        {"square on whole pixels",
         {{.1, 0}, {.6, 0}, {.6, .5}, {.1, .5}},
         20,
         {2, 0, 10, 10},
         full,
         100},
        {"drawn the other way round",
         {{.1, 0}, {.1, .5}, {.6, .5}, {.6, 0}},
         20,
         {2, 0, 10, 10},
         full,
         100},
        {"half a pixel to the right",
         {{.125, 0}, {.625, 0}, {.625, .5}, {.125, .5}},
         20,
         {2, 0, 11, 10},
         halves,
         100},
        {"below the baseline",
         {{0, -.25}, {.5, -.25}, {.5, .25}, {0, .25}},
         8,
         {0, -2, 4, 4},
         {255, 255, 255, 255},
         16},
        {"a triangle", {{0, 0}, {1, 0}, {0, 1}}, 10, {0, 0, 10, 10}, {}, 50},
        {"a dot", {{.2, .2}, {.2, .2}, {.2, .2}}, 10, {}, {}, 0},
        {"not a number", {{0, 0}, {nan, 0}, {0, 1}}, 10, {}, {}, 0},
        {"too large", {{0, 0}, {3, 0}, {3, 1}}, 100, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        base::Arena arena;
        msdf::Shape shape = polygon(arena, c.points);
        msdf::Glyph_Bitmap b = render::glyph_cover(&shape, {}, c.px);
        if (c.box[2] == 0) {
            EXPECT_TRUE(b.empty);
            continue;
        }
        ASSERT_FALSE(b.empty);
        EXPECT_EQ(b.width, c.box[2]);
        EXPECT_EQ(b.height, c.box[3]);
        EXPECT_DOUBLE_EQ(b.left, double(c.box[0]) / c.px);
        EXPECT_DOUBLE_EQ(b.bottom, double(c.box[1]) / c.px);
        EXPECT_DOUBLE_EQ(b.right, double(c.box[0] + c.box[2]) / c.px);
        EXPECT_DOUBLE_EQ(b.top, double(c.box[1] + c.box[3]) / c.px);
        double sum = 0;
        for (int64_t i = 0; i < b.width * b.height; ++i) {
            const uint8_t* p = b.pixels + 4 * i;
            EXPECT_TRUE(p[0] == p[3] && p[1] == p[3] && p[2] == p[3]);
            sum += p[3] / 255.0;
        }
        EXPECT_NEAR(sum, c.area, 0.02 * c.area);
        for (size_t x = 0; x < c.first_row.size(); ++x)
            EXPECT_EQ(b.pixels[4 * x + 3], c.first_row[x]) << "column " << x;
        base::mem_free({}, b.pixels, size_t(b.width * b.height * 4));
    }
}

// A thread's first coverage glyph makes the thread's scratch: it comes out byte for byte as the
// same glyph made on a thread whose scratch earlier glyphs of other sizes have used.
TEST(GlyphCache, CoverageOnAFreshThreadMatches) {
    struct Case {
        const char* what;
        std::vector<msdf::Vec2> points;
        double px;
    };
    const Case cases[] = {
        {"a triangle", {{0, 0}, {1, 0}, {0, 1}}, 10},
        {"a slanted box", {{.1, 0}, {.7, .1}, {.6, .6}, {0, .5}}, 23},
        {"a thin sliver", {{0, 0}, {1, .05}, {1, .1}}, 40},
    };
    auto cover = [](const Case& c) {
        base::Arena arena;
        msdf::Shape shape = polygon(arena, c.points);
        msdf::Glyph_Bitmap b = render::glyph_cover(&shape, {}, c.px);
        std::vector<uint8_t> out;
        if (!b.empty) {
            out.assign(b.pixels, b.pixels + b.width * b.height * 4);
            out.push_back(uint8_t(b.width));
            base::mem_free({}, b.pixels, size_t(b.width * b.height * 4));
        }
        return out;
    };
    // The test thread's scratch is used by every case first, largest last.
    std::vector<std::vector<uint8_t>> here;
    for (const Case& c : cases) here.push_back(cover(c));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_FALSE(here[i].empty());
        std::vector<uint8_t> fresh;
        std::thread([&] { fresh = cover(cases[i]); }).join();
        EXPECT_EQ(fresh, here[i]);
    }
}

// A cell glyph missing from the cache: both kinds are asked for; the coverage glyph then
// stands in on a coverage page, on whole pixels at its size, until the field is there. Past
// the stand-in size only the field is asked for.
TEST(GlyphCache, CellGlyphStandsInUntilItsFieldComes) {
    Dejavu d;
    ASSERT_TRUE(d.font);
    render::Glyph_Cache cache;
    Fake_Renderer r;
    UI_Batch b;
    uint32_t gid = pdf::font_advance(d.font, 'W').gid;
    auto put = [&](float size) {
        ui_batch_reset(b, 800, 600);
        return render::ui_put_cell_glyph(b, &cache, render::Face::of(d.font), gid, 'W', 10, 50,
                                         size, UI_Rgba8{255, 255, 255, 255});
    };
    auto process_tier = [&](bool covers) {
        std::vector<Glyph_Job> jobs;
        for (const Glyph_Job& j : b.glyph_reqs)
            if ((j.tier == render::glyph_cover_tier) == covers) jobs.push_back(j);
        std::lock_guard<std::mutex> g(cache.disk.lock);
        render::glyph_cache_generate_locked(&cache, jobs);
    };
    EXPECT_EQ(put(render::glyph_cover_max_px + 1), render::Cell_Glyph::Missing);
    ASSERT_EQ(b.glyph_reqs.len, 1);
    EXPECT_EQ(put(14), render::Cell_Glyph::Missing);
    ASSERT_EQ(b.glyph_reqs.len, 2);
    EXPECT_EQ(b.glyph_reqs[1].tier, render::glyph_cover_tier);
    EXPECT_EQ(b.glyph_reqs[1].px, 14);
    process_tier(true);
    render::glyph_cache_upload(&cache, r.ops());
    EXPECT_EQ(r.kinds, std::vector<uint8_t>{render::glyph_page_coverage});
    EXPECT_EQ(put(14), render::Cell_Glyph::Stand_In);
    ASSERT_EQ(b.glyph_verts.len, 6);
    EXPECT_EQ(b.glyph_reqs.len, 1) << "the field is still asked for";
    const render::Glyph_Entry& e = cache.cover_entries[render::cover_key(b.glyph_reqs[0].key, 14)];
    float x0 = 1e9f, x1 = -1e9f;
    for (const UI_Glyph_Vertex& v : b.glyph_verts) {
        EXPECT_EQ(v.pos.x, std::round(v.pos.x));
        EXPECT_EQ(v.pos.y, std::round(v.pos.y));
        x0 = std::min(x0, v.pos.x), x1 = std::max(x1, v.pos.x);
    }
    EXPECT_NEAR(x1 - x0, (e.u1 - e.u0) * 1024, 1e-3) << "one texel a pixel";
    // Another size is another coverage glyph.
    EXPECT_EQ(put(15), render::Cell_Glyph::Missing);
    process_tier(false);
    EXPECT_EQ(put(14), render::Cell_Glyph::Drawn);
    EXPECT_EQ(b.glyph_reqs.len, 0);
    EXPECT_EQ(b.glyph_verts.len, 6);
    ui_batch_free(b);
    render::glyph_cache_destroy(&cache, r.ops());
}

// A face drawing one square per glyph, noting which threads asked.
struct Counting_Face {
    std::mutex lock;
    std::set<std::thread::id> threads;
    int calls = 0;
    render::Glyph_Face face;
    Counting_Face() {
        face.id = 11;
        face.user = this;
        face.outline = [](void* user, uint32_t g, msdf::Shape* s) {
            auto* self = static_cast<Counting_Face*>(user);
            {
                std::lock_guard<std::mutex> l(self->lock);
                self->threads.insert(std::this_thread::get_id());
                ++self->calls;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            double w = 0.3 + 0.01 * (g % 50);
            msdf::shape_move(s, 0, 0);
            msdf::shape_line(s, w, 0);
            msdf::shape_line(s, w, 0.7);
            msdf::shape_line(s, 0, 0.7);
            msdf::shape_close(s);
            return true;
        };
    }
};

TEST(GlyphCache, WorkersFollowTheProcessorsAllowed) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 4) GTEST_SKIP() << "needs 4 processors";
    cpu_set_t four;
    CPU_ZERO(&four);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 4; ++cpu)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &four), ++n;
    std::thread t([&] {
        ASSERT_EQ(sched_setaffinity(0, sizeof four, &four), 0);
        Counting_Face f;
        std::vector<Glyph_Job> jobs(40);
        for (uint32_t i = 0; i < jobs.size(); ++i) {
            jobs[i] = Glyph_Job{};
            jobs[i].glyph_face = &f.face;
            jobs[i].glyph = i;
        }
        EXPECT_EQ(render::glyph_jobs_make(jobs, 0, false), 40);
        EXPECT_EQ(f.threads.size(), 3u); // two threads and the caller
        for (Glyph_Job& j : jobs)
            base::mem_free({}, j.bitmap.pixels, size_t(j.bitmap.width * j.bitmap.height * 4));
        // Nothing left to make: nothing generated, no thread started.
        for (Glyph_Job& j : jobs) j.done = true;
        f.threads.clear();
        EXPECT_EQ(render::glyph_jobs_make(jobs, 0, false), 0);
        EXPECT_TRUE(f.threads.empty());
    });
    t.join();
}

TEST(GlyphCache, SameBytesOnEveryThreadCount) {
    Dejavu d;
    ASSERT_TRUE(d.font);
    auto make = [&](int workers) {
        std::vector<Glyph_Job> jobs;
        for (char ch : std::string("AOg@&Wi%$Q")) {
            Glyph_Job j{};
            j.font = d.font;
            j.glyph = pdf::font_advance(d.font, uint8_t(ch)).gid;
            jobs.push_back(j);
        }
        render::glyph_jobs_make(jobs, workers, true);
        std::vector<std::vector<uint8_t>> out;
        for (Glyph_Job& j : jobs) {
            out.emplace_back(j.bitmap.pixels,
                             j.bitmap.pixels + j.bitmap.width * j.bitmap.height * 4);
            base::mem_free({}, j.bitmap.pixels, out.back().size());
        }
        return out;
    };
    auto one = make(1);
    EXPECT_EQ(one, make(4));
    EXPECT_EQ(one, make(1));
}

} // namespace
