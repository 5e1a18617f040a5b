// Lossy (VP8 key frame) decoding: boolean entropy decoder, frame header, per-macroblock mode
// records, coefficient tokens, then reconstruction into bordered planes, loop-filtered one
// macroblock row behind, which are handed over as the Y, U and V planes with their strides.
// Covered by image/webp/test/webp_test.cpp.
#include <climits>
#include <cstring>

#include "base/bytes.h"
#include "image/webp/vp8.h"
#include "image/webp/webp.h"

namespace image {
namespace vp8 {
namespace {

using base::Decode_Error;
using Status = base::Result<void, Decode_Error>;

struct Bool_Decoder {
    const uint8_t* p = nullptr;
    const uint8_t* end = nullptr;
    uint64_t value = 0; // holds bits + 8 significant bits
    int bits = -8;
    // The range as the last decision left it (1 to 255), brought back to 128 or more only by the
    // next one: its multiply by the probability then starts at once, beside the count of the
    // doublings, rather than after them (the split of each decision waits on the one before).
    uint32_t range = 255;
    // A coefficient larger than encoders write was read from here, or the data starts where no
    // encoder's does.
    bool beyond = false;

    void init(const uint8_t* start, const uint8_t* stop) {
        p = start;
        end = stop;
        value = 0;
        bits = -8;
        range = 255;
        // The coder's value starts below its range, 255: an encoder's first byte is never 0xFF.
        // From such a start the value stays outside the range, where decoders part ways.
        beyond = start < stop && start[0] == 0xFF;
    }
    void load() {
        if (end - p >= 8) {
            // Seven bytes at once, most significant first: value holds fewer than 8 bits here.
            uint64_t w;
            std::memcpy(&w, p, 8);
            value = (value << 56) | (__builtin_bswap64(w) >> 8);
            p += 7;
            bits += 56;
            return;
        }
        while (bits <= 40) {
            uint64_t b = p < end ? *p++ : 0; // past the end: zeros
            value = (value << 8) | b;
            bits += 8;
        }
    }
    // Tops value up with as many whole bytes as it has room for, without a branch on how many:
    // done before each block, it leaves the reloads within decisions rare (a block seldom reads
    // more than 48 bits), where otherwise each would be a mispredicted branch.
    void fill() {
        if (end - p < 8) return;
        const int k = (55 - bits) >> 3; // bits never exceeds 55: 0 to 7 bytes
        uint64_t w;
        std::memcpy(&w, p, 8);
        value = (value << (8 * k)) | ((__builtin_bswap64(w) >> 8) >> (56 - 8 * k));
        p += k;
        bits += 8 * k;
    }
    // How many times the range doubles to reach 128 or more: 7 less the index of its top bit
    // (never above 7, as the range stays below 256).
    static int doublings(uint32_t r) { return 7 ^ (31 ^ __builtin_clz(r)); }
    // The split of a decision of probability prob, from the range as left: that of the range
    // brought up to 128 or more (full), (full - 1) * prob / 256, with the multiply done first.
    struct Split {
        uint32_t full, split;
    };
    [[gnu::always_inline]] Split split(uint32_t prob) {
        const int shift = doublings(range);
        const uint32_t scaled = range * prob;
        bits -= shift;
        if (bits < 0) load();
        return {range << shift, ((scaled << shift) - prob) >> 8};
    }
    int bit(int prob) {
        const auto [full, split_at] = split(uint32_t(prob));
        const uint32_t top = uint32_t(value >> bits);
        int r;
        if (top > split_at) {
            range = full - split_at - 1;
            value -= uint64_t(split_at + 1) << bits;
            r = 1;
        } else {
            range = split_at + 1;
            r = 0;
        }
        return r;
    }
    // A decision without a branch, for those whose outcome only adds to a value (the low bits
    // of a coefficient): no branch to mispredict on them.
    int bit_value(int prob) {
        const auto [full, split_at] = split(uint32_t(prob));
        const uint64_t big = uint64_t(split_at + 1) << bits;
        const uint64_t one = uint64_t(0) - uint64_t(value >= big); // all ones or zero
        value -= big & one;
        range = split_at + 1 + ((full - 2 * split_at - 2) & uint32_t(one));
        return int(one & 1);
    }
    // v or -v on an even-chance bit, without a branch: coefficient signs are as good as random,
    // and a branch on them would be mispredicted half the time.
    int with_sign(int v) {
        const int shift = doublings(range);
        bits -= shift;
        if (bits < 0) load();
        const uint32_t full = range << shift;
        const uint32_t split_at = (full - 1) >> 1;
        const uint64_t big = uint64_t(split_at + 1) << bits;
        const uint64_t negative = uint64_t(0) - uint64_t(value >= big); // all ones or zero
        value -= big & negative;
        // full - split - 1 is split for an odd full range, split + 1 for an even one.
        range = split_at + 1 - (full & 1 & uint32_t(negative));
        return (v ^ int(negative)) - int(negative);
    }
    uint32_t literal(int n) {
        uint32_t v = 0;
        while (n--) v = (v << 1) | uint32_t(bit(128));
        return v;
    }
    int signed_value(int n) {
        if (!bit(128)) return 0;
        int v = int(literal(n));
        return bit(128) ? -v : v;
    }
};

constexpr uint8_t zigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t bands[17] = {0, 1, 2, 3, 6, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 0};
constexpr uint8_t cat3[] = {173, 148, 140, 0};
constexpr uint8_t cat4[] = {176, 155, 140, 135, 0};
constexpr uint8_t cat5[] = {180, 157, 141, 134, 130, 0};
constexpr uint8_t cat6[] = {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129, 0};
constexpr const uint8_t* cat_probs[4] = {cat3, cat4, cat5, cat6};
constexpr int cat_base[4] = {11, 19, 35, 67};

struct Quant {
    int y1[2], y2[2], uv[2]; // DC, AC
};

struct Mb_Info {
    uint8_t ymode = 0, uvmode = 0, segment = 0, skip = 0;
    uint8_t sub[16] = {};
};

// No encoder writes a scaled coefficient beyond this: the transforms of 8-bit residuals stay
// within 2^13, their DC sums in the second-order block within 2^14.
constexpr int max_encoded_coefficient = 1 << 14;
// Nor a first-order block whose scaled coefficients add up (in magnitude) past this: those of
// an 8-bit residual block add up to about 8,200 at most, quantisation moves each by half a step.
// Below it every step of the inverse transform stays within 16 bits (it at most multiplies the
// sum by 1.71), where decoders that compute in 16-bit steps agree with exact ones.
constexpr int max_encoded_block_sum = 1 << 14;

struct Decoder {
    Bool_Decoder first;
    Bool_Decoder parts[8];
    int nparts = 1;
    int64_t width = 0, height = 0, mbw = 0, mbh = 0;
    bool seg_enabled = false, seg_update_map = false, seg_absolute = false;
    // Segmentation enabled with no segment values sent: no encoder writes this, and decoders
    // differ on what the unsent values are.
    bool seg_values_missing = false;
    int seg_quant[4] = {}, seg_filter[4] = {};
    uint8_t seg_prob[3] = {255, 255, 255};
    int filter_type = 0, filter_level = 0, sharpness = 0;
    bool lf_delta = false;
    int ref_delta[4] = {}, mode_delta[4] = {};
    Quant quant[4];
    uint8_t probs[4][8][3][11];
    // The same by coefficient position rather than band, sparing the token loop a lookup.
    uint8_t pos_probs[4][17][3][11];
    bool use_skip = false;
    int skip_prob = 0;
    Mb_Info* mbs = nullptr;
    Plane y, u, v;
    base::Allocator alloc;
};

void destroy(Decoder& d) {
    base::mem_free_array(d.alloc, d.mbs, size_t(d.mbw * d.mbh));
    base::mem_free(d.alloc, d.y.data, size_t(d.y.stride * d.y.rows));
    base::mem_free(d.alloc, d.u.data, size_t(d.u.stride * d.u.rows));
    base::mem_free(d.alloc, d.v.data, size_t(d.v.stride * d.v.rows));
    d.mbs = nullptr;
    d.y = d.u = d.v = Plane();
}

int clamp_q(int q) { return q < 0 ? 0 : q > 127 ? 127 : q; }

Status read_header(Decoder& d, const uint8_t* data, int64_t n) {
    auto fail = [](Decode_Error e) { return Status(base::decode_fail(e)); };
    if (n < 10) return fail(Decode_Error::Truncated);
    const uint32_t tag = base::load_le24(data);
    if (tag & 1) return fail(Decode_Error::Unsupported); // not a key frame
    const int64_t first_size = (tag >> 5) & 0x7FFFF;
    if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return fail(Decode_Error::Bad_Data);
    // The top two bits of each side are a scale for display, not part of the size.
    d.width = base::load_le16(data + 6) & 0x3FFF;
    d.height = base::load_le16(data + 8) & 0x3FFF;
    if (!picture_size_ok(d.width, d.height)) return fail(picture_size_error(d.width, d.height));
    if (first_size == 0) return fail(Decode_Error::Bad_Data);
    if (first_size > n - 10) return fail(Decode_Error::Truncated);
    d.mbw = (d.width + 15) / 16;
    d.mbh = (d.height + 15) / 16;
    Bool_Decoder& b = d.first;
    b.init(data + 10, data + 10 + first_size);
    b.bit(128); // colour space
    b.bit(128); // clamping type
    d.seg_enabled = b.bit(128);
    if (d.seg_enabled) {
        d.seg_update_map = b.bit(128);
        bool update_data = b.bit(128);
        d.seg_values_missing = !update_data;
        if (update_data) {
            d.seg_absolute = b.bit(128);
            for (int& q : d.seg_quant) q = b.signed_value(7);
            for (int& f : d.seg_filter) f = b.signed_value(6);
        }
        if (d.seg_update_map)
            for (uint8_t& p : d.seg_prob) p = b.bit(128) ? uint8_t(b.literal(8)) : 255;
    }
    d.filter_type = b.bit(128);
    d.filter_level = int(b.literal(6));
    d.sharpness = int(b.literal(3));
    d.lf_delta = b.bit(128);
    if (d.lf_delta && b.bit(128)) {
        // Each delta is an update flag, then 6 bits of magnitude and a sign: signed_value reads
        // all three.
        for (int& r : d.ref_delta) r = b.signed_value(6);
        for (int& m : d.mode_delta) m = b.signed_value(6);
    }
    d.nparts = 1 << b.literal(2);
    const uint8_t* sizes = data + 10 + first_size;
    const int64_t size_bytes = 3 * (d.nparts - 1);
    if (n - 10 - first_size < size_bytes) return fail(Decode_Error::Truncated);
    const uint8_t* part = sizes + size_bytes;
    const uint8_t* end = data + n;
    for (int i = 0; i < d.nparts; ++i) {
        int64_t size = end - part;
        if (i < d.nparts - 1) {
            size = base::load_le24(sizes + 3 * i);
            if (size > end - part) return fail(Decode_Error::Truncated);
        }
        d.parts[i].init(part, part + size);
        part += size;
    }
    const int base = int(b.literal(7));
    const int dy1 = b.signed_value(4), dy2dc = b.signed_value(4), dy2ac = b.signed_value(4);
    const int duvdc = b.signed_value(4), duvac = b.signed_value(4);
    for (int s = 0; s < 4; ++s) {
        int q = base;
        if (d.seg_enabled) q = d.seg_absolute ? d.seg_quant[s] : base + d.seg_quant[s];
        Quant& m = d.quant[s];
        m.y1[0] = dc_qlookup[clamp_q(q + dy1)];
        m.y1[1] = ac_qlookup[clamp_q(q)];
        m.y2[0] = dc_qlookup[clamp_q(q + dy2dc)] * 2;
        m.y2[1] = ac_qlookup[clamp_q(q + dy2ac)] * 155 / 100;
        if (m.y2[1] < 8) m.y2[1] = 8;
        m.uv[0] = dc_qlookup[clamp_q(q + duvdc)];
        if (m.uv[0] > 132) m.uv[0] = 132;
        m.uv[1] = ac_qlookup[clamp_q(q + duvac)];
    }
    b.bit(128); // refresh entropy probabilities
    std::memcpy(d.probs, default_coeff_prob, sizeof d.probs);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 3; ++k)
                for (int t = 0; t < 11; ++t)
                    if (b.bit(coeff_update_prob[i][j][k][t]))
                        d.probs[i][j][k][t] = uint8_t(b.literal(8));
    for (int i = 0; i < 4; ++i)
        for (int n = 0; n < 17; ++n)
            std::memcpy(d.pos_probs[i][n], d.probs[i][bands[n]], sizeof d.pos_probs[i][n]);
    d.use_skip = b.bit(128);
    if (d.use_skip) d.skip_prob = int(b.literal(8));
    return {};
}

int read_ymode(Bool_Decoder& b) {
    if (!b.bit(kf_ymode_prob[0])) return B_Pred;
    if (!b.bit(kf_ymode_prob[1])) return b.bit(kf_ymode_prob[2]) ? V_Pred : DC_Pred;
    return b.bit(kf_ymode_prob[3]) ? TM_Pred : H_Pred;
}

int read_sub_mode(Bool_Decoder& b, const uint8_t* p) {
    if (!b.bit(p[0])) return B_DC;
    if (!b.bit(p[1])) return B_TM;
    if (!b.bit(p[2])) return B_VE;
    if (!b.bit(p[3])) {
        if (!b.bit(p[4])) return B_HE;
        return b.bit(p[5]) ? B_VR : B_RD;
    }
    if (!b.bit(p[6])) return B_LD;
    if (!b.bit(p[7])) return B_VL;
    return b.bit(p[8]) ? B_HU : B_HD;
}

bool read_modes(Decoder& d) {
    uint8_t* above = static_cast<uint8_t*>(base::mem_alloc(d.alloc, size_t(4 * d.mbw)));
    if (!above) return false;
    Bool_Decoder b = d.first; // a copy, kept in registers
    std::memset(above, B_DC, size_t(4 * d.mbw));
    for (int64_t my = 0; my < d.mbh; ++my) {
        uint8_t left[4] = {B_DC, B_DC, B_DC, B_DC};
        for (int64_t mx = 0; mx < d.mbw; ++mx) {
            Mb_Info& m = d.mbs[my * d.mbw + mx];
            b.fill();
            if (d.seg_update_map) {
                m.segment =
                    uint8_t(b.bit(d.seg_prob[0]) ? 2 + b.bit(d.seg_prob[2]) : b.bit(d.seg_prob[1]));
            }
            m.skip = d.use_skip ? uint8_t(b.bit(d.skip_prob)) : 0;
            m.ymode = uint8_t(read_ymode(b));
            uint8_t* top = above + 4 * mx;
            if (m.ymode == B_Pred) {
                // Each mode's probabilities hang on the modes above and to the left: held in
                // registers (the loops unrolled), not reloaded from memory just written.
                uint8_t t[4];
                std::memcpy(t, top, 4);
#pragma GCC unroll 4
                for (int by = 0; by < 4; ++by) {
                    uint8_t l = left[by];
#pragma GCC unroll 4
                    for (int bx = 0; bx < 4; ++bx) {
                        l = t[bx] = uint8_t(read_sub_mode(b, kf_bmode_prob[t[bx]][l]));
                        m.sub[4 * by + bx] = l;
                    }
                    left[by] = l;
                }
                std::memcpy(top, t, 4);
            } else {
                static const uint8_t implied[4] = {B_DC, B_VE, B_HE, B_TM};
                std::memset(m.sub, implied[m.ymode], 16);
                std::memset(top, implied[m.ymode], 4);
                std::memset(left, implied[m.ymode], 4);
            }
            if (!b.bit(kf_uv_mode_prob[0])) m.uvmode = DC_Pred;
            else if (!b.bit(kf_uv_mode_prob[1])) m.uvmode = V_Pred;
            else m.uvmode = b.bit(kf_uv_mode_prob[2]) ? TM_Pred : H_Pred;
        }
    }
    d.first = b;
    base::mem_free(d.alloc, above, size_t(4 * d.mbw));
    return true;
}

// Decodes one block's tokens from position n; returns the position after the last token read
// (so a block that read any token other than end-of-block returns more than its start). Adds
// the magnitudes of the scaled coefficients to sum. prob holds the probabilities by position.
// The decoder is the caller's copy, kept in registers across a macroblock's blocks.
[[gnu::always_inline]] inline int read_tokens(Bool_Decoder& b, const uint8_t (*prob)[3][11],
                                              int ctx, const int* dq, int n, int16_t* out,
                                              int& sum) {
    int total = 0;
    const int dc_q = dq[0], ac_q = dq[1];
    const uint8_t* p = prob[n][ctx];
    for (; n < 16; ++n) {
        if (!b.bit(p[0])) break;
        while (!b.bit(p[1])) {
            p = prob[++n][0];
            // Zeros to the block's end, where encoders write its end: decoders disagree on
            // whether such a macroblock has coefficients, and so whether its inner edges are
            // filtered.
            if (n == 16) {
                b.beyond = true;
                goto done;
            }
        }
        if (!b.bit(p[2])) {
            const int v = n > 0 ? ac_q : dc_q;
            total += v;
            out[zigzag[n]] = int16_t(b.with_sign(v));
            p = prob[n + 1][1];
            continue;
        }
        int v;
        if (!b.bit(p[3])) {
            v = !b.bit(p[4]) ? 2 : 3 + b.bit_value(p[5]);
        } else if (!b.bit(p[6])) {
            if (!b.bit(p[7])) {
                v = 5 + b.bit_value(159);
            } else {
                v = 7 + 2 * b.bit_value(165);
                v += b.bit_value(145);
            }
        } else {
            const int b1 = b.bit(p[8]);
            const int b0 = b.bit(p[9 + b1]);
            const int cat = 2 * b1 + b0;
            int extra = 0;
            for (const uint8_t* q = cat_probs[cat]; *q; ++q) extra = 2 * extra + b.bit_value(*q);
            v = cat_base[cat] + extra;
            // Only these categories' values, scaled, can pass alone what encoders write.
            b.beyond |= v * (n > 0 ? ac_q : dc_q) > max_encoded_coefficient;
        }
        v *= n > 0 ? ac_q : dc_q;
        total += v;
        out[zigzag[n]] = int16_t(b.with_sign(v));
        p = prob[n + 1][2];
    }
done:
    sum += total;
    return n;
}

// Reads the coefficients of one macroblock into coeffs (25 blocks of 16: Y2 last); returns
// whether any block read a token other than end-of-block. A first-order block whose scaled
// coefficients add up past what encoders write marks the stream.
bool read_residuals(Decoder& d, Bool_Decoder& decoder, const Mb_Info& m, uint8_t* top,
                    uint8_t* left, int16_t* coeffs, uint32_t& blocks) {
    // The 16 luma blocks, then U and V, 2 × 2 each: their places in the column and row contexts.
    static constexpr uint8_t top_at[24] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3,
                                           0, 1, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7};
    static constexpr uint8_t left_at[24] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                            3, 3, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};
    std::memset(coeffs, 0, 25 * 16 * sizeof(int16_t));
    Bool_Decoder b = decoder;
    const Quant& q = d.quant[d.seg_enabled ? m.segment : 0];
    bool any = false;
    blocks = 0;
    int first = 0, ytype = 3;
    if (m.ymode != B_Pred) {
        int16_t* y2 = coeffs + 24 * 16;
        const int ctx = top[8] + left[8];
        b.fill();
        // The second-order block's own sums are those of 16 blocks: only its coefficients
        // are bounded.
        int sum = 0;
        const int nz = read_tokens(b, d.pos_probs[1], ctx, q.y2, 0, y2, sum) > 0;
        top[8] = left[8] = uint8_t(nz);
        any |= nz;
        inverse_wht(y2, coeffs);
        first = 1;
        ytype = 0;
    }
    for (int i = 0; i < 24; ++i) {
        const bool luma = i < 16;
        const int start = luma ? first : 0;
        uint8_t& t = top[top_at[i]];
        uint8_t& l = left[left_at[i]];
        b.fill();
        int sum = 0;
        const int nz = read_tokens(b, d.pos_probs[luma ? ytype : 2], t + l, luma ? q.y1 : q.uv,
                                   start, coeffs + 16 * i, sum) > start;
        b.beyond |= sum > max_encoded_block_sum;
        t = l = uint8_t(nz);
        any |= nz;
        blocks |= uint32_t(nz) << i;
    }
    decoder = b;
    return any;
}

bool plane_allocate(Decoder& d) {
    auto make = [&](Plane& p, int64_t w, int64_t h) {
        p.stride = (Plane::left + w + 63) & ~int64_t(63);
        p.rows = h + 1;
        p.data = static_cast<uint8_t*>(base::mem_alloc(d.alloc, size_t(p.stride * p.rows)));
        if (!p.data) return false;
        // The left border is set a macroblock row at a time, just before the row is decoded
        // (set_left_border): one pass over every row here would take a cache and TLB miss each.
        std::memset(p.data, 127, size_t(p.stride));
        return true;
    };
    return make(d.y, 16 * d.mbw, 16 * d.mbh) && make(d.u, 8 * d.mbw, 8 * d.mbh) &&
           make(d.v, 8 * d.mbw, 8 * d.mbh);
}

// The left border (129) of the rows of macroblock row my.
void set_left_border(Decoder& d, int64_t my) {
    for (int64_t r = 0; r < 16; ++r) d.y.at(-1, 16 * my + r)[0] = 129;
    for (int64_t r = 0; r < 8; ++r) {
        d.u.at(-1, 8 * my + r)[0] = 129;
        d.v.at(-1, 8 * my + r)[0] = 129;
    }
}

// blocks has bit i set when block i (in read_residuals' order) read a coefficient token.
void reconstruct(Decoder& d, int64_t mx, int64_t my, const Mb_Info& m, const int16_t* coeffs,
                 bool skipped, uint32_t blocks) {
    const int64_t ys = d.y.stride;
    uint8_t* base = d.y.at(16 * mx, 16 * my);
    if (m.ymode == B_Pred) {
        // The four pixels above-right of the macroblock, used by the right-hand column of
        // sub-blocks in every row.
        uint8_t top_right[4];
        const uint8_t* above_row = base - ys;
        if (mx == d.mbw - 1) std::memset(top_right, above_row[15], 4);
        else std::memcpy(top_right, above_row + 16, 4);
        for (int i = 0; i < 16; ++i) {
            const int bx = i & 3, by = i >> 2;
            uint8_t* dst = base + 4 * by * ys + 4 * bx;
            // The eight pixels above put together in a register and stored at once: the
            // predictor reads them as one 8-byte load, which two 4-byte stores could not feed
            // (it would wait for both to reach the cache).
            uint32_t near, far;
            std::memcpy(&near, dst - ys, 4);
            std::memcpy(&far, bx == 3 ? top_right : dst - ys + 4, 4);
            const uint64_t both = near | uint64_t(far) << 32;
            uint8_t above[8];
            std::memcpy(above, &both, 8);
            const uint8_t left[4] = {dst[-1], dst[ys - 1], dst[2 * ys - 1], dst[3 * ys - 1]};
            predict_sub_block(dst, ys, above, dst[-ys - 1], left, m.sub[i]);
            // Without a second-order block, a luma block that read no token has no residual.
            if (!skipped && (blocks >> i & 1)) idct_add(coeffs + i * 16, dst, ys);
        }
    } else {
        predict_block(d.y, 16 * mx, 16 * my, 16, m.ymode, my > 0, mx > 0);
        if (!skipped)
            for (int r = 0; r < 4; ++r) idct_add_row<4>(coeffs + 64 * r, base + 4 * r * ys, ys);
    }
    const Plane* chroma[2] = {&d.u, &d.v};
    for (int c = 0; c < 2; ++c) {
        const Plane& p = *chroma[c];
        predict_block(p, 8 * mx, 8 * my, 8, m.uvmode, my > 0, mx > 0);
        if (skipped) continue;
        uint8_t* cb = p.at(8 * mx, 8 * my);
        for (int r = 0; r < 2; ++r)
            if (blocks >> (16 + 4 * c + 2 * r) & 3)
                idct_add_row<2>(coeffs + (16 + 4 * c + 2 * r) * 16, cb + 4 * r * p.stride,
                                p.stride);
    }
}

Filter_Params filter_params(const Decoder& d, const Mb_Info& m) {
    Filter_Params f;
    int level = d.filter_level;
    if (d.seg_enabled)
        level = d.seg_absolute ? d.seg_filter[m.segment] : d.filter_level + d.seg_filter[m.segment];
    level = level < 0 ? 0 : level > 63 ? 63 : level;
    if (d.lf_delta) {
        level += d.ref_delta[0];
        if (m.ymode == B_Pred) level += d.mode_delta[0];
        level = level < 0 ? 0 : level > 63 ? 63 : level;
    }
    if (level == 0) return f;
    int interior = level;
    if (d.sharpness > 0) {
        interior >>= d.sharpness > 4 ? 2 : 1;
        if (interior > 9 - d.sharpness) interior = 9 - d.sharpness;
    }
    if (interior < 1) interior = 1;
    f.interior = interior;
    f.limit_mb = (level + 2) * 2 + interior;
    f.limit_sub = level * 2 + interior;
    f.hev = level >= 40 ? 2 : level >= 15 ? 1 : 0;
    return f;
}

} // namespace
} // namespace vp8

base::Result<Lossy_Image, base::Decode_Error> decode_lossy(std::span<const uint8_t> payload,
                                                           const base::Allocator& alloc) {
    return decode_lossy(payload, alloc, Lossy_Rows());
}

base::Result<Lossy_Image, base::Decode_Error> decode_lossy(std::span<const uint8_t> payload,
                                                           const base::Allocator& alloc,
                                                           const Lossy_Rows& out) {
    using namespace vp8;
    Decoder d;
    d.alloc = alloc;
    if (Status st = read_header(d, payload.data(), int64_t(payload.size())); !st)
        return base::decode_fail(st.error());
    const int64_t nmb = d.mbw * d.mbh;
    auto no_memory = [&] {
        destroy(d);
        return base::decode_fail(Decode_Error::No_Memory);
    };
    d.mbs = base::mem_alloc_array<Mb_Info>(alloc, size_t(nmb));
    if (!d.mbs) return no_memory();
    for (int64_t i = 0; i < nmb; ++i) new (&d.mbs[i]) Mb_Info();
    if (!plane_allocate(d) || !read_modes(d)) return no_memory();
    // Per-column contexts and the has-coefficients flag of every macroblock for the filter.
    uint8_t* top = static_cast<uint8_t*>(base::mem_alloc(alloc, size_t(9 * d.mbw)));
    uint8_t* inner = static_cast<uint8_t*>(base::mem_alloc(alloc, size_t(nmb)));
    if (!top || !inner) {
        base::mem_free(alloc, top, size_t(9 * d.mbw));
        base::mem_free(alloc, inner, size_t(nmb));
        return no_memory();
    }
    std::memset(top, 0, size_t(9 * d.mbw));
    // Each macroblock is filtered a row behind, once the macroblock below and to the right of
    // it is decoded, while all are still in cache (and its vector work can overlap the entropy
    // decoding of the next): prediction reads only pixels up to the one above and to the right,
    // unfiltered until then, and filtering a macroblock touches only it, the right of the one
    // before it and the bottom of the one above it, as filtering the whole frame in raster
    // order does.
    // A frame whose filter level is 0 is not filtered at all, whatever its segments and deltas
    // would make of the level of a macroblock.
    const bool filtered = d.filter_level != 0;
    // The parameters hang only on a macroblock's segment and whether it predicts by sub-blocks.
    Filter_Params params[4][2];
    for (int s = 0; s < 4; ++s)
        for (int sub = 0; sub < 2; ++sub) {
            Mb_Info m;
            m.segment = uint8_t(s);
            m.ymode = sub ? B_Pred : DC_Pred;
            params[s][sub] = filter_params(d, m);
        }
    auto filter_one = [&](int64_t mx, int64_t my) {
        const Mb_Info& m = d.mbs[my * d.mbw + mx];
        const Filter_Params& f = params[m.segment & 3][m.ymode == B_Pred];
        if (f.interior == 0) return;
        filter_macroblock(d.y, d.u, d.v, mx, my, d.filter_type == 1, f, inner[my * d.mbw + mx]);
    };
    // Rows are handed over once final: filtering macroblock row k + 1 still changes the bottom
    // three luma and chroma rows of row k, and the luma rows' upsampling reads the chroma row
    // below theirs; so once row k is filtered, the luma rows above 16 k + 8 are final.
    Lossy_Image view;
    view.width = d.width;
    view.height = d.height;
    view.y_stride = d.y.stride;
    view.uv_stride = d.u.stride;
    view.y = d.y.at(0, 0);
    view.u = d.u.at(0, 0);
    view.v = d.v.at(0, 0);
    int64_t handed = 0;
    auto hand_over = [&](int64_t upto) {
        if (upto > d.height) upto = d.height;
        if (!out.rows || upto <= handed) return;
        out.rows(out.ctx, view, handed, upto);
        handed = upto;
    };
    int16_t coeffs[25 * 16];
    for (int64_t my = 0; my < d.mbh; ++my) {
        set_left_border(d, my);
        uint8_t left[9] = {};
        Bool_Decoder& b = d.parts[my % d.nparts];
        for (int64_t mx = 0; mx < d.mbw; ++mx) {
            const Mb_Info& m = d.mbs[my * d.mbw + mx];
            uint8_t* t = top + 9 * mx;
            bool has_coeffs = false;
            uint32_t blocks = 0;
            if (m.skip) {
                std::memset(t, 0, 8);
                std::memset(left, 0, 8);
                if (m.ymode != B_Pred) t[8] = left[8] = 0;
            } else {
                has_coeffs = read_residuals(d, b, m, t, left, coeffs, blocks);
            }
            reconstruct(d, mx, my, m, coeffs, m.skip, blocks);
            inner[my * d.mbw + mx] = uint8_t(m.ymode == B_Pred || has_coeffs);
            if (filtered && my > 0 && mx > 0) filter_one(mx - 1, my - 1);
        }
        if (filtered && my > 0) {
            filter_one(d.mbw - 1, my - 1);
            hand_over(16 * (my - 1) + 8);
        } else if (!filtered) {
            hand_over(16 * my + 8);
        }
    }
    if (filtered)
        for (int64_t mx = 0; mx < d.mbw; ++mx) filter_one(mx, d.mbh - 1);
    hand_over(d.height);
    base::mem_free(alloc, top, size_t(9 * d.mbw));
    base::mem_free(alloc, inner, size_t(nmb));

    // The planes are handed over where they lie, past their borders.
    Lossy_Image img;
    img.beyond_encoders = d.seg_values_missing || d.first.beyond;
    for (int i = 0; i < d.nparts; ++i) img.beyond_encoders |= d.parts[i].beyond;
    img.width = d.width;
    img.height = d.height;
    img.y_stride = d.y.stride;
    img.uv_stride = d.u.stride;
    img.y = d.y.at(0, 0);
    img.u = d.u.at(0, 0);
    img.v = d.v.at(0, 0);
    const Plane* planes[3] = {&d.y, &d.u, &d.v};
    for (int i = 0; i < 3; ++i) {
        base::Array<uint8_t>& a = img.owned[i];
        a.data = planes[i]->data;
        a.len = a.cap = planes[i]->stride * planes[i]->rows;
        a.alloc = alloc;
    }
    d.y = d.u = d.v = Plane();
    destroy(d);
    return img;
}

void lossy_image_destroy(Lossy_Image& img) {
    for (base::Array<uint8_t>& a : img.owned) base::array_free(a);
    img = Lossy_Image();
}

} // namespace image
