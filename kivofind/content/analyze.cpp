// The analyzer. Covered by kivofind/content/test/analyze_test.cpp.
#include "kivofind/content/analyze.h"

#include <sys/mman.h>

#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kivofind/content/text.h"

namespace content {

namespace {

inline constexpr size_t stem_cache_word = 24;
inline constexpr size_t stem_cache_stem = sizeof(Stem_Entry::stem);
inline constexpr size_t fast_path_bytes = 40;

inline bool is_upper(uint8_t b) { return b >= 'A' && b <= 'Z'; }
inline bool is_lower(uint8_t b) { return b >= 'a' && b <= 'z'; }
inline bool is_apostrophe(uint32_t c) { return c == '\'' || c == 0x2019; }

// Letter or digit by class, the underscore not a letter.
inline bool letter_cp(uint32_t c) { return c != '_' && class_of(c) == Class::Letter; }
inline bool digit_cp(uint32_t c) { return class_of(c) == Class::Digit; }

// Upper case for the part boundaries: ASCII A-Z, or a letter from U+00C0 on that case folding
// changes.
inline bool upper_cp(uint32_t c) {
    if (c < 0x80) return is_upper(uint8_t(c));
    return c >= 0xC0 && class_of(c) == Class::Letter && case_fold(c) != c;
}

// The n ASCII bytes at p lowered onto the end of out, apostrophes left out when asked: one
// resize for the run rather than a call per byte.
inline void append_lowered(std::string& out, const char* p, size_t n, bool drop_apostrophes) {
    const size_t old = out.size();
    out.resize_and_overwrite(old + n, [&](char* d, size_t) {
        size_t m = old;
        for (size_t k = 0; k < n; ++k) {
            const uint8_t b = uint8_t(p[k]);
            d[m] = char(is_upper(b) ? b + 32 : b);
            m += !(drop_apostrophes && b == '\'');
        }
        return m;
    });
}

// The end of the run of ASCII bytes from i on.
inline size_t ascii_end(std::string_view s, size_t i) {
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        if (const uint64_t high = x & 0x8080808080808080ull)
            return i + size_t(__builtin_ctzll(high) / 8);
    }
    while (i < s.size() && uint8_t(s[i]) < 0x80) ++i;
    return i;
}

void fold_text(std::string& out, std::string_view s, bool keep_marks) {
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = uint8_t(s[i]);
        if (b < 0x80) { // as fold_into would, without the call
            const size_t j = ascii_end(s, i + 1);
            append_lowered(out, s.data() + i, j - i, true);
            i = j;
            continue;
        }
        Decoded d = decode_utf8(s, i);
        i += d.len;
        if (is_apostrophe(d.cp)) continue;
        fold_into(out, d.cp, keep_marks);
    }
}

// ASCII bytes by what the noise filter and the fast path ask of them.
enum : uint8_t {
    K_Lower = 1,
    K_Upper = 2,
    K_Digit = 4,
    K_Dot = 8,
    K_Comma = 16,
    K_Under = 32,
    K_High = 64, // any byte from 0x80 on
    K_Apos = 128,
};
constexpr struct Kind_Table {
    uint8_t t[256] = {};
    constexpr Kind_Table() {
        for (int c = 'a'; c <= 'z'; ++c) t[c] = K_Lower, t[c - 32] = K_Upper;
        for (int c = '0'; c <= '9'; ++c) t[c] = K_Digit;
        t[int('.')] = K_Dot;
        t[int(',')] = K_Comma;
        t[int('_')] = K_Under;
        t[int('\'')] = K_Apos;
        for (int c = 0x80; c < 0x100; ++c) t[c] = K_High;
    }
} kinds;

inline bool has_upper(std::string_view s) {
    uint8_t k = 0;
    for (char c : s) k |= kinds.t[uint8_t(c)];
    return k & K_Upper;
}

// No byte from 0x80 on and no apostrophe: a stem like this is sent as it is, unfolded.
bool plain_bytes(std::string_view s) {
    uint8_t k = 0;
    for (char c : s) k |= kinds.t[uint8_t(c)];
    return !(k & (K_High | K_Apos));
}

// The stem cache's hash of the n <= 16 bytes at p, followed by zeros up to 16. Its own, not
// term_hash: the two halves are multiplied side by side, with no branch or choice on the
// length, since every token of running text is hashed once.
inline uint32_t hash_padded(const char* p, size_t n) {
    uint64_t c0, c1;
    std::memcpy(&c0, p, 8);
    std::memcpy(&c1, p + 8, 8);
    const uint64_t x = (c0 ^ uint64_t(n)) * 0x9e3779b97f4a7c15ull + c1 * 0xc4ceb9fe1a85ec53ull;
    const uint64_t y = (x ^ (x >> 29)) * 0xbf58476d1ce4e5b9ull;
    return uint32_t(y >> 32);
}

// The stem cache's hash of any word: hash_padded for words of up to 16 bytes, which the cache
// also looks up that way, term_hash for longer ones.
inline uint32_t cache_hash(std::string_view w) {
    if (w.size() > 16) return term_hash(w);
    alignas(16) char padded[16] = {};
    std::memcpy(padded, w.data(), w.size());
    return hash_padded(padded, w.size());
}

// Whether the cache entry holds word w (key h). Entries keep zeros after their word, so with
// `padded` (w's bytes followed by zeros up to 16) a word of up to 16 bytes is two 8-byte
// comparisons.
inline bool holds(const Stem_Entry& e, std::string_view w, uint32_t h, uint8_t lang,
                  const char* padded) {
    if (e.word_len != w.size() || e.hash != h || e.lang != lang) return false;
    if (padded) {
        uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, e.word, 8);
        std::memcpy(&a1, e.word + 8, 8);
        std::memcpy(&b0, padded, 8);
        std::memcpy(&b1, padded + 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    // Words are short: a plain loop beats a call to memcmp.
    size_t k = 0;
    while (k < w.size() && e.word[k] == w[k]) ++k;
    return k == w.size();
}

inline void set_word(Stem_Entry& e, std::string_view w) {
    std::memset(e.word, 0, sizeof e.word);
    std::memcpy(e.word, w.data(), w.size());
}

// The stem cache is two-way set-associative: a set is two neighbouring entries (one aligned
// pair of cache lines), and a word that misses replaces the one of the two used less recently.
// Direct-mapped, the common words were pushed out again and again by numbers and rare words
// of the same slot, and each came back through the stemmer and the segment's dictionary.
inline constexpr uint8_t plain_bit = 1; // stem_plain's bit 0: the stem is its term
inline constexpr uint8_t mru_bit = 2;   // bit 1, in a set's first entry: the second was used last
// Bit 2: the entry's word is also a whole token's bytes as they stand in the text (case
// included), whose one term is the stem, sent as it is: a token that finds such an entry by
// its raw bytes is done without being classified or lowered.
inline constexpr uint8_t whole_bit = 4;
inline constexpr uint32_t cache_sets = uint32_t(1) << (stem_cache_bits - 1);

inline constexpr size_t huge_page = size_t(1) << 21;

// Zeroed pages for a table alone, or null. A table of whole huge pages, when asked, is placed
// on their boundary and held in them: the stem cache is probed at random for every token, and
// over 4 KiB pages nearly every probe also missed the address translation cache.
template <class T>
std::unique_ptr<T[], Unmap_Table> map_table(size_t count, bool huge_pages = false) {
    const size_t bytes = count * sizeof(T);
    const bool huge = huge_pages && bytes % huge_page == 0;
    const size_t span = huge ? bytes + huge_page : bytes;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return std::unique_ptr<T[], Unmap_Table>(nullptr, Unmap_Table{0});
    if (huge) {
        // The room before the boundary and after the table goes back.
        char* const base = static_cast<char*>(p);
        char* const at = reinterpret_cast<char*>(
            (reinterpret_cast<uintptr_t>(base) + huge_page - 1) & ~(huge_page - 1));
        if (at > base) munmap(base, size_t(at - base));
        if (at + bytes < base + span) munmap(at + bytes, size_t(base + span - (at + bytes)));
        madvise(at, bytes, MADV_HUGEPAGE);
        p = at;
    }
    return std::unique_ptr<T[], Unmap_Table>(static_cast<T*>(p), Unmap_Table{bytes});
}

[[gnu::noinline]] bool new_cache(Analyzer& a) {
    a.cache = map_table<Stem_Entry>(size_t(1) << stem_cache_bits, a.huge_cache);
    if (!a.cache) return false;
    a.parts = map_table<Parts_Entry>(size_t(1) << parts_memo_bits);
    return true;
}

inline bool make_cache(Analyzer& a) { return a.cache || new_cache(a); }

// The entry of set h that holds w (hit), or the one to replace with it; either way the entry
// returned is marked as the set's last used.
inline Stem_Entry* probe(Analyzer& a, std::string_view w, uint32_t h, uint8_t lang,
                         const char* padded, bool* hit) {
    Stem_Entry* set = &a.cache[size_t(h & (cache_sets - 1)) * 2];
    int way;
    if (holds(set[0], w, h, lang, padded)) way = 0, *hit = true;
    else if (holds(set[1], w, h, lang, padded)) way = 1, *hit = true;
    else way = (set[0].stem_plain & mru_bit) ? 0 : 1, *hit = false;
    set[0].stem_plain = uint8_t((set[0].stem_plain & ~mru_bit) | (way ? mru_bit : 0));
    return &set[way];
}

// Fills the replaced entry e with w and its stem st, keeping the set's mark of its last used.
inline void fill(Stem_Entry& e, std::string_view w, uint32_t h, uint8_t lang, std::string_view st) {
    e.hash = h;
    e.lang = lang;
    e.word_len = uint8_t(w.size());
    e.stem_len = uint8_t(st.size());
    set_word(e, w);
    std::memcpy(e.stem, st.data(), st.size());
    e.stem_plain = uint8_t((e.stem_plain & mru_bit) | (plain_bytes(st) ? plain_bit : 0));
    e.term = 0;
}

// The stemmer's way, for words the cache does not hold: e (when not null) is the entry to fill.
[[gnu::noinline]] std::string_view stem_miss(Analyzer& a, std::string_view w, Lang lang,
                                             Stem_Entry* e, uint32_t h, Stem_Entry** entry) {
    a.stem_out.clear();
    stem(lang, w, a.stem_out, a.stem_points);
    if (e && !w.empty() && a.stem_out.size() <= stem_cache_stem) {
        fill(*e, w, h, uint8_t(lang), a.stem_out);
        if (entry) *entry = e;
    }
    return a.stem_out;
}

// Inlined into its callers: the look-up that most words end with is a few instructions, the
// stemmer's way is not.
[[gnu::always_inline]] inline std::string_view cached_stem(Analyzer& a, std::string_view w,
                                                           Lang lang, Stem_Entry** entry = nullptr,
                                                           const char* padded = nullptr,
                                                           const uint32_t* padded_hash = nullptr) {
    if (entry) *entry = nullptr;
    if (w.size() > stem_cache_word || !a.use_cache || !make_cache(a))
        return stem_miss(a, w, lang, nullptr, 0, entry);
    const uint32_t h =
        uint32_t(uint8_t(lang)) * 0x9e3779b1u ^ (padded_hash ? *padded_hash
                                                 : padded    ? hash_padded(padded, w.size())
                                                             : cache_hash(w));
    bool hit;
    Stem_Entry* e = probe(a, w, h, uint8_t(lang), padded, &hit);
    if (!hit) return stem_miss(a, w, lang, e, h, entry);
    if (entry) *entry = e;
    return {e->stem, e->stem_len};
}

// Without a language a word's term is the lowered word itself: its cache entry holds the word
// as its own stem and serves only to carry the term number.
[[gnu::always_inline]] inline Stem_Entry* plain_entry(Analyzer& a, std::string_view w,
                                                      const char* padded = nullptr,
                                                      const uint32_t* padded_hash = nullptr) {
    if (w.empty() || w.size() > stem_cache_word || !a.use_cache || !make_cache(a)) return nullptr;
    // The language's share of the key is 0 for None.
    const uint32_t h = padded_hash ? *padded_hash
                       : padded    ? hash_padded(padded, w.size())
                                   : cache_hash(w);
    bool hit;
    Stem_Entry* e = probe(a, w, h, uint8_t(Lang::None), padded, &hit);
    if (!hit) fill(*e, w, h, uint8_t(Lang::None), w);
    return e;
}

struct Analysis {
    Analyzer* a;
    std::string_view text;
    Lang lang;
    Term_Sink sink;
    void* user;
    Parts_Entry* rec = nullptr; // the memo entry the full path's terms go to as well
    uint32_t lang_key = 0;      // the language's share of a stem cache key
};

inline uint32_t lang_key(Lang lang) { return uint32_t(uint8_t(lang)) * 0x9e3779b1u; }

// Adds a term to the memo entry being recorded; one that does not fit spoils the entry.
[[gnu::noinline]] void record(Analysis& an, std::string_view term, Term_Role role) {
    Parts_Entry& e = *an.rec;
    if (e.count == parts_memo_terms || term.size() > sizeof e.pool - e.pool_used) {
        an.rec = nullptr;
        e.word_len = 0;
        return;
    }
    e.role[e.count] = uint8_t(role);
    e.len[e.count] = uint8_t(term.size());
    e.term[e.count] = 0;
    std::memcpy(e.pool + e.pool_used, term.data(), term.size());
    e.pool_used = uint8_t(e.pool_used + term.size());
    ++e.count;
}

inline void send(Analysis& an, std::string_view term, const Token& t, Term_Role role) {
    an.sink(an.user, term, t, role);
    if (an.rec) [[unlikely]]
        record(an, term, role);
}

// Noise of terminal output: long numbers, version strings, addresses, counters, hashes.
bool is_noise(std::string_view w) {
    int digits = 0, letters = 0, seps = 0, commas = 0, run = 0, longest = 0;
    bool after_dot = false;
    for (unsigned char b : w) {
        const uint8_t k = kinds.t[b];
        if (k & K_Digit) {
            ++digits;
            if (after_dot) longest = ++run > longest ? run : longest;
            continue;
        }
        after_dot = false;
        run = 0;
        if (k & (K_Dot | K_Comma)) {
            ++seps;
            commas += k == K_Comma;
            after_dot = k == K_Dot;
        } else if (k & (K_Lower | K_Upper | K_Under | K_High)) {
            ++letters;
        }
    }
    if (letters == 0) return w.size() > 16 || seps >= 4 || commas >= 2 || longest >= 5;
    return w.size() >= 25 && size_t(digits) * 5 >= w.size();
}

// Short plain ASCII words: lowered, stemmed and sent without decoding; false when the word
// needs the full path (non-ASCII, dots, underscores, case or digit boundaries).
// The main term of a lowered ASCII word (without apostrophes when there is no language), sent
// without copying when it needs no folding.
[[gnu::always_inline]] inline Stem_Entry* send_lowered(Analysis& an, std::string_view low,
                                                       const Token& t, const char* padded = nullptr,
                                                       Term_Role role = Term_Role::Main,
                                                       const uint32_t* padded_hash = nullptr) {
    if (an.lang == Lang::None) {
        Stem_Entry* e = plain_entry(*an.a, low, padded, padded_hash);
        an.a->term_hint = e ? &e->term : nullptr;
        send(an, low, t, role);
        an.a->term_hint = nullptr;
        return e;
    }
    Analyzer& a = *an.a;
    Stem_Entry* e;
    const std::string_view st = cached_stem(a, low, an.lang, &e, padded, padded_hash);
    if (e ? (e->stem_plain & plain_bit) : plain_bytes(st)) {
        if (!st.empty() && st.size() <= max_term_bytes) {
            // The term sent is the entry's stem itself, so its term number may ride along.
            a.term_hint = e ? &e->term : nullptr;
            send(an, st, t, role);
            a.term_hint = nullptr;
            return e;
        }
        return nullptr;
    }
    a.term.clear();
    fold_text(a.term, st, false);
    if (!a.term.empty() && a.term.size() <= max_term_bytes) send(an, a.term, t, role);
    return nullptr;
}

// Whether the 1 to 8 bytes at p, of which the 8 may be read, are all a-z: one test for most
// words of running text.
bool all_lower_8(const char* p, size_t n) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    const uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    const uint64_t keep = n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
    x = (x & keep) | (0x61 * ones & ~keep); // bytes past the word read as "a"
    // With no high bit set, adding 0x1f sets it exactly from "a" up, adding 0x05 from "{" up.
    return !(x & high) && ((x + 0x1f * ones) & high) == high && !((x + 0x05 * ones) & high);
}

// A lowered word without a language: its apostrophes are left out.
void send_without_apostrophes(Analysis& an, const char* low, size_t n, const Token& t) {
    std::string& term = an.a->term;
    term.clear();
    for (size_t i = 0; i < n; ++i)
        if (low[i] != '\'') term += low[i];
    if (!term.empty()) send(an, term, t, Term_Role::Main);
}

#if defined(__SSE2__)
// Bits of the 16 bytes at p, by what they are.
struct Byte_Bits {
    uint32_t lower, upper, digit, other; // other: from 0x80 on, "." or "_"
    uint32_t apos;
    __m128i low; // the bytes with A-Z lowered
};
inline Byte_Bits byte_bits(const char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // lo <= x <= hi as one signed comparison: x - lo + 0x80 lies below 0x80 + (hi - lo + 1)
    // exactly then, as signed bytes.
    auto in = [&](char lo, char hi) {
        return _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(char(0x80 - lo))),
                              _mm_set1_epi8(char(0x80 + (hi - lo + 1))));
    };
    const __m128i up = in('A', 'Z');
    const __m128i other = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('.')), _mm_cmpeq_epi8(x, _mm_set1_epi8('_'))),
        x);
    return {uint32_t(_mm_movemask_epi8(in('a', 'z'))),
            uint32_t(_mm_movemask_epi8(up)),
            uint32_t(_mm_movemask_epi8(in('0', '9'))),
            uint32_t(_mm_movemask_epi8(other)),
            uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\'')))),
            _mm_or_si128(x, _mm_and_si128(up, _mm_set1_epi8(0x20)))};
}

// The n lowered bytes with zeros after them, for the stem cache's key and comparison.
inline void store_padded(const Byte_Bits& b, size_t n, char* out16) {
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm_store_si128(reinterpret_cast<__m128i*>(out16),
                    _mm_and_si128(b.low, _mm_cmplt_epi8(index, _mm_set1_epi8(char(n)))));
}

// What the fast path did with a word: sent its term (or dropped it as noise), or left it to
// the full path, knowing or not that it is no noise.
enum class Fast : uint8_t { Done, Full, Full_Not_Noise };

// The n <= 16 bytes of the token at p as they stand, with zeros after them: the key a whole
// token is looked up by.
inline void store_raw(const char* p, size_t n, char* out16) {
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm_store_si128(reinterpret_cast<__m128i*>(out16),
                    _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                  _mm_cmplt_epi8(index, _mm_set1_epi8(char(n)))));
}

// A token of up to 16 bytes (16 readable) whose raw bytes a cache entry knows as a whole
// token: its term sent, true; false when the cache has no such entry. raw: the token's key
// from store_raw, raw_hash its hash_padded.
[[gnu::always_inline]] inline bool send_known(Analysis& an, std::string_view w, const Token& t,
                                              const char* raw, uint32_t raw_hash) {
    Analyzer& a = *an.a;
    const uint32_t h = an.lang_key ^ raw_hash;
    Stem_Entry* set = &a.cache[size_t(h & (cache_sets - 1)) * 2];
    int way;
    if (holds(set[0], w, h, uint8_t(an.lang), raw)) way = 0;
    else if (holds(set[1], w, h, uint8_t(an.lang), raw)) way = 1;
    else return false;
    Stem_Entry& e = set[way];
    if (!(e.stem_plain & whole_bit)) return false;
    set[0].stem_plain = uint8_t((set[0].stem_plain & ~mru_bit) | (way ? mru_bit : 0));
    a.term_hint = &e.term;
    // Straight to the sink: no memo entry is being recorded between tokens.
    an.sink(an.user, std::string_view(e.stem, e.stem_len), t, Term_Role::Main);
    a.term_hint = nullptr;
    return true;
}

// After a token's term was sent as entry e's stem (e keyed by the token lowered): marks that
// the token's raw bytes give that term alone, in e itself when lowering changed nothing, or
// else in an entry of their own that copies e's stem and term number.
[[gnu::noinline]] void mark_whole(Analysis& an, Stem_Entry* e, std::string_view w, bool lowered,
                                  const char* raw, uint32_t raw_hash) {
    if (!lowered) {
        e->stem_plain |= whole_bit;
        return;
    }
    Analyzer& a = *an.a;
    const Stem_Entry from = *e; // the entry replaced may be e itself
    const uint32_t h = an.lang_key ^ raw_hash;
    bool hit;
    Stem_Entry* r = probe(a, w, h, uint8_t(an.lang), raw, &hit);
    fill(*r, w, h, uint8_t(an.lang), std::string_view(from.stem, from.stem_len));
    r->stem_plain |= whole_bit;
    r->term = from.term;
}

// ascii_word for words of up to 16 bytes with 16 bytes readable: the bytes classified at once
// and the part boundaries found as bit masks (bit k for byte k). The same decisions as the
// byte loop below. raw and raw_hash: the token's key for send_known, when it was looked up
// (and missed).
Fast ascii_word16(Analysis& an, std::string_view w, const Token& t, const char* raw,
                  const uint32_t* raw_hash) {
    const size_t n = w.size();
    const uint32_t keep = (1u << n) - 1;
    const Byte_Bits b = byte_bits(w.data());
    const uint32_t lo = b.lower & keep, up = b.upper & keep, dg = b.digit & keep;
    const uint32_t alpha = lo | up;
    // A word this short with a letter is no noise.
    if (b.other & keep) return alpha ? Fast::Full_Not_Noise : Fast::Full;
    const uint32_t cut = (up & lo << 1)                           // lower then upper
                         | (lo & up << 1 & up << 2 & lo >> 1)     // an acronym's end
                         | (dg & alpha << 1) | (alpha & dg << 1); // digit and letter
    if (cut) return Fast::Full_Not_Noise;
    if (!alpha) {
        // A word of up to 16 bytes without letters, dots or underscores is noise exactly when it
        // holds two commas or more (is_noise's rules for it): one mask rather than its byte loop.
        const uint32_t commas =
            uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.data())), _mm_set1_epi8(',')))) &
            keep;
        if (commas & (commas - 1)) return Fast::Done;
    }
    const bool apos = b.apos & keep;
    alignas(16) char low[16];
    store_padded(b, n, low);
    if (!apos || an.lang != Lang::None) {
        // Without upper case the lowered word is the raw one, and its hash is known.
        Stem_Entry* e = send_lowered(an, std::string_view(low, n), t, low, Term_Role::Main,
                                     up ? nullptr : raw_hash);
        if (e && raw) mark_whole(an, e, w, up != 0, raw, *raw_hash);
        return Fast::Done;
    }
    send_without_apostrophes(an, low, n, t);
    return Fast::Done;
}

// The same for words of 17 to 32 bytes with 32 bytes readable, as two halves of 16. From 25
// bytes on a word with letters may still be noise.
Fast ascii_word32(Analysis& an, std::string_view w, const Token& t) {
    const size_t n = w.size();
    const uint64_t keep = (uint64_t(1) << n) - 1;
    const Byte_Bits b0 = byte_bits(w.data()), b1 = byte_bits(w.data() + 16);
    auto both = [&](uint32_t x0, uint32_t x1) {
        return (uint64_t(x0) | uint64_t(x1) << 16) & keep;
    };
    const uint64_t lo = both(b0.lower, b1.lower), up = both(b0.upper, b1.upper);
    const uint64_t dg = both(b0.digit, b1.digit);
    const uint64_t alpha = lo | up;
    const bool letters_say_no_noise = n < 25;
    if (both(b0.other, b1.other))
        return alpha && letters_say_no_noise ? Fast::Full_Not_Noise : Fast::Full;
    const uint64_t cut = (up & lo << 1)                           // lower then upper
                         | (lo & up << 1 & up << 2 & lo >> 1)     // an acronym's end
                         | (dg & alpha << 1) | (alpha & dg << 1); // digit and letter
    if (cut) return letters_say_no_noise ? Fast::Full_Not_Noise : Fast::Full;
    if ((!alpha || (!letters_say_no_noise && dg)) && is_noise(w)) return Fast::Done;
    alignas(16) char low[32];
    _mm_store_si128(reinterpret_cast<__m128i*>(low), b0.low);
    _mm_store_si128(reinterpret_cast<__m128i*>(low + 16), b1.low);
    if (!both(b0.apos, b1.apos) || an.lang != Lang::None) {
        send_lowered(an, std::string_view(low, n), t);
        return Fast::Done;
    }
    send_without_apostrophes(an, low, n, t);
    return Fast::Done;
}
#endif

// raw and raw_hash: the token's key, when it was looked up by its bytes and missed.
Fast ascii_word(Analysis& an, std::string_view w, const Token& t, const char* raw,
                const uint32_t* raw_hash) {
    const size_t n = w.size();
    if (n > fast_path_bytes) return Fast::Full;
#if defined(__SSE2__)
    if (n <= 16 && size_t(t.start) + 16 <= an.text.size())
        return ascii_word16(an, w, t, raw, raw_hash);
    if (n <= 32 && size_t(t.start) + 32 <= an.text.size()) return ascii_word32(an, w, t);
#endif
    if (n <= 8 && size_t(t.start) + 8 <= an.text.size() && all_lower_8(w.data(), n)) {
        send_lowered(an, w, t);
        return Fast::Done;
    }
    char low[fast_path_bytes];
    // Boundaries as bits, without branches: an upper-case letter after a lower-case one; the
    // end of an acronym ("HTMLParser"); a digit after a letter or a letter after a digit.
    uint32_t all = 0, cut = 0, prev = 0, prev2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = uint8_t(w[i]);
        const uint32_t k = kinds.t[b];
        const uint32_t next = i + 1 < n ? kinds.t[uint8_t(w[i + 1])] : 0;
        const uint32_t alpha = (k | k >> 1) & 1, prev_alpha = (prev | prev >> 1) & 1;
        cut |= (k >> 1) & prev;                                 // K_Upper after K_Lower
        cut |= k & (prev >> 1) & (prev2 >> 1) & next;           // acronym's end
        cut |= ((k >> 2) & prev_alpha) | (alpha & (prev >> 2)); // digit and letter
        all |= k;
        low[i] = char(b | ((k & K_Upper) << 4)); // K_Upper is 2: 2 << 4 is the case bit
        prev2 = prev;
        prev = k;
    }
    if ((cut & 1) || (all & (K_High | K_Dot | K_Under))) return Fast::Full;
    // Only a number, or a long word with digits, can be noise.
    if ((!(all & (K_Lower | K_Upper)) || (n >= 25 && (all & K_Digit))) && is_noise(w))
        return Fast::Done;
    if (!(all & K_Apos) || an.lang != Lang::None) {
        send_lowered(an, std::string_view(low, n), t);
        return Fast::Done;
    }
    send_without_apostrophes(an, low, n, t);
    return Fast::Done;
}

// The main term or a part of a word (folded, stemmed), with its cache entry's term number when
// folding left the cached stem as it was.
void send_base(Analysis& an, std::string_view w, const Token& t, Term_Role role) {
#if defined(__SSE2__)
    // Most parts of identifiers are short runs of ASCII letters and digits: lowered at once and
    // keyed in the stem cache as the words of the fast path are (w lies in the text).
    if (w.size() <= 16 && size_t(w.data() - an.text.data()) + 16 <= an.text.size()) {
        const Byte_Bits b = byte_bits(w.data());
        const uint32_t keep = (1u << w.size()) - 1;
        if (((b.lower | b.upper | b.digit) & keep) == keep) {
            alignas(16) char low[16];
            store_padded(b, w.size(), low);
            send_lowered(an, std::string_view(low, w.size()), t, low, role);
            return;
        }
    }
#endif
    Analyzer& a = *an.a;
    std::string& term = a.term;
    term.clear();
    Stem_Entry* e = nullptr;
    if (an.lang == Lang::None) {
        fold_text(term, w, false);
        e = plain_entry(a, term);
    } else {
        lower_word(a, w);
        const std::string_view st = cached_stem(a, a.lowered, an.lang, &e);
        // A stem the cache knows to be plain is its own term when it has no upper case (which
        // folding would lower): sent from the cache, as the fast path does, without folding.
        if (e && (e->stem_plain & plain_bit) && !st.empty() && !has_upper(st)) {
            a.term_hint = &e->term;
            send(an, st, t, role);
            a.term_hint = nullptr;
            return;
        }
        fold_text(term, st, false);
        if (e && term != st) e = nullptr;
    }
    if (term.empty() || term.size() > max_term_bytes) return;
    a.term_hint = e ? &e->term : nullptr;
    send(an, term, t, role);
    a.term_hint = nullptr;
}

// The memo's entry for word w: replayed when it holds w (true), or made ready to record w's
// terms into.
bool replay_parts(Analysis& an, std::string_view w, const Token& t) {
    Analyzer& a = *an.a;
    const uint32_t h = an.lang_key ^ term_hash(w);
    Parts_Entry& e = a.parts[h & ((1u << parts_memo_bits) - 1)];
    if (e.word_len == w.size() && e.hash == h && e.lang == uint8_t(an.lang) &&
        std::memcmp(e.word, w.data(), w.size()) == 0) {
        size_t off = 0;
        for (int k = 0; k < e.count; ++k) {
            a.term_hint = &e.term[k];
            an.sink(an.user, std::string_view(e.pool + off, e.len[k]), t, Term_Role(e.role[k]));
            off += e.len[k];
        }
        a.term_hint = nullptr;
        return true;
    }
    e.hash = h;
    e.lang = uint8_t(an.lang);
    e.word_len = uint8_t(w.size());
    std::memcpy(e.word, w.data(), w.size());
    e.count = 0;
    e.pool_used = 0;
    an.rec = &e;
    return false;
}

void emit_parts(Analysis& an, std::string_view w, const Token& t) {
    Analyzer& a = *an.a;
    if (a.use_cache && a.parts && w.size() <= sizeof(Parts_Entry::word) && replay_parts(an, w, t))
        return;
    std::string& term = a.term;
    send_base(an, w, t, Term_Role::Main);
    if (ascii_end(w, 0) < w.size() && has_marks(w)) {
        term.clear();
        exact_term_into(term, w);
        if (term.size() <= max_term_bytes + 1) send(an, term, t, Term_Role::Exact);
    }
    identifier_spans(w, a.ident_scratch, a.spans);
    int n = 0;
    for (const Span& s : a.spans) {
        if (n++ == max_parts) break;
        send_base(an, w.substr(size_t(s.start), size_t(s.end - s.start)), t, Term_Role::Piece);
    }
    an.rec = nullptr;
}

// A token's analysis past the look-up by its bytes (raw, raw_hash: its key when it was looked
// up and missed).
[[gnu::noinline]] void analyze_rest(Analysis& an, const Token& t, const char* raw,
                                    const uint32_t* raw_hash) {
    // A token lies within the text: no clamping.
    const std::string_view w(an.text.data() + t.start, size_t(t.end - t.start));
    if (t.kind != Token_Kind::Word) {
        std::string& term = an.a->term;
        term.clear();
        for (size_t i = 0; i < w.size();) {
            Decoded d = decode_utf8(w, i);
            i += d.len;
            fold_into(term, d.cp, false);
        }
        if (term.size() <= max_term_bytes) {
            Stem_Entry* e = plain_entry(*an.a, term);
            an.a->term_hint = e ? &e->term : nullptr;
            send(an, term, t, Term_Role::Main);
            an.a->term_hint = nullptr;
        }
        return;
    }
    const Fast f = ascii_word(an, w, t, raw, raw_hash);
    if (f == Fast::Full_Not_Noise || (f == Fast::Full && !is_noise(w))) emit_parts(an, w, t);
}

// Kept small, as it runs for every token: most tokens are short words seen before, whose one
// probe by their bytes as they stand finds their term.
// Tokens wait a few turns in a ring before they are analysed: a token's key is made when it
// comes, and the cache set it selects is asked for then, so that its turn seldom waits for
// memory (the set's first load was half of a known word's time).
inline constexpr uint32_t lookahead = 8;
struct Ahead {
    Analysis* an;
    uint32_t pushed = 0;
    struct Slot {
        alignas(16) char raw[16]; // the key, when keyed
        Token t;
        uint32_t hash;
        bool keyed;
    } ring[lookahead];
};

inline void analyze_slot(Analysis& an, const Ahead::Slot& s) {
    if (s.keyed) {
        const std::string_view w(an.text.data() + s.t.start, size_t(s.t.end - s.t.start));
        if (!send_known(an, w, s.t, s.raw, s.hash)) analyze_rest(an, s.t, s.raw, &s.hash);
        return;
    }
    analyze_rest(an, s.t, nullptr, nullptr);
}

bool ahead_token(void* user, const Token& t) {
    Ahead& q = *static_cast<Ahead*>(user);
    Analysis& an = *q.an;
    Ahead::Slot& s = q.ring[q.pushed % lookahead];
    if (q.pushed >= lookahead) analyze_slot(an, s);
    ++q.pushed;
    s.t = t;
    s.keyed = false;
#if defined(__SSE2__)
    const size_t n = size_t(t.end - t.start);
    if (t.kind == Token_Kind::Word && n <= 16 && size_t(t.start) + 16 <= an.text.size() &&
        an.a->cache && an.a->use_cache) {
        store_raw(an.text.data() + t.start, n, s.raw);
        s.hash = hash_padded(s.raw, n);
        s.keyed = true;
        __builtin_prefetch(&an.a->cache[size_t((an.lang_key ^ s.hash) & (cache_sets - 1)) * 2]);
    }
#endif
    return true;
}

void analyze_all(Analysis& an) {
    Ahead q{&an};
    tokenize(an.text, &q, ahead_token);
    for (uint32_t k = q.pushed > lookahead ? q.pushed - lookahead : 0; k < q.pushed; ++k)
        analyze_slot(an, q.ring[k % lookahead]);
}

void name_filter(void* user, std::string_view term, const Token& t, Term_Role role) {
    auto& ns = *static_cast<Name_Sink*>(user);
    if (role == Term_Role::Exact) return;
    ns.buf.assign(1, char(name_prefix));
    ns.buf.append(term);
    for (int i = 0; i < ns.count; ++i)
        if (ns.seen_len[i] == ns.buf.size() &&
            std::memcmp(ns.seen[i], ns.buf.data(), ns.buf.size()) == 0)
            return;
    if (ns.buf.size() > max_term_bytes + 1 || ns.count >= max_name_terms) return;
    std::memcpy(ns.seen[ns.count], ns.buf.data(), ns.buf.size());
    ns.seen_len[ns.count++] = uint8_t(ns.buf.size());
    ns.inner(ns.user, ns.buf, t, role);
}

} // namespace

uint32_t term_hash(std::string_view s) {
    uint64_t h = uint64_t(s.size()) ^ 0x9e3779b97f4a7c15ull;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t c;
        std::memcpy(&c, s.data() + i, 8); // little-endian machines only (x86-64)
        h = (h ^ c) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    // The last 0 to 7 bytes, little-endian, by at most two loads that may overlap (the bytes
    // they share are the same): a byte loop of varying length mispredicted at its end.
    const char* p = s.data() + i;
    const size_t r = s.size() - i;
    uint64_t t = 0;
    if (r >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + r - 4, 4);
        t = uint64_t(lo) | uint64_t(hi) << (8 * (r - 4));
    } else if (r > 0) {
        t = uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[r / 2])) << (8 * (r / 2)) |
            uint64_t(uint8_t(p[r - 1])) << (8 * (r - 1));
    }
    const uint64_t x = (t ^ h) * 0xc4ceb9fe1a85ec53ull;
    return uint32_t(x) ^ uint32_t(x >> 29);
}

void lower_word(Analyzer& a, std::string_view word) {
    a.lowered.clear();
    for (size_t i = 0; i < word.size();) {
        const uint8_t b = uint8_t(word[i]);
        if (b < 0x80) {
            const size_t j = ascii_end(word, i + 1);
            append_lowered(a.lowered, word.data() + i, j - i, false);
            i = j;
            continue;
        }
        Decoded d = decode_utf8(word, i);
        i += d.len;
        uint32_t c = d.cp == 0x2019 ? '\'' : d.cp == 0x130 ? 'i' : case_fold(d.cp);
        if (c == 0xDF) a.lowered += "ss";
        else append_utf8(a.lowered, c);
    }
}

void base_term_into(Analyzer& a, std::string& out, std::string_view word, Lang lang) {
    if (lang == Lang::None) {
        fold_text(out, word, false);
        return;
    }
    lower_word(a, word);
    fold_text(out, cached_stem(a, a.lowered, lang), false);
}

void exact_term_into(std::string& out, std::string_view word) {
    out += char(exact_prefix);
    fold_text(out, word, true);
}

namespace {

inline bool ascii_alpha(uint8_t c) { return is_lower(uint8_t(c | 0x20)); }
inline bool ascii_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// identifier_spans for a word of ASCII bytes alone, each its own code point: the same rules
// on the bytes in place, without decoding them into a list first.
void ascii_spans(std::string_view w, std::vector<Span>& spans) {
    const size_t n = w.size();
    auto at = [&](size_t k) { return uint8_t(w[k]); };
    bool split = false;
    int last = 0; // 1 letter, 2 digit, 0 none yet (other characters are passed over)
    for (size_t i = 0; i < n && !split; ++i) {
        const uint8_t c = at(i), p1 = i ? at(i - 1) : 0, p2 = i > 1 ? at(i - 2) : 0;
        const bool next_alpha = i + 1 < n && ascii_alpha(at(i + 1));
        const bool next_lower = i + 1 < n && is_lower(at(i + 1));
        split = c == '_' || (c == '.' && i > 0 && ascii_alpha(p1) && next_alpha) ||
                (is_upper(c) && is_lower(p1)) ||
                (is_lower(c) && is_upper(p1) && is_upper(p2) && next_lower);
        const int k = ascii_alpha(c) ? 1 : ascii_digit(c) ? 2 : 0;
        if (k && last && k != last) split = true;
        if (k) last = k;
    }
    if (!split) return;
    auto separator = [&](size_t k) {
        const uint8_t c = at(k);
        return c == '_' ||
               (c == '.' && k > 0 && k + 1 < n && ascii_alpha(at(k - 1)) && ascii_alpha(at(k + 1)));
    };
    size_t chunks = 0;
    for (size_t k = 0; k < n;) {
        while (k < n && separator(k)) ++k;
        const size_t lo = k;
        while (k < n && !separator(k)) ++k;
        chunks += k > lo;
    }
    uint16_t cuts[max_token_bytes + 2];
    for (size_t k = 0; k < n;) {
        while (k < n && separator(k)) ++k;
        const size_t lo = k;
        while (k < n && !separator(k)) ++k;
        const size_t hi = k;
        if (hi == lo) continue;
        size_t nc = 0;
        cuts[nc++] = uint16_t(lo);
        for (size_t j = lo + 1; j < hi; ++j) {
            const uint8_t c = at(j), b = at(j - 1);
            if (c == '.') continue;
            bool cut = (ascii_digit(c) && ascii_alpha(b)) || (ascii_alpha(c) && ascii_digit(b));
            if (!cut && is_upper(c))
                cut = is_lower(b) || (is_upper(b) && j + 1 < hi && is_lower(at(j + 1)));
            if (cut) cuts[nc++] = uint16_t(j);
        }
        cuts[nc++] = uint16_t(hi);
        if (chunks > 1 && nc > 2) spans.push_back({int64_t(lo), int64_t(hi), true});
        for (size_t j = 0; j + 1 < nc; ++j) spans.push_back({cuts[j], cuts[j + 1], false});
    }
}

#if defined(__SSE2__)
// What mask_spans needs of a word: bit k for byte k.
struct Word_Masks {
    uint64_t lower, upper, digit, under, dot, high;
};

// The masks of the n <= 64 bytes at p.
inline Word_Masks word_masks(const char* p, size_t n) {
    alignas(16) char buf[64] = {};
    std::memcpy(buf, p, n);
    Word_Masks m{};
    for (size_t q = 0; q < (n + 15) / 16; ++q) {
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(buf + 16 * q));
        auto in = [&](char lo, char hi) {
            return uint64_t(uint32_t(_mm_movemask_epi8(
                       _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(char(lo - 1))),
                                     _mm_cmplt_epi8(x, _mm_set1_epi8(char(hi + 1)))))))
                   << (16 * q);
        };
        auto eq = [&](char c) {
            return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(c)))))
                   << (16 * q);
        };
        m.lower |= in('a', 'z');
        m.upper |= in('A', 'Z');
        m.digit |= in('0', '9');
        m.under |= eq('_');
        m.dot |= eq('.');
        m.high |= uint64_t(uint32_t(_mm_movemask_epi8(x))) << (16 * q);
    }
    return m;
}

// ascii_spans as bit masks, for words of letters, digits, "_" and "." of up to 64 bytes whose
// dots each either part two letters or join two digits; false (nothing done) for any other
// word. The rules are ascii_spans' own, each turned into a mask: "X at k and Y at k - 1" is
// X & Y << 1.
bool mask_spans(const Word_Masks& m, size_t n, std::vector<Span>& spans) {
    const uint64_t full = n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
    const uint64_t alpha = m.lower | m.upper;
    if ((alpha | m.digit | m.under | m.dot) != full) return false;
    const uint64_t sep_dot = m.dot & alpha << 1 & alpha >> 1;
    // A dot that is neither would let a change from letter to digit hide behind it.
    if (m.dot & ~sep_dot & ~(m.digit << 1 & m.digit >> 1)) return false;
    const uint64_t sep = m.under | sep_dot;
    const uint64_t turn = (m.digit & alpha << 1) | (alpha & m.digit << 1);
    const uint64_t split = sep | turn | (m.upper & m.lower << 1) |
                           (m.lower & m.upper << 1 & m.upper << 2 & m.lower >> 1);
    if (!split) return true;
    const uint64_t cut =
        (turn | (m.upper & m.lower << 1) | (m.upper & m.upper << 1 & m.lower >> 1)) & ~sep;
    const uint64_t body = full & ~sep;
    uint64_t starts = body & ~(body << 1);
    const bool many = (starts & (starts - 1)) != 0; // more than one chunk
    while (starts) {
        const int lo = __builtin_ctzll(starts);
        starts &= starts - 1;
        // The chunk runs from lo up to the first separator after it.
        const uint64_t after = sep & (~uint64_t(0) << lo);
        const int hi = after ? __builtin_ctzll(after) : int(n);
        const uint64_t inner = hi - lo > 1 ? ((uint64_t(1) << (hi - lo - 1)) - 1) << (lo + 1) : 0;
        uint64_t cuts = cut & inner;
        if (many && cuts) spans.push_back({lo, hi, true});
        int from = lo;
        while (cuts) {
            const int j = __builtin_ctzll(cuts);
            cuts &= cuts - 1;
            spans.push_back({from, j, false});
            from = j;
        }
        spans.push_back({from, hi, false});
    }
    return true;
}
#endif

} // namespace

void identifier_spans(std::string_view w, std::vector<uint32_t>& cps, std::vector<Span>& spans) {
    spans.clear();
#if defined(__SSE2__)
    if (w.size() <= 64) {
        const Word_Masks m = word_masks(w.data(), w.size());
        if (!m.high) {
            if (!mask_spans(m, w.size(), spans)) ascii_spans(w, spans);
            return;
        }
    }
#endif
    uint8_t any = 0;
    for (char c : w) any |= uint8_t(c);
    if (any < 0x80 && w.size() <= size_t(max_token_bytes)) {
        ascii_spans(w, spans);
        return;
    }
    decoded_spans(w, cps, spans);
}

void decoded_spans(std::string_view w, std::vector<uint32_t>& cps, std::vector<Span>& spans) {
    spans.clear();
    // Pre-check on the bytes and code points: is there any part boundary at all?
    bool split = false;
    {
        int last = 0;            // 1 letter, 2 digit, 0 none yet (other characters are passed over)
        uint32_t p1 = 0, p2 = 0; // the two previous code points
        for (size_t i = 0; i < w.size() && !split;) {
            Decoded d = decode_utf8(w, i);
            const uint32_t c = d.ok ? d.cp : 0xFFFD;
            if (c == '_') split = true;
            if (c == '.' && i > 0 && i + 1 < w.size() && letter_cp(p1)) {
                Decoded n = decode_utf8(w, i + 1);
                if (n.ok && letter_cp(n.cp)) split = true;
            }
            if (c < 0x80 && is_upper(uint8_t(c)) && p1 < 0x80 && is_lower(uint8_t(p1)))
                split = true;
            if (c < 0x80 && is_lower(uint8_t(c)) && p1 < 0x80 && is_upper(uint8_t(p1)) &&
                p2 < 0x80 && is_upper(uint8_t(p2)) && i + 1 < w.size() &&
                is_lower(uint8_t(w[i + 1])))
                split = true;
            const Class cls = class_of(c); // the underscore is Other here
            const int k = cls == Class::Letter ? 1 : cls == Class::Digit ? 2 : 0;
            if (k && last && k != last) split = true;
            if (k) last = k;
            p2 = p1;
            p1 = c;
            i += d.len;
        }
    }
    if (!split) return;
    // Code points with their byte offsets, interleaved: cp, offset.
    cps.clear();
    for (size_t i = 0; i < w.size();) {
        Decoded d = decode_utf8(w, i);
        cps.push_back(d.ok ? d.cp : 0xFFFD);
        cps.push_back(uint32_t(i));
        i += d.len;
    }
    cps.push_back(0);
    cps.push_back(uint32_t(w.size()));
    const size_t n = cps.size() / 2 - 1;
    auto cp = [&](size_t k) { return cps[2 * k]; };
    auto off = [&](size_t k) { return int64_t(cps[2 * k + 1]); };
    auto separator = [&](size_t k) {
        const uint32_t c = cp(k);
        if (c == '_') return true;
        return c == '.' && k > 0 && k + 1 < n && letter_cp(cp(k - 1)) && letter_cp(cp(k + 1));
    };
    // Chunks between separators, as code point ranges.
    struct Range {
        size_t lo, hi;
    };
    thread_local std::vector<Range> chunks;
    chunks.clear();
    for (size_t k = 0; k < n;) {
        while (k < n && separator(k)) ++k;
        size_t lo = k;
        while (k < n && !separator(k)) ++k;
        if (k > lo) chunks.push_back({lo, k});
    }
    thread_local std::vector<size_t> cuts;
    for (const Range& ch : chunks) {
        cuts.clear();
        cuts.push_back(ch.lo);
        for (size_t k = ch.lo + 1; k < ch.hi; ++k) {
            const uint32_t c = cp(k), b = cp(k - 1);
            if (c == '.') continue;
            bool cut = (digit_cp(c) && letter_cp(b)) || (letter_cp(c) && digit_cp(b));
            if (!cut && upper_cp(c)) {
                if (b < 0x80 && is_lower(uint8_t(b))) cut = true;
                else if (b >= 0xDF && class_of(b) == Class::Letter && case_fold(b) == b) cut = true;
                else if (b < 0x80 && is_upper(uint8_t(b)) && k + 1 < ch.hi && cp(k + 1) < 0x80 &&
                         is_lower(uint8_t(cp(k + 1))))
                    cut = true;
            }
            if (cut) cuts.push_back(k);
        }
        cuts.push_back(ch.hi);
        if (chunks.size() > 1 && cuts.size() > 2) spans.push_back({off(ch.lo), off(ch.hi), true});
        for (size_t j = 0; j + 1 < cuts.size(); ++j)
            spans.push_back({off(cuts[j]), off(cuts[j + 1]), false});
    }
}

void analyze(Analyzer& a, std::string_view text, Lang lang, Term_Sink sink, void* user) {
    Analysis an{&a, text, lang, sink, user};
    an.lang_key = lang_key(lang);
    analyze_all(an);
}

void analyze_name(Analyzer& a, std::string_view name, Name_Sink& ns) {
    ns.count = 0;
    Analysis an{&a, name, Lang::None, name_filter, &ns};
    an.lang_key = lang_key(Lang::None);
    analyze_all(an);
}

void analyzer_forget_terms(Analyzer& a) {
    if (a.cache)
        for (size_t i = 0; i < size_t(1) << stem_cache_bits; ++i) a.cache[i].term = 0;
    if (a.parts)
        for (size_t i = 0; i < size_t(1) << parts_memo_bits; ++i)
            std::memset(a.parts[i].term, 0, sizeof a.parts[i].term);
}

void Unmap_Table::operator()(void* p) const {
    if (p) munmap(p, bytes);
}

void analyzer_free(Analyzer& a) {
    a.stem_out = std::string();
    a.lowered = std::string();
    a.stem_points = std::u32string();
    a.ident_scratch = std::vector<uint32_t>();
    a.term = std::string();
    a.spans = std::vector<Span>();
    a.cache.reset();
    a.parts.reset();
}

} // namespace content
