// Test-only frame builder: writes an uncompressed header field by field from a description,
// then a compressed header and tiles of zero bytes (which a boolean decoder reads as all-zero
// symbols), so tests can make exactly the frames a case needs.
#pragma once

#include <cstdint>
#include <vector>

#include "media/vp9/test/writer.h"

namespace vp9::test {

struct Frame_Plan {
    int frame_marker = 2;
    int profile = 0;
    int reserved_zero = 0; // the bit after profile 3
    bool show_existing = false;
    int frame_to_show = 0;
    bool key = true;
    bool show = true;
    bool error_resilient = false;
    bool intra_only = false;
    int reset_frame_context = 0;
    uint32_t sync = 0x498342;
    int color_space = 2;
    int color_range = 0;
    int subsampling_x = 1, subsampling_y = 1;
    int color_reserved = 0;
    int64_t width = 64, height = 64;
    bool render_different = false;
    int64_t render_width = 0, render_height = 0;
    int refresh_frame_flags = 0xFF;
    int ref_frame_idx[3] = {0, 1, 2};
    int sign_bias[3] = {0, 0, 0};
    int size_from_ref = -1; // which reference gives the size; -1 codes it
    bool high_precision_mv = false;
    bool switchable = true;
    int filter_literal = 0;
    bool refresh_frame_context = true;
    bool frame_parallel = false;
    int frame_context_idx = 0;
    int filter_level = 0;
    int sharpness = 0;
    int base_q_idx = 60;
    bool segmentation = false;
    int tile_col_increments = 0; // 1 bits after the minimum (a 0 follows unless at the maximum)
    int tile_rows_log2 = 0;
    int header_size = 8;          // compressed header bytes (zeros; more than an inter frame reads)
    uint8_t compressed_first = 0; // its first byte
    int tile_bytes = 64;          // bytes of each tile (all zero)
};

inline std::vector<uint8_t> make_frame(const Frame_Plan& s) {
    Bit_Writer w;
    w.put(uint32_t(s.frame_marker), 2);
    w.put(s.profile & 1, 1);
    w.put(s.profile >> 1, 1);
    if (s.profile == 3) w.put(uint32_t(s.reserved_zero), 1);
    w.put(s.show_existing, 1);
    if (s.show_existing) {
        w.put(uint32_t(s.frame_to_show), 3);
        return w.bytes;
    }
    w.put(!s.key, 1);
    w.put(s.show, 1);
    w.put(s.error_resilient, 1);
    auto color = [&] {
        if (s.profile >= 2) w.put(0, 1); // the bit-depth bit of the high profiles
        w.put(uint32_t(s.color_space), 3);
        if (s.color_space != 7) {
            w.put(uint32_t(s.color_range), 1);
            if (s.profile == 1 || s.profile == 3) {
                w.put(uint32_t(s.subsampling_x), 1);
                w.put(uint32_t(s.subsampling_y), 1);
                w.put(uint32_t(s.color_reserved), 1);
            }
        } else if (s.profile == 1 || s.profile == 3) {
            w.put(uint32_t(s.color_reserved), 1);
        }
    };
    auto size = [&] {
        w.put(uint32_t(s.width - 1), 16);
        w.put(uint32_t(s.height - 1), 16);
    };
    auto render = [&] {
        w.put(s.render_different, 1);
        if (s.render_different) {
            w.put(uint32_t(s.render_width - 1), 16);
            w.put(uint32_t(s.render_height - 1), 16);
        }
    };
    if (s.key) {
        w.put(s.sync, 24);
        color();
        size();
        render();
    } else {
        if (!s.show) w.put(s.intra_only, 1);
        if (!s.error_resilient) w.put(uint32_t(s.reset_frame_context), 2);
        if (s.intra_only) {
            w.put(s.sync, 24);
            if (s.profile > 0) color();
            w.put(uint32_t(s.refresh_frame_flags), 8);
            size();
            render();
        } else {
            w.put(uint32_t(s.refresh_frame_flags), 8);
            for (int i = 0; i < 3; ++i) {
                w.put(uint32_t(s.ref_frame_idx[i]), 3);
                w.put(uint32_t(s.sign_bias[i]), 1);
            }
            for (int i = 0; i < 3; ++i) {
                w.put(s.size_from_ref == i, 1);
                if (s.size_from_ref == i) break;
            }
            if (s.size_from_ref < 0) size();
            render();
            w.put(s.high_precision_mv, 1);
            w.put(s.switchable, 1);
            if (!s.switchable) w.put(uint32_t(s.filter_literal), 2);
        }
    }
    if (!s.error_resilient) {
        w.put(s.refresh_frame_context, 1);
        w.put(s.frame_parallel, 1);
    }
    w.put(uint32_t(s.frame_context_idx), 2);
    w.put(uint32_t(s.filter_level), 6);
    w.put(uint32_t(s.sharpness), 3);
    w.put(0, 1); // no loop-filter deltas
    w.put(uint32_t(s.base_q_idx), 8);
    w.put(0, 3); // no quantiser deltas
    w.put(s.segmentation, 1);
    if (s.segmentation) w.put(0, 2); // no map update, no data update
    int64_t sb64_cols = (((s.width + 7) >> 3) + 7) >> 3;
    int min_log2 = 0;
    while ((int64_t(64) << min_log2) < sb64_cols) ++min_log2;
    int max_log2 = 1;
    while ((sb64_cols >> max_log2) >= 4) ++max_log2;
    --max_log2;
    int cols_log2 = min_log2;
    for (int i = 0; i < s.tile_col_increments; ++i, ++cols_log2) w.put(1, 1);
    if (cols_log2 < max_log2) w.put(0, 1);
    w.put(s.tile_rows_log2 > 0, 1);
    if (s.tile_rows_log2 > 0) w.put(s.tile_rows_log2 > 1, 1);
    w.put(uint32_t(s.header_size), 16);
    std::vector<uint8_t> out = w.bytes;
    for (int i = 0; i < s.header_size; ++i) out.push_back(i == 0 ? s.compressed_first : 0);
    int tiles = (1 << (cols_log2 > 6 ? 0 : cols_log2)) << s.tile_rows_log2;
    for (int t = 0; t < tiles; ++t) {
        if (t + 1 < tiles) {
            uint32_t n = uint32_t(s.tile_bytes);
            out.insert(out.end(),
                       {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        }
        out.insert(out.end(), size_t(s.tile_bytes), 0);
    }
    return out;
}

// Frames back to back with a superframe index of 4-byte sizes.
inline std::vector<uint8_t> make_superframe(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> out;
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    uint8_t marker = uint8_t(0xC0 | (3 << 3) | (frames.size() - 1));
    out.push_back(marker);
    for (const auto& f : frames)
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(f.size() >> (8 * k)));
    out.push_back(marker);
    return out;
}

} // namespace vp9::test
