// CELT band shapes (RFC 6716 section 4.3.4): the band loop with its folding source, the stereo
// and split recursion with the theta decode, the pulse counts from the pulse cache, PVQ
// codewords to vectors, the spreading rotation, time-frequency changes with Haar steps and
// Hadamard orders, and collapse prevention (section 4.3.5).
// Entry points in media/opus/celt.h; covered by media/opus/test/celt_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "media/opus/celt.h"
#include "media/opus/tables.h"

namespace opus {

namespace {

// Bit budgets here count eighths of a bit: 1 << bitres = 8 is one bit and 3 << bitres = 24 is
// three.
constexpr int bitres = 3;
constexpr int max_band = 176; // the widest band: 22 bins at 20 ms
constexpr int theta_offset = 4;
constexpr int theta_offset_two_phase = 16;

// State shared down the split recursion. decode_bands sets band, remaining_bits and tf_change anew
// for each band, while rd and seed run on across bands, so the order of the recursive calls
// decides both what is read and which noise is made.
struct Band_Context {
    Range_Decoder* rd = nullptr;
    int band = 0;
    int remaining_bits = 0;
    uint32_t seed = 0;
    int intensity = 0;
    int spread = 0;
    int tf_change = 0;
};

// How a vector divides into two halves: imid and iside are their gains in Q15, itheta the angle
// with 16384 for a quarter turn, delta the bit bias towards the second half, and qalloc what
// reading the angle cost, in eighths of a bit.
struct Split {
    bool inv = false;
    int imid = 0, iside = 0, delta = 0, itheta = 0, qalloc = 0;
};

// Rows start at lm = -1, which a split of the shortest block reaches, hence the + 1. Byte 0 of an
// entry is its highest index; byte q is the cost of index q less one.
const uint8_t* pulse_cache(int band, int lm) {
    return tab::pulse_cache_bits + tab::pulse_cache_index[lm + 1][band];
}

// Binary search for the index whose cost is nearest to bits; a tie takes the cheaper one. With
// neighbouring costs 16 and 25, bits = 20 is 4 from one and 5 from the other, so the lower index
// wins. Index 0 counts as -1 in the stored scale, a true cost of 0.
int pulse_index_for(int band, int lm, int bits) {
    const uint8_t* cache = pulse_cache(band, lm);
    int lo = 0, hi = cache[0];
    --bits;
    for (int i = 0; i < 6; ++i) {
        const int mid = (lo + hi + 1) >> 1;
        if (int(cache[mid]) >= bits) hi = mid;
        else lo = mid;
    }
    return bits - (lo == 0 ? -1 : int(cache[lo])) <= int(cache[hi]) - bits ? lo : hi;
}

int pulse_cost(int band, int lm, int q) { return q == 0 ? 0 : pulse_cache(band, lm)[q] + 1; }

// Counts are exact up to 16, then go in eight steps per doubling: q = 15 gives 15, q = 17 gives 9
// << 1 = 18, q = 24 gives 8 << 2 = 32.
int pulse_count(int q) { return q < 8 ? q : (8 + (q & 7)) << ((q >> 3) - 1); }

// Q15 products of the bit-exact trigonometry.
int mul_q15_round(int a, int b) { return (16384 + int32_t(int16_t(a)) * int16_t(b)) >> 15; }

// Cosine in Q15 for x strictly between 0 and 16384, which keeps x2 within 16 bits; x = 8192 gives
// 23171. It stays in integers because the result steers the bit split, which must match the
// encoder's exactly.
int theta_cos(int x) {
    const int x2 = (4096 + x * x) >> 13;
    return 1 + (32767 - x2) +
           mul_q15_round(x2, -7651 + mul_q15_round(x2, 8277 + mul_q15_round(-626, x2)));
}

// log2(isin / icos) in Q11, so 2048 means the sine is twice the cosine. Both are shifted to a
// common range for the polynomial, and the difference of their ilog values restores the whole
// octaves.
int theta_log2_tan(int isin, int icos) {
    const int lc = ilog(uint32_t(icos)), ls = ilog(uint32_t(isin));
    icos <<= 15 - lc;
    isin <<= 15 - ls;
    return (ls - lc) * (1 << 11) + mul_q15_round(isin, mul_q15_round(isin, -2597) + 7932) -
           mul_q15_round(icos, mul_q15_round(icos, -2597) + 7932);
}

// The number of theta steps (RFC 6716 section 4.3.4.4): 2^(qb / 8) rounded to even.
int theta_steps(int n, int b, int offset, int pulse_cap, bool stereo) {
    int n2 = 2 * n - 1;
    if (stereo && n == 2) --n2;
    int qb = (b + n2 * offset) / n2;
    // Keeps pulse_cap and four more bits back from the angle, so that it can't eat the budget of
    // the shapes.
    qb = std::min(b - pulse_cap - (4 << bitres), qb);
    qb = std::min(8 << bitres, qb);
    if (qb < (1 << bitres >> 1)) return 1;
    // 2^(i/8) in Q14.
    const int exp2_eighths = int(std::floor(16384.0 * std::exp2((qb & 7) / 8.0) + 0.5));
    // For qb = 20, two and a half bits: 23170 >> 12 = 5, rounded up to 6 steps. An even count
    // gives the middle angle a step of its own.
    const int qn = exp2_eighths >> (14 - (qb >> bitres));
    return (qn + 1) >> 1 << 1;
}

// Reads the angle between mid and side, or between the two halves of a mono vector. It takes the
// cost off *b and clears the fill bits of a half without energy, but leaves ctx.remaining_bits
// alone: the caller must subtract qalloc there.
void decode_theta(Band_Context& ctx, Split& s, int n, int* b, int blocks, int blocks0, int lm,
                  bool stereo, int* fill) {
    Range_Decoder& rd = *ctx.rd;
    const int pulse_cap = tab::band_log2_width[ctx.band] + lm * (1 << bitres);
    const int offset =
        (pulse_cap >> 1) - (stereo && n == 2 ? theta_offset_two_phase : theta_offset);
    int qn = theta_steps(n, *b, offset, pulse_cap, stereo);
    // From the intensity band up there is no angle to read, just the optional inversion flag
    // below.
    if (stereo && ctx.band >= ctx.intensity) qn = 1;
    const int64_t tell = range_tell_frac(rd);
    int itheta = 0;
    bool inv = false;
    if (qn != 1) {
        if (stereo && n > 2) {
            // A step distribution: three times as likely up to the middle.
            const int p0 = 3, x0 = qn / 2;
            // With qn = 4, x0 = 2 and ft = 11: steps 0 to 2 own three values each (0..8), steps 3
            // and 4 one each (9, 10). So fs = 9 decodes to x = 3 with the interval 9..10.
            const uint32_t ft = uint32_t(p0 * (x0 + 1) + x0);
            const int fs = int(range_decode(rd, ft));
            const int x = fs < (x0 + 1) * p0 ? fs / p0 : x0 + 1 + (fs - (x0 + 1) * p0);
            const int fl = x <= x0 ? p0 * x : (x - 1 - x0) + (x0 + 1) * p0;
            const int fh = x <= x0 ? p0 * (x + 1) : (x - x0) + (x0 + 1) * p0;
            range_update(rd, uint32_t(fl), uint32_t(fh), ft);
            itheta = x;
        } else if (blocks0 > 1 || stereo) {
            itheta = int(range_uint(rd, uint32_t(qn + 1)));
        } else {
            // Triangular distribution.
            const int half = qn >> 1;
            // With qn = 4, ft = 9 and steps 0 to 4 have the widths 1, 2, 3, 2, 1. The square roots
            // invert the triangular numbers: fm = 2 gives step 1 (interval 1..3), fm = 4 gives
            // step 2 (interval 3..6).
            const uint32_t ft = uint32_t((half + 1) * (half + 1));
            const uint32_t fm = range_decode(rd, ft);
            int fs, fl;
            if (fm < uint32_t(half * (half + 1) >> 1)) {
                itheta = int(isqrt32(8 * fm + 1) - 1) >> 1;
                fs = itheta + 1;
                fl = itheta * (itheta + 1) >> 1;
            } else {
                itheta = int(2 * uint32_t(qn + 1) - isqrt32(8 * (ft - fm - 1) + 1)) >> 1;
                fs = qn + 1 - itheta;
                fl = int(ft) - ((qn + 1 - itheta) * (qn + 2 - itheta) >> 1);
            }
            range_update(rd, uint32_t(fl), uint32_t(fl + fs), ft);
        }
        itheta = int(uint32_t(itheta) * 16384 / uint32_t(qn));
    } else if (stereo) {
        // The flag is read when both the band's budget and the frame's remainder exceed two bits;
        // otherwise it is false and costs nothing.
        if (*b > 2 << bitres && ctx.remaining_bits > 2 << bitres) inv = range_bit_logp(rd, 2);
        itheta = 0;
    }
    s.qalloc = int(range_tell_frac(rd) - tell);
    *b -= s.qalloc;
    // At either end of the range one half is silent. The extreme delta drives the caller's clamp
    // so that the other half gets the whole budget, which decode_bands holds to 16383 at most.
    if (itheta == 0) {
        s.imid = 32767;
        s.iside = 0;
        *fill &= (1 << blocks) - 1;
        s.delta = -16384;
    } else if (itheta == 16384) {
        s.imid = 0;
        s.iside = 32767;
        *fill &= ((1 << blocks) - 1) << blocks;
        s.delta = 16384;
    } else {
        s.imid = theta_cos(itheta);
        s.iside = theta_cos(16384 - itheta);
        // Positive when the second half is the louder. For n = 9 and a side twice as strong as the
        // mid, 1024 * 2048 >> 15 = 64, so after the halving in the caller the side gets 64 eighths
        // more than the mid.
        s.delta = mul_q15_round((n - 1) << 7, theta_log2_tan(s.iside, s.imid));
    }
    s.inv = inv;
    s.itheta = itheta;
}

// Codewords of dimension n with k pulses, V(n, k), for n <= 176 and k <= 128, made once:
// V(n, k) = V(n - 1, k) + V(n, k - 1) + V(n - 1, k - 1). Sums saturate far above 2^32; the entries
// a band reads are below 2^32 (the allocation keeps every codebook within 32 bits), and each is
// a sum of smaller entries only, so those stay exact.
struct Codeword_Counts {
    static constexpr int max_n = max_band, max_k = 128;
    uint64_t v[max_n + 1][max_k + 1];
    Codeword_Counts() {
        // Three capped terms add up to far less than 2^64, so the sum can't wrap before min cuts
        // it.
        constexpr uint64_t cap = uint64_t(1) << 40;
        for (int k = 0; k <= max_k; ++k) v[0][k] = k == 0 ? 1 : 0;
        for (int n = 1; n <= max_n; ++n) {
            v[n][0] = 1;
            for (int k = 1; k <= max_k; ++k)
                v[n][k] = std::min(cap, v[n - 1][k] + v[n][k - 1] + v[n - 1][k - 1]);
        }
    }
};

// Built on the first call and shared read-only from then on. The table takes about 180 KB, too
// much to build per call or put on the stack.
const Codeword_Counts& codeword_counts() {
    static const Codeword_Counts counts;
    return counts;
}

// The PVQ index to its vector (RFC 6716 section 4.3.4.2), returning the sum of squares.
float pvq_index_to_vector(int* y, int n, int k, Range_Decoder& rd) {
    // Needs k of at least 1. Worked through for n = 2, k = 1, where V = 4: indices 0, 1, 2, 3 give
    // (1, 0), (0, 1), (0, -1), (-1, 0).
    const auto& v = codeword_counts().v;
    const uint64_t total = v[n][k];
    uint64_t i = range_uint(rd, uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu)));
    // The squares are summed as integers (at most k * k, exact in a float too).
    int yy = 0;
    int j = 0;
    for (; j < n && k > 0; ++j) {
        const uint64_t* rest = v[n - j - 1]; // V(n - j - 1, .)
        const uint64_t* here = v[n - j];     // V(n - j, .)
        // The first half of the codewords have this coordinate at least 0: the last rest[k]
        // of them 0, the most common case where the pulses are fewer than the coordinates.
        const uint64_t half = (rest[k] + here[k]) / 2;
        // Within the half without a minus sign, indices below p have a positive coordinate and
        // those from p on have zero.
        uint64_t p = half - rest[k];
        if (i >= p && i < half) {
            y[j] = 0;
            i -= p;
            continue;
        }
        const bool negative = i >= half;
        if (negative) i -= half;
        const int k0 = k;
        // Larger magnitudes come at lower indices. Each turn gives this coordinate one more pulse
        // and steps p back over the rest[k] codewords that leave k pulses for the later
        // coordinates, until p is the start of the group holding i.
        while (p > i) {
            --k;
            p -= rest[k];
        }
        const int m = k0 - k;
        y[j] = negative ? -m : m;
        i -= p;
        yy += m * m;
    }
    for (; j < n; ++j) y[j] = 0;
    return float(yy);
}

// Rotates pairs stride apart in place, first upwards, then downwards. Each rotation takes in the
// result of the one before, so a lone pulse spreads both ways; as c and s are the cosine and sine
// of one angle, the norm stays the same.
void rotate_pass(float* x, int len, int stride, float c, float s) {
    for (int i = 0; i < len - stride; ++i) {
        const float x1 = x[i], x2 = x[i + stride];
        x[i + stride] = c * x2 + s * x1;
        x[i] = c * x1 - s * x2;
    }
    for (int i = len - 2 * stride - 1; i >= 0; --i) {
        const float x1 = x[i], x2 = x[i + stride];
        x[i + stride] = c * x2 + s * x1;
        x[i] = c * x1 - s * x2;
    }
}

// Spreads sparse pulses over their block; a vector with 2k >= len is dense enough to be left as it
// is. For len = 16, k = 1, spread = 2: gain = 16/26, theta is about 0.19, and the angle about 17
// degrees.
void spread_rotation(float* x, int len, int stride, int k, int spread) {
    // Indexed by spread - 1. A smaller factor makes a larger gain and thus a wider rotation.
    static constexpr int factors[3] = {15, 10, 5};
    if (2 * k >= len || spread == 0) return;
    const int factor = factors[spread - 1];
    const float gain = float(len) / float(len + factor * k);
    const float theta = 0.5f * (gain * gain);
    const float c = float(std::cos(std::numbers::pi / 2 * double(theta)));
    const float s = float(std::cos(std::numbers::pi / 2 * double(1.0f - theta)));
    int stride2 = 0;
    // Long blocks get an extra pass at a distance near the square root of the block length: len =
    // 64 with stride 1 ends at stride2 = 8.
    if (len >= 8 * stride) {
        stride2 = 1;
        while ((stride2 * stride2 + stride2) * stride + (stride >> 2) < len) ++stride2;
    }
    // Each block is rotated by itself, so no energy crosses into another one and the mask
    // pvq_decode takes from the unrotated pulses still holds.
    len /= stride;
    for (int i = 0; i < stride; ++i) {
        if (stride2) rotate_pass(x + i * len, len, stride2, s, c);
        rotate_pass(x + i * len, len, 1, c, s);
    }
}

// The tiny start value of e keeps an all-zero vector from dividing by zero.
void to_unit_norm(float* x, int n, float gain) {
    float e = 1e-15f;
    for (int i = 0; i < n; ++i) e += x[i] * x[i];
    const float g = (1.0f / float(std::sqrt(e))) * gain;
    for (int i = 0; i < n; ++i) x[i] *= g;
}

uint32_t pvq_decode(float* x, int n, int k, int spread, int blocks, Range_Decoder& rd, float gain) {
    int y[max_band];
    const float ryy = pvq_index_to_vector(y, n, k, rd);
    const float g = (1.0f / float(std::sqrt(ryy))) * gain;
    for (int i = 0; i < n; ++i) x[i] = g * float(y[i]);
    spread_rotation(x, n, blocks, k, spread);
    if (blocks <= 1) return 1;
    const int n0 = n / blocks;
    uint32_t mask = 0;
    // Bit b is set when block b received a pulse. Folding in later bands and prevent_collapse both
    // go by these bits.
    for (int b = 0; b < blocks; ++b) {
        int any = 0;
        for (int j = 0; j < n0; ++j) any |= y[b * n0 + j];
        if (any) mask |= 1u << b;
    }
    return mask;
}

// Turns neighbours within each of the stride interleaved sequences into scaled sum and difference:
// (1, 0) becomes (0.707, 0.707). The step is its own inverse, so decode_mono_band uses it both to
// change the resolution and to change it back.
void haar_step(float* x, int n0, int stride) {
    n0 >>= 1;
    for (int i = 0; i < stride; ++i)
        for (int j = 0; j < n0; ++j) {
            const float t1 = 0.70710678f * x[stride * 2 * j + i];
            const float t2 = 0.70710678f * x[stride * (2 * j + 1) + i];
            x[stride * 2 * j + i] = t1 + t2;
            x[stride * (2 * j + 1) + i] = t1 - t2;
        }
}

// Gathers interleaved blocks so that each lies in one piece, which lets decode_partition halve the
// vector by blocks. to_frequency_order with the same arguments undoes it.
void to_time_order(float* x, int n0, int stride, bool hadamard) {
    float tmp[max_band];
    const int n = n0 * stride;
    if (hadamard) {
        // The orders for strides 2, 4, 8 and 16 follow one another in the table, starting at 0, 2,
        // 6 and 14, which is stride - 2.
        const uint8_t* order = tab::hadamard_order + stride - 2;
        for (int i = 0; i < stride; ++i)
            for (int j = 0; j < n0; ++j) tmp[order[i] * n0 + j] = x[j * stride + i];
    } else {
        for (int i = 0; i < stride; ++i)
            for (int j = 0; j < n0; ++j) tmp[i * n0 + j] = x[j * stride + i];
    }
    std::memcpy(x, tmp, sizeof(float) * size_t(n));
}

void to_frequency_order(float* x, int n0, int stride, bool hadamard) {
    float tmp[max_band];
    const int n = n0 * stride;
    if (hadamard) {
        const uint8_t* order = tab::hadamard_order + stride - 2;
        for (int i = 0; i < stride; ++i)
            for (int j = 0; j < n0; ++j) tmp[j * stride + i] = x[order[i] * n0 + j];
    } else {
        for (int i = 0; i < stride; ++i)
            for (int j = 0; j < n0; ++j) tmp[j * stride + i] = x[i * n0 + j];
    }
    std::memcpy(x, tmp, sizeof(float) * size_t(n));
}

// A single bin has just a sign for a shape, one bit per channel. Once less than a bit remains the
// sign is taken as plus and nothing is read.
uint32_t decode_one_bin(Band_Context& ctx, float* x, float* y, float* lowband_out) {
    for (int c = 0; c < (y ? 2 : 1); ++c) {
        bool sign = false;
        if (ctx.remaining_bits >= 1 << bitres) {
            sign = range_bits(*ctx.rd, 1) != 0;
            ctx.remaining_bits -= 1 << bitres;
        }
        (c == 0 ? x : y)[0] = sign ? -1.0f : 1.0f;
    }
    if (lowband_out) lowband_out[0] = x[0];
    return 1;
}

// Halves the vector until its budget fits one codebook, then decodes pulses, or fills from lowband
// or noise when there are none. Returns a mask with a bit for each block that got content; x comes
// out with norm gain.
uint32_t decode_partition(Band_Context& ctx, float* x, int n, int b, int blocks, float* lowband,
                          int lm, float gain, int fill) {
    const int blocks0 = blocks;
    const uint8_t* cache = pulse_cache(ctx.band, lm);
    // Splits once the budget is more than 12 eighths, a bit and a half, above the cost of the
    // largest codebook in the cache.
    if (lm != -1 && b > cache[cache[0]] + 12 && n > 2) {
        n >>= 1;
        float* y = x + n;
        --lm;
        // One block has a single fill bit, but both halves need one: fill = 1 becomes 3.
        if (blocks == 1) fill = (fill & 1) | (fill << 1);
        blocks = (blocks + 1) >> 1;
        Split s;
        decode_theta(ctx, s, n, &b, blocks, blocks0, lm, false, &fill);
        const float mid = (1.0f / 32768) * float(s.imid), side = (1.0f / 32768) * float(s.iside);
        int delta = s.delta;
        // With short blocks the halves lie at different times, so some bits move towards the
        // quieter one. For n = 8 and lm = 2, a delta of -20 becomes -12 and one of -5 becomes 0.
        // The mask skips the angles 0 and 16384, where one half is silent.
        if (blocks0 > 1 && (s.itheta & 0x3fff)) {
            if (s.itheta > 8192) delta -= delta >> (4 - lm);
            else delta = std::min(0, delta + (n << bitres >> (5 - lm)));
        }
        int mbits = std::max(0, std::min(b, (b - delta) / 2));
        int sbits = b - mbits;
        ctx.remaining_bits -= s.qalloc;
        float* lowband2 = lowband ? lowband + n : nullptr;
        // The half with more bits goes first and passes on what it leaves beyond three bits: given
        // 100 and using 60, it leaves 40, and the other half gains 16. This order sets the order
        // of reads from the range decoder. Nothing goes to a half that the angle makes silent.
        int rebalance = ctx.remaining_bits;
        uint32_t cm;
        if (mbits >= sbits) {
            cm = decode_partition(ctx, x, n, mbits, blocks, lowband, lm, gain * mid, fill);
            rebalance = mbits - (rebalance - ctx.remaining_bits);
            if (rebalance > 3 << bitres && s.itheta != 0) sbits += rebalance - (3 << bitres);
            cm |= decode_partition(ctx, y, n, sbits, blocks, lowband2, lm, gain * side,
                                   fill >> blocks)
                  << (blocks0 >> 1);
        } else {
            cm = decode_partition(ctx, y, n, sbits, blocks, lowband2, lm, gain * side,
                                  fill >> blocks)
                 << (blocks0 >> 1);
            rebalance = sbits - (rebalance - ctx.remaining_bits);
            if (rebalance > 3 << bitres && s.itheta != 16384) mbits += rebalance - (3 << bitres);
            cm |= decode_partition(ctx, x, n, mbits, blocks, lowband, lm, gain * mid, fill);
        }
        return cm;
    }
    int q = pulse_index_for(ctx.band, lm, b);
    int cost = pulse_cost(ctx.band, lm, q);
    ctx.remaining_bits -= cost;
    // The nearest index may cost more than is left in the frame, so step down until it fits; index
    // 0 costs nothing and ends the loop.
    while (ctx.remaining_bits < 0 && q > 0) {
        ctx.remaining_bits += cost;
        --q;
        cost = pulse_cost(ctx.band, lm, q);
        ctx.remaining_bits -= cost;
    }
    if (q != 0) return pvq_decode(x, n, pulse_count(q), ctx.spread, blocks, *ctx.rd, gain);
    const uint32_t mask = (1u << blocks) - 1;
    fill &= int(mask);
    // Every block of the folding source is empty, so the output stays silent and the zero mask
    // reports it to later bands.
    if (!fill) {
        std::memset(x, 0, sizeof(float) * size_t(n));
        return 0;
    }
    uint32_t cm;
    if (!lowband) {
        for (int j = 0; j < n; ++j) {
            ctx.seed = lcg_next(ctx.seed);
            // The top 12 bits of the seed as a signed number, -2048..2047; to_unit_norm below sets
            // the level.
            x[j] = float(int32_t(ctx.seed) >> 20);
        }
        cm = mask;
    } else {
        for (int j = 0; j < n; ++j) {
            ctx.seed = lcg_next(ctx.seed);
            // The source has a mean square near 1, so this nudge of 1/256 is slight, but it keeps
            // the vector from being an exact copy or all zeros.
            x[j] = lowband[j] + ((ctx.seed & 0x8000) ? 1.0f / 256 : -1.0f / 256);
        }
        cm = uint32_t(fill);
    }
    to_unit_norm(x, n, gain);
    return cm;
}

// Brings the folding source to the band's time-frequency resolution, decodes the shape there, then
// undoes the changes on x in reverse order. The masks are converted along with the samples, so the
// result again has one bit per original block.
uint32_t decode_mono_band(Band_Context& ctx, float* x, int n, int b, int blocks, float* lowband,
                          int lm, float* lowband_out, float gain, float* scratch, int fill) {
    const int n0 = n;
    int n_b = n / blocks;
    int blocks0 = blocks;
    const bool long_blocks = blocks0 == 1;
    int time_divide = 0, recombine = 0;
    int tf_change = ctx.tf_change;
    if (n == 1) return decode_one_bin(ctx, x, nullptr, lowband_out);
    if (tf_change > 0) recombine = tf_change;
    // The steps below work in place, and lowband points into the folding history that later bands
    // still read, so they get a copy. The last band passes no scratch and may overwrite the
    // history.
    if (scratch && lowband && (recombine || ((n_b & 1) == 0 && tf_change < 0) || blocks0 > 1)) {
        std::memcpy(scratch, lowband, sizeof(float) * size_t(n));
        lowband = scratch;
    }
    for (int k = 0; k < recombine; ++k) {
        if (lowband) haar_step(lowband, n >> k, 1 << k);
        // Each recombining step halves the number of blocks, so eight fill bits are merged into
        // four, a nibble at a time.
        fill = tab::fill_merge[fill & 0xF] | tab::fill_merge[fill >> 4] << 2;
    }
    blocks >>= recombine;
    n_b <<= recombine;
    // Trades frequency for time resolution: n = 16 in one block with tf_change = -2 ends as four
    // blocks of 4. An odd block length stops it early. Both new blocks inherit the fill bit of the
    // old one.
    while ((n_b & 1) == 0 && tf_change < 0) {
        if (lowband) haar_step(lowband, n_b, blocks);
        fill |= fill << blocks;
        blocks <<= 1;
        n_b >>= 1;
        ++time_divide;
        ++tf_change;
    }
    blocks0 = blocks;
    const int n_b0 = n_b;
    if (blocks0 > 1 && lowband)
        to_time_order(lowband, n_b >> recombine, blocks0 << recombine, long_blocks);
    uint32_t cm = decode_partition(ctx, x, n, b, blocks, lowband, lm, gain, fill);
    if (blocks0 > 1) to_frequency_order(x, n_b >> recombine, blocks0 << recombine, long_blocks);
    n_b = n_b0;
    blocks = blocks0;
    // Joins the blocks again; a joined block counts as filled if either of its parts was.
    for (int k = 0; k < time_divide; ++k) {
        blocks >>= 1;
        n_b <<= 1;
        cm |= cm >> blocks;
        haar_step(x, n_b, blocks);
    }
    for (int k = 0; k < recombine; ++k) {
        cm = tab::fill_spread[cm];
        haar_step(x, n0 >> k, 1 << k);
    }
    blocks <<= recombine;
    if (lowband_out) {
        // x has unit norm, so this scale gives the stored shape a mean square of 1 whatever the
        // band's width, and bands of different widths can share one folding history.
        const float scale = float(std::sqrt(double(n0)));
        for (int j = 0; j < n0; ++j) lowband_out[j] = scale * x[j];
    }
    return cm & ((1u << blocks) - 1);
}

// x is the mid at unit norm and y the side with its gain already applied. el and er are the
// squared norms of mid * x - y and mid * x + y, found without forming the vectors, and each output
// channel is scaled back to unit norm.
void unmix_mid_side(float* x, float* y, float mid, int n) {
    float xp = 0, side = 0;
    for (int j = 0; j < n; ++j) {
        xp += y[j] * x[j];
        side += y[j] * y[j];
    }
    xp = mid * xp;
    const float el = mid * mid + side - 2 * xp;
    const float er = mid * mid + side + 2 * xp;
    // One channel has almost cancelled out; scaling it up would blow up rounding noise, so both
    // channels take the mid shape.
    if (er < 6e-4f || el < 6e-4f) {
        std::memcpy(y, x, sizeof(float) * size_t(n));
        return;
    }
    const float lgain = 1.0f / float(std::sqrt(el));
    const float rgain = 1.0f / float(std::sqrt(er));
    for (int j = 0; j < n; ++j) {
        const float l = mid * x[j], r = y[j];
        x[j] = lgain * (l - r);
        y[j] = rgain * (l + r);
    }
}

uint32_t decode_stereo_band(Band_Context& ctx, float* x, float* y, int n, int b, int blocks,
                            float* lowband, int lm, float* lowband_out, float* scratch, int fill) {
    if (n == 1) return decode_one_bin(ctx, x, y, lowband_out);
    // With two bins a single vector is coded for both channels, so it needs the mask as it was
    // before decode_theta cleared bits from it.
    const int orig_fill = fill;
    Split s;
    decode_theta(ctx, s, n, &b, blocks, blocks, lm, true, &fill);
    const float mid = (1.0f / 32768) * float(s.imid), side = (1.0f / 32768) * float(s.iside);
    uint32_t cm;
    // In two dimensions the side is perpendicular to the mid, so one sign bit describes it
    // completely. The louder of the two is the one decoded.
    if (n == 2) {
        int mbits = b;
        const int sbits = s.itheta != 0 && s.itheta != 16384 ? 1 << bitres : 0;
        mbits -= sbits;
        const bool c = s.itheta > 8192;
        ctx.remaining_bits -= s.qalloc + sbits;
        float* x2 = c ? y : x;
        float* y2 = c ? x : y;
        int sign = 0;
        if (sbits) sign = int(range_bits(*ctx.rd, 1));
        sign = 1 - 2 * sign;
        cm = decode_mono_band(ctx, x2, n, mbits, blocks, lowband, lm, lowband_out, 1.0f, scratch,
                              orig_fill);
        // For x2 = (0.6, 0.8) and sign = 1 this gives (-0.8, 0.6), at right angles to x2. The sum
        // and difference below therefore come out near unit norm, and unmix_mid_side is skipped
        // for n = 2.
        y2[0] = float(-sign) * x2[1];
        y2[1] = float(sign) * x2[0];
        x[0] = mid * x[0];
        x[1] = mid * x[1];
        y[0] = side * y[0];
        y[1] = side * y[1];
        float t = x[0];
        x[0] = t - y[0];
        y[0] = t + y[0];
        t = x[1];
        x[1] = t - y[1];
        y[1] = t + y[1];
    } else {
        int mbits = std::max(0, std::min(b, (b - s.delta) / 2));
        int sbits = b - mbits;
        ctx.remaining_bits -= s.qalloc;
        int rebalance = ctx.remaining_bits;
        if (mbits >= sbits) {
            // The mid is decoded at gain 1, because lowband_out must keep a unit shape for
            // folding; unmix_mid_side applies mid afterwards.
            cm = decode_mono_band(ctx, x, n, mbits, blocks, lowband, lm, lowband_out, 1.0f, scratch,
                                  fill);
            rebalance = mbits - (rebalance - ctx.remaining_bits);
            if (rebalance > 3 << bitres && s.itheta != 0) sbits += rebalance - (3 << bitres);
            // The side has no folding source and leaves none. The incoming fill has one bit per
            // block, so fill >> blocks hands it an empty mask.
            cm |= decode_mono_band(ctx, y, n, sbits, blocks, nullptr, lm, nullptr, side, nullptr,
                                   fill >> blocks);
        } else {
            cm = decode_mono_band(ctx, y, n, sbits, blocks, nullptr, lm, nullptr, side, nullptr,
                                  fill >> blocks);
            rebalance = sbits - (rebalance - ctx.remaining_bits);
            if (rebalance > 3 << bitres && s.itheta != 16384) mbits += rebalance - (3 << bitres);
            cm |= decode_mono_band(ctx, x, n, mbits, blocks, lowband, lm, lowband_out, 1.0f,
                                   scratch, fill);
        }
    }
    if (n != 2) unmix_mid_side(x, y, mid, n);
    if (s.inv)
        for (int j = 0; j < n; ++j) y[j] = -y[j];
    return cm;
}

} // namespace

void decode_bands(int start, int end, float* x_all, float* y_all, uint8_t* collapse_masks,
                  const Band_Allocation& alloc, int short_blocks, int spread, int total_bits,
                  Range_Decoder& rd, int lm, uint32_t* seed) {
    const int m = 1 << lm;
    const int blocks = short_blocks ? m : 1;
    const int c_count = y_all ? 2 : 1;
    const int16_t* edges = tab::band_edges;
    // The folding history is indexed relative to this bin, so every offset into norm subtracts it.
    const int first_bin = m * edges[start];
    // Folding sources: the decoded shapes of channel 0 (and 1 for dual stereo) by bin, from the
    // first coded band up to the last band's start.
    float norm[2][8 * 100];
    float* norm1 = norm[0];
    float* norm2 = norm[1];
    std::memset(norm, 0, sizeof norm);
    float scratch[max_band];
    Band_Context ctx;
    ctx.rd = &rd;
    ctx.intensity = alloc.intensity;
    ctx.spread = spread;
    ctx.seed = *seed;
    bool dual_stereo = alloc.dual_stereo;
    int balance = alloc.balance;
    int fold_band = 0;
    bool fold_moves = true;
    for (int i = start; i < end; ++i) {
        ctx.band = i;
        const bool last = i == end - 1;
        float* x = x_all + m * edges[i];
        float* y = y_all ? y_all + m * edges[i] : nullptr;
        const int n = m * edges[i + 1] - m * edges[i];
        const int64_t tell = range_tell_frac(rd);
        // Together with the addition at the end of the loop this leaves balance changed by the
        // planned bits less the bits used: a band planned at 80 that takes 72 adds 8.
        if (i != start) balance -= int(tell);
        const int remaining = total_bits - int(tell) - 1;
        ctx.remaining_bits = remaining;
        int b = 0;
        if (i <= alloc.coded_bands - 1) {
            // The surplus or debt is spread over up to three coded bands: a balance of 24 gives
            // this band 8 more. Bands from coded_bands on keep b = 0 and live on folding or noise.
            const int curr_balance = balance / std::min(3, alloc.coded_bands - i);
            b = std::max(0,
                         std::min(16383, std::min(remaining + 1, alloc.pulses[i] + curr_balance)));
        }
        // The source moves up to this band when n decoded bins lie below it and the band before
        // had more than one bit per bin; after a poorer band the old source stays. The second band
        // always qualifies so that a source exists.
        if ((m * edges[i] - n >= m * edges[start] || i == start + 1) &&
            (fold_moves || fold_band == 0))
            fold_band = i;
        if (i == start + 1) {
            // The second coded band may be wider than the first: repeat the end of the first
            // so that it has a whole folding source.
            const int n1 = m * (edges[start + 1] - edges[start]);
            const int n2 = m * (edges[start + 2] - edges[start + 1]);
            if (n2 > n1) {
                // With n1 = 8 and n2 = 12, bins 4..7 are copied to 8..11.
                std::memmove(norm1 + n1, norm1 + 2 * n1 - n2, sizeof(float) * size_t(n2 - n1));
                if (dual_stereo)
                    std::memmove(norm2 + n1, norm2 + 2 * n1 - n2, sizeof(float) * size_t(n2 - n1));
            }
        }
        ctx.tf_change = alloc.tf_changes[i];
        float* fold_scratch = last ? nullptr : scratch;
        int fold_from = -1;
        uint32_t x_cm, y_cm;
        if (fold_band != 0 && (spread != 3 || blocks > 1 || ctx.tf_change < 0)) {
            // The source is the n bins just below fold_band, moved up if they would begin before
            // the first coded bin. The loops below find the bands this range touches and merge
            // their collapse masks, so blocks that were empty there aren't treated as filled here.
            fold_from = std::max(0, m * edges[fold_band] - first_bin - n);
            int fold_start = fold_band;
            while (m * edges[--fold_start] > fold_from + first_bin) {}
            int fold_end = fold_band - 1;
            while (++fold_end < i && m * edges[fold_end] < fold_from + first_bin + n) {}
            x_cm = y_cm = 0;
            int fold_i = fold_start;
            do {
                x_cm |= collapse_masks[fold_i * c_count];
                y_cm |= collapse_masks[fold_i * c_count + c_count - 1];
            } while (++fold_i < fold_end);
        } else {
            // Without a source all blocks count as filled, which makes a band without pulses take
            // noise rather than silence.
            x_cm = y_cm = (1u << blocks) - 1;
        }
        // From the intensity band on the channels are coded jointly and fold from one history, so
        // the two are averaged into norm1 first.
        if (dual_stereo && i == alloc.intensity) {
            dual_stereo = false;
            for (int j = 0; j < m * edges[i] - first_bin; ++j)
                norm1[j] = 0.5f * (norm1[j] + norm2[j]);
        }
        float* low1 = fold_from != -1 ? norm1 + fold_from : nullptr;
        float* out1 = last ? nullptr : norm1 + m * edges[i] - first_bin;
        if (dual_stereo) {
            float* low2 = fold_from != -1 ? norm2 + fold_from : nullptr;
            float* out2 = last ? nullptr : norm2 + m * edges[i] - first_bin;
            x_cm = decode_mono_band(ctx, x, n, b / 2, blocks, low1, lm, out1, 1.0f, fold_scratch,
                                    int(x_cm));
            y_cm = decode_mono_band(ctx, y, n, b / 2, blocks, low2, lm, out2, 1.0f, fold_scratch,
                                    int(y_cm));
        } else {
            if (y)
                x_cm = decode_stereo_band(ctx, x, y, n, b, blocks, low1, lm, out1, fold_scratch,
                                          int(x_cm | y_cm));
            else
                x_cm = decode_mono_band(ctx, x, n, b, blocks, low1, lm, out1, 1.0f, fold_scratch,
                                        int(x_cm | y_cm));
            y_cm = x_cm;
        }
        // Masks are interleaved by channel; in mono both writes go to the same byte.
        collapse_masks[i * c_count] = uint8_t(x_cm);
        collapse_masks[i * c_count + c_count - 1] = uint8_t(y_cm);
        balance += alloc.pulses[i] + int(tell);
        fold_moves = b > n << bitres;
    }
    *seed = ctx.seed;
}

// Fills each block that decoded to nothing with noise of constant size and random sign, then
// restores the band's unit norm. The caller's seed isn't advanced, as it comes by value.
void prevent_collapse(float* x_all, const uint8_t* collapse_masks, int lm, int channels, int size,
                      int start, int end, const float* energy, const float* prev1_all,
                      const float* prev2_all, const int* pulses, uint32_t seed) {
    for (int i = start; i < end; ++i) {
        const int n0 = tab::band_edges[i + 1] - tab::band_edges[i];
        // Depth is in eighths of a bit per bin. For n0 = 4, lm = 3 and pulses = 255 it is 256 / 4
        // >> 3 = 8, one bit, and thresh = 0.25: the better a band is coded, the quieter its fill.
        const int depth = int(uint32_t(1 + pulses[i]) / uint32_t(n0)) >> lm;
        const float thresh =
            0.5f * float(std::exp(std::numbers::ln2 * double(-0.125f * float(depth))));
        const float sqrt_1 = 1.0f / float(std::sqrt(double(n0 << lm)));
        for (int c = 0; c < channels; ++c) {
            float prev1 = prev1_all[c * band_count + i], prev2 = prev2_all[c * band_count + i];
            // Mono reads the second channel's history too and takes the louder, so both halves of
            // the previous energies must hold valid values.
            if (channels == 1) {
                prev1 = std::max(prev1, prev1_all[band_count + i]);
                prev2 = std::max(prev2, prev2_all[band_count + i]);
            }
            // Energies are log2 values. A rise of 3 over the quieter of the two previous frames
            // gives r = 2 / 8 = 0.25, so a sharp onset gets less noise in its empty blocks.
            const float ediff = std::max(0.0f, energy[c * band_count + i] - std::min(prev1, prev2));
            float r = 2.0f * float(std::exp(std::numbers::ln2 * double(-ediff)));
            if (lm == 3) r *= 1.41421356f;
            r = std::min(thresh, r);
            // Divides by the square root of the bin count, so that noise across the whole band
            // would have norm r.
            r = r * sqrt_1;
            float* x = x_all + c * size + (tab::band_edges[i] << lm);
            bool filled = false;
            for (int k = 0; k < 1 << lm; ++k) {
                // A set bit means block k has content and must be left alone. Blocks are
                // interleaved, so bin j of block k lies at (j << lm) + k.
                if (collapse_masks[i * channels + c] & 1 << k) continue;
                for (int j = 0; j < n0; ++j) {
                    seed = lcg_next(seed);
                    x[(j << lm) + k] = (seed & 0x8000) ? r : -r;
                }
                filled = true;
            }
            if (filled) to_unit_norm(x, n0 << lm, 1.0f);
        }
    }
}

} // namespace opus
