// Literal search: the byte-rank table, needle preparation and the exact and ASCII-case-
// insensitive searches. Candidates are found 64 bytes per step with 16-byte compares of the
// needle's two rarest bytes at once, so common bytes rarely reach the verification.
// Covered by regex/test/needle_test.cpp; speed in regex/bench/regex_bench.cpp.
#include "regex/needle.h"

#include <cstring>

#include "base/cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace regex {
namespace {

struct Rank_Table {
    uint8_t r[256];
    constexpr Rank_Table() : r() {
        for (int b = 0; b < 256; b++) r[b] = b < 0x80 ? 15 : 25;
        for (int b = 'A'; b <= 'Z'; b++) r[b] = 30;
        const char common[] = "\t\n,-./_";
        for (int i = 0; common[i]; i++) r[uint8_t(common[i])] = 35;
        for (int b = '0'; b <= '9'; b++) r[b] = 40;
        const char letters[] = "etaoinshrdlcumwfgypbvkjxqz";
        for (int i = 0; letters[i]; i++) r[uint8_t(letters[i])] = uint8_t(90 - 2 * i);
        r[int(' ')] = 100;
    }
};
constexpr Rank_Table rank_table;

// A needle of 8 to 16 bytes is compared as two words that may overlap: the library call
// costs more than the compare at that size, and dense occurrences are all verified.
inline bool equal_exact(const uint8_t* hay, const uint8_t* needle, int64_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, hay, 8);
        std::memcpy(&b0, needle, 8);
        std::memcpy(&a1, hay + n - 8, 8);
        std::memcpy(&b1, needle + n - 8, 8);
        return a0 == b0 && a1 == b1;
    }
    return std::memcmp(hay, needle, size_t(n)) == 0;
}

inline uint8_t lower_ascii(uint8_t b) { return (b >= 'A' && b <= 'Z') ? b | 0x20 : b; }

bool equal_fold(const uint8_t* hay, const uint8_t* needle, int64_t n) {
    for (int64_t i = 0; i < n; i++)
        if (lower_ascii(hay[i]) != needle[i]) return false;
    return true;
}

#if defined(__SSE2__)
inline uint32_t mask_eq(const uint8_t* p, __m128i v) {
    return uint32_t(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), v)));
}
// For a letter c (lower case), bytes whose 0x20 bit set gives c: c and its capital.
inline uint32_t mask_fold(const uint8_t* p, __m128i v, __m128i bit) {
    __m128i x = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bit);
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v)));
}
#endif

#if defined(__x86_64__)
// 32-byte compares where the processor has them, chosen at run time (the build targets plain
// x86-64): on text where the rarest byte is common, twice the bytes per step of the 16-byte
// filter. Candidates s in [from, last] while the wider load stays in the haystack; returns the
// first verified one, or -1 with *next at the first candidate not yet looked at.
__attribute__((target("avx2"))) inline uint32_t mask_eq32(const uint8_t* p, __m256i v) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, v)));
}
__attribute__((target("avx2"))) inline uint32_t mask_fold32(const uint8_t* p, __m256i v,
                                                            __m256i bit) {
    __m256i x = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), bit);
    return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, v)));
}

template <bool L1, bool L2>
__attribute__((target("avx2"))) inline uint64_t
pair_mask64(const uint8_t* p, int64_t r1, int64_t r2, __m256i v1, __m256i v2, __m256i bit) {
    uint32_t m[2];
    for (int h = 0; h < 2; h++) {
        const uint8_t* q = p + 32 * h;
        uint32_t x1 = L1 ? mask_fold32(q + r1, v1, bit) : mask_eq32(q + r1, v1);
        uint32_t x2 = L2 ? mask_fold32(q + r2, v2, bit) : mask_eq32(q + r2, v2);
        m[h] = x1 & x2;
    }
    return uint64_t(m[0]) | uint64_t(m[1]) << 32;
}

// The letter tests are template arguments so that the loop carries no branch on them.
template <bool L1, bool L2, class Verify>
__attribute__((target("avx2"))) int64_t
pairs_avx2(const uint8_t* hay, int64_t n, int64_t last, int64_t r1, int64_t r2, uint8_t c1,
           uint8_t c2, int64_t from, int64_t* next, const Verify& verify) {
    const int64_t hi = r1 > r2 ? r1 : r2;
    const __m256i v1 = _mm256_set1_epi8(char(c1)), v2 = _mm256_set1_epi8(char(c2));
    const __m256i bit = _mm256_set1_epi8(0x20);
    int64_t s = from;
    while (s + 128 + hi <= n && s + 127 <= last) {
        uint64_t lo = pair_mask64<L1, L2>(hay + s, r1, r2, v1, v2, bit);
        uint64_t up = pair_mask64<L1, L2>(hay + s + 64, r1, r2, v1, v2, bit);
        if (lo | up) {
            for (int half = 0; half < 2; half++) {
                uint64_t all = half ? up : lo;
                while (all) {
                    int k = __builtin_ctzll(all) + 64 * half;
                    if (verify(s + k)) return s + k;
                    all &= all - 1;
                }
            }
        }
        s += 128;
    }
    *next = s;
    return -1;
}

#endif

// memchr stays in use while, after this many false candidates, they lie on average at least
// this many bytes apart: a call costs about as much as the two-byte filter spends on that many
// bytes, which rejects most candidates without one.
constexpr int64_t memchr_probe = 16;
constexpr int64_t memchr_min_gap = 512;

// Candidate search shared by the exact and the folded search. Positions s in [0, last] where
// hay[s + r1] and hay[s + r2] pass the byte tests, verified in order; take(s) is given each
// occurrence and says whether to stop there.
template <bool Fold, class Take>
int64_t find_pairs(const uint8_t* hay, int64_t n, const Needle& nd, const Take& take) {
    const uint8_t* nb = nd.bytes;
    int64_t len = nd.len;
    int64_t last = n - len; // last candidate start
    int64_t r1 = nd.rare_index, r2 = nd.rare2_index;
    uint8_t c1 = nb[r1], c2 = nb[r2];
    bool l1 = Fold && c1 >= 'a' && c1 <= 'z';
    bool l2 = Fold && c2 >= 'a' && c2 <= 'z';
    auto verify = [&](int64_t s) {
        bool same = Fold ? equal_fold(hay + s, nb, len) : equal_exact(hay + s, nb, len);
        return same && take(s);
    };
    auto test = [&](uint8_t b, uint8_t c, bool letter) {
        return letter ? (b | 0x20) == c : b == c;
    };
    int64_t s = 0;
    if (!Fold) {
        // The C library's memchr scans for the rarest byte faster than anything here; it pays
        // while candidates are sparse. Dense ones (the rarest byte is common in this text) go
        // to the two-byte filter below. (Occurrences taken without stopping count as misses:
        // when they are dense, one call each costs more than the filter.)
        int64_t misses = 0;
        while (s <= last) {
            const void* q = std::memchr(hay + s + r1, c1, size_t(last - s + 1));
            if (!q) return -1;
            int64_t cand = static_cast<const uint8_t*>(q) - hay - r1;
            if (hay[cand + r2] == c2 && verify(cand)) return cand;
            s = cand + 1;
            if (++misses >= memchr_probe && s < misses * memchr_min_gap) break;
        }
    }
#if defined(__x86_64__)
    if (base::cpu_has_avx2()) {
        auto run = [&](auto f) { return f(hay, n, last, r1, r2, c1, c2, s, &s, verify); };
        int64_t r = !l1 && !l2 ? run(pairs_avx2<false, false, decltype(verify)>)
                    : l1 && l2 ? run(pairs_avx2<true, true, decltype(verify)>)
                    : l1       ? run(pairs_avx2<true, false, decltype(verify)>)
                               : run(pairs_avx2<false, true, decltype(verify)>);
        if (r >= 0) return r;
    }
#endif
#if defined(__SSE2__)
    int64_t hi = r1 > r2 ? r1 : r2;
    __m128i v1 = _mm_set1_epi8(char(c1)), v2 = _mm_set1_epi8(char(c2));
    __m128i bit = _mm_set1_epi8(0x20);
    auto m1 = [&](const uint8_t* p) { return l1 ? mask_fold(p, v1, bit) : mask_eq(p, v1); };
    auto m2 = [&](const uint8_t* p) { return l2 ? mask_fold(p, v2, bit) : mask_eq(p, v2); };
    // Blocks of 16 candidates while the wider of the two loads stays in the haystack.
    while (s + 16 + hi <= n && s + 15 <= last) {
        // Four blocks per step when they fit: most of the text has no candidate at all.
        if (s + 64 + hi <= n && s + 63 <= last) {
            const uint8_t* p = hay + s;
            uint32_t a0 = m1(p + r1) & m2(p + r2);
            uint32_t a1 = m1(p + 16 + r1) & m2(p + 16 + r2);
            uint32_t a2 = m1(p + 32 + r1) & m2(p + 32 + r2);
            uint32_t a3 = m1(p + 48 + r1) & m2(p + 48 + r2);
            uint64_t all =
                uint64_t(a0) | uint64_t(a1) << 16 | uint64_t(a2) << 32 | uint64_t(a3) << 48;
            while (all) {
                int k = __builtin_ctzll(all);
                if (verify(s + k)) return s + k;
                all &= all - 1;
            }
            s += 64;
            continue;
        }
        uint32_t m = m1(hay + s + r1) & m2(hay + s + r2);
        while (m) {
            int k = __builtin_ctz(m);
            if (verify(s + k)) return s + k;
            m &= m - 1;
        }
        s += 16;
    }
#endif
    for (; s <= last; s++) {
        if (test(hay[s + r1], c1, l1) && test(hay[s + r2], c2, l2) && verify(s)) return s;
    }
    return -1;
}

} // namespace

const uint8_t byte_rank[256] = {
#define R(i) rank_table.r[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i)                                                                                     \
    R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0),
    R64(64),
    R64(128),
    R64(192),
#undef R64
#undef R8
#undef R
};

Needle needle_make(const uint8_t* bytes, int64_t len, const base::Allocator& a) {
    Needle n;
    if (len <= 0) return n;
    n.bytes = static_cast<uint8_t*>(base::mem_alloc(a, size_t(len)));
    if (!n.bytes) return n;
    std::memcpy(n.bytes, bytes, size_t(len));
    n.len = len;
    int lowest = 256;
    for (int64_t i = 0; i < len; i++) {
        if (byte_rank[bytes[i]] < lowest) {
            lowest = byte_rank[bytes[i]];
            n.rare_index = i;
        }
    }
    n.rare = lowest < rare_rank;
    int second = 256;
    n.rare2_index = n.rare_index;
    for (int64_t i = 0; i < len; i++) {
        if (i != n.rare_index && byte_rank[bytes[i]] < second) {
            second = byte_rank[bytes[i]];
            n.rare2_index = i;
        }
    }
    return n;
}

void needle_free(Needle& n, const base::Allocator& a) {
    base::mem_free(a, n.bytes, size_t(n.len));
    n = Needle{};
}

int64_t find_byte(const uint8_t* hay, int64_t n, uint8_t c) {
    if (n <= 0) return -1;
    const void* p = std::memchr(hay, c, size_t(n));
    return p ? static_cast<const uint8_t*>(p) - hay : -1;
}

int64_t find_byte_last(const uint8_t* hay, int64_t n, uint8_t c) {
    if (n <= 0) return -1;
    const void* p = memrchr(hay, c, size_t(n));
    return p ? static_cast<const uint8_t*>(p) - hay : -1;
}

int64_t find_high_byte(const uint8_t* hay, int64_t n) {
    int64_t i = 0;
#if defined(__SSE2__)
    for (; i + 32 <= n; i += 32) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + 16));
        if (_mm_movemask_epi8(_mm_or_si128(x, y)) == 0) continue;
        uint32_t m = uint32_t(_mm_movemask_epi8(x)) | uint32_t(_mm_movemask_epi8(y)) << 16;
        return i + __builtin_ctz(m);
    }
#endif
    for (; i < n; i++)
        if (hay[i] >= 0x80) return i;
    return -1;
}

int64_t find_byte_ranges(const uint8_t* hay, int64_t n, const uint8_t* lo, const uint8_t* hi,
                         int k) {
    int64_t i = 0;
#if defined(__SSE2__)
    // b is in lo..hi when b - lo (wrapping) is at most hi - lo, unsigned.
    __m128i vlo[4], span[4];
    for (int j = 0; j < k; j++) {
        vlo[j] = _mm_set1_epi8(char(lo[j]));
        span[j] = _mm_set1_epi8(char(hi[j] - lo[j]));
    }
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
        __m128i hit = _mm_setzero_si128();
        for (int j = 0; j < k; j++) {
            __m128i d = _mm_sub_epi8(x, vlo[j]);
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(d, span[j]), d));
        }
        if (uint32_t m = uint32_t(_mm_movemask_epi8(hit))) return i + __builtin_ctz(m);
    }
#endif
    for (; i < n; i++)
        for (int j = 0; j < k; j++)
            if (hay[i] >= lo[j] && hay[i] <= hi[j]) return i;
    return -1;
}

int64_t find_byte_set(const uint8_t* hay, int64_t n, const uint8_t* set, int k) {
    if (k == 1) return find_byte(hay, n, set[0]);
    int64_t i = 0;
#if defined(__SSE2__)
    __m128i v[8];
    for (int j = 0; j < k; j++) v[j] = _mm_set1_epi8(char(set[j]));
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
        __m128i hit = _mm_cmpeq_epi8(x, v[0]);
        for (int j = 1; j < k; j++) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, v[j]));
        if (uint32_t m = uint32_t(_mm_movemask_epi8(hit))) return i + __builtin_ctz(m);
    }
#endif
    for (; i < n; i++)
        for (int j = 0; j < k; j++)
            if (hay[i] == set[j]) return i;
    return -1;
}

int64_t needle_find(const uint8_t* hay, int64_t n, const Needle& needle) {
    if (needle.len == 0) return 0;
    if (n < needle.len) return -1;
    if (needle.len == 1) return find_byte(hay, n, needle.bytes[0]);
    return find_pairs<false>(hay, n, needle, [](int64_t) { return true; });
}

int64_t needle_find_all(const uint8_t* hay, int64_t n, const Needle& needle, bool fold,
                        int64_t* starts, int64_t cap, int64_t* resume) {
    *resume = n;
    if (needle.len == 0 || n < needle.len || cap <= 0) return 0;
    int64_t k = 0;
    auto take = [&](int64_t s) {
        starts[k++] = s;
        return k == cap;
    };
    int64_t last =
        fold ? find_pairs<true>(hay, n, needle, take) : find_pairs<false>(hay, n, needle, take);
    if (last >= 0) *resume = last + 1;
    return k;
}

int64_t needle_find_fold(const uint8_t* hay, int64_t n, const Needle& needle) {
    if (needle.len == 0) return 0;
    if (n < needle.len) return -1;
    if (needle.len == 1) {
        uint8_t c = needle.bytes[0];
        if (c < 'a' || c > 'z') return find_byte(hay, n, c);
        Needle pair = needle; // one byte: both tests on the same index
        return find_pairs<true>(hay, n, pair, [](int64_t) { return true; });
    }
    return find_pairs<true>(hay, n, needle, [](int64_t) { return true; });
}

} // namespace regex
