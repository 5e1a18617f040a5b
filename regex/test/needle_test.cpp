// Literal needles: rare-byte choice, exact and ASCII-case-insensitive search, checked against a
// plain search over generated haystacks so that every vector block boundary is crossed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regex/needle.h"

using namespace regex;

namespace {

struct Owned_Needle {
    Needle n;
    explicit Owned_Needle(std::string_view s)
        : n(needle_make(reinterpret_cast<const uint8_t*>(s.data()), int64_t(s.size()),
                        base::heap_allocator())) {}
    ~Owned_Needle() { needle_free(n, base::heap_allocator()); }
};

int64_t find(std::string_view hay, std::string_view needle) {
    Owned_Needle n(needle);
    return needle_find(reinterpret_cast<const uint8_t*>(hay.data()), int64_t(hay.size()), n.n);
}

int64_t find_fold(std::string_view hay, std::string_view needle) {
    Owned_Needle n(needle);
    return needle_find_fold(reinterpret_cast<const uint8_t*>(hay.data()), int64_t(hay.size()), n.n);
}

// Every start by needle_find_all, taken `cap` at a time from where each batch said to go on.
std::vector<int64_t> find_all(std::string_view hay, std::string_view needle, bool fold,
                              int64_t cap) {
    Owned_Needle n(needle);
    std::vector<int64_t> got, batch((size_t)cap);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(hay.data());
    for (int64_t at = 0, len = int64_t(hay.size()); at < len;) {
        int64_t resume = -1;
        int64_t k = needle_find_all(p + at, len - at, n.n, fold, batch.data(), cap, &resume);
        for (int64_t i = 0; i < k; i++) got.push_back(at + batch[(size_t)i]);
        EXPECT_GT(resume, 0);
        if (resume <= 0) break;
        at += resume;
    }
    return got;
}

// Every start of `needle` in `hay`, overlapping ones too.
std::vector<int64_t> plain_all(const std::string& hay, const std::string& needle) {
    std::vector<int64_t> want;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        want.push_back(int64_t(at));
    return want;
}

TEST(Needle, Ranks) {
    EXPECT_EQ(byte_rank[' '], 100);
    EXPECT_EQ(byte_rank['e'], 90);
    EXPECT_EQ(byte_rank['z'], 40);
    EXPECT_EQ(byte_rank['7'], 40);
    EXPECT_EQ(byte_rank['_'], 35);
    EXPECT_EQ(byte_rank['\n'], 35);
    EXPECT_EQ(byte_rank['Q'], 30);
    EXPECT_EQ(byte_rank['{'], 15);
    EXPECT_EQ(byte_rank[0], 15);
    EXPECT_EQ(byte_rank[0xC3], 25);

    Owned_Needle hello("Hello");
    EXPECT_EQ(hello.n.rare_index, 0);
    EXPECT_TRUE(hello.n.rare);
    Owned_Needle eee("eee");
    EXPECT_EQ(eee.n.rare_index, 0);
    EXPECT_FALSE(eee.n.rare);
    Owned_Needle tie("aQzQ");
    EXPECT_EQ(tie.n.rare_index, 1);
    Owned_Needle none("");
    EXPECT_EQ(none.n.len, 0);
    EXPECT_EQ(none.n.rare_index, 0);
    EXPECT_FALSE(none.n.rare);
}

TEST(Needle, Cases) {
    EXPECT_EQ(find("", ""), 0);
    EXPECT_EQ(find("abc", ""), 0);
    EXPECT_EQ(find("ab", "abc"), -1);
    EXPECT_EQ(find("xxHelloxxHello", "Hello"), 2);
    EXPECT_EQ(find("abcabc", "c"), 2);
    EXPECT_EQ(find_fold("", ""), 0);
    EXPECT_EQ(find_fold("xABcx", "abc"), 1);
    EXPECT_EQ(find_fold("xAbcx", "Abc"), -1);
    EXPECT_EQ(find_fold("x-1A-1a", "-1a"), 1);
    EXPECT_EQ(find_fold("@[`{", "`{"), 2); // not letters: no case
    EXPECT_EQ(find_fold("Q", "q"), 0);
    EXPECT_EQ(find_fold("\xC3\xA9\xC3\x89", "\xC3\x89"), 2);
}

// Every needle length and position across 16- and 64-byte blocks, against std::string::find.
// Haystacks long enough for every scan (memchr while the rarest byte is sparse, the 16- and
// 32-byte two-byte filters once it is dense), over a small alphabet and over one where capitals
// are rare.
TEST(Needle, AgreesWithPlainSearch) {
    std::mt19937 rng(5);
    const char alphabet[] = "abAB e\n";
    for (int round = 0; round < 600; round++) {
        size_t n = rng() % (round % 3 ? 300 : 3000);
        std::string hay;
        bool sparse = round % 2;
        for (size_t i = 0; i < n; i++)
            hay += sparse && rng() % 64 ? alphabet[(rng() % 2) * 5] : alphabet[rng() % 7];
        size_t len = 1 + rng() % 12;
        std::string needle;
        if (n >= len && rng() % 2) {
            needle = hay.substr(rng() % (n - len + 1), len);
        } else {
            for (size_t i = 0; i < len; i++) needle += alphabet[rng() % 7];
        }
        SCOPED_TRACE(needle);
        size_t want = hay.find(needle);
        EXPECT_EQ(find(hay, needle), want == std::string::npos ? -1 : int64_t(want));
        std::string lower_hay = hay, lower_needle = needle;
        for (char& c : lower_hay) c = char(tolower(uint8_t(c)));
        for (char& c : lower_needle) c = char(tolower(uint8_t(c)));
        want = lower_hay.find(lower_needle);
        EXPECT_EQ(find_fold(hay, lower_needle), want == std::string::npos ? -1 : int64_t(want));
        // All at once, in batches small enough to stop inside the vector blocks and the
        // scan for the rarest byte.
        int64_t cap = round % 4 ? 3 : 1000;
        EXPECT_EQ(find_all(hay, needle, false, cap), plain_all(hay, needle));
        EXPECT_EQ(find_all(hay, lower_needle, true, cap), plain_all(lower_hay, lower_needle));
    }
}

// The byte-class searches against a plain loop, at every offset of the 16- and 32-byte
// blocks: ranges at the ends of the byte values (0, 0x7F-0x80, 0xFF) and one-byte ranges.
TEST(Needle, ByteClassSearches) {
    struct Ranges {
        int k;
        uint8_t lo[4], hi[4];
    };
    const Ranges sets[] = {
        {1, {0x80}, {0xFF}},
        {3, {'0', 'A', 0x80}, {'9', 'Z', 0xFF}},
        {4, {0x00, 0x7F, 'x', 0xC3}, {0x00, 0x80, 'x', 0xC3}},
        {2, {0xFF, 'b'}, {0xFF, 'c'}},
    };
    std::mt19937 rng(9);
    for (int round = 0; round < 300; round++) {
        size_t n = rng() % 80;
        std::string hay(n, ' ');
        for (char& c : hay) c = char(rng() % 8 == 0 ? rng() % 256 : 'a' + rng() % 2);
        const uint8_t* h = reinterpret_cast<const uint8_t*>(hay.data());
        for (size_t at = 0; at <= n; at++) {
            int64_t want = -1;
            for (size_t i = at; i < n && want < 0; i++)
                if (h[i] >= 0x80) want = int64_t(i - at);
            EXPECT_EQ(find_high_byte(h + at, int64_t(n - at)), want) << hay << " from " << at;
            for (const Ranges& r : sets) {
                want = -1;
                for (size_t i = at; i < n && want < 0; i++)
                    for (int j = 0; j < r.k; j++)
                        if (h[i] >= r.lo[j] && h[i] <= r.hi[j]) want = int64_t(i - at);
                EXPECT_EQ(find_byte_ranges(h + at, int64_t(n - at), r.lo, r.hi, r.k), want) << r.k;
            }
        }
        if (HasFailure()) return;
    }
}

} // namespace
