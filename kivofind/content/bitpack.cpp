// Bit streams, Rice and gamma codes, 128-value packed blocks.
// Covered by kivofind/content/test/codec_test.cpp.
#include "kivofind/content/bitpack.h"

#include <array>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "base/bytes.h"

namespace content {

// The cap of 32 bits per call keeps acc from overflowing: at most 31 bits are pending on entry, so
// at most 63 are held before one 32-bit flush brings pending below 32 again.
void bw_bits(Bit_Writer& w, uint64_t v, int count) {
    if (count == 0) return;
    if (count < 64) v &= (uint64_t(1) << count) - 1;
    w.acc |= v << w.pending;
    w.pending += count;
    if (w.pending >= 32) {
        put_u32(*w.out, uint32_t(w.acc));
        w.acc >>= 32;
        w.pending -= 32;
    }
}

void bw_unary(Bit_Writer& w, uint64_t n) {
    while (n >= 32) {
        bw_bits(w, 0, 32);
        n -= 32;
    }
    // n is at most 31 here, so the zeros and the one fit a single call. For n = 40 the loop has
    // written 32 zeros and this writes eight more and the one, 9 bits.
    bw_bits(w, uint64_t(1) << n, int(n) + 1);
}

void bw_finish(Bit_Writer& w) {
    int bytes = (w.pending + 7) / 8;
    for (int i = 0; i < bytes; ++i) w.out->push_back(uint8_t(w.acc >> (8 * i)));
    w.acc = 0;
    w.pending = 0;
}

Bit_Reader br_on(Slice s) {
    Bit_Reader r;
    r.data = s.data();
    r.size = s.size();
    return r;
}

// At least 56 valid bits when the data allows; only whole loaded bytes count as valid.
static inline void br_refill(Bit_Reader& r) {
    if (r.valid > 56) return;
    if (r.pos + 8 <= r.size) {
        uint64_t w = base::load_le64(r.data + r.pos);
        // Takes the whole bytes that leave valid between 56 and 63: 7 bytes from valid 0, 6 from
        // valid 8, none from 56.
        int take = (63 - r.valid) >> 3;
        r.acc |= w << r.valid;
        r.pos += take;
        r.valid += take * 8;
        // Clears the bits of bytes loaded but not counted. br_zeros takes a zero acc to mean that
        // all valid bits are zero, and the next refill ors into this space.
        r.acc &= r.valid == 64 ? ~uint64_t(0) : (uint64_t(1) << r.valid) - 1;
        return;
    }
    // The data's last bytes, fewer than 8: as many as the byte-by-byte load took, in one go.
    // Most terms' positions are that short, and the loop's end was mispredicted at nearly
    // every refill of one.
    const size_t left = r.size - r.pos;
    if (left == 0) return;
    size_t take = size_t(64 - r.valid) >> 3;
    if (take > left) take = left;
    uint64_t w;
    if (r.size >= 8) {
        // Loads the stream's last 8 bytes and shifts out those before pos: with 3 left, a shift of
        // 40 bits keeps just those 3.
        w = base::load_le64(r.data + r.size - 8) >> (8 * (8 - left));
    } else {
        // A stream shorter than 8 bytes, nothing read outside it: two loads that overlap
        // where fewer than 8 remain, their common bytes alike.
        const uint8_t* p = r.data + r.pos;
        if (left >= 4) {
            w = uint64_t(base::load_le32(p)) | uint64_t(base::load_le32(p + left - 4))
                                                   << (8 * (left - 4));
        } else {
            // The middle and last bytes may coincide, which or-ing allows: one byte left reads
            // p[0] three times, two read p[1] twice.
            w = uint64_t(p[0]) | uint64_t(p[left / 2]) << (8 * (left / 2)) |
                uint64_t(p[left - 1]) << (8 * (left - 1));
        }
    }
    r.acc |= (w & ((uint64_t(1) << (8 * take)) - 1)) << r.valid;
    r.pos += take;
    r.valid += int(8 * take);
}

static inline void br_skip(Bit_Reader& r, int n) {
    // valid can reach 64 at the end of the data, and shifting a 64-bit value by 64 is undefined.
    r.acc = n >= 64 ? 0 : r.acc >> n;
    r.valid -= n;
}

uint32_t br_bits(Bit_Reader& r, int count) {
    if (count == 0) return 0;
    if (r.valid < count) br_refill(r);
    if (r.valid < count) {
        r.error = true;
        return 0;
    }
    uint32_t v = uint32_t(r.acc & ((uint64_t(1) << count) - 1));
    br_skip(r, count);
    return v;
}

// Zero bits before the next one bit, consuming them and the one; more than `limit` zeros or the
// end of the data sets the error flag.
static int br_zeros(Bit_Reader& r, int limit) {
    int zeros = 0;
    for (;;) {
        br_refill(r);
        if (r.valid == 0) {
            r.error = true;
            return 0;
        }
        // Every valid bit is a zero: count them all, drop them and refill, since a run may span
        // several loads.
        if (r.acc == 0) {
            zeros += r.valid;
            br_skip(r, r.valid);
            if (zeros > limit) {
                r.error = true;
                return 0;
            }
            continue;
        }
        int z = __builtin_ctzll(r.acc);
        zeros += z;
        br_skip(r, z + 1);
        if (zeros > limit) {
            r.error = true;
            return 0;
        }
        return zeros;
    }
}

// Writes the quotient v >> k in unary, then the low k bits. With v = 13 and k = 2, q is 3 and low
// is 1, giving 24 in 6 bits. A quotient above 31 takes the escape: 32 zeros, a one, then v in
// full.
void rice_put(Bit_Writer& w, uint32_t v, int k) {
    uint32_t q = v >> k;
    if (q <= 31) {
        uint64_t low = k ? (v & ((uint64_t(1) << k) - 1)) : 0;
        if (q + k + 1 <= 32) {
            bw_bits(w, (uint64_t(1) << q) | (low << (q + 1)), int(q) + 1 + k);
        } else {
            bw_unary(w, q);
            bw_bits(w, low, k);
        }
        return;
    }
    bw_bits(w, 0, 32);
    bw_bits(w, 1, 1);
    bw_bits(w, v, 32);
}

uint32_t rice_get(Bit_Reader& r, int k) {
    br_refill(r);
    if (r.acc) {
        int z = __builtin_ctzll(r.acc);
        // The code must lie wholly within the valid bits. Nothing has been consumed yet, so the
        // slower path below starts again from the same bit.
        if (z < 32 && z + 1 + k <= r.valid) {
            uint64_t low = k ? (r.acc >> (z + 1)) & ((uint64_t(1) << k) - 1) : 0;
            br_skip(r, z + 1 + k);
            return uint32_t((uint64_t(z) << k) | low);
        }
    }
    int q = br_zeros(r, 32);
    if (r.error) return 0;
    if (q == 32) return br_bits(r, 32);
    uint32_t low = br_bits(r, k);
    return uint32_t((uint64_t(q) << k) | low);
}

bool cpu_bmi2() {
#if defined(__x86_64__)
    static const bool has = [] {
        unsigned a, b, c, d;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_BMI) && (b & bit_BMI2);
    }();
    return has;
#else
    return false;
#endif
}

void br_set_bit_pos(Bit_Reader& r, uint64_t bp) {
    r.pos = size_t(bp >> 3);
    r.acc = 0;
    r.valid = 0;
    // Loading starts at whole bytes, so the bits before bp in its byte are dropped: bp 19 loads
    // from byte 2 and skips 3 bits.
    if (bp & 7) {
        br_refill(r);
        br_skip(r, int(bp & 7));
    }
}

void rice_skip(Bit_Reader& r, int k, uint32_t n) {
    (void)rice_walk(r, k, n, [](uint32_t) { return true; });
}

// For v = 13, l is 3: three zeros, a one, then the low bits 101. The top bit is not stored, as
// bw_bits masks it off and gamma_get puts it back.
void gamma_put(Bit_Writer& w, uint32_t v) {
    int l = 31 - __builtin_clz(v | 1);
    bw_unary(w, uint64_t(l));
    bw_bits(w, v, l);
}

uint32_t gamma_get(Bit_Reader& r) {
    int l = br_zeros(r, 31);
    if (r.error) return 0;
    uint32_t low = br_bits(r, l);
    return uint32_t((uint64_t(1) << l) | low);
}

uint32_t rice_gamma_pairs(Bit_Reader& r, int k, uint32_t n, uint32_t* rice, uint32_t* gamma) {
    if (n == 0 || r.error) return 0;
    const uint64_t mask = (uint64_t(1) << k) - 1;
    uint64_t at = br_bit_pos(r);
    uint32_t i = 0;
    for (;;) {
        // Pairs wholly inside one eight-byte load, as rice_walk reads codes.
        while (i < n && r.size >= 8 && (at >> 3) <= uint64_t(r.size - 8)) {
            const int skew = int(at & 7);
            uint64_t w = base::load_le64(r.data + (at >> 3)) >> skew;
            const int avail = 64 - skew;
            int left = avail;
            while (i < n) {
                // The or-ed top bit keeps the count defined when w is zero. It then gives 63,
                // which the test below rejects.
                const int z = __builtin_ctzll(w | (uint64_t(1) << 63));
                const int len = z + 1 + k;
                // Zeros shifted into w from above are not data. Checking lengths against left
                // keeps them from being decoded as part of a code.
                if (z >= 32 || len > left) break;
                const uint64_t g_bits = w >> len; // len is at most 63
                const int g = __builtin_ctzll(g_bits | (uint64_t(1) << 63));
                const int g_len = 2 * g + 1;
                if (g > 31 || len + g_len > left) break;
                rice[i] = uint32_t((uint64_t(z) << k) | ((w >> (z + 1)) & mask));
                gamma[i] =
                    uint32_t((uint64_t(1) << g) | ((g_bits >> (g + 1)) & ((uint64_t(1) << g) - 1)));
                w = g_bits >> g_len; // g_len is at most 63
                left -= len + g_len;
                ++i;
            }
            at += uint64_t(avail - left);
            // Not even one pair fitted this load, so loading again at the same position would loop
            // forever.
            if (left == avail) break;
        }
        if (i == n) break;
        // One pair through the refilling reader: near the end, an escape, damage.
        br_set_bit_pos(r, at);
        // A failed pair may leave values in rice[i] and gamma[i], but i does not count it.
        rice[i] = rice_get(r, k);
        gamma[i] = gamma_get(r);
        if (r.error) return i;
        ++i;
        at = br_bit_pos(r);
    }
    br_set_bit_pos(r, at);
    return i;
}

int rice_param(uint64_t span, uint64_t count) {
    uint64_t a = 3 * span;
    uint64_t c = 4 * (count ? count : 1);
    // Also covers a span of 0, for which the count of leading zeros below would be undefined.
    if (a < c) return 0;
    int k = (63 - __builtin_clzll(a)) - (63 - __builtin_clzll(c));
    // With span 800 and count 10, a is 2400 and c is 40. The bit lengths give k = 6, but 40 << 6
    // is 2560, so k becomes 5.
    if (k > 0 && (c << k) > a) --k; // bit lengths overshoot by at most one
    return k > 31 ? 31 : k;
}

void pack128(Bytes& out, const uint32_t* values, int w) {
    if (w == 0) return;
    size_t at = out.size();
    // The new bytes must be zero, because neighbouring values are or-ed into the bytes they share.
    out.resize(at + 16 * size_t(w), 0);
    uint8_t* p = out.data() + at;
    uint64_t mask = w == 32 ? 0xFFFFFFFFu : (uint64_t(1) << w) - 1;
    for (int i = 0; i < 128; ++i) {
        uint64_t bit = uint64_t(i) * w;
        uint64_t v = (values[i] & mask) << (bit & 7);
        // Stops once no set bits remain, so it stays inside the block. At width 5, value 3 starts
        // at bit 15 and spans bytes 1 and 2.
        for (uint8_t* q = p + (bit >> 3); v; v >>= 8) *q++ |= uint8_t(v);
    }
}

namespace {

template <int W>
void unpack_w(const uint8_t* p, uint32_t* out) {
    if constexpr (W == 0) {
        for (int i = 0; i < 128; ++i) out[i] = 0;
    } else {
        constexpr uint64_t mask = W == 32 ? 0xFFFFFFFFu : (uint64_t(1) << W) - 1;
        for (int i = 0; i < 128; ++i) {
            const int bit = i * W;
            // A value and its skew take at most 32 + 7 bits, so one load holds it. The load for
            // the last values can reach up to 7 bytes past the block, which unpack128 provides
            // for.
            out[i] = uint32_t((base::load_le64(p + (bit >> 3)) >> (bit & 7)) & mask);
        }
    }
}

using Unpack_Fn = void (*)(const uint8_t*, uint32_t*);

template <size_t... I>
constexpr std::array<Unpack_Fn, sizeof...(I)> unpack_table(std::index_sequence<I...>) {
    return {&unpack_w<int(I)>...};
}
// Indexed by width, 0 to 32, so that each width runs a loop with its own constant mask.
constexpr auto unpackers = unpack_table(std::make_index_sequence<33>());

} // namespace

void unpack128(Slice s, int w, uint32_t* values) {
    if (w < 0 || w > 32 || s.size() < 16 * size_t(w)) return;
    if (w == 0) return unpackers[0](nullptr, values);
    // Each value is one 8-byte load; near the end of the slice that load reads a padded copy.
    if (s.size() < 16 * size_t(w) + 8) {
        // Sized for the widest block, 512 bytes, plus 8 for the overreaching loads. At width 5 a
        // slice of 80 to 87 bytes comes here, and one of 88 is read directly.
        uint8_t pad[16 * 32 + 8] = {};
        std::memcpy(pad, s.data(), 16 * size_t(w));
        unpackers[w](pad, values);
        return;
    }
    unpackers[w](s.data(), values);
}

} // namespace content
