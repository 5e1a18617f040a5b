// The frame driver: splits a packet into its frames (the superframe index), runs each frame's
// steps in order (headers, per-8×8 arrays, references, buffer, tiles, loop filter, context
// saving, reference refresh) and picks the packet's picture and result; also the per-segment
// quantiser and loop-filter tables. Entry points: init, decode_frame, destroy. Covered by
// test/vp9_test.cpp and test/stream_test.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "base/cpu.h"
#include "media/vp9/internal.h"
#include "media/vp9/tables.h"

namespace vp9 {

namespace {

// Decodes packets one at a time against the state kept in Vp9_Decoder. decode_frame cuts a packet
// into at most eight frames and passes them to decode_one, which parses the headers, sizes the
// arrays through alloc, fills the lookup tables through setup_segment_tables, decodes the tiles
// and then commits the results for the next frame. Slots hold indices into d.buffers, with -1 for
// none, so several slots can share one picture. A frame that fails leaves the slots and the
// last-frame fields as they were. init has to run first, and again after destroy before any reuse.
bool detect_avx2() {
#if defined(__x86_64__)
    unsigned a, b, c, d;
    // AVX2 alone is not enough: FMA, BMI1 and BMI2 must be present too. The CPUID calls return 0
    // for a leaf the processor lacks, so the registers are read only after a successful call.
    if (!base::cpu_has_avx2() || !__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_FMA)) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_BMI) && (b & bit_BMI2);
#else
    return false;
#endif
}

// Returns null on failure. T must be valid as all-zero bytes, and release needs the same element
// count n later.
template <class T>
T* alloc_zeroed(Vp9_Decoder& d, int64_t n) {
    T* p = base::mem_alloc_array<T>(d.allocator, size_t(n));
    if (p) std::memset(static_cast<void*>(p), 0, size_t(n) * sizeof(T));
    return p;
}

// Takes the pointer by reference and nulls it, so releasing twice, or after a failed allocation,
// does nothing.
template <class T>
void release(Vp9_Decoder& d, T*& p, int64_t n) {
    if (p) base::mem_free_array(d.allocator, p, size_t(n));
    p = nullptr;
}

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The two fields are separate because a Damaged frame still yields a picture, while the other
// failures yield none.
struct Frame_Outcome {
    Vp9_Result result;
    bool produced; // `picture` holds the frame's picture
};

Frame_Outcome decode_one(Vp9_Decoder& d, const uint8_t* data, int64_t size, Vp9_Picture& picture) {
    Vp9_Header saved = d.header;
    // Headers are parsed straight into d.header, so a failure has to put the copy back. d.probs is
    // not restored; the next frame loads it afresh from saved_probs.
    auto fail = [&](Vp9_Result r) {
        d.header = saved;
        d.current = -1;
        return Frame_Outcome{r, false};
    };
    Vp9_Header& h = d.header;

    Bit_Reader r{data, size, 0, 0};
    Vp9_Result res = read_uncompressed_header(d, r);
    // Tested before res, since a result reached by reading past the end means nothing.
    if (r.overrun) return fail(Vp9_Result::Truncated);
    if (res == Vp9_Result::Unsupported && h.profile >= 2) {
        // What was read of a stream of more than 8 bits stays for those who ask.
        saved.profile = h.profile;
        if (h.key_frame) saved.bit_depth = h.bit_depth;
    }
    if (res != Vp9_Result::Ok) return fail(res);

    if (h.show_existing_frame) {
        // Must be read before the header is restored: h refers to d.header, so frame_to_show would
        // change with it.
        int64_t slot = d.slots[h.frame_to_show];
        d.header = saved; // showing a frame again changes no header state
        if (slot < 0) return {Vp9_Result::Missing_Reference, false};
        d.last_shown = slot;
        picture = picture_of(d, slot);
        picture.shown = 1;
        picture.repeated = 1;
        return {Vp9_Result::Ok, true};
    }

    if (h.header_size_in_bytes == 0) return fail(Vp9_Result::Invalid);
    // Rounds the bit position up to whole bytes: after 17 bits the compressed header starts at
    // byte 3.
    int64_t offset = (r.pos + 7) >> 3;
    if (size < offset + h.header_size_in_bytes) return fail(Vp9_Result::Truncated);

    // Checked before any array or buffer is touched: an inter frame needs its references in place
    // and, unless it is error resilient, a probability context marked valid.
    if (!h.frame_is_intra) {
        for (int64_t idx : h.ref_frame_idx)
            if (d.slots[idx] < 0) return fail(Vp9_Result::Missing_Reference);
        if (!h.error_resilient_mode && !d.context_valid[h.frame_context_idx])
            return fail(Vp9_Result::Missing_Reference);
    }

    // A width of 1000 gives 125 columns of 8 pixels and 16 superblock columns. The stride is then
    // 128, so rows have room for whole superblocks.
    d.mi_cols = (h.width + 7) >> 3;
    d.mi_rows = (h.height + 7) >> 3;
    d.sb64_cols = (d.mi_cols + 7) >> 3;
    d.sb64_rows = (d.mi_rows + 7) >> 3;
    d.mi_stride = d.sb64_cols * 8;
    if ((res = alloc(d)) != Vp9_Result::Ok) return fail(res);

    if (!h.frame_is_intra && (res = setup_reference_scaling(d)) != Vp9_Result::Ok) return fail(res);
    // The last_* fields still describe the previous decoded frame here, as they are updated only
    // at the end. Its motion vectors are usable only if it had the same size and was shown.
    d.use_prev_frame_mvs = d.have_last_frame && h.width == d.last_width &&
                           h.height == d.last_height && d.last_show_frame &&
                           !h.error_resilient_mode && !h.frame_is_intra;
    // A working copy: the changes made to it reach saved_probs only if refresh_frame_context is
    // set.
    d.probs = d.saved_probs[h.frame_context_idx];

    Acquired got = acquire_frame_buffer(d);
    if (got.result != Vp9_Result::Ok) return fail(got.result);
    d.current = got.index;

    Bool_Decoder b;
    if (!bool_init(b, data + offset, h.header_size_in_bytes)) return fail(Vp9_Result::Invalid);
    read_compressed_header(d, b);
    if (bool_damage(b) >= bool_damage_limit) return fail(Vp9_Result::Truncated);
    // Reading past the data or nonzero padding does not stop the frame; it is decoded and reported
    // as Damaged.
    const bool header_damaged = bool_past_data(b) || !bool_padding_zero(b);

    d.keep_counts = !h.error_resilient_mode && !h.frame_parallel_decoding_mode;
    // Counts belong to a single frame, so they are cleared before the tiles add to them.
    if (d.keep_counts) std::memset(&d.counts, 0, sizeof d.counts);
    setup_segment_tables(d);

    // Starts from the header's verdict, so that the final result covers headers and tiles alike.
    d.tile_damaged = header_damaged;
    d.filtered_in_pool = 0;
    int64_t tiles_at = offset + h.header_size_in_bytes;
    if ((res = decode_tiles(d, data + tiles_at, size - tiles_at)) != Vp9_Result::Ok)
        return fail(res);
    // Skipped when the tile stage has filtered already, since a second pass would alter the
    // picture again.
    if (h.filter_level != 0 && !d.filtered_in_pool) loop_filter_frame(d);
    // Adaptation has to come before the save below, or the stored context would miss it.
    if (d.keep_counts) {
        adapt_coef_probs(d);
        if (!h.frame_is_intra) adapt_noncoef_probs(d);
    }

    if (h.refresh_frame_context) {
        d.saved_probs[h.frame_context_idx] = d.probs;
        d.context_valid[h.frame_context_idx] = 1;
    }
    // Must run before the swap, while mode_info_grid still belongs to this frame. Without a map
    // update the earlier ids stay in force.
    if (h.segmentation_enabled && h.segmentation_update_map) {
        for (int64_t row = 0; row < d.mi_rows; ++row)
            for (int64_t col = 0; col < d.mi_cols; ++col) {
                int64_t at = row * d.mi_stride + col;
                d.prev_segment_ids[at] = d.mode_info_pool[d.mode_info_grid[at]].segment_id;
            }
    }
    // This frame's arrays become the previous ones, and the older pair is reused for the next
    // frame, so nothing is copied.
    std::swap(d.mode_info_grid, d.prev_mode_info_grid);
    std::swap(d.mode_info_pool, d.prev_mode_info_pool);

    Picture_Buffer& buf = d.buffers[d.current];
    buf.width = h.width;
    buf.height = h.height;
    buf.subsampling_x = h.subsampling_x;
    buf.subsampling_y = h.subsampling_y;
    buf.color_space = h.color_space;
    buf.color_range = h.color_range;
    buf.render_width = h.render_width;
    buf.render_height = h.render_height;
    buf.key_frame = h.key_frame;
    buf.intra = h.frame_is_intra;
    // Bit i stands for slot i: flags of 5 put this picture into slots 0 and 2.
    for (int i = 0; i < slot_count; ++i)
        if (h.refresh_frame_flags & (1 << i)) d.slots[i] = d.current;
    recount_references(d);

    d.have_last_frame = 1;
    d.last_key_frame = h.key_frame;
    d.last_width = h.width;
    d.last_height = h.height;
    d.last_show_frame = h.show_frame;

    picture = picture_of(d, d.current);
    picture.shown = h.show_frame;
    picture.repeated = 0;
    // A hidden frame does not count as shown, so an empty packet later repeats the last visible
    // picture.
    if (h.show_frame) d.last_shown = d.current;
    return {d.tile_damaged ? Vp9_Result::Damaged : Vp9_Result::Ok, true};
}

} // namespace

// Decided once, before the program's main procedure, and only read by the decoders after.
bool use_avx2 = detect_avx2();

// Without a default case the compiler can warn when an enumerator has no name here; the final
// return serves values outside the enum.
const char* result_name(Vp9_Result r) {
    switch (r) {
    case Vp9_Result::Ok: return "Ok";
    case Vp9_Result::Truncated: return "Truncated";
    case Vp9_Result::Invalid: return "Invalid";
    case Vp9_Result::Unsupported: return "Unsupported";
    case Vp9_Result::Too_Large: return "Too_Large";
    case Vp9_Result::Missing_Reference: return "Missing_Reference";
    case Vp9_Result::Bad_Reference: return "Bad_Reference";
    case Vp9_Result::Damaged: return "Damaged";
    case Vp9_Result::Out_Of_Memory: return "Out_Of_Memory";
    }
    return "?";
}

void broken_invariant(const char* what) {
    std::fprintf(stderr, "vp9: broken invariant: %s\n", what);
    std::abort();
}

// Overwrites the struct without freeing anything, so a decoder in use must go through destroy
// first.
void init(Vp9_Decoder& d, base::Allocator allocator) {
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.allocator = allocator;
    d.thread_count = 3;
    // -1 marks an empty slot because 0 is a valid buffer index.
    for (int64_t& s : d.slots) s = -1;
    d.current = -1;
    d.last_shown = -1;
    d.tile_list.alloc = allocator;
}

// Works on a partly filled set, since release skips null pointers. The sizes come from grid_cols
// and grid_rows, which must still be those used for allocating.
void free_mode_info(Vp9_Decoder& d) {
    int64_t n = d.grid_cols * d.grid_rows;
    release(d, d.mode_info_grid, n);
    release(d, d.mode_info_pool, n);
    release(d, d.prev_mode_info_grid, n);
    release(d, d.prev_mode_info_pool, n);
    release(d, d.prev_segment_ids, n);
    release(d, d.lf_records, n);
    // grid_cols is 8 times the superblock columns, so this equals the size that alloc took.
    int64_t ctx = 16 * (d.grid_cols / 8) + 16;
    for (uint8_t*& a : d.above_nonzero_ctx) release(d, a, ctx);
    release(d, d.above_partition_ctx, d.grid_cols + 8);
    release(d, d.above_seg_pred_ctx, d.grid_cols + 8);
    d.grid_cols = 0;
    d.grid_rows = 0;
}

Vp9_Result alloc(Vp9_Decoder& d) {
    // Rounded up to whole superblocks: 135 rows become 136.
    int64_t rows = (d.mi_rows + 7) & ~int64_t(7);
    if (d.mi_stride == d.grid_cols && rows == d.grid_rows && d.mode_info_grid) {
        // Widths of 1000 and 1020 both need a stride of 128, so the arrays can fit although the
        // frame size changed. Data of the old size must then be cleared, or it would be read as
        // belonging to this one.
        if (!d.have_last_frame || d.header.width != d.last_width ||
            d.header.height != d.last_height) {
            int64_t n = d.grid_cols * d.grid_rows;
            std::memset(d.prev_segment_ids, 0, size_t(n));
            std::memset(d.prev_mode_info_grid, 0, size_t(n) * sizeof(uint32_t));
            std::memset(static_cast<void*>(d.prev_mode_info_pool), 0,
                        size_t(n) * sizeof(Mode_Info));
        }
        return Vp9_Result::Ok;
    }
    free_mode_info(d);
    int64_t n = d.mi_stride * rows;
    int64_t ctx = 16 * d.sb64_cols + 16;
    d.mode_info_grid = alloc_zeroed<uint32_t>(d, n);
    d.mode_info_pool = alloc_zeroed<Mode_Info>(d, n);
    d.prev_mode_info_grid = alloc_zeroed<uint32_t>(d, n);
    d.prev_mode_info_pool = alloc_zeroed<Mode_Info>(d, n);
    d.prev_segment_ids = alloc_zeroed<uint8_t>(d, n);
    d.lf_records = alloc_zeroed<Lf_Record>(d, n);
    bool ok = d.mode_info_grid && d.mode_info_pool && d.prev_mode_info_grid &&
              d.prev_mode_info_pool && d.prev_segment_ids && d.lf_records;
    // The allocation stands left of the &&, so it runs even after a failure, and a later success
    // cannot hide an earlier one.
    for (uint8_t*& a : d.above_nonzero_ctx) ok = (a = alloc_zeroed<uint8_t>(d, ctx)) && ok;
    ok = (d.above_partition_ctx = alloc_zeroed<uint8_t>(d, d.mi_stride + 8)) && ok;
    ok = (d.above_seg_pred_ctx = alloc_zeroed<uint8_t>(d, d.mi_stride + 8)) && ok;
    // Recorded before a failure too, so the release below frees with the sizes just taken.
    d.grid_cols = d.mi_stride;
    d.grid_rows = rows;
    if (!ok) {
        free_mode_info(d);
        return Vp9_Result::Out_Of_Memory;
    }
    return Vp9_Result::Ok;
}

void setup_segment_tables(Vp9_Decoder& d) {
    const Vp9_Header& h = d.header;
    // The eight rows are filled even without segmentation; they are then identical, so any segment
    // id finds valid values.
    for (int s = 0; s < 8; ++s) {
        int64_t q = h.base_q_idx;
        // Segment data either replaces the base or is added to it. With base 100, data of 30 gives
        // 30 in absolute mode and 130 otherwise; -120 as a delta is clamped to 0.
        if (h.segmentation_enabled && d.seg_feature_enabled[s][Seg_Alt_Q])
            q = clamp((d.seg_abs_delta ? 0 : h.base_q_idx) + d.seg_feature_data[s][Seg_Alt_Q], 0,
                      255);
        d.segment_qindex[s] = q;
        // Clamps the index, not the step, so the lookup stays inside 256 entries: q = 250 with
        // delta 10 reads entry 255.
        auto step = [&](const int16_t* table, int64_t delta) {
            return int32_t(table[clamp(q + delta, 0, 255)]);
        };
        d.dequant[s][0] = step(tables::dc_qlookup, h.delta_q_y_dc);
        d.dequant[s][1] = step(tables::ac_qlookup, 0);
        d.dequant[s][2] = step(tables::dc_qlookup, h.delta_q_uv_dc);
        d.dequant[s][3] = step(tables::ac_qlookup, h.delta_q_uv_ac);

        int64_t lvl = h.filter_level;
        if (h.segmentation_enabled && d.seg_feature_enabled[s][Seg_Alt_L])
            lvl = clamp((d.seg_abs_delta ? 0 : h.filter_level) + d.seg_feature_data[s][Seg_Alt_L],
                        0, 63);
        if (!d.lf_delta_enabled) {
            std::memset(d.lf_levels[s], int(lvl), sizeof d.lf_levels[s]);
            continue;
        }
        // Levels from 32 up double the deltas: level 40 with a reference delta of -2 gives 36,
        // while level 20 gives 18. Multiplying avoids shifting a negative number.
        int shift = int(lvl >> 5);
        uint8_t intra = uint8_t(clamp(lvl + d.lf_ref_deltas[0] * (int64_t(1) << shift), 0, 63));
        // Intra blocks take no mode delta, so both mode entries get the same level.
        d.lf_levels[s][Intra_Frame][0] = intra;
        d.lf_levels[s][Intra_Frame][1] = intra;
        for (int ref = Last_Frame; ref <= Altref_Frame; ++ref)
            for (int mode = 0; mode < 2; ++mode)
                d.lf_levels[s][ref][mode] =
                    uint8_t(clamp(lvl + d.lf_ref_deltas[ref] * (int64_t(1) << shift) +
                                      d.lf_mode_deltas[mode] * (int64_t(1) << shift),
                                  0, 63));
    }
}

// A failed frame does not stop the ones after it. Several frames can give a picture, but just one
// is handed back, a shown one if there is any.
Vp9_Result decode_frame(Vp9_Decoder& d, const uint8_t* data, int64_t length, Vp9_Picture& picture) {
    picture = Vp9_Picture{};
    if (length <= 0) {
        if (d.last_shown < 0) return Vp9_Result::Truncated;
        picture = picture_of(d, d.last_shown);
        picture.shown = 1;
        picture.repeated = 1;
        return Vp9_Result::Ok;
    }

    // Without a valid index the whole packet counts as one frame.
    int64_t sizes[8] = {length};
    int64_t frames = 1;
    uint8_t last = data[length - 1];
    // The top three bits 110 mark an index. 0xC9, for example, means 2 frames with 2-byte sizes,
    // so the index takes 2 + 2·2 = 6 bytes.
    if ((last & 0xE0) == 0xC0) {
        int64_t count = (last & 7) + 1;
        int64_t bytes = ((last >> 3) & 3) + 1;
        int64_t index_size = 2 + count * bytes;
        // The marker byte must also open the index; the length test comes first so that nothing in
        // front of the packet is read.
        if (length >= index_size && data[length - index_size] == last) {
            const uint8_t* p = data + length - index_size + 1;
            int64_t left = length - index_size;
            for (int64_t i = 0; i < count; ++i) {
                int64_t s = 0;
                // Sizes are stored low byte first: 0x34, 0x12 is 4660.
                for (int64_t k = 0; k < bytes; ++k) s |= int64_t(p[i * bytes + k]) << (8 * k);
                // Cut to what is left, so the frames never reach into the index or past it: with
                // 100 bytes left, sizes 80 and 50 become 80 and 20.
                sizes[i] = s < left ? s : left;
                left -= sizes[i];
            }
            frames = count;
        }
    }

    Vp9_Result result = Vp9_Result::Ok;
    bool shown_kept = false;
    int64_t at = 0;
    for (int64_t i = 0; i < frames; ++i) {
        int64_t size = sizes[i];
        if (size == 0) continue;
        Vp9_Picture pic{};
        Frame_Outcome out = decode_one(d, data + at, size, pic);
        // Advances even when the frame failed, so the next one starts at its own place.
        at += size;
        // A hidden picture is kept only until a shown one arrives; a later shown picture replaces
        // an earlier one.
        if (out.produced && (pic.shown || !shown_kept)) {
            picture = pic;
            shown_kept = shown_kept || pic.shown;
        }
        // Damaged overrides any other result and then stays; otherwise the first failure is the
        // one reported.
        if (out.result == Vp9_Result::Damaged) result = Vp9_Result::Damaged;
        else if (out.result != Vp9_Result::Ok && result == Vp9_Result::Ok) result = out.result;
    }
    return result;
}

void destroy(Vp9_Decoder& d) {
    pool_stop(d);
    for (Picture_Buffer& b : d.buffers) picture_free(d, b);
    free_mode_info(d);
    for (int64_t c = 0; c < max_tile_columns; ++c) tile_free(d, c);
    base::array_free(d.tile_list);
    // Comes last, because the frees above still need the allocator, pointers and grid sizes that
    // it wipes.
    std::memset(static_cast<void*>(&d), 0, sizeof d);
}

} // namespace vp9
