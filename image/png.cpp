// PNG decoder: chunk walk with CRC checks of the chunks used, bounded inflate of the joined IDAT
// data, row unfiltering, Adam7, sample unpacking to an 8-bit picture, then widening to RGBA.
// Covered by image/test/png_test.cpp.
#include <cstring>

#include "base/arena.h"
#include "base/bytes.h"
#include "image/core/work.h"
#include "image/decoders.h"

namespace image {
namespace {

using base::Decode_Error;
using base::load_be16;
using base::load_be32;

// Deflate expands at most 1032 times (a 258-byte match in two bits).
constexpr int64_t deflate_max_expansion = 1032;

struct Png_Header {
    int64_t width = 0, height = 0;
    int depth = 0, color = 0, interlace = 0;
    int file_channels = 0;
};

constexpr int adam7_x0[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int adam7_y0[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int adam7_dx[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr int adam7_dy[7] = {8, 8, 8, 4, 4, 2, 2};

int64_t row_bytes(int64_t w, const Png_Header& h) {
    return (w * h.file_channels * h.depth + 7) / 8;
}

int64_t pass_size(int64_t w, int64_t h, const Png_Header& hd) {
    if (w < 1 || h < 1) return 0;
    return h * (row_bytes(w, hd) + 1);
}

void pass_dims(const Png_Header& h, int pass, int64_t& w, int64_t& ht) {
    if (h.interlace == 0) {
        w = h.width;
        ht = h.height;
        return;
    }
    w = h.width > adam7_x0[pass] ? (h.width - adam7_x0[pass] + adam7_dx[pass] - 1) / adam7_dx[pass]
                                 : 0;
    ht = h.height > adam7_y0[pass]
             ? (h.height - adam7_y0[pass] + adam7_dy[pass] - 1) / adam7_dy[pass]
             : 0;
}

bool valid_depth(int color, int depth) {
    switch (color) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

inline uint8_t paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = p > a ? p - a : a - p;
    int pb = p > b ? p - b : b - p;
    int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return uint8_t(a);
    if (pb <= pc) return uint8_t(b);
    return uint8_t(c);
}

bool unfilter(int filter, uint8_t* row, const uint8_t* prev, int64_t n, int bpp) {
    switch (filter) {
    case 0: return true;
    case 1:
        for (int64_t i = bpp; i < n; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (int64_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] + prev[i]);
        return true;
    case 3:
        for (int64_t i = 0; i < bpp && i < n; ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
        for (int64_t i = bpp; i < n; ++i)
            row[i] = uint8_t(row[i] + ((row[i - bpp] + prev[i]) >> 1));
        return true;
    case 4:
        for (int64_t i = 0; i < bpp && i < n; ++i) row[i] = uint8_t(row[i] + prev[i]);
        for (int64_t i = bpp; i < n; ++i)
            row[i] = uint8_t(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
        return true;
    default: return false;
    }
}

struct Png_Extras {
    const uint8_t* palette = nullptr; // RGB triples
    int palette_count = 0;
    const uint8_t* alpha = nullptr; // tRNS for palette pictures
    int alpha_count = 0;
    bool has_key = false;
    uint16_t key[3] = {};
};

// The 8-bit picture of the file; with rgba given, RGBA pixels from that allocator instead (the
// decoding entry's result, without widening afterwards). Three stages, each bounding the next
// before it takes memory. The chunk walk checks the CRC of the chunks it uses, refuses a size
// the picture limits refuse straight from IHDR, and from the header's size knows the exact
// length of the filtered rows (raw), so IDAT data beyond raw's worth is corrupt and data too
// short to fill it is refused before the rows' buffer is taken. The IDAT chunks are joined
// only when there is more than one, and inflated to exactly raw bytes in the thread's working
// memory. The rows are then unfiltered in place, pass by pass for an interlaced file, each
// against the row above (a zero row first), and converted: plain 8-bit rows copied or widened
// by the fast loops, every other depth and colour type through one per-pixel loop (palette
// index checked against the palette, tRNS key or alpha applied, 16 bits cut to the high byte,
// low depths scaled up).
Picture_Result png_read(std::span<const uint8_t> data, const base::Allocator* rgba) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const uint8_t* d = data.data();
    const int64_t n = int64_t(data.size());
    auto fail = [](Decode_Error e) { return Picture_Result(base::decode_fail(e)); };
    if (n < 8 || std::memcmp(d, sig, 8) != 0) return fail(Decode_Error::Bad_Data);
    if (n < 33) return fail(Decode_Error::Truncated);
    work_begin();

    Png_Header h;
    Png_Extras ex;
    bool seen_header = false, seen_palette = false;
    int64_t raw = 0, byte_limit = 0, idat_total = 0;
    base::Arena& arena = base::scratch();
    // IDAT chunk views, gathered first and joined once.
    struct Span {
        int64_t at, len;
    };
    Span* idats = nullptr;
    int64_t idat_count = 0, idat_cap = 0;

    int64_t at = 8;
    bool seen_end = false;
    while (n - at >= 12) {
        int64_t len = load_be32(d + at);
        if (len > n - at - 12) return fail(Decode_Error::Truncated);
        const uint8_t* type = d + at + 4;
        const uint8_t* body = d + at + 8;
        uint32_t stored_crc = load_be32(body + len);
        auto is = [&](const char* t) { return std::memcmp(type, t, 4) == 0; };
        bool used = is("IHDR") || is("PLTE") || is("tRNS") || is("IDAT");
        if (used && crc32(0, {type, size_t(len + 4)}) != stored_crc)
            return fail(Decode_Error::Bad_Data);
        if (is("IHDR")) {
            if (seen_header || len != 13) return fail(Decode_Error::Bad_Data);
            h.width = load_be32(body);
            h.height = load_be32(body + 4);
            h.depth = body[8];
            h.color = body[9];
            h.interlace = body[12];
            if (body[10] != 0 || body[11] != 0 || h.interlace > 1)
                return fail(Decode_Error::Bad_Data);
            // Refused here, before anything the size scales is allocated or inflated.
            if (!picture_size_ok(h.width, h.height))
                return fail(picture_size_error(h.width, h.height));
            if (!valid_depth(h.color, h.depth)) return fail(Decode_Error::Bad_Data);
            static const int chans[7] = {1, 0, 3, 1, 2, 0, 4};
            h.file_channels = chans[h.color];
            raw = 0;
            for (int p = 0; p < (h.interlace ? 7 : 1); ++p) {
                int64_t w, ht;
                pass_dims(h, p, w, ht);
                raw += pass_size(w, ht, h);
            }
            byte_limit = raw * 9 / 8 + 1024;
            seen_header = true;
        } else if (is("PLTE")) {
            if (!seen_header || len == 0 || len % 3 != 0 || len > 768 || h.color == 0 ||
                h.color == 4)
                return fail(Decode_Error::Bad_Data);
            ex.palette = body;
            ex.palette_count = int(len / 3);
            seen_palette = true;
        } else if (is("tRNS")) {
            if (!seen_header) return fail(Decode_Error::Bad_Data);
            if (h.color == 0) {
                if (len != 2) return fail(Decode_Error::Bad_Data);
                ex.has_key = true;
                ex.key[0] = load_be16(body);
            } else if (h.color == 2) {
                if (len != 6) return fail(Decode_Error::Bad_Data);
                ex.has_key = true;
                for (int k = 0; k < 3; ++k) ex.key[k] = load_be16(body + 2 * k);
            } else if (h.color == 3) {
                ex.alpha = body;
                ex.alpha_count = int(len < 256 ? len : 256);
            }
        } else if (is("IDAT")) {
            if (!seen_header || idat_total + len > byte_limit) return fail(Decode_Error::Bad_Data);
            if (idat_count == idat_cap) {
                int64_t cap = idat_cap ? idat_cap * 2 : 16;
                Span* grown = base::arena_array<Span>(arena, size_t(cap));
                if (!grown) return fail(Decode_Error::No_Memory);
                if (idat_count) std::memcpy(grown, idats, sizeof(Span) * size_t(idat_count));
                idats = grown;
                idat_cap = cap;
            }
            idats[idat_count++] = Span{at + 8, len};
            idat_total += len;
        } else if (is("IEND")) {
            seen_end = true;
            break;
        }
        at += 12 + len;
    }
    if (!seen_header || idat_total == 0)
        return fail(seen_end ? Decode_Error::Bad_Data : Decode_Error::Truncated);
    if (h.color == 3 && !seen_palette) return fail(Decode_Error::Bad_Data);
    // Data too short to fill the announced rows is refused before their buffer is taken.
    if (raw > (idat_total + 8) * deflate_max_expansion) return fail(Decode_Error::Truncated);

    std::span<const uint8_t> z;
    if (idat_count == 1) {
        z = {d + idats[0].at, size_t(idats[0].len)};
    } else {
        uint8_t* joined = base::arena_array<uint8_t>(arena, size_t(idat_total));
        if (!joined) return fail(Decode_Error::No_Memory);
        int64_t o = 0;
        for (int64_t i = 0; i < idat_count; ++i) {
            std::memcpy(joined + o, d + idats[i].at, size_t(idats[i].len));
            o += idats[i].len;
        }
        z = {joined, size_t(idat_total)};
    }
    // The rows, as large as the picture, go to the thread's kept working memory.
    Bytes_Result inflated = inflate_bounded(z, raw, work_allocator());
    if (!inflated) {
        // More data than the rows need is corrupt data, not a picture too large.
        const Decode_Error e = inflated.error();
        return fail(e == Decode_Error::Too_Large ? Decode_Error::Bad_Data : e);
    }
    if (inflated->len != raw) return fail(Decode_Error::Truncated);

    int channels;
    switch (h.color) {
    case 0: channels = ex.has_key ? 2 : 1; break;
    case 2: channels = ex.has_key ? 4 : 3; break;
    case 3: channels = ex.alpha ? 4 : 3; break;
    case 4: channels = 2; break;
    default: channels = 4; break;
    }
    // With an allocator the picture is RGBA from it (the decoder's result); else the 8-bit
    // picture of `channels` channels in the scratch arena.
    const int out_ch = rgba ? 4 : channels;
    const int64_t pic_size = h.width * h.height * out_ch;
    uint8_t* pic = rgba ? static_cast<uint8_t*>(base::mem_alloc(*rgba, size_t(pic_size)))
                        : base::arena_array<uint8_t>(arena, size_t(pic_size));
    const int64_t max_row = row_bytes(h.width, h);
    uint8_t* zero_row = base::arena_array<uint8_t>(arena, size_t(max_row + 1));
    auto fail_after = [&](Decode_Error e) {
        if (rgba) base::mem_free(*rgba, pic, size_t(pic_size));
        return fail(e);
    };
    if (!pic || !zero_row) return fail_after(Decode_Error::No_Memory);
    std::memset(zero_row, 0, size_t(max_row + 1));
    const int bits = h.file_channels * h.depth;
    const int bpp = bits / 8 > 0 ? bits / 8 : 1;
    const int depth = h.depth;
    const int scale = depth < 8 ? 255 / ((1 << depth) - 1) : 1;
    const bool plain8 = depth == 8 && h.color != 3 && !ex.has_key;

    const uint8_t* src = inflated->data;
    for (int pass = 0; pass < (h.interlace ? 7 : 1); ++pass) {
        int64_t pw, ph;
        pass_dims(h, pass, pw, ph);
        if (pw < 1 || ph < 1) continue;
        const int64_t rb = row_bytes(pw, h);
        const uint8_t* prev = zero_row;
        const int x0 = h.interlace ? adam7_x0[pass] : 0, y0 = h.interlace ? adam7_y0[pass] : 0;
        const int dx = h.interlace ? adam7_dx[pass] : 1, dy = h.interlace ? adam7_dy[pass] : 1;
        for (int64_t y = 0; y < ph; ++y) {
            int filter = src[0];
            // Unfiltered in place inside the inflated buffer; the row above stays available.
            uint8_t* row = const_cast<uint8_t*>(src + 1);
            if (!unfilter(filter, row, prev, rb, bpp)) return fail_after(Decode_Error::Bad_Data);
            prev = row;
            src += rb + 1;
            uint8_t* dst_row = pic + ((y0 + y * dy) * h.width) * out_ch;
            if (plain8 && dx == 1) {
                if (h.file_channels == out_ch) {
                    std::memcpy(dst_row, row, size_t(pw * out_ch));
                } else if (h.file_channels == 3) {
                    for (int64_t x = 0; x < pw; ++x)
                        dst_row[4 * x] = row[3 * x], dst_row[4 * x + 1] = row[3 * x + 1],
                                    dst_row[4 * x + 2] = row[3 * x + 2], dst_row[4 * x + 3] = 255;
                } else if (h.file_channels == 1) {
                    for (int64_t x = 0; x < pw; ++x)
                        dst_row[4 * x] = dst_row[4 * x + 1] = dst_row[4 * x + 2] = row[x],
                                    dst_row[4 * x + 3] = 255;
                } else {
                    for (int64_t x = 0; x < pw; ++x)
                        dst_row[4 * x] = dst_row[4 * x + 1] = dst_row[4 * x + 2] = row[2 * x],
                                    dst_row[4 * x + 3] = row[2 * x + 1];
                }
                continue;
            }
            for (int64_t x = 0; x < pw; ++x) {
                uint8_t* px = dst_row + (x0 + x * dx) * out_ch;
                uint16_t s[4];
                for (int c = 0; c < h.file_channels; ++c) {
                    int64_t i = x * h.file_channels + c;
                    if (depth == 8) s[c] = row[i];
                    else if (depth == 16) s[c] = load_be16(row + 2 * i);
                    else
                        s[c] = uint16_t((row[(i * depth) >> 3] >> (8 - depth - ((i * depth) & 7))) &
                                        ((1 << depth) - 1));
                }
                auto conv = [&](uint16_t v) -> uint8_t {
                    return depth == 8    ? uint8_t(v)
                           : depth == 16 ? uint8_t(v >> 8)
                                         : uint8_t(v * scale);
                };
                uint8_t r, g, b, a = 255;
                switch (h.color) {
                case 0:
                    r = g = b = conv(s[0]);
                    if (ex.has_key && s[0] == ex.key[0]) a = 0;
                    break;
                case 2:
                    r = conv(s[0]), g = conv(s[1]), b = conv(s[2]);
                    if (ex.has_key && s[0] == ex.key[0] && s[1] == ex.key[1] && s[2] == ex.key[2])
                        a = 0;
                    break;
                case 3: {
                    int idx = s[0];
                    if (idx >= ex.palette_count) return fail_after(Decode_Error::Bad_Data);
                    r = ex.palette[3 * idx], g = ex.palette[3 * idx + 1],
                    b = ex.palette[3 * idx + 2];
                    if (ex.alpha && idx < ex.alpha_count) a = ex.alpha[idx];
                    break;
                }
                case 4:
                    r = g = b = conv(s[0]);
                    a = conv(s[1]);
                    break;
                default: r = conv(s[0]), g = conv(s[1]), b = conv(s[2]), a = conv(s[3]);
                }
                switch (out_ch) {
                case 1: px[0] = g; break;
                case 2: px[0] = g, px[1] = a; break;
                case 3: px[0] = r, px[1] = g, px[2] = b; break;
                default: px[0] = r, px[1] = g, px[2] = b, px[3] = a;
                }
            }
        }
    }
    return Picture{pic, h.width, h.height, out_ch};
}

} // namespace

Picture_Result png_decode(std::span<const uint8_t> data) { return png_read(data, nullptr); }

Image_Result png_decode_direct(std::span<const uint8_t> data, const base::Allocator& alloc) {
    Picture_Result p = png_read(data, &alloc);
    if (!p) return base::decode_fail(p.error());
    // The pixels came from alloc at exactly this size: the array takes them over.
    base::Array<uint8_t> px{};
    px.data = p->data;
    px.len = px.cap = 4 * p->width * p->height;
    px.alloc = alloc;
    return Decoded_Image{px, p->width, p->height};
}

Image_Result png_decode_rgba(const Picture& pic, const base::Allocator& alloc) {
    int64_t n = pic.width * pic.height;
    auto px = picture_alloc(pic.width, pic.height, alloc);
    if (!px) return base::decode_fail(px.error());
    const uint8_t* s = pic.data;
    uint8_t* d = px->data;
    switch (pic.channels) {
    case 1:
        for (int64_t i = 0; i < n; ++i, d += 4) d[0] = d[1] = d[2] = s[i], d[3] = 255;
        break;
    case 2:
        for (int64_t i = 0; i < n; ++i, d += 4, s += 2) d[0] = d[1] = d[2] = s[0], d[3] = s[1];
        break;
    case 3:
        for (int64_t i = 0; i < n; ++i, d += 4, s += 3)
            d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        break;
    default: std::memcpy(d, s, size_t(4 * n));
    }
    return Decoded_Image{*px, pic.width, pic.height};
}

} // namespace image
