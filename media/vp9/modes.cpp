// Tiles: the tile list cut from the frame's data (sizes, areas), each tile column's context and
// scratch, the column job that walks its tiles superblock row by superblock row and publishes
// its progress for the trailing loop filter, and the collection of damage and symbol counts.
// Entry points: decode_tiles, decode_tile_column, tile_free. Covered by test/vp9_test.cpp.
#include <cstring>

#include "media/vp9/internal.h"
#include "media/vp9/pool.h"

namespace vp9 {

namespace {

int64_t tile_offset(int64_t i, int64_t mis, int64_t log2) {
    int64_t sbs = (mis + 7) >> 3;
    int64_t offset = ((i * sbs) >> log2) << 3;
    return offset < mis ? offset : mis;
}

// Until blocks are reconstructed, each superblock is painted mid-grey in all three planes, so
// every tile column writes exactly the samples its blocks will.
void paint_superblock(Vp9_Decoder& d, int64_t mi_row, int64_t mi_col) {
    Picture_Buffer& b = d.buffers[d.current];
    for (int p = 0; p < 3; ++p) {
        Plane& pl = b.planes[p];
        int64_t sx = p ? b.subsampling_x : 0, sy = p ? b.subsampling_y : 0;
        int64_t x = (mi_col * 8) >> sx, y = (mi_row * 8) >> sy;
        int64_t w = 64 >> sx, h = 64 >> sy;
        for (int64_t r = 0; r < h; ++r)
            std::memset(pl.data + pl.origin + (y + r) * pl.stride + x, 128, size_t(w));
    }
}

} // namespace

void tile_free(Vp9_Decoder& d, int64_t column) {
    Tile_Context& t = d.tiles[column];
    if (t.scratch) base::mem_free(d.allocator, t.scratch, sizeof(Tile_Scratch));
    t = Tile_Context{};
}

void decode_tile_column(Vp9_Decoder& d, int64_t column, int64_t tile_cols, int64_t tile_rows) {
    check(column >= 0 && column < max_tile_columns, "tile column out of range");
    Tile_Context& t = d.tiles[column];
    for (int64_t r = 0; r < tile_rows; ++r) {
        const Tile_Info& ti = d.tile_list[column + r * tile_cols];
        t.mi_row_start = ti.mi_row_start;
        t.mi_row_end = ti.mi_row_end;
        t.mi_col_start = ti.mi_col_start;
        t.mi_col_end = ti.mi_col_end;
        if (!bool_init(t.bool_decoder, ti.data, ti.size)) t.corrupt = 1;
        for (int64_t mi_row = t.mi_row_start; mi_row < t.mi_row_end; mi_row += 8) {
            // The three left context arrays lie back to back: one clear for all of them.
            std::memset(t.left_nonzero_ctx, 0, 64);
            for (int64_t mi_col = t.mi_col_start; mi_col < t.mi_col_end; mi_col += 8)
                paint_superblock(d, mi_row, mi_col);
            if (d.rows_counted) pool_row_done(*d.pool, mi_row >> 3);
        }
        if (bool_damage(t.bool_decoder) >= bool_damage_limit) t.corrupt = 1;
    }
}

Vp9_Result decode_tiles(Vp9_Decoder& d, const uint8_t* data, int64_t length) {
    const Vp9_Header& h = d.header;
    int64_t ctx = 16 * d.sb64_cols + 16;
    for (uint8_t* a : d.above_nonzero_ctx) std::memset(a, 0, size_t(ctx));
    std::memset(d.above_partition_ctx, 0, size_t(d.mi_stride + 8));
    std::memset(d.above_seg_pred_ctx, 0, size_t(d.mi_stride + 8));
    d.tile_list.len = 0;

    int64_t tile_cols = int64_t(1) << h.tile_cols_log2;
    int64_t tile_rows = int64_t(1) << h.tile_rows_log2;
    int64_t left = length;
    for (int64_t r = 0; r < tile_rows; ++r) {
        for (int64_t c = 0; c < tile_cols; ++c) {
            int64_t size = left;
            if (r != tile_rows - 1 || c != tile_cols - 1) {
                if (left < 4) return Vp9_Result::Truncated;
                size = int64_t(data[0]) << 24 | int64_t(data[1]) << 16 | int64_t(data[2]) << 8 |
                       int64_t(data[3]);
                data += 4;
                left -= 4;
                if (size > left) return Vp9_Result::Truncated;
            }
            if (size == 0) return Vp9_Result::Truncated;
            Tile_Info ti{data,
                         size,
                         tile_offset(r, d.mi_rows, h.tile_rows_log2),
                         tile_offset(r + 1, d.mi_rows, h.tile_rows_log2),
                         tile_offset(c, d.mi_cols, h.tile_cols_log2),
                         tile_offset(c + 1, d.mi_cols, h.tile_cols_log2)};
            if (d.tile_list.len == d.tile_list.cap &&
                !base::array_reserve(d.tile_list, d.tile_list.cap ? 2 * d.tile_list.cap : 8))
                return Vp9_Result::Out_Of_Memory;
            d.tile_list.data[d.tile_list.len++] = ti;
            data += size;
            left -= size;
        }
    }

    for (int64_t c = 0; c < tile_cols; ++c) {
        Tile_Context& t = d.tiles[c];
        if (!t.scratch) {
            t.scratch =
                static_cast<Tile_Scratch*>(base::mem_alloc(d.allocator, sizeof(Tile_Scratch), 16));
            if (!t.scratch) return Vp9_Result::Out_Of_Memory;
            std::memset(static_cast<void*>(t.scratch), 0, sizeof(Tile_Scratch));
        }
        t.decoder = &d;
        std::memset(&t.scratch->counts, 0, sizeof t.scratch->counts);
        t.corrupt = 0;
    }

    if (d.thread_count < 1 || !run_tile_columns(d))
        for (int64_t c = 0; c < tile_cols; ++c) decode_tile_column(d, c, tile_cols, tile_rows);

    for (int64_t c = 0; c < tile_cols; ++c) {
        const Tile_Context& t = d.tiles[c];
        if (t.corrupt) d.tile_damaged = 1;
        if (!d.keep_counts) continue;
        const uint32_t* from = reinterpret_cast<const uint32_t*>(&t.scratch->counts);
        uint32_t* to = reinterpret_cast<uint32_t*>(&d.counts);
        for (size_t i = 0; i < sizeof(Symbol_Counts) / 4; ++i) to[i] += from[i];
    }
    // The blocks themselves are not decoded yet: no picture may be reported as decoded.
    return Vp9_Result::Unsupported;
}

} // namespace vp9
