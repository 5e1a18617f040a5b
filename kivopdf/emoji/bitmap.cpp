// Bitmap emoji: the strike that suits a pixel size, a glyph's picture in CBLC/CBDT or sbix with
// its origin, the picture decoded into linear premultiplied pixels (PNG or JPEG, at most
// 1024 x 1024, checked at the header before decoding), and its placement on the canvas with
// area averaging when shrinking and bilinear filtering when growing.
// Entry points: strike_pick, cbdt_glyph, sbix_glyph, picture_decode, picture_size,
// bitmap_place. Covered by kivopdf/emoji/test/bitmap_test.cpp.
#include <algorithm>
#include <cmath>

#include "base/arena.h"
#include "base/bytes.h"
#include "image/decoders.h"
#include "kivopdf/emoji/emoji.h"

namespace emoji {

namespace {

// Sizes the local ppem and tried arrays, so strike counts read from a font are clamped to it;
// strikes after the 64th are not considered.
constexpr int max_strikes = 64;
// sbix_glyph works at depths 0, 1 and 2: two "dupe" links are followed and a third fails, which
// also ends a cycle of them.
constexpr int max_dupe_depth = 3;
// Bitmap glyphs larger than this are not emoji but an attack on memory.
constexpr int64_t max_picture_side = 1024;

// Looks the glyph up in one strike, whose 48-byte record starts at size. The record leads to an
// array of glyph ranges, the range to an index subtable in CBLC, and that to the bytes a to b of
// the glyph's entry in CBDT. out is written only after the checks have passed, so false leaves it
// as it was.
bool cbdt_strike(const Emoji_Face& f, int64_t size, uint32_t glyph, Emoji_Bitmap_Glyph& out) {
    const Table& lc = f.cblc;
    if (glyph < rd16(f, size + 40) || glyph > rd16(f, size + 42)) return false;
    int64_t arr = lc.off + rd32(f, size), n = rd32(f, size + 8);
    if (n == 0 || !inside(lc, arr, 8 * n)) return false;
    // The first range that covers the glyph decides; a failure inside it returns at once and later
    // ranges are not tried.
    for (int64_t i = 0; i < n; ++i) {
        int64_t rec = arr + 8 * i;
        uint16_t first = rd16(f, rec), last = rd16(f, rec + 2);
        if (glyph < first || glyph > last) continue;
        // Subtable offsets count from the start of the range array, not from the table.
        int64_t sub = arr + rd32(f, rec + 4);
        if (!inside(lc, sub, 8)) return false;
        uint16_t index_format = rd16(f, sub), image_format = rd16(f, sub + 2);
        int64_t data_off = rd32(f, sub + 4);
        int64_t k = glyph - first;
        int64_t a = 0, b = 0;
        // Stays 0 for index formats 1, 3 and 4, which carry no shared metrics. Image format 19 has
        // no metrics of its own, so it is refused while this is 0.
        int64_t big_metrics = 0;
        switch (index_format) {
        case 1:
            // Entry k is the start and entry k + 1 the end, hence 8 bytes checked for two 32-bit
            // offsets; format 3 does the same with 16-bit ones.
            if (!inside(lc, sub + 8 + 4 * k, 8)) return false;
            a = rd32(f, sub + 8 + 4 * k), b = rd32(f, sub + 12 + 4 * k);
            break;
        case 2: {
            if (!inside(lc, sub, 20)) return false;
            int64_t sz = rd32(f, sub + 8);
            // Equal-sized entries need no offset list: for a range starting at glyph 10 with sz
            // 100, glyph 12 has k = 2 and takes bytes 200 to 300.
            a = k * sz, b = a + sz;
            big_metrics = sub + 12;
            break;
        }
        case 3:
            if (!inside(lc, sub + 8 + 2 * k, 4)) return false;
            a = rd16(f, sub + 8 + 2 * k), b = rd16(f, sub + 10 + 2 * k);
            break;
        case 4: {
            int64_t ng = rd32(f, sub + 8);
            // The list of glyph and offset pairs has one pair more than ng, whose offset ends the
            // last glyph: 12 + 4 * (ng + 1) = 16 + 4 * ng bytes.
            if (!inside(lc, sub, 16 + 4 * ng)) return false;
            int64_t j = 0;
            for (; j < ng; ++j)
                if (rd16(f, sub + 12 + 4 * j) == glyph) break;
            if (j == ng) return false;
            a = rd16(f, sub + 14 + 4 * j), b = rd16(f, sub + 18 + 4 * j);
            break;
        }
        case 5: {
            if (!inside(lc, sub, 24)) return false;
            int64_t sz = rd32(f, sub + 8), ng = rd32(f, sub + 20);
            if (ng == 0 || !inside(lc, sub + 24, 2 * ng)) return false;
            int64_t j = 0;
            for (; j < ng; ++j)
                if (rd16(f, sub + 24 + 2 * j) == glyph) break;
            if (j == ng) return false;
            // The position in the glyph list picks the entry, not the distance from first, since
            // this format may leave glyphs out.
            a = j * sz, b = a + sz;
            big_metrics = sub + 12;
            break;
        }
        default: return false;
        }
        int64_t at = f.cbdt.off + data_off + a, len = b - a;
        // Two equal offsets mean the strike has no picture for this glyph; the caller can then try
        // another strike.
        if (len <= 0 || !inside(f.cbdt, at, len)) return false;
        int64_t dlen;
        switch (image_format) {
        case 17:
            // Five bytes of small metrics and a four-byte length come before the picture, so it
            // starts at 9. Formats 18 and 19 differ only in the size of that prefix: 8 + 4 and 0 +
            // 4.
            if (len <= 8) return false;
            dlen = rd32(f, at + 5);
            if (dlen == 0 || dlen > len - 9) return false;
            out.data = f.data + at + 9;
            // Bearings are signed bytes: 0xFE is -2, and without the cast it would become 254.
            out.bearing_x = float(int8_t(rd8(f, at + 2)));
            out.bearing_y = float(int8_t(rd8(f, at + 3)));
            break;
        case 18:
            if (len <= 11) return false;
            dlen = rd32(f, at + 8);
            if (dlen == 0 || dlen > len - 12) return false;
            out.data = f.data + at + 12;
            out.bearing_x = float(int8_t(rd8(f, at + 2)));
            out.bearing_y = float(int8_t(rd8(f, at + 3)));
            break;
        case 19:
            if (!big_metrics || len <= 3) return false;
            dlen = rd32(f, at);
            if (dlen == 0 || dlen > len - 4) return false;
            out.data = f.data + at + 4;
            out.bearing_x = float(int8_t(rd8(f, big_metrics + 2)));
            out.bearing_y = float(int8_t(rd8(f, big_metrics + 3)));
            break;
        default: return false; // caller ends the whole search
        }
        out.len = dlen;
        out.format = tag_png;
        // The CBDT vertical bearing goes to the top edge of the picture, whereas sbix offsets go
        // to its bottom left.
        out.bottom_origin = 0;
        out.strike = float(rd8(f, size + 45));
        return true;
    }
    return false;
}

// Image formats the CBDT reader knows; any other ends the search.
bool cbdt_format_known(const Emoji_Face& f, int64_t size, uint32_t glyph) {
    const Table& lc = f.cblc;
    int64_t arr = lc.off + rd32(f, size), n = rd32(f, size + 8);
    for (int64_t i = 0; i < n && inside(lc, arr + 8 * i, 8); ++i) {
        int64_t rec = arr + 8 * i;
        if (glyph < rd16(f, rec) || glyph > rd16(f, rec + 2)) continue;
        uint16_t fmt = rd16(f, arr + rd32(f, rec + 4) + 2);
        return fmt == 17 || fmt == 18 || fmt == 19;
    }
    // A glyph that no range covers says nothing about formats, so the search may go on to the next
    // strike.
    return true;
}

} // namespace

// Returns the index of the next strike to try, or -1 once all are tried; the caller marks tried
// between calls. With ppem 32, 64, 128 and px 50 the successive picks are 64, 128, then 32. On
// equal ppem the lower index wins.
int strike_pick(const uint16_t* ppem, const bool* tried, int n, int64_t px) {
    int best = -1;
    n = std::min(n, max_strikes);
    for (int i = 0; i < n; ++i) { // smallest ppem reaching px
        if (tried[i] || ppem[i] < px) continue;
        if (best < 0 || ppem[i] < ppem[best]) best = i;
    }
    if (best >= 0) return best;
    for (int i = 0; i < n; ++i) // else the largest
        if (!tried[i] && (best < 0 || ppem[i] > ppem[best])) best = i;
    return best;
}

// Tries strikes in strike_pick's order until one holds a PNG or JPEG for the glyph; an empty entry
// or another picture type moves on to the next strike. Outside callers start with depth 0.
bool sbix_glyph(const Emoji_Face& f, uint32_t glyph, int depth, Emoji_Bitmap_Glyph& out,
                int64_t px) {
    if (depth >= max_dupe_depth) return false;
    const Table& sb = f.sbix;
    int n = int(std::min<int64_t>(rd32(f, sb.off + 4), max_strikes));
    if (!inside(sb, sb.off, 8 + 4 * int64_t(n))) return false;
    uint16_t ppem[max_strikes];
    bool tried[max_strikes] = {};
    for (int i = 0; i < n; ++i) ppem[i] = rd16(f, sb.off + rd32(f, sb.off + 8 + 4 * i));
    for (int pick; (pick = strike_pick(ppem, tried, n, px)) >= 0;) {
        tried[pick] = true;
        int64_t strike = sb.off + rd32(f, sb.off + 8 + 4 * pick);
        // A strike begins with four bytes (ppem and resolution), then one 32-bit offset per glyph.
        // The offset after the glyph's own marks the end of its data, so 8 bytes are needed.
        int64_t offs = strike + 4 + 4 * int64_t(glyph);
        if (!inside(sb, offs, 8)) continue;
        int64_t a = strike + rd32(f, offs), b = strike + rd32(f, offs + 4);
        // Each entry opens with two 16-bit origin offsets and a four-byte type; anything shorter,
        // above all an empty entry with equal offsets, is no picture.
        if (b - a < 8 || !inside(sb, a, b - a)) continue;
        uint32_t type = rd32(f, a + 4);
        if (type == tag_png || type == tag_jpg) {
            if (ppem[pick] == 0) continue;
            out.data = f.data + a + 8;
            out.len = b - a - 8;
            out.format = type;
            out.bearing_x = float(rds16(f, a));
            out.bearing_y = float(rds16(f, a + 2));
            Glyph_Range r = glyph_range(f, glyph);
            // A glyph that also has an outline has its picture placed relative to the corner of
            // the outline's bounding box, so xMin and yMin are scaled to the strike and added:
            // xMin 100 at 1000 units per em and ppem 160 adds 16 pixels. The header takes 10
            // bytes, and zero contours means no box to use.
            if (f.glyf.len > 0 && r.found && r.end - r.start >= 10 && rd16(f, r.start) != 0) {
                float k = float(ppem[pick]) / f.units_per_em;
                out.bearing_x += float(rds16(f, r.start + 2)) * k;
                out.bearing_y += float(rds16(f, r.start + 4)) * k;
            }
            out.bottom_origin = 1;
            out.strike = ppem[pick];
            return true;
        }
        // The entry names another glyph whose picture is used instead. That search starts afresh
        // with all strikes, and its result is final: the remaining strikes of this glyph are not
        // tried.
        if (type == 0x64757065) // "dupe"
            return sbix_glyph(f, rd16(f, a + 8), depth + 1, out, px);
    }
    return false;
}

// CBDT is searched first, and sbix is the fallback when the face has both and no CBDT strike
// yields a picture.
bool cbdt_glyph(const Emoji_Face& f, uint32_t glyph, Emoji_Bitmap_Glyph& out, int64_t px) {
    if (f.formats & cbdt) {
        int n = int(std::min<int64_t>(rd32(f, f.cblc.off + 4), max_strikes));
        uint16_t ppem[max_strikes];
        bool tried[max_strikes] = {};
        for (int i = 0; i < n; ++i) ppem[i] = rd8(f, f.cblc.off + 8 + 48 * i + 45);
        for (int pick; (pick = strike_pick(ppem, tried, n, px)) >= 0;) {
            tried[pick] = true;
            int64_t size = f.cblc.off + 8 + 48 * int64_t(pick);
            if (cbdt_strike(f, size, glyph, out)) return true;
            // An unknown image format gives up on CBDT as a whole, while a glyph merely absent
            // from this strike lets the loop go on.
            if (!cbdt_format_known(f, size, glyph)) break;
        }
    }
    if (f.formats & sbix) return sbix_glyph(f, glyph, 0, out, px);
    return false;
}

// Reads the size from the header without decoding or applying the side limit. Both results stay 0
// when no size is found, and formats other than PNG are walked as JPEG.
void picture_size(const Emoji_Bitmap_Glyph& g, int64_t& w, int64_t& h) {
    w = h = 0;
    const uint8_t* d = g.data;
    int64_t n = g.len;
    if (g.format == tag_png) {
        if (n < 24) return;
        w = base::load_be32(d + 16), h = base::load_be32(d + 20);
        return;
    }
    for (int64_t p = 2; n - p >= 10;) {
        if (d[p] != 0xFF) {
            ++p;
            continue;
        }
        uint8_t m = d[p + 1];
        // Frame headers are C0 to CF except C4, C8 and CC, which mark other segments. Height is
        // stored before width, after the marker, the length and one byte of precision.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            h = base::load_be16(d + p + 5), w = base::load_be16(d + p + 7);
            return;
        }
        // The length counts its own two bytes but not the marker's; adding 2 also moves p forward
        // when the length is 0, so the loop ends.
        p += int64_t(base::load_be16(d + p + 2)) + 2;
    }
}

// Returns 0 on success and 9 for each failure, in which case out is left empty. Decoded pixels are
// first copied from the scratch arena into rgba, so out owns its data and keeps no pointer into
// the arena.
uint8_t picture_decode(const Emoji_Bitmap_Glyph& g, Emoji_Bitmap& out) {
    out = {};
    const uint8_t* d = g.data;
    int64_t n = g.len;
    base::Arena& scratch = base::scratch();
    base::Allocator sa = base::arena_allocator(scratch);
    auto ok_side = [](int64_t v) { return v >= 1 && v <= max_picture_side; };
    std::vector<uint8_t> rgba;
    int64_t w = 0, h = 0;
    bool alpha = true;
    if (g.format == tag_png) {
        if (n < 24 || d[0] != 0x89 || d[1] != 'P' || d[12] != 'I' || d[13] != 'H') return 9;
        w = base::load_be32(d + 16), h = base::load_be32(d + 20);
        // 33 bytes are the 8-byte signature plus the complete 25-byte IHDR chunk.
        if (!ok_side(w) || !ok_side(h) || n < 33) return 9;
        auto pic = image::png_decode({d, size_t(n)});
        if (!pic) return 9;
        auto img = image::png_decode_rgba(*pic, sa);
        if (!img) return 9;
        w = img->width, h = img->height;
        // Checked again on the decoder's own figures, because the copy and the pixel loop below
        // rely on them rather than on the header.
        if (!ok_side(w) || !ok_side(h) || int64_t(img->pixels.len) < w * h * 4) return 9;
        rgba.assign(img->pixels.data, img->pixels.data + w * h * 4);
    } else if (g.format == tag_jpg) {
        if (n < 6 || d[0] != 0xFF || d[1] != 0xD8) return 9;
        for (int64_t p = 2;;) {
            // Each path through the loop moves p forward or leaves it, so this test also ends the
            // walk when a segment length points past the data.
            if (n - p < 4) return 9;
            if (d[p] != 0xFF) {
                ++p;
                continue;
            }
            uint8_t m = d[p + 1];
            if (m == 0xFF) {
                ++p;
                continue;
            }
            // These markers stand alone with no length field; reading one would take the following
            // bytes for a length.
            if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
                p += 2;
                continue;
            }
            // The image end or the start of scan data before a frame header means there is no size
            // to check, so nothing is decoded.
            if (m == 0xD9 || m == 0xDA) return 9;
            if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                if (n - p < 9) return 9;
                h = base::load_be16(d + p + 5), w = base::load_be16(d + p + 7);
                if (!ok_side(w) || !ok_side(h)) return 9;
                break;
            }
            int64_t seg = base::load_be16(d + p + 2);
            if (seg < 2) return 9;
            p += 2 + seg;
        }
        auto st = image::jpeg_decode({d, size_t(n)});
        if (!st) return 9;
        auto img = image::jpeg_rgba(**st, sa);
        if (!img) return 9;
        w = img->width, h = img->height;
        if (!ok_side(w) || !ok_side(h) || int64_t(img->pixels.len) < w * h * 4) return 9;
        rgba.assign(img->pixels.data, img->pixels.data + w * h * 4);
        // JPEG has no transparency, so the fourth byte is ignored and alpha is 1.
        alpha = false;
    } else {
        return 9;
    }
    // Filled once, on first use, for the 256 possible channel values, so the power function is not
    // evaluated per pixel.
    static const auto lut = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[size_t(i)] = srgb_to_linear(float(i) / 255.0f);
        return t;
    }();
    out.width = w, out.height = h;
    out.px.resize(size_t(w * h));
    for (int64_t i = 0; i < w * h; ++i) {
        const uint8_t* s = rgba.data() + 4 * i;
        // Alpha is a plain fraction and skips the table. Colours are made linear first and
        // multiplied afterwards; the other order would give wrong colours at partial alpha.
        float a = alpha ? float(s[3]) / 255.0f : 1.0f;
        out.px[size_t(i)] = {lut[s[0]] * a, lut[s[1]] * a, lut[s[2]] * a, a};
    }
    return 0;
}

// Draws b over the layer with its top left corner at (left, top), k canvas pixels to one picture
// pixel. l.px must hold s.w * s.h pixels in rows of s.w.
void bitmap_place(Emoji_Scratch& s, Emoji_Layer& l, const Emoji_Bitmap& b, float left, float top,
                  float k) {
    // Written as a negation so that a NaN scale is refused along with zero and negative ones.
    if (!(k > 0) || b.width <= 0) return;
    float right = left + float(b.width) * k, bottom = top + float(b.height) * k;
    Box box{int64_t(std::floor(left)), int64_t(std::floor(top)), int64_t(std::ceil(right)),
            int64_t(std::ceil(bottom))};
    box.x0 = std::max<int64_t>(box.x0, 0), box.y0 = std::max<int64_t>(box.y0, 0);
    box.x1 = std::min(box.x1, s.w), box.y1 = std::min(box.y1, s.h);
    if (box_empty(box)) return;
    // Outside the picture everything is transparent, so bilinear samples at the border fade out
    // instead of repeating the edge pixel.
    auto pix = [&](int64_t x, int64_t y) -> Colour {
        if (x < 0 || y < 0 || x >= b.width || y >= b.height) return {0, 0, 0, 0};
        return b.px[size_t(y * b.width + x)];
    };
    for (int64_t y = box.y0; y < box.y1; ++y)
        for (int64_t x = box.x0; x < box.x1; ++x) {
            Colour c{0, 0, 0, 0};
            if (k < 1) {
                // area average over the footprint [fx0, fx1) x [fy0, fy1) in picture pixels
                float fx0 = (float(x) - left) / k, fx1 = (float(x + 1) - left) / k;
                float fy0 = (float(y) - top) / k, fy1 = (float(y + 1) - top) / k;
                int64_t ix0 = std::max<int64_t>(int64_t(std::floor(fx0)), 0),
                        ix1 = std::min<int64_t>(int64_t(std::ceil(fx1)), b.width);
                int64_t iy0 = std::max<int64_t>(int64_t(std::floor(fy0)), 0),
                        iy1 = std::min<int64_t>(int64_t(std::ceil(fy1)), b.height);
                for (int64_t py = iy0; py < iy1; ++py) {
                    float oy = std::min(float(py + 1), fy1) - std::max(float(py), fy0);
                    if (oy <= 0) continue;
                    for (int64_t px = ix0; px < ix1; ++px) {
                        float ox = std::min(float(px + 1), fx1) - std::max(float(px), fx0);
                        if (ox <= 0) continue;
                        const Colour& p = b.px[size_t(py * b.width + px)];
                        for (size_t ch = 0; ch < 4; ++ch) c[ch] += p[ch] * ox * oy;
                    }
                }
                // An inner footprint covers 1/k by 1/k picture pixels, so k * k turns the sum into
                // an average: at k = 0.5 four pixels of weight 1 are scaled by 0.25. A footprint
                // partly off the picture keeps its smaller sum and so gets partial alpha.
                for (float& v : c) v *= k * k;
            } else {
                // Pixel centres are mapped to each other, hence the two halves. At k = 1 with a
                // whole-number left, u is exactly x - left, fx is 0 and the picture is copied
                // unblurred.
                float u = (float(x) + 0.5f - left) / k - 0.5f,
                      v = (float(y) + 0.5f - top) / k - 0.5f;
                int64_t x0 = int64_t(std::floor(u)), y0 = int64_t(std::floor(v));
                float fx = u - float(x0), fy = v - float(y0);
                Colour p00 = pix(x0, y0), p10 = pix(x0 + 1, y0), p01 = pix(x0, y0 + 1),
                       p11 = pix(x0 + 1, y0 + 1);
                for (size_t ch = 0; ch < 4; ++ch)
                    c[ch] = (p00[ch] * (1 - fx) + p10[ch] * fx) * (1 - fy) +
                            (p01[ch] * (1 - fx) + p11[ch] * fx) * fy;
            }
            Colour& d = l.px[size_t(y * s.w + x)];
            // Source-over for premultiplied colour: c is added as it is, and what lies beneath is
            // dimmed by its alpha.
            for (size_t ch = 0; ch < 4; ++ch) d[ch] = c[ch] + d[ch] * (1 - c[3]);
        }
    // An empty dirty box is replaced, not merged, as its coordinates would otherwise stretch the
    // union over pixels that were not drawn.
    if (box_empty(l.dirty)) l.dirty = box;
    else {
        l.dirty.x0 = std::min(l.dirty.x0, box.x0), l.dirty.y0 = std::min(l.dirty.y0, box.y0);
        l.dirty.x1 = std::max(l.dirty.x1, box.x1), l.dirty.y1 = std::max(l.dirty.y1, box.y1);
    }
}

} // namespace emoji
