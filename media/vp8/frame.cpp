// Frame decoding: the frame tag and key-frame header, the five picture slots with their bordered
// planes, the reference roles and their counts, and the damage rule that withholds a picture
// whose partitions were read far past their ends. Entry points: init, decode, destroy,
// resize_frame, picture_acquire, refs_update. Covered by media/vp8/test/frame_test.cpp.
#include <cstdlib>
#include <cstring>

#include "base/cpu.h"
#include "media/vp8/internal.h"

namespace vp8 {
namespace {

// A decoded frame whose partition was read more than this many bits past its end is not shown.
constexpr int64_t max_bits_past_end = 64;

// Resetting the descriptor along with the memory makes allocated() report the plane as missing, so
// picture_acquire builds it again at the current size.
void plane_free(const base::Allocator& a, Plane& p) {
    base::mem_free(a, p.bytes, size_t(p.size));
    p = Plane();
}

// The border surrounds the picture on all four sides, and origin is the offset of its first
// visible pixel. For 640 x 480 with a border of 32, the stride is 704, the size 704 * 544 = 382976
// and the origin 32 * 704 + 32 = 22560. On failure the descriptor is left empty, never half
// filled.
bool plane_make(const base::Allocator& a, Plane& p, int64_t width, int64_t height, int64_t border) {
    p.width = width;
    p.height = height;
    p.stride = width + 2 * border;
    p.size = p.stride * (height + 2 * border);
    p.origin = border * p.stride + border;
    p.bytes = static_cast<uint8_t*>(base::mem_alloc(a, size_t(p.size)));
    if (!p.bytes) {
        p = Plane();
        return false;
    }
    std::memset(p.bytes, 0, size_t(p.size));
    return true;
}

bool allocated(const Picture& p) { return p.y.bytes && p.u.bytes && p.v.bytes; }

} // namespace

// Overwrites the whole decoder without releasing anything, so one that already holds pictures must
// go through destroy first. A caller that wants no filter thread clears worker_allowed afterwards.
void init(Decoder& d, const base::Allocator& allocator) {
    d = Decoder{};
    d.allocator = allocator;
    d.worker_allowed = true;
#if !defined(KIVO_SCALAR_PIXELS)
    d.extended_isa = base::cpu_has_bmi2();
#endif
}

void free_pictures(Decoder& d) {
    for (Picture& p : d.pictures) {
        plane_free(d.allocator, p.y);
        plane_free(d.allocator, p.u);
        plane_free(d.allocator, p.v);
        p.refs = 0;
    }
    d.last = d.golden = d.altref = d.current = d.shown = -1;
}

void destroy(Decoder& d) {
    // The worker goes first, before the memory it filters. The array sizes below come from mb_cols
    // and mb_rows, so the decoder is reset last; that also drops the allocator, and init is needed
    // before any reuse.
    worker_stop(d);
    free_pictures(d);
    base::mem_free_array(d.allocator, d.mb_info, size_t(d.mb_cols * d.mb_rows));
    base::mem_free(d.allocator, d.above_context, size_t(9 * d.mb_cols));
    d = Decoder{};
}

bool resize_frame(Decoder& d, int64_t width, int64_t height) {
    free_pictures(d);
    // Must run while mb_cols and mb_rows still describe the old arrays, because the frees pass
    // their sizes.
    base::mem_free_array(d.allocator, d.mb_info, size_t(d.mb_cols * d.mb_rows));
    base::mem_free(d.allocator, d.above_context, size_t(9 * d.mb_cols));
    d.mb_info = nullptr;
    d.above_context = nullptr;
    d.width = width;
    d.height = height;
    // Partial macroblocks count as whole ones: a height of 1080 gives 1095 / 16 = 68 rows, or 1088
    // decoded lines, of which picture_view exposes 1080.
    d.mb_cols = (width + 15) / 16;
    d.mb_rows = (height + 15) / 16;
    const size_t n = size_t(d.mb_cols * d.mb_rows);
    d.mb_info = base::mem_alloc_array<Mb_Info>(d.allocator, n);
    d.above_context = static_cast<uint8_t*>(base::mem_alloc(d.allocator, size_t(9 * d.mb_cols)));
    if (!d.mb_info || !d.above_context) return false;
    for (size_t i = 0; i < n; ++i) new (&d.mb_info[i]) Mb_Info();
    std::memset(d.above_context, 0, size_t(9 * d.mb_cols));
    return true;
}

// Finds a slot that no reference role holds and that is not the picture last shown, so decoding
// never overwrites either. Three roles and one shown picture occupy at most four of the five
// slots, so -1 means an allocation failed. Planes are made on a slot's first use; after a partial
// failure, those already made stay and the next call makes just the missing ones.
int64_t picture_acquire(Decoder& d) {
    for (int64_t i = 0; i < 5; ++i) {
        Picture& p = d.pictures[i];
        if (p.refs > 0 || i == d.shown) continue;
        if (!allocated(p)) {
            const int64_t w = 16 * d.mb_cols, h = 16 * d.mb_rows;
            if ((!p.y.bytes && !plane_make(d.allocator, p.y, w, h, 32)) ||
                (!p.u.bytes && !plane_make(d.allocator, p.u, w / 2, h / 2, 16)) ||
                (!p.v.bytes && !plane_make(d.allocator, p.v, w / 2, h / 2, 16)))
                return -1;
        }
        return i;
    }
    return -1;
}

Picture_View picture_view(const Decoder& d, int64_t slot) {
    if (slot < 0 || slot > 4) std::abort();
    const Picture& p = d.pictures[slot];
    Picture_View v;
    v.width = d.width;
    v.height = d.height;
    v.y_stride = p.y.stride;
    v.uv_stride = p.u.stride;
    if (d.width <= 0 || d.height <= 0) return v;
    const int64_t cw = (d.width + 1) / 2, ch = (d.height + 1) / 2;
    // Each span ends at the last visible pixel of the last row, not at the full stride: 640 x 480
    // with stride 704 gives 479 * 704 + 640 = 337856 bytes. The view borrows the slot's planes.
    v.y = {p.y.bytes + p.y.origin, size_t((d.height - 1) * p.y.stride + d.width)};
    v.u = {p.u.bytes + p.u.origin, size_t((ch - 1) * p.u.stride + cw)};
    v.v = {p.v.bytes + p.v.origin, size_t((ch - 1) * p.v.stride + cw)};
    return v;
}

void refs_update(Decoder& d, const Refresh& r) {
    if (d.key_frame) {
        d.last = d.golden = d.altref = d.current;
    } else {
        // The copies use the roles from before this frame, so they precede the refreshes. Altref
        // is settled first: when both copy fields are 2, altref takes golden's slot, and golden
        // then copies that same slot and stays unchanged.
        if (r.copy_to_altref == 1) d.altref = d.last;
        else if (r.copy_to_altref == 2) d.altref = d.golden;
        if (r.copy_to_golden == 1) d.golden = d.last;
        else if (r.copy_to_golden == 2) d.golden = d.altref;
        if (r.refresh_golden) d.golden = d.current;
        if (r.refresh_altref) d.altref = d.current;
        if (r.refresh_last) d.last = d.current;
    }
    // Counts are rebuilt from the roles rather than adjusted, so a slot holding all three roles
    // gets 3 and a dropped one gets 0, free for picture_acquire.
    for (Picture& p : d.pictures) p.refs = 0;
    for (int64_t slot : {d.last, d.golden, d.altref})
        if (slot >= 0) ++d.pictures[slot].refs;
}

namespace {

// The frame's own decode; decode keeps its outcome.
bool decode_frame(Decoder& d, std::span<const uint8_t> data, Picture_View& view) {
    view = Picture_View();
    const uint8_t* b = data.data();
    const int64_t n = int64_t(data.size());
    if (n == 0) {
        // An empty packet repeats the last shown picture, and is refused when there is none.
        if (d.shown < 0) return false;
        view = picture_view(d, d.shown);
        d.outcome = Outcome::Shown;
        return true;
    }
    if (n < 3) return false;
    // Bit 0 is clear for a key frame, then come three bits of version, the show flag and 19 bits
    // of first partition size. Bytes 10 02 00 (hex) give 0x210: a key frame, version 0, shown,
    // with 16 bytes of first partition.
    const uint32_t tag = uint32_t(b[0] | b[1] << 8 | b[2] << 16);
    const bool key = !(tag & 1);
    const int64_t version = (tag >> 1) & 7, first_size = tag >> 5;
    const bool show = tag >> 4 & 1;
    if (version > 3) return false;
    int64_t start = 3;
    if (!key) {
        // The test of d.last also covers a resize whose key frame was then refused: the pictures
        // are gone although key_frame_seen may still be set.
        if (!d.key_frame_seen || d.last < 0 || first_size > n - 3) return false;
    } else {
        if (n < 10 || b[3] != 0x9d || b[4] != 0x01 || b[5] != 0x2a) return false;
        // The top two bits of each side are a scale for display, not part of the size.
        const int64_t w = (b[6] | b[7] << 8) & 0x3fff, h = (b[8] | b[9] << 8) & 0x3fff;
        if (w == 0 || h == 0 || w * h > max_pixels) return false;
        if (w != d.width || h != d.height || !d.mb_info) {
            if (!resize_frame(d, w, h)) {
                // Zero dimensions match no valid key frame, so the next one tries the allocation
                // again.
                d.key_frame_seen = false;
                d.width = d.height = 0;
                return false;
            }
        }
        if (first_size > n - 10) return false;
        start = 10;
        key_frame_reset(d);
    }
    d.key_frame = key;
    d.version = version;
    d.show_frame = show;

    const int64_t slot = picture_acquire(d);
    if (slot < 0) return false;
    d.current = slot;
    bool_init(d.first_partition, b + start, first_size);
    Refresh refresh;
    if (!parse_header(d, b + start, n - start, first_size, refresh)) {
        // key_frame_reset has already replaced the previous state, so inter frames are refused
        // until a key frame decodes.
        if (key) d.key_frame_seen = false;
        return false;
    }

    // Levels must be ready before either filter path starts. If worker_begin declines,
    // filter_frame filters the whole picture after the rows are decoded; otherwise the wait
    // ensures filtering has ended before the picture becomes a reference or is returned.
    d.worker_active = false;
    if (d.filter_level > 0) {
        filter_levels_compute(d);
        d.worker_active = worker_begin(d);
    }
    decode_mb_rows(d);
    if (d.worker_active) worker_wait(d);
    else if (d.filter_level > 0) filter_frame(d);

    refs_update(d, refresh);
    if (!refresh.refresh_entropy_probs) d.probs = d.saved_probs;
    if (key) d.key_frame_seen = true;
    const Picture_View v = picture_view(d, d.current);
    if (d.show_frame) d.shown = d.current;

    // Checked after the roles are updated, so a damaged frame still serves as a reference though
    // it is not returned. Exactly 64 bits past the end is accepted, 65 is not.
    bool damaged = d.first_partition.bits_past_end() > max_bits_past_end;
    for (int64_t i = 0; i < d.partition_count && !damaged; ++i)
        damaged = d.token_partitions[i].bits_past_end() > max_bits_past_end;
    if (damaged) d.outcome = Outcome::Damaged;
    else if (!d.show_frame || v.width <= 0) d.outcome = Outcome::Hidden;
    if (!d.show_frame || damaged || v.width <= 0) return false;
    d.outcome = Outcome::Shown;
    view = v;
    return true;
}

} // namespace

bool decode(Decoder& d, std::span<const uint8_t> data, Picture_View& view) {
    // Set beforehand so that every early return in decode_frame reports Refused.
    d.outcome = Outcome::Refused;
    return decode_frame(d, data, view);
}

const char* outcome_name(Outcome o) {
    switch (o) {
    case Outcome::Shown: return "Shown";
    case Outcome::Hidden: return "Hidden";
    case Outcome::Refused: return "Refused";
    case Outcome::Damaged: return "Damaged";
    }
    return "?";
}

} // namespace vp8
