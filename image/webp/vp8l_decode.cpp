// Lossless (VP8L) decoding: header, image streams with transforms, colour cache, meta prefix
// codes, canonical prefix codes (8-bit first-level tables) and LZ77 backward references.
// Covered by image/webp/test/webp_test.cpp.
#include <cstring>

#include "base/arena.h"
#include "base/simd.h"
#include "flate/bits.h"
#include "flate/huffman.h"
#include "image/webp/vp8l.h"
#include "image/webp/webp.h"

namespace image {
namespace vp8l {
namespace {

using namespace base::simd;
using base::Decode_Error;

constexpr int64_t max_stream_pixels = int64_t(1) << 28;
// First-level width of the prefix code tables: most codes are 8 bits or shorter, and images
// with many prefix code groups keep their tables in the cache.
constexpr int root_bits = 8;
constexpr int green_code = 0, red_code = 1, blue_code = 2, alpha_code = 3, distance_code = 4;
// Green symbols: 256 literals, then 24 length prefixes, then colour cache indices.
constexpr int length_prefixes = 24;
constexpr int cache_symbols_start = 256 + length_prefixes;
// Distance codes up to this value name a place near the pixel through the distance map.
constexpr int64_t distance_map_size = 120;
// Colour cache hash: the multiplier of the format.
constexpr uint32_t cache_multiplier = 0x1E35A7BD;

// The bit reader of one image's payload and the first failure met in it (later ones do not
// overwrite it).
struct Reader {
    flate::Bit_Reader b;
    bool failed = false;
    Decode_Error error = Decode_Error::Bad_Data;
    bool past_alphabet = false; // a simple code named a symbol past its alphabet

    void fail(Decode_Error e) {
        if (!failed) failed = true, error = e;
    }
    bool overrun() const { return flate::overrun(b); }
};

inline uint32_t read_bits(Reader& r, int n) { return flate::read(r.b, uint32_t(n)); }

struct Group {
    const uint32_t* codes[5]; // green, red, blue, alpha, distance
    // The alpha of every literal when the alpha code has one symbol (as in opaque pictures),
    // else -1: its symbol then costs no table lookup in the chain from one pixel to the next.
    int32_t alpha;
};

// Next symbol of a code (every code is complete or has one symbol: every bit pattern is one).
inline uint32_t read_symbol(Reader& r, const uint32_t* code) {
    if (r.b.cnt < flate::max_code_bits) flate::refill(r.b);
    return flate::huff_decode(r.b, code, root_bits);
}

bool build(Reader& r, const uint32_t*& code, const uint8_t* lengths, int n, base::Arena& arena) {
    auto t = flate::huff_build(lengths, n, root_bits, arena);
    if (!t) {
        r.fail(t.error());
        return false;
    }
    code = *t;
    return true;
}

bool read_prefix_code(Reader& r, const uint32_t*& code, int alphabet, base::Arena& arena) {
    uint8_t* lengths = base::arena_array<uint8_t>(arena, size_t(alphabet));
    if (!lengths) {
        r.fail(Decode_Error::No_Memory);
        return false;
    }
    std::memset(lengths, 0, size_t(alphabet));
    if (read_bits(r, 1)) {
        int nsym = int(read_bits(r, 1)) + 1;
        int first_bits = read_bits(r, 1) ? 8 : 1;
        // A symbol past the alphabet (an 8-bit one in the 40 distance codes) breaks the stream.
        int s0 = int(read_bits(r, first_bits));
        int s1 = nsym == 2 ? int(read_bits(r, 8)) : 0;
        if (s0 >= alphabet || s1 >= alphabet) {
            r.past_alphabet = true;
            r.fail(Decode_Error::Bad_Data);
            return false;
        }
        lengths[s0] = 1;
        if (nsym == 2) lengths[s1] = 1;
        return build(r, code, lengths, alphabet, arena);
    }
    static const uint8_t order[19] = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                      7,  8,  9, 10, 11, 12, 13, 14, 15};
    uint8_t cl[19] = {};
    int n = int(read_bits(r, 4)) + 4;
    for (int i = 0; i < n; ++i) cl[order[i]] = uint8_t(read_bits(r, 3));
    const uint32_t* clc;
    if (!build(r, clc, cl, 19, arena)) return false;
    int64_t tokens = alphabet;
    if (read_bits(r, 1)) {
        int nbits = 2 + 2 * int(read_bits(r, 3));
        tokens = 2 + int64_t(read_bits(r, nbits));
        if (tokens > alphabet) return false;
    }
    int prev = 8, sym = 0;
    while (sym < alphabet) {
        if (tokens-- == 0) break;
        int v = int(read_symbol(r, clc));
        if (v < 16) {
            lengths[sym++] = uint8_t(v);
            if (v) prev = v;
            continue;
        }
        static const int extra[3] = {2, 3, 7}, offset[3] = {3, 3, 11};
        int rep = int(read_bits(r, extra[v - 16])) + offset[v - 16];
        if (sym + rep > alphabet) return false;
        uint8_t fillv = v == 16 ? uint8_t(prev) : 0;
        for (int i = 0; i < rep; ++i) lengths[sym++] = fillv;
        if (r.overrun()) return false;
    }
    return build(r, code, lengths, alphabet, arena);
}

constexpr int8_t distance_map[120][2] = {
    {0, 1},  {1, 0},  {1, 1},  {-1, 1}, {0, 2},  {2, 0},  {1, 2},  {-1, 2}, {2, 1},  {-2, 1},
    {2, 2},  {-2, 2}, {0, 3},  {3, 0},  {1, 3},  {-1, 3}, {3, 1},  {-3, 1}, {2, 3},  {-2, 3},
    {3, 2},  {-3, 2}, {0, 4},  {4, 0},  {1, 4},  {-1, 4}, {4, 1},  {-4, 1}, {3, 3},  {-3, 3},
    {2, 4},  {-2, 4}, {4, 2},  {-4, 2}, {0, 5},  {3, 4},  {-3, 4}, {4, 3},  {-4, 3}, {5, 0},
    {1, 5},  {-1, 5}, {5, 1},  {-5, 1}, {2, 5},  {-2, 5}, {5, 2},  {-5, 2}, {4, 4},  {-4, 4},
    {3, 5},  {-3, 5}, {5, 3},  {-5, 3}, {0, 6},  {6, 0},  {1, 6},  {-1, 6}, {6, 1},  {-6, 1},
    {2, 6},  {-2, 6}, {6, 2},  {-6, 2}, {4, 5},  {-4, 5}, {5, 4},  {-5, 4}, {3, 6},  {-3, 6},
    {6, 3},  {-6, 3}, {0, 7},  {7, 0},  {1, 7},  {-1, 7}, {5, 5},  {-5, 5}, {7, 1},  {-7, 1},
    {4, 6},  {-4, 6}, {6, 4},  {-6, 4}, {2, 7},  {-2, 7}, {7, 2},  {-7, 2}, {3, 7},  {-3, 7},
    {7, 3},  {-7, 3}, {5, 6},  {-5, 6}, {6, 5},  {-6, 5}, {8, 0},  {4, 7},  {-4, 7}, {7, 4},
    {-7, 4}, {8, 1},  {8, 2},  {6, 6},  {-6, 6}, {8, 3},  {5, 7},  {-5, 7}, {7, 5},  {-7, 5},
    {8, 4},  {6, 7},  {-6, 7}, {7, 6},  {-7, 6}, {8, 5},  {7, 7},  {-7, 7}, {8, 6},  {8, 7}};

using Words = base::Array<uint32_t>;

struct Decoder {
    Reader& r;
    const base::Allocator& alloc;
    base::Arena& arena; // prefix tables and small records, released by the caller
};

// n words from the decoder's allocator, length set; empty with the failure recorded when refused.
Words alloc_words(Decoder& d, int64_t n) {
    Words w{};
    w.alloc = d.alloc;
    if (!base::array_extend(w, n)) d.r.fail(Decode_Error::No_Memory);
    return w;
}

bool decode_stream(Decoder& d, int64_t width, int64_t height, bool is_main, Words& out);

bool decode_pixels(Decoder& d, uint32_t* px, int64_t w, int64_t h, int cache_bits,
                   const uint32_t* entropy, int64_t ew, int pbits, Group** groups,
                   int64_t ngroups) {
    Reader& r = d.r;
    // The bit reader is this function's own copy, written back before anything else reads it:
    // held in the reader record, every pixel stored would make the compiler reload it.
    flate::Bit_Reader b = r.b;
    auto symbol = [&b](const uint32_t* code) {
        if (b.cnt < flate::max_code_bits) flate::refill(b);
        return flate::huff_decode(b, code, root_bits);
    };
    // Prefix-coded value of lengths and distances.
    auto value = [&b](int p) -> int64_t {
        if (p < 4) return p + 1;
        const int extra = (p - 2) >> 1;
        const int64_t offset = int64_t(2 + (p & 1)) << extra;
        return offset + flate::read(b, uint32_t(extra)) + 1;
    };
    auto fail = [&](Decode_Error e) {
        r.b = b;
        r.fail(e);
        return false;
    };
    uint32_t cache[1 << 11];
    if (cache_bits) std::memset(cache, 0, sizeof(uint32_t) << cache_bits);
    const int cache_shift = 32 - cache_bits;
    const int64_t total = w * h;
    const int64_t tile_mask = entropy ? (int64_t(1) << pbits) - 1 : -1;
    int64_t pos = 0, x = 0, y = 0;
    const Group* g = nullptr;
    auto select = [&]() -> bool {
        int64_t gi = 0;
        if (entropy) gi = (entropy[(y >> pbits) * ew + (x >> pbits)] >> 8) & 0xFFFF;
        if (gi >= ngroups || !groups[gi]) return false;
        g = groups[gi];
        return true;
    };
    if (!select()) return fail(Decode_Error::Bad_Data);
    auto insert = [&](uint32_t argb) {
        if (cache_bits) cache[(cache_multiplier * argb) >> cache_shift] = argb;
    };
    while (pos < total) {
        if ((x & tile_mask) == 0 && !select()) return fail(Decode_Error::Bad_Data);
        // One refill holds green, red and blue (15 bits at most each).
        flate::refill(b);
        const uint32_t s = flate::huff_decode(b, g->codes[green_code], root_bits);
        if (s < 256) {
            const uint32_t red = flate::huff_decode(b, g->codes[red_code], root_bits);
            const uint32_t blue = flate::huff_decode(b, g->codes[blue_code], root_bits);
            const uint32_t alpha =
                g->alpha >= 0 ? uint32_t(g->alpha) : symbol(g->codes[alpha_code]);
            const uint32_t argb = alpha << 24 | red << 16 | s << 8 | blue;
            px[pos++] = argb;
            insert(argb);
            if (++x == w) {
                x = 0;
                ++y;
                if (flate::overrun(b)) break;
            }
        } else if (s < cache_symbols_start) {
            const int64_t length = value(int(s) - 256);
            const int ds = int(symbol(g->codes[distance_code]));
            const int64_t code = value(ds);
            int64_t dist;
            if (code > distance_map_size) {
                dist = code - distance_map_size;
            } else {
                dist = distance_map[code - 1][0] + int64_t(distance_map[code - 1][1]) * w;
                if (dist < 1) dist = 1;
            }
            if (dist > pos || length > total - pos)
                return fail(flate::overrun(b) ? Decode_Error::Truncated : Decode_Error::Bad_Data);
            // Copied four pixels at a time when the source lies at least four back (each group
            // then reads only pixels already in place), filled when it is the one before; the
            // colour cache takes the copied pixels in order afterwards.
            uint32_t* to = px + pos;
            const uint32_t* from = to - dist;
            int64_t i = 0;
            if (dist == 1) {
                const u32x4 v = u32x4{} + from[0];
                for (; i + 4 <= length; i += 4) store(to + i, v);
            } else if (dist >= 4) {
                for (; i + 4 <= length; i += 4) store(to + i, load<u32x4>(from + i));
            }
            for (; i < length; ++i) to[i] = from[i];
            if (cache_bits)
                for (i = 0; i < length; ++i) insert(to[i]);
            pos += length;
            x += length;
            while (x >= w) {
                x -= w;
                ++y;
            }
            if (flate::overrun(b)) break;
            if (pos < total && !select()) return fail(Decode_Error::Bad_Data);
        } else {
            const uint32_t idx = s - cache_symbols_start;
            if (!cache_bits || idx >= (1u << cache_bits)) return fail(Decode_Error::Bad_Data);
            uint32_t v = cache[idx];
            px[pos++] = v;
            insert(v);
            if (++x == w) {
                x = 0;
                ++y;
                if (flate::overrun(b)) break;
            }
        }
    }
    if (flate::overrun(b)) return fail(Decode_Error::Truncated);
    r.b = b;
    return true;
}

bool read_groups(Decoder& d, int64_t ngroups, const uint8_t* used, int cache_bits, Group** groups) {
    const int alphabet[5] = {cache_symbols_start + (cache_bits ? 1 << cache_bits : 0), 256, 256,
                             256, 40};
    for (int64_t i = 0; i < ngroups; ++i) {
        // Groups that no tile names are read and dropped, so their tables take no memory.
        base::Arena* where = &d.arena;
        base::Arena dropped;
        if (used && !used[i]) where = &dropped;
        Group* g = base::arena_array<Group>(*where, 1);
        if (!g) {
            d.r.fail(Decode_Error::No_Memory);
            return false;
        }
        for (int k = 0; k < 5; ++k) {
            if (!read_prefix_code(d.r, g->codes[k], alphabet[k], *where)) {
                d.r.fail(d.r.overrun() ? Decode_Error::Truncated : Decode_Error::Bad_Data);
                return false;
            }
        }
        if (d.r.overrun()) {
            d.r.fail(Decode_Error::Truncated);
            return false;
        }
        const uint32_t first = g->codes[alpha_code][0];
        g->alpha = (first & (flate::huff_link | 15)) == 0 ? int32_t(first >> 16) : -1;
        groups[i] = where == &d.arena ? g : nullptr;
    }
    return true;
}

bool decode_stream(Decoder& d, int64_t width, int64_t height, bool is_main, Words& out) {
    Reader& r = d.r;
    out = Words{};
    if (width < 1 || height < 1 || width * height > max_stream_pixels) {
        r.fail(width < 1 || height < 1 ? Decode_Error::Bad_Data : Decode_Error::Too_Large);
        return false;
    }
    Transform transforms[4];
    Words transform_data[4];
    int ntransforms = 0;
    bool seen[4] = {};
    int64_t xsize = width;
    auto free_transforms = [&] {
        for (int i = 0; i < ntransforms; ++i) base::array_free(transform_data[i]);
    };
    auto fail = [&](Decode_Error e) {
        r.fail(e);
        free_transforms();
        return false;
    };
    if (is_main) {
        while (read_bits(r, 1)) {
            if (ntransforms == 4) return fail(Decode_Error::Bad_Data);
            auto kind = Transform_Kind(read_bits(r, 2));
            if (seen[kind]) return fail(Decode_Error::Bad_Data);
            seen[kind] = true;
            Transform& t = transforms[ntransforms];
            Words& data = transform_data[ntransforms];
            t = Transform();
            t.kind = kind;
            t.width = xsize;
            if (kind == Predictor || kind == Color) {
                t.bits = int(read_bits(r, 3)) + 2;
                int64_t sw = (xsize + (int64_t(1) << t.bits) - 1) >> t.bits;
                int64_t sh = (height + (int64_t(1) << t.bits) - 1) >> t.bits;
                if (!decode_stream(d, sw, sh, false, data)) return fail(Decode_Error::Bad_Data);
            } else if (kind == Color_Indexing) {
                int count = int(read_bits(r, 8)) + 1;
                Words pal;
                if (!decode_stream(d, count, 1, false, pal)) return fail(Decode_Error::Bad_Data);
                // The table has a place for every index the packing can hold; those past the
                // colour count stay transparent black.
                int size = count <= 2 ? 2 : count <= 4 ? 4 : count <= 16 ? 16 : 256;
                data = alloc_words(d, size);
                if (!data.data) {
                    base::array_free(pal);
                    return fail(Decode_Error::No_Memory);
                }
                std::memset(data.data, 0, size_t(size) * 4);
                data[0] = pal[0];
                for (int i = 1; i < count; ++i) {
                    uint32_t a = data[i - 1], p = pal[i], v = 0;
                    for (int sh = 0; sh < 32; sh += 8)
                        v |= ((((a >> sh) & 0xFF) + ((p >> sh) & 0xFF)) & 0xFF) << sh;
                    data[i] = v;
                }
                base::array_free(pal);
                t.bits = count <= 2 ? 3 : count <= 4 ? 2 : count <= 16 ? 1 : 0;
                xsize = (xsize + (int64_t(1) << t.bits) - 1) >> t.bits;
            }
            t.data = data.data;
            t.data_len = data.len;
            ++ntransforms;
        }
    }
    int cache_bits = 0;
    if (read_bits(r, 1)) {
        cache_bits = int(read_bits(r, 4));
        if (cache_bits < 1 || cache_bits > 11) return fail(Decode_Error::Bad_Data);
    }
    Words entropy;
    int64_t ew = 0, eh = 0, ngroups = 1;
    int pbits = 0;
    uint8_t* used = nullptr;
    if (is_main && read_bits(r, 1)) {
        pbits = int(read_bits(r, 3)) + 2;
        ew = (xsize + (int64_t(1) << pbits) - 1) >> pbits;
        eh = (height + (int64_t(1) << pbits) - 1) >> pbits;
        if (!decode_stream(d, ew, eh, false, entropy)) return fail(Decode_Error::Bad_Data);
        int64_t maxg = 0;
        for (int64_t i = 0; i < ew * eh; ++i) {
            int64_t gi = (entropy[i] >> 8) & 0xFFFF;
            if (gi > maxg) maxg = gi;
        }
        ngroups = maxg + 1;
        used = base::arena_array<uint8_t>(d.arena, size_t(ngroups));
        if (!used) {
            base::array_free(entropy);
            return fail(Decode_Error::No_Memory);
        }
        std::memset(used, 0, size_t(ngroups));
        for (int64_t i = 0; i < ew * eh; ++i) used[(entropy[i] >> 8) & 0xFFFF] = 1;
    }
    Group** groups = base::arena_array<Group*>(d.arena, size_t(ngroups));
    if (!groups || !read_groups(d, ngroups, used, cache_bits, groups)) {
        base::array_free(entropy);
        return fail(groups ? Decode_Error::Bad_Data : Decode_Error::No_Memory);
    }
    Words px = alloc_words(d, width * height);
    if (!px.data) {
        base::array_free(entropy);
        return fail(Decode_Error::No_Memory);
    }
    bool ok = decode_pixels(d, px.data, xsize, height, cache_bits, entropy.data, ew, pbits, groups,
                            ngroups);
    base::array_free(entropy);
    if (ok) {
        for (int i = ntransforms - 1; i >= 0; --i) {
            if (!apply_transform(transforms[i], px.data, height, px.data)) {
                r.fail(Decode_Error::Bad_Data);
                ok = false;
                break;
            }
        }
    }
    free_transforms();
    if (!ok) {
        base::array_free(px);
        return false;
    }
    out = px;
    return true;
}

} // namespace

} // namespace vp8l

base::Result<Lossless_Image, base::Decode_Error>
vp8l::decode_lossless_noting(std::span<const uint8_t> payload, const base::Allocator& alloc,
                             bool* past_alphabet) {
    using base::Decode_Error;
    // The signature byte, then 14 bits of width - 1, 14 of height - 1, the alpha hint and a
    // 3-bit version that must be 0.
    constexpr int header_bytes = 5;
    if (payload.size() < header_bytes) return base::decode_fail(Decode_Error::Truncated);
    if (payload[0] != 0x2F || (payload[4] >> 5) != 0)
        return base::decode_fail(Decode_Error::Bad_Data);
    vp8l::Reader r;
    r.b = flate::bit_reader(payload.subspan(1));
    const int64_t w = int64_t(vp8l::read_bits(r, 14)) + 1;
    const int64_t h = int64_t(vp8l::read_bits(r, 14)) + 1;
    vp8l::read_bits(r, 1); // alpha hint, not used
    vp8l::read_bits(r, 3); // version, checked above
    base::Arena arena;
    vp8l::Decoder d{r, alloc, arena};
    Lossless_Image img;
    const bool decoded = vp8l::decode_stream(d, w, h, true, img.argb);
    if (past_alphabet) *past_alphabet = r.past_alphabet;
    if (!decoded) return base::decode_fail(r.error);
    img.width = w;
    img.height = h;
    return img;
}

base::Result<Lossless_Image, base::Decode_Error> decode_lossless(std::span<const uint8_t> payload,
                                                                 const base::Allocator& alloc) {
    return vp8l::decode_lossless_noting(payload, alloc, nullptr);
}

base::Result<base::Array<uint32_t>, base::Decode_Error>
decode_lossless_stream(std::span<const uint8_t> data, int64_t width, int64_t height,
                       const base::Allocator& alloc) {
    vp8l::Reader r;
    r.b = flate::bit_reader(data);
    base::Arena arena;
    vp8l::Decoder d{r, alloc, arena};
    vp8l::Words px;
    if (!vp8l::decode_stream(d, width, height, true, px)) return base::decode_fail(r.error);
    return px;
}

} // namespace image
