// Document pages as tiles: each page shown in a frame is cut into 256 x 256 tiles of its own
// pixel grid, drawn once on the raster threads, kept in a cache keyed by what they show (page,
// transform, theme, options, position) within a byte budget tied to the window, and copied
// into the window's 64 x 64 screen tiles. A page whose view changes from the last frame is
// drawn in a cheaper coarse mode under a key of its own until the view holds still.
// Entry points: soft_frame_page, pages_place, page_tiles_find, page_tile_draw, page_cover,
// page_tiles_compose, page_cache_evict, page_cache_new, page_cache_destroy, frame_pages_free.
// Covered by render/soft/test/page_tiles_test.cpp.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "base/mem.h"
#include "render/soft/page.h"

namespace render {

inline constexpr int64_t page_tile_size = 256;
inline constexpr int64_t page_tile_pixels = page_tile_size * page_tile_size;
inline constexpr int64_t page_tile_bytes = page_tile_pixels * 4;
// The cache's budget: four screens of pixels (16 bytes a window pixel), within these bounds.
inline constexpr int64_t page_budget_start = int64_t(128) << 20;
inline constexpr int64_t page_budget_min = int64_t(96) << 20;
inline constexpr int64_t page_budget_max = int64_t(384) << 20;
// Pixel buffers of dropped tiles kept for new ones.
inline constexpr int64_t page_free_buffers_max = 128;
// The views remembered for coarse drawing are forgotten past this many.
inline constexpr int64_t page_views_max = 512;

// What a cached tile shows; the four floats compare as numbers.
struct Tile_Key {
    uint64_t page_id = 0;
    float linear[4] = {0, 0, 0, 0};
    uint64_t params = 0;
    uint32_t mode = 0; // bit 0 no paper, bit 1 text estimate, bit 2 drawn coarse
    uint32_t column = 0, row = 0;
};
bool operator==(const Tile_Key& a, const Tile_Key& b);
struct Tile_Key_Hash {
    size_t operator()(const Tile_Key& k) const;
};
inline constexpr uint32_t tile_mode_no_paper = 1, tile_mode_text_estimate = 2, tile_mode_coarse = 4;

struct Page_Tile {
    uint32_t* pixels = nullptr; // 256 x 256, rows of 256, 64-byte aligned
    int64_t capacity = 0;
    int64_t width = 0, height = 0; // the part the page uses
    uint64_t serial = 0;           // new each time it is drawn
    int64_t last_used = 0;         // the cache's frame count when a frame last needed it
    bool ready = false;
    bool opaque = false; // every used pixel has alpha 255
};

// One page of a frame: the caller's page and view, and what placing it makes of them.
struct Frame_Page {
    const Page_GPU* page = nullptr;
    Page_View view;
    uint64_t hash = 0; // folded into the hash of every screen tile it overlaps
    Tile_Key key;      // its tiles' key, column and row 0
    double scale[4] = {1, 0, 0, 1};
    double offset[2] = {0, 0}; // the translation less the origin
    int64_t origin[2] = {0, 0};
    int64_t pixel_width = 1, pixel_height = 1;
    int64_t visible[4] = {0, 0, 0, 0}; // x0, y0, x1, y1 in frame pixels
    int64_t tile_columns[2] = {0, 0};  // first and one past the last touched
    int64_t tile_rows[2] = {0, 0};
    base::Array<Page_Tile*> slots; // the tiles of that range, row by row, as found
    uint8_t coarse = 0;
};

// A frame's pages (Soft_Frame::pages), in drawing order.
struct Frame_Pages {
    base::Array<Frame_Page> list;
};

struct Tile_Buffer {
    uint32_t* pixels;
    int64_t capacity;
};

// A tile to draw this frame.
struct Page_Job {
    Page_Tile* tile;
    const Frame_Page* entry;
    int64_t column, row;
};

// The CPU renderer's page tile cache (drawing thread).
struct Page_Cache {
    std::unordered_map<Tile_Key, Page_Tile*, Tile_Key_Hash> tiles;
    base::Array<Tile_Buffer> free_buffers;
    int64_t bytes_in_use = 0;
    int64_t budget = page_budget_start;
    int64_t frame_counter = 0;
    std::unordered_map<uint64_t, Tile_Key> page_views; // by (page, target)
    base::Array<Page_Job> jobs;                        // this frame's
    base::Array<uint64_t> seen;                        // this frame's identities (placing)
};

Page_Cache* page_cache_new();
void page_cache_destroy(Page_Cache* c);

// Main thread: adds a page to a frame before it is submitted; false when memory runs out. The
// page must stay until the frame is drawn (page_retire).
bool soft_frame_page(Soft_Frame* f, const Page_GPU* page, const Page_View& view);
// Empties the frame's page list (keep: its storage stays for the frame's next use) or frees it.
void frame_pages_free(Soft_Frame& f, bool keep = false);

// Drawing thread, once a frame with a target: the frame counter and the budget for a w x h
// window.
void page_cache_frame(Page_Cache& c, int64_t width, int64_t height);
// Places every page of the frame (origin, pixel size, visible part, tile range, key and hash)
// and decides coarse drawing.
void pages_place(Page_Cache& c, Soft_Frame& f, int64_t width, int64_t height);
// The page tiles the dirty screen tiles need: found in the cache, or made and listed in
// c.jobs to be drawn. `dirty` holds screen tile numbers of a grid of `columns`.
void page_tiles_find(Page_Cache& c, Soft_Frame& f, const int64_t* dirty, int64_t count,
                     int64_t columns, int64_t screen_tile);
// A soft_parallel task over c.jobs: draws job `index` (data: Page_Draw_Work).
struct Page_Draw_Work {
    Renderer* renderer;
    Page_Cache* cache;
    const Soft_Frame* frame;
};
void page_tile_draw(void* data, int64_t index);
// The last page whose ready, opaque tiles wholly cover the screen rectangle; -1 for none.
int64_t page_cover(const Soft_Frame& f, Pixel_Rect screen);
// Lays the pages from `first` on over the target (a screen tile), in order.
void page_tiles_compose(const Soft_Frame& f, int64_t first, const Pixel_Target& target);
// Drops the tiles not used this frame, oldest first, while the cache is past its budget.
void page_cache_evict(Page_Cache& c);

} // namespace render
