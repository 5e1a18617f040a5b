// The page tile cache: placing a frame's pages, finding the tiles under the dirty screen tiles
// (only missing ones are drawn, in parallel, before the screen tiles), drawing one tile,
// laying tiles into a screen tile, and eviction of the least recently used tiles beyond the
// budget. Everything but the drawing of a tile runs on the drawing thread.
#include "render/soft/page_tiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "render/soft/renderer.h"
#include "render/soft/soft_ui.h"

namespace render {

namespace {

// Atomic because tiles are drawn on several threads at once; the first serial given is 1.
std::atomic<uint64_t> g_tile_serials{0};

uint64_t float_word(float v) {
    if (v == 0) return 0; // -0 is 0, as the keys compare
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

// Floor and ceiling kept within the pixel limits (NaN gives the low limit).
int64_t floor_pixels(double v) {
    // The bounds come before the cast, because converting a double outside the range of int64_t is
    // undefined.
    if (!(v > (double)-pixel_limit)) return -pixel_limit;
    if (v >= (double)pixel_limit) return pixel_limit;
    return (int64_t)std::floor(v);
}
int64_t ceil_pixels(double v) {
    if (!(v > (double)-pixel_limit)) return -pixel_limit;
    if (v >= (double)pixel_limit) return pixel_limit;
    return (int64_t)std::ceil(v);
}

// The paper's six points mapped by the linear part and translation given.
void paper_box(const Page_GPU& page, const double m[6], double lo[2], double hi[2]) {
    const Vec2* p = page.geometry.points.data + page.geometry.paper;
    lo[0] = lo[1] = INFINITY, hi[0] = hi[1] = -INFINITY;
    for (int i = 0; i < 6; ++i) {
        const double x = m[0] * p[i].x + m[2] * p[i].y + m[4];
        const double y = m[1] * p[i].x + m[3] * p[i].y + m[5];
        lo[0] = std::fmin(lo[0], x), lo[1] = std::fmin(lo[1], y);
        hi[0] = std::fmax(hi[0], x), hi[1] = std::fmax(hi[1], y);
    }
}

// Folds in the same fields that operator== compares, so equal keys hash alike; a field added to
// one has to be added to the other. Column and row share a word: column 2, row 3 gives
// 0x200000003.
uint64_t key_fold(uint64_t h, const Tile_Key& k) {
    h = hash_fold(h, k.page_id);
    for (float v : k.linear) h = hash_fold(h, float_word(v));
    h = hash_fold(h, k.params);
    h = hash_fold(h, k.mode);
    return hash_fold(h, (uint64_t)k.column << 32 | k.row);
}

// The view's theme and drawing options, as its tiles' key holds them.
uint64_t view_params(const Page_View& v) {
    const Page_Theme& t = v.theme;
    uint64_t h = ((uint64_t)t.mode ^ 0x51) * 0x9E3779B97F4A7C15ull;
    for (float c : t.paper) h = hash_fold(h, float_word(c));
    for (float c : t.ink) h = hash_fold(h, float_word(c));
    h = hash_fold(h, float_word(t.weight));
    h = hash_fold(h, v.photo ? 1 : 0);
    h = hash_fold(h, v.crisp ? 1 : 0);
    return hash_fold(h, 0x24);
}

// No slots means nothing to show, which is also how a page whose slots could not be allocated is
// left out of the frame.
bool has_pixels(const Frame_Page& e) {
    return e.visible[0] < e.visible[2] && e.visible[1] < e.visible[3] && e.slots.len > 0;
}

// Slots run row by row over the visible tiles only. With tile_columns 2, 5 and tile_rows 1, 3,
// column 3 of row 2 is slot (2 - 1) * 3 + (3 - 2) = 4. The caller must keep to those ranges, the
// ends excluded: nothing is checked here.
Page_Tile* slot_at(const Frame_Page& e, int64_t column, int64_t row) {
    const int64_t columns = e.tile_columns[1] - e.tile_columns[0];
    return e.slots[(row - e.tile_rows[0]) * columns + (column - e.tile_columns[0])];
}

// The page tiles under a frame rectangle r that lies inside e's visible part (inclusive).
void tile_span(const Frame_Page& e, Pixel_Rect r, int64_t& c0, int64_t& c1, int64_t& r0,
               int64_t& r1) {
    // x1 and y1 are exclusive, hence the - 1: a rectangle that ends right on a tile's edge does
    // not reach the next tile. r never starts before the origin, so the division rounds down.
    c0 = std::max((r.x0 - e.origin[0]) / page_tile_size, e.tile_columns[0]);
    c1 = std::min((r.x1 - 1 - e.origin[0]) / page_tile_size, e.tile_columns[1] - 1);
    r0 = std::max((r.y0 - e.origin[1]) / page_tile_size, e.tile_rows[0]);
    r1 = std::min((r.y1 - 1 - e.origin[1]) / page_tile_size, e.tile_rows[1] - 1);
}

Pixel_Rect visible_rect(const Frame_Page& e) {
    return {e.visible[0], e.visible[1], e.visible[2], e.visible[3]};
}

// A tile's pixel buffer: one a dropped tile left, else a new one.
bool tile_buffer(Page_Cache& c, Tile_Buffer& out) {
    if (!c.free_buffers.empty()) {
        out = c.free_buffers[--c.free_buffers.len];
        return true;
    }
    auto* px = static_cast<uint32_t*>(std::aligned_alloc(64, page_tile_bytes));
    if (!px) return false;
    out = Tile_Buffer{px, page_tile_pixels};
    return true;
}

// The caller erases the map entry. bytes_in_use counts tiles, so a buffer kept for reuse no longer
// weighs on the budget; it is freed when the spare list is full or cannot grow.
void tile_drop(Page_Cache& c, Page_Tile* t) {
    const Tile_Buffer b{t->pixels, t->capacity};
    if (c.free_buffers.len >= page_free_buffers_max || !base::array_push(c.free_buffers, b))
        std::free(t->pixels);
    c.bytes_in_use -= page_tile_bytes;
    delete t;
}

} // namespace

bool operator==(const Tile_Key& a, const Tile_Key& b) {
    return a.page_id == b.page_id && a.linear[0] == b.linear[0] && a.linear[1] == b.linear[1] &&
           a.linear[2] == b.linear[2] && a.linear[3] == b.linear[3] && a.params == b.params &&
           a.mode == b.mode && a.column == b.column && a.row == b.row;
}

size_t Tile_Key_Hash::operator()(const Tile_Key& k) const { return (size_t)key_fold(0, k); }

Page_Cache* page_cache_new() { return new (std::nothrow) Page_Cache; }

void page_cache_destroy(Page_Cache* c) {
    if (!c) return;
    for (auto& [key, tile] : c->tiles) {
        std::free(tile->pixels);
        delete tile;
    }
    for (const Tile_Buffer& b : c->free_buffers) std::free(b.pixels);
    base::array_free(c->free_buffers);
    base::array_free(c->jobs);
    base::array_free(c->seen);
    delete c;
}

bool soft_frame_page(Soft_Frame* f, const Page_GPU* page, const Page_View& view) {
    if (!f->pages) f->pages = new (std::nothrow) Frame_Pages;
    if (!f->pages) return false;
    Frame_Page e;
    e.page = page;
    e.view = view;
    e.slots.alloc = f->allocator;
    return base::array_push(f->pages->list, e);
}

// The slots only point at tiles the cache owns, so the tiles stay. With keep, the list's memory is
// left for the next frame's pages.
void frame_pages_free(Soft_Frame& f, bool keep) {
    if (!f.pages) return;
    for (Frame_Page& e : f.pages->list) base::array_free(e.slots);
    f.pages->list.len = 0;
    if (keep) return;
    base::array_free(f.pages->list);
    delete f.pages;
    f.pages = nullptr;
}

void page_cache_frame(Page_Cache& c, int64_t width, int64_t height) {
    ++c.frame_counter;
    // Sixteen bytes a screen pixel, or four screens of 4-byte pixels: 1920 by 1080 gives 33177600
    // bytes before the clamp.
    c.budget = std::clamp(width * height * 16, page_budget_min, page_budget_max);
}

// Two passes: the first places each page and sizes its slots, the second picks the pages to draw
// coarse, for which it compares the keys of all of them.
void pages_place(Page_Cache& c, Soft_Frame& f, int64_t width, int64_t height) {
    if (!f.pages) return;
    base::Array<Frame_Page>& pages = f.pages->list;
    for (Frame_Page& e : pages) {
        e.slots.len = 0;
        e.coarse = 0;
        e.hash = 0;
        std::fill(e.visible, e.visible + 4, 0);
        e.tile_columns[0] = e.tile_columns[1] = e.tile_rows[0] = e.tile_rows[1] = 0;
        const Page_GPU* page = e.page;
        if (!page || !page->soft || page->soft_off) continue; // nothing of it is drawn
        const Page_View& v = e.view;
        const double* m = v.transform;
        double lo[2], hi[2];
        paper_box(*page, m, lo, hi);
        // The page's raster starts on a whole frame pixel: with lo 10.3 and hi 210.6 the origin is
        // 10 and the width ceil(200.6) = 201. A page squeezed flat still gets one pixel.
        e.origin[0] = floor_pixels(lo[0]), e.origin[1] = floor_pixels(lo[1]);
        e.pixel_width = std::max<int64_t>(ceil_pixels(hi[0] - (double)e.origin[0]), 1);
        e.pixel_height = std::max<int64_t>(ceil_pixels(hi[1] - (double)e.origin[1]), 1);
        std::copy(m, m + 4, e.scale);
        e.offset[0] = m[4] - (double)e.origin[0], e.offset[1] = m[5] - (double)e.origin[1];
        // The visible part, in frame pixels.
        int64_t range[2][2];
        const int64_t frame_size[2] = {width, height},
                      pixel_size[2] = {e.pixel_width, e.pixel_height};
        for (int axis = 0; axis < 2; ++axis) {
            int64_t lo_px, hi_px;
            view_visible(v.visible_min[axis], v.visible_max[axis], v.size[axis], lo_px, hi_px);
            // Cut to the view's visible part, the frame and the page. The range may come out empty
            // or inverted; the tile ranges then stay 0 and no slots are made.
            range[axis][0] = std::max({lo_px, e.origin[axis], int64_t(0)});
            range[axis][1] = std::min({hi_px, frame_size[axis], e.origin[axis] + pixel_size[axis]});
        }
        e.visible[0] = range[0][0], e.visible[1] = range[1][0];
        e.visible[2] = range[0][1], e.visible[3] = range[1][1];
        Tile_Key& k = e.key;
        // The key takes the linear part but not the translation, so a page that is only moved goes
        // on finding its tiles. Where it stands goes into e.hash, through the visible part and the
        // origin.
        k = Tile_Key{};
        k.page_id = page->soft->id;
        for (int i = 0; i < 4; ++i) k.linear[i] = (float)m[i];
        k.params = view_params(v);
        k.mode =
            (v.no_paper ? tile_mode_no_paper : 0) | (v.text_estimate ? tile_mode_text_estimate : 0);
        uint64_t h = 0;
        for (int64_t q : e.visible) h = hash_fold(h, (uint64_t)q);
        h = key_fold(h, k);
        h = hash_fold(h, (uint64_t)e.origin[0]);
        e.hash = hash_fold(h, (uint64_t)e.origin[1]);
        if (e.visible[0] < e.visible[2] && e.visible[1] < e.visible[3]) {
            e.tile_columns[0] = (e.visible[0] - e.origin[0]) / page_tile_size;
            // The end is one past the last visible pixel's tile: page_tile_size + 1 visible pixels
            // from the origin give page_tile_size / page_tile_size + 1 = 2 columns.
            e.tile_columns[1] = (e.visible[2] - e.origin[0] - 1) / page_tile_size + 1;
            e.tile_rows[0] = (e.visible[1] - e.origin[1]) / page_tile_size;
            e.tile_rows[1] = (e.visible[3] - e.origin[1] - 1) / page_tile_size + 1;
            const int64_t n =
                (e.tile_columns[1] - e.tile_columns[0]) * (e.tile_rows[1] - e.tile_rows[0]);
            if (!base::array_resize(e.slots, n)) e.slots.len = 0; // not looked up this frame
        }
    }
    // Coarse drawing: a page whose view differs from its view in the last frame of the target.
    // Two views of one page in one frame say nothing of a change: that page is left alone.
    c.seen.len = 0;
    if (!base::array_resize(c.seen, pages.len)) return;
    for (int64_t i = 0; i < pages.len; ++i) {
        const Page_GPU* page = pages[i].page;
        // The target is mixed in so that a page shown in two targets has a remembered view for
        // each. 0 marks an entry the loop below passes over.
        c.seen[i] = page && page->soft
                        ? hash_fold(0, page->soft->identity ^ (uint64_t)(uintptr_t)f.target)
                        : 0;
    }
    for (int64_t i = 0; i < pages.len; ++i) {
        Frame_Page& e = pages[i];
        if (!c.seen[i]) continue;
        bool split = false;
        for (int64_t j = 0; j < pages.len && !split; ++j)
            split = j != i && c.seen[j] == c.seen[i] && !(pages[j].key == e.key);
        if (split) continue;
        // A page met for the first time only has its view recorded and is not coarse. The key
        // holds page_id, so a new preparation under the same identity counts as a change as well.
        auto [at, made] = c.page_views.try_emplace(c.seen[i], e.key);
        if (made) continue;
        if (!(at->second == e.key)) {
            // Stored before the coarse bit is set: if the view stays the same, the next frame
            // compares equal and looks for tiles under the plain key. The bit keeps coarse tiles
            // apart from full ones in the cache.
            at->second = e.key;
            e.coarse = 1;
            e.key.mode |= tile_mode_coarse;
            e.hash = hash_fold(e.hash, 0x9E7);
        }
    }
}

void page_tiles_find(Page_Cache& c, Soft_Frame& f, const int64_t* dirty, int64_t count,
                     int64_t columns, int64_t screen_tile) {
    c.jobs.len = 0;
    if (!f.pages) return;
    for (Frame_Page& e : f.pages->list) {
        if (!has_pixels(e)) continue;
        const Pixel_Rect vis = visible_rect(e);
        for (int64_t d = 0; d < count; ++d) {
            // Screen tiles are numbered row by row: with 10 columns of 64-pixel tiles, 23 is
            // column 3 of row 2, at 192, 128.
            const int64_t tx = dirty[d] % columns * screen_tile,
                          ty = dirty[d] / columns * screen_tile;
            const Pixel_Rect in =
                rect_intersect(vis, Pixel_Rect{tx, ty, std::min(tx + screen_tile, f.width),
                                               std::min(ty + screen_tile, f.height)});
            if (rect_empty(in)) continue;
            int64_t c0, c1, r0, r1;
            tile_span(e, in, c0, c1, r0, r1);
            const int64_t span = e.tile_columns[1] - e.tile_columns[0];
            for (int64_t row = r0; row <= r1; ++row)
                for (int64_t col = c0; col <= c1; ++col) {
                    Page_Tile*& slot =
                        e.slots[(row - e.tile_rows[0]) * span + (col - e.tile_columns[0])];
                    // Several dirty screen tiles may lie over one page tile; a filled slot was
                    // looked up for an earlier one.
                    if (slot) continue;
                    Tile_Key key = e.key;
                    key.column = (uint32_t)col, key.row = (uint32_t)row;
                    Page_Tile* tile;
                    // The tile found may have been added moments ago for another entry with the
                    // same key. It is not ready yet, but its job is already listed.
                    if (auto at = c.tiles.find(key); at != c.tiles.end()) {
                        tile = at->second;
                    } else {
                        Tile_Buffer b;
                        // The slot stays null and composing passes over it. Nothing went into the
                        // map, so a later lookup tries again.
                        if (!tile_buffer(c, b)) continue;
                        tile = new (std::nothrow) Page_Tile;
                        // The job is listed with the tile: a tile in the map is always drawn.
                        if (!tile || !base::array_reserve(c.jobs, c.jobs.len + 1) ||
                            !c.tiles.emplace(key, tile).second) {
                            delete tile;
                            std::free(b.pixels);
                            continue;
                        }
                        tile->pixels = b.pixels, tile->capacity = b.capacity;
                        // The last column and row hold only what is left of the page: 2 *
                        // page_tile_size + 10 pixels make column 2 ten pixels wide.
                        tile->width =
                            std::min(e.pixel_width - col * page_tile_size, page_tile_size);
                        tile->height =
                            std::min(e.pixel_height - row * page_tile_size, page_tile_size);
                        c.bytes_in_use += page_tile_bytes;
                        // The job points into the frame's page list, which must neither grow nor
                        // be freed until the jobs are drawn.
                        c.jobs.data[c.jobs.len++] = Page_Job{tile, &e, col, row}; // reserved
                    }
                    // The stamp also keeps page_cache_evict from dropping the tile during this
                    // frame.
                    tile->last_used = c.frame_counter;
                    slot = tile;
                }
        }
    }
}

// May run for several indices at once: each job writes its own tile, and the cache, the frame and
// its entries are only read.
void page_tile_draw(void* data, int64_t index) {
    const auto& w = *static_cast<const Page_Draw_Work*>(data);
    const Page_Job& job = w.cache->jobs[index];
    Page_Tile& tile = *job.tile;
    const Frame_Page& e = *job.entry;
    const int64_t ox = job.column * page_tile_size, oy = job.row * page_tile_size;
    const int64_t tw = tile.width, th = tile.height;
    const Pixel_Target target{tile.pixels, page_tile_size, ox, oy, tw, th};
    Page_View view = e.view;
    // The view is moved to the page's own raster and made visible as a whole. The tile thus gets
    // its full content whatever part the frame shows, and can be laid down again after the page
    // has moved.
    std::copy(e.scale, e.scale + 4, view.transform);
    view.transform[4] = e.offset[0], view.transform[5] = e.offset[1];
    view.size[0] = view.visible_max[0] = (float)e.pixel_width;
    view.size[1] = view.visible_max[1] = (float)e.pixel_height;
    view.visible_min[0] = view.visible_min[1] = 0;
    view.coarse = e.coarse != 0;
    // A tile inside the paper of a page kept upright is painted whole by the paper: not cleared.
    bool covered = false;
    const double a = e.scale[0], b = e.scale[1];
    if (!view.no_paper && (std::fabs(a) <= 1e-9 || std::fabs(b) <= 1e-9)) {
        double lo[2], hi[2];
        paper_box(*e.page, view.transform, lo, hi);
        covered = (double)ox >= lo[0] && (double)oy >= lo[1] && (double)(ox + tw) <= hi[0] &&
                  (double)(oy + th) <= hi[1];
    }
    if (!covered)
        for (int64_t y = 0; y < th; ++y)
            std::memset(tile.pixels + y * page_tile_size, 0, (size_t)tw * 4);
    soft_page_draw(*w.renderer, e.page, view, target, w.frame->atlases.data, w.frame->atlases.len);
    bool opaque = covered;
    if (!opaque) {
        opaque = true;
        // Alpha is the top byte, so a pixel below 0xFF000000 is not fully opaque: 0xFEFFFFFF
        // fails, 0xFF000000 passes. One such pixel settles it for the tile.
        for (int64_t y = 0; y < th && opaque; ++y) {
            const uint32_t* row = tile.pixels + y * page_tile_size;
            for (int64_t x = 0; x < tw; ++x)
                if (row[x] < 0xFF000000u) {
                    opaque = false;
                    break;
                }
        }
    }
    tile.opaque = opaque;
    tile.serial = ++g_tile_serials;
    tile.ready = true;
}

// Later pages lie over earlier ones, so the last page that hides s completely wins and composing
// can start from it. One missing, unfinished or not opaque tile under s rules a page out.
// page_tiles_compose takes the -1 for none as 0.
int64_t page_cover(const Soft_Frame& f, Pixel_Rect s) {
    if (!f.pages) return -1;
    int64_t cover = -1;
    for (int64_t i = 0; i < f.pages->list.len; ++i) {
        const Frame_Page& e = f.pages->list[i];
        if (!has_pixels(e) || s.x0 < e.visible[0] || s.y0 < e.visible[1] || s.x1 > e.visible[2] ||
            s.y1 > e.visible[3])
            continue;
        int64_t c0, c1, r0, r1;
        tile_span(e, s, c0, c1, r0, r1);
        bool all = true;
        for (int64_t row = r0; row <= r1 && all; ++row)
            for (int64_t col = c0; col <= c1 && all; ++col) {
                const Page_Tile* t = slot_at(e, col, row);
                all = t && t->ready && t->opaque;
            }
        if (all) cover = i;
    }
    return cover;
}

void page_tiles_compose(const Soft_Frame& f, int64_t first, const Pixel_Target& target) {
    if (!f.pages) return;
    const Pixel_Rect whole = target_rect(target);
    for (int64_t i = std::max<int64_t>(first, 0); i < f.pages->list.len; ++i) {
        const Frame_Page& e = f.pages->list[i];
        if (!has_pixels(e)) continue;
        const Pixel_Rect in = rect_intersect(visible_rect(e), whole);
        if (rect_empty(in)) continue;
        int64_t c0, c1, r0, r1;
        tile_span(e, in, c0, c1, r0, r1);
        for (int64_t row = r0; row <= r1; ++row)
            for (int64_t col = c0; col <= c1; ++col) {
                const Page_Tile* t = slot_at(e, col, row);
                if (!t || !t->ready) continue;
                const int64_t x = e.origin[0] + col * page_tile_size;
                const int64_t y = e.origin[1] + row * page_tile_size;
                // The tile's own width and height bound the copy, since a tile at the page's edge
                // fills only part of its buffer.
                const Pixel_Rect part =
                    rect_intersect(in, Pixel_Rect{x, y, x + t->width, y + t->height});
                if (rect_empty(part)) continue;
                const int64_t n = part.x1 - part.x0;
                for (int64_t py = part.y0; py < part.y1; ++py) {
                    const uint32_t* src = t->pixels + (py - y) * page_tile_size + (part.x0 - x);
                    uint32_t* dst = target_at(target, part.x0, py);
                    // Opaque tiles replace what is there, which saves the blend; the others are
                    // laid over the pages already in the target.
                    if (t->opaque) std::memcpy(dst, src, (size_t)n * 4);
                    else row_over(dst, src, n);
                }
            }
    }
}

void page_cache_evict(Page_Cache& c) {
    // With the views forgotten, each page counts as met for the first time in its next frame, so
    // none is coarse in it.
    if ((int64_t)c.page_views.size() > page_views_max) c.page_views.clear();
    if (c.bytes_in_use <= c.budget) return;
    // Tiles of the current frame are never dropped.
    struct Old {
        int64_t last_used;
        Tile_Key key;
    };
    base::Array<Old> old;
    // Without memory for the list nothing is dropped, and the cache stays over its budget until a
    // later call.
    if (!base::array_reserve(old, (int64_t)c.tiles.size())) return;
    // The keys are copied out first, because erasing from the map inside this loop would
    // invalidate its iterator.
    for (const auto& [key, tile] : c.tiles)
        if (tile->last_used != c.frame_counter) old.data[old.len++] = Old{tile->last_used, key};
    std::sort(old.begin(), old.end(),
              [](const Old& a, const Old& b) { return a.last_used < b.last_used; });
    for (const Old& o : old) {
        // Going down to three quarters leaves room, so that the next few new tiles do not set off
        // another round: a budget of 40 million bytes is cut to 30 million or less.
        if (c.bytes_in_use <= c.budget * 3 / 4) break;
        auto at = c.tiles.find(o.key);
        if (at == c.tiles.end()) continue;
        // The entry is erased after the drop, which still needs the tile pointer it holds.
        tile_drop(c, at->second);
        c.tiles.erase(at);
    }
    base::array_free(old);
}

} // namespace render
