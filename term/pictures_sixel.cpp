// Sixel pictures (DCS q): a size pass, then painting six-pixel columns with 1024 colour
// registers into an RGBA canvas, with the painting work bounded by the data and the canvas, so
// that repeat counts cannot keep the terminal busy for long. Tests: term/test/pictures_test.cpp.
#include <algorithm>
#include <cstring>

#include "term/ops.h"

namespace term {

namespace {

constexpr int registers = 1024;
constexpr int64_t number_max = 1048576; // numbers in the data are capped here
constexpr int64_t declared_free_area = 1048576;
constexpr int64_t drawn_area_small = 262144;
// Pixel writes allowed: six for every byte of data, as many as a sixel character without a
// repeat count can paint, so such strings are always painted whole; and four for every pixel
// of the canvas, which repeats may spend (a picture paints each pixel about once, one colour
// layer setting it). Past that only repeats overdraw (a few bytes such as "!9999~$" repaint
// 60,000 pixels each): a run the allowance left cannot pay for is not painted.
constexpr int64_t paints_per_byte = 6;
constexpr int64_t paints_per_pixel = 4;

const uint32_t default_colors[16] = {0x000000, 0x3333CC, 0xCC2121, 0x33CC33, 0xCC33CC, 0x33CCCC,
                                     0xCCCC33, 0x787878, 0x454545, 0x575799, 0x995757, 0x579957,
                                     0x995799, 0x579999, 0x999957, 0xCCCCCC};

bool sixel_char(uint8_t b) { return b >= '?' && b <= '~'; }
bool digit(uint8_t b) { return b >= '0' && b <= '9'; }

// Reads a decimal number at data[i], capped; i moves past it. Returns whether one was there.
bool read_number(std::string_view d, size_t& i, int64_t* out) {
    if (i >= d.size() || !digit((uint8_t)d[i])) return false;
    int64_t v = 0;
    while (i < d.size() && digit((uint8_t)d[i])) {
        v = std::min(v * 10 + (d[i] - '0'), number_max);
        ++i;
    }
    *out = v;
    return true;
}

// Up to `max` numbers separated by ';' (an empty one reads as 0); returns how many.
int read_numbers(std::string_view d, size_t& i, int64_t* out, int max) {
    int n = 0;
    for (;;) {
        int64_t v = 0;
        bool got = read_number(d, i, &v);
        if (n < max) out[n] = v;
        if (got || (i < d.size() && d[i] == ';')) ++n;
        if (i < d.size() && d[i] == ';') {
            ++i;
            continue;
        }
        return std::min(n, max);
    }
}

uint32_t hls_to_rgb(int64_t hue, int64_t light, int64_t sat) {
    double l = (double)light / 100.0, s = (double)sat / 100.0;
    if (sat == 0) {
        uint32_t g = (uint32_t)(l * 255.0 + 0.5);
        return g << 16 | g << 8 | g;
    }
    double q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
    double p = 2.0 * l - q;
    double h = (double)hue / 360.0;
    auto channel = [&](double tc) {
        if (tc < 0) tc += 1;
        if (tc > 1) tc -= 1;
        double v;
        if (tc < 1.0 / 6) v = p + (q - p) * 6 * tc;
        else if (tc < 0.5) v = q;
        else if (tc < 2.0 / 3) v = p + (q - p) * (2.0 / 3 - tc) * 6;
        else v = p;
        return (uint32_t)(v * 255.0 + 0.5);
    };
    return channel(h + 1.0 / 3) << 16 | channel(h) << 8 | channel(h - 1.0 / 3);
}

struct Canvas {
    uint8_t* pixels;
    int64_t width, height;
    int64_t paints_left;
};

// Paints the set bits of one sixel at (x, y) over `count` columns, clipped at the right edge.
void sixel_put(Canvas& c, int64_t x, int64_t y, int bits, uint32_t rgb, int64_t count) {
    if (x >= c.width) return;
    int64_t n = std::min(count, c.width - x);
    uint8_t px[4] = {(uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb, 255};
    for (int i = 0; i < 6; ++i) {
        if (!(bits & (1 << i))) continue;
        if (y + i >= c.height || c.paints_left < n) return;
        c.paints_left -= n;
        uint8_t* row = c.pixels + ((y + i) * c.width + x) * 4;
        for (int64_t k = 0; k < n; ++k) std::memcpy(row + k * 4, px, 4);
    }
}

} // namespace

void sixel_decode(Terminal& t, const int32_t* params, int64_t param_count, std::string_view d) {
    // Size pass.
    int64_t x = 0, y = 0, drawn_w = 0, decl_w = 0, decl_h = 0;
    bool drew = false;
    for (size_t i = 0; i < d.size();) {
        uint8_t b = (uint8_t)d[i];
        if (b == '-') {
            y += 6, x = 0, ++i;
        } else if (b == '$') {
            x = 0, ++i;
        } else if (sixel_char(b)) {
            ++x, drew = true, ++i;
        } else if (b == '!') {
            ++i;
            int64_t n = 0;
            read_number(d, i, &n);
            if (i < d.size() && sixel_char((uint8_t)d[i])) {
                x += std::max<int64_t>(n, 1), drew = true, ++i;
            }
        } else if (b == '#') {
            ++i;
            while (i < d.size() && (digit((uint8_t)d[i]) || d[i] == ';')) ++i;
        } else if (b == '"') {
            ++i;
            int64_t v[4] = {0, 0, 0, 0};
            int n = read_numbers(d, i, v, 4);
            if (n >= 3 && v[2] >= 1) decl_w = std::max(decl_w, v[2]);
            if (n >= 4 && v[3] >= 1) decl_h = std::max(decl_h, v[3]);
        } else {
            ++i;
        }
        drawn_w = std::max(drawn_w, x);
    }
    int64_t drawn_h = drew ? y + 6 : y;
    int64_t w = drawn_w, h = drawn_h;
    int64_t drawn_area = drawn_w * drawn_h, decl_area = decl_w * decl_h;
    bool ignore = decl_area > 4 * drawn_area &&
                  (decl_area > declared_free_area || drawn_area > drawn_area_small);
    if (!ignore) {
        w = std::max(w, decl_w);
        h = std::max(h, decl_h);
    }
    if (w < 1 || h < 1 || w > decoded_side_max || h > decoded_side_max ||
        w * h > decoded_pixels_max)
        return;

    // Room is made in this terminal before the canvas is: eviction may free what it needs.
    int64_t bytes = w * h * 4;
    pics_make_room(t, std::min(w, stored_side_max) * std::min(h, stored_side_max) * 4);
    Canvas c{base::mem_alloc_array<uint8_t>(t.alloc, (size_t)bytes), w, h,
             paints_per_pixel * w * h + paints_per_byte * (int64_t)d.size()};
    if (!c.pixels) return;
    bool transparent = param_count > 1 && params[1] == 1;
    if (transparent) {
        std::memset(c.pixels, 0, (size_t)bytes);
    } else {
        uint32_t bg = palette_resolve(t, palette_bg);
        uint8_t px[4] = {(uint8_t)(bg >> 16), (uint8_t)(bg >> 8), (uint8_t)bg, 255};
        for (int64_t i = 0; i < w * h; ++i) std::memcpy(c.pixels + i * 4, px, 4);
    }

    // Drawing pass.
    uint32_t colors[registers];
    for (int r = 0; r < registers; ++r) colors[r] = default_colors[r % 16];
    uint32_t current = colors[0];
    x = 0, y = 0;
    for (size_t i = 0; i < d.size();) {
        uint8_t b = (uint8_t)d[i];
        if (b == '"') {
            ++i;
            int64_t v[4];
            read_numbers(d, i, v, 4);
        } else if (b == '#') {
            ++i;
            int64_t v[5] = {0, 0, 0, 0, 0};
            int n = read_numbers(d, i, v, 5);
            int reg = (int)(v[0] % registers);
            if (n == 5) {
                if (v[1] == 2) {
                    auto pct = [](int64_t p) {
                        return (uint32_t)(std::clamp<int64_t>(p, 0, 100) * 255 / 100);
                    };
                    colors[reg] = pct(v[2]) << 16 | pct(v[3]) << 8 | pct(v[4]);
                } else if (v[1] == 1) {
                    colors[reg] = hls_to_rgb((v[2] + 240) % 360, std::clamp<int64_t>(v[3], 0, 100),
                                             std::clamp<int64_t>(v[4], 0, 100));
                }
            }
            current = colors[reg];
        } else if (b == '$') {
            x = 0, ++i;
        } else if (b == '-') {
            y += 6, x = 0, ++i;
        } else if (sixel_char(b)) {
            sixel_put(c, x, y, b - 63, current, 1);
            ++x, ++i;
        } else if (b == '!') {
            ++i;
            int64_t n = 0;
            read_number(d, i, &n);
            if (i < d.size() && sixel_char((uint8_t)d[i])) {
                n = std::max<int64_t>(n, 1);
                sixel_put(c, x, y, (uint8_t)d[i] - 63, current, n);
                x += n;
                ++i;
            }
        } else {
            ++i;
        }
        if (c.paints_left <= 0) break; // overdrawn past any picture's need
    }

    Picture* p = picture_make(c.pixels, w, h, t.alloc);
    if (!p) return;
    int64_t cw = std::max<int64_t>(t.cell_px.w, 1), ch = std::max<int64_t>(t.cell_px.h, 1);
    Placement pl;
    pl.picture = p;
    pl.kind = Placement_Kind::Sixel;
    pl.columns = std::max<int64_t>(1, (w + cw - 1) / cw);
    pl.rows = std::max<int64_t>(1, (h + ch - 1) / ch);
    pl.source_w = w, pl.source_h = h;
    pl.display_w = w, pl.display_h = h;
    pl.cell_w = cw, pl.cell_h = ch;
    place_at_cursor(t, pl, 2);
    picture_release(p);
}

} // namespace term
