// The byte searches and the choice of their variant by CPUID and XGETBV (SSE2 always, AVX2,
// AVX-512 where the processor and the system allow). Vector variants load
// unaligned blocks, never read outside the text, and finish a search for three bytes with one
// block ending at the text's end. Covered by svg/test/geometry_test.cpp.
#include "simdscan/simdscan.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

namespace simdscan {
namespace {

using Index_Fn = int64_t (*)(const uint8_t*, int64_t, const uint8_t*, int64_t, int64_t);
using Any3_Fn = int64_t (*)(const uint8_t*, int64_t, int64_t, uint8_t, uint8_t, uint8_t);

// Finds a substring, or the first of three byte values, with scalar, SSE2, AVX2 or AVX-512 code.
// The public calls pass through index_by or any3_by, which settle empty and out-of-range input, so
// the kernels beneath can assume a start inside the text. A missing substring gives -1, while a
// missing byte gives the text's length. choose() stores the detected variant in plain globals
// without locking, so call it before other threads search; until then the scalar code answers. The
// calls ending in _with bypass those globals and take the variant as an argument.
int64_t any3_portable(const uint8_t* t, int64_t n, int64_t i, uint8_t a, uint8_t b, uint8_t c) {
    for (; i < n; ++i)
        if (t[i] == a || t[i] == b || t[i] == c) return i;
    return n;
}

// The remaining start positions of a substring search, one by one.
int64_t index_tail(const uint8_t* h, int64_t hn, const uint8_t* k, int64_t kn, int64_t i) {
    // The first and last bytes are tested before the middle, so memcmp gets kn - 2 bytes: for
    // "zebra" it compares "ebr". A needle of one byte has no middle, and the conditional keeps -1
    // from turning into a huge size.
    for (; i + kn <= hn; ++i)
        if (h[i] == k[0] && h[i + kn - 1] == k[kn - 1] &&
            std::memcmp(h + i + 1, k + 1, size_t(kn > 1 ? kn - 2 : 0)) == 0)
            return i;
    return -1;
}

// Started at the first position, the tail loop is the whole search, so scalar and vector code
// share one definition of a match.
int64_t index_portable(const uint8_t* h, int64_t hn, const uint8_t* k, int64_t kn, int64_t from) {
    return index_tail(h, hn, k, kn, from);
}

// The vector searches for three bytes compare each block once when the three are one byte (a
// line end, a quote), which is most calls: the same answer with a third of the work.
template <bool One>
int64_t any3_sse2_of(const uint8_t* t, int64_t n, int64_t i, uint8_t a, uint8_t b, uint8_t c) {
    // Below 16 bytes the closing block at n - 16 would start before i, and perhaps before the
    // text.
    if (n - i < 16) return any3_portable(t, n, i, a, b, c);
    __m128i va = _mm_set1_epi8(char(a)), vb = _mm_set1_epi8(char(b)), vc = _mm_set1_epi8(char(c));
    // Bit j of the mask is set when the byte at at + j matches, so the lowest set bit is the
    // earliest match in the block.
    auto mask = [&](int64_t at) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at));
        __m128i m = One ? _mm_cmpeq_epi8(x, va)
                        : _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                       _mm_cmpeq_epi8(x, vc));
        return unsigned(_mm_movemask_epi8(m));
    };
    for (; i + 16 <= n; i += 16)
        if (unsigned m = mask(i)) return i + __builtin_ctz(m);
    if (i == n) return n;
    // The rest is covered by a block that overlaps bytes already searched. With n = 40 and i = 0,
    // blocks 0 and 16 are done and this one reads 24 to 39; bytes 24 to 31 are known not to match,
    // so the lowest bit is still the first match.
    unsigned m = mask(n - 16);
    return m ? n - 16 + __builtin_ctz(m) : n;
}

int64_t any3_sse2(const uint8_t* t, int64_t n, int64_t i, uint8_t a, uint8_t b, uint8_t c) {
    return a == b && b == c ? any3_sse2_of<true>(t, n, i, a, b, c)
                            : any3_sse2_of<false>(t, n, i, a, b, c);
}

// Tests 16 start positions at a time: a position is a candidate if the needle's first byte stands
// there and its last byte kn - 1 further on. Only candidates are compared in full. Needs kn of at
// least 1, which index_by ensures.
int64_t index_sse2(const uint8_t* h, int64_t hn, const uint8_t* k, int64_t kn, int64_t i) {
    __m128i first = _mm_set1_epi8(char(k[0])), last = _mm_set1_epi8(char(k[kn - 1]));
    // One byte needs no second load, and the general loop below can't serve it, because kn - 2
    // would be negative.
    if (kn == 1) {
        for (; i + 16 <= hn; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
            if (unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, first))))
                return i + __builtin_ctz(m);
        }
        return index_tail(h, hn, k, kn, i);
    }
    // The bound is set by the second load, which ends at i + kn - 1 + 16. For hn = 100 and kn = 5
    // the last block starts at 80 and reads up to byte 99.
    for (; i + kn - 1 + 16 <= hn; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + kn - 1));
        unsigned m = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, first), _mm_cmpeq_epi8(y, last))));
        // Candidates are tried from the lowest bit up, so the first full match is the leftmost; m
        // &= m - 1 clears the bit just tried, as 10100 becomes 10000 in binary.
        for (; m; m &= m - 1) {
            int j = __builtin_ctz(m);
            if (std::memcmp(h + i + j + 1, k + 1, size_t(kn - 2)) == 0) return i + j;
        }
    }
    // At most 15 start positions are left here, and the scalar loop tries them without reading
    // past the text.
    return index_tail(h, hn, k, kn, i);
}

template <bool One>
__attribute__((target("avx2"))) int64_t any3_avx2_of(const uint8_t* t, int64_t n, int64_t i,
                                                     uint8_t a, uint8_t b, uint8_t c) {
    // Shorter texts step down to the SSE2 form, which in turn leaves those under 16 bytes to the
    // scalar loop.
    if (n - i < 32) return any3_sse2_of<One>(t, n, i, a, b, c);
    __m256i va = _mm256_set1_epi8(char(a)), vb = _mm256_set1_epi8(char(b)),
            vc = _mm256_set1_epi8(char(c));
    // The lambda's body is a function of its own, so it names the AVX2 target again for the
    // intrinsics inside it.
    auto mask = [&](int64_t at) __attribute__((target("avx2"))) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at));
        __m256i m = One ? _mm256_cmpeq_epi8(x, va)
                        : _mm256_or_si256(
                              _mm256_or_si256(_mm256_cmpeq_epi8(x, va), _mm256_cmpeq_epi8(x, vb)),
                              _mm256_cmpeq_epi8(x, vc));
        return unsigned(_mm256_movemask_epi8(m));
    };
    for (; i + 32 <= n; i += 32)
        if (unsigned m = mask(i)) return i + __builtin_ctz(m);
    if (i == n) return n;
    // As in the SSE2 form, the last block overlaps searched bytes: for n = 40 and i = 0 it reads 8
    // to 39 after the block at 0.
    unsigned m = mask(n - 32);
    return m ? n - 32 + __builtin_ctz(m) : n;
}

__attribute__((target("avx2"))) int64_t any3_avx2(const uint8_t* t, int64_t n, int64_t i, uint8_t a,
                                                  uint8_t b, uint8_t c) {
    return a == b && b == c ? any3_avx2_of<true>(t, n, i, a, b, c)
                            : any3_avx2_of<false>(t, n, i, a, b, c);
}

__attribute__((target("avx2"))) int64_t index_avx2(const uint8_t* h, int64_t hn, const uint8_t* k,
                                                   int64_t kn, int64_t i) {
    // The method is that of index_sse2 with 32 starts a block, under the same need for a non-empty
    // needle.
    __m256i first = _mm256_set1_epi8(char(k[0])), last = _mm256_set1_epi8(char(k[kn - 1]));
    if (kn == 1) {
        for (; i + 32 <= hn; i += 32) {
            __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
            if (unsigned m = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, first))))
                return i + __builtin_ctz(m);
        }
        return index_tail(h, hn, k, kn, i);
    }
    // Both loads have to fit, so up to 31 start positions can remain for index_tail.
    for (; i + kn - 1 + 32 <= hn; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
        __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + kn - 1));
        unsigned m = unsigned(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(x, first), _mm256_cmpeq_epi8(y, last))));
        for (; m; m &= m - 1) {
            int j = __builtin_ctz(m);
            if (std::memcmp(h + i + j + 1, k + 1, size_t(kn - 2)) == 0) return i + j;
        }
    }
    return index_tail(h, hn, k, kn, i);
}

// AVX-512 with byte compares into mask registers (BW) on 16- and 32-byte vectors (VL): a
// 64-byte block is two 32-byte halves whose masks are joined, as wide as the 512-bit form
// without its frequency cost on older processors.
#define KIVO_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,bmi")))

// Reads 64 bytes from p, all of which must lie in the text, and returns one bit a byte. Three
// equal bytes need no form of their own here, as joining equal masks changes nothing.
KIVO_AVX512 uint64_t any3_mask64(const uint8_t* p, __m256i va, __m256i vb, __m256i vc) {
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    uint64_t ml = _mm256_cmpeq_epi8_mask(lo, va) | _mm256_cmpeq_epi8_mask(lo, vb) |
                  _mm256_cmpeq_epi8_mask(lo, vc);
    uint64_t mh = _mm256_cmpeq_epi8_mask(hi, va) | _mm256_cmpeq_epi8_mask(hi, vb) |
                  _mm256_cmpeq_epi8_mask(hi, vc);
    // The shift binds tighter than the or, and mh is already 64 bits wide, so the upper half's
    // bits land at 32 to 63: a match at byte 8 of that half is bit 40.
    return ml | mh << 32;
}

KIVO_AVX512 int64_t any3_avx512(const uint8_t* t, int64_t n, int64_t i, uint8_t a, uint8_t b,
                                uint8_t c) {
    int64_t r = n - i;
    // Three ranges: under 16 bytes the scalar loop, 16 to 63 blocks of 16, from 64 on blocks of
    // 64. Each vector range is at least one block long, which its overlapping last block relies
    // on.
    if (r < 16) return any3_portable(t, n, i, a, b, c);
    if (r < 64) {
        __m128i va = _mm_set1_epi8(char(a)), vb = _mm_set1_epi8(char(b)),
                vc = _mm_set1_epi8(char(c));
        auto mask = [&](int64_t at) KIVO_AVX512 {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at));
            return unsigned(_mm_cmpeq_epi8_mask(x, va) | _mm_cmpeq_epi8_mask(x, vb) |
                            _mm_cmpeq_epi8_mask(x, vc));
        };
        for (; i + 16 <= n; i += 16)
            if (unsigned m = mask(i)) return i + __builtin_ctz(m);
        if (i == n) return n;
        unsigned m = mask(n - 16);
        return m ? n - 16 + __builtin_ctz(m) : n;
    }
    __m256i va = _mm256_set1_epi8(char(a)), vb = _mm256_set1_epi8(char(b)),
            vc = _mm256_set1_epi8(char(c));
    for (; i + 64 <= n; i += 64)
        if (uint64_t m = any3_mask64(t + i, va, vb, vc)) return i + __builtin_ctzll(m);
    if (i == n) return n;
    // For n = 100 and i = 0 this reads 36 to 99 after the block at 0; the repeated bytes 36 to 63
    // held no match.
    uint64_t m = any3_mask64(t + n - 64, va, vb, vc);
    return m ? n - 64 + __builtin_ctzll(m) : n;
}

KIVO_AVX512 uint64_t eq_mask64(const uint8_t* p, __m256i v) {
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    // Each half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return uint64_t(_mm256_cmpeq_epi8_mask(lo, v)) | uint64_t(_mm256_cmpeq_epi8_mask(hi, v)) << 32;
}

KIVO_AVX512 int64_t index_avx512(const uint8_t* h, int64_t hn, const uint8_t* k, int64_t kn,
                                 int64_t i) {
    __m256i first = _mm256_set1_epi8(char(k[0])), last = _mm256_set1_epi8(char(k[kn - 1]));
    if (kn == 1) {
        for (; i + 64 <= hn; i += 64)
            if (uint64_t m = eq_mask64(h + i, first)) return i + __builtin_ctzll(m);
        return index_tail(h, hn, k, kn, i);
    }
    for (; i + kn - 1 + 64 <= hn; i += 64) {
        // Bit j survives when k[0] is at i + j and the needle's last byte at i + j + kn - 1; the
        // bytes between are still unchecked.
        uint64_t m = eq_mask64(h + i, first) & eq_mask64(h + i + kn - 1, last);
        for (; m; m &= m - 1) {
            int j = __builtin_ctzll(m);
            if (std::memcmp(h + i + j + 1, k + 1, size_t(kn - 2)) == 0) return i + j;
        }
    }
    // Up to 63 start positions go to the scalar loop, so a text too short for one block is
    // searched there entirely.
    return index_tail(h, hn, k, kn, i);
}

// The scalar defaults make searches work before choose() has run.
Index_Fn index_fn = index_portable;
Any3_Fn any3_fn = any3_portable;
Variant variant = Variant::Portable;

// Hands out the function without asking whether the processor can run it; callers with a variant
// of their own check runs_here first.
Index_Fn index_of(Variant v) {
    switch (v) {
    case Variant::Avx512: return index_avx512;
    case Variant::Avx2: return index_avx2;
    case Variant::Sse2: return index_sse2;
    default: return index_portable;
    }
}
Any3_Fn any3_of(Variant v) {
    switch (v) {
    case Variant::Avx512: return any3_avx512;
    case Variant::Avx2: return any3_avx2;
    case Variant::Sse2: return any3_sse2;
    default: return any3_portable;
    }
}

int64_t index_by(Index_Fn fn, std::string_view hs, std::string_view nd, int64_t from) {
    int64_t h = int64_t(hs.size()), k = int64_t(nd.size());
    // An empty needle is found at from itself, the end of the text included: in 10 bytes, from =
    // 10 gives 10 and from = 11 gives -1.
    if (k == 0) return from >= 0 && from <= h ? from : -1;
    // After this the kernels have a needle of at least one byte and room for it at from. With h =
    // 10 and k = 3 the last start let through is 7.
    if (from < 0 || from + k > h) return -1;
    return fn(reinterpret_cast<const uint8_t*>(hs.data()), h,
              reinterpret_cast<const uint8_t*>(nd.data()), k, from);
}

int64_t any3_by(Any3_Fn fn, std::string_view t, int64_t from, uint8_t a, uint8_t b, uint8_t c) {
    int64_t n = int64_t(t.size());
    // A negative start is raised to 0 here, whereas index_by answers -1 to it.
    if (from < 0) from = 0;
    // Starting at or past the end gives n, the same as a miss, so a caller stepping to result + 1
    // may overshoot by one without harm.
    if (from >= n) return n;
    return fn(reinterpret_cast<const uint8_t*>(t.data()), n, from, a, b, c);
}

} // namespace

// The widest variant the processor and the system support.
static Variant detect() {
    // SSE2 belongs to the x86-64 baseline and needs no test.
    Variant v = Variant::Sse2;
    unsigned eax, ebx, ecx, edx;
    // Leaf 0 reports the highest leaf, which must reach 7 before leaf 7 is read. The two bits of
    // leaf 1 are OSXSAVE and AVX, and have to be tested before XGETBV, an invalid instruction
    // while the system hasn't enabled XSAVE.
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) && eax >= 7 &&
        __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 27)) && (ecx & (1u << 28))) {
        unsigned lo, hi;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        unsigned b7 = 0, c7 = 0, d7 = 0, a7 = 0;
        __cpuid_count(7, 0, a7, b7, c7, d7);
        // The processor's AVX2 bit isn't enough: the system must also save the XMM and YMM
        // registers, bits 1 and 2 of XCR0. A low word of 7 passes here but fails the 0xE6 test
        // below, so the answer stays AVX2.
        if ((b7 & (1u << 5)) && (lo & 6u) == 6u) {
            v = Variant::Avx2;
            // The operating system keeps the mask and upper vector registers (XCR0 0xE6), and
            // the processor has AVX-512 F, BW and VL.
            const unsigned avx512 = (1u << 16) | (1u << 30) | (1u << 31);
            if ((lo & 0xE6u) == 0xE6u && (b7 & avx512) == avx512) v = Variant::Avx512;
        }
    }
    return v;
}

// Detects once and sets the three globals from the same answer, so that chosen() names the variant
// index and index_any3 really use.
void choose() {
    Variant v = detect();
    variant = v;
    index_fn = index_of(v);
    any3_fn = any3_of(v);
}

Variant chosen() { return variant; }

// Compares enumerators as numbers, so Variant must list its values from narrowest to widest. Each
// call runs the detection again and doesn't depend on choose().
bool runs_here(Variant v) { return int(v) <= int(detect()); }

int64_t index(std::string_view haystack, std::string_view needle, int64_t from) {
    return index_by(index_fn, haystack, needle, from);
}
int64_t index_any3(std::string_view text, int64_t from, uint8_t a, uint8_t b, uint8_t c) {
    return any3_by(any3_fn, text, from, a, b, c);
}
// v must be one that runs_here accepts, as an instruction the processor lacks would stop the
// program. The result is the same for each variant; only the speed differs.
int64_t index_with(Variant v, std::string_view haystack, std::string_view needle, int64_t from) {
    return index_by(index_of(v), haystack, needle, from);
}
int64_t index_any3_with(Variant v, std::string_view text, int64_t from, uint8_t a, uint8_t b,
                        uint8_t c) {
    return any3_by(any3_of(v), text, from, a, b, c);
}

} // namespace simdscan
