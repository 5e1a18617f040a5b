// The Vorbis identification and setup headers and the codebooks: the canonical codewords and
// their lookup against a walk of the code tree, the numeric helpers, every refusal of the setup
// parser reached with a header valid up to the field under test, and the limits.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "media/vorbis/setup.h"
#include "media/vorbis/test/vorbis_writer.h"

namespace {

using audio::Error;
using vorbis_test::Bits_Out;
using vorbis_test::Setup_Parts;

// The pointer borrows the string's storage, so it holds only while that string is alive and
// unchanged. A temporary may be passed if the parser finishes within the same expression.
const uint8_t* u8p(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The rows change one argument of a good header at a time, so the error can be put down to that
// field. The comment packet swaps the leading type byte for 3 and keeps the rest.
TEST(VorbisSetup, Ident) {
    using vorbis_test::ident;
    const struct {
        const char* what;
        std::string packet;
        Error want;
    } rows[] = {
        {"stereo 44.1 kHz", ident(2, 44100), Error::None},
        {"29 bytes", ident(2, 44100).substr(0, 29), Error::Truncated},
        {"comment packet", "\x03" + ident(2, 44100).substr(1), Error::Not_Recognised},
        {"version 1", ident(2, 44100, 8, 11, 1), Error::Unsupported_Codec},
        {"no channels", ident(0, 44100), Error::Bad_Header},
        {"rate 0", ident(2, 0), Error::Bad_Header},
        {"block exponent 5", ident(2, 44100, 5, 11), Error::Bad_Header},
        {"block exponent 14", ident(2, 44100, 8, 14), Error::Bad_Header},
        {"short above long", ident(2, 44100, 11, 8), Error::Bad_Header},
        {"framing bit clear", ident(2, 44100, 8, 11, 0, 0), Error::Bad_Header},
        {"65 channels", ident(65, 44100), Error::Unsupported_Layout},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        vorbis::Vorbis_Ident v;
        EXPECT_EQ(vorbis::parse_ident(u8p(r.packet), int64_t(r.packet.size()), &v), r.want);
        // The block exponents default to 8 and 11, so the sizes come out as 1 << 8 = 256 and 1 <<
        // 11 = 2048.
        if (r.want == Error::None) {
            EXPECT_EQ(v.channels, 2);
            EXPECT_EQ(v.rate, 44100u);
            EXPECT_EQ(v.blocksize_0, 256);
            EXPECT_EQ(v.blocksize_1, 2048);
        } else {
            // A refused header must leave the result at its initial value of no channels, so a
            // caller can't mistake half-read fields for a usable stream.
            EXPECT_EQ(v.channels, 0);
        }
    }
}

TEST(VorbisCodebook, Numbers) {
    // The packed float has its sign in bit 31, a ten-bit exponent from bit 21 and an integer
    // mantissa below, worth mantissa * 2^(exponent - 788). Exponent 788 with mantissa 1 is
    // therefore 1, and exponent 780 with mantissa 3 is 3 * 2^-8 = 3/256.
    EXPECT_EQ(vorbis::float32_unpack(uint32_t(788) << 21 | 1), 1.0f);
    EXPECT_EQ(vorbis::float32_unpack(0x80000000u | uint32_t(788) << 21 | 1), -1.0f);
    EXPECT_EQ(vorbis::float32_unpack(uint32_t(780) << 21 | 3), 3.0f / 256);
    // The result is the largest r with r^dimensions <= entries. The rows sit on both sides of
    // exact powers, where a rounded root would be off by one: 10^2 fits in 100 but not in 99, and
    // 100^3 fits in 1000000 but not in 999999. With 65535 dimensions even 2 is far too large, so
    // the power must not be allowed to overflow.
    const struct {
        int64_t entries, dimensions, want;
    } rows[] = {{100, 2, 10},      {99, 2, 9},      {1, 1, 1},
                {1, 7, 1},         {81, 4, 3},      {80, 4, 2},
                {1000000, 3, 100}, {999999, 3, 99}, {4194304, 1, 4194304},
                {5, 65535, 1}};
    for (const auto& r : rows)
        EXPECT_EQ(vorbis::lookup1_values(r.entries, r.dimensions), r.want)
            << r.entries << " " << r.dimensions;
}

// Codewords of a length list, first bit first, as strings of 0 and 1.
std::vector<std::string> codewords(const std::vector<int>& lengths, Error* e) {
    vorbis::Vorbis_Codebook cb;
    cb.entries = int64_t(lengths.size());
    std::vector<uint8_t> l(lengths.begin(), lengths.end());
    // The codebook borrows the local vector's storage instead of an array from the allocator,
    // which is why it has to be detached again before the destroy call.
    cb.lengths = l.data();
    // Length 0 marks an unused entry, which gets no codeword and is not counted.
    for (int v : lengths) cb.used_entries += v ? 1 : 0;
    *e = vorbis::codebook_codewords(cb, base::heap_allocator());
    std::vector<std::string> out(lengths.size());
    // The null check covers the results that leave no sorted list, where the strings simply stay
    // empty.
    for (int64_t i = 0; i < cb.used_entries && cb.sorted_codewords; ++i) {
        // The list is ordered by codeword, so position i has to be mapped back to its entry number
        // before the length can be looked up or the string stored.
        int32_t entry = cb.sorted_entries[i];
        // Codewords are left-aligned in 32 bits with the first stream bit at bit 31. Length 3 and
        // word 110 are stored as 0xC0000000, and k = 0, 1, 2 read bits 31, 30 and 29.
        for (int k = 0; k < lengths[size_t(entry)]; ++k)
            out[size_t(entry)] += cb.sorted_codewords[i] >> (31 - k) & 1 ? '1' : '0';
    }
    if (cb.single_entry >= 0) out[size_t(cb.single_entry)] = "single";
    cb.lengths = nullptr; // not ours
    // The count is cleared along with the pointer, so that the destroy call sees an empty length
    // array.
    cb.entries = 0;
    vorbis::codebook_destroy(cb, base::heap_allocator());
    return out;
}

// Entries are served in order and take the lowest free codeword of their length. For {3, 1, 0, 3,
// 2}, entry 0 takes 000, entry 1 can't use 0 because 000 lies below it and takes 1, entry 3 takes
// 001 and entry 4 takes 01. A code is complete when the sum of 2^-length is 1: {1, 2, 3} gives 7/8
// and {1, 1, 1} gives 3/2, so both are refused.
TEST(VorbisCodebook, Codewords) {
    const struct {
        std::vector<int> lengths;
        Error want;
        std::vector<std::string> words;
    } rows[] = {
        {{1, 2, 3, 3}, Error::None, {"0", "10", "110", "111"}},
        {{2, 4, 4, 4, 4, 2, 3, 3},
         Error::None,
         {"00", "0100", "0101", "0110", "0111", "10", "110", "111"}},
        {{3, 1, 0, 3, 2}, Error::None, {"000", "1", "", "001", "01"}},
        {{1, 2, 3}, Error::Bad_Header, {}}, // under-full
        {{1, 1, 1}, Error::Bad_Header, {}}, // over-full
        {{0, 1, 0}, Error::None, {"", "single", ""}},
        {{0, 2}, Error::Bad_Header, {}},        // a single entry must have length 1
        {{0, 0, 0}, Error::None, {"", "", ""}}, // no used entry
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.lengths));
        Error e;
        std::vector<std::string> got = codewords(r.lengths, &e);
        EXPECT_EQ(e, r.want);
        // The words are compared on success alone: the helper returns one string per length even
        // after a refusal, while the refused rows list none.
        if (e == Error::None) { EXPECT_EQ(got, r.words); }
    }
}

// Random complete codes with codewords up to 24 bits: every entry decodes from a stream of
// random symbols exactly as a walk of the code tree finds it, through the direct table and the
// sorted list alike.
TEST(VorbisCodebook, DecodeEqualsTreeWalk) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(21);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Split leaves of a complete tree at random to get a complete length list.
        std::vector<int> lengths = {1, 1};
        // Splitting a leaf of length n into two of length n + 1 keeps the sum of 2^-length at 1,
        // since 2^-n = 2 * 2^-(n+1). From {1, 1} the first split gives two 2s and a 1, which is
        // again a complete code.
        while (lengths.size() < 300) {
            size_t i = rng() % lengths.size();
            // A leaf already at 24 bits is not split further, which bounds the codeword length;
            // the loop just draws another leaf.
            if (lengths[i] >= 24) continue;
            int l = ++lengths[i];
            // The sibling goes to a random place, so the lengths arrive unsorted and the codeword
            // order differs from the entry order.
            lengths.insert(lengths.begin() + long(rng() % (lengths.size() + 1)), l);
        }
        vorbis::Vorbis_Codebook cb;
        cb.entries = int64_t(lengths.size());
        std::vector<uint8_t> l(lengths.begin(), lengths.end());
        cb.lengths = l.data();
        // No length here is 0, so the used entries equal the entries and the sorted arrays cover
        // the whole list.
        cb.used_entries = cb.entries;
        ASSERT_EQ(vorbis::codebook_codewords(cb, base::heap_allocator()), Error::None);
        // The map from codeword to entry stands in for the tree: no codeword is a prefix of
        // another, so a bit string written from its keys can be split in just one way.
        std::map<std::string, int> tree;
        for (int64_t i = 0; i < cb.used_entries; ++i) {
            std::string w;
            for (int k = 0; k < lengths[size_t(cb.sorted_entries[i])]; ++k)
                w += cb.sorted_codewords[i] >> (31 - k) & 1 ? '1' : '0';
            tree[w] = cb.sorted_entries[i];
        }
        Bits_Out out;
        std::vector<int> symbols;
        for (int i = 0; i < 2000; ++i) {
            auto it = tree.begin();
            // Entries are drawn uniformly rather than by codeword probability, so long codewords
            // turn up as often as short ones and the path for them is well used.
            std::advance(it, long(rng() % tree.size()));
            for (char c : it->first) out.put(c == '1', 1);
            symbols.push_back(it->second);
        }
        vorbis::Vorbis_Bits b = vorbis::bits_over(u8p(out.bytes), int64_t(out.bytes.size()));
        // The first mismatch ends the test, because a wrong decode may leave the reader at the
        // wrong bit and make the later symbols meaningless.
        for (int want : symbols) ASSERT_EQ(vorbis::codebook_decode(cb, b), want);
        // Decoding exactly the symbols that were written must not use more bits than the stream
        // holds.
        EXPECT_GE(b.left, 0);
        cb.lengths = nullptr;
        // The count is saved before it is cleared, since the sorted arrays are freed with their
        // element count.
        int64_t entries = cb.entries;
        cb.entries = 0;
        base::mem_free_array(base::heap_allocator(), cb.fast_table, 1024);
        base::mem_free_array(base::heap_allocator(), cb.sorted_codewords, size_t(entries));
        base::mem_free_array(base::heap_allocator(), cb.sorted_entries, size_t(entries));
    }
}

TEST(VorbisCodebook, SortsStably) {
    std::mt19937 rng(4);
    std::vector<uint32_t> words(5000);
    // Only the top six bits vary, so 5000 words share 64 values and must contain many duplicates;
    // without ties the stability check would prove nothing.
    for (auto& w : words) w = rng() % 64 << 26;
    std::vector<int32_t> entries(words.size());
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = int32_t(i);
    // The entries are what gets ordered. The words stay in place, and the check below still looks
    // them up by entry number.
    vorbis::radix_sort_by_word(entries.data(), int64_t(entries.size()), words.data(),
                               base::heap_allocator());
    for (size_t i = 1; i < entries.size(); ++i) {
        uint32_t a = words[size_t(entries[i - 1])], b = words[size_t(entries[i])];
        // Equal words must keep their entries in rising order, as they were before the sort.
        ASSERT_TRUE(a < b || (a == b && entries[i - 1] < entries[i])) << i;
    }
}

// Parses a setup packet against a fresh identification header with the given channel count. With
// `keep`, a successful parse hands the setup and its buffers to the caller, who must call
// setup_destroy on it; after a refusal `keep` is untouched.
Error parse(const std::string& packet, int channels = 1, vorbis::Vorbis_Setup* keep = nullptr) {
    vorbis::Vorbis_Ident id;
    std::string ih = vorbis_test::ident(channels, 44100);
    EXPECT_EQ(vorbis::parse_ident(u8p(ih), int64_t(ih.size()), &id), Error::None);
    auto* s = new vorbis::Vorbis_Setup;
    Error e =
        vorbis::parse_setup(u8p(packet), int64_t(packet.size()), id, *s, base::heap_allocator());
    // The assignment passes on the pointers, so the setup must not be destroyed here as well. In
    // the other case it is destroyed even after a failed parse, so a partly filled setup has to be
    // valid input for setup_destroy.
    if (keep && e == Error::None) *keep = *s;
    else vorbis::setup_destroy(*s, base::heap_allocator());
    delete s;
    return e;
}

// A setup header holding just one codebook (and whatever follows it).
std::string with_codebook(void (*write)(Bits_Out&), bool rest = true) {
    Bits_Out w;
    for (char c : std::string("\x05vorbis")) w.put(uint8_t(c), 8);
    // The codebook count is stored minus one, so 0 announces one codebook.
    w.put(0, 8);
    write(w);
    std::string s = w.bytes;
    // The zeros give the parser bits to read past the codebook, so a bad field is refused for its
    // value and not reported as truncated.
    if (rest) s += std::string(64, '\0'); // the parse fails after the codebook, or in it
    return s;
}

TEST(VorbisSetup, Refusals) {
    Setup_Parts ok;
    // Each change is made on a fresh copy of the valid parts, so no row inherits the fault of
    // another.
    auto with = [&](auto change) {
        Setup_Parts p = ok;
        change(p);
        return vorbis_test::setup(p);
    };
    std::vector<int> x64, x63;
    // Floor 1 adds two X values of its own, 0 and the end of its range. The 63 values 1 to 63
    // therefore make 65, the most accepted, and 200 is a distinct value that makes 66, so that row
    // fails on the count and not on a repeat.
    for (int i = 0; i < 63; ++i) x63.push_back(i + 1);
    x64 = x63;
    x64.push_back(200);
    // Types 256 and 258 check that the whole 16-bit type field is read: their low bytes are 0 and
    // 2, which would pass as valid types on their own.
    const struct {
        const char* what;
        std::string packet;
        int channels;
        Error want;
    } rows[] = {
        {"valid", vorbis_test::setup(ok), 1, Error::None},
        {"7 bytes", vorbis_test::setup(ok).substr(0, 7), 1, Error::Truncated},
        {"8 bytes, one codebook", vorbis_test::setup(ok).substr(0, 8), 1, Error::Bad_Header},
        {"not a setup packet", "\x03" + vorbis_test::setup(ok).substr(1), 1, Error::Bad_Header},
        {"floor type 2", with([](Setup_Parts& p) { p.floor_type = 2; }), 1,
         Error::Unsupported_Codec},
        {"floor type 256", with([](Setup_Parts& p) { p.floor_type = 256; }), 1,
         Error::Unsupported_Codec},
        {"residue type 3", with([](Setup_Parts& p) { p.residue_type = 3; }), 1,
         Error::Unsupported_Codec},
        {"residue type 258", with([](Setup_Parts& p) { p.residue_type = 258; }), 1,
         Error::Unsupported_Codec},
        {"mapping type 1", with([](Setup_Parts& p) { p.mapping_type = 1; }), 1,
         Error::Unsupported_Codec},
        {"floor 1 with 65 X values", with([&](Setup_Parts& p) { p.floor1_extra_x = x63; }), 1,
         Error::None},
        {"floor 1 with 66 X values", with([&](Setup_Parts& p) { p.floor1_extra_x = x64; }), 1,
         Error::Bad_Header},
        {"floor 1 X value 0 again", with([](Setup_Parts& p) {
             // The 0 repeats the X value that the floor adds by itself; duplicates would leave two
             // points with no distance to interpolate over.
             p.floor1_extra_x = {5, 0};
         }),
         1, Error::Bad_Header},
        {"floor 0 amplitude bits 32", with([](Setup_Parts& p) {
             p.floor0 = true;
             // 32 is the largest width accepted, and the rows with 0 and 33 lie just outside the
             // range.
             p.floor0_amplitude_bits = 32;
         }),
         1, Error::None},
        {"floor 0 amplitude bits 0", with([](Setup_Parts& p) {
             p.floor0 = true;
             p.floor0_amplitude_bits = 0;
         }),
         1, Error::Bad_Header},
        {"floor 0 amplitude bits 33", with([](Setup_Parts& p) {
             p.floor0 = true;
             p.floor0_amplitude_bits = 33;
         }),
         1, Error::Bad_Header},
        {"coupling in a mono stream", with([](Setup_Parts& p) { p.coupling = true; }), 1,
         Error::Bad_Header},
        {"coupling in stereo", with([](Setup_Parts& p) {
             p.coupling = true;
             // The channel count goes into the packet's parts and also into the row, because the
             // parser takes it from the identification header that parse builds.
             p.channels = 2;
         }),
         2, Error::None},
        {"framing bit clear", with([](Setup_Parts& p) { p.framing = 0; }), 1, Error::Bad_Header},
        {"cut in the modes: the framing bit reads as 0",
         vorbis_test::setup(ok).substr(0, vorbis_test::setup(ok).size() - 2), 1, Error::Bad_Header},
        {"codebook lengths rise past 32", with_codebook([](Bits_Out& w) {
             // The first length is stored minus one, so 30 means 31. The count fields are as wide
             // as the number of entries left requires: 40, 39 and 38 all take 6 bits.
             w.put(0x564342, 24).put(1, 16).put(40, 24).put(1, 1).put(30, 5);
             for (int i = 0; i < 3; ++i) w.put(1, 6); // one entry each at 31, 32 and 33
         }),
         1, Error::Bad_Header},
        {"ordered count past entries", with_codebook([](Bits_Out& w) {
             // Four entries are left, which makes the count field 3 bits wide, enough to hold a 5
             // that exceeds them.
             w.put(0x564342, 24).put(1, 16).put(4, 24).put(1, 1).put(0, 5).put(5, 3);
         }),
         1, Error::Bad_Header},
        {"codebook sync wrong", with_codebook([](Bits_Out& w) { w.put(0x564343, 24); }), 1,
         Error::Bad_Header},
        {"codebook of 0 entries",
         with_codebook([](Bits_Out& w) { w.put(0x564342, 24).put(1, 16).put(0, 24); }), 1,
         Error::Bad_Header},
        {"lookup type 3", with_codebook([](Bits_Out& w) {
             vorbis_test::codebook(w, 1, {1, 1}, 3);
         }),
         1, Error::Bad_Header},
        {"unordered lengths cannot fit", with_codebook([](Bits_Out& w) {
             // With neither the ordered nor the sparse flag, 1000 entries need 5 bits each, 625
             // bytes in all, but only 64 follow.
             w.put(0x564342, 24).put(1, 16).put(1000, 24).put(0, 1).put(0, 1);
         }),
         1, Error::Truncated},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(parse(r.packet, r.channels), r.want);
    }
}

TEST(VorbisSetup, WhatTheParseKeeps) {
    // The mode number takes as many bits as the largest mode index needs: 3 modes have indices up
    // to 2 and take 2 bits, and a single mode takes none.
    for (int modes : {1, 2, 3, 4, 64}) {
        Setup_Parts p;
        p.modes = modes;
        auto* s = new vorbis::Vorbis_Setup;
        ASSERT_EQ(parse(vorbis_test::setup(p), 1, s), Error::None);
        static const std::map<int, int> bits = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {64, 6}};
        EXPECT_EQ(s->mode_bits, bits.at(modes)) << modes;
        EXPECT_EQ(s->mappings[0].submaps, 1);
        vorbis::setup_destroy(*s, base::heap_allocator());
        delete s;
    }
    // Floor 1: X values sorted, neighbours found.
    Setup_Parts p;
    // Indices 0 and 1 hold the ends 0 and 256, and the listed values follow as indices 2 to 5 in
    // the order given, not sorted.
    p.floor1_extra_x = {128, 64, 192, 32};
    auto* s = new vorbis::Vorbis_Setup;
    ASSERT_EQ(parse(vorbis_test::setup(p), 1, s), Error::None);
    const vorbis::Vorbis_Floor& f = s->floors[0];
    ASSERT_EQ(f.x_count, 6);
    const int order[6] = {0, 5, 3, 2, 4, 1}; // 0, 32, 64, 128, 192, 256
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.sort_order[i], order[i]) << i;
    // Neighbours are searched only among the values with a smaller index. Index 4 (192) finds 128
    // at index 2 below and 256 at index 1 above; index 5 (32) finds 0 at index 0 and 64 at index
    // 3. The first two places are fillers, as the ends have no neighbours to check.
    const int low[6] = {0, 0, 0, 0, 2, 0}, high[6] = {0, 0, 1, 2, 1, 3};
    for (int i = 2; i < 6; ++i) {
        EXPECT_EQ(f.low_neighbour[i], low[i]) << i;
        EXPECT_EQ(f.high_neighbour[i], high[i]) << i;
    }
    vorbis::setup_destroy(*s, base::heap_allocator());
    // Floor 0: both bark maps end with -1 and stay below the map size.
    p = {};
    p.floor0 = true;
    ASSERT_EQ(parse(vorbis_test::setup(p), 1, s), Error::None);
    for (int k = 0; k < 2; ++k) {
        const vorbis::Vorbis_Floor& f0 = s->floors[0];
        int64_t n = f0.bark_map_len[k];
        // There is one map for each block size, with one element per half-block bin plus the
        // terminator: 129 for blocks of 256 and 1025 for blocks of 2048.
        EXPECT_EQ(n, (k ? 2048 : 256) / 2 + 1);
        EXPECT_EQ(f0.bark_map[k][n - 1], -1);
        for (int64_t i = 0; i + 1 < n; ++i) {
            ASSERT_GE(f0.bark_map[k][i], 0);
            ASSERT_LT(f0.bark_map[k][i], 64);
            // Frequency rises with the bin, so the map may repeat a value but must not step back.
            if (i > 0) { ASSERT_GE(f0.bark_map[k][i], f0.bark_map[k][i - 1]); }
        }
    }
    vorbis::setup_destroy(*s, base::heap_allocator());
    vorbis::setup_destroy(*s, base::heap_allocator()); // twice is harmless
    delete s;
}

// A setup header of codebooks whose entries are all unused (dimensions, entries, lookup type),
// then `room` zero bytes: multiplicands read as zeros, and the floor after the codebooks is
// refused (no codebook it may name has used entries).
std::string unused_books(const std::vector<std::tuple<int, int64_t, int>>& books, size_t room) {
    Bits_Out w;
    for (char c : std::string("\x05vorbis")) w.put(uint8_t(c), 8);
    // Stored minus one, so the list must hold at least one book.
    w.put(books.size() - 1, 8);
    for (auto [dims, entries, lookup] : books) {
        // After the sync, dimensions and entries come the flags: not ordered, but sparse, which
        // puts one used bit before each entry's length.
        w.put(0x564342, 24).put(uint64_t(dims), 16).put(uint64_t(entries), 24).put(0, 1).put(1, 1);
        // One zero bit per entry marks it unused and no length follows. The remainder goes first
        // and then whole 32-bit groups: 70 entries are 6 bits and two groups.
        w.put(0, int(entries % 32));
        for (int64_t i = 0; i < entries / 32; ++i) w.put(0, 32);
        w.put(uint64_t(lookup), 4);
        // Two zero floats for minimum and delta, then a value width stored minus one, so
        // multiplicands are 1 bit wide, and a clear sequence flag.
        if (lookup) w.put(0, 32).put(0, 32).put(0, 4).put(0, 1);
    }
    return w.bytes + std::string(room, '\0');
}

// The limits apply to the sum over the codebooks. A packet exactly at a limit passes that check
// and is refused later, at the floor, so Bad_Header here means the codebooks were accepted.
TEST(VorbisSetup, Limits) {
    const int64_t entries = vorbis::max_entries_total, values = vorbis::max_vector_values_total;
    const struct {
        const char* what;
        std::vector<std::tuple<int, int64_t, int>> books;
        // At 1 bit per multiplicand the full set of values takes values / 8 bytes, and 64 more
        // leave bits for what follows. The last row has far too little room yet expects Too_Large,
        // so the limit must be judged before the data is looked for.
        size_t room;
        Error want;
    } rows[] = {
        {"all the entries", {{1, entries - 1, 0}, {1, 1, 0}}, 64, Error::Bad_Header},
        {"one entry more", {{1, entries - 1, 0}, {1, 2, 0}}, 64, Error::Too_Large},
        {"all the vector values", {{4, values / 4, 2}}, size_t(values / 8 + 64), Error::Bad_Header},
        {"their multiplicands missing", {{4, values / 4, 2}}, 64, Error::Truncated},
        {"one vector more", {{4, values / 4 + 1, 2}}, 64, Error::Too_Large},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(parse(unused_books(r.books, r.room)), r.want);
    }
}

} // namespace
