// The glyph cache: MTSDF glyphs of every face in 1024 x 1024 pages, in two size tiers, looked up
// by drawing, generated in batches on worker threads, kept on disk, uploaded once per frame.
// Entry points: glyph_jobs_make, glyph_cache_generate_locked, glyph_cache_insert,
// glyph_cache_upload, glyph_cache_reset, glyph_cache_destroy, ui_put_glyph.
// Covered by render/test/glyph_cache_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <span>
#include <unordered_map>

#include "base/mem.h"
#include "msdf/msdf.h"
#include "render/face.h"
#include "render/glyph_disk.h"
#include "render/ui_draw.h"

namespace render {

inline constexpr int64_t glyph_page_size = 1024;
inline constexpr int64_t glyph_max_pages = 256;
inline constexpr int64_t glyph_max_high_pages = 16;
// Tier keys: the tier's bit above any glyph id a font can have.
inline constexpr uint64_t glyph_tier_bit = 0x20000000;
inline constexpr int glyph_max_workers = 16;

struct Glyph_Entry {
    int32_t page = -1; // -1: blank (nothing to draw)
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float left = 0, bottom = 0, right = 0, top = 0;
    float range = 0;
};

struct Upload_Region {
    int64_t x = 0, y = 0, width = 0, height = 0;
    uint8_t* pixels = nullptr; // width * height * 4, the cache's allocator
};

// Where pages become textures: the renderer fills it. `create` makes a zeroed page texture
// (nullptr when it cannot yet: the regions wait for the next frame); `write` copies one region.
struct Glyph_Texture_Ops {
    void* renderer = nullptr;
    void* (*create)(void* renderer, int64_t width, int64_t height) = nullptr;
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
    std::unordered_map<uint64_t, Glyph_Entry> tier_entries; // key ^ tier bit, tiers 1 and 2
    int64_t high_pages = 0;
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

// Turns a batch of requests into entries: disk hits, generation, insertion, disk appends. The
// caller holds cache->disk.lock around the whole call.
void glyph_cache_generate_locked(Glyph_Cache* cache, std::span<Glyph_Job> jobs);
void glyph_cache_insert(Glyph_Cache* cache, Glyph_Job& job);
void glyph_cache_upload(Glyph_Cache* cache, const Glyph_Texture_Ops& ops);
void glyph_cache_reset(Glyph_Cache* cache, const Glyph_Texture_Ops& ops);
void glyph_cache_destroy(Glyph_Cache* cache, const Glyph_Texture_Ops& ops);

// Puts one glyph into the batch as a rectangle, or queues a request for it and draws nothing.
// (x, y): the pen on the baseline, y down; size: pixels per em.
void ui_put_glyph(UI_Batch& b, Glyph_Cache* cache, Face face, uint32_t glyph, uint32_t code,
                  float x, float y, float size, const float fade_out[2], const float fade_in[2],
                  UI_Rgba8 color);

} // namespace render
