// A frame's UI draw list on the CPU: hashed items with pixel bounds (one-colour triangles merged
// and reduced to their outline, shaded triangles, glyph, image and effect patches), and their
// drawing into 64 x 64 screen tiles: rectangles, outlines through the coverage accumulator or a
// winding test, the triangle walker, glyph masks, images and effects. A target keeps the items
// of the list's kept runs and its shapes' outlines for its next frame, and which tiles its
// made items covered, so that the next frame lists only the items of tiles that may change.
// Entry points: ui_items, kept_items_free, ui_item_draw, soft_tile_draw, rect_composite, row_over,
// hash_fold. Covered by render/soft/test/soft_ui_test.cpp and render/soft/test/soft_glyph_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "render/soft/soft.h"
#include "render/soft/soft_glyph.h"
#include "render/soft/soft_pixels.h"
#include "render/ui/pixel_fx.h"

namespace render {

enum class UI_Item_Kind : uint32_t { Flat = 0, Shaded = 1, Glyph = 2, Image = 3, Effect = 4 };

struct UI_Item {
    UI_Item_Kind kind;
    int32_t cmd;
    uint32_t first;    // first vertex in the array of its kind
    int32_t triangles; // Flat: 1 and up; Shaded: 1; patches: 0
    int64_t x0, y0, x1, y1;
    float colour[4]; // Flat: premultiplied
    uint64_t hash;
    uint32_t first_edge, edge_count;
};
static_assert(sizeof(UI_Item) == 80);

// One-colour triangles merged into one item at most.
inline constexpr int32_t flat_max_triangles = 512;

// The 64-bit content hash: s = (s ^ w) * 0x9E3779B97F4A7C15 (the golden-ratio multiplier, which
// spreads every input bit over the word), then s ^= s >> 29.
inline uint64_t hash_fold(uint64_t s, uint64_t w) {
    s = (s ^ w) * 0x9E3779B97F4A7C15ull;
    return s ^ (s >> 29);
}
// A byte string: 8-byte little-endian words, the tail read big-endian and folded with the
// length (or the length alone).
uint64_t hash_bytes(uint64_t s, const void* data, int64_t n);

// What a target's last frame made of the list's kept runs (UI_Kept), by serial: the next frame
// that has the run copies its items instead of making them from the vertices again.
struct Kept_Run {
    uint64_t serial = 0;
    // Its commands as the matching compares them (all but where their vertices begin) and
    // their pages, folded: a frame's run is matched by this line alone, not by the commands'
    // storage (two or three cache misses a run, most of a full screen's matching).
    uint64_t fingerprint = 0;
    int64_t frame = 0;               // the frame it was last used in
    int64_t order = -1;              // its place among the runs of that frame
    bool over = false;               // it lay in the over-pages layer then
    int32_t box[4] = {0, 0, -1, -1}; // tiles its items cover (x0, y0, x1, y1), empty x0 > x1
    int64_t order_now = -1;          // its place in the frame being made
    bool over_now = false;
    base::Array<UI_Cmd> cmds;    // the run's commands as they were
    base::Array<uint64_t> seeds; // each command's part of its items' hashes
    base::Array<UI_Item> items;  // cmd counted from the run's first command, first from the
                                 // command's first vertex, first_edge from the run's edges
    base::Array<UI_Edge> edges;
    // By tile of the box (row by row from its top left), the items on it lie in
    // items[tile_from[i]] .. items[tile_to[i] - 1]: a frame that changes a cell beside a run of
    // a whole row or screen looks at the items of its tiles only. Empty when it could not be
    // had (every item is looked at then).
    base::Array<uint32_t> tile_from, tile_to;
    // The run's vertices, command j's from vert_from[j] in the array of its kind: a frame that
    // appends the run bare (UI_Kept::bare) is drawn from them. vert_from is empty when they
    // could not be had.
    base::Array<UI_Vertex> verts;
    base::Array<UI_Glyph_Vertex> glyph_verts;
    base::Array<UI_Image_Vertex> image_verts;
    base::Array<uint32_t> vert_from;
};
// The outlines of one frame's one-colour items, by item hash.
struct Outline_Entry {
    uint64_t hash;
    int32_t triangles;
    uint32_t first_edge, edge_count; // in edges
};
struct Outline_Memo {
    base::Array<Outline_Entry> entries;
    base::Array<UI_Edge> edges;
    base::Array<int32_t> slots; // open addressing over entries, -1 empty; made at the frame's end
};
// A kept run this frame takes unchanged: its items are placed into the frame's list only where
// they lie on tiles that may have changed.
struct Kept_Use {
    int64_t run;       // in Kept_Items::runs
    int64_t first_cmd; // of the run in this frame's list
    int64_t at;        // the number of made items before it
    bool bare = false; // its vertices are the run's, not in the frame's lists
};
// This frame's kept runs in order: taken (made_from < 0) or made, with the made items' range.
struct Kept_Step {
    int64_t run;
    int64_t made_from = -1, made_to = -1; // made_to < 0: its items could not be kept
    bool made = false;
};
struct Item_Range {
    int64_t from, to;
};
struct Kept_Items {
    base::Array<Kept_Run> runs;
    int64_t frame = 0;
    int64_t width = 0, height = 0; // the frame's size the items were made for
    // Tiles that only kept runs cover, in the same order as in the last frame, look as they
    // did, so a frame whose kept runs came in that order hashes and lists only the tiles that
    // made items cover now or covered in the last frame, and those of runs that went.
    base::Array<uint8_t> made_last;     // by tile: made items of the last frame lay on it
    int64_t columns = 0, tile_rows = 0; // of made_last
    uint64_t seed = 0;                  // the last frame's clear colour and text weight
    base::Array<uint8_t> touched;       // by tile, this frame: may have changed
    bool partial = false;               // this frame's list holds only items on touched tiles
    bool missed = false;       // this frame named a bare run it did not hold (it is not drawn)
    base::Array<UI_Item> made; // this frame's made items, before placing
    base::Array<Kept_Use> uses;
    base::Array<uint8_t> made_now;
    base::Array<Kept_Step> steps;
    static constexpr int64_t spare_max = 16;
    base::Array<Kept_Run> spare;               // emptied records of runs that went, storage kept
    base::Array<int64_t> by_order;             // last frame's runs by their place then
    base::Array<uint64_t> fold_then, fold_now; // by tile: a run's items there, old and new
    base::Array<Item_Range> ranges;            // the items of a run's touched rows
    // The frame's outlines and the last frame's (by the frame's count, even and odd): a shape
    // drawn again where it was (a split's buttons, a rounded panel) is not outlined again.
    Outline_Memo outlines[2];
};
void kept_items_free(Kept_Items* k);
// The serials of the runs whose vertices the target's renderer holds after its last frame
// (Render_Target::held_serials), and whether that frame missed a bare run; drawing thread.
void kept_held_publish(Render_Target* t);

// Turns the frame's UI lists into items; returns the first item of the over-pages layer, or -1
// when memory ran out before every item was made (the frame is not drawn then). With `kept`,
// the items of kept runs come from the last frame's where their commands and pages are as
// they were, and are kept for the next frame.
// `seed` is the frame's clear colour and text weight as its tiles' hashes begin. With
// `partial_ok` (the tiles' last hashes describe the pixels shown), kept->partial may come back
// set: then only the items on kept->touched tiles are listed, and every other tile is as the
// last frame drew it.
int64_t ui_items(Renderer& r, Soft_UI& ui, int64_t width, int64_t height,
                 base::Array<UI_Item>& items, const base::Array<Atlas_Entry>& atlases,
                 Kept_Items* kept = nullptr, uint64_t seed = 0, bool partial_ok = false);

void ui_item_draw(Renderer& r, const Soft_UI& ui, const UI_Item& item, const Pixel_Target& target,
                  Soft_Scratch& scratch, const base::Array<Atlas_Entry>& atlases);

// What a dirty tile drawn in bands leaves for its band's put: a fill of the tile first, when
// `filled`, and up to band_parts_max parts of it (x0, y0, x1, y1 within the tile) whose pixels
// are packed in its band one after another from word `at`.
inline constexpr int band_parts_max = 4;
struct Band_Piece {
    int64_t at = 0;
    uint8_t part[band_parts_max][4] = {};
    uint8_t parts = 0;
    bool filled = false;
    uint32_t fill = 0;
};

// What one tile task needs (filled by the frame drawing).
struct Tile_Context {
    Renderer* renderer;
    Soft_Frame* frame;
    const UI_Item* items;
    int64_t item_count;
    int64_t split;
    const uint32_t* tile_items; // item indexes grouped by tile
    const uint32_t* offsets;    // tile count + 1
    int64_t columns;
    const int64_t* dirty;
    uint32_t* pixels; // the frame's target
    // Drawn in bands: by tile row, its band's words (the tiles' pieces are packed in it, see
    // tile_band_out); null for a whole frame in pixels.
    uint32_t* const* row_pixels;
    int64_t width, height;
    // Glyph items of the dirty tiles, their masks found once before the tiles are drawn (a
    // glyph over two tiles is looked up once): the items to place, their placements and the
    // glyph cache's generation they are valid in.
    const uint32_t* to_place;
    int64_t place_count;
    // Each item's place in to_place plus one (0: not to be placed). The placements are kept
    // in to_place's order, so that the tasks of placing write apart from each other (kept by
    // item, neighbouring glyphs of one row fell to different threads and shared cache lines).
    const uint32_t* place_slot; // null: nothing placed
    Glyph_Placed* placed;
    int64_t generation;
    int64_t dirty_count;
    int64_t tiles_per_task; // consecutive dirty tiles one task draws
    // The tiles go out past the caches (a frame of many tiles, which they would not hold);
    // else with plain stores, which leave a few tiles in the shared cache for the reader.
    bool stream_out = true;
    // Drawn in bands: by tile, what it leaves for its band's put, and by tile row, the words of
    // its band taken so far; with band_fills, tiles of few pixels unlike the background are
    // shown as fills and the pieces that differ.
    Band_Piece* pieces = nullptr;
    std::atomic<int64_t>* band_used = nullptr;
    bool band_fills = false;
};

// Leaves the tile's pixels (w x h at ox, oy of the frame; px, tile_size words a row) for its
// band (soft_frame.cpp).
void tile_band_out(const Tile_Context& c, int64_t t, int64_t ox, int64_t oy, int64_t w, int64_t h,
                   const uint32_t* px);
// Frames of fewer dirty tiles than this (a megabyte of pixels) copy them out with plain stores:
// an echo's tile or two streamed out waited on memory (nearly all of the copy's time) and was
// then read from memory by the display server.
inline constexpr int64_t stream_out_tiles = 64;
inline constexpr int64_t place_chunk = 64;
// One task of placing: items index * place_chunk on of to_place.
void soft_glyphs_place(void* context, int64_t index);
inline constexpr int64_t tile_size = 64;
static_assert(tile_size * tile_size == scratch_tile_pixels);
// One task of drawing: tiles index * tiles_per_task on of the dirty ones.
void soft_tile_draw(void* context, int64_t index);
// Tiles per task for `dirty` tiles on `workers` threads: several where there are many to share,
// so that a full frame takes the cache's shared lock and the thread's scratch a quarter as
// often (a lock and an unlock a tile were 3% of a full frame), one where few tiles changed.
int64_t soft_tiles_per_task(int64_t dirty, int64_t workers);

// The axis-aligned rectangle [lo, hi) with exact fractional edges, inside clip, under the clip
// mask when it has data.
void rect_composite(const Pixel_Target& target, Pixel_Rect clip, uint8_t blend,
                    const Clip_Mask& mask, Vec2 lo, Vec2 hi, Color4 colour);
// count premultiplied pixels of src over dst.
void row_over(uint32_t* dst, const uint32_t* src, int64_t count);

} // namespace render
