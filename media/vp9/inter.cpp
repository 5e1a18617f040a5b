// Inter prediction: one plane's motion-compensated prediction of a block (or a 4×4 of a block
// below 8×8) from one reference, or two averaged: the vector (chroma vectors of small blocks
// averaged), its clamp, the unscaled path (reading the reference in place, or an edge-extended
// copy near the frame's edges; its filter passes in AVX2 when the processor has it, see
// inter_avx2.cpp) and the scaled path (every index clamped). Entry points: predict_inter,
// subpel_kernels. Covered by test/inter_test.cpp and test/stream_test.cpp.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"
#include "media/vp9/tables.h"

namespace vp9 {

namespace {

inline uint8_t clip(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Chroma of a block below 8×8 in a subsampled plane takes the mean of the quarters it covers.
int16_t mean(int sum, int count) {
    int half = count / 2;
    return int16_t(sum >= 0 ? (sum + half) / count : (sum - half) / count);
}

Mv vector_of(const Mode_Info& mi, int list, int quarter, int plane, int ssx, int ssy) {
    const Mv* q = mi.mv[list];
    if (plane == 0 || mi.size >= Block_8x8 || (!ssx && !ssy)) return q[quarter];
    if (ssx && ssy)
        return {mean(q[0].row + q[1].row + q[2].row + q[3].row, 4),
                mean(q[0].col + q[1].col + q[2].col + q[3].col, 4)};
    int other = ssx ? quarter + 1 : quarter + 2;
    return {mean(q[quarter].row + q[other].row, 2), mean(q[quarter].col + q[other].col, 2)};
}

int filter8(const uint8_t* s, int64_t step, const int16_t* k) {
    int sum = 0;
    for (int t = 0; t < 8; ++t) sum += k[t] * s[(t - 3) * step];
    return clip((sum + 64) >> 7);
}

// Out of line: inlined, its start positions were worked out for every unscaled prediction too.
[[gnu::noinline]] void predict_scaled(const Plane& ref, int64_t last_x, int64_t last_y,
                                      const Ref_Scale& s, int64_t x, int64_t y, int ssx, int ssy,
                                      int64_t mv_row, int64_t mv_col, int w, int h,
                                      const int16_t (*k)[8], uint8_t* rows, uint8_t* dst,
                                      int64_t dst_stride) {
    const uint8_t* o = ref.data + ref.origin;
    int64_t start_x = ((x * s.x_scale) >> 14) * 16 + ((mv_col * s.x_scale) >> 14) +
                      (((16 * (x << ssx)) * s.x_scale >> 14) & 15);
    int64_t start_y = ((y * s.y_scale) >> 14) * 16 + ((mv_row * s.y_scale) >> 14) +
                      (((16 * (y << ssy)) * s.y_scale >> 14) & 15);
    int64_t count = (((h - 1) * s.y_step + 15) >> 4) + 8;
    int64_t top = (start_y >> 4) - 3;
    for (int64_t r = 0; r < count; ++r) {
        const uint8_t* row = o + clamp(top + r, 0, last_y) * ref.stride;
        for (int c = 0; c < w; ++c) {
            int64_t p = start_x + c * s.x_step;
            const int16_t* kk = k[p & 15];
            int sum = 0;
            for (int t = 0; t < 8; ++t) sum += kk[t] * row[clamp((p >> 4) - 3 + t, 0, last_x)];
            rows[r * 64 + c] = clip((sum + 64) >> 7);
        }
    }
    for (int r = 0; r < h; ++r) {
        int64_t q = (start_y & 15) + r * s.y_step;
        const int16_t* kk = k[q & 15];
        for (int c = 0; c < w; ++c) {
            int sum = 0;
            for (int t = 0; t < 8; ++t) sum += kk[t] * rows[((q >> 4) + t) * 64 + c];
            dst[r * dst_stride + c] = clip((sum + 64) >> 7);
        }
    }
}

// The rows of a whole-sample prediction, each width a copy of a fixed size.
template <int W>
void copy_fixed(const uint8_t* src, int64_t stride, uint8_t* dst, int64_t dst_stride, int h) {
    for (int r = 0; r < h; ++r) std::memcpy(dst + r * dst_stride, src + r * stride, W);
}

void copy_rows(const uint8_t* src, int64_t stride, uint8_t* dst, int64_t dst_stride, int w, int h) {
    switch (w) {
    case 4: return copy_fixed<4>(src, stride, dst, dst_stride, h);
    case 8: return copy_fixed<8>(src, stride, dst, dst_stride, h);
    case 16: return copy_fixed<16>(src, stride, dst, dst_stride, h);
    case 32: return copy_fixed<32>(src, stride, dst, dst_stride, h);
    case 64: return copy_fixed<64>(src, stride, dst, dst_stride, h);
    default:
        for (int r = 0; r < h; ++r) std::memcpy(dst + r * dst_stride, src + r * stride, size_t(w));
    }
}

// The mean of two predictions, rounded up: dst = (dst + second + 1) >> 1, the second in rows of
// 64. Sixteen at a time where the block is that wide (SSE2, which every x86-64 has).
void average_into(uint8_t* dst, int64_t stride, const uint8_t* second, int w, int h) {
    for (int r = 0; r < h; ++r) {
        uint8_t* p = dst + r * stride;
        const uint8_t* q = second + r * 64;
        int c = 0;
#if defined(__SSE2__)
        for (; c + 16 <= w; c += 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + c));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + c), _mm_avg_epu8(a, b));
        }
#endif
        for (; c < w; ++c) p[c] = uint8_t((p[c] + q[c] + 1) >> 1);
    }
}

void predict_unscaled(const Plane& ref, int64_t last_x, int64_t last_y, int64_t x, int64_t y,
                      int64_t mv_row, int64_t mv_col, int w, int h, const int16_t (*k)[8],
                      Tile_Scratch& scratch, uint8_t* dst, int64_t dst_stride) {
    int64_t ix = (x * 16 + mv_col) >> 4, iy = (y * 16 + mv_row) >> 4;
    int fx = int((x * 16 + mv_col) & 15), fy = int((y * 16 + mv_row) & 15);
    const uint8_t* src = ref.data + ref.origin + iy * ref.stride + ix;
    int64_t stride = ref.stride;
    // The filter taps reach 3 samples before and 4 after only in a direction with a fraction;
    // the reference is read in place when every sample they need lies inside it.
    const int before_x = fx ? 3 : 0, after_x = fx ? 4 : 0;
    const int before_y = fy ? 3 : 0, after_y = fy ? 4 : 0;
    if (ix < before_x || ix + w + after_x > last_x + 1 || iy < before_y ||
        iy + h + after_y > last_y + 1) {
        // The reference as if its edge samples went on for ever.
        const int64_t ew = w + 7;
        // Columns before the first and after the last of the reference repeat its edge
        // samples; those between are copied.
        const int64_t x0 = ix - 3, x1 = ix + w + 4; // the columns needed, end excluded
        const int64_t lo = clamp(x0, 0, last_x + 1), hi = clamp(x1, 0, last_x + 1);
        for (int r = 0; r < h + 7; ++r) {
            const uint8_t* row = ref.data + ref.origin + clamp(iy - 3 + r, 0, last_y) * ref.stride;
            uint8_t* out = scratch.edge_block + r * ew;
            int64_t c = 0;
            for (; c < lo - x0; ++c) out[c] = row[x0 + c < 0 ? 0 : last_x];
            if (hi > lo) std::memcpy(out + c, row + lo, size_t(hi - lo));
            c += hi > lo ? hi - lo : 0;
            for (; c < ew; ++c) out[c] = row[x0 + c < 0 ? 0 : last_x];
        }
        src = scratch.edge_block + 3 * ew + 3;
        stride = ew;
    }
    if (!fx && !fy) {
        copy_rows(src, stride, dst, dst_stride, w, h);
    } else if (use_avx2) {
        // Two passes through 8-bit rows (each pass clamps), the first over h + 7 rows.
        if (!fy) {
            convolve_avx2(src, stride, 1, dst, dst_stride, w, h, k[fx]);
        } else if (!fx) {
            convolve_avx2(src, stride, stride, dst, dst_stride, w, h, k[fy]);
        } else {
            uint8_t* mid = reinterpret_cast<uint8_t*>(scratch.two_pass_rows);
            convolve_avx2(src - 3 * stride, stride, 1, mid, w, w, h + 7, k[fx]);
            convolve_avx2(mid + 3 * w, w, w, dst, dst_stride, w, h, k[fy]);
        }
    } else if (!fy) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                dst[r * dst_stride + c] = filter8(src + r * stride + c, 1, k[fx]);
    } else if (!fx) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                dst[r * dst_stride + c] = filter8(src + r * stride + c, stride, k[fy]);
    } else {
        uint16_t* mid = scratch.two_pass_rows; // h + 7 rows of w, starting 3 rows up
        for (int r = 0; r < h + 7; ++r)
            for (int c = 0; c < w; ++c)
                mid[r * w + c] = uint16_t(filter8(src + (r - 3) * stride + c, 1, k[fx]));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                int sum = 0;
                for (int t = 0; t < 8; ++t) sum += k[fy][t] * mid[(r + t) * w + c];
                dst[r * dst_stride + c] = clip((sum + 64) >> 7);
            }
    }
}

} // namespace

const int16_t (*subpel_kernels(int filter))[8] {
    return filter >= 0 && filter < 4 ? tables::subpel_filters[filter] : nullptr;
}

void predict_inter(Tile_Context& tile, const Block& b, int plane, int64_t x, int64_t y, int w,
                   int h, int quarter) {
    Vp9_Decoder& d = *tile.decoder;
    const Mode_Info& mi = b.mi;
    const int ssx = plane ? int(d.header.subsampling_x) : 0;
    const int ssy = plane ? int(d.header.subsampling_y) : 0;
    const int size = mi.size;
    const int64_t n8w = num_8x8_blocks_wide_lookup[size], n8h = num_8x8_blocks_high_lookup[size];
    const int64_t bw = ((n8w * 8) >> ssx) * 16, bh = ((n8h * 8) >> ssy) * 16;
    const int16_t(*k)[8] = subpel_kernels(mi.interp_filter);
    if (!k) {
        tile.corrupt = 1;
        return;
    }
    Plane& out = d.buffers[d.current].planes[plane];
    uint8_t* frame = out.data + out.origin + y * out.stride + x;
    Tile_Scratch& scratch = *tile.scratch;
    for (int list = 0; list < (mi.ref_frame[1] > 0 ? 2 : 1); ++list) {
        Mv v = vector_of(mi, list, quarter, plane, ssx, ssy);
        int64_t col = (int64_t(v.col) * 2) >> ssx, row = (int64_t(v.row) * 2) >> ssy;
        col = clamp(col, ((-b.mi_col * 128) >> ssx) - bw - 64,
                    (((d.mi_cols - n8w - b.mi_col) * 128) >> ssx) + bw + 48);
        row = clamp(row, ((-b.mi_row * 128) >> ssy) - bh - 64,
                    (((d.mi_rows - n8h - b.mi_row) * 128) >> ssy) + bh + 48);
        const Ref_Scale& s = d.ref_scale[mi.ref_frame[list] & 3];
        if (s.buffer < 0) {
            tile.corrupt = 1;
            return;
        }
        const Picture_Buffer& rb = d.buffers[s.buffer];
        const Plane& ref = rb.planes[plane];
        const int64_t last_x = ((rb.width + ssx) >> ssx) - 1,
                      last_y = ((rb.height + ssy) >> ssy) - 1;
        uint8_t* dst = list == 0 ? frame : scratch.second_prediction;
        const int64_t dst_stride = list == 0 ? out.stride : 64;
        if (s.scaled)
            predict_scaled(ref, last_x, last_y, s, x, y, ssx, ssy, row, col, w, h, k,
                           scratch.scaled_rows, dst, dst_stride);
        else
            predict_unscaled(ref, last_x, last_y, x, y, row, col, w, h, k, scratch, dst,
                             dst_stride);
    }
    if (mi.ref_frame[1] > 0) average_into(frame, out.stride, scratch.second_prediction, w, h);
}

} // namespace vp9
