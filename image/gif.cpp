// GIF decoder: the first image of the file on a transparent canvas (extensions skipped, the
// transparent index of the last graphic control extension kept), LZW with 12-bit codes,
// interlaced rows. Covered by image/test/gif_test.cpp.
#include <cstring>

#include "base/bytes.h"
#include "flate/bits.h"
#include "image/core/work.h"
#include "image/decoders.h"

namespace image {
namespace {

using base::Decode_Error;
using base::load_le16;

// LZW codes are at most 12 bits: 4,096 table entries.
constexpr int max_codes = 4096;
constexpr int max_code_bits = 12;

// LZW decoding into idx (n bytes); stops at the end code, the end of the data, a bad code or
// when the buffer is full. Indices never produced stay 0.
void lzw_decode(const uint8_t* data, int64_t len, int min_size, uint8_t* idx, int64_t n) {
    uint16_t prefix[max_codes];
    uint8_t suffix[max_codes];
    uint8_t first[max_codes];
    uint16_t length[max_codes];
    uint8_t stack[max_codes + 1];
    const int clear = 1 << min_size, end = clear + 1;
    for (int i = 0; i < clear; ++i) {
        prefix[i] = 0xFFFF;
        suffix[i] = uint8_t(i);
        first[i] = uint8_t(i);
        length[i] = 1;
    }
    int width = min_size + 1, next = clear + 2, prev = -1;
    flate::Bit_Reader b = flate::bit_reader({data, size_t(len)});
    int64_t o = 0;
    while (o < n) {
        // A code cut by the end of the data is not read.
        if (flate::consumed_bits(b) + width > 8 * len) return;
        int code = int(flate::read(b, uint32_t(width)));
        if (code == clear) {
            width = min_size + 1;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (code == end) return;
        int out_code;
        uint8_t first_byte;
        if (code < next && (code < clear || code > end)) {
            out_code = code;
            first_byte = first[code];
        } else if (code == next && prev >= 0) {
            out_code = -1; // previous string plus its first byte
            first_byte = first[prev];
        } else {
            return;
        }
        // Emit.
        if (out_code >= 0) {
            int l = length[out_code];
            int64_t k = l;
            if (k > n - o) k = n - o;
            int c = out_code;
            for (int i = l - 1; i >= 0; --i) {
                if (i < k) idx[o + i] = suffix[c];
                c = prefix[c];
            }
            o += k;
        } else {
            int l = length[prev];
            int c = prev;
            int sp = 0;
            while (c != 0xFFFF && sp < max_codes) {
                stack[sp++] = suffix[c];
                c = prefix[c];
            }
            for (int i = sp - 1; i >= 0 && o < n; --i) idx[o++] = stack[i];
            if (o < n) idx[o++] = first_byte;
            (void)l;
        }
        if (prev >= 0 && next < max_codes) {
            prefix[next] = uint16_t(prev);
            suffix[next] = first_byte;
            first[next] = first[prev];
            length[next] = uint16_t(length[prev] + 1);
            ++next;
            if (next == (1 << width) && width < max_code_bits) ++width;
        }
        prev = code;
    }
}

} // namespace

Image_Result gif_decode(std::span<const uint8_t> data, const base::Allocator& alloc) {
    const uint8_t* d = data.data();
    const int64_t n = int64_t(data.size());
    auto fail = [](Decode_Error e) { return Image_Result(base::decode_fail(e)); };
    if (n < 13) return fail(Decode_Error::Truncated);
    const int64_t screen_w = load_le16(d + 6), screen_h = load_le16(d + 8);
    const uint8_t* global = nullptr;
    int64_t global_size = 0;
    int64_t at = 13;
    if (d[10] & 0x80) {
        global_size = 3 * (int64_t(2) << (d[10] & 7));
        if (n < 13 + global_size + 1) return fail(Decode_Error::Truncated);
        global = d + 13;
        at += global_size;
    } else if (n < 14) {
        return fail(Decode_Error::Truncated);
    }
    int transparent = -1;
    while (at < n && d[at] == 0x21) {
        if (at + 2 > n) return fail(Decode_Error::Truncated);
        uint8_t label = d[at + 1];
        at += 2;
        for (;;) {
            if (at >= n) return fail(Decode_Error::Truncated);
            int64_t size = d[at];
            if (at + 1 + size > n) return fail(Decode_Error::Truncated);
            if (size == 0) {
                at += 1;
                break;
            }
            if (label == 0xF9 && size >= 4 && (d[at + 1] & 1)) transparent = d[at + 4];
            at += 1 + size;
        }
    }
    if (at + 10 > n) return fail(Decode_Error::Truncated);
    if (d[at] != 0x2C) return fail(Decode_Error::Bad_Data);
    const int64_t left = load_le16(d + at + 1), top = load_le16(d + at + 3);
    const int64_t fw = load_le16(d + at + 5), fh = load_le16(d + at + 7);
    const uint8_t flags = d[at + 9];
    at += 10;
    const uint8_t* table = global;
    int64_t table_size = global_size;
    if (flags & 0x80) {
        table_size = 3 * (int64_t(2) << (flags & 7));
        if (at + table_size > n) return fail(Decode_Error::Truncated);
        table = d + at;
        at += table_size;
    }
    if (!table) return fail(Decode_Error::Bad_Data);
    const bool interlaced = flags & 0x40;
    const int64_t cw = (screen_w && screen_h) ? screen_w : fw;
    const int64_t ch = (screen_w && screen_h) ? screen_h : fh;
    if (!picture_size_ok(cw, ch)) return fail(picture_size_error(cw, ch));
    if (!picture_size_ok(fw, fh)) return fail(picture_size_error(fw, fh));
    if (at >= n) return fail(Decode_Error::Truncated);
    const int min_size = d[at++];
    if (min_size < 2 || min_size > 11) return fail(Decode_Error::Bad_Data);

    // Gather the data sub-blocks.
    int64_t total = 0;
    for (int64_t p = at; p < n;) {
        int64_t size = d[p];
        if (size == 0) break;
        int64_t take = p + 1 + size <= n ? size : n - p - 1;
        total += take;
        p += 1 + size;
    }
    work_begin();
    uint8_t* codes = work_array<uint8_t>(size_t(total + 1));
    const int64_t npx = fw * fh;
    uint8_t* idx = work_array<uint8_t>(size_t(npx));
    if (!codes || !idx) return fail(Decode_Error::No_Memory);
    int64_t o = 0;
    for (int64_t p = at; p < n;) {
        int64_t size = d[p];
        if (size == 0) break;
        int64_t take = p + 1 + size <= n ? size : n - p - 1;
        std::memcpy(codes + o, d + p + 1, size_t(take));
        o += take;
        p += 1 + size;
    }
    std::memset(idx, 0, size_t(npx));
    lzw_decode(codes, total, min_size, idx, npx);

    auto canvas = picture_alloc(cw, ch, alloc);
    if (!canvas) return fail(canvas.error());
    uint8_t* px = canvas->data;
    std::memset(px, 0, size_t(canvas->len));
    // Stored row i goes to frame row map(i).
    int64_t pass_start[4] = {0, 4, 2, 1}, pass_step[4] = {8, 8, 4, 2};
    int pass = 0;
    int64_t next_row = 0;
    for (int64_t i = 0; i < fh; ++i) {
        int64_t fy = i;
        if (interlaced) {
            while (pass < 4 && next_row >= fh) {
                ++pass;
                if (pass < 4) next_row = pass_start[pass];
            }
            if (pass >= 4) break;
            fy = next_row;
            next_row += pass_step[pass];
        }
        int64_t y = fy + top;
        if (y >= ch) continue;
        const uint8_t* s = idx + i * fw;
        uint8_t* row = px + 4 * y * cw;
        for (int64_t x = 0; x < fw; ++x) {
            int64_t cx = left + x;
            if (cx >= cw) break;
            int v = s[x];
            if (v == transparent || 3 * v + 2 >= table_size) continue;
            uint8_t* p = row + 4 * cx;
            p[0] = table[3 * v];
            p[1] = table[3 * v + 1];
            p[2] = table[3 * v + 2];
            p[3] = 255;
        }
    }
    return Decoded_Image{*canvas, cw, ch};
}

} // namespace image
