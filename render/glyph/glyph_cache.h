// The glyph cache: MTSDF glyphs of every face in 1024 x 1024 pages, in two size tiers, looked up
// by drawing, generated in batches on worker threads, kept on disk, uploaded once per frame; and
// coverage glyphs at one exact size that stand in for text glyphs while their fields are made.
// Entry points: glyph_jobs_make, glyph_cache_generate_locked, glyph_cache_insert,
// glyph_cache_upload, glyph_cache_reset, glyph_cache_destroy, ui_put_glyph, ui_put_cell_glyph,
// glyph_cover.
// Covered by render/glyph/test/glyph_cache_test.cpp.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <shared_mutex>
#include <span>
#include <unordered_map>

#include "base/mem.h"
#include "msdf/msdf.h"
#include "render/glyph/face.h"
#include "render/glyph/glyph_disk.h"
#include "render/ui/ui_draw.h"

namespace render {

inline constexpr int64_t glyph_page_size = 1024;
inline constexpr int64_t glyph_max_pages = 256;
inline constexpr int64_t glyph_max_high_pages = 16;
// Tier keys: the key XOR tier times this bit, above any glyph id a font can have (bit 29 for
// tier 1, bit 30 for tier 2), so each tier of a glyph has an entry of its own.
inline constexpr uint64_t glyph_tier_bit = 0x20000000;
inline constexpr int glyph_max_workers = 16;
// Coverage glyphs: a glyph's pixels at one size, straight from its outline. A field of a glyph of
// many strokes (a Han character) takes milliseconds to make, its coverage some microseconds: the
// coverage glyph is drawn while the field is made, so new text shows in the next frame.
inline constexpr uint8_t glyph_cover_tier = 3;
// Above this size the field is waited for (stand-ins would fill pages quickly).
inline constexpr float glyph_cover_max_px = 160;
// Pages of coverage glyphs at most; past them text waits for its fields as before.
inline constexpr int64_t glyph_max_cover_pages = 8;
// Coverage pages are let go once no stand-in has been drawn for this long: their glyphs only
// bridge the moment a field is made, and each text size shown fills pages of its own (4 MiB
// each), which would otherwise stay for good after the size changed again.
inline constexpr int64_t glyph_cover_keep_ns = 3'000'000'000;
// What a page's texels hold, as the renderer is told when it makes the page's texture.
inline constexpr uint8_t glyph_page_field = 0;
inline constexpr uint8_t glyph_page_coverage = 1; // coverage in every channel, drawn 1:1

struct Glyph_Entry {
    int32_t page = -1; // -1: blank (nothing to draw)
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float left = 0, bottom = 0, right = 0, top = 0;
    float range = 0;
};

// A coverage glyph's key: the glyph's and its size in 64ths of a pixel.
struct Cover_Key {
    uint64_t key = 0;
    uint32_t px64 = 0;
    bool operator==(const Cover_Key&) const = default;
};
struct Cover_Hash {
    size_t operator()(const Cover_Key& k) const {
        return size_t((k.key ^ uint64_t(k.px64) << 40) * 0x9E3779B97F4A7C15ull >> 7);
    }
};

struct Upload_Region {
    int64_t x = 0, y = 0, width = 0, height = 0;
    uint8_t* pixels = nullptr; // width * height * 4, the cache's allocator
};

// Where pages become textures: the renderer fills it. `create` makes a zeroed page texture of a
// kind (glyph_page_field or glyph_page_coverage; nullptr when it cannot yet: the regions wait for
// the next frame); `write` copies one region.
struct Glyph_Texture_Ops {
    void* renderer = nullptr;
    void* (*create)(void* renderer, int64_t width, int64_t height, uint8_t kind) = nullptr;
    void (*write)(void* renderer, void* texture, const Upload_Region& r) = nullptr;
    void (*destroy)(void* renderer, void* texture) = nullptr;
};

struct Glyph_Page {
    msdf::Atlas atlas;
    int64_t size = glyph_page_size;
    void* texture = nullptr;
    std::atomic<bool> has_texture{false};
    base::Array<Upload_Region> regions;
    uint8_t tier = 0;
    float ppem = 48;
};

struct Glyph_Cache {
    std::unordered_map<uint64_t, Glyph_Entry> entries; // tier 0
    base::Array<Glyph_Page*> pages;
    std::shared_mutex lock;
    Disk_Store disk;
    std::atomic<int64_t> generated{0};
    std::unordered_map<uint64_t, Glyph_Entry> tier_entries; // key ^ tier * tier bit, tiers 1 and 2
    int64_t high_pages = 0;
    std::unordered_map<Cover_Key, Glyph_Entry, Cover_Hash> cover_entries; // coverage glyphs
    int64_t cover_pages = 0;
    std::atomic<int64_t> stand_in_ns{0}; // a coverage glyph last drawn or asked for (monotonic)
    base::Allocator allocator{};
    uint8_t sharp_off = 0; // 1: the sharper tiers are not asked for
};

inline uint64_t glyph_key(uint32_t face_id, uint32_t glyph) {
    return uint64_t(face_id) << 32 | glyph;
}

// Generates every job not `done`; the number of such jobs. workers < 1: one per processor but
// one (at most 16). Pixels come from `pixels` (the caller frees them).
int64_t glyph_jobs_make(std::span<Glyph_Job> jobs, int workers, bool plain_threads,
                        const base::Allocator& pixels = {});
// Builds a job's shape from its face (false: no outline).
bool glyph_job_shape(const Glyph_Job& job, msdf::Shape* shape);
// The coverage glyph of a shape (em units, y up) at px pixels per em, for a pen on a whole
// pixel: exact area coverage in every channel, rows from the bottom, plane bounds on whole
// pixels, range 0. Empty for no outline, a non-finite point, or more than 256 pixels a side.
msdf::Glyph_Bitmap glyph_cover(msdf::Shape* shape, const base::Allocator& pixels, double px);
inline Cover_Key cover_key(uint64_t key, float px) {
    return Cover_Key{key, uint32_t(std::lround(double(px) * 64))};
}

// Turns a batch of requests into entries: disk hits, generation, insertion, disk appends. The
// caller holds cache->disk.lock around the whole call.
void glyph_cache_generate_locked(Glyph_Cache* cache, std::span<Glyph_Job> jobs);
// Only the disk's part: tier-0 jobs the glyph files hold are inserted and marked `cached`; the
// rest are left for a later generate call. The caller holds cache->disk.lock.
void glyph_cache_disk_locked(Glyph_Cache* cache, std::span<Glyph_Job> jobs);
void glyph_cache_insert(Glyph_Cache* cache, Glyph_Job& job);
void glyph_cache_upload(Glyph_Cache* cache, const Glyph_Texture_Ops& ops);
void glyph_cache_reset(Glyph_Cache* cache, const Glyph_Texture_Ops& ops);
// Lets the coverage pages' textures and glyphs go when none has been drawn since
// glyph_cover_keep_ns before now_ns (their page slots stay, for the next ones); true when any
// went. Called by the drawing between frames.
bool glyph_cache_covers_trim(Glyph_Cache* cache, const Glyph_Texture_Ops& ops, int64_t now_ns);
void glyph_cache_destroy(Glyph_Cache* cache, const Glyph_Texture_Ops& ops);

// Puts one glyph into the batch as a rectangle, or queues a request for it and draws nothing.
// (x, y): the pen on the baseline, y down; size: pixels per em.
void ui_put_glyph(UI_Batch& b, Glyph_Cache* cache, Face face, uint32_t glyph, uint32_t code,
                  float x, float y, float size, const float fade_out[2], const float fade_in[2],
                  UI_Rgba8 color);
// ui_put_glyph for text at a whole-pixel pen and one size (the terminal's cells): while the
// field glyph is missing, its coverage glyph at `size` is drawn in its place (and asked for when
// it is missing too).
enum class Cell_Glyph : uint8_t {
    Drawn,    // the field glyph (or nothing: a blank glyph)
    Stand_In, // the coverage glyph (a blank one included); the field is asked for
    Missing,  // nothing yet; asked for
};
Cell_Glyph ui_put_cell_glyph(UI_Batch& b, Glyph_Cache* cache, Face face, uint32_t glyph,
                             uint32_t code, float x, float y, float size, UI_Rgba8 color);

} // namespace render
