// GIF decoder: the first image of the file on a transparent canvas (extensions skipped, the
// transparent index of the last graphic control extension kept), LZW with 12-bit codes,
// interlaced rows. Covered by image/test/gif_test.cpp.
#include <cstring>

#include "base/arena.h"
#include "image/decoders.h"

namespace image {
namespace {

// LZW decoding into idx (n bytes); stops at the end code, the end of the data, a bad code or
// when the buffer is full. Indices never produced stay 0.
void lzw_decode(const uint8_t* data, int64_t len, int min_size, uint8_t* idx, int64_t n) {
    uint16_t prefix[4096];
    uint8_t suffix[4096];
    uint8_t first[4096];
    uint16_t length[4096];
    uint8_t stack[4097];
    const int clear = 1 << min_size, end = clear + 1;
    for (int i = 0; i < clear; ++i) {
        prefix[i] = 0xFFFF;
        suffix[i] = uint8_t(i);
        first[i] = uint8_t(i);
        length[i] = 1;
    }
    int width = min_size + 1, next = clear + 2, prev = -1;
    uint32_t buf = 0;
    int bits = 0;
    int64_t pos = 0, o = 0;
    while (o < n) {
        while (bits < width) {
            if (pos >= len) return;
            buf |= uint32_t(data[pos++]) << bits;
            bits += 8;
        }
        int code = int(buf & ((1u << width) - 1));
        buf >>= width;
        bits -= width;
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
            while (c != 0xFFFF && sp < 4096) {
                stack[sp++] = suffix[c];
                c = prefix[c];
            }
            for (int i = sp - 1; i >= 0 && o < n; --i) idx[o++] = stack[i];
            if (o < n) idx[o++] = first_byte;
            (void)l;
        }
        if (prev >= 0 && next < 4096) {
            prefix[next] = uint16_t(prev);
            suffix[next] = first_byte;
            first[next] = first[prev];
            length[next] = uint16_t(length[prev] + 1);
            ++next;
            if (next == (1 << width) && width < 12) ++width;
        }
        prev = code;
    }
}

} // namespace

bool gif_decode(std::span<const uint8_t> data, const Allocator& alloc, Decoded_Image& out) {
    const uint8_t* d = data.data();
    const int64_t n = int64_t(data.size());
    if (n < 13) return false;
    const int64_t screen_w = le16(d + 6), screen_h = le16(d + 8);
    const uint8_t* global = nullptr;
    int64_t global_size = 0;
    int64_t at = 13;
    if (d[10] & 0x80) {
        global_size = 3 * (int64_t(2) << (d[10] & 7));
        if (n < 13 + global_size + 1) return false;
        global = d + 13;
        at += global_size;
    } else if (n < 14) {
        return false;
    }
    int transparent = -1;
    while (at < n && d[at] == 0x21) {
        if (at + 2 > n) return false;
        uint8_t label = d[at + 1];
        at += 2;
        for (;;) {
            if (at >= n) return false;
            int64_t size = d[at];
            if (at + 1 + size > n) return false;
            if (size == 0) {
                at += 1;
                break;
            }
            if (label == 0xF9 && size >= 4 && (d[at + 1] & 1)) transparent = d[at + 4];
            at += 1 + size;
        }
    }
    if (at + 10 > n || d[at] != 0x2C) return false;
    const int64_t left = le16(d + at + 1), top = le16(d + at + 3);
    const int64_t fw = le16(d + at + 5), fh = le16(d + at + 7);
    const uint8_t flags = d[at + 9];
    at += 10;
    const uint8_t* table = global;
    int64_t table_size = global_size;
    if (flags & 0x80) {
        table_size = 3 * (int64_t(2) << (flags & 7));
        if (at + table_size > n) return false;
        table = d + at;
        at += table_size;
    }
    if (!table) return false;
    const bool interlaced = flags & 0x40;
    const int64_t cw = (screen_w && screen_h) ? screen_w : fw;
    const int64_t ch = (screen_w && screen_h) ? screen_h : fh;
    if (cw < 1 || cw > max_side || ch < 1 || ch > max_side || cw * ch > max_pixels) return false;
    if (fw < 1 || fw > max_side || fh < 1 || fh > max_side || fw * fh > max_pixels) return false;
    if (at >= n) return false;
    const int min_size = d[at++];
    if (min_size < 2 || min_size > 11) return false;

    // Gather the data sub-blocks.
    base::Arena& arena = base::scratch();
    int64_t total = 0;
    for (int64_t p = at; p < n;) {
        int64_t size = d[p];
        if (size == 0) break;
        int64_t take = p + 1 + size <= n ? size : n - p - 1;
        total += take;
        p += 1 + size;
    }
    uint8_t* codes = base::arena_array<uint8_t>(arena, size_t(total + 1));
    int64_t o = 0;
    for (int64_t p = at; p < n;) {
        int64_t size = d[p];
        if (size == 0) break;
        int64_t take = p + 1 + size <= n ? size : n - p - 1;
        std::memcpy(codes + o, d + p + 1, size_t(take));
        o += take;
        p += 1 + size;
    }
    const int64_t npx = fw * fh;
    uint8_t* idx = base::arena_array<uint8_t>(arena, size_t(npx));
    std::memset(idx, 0, size_t(npx));
    lzw_decode(codes, total, min_size, idx, npx);

    const int64_t size = 4 * cw * ch;
    auto* px = static_cast<uint8_t*>(flate::alloc_bytes(alloc, size_t(size)));
    if (!px) return false;
    std::memset(px, 0, size_t(size));
    int64_t row_of_pass[4] = {0, 0, 0, 0};
    (void)row_of_pass;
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
    out = Decoded_Image{px, size, cw, ch};
    return true;
}

} // namespace image
