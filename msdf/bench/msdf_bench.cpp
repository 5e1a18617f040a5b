// Glyph generation speed: MTSDF glyphs made per second at 32 pixels per em (from outline to
// finished bitmap, on one thread and on every processor) beside FreeType rendering the same
// glyphs at 32 pixels, anti-aliased, in the same run; and glyph-cache lookups per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ft2build.h>
#include <thread>
#include <vector>
#include FT_FREETYPE_H

#include "base/arena.h"
#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "kivopdf/pdf/truetype.h"
#include "msdf/msdf.h"
#include "render/glyph/glyph_cache.h"

using Clock = std::chrono::steady_clock;
using namespace render;

// Times each workload as the fastest of several passes over the same input, which keeps stray
// delays out of the printed rates. For each font set it turns code points into glyph ids, loads
// the outlines once before the clock starts, then times the bitmaps on one thread, on all of them,
// and FreeType on the same ids. A font that cannot be read or opened is skipped, so the table may
// have fewer rows than there are sets. The lookup part at the end uses no font file: it fills a
// cache by hand and draws from it into a batch.
template <class F>
static double best(F&& pass, int reps = 3) {
    double b = 1e30;
    for (int i = 0; i < reps; ++i) {
        auto t0 = Clock::now();
        pass();
        b = std::min(b, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return b;
}

struct Set {
    const char* name;
    const char* path;
    std::vector<uint32_t> codes;
};

int main() {
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) return 1;
    std::vector<uint32_t> ascii, cjk;
    for (uint32_t c = 0x21; c < 0x7F; ++c) ascii.push_back(c);
    // Takes every third code point, so the 2,000 samples spread over about 6,000 characters.
    for (uint32_t c = 0x4E00; cjk.size() < 2000; c += 3) cjk.push_back(c);
    Set sets[] = {
        {"DejaVuSans ASCII", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ascii},
        {"Noto CJK 2,000", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", cjk}};
    std::printf("%-18s %7s %14s %14s %14s %9s %9s\n", "glyphs", "count", "MTSDF 1 thr/s",
                "MTSDF all/s", "FreeType/s", "1 thr/FT", "all/FT");
    for (const Set& s : sets) {
        auto bytes = pdf::font_file_read(s.path);
        if (!bytes) continue;
        pdf::TT_Font* tt = pdf::tt_parse(*bytes).value_or(nullptr);
        pdf::Font* font = pdf::font_from_tt(tt);
        FT_Face face;
        // FreeType reads from the caller's buffer and does not copy it, so bytes has to outlive
        // the face; both last until the end of this pass of the loop. Index 0 picks the first face
        // of a collection.
        if (!font || FT_New_Memory_Face(lib, bytes->data(), FT_Long(bytes->size()), 0, &face))
            continue;
        FT_Set_Pixel_Sizes(face, 0, 32);
        std::vector<uint32_t> gids;
        for (uint32_t c : s.codes) {
            uint32_t g = pdf::font_advance(font, c).gid;
            // Id 0 is the missing glyph, so characters the font lacks are left out and the printed
            // count can be lower than the number of codes.
            if (g) gids.push_back(g);
        }
        for (uint32_t g : gids) pdf::font_glyph(font, g, 0); // outlines cached, as in use
        // Outline to finished bitmap for gids [from, to), as a glyph worker does, at 32 px/em.
        auto make_range = [&](size_t from, size_t to) {
            // Each call has its own arena, so threads share no scratch memory. It is reset after
            // every glyph, which drops the shape and the bitmap together.
            base::Arena arena;
            for (size_t i = from; i < to; ++i) {
                Glyph_Job job{};
                job.font = font;
                job.glyph = gids[i];
                msdf::Shape sh = msdf::shape_init(base::arena_allocator(arena));
                if (render::glyph_job_shape(job, &sh))
                    msdf::generate_glyph(&sh, base::arena_allocator(arena), 32, 4, 160);
                base::arena_reset(arena);
            }
        };
        // hardware_concurrency may return 0 when the count is unknown, and the division below
        // needs at least 1.
        unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        auto make = [&](int workers) {
            // Only the value 1 has a meaning of its own; anything else, such as the 0 passed
            // below, uses one thread per processor.
            if (workers == 1) return make_range(0, gids.size());
            std::vector<std::thread> pool;
            // Rounded up so no glyph is left over: 94 glyphs on 8 threads give a step of 12, seven
            // full chunks and a last one of 10.
            size_t step = (gids.size() + threads - 1) / threads;
            for (size_t at = 0; at < gids.size(); at += step)
                pool.emplace_back(make_range, at, std::min(gids.size(), at + step));
            for (std::thread& t : pool) t.join();
        };
        double one = best([&] { make(1); });
        double all = best([&] { make(0); });
        double ft = best([&] {
            for (uint32_t g : gids) FT_Load_Glyph(face, g, FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
        });
        double n = double(gids.size());
        // The last two columns divide FreeType's time by ours, so a value above 1 means MTSDF was
        // faster.
        std::printf("%-18s %7zu %14.0f %14.0f %14.0f %9.3f %9.3f\n", s.name, gids.size(), n / one,
                    n / all, n / ft, ft / one, ft / all);
        FT_Done_Face(face);
        pdf::font_free(font);
        pdf::tt_free(tt);
    }
    // Lookups: what drawing does per glyph once everything is cached.
    render::Glyph_Cache cache;
    render::Glyph_Face gf;
    gf.id = 1;
    // Enters glyphs 0 to 4,095 under face id 1, the same keys the timed loop asks for, so no glyph
    // has to be generated there.
    for (uint32_t g = 0; g < 4096; ++g) {
        render::Glyph_Entry e;
        e.page = 0, e.u1 = e.v1 = 0.05f, e.right = e.top = 1, e.range = 4;
        cache.entries[render::glyph_key(1, g)] = e;
    }
    UI_Batch b;
    const float none[2] = {0, 0};
    int64_t lookups = 0;
    double t = best([&] {
        for (int rep = 0; rep < 100; ++rep) {
            // Emptied on each repetition, so the batch holds 4,096 glyphs at a time and does not
            // grow over the whole pass.
            ui_batch_reset(b, 1920, 1080);
            for (uint32_t g = 0; g < 4096; ++g, ++lookups)
                render::ui_put_glyph(b, &cache, render::Face::of(&gf), g, 'a', 10, 20, 14, none,
                                     none, UI_Rgba8{255, 255, 255, 255});
        }
    });
    // One pass makes 100 × 4,096 = 409,600 calls, and t is the time of the fastest pass.
    std::printf("glyph lookups and rectangles: %.1f million per second\n", 409600 / t / 1e6);
    ui_batch_free(b);
    FT_Done_FreeType(lib);
    return 0;
}
