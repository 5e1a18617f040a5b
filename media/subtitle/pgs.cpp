// PGS segments into cues and pictures, and a shown cue's run-length objects into RGBA. Each
// object's data is kept once in a pool; a display set that shows something keeps a copy of its
// palette (the set before's when unchanged), so a later palette update does not recolour cues
// already made. Entry points: pgs_init, pgs_segment, pgs_active, render_pictures,
// pictures_free, pgs_destroy. Covered by media/subtitle/test/pgs_test.cpp.
#include <algorithm>
#include <cstring>

#include "media/subtitle/pgs.h"

namespace subtitle {

namespace {

// Composition flags of an object: 0x80 cropped (eight bytes of crop window follow), 0x40
// forced (shown even when subtitles are off; nothing follows).
constexpr uint8_t comp_cropped = 0x80;
constexpr uint8_t state_epoch_start = 0x80;
// An object that fits in one segment carries both bits, 0xC0.
constexpr uint8_t seq_first = 0x80, seq_last = 0x40;
// One slot for each value a uint16_t can take, so `place` is indexed by id without a range check.
constexpr int64_t object_ids = 65536;
// No run covers more than 16,383 pixels a two bytes, so an object of more pixels than this many
// times its data cannot be real.
constexpr int64_t max_pixels_per_byte = 16384;

int64_t be16(const uint8_t* p) { return int64_t(p[0]) << 8 | p[1]; }

uint8_t clamp_byte(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

// Resets only the slots in use, not all 65536. The run-length data stays in object_data, because
// pictures already made refer to it by offset.
void objects_clear(Pgs_Objects& o) {
    for (uint16_t id : o.ids) o.place[id] = -1;
    o.ids.len = 0;
    o.objects.len = 0;
}

// The pointer goes into the `objects` array, so it holds only until the next object_put or
// objects_clear.
const Pgs_Object* object_find(const Pgs_Objects& o, uint16_t id) {
    if (o.place.len == 0 || o.place[id] < 0) return nullptr;
    return &o.objects[o.place[id]];
}

// Sets (or replaces) an object; false when memory runs out.
bool object_put(Pgs_Objects& o, uint16_t id, const Pgs_Object& obj) {
    if (o.place.len == 0) {
        if (!base::array_resize(o.place, object_ids)) return false;
        // -1 marks an id without an object; 0 would mean the first object.
        std::fill(o.place.begin(), o.place.end(), -1);
    }
    // A known id keeps its slot and is not listed again in `ids`. Pictures copied the old size and
    // offset, so cues already made do not change.
    if (o.place[id] >= 0) {
        o.objects[o.place[id]] = obj;
        return true;
    }
    if (!base::array_push(o.objects, obj)) return false;
    if (!base::array_push(o.ids, id)) {
        // Keeps `objects` and `ids` the same length, or objects_clear would miss an object.
        --o.objects.len;
        return false;
    }
    o.place[id] = int32_t(o.objects.len - 1);
    return true;
}

// Only records what to show. The palettes and objects it needs can still follow, so the cue is
// made at the end segment.
void composition_segment(Pgs& p, const uint8_t* d, int64_t n, int64_t time) {
    if (n < 11) return;
    p.screen_width = be16(d);
    p.screen_height = be16(d + 2);
    // Without this flag earlier objects stay, and a later composition can show them again by id.
    if (d[7] & state_epoch_start) objects_clear(p.objects);
    Pgs_Composition& c = p.composition;
    c.time = time;
    c.palette_id = d[9];
    c.object_count = 0;
    const int64_t count = std::min<int64_t>(d[10], max_composition_objects);
    int64_t at = 11;
    for (int64_t i = 0; i < count; ++i) {
        // A list cut short keeps the objects read whole. The count goes up only at the end of the
        // loop, so one whose crop window is missing is left out too.
        if (at + 8 > n) break;
        Pgs_Composition_Object& o = c.objects[c.object_count];
        o = Pgs_Composition_Object{};
        o.object_id = uint16_t(be16(d + at));
        const uint8_t flags = d[at + 3];
        o.x = be16(d + at + 4);
        o.y = be16(d + at + 6);
        at += 8;
        // A crop window makes the entry 16 bytes long instead of 8: after a cropped first object
        // the second begins at 11 + 16 = 27.
        if (flags & comp_cropped) {
            if (at + 8 > n) break;
            o.cropped = true;
            o.crop_x = be16(d + at);
            o.crop_y = be16(d + at + 2);
            o.crop_w = be16(d + at + 4);
            o.crop_h = be16(d + at + 6);
            at += 8;
        }
        ++c.object_count;
    }
    p.composition_pending = true;
}

void palette_segment(Pgs& p, const uint8_t* d, int64_t n) {
    if (n < 7 || !p.palette_table) return;
    // 256 colours of 4 bytes each make 1024 bytes for a palette. Entries the segment does not name
    // keep their colours.
    uint8_t* palette = p.palette_table + int64_t(d[0]) * 1024;
    for (int64_t at = 2; at + 5 <= n; at += 5) {
        // Limited-range BT.709 to R, G, B.
        const int64_t y = d[at + 1] - 16, cr = d[at + 2] - 128, cb = d[at + 3] - 128;
        uint8_t* e = palette + int64_t(d[at]) * 4;
        e[0] = clamp_byte((298 * y + 459 * cr + 128) >> 8);
        e[1] = clamp_byte((298 * y - 55 * cb - 136 * cr + 128) >> 8);
        e[2] = clamp_byte((298 * y + 541 * cb + 128) >> 8);
        e[3] = d[at + 4];
    }
}

// Later segments of the object are then ignored until a first segment begins one anew.
void drop_pending(Pgs& p) {
    p.pending_data.len = 0;
    p.pending_active = false;
}

void object_segment(Pgs& p, const uint8_t* d, int64_t n) {
    if (n < 4) return;
    const uint16_t id = uint16_t(be16(d));
    const uint8_t seq = d[3];
    int64_t from;
    // A first segment discards whatever unfinished object was being collected; the others must
    // carry the same id to be added.
    if (seq & seq_first) {
        if (n < 11) return;
        p.pending_id = id;
        p.pending_width = be16(d + 7);
        p.pending_height = be16(d + 9);
        p.pending_data.len = 0;
        p.pending_active = true;
        from = 11;
    } else {
        if (!p.pending_active || id != p.pending_id) return;
        from = 4;
    }
    // After a drop the data is empty. If this was also the last segment, length is 0 below and the
    // pixel test refuses the object.
    if (p.pending_data.len + (n - from) > max_object_transit ||
        !base::array_append(p.pending_data, d + from, n - from))
        drop_pending(p);
    if (!(seq & seq_last)) return;
    p.pending_active = false;
    const int64_t w = p.pending_width, h = p.pending_height, length = p.pending_data.len;
    // Width and height are at most 65535, so the product fits easily. An object of 1920 x 1080 =
    // 2,073,600 pixels needs at least 127 bytes of data.
    if (w >= 1 && h >= 1 && w * h <= max_object_pixels && w * h <= max_pixels_per_byte * length &&
        p.object_data.len + length <= max_object_data) {
        const int64_t offset = p.object_data.len;
        // The data goes in first, and is cut off again if the object cannot be recorded.
        if (base::array_append(p.object_data, p.pending_data.data, length) &&
            !object_put(p.objects, id, Pgs_Object{w, h, offset, length}))
            p.object_data.len = offset;
    }
    p.pending_data.len = 0;
}

// The index of a copy of palette `id` as it is now, or -1 when memory runs out. Display sets
// that leave the palette as it was share the last copy: a stream of small sets showing one
// object again and again then costs a picture and a cue each, not a kilobyte.
int64_t palette_copy(Pgs& p, uint8_t id) {
    Pgs_Palette copy;
    if (p.palette_table) std::memcpy(copy.rgba, p.palette_table + int64_t(id) * 1024, 1024);
    else std::memset(copy.rgba, 0, sizeof copy.rgba);
    // Only the last copy is compared, so a palette that returns after a different one is stored
    // again.
    const int64_t last = p.palette_copies.len - 1;
    if (last >= 0 && std::memcmp(p.palette_copies[last].rgba, copy.rgba, 1024) == 0) return last;
    return base::array_push(p.palette_copies, copy) ? last + 1 : -1;
}

// Turns the finished composition into a cue, keeping pgs_cues sorted by start and ending each cue
// no later than the next one begins. The lengths saved here let a failure take back what was
// added.
void pgs_add_cue(Pgs& p) {
    const Pgs_Composition& c = p.composition;
    for (int64_t k = std::max<int64_t>(0, p.pgs_cues.len - repeat_window); k < p.pgs_cues.len; ++k)
        if (p.pgs_cues[k].start == c.time) return; // a block read again after a seek
    const int64_t first = p.pgs_pictures.len;
    const int64_t copies = p.palette_copies.len;
    const int64_t palette = c.object_count > 0 ? palette_copy(p, c.palette_id) : -1;
    int64_t shown = 0;
    // With no palette nothing is added, and the set then acts like an empty one.
    for (int64_t i = 0; i < c.object_count && palette >= 0; ++i) {
        const Pgs_Composition_Object& co = c.objects[i];
        const Pgs_Object* o = object_find(p.objects, co.object_id);
        if (!o) continue;
        int64_t sx = 0, sy = 0, w = o->object_w, h = o->object_h;
        // Clamped to the object: 100 pixels wide with a crop at 80 of width 50 shows 20. A window
        // wholly outside gives width or height 0, which render_pictures skips.
        if (co.cropped) {
            sx = std::clamp<int64_t>(co.crop_x, 0, o->object_w);
            sy = std::clamp<int64_t>(co.crop_y, 0, o->object_h);
            w = std::clamp<int64_t>(co.crop_w, 0, o->object_w - sx);
            h = std::clamp<int64_t>(co.crop_h, 0, o->object_h - sy);
        }
        shown += w * h;
        // The object that passes the limit is left out with those after it; the ones before it
        // stay.
        if (shown > max_display_pixels) break;
        const Pgs_Picture pic{
            co.x,           co.y,           w,      h, sx, sy, o->object_w, o->object_h,
            o->data_offset, o->data_length, palette};
        if (!base::array_push(p.pgs_pictures, pic)) break;
    }
    const int64_t pictures = p.pgs_pictures.len - first;
    // After every cue starting at or before this one.
    const int64_t at = std::upper_bound(p.pgs_cues.begin(), p.pgs_cues.end(), c.time,
                                        [](int64_t t, const Pgs_Cue& q) { return t < q.start; }) -
                       p.pgs_cues.begin();
    if (at > 0) {
        Pgs_Cue& before = p.pgs_cues[at - 1];
        // A cue is open-ended until the next display set arrives. The minimum keeps an earlier end
        // when sets come out of order.
        before.end = std::min(before.end, c.time);
    }
    // A display set that shows nothing only ends the one before, and keeps no palette.
    if (pictures == 0) {
        // Removes a copy made just now; a shared one lies below `copies` and stays.
        p.palette_copies.len = copies;
        return;
    }
    // A set that arrives late ends where the following cue starts: 20 put between 10 and 30 runs
    // from 20 to 30.
    const int64_t end = at < p.pgs_cues.len ? p.pgs_cues[at].start : open_end;
    // The empty cue only makes room at the end; the later cues then move up one to free slot `at`.
    if (!base::array_push(p.pgs_cues, Pgs_Cue{})) {
        p.pgs_pictures.len = first;
        p.palette_copies.len = copies;
        return;
    }
    std::memmove(&p.pgs_cues[at + 1], &p.pgs_cues[at],
                 size_t(p.pgs_cues.len - 1 - at) * sizeof(Pgs_Cue));
    p.pgs_cues[at] = Pgs_Cue{c.time, end, first, pictures};
}

// The object's pixels inside the picture's window, through its palette copy.
void decode_rle(const Pgs& p, const Pgs_Picture& pic, uint8_t* out) {
    const uint8_t* d = p.object_data.data + pic.data_offset;
    const uint8_t* const end = d + pic.data_length;
    const uint8_t* palette = p.palette_copies[pic.palette_index].rgba;
    const int64_t x0 = pic.src_x, x1 = pic.src_x + pic.pic_w; // shown columns
    const int64_t y0 = pic.src_y, y1 = pic.src_y + pic.pic_h; // shown rows
    int64_t row = 0, col = 0;
    // Cuts a run to the shown columns but advances by its full length. Rows above the window are
    // decoded too, since only the line ends tell where a row begins.
    auto put = [&](int64_t len, uint8_t colour) {
        if (row >= y0 && row < y1) {
            const int64_t from = std::max(col, x0), to = std::min({col + len, x1, pic.object_w});
            if (from < to) {
                uint8_t* o = out + ((row - y0) * pic.pic_w + (from - x0)) * 4;
                for (int64_t x = from; x < to; ++x, o += 4) std::memcpy(o, palette + colour * 4, 4);
            }
        }
        col += len;
    };
    while (d < end && row < pic.object_h && row < y1) {
        const uint8_t c = *d++;
        if (c != 0) {
            // A non-zero byte is one pixel of that colour; zero introduces a run or a line end.
            put(1, c);
            continue;
        }
        if (d >= end) break;
        const uint8_t b = *d++;
        if (b == 0) { // end of line
            ++row;
            col = 0;
            continue;
        }
        // Six bits of length, fourteen with 0x40; without 0x80 the colour is 0. The bytes 00 C1 2C
        // 05 give 1 << 8 | 0x2C = 300 pixels of colour 5.
        int64_t len = b & 0x3F;
        if (b & 0x40) {
            if (d >= end) break;
            len = len << 8 | *d++;
        }
        uint8_t colour = 0;
        if (b & 0x80) {
            if (d >= end) break;
            colour = *d++;
        }
        put(len, colour);
    }
}

} // namespace

bool pgs_init(Pgs& p, const base::Allocator& a) {
    // Overwrites p without freeing, so p must not own anything yet. The arrays need their
    // allocator before the first push.
    p = Pgs{};
    p.alloc = a;
    p.pgs_cues.alloc = p.pgs_pictures.alloc = a;
    p.object_data.alloc = p.palette_copies.alloc = p.pending_data.alloc = a;
    p.objects.place.alloc = p.objects.ids.alloc = p.objects.objects.alloc = a;
    p.palette_table = static_cast<uint8_t*>(base::mem_alloc(a, palette_table_bytes));
    if (!p.palette_table) return false;
    // Colours no palette segment has set are transparent black.
    std::memset(p.palette_table, 0, palette_table_bytes);
    return true;
}

void pgs_destroy(Pgs& p) {
    base::array_free(p.pgs_cues);
    base::array_free(p.pgs_pictures);
    base::array_free(p.object_data);
    base::array_free(p.palette_copies);
    base::array_free(p.pending_data);
    base::array_free(p.objects.place);
    base::array_free(p.objects.ids);
    base::array_free(p.objects.objects);
    if (p.palette_table) base::mem_free(p.alloc, p.palette_table, palette_table_bytes);
    // Last, because freeing the table needs p.alloc.
    p = Pgs{};
}

// Each segment is a type byte, a two-byte size and the payload. One that runs past the block ends
// the reading, with those before it already applied. Unfinished objects and compositions stay in
// p, so a display set may span several calls.
void pgs_segment(Pgs& p, std::span<const uint8_t> block, int64_t time) {
    const uint8_t* d = block.data();
    const int64_t n = int64_t(block.size());
    for (int64_t at = 0; at + 3 <= n;) {
        const uint8_t type = d[at];
        const int64_t size = be16(d + at + 1);
        const uint8_t* payload = d + at + 3;
        if (at + 3 + size > n) return;
        at += 3 + size;
        switch (type) {
        case Seg_Composition: composition_segment(p, payload, size, time); break;
        case Seg_Palette: palette_segment(p, payload, size); break;
        case Seg_Object: object_segment(p, payload, size); break;
        case Seg_End:
            // An end without a new composition makes no cue.
            if (p.composition_pending) {
                p.composition_pending = false;
                pgs_add_cue(p);
            }
            break;
        default: break; // windows and anything else
        }
    }
}

// The index of the one cue shown at t, or -1. Looking at the last cue that starts by t is enough,
// since each ends by the start of the next.
int64_t pgs_active(const Pgs& p, int64_t t) {
    const int64_t after =
        std::upper_bound(p.pgs_cues.begin(), p.pgs_cues.end(), t,
                         [](int64_t v, const Pgs_Cue& q) { return v < q.start; }) -
        p.pgs_cues.begin();
    if (after == 0) return -1;
    return t < p.pgs_cues[after - 1].end ? after - 1 : -1;
}

bool render_pictures(const Pgs& p, int64_t cue, base::Array<Caption_Picture>* out) {
    // The -1 of pgs_active is accepted: nothing to draw, and no failure.
    if (cue < 0 || cue >= p.pgs_cues.len) return true;
    const Pgs_Cue& c = p.pgs_cues[cue];
    const int64_t before = out->len;
    // Not p.alloc: the pixels belong to the caller, who returns them with pictures_free, which
    // uses this same heap.
    const base::Allocator heap = base::heap_allocator();
    for (int64_t i = 0; i < c.picture_count; ++i) {
        const Pgs_Picture& pic = p.pgs_pictures[c.first_picture + i];
        if (pic.pic_w < 1 || pic.pic_h < 1) continue;
        const size_t bytes = size_t(pic.pic_w * pic.pic_h * 4);
        auto* pixels = static_cast<uint8_t*>(base::mem_alloc(heap, bytes));
        if (pixels) std::memset(pixels, 0, bytes);
        if (!pixels || !base::array_push(*out, Caption_Picture{pic.pic_x, pic.pic_y, pic.pic_w,
                                                               pic.pic_h, pixels})) {
            if (pixels) base::mem_free(heap, pixels, bytes);
            // Frees only what this call added; pictures already in `out` remain.
            for (int64_t k = before; k < out->len; ++k) {
                const Caption_Picture& q = (*out)[k];
                base::mem_free(heap, q.pixels, size_t(q.width * q.height * 4));
            }
            out->len = before;
            return false;
        }
        decode_rle(p, pic, pixels);
    }
    return true;
}

// The freed size is worked out from width and height, so these must still be as render_pictures
// set them.
void pictures_free(base::Array<Caption_Picture>& pictures) {
    const base::Allocator heap = base::heap_allocator();
    for (const Caption_Picture& q : pictures)
        if (q.pixels) base::mem_free(heap, q.pixels, size_t(q.width * q.height * 4));
    base::array_free(pictures);
}

} // namespace subtitle
