// Lossless (VP8L) decoding: header, image streams with transforms, colour cache, meta prefix
// codes, canonical prefix codes (8-bit first-level tables) and LZ77 backward references.
// Covered by image/webp/test/webp_test.cpp.
#include <cstring>

#include "base/arena.h"
#include "image/simd.h"
#include "image/webp/vp8l.h"
#include "image/webp/webp.h"

namespace image {
namespace vp8l {
namespace {

using namespace simd;

constexpr int64_t max_stream_pixels = int64_t(1) << 28;
constexpr int fast_bits = 8;

struct Prefix_Code {
    int32_t single = -1;
    uint16_t count[16] = {};
    uint16_t* symbols = nullptr;
    uint16_t* fast = nullptr; // (symbol << 4) | length, 0 for longer codes
};

struct Group {
    Prefix_Code codes[5]; // green, red, blue, alpha, distance
};

bool build_prefix_code(Prefix_Code& c, const uint8_t* lengths, int n, base::Arena& arena) {
    std::memset(c.count, 0, sizeof c.count);
    int nonzero = 0, last = -1;
    for (int i = 0; i < n; ++i)
        if (lengths[i]) {
            c.count[lengths[i]]++;
            nonzero++;
            last = i;
        }
    c.single = -1;
    if (nonzero == 0) return false;
    if (nonzero == 1) {
        c.single = last;
        return true;
    }
    int32_t left = 1;
    for (int l = 1; l <= 15; ++l) {
        left = (left << 1) - c.count[l];
        if (left < 0) return false;
    }
    if (left != 0) return false;
    c.symbols = base::arena_array<uint16_t>(arena, size_t(nonzero));
    uint16_t start[16];
    start[1] = 0;
    for (int l = 1; l < 15; ++l) start[l + 1] = uint16_t(start[l] + c.count[l]);
    for (int i = 0; i < n; ++i)
        if (lengths[i]) c.symbols[start[lengths[i]]++] = uint16_t(i);
    c.fast = base::arena_array<uint16_t>(arena, 1u << fast_bits);
    std::memset(c.fast, 0, sizeof(uint16_t) << fast_bits);
    uint32_t code = 0;
    int idx = 0;
    for (int l = 1; l <= fast_bits; ++l) {
        for (int k = 0; k < c.count[l]; ++k, ++idx, ++code) {
            uint32_t rev = 0;
            for (int i = 0; i < l; ++i) rev |= ((code >> i) & 1) << (l - 1 - i);
            for (uint32_t j = rev; j < (1u << fast_bits); j += 1u << l)
                c.fast[j] = uint16_t((c.symbols[idx] << 4) | l);
        }
        code <<= 1;
    }
    return true;
}

inline void consume(Bit_Reader& b, int n) {
    b.buf >>= n;
    b.cnt -= n;
    b.consumed += n;
}

inline int read_symbol(Bit_Reader& b, const Prefix_Code& c) {
    if (c.single >= 0) return c.single;
    if (b.cnt < 32) refill(b);
    uint16_t e = c.fast[b.buf & ((1u << fast_bits) - 1)];
    if (e) {
        consume(b, e & 15);
        return e >> 4;
    }
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= 15; ++l) {
        code |= int(b.buf & 1);
        consume(b, 1);
        int n = c.count[l];
        if (code - n < first) return c.symbols[index + (code - first)];
        index += n;
        first = (first + n) << 1;
        code <<= 1;
    }
    return -1;
}

bool read_prefix_code(Bit_Reader& b, Prefix_Code& c, int alphabet, base::Arena& arena) {
    uint8_t* lengths = base::arena_array<uint8_t>(arena, size_t(alphabet));
    std::memset(lengths, 0, size_t(alphabet));
    if (read_bits(b, 1)) {
        int nsym = int(read_bits(b, 1)) + 1;
        int first_bits = read_bits(b, 1) ? 8 : 1;
        int s0 = int(read_bits(b, first_bits));
        if (s0 >= alphabet) return false;
        lengths[s0] = 1;
        if (nsym == 2) {
            int s1 = int(read_bits(b, 8));
            if (s1 >= alphabet) return false;
            lengths[s1] = 1;
        }
        return build_prefix_code(c, lengths, alphabet, arena);
    }
    static const uint8_t order[19] = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                      7,  8,  9, 10, 11, 12, 13, 14, 15};
    uint8_t cl[19] = {};
    int n = int(read_bits(b, 4)) + 4;
    for (int i = 0; i < n; ++i) cl[order[i]] = uint8_t(read_bits(b, 3));
    Prefix_Code clc;
    if (!build_prefix_code(clc, cl, 19, arena)) return false;
    int64_t tokens = alphabet;
    if (read_bits(b, 1)) {
        int nbits = 2 + 2 * int(read_bits(b, 3));
        tokens = 2 + int64_t(read_bits(b, nbits));
        if (tokens > alphabet) return false;
    }
    int prev = 8, sym = 0;
    while (sym < alphabet) {
        if (tokens-- == 0) break;
        int v = read_symbol(b, clc);
        if (v < 0) return false;
        if (v < 16) {
            lengths[sym++] = uint8_t(v);
            if (v) prev = v;
            continue;
        }
        static const int extra[3] = {2, 3, 7}, offset[3] = {3, 3, 11};
        int rep = int(read_bits(b, extra[v - 16])) + offset[v - 16];
        if (sym + rep > alphabet) return false;
        uint8_t fillv = v == 16 ? uint8_t(prev) : 0;
        for (int i = 0; i < rep; ++i) lengths[sym++] = fillv;
        if (b.overrun()) return false;
    }
    return build_prefix_code(c, lengths, alphabet, arena);
}

// Prefix-coded value of lengths and distances.
inline int64_t prefix_value(Bit_Reader& b, int p) {
    if (p < 4) return p + 1;
    int extra = (p - 2) >> 1;
    int64_t offset = int64_t(2 + (p & 1)) << extra;
    return offset + read_bits(b, extra) + 1;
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

struct Decoder {
    Bit_Reader& b;
    const Allocator& alloc;
    base::Arena& arena; // prefix tables and small records, released by the caller
};

uint32_t* alloc_words(const Allocator& a, int64_t n) {
    return static_cast<uint32_t*>(flate::alloc_bytes(a, size_t(n) * 4));
}

bool decode_stream(Decoder& d, int64_t width, int64_t height, bool is_main, uint32_t*& out);

bool decode_pixels(Decoder& d, uint32_t* px, int64_t w, int64_t h, int cache_bits,
                   const uint32_t* entropy, int64_t ew, int pbits, Group** groups,
                   int64_t ngroups) {
    Bit_Reader& b = d.b;
    uint32_t cache[2048];
    if (cache_bits) std::memset(cache, 0, sizeof(uint32_t) << cache_bits);
    const int cache_shift = 32 - cache_bits;
    const int64_t total = w * h;
    const int64_t tile_mask = entropy ? (int64_t(1) << pbits) - 1 : -1;
    int64_t pos = 0, x = 0, y = 0;
    const Group* g = nullptr;
    auto select = [&]() -> bool {
        int64_t gi = 0;
        if (entropy) gi = (entropy[(y >> pbits) * ew + (x >> pbits)] >> 8) & 0xFFFF;
        if (gi >= ngroups || !groups[gi]) {
            b.fail(Failure::Group_Index);
            return false;
        }
        g = groups[gi];
        return true;
    };
    if (!select()) return false;
    auto insert = [&](uint32_t argb) {
        if (cache_bits) cache[(0x1E35A7BDu * argb) >> cache_shift] = argb;
    };
    while (pos < total) {
        if ((x & tile_mask) == 0 && !select()) return false;
        int s = read_symbol(b, g->codes[0]);
        if (s < 0) {
            b.fail(Failure::Symbol);
            return false;
        }
        if (s < 256) {
            int r = read_symbol(b, g->codes[1]);
            int bl = read_symbol(b, g->codes[2]);
            int a = read_symbol(b, g->codes[3]);
            if ((r | bl | a) < 0) {
                b.fail(Failure::Symbol);
                return false;
            }
            uint32_t argb = uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(s) << 8 | uint32_t(bl);
            px[pos++] = argb;
            insert(argb);
            if (++x == w) {
                x = 0;
                ++y;
                if (b.overrun()) break;
            }
        } else if (s < 280) {
            int64_t length = prefix_value(b, s - 256);
            int ds = read_symbol(b, g->codes[4]);
            if (ds < 0) {
                b.fail(Failure::Symbol);
                return false;
            }
            int64_t code = prefix_value(b, ds);
            int64_t dist;
            if (code > 120) {
                dist = code - 120;
            } else {
                dist = distance_map[code - 1][0] + int64_t(distance_map[code - 1][1]) * w;
                if (dist < 1) dist = 1;
            }
            if (dist > pos || length > total - pos) {
                b.fail(Failure::Backward_Ref);
                return false;
            }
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
            if (b.overrun()) break;
            if (pos < total && !select()) return false;
        } else {
            int idx = s - 280;
            if (!cache_bits || idx >= (1 << cache_bits)) {
                b.fail(Failure::Cache_Index);
                return false;
            }
            uint32_t v = cache[idx];
            px[pos++] = v;
            insert(v);
            if (++x == w) {
                x = 0;
                ++y;
                if (b.overrun()) break;
            }
        }
    }
    if (b.overrun()) {
        b.fail(Failure::Truncated);
        return false;
    }
    return true;
}

bool read_groups(Decoder& d, int64_t ngroups, const uint8_t* used, int cache_bits, Group** groups) {
    const int alphabet[5] = {256 + 24 + (cache_bits ? 1 << cache_bits : 0), 256, 256, 256, 40};
    for (int64_t i = 0; i < ngroups; ++i) {
        // Groups that no tile names are read and dropped, so their tables take no memory.
        base::Arena* where = &d.arena;
        base::Arena dropped;
        if (used && !used[i]) where = &dropped;
        Group* g = base::arena_array<Group>(*where, 1);
        new (g) Group();
        for (int k = 0; k < 5; ++k) {
            if (!read_prefix_code(d.b, g->codes[k], alphabet[k], *where)) {
                d.b.fail(d.b.overrun() ? Failure::Truncated : Failure::Prefix_Code);
                return false;
            }
        }
        if (d.b.overrun()) {
            d.b.fail(Failure::Truncated);
            return false;
        }
        groups[i] = where == &d.arena ? g : nullptr;
    }
    return true;
}

bool decode_stream(Decoder& d, int64_t width, int64_t height, bool is_main, uint32_t*& out) {
    Bit_Reader& b = d.b;
    out = nullptr;
    if (width < 1 || height < 1 || width * height > max_stream_pixels) {
        b.fail(Failure::Size);
        return false;
    }
    Transform transforms[4];
    int ntransforms = 0;
    bool seen[4] = {};
    int64_t xsize = width;
    auto free_transforms = [&] {
        for (int i = 0; i < ntransforms; ++i)
            flate::free_bytes(d.alloc, transforms[i].data, size_t(transforms[i].data_len) * 4);
    };
    auto fail = [&](Failure f) {
        b.fail(f);
        free_transforms();
        return false;
    };
    if (is_main) {
        while (read_bits(b, 1)) {
            if (ntransforms == 4) return fail(Failure::Transform);
            auto kind = Transform_Kind(read_bits(b, 2));
            if (seen[kind]) return fail(Failure::Transform);
            seen[kind] = true;
            Transform& t = transforms[ntransforms];
            t = Transform();
            t.kind = kind;
            t.width = xsize;
            if (kind == Predictor || kind == Color) {
                t.bits = int(read_bits(b, 3)) + 2;
                int64_t sw = (xsize + (int64_t(1) << t.bits) - 1) >> t.bits;
                int64_t sh = (height + (int64_t(1) << t.bits) - 1) >> t.bits;
                if (!decode_stream(d, sw, sh, false, t.data)) return fail(Failure::Transform);
                t.data_len = sw * sh;
            } else if (kind == Color_Indexing) {
                int count = int(read_bits(b, 8)) + 1;
                uint32_t* pal = nullptr;
                if (!decode_stream(d, count, 1, false, pal)) return fail(Failure::Transform);
                int size = count <= 2 ? 2 : count <= 4 ? 4 : count <= 16 ? 16 : 256;
                t.data = alloc_words(d.alloc, size);
                if (!t.data) {
                    flate::free_bytes(d.alloc, pal, size_t(count) * 4);
                    return fail(Failure::Memory);
                }
                std::memset(t.data, 0, size_t(size) * 4);
                t.data_len = size;
                t.data[0] = pal[0];
                for (int i = 1; i < count; ++i) {
                    uint32_t a = t.data[i - 1], p = pal[i], v = 0;
                    for (int sh = 0; sh < 32; sh += 8)
                        v |= ((((a >> sh) & 0xFF) + ((p >> sh) & 0xFF)) & 0xFF) << sh;
                    t.data[i] = v;
                }
                flate::free_bytes(d.alloc, pal, size_t(count) * 4);
                t.bits = count <= 2 ? 3 : count <= 4 ? 2 : count <= 16 ? 1 : 0;
                xsize = (xsize + (int64_t(1) << t.bits) - 1) >> t.bits;
            }
            ++ntransforms;
        }
    }
    int cache_bits = 0;
    if (read_bits(b, 1)) {
        cache_bits = int(read_bits(b, 4));
        if (cache_bits < 1 || cache_bits > 11) return fail(Failure::Cache_Bits);
    }
    uint32_t* entropy = nullptr;
    int64_t ew = 0, eh = 0, ngroups = 1;
    int pbits = 0;
    uint8_t* used = nullptr;
    if (is_main && read_bits(b, 1)) {
        pbits = int(read_bits(b, 3)) + 2;
        ew = (xsize + (int64_t(1) << pbits) - 1) >> pbits;
        eh = (height + (int64_t(1) << pbits) - 1) >> pbits;
        if (!decode_stream(d, ew, eh, false, entropy)) return fail(Failure::Group_Index);
        int64_t maxg = 0;
        for (int64_t i = 0; i < ew * eh; ++i) {
            int64_t gi = (entropy[i] >> 8) & 0xFFFF;
            if (gi > maxg) maxg = gi;
        }
        ngroups = maxg + 1;
        used = base::arena_array<uint8_t>(d.arena, size_t(ngroups));
        std::memset(used, 0, size_t(ngroups));
        for (int64_t i = 0; i < ew * eh; ++i) used[(entropy[i] >> 8) & 0xFFFF] = 1;
    }
    auto free_entropy = [&] { flate::free_bytes(d.alloc, entropy, size_t(ew * eh) * 4); };
    Group** groups = base::arena_array<Group*>(d.arena, size_t(ngroups));
    if (!read_groups(d, ngroups, used, cache_bits, groups)) {
        free_entropy();
        return fail(Failure::Prefix_Code);
    }
    uint32_t* px = alloc_words(d.alloc, width * height);
    if (!px) {
        free_entropy();
        return fail(Failure::Memory);
    }
    bool ok = decode_pixels(d, px, xsize, height, cache_bits, entropy, ew, pbits, groups, ngroups);
    free_entropy();
    if (ok) {
        for (int i = ntransforms - 1; i >= 0; --i) {
            if (!apply_transform(transforms[i], px, height, px)) {
                b.fail(Failure::Predictor_Mode);
                ok = false;
                break;
            }
        }
    }
    free_transforms();
    if (!ok) {
        flate::free_bytes(d.alloc, px, size_t(width * height) * 4);
        return false;
    }
    out = px;
    return true;
}

} // namespace
} // namespace vp8l

int decode_lossless(std::span<const uint8_t> payload, const Allocator& alloc, uint32_t*& pixels,
                    int64_t& width, int64_t& height) {
    pixels = nullptr;
    width = height = 0;
    if (payload.size() <= 4 || payload[0] != 0x2F) return 1;
    if ((payload[4] >> 5) != 0) return 1;
    vp8l::Bit_Reader b;
    b.data = payload.data() + 1;
    b.len = int64_t(payload.size()) - 1;
    int64_t w = int64_t(vp8l::read_bits(b, 14)) + 1;
    int64_t h = int64_t(vp8l::read_bits(b, 14)) + 1;
    vp8l::read_bits(b, 1); // alpha hint, not used
    vp8l::read_bits(b, 3); // version, checked above
    base::Arena arena;
    vp8l::Decoder d{b, alloc, arena};
    uint32_t* px = nullptr;
    if (!vp8l::decode_stream(d, w, h, true, px)) return 2;
    pixels = px;
    width = w;
    height = h;
    return 0;
}

bool decode_lossless_stream(std::span<const uint8_t> data, int64_t width, int64_t height,
                            const Allocator& alloc, uint32_t*& pixels) {
    vp8l::Bit_Reader b;
    b.data = data.data();
    b.len = int64_t(data.size());
    base::Arena arena;
    vp8l::Decoder d{b, alloc, arena};
    return vp8l::decode_stream(d, width, height, true, pixels);
}

} // namespace image
