// Vorbis codebooks: the length list, the canonical codewords with a direct table for codewords
// up to 10 bits and a sorted list for the rest, and the vectors of every entry expanded once.
// Codewords come from a table of free subtrees, one per depth: entries in order take the
// leftmost free node of their length, so the free subtrees always lie deepest first from left
// to right, and at most one is free at each depth.
// Entry points in media/vorbis/setup.h; covered by media/vorbis/test/setup_test.cpp.
#include <cmath>
#include <cstring>

#include "media/vorbis/setup.h"

namespace vorbis {

namespace {

// Codewords are kept with their first bit on top, while the reader's window holds the next bit
// lowest, so one of them must be turned round. Neighbouring bits, then pairs, then nibbles swap,
// and the byte swap finishes: 1 becomes 0x80000000.
uint32_t reverse32(uint32_t v) {
    v = (v >> 1 & 0x55555555) | (v & 0x55555555) << 1;
    v = (v >> 2 & 0x33333333) | (v & 0x33333333) << 2;
    v = (v >> 4 & 0x0F0F0F0F) | (v & 0x0F0F0F0F) << 4;
    return __builtin_bswap32(v);
}

template <class T>
T* alloc_zeroed(const base::Allocator& a, int64_t n) {
    T* p = base::mem_alloc_array<T>(a, size_t(n));
    if (p) std::memset(p, 0, size_t(n) * sizeof(T));
    return p;
}

// The vectors of lookup types 1 and 2, after the lengths.
audio::Error read_vectors(Vorbis_Bits& b, Vorbis_Codebook& cb, int64_t totals[2],
                          const base::Allocator& a) {
    float minimum = float32_unpack(read_bits(b, 32));
    float delta = float32_unpack(read_bits(b, 32));
    int value_bits = int(read_bits(b, 4)) + 1;
    bool sequence = read_bits(b, 1);
    int64_t lookups;
    if (cb.lookup_type == 2) {
        // Type 2 stores a number of its own for each dimension of each entry. The count is bounded
        // here, before it sizes the bit check and the allocation.
        if (cb.entries > max_vector_values_total / cb.dimensions) return audio::Error::Too_Large;
        lookups = cb.entries * cb.dimensions;
    } else {
        lookups = lookup1_values(cb.entries, cb.dimensions);
    }
    // A claimed table must fit into the bits that are left, so a short packet cannot cause a large
    // allocation.
    if (b.left < lookups * value_bits) return audio::Error::Truncated;
    int64_t values = 0;
    // totals[1] runs over all codebooks read so far, so the limit holds for their sum and not for
    // one book alone.
    if (__builtin_mul_overflow(cb.entries, cb.dimensions, &values) ||
        values > max_vector_values_total - totals[1])
        return audio::Error::Too_Large;
    uint32_t* mult = base::mem_alloc_array<uint32_t>(a, size_t(lookups));
    if (!mult) return audio::Error::Out_Of_Memory;
    for (int64_t i = 0; i < lookups; ++i) mult[i] = read_bits(b, value_bits);
    cb.vq_values = base::mem_alloc_array<float>(a, size_t(values));
    if (!cb.vq_values) {
        base::mem_free_array(a, mult, size_t(lookups));
        return audio::Error::Out_Of_Memory;
    }
    for (int64_t e = 0; e < cb.entries; ++e) {
        float last = 0;
        int64_t divisor = 1;
        for (int64_t j = 0; j < cb.dimensions; ++j) {
            // Type 1 reads the entry number as digits in base lookups, lowest digit first. With 9
            // entries, 2 dimensions and 3 lookups, entry 5 takes mult[5 % 3 = 2] and then mult[5 /
            // 3 = 1].
            int64_t index = cb.lookup_type == 1 ? (e / divisor) % lookups : e * cb.dimensions + j;
            float v = (float(mult[index]) * delta + minimum) + last;
            cb.vq_values[e * cb.dimensions + j] = v;
            // In a sequence each value builds on the one before it within the entry: steps 1, 2, 3
            // give 1, 3, 6. The sum starts again at 0 for the next entry.
            if (sequence) last = v;
            if (cb.lookup_type == 1 && j + 1 < cb.dimensions) divisor *= lookups;
        }
    }
    totals[1] += values;
    base::mem_free_array(a, mult, size_t(lookups));
    return audio::Error::None;
}

} // namespace

// The format's own layout, not IEEE: 21 bits of mantissa, 10 bits of exponent biased by 788, and
// the sign on top. 0x62800001 has mantissa 1 and exponent 788, which gives 1.0.
float float32_unpack(uint32_t v) {
    double mantissa = double(v & 0x1FFFFF);
    int exponent = int(v >> 21 & 0x3FF);
    double x = std::ldexp(mantissa, exponent - 788);
    return float(v & 0x80000000u ? -x : x);
}

// The largest n with n^dimensions <= entries. Both arguments must be at least 1: with no
// dimensions the power never exceeds entries and the upward loop would not end.
int64_t lookup1_values(int64_t entries, int64_t dimensions) {
    // n^dimensions, stopping as soon as it passes entries.
    auto exceeds = [&](int64_t n) {
        int64_t p = 1;
        for (int64_t i = 0; i < dimensions; ++i) {
            // p is at most entries before each product, so with 24-bit entries it stays far inside
            // 64 bits, however many dimensions there are.
            p *= n;
            if (p > entries) return true;
        }
        return false;
    };
    // The floating-point root may land just beside a whole number, so the integer loops settle it.
    // For 125 entries and 3 dimensions a start of 4 moves up to 5, since 5^3 = 125 fits and 6^3
    // does not.
    int64_t n = int64_t(std::pow(double(entries), 1.0 / double(dimensions)));
    while (n > 1 && exceeds(n)) --n;
    while (!exceeds(n + 1)) ++n;
    return n;
}

// Reorders the entry numbers, leaving the codewords where they are. Without scratch memory it
// falls back to a slower insertion sort in place, so there is no failure to report.
void radix_sort_by_word(int32_t* entries, int64_t n, const uint32_t* codewords,
                        const base::Allocator& a) {
    int32_t* scratch = base::mem_alloc_array<int32_t>(a, size_t(n));
    if (!scratch) {
        for (int64_t i = 1; i < n; ++i) {
            int32_t e = entries[i];
            int64_t j = i;
            for (; j > 0 && codewords[entries[j - 1]] > codewords[e]; --j)
                entries[j] = entries[j - 1];
            entries[j] = e;
        }
        return;
    }
    int32_t *from = entries, *to = scratch;
    for (int shift = 0; shift < 32; shift += 8) {
        int64_t start[257] = {};
        // Counting one slot higher makes the running sum give each byte's first output place.
        // Bytes 2, 0, 2 lead to start[0] = 0 and start[2] = 1, so the two 2s go to places 1 and 2
        // in their old order, which the later passes rely on.
        for (int64_t i = 0; i < n; ++i) ++start[(codewords[from[i]] >> shift & 0xFF) + 1];
        for (int k = 0; k < 256; ++k) start[k + 1] += start[k];
        for (int64_t i = 0; i < n; ++i) to[start[codewords[from[i]] >> shift & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    // Four passes: the result is back in entries.
    base::mem_free_array(a, scratch, size_t(n));
}

// A book with no used entries succeeds without tables, and codebook_decode then answers -1. After
// a failure the tables already made stay in cb for codebook_destroy.
audio::Error codebook_codewords(Vorbis_Codebook& cb, const base::Allocator& a) {
    if (cb.used_entries == 0) return audio::Error::None;
    uint32_t* words = alloc_zeroed<uint32_t>(a, cb.entries);
    if (!words) return audio::Error::Out_Of_Memory;
    // free_at[d]: the left-aligned root of the free subtree at depth d, if has_free[d].
    uint32_t free_at[33] = {};
    // At first the whole tree is free: one subtree at depth 0 with root 0.
    bool has_free[33] = {true};
    audio::Error e = audio::Error::None;
    for (int64_t i = 0; i < cb.entries && e == audio::Error::None; ++i) {
        int len = cb.lengths[i];
        if (len == 0) continue;
        int d = len;
        while (d >= 0 && !has_free[d]) --d;
        if (d < 0) {
            e = audio::Error::Bad_Header; // over-full
            break;
        }
        uint32_t c = free_at[d];
        has_free[d] = false;
        // Going down from depth d to len takes the left child each time and leaves the right one
        // free. Lengths 1, 2, 2 get 0, 0x80000000 and 0xC0000000, after which nothing is free.
        for (int k = d + 1; k <= len; ++k) {
            has_free[k] = true;
            free_at[k] = c | uint32_t(1) << (32 - k);
        }
        words[i] = c;
    }
    // A lone entry can't fill the tree, so it skips the check below; it must have length 1 and is
    // decoded without tables.
    if (e == audio::Error::None && cb.used_entries == 1) {
        for (int64_t i = 0; i < cb.entries; ++i)
            if (cb.lengths[i]) {
                if (cb.lengths[i] != 1) e = audio::Error::Bad_Header;
                cb.single_entry = i;
            }
        base::mem_free_array(a, words, size_t(cb.entries));
        return e;
    }
    for (int d = 0; d <= 32 && e == audio::Error::None; ++d)
        if (has_free[d]) e = audio::Error::Bad_Header; // under-full
    if (e == audio::Error::None) {
        // Zero marks a slot without a short codeword. A filled slot can't be zero, as its low six
        // bits hold a length of at least 1.
        cb.fast_table = alloc_zeroed<int32_t>(a, 1 << fast_bits);
        cb.sorted_codewords = base::mem_alloc_array<uint32_t>(a, size_t(cb.used_entries));
        cb.sorted_entries = base::mem_alloc_array<int32_t>(a, size_t(cb.used_entries));
        if (!cb.fast_table || !cb.sorted_codewords || !cb.sorted_entries)
            e = audio::Error::Out_Of_Memory;
    }
    if (e == audio::Error::None) {
        int64_t n = 0;
        for (int64_t i = 0; i < cb.entries; ++i)
            if (cb.lengths[i]) cb.sorted_entries[n++] = int32_t(i);
        radix_sort_by_word(cb.sorted_entries, n, words, a);
        for (int64_t i = 0; i < n; ++i) cb.sorted_codewords[i] = words[cb.sorted_entries[i]];
        for (int64_t i = 0; i < cb.entries; ++i) {
            int len = cb.lengths[i];
            if (len == 0 || len > fast_bits) continue;
            // The bits above the codeword belong to whatever follows, so each value of them gets
            // the same slot: length 3 fills every eighth index. Entry 5 is stored as 5 * 64 + 3 =
            // 323.
            for (uint32_t at = reverse32(words[i]); at < (1u << fast_bits); at += 1u << len)
                cb.fast_table[at] = int32_t(i * 64 + len);
        }
    }
    base::mem_free_array(a, words, size_t(cb.entries));
    return e;
}

// cb must come in zeroed, because used_entries is only added to. On an error cb keeps what was
// allocated, and the caller frees it with codebook_destroy.
audio::Error codebook_read(Vorbis_Bits& b, Vorbis_Codebook& cb, int64_t totals[2],
                           const base::Allocator& a) {
    if (read_bits(b, 24) != 0x564342) return audio::Error::Bad_Header;
    cb.dimensions = read_bits(b, 16);
    cb.entries = read_bits(b, 24);
    if (cb.dimensions == 0 || cb.entries == 0) return audio::Error::Bad_Header;
    if (cb.entries > max_entries_total - totals[0]) return audio::Error::Too_Large;
    cb.lengths = alloc_zeroed<uint8_t>(a, cb.entries);
    if (!cb.lengths) return audio::Error::Out_Of_Memory;
    cb.single_entry = -1;
    if (read_bits(b, 1)) {
        int64_t len = int64_t(read_bits(b, 5)) + 1;
        for (int64_t at = 0; at < cb.entries; ++len) {
            if (len > 32) return audio::Error::Bad_Header;
            // The count's width shrinks with the entries left. It can still hold too much, 4 bits
            // for 8 entries reach 15, hence the check before memset. A count of 0 just moves on to
            // the next length.
            int64_t count = read_bits(b, ilog(uint64_t(cb.entries - at)));
            if (b.left < 0) return audio::Error::Truncated;
            if (at + count > cb.entries) return audio::Error::Bad_Header;
            std::memset(cb.lengths + at, int(len), size_t(count));
            cb.used_entries += count;
            at += count;
        }
    } else {
        bool sparse = read_bits(b, 1);
        // The least the list can take: one flag per entry when sparse, five bits per entry
        // otherwise.
        if (b.left < cb.entries * (sparse ? 1 : 5)) return audio::Error::Truncated;
        for (int64_t i = 0; i < cb.entries; ++i) {
            if (sparse && !read_bits(b, 1)) continue;
            cb.lengths[i] = uint8_t(read_bits(b, 5) + 1);
            ++cb.used_entries;
            if (b.left < 0) return audio::Error::Truncated;
        }
    }
    if (b.left < 0) return audio::Error::Truncated;
    audio::Error e = codebook_codewords(cb, a);
    if (e != audio::Error::None) return e;
    cb.lookup_type = uint8_t(read_bits(b, 4));
    if (cb.lookup_type > 2) return audio::Error::Bad_Header;
    if (cb.lookup_type != 0) {
        e = read_vectors(b, cb, totals, a);
        if (e != audio::Error::None) return e;
    }
    if (b.left < 0) return audio::Error::Truncated;
    totals[0] += cb.entries;
    return audio::Error::None;
}

// Sizes are worked out again from the counts, so these must still be the ones used for allocating.
void codebook_destroy(Vorbis_Codebook& cb, const base::Allocator& a) {
    base::mem_free_array(a, cb.lengths, size_t(cb.entries));
    base::mem_free_array(a, cb.fast_table, cb.fast_table ? size_t(1) << fast_bits : 0);
    base::mem_free_array(a, cb.sorted_codewords, size_t(cb.used_entries));
    base::mem_free_array(a, cb.sorted_entries, size_t(cb.used_entries));
    base::mem_free_array(a, cb.vq_values, size_t(cb.entries * cb.dimensions));
    cb = {};
}

int64_t codebook_decode(const Vorbis_Codebook& cb, Vorbis_Bits& b) {
    if (cb.single_entry >= 0) {
        // The bit is spent whatever its value, to keep the reader in step.
        if (b.valid < 1) bits_refill(b);
        bits_consume(b, 1);
        return cb.single_entry;
    }
    if (!cb.fast_table) return -1;
    if (b.valid < 32) bits_refill(b);
    int32_t slot = cb.fast_table[b.window & ((1u << fast_bits) - 1)];
    if (slot) {
        bits_consume(b, slot & 63);
        return slot >> 6;
    }
    uint32_t v = reverse32(uint32_t(b.window));
    int64_t low = 0, high = cb.used_entries;
    // Holds sorted_codewords[low] <= v, with v below the word at high when high is inside the
    // list. The first codeword is 0, so low = 0 is a valid start.
    while (high - low > 1) {
        int64_t mid = (low + high) / 2;
        if (v < cb.sorted_codewords[mid]) high = mid;
        else low = mid;
    }
    int32_t entry = cb.sorted_entries[low];
    int len = cb.lengths[entry];
    if ((v ^ cb.sorted_codewords[low]) >> (32 - len)) return -1;
    bits_consume(b, len);
    return entry;
}

} // namespace vorbis
