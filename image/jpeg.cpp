// JPEG decoder: marker walk, Huffman tables (10-bit lookup plus canonical ranges), sequential and
// progressive entropy decoding into coefficient arrays, restart intervals, the integer inverse
// DCT, chroma replication and colour conversion to RGBA (a row of blocks at a time for a
// sequential frame's single scan and for progressive coefficients, so that each row's planes
// are converted while still in the cache). Covered by image/test/jpeg_test.cpp.
#include <bit>
#include <cmath>
#include <cstring>

#include "base/arena.h"
#include "base/bytes.h"
#include "base/simd.h"
#include "image/core/work.h"
#include "image/decoders.h"
#include "image/jpeg_pixels.h"

namespace image {
namespace {

using base::Decode_Error;
using base::load_be16;
using Status = base::Result<void, Decode_Error>;

inline base::Err<Decode_Error> fail(Decode_Error e) { return base::decode_fail(e); }

constexpr uint8_t zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// For each zig-zag position k, its row as a bit of the second byte and its column as a bit of
// the first: OR-ed over a block's coefficients, they give the rows and columns the block reaches
// (the last position alone would count every row and column that the zig-zag order passed).
// Above them, from bit 16, the position in natural order, so that one load serves both.
struct Extent_Bits {
    uint32_t bits[64];
    constexpr Extent_Bits() : bits() {
        for (int k = 0; k < 64; ++k)
            bits[k] = uint32_t(zigzag[k]) << 16 |
                      uint32_t((1 << (zigzag[k] / 8)) << 8 | (1 << (zigzag[k] % 8)));
    }
};
constexpr Extent_Bits extent_bits;

// Bits of lookahead the decoding tables take in one step; longer codes go by the canonical
// bounds.
constexpr int lookahead = 10;

struct Huffman {
    uint16_t fast[1 << lookahead]; // (length << 8) | symbol; 0 for longer or absent codes
    // Sequential AC decoding, one step per coefficient: see ac_step.
    uint32_t steps[1 << lookahead];
    // Codes longer than the lookahead, by the canonical order: the codes of each length l are
    // consecutive, so their 16-bit prefixes run from long_start[l] up to long_start[l + 1]
    // (clamped to 2^16), and the first of them is the symbol at index first[l].
    uint32_t long_start[18];
    int32_t first[17];
    uint8_t values[256];
};

struct Component {
    int id = 0, h = 1, v = 1, tq = 0;
    int64_t bw = 0, bh = 0; // blocks across and down
    int16_t* coef = nullptr;
    uint64_t* nz = nullptr; // per block, the nonzero coefficients by zig-zag position (progressive)
    uint8_t* plane = nullptr;
    int64_t plane_by = 0; // the block row that the plane's first row of blocks holds
    int dc_pred = 0;
    int td = 0, ta = 0;
    bool scanned = false;
};

} // namespace

// The entropy decoder's input: one stretch of entropy-coded data between markers, with its
// stuffed zero bytes taken out, so that refills load eight bytes without looking at them. Kept
// in its own record so that a block's decoding can hold it in registers (stores into
// coefficient arrays cannot touch it).
struct Bit_Reader {
    const uint8_t* p = nullptr;   // next byte to load
    const uint8_t* end = nullptr; // end of the stretch: zeros are read past it
    uint64_t buf = 0;             // bits most significant first; those past `bits` are zero or
    int bits = 0;                 // the stream's next bits
};

struct Jpeg_State {
    const uint8_t* data = nullptr;
    int64_t len = 0;
    Bit_Reader br;
    uint8_t* unstuffed = nullptr; // room for the current stretch of a scan, len bytes
    int64_t stretch_end = 0;      // where the current stretch stopped in data: a marker or len
    int64_t width = 0, height = 0;
    int ncomp = 0;
    bool progressive = false;
    bool frame = false;
    int hmax = 1, vmax = 1;
    int64_t mcux = 0, mcuy = 0;
    Component comp[4];
    uint16_t quant[4][64] = {};
    Huffman dc[4];
    Huffman ac[4];
    int restart = 0;
    bool adobe = false;
    int adobe_transform = -1;
    int scans = 0;
    // Where the data of a sequential frame's only scan starts, when it is left to jpeg_rgba to
    // decode a row of blocks at a time and convert at once (-1 otherwise).
    int64_t deferred = -1;
    // scan
    int scomp[4] = {};
    int ns = 0, ss = 0, se = 63, ah = 0, al = 0;
    int eobrun = 0;
};

namespace {

// One step of sequential AC decoding for a code of len bits with run/size symbol rs: the bits
// the code and its value take (bits 0..7), the code's length (8..15), 63 less the value's size
// (16..23) and how far the zig-zag position moves before the value is written (24..31). A run
// of sixteen zeros writes a zero at its last position; end of block, and the zero-size symbols
// that the format leaves undefined and that end it too, move past the block.
constexpr uint32_t ac_step(int len, int rs) {
    const int run = rs >> 4, size = rs & 15;
    const int advance = size ? run : run == 15 ? 15 : 64;
    return uint32_t(len + size) | uint32_t(len) << 8 | uint32_t(63 - size) << 16 |
           uint32_t(advance) << 24;
}

void build_huffman(Huffman& h, const uint8_t* counts, const uint8_t* symbols) {
    std::memset(h.fast, 0, sizeof h.fast);
    std::memset(h.steps, 0, sizeof h.steps);
    uint16_t count[17] = {};
    int total = 0;
    for (int l = 1; l <= 16; ++l) total += count[l] = counts[l - 1];
    std::memcpy(h.values, symbols, size_t(total));
    // Over-subscribed counts give codes that do not fit their length: they stay out of the
    // lookup tables, and their ranges start past every 16-bit prefix.
    uint64_t code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
        const uint64_t start = code << (16 - l);
        h.long_start[l] = uint32_t(start < 0x10000 ? start : 0x10000);
        h.first[l] = k;
        for (int i = 0; i < count[l]; ++i, ++k, ++code) {
            if (l > lookahead || code >= (uint64_t(1) << l)) continue;
            const int shift = lookahead - l;
            for (int j = 0; j < (1 << shift); ++j) {
                h.fast[(code << shift) | j] = uint16_t((l << 8) | symbols[k]);
                h.steps[(code << shift) | j] = ac_step(l, symbols[k]);
            }
        }
        code <<= 1;
    }
    const uint64_t end = code >> 1; // past the last 16-bit code
    h.long_start[17] = uint32_t(end < 0x10000 ? end : 0x10000);
}

// The entropy-coded bytes from data[from] up to the first FF not followed by 00 (a marker), with
// each FF 00 taken as FF, into st.unstuffed for the reader; an FF as the last byte counts as
// data. Copied eight bytes at a time, each word tested for FF bytes as it goes.
void load_stretch(Jpeg_State& st, int64_t from) {
    const uint8_t* d = st.data;
    const int64_t n = st.len;
    uint8_t* out = st.unstuffed;
    int64_t p = from;
    for (;;) {
        // The lowest byte of a word that is FF sets the lowest flag (higher flags may be false).
        uint64_t ff = 0;
        while (n - p >= 8) {
            const uint64_t w = base::load_le64(d + p);
            std::memcpy(out, &w, 8);
            ff = (~w - 0x0101010101010101ull) & w & 0x8080808080808080ull;
            if (ff) break;
            p += 8;
            out += 8;
        }
        if (ff) {
            const int skip = __builtin_ctzll(ff) >> 3;
            p += skip;
            out += skip;
        } else {
            while (p < n && d[p] != 0xFF) *out++ = d[p++];
            if (p >= n) break;
        }
        if (p + 1 < n && d[p + 1] != 0x00) break;
        *out++ = 0xFF;
        p += 2;
    }
    st.stretch_end = p < n ? p : n;
    st.br.p = st.unstuffed;
    st.br.end = out;
    st.br.buf = 0;
    st.br.bits = 0;
}

// Refills from the last bytes of the stretch and then zeros; leaves at least 56 bits.
Bit_Reader fill_tail(Bit_Reader s) {
    while (s.bits <= 56) {
        const uint64_t b = s.p < s.end ? *s.p++ : 0;
        s.buf |= b << (56 - s.bits);
        s.bits += 8;
    }
    return s;
}

// Leaves at least 56 bits in the buffer: eight bytes loaded at once, as many of them taken as
// whole bytes fit.
inline void fill(Bit_Reader& s) {
    if (s.end - s.p >= 8) {
        s.buf |= base::load_be64(s.p) >> s.bits;
        s.p += (63 - s.bits) >> 3;
        s.bits |= 56;
        return;
    }
    // By value, so that callers' readers need not live in memory.
    s = fill_tail(s);
}

// Callers make sure of n bits first (up to 56 after a fill).
inline void need(Bit_Reader& s, int n) {
    if (s.bits < n) fill(s);
}

inline uint32_t get_bits(Bit_Reader& s, int n) {
    if (n == 0) return 0;
    if (s.bits < n) fill(s);
    uint32_t v = uint32_t(s.buf >> (64 - n));
    s.buf <<= n;
    s.bits -= n;
    return v;
}

// A code longer than the lookup tables: its symbol, and its length in len. The length is the
// one whose range holds the next 16 bits, found by comparisons without branches; bits outside
// every range are symbol 0 with 16 bits.
[[gnu::noinline]] int long_symbol(uint64_t buf, const Huffman& h, int& len) {
    const uint32_t look = uint32_t(buf >> 48);
    int l = lookahead + 1;
#pragma GCC unroll 8
    for (int i = lookahead + 2; i <= 16; ++i) l += look >= h.long_start[i];
    if (look < h.long_start[lookahead + 1] || look >= h.long_start[17]) {
        len = 16;
        return 0;
    }
    len = l;
    const int64_t idx = h.first[l] + int64_t((look - h.long_start[l]) >> (16 - l));
    return idx < 256 ? h.values[idx] : 0;
}

// The next Huffman symbol; the caller has made sure of 16 bits.
inline int huff_symbol(Bit_Reader& s, const Huffman& h) {
    const uint16_t e = h.fast[s.buf >> (64 - lookahead)];
    int len = e >> 8, symbol = e & 0xFF;
    if (!e) symbol = long_symbol(s.buf, h, len);
    s.buf <<= len;
    s.bits -= len;
    return symbol;
}

inline int decode_huff(Bit_Reader& s, const Huffman& h) {
    need(s, 16);
    return huff_symbol(s, h);
}

inline int extend(uint32_t v, int t) {
    return int(v) < (1 << (t - 1)) ? int(v) - (1 << t) + 1 : int(v);
}

inline int receive_extend(Bit_Reader& s, int t) {
    if (t == 0) return 0;
    if (t > 16) t = 16;
    return extend(get_bits(s, t), t);
}

// One sequential block, dequantised into blk (natural order, zeroed by the caller). Returns the
// rows and columns its coefficients reach (as extent_bits); l1 gets the sum of their magnitudes.
// Every coefficient is one table step, and its value is cut from the bits after its code without a
// branch. A code and its value take at most 25 bits when the code is in the table, 31 when it
// is longer, so one refill serves two coefficients.
uint32_t decode_block_sequential(Jpeg_State& st, Component& c, const uint16_t* q, int32_t* blk,
                                 int64_t& l1) {
    Bit_Reader s = st.br;
    // The DC symbol with its value takes at most 32 bits.
    fill(s);
    // The difference's bits cut as the AC values' are, without branching on its size or sign.
    const int t = huff_symbol(s, st.dc[c.td]), dc_size = t > 16 ? 16 : t;
    const int dc_magnitude = int((s.buf >> 1) >> (63 - dc_size));
    const int dc_positive = int(int64_t(s.buf) >> 63);
    c.dc_pred = int16_t(c.dc_pred + dc_magnitude -
                        (~dc_positive & int((~uint64_t(0) >> 1) >> (63 - dc_size))));
    s.buf <<= dc_size;
    s.bits -= dc_size;
    blk[0] = int32_t(int16_t(c.dc_pred)) * q[0];
    int64_t sum = blk[0] < 0 ? -int64_t(blk[0]) : blk[0];
    uint32_t reach = extent_bits.bits[0];
    const Huffman& ac = st.ac[c.ta];
    int k = 1;
    // Decodes one coefficient; false once the block is done.
    auto step = [&]() __attribute__((always_inline)) {
        uint32_t e = ac.steps[s.buf >> (64 - lookahead)];
        if ((e & 0xFF) == 0) {
            int len;
            const int rs = long_symbol(s.buf, ac, len);
            e = ac_step(len, rs);
        }
        const int len = (e >> 8) & 0xFF, cut = (e >> 16) & 0xFF;
        // The value's bits follow the code: the first is 1 for a positive value; a negative one
        // is its bits less 2^size - 1, a mask cut as the bits are. Size 0 gives 0.
        const uint64_t after = s.buf << len;
        const int magnitude = int((after >> 1) >> cut);
        const int positive = int(int64_t(after) >> 63);
        const int value = magnitude - (~positive & int((~uint64_t(0) >> 1) >> cut));
        k += int(e >> 24);
        // A run past the block leaves the value's bits unread.
        const int used = k > 63 ? len : int(e & 0xFF);
        s.buf <<= used;
        s.bits -= used;
        if (k > 63) return false;
        const uint32_t at = extent_bits.bits[k];
        const int z = int(at >> 16);
        const int32_t v = value * q[z];
        blk[z] = v;
        sum += v < 0 ? -int64_t(v) : v;
        reach |= at;
        return ++k < 64;
    };
    for (;;) {
        fill(s);
        if (!step()) break;
        if (s.bits < 31) fill(s);
        if (!step()) break;
    }
    l1 = sum;
    st.br = s;
    return reach & 0xFFFF;
}

// Bits from..to (inclusive) of a 64-bit mask; none when from > to.
inline uint64_t band(int from, int to) {
    return from > to ? 0 : (~uint64_t(0) >> (63 - to)) & (~uint64_t(0) << from);
}

// One block of a progressive scan. nz has bit k set while the coefficient at zig-zag position k
// (1..63) is nonzero, so refinement visits only those rather than every position of the band.
void decode_block_progressive(Jpeg_State& s, Component& c, int16_t* blk, uint64_t& nz) {
    if (s.ss == 0) {
        if (s.ah == 0) {
            int t = decode_huff(s.br, s.dc[c.td]);
            c.dc_pred = int16_t(c.dc_pred + receive_extend(s.br, t));
            blk[0] = int16_t(uint32_t(c.dc_pred) << s.al);
        } else if (get_bits(s.br, 1)) {
            blk[0] = int16_t(blk[0] | (1 << s.al));
        }
        return;
    }
    const Huffman& ac = s.ac[c.ta];
    if (s.ah == 0) {
        if (s.eobrun > 0) {
            s.eobrun--;
            return;
        }
        for (int k = s.ss; k <= s.se;) {
            int rs = decode_huff(s.br, ac);
            int r = rs >> 4, sz = rs & 15;
            if (sz) {
                k += r;
                if (k > 63) break;
                const int16_t v = int16_t(uint32_t(receive_extend(s.br, sz)) << s.al);
                blk[zigzag[k]] = v;
                nz = v ? nz | uint64_t(1) << k : nz & ~(uint64_t(1) << k);
                ++k;
            } else if (r < 15) {
                s.eobrun = (1 << r) - 1;
                if (r) s.eobrun += int(get_bits(s.br, r));
                break;
            } else {
                k += 16;
            }
        }
        return;
    }
    // AC refinement. A refined coefficient moves away from zero, so it stays nonzero.
    const int p1 = 1 << s.al, m1 = -1 * (1 << s.al);
    int k = s.ss;
    auto refine_nonzero = [&](int from, int to) {
        for (uint64_t m = nz & band(from, to); m; m &= m - 1) {
            int16_t& coef = blk[zigzag[__builtin_ctzll(m)]];
            if (get_bits(s.br, 1) && (coef & p1) == 0)
                coef = int16_t(coef >= 0 ? coef + p1 : coef + m1);
        }
    };
    if (s.eobrun == 0) {
        for (; k <= s.se; ++k) {
            int rs = decode_huff(s.br, ac);
            int r = rs >> 4, sz = rs & 15;
            int value = 0;
            if (sz) {
                value = get_bits(s.br, 1) ? p1 : m1;
            } else if (r != 15) {
                s.eobrun = 1 << r;
                if (r) s.eobrun += int(get_bits(s.br, r));
                break;
            }
            // Pass r zero coefficients, refining the nonzero ones on the way, and stop at the
            // next zero (or past the band).
            uint64_t zeros = ~nz & band(k, s.se);
            for (; r > 0 && zeros; --r) zeros &= zeros - 1;
            const int stop = zeros ? __builtin_ctzll(zeros) : s.se + 1;
            refine_nonzero(k, stop - 1);
            k = stop;
            if (sz && k <= s.se) {
                blk[zigzag[k]] = int16_t(value);
                nz |= uint64_t(1) << k;
            }
        }
    }
    if (s.eobrun > 0) {
        refine_nonzero(k, s.se);
        s.eobrun--;
    }
}

// Moves just after the next RSTn marker past the current stretch (stepping over FF 00 and FF FF;
// any other marker stops the search in front of it) and resets the entropy decoder.
void restart_sync(Jpeg_State& s) {
    const uint8_t* d = s.data;
    int64_t p = s.stretch_end;
    while (p + 1 < s.len) {
        if (d[p] != 0xFF) {
            ++p;
            continue;
        }
        uint8_t m = d[p + 1];
        if (m == 0x00 || m == 0xFF) {
            p += (m == 0x00) ? 2 : 1;
            continue;
        }
        if (m >= 0xD0 && m <= 0xD7) p += 2;
        break;
    }
    if (p + 1 >= s.len && p < s.len) p = s.len;
    load_stretch(s, p);
    s.eobrun = 0;
    for (int i = 0; i < s.ncomp; ++i) s.comp[i].dc_pred = 0;
}

// Decodes the scan whose data starts at from; returns where its first stretch of data ended.
// After each row of units of an interleaved sequential scan, row_done(my) is called with that
// row's pixels in the planes.
template <class Row_Done>
int64_t decode_scan(Jpeg_State& s, int64_t from, Row_Done row_done) {
    load_stretch(s, from);
    const int64_t first_end = s.stretch_end;
    s.eobrun = 0;
    for (int i = 0; i < s.ncomp; ++i) s.comp[i].dc_pred = 0;
    // Sequential frames go straight from each block's coefficients to its pixels; progressive
    // frames keep every coefficient until the last scan.
    // Blocks are transformed in pairs, in turn from two buffers: the first of a pair waits for
    // the second (the last of the scan goes alone). Each job is written in place: a copy of one
    // just written would wait on its stores.
    alignas(32) int32_t blocks[2][64] = {};
    jpeg::Idct_Block jobs[2] = {};
    int pending = 0;
    auto block = [&](Component& c, int64_t bx, int64_t by) {
        if (s.progressive) {
            // The coefficients live in arrays far larger than the caches, and a scan may do
            // little per block: the block some way ahead is fetched while this one decodes.
            const int64_t at = by * c.bw + bx, ahead = at + 16 < c.bw * c.bh ? at + 16 : at;
            __builtin_prefetch(c.coef + ahead * 64, 1);
            __builtin_prefetch(c.coef + ahead * 64 + 32, 1);
            decode_block_progressive(s, c, c.coef + at * 64, c.nz[at]);
            return;
        }
        jpeg::Idct_Block& job = jobs[pending];
        job.coef = blocks[pending];
        const uint32_t reach = decode_block_sequential(s, c, s.quant[c.tq], job.coef, job.l1);
        job.stride = c.bw * 8;
        job.rows = int(std::bit_width(reach >> 8));
        job.cols = int(std::bit_width(reach & 0xFF));
        job.out = c.plane + (by - c.plane_by) * 8 * job.stride + bx * 8;
        // The transform leaves the buffers zero for the blocks after.
        if (pending) jpeg::idct_pair(jobs[0], jobs[1]);
        pending ^= 1;
    };
    auto flush = [&] {
        const jpeg::Idct_Block& job = jobs[0];
        if (pending) jpeg::idct_block(job.coef, job.rows, job.cols, job.l1, job.out, job.stride);
        pending = 0;
    };
    for (int i = 0; i < s.ns; ++i) s.comp[s.scomp[i]].scanned = true;
    int64_t unit = 0;
    auto maybe_restart = [&] {
        if (s.restart && unit > 0 && unit % s.restart == 0) restart_sync(s);
        ++unit;
    };
    if (s.ns == 1) {
        Component& c = s.comp[s.scomp[0]];
        int64_t w = ((s.width * c.h + s.hmax - 1) / s.hmax + 7) / 8;
        int64_t h = ((s.height * c.v + s.vmax - 1) / s.vmax + 7) / 8;
        for (int64_t by = 0; by < h; ++by)
            for (int64_t bx = 0; bx < w; ++bx) {
                maybe_restart();
                block(c, bx, by);
            }
        flush();
        return first_end;
    }
    for (int64_t my = 0; my < s.mcuy; ++my) {
        for (int64_t mx = 0; mx < s.mcux; ++mx) {
            maybe_restart();
            for (int i = 0; i < s.ns; ++i) {
                Component& c = s.comp[s.scomp[i]];
                for (int v = 0; v < c.v; ++v)
                    for (int h = 0; h < c.h; ++h) block(c, mx * c.h + h, my * c.v + v);
            }
        }
        if (!s.progressive) {
            flush();
            row_done(my);
        }
    }
    flush();
    return first_end;
}

// A progressive block's coefficients dequantised into out, with the rows and columns their
// nonzero values reach and their magnitude sum. Only the part of out that the transform reads
// for that extent is written (rows up to 2, 4 or 8; columns up to 4 or 8).
void dequantise(const int16_t* in, const uint16_t* q, int32_t* out, int& rows, int& cols,
                int64_t& l1) {
    using namespace base::simd;
    i16x8 r[8], any = {};
    int row_bits = 0;
    for (int i = 0; i < 8; ++i) {
        r[i] = load<i16x8>(in + 8 * i);
        any |= r[i];
        uint64_t half[2];
        store(half, r[i]);
        row_bits |= int((half[0] | half[1]) != 0) << i;
    }
    // Columns only as far as the transform distinguishes them: 1, 2, 4 or 8.
    uint64_t any_half[2];
    store(any_half, any);
    rows = 32 - __builtin_clz(uint32_t(row_bits) | 1);
    cols = any_half[1] ? 8 : (any[2] | any[3]) ? 4 : any[1] ? 2 : 1;
    if (rows == 1 && cols == 1) {
        out[0] = int32_t(in[0]) * q[0];
        l1 = out[0] < 0 ? -int64_t(out[0]) : out[0];
        return;
    }
    const int nrows = rows <= 2 ? 2 : rows <= 4 ? 4 : 8, halves = cols <= 4 ? 1 : 2;
    // Magnitudes summed in 32-bit lanes; their OR tells whether any was large enough to
    // overflow the sum, in which case the block goes to the 64-bit transform anyway.
    u32x4 sum = {}, big = {};
    for (int i = 0; i < nrows; ++i)
        for (int h = 0; h < halves; ++h) {
            const i32x4 c =
                __builtin_convertvector(h ? __builtin_shufflevector(r[i], r[i], 4, 5, 6, 7)
                                          : __builtin_shufflevector(r[i], r[i], 0, 1, 2, 3),
                                        i32x4);
            const u16x8 qq = load<u16x8>(q + 8 * i);
            const i32x4 qv =
                __builtin_convertvector(h ? __builtin_shufflevector(qq, qq, 4, 5, 6, 7)
                                          : __builtin_shufflevector(qq, qq, 0, 1, 2, 3),
                                        i32x4);
            const i32x4 v = c * qv;
            store(out + 8 * i + 4 * h, v);
            const i32x4 sign = v >> 31;
            const u32x4 mag = (u32x4)((v ^ sign) - sign);
            sum += mag;
            big |= mag;
        }
    const u32x4 all_big = big | __builtin_shufflevector(big, big, 2, 3, 0, 1);
    l1 = ((all_big[0] | all_big[1]) >> 24) != 0 ? INT64_MAX
                                                : int64_t(sum[0]) + sum[1] + sum[2] + sum[3];
}

// Rows of blocks by0 up to by1 of a progressive component, from its coefficients into its
// plane, which holds rows of blocks from plane_by on.
void transform_rows(const Jpeg_State& s, const Component& c, int64_t by0, int64_t by1) {
    const int64_t stride = c.bw * 8;
    const uint16_t* q = s.quant[c.tq];
    // Neighbours transformed in pairs; the transform leaves the buffers zero for the next.
    alignas(32) int32_t blk[2][64] = {};
    for (int64_t by = by0; by < by1; ++by)
        for (int64_t bx = 0; bx < c.bw; bx += 2) {
            jpeg::Idct_Block job[2];
            const int count = bx + 1 < c.bw ? 2 : 1;
            for (int i = 0; i < count; ++i) {
                job[i].coef = blk[i];
                job[i].out = c.plane + (by - c.plane_by) * 8 * stride + (bx + i) * 8;
                job[i].stride = stride;
                dequantise(c.coef + (by * c.bw + bx + i) * 64, q, blk[i], job[i].rows, job[i].cols,
                           job[i].l1);
            }
            if (count == 2) jpeg::idct_pair(job[0], job[1]);
            else jpeg::idct_block(blk[0], job[0].rows, job[0].cols, job[0].l1, job[0].out, stride);
        }
}

Status read_sof(Jpeg_State& s, const uint8_t* p, int64_t len, bool progressive) {
    if (len < 6) return fail(Decode_Error::Bad_Data);
    if (p[0] != 8) return fail(Decode_Error::Unsupported); // 12-bit samples
    int64_t h = load_be16(p + 1), w = load_be16(p + 3);
    int n = p[5];
    if (n < 1 || n > 4 || w == 0 || len < 6 + 3 * n) return fail(Decode_Error::Bad_Data);
    if (n == 2) return fail(Decode_Error::Unsupported);
    if (h == 0) h = 1;
    // Refused here, before the planes that the size scales are allocated.
    if (!picture_size_ok(w, h)) return fail(Decode_Error::Too_Large);
    s.width = w;
    s.height = h;
    s.ncomp = n;
    s.progressive = progressive;
    s.hmax = s.vmax = 1;
    for (int i = 0; i < n; ++i) {
        Component& c = s.comp[i];
        c = Component();
        c.id = p[6 + 3 * i];
        c.h = p[7 + 3 * i] >> 4;
        c.v = p[7 + 3 * i] & 15;
        if (c.h == 0) c.h = 1;
        if (c.v == 0) c.v = 1;
        c.tq = p[8 + 3 * i] & 3;
        if (c.h > s.hmax) s.hmax = c.h;
        if (c.v > s.vmax) s.vmax = c.v;
    }
    s.mcux = (w + 8 * s.hmax - 1) / (8 * s.hmax);
    s.mcuy = (h + 8 * s.vmax - 1) / (8 * s.vmax);
    for (int i = 0; i < n; ++i) {
        Component& c = s.comp[i];
        c.bw = c.h * s.mcux;
        c.bh = c.v * s.mcuy;
        size_t count = size_t(c.bw * c.bh * 64);
        if (progressive) {
            c.coef = work_array<int16_t>(count);
            c.nz = work_array<uint64_t>(count / 64);
            if (!c.coef || !c.nz) return fail(Decode_Error::No_Memory);
            std::memset(c.coef, 0, count * sizeof(int16_t));
            std::memset(c.nz, 0, count / 64 * sizeof(uint64_t));
        }
        // Sequential planes are taken when a scan is decoded whole (see whole_planes).
    }
    s.frame = true;
    return {};
}

// The planes of a sequential frame whose scans are decoded whole, taken at the first: a frame
// whose only scan is decoded a row of blocks at a time never needs them. Any scan of a
// component writes every block in view; components that no scan reaches are filled with
// mid-grey at the end, as all-zero coefficients would show.
Status whole_planes(Jpeg_State& s) {
    for (int i = 0; i < s.ncomp; ++i) {
        Component& c = s.comp[i];
        if (c.plane) continue;
        c.plane = work_array<uint8_t>(size_t(c.bw * c.bh * 64));
        if (!c.plane) return fail(Decode_Error::No_Memory);
    }
    return {};
}

Status read_dht(Jpeg_State& s, const uint8_t* p, int64_t len) {
    int64_t i = 0;
    while (i < len) {
        if (len - i < 17) return fail(Decode_Error::Bad_Data);
        int tc = p[i], th = p[i] & 3;
        const uint8_t* counts = p + i + 1;
        int total = 0;
        for (int l = 0; l < 16; ++l) total += counts[l];
        if (total > 256 || i + 17 + total > len) return fail(Decode_Error::Bad_Data);
        build_huffman(tc < 16 ? s.dc[th] : s.ac[th], counts, p + i + 17);
        i += 17 + total;
    }
    return {};
}

Status read_dqt(Jpeg_State& s, const uint8_t* p, int64_t len) {
    int64_t i = 0;
    while (i < len) {
        bool wide = p[i] >> 4;
        int t = p[i] & 3;
        int64_t need = 1 + (wide ? 128 : 64);
        if (i + need > len) return fail(Decode_Error::Bad_Data);
        for (int k = 0; k < 64; ++k)
            s.quant[t][zigzag[k]] = wide ? load_be16(p + i + 1 + 2 * k) : p[i + 1 + k];
        i += need;
    }
    return {};
}

Status read_sos(Jpeg_State& s, const uint8_t* p, int64_t len) {
    if (!s.frame || len < 1) return fail(Decode_Error::Bad_Data);
    int ns = p[0];
    // The spectral range and approximation bytes after the selectors mean something only in a
    // progressive frame; a sequential scan's header may end with its selectors.
    const int64_t need = 1 + 2 * ns + (s.progressive ? 3 : 0);
    if (ns < 1 || ns > s.ncomp || len < need) return fail(Decode_Error::Bad_Data);
    s.ns = ns;
    for (int i = 0; i < ns; ++i) {
        int id = p[1 + 2 * i], tables = p[2 + 2 * i];
        int which = 0;
        for (int k = 0; k < s.ncomp; ++k)
            if (s.comp[k].id == id) {
                which = k;
                break;
            }
        s.scomp[i] = which;
        s.comp[which].td = (tables >> 4) & 3;
        s.comp[which].ta = tables & 3;
    }
    const uint8_t* q = p + 1 + 2 * ns;
    if (s.progressive) {
        s.ss = q[0];
        s.se = q[1];
        s.ah = q[2] >> 4;
        s.al = q[2] & 15;
        if (s.se < s.ss || s.se > 63 || s.ah > 13 || s.al > 13) return fail(Decode_Error::Bad_Data);
    } else {
        s.ss = 0;
        s.se = 63;
        s.ah = s.al = 0;
    }
    return {};
}

// A component row widened to w samples by replication: column floor(x × H / Hmax), which is
// x / 2 when doubled.
void widen_row(const uint8_t* row, const int32_t* cols, uint8_t* out, int64_t w, bool doubled) {
    int64_t x = 0;
    if (doubled) {
        for (; x + 32 <= w; x += 32) {
            const base::simd::u8x16 v = base::simd::load<base::simd::u8x16>(row + x / 2);
            base::simd::store(out + x, base::simd::zip_lo(v, v));
            base::simd::store(out + x + 16, base::simd::zip_hi(v, v));
        }
    }
    for (; x < w; ++x) out[x] = row[cols[x]];
}

} // namespace

base::Result<Jpeg_State*, Decode_Error> jpeg_decode(std::span<const uint8_t> data) {
    work_begin();
    base::Arena& arena = base::scratch();
    void* mem = base::arena_try_alloc(arena, sizeof(Jpeg_State), alignof(Jpeg_State));
    if (!mem) return fail(Decode_Error::No_Memory);
    auto* s = new (mem) Jpeg_State();
    s->data = data.data();
    s->len = int64_t(data.size());
    const uint8_t* d = s->data;
    const int64_t n = s->len;
    int64_t p;
    if (n >= 2 && d[0] == 0xFF && d[1] == 0xD8) {
        p = 2;
    } else {
        p = -1;
        for (int64_t i = 0; i + 2 < n; ++i)
            if (d[i] == 0xFF && d[i + 1] == 0xD8 && d[i + 2] == 0xFF) {
                p = i + 2;
                break;
            }
        if (p < 0) return fail(Decode_Error::Bad_Data);
    }
    bool ended = false;
    while (n - p >= 4) {
        if (d[p] != 0xFF) {
            ++p;
            continue;
        }
        uint8_t m = d[p + 1];
        if (m == 0xFF) {
            ++p;
            continue;
        }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            p += 2;
            continue;
        }
        if (m == 0xD9) {
            ended = true;
            break;
        }
        int64_t len = load_be16(d + p + 2);
        const bool checked =
            m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC4 || m == 0xDA || m == 0xDB || m == 0xDD;
        if (checked && len < 2) return fail(Decode_Error::Bad_Data);
        if (checked && p + 2 + len > n) return fail(Decode_Error::Truncated);
        if (len < 2) len = 2;
        const uint8_t* seg = d + p + 4;
        int64_t seg_len = len - 2;
        if (p + 2 + len > n) seg_len = n - p - 4;
        int64_t next = p + 2 + len;
        // A segment that changes the tables, the frame or the restart interval, or starts a
        // scan: a deferred scan is decoded first, with what it was given.
        if (s->deferred >= 0 && (m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC4 || m == 0xDA ||
                                 m == 0xDB || m == 0xDD)) {
            if (Status planes = whole_planes(*s); !planes) return fail(planes.error());
            decode_scan(*s, s->deferred, [](int64_t) {});
            s->deferred = -1;
        }
        Status st;
        switch (m) {
        case 0xC0:
        case 0xC1:
        case 0xC2: st = read_sof(*s, seg, seg_len, m == 0xC2); break;
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC9:
        case 0xCA:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF: return fail(Decode_Error::Unsupported); // lossless, hierarchical, arithmetic
        case 0xC4: st = read_dht(*s, seg, seg_len); break;
        case 0xDB: st = read_dqt(*s, seg, seg_len); break;
        case 0xDD:
            if (seg_len < 2) return fail(Decode_Error::Bad_Data);
            s->restart = int(load_be16(seg));
            break;
        case 0xEE:
            if (seg_len >= 12 && p + 16 <= n && std::memcmp(seg, "Adobe", 5) == 0) {
                s->adobe = true;
                s->adobe_transform = seg[11];
            }
            break;
        case 0xDA: {
            if (Status sos = read_sos(*s, seg, seg_len); !sos) return fail(sos.error());
            if (!s->unstuffed) {
                s->unstuffed = base::arena_array<uint8_t>(arena, size_t(n));
                if (!s->unstuffed) return fail(Decode_Error::No_Memory);
            }
            // A sequential frame's first scan, holding every component, is most likely its only
            // one: it is decoded by jpeg_rgba a row of blocks at a time, each row converted
            // while its planes are still in the cache, unless a later segment comes first.
            int64_t q = next;
            if (!s->progressive && s->scans == 0 && s->ns == s->ncomp && s->ns > 1) {
                s->deferred = next;
                for (int i = 0; i < s->ns; ++i) s->comp[s->scomp[i]].scanned = true;
            } else {
                if (!s->progressive)
                    if (Status planes = whole_planes(*s); !planes) return fail(planes.error());
                q = decode_scan(*s, next, [](int64_t) {});
            }
            s->scans++;
            // Past the scan: the first FF not followed by 00 or a restart marker, looked for from
            // where the first stretch of its data ended (FF bytes found by memchr, which passes
            // over the entropy-coded bytes many at a time).
            for (;;) {
                const void* ff = q + 1 < n ? std::memchr(d + q, 0xFF, size_t(n - 1 - q)) : nullptr;
                if (!ff) {
                    q = n;
                    break;
                }
                q = static_cast<const uint8_t*>(ff) - d;
                const uint8_t m = d[q + 1];
                if (m != 0x00 && !(m >= 0xD0 && m <= 0xD7)) break;
                ++q;
            }
            next = q;
            break;
        }
        default: break;
        }
        if (!st) return fail(st.error());
        p = next;
    }
    if (!s->frame || s->scans == 0)
        return fail(ended ? Decode_Error::Bad_Data : Decode_Error::Truncated);
    // A frame header after the last scan starts a frame that no scan reaches: its planes are
    // taken here, to be filled with mid-grey like those of any component without a scan.
    if (!s->progressive && s->deferred < 0)
        if (Status planes = whole_planes(*s); !planes) return fail(planes.error());
    for (int i = 0; i < s->ncomp && !s->progressive; ++i) {
        Component& c = s->comp[i];
        if (!c.scanned && c.plane) std::memset(c.plane, 128, size_t(c.bw * c.bh * 64));
    }
    return s;
}

void jpeg_info(const Jpeg_State& s, int64_t& width, int64_t& height, int& components) {
    width = s.width;
    height = s.height;
    components = s.ncomp;
}

namespace {

// What converting rows to RGBA needs besides the planes, made once per picture.
struct Convert {
    int transform = 0;
    int32_t* cols[4] = {}; // column index per component (replication when H < Hmax)
    uint8_t* wide[3] = {}; // rows widened to full width
    jpeg::Ycc_Terms terms; // chroma terms, shared by rows of pixels with the same chroma rows
    int64_t terms_row[2] = {-1, -1};
};

bool convert_setup(const Jpeg_State& s, Convert& cv) {
    const int64_t w = s.width;
    if (s.adobe) cv.transform = s.adobe_transform;
    else if (s.ncomp == 3)
        cv.transform = (s.comp[0].id == 'R' && s.comp[1].id == 'G' && s.comp[2].id == 'B') ? 0 : 1;
    else cv.transform = 0;
    base::Arena& arena = base::scratch();
    for (int i = 0; i < s.ncomp; ++i) {
        cv.cols[i] = base::arena_array<int32_t>(arena, size_t(w));
        if (!cv.cols[i]) return false;
        for (int64_t x = 0; x < w; ++x) cv.cols[i][x] = int32_t(x * s.comp[i].h / s.hmax);
    }
    if (s.ncomp == 3 && cv.transform != 0) {
        for (int i = 0; i < 3; ++i) cv.wide[i] = base::arena_array<uint8_t>(arena, size_t(w));
        cv.terms.r = base::arena_array<int16_t>(arena, size_t(w));
        cv.terms.g = base::arena_array<int16_t>(arena, size_t(w));
        cv.terms.b = base::arena_array<int16_t>(arena, size_t(w));
        cv.terms.tipping = base::arena_array<jpeg::Ycc_Terms::Tipping>(arena, size_t(w));
        if (!cv.wide[0] || !cv.wide[1] || !cv.wide[2] || !cv.terms.r || !cv.terms.g ||
            !cv.terms.b || !cv.terms.tipping)
            return false;
    }
    return true;
}

// Row r of component c, which its plane holds from block row plane_by on.
inline const uint8_t* plane_row(const Component& c, int64_t r) {
    return c.plane + (r - c.plane_by * 8) * c.bw * 8;
}

// Rows y0 up to y1 of the picture from the planes into px.
void convert_rows(const Jpeg_State& s, Convert& cv, uint8_t* px, int64_t y0, int64_t y1) {
    const int64_t w = s.width;
    if (s.ncomp == 3 && cv.transform != 0) {
        // The common case, YCbCr: the chroma terms computed once per distinct pair of chroma
        // rows, at half width when both chroma components are, otherwise from rows widened to
        // full width by replication; then whole rows converted.
        const bool halved = 2 * s.comp[1].h == s.hmax && 2 * s.comp[2].h == s.hmax;
        // A chroma row per row of pixels, at full or half width: nothing to share, the terms
        // need not be kept.
        bool own_rows = s.comp[0].h == s.hmax && s.comp[0].v == s.vmax;
        for (int i = 1; i < 3; ++i)
            own_rows = own_rows && s.comp[i].v == s.vmax && (halved || s.comp[i].h == s.hmax);
        if (own_rows) {
            for (int64_t y = y0; y < y1; ++y) {
                const uint8_t* src[3];
                for (int i = 0; i < 3; ++i) src[i] = plane_row(s.comp[i], y);
                jpeg::ycc_to_rgba(src[0], src[1], src[2], halved, px + 4 * y * w, w);
            }
            return;
        }
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t* src[3];
            int64_t src_row[3];
            for (int i = 0; i < 3; ++i) {
                const Component& c = s.comp[i];
                src_row[i] = y * c.v / s.vmax;
                src[i] = plane_row(c, src_row[i]);
            }
            if (cv.terms_row[0] != src_row[1] || cv.terms_row[1] != src_row[2]) {
                if (halved) {
                    jpeg::ycc_terms(src[1], src[2], (w + 1) / 2, cv.terms);
                } else {
                    for (int i = 1; i < 3; ++i)
                        if (s.comp[i].h != s.hmax) {
                            widen_row(src[i], cv.cols[i], cv.wide[i], w, 2 * s.comp[i].h == s.hmax);
                            src[i] = cv.wide[i];
                        }
                    jpeg::ycc_terms(src[1], src[2], w, cv.terms);
                }
                cv.terms_row[0] = src_row[1];
                cv.terms_row[1] = src_row[2];
            }
            if (s.comp[0].h != s.hmax) {
                widen_row(src[0], cv.cols[0], cv.wide[0], w, 2 * s.comp[0].h == s.hmax);
                src[0] = cv.wide[0];
            }
            jpeg::ycc_terms_to_rgba(src[0], cv.terms, halved, px + 4 * y * w, w);
        }
        return;
    }
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* rows[4];
        for (int i = 0; i < s.ncomp; ++i) {
            const Component& c = s.comp[i];
            rows[i] = plane_row(c, y * c.v / s.vmax);
        }
        uint8_t* o = px + 4 * y * w;
        for (int64_t x = 0; x < w; ++x, o += 4) {
            uint8_t v[4] = {0, 0, 0, 0};
            for (int i = 0; i < s.ncomp; ++i) v[i] = rows[i][cv.cols[i][x]];
            if (s.ncomp == 1) {
                o[0] = o[1] = o[2] = v[0];
            } else {
                if (s.ncomp == 4 && cv.transform == 2) {
                    jpeg::ycc_to_rgb_pixel(v[0], v[1], v[2], v);
                    for (int k = 0; k < 3; ++k) v[k] = uint8_t(255 - v[k]);
                }
                if (s.ncomp == 3) {
                    o[0] = v[0], o[1] = v[1], o[2] = v[2];
                } else {
                    if (s.adobe)
                        for (int k = 0; k < 4; ++k) v[k] = uint8_t(255 - v[k]);
                    int k = 255 - v[3];
                    o[0] = uint8_t((255 - v[0]) * k / 255);
                    o[1] = uint8_t((255 - v[1]) * k / 255);
                    o[2] = uint8_t((255 - v[2]) * k / 255);
                }
            }
            o[3] = 255;
        }
    }
}

} // namespace

Image_Result jpeg_rgba(const Jpeg_State& s, const base::Allocator& alloc) {
    const int64_t w = s.width, h = s.height;
    if (s.ncomp == 2) return base::decode_fail(Decode_Error::Unsupported);
    if (!picture_size_ok(w, h)) return base::decode_fail(picture_size_error(w, h));
    Convert cv;
    if (!convert_setup(s, cv)) return base::decode_fail(Decode_Error::No_Memory);
    base::Arena& arena = base::scratch();
    Jpeg_State* work = nullptr;
    if (s.deferred >= 0 || s.progressive) {
        // The scan is decoded here (or a progressive frame's coefficients transformed), from a
        // copy of the state so that the state stays as it was: into planes of one row of
        // blocks, each row converted as soon as it is done.
        void* mem = base::arena_try_alloc(arena, sizeof(Jpeg_State), alignof(Jpeg_State));
        if (!mem) return base::decode_fail(Decode_Error::No_Memory);
        work = new (mem) Jpeg_State(s);
        for (int i = 0; i < work->ncomp; ++i) {
            Component& c = work->comp[i];
            c.plane = base::arena_array<uint8_t>(arena, size_t(c.bw * 8 * c.v * 8));
            if (!c.plane) return base::decode_fail(Decode_Error::No_Memory);
        }
    }
    auto pixels = picture_alloc(w, h, alloc);
    if (!pixels) return base::decode_fail(pixels.error());
    uint8_t* const px = pixels->data;
    if (!work) {
        convert_rows(s, cv, px, 0, h);
        return Decoded_Image{*pixels, w, h};
    }
    const int64_t unit_rows = 8 * int64_t(work->vmax);
    auto row_done = [&](int64_t my) {
        const int64_t y0 = my * unit_rows, y1 = y0 + unit_rows < h ? y0 + unit_rows : h;
        if (y0 < h) convert_rows(*work, cv, px, y0, y1);
        for (int i = 0; i < work->ncomp; ++i) work->comp[i].plane_by = (my + 1) * work->comp[i].v;
    };
    if (!work->progressive) {
        decode_scan(*work, work->deferred, row_done);
        return Decoded_Image{*pixels, w, h};
    }
    for (int64_t my = 0; my < work->mcuy; ++my) {
        for (int i = 0; i < work->ncomp; ++i) {
            const Component& c = work->comp[i];
            transform_rows(*work, c, my * c.v, (my + 1) * c.v);
        }
        row_done(my);
    }
    return Decoded_Image{*pixels, w, h};
}

} // namespace image
