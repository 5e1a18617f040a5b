// The identification and setup headers of a Vorbis stream. The setup is read in stream order
// (codebooks, time placeholders, floors, residues, mappings, modes, framing bit); every book
// number, channel and count is checked here so that decoding needs no checks of its own, and
// what depends only on the setup (bark maps, floor 1 order and neighbours, which residue
// stages are used) is computed once.
// Entry points in media/vorbis/setup.h; covered by media/vorbis/test/setup_test.cpp.
#include <cmath>
#include <cstring>

#include "media/vorbis/setup.h"

namespace vorbis {

namespace {

using audio::Error;

// A book number read from the stream: it must name a codebook with used entries, and with
// vectors when `vectors` is asked.
bool book_ok(const Vorbis_Setup& s, uint32_t book, bool vectors) {
    // The range test comes first because the next line indexes s.codebooks with the number. A book
    // without used entries is refused since no codeword could ever be decoded from it.
    if (book >= uint64_t(s.codebook_count)) return false;
    const Vorbis_Codebook& cb = s.codebooks[book];
    return cb.used_entries != 0 && (!vectors || cb.lookup_type != 0);
}

// Converts hertz to Bark. Every term rises with x from bark(0) = 0, so the maps floor0_read builds
// from it never step down.
double bark(double x) {
    return 13.1 * std::atan2(0.00074 * x, 1.0) + 2.24 * std::atan2(0.0000000185 * x * x, 1.0) +
           0.0001 * x;
}

// Reads a type 0 floor and builds one bark map for each block size. The books it names must
// already be in s, and ident must have passed parse_ident, since its block sizes fix the map
// lengths.
Error floor0_read(Vorbis_Bits& b, Vorbis_Floor& f, const Vorbis_Setup& s, const Vorbis_Ident& ident,
                  const base::Allocator& a) {
    f.order = read_bits(b, 8);
    f.rate = read_bits(b, 16);
    f.bark_map_size = read_bits(b, 16);
    f.amplitude_bits = read_bits(b, 6);
    f.amplitude_offset = read_bits(b, 8);
    f.book_count = int64_t(read_bits(b, 4)) + 1;
    for (int64_t i = 0; i < f.book_count; ++i) {
        uint32_t book = read_bits(b, 8);
        if (!book_ok(s, book, true)) return Error::Bad_Header;
        f.books[i] = uint8_t(book);
    }
    // A rate of 0 would make bark() zero and the scale below a division by zero, and a
    // bark_map_size of 0 would clamp the map to -1, the end marker. The 6-bit amplitude_bits can
    // reach 63, but read_bits takes at most 32.
    if (f.order == 0 || f.rate == 0 || f.bark_map_size == 0 || f.amplitude_bits < 1 ||
        f.amplitude_bits > 32)
        return Error::Bad_Header;
    for (int k = 0; k < 2; ++k) {
        int64_t n = (k ? ident.blocksize_1 : ident.blocksize_0) / 2;
        int32_t* map = base::mem_alloc_array<int32_t>(a, size_t(n + 1));
        if (!map) return Error::Out_Of_Memory;
        // Pointer and length are stored together at once, so that setup_destroy frees the first
        // map with its right size when the second allocation fails.
        f.bark_map[k] = map;
        f.bark_map_len[k] = n + 1;
        double scale = double(f.bark_map_size) / bark(double(f.rate) * 0.5);
        for (int64_t i = 0; i < n; ++i) {
            double v = std::floor(bark(double(i) * double(f.rate) / (2.0 * double(n))) * scale);
            map[i] = int32_t(std::min(v, double(f.bark_map_size - 1)));
        }
        // Map values are 0 or more, so -1 differs from all of them and a run of equal values ends
        // here at the latest.
        map[n] = -1;
    }
    return b.left < 0 ? Error::Truncated : Error::None;
}

// Reads a type 1 floor: the class of each partition, the classes, then the x positions, from which
// the sorted order and the neighbours are derived.
Error floor1_read(Vorbis_Bits& b, Vorbis_Floor& f, const Vorbis_Setup& s) {
    f.partitions = read_bits(b, 5);
    // With no partitions this stays -1 and no class is read. Otherwise the stream holds every
    // class up to the highest number, including ones that no partition uses.
    int highest = -1;
    for (int64_t i = 0; i < f.partitions; ++i) {
        f.partition_class[i] = uint8_t(read_bits(b, 4));
        highest = std::max(highest, int(f.partition_class[i]));
    }
    for (int c = 0; c <= highest; ++c) {
        f.class_dimensions[c] = uint8_t(read_bits(b, 3) + 1);
        f.class_subclasses[c] = uint8_t(read_bits(b, 2));
        if (f.class_subclasses[c]) {
            uint32_t book = read_bits(b, 8);
            if (!book_ok(s, book, false)) return Error::Bad_Header;
            f.class_masterbook[c] = uint8_t(book);
        }
        for (int k = 0; k < (1 << f.class_subclasses[c]); ++k) {
            uint32_t v = read_bits(b, 8);
            // The stream stores the book number plus one, with 0 for no book: 5 becomes book 4 and
            // 0 becomes -1. A class has 1, 2, 4 or 8 of these.
            if (v > uint64_t(s.codebook_count) || (v > 0 && !book_ok(s, v - 1, false)))
                return Error::Bad_Header;
            f.subclass_books[c][k] = int16_t(int(v) - 1);
        }
    }
    f.multiplier = int64_t(read_bits(b, 2)) + 1;
    f.range_bits = read_bits(b, 4);
    f.x_list[0] = 0;
    // range_bits is at most 15, so the largest end point, 32768, fits in 16 bits.
    f.x_list[1] = uint16_t(1 << f.range_bits);
    f.x_count = 2;
    for (int64_t i = 0; i < f.partitions; ++i)
        for (int k = 0; k < f.class_dimensions[f.partition_class[i]]; ++k) {
            // The classes can ask for up to 31 * 8 positions, more than x_list holds, so the count
            // is tested before each write.
            if (f.x_count == 65) return Error::Bad_Header;
            f.x_list[f.x_count++] = uint16_t(read_bits(b, int(f.range_bits)));
        }
    // Past the end the reader returns zeros, which would look like repeated positions below.
    // Testing here reports such a packet as Truncated.
    if (b.left < 0) return Error::Truncated;
    for (int64_t i = 0; i < f.x_count; ++i)
        for (int64_t j = i + 1; j < f.x_count; ++j)
            if (f.x_list[i] == f.x_list[j]) return Error::Bad_Header;
    // Insertion sort of indices by position, leaving x_list in stream order. Positions 0, 128, 64,
    // 32 give the order 0, 3, 2, 1.
    for (int64_t i = 0; i < f.x_count; ++i) {
        int64_t j = i;
        for (; j > 0 && f.x_list[f.sort_order[j - 1]] > f.x_list[i]; --j)
            f.sort_order[j] = f.sort_order[j - 1];
        f.sort_order[j] = uint8_t(i);
    }
    // For each point, the closest positions below and above among the points before it. Points 0
    // and 1 are the two ends and every other position lies strictly between them, so both
    // neighbours exist. With 0, 128, 64, 32, point 2 gets 0 and 1, and point 3 gets 0 and 2.
    for (int64_t i = 2; i < f.x_count; ++i) {
        int low = 0, high = 1;
        for (int64_t j = 0; j < i; ++j) {
            if (f.x_list[j] < f.x_list[i] && f.x_list[j] > f.x_list[low]) low = int(j);
            if (f.x_list[j] > f.x_list[i] && f.x_list[j] < f.x_list[high]) high = int(j);
        }
        f.low_neighbour[i] = uint8_t(low);
        f.high_neighbour[i] = uint8_t(high);
    }
    return b.left < 0 ? Error::Truncated : Error::None;
}

Error residue_read(Vorbis_Bits& b, Vorbis_Residue& r, const Vorbis_Setup& s) {
    uint32_t type = read_bits(b, 16);
    if (type > 2) return Error::Unsupported_Codec;
    r.residue_type = uint8_t(type);
    r.begin = read_bits(b, 24);
    r.end = read_bits(b, 24);
    r.partition_size = int64_t(read_bits(b, 24)) + 1;
    r.classifications = int64_t(read_bits(b, 6)) + 1;
    r.classbook = read_bits(b, 8);
    // No vectors are asked of the classbook: decode_residue uses its entry number only, split into
    // classes.
    if (!book_ok(s, uint32_t(r.classbook), false)) return Error::Bad_Header;
    // classifications ^ dimensions must not pass the classbook's entries.
    const Vorbis_Codebook& cb = s.codebooks[r.classbook];
    // Ten classifications in two dimensions need at least 100 entries. Testing after each factor
    // keeps p small, as it never passes cb.entries before being multiplied by at most 64.
    int64_t p = 1;
    for (int64_t i = 0; i < cb.dimensions; ++i) {
        p *= r.classifications;
        if (p > cb.entries) return Error::Bad_Header;
    }
    uint8_t cascade[64];
    for (int64_t c = 0; c < r.classifications; ++c) {
        // Bit k of the mask says whether the class has a book in pass k. Low bits 5 with high bits
        // 2 make 21, which is passes 0, 2 and 4.
        uint32_t low = read_bits(b, 3);
        uint32_t high = read_bits(b, 1) ? read_bits(b, 5) : 0;
        cascade[c] = uint8_t(high * 8 + low);
    }
    // The books follow only after all the masks, class by class and pass by pass. The -1 makes
    // decode_residue skip the class in that pass, and stage_used lets it skip a pass above 0 that
    // no class uses.
    for (int64_t c = 0; c < r.classifications; ++c)
        for (int k = 0; k < 8; ++k) {
            r.books[c][k] = -1;
            if (!(cascade[c] >> k & 1)) continue;
            uint32_t book = read_bits(b, 8);
            if (!book_ok(s, book, true)) return Error::Bad_Header;
            r.books[c][k] = int16_t(book);
            r.stage_used[k] = 1;
        }
    return b.left < 0 ? Error::Truncated : Error::None;
}

Error mapping_read(Vorbis_Bits& b, Vorbis_Mapping& m, const Vorbis_Setup& s, int64_t channels) {
    if (read_bits(b, 16) != 0) return Error::Unsupported_Codec;
    m.submaps = read_bits(b, 1) ? int64_t(read_bits(b, 4)) + 1 : 1;
    // Six channels take 3 bits, which can also say 6 or 7, hence the range test below. Mono takes
    // 0 bits, so both numbers read as 0 and coupling is refused as a channel paired with itself.
    int width = ilog(uint64_t(channels - 1));
    if (read_bits(b, 1)) {
        m.coupling_steps = int64_t(read_bits(b, 8)) + 1;
        for (int64_t i = 0; i < m.coupling_steps; ++i) {
            uint32_t mag = read_bits(b, width), ang = read_bits(b, width);
            if (mag == ang || mag >= channels || ang >= channels) return Error::Bad_Header;
            m.magnitude[i] = uint8_t(mag);
            m.angle[i] = uint8_t(ang);
        }
    }
    if (read_bits(b, 2) != 0) return Error::Bad_Header;
    // With a single submap nothing is read, and mux keeps the zeros of the zero-filled setup,
    // sending every channel to submap 0.
    if (m.submaps > 1)
        for (int64_t c = 0; c < channels; ++c) {
            m.mux[c] = uint8_t(read_bits(b, 4));
            if (m.mux[c] >= m.submaps) return Error::Bad_Header;
        }
    for (int64_t i = 0; i < m.submaps; ++i) {
        read_bits(b, 8); // time configuration, unused
        m.submap_floor[i] = uint8_t(read_bits(b, 8));
        m.submap_residue[i] = uint8_t(read_bits(b, 8));
        if (m.submap_floor[i] >= s.floor_count || m.submap_residue[i] >= s.residue_count)
            return Error::Bad_Header;
    }
    return b.left < 0 ? Error::Truncated : Error::None;
}

} // namespace

// Fields are gathered in a local and copied out only after the last check, so a failure leaves
// *out zeroed.
Error parse_ident(const uint8_t* p, int64_t len, Vorbis_Ident* out) {
    *out = {};
    if (len < 30) return Error::Truncated;
    if (p[0] != 1 || std::memcmp(p + 1, "vorbis", 6)) return Error::Not_Recognised;
    if (base::load_le32(p + 7) != 0) return Error::Unsupported_Codec;
    Vorbis_Ident v;
    v.channels = p[11];
    v.rate = base::load_le32(p + 12);
    v.bitrate_max = int32_t(base::load_le32(p + 16));
    v.bitrate_nominal = int32_t(base::load_le32(p + 20));
    v.bitrate_min = int32_t(base::load_le32(p + 24));
    // The low half of the byte is the short block's exponent, the high half the long one's: 0xB8
    // gives 256 and 2048.
    int e0 = p[28] & 15, e1 = p[28] >> 4;
    if (v.channels == 0 || v.rate == 0 || e0 < 6 || e0 > 13 || e1 < 6 || e1 > 13 || e0 > e1 ||
        !(p[29] & 1))
        return Error::Bad_Header;
    // Tested after the header's own validity, so a sound header with 65 channels is reported as
    // unsupported, not bad. The per-channel mux array relies on this limit.
    if (v.channels > max_channels) return Error::Unsupported_Layout;
    v.blocksize_0 = int64_t(1) << e0;
    v.blocksize_1 = int64_t(1) << e1;
    *out = v;
    return Error::None;
}

Error parse_setup(const uint8_t* p, int64_t len, const Vorbis_Ident& ident, Vorbis_Setup& s,
                  const base::Allocator& a) {
    if (len < 8) return Error::Truncated;
    if (p[0] != 5 || std::memcmp(p + 1, "vorbis", 6)) return Error::Bad_Header;
    int64_t count = int64_t(p[7]) + 1;
    Vorbis_Bits b = bits_over(p + 8, len - 8);
    s.codebooks = base::mem_alloc_array<Vorbis_Codebook>(a, size_t(count));
    if (!s.codebooks) return Error::Out_Of_Memory;
    // Every book is made empty before the count is set, so setup_destroy can walk them all if
    // reading stops partway.
    for (int64_t i = 0; i < count; ++i) s.codebooks[i] = Vorbis_Codebook{};
    s.codebook_count = count;
    // One pair of totals runs through all the codebooks, so the caps hold for the whole header.
    int64_t totals[2] = {0, 0};
    for (int64_t i = 0; i < count; ++i) {
        Error e = codebook_read(b, s.codebooks[i], totals, a);
        if (e != Error::None) return e;
    }
    int64_t times = int64_t(read_bits(b, 6)) + 1;
    for (int64_t i = 0; i < times; ++i)
        if (read_bits(b, 16) != 0) return Error::Bad_Header;

    s.floor_count = int64_t(read_bits(b, 6)) + 1;
    for (int64_t i = 0; i < s.floor_count; ++i) {
        Vorbis_Floor& f = s.floors[i];
        uint32_t type = read_bits(b, 16);
        if (type > 1) {
            s.floor_count = i; // nothing of this floor was made
            return Error::Unsupported_Codec;
        }
        f.floor_type = uint8_t(type);
        Error e = type == 0 ? floor0_read(b, f, s, ident, a) : floor1_read(b, f, s);
        if (e != Error::None) {
            // A floor that failed may already own a bark map, so it stays in the count for
            // setup_destroy to free.
            s.floor_count = i + 1;
            return e;
        }
    }
    s.residue_count = int64_t(read_bits(b, 6)) + 1;
    for (int64_t i = 0; i < s.residue_count; ++i) {
        Error e = residue_read(b, s.residues[i], s);
        if (e != Error::None) return e;
    }
    s.mapping_count = int64_t(read_bits(b, 6)) + 1;
    for (int64_t i = 0; i < s.mapping_count; ++i) {
        Error e = mapping_read(b, s.mappings[i], s, ident.channels);
        if (e != Error::None) return e;
    }
    s.mode_count = int64_t(read_bits(b, 6)) + 1;
    for (int64_t i = 0; i < s.mode_count; ++i) {
        Vorbis_Mode& m = s.modes[i];
        m.block_flag = uint8_t(read_bits(b, 1));
        if (read_bits(b, 16) != 0 || read_bits(b, 16) != 0) return Error::Bad_Header;
        uint32_t mapping = read_bits(b, 8);
        if (mapping >= s.mapping_count) return Error::Bad_Header;
        m.mapping = uint8_t(mapping);
    }
    if (!read_bits(b, 1)) return Error::Bad_Header;
    if (b.left < 0) return Error::Truncated;
    // Width of a mode number: one mode needs 0 bits, two need 1, five need 3.
    s.mode_bits = ilog(uint64_t(s.mode_count - 1));
    return Error::None;
}

// Type 1 floors have null maps of length 0. The books are destroyed before the array holding them,
// and the final zero-fill clears the counts and pointers that a second call would follow.
void setup_destroy(Vorbis_Setup& s, const base::Allocator& a) {
    for (int64_t i = 0; i < s.codebook_count; ++i) codebook_destroy(s.codebooks[i], a);
    base::mem_free_array(a, s.codebooks, size_t(s.codebook_count));
    for (int64_t i = 0; i < s.floor_count; ++i)
        for (int k = 0; k < 2; ++k)
            base::mem_free_array(a, s.floors[i].bark_map[k], size_t(s.floors[i].bark_map_len[k]));
    std::memset(static_cast<void*>(&s), 0, sizeof s);
}

} // namespace vorbis
