// The substring finder. See finder.h.
#include "tools/cmd/kt/lib/finder.h"

#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

#include "base/cpu.h"

namespace kt {

namespace {

// Ranks of the bytes 9 to 125 by how common they are in text; every other byte ranks 40.
struct Rank_Table {
    uint8_t r[256];
    constexpr Rank_Table() : r{} {
        for (int i = 0; i < 256; i++) r[i] = 40;
        auto set = [&](const char* bytes, uint8_t rank) {
            for (const char* p = bytes; *p; p++) {
                r[uint8_t(*p)] = rank;
                // A capital gets its small letter's rank, so an upper-cased needle picks the same
                // positions as its lower-case form would.
                if (*p >= 'a' && *p <= 'z') r[uint8_t(*p - 32)] = rank;
            }
        };
        set(" ", 255);
        set("e", 230);
        set("aot", 220);
        set("inrs", 210);
        set("dhl", 190);
        set("cmu", 170);
        set("\t\n012", 165);
        set("(),.;=_bfgpwy", 150);
        set("\"'-/:{}3456789", 130);
        set("kv", 120);
        set("jqxz", 90);
    }
};
constexpr Rank_Table ranks;

inline uint8_t upper(uint8_t b) { return b >= 'a' && b <= 'z' ? uint8_t(b - 32) : b; }

// Needs f.len readable bytes at p, so callers first make sure the position is not past the last
// possible start. Under fold just the text is upper-cased; the needle is compared as it was given.
bool whole_at(const Finder& f, const char* p) {
    if (!f.fold) return std::memcmp(p, f.needle, size_t(f.len)) == 0;
    for (int64_t i = 0; i < f.len; i++)
        if (upper(uint8_t(p[i])) != uint8_t(f.needle[i])) return false;
    return true;
}

// The screen of one needle byte: the byte itself, and the bit that folding sets on both sides.
struct Screen {
    __m128i want, mask;
    Screen(uint8_t b, bool fold) {
        // Only a letter gets the 0x20 bit: K (0x4B) and k (0x6B) both become 0x6B. Set for other
        // bytes it would merge distinct ones, such as [ (0x5B) and { (0x7B).
        bool letter = fold && b >= 'A' && b <= 'Z';
        want = _mm_set1_epi8(char(letter ? b | 0x20 : b));
        mask = _mm_set1_epi8(char(letter ? 0x20 : 0));
    }
    __m128i hits(const char* p) const {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_cmpeq_epi8(_mm_or_si128(v, mask), want);
    }
};

// The same screen over 32 positions a step, where the processor has AVX2; returns the match or
// -1, with *p left where the 16-position screen is to go on.
__attribute__((target("avx2"))) int64_t screen32(const Finder& f, const char* h, int64_t total,
                                                 int64_t last, int64_t* p) {
    uint8_t b1 = uint8_t(f.needle[f.rare1]), b2 = uint8_t(f.needle[f.rare2]);
    bool l1 = f.fold && b1 >= 'A' && b1 <= 'Z', l2 = f.fold && b2 >= 'A' && b2 <= 'Z';
    __m256i w1 = _mm256_set1_epi8(char(l1 ? b1 | 0x20 : b1)),
            m1 = _mm256_set1_epi8(char(l1 ? 0x20 : 0));
    __m256i w2 = _mm256_set1_epi8(char(l2 ? b2 | 0x20 : b2)),
            m2 = _mm256_set1_epi8(char(l2 ? 0x20 : 0));
    int64_t at = *p;
    const char* h1 = h + f.rare1;
    const char* h2 = h + f.rare2;
    // Two blocks a step while 64 positions remain: most steps find no candidate in either.
    while (at + 32 <= last && at + f.rare2 + 64 <= total) {
        __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + at));
        __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h2 + at));
        __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + at + 32));
        __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h2 + at + 32));
        __m256i c0 = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a0, m1), w1),
                                      _mm256_cmpeq_epi8(_mm256_or_si256(b0, m2), w2));
        __m256i c1 = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a1, m1), w1),
                                      _mm256_cmpeq_epi8(_mm256_or_si256(b1, m2), w2));
        if (_mm256_testz_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(c0, c1))) {
            at += 64;
            continue;
        }
        // movemask returns a signed int, so each half goes through unsigned first; otherwise lane
        // 31 of the first block would sign-extend over the second block's bits. Bit 40 then stands
        // for position at + 40.
        uint64_t bits = uint64_t(unsigned(_mm256_movemask_epi8(c0))) |
                        uint64_t(unsigned(_mm256_movemask_epi8(c1))) << 32;
        while (bits) {
            int64_t c = at + __builtin_ctzll(bits);
            // Bits are taken from the lowest up, so positions only rise: the first one past last
            // rules out the rest, and the first full match is the leftmost.
            if (c > last) return -1;
            if (whole_at(f, h + c)) return c;
            bits &= bits - 1;
        }
        at += 64;
    }
    // Takes single blocks where a pair no longer fits or is not needed. Checking rare2 alone
    // bounds both loads, as rare1 is never larger.
    while (at <= last && at + f.rare2 + 32 <= total) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + at + f.rare1));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + at + f.rare2));
        __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, m1), w1),
                                        _mm256_cmpeq_epi8(_mm256_or_si256(b, m2), w2));
        unsigned bits = unsigned(_mm256_movemask_epi8(both));
        while (bits) {
            int64_t c = at + __builtin_ctz(bits);
            if (c > last) return -1;
            if (whole_at(f, h + c)) return c;
            bits &= bits - 1;
        }
        at += 32;
    }
    *p = at;
    return -2; // not decided: go on from *p
}

} // namespace

int finder_rank(uint8_t b) { return ranks.r[b]; }

// One pass keeps the two lowest-ranked positions. For "the", with ranks 220, 190 and 230, h
// displaces t as best, t becomes second and e changes nothing, giving rare1 0 and rare2 1. A tie
// keeps the position already held, and a needle under two bytes leaves both at 0.
Finder finder_make(std::string_view needle, bool fold) {
    Finder f;
    f.needle = needle.data();
    f.len = int64_t(needle.size());
    f.fold = fold;
    if (f.len < 2) return f;
    // second starts at -1 so that two different positions are found even when the bytes rank
    // alike, as in "ee".
    int64_t best = 0, second = -1;
    for (int64_t i = 1; i < f.len; i++) {
        int r = ranks.r[uint8_t(needle[size_t(i)])];
        if (r < ranks.r[uint8_t(needle[size_t(best)])]) {
            second = best;
            best = i;
        } else if (second < 0 || r < ranks.r[uint8_t(needle[size_t(second)])]) {
            second = i;
        }
    }
    f.rare1 = best < second ? best : second;
    f.rare2 = best < second ? second : best;
    return f;
}

// Tries the widest screen that the processor and the remaining bytes allow, then 16 positions a
// step, then plain comparison for the tail; p carries the progress between them. From start 0 in
// 40 bytes, with a 3-byte needle whose rare2 is 2, last is 37: the blocks cover 0 to 31 and the
// final loop tests 32 to 37.
int64_t finder_find(const Finder& f, std::string_view hay, int64_t start) {
    const int64_t n = f.len, total = int64_t(hay.size());
    const char* h = hay.data();
    if (n == 0) return start;
    if (start + n > total) return -1;
    const int64_t last = total - n;
    // One byte that is not folded goes to memchr; a folded letter has two forms, so it takes the
    // screens with both positions 0.
    if (n == 1 && !(f.fold && f.needle[0] >= 'A' && f.needle[0] <= 'Z')) {
        const void* hit = std::memchr(h + start, f.needle[0], size_t(total - start));
        return hit ? static_cast<const char*>(hit) - h : -1;
    }
    int64_t p = start;
    // screen32 is compiled for AVX2 and could hit an illegal instruction elsewhere, so the
    // processor test must come first.
    if (base::cpu_has_avx2() && p + f.rare2 + 32 <= total) {
        int64_t r = screen32(f, h, total, last, &p);
        if (r != -2) return r;
    }
    if (p + f.rare2 + 16 <= total) {
        const Screen s1(uint8_t(f.needle[f.rare1]), f.fold), s2(uint8_t(f.needle[f.rare2]), f.fold);
        while (p <= last && p + f.rare2 + 16 <= total) {
            __m128i both = _mm_and_si128(s1.hits(h + p + f.rare1), s2.hits(h + p + f.rare2));
            unsigned bits = unsigned(_mm_movemask_epi8(both));
            while (bits) {
                int64_t at = p + __builtin_ctz(bits);
                if (at > last) return -1; // every later lane lies further still
                if (whole_at(f, h + at)) return at;
                bits &= bits - 1;
            }
            p += 16;
        }
        if (p > last) return -1;
    }
    // Here a 16-byte load at rare2 would run past the text, so the remaining starts are compared
    // one by one.
    for (; p <= last; p++)
        if (whole_at(f, h + p)) return p;
    return -1;
}

} // namespace kt
