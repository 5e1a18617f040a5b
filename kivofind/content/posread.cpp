// Positions' Rice codes read two to a refill. Covered by kivofind/content/test/posread_test.cpp.
#include "kivofind/content/posread.h"

#include <bit>

#include "base/bytes.h"

namespace content {

namespace {

// The first run at or after `run` with a code in it, or runs.
inline uint32_t next_run(const uint32_t* ns, uint32_t run, uint32_t runs) {
    while (run < runs && ns[run] == 0) ++run;
    return run;
}

// The runs' codes passed over (or, with Sums, one run decoded as running sums into out);
// gives how many codes were taken. A refill leaves at least 56 bits in the buffer: two codes
// of at most 28 bits each are taken from it at once, any other code alone as rice_walk takes
// it, and codes longer than 56 bits, escapes, damage and the data's last eight bytes go
// through rice_get.
template <bool Sums>
[[gnu::always_inline]] inline uint32_t walk(Bit_Reader& r, const uint8_t* ks, const uint32_t* ns,
                                            uint32_t runs, uint32_t* out, uint32_t sum) {
    uint32_t run = next_run(ns, 0, runs);
    if (run == runs || r.error) return 0;
    int k = ks[run];
    uint32_t n = ns[run];
    uint32_t done = 0;
    uint64_t at = br_bit_pos(r);
    for (;;) {
        if (k <= 23 && r.size >= 8 && (at >> 3) <= uint64_t(r.size - 8)) {
            const uint8_t* const data = r.data;
            const size_t end = r.size - 8;
            size_t pos = size_t(at >> 3);
            uint64_t bits = base::load_le64(data + pos) >> (at & 7);
            // Valid bits as a 64-bit count: 63 - valid is 63 ^ valid, with no widening.
            uint64_t valid = 56 - (at & 7);
            pos += 7;
            uint64_t mask = (uint64_t(1) << k) - 1;
            int zmax = 27 - k; // the most zeros of a code that leaves a pair within 56 bits
            while (pos <= end) {
                bits |= base::load_le64(data + pos) << valid;
                pos += size_t((63 ^ valid) >> 3);
                valid |= 56;
                const int z1 = std::countr_zero(bits);
                // Only used when z1 <= zmax; the count is kept below 64 either way.
                const uint64_t b1 = bits >> ((z1 + 1 + k) & 63);
                const int z2 = std::countr_zero(b1);
                // Both within zmax when their bits or-ed are (a stricter test only sends a pair
                // the single way).
                if (((z1 | z2) <= zmax) & (n >= 2)) {
                    if constexpr (Sums) {
                        sum += uint32_t((uint64_t(z1) << k) | ((bits >> (z1 + 1)) & mask));
                        out[done] = sum;
                        sum += uint32_t((uint64_t(z2) << k) | ((b1 >> (z2 + 1)) & mask));
                        out[done + 1] = sum;
                    }
                    done += 2;
                    bits = b1 >> (z2 + 1 + k);
                    valid -= uint64_t(z1 + z2 + 2 + 2 * k);
                    n -= 2;
                } else {
                    if (z1 >= 32) break; // an escape or damage
                    const int len = z1 + 1 + k;
                    if constexpr (Sums) {
                        sum += uint32_t((uint64_t(z1) << k) | ((bits >> (z1 + 1)) & mask));
                        out[done] = sum;
                    }
                    ++done;
                    bits >>= len; // at most 55
                    valid -= uint64_t(len);
                    --n;
                }
                if (n == 0) {
                    run = next_run(ns, run + 1, runs);
                    if (run == runs) {
                        br_set_bit_pos(r, uint64_t(pos) * 8 - valid);
                        return done;
                    }
                    k = ks[run];
                    n = ns[run];
                    if (k > 23) break;
                    mask = (uint64_t(1) << k) - 1;
                    zmax = 27 - k;
                }
            }
            at = uint64_t(pos) * 8 - valid;
        }
        // One code through the refilling reader: near the end, a long code, an escape, damage.
        br_set_bit_pos(r, at);
        const uint32_t v = rice_get(r, k);
        if (r.error) return done;
        if constexpr (Sums) {
            sum += v;
            out[done] = sum;
        }
        ++done;
        if (--n == 0) {
            run = next_run(ns, run + 1, runs);
            if (run == runs) return done;
            k = ks[run];
            n = ns[run];
        }
        at = br_bit_pos(r);
    }
}

void skip_plain(Bit_Reader& r, const uint8_t* ks, const uint32_t* ns, uint32_t runs) {
    (void)walk<false>(r, ks, ns, runs, nullptr, 0);
}
uint32_t sums_plain(Bit_Reader& r, int k, uint32_t n, uint32_t* out, uint32_t start) {
    const uint8_t kk = uint8_t(k);
    return walk<true>(r, &kk, &n, 1, out, start);
}

#if defined(__x86_64__)
// The same loops where counting trailing zeros and shifting by a register's count are one
// instruction each.
__attribute__((target("bmi,bmi2"))) void skip_bmi2(Bit_Reader& r, const uint8_t* ks,
                                                   const uint32_t* ns, uint32_t runs) {
    (void)walk<false>(r, ks, ns, runs, nullptr, 0);
}
__attribute__((target("bmi,bmi2"))) uint32_t sums_bmi2(Bit_Reader& r, int k, uint32_t n,
                                                       uint32_t* out, uint32_t start) {
    const uint8_t kk = uint8_t(k);
    return walk<true>(r, &kk, &n, 1, out, start);
}
#endif

} // namespace

void pos_skip_runs(Bit_Reader& r, const uint8_t* ks, const uint32_t* ns, uint32_t runs) {
#if defined(__x86_64__)
    if (cpu_bmi2()) return skip_bmi2(r, ks, ns, runs);
#endif
    skip_plain(r, ks, ns, runs);
}

uint32_t pos_sums(Bit_Reader& r, int k, uint32_t n, uint32_t* out, uint32_t start) {
    if (n == 0) return 0;
#if defined(__x86_64__)
    if (cpu_bmi2()) return sums_bmi2(r, k, n, out, start);
#endif
    return sums_plain(r, k, n, out, start);
}

} // namespace content
