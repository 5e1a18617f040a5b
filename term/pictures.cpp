// The picture store: making and releasing pictures (with the reduction of large ones), the
// per-terminal budget and its eviction order, placing at the cursor, and keeping placements
// in step with the text. Tests: term/test/pictures_test.cpp.
#include "term/pictures.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "term/ops.h"

namespace term {

namespace {

std::atomic<int64_t> next_picture_id{1};

int64_t picture_bytes(const Picture* p) { return p->width * p->height * 4; }

// The first screen line in absolute numbers, for placements of the main screen.
int64_t screen_base(const Terminal& t, bool alternate) {
    return alternate ? 0 : t.scrollback.next_line;
}

void changed(Terminal& t) {
    t.pictures.generation++;
    t.changes.dirty = true;
}

// Averages boxes of source pixels into a w x h picture (an integer box filter).
void reduce(const uint8_t* src, int64_t sw, int64_t sh, uint8_t* dst, int64_t w, int64_t h) {
    for (int64_t y = 0; y < h; ++y) {
        int64_t y0 = y * sh / h, y1 = std::max(y0 + 1, (y + 1) * sh / h);
        for (int64_t x = 0; x < w; ++x) {
            int64_t x0 = x * sw / w, x1 = std::max(x0 + 1, (x + 1) * sw / w);
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int64_t yy = y0; yy < y1; ++yy)
                for (int64_t xx = x0; xx < x1; ++xx)
                    for (int c = 0; c < 4; ++c) sum[c] += src[(yy * sw + xx) * 4 + c];
            uint32_t n = (uint32_t)((y1 - y0) * (x1 - x0));
            for (int c = 0; c < 4; ++c) dst[(y * w + x) * 4 + c] = (uint8_t)(sum[c] / n);
        }
    }
}

bool shown(const Terminal& t, const Picture* p) {
    for (const Placement& pl : t.pictures.placements)
        if (pl.picture == p) return true;
    return false;
}

} // namespace

Picture* picture_make(uint8_t* pixels, int64_t width, int64_t height,
                      const base::Allocator& alloc) {
    int64_t w = width, h = height;
    if (std::max(w, h) > stored_side_max) {
        // In whole numbers: a scale in floating point can land just under 4096 on the long side.
        int64_t longest = std::max(w, h);
        w = std::max<int64_t>(1, width * stored_side_max / longest);
        h = std::max<int64_t>(1, height * stored_side_max / longest);
    }
    int64_t bytes = w * h * 4;
    uint8_t* stored = pixels;
    if (w != width || h != height) {
        stored = base::mem_alloc_array<uint8_t>(alloc, (size_t)bytes);
        if (stored) reduce(pixels, width, height, stored, w, h);
        base::mem_free(alloc, pixels, (size_t)(width * height * 4));
    }
    void* mem = stored ? base::mem_alloc(alloc, sizeof(Picture)) : nullptr;
    if (!mem) {
        base::mem_free(alloc, stored, (size_t)bytes);
        return nullptr;
    }
    Picture* p = new (mem) Picture;
    p->id = next_picture_id.fetch_add(1);
    p->source_width = width;
    p->source_height = height;
    p->width = w;
    p->height = h;
    p->pixels = stored;
    p->alloc = alloc;
    return p;
}

void picture_acquire(Picture* p) {
    if (p) p->refs.fetch_add(1, std::memory_order_relaxed);
}

void picture_release(Picture* p) {
    if (!p || p->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    int64_t bytes = picture_bytes(p);
    base::Allocator alloc = p->alloc;
    base::mem_free(alloc, p->pixels, (size_t)bytes);
    p->~Picture();
    base::mem_free(alloc, p, sizeof(Picture));
}

bool decode_file(Terminal& t, std::span<const uint8_t> file, uint8_t** pixels, int64_t* width,
                 int64_t* height) {
    if (!t.pictures.decoder || file.empty()) return false;
    uint8_t* px = nullptr;
    int64_t w = 0, h = 0;
    if (!t.pictures.decoder(file, t.alloc, &px, &w, &h)) return false;
    if (w < 1 || h < 1 || w > decoded_side_max || h > decoded_side_max ||
        w * h > decoded_pixels_max) {
        if (px && w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX)
            base::mem_free(t.alloc, px, (size_t)(w * h * 4));
        return false;
    }
    *pixels = px;
    *width = w;
    *height = h;
    return px != nullptr;
}

void pics_make_room(Terminal& t, int64_t incoming) {
    Pictures& ps = t.pictures;
    // Each distinct picture counts once, however many entries and placements show it.
    std::vector<Picture*> seen;
    int64_t sum = 0;
    auto count = [&](Picture* p) {
        if (std::find(seen.begin(), seen.end(), p) != seen.end()) return;
        seen.push_back(p);
        sum += picture_bytes(p);
    };
    for (const Kitty_Image& im : ps.images) count(im.picture);
    for (const Placement& pl : ps.placements) count(pl.picture);
    // First the table entries no placement shows, oldest first.
    while (sum + incoming > picture_budget) {
        int64_t victim = -1;
        for (int64_t i = 0; i < ps.images.len && victim < 0; ++i)
            if (!shown(t, ps.images[i].picture)) victim = i;
        if (victim < 0) break;
        Picture* p = ps.images[victim].picture;
        std::memmove(ps.images.data + victim, ps.images.data + victim + 1,
                     sizeof(Kitty_Image) * (size_t)(ps.images.len - victim - 1));
        ps.images.len--;
        bool still = false;
        for (const Kitty_Image& im : ps.images) still |= im.picture == p;
        if (!still) sum -= picture_bytes(p);
        picture_release(p);
    }
    // Then placements, oldest first.
    while (sum + incoming > picture_budget && !ps.placements.empty()) {
        Picture* p = ps.placements[0].picture;
        int64_t bytes = picture_bytes(p);
        picture_acquire(p); // looked at after the placement let go of it
        placement_remove(t, 0);
        bool still = shown(t, p);
        for (const Kitty_Image& im : ps.images) still |= im.picture == p;
        if (!still) sum -= bytes;
        picture_release(p);
    }
    ps.bytes_in_use = sum;
}

void placement_remove(Terminal& t, int64_t index) {
    auto& pl = t.pictures.placements;
    Picture* p = pl[index].picture;
    std::memmove(pl.data + index, pl.data + index + 1,
                 sizeof(Placement) * (size_t)(pl.len - index - 1));
    pl.len--;
    picture_release(p);
    changed(t);
}

void place_at_cursor(Terminal& t, const Placement& templ, int rule) {
    Pictures& ps = t.pictures;
    if (ps.placements.len >= placements_max) placement_remove(t, 0);
    Placement pl = templ;
    bool alternate = t.screen == &t.alt;
    pl.row = t.cursor.y + screen_base(t, alternate);
    pl.column = t.cursor.x;
    pl.alternate = alternate;
    pl.serial = ++ps.serial;
    if (!base::array_push(ps.placements, pl)) return; // without memory the picture is not shown
    picture_acquire(pl.picture);
    changed(t);
    if (rule == 1) {
        for (int64_t i = 0; i + 1 < pl.rows; ++i) line_down(t);
        t.cursor.x = std::min(pl.column + pl.columns, t.cols - 1);
    } else if (rule == 2) {
        for (int64_t i = 0; i < std::max<int64_t>(pl.rows, 1); ++i) line_down(t);
        t.cursor.x = std::min(pl.column, t.cols - 1);
    }
    if (rule != 0) t.cursor.wrap_pending = false;
    t.cursor.y = std::clamp<int64_t>(t.cursor.y, 0, t.rows - 1);
}

void pictures_free(Terminal& t) {
    Pictures& ps = t.pictures;
    for (const Kitty_Image& im : ps.images) picture_release(im.picture);
    for (const Placement& pl : ps.placements) picture_release(pl.picture);
    base::array_free(ps.images);
    base::array_free(ps.placements);
    base::array_free(ps.chunk_data);
    base::array_free(ps.multipart_data);
    std::string().swap(ps.multipart_args);
    ps.chunk_pending = false;
    ps.multipart_active = false;
}

void pictures_drop_all(Terminal& t) {
    Picture_Decoder decoder = t.pictures.decoder;
    pictures_free(t);
    t.pictures.decoder = decoder;
    t.pictures.bytes_in_use = 0;
    changed(t);
}

void pics_lines_moved(Terminal& t, int64_t first, int64_t last, int64_t n) {
    Pictures& ps = t.pictures;
    if (ps.rotating_to_scrollback || n == 0) return;
    bool alternate = t.screen == &t.alt;
    int64_t b = screen_base(t, alternate);
    for (int64_t i = ps.placements.len - 1; i >= 0; --i) {
        Placement& pl = ps.placements[i];
        if (pl.alternate != alternate || pl.row < first + b || pl.row > last + b) continue;
        pl.row -= n;
        if (pl.row < first + b || pl.row > last + b) placement_remove(t, i);
        else changed(t);
    }
}

void pics_erase_rows(Terminal& t, int64_t first, int64_t last) {
    Pictures& ps = t.pictures;
    bool alternate = t.screen == &t.alt;
    int64_t b = screen_base(t, alternate);
    for (int64_t i = ps.placements.len - 1; i >= 0; --i) {
        const Placement& pl = ps.placements[i];
        if (pl.alternate != alternate) continue;
        int64_t top = pl.row - b, bottom = top + std::max<int64_t>(pl.rows, 1) - 1;
        int64_t right = pl.column + std::max<int64_t>(pl.columns, 1) - 1;
        if (bottom >= first && top <= last && right >= 0) placement_remove(t, i);
    }
}

void pics_dropped(Terminal& t) {
    Pictures& ps = t.pictures;
    for (int64_t i = ps.placements.len - 1; i >= 0; --i) {
        const Placement& pl = ps.placements[i];
        if (!pl.alternate && pl.row + std::max<int64_t>(pl.rows, 1) - 1 < t.scrollback.first_line)
            placement_remove(t, i);
    }
}

void pics_leave_alternate(Terminal& t) {
    Pictures& ps = t.pictures;
    for (int64_t i = ps.placements.len - 1; i >= 0; --i)
        if (ps.placements[i].alternate) placement_remove(t, i);
}

} // namespace term
