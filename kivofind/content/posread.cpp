// Positions' Rice codes read up to four to a load. Covered by
// kivofind/content/test/posread_test.cpp.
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
// gives how many codes were taken. Eight bytes loaded at a code's byte give at least 57 bits:
// four codes that fit in them are taken at once, else two of at most 28 bits each, any other
// code alone as rice_walk takes it, and codes longer than 56 bits, escapes, damage and the data's
// last eight bytes go through rice_get. Loading at the bit position each time keeps no buffer to
// top up, and a code's value is its zeros shifted up by k plus the k bits after its one.
template <bool Sums>
[[gnu::always_inline]] inline uint32_t walk(Bit_Reader& r, const uint8_t* ks, const uint32_t* ns,
                                            uint32_t runs, uint32_t* out, uint32_t sum) {
    uint32_t run = next_run(ns, 0, runs);
    if (run == runs || r.error) return 0;
    int k = ks[run];
    uint32_t n = ns[run];
    uint32_t done = 0;
    uint64_t at = br_bit_pos(r);
    // Eight bytes can be loaded at the byte of any bit before this one.
    const uint64_t limit = r.size >= 8 ? uint64_t(r.size - 7) * 8 : 0;
    for (;;) {
        if (k <= 23 && at < limit) {
            const uint8_t* const data = r.data;
            uint64_t k1 = uint64_t(k) + 1; // a code's bits after its zeros
            uint64_t mask = (uint64_t(1) << k) - 1;
            // The most zeros of a code that leaves a pair within 56 bits.
            uint64_t zmax = uint64_t(27 - k);
            for (;;) {
                const uint64_t bits = base::load_le64(data + (at >> 3)) >> (at & 7);
                // 64 where no one is left: then none of the tests below passes.
                const uint64_t z1 = uint64_t(std::countr_zero(bits));
                const uint64_t t1 = bits >> (z1 & 63); // the first code's one at bit 0
                const uint64_t b1 = t1 >> k1;
                const uint64_t z2 = uint64_t(std::countr_zero(b1));
                const uint64_t t2 = b1 >> (z2 & 63), b2 = t2 >> k1;
                const uint64_t z3 = uint64_t(std::countr_zero(b2)), t3 = b2 >> (z3 & 63);
                const uint64_t b3 = t3 >> k1;
                const uint64_t z4 = uint64_t(std::countr_zero(b3)), t4 = b3 >> (z4 & 63);
                const uint64_t used4 = z1 + z2 + z3 + z4 + 4 * k1;
                if (used4 <= 57 && (z1 | z2 | z3 | z4) < 32 && n >= 4) {
                    if constexpr (Sums) {
                        sum += uint32_t((z1 << k) + ((t1 >> 1) & mask));
                        out[done] = sum;
                        sum += uint32_t((z2 << k) + ((t2 >> 1) & mask));
                        out[done + 1] = sum;
                        sum += uint32_t((z3 << k) + ((t3 >> 1) & mask));
                        out[done + 2] = sum;
                        sum += uint32_t((z4 << k) + ((t4 >> 1) & mask));
                        out[done + 3] = sum;
                    }
                    done += 4;
                    at += used4;
                    n -= 4;
                } else if (((z1 | z2) <= zmax) & (n >= 2)) {
                    if constexpr (Sums) {
                        sum += uint32_t((z1 << k) + ((t1 >> 1) & mask));
                        out[done] = sum;
                        sum += uint32_t((z2 << k) + ((b1 >> (z2 + 1)) & mask));
                        out[done + 1] = sum;
                    }
                    done += 2;
                    at += z1 + z2 + 2 * k1;
                    n -= 2;
                } else {
                    if (z1 >= 32) break; // an escape or damage
                    if constexpr (Sums) {
                        sum += uint32_t((z1 << k) + ((t1 >> 1) & mask));
                        out[done] = sum;
                    }
                    ++done;
                    at += z1 + k1;
                    --n;
                }
                if (n == 0) {
                    run = next_run(ns, run + 1, runs);
                    if (run == runs) {
                        br_set_bit_pos(r, at);
                        return done;
                    }
                    k = ks[run];
                    n = ns[run];
                    if (k > 23) break;
                    k1 = uint64_t(k) + 1;
                    mask = (uint64_t(1) << k) - 1;
                    zmax = uint64_t(27 - k);
                }
                if (at >= limit) break;
            }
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
