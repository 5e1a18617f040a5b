// SGR (graphic rendition) into the pen and back into text for DECRQSS, and the colour texts
// of the colour commands ("rgb:r/g/b" and "#rgb" forms).
// Tests: term/test/sgr_test.cpp.
#include <algorithm>
#include <cstdio>

#include "term/parser.h"

namespace term {

static uint32_t channel(int32_t v) { return (uint32_t)std::clamp(v, 0, 255); }

static uint32_t rgb_of(int32_t r, int32_t g, int32_t b) {
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

// Applies an extended colour (38, 48 or 58) starting at parameter i; returns where to go on.
static int64_t extended_color(Terminal& t, int64_t i, int64_t e, int64_t n) {
    const Parser& p = t.parser;
    int32_t code = p.params[i];
    int64_t s = e - (i + 1);
    bool have = false;
    uint32_t color = 0;
    int64_t next;
    if (s > 0) {
        int32_t kind = p.params[i + 1];
        if (kind == 2 && s >= 4) {
            int64_t c = s == 4 ? i + 2 : i + 3;
            color = color_direct(rgb_of(p.params[c], p.params[c + 1], p.params[c + 2]));
            have = true;
        } else if (kind == 5 && s >= 2) {
            color = color_palette(channel(p.params[i + 2]));
            have = true;
        }
        next = e;
    } else if (i + 1 >= n) {
        next = i + 1;
    } else {
        int32_t kind = p.params[i + 1];
        if (kind == 2) {
            if (i + 4 < n) {
                color = color_direct(rgb_of(p.params[i + 2], p.params[i + 3], p.params[i + 4]));
                have = true;
                next = i + 5;
            } else {
                next = n;
            }
        } else if (kind == 5) {
            if (i + 2 < n) {
                color = color_palette(channel(p.params[i + 2]));
                have = true;
                next = i + 3;
            } else {
                next = n;
            }
        } else {
            next = i + 2;
        }
    }
    if (have) {
        if (code == 38) t.cursor.pen.fg = color;
        else if (code == 48) t.cursor.pen.bg = color;
    }
    return next;
}

void sgr_apply(Terminal& t) {
    const Parser& p = t.parser;
    Cell& pen = t.cursor.pen;
    int64_t n = param_n(p);
    if (n == 0) {
        pen.fg = pen.bg = 0;
        pen.attrs &= Protected;
        return;
    }
    int64_t i = 0;
    while (i < n) {
        int64_t e = i + 1;
        while (e < n && ((p.sub_mask >> e) & 1)) ++e;
        int32_t code = p.params[i];
        switch (code) {
        case 0:
            pen.fg = pen.bg = 0;
            pen.attrs &= Protected;
            break;
        case 1: pen.attrs |= Bold; break;
        case 2: pen.attrs |= Faint; break;
        case 3: pen.attrs |= Italic; break;
        case 4: {
            pen.attrs &= (uint16_t)~underline_bits;
            static const uint16_t styles[6] = {0,
                                               Underline,
                                               Underline_Double,
                                               Underline_Curly,
                                               Underline_Dotted,
                                               Underline_Dashed};
            if (e == i + 1) pen.attrs |= Underline;
            else if (p.params[i + 1] >= 1 && p.params[i + 1] <= 5)
                pen.attrs |= styles[p.params[i + 1]];
            break;
        }
        case 5:
        case 6: pen.attrs |= Blink; break;
        case 7: pen.attrs |= Inverse; break;
        case 8: pen.attrs |= Hidden; break;
        case 9: pen.attrs |= Strike; break;
        case 21:
            pen.attrs &= (uint16_t)~underline_bits;
            pen.attrs |= Underline_Double;
            break;
        case 22: pen.attrs &= (uint16_t) ~(Bold | Faint); break;
        case 23: pen.attrs &= (uint16_t)~Italic; break;
        case 24: pen.attrs &= (uint16_t)~underline_bits; break;
        case 25: pen.attrs &= (uint16_t)~Blink; break;
        case 27: pen.attrs &= (uint16_t)~Inverse; break;
        case 28: pen.attrs &= (uint16_t)~Hidden; break;
        case 29: pen.attrs &= (uint16_t)~Strike; break;
        case 38:
        case 48:
        case 58: i = extended_color(t, i, e, n); continue;
        case 39: pen.fg = 0; break;
        case 49: pen.bg = 0; break;
        case 53: pen.attrs |= Overline; break;
        case 55: pen.attrs &= (uint16_t)~Overline; break;
        default:
            if (code >= 30 && code <= 37) pen.fg = color_palette((uint32_t)(code - 30));
            else if (code >= 40 && code <= 47) pen.bg = color_palette((uint32_t)(code - 40));
            else if (code >= 90 && code <= 97) pen.fg = color_palette((uint32_t)(code - 82));
            else if (code >= 100 && code <= 107) pen.bg = color_palette((uint32_t)(code - 92));
            break;
        }
        i = e;
    }
}

static void append_color(std::string& s, int code, uint32_t c) {
    char buf[48];
    if (color_kind(c) == Color_Palette) {
        std::snprintf(buf, sizeof buf, ";%d;5;%u", code, c & 0xFF);
        s += buf;
    } else if (color_kind(c) == Color_Direct) {
        std::snprintf(buf, sizeof buf, ";%d;2;%u;%u;%u", code, (c >> 16) & 0xFF, (c >> 8) & 0xFF,
                      c & 0xFF);
        s += buf;
    }
}

std::string sgr_string(const Terminal& t) {
    static const struct {
        uint16_t bit;
        const char* text;
    } reported[] = {{Bold, ";1"},  {Faint, ";2"},   {Italic, ";3"}, {Underline, ";4"},
                    {Blink, ";5"}, {Inverse, ";7"}, {Hidden, ";8"}, {Strike, ";9"}};
    std::string s = "0";
    for (const auto& r : reported)
        if (t.cursor.pen.attrs & r.bit) s += r.text;
    append_color(s, 38, t.cursor.pen.fg);
    append_color(s, 48, t.cursor.pen.bg);
    return s;
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One component of 1 to 4 hexadecimal digits, scaled to 0..255.
static bool component(std::string_view s, uint32_t* out) {
    if (s.empty() || s.size() > 4) return false;
    uint32_t v = 0;
    for (char c : s) {
        int h = hex_value(c);
        if (h < 0) return false;
        v = v * 16 + (uint32_t)h;
    }
    uint32_t max = (1u << (4 * s.size())) - 1;
    *out = v * 255 / max;
    return true;
}

bool parse_color(std::string_view text, uint32_t* rgb) {
    *rgb = 0;
    uint32_t c[3];
    if (text.substr(0, 4) == "rgb:") {
        std::string_view rest = text.substr(4);
        size_t a = rest.find('/');
        if (a == std::string_view::npos) return false;
        size_t b = rest.find('/', a + 1);
        if (b == std::string_view::npos || rest.find('/', b + 1) != std::string_view::npos)
            return false;
        if (!component(rest.substr(0, a), &c[0]) ||
            !component(rest.substr(a + 1, b - a - 1), &c[1]) ||
            !component(rest.substr(b + 1), &c[2]))
            return false;
    } else if (!text.empty() && text[0] == '#') {
        std::string_view digits = text.substr(1);
        size_t n = digits.size();
        if (n == 0 || n % 3 != 0 || n > 12) return false;
        size_t k = n / 3;
        for (int i = 0; i < 3; ++i)
            if (!component(digits.substr((size_t)i * k, k), &c[i])) return false;
    } else {
        return false;
    }
    *rgb = c[0] << 16 | c[1] << 8 | c[2];
    return true;
}

std::string color_spec_text(uint32_t rgb) {
    unsigned r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    char buf[32];
    std::snprintf(buf, sizeof buf, "rgb:%02x%02x/%02x%02x/%02x%02x", r, r, g, g, b, b);
    return buf;
}

} // namespace term
