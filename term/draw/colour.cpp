// Colours of the view: packing, the default palette, the colour of a cell (palette, direct and
// default colours, inversion, dimming, highlights) and the contrast fix that keeps cell text
// readable. Covered by term/draw/test/view_test.cpp.
#include <cmath>

#include "term/draw/view.h"

namespace termdraw {

namespace {

constexpr uint8_t cube_levels[6] = {0, 95, 135, 175, 215, 255};
constexpr uint32_t program_mark = 0x01000000;

// Valid for n from 16 to 255; a smaller n would index cube_levels out of range. Entries from 232
// up are greys, 8 to 238 in steps of 10. The rest are base-6 digits of n - 16: 208 gives 192,
// digits 5, 2, 0, so 0xFF8700.
uint32_t cube_or_grey(int n) {
    if (n >= 232) {
        uint32_t g = uint32_t(8 + 10 * (n - 232));
        return g << 16 | g << 8 | g;
    }
    int m = n - 16;
    return uint32_t(cube_levels[m / 36]) << 16 | uint32_t(cube_levels[(m / 6) % 6]) << 8 |
           cube_levels[m % 6];
}

// Unlike mix, keeps the alpha of c, so a translucent target does not thin the text.
UI_Color toward(UI_Color c, UI_Color t, float k) {
    return UI_Color{c.r + (t.r - c.r) * k, c.g + (t.g - c.g) * k, c.b + (t.b - c.b) * k, c.a};
}

} // namespace

Theme_Colours theme_plain() {
    static const uint32_t xterm[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD,
                                       0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                       0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    Theme_Colours t;
    t.ground = unpack_rgb(0x000000);
    t.fg = unpack_rgb(0xC0C0C0);
    t.accent = unpack_rgb(0x5C9CFF);
    t.cursor = t.fg;
    t.cursor_text = t.ground;
    t.selection = unpack_rgb(0x3A4E6E);
    t.line = unpack_rgb(0x404040);
    for (int i = 0; i < 16; ++i) t.ansi[i] = unpack_rgb(xterm[i]);
    return t;
}

UI_Color mix(UI_Color a, UI_Color b, float t) {
    return UI_Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
                    a.a + (b.a - a.a) * t};
}

// Inverts unpack_rgb exactly for every byte value, which program_entry relies on when it compares
// a packed theme colour with a snapshot's entry.
uint32_t pack_rgb(float r, float g, float b) {
    auto ch = [](float v) -> uint32_t {
        if (!(v > 0)) return 0; // NaN too
        if (v > 1) v = 1;
        return uint32_t(std::round(v * 255.0f)); // std::round: halves away from zero
    };
    return ch(r) << 16 | ch(g) << 8 | ch(b);
}

UI_Color unpack_rgb(uint32_t rgb) {
    return UI_Color{float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
                    float(rgb & 0xFF) / 255.0f, 1};
}

// The entries are written without program_mark, so program_entry reads them as the theme's own
// while the theme stays the same.
void palette_defaults(uint32_t out[256], const Theme_Colours& theme) {
    for (int i = 0; i < 16; ++i) out[i] = pack_rgb(theme.ansi[i]);
    for (int i = 16; i < 256; ++i) out[i] = cube_or_grey(i);
}

// A palette entry counts as the program's when the snapshot marks it, or when it differs from
// what this view's theme gives for it (snapshots that carry resolved colours only).
static bool program_entry(const Term_View& v, const Grid_Data& grid, int n, uint32_t* rgb) {
    if (!grid.palette) return false;
    uint32_t e = grid.palette[n];
    // An unmarked zero means no entry. A program's black still counts, as 0x01000000 with the mark
    // set.
    if (e == 0) return false;
    uint32_t own = n < 16 ? pack_rgb(v.colours.ansi[n]) : cube_or_grey(n);
    if (!(e & program_mark) && (e & 0xFFFFFF) == own) return false;
    *rgb = e & 0xFFFFFF;
    return true;
}

UI_Color colour_of(const Term_View& v, const Grid_Data& grid, uint32_t word, bool fg, bool bold,
                   bool* set) {
    bool dummy;
    if (!set) set = &dummy;
    switch (term::color_kind(word)) {
    case term::Color_Palette: {
        int n = int(word & 0xFF);
        // The shift comes before the lookup, so bold text in colour 1 takes entry 9, including a
        // program's change to entry 9. Backgrounds are never shifted.
        if (bold && fg && v.colours.bold_bright && n < 8) n += 8;
        *set = true;
        uint32_t rgb;
        if (program_entry(v, grid, n, &rgb)) return unpack_rgb(rgb);
        if (n < 16) return v.colours.ansi[n];
        return unpack_rgb(cube_or_grey(n));
    }
    case term::Color_Direct: *set = true; return unpack_rgb(word & 0xFFFFFF);
    default:
        if (fg) {
            *set = grid.default_fg != 0;
            return grid.default_fg ? unpack_rgb(grid.default_fg) : v.colours.fg;
        }
        *set = false;
        // A program's default background is returned here but not reported through set, unlike its
        // default foreground.
        return grid.default_bg ? unpack_rgb(grid.default_bg) : v.colours.ground;
    }
}

Cell_Colours cell_colours(const Term_View& v, const Grid_Data& grid, const term::Cell& cell,
                          int highlight) {
    Cell_Colours c;
    bool bold = cell.attrs & term::Bold;
    c.fg = colour_of(v, grid, cell.fg, true, bold);
    c.bg = colour_of(v, grid, cell.bg, false, false);
    bool inverse = (cell.attrs & term::Inverse) != 0;
    // Cell inversion and reverse video cancel out: the colours swap only when exactly one of them
    // is on.
    if (inverse != grid.reverse) {
        std::swap(c.fg, c.bg);
        c.has_bg = true;
    } else {
        // Under reverse video the ground is the foreground colour: an inverse cell's own
        // background, default or not, is drawn over it, or its text would vanish.
        c.has_bg = term::color_kind(cell.bg) == term::Color_Palette ||
                   term::color_kind(cell.bg) == term::Color_Direct || grid.reverse;
        // True only for the first 16 palette colours that the program has not changed, the ones
        // the theme is free to adjust.
        auto ansi_unset = [&](uint32_t word) {
            uint32_t rgb;
            return term::color_kind(word) == term::Color_Palette && (word & 0xFF) < 16 &&
                   !program_entry(v, grid, int(word & 0xFF), &rgb);
        };
        bool fg_ok = term::color_kind(cell.fg) != term::Color_Palette &&
                             term::color_kind(cell.fg) != term::Color_Direct
                         ? true
                         : ansi_unset(cell.fg);
        // Colours a program chose exactly (direct, from the cube or greys, or redefined) are left
        // alone. A default foreground qualifies, but the background must be an unchanged one of
        // the 16, so text on the default ground is not adjusted here.
        if (!v.colours.exact_colours && fg_ok && ansi_unset(cell.bg))
            c.fg = contrast_fix_2(c.fg, c.bg, 4.5f);
    }
    // Dimming follows the swap and the contrast fix: it blends toward the background really shown,
    // and the fix cannot undo it. White on black drops to 0.6 per channel.
    if (cell.attrs & term::Faint) c.fg = mix(c.fg, c.bg, 0.4f);
    if (cell.attrs & term::Hidden) c.fg = c.bg;
    if (highlight >= 1 && highlight <= 3) {
        // Highlight 1 keeps half of the cell's own background; 2 and 3 replace it with the
        // selection colour.
        c.bg = highlight == 1 ? mix(c.bg, v.colours.selection, 0.5f) : v.colours.selection;
        // Contrast is measured against an opaque copy, while c.bg keeps its own alpha for drawing.
        UI_Color solid = c.bg;
        solid.a = 1;
        c.fg = contrast_fix_2(toward(c.fg, c.bg, 0.06f), solid, 4.5f);
        c.has_bg = true;
    }
    return c;
}

} // namespace termdraw
