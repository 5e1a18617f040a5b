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
// last eight bytes go through rice_get (see rice_four). Loading at the bit position each time
// keeps no buffer to top up.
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
                const Rice_Four f = rice_four(bits, k1);
                if (f.four_fit(k1) && n >= 4) {
                    if constexpr (Sums) {
                        sum += uint32_t(rice_value(f.z1, f.t1, uint64_t(k), mask));
                        out[done] = sum;
                        sum += uint32_t(rice_value(f.z2, f.t2, uint64_t(k), mask));
                        out[done + 1] = sum;
                        sum += uint32_t(rice_value(f.z3, f.t3, uint64_t(k), mask));
                        out[done + 2] = sum;
                        sum += uint32_t(rice_value(f.z4, f.t4, uint64_t(k), mask));
                        out[done + 3] = sum;
                    }
                    done += 4;
                    at += f.used(k1);
                    n -= 4;
                } else if (f.two_fit(zmax) & (n >= 2)) {
                    if constexpr (Sums) {
                        sum += uint32_t(rice_value(f.z1, f.t1, uint64_t(k), mask));
                        out[done] = sum;
                        sum += uint32_t(rice_value(f.z2, f.t2, uint64_t(k), mask));
                        out[done + 1] = sum;
                    }
                    done += 2;
                    at += f.z1 + f.z2 + 2 * k1;
                    n -= 2;
                } else {
                    if (f.z1 >= 32) break; // an escape or damage
                    if constexpr (Sums) {
                        sum += uint32_t(rice_value(f.z1, f.t1, uint64_t(k), mask));
                        out[done] = sum;
                    }
                    ++done;
                    at += f.z1 + k1;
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
