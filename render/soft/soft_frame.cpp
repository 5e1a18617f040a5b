// Frame drawing on the drawing thread: the frame's items sorted into 64 x 64 tiles, a hash per
// tile (its items under and over the document pages, the pages' keys between), only the tiles
// whose hash changed drawn (on the raster pool, after the page tiles they need) and presented,
// with damage rectangles merged along rows and down columns. When the list's kept runs came as in
// the last frame, only the tiles that made items or gone runs touch are listed and hashed.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/clock.h"
#include "kivopdf/present/present.h"
#include "render/soft/page_tiles.h"
#include "render/soft/soft_internal.h"
#include "render/soft/soft_ui.h"

namespace render {

// An item's tiles: columns x0 .. x1 and rows y0 .. y1, inclusive.
struct Tile_Span {
    int32_t x0, y0, x1, y1;
};

struct Frame_Work {
    base::Array<UI_Item> items;
    base::Array<Tile_Span> spans; // by item
    base::Array<uint32_t> offsets;
    base::Array<uint32_t> tile_items;
    base::Array<uint32_t> fill_at; // each dirty tile's next place in tile_items while filling
    base::Array<int64_t> dirty;
    base::Array<uint8_t> dirty_map;
    base::Array<present::Rect> damage;
    base::Array<uint32_t> to_place;
    base::Array<uint32_t> place_slot;
    base::Array<Glyph_Placed> placed;
    base::Array<uint64_t> hashes;      // this frame's tile hashes
    base::Array<uint32_t*> row_pixels; // by tile row, its band's pixels (drawn in bands)
    // Drawn in bands: by tile, what it leaves for the put; by tile row, the band's words taken;
    // a band's pieces to put.
    base::Array<Band_Piece> pieces;
    std::unique_ptr<std::atomic<int64_t>[]> band_used;
    int64_t band_used_rows = 0;
    base::Array<present::Piece> puts;
};

Frame_Work* frame_work_new() { return new (std::nothrow) Frame_Work; }

void frame_work_free(Frame_Work* w) {
    if (!w) return;
    base::array_free(w->items);
    base::array_free(w->spans);
    base::array_free(w->offsets);
    base::array_free(w->tile_items);
    base::array_free(w->fill_at);
    base::array_free(w->dirty);
    base::array_free(w->dirty_map);
    base::array_free(w->damage);
    base::array_free(w->to_place);
    base::array_free(w->place_slot);
    base::array_free(w->placed);
    base::array_free(w->hashes);
    base::array_free(w->row_pixels);
    base::array_free(w->pieces);
    base::array_free(w->puts);
    delete w;
}

uint32_t soft_clear_word(UI_Color c) {
    auto premul = [&](float v) { return v * c.a; };
    return pack_pixel(Color4{premul(c.r), premul(c.g), premul(c.b), c.a});
}

template <class T>
static bool copy_array(base::Array<T>& to, const base::Array<T>& from) {
    return base::array_append(to, from.data, from.len);
}

Soft_Frame* soft_frame_make(Renderer& r, Render_Target* target, const UI_Batch& b, int64_t width,
                            int64_t height, uint32_t clear) {
    base::Allocator a = r.cpu ? r.cpu->allocator : base::Allocator{};
    auto* f = new (std::nothrow) Soft_Frame;
    if (!f) return nullptr;
    f->allocator = a;
    f->target = target;
    f->width = width;
    f->height = height;
    f->clear = clear;
    Soft_UI& ui = f->ui;
    ui.verts.alloc = ui.glyph_verts.alloc = ui.image_verts.alloc = a;
    ui.cmds.alloc = ui.blocks.alloc = ui.scene_data.alloc = ui.edges.alloc = ui.kept.alloc = a;
    f->jobs.alloc = a;
    f->atlases.alloc = a;
    bool ok = copy_array(ui.verts, b.verts) && copy_array(ui.glyph_verts, b.glyph_verts) &&
              copy_array(ui.image_verts, b.image_verts) && copy_array(ui.cmds, b.cmds) &&
              copy_array(ui.blocks, b.blocks) && copy_array(ui.scene_data, b.scene_data) &&
              copy_array(ui.kept, b.kept);
    if (!ok) {
        soft_frame_free(f);
        return nullptr;
    }
    ui.over_start = std::clamp<int64_t>(b.split, 0, b.cmds.len);
    ui.glyph_weight = b.weight;
    return f;
}

static bool same_allocator(const base::Allocator& a, const base::Allocator& b) {
    return a.resize == b.resize && a.state == b.state;
}

static void ui_lists_free(Soft_UI& ui) {
    base::array_free(ui.verts);
    base::array_free(ui.glyph_verts);
    base::array_free(ui.image_verts);
    base::array_free(ui.cmds);
    base::array_free(ui.blocks);
    base::array_free(ui.scene_data);
    base::array_free(ui.edges);
    base::array_free(ui.kept);
}

// The runs of this frame that the renderer held after its last one go into the batch for its
// next frame: it will hold them once it has drawn this one, which names them (unless frames
// are drawn by another back end, which keeps no runs, or the last frame missed a bare run).
// False when this frame names a bare run the renderer does not hold (a new target, a frame
// that could not be drawn): it could not be drawn, and the batch is drawn again whole.
static bool held_for_next(Soft_Renderer* s, Render_Target* target, UI_Batch& b) {
    b.held_hint = 0;
    const bool missed = target && target->held_missed.exchange(false);
    if (s->backend || !target) {
        b.held.len = 0;
        for (const UI_Kept& k : b.kept)
            if (k.bare) return false;
        return true;
    }
    std::lock_guard hold(target->held_lock);
    const base::Array<uint64_t>& have = target->held_serials;
    const int64_t n = have.len;
    int64_t hint = 0, held = 0;
    bool room = !missed && base::array_reserve(b.held, b.kept.len);
    for (const UI_Kept& k : b.kept) {
        bool found = false;
        if (room || k.bare)
            for (int64_t i = 0, j = hint; i < n; ++i, ++j) {
                if (j == n) j = 0;
                if (have.data[j] != k.serial) continue;
                found = true;
                hint = j + 1;
                break;
            }
        if (k.bare && !found) {
            b.held.len = 0;
            return false;
        }
        if (found && room) b.held.data[held++] = k.serial; // reserved above
    }
    b.held.len = held;
    return true;
}

Soft_Frame* soft_frame_take(Renderer& r, Render_Target* target, UI_Batch& b, int64_t width,
                            int64_t height, uint32_t clear) {
    Soft_Renderer* s = r.cpu;
    base::Allocator a = s ? s->allocator : base::Allocator{};
    // Moving is only safe for lists whose storage the renderer may free and keep.
    if (!s || !same_allocator(b.verts.alloc, a) || !same_allocator(b.glyph_verts.alloc, a) ||
        !same_allocator(b.image_verts.alloc, a) || !same_allocator(b.cmds.alloc, a) ||
        !same_allocator(b.blocks.alloc, a) || !same_allocator(b.scene_data.alloc, a))
        return soft_frame_make(r, target, b, width, height, clear);
    // A bare run's commands have no vertices in the list: without its mark they would be drawn
    // from nothing, so a frame whose runs cannot be had is not taken.
    bool bare = false;
    for (const UI_Kept& k : b.kept) bare |= k.bare;
    if (!held_for_next(s, target, b)) return nullptr;
    Soft_UI spare;
    spare.verts.alloc = spare.glyph_verts.alloc = spare.image_verts.alloc = a;
    spare.cmds.alloc = spare.blocks.alloc = spare.scene_data.alloc = spare.edges.alloc = a;
    spare.kept.alloc = a;
    {
        std::lock_guard hold(s->spare_lock);
        if (s->spare_count > 0) spare = s->spares[--s->spare_count];
    }
    // The few runs are copied (the batch keeps its storage for them); a run that cannot be
    // had is only made again.
    if (!copy_array(spare.kept, b.kept)) {
        spare.kept.len = 0;
        if (bare) {
            std::lock_guard hold(s->spare_lock);
            if (s->spare_count < Soft_Renderer::spare_max) s->spares[s->spare_count++] = spare;
            else ui_lists_free(spare);
            return nullptr;
        }
    }
    Soft_Frame* f = nullptr;
    {
        std::lock_guard hold(s->spare_lock);
        if (s->frame_spare_count > 0) f = s->frame_spares[--s->frame_spare_count];
    }
    if (!f) f = new (std::nothrow) Soft_Frame;
    if (!f) {
        std::lock_guard hold(s->spare_lock);
        if (s->spare_count < Soft_Renderer::spare_max) s->spares[s->spare_count++] = spare;
        else ui_lists_free(spare);
        return nullptr;
    }
    f->allocator = a;
    f->target = target;
    f->width = width;
    f->height = height;
    f->clear = clear;
    f->capture = nullptr;
    f->jobs.alloc = a;
    f->atlases.alloc = a;
    Soft_UI& ui = f->ui;
    ui.verts = b.verts, b.verts = spare.verts;
    ui.glyph_verts = b.glyph_verts, b.glyph_verts = spare.glyph_verts;
    ui.image_verts = b.image_verts, b.image_verts = spare.image_verts;
    ui.cmds = b.cmds, b.cmds = spare.cmds;
    ui.blocks = b.blocks, b.blocks = spare.blocks;
    ui.scene_data = b.scene_data, b.scene_data = spare.scene_data;
    ui.edges = spare.edges;
    ui.kept = spare.kept;
    b.kept.len = 0;
    ui.over_start = std::clamp<int64_t>(b.split, 0, ui.cmds.len);
    ui.glyph_weight = b.weight;
    return f;
}

void soft_frame_free(Soft_Frame* f) {
    if (!f) return;
    ui_lists_free(f->ui);
    frame_pages_free(*f);
    for (Soft_Job& j : f->jobs) soft_job_free(j);
    base::array_free(f->jobs);
    base::array_free(f->atlases);
    delete f;
}

void soft_frame_retire(Renderer& r, Soft_Frame* f) {
    if (!f) return;
    Soft_Renderer* s = r.cpu;
    Soft_UI& ui = f->ui;
    if (s && same_allocator(f->allocator, s->allocator)) {
        std::lock_guard hold(s->spare_lock);
        if (s->spare_count < Soft_Renderer::spare_max) {
            ui.verts.len = ui.glyph_verts.len = ui.image_verts.len = 0;
            ui.cmds.len = ui.blocks.len = ui.scene_data.len = ui.edges.len = ui.kept.len = 0;
            s->spares[s->spare_count++] = ui;
            ui = Soft_UI{};
        }
        if (s->frame_spare_count < Soft_Renderer::spare_max) {
            ui_lists_free(ui); // when the lists' spares were full
            ui = Soft_UI{};
            for (Soft_Job& j : f->jobs) soft_job_free(j);
            f->jobs.len = f->atlases.len = 0;
            frame_pages_free(*f, true);
            f->capture = nullptr;
            f->target = nullptr;
            s->frame_spares[s->frame_spare_count++] = f;
            return;
        }
    }
    soft_frame_free(f);
}

void soft_frame_spares_free(Soft_Renderer* s) {
    std::lock_guard hold(s->spare_lock);
    for (int64_t i = 0; i < s->spare_count; ++i) ui_lists_free(s->spares[i]);
    s->spare_count = 0;
    for (int64_t i = 0; i < s->frame_spare_count; ++i) soft_frame_free(s->frame_spares[i]);
    s->frame_spare_count = 0;
}

// Bands a window's frame is drawn in when its presenter has them, a tile row each: two halves,
// so that one is drawn while the server still reads the other. The client then keeps 4 tile
// rows of pixels instead of the whole window's (2.25 MB for a default window), which the X
// server holds anyway; tiles are drawn whole from their items, so nothing reads the pixels
// of the tiles not drawn.
constexpr int64_t frame_bands = 4, half_bands = frame_bands / 2;
// A stream of frames that change more rows than that (output scrolling the screen) is drawn
// into a whole-frame picture, in one go on the raster pool: band by band it waited for the
// server between halves, two to three times as long under load. The third frame like that in a
// row, each less than stream_ns after the one before, starts using it (the start draws two
// such frames as the settings and fonts come, and makes no picture for them); a frame of fewer
// rows calm_ns after the last one gives it back.
constexpr int64_t stream_ns = 500'000'000, calm_ns = 1'000'000'000, stream_frames = 3;

// Buffers of the target for a w x h frame; false when it has none to draw into.
static bool soft_sys_resize(Render_Target* t, int64_t w, int64_t h) {
    t->draw_pixels = nullptr;
    t->banded = false;
    if (t->is_offscreen) {
        if (w < 1 || h < 1 || !base::array_resize(t->offscreen, w * h)) return false;
        t->draw_pixels = t->offscreen.data;
    } else {
        if (!t->presenter && t->display) {
            t->presenter = present::open(t->wayland ? present::Kind::Wayland : present::Kind::X11,
                                         t->display, t->surface, t->wake);
        }
        if (!t->presenter || !present::resize(t->presenter, w, h, tile_size, frame_bands))
            return false;
        t->draw_pixels = t->presenter->pixels;
        t->banded = t->presenter->band_rows == tile_size && t->presenter->band_count == frame_bands;
        if (!t->draw_pixels && !t->banded) return false;
        if (t->presenter->name != t->present_mode) {
            t->present_mode = t->presenter->name;
            if (t->log) {
                char line[160];
                std::snprintf(line, sizeof line, "present: %s, %lld x %lld",
                              t->present_mode.c_str(), (long long)w, (long long)h);
                t->log(t->log_context, line);
            }
        }
    }
    t->width = w;
    t->height = h;
    base::array_free(t->tile_hashes);
    t->hashes_valid.store(false);
    return true;
}

void soft_pace(Render_Target* t) {
    if (t->presenter) present::pace(t->presenter);
}

static uint64_t seed_hash(uint32_t clear, float weight) {
    uint32_t wbits;
    std::memcpy(&wbits, &weight, 4);
    uint64_t h0 = (uint64_t)clear * 0x9E3779B97F4A7C15ull;
    uint64_t h1 = (h0 ^ (h0 >> 29) ^ wbits) * 0x9E3779B97F4A7C15ull;
    return h1 ^ (h1 >> 29);
}

// Dirty tiles and their items few enough to draw on the drawing thread alone.
constexpr int64_t few_tiles = 4, few_tile_items = 256;

// The damage rectangles of the dirty tiles of tile rows row0 .. row1 - 1 (no other row has
// one): runs along each tile row, extended down when the row above has the same run. Room
// for one a tile is reserved.
static void damage_list(Frame_Work& w, int64_t row0, int64_t row1, int64_t columns, int64_t width,
                        int64_t height) {
    for (int64_t row = row0; row < row1; ++row) {
        for (int64_t c = 0; c < columns;) {
            if (!w.dirty_map[row * columns + c]) {
                ++c;
                continue;
            }
            int64_t c0 = c;
            while (c < columns && w.dirty_map[row * columns + c]) ++c;
            present::Rect rect{c0 * tile_size, row * tile_size, std::min(c * tile_size, width),
                               std::min(row * tile_size + tile_size, height)};
            bool merged = false;
            for (int64_t k = std::max<int64_t>(0, w.damage.len - columns); k < w.damage.len; ++k) {
                present::Rect& above = w.damage[k];
                if (above.x0 == rect.x0 && above.x1 == rect.x1 && above.y1 == rect.y0) {
                    above.y1 = rect.y1;
                    merged = true;
                    break;
                }
            }
            if (!merged) w.damage.data[w.damage.len++] = rect; // at most one per tile
        }
    }
}

// A tile of at most this share of its pixels unlike the background (in their bounding box, or
// in strips of rows alike in where they differ) is filled with the background and only those
// put: a window's border and its corners, a row of text's top.
constexpr int64_t box_share_max = 2; // one half

namespace {

// Where a tile's pixels differ from one background value: their bounding box, and the strips
// of neighbouring rows that differ over the same columns (more than band_parts_max: too many).
struct Unlike {
    int64_t box[4];
    uint8_t strips[band_parts_max + 1][4];
    int strip_count = 0;
    int64_t strips_area = 0;
    bool open = false; // the last row differed, in the last strip
    int64_t box_area() const { return box[2] > box[0] ? (box[2] - box[0]) * (box[3] - box[1]) : 0; }
    // The smaller of the two, strips when they are few enough.
    int64_t area() const {
        const int64_t b = box_area();
        return strip_count <= band_parts_max ? std::min(b, strips_area) : b;
    }
    void row(int64_t y, int64_t a, int64_t b) {
        box[0] = std::min(box[0], a), box[2] = std::max(box[2], b);
        box[1] = std::min(box[1], y), box[3] = y + 1;
        uint8_t* s = strips[std::min(strip_count, band_parts_max) - (strip_count > 0 ? 1 : 0)];
        if (open && strip_count <= band_parts_max && s[0] == a && s[2] == b) {
            s[3] = (uint8_t)(y + 1);
        } else if (++strip_count <= band_parts_max) {
            uint8_t* n = strips[strip_count - 1];
            n[0] = (uint8_t)a, n[1] = (uint8_t)y, n[2] = (uint8_t)b, n[3] = (uint8_t)(y + 1);
        }
        strips_area += b - a;
        open = true;
    }
};

// By row of a tile (at most 64 pixels), a bit for each pixel unlike a value; for three values,
// of which two or all are often the same (the background, at the tile's corner and middle),
// each is compared once.
#if defined(__x86_64__)
const bool rows_avx2 = __builtin_cpu_supports("avx2");

__attribute__((target("avx2"))) inline uint64_t equal_bits_avx2(const uint32_t* at, __m256i a) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return (uint32_t)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(p, a)));
}

__attribute__((target("avx2"))) uint64_t unlike_bits_avx2(const uint32_t* row, int64_t w,
                                                          uint32_t v) {
    const __m256i a = _mm256_set1_epi32((int)v);
    if (w == 64) {
        // A whole tile's row, the usual one: eight compares with their shifts known.
        uint64_t equal = 0;
#pragma GCC unroll 8
        for (int x = 0; x < 64; x += 8) equal |= equal_bits_avx2(row + x, a) << x;
        return ~equal;
    }
    uint64_t equal = 0;
    int64_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        equal |=
            (uint64_t)(uint32_t)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(p, a)))
            << x;
    }
    for (; x < w; ++x) equal |= (uint64_t)(row[x] == v) << x;
    return ~equal & (w >= 64 ? ~0ull : (1ull << w) - 1);
}
#endif

uint64_t unlike_bits(const uint32_t* row, int64_t w, uint32_t v) {
#if defined(__x86_64__)
    if (rows_avx2) return unlike_bits_avx2(row, w, v);
#endif
    uint64_t out = 0;
    for (int64_t x = 0; x < w; ++x) out |= (uint64_t)(row[x] != v) << x;
    return out;
}

void unlike_bits(const uint32_t* row, int64_t w, const uint32_t v[3], uint64_t out[3]) {
    out[0] = unlike_bits(row, w, v[0]);
    out[1] = v[1] == v[0] ? out[0] : unlike_bits(row, w, v[1]);
    out[2] = v[2] == v[0] ? out[0] : v[2] == v[1] ? out[1] : unlike_bits(row, w, v[2]);
}

} // namespace

void tile_band_out(const Tile_Context& c, int64_t t, int64_t ox, int64_t oy, int64_t w, int64_t h,
                   const uint32_t* px) {
    Band_Piece& out = c.pieces[t];
    out = Band_Piece{};
    out.parts = 1;
    out.part[0][2] = (uint8_t)w, out.part[0][3] = (uint8_t)h; // the whole tile
    if (c.band_fills) {
        // One pass: is the tile all one value, and where are the pixels unlike the background,
        // taken to be the frame's clear value or the tile's middle pixel (a panel's colour),
        // whichever leaves the smaller part.
        const uint32_t first = px[0], back[2] = {c.frame->clear, px[h / 2 * tile_size + w / 2]};
        const uint32_t values[3] = {first, back[0], back[1]};
        uint64_t unlike_first = 0;
        Unlike u[2] = {{{w, h, 0, 0}, {}}, {{w, h, 0, 0}, {}}};
        // The middle pixel is mostly the clear value (a split's ground): one record then serves
        // for both, taken over by the other after the walk.
        const int backs = back[0] == back[1] ? 1 : 2;
        for (int64_t y = 0; y < h; ++y) {
            const uint32_t* row = px + y * tile_size;
            // A bit per pixel: where a row differs from the background is its first and last.
            uint64_t bits[3];
            unlike_bits(row, w, values, bits);
            unlike_first |= bits[0];
            for (int k = 0; k < backs; ++k) {
                const uint64_t m = bits[k + 1];
                if (!m) {
                    u[k].open = false;
                    continue;
                }
                u[k].row(y, __builtin_ctzll(m), 64 - __builtin_clzll(m));
            }
            // Both already too large to leave to a fill (they only grow): put it whole.
            if (unlike_first && u[0].area() * box_share_max > w * h &&
                u[backs - 1].area() * box_share_max > w * h)
                break;
        }
        if (backs == 1) u[1] = u[0];
        if (!unlike_first) {
            out.filled = true;
            out.fill = first;
            out.parts = 0; // nothing to put
            return;
        }
        const int k = u[1].area() < u[0].area() ? 1 : 0;
        if (u[k].area() * box_share_max <= w * h) {
            out.filled = true;
            out.fill = back[k];
            if (u[k].strip_count <= band_parts_max && u[k].strips_area < u[k].box_area()) {
                out.parts = (uint8_t)u[k].strip_count;
                for (int i = 0; i < u[k].strip_count; ++i)
                    for (int e = 0; e < 4; ++e) out.part[i][e] = u[k].strips[i][e];
            } else {
                for (int e = 0; e < 4; ++e) out.part[0][e] = (uint8_t)u[k].box[e];
            }
        }
    }
    int64_t total = 0;
    for (int i = 0; i < out.parts; ++i)
        total += (out.part[i][2] - out.part[i][0]) * (out.part[i][3] - out.part[i][1]);
    // Packed from the band's start, the parts one after another: a frame that changed little
    // touches few of its pages.
    out.at = c.band_used[t / c.columns].fetch_add(total, std::memory_order_relaxed);
    uint32_t* band = c.row_pixels[t / c.columns] + out.at;
    for (int i = 0; i < out.parts; ++i) {
        const uint8_t* q = out.part[i];
        const int64_t pw = q[2] - q[0];
        for (int64_t y = q[1]; y < q[3]; ++y, band += pw)
            if (c.stream_out) copy_pixels_out(band, px + y * tile_size + q[0], pw);
            else std::memcpy(band, px + y * tile_size + q[0], (size_t)pw * 4);
    }
    if (c.stream_out) copy_pixels_out_done();
    (void)ox, (void)oy;
}

// The dirty tiles drawn and presented a group of tile rows at a time, each row in a band of
// one half: the half not used last when the server is known to be done with it, so that an
// echo after an echo waits for nothing, else the one it is done with first. A tile all of one
// value is shown as a fill (runs of them along the row, one request each), one mostly of the
// background as a fill and the part that is not, so a first frame of mostly background touches
// few of the bands' pages. A capture's tiles are drawn whole and copied out of the bands: its
// picture is the reference the window's is compared with, so it takes no fills.
static void draw_in_bands(Renderer& r, Soft_Frame* f, Frame_Work& w, Tile_Context& ctx, bool here) {
    Render_Target* t = f->target;
    present::Presenter* p = t->presenter;
    const int64_t width = f->width, height = f->height, columns = ctx.columns;
    const bool capture = f->capture && f->capture->data && f->capture->size >= width * height * 4;
    ctx.pieces = w.pieces.data;
    ctx.band_used = w.band_used.get();
    ctx.band_fills = !capture;
    for (int64_t d = 0; d < w.dirty.len;) {
        int64_t half = 1 - t->last_half;
        auto known_free = [&](int64_t h) {
            for (int64_t k = 0; k < half_bands; ++k)
                if (!present::band_known_free(p, h * half_bands + k)) return false;
            return true;
        };
        if (!known_free(half) && known_free(t->last_half)) half = t->last_half;
        t->last_half = half;
        int64_t row_of[half_bands], first_of[half_bands + 1], n = 0, end = d;
        while (end < w.dirty.len && n < half_bands) {
            const int64_t row = w.dirty[end] / columns;
            w.row_pixels[row] = present::band(p, half * half_bands + n);
            w.band_used[row].store(0, std::memory_order_relaxed);
            first_of[n] = end;
            row_of[n++] = row;
            while (end < w.dirty.len && w.dirty[end] / columns == row) ++end;
        }
        first_of[n] = end;
        ctx.row_pixels = w.row_pixels.data;
        ctx.dirty = w.dirty.data + d;
        ctx.dirty_count = end - d;
        ctx.tiles_per_task =
            soft_tiles_per_task(end - d, r.cpu->pool.live.load(std::memory_order_acquire) + 1);
        const int64_t tasks = (ctx.dirty_count + ctx.tiles_per_task - 1) / ctx.tiles_per_task;
        if (here) {
            for (int64_t i = 0; i < tasks; ++i) soft_tile_draw(&ctx, i);
        } else {
            soft_parallel(r, tasks, &ctx, soft_tile_draw);
        }
        for (int64_t k = 0; k < n; ++k) {
            const uint32_t* band = w.row_pixels[row_of[k]];
            // Fills first, runs of neighbouring tiles of one value together; then the pieces.
            w.puts.len = 0;
            // A tile's parts, in the window's coordinates, where they lie in the band.
            auto put_parts = [&](int64_t tile) {
                const Band_Piece& q = w.pieces[tile];
                const int64_t x = tile % columns * tile_size, y = tile / columns * tile_size;
                int64_t at = q.at;
                for (int i = 0; i < q.parts; ++i) {
                    const uint8_t* e = q.part[i];
                    w.puts.data[w.puts.len++] =
                        present::Piece{{x + e[0], y + e[1], x + e[2], y + e[3]}, at};
                    at += (e[2] - e[0]) * (e[3] - e[1]);
                }
            };
            for (int64_t i = first_of[k]; i < first_of[k + 1];) {
                const Band_Piece& q = w.pieces[w.dirty[i]];
                put_parts(w.dirty[i]); // room for every part: reserved
                int64_t j = i + 1;
                if (q.filled) {
                    while (j < first_of[k + 1] && w.dirty[j] == w.dirty[j - 1] + 1 &&
                           w.pieces[w.dirty[j]].filled && w.pieces[w.dirty[j]].fill == q.fill) {
                        put_parts(w.dirty[j]);
                        ++j;
                    }
                    const int64_t t0 = w.dirty[i], t1 = w.dirty[j - 1];
                    const int64_t y0 = t0 / columns * tile_size;
                    present::band_fill(p,
                                       {t0 % columns * tile_size, y0,
                                        std::min((t1 % columns + 1) * tile_size, width),
                                        std::min(y0 + tile_size, height)},
                                       q.fill);
                    t->stats.filled_tiles += j - i;
                }
                i = j;
            }
            if (capture)
                for (int64_t i = 0; i < w.puts.len; ++i) {
                    const present::Piece& q = w.puts[i];
                    const int64_t pw = q.rect.x1 - q.rect.x0;
                    for (int64_t y = q.rect.y0; y < q.rect.y1; ++y)
                        std::memcpy(f->capture->data + (y * width + q.rect.x0) * 4,
                                    band + q.at + (y - q.rect.y0) * pw, (size_t)pw * 4);
                }
            present::band_put(p, half * half_bands + k, w.puts.data, w.puts.len);
        }
        present::flush(p);
        d = end;
    }
}

// Why tiles, and why this schedule. The frame loop hands over the whole draw list every frame
// and tracks no damage itself, so the renderer finds what changed: the items are bucketed into
// 64 x 64 tiles (a counting pass, prefix sums and a filling pass, so each tile's list is one run
// in drawing order with no allocation per tile), a tile's hash folds the hashes of its items
// (position, size, colour, glyph), and only tiles whose hash differs from the last frame are
// drawn and presented. A blinking cursor or one changed row then redraws a handful of tiles, not
// the window. Most of a terminal's list is kept runs (its rows, its unchanged splits): when
// they come in the last frame's order, a tile that no item made anew covers, now or then, and
// no run that went covered, holds what it held, so only the others are listed and hashed, and
// an echo's frame costs what its row costs, not what the window holds. 64 pixels square keeps a
// tile's pixels (16 KiB) in the first-level cache while every item over it is composited, and keeps
// the per-tile work (list walk, hash, clear) small beside the drawing. The dirty tiles go to the
// raster pool as independent tasks taken from a shared counter, not split into fixed shares: their
// cost varies by two orders of magnitude (an empty background tile against one dense with glyphs),
// and a counter lets whichever thread is free take the next one, the drawing thread included. Tiles
// write disjoint pixels and read only the frame, so no task takes a lock beyond the glyph cache's
// shared read lock.
bool soft_frame_draw(Renderer& r, Soft_Frame* f) {
    Render_Target* t = f->target;
    Frame_Work& w = *r.cpu->work;
    int64_t width = f->width, height = f->height;
    t->stats = Frame_Stats{};
    Page_Cache& pages = *r.cpu->page_cache;
    page_cache_frame(pages, width, height);
    const bool has_pages = f->pages && f->pages->list.len > 0;
    if (t->width != width || t->height != height || (!t->draw_pixels && !t->banded))
        if (!soft_sys_resize(t, width, height)) return false;
    int64_t columns = (width + tile_size - 1) / tile_size;
    int64_t rows = (height + tile_size - 1) / tile_size;
    int64_t tiles = columns * rows;
    // Pixels the window lost are drawn again whole; without a copy of the whole frame, so is a
    // capture.
    const bool lost = t->pixels_lost.exchange(false);
    bool old_usable = !lost && t->hashes_valid.load() && !(f->capture && t->banded);
    if (t->tile_hashes.len != tiles) {
        base::array_free(t->tile_hashes);
        if (!base::array_resize(t->tile_hashes, tiles)) return false;
        old_usable = false;
        t->hashes_valid.store(false);
    }

    w.items.len = 0;
    if (!t->kept) t->kept = new (std::nothrow) Kept_Items; // without it, every item is made
    const uint64_t seed = seed_hash(f->clear, f->ui.glyph_weight);
    // Pages lie between the layers on tiles that no item may have touched: with pages now or in
    // the last frame, every tile is hashed.
    const bool partial_ok = old_usable && !has_pages && !t->had_pages;
    int64_t split =
        ui_items(r, f->ui, width, height, w.items, f->atlases, t->kept, seed, partial_ok);
    // A frame not drawn from here on leaves the tiles' hashes ahead of the pixels, and the kept
    // items' record ahead of the hashes: the next frame is drawn whole.
    auto fail = [&] {
        t->hashes_valid.store(false);
        return false;
    };
    if (split < 0) return fail();
    // Only the touched tiles can differ from the last frame (the others are hashed as they were).
    const uint8_t* touched = t->kept && t->kept->partial ? t->kept->touched.data : nullptr;
    // Each item's tiles are found once. One pass over the items counts each tile's items and
    // folds their hashes into the tile's, in drawing order (the items under the layer split
    // come before those over it); the tiles whose hash changed are the dirty ones, and only
    // their lists are made: prefix sums of their counts, and a pass that places the items
    // that fall on a dirty tile (with one character changed, a pass that stores almost
    // nothing). Folding while counting spared a pass over every tile's list and the item each
    // entry names, which the raster pool was woken for in every frame, however small the
    // change.
    const int64_t n_items = w.items.len;
    if (!base::array_resize(w.spans, n_items) || !base::array_resize(w.offsets, tiles + 1) ||
        !base::array_resize(w.hashes, tiles) || !base::array_resize(w.dirty_map, tiles) ||
        !base::array_resize(w.dirty, tiles))
        return fail();
    // The tile rows that hold touched tiles bound every per-tile pass (all of them without a
    // touched map): an echo's frame then costs what its rows cost, whatever the window's size.
    int64_t t0 = 0, t1 = tiles;
    if (touched) {
        int64_t r0 = rows, r1 = -1;
        for (int64_t row = 0; row < rows; ++row)
            if (std::memchr(touched + row * columns, 1, (size_t)columns)) {
                r0 = std::min(r0, row);
                r1 = row;
            }
        t0 = r1 < 0 ? 0 : r0 * columns;
        t1 = r1 < 0 ? 0 : (r1 + 1) * columns;
    }
    uint32_t* count = w.offsets.data + 1;
    std::fill(count + t0, count + t1, 0u);
    std::fill(w.hashes.data + t0, w.hashes.data + t1, seed);
    uint64_t* tile_hash = w.hashes.data;
    // An item's tile rows outside t0 .. t1 hold no touched tile: the window's ground and a
    // split's lie on every row, and walked them all.
    const int64_t row0 = t0 / columns, row1 = t1 / columns - 1;
    auto fold_item = [&](int64_t k) {
        const UI_Item& it = w.items[k];
        const Tile_Span sp{int32_t(it.x0 / tile_size), int32_t(it.y0 / tile_size),
                           int32_t((it.x1 - 1) / tile_size), int32_t((it.y1 - 1) / tile_size)};
        w.spans.data[k] = sp;
        const uint64_t h = it.hash;
        for (int64_t ty = std::max<int64_t>(sp.y0, row0), y1 = std::min<int64_t>(sp.y1, row1);
             ty <= y1; ++ty)
            for (int64_t tile = ty * columns + sp.x0, end = ty * columns + sp.x1; tile <= end;
                 ++tile) {
                if (touched && !touched[tile]) continue; // hashed as it was
                ++count[tile];
                tile_hash[tile] = hash_fold(tile_hash[tile], h);
            }
    };
    // The items under the pages, the pages (each over the tiles of its visible part), the
    // items over them.
    const int64_t under = has_pages ? std::clamp<int64_t>(split, 0, n_items) : n_items;
    for (int64_t k = 0; k < under; ++k) fold_item(k);
    if (has_pages) {
        pages_place(pages, *f, width, height);
        for (const Frame_Page& e : f->pages->list) {
            if (e.visible[0] >= e.visible[2] || e.visible[1] >= e.visible[3]) continue;
            for (int64_t ty = e.visible[1] / tile_size; ty <= (e.visible[3] - 1) / tile_size; ++ty)
                for (int64_t tx = e.visible[0] / tile_size; tx <= (e.visible[2] - 1) / tile_size;
                     ++tx)
                    tile_hash[ty * columns + tx] = hash_fold(tile_hash[ty * columns + tx], e.hash);
        }
    }
    for (int64_t k = under; k < n_items; ++k) fold_item(k);
    t->had_pages = has_pages;
    w.dirty.len = 0;
    Tile_Span box{INT32_MAX, INT32_MAX, -1, -1}; // of the dirty tiles
    for (int64_t tile = t0; tile < t1; ++tile) {
        const uint64_t h = tile_hash[tile];
        const bool dirty =
            !old_usable || ((!touched || touched[tile]) && t->tile_hashes[tile] != h);
        w.dirty_map.data[tile] = dirty;
        if (!dirty) continue;
        t->tile_hashes[tile] = h;
        w.dirty.data[w.dirty.len++] = tile; // room for every tile: sized above
        const int32_t tx = int32_t(tile % columns), ty = int32_t(tile / columns);
        box = Tile_Span{std::min(box.x0, tx), std::min(box.y0, ty), std::max(box.x1, tx),
                        std::max(box.y1, ty)};
    }
    // Lists of the dirty tiles: counts kept only for them, prefix sums, fill.
    // Only the offsets of the tiles in t0 .. t1 are made (and read: every dirty tile is there).
    w.offsets[t0] = 0;
    for (int64_t tile = t0; tile < t1; ++tile)
        w.offsets.data[tile + 1] =
            w.offsets.data[tile] + (w.dirty_map.data[tile] ? count[tile] : 0);
    const uint32_t listed_items = w.offsets[t1];
    if (!w.dirty.empty()) {
        if (!base::array_resize(w.tile_items, listed_items) ||
            !base::array_resize(w.fill_at, tiles))
            return fail(); // the new hashes are of tiles not drawn
        uint32_t* at = w.fill_at.data;
        std::memcpy(at + t0, w.offsets.data + t0, (size_t)(t1 - t0) * sizeof(uint32_t));
        for (int64_t k = 0; k < n_items; ++k) {
            const Tile_Span sp = w.spans.data[k];
            if (sp.x1 < box.x0 || sp.x0 > box.x1 || sp.y1 < box.y0 || sp.y0 > box.y1) continue;
            for (int64_t ty = std::max(sp.y0, box.y0); ty <= std::min(sp.y1, box.y1); ++ty)
                for (int64_t tx = std::max(sp.x0, box.x0); tx <= std::min(sp.x1, box.x1); ++tx) {
                    const int64_t tile = ty * columns + tx;
                    if (w.dirty_map.data[tile]) w.tile_items.data[at[tile]++] = (uint32_t)k;
                }
        }
    }
    t->stats.dirty_tiles = w.dirty.len;
    t->stats.drawn = true;
    if (w.dirty.empty() && !f->capture) {
        t->hashes_valid.store(true);
        return true;
    }
    // The page tiles under the dirty tiles that the cache lacks, drawn before the tiles.
    if (has_pages && !w.dirty.empty()) {
        page_tiles_find(pages, *f, w.dirty.data, w.dirty.len, columns, tile_size);
        if (!pages.jobs.empty()) {
            Page_Draw_Work work{&r, &pages, f};
            soft_parallel(r, pages.jobs.len, &work, page_tile_draw);
        }
    }
    Tile_Context ctx{
        &r,
        f,
        w.items.data,
        w.items.len,
        split,
        w.tile_items.data,
        w.offsets.data,
        columns,
        w.dirty.data,
        t->draw_pixels,
        nullptr,
        width,
        height,
        nullptr,
        0,
        nullptr,
        nullptr,
        glyph_cache_generation(),
        w.dirty.len,
        soft_tiles_per_task(w.dirty.len, r.cpu->pool.live.load(std::memory_order_acquire) + 1),
        w.dirty.len >= stream_out_tiles};
    bool in_bands = t->banded;
    if (t->banded) {
        int64_t changed_rows = 0;
        for (int64_t i = 0, last = -1; i < w.dirty.len; ++i)
            if (w.dirty[i] / columns != last) last = w.dirty[i] / columns, ++changed_rows;
        const int64_t now = base::monotonic_ns();
        // A frame drawn whole because the window's pixels were lost or are new (an expose, a
        // resize, the first one) is one of its own. A capture is drawn whole in bands: the
        // whole picture holds only what frames drew.
        const bool large = changed_rows > half_bands && old_usable;
        if (large) {
            t->large_run = now - t->last_large_ns < stream_ns ? t->large_run + 1 : 1;
            t->last_large_ns = now;
            if (!f->capture && (present::has_whole(t->presenter) || t->large_run >= stream_frames))
                if (uint32_t* whole = present::whole(t->presenter)) {
                    ctx.pixels = whole;
                    in_bands = false;
                }
        } else if (changed_rows <= half_bands && now - t->last_large_ns >= calm_ns &&
                   present::has_whole(t->presenter)) {
            present::whole_drop(t->presenter);
        }
    } else if (t->presenter) {
        // The last frame's present may still be read from these pixels.
        present::ready(t->presenter);
    }
    // The glyphs of the dirty tiles are placed first, each once, then the tiles drawn. Without
    // memory for the lists every tile looks its glyphs up itself.
    if (base::array_resize(w.place_slot, w.items.len) &&
        base::array_resize(w.placed, w.items.len) && base::array_reserve(w.to_place, w.items.len)) {
        std::memset(w.place_slot.data, 0, (size_t)w.items.len * sizeof(uint32_t));
        w.to_place.len = 0;
        for (int64_t d : w.dirty)
            for (uint32_t k = w.offsets[d]; k < w.offsets[d + 1]; ++k) {
                uint32_t i = w.tile_items[k];
                if (w.items[i].kind != UI_Item_Kind::Glyph || w.place_slot[i]) continue;
                w.to_place.data[w.to_place.len++] = i; // room for every item: reserved above
                w.place_slot[i] = (uint32_t)w.to_place.len;
            }
        ctx.to_place = w.to_place.data;
        ctx.place_count = w.to_place.len;
        ctx.place_slot = w.place_slot.data;
        ctx.placed = w.placed.data;
        soft_parallel(r, (w.to_place.len + place_chunk - 1) / place_chunk, &ctx, soft_glyphs_place);
    }
    // Damage: runs of dirty tiles per row, extended down when the row above has the same run.
    w.damage.len = 0;
    const bool listed = base::array_reserve(w.damage, tiles);
    if (listed) damage_list(w, t0 / columns, (t1 + columns - 1) / columns, columns, width, height);
    t->stats.damage_count = w.damage.len;
    for (int64_t i = 0; i < w.damage.len && i < 64; ++i) {
        const present::Rect& d = w.damage[i];
        t->stats.damage[i][0] = d.x0, t->stats.damage[i][1] = d.y0;
        t->stats.damage[i][2] = d.x1, t->stats.damage[i][3] = d.y1;
    }
    // An echo's tile or two: drawn here, sooner than a raster thread is woken for them (the
    // wake's system call alone was a tenth of such a frame's drawing).
    const bool here = w.dirty.len <= few_tiles && listed_items <= few_tile_items;
    if (in_bands) {
        if (w.band_used_rows < rows) {
            w.band_used.reset(new (std::nothrow) std::atomic<int64_t>[rows]);
            w.band_used_rows = w.band_used ? rows : 0;
        }
        if (!listed || !base::array_resize(w.row_pixels, rows) ||
            !base::array_resize(w.pieces, tiles) ||
            !base::array_reserve(w.puts, columns * band_parts_max) || !w.band_used) {
            t->hashes_valid.store(false); // the new hashes are of tiles not drawn
            return false;
        }
        draw_in_bands(r, f, w, ctx, here);
        if (!w.dirty.empty()) page_cache_evict(pages);
        t->hashes_valid.store(true);
        if (w.damage.len > 0) t->stats.presented = true;
        soft_glyphs_trim();
        return true;
    }
    const int64_t tasks = (w.dirty.len + ctx.tiles_per_task - 1) / ctx.tiles_per_task;
    if (here) {
        for (int64_t i = 0; i < tasks; ++i) soft_tile_draw(&ctx, i);
    } else {
        soft_parallel(r, tasks, &ctx, soft_tile_draw);
    }
    if (!w.dirty.empty()) page_cache_evict(pages);
    t->hashes_valid.store(true);

    if (f->capture && f->capture->data && f->capture->size >= width * height * 4)
        std::memcpy(f->capture->data, ctx.pixels, (size_t)(width * height * 4));

    if (!listed && t->banded) {
        // The whole picture beside bands holds only what frames drew into it.
        t->hashes_valid.store(false);
        return false;
    }
    if (!listed) {
        // No memory for the damage list: the whole frame is presented instead.
        present::Rect whole{0, 0, width, height};
        if (t->presenter) {
            present::present_rects(t->presenter, &whole, 1);
            t->stats.presented = true;
        }
        return true;
    }
    if (t->presenter && w.damage.len > 0) {
        present::present_rects(t->presenter, w.damage.data, w.damage.len);
        t->stats.presented = true;
    }
    soft_glyphs_trim();
    return true;
}

} // namespace render
