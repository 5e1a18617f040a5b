// Themes and colour arithmetic. Covered by src/app/settings/test/themes_test.cpp.
#include "src/app/settings/themes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/fastmath.h"
#include "render/ui/ui_draw.h"

namespace app {

namespace {

// The seeds one theme is grown from, as packed 0xRRGGBB. Green, yellow and magenta go into the
// palette; red, cyan, the greys and usually blue are computed by theme_of_row.
struct Theme_Row {
    std::string_view name;
    bool dark;
    uint32_t background, foreground, accent, yellow, green, magenta;
};

// Order matters twice. theme_entries lists the rows in this order, and it names three of them by
// number (0, 14 and 30), so a row added or moved above those needs the numbers there changed too.
// A row's name also yields its id, so renaming a row changes the id the theme setting accepts.
constexpr Theme_Row rows[] = {
    {"Vizidore Light", false, 0xFAF9F5, 0x1D1C1A, 0x0D6680, 0xF2C230, 0x5FB56A, 0xE5609A},
    {"Ivory", false, 0xFBF8EF, 0x2B2A27, 0x3F6FD8, 0xF2C230, 0x5FB56A, 0xE5609A},
    {"Pearl", false, 0xF2F1EC, 0x2D3038, 0x4C6EF5, 0xF0C33C, 0x52B06E, 0xE0679F},
    {"Sepia", false, 0xF3EAD6, 0x3E3022, 0xA0522D, 0xE8B83A, 0x7FA35A, 0xD06B8A},
    {"Solarized Light", false, 0xFDF6E3, 0x475B62, 0x268BD2, 0xB58900, 0x859900, 0xD33682},
    {"Gruvbox Light", false, 0xFBF1C7, 0x3C3836, 0x076678, 0xD79921, 0x98971A, 0xB16286},
    {"Catppuccin Latte", false, 0xEFF1F5, 0x4C4F69, 0x1E66F5, 0xDF8E1D, 0x40A02B, 0xEA76CB},
    {"Rosé Pine Dawn", false, 0xFAF4ED, 0x575279, 0x286983, 0xEA9D34, 0x56949F, 0xB4637A},
    {"Everforest Light", false, 0xFDF6E3, 0x5C6A72, 0x3A94C5, 0xDFA000, 0x8DA101, 0xDF69BA},
    {"Spring", false, 0xF6F8EE, 0x2A3326, 0x3E8E5A, 0xF2C94C, 0x7BC47F, 0xE88DB0},
    {"Summer", false, 0xFBF4E6, 0x2B2A28, 0x0E7C9E, 0xF7C948, 0x5CB85C, 0xF07167},
    {"Winter", false, 0xF1F5F9, 0x1F2A37, 0x2F6FB0, 0xF5D76E, 0x6FBF9F, 0xC58FD9},
    {"Unicorn", false, 0xFBF5FF, 0x2E2440, 0xA845D0, 0xFFD45E, 0x6FD6B8, 0xFF7EC2},
    {"Ponies", false, 0xF5F1E9, 0x2A2823, 0xB4690A, 0xFFD23F, 0x5ED39A, 0xD63F95},
    {"Vizidore Dark", true, 0x24282D, 0xECE9E2, 0x72BFDB, 0xF2CC5B, 0x7CCB8A, 0xF08CB8},
    {"Pearl Night", true, 0x2A2C31, 0xE7E3D9, 0x8AA4FF, 0xF2CC5B, 0x7CCB8A, 0xF08CB8},
    {"Solarized Dark", true, 0x0A3540, 0x9BAAAA, 0x268BD2, 0xB58900, 0x859900, 0xD33682},
    {"Gruvbox Dark", true, 0x2C2B29, 0xEBDBB2, 0x83A598, 0xFABD2F, 0xB8BB26, 0xD3869B},
    {"Nord", true, 0x2E3440, 0xD8DEE9, 0x88C0D0, 0xEBCB8B, 0xA3BE8C, 0xB48EAD},
    {"Dracula", true, 0x282A36, 0xF1F1EA, 0xBD93F9, 0xF1FA8C, 0x50FA7B, 0xFF79C6},
    {"Monokai", true, 0x2A2B25, 0xF2F1E8, 0x66D9EF, 0xE6DB74, 0xA6E22E, 0xF92672},
    {"One Dark", true, 0x282C34, 0xBBC1CC, 0x61AFEF, 0xE5C07B, 0x98C379, 0xC678DD},
    {"Tokyo Night", true, 0x1F2130, 0xC0CAF5, 0x7AA2F7, 0xE0AF68, 0x9ECE6A, 0xBB9AF7},
    {"Catppuccin Mocha", true, 0x22223A, 0xCDD6F4, 0x89B4FA, 0xF9E2AF, 0xA6E3A1, 0xF5C2E7},
    {"Kanagawa", true, 0x23232E, 0xDCD7BA, 0x7E9CD8, 0xE6C384, 0x98BB6C, 0xD27E99},
    {"Zenburn", true, 0x3F3F3F, 0xDCDCCC, 0x8CD0D3, 0xF0DFAF, 0x7F9F7F, 0xDC8CC3},
    {"Everforest Dark", true, 0x2D353B, 0xD3C6AA, 0x7FBBB3, 0xDBBC7F, 0xA7C080, 0xD699B6},
    {"Rosé Pine", true, 0x1F1D2E, 0xE0DEF4, 0x9CCFD8, 0xF6C177, 0x31A3A1, 0xEBBCBA},
    {"Tomorrow Night", true, 0x232527, 0xC9CBC9, 0x81A2BE, 0xF0C674, 0xB5BD68, 0xB294BB},
    {"Pitch Black", true, 0x000000, 0xEDEDED, 0x72BFDB, 0xF2CC5B, 0x7CCB8A, 0xF08CB8},
    {"Voidlight", true, 0x000000, 0xC5C8CE, 0xD98E1D, 0xFFC66D, 0x6B8B74, 0xB48EAD},
    {"Fall", true, 0x2A211C, 0xEFE3D3, 0xE07B39, 0xF2B134, 0x9DBF6B, 0xD9675A},
    {"Halloween", true, 0x221A2A, 0xF2E8D8, 0xFF7A1A, 0xFFC233, 0x8FD14F, 0xC77DFF},
    {"Christmas", true, 0x172820, 0xF4EEE2, 0xE5534B, 0xF2C14E, 0x7CC488, 0xF08A8A},
    {"High Contrast Dark", true, 0x000000, 0xFFFFFF, 0xFFD400, 0xFFD400, 0x7CFF7C, 0xFF9CE0},
    {"High Contrast Light", false, 0xFFFFFF, 0x000000, 0x00469E, 0xB35C00, 0x006B1F, 0xA3005E},
};

// Colours 0 to 7 are the normal set and 8 to 15 their bright partners, the layout each 16-entry
// palette here follows.
constexpr uint32_t xterm_palette[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD,
                                        0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                        0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// Decodes one sRGB channel to linear light. The matrices in srgb_to_oklab hold only for linear
// values, so this has to run first.
float linear(float x) {
    return x <= 0.04045f ? x / 12.92f : base::fastmath::powf((x + 0.055f) / 1.055f, 2.4f);
}

// The inverse of linear. The straight segment near zero keeps dark values off the power curve,
// whose slope there grows without bound.
float encoded(float x) {
    return x <= 0.0031308f ? 12.92f * x : 1.055f * base::fastmath::powf(x, 1 / 2.4f) - 0.055f;
}

// a + (b - a) * t per channel, alpha 1.
Colour mix(Colour a, Colour b, float t) {
    return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1};
}

// As mix, keeping a's alpha.
Colour towards(Colour c, Colour target, float t) {
    Colour m = mix(c, target, t);
    m.a = c.a;
    return m;
}

float chroma(Lab lab) { return std::sqrt(lab.a * lab.a + lab.b * lab.b); }

// atan2 answers in -180 to 180, so negative angles are folded into 0 to 360. Without that a blue
// at hue 262 would come out as -98 and miss the comparison in theme_of_row.
float hue_degrees(Lab lab) {
    float h = std::atan2(lab.b, lab.a) * 180.0f / (float)M_PI;
    return h < 0 ? h + 360 : h;
}

// The fix's target: black on a light background, white otherwise.
Colour contrast_target(Colour background) {
    // The threshold is about where black and white do equally well: at luminance 0.179 both give
    // 1.05 / 0.229, or 4.58:1. The target can therefore reach 4.5:1 on any opaque background,
    // while ratios of 5 or 8 may be out of reach on a middling one.
    return luminance(background) > 0.18f ? Colour{0, 0, 0, 1} : Colour{1, 1, 1, 1};
}

// The full record of a seed row (entries 4 on).
Theme theme_of_row(const Theme_Row& row) {
    Lab yellow = srgb_to_oklab(unpack(row.yellow));
    Lab green = srgb_to_oklab(unpack(row.green));
    Lab magenta = srgb_to_oklab(unpack(row.magenta));
    // The average tone of the three seeds sets the lightness and chroma of the computed red and
    // cyan, so they sit evenly beside the given colours. The chroma limits stop very grey or very
    // vivid seeds from carrying over in full.
    float l = (yellow.l + green.l + magenta.l) / 3;
    float c = std::clamp((chroma(yellow) + chroma(green) + chroma(magenta)) / 3, 0.07f, 0.20f);
    float l2;
    // l serves the normal colours and l2 the bright ones. "Bright" means further from the
    // background: 0.08 lighter on a dark theme, 0.07 darker on a light one, so l2 - l is negative
    // for light themes.
    if (row.dark) {
        l = std::clamp(l, 0.62f, 0.80f);
        l2 = std::min(l + 0.08f, 0.90f);
    } else {
        l = std::clamp(l, 0.42f, 0.62f);
        l2 = std::max(l - 0.07f, 0.30f);
    }
    float c2 = 1.1f * c;

    Colour accent = unpack(row.accent);
    Lab accent_lab = srgb_to_oklab(accent);
    float h = hue_degrees(accent_lab);
    Colour blue, bright_blue;
    // An accent with a hue between 227 and 297 counts as blue and is used directly; its bright
    // partner keeps the hue and moves by the same lightness step as the others. Any other accent
    // would put a wrong colour in slot 4, so a blue is made at hue 262. Tokyo Night's accent
    // passes; Nord's does not.
    if (std::fabs(h - 262) < 35) {
        blue = accent;
        bright_blue = oklch_colour(std::clamp(accent_lab.l + (l2 - l), 0.30f, 0.92f),
                                   1.1f * chroma(accent_lab), h);
    } else {
        blue = oklch_colour(l, c, 262);
        bright_blue = oklch_colour(l2, c2, 262);
    }
    Colour bg = unpack(row.background), fg = unpack(row.foreground);
    Colour grey0, grey7, grey8, grey15;
    // The greys are blends of background and foreground, so they carry the theme's own cast. On
    // dark themes colour 0 stays close to the background: for Nord, 14 % of the way from 2E3440 to
    // D8DEE9 gives 464C58. On light themes colour 0 is the foreground, and 7 and 15 are the pale
    // ones.
    if (row.dark) {
        grey0 = mix(bg, fg, 0.14f);
        grey7 = mix(fg, bg, 0.12f);
        grey8 = mix(bg, fg, 0.48f);
        grey15 = mix(fg, Colour{1, 1, 1, 1}, 0.25f);
    } else {
        grey0 = fg;
        grey7 = mix(bg, fg, 0.42f);
        grey8 = mix(bg, fg, 0.62f);
        grey15 = mix(bg, fg, 0.20f);
    }
    // Slot i + 8 is the bright partner of slot i. Hue 25 is the red and 205 the cyan.
    const Colour palette[16] = {grey0,
                                oklch_colour(l, c, 25),
                                unpack(row.green),
                                unpack(row.yellow),
                                blue,
                                unpack(row.magenta),
                                oklch_colour(l, c, 205),
                                grey7,
                                grey8,
                                oklch_colour(l2, c2, 25),
                                oklab_brighten(unpack(row.green), l2 - l),
                                oklab_brighten(unpack(row.yellow), l2 - l),
                                bright_blue,
                                oklab_brighten(unpack(row.magenta), l2 - l),
                                oklch_colour(l2, c2, 205),
                                grey15};
    // theme_make takes packed colours, so the computed ones are rounded to bytes here and their
    // contrast is corrected afterwards, on the rounded values.
    uint32_t packed[16];
    for (int i = 0; i < 16; ++i) packed[i] = pack(palette[i]);
    return theme_make(row.name, row.dark, row.background, row.foreground, row.accent, packed);
}

} // namespace

// Bits above the low 24 are ignored and alpha is set to 1.
Colour unpack(uint32_t rgb) {
    return Colour{(float)((rgb >> 16) & 0xFF) / 255.0f, (float)((rgb >> 8) & 0xFF) / 255.0f,
                  (float)(rgb & 0xFF) / 255.0f, 1};
}

// Channels are clamped, then rounded to nearest by adding a half before truncating: 0.5 becomes
// 127.5 + 0.5, which is 0x80. Alpha is dropped, so a translucent colour must go through composite
// first if its look is to be kept.
uint32_t pack(Colour c) {
    auto byte = [](float x) { return (uint32_t)(clamp01(x) * 255.0f + 0.5f); };
    return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// Linear light goes through one matrix, a cube root and a second matrix. Alpha has no place in
// Lab, so callers pass it back separately on the return trip.
Lab srgb_to_oklab(Colour c) {
    float r = linear(c.r), g = linear(c.g), b = linear(c.b);
    float l = base::fastmath::cbrtf(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    float m = base::fastmath::cbrtf(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    float s = base::fastmath::cbrtf(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    return Lab{0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
               1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
               0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

// Out-of-gamut input still gives a displayable colour because each channel is clamped, but
// clamping can shift the hue. Callers that care use oklab_fit. in_gamut may be null.
Colour oklab_to_srgb(Lab lab, float alpha, bool* in_gamut) {
    float l = lab.l + 0.3963377774f * lab.a + 0.2158037573f * lab.b;
    float m = lab.l - 0.1055613458f * lab.a - 0.0638541728f * lab.b;
    float s = lab.l - 0.0894841775f * lab.a - 1.2914855480f * lab.b;
    l = l * l * l;
    m = m * m * m;
    s = s * s * s;
    float r = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
    float g = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
    float b = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
    if (in_gamut) {
        // Tested on the linear values before clamping, since afterwards every colour would pass.
        // The small margin keeps pure white and saturated edge colours from failing through float
        // rounding.
        auto inside = [](float x) { return x >= -0.0001f && x <= 1.0001f; };
        *in_gamut = inside(r) && inside(g) && inside(b);
    }
    return Colour{encoded(clamp01(r)), encoded(clamp01(g)), encoded(clamp01(b)), alpha};
}

Colour oklab_fit(Lab lab, float alpha) {
    bool inside;
    Colour c = oklab_to_srgb(lab, alpha, &inside);
    if (inside) return c;
    // Bisects the chroma scale with lightness and hue held. lo is 0 or a scale that tested inside,
    // hi is one that tested outside; 20 halvings leave a gap near one millionth. Scale 0 is a
    // plain grey, which is in gamut for lightness 0 to 1.
    float lo = 0, hi = 1;
    for (int i = 0; i < 20; ++i) {
        float mid = (lo + hi) / 2;
        oklab_to_srgb(Lab{lab.l, lab.a * mid, lab.b * mid}, alpha, &inside);
        if (inside) lo = mid;
        else hi = mid;
    }
    // Uses lo, not the last midpoint, because that midpoint may have been outside.
    return oklab_to_srgb(Lab{lab.l, lab.a * lo, lab.b * lo}, alpha);
}

Colour oklch_colour(float l, float c, float hue_degrees) {
    float h = hue_degrees * (float)M_PI / 180.0f;
    return oklab_fit(Lab{l, c * std::cos(h), c * std::sin(h)}, 1);
}

// A negative dl darkens, as theme_of_row asks for light themes, yet chroma still grows by a tenth
// so the bright partner stays livelier. The result passes through oklab_fit, which may take some
// chroma back.
Colour oklab_brighten(Colour c, float dl) {
    Lab lab = srgb_to_oklab(c);
    return oklch_colour(std::clamp(lab.l + dl, 0.25f, 0.95f), chroma(lab) * 1.1f, hue_degrees(lab));
}

// Rewrites the colours in place to one lightness, keeping hue and alpha; chroma shrinks where the
// new lightness cannot hold it. A negative l asks for the mean lightness of the colours, and an
// empty span then avoids a division by zero.
void oklab_lightness_set(std::span<Colour> colours, float l) {
    if (l < 0) {
        float sum = 0;
        for (const Colour& c : colours) sum += srgb_to_oklab(c).l;
        l = colours.empty() ? 0 : sum / (float)colours.size();
    }
    l = clamp01(l);
    for (Colour& c : colours) {
        Lab lab = srgb_to_oklab(c);
        c = oklab_fit(Lab{l, lab.a, lab.b}, c.a);
    }
}

// The WCAG measures and the bisection fix are the renderer's, shared with the terminal view.
static render::UI_Color ui(Colour c) { return render::UI_Color{c.r, c.g, c.b, c.a}; }

float luminance(Colour c) { return render::luminance(ui(c)); }

float contrast_ratio(Colour x, Colour y) { return render::contrast_ratio(ui(x), ui(y)); }

// Walks towards black or white in steps of 5 % and stops at the first that reaches the ratio. For
// 202020 on black at 4.5 that is step 8: 32 + 223 * 0.4 = 121, or 797979. Step 20 is the target
// itself, returned even if it falls short, so the ratio is not guaranteed. Alpha is kept.
Colour contrast_fix(Colour c, Colour background, float ratio) {
    if (contrast_ratio(c, background) >= ratio) return c;
    Colour target = contrast_target(background);
    Colour candidate = c;
    for (int i = 1; i <= 20; ++i) {
        candidate = towards(c, target, (float)i / 20);
        if (contrast_ratio(candidate, background) >= ratio) break;
    }
    return candidate;
}

// Same purpose as contrast_fix, but the search is done by the renderer.
Colour contrast_fix_2(Colour c, Colour background, float ratio) {
    render::UI_Color f = render::contrast_fix_2(ui(c), ui(background), ratio);
    return Colour{f.r, f.g, f.b, f.a};
}

// Turns packed colours into a full theme. The background is set first because every fix measures
// against it, and the foreground is corrected before the cursor and the faint colour are taken
// from it. Callers that want exact values must overwrite them after this returns.
Theme theme_make(std::string_view name, bool dark, uint32_t background, uint32_t foreground,
                 uint32_t accent, const uint32_t palette[16]) {
    int k = dark ? 0 : 1;
    Theme t;
    t.name = name;
    t.dark = dark;
    t.background = unpack(background);
    t.foreground = contrast_fix_2(unpack(foreground), t.background, 8.0f);
    t.accent = unpack(accent);
    t.cursor = t.foreground;
    t.cursor_text = t.background;
    t.tint = mix(t.background, t.accent, k == 0 ? 0.30f : 0.22f);
    t.faint = mix(t.background, t.foreground, k == 0 ? 0.19f : 0.27f);
    for (int i = 0; i < 16; ++i) {
        Colour c = unpack(palette[i]);
        if (dark) {
            // Colour 0 is meant to sit near a dark background; raising it to 4.5:1 would turn it
            // into a mid grey.
            if (i != 0) c = contrast_fix_2(c, t.background, 4.5f);
        } else {
            // Colours 7 and 15 are the pale greys of a light theme, so they get a lower bar; at
            // 4.5:1 they would darken towards ordinary text.
            c = contrast_fix_2(c, t.background, i == 7 || i == 15 ? 3.0f : 4.5f);
        }
        t.palette[i] = c;
    }
    t.bold_bright = true;
    t.plain_palette = false;
    t.shade = k == 0 ? 0.02f : 0.12f;
    return t;
}

Theme theme_voidlight() {
    Colour normal[6] = {unpack(0xB5645D), unpack(0x6B8B74), unpack(0xD98E1D),
                        unpack(0x5D89C7), unpack(0xB48EAD), unpack(0x5D9D8D)};
    Colour bright[6] = {unpack(0xC5656D), unpack(0x6B8B74), unpack(0xD9A56D),
                        unpack(0x6B99D2), unpack(0xB48EAD), unpack(0x5D9D8D)};
    // Gives each set one lightness, so no hue stands out. This has to come before packing into the
    // palette, where slots 1 to 6 take the normal set and 9 to 14 the bright one.
    oklab_lightness_set(normal, 0.65f);
    oklab_lightness_set(bright, 0.76f);
    uint32_t palette[16];
    palette[0] = 0x000000;
    palette[7] = 0xC5C8CE;
    palette[8] = pack(contrast_fix(unpack(0x5E6A82), Colour{0, 0, 0, 1}, 4.5f));
    palette[15] = 0xD6D9DE;
    for (int i = 0; i < 6; ++i) {
        palette[1 + i] = pack(normal[i]);
        palette[9 + i] = pack(bright[i]);
    }
    Theme t = theme_make("Voidlight", true, 0x000000, 0xC5C8CE, 0xD98E1D, palette);
    // theme_make has already filled these four from the foreground, background and accent, so the
    // hand-picked values must be written after it.
    t.cursor = unpack(0xD98E1D);
    t.cursor_text = Colour{0, 0, 0, 1};
    t.tint = unpack(0x2B3A4C);
    t.faint = unpack(0x333333);
    return t;
}

// Lowercases ASCII letters, turns spaces into hyphens and the two UTF-8 bytes of é into a plain e:
// "Rosé Pine Dawn" becomes "rose-pine-dawn". Other bytes pass through unchanged, so a new name
// with another accented letter would keep it in its id.
std::string theme_id_of(std::string_view name) {
    std::string id;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // é takes two bytes, so the extra increment skips the second one, which would otherwise be
        // copied into the id.
        if (name.substr(i).starts_with("\xc3\xa9")) {
            id += 'e';
            ++i;
        } else if (c == ' ') {
            id += '-';
        } else if (c >= 'A' && c <= 'Z') {
            id += (char)(c + 32);
        } else {
            id += c;
        }
    }
    return id;
}

// Built once on first use and kept for the life of the program, so the span stays valid. The first
// four positions must match cases 0 to 3 of theme_ui_colours; the remaining entries reach their
// colours through row.
std::span<const Theme_Choice> theme_entries() {
    static const std::vector<Theme_Choice> entries = [] {
        std::vector<Theme_Choice> out = {{"voidlight", "Voidlight", 30, true},
                                         {"light", "Vizidore Light", 0, false},
                                         {"dark", "Vizidore Dark", 14, true},
                                         {"original", "Original colours", -1, true}};
        for (size_t i = 0; i < std::size(rows); ++i) {
            std::string_view name = rows[i].name;
            // These three are already placed by hand above, and without the skip they would appear
            // twice.
            if (name == "Vizidore Light" || name == "Vizidore Dark" || name == "Voidlight")
                continue;
            out.push_back({theme_id_of(name), std::string(name), (int64_t)i, rows[i].dark});
        }
        return out;
    }();
    return entries;
}

// The match is exact, including case and spaces. The result is a position in the list, not a row
// number: "nord" is entry 20 but row 18.
int theme_find(std::string_view id) {
    std::span<const Theme_Choice> list = theme_entries();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id) return (int)i;
    return -1;
}

Theme theme_ui_colours(int64_t index) {
    switch (index) {
    case 0: return theme_voidlight();
    case 1: {
        static constexpr uint32_t palette[16] = {
            0x1D1C1A, 0xB3261E, 0x3B7D23, 0x8A6A00, 0x1F5FAF, 0x9C2F8F, 0x0D6680, 0x8C877D,
            0x5C5A55, 0xD03A2F, 0x4E9A2A, 0xA88400, 0x3B7BD6, 0xB8479F, 0x1A8AA6, 0xB5B0A6};
        return theme_make("Vizidore Light", false, 0xFAF9F5, 0x1D1C1A, 0x0D6680, palette);
    }
    case 2: {
        static constexpr uint32_t palette[16] = {
            0x30343A, 0xF07B6E, 0x8BCB7A, 0xF2CC5B, 0x72A7E8, 0xD99BE0, 0x72BFDB, 0xC9C5BC,
            0x8A8780, 0xFF9A8C, 0xA6E08F, 0xFFE08A, 0x9AC2F5, 0xEBB5F0, 0x9AD8EC, 0xF5F3EE};
        return theme_make("Vizidore Dark", true, 0x24282D, 0xECE9E2, 0x72BFDB, palette);
    }
    case 3: {
        // The classic palette as it is, even where it reads poorly.
        Theme t = theme_make("Original", true, 0x000000, 0xC0C0C0, 0x5C9CFF, xterm_palette);
        // theme_make has already raised weak colours, such as 0000EE, which stands only about
        // 2.2:1 from black. Writing the palette back undoes that; the cursor, tint and faint
        // colours keep the values theme_make gave them.
        for (int i = 0; i < 16; ++i) t.palette[i] = unpack(xterm_palette[i]);
        t.foreground = unpack(0xC0C0C0);
        t.plain_palette = true;
        return t;
    }
    default: break;
    }
    std::span<const Theme_Choice> list = theme_entries();
    // The list has 37 entries, so index 99 becomes 36, whose row is 35.
    index = std::clamp<int64_t>(index, 0, (int64_t)list.size() - 1);
    int64_t row = list[(size_t)index].row;
    if (row < 0) return theme_voidlight();
    return theme_of_row(rows[row]);
}

// Keeps the last theme built on each thread, which spares repeated calls the colour work. The
// reference points into that single slot: the next call on the same thread with another index
// overwrites it, so copy the theme to hold two at once.
const Theme& theme_ui_colours_kept(int64_t index) {
    thread_local int64_t kept_index = -1;
    thread_local Theme kept;
    if (index != kept_index) {
        kept = theme_ui_colours(index);
        kept_index = index;
    }
    return kept;
}

// Goes through the full theme, so a swatch shows colours after their contrast fixes rather than
// the seeds.
Theme_Swatch theme_swatch(int64_t index) {
    Theme t = theme_ui_colours(index);
    return Theme_Swatch{
        pack(t.background),
        pack(t.foreground),
        {pack(t.palette[1]), pack(t.palette[2]), pack(t.palette[3]), pack(t.palette[4])}};
}

// Unlike mix, this blends alpha as well, so two opaque colours are needed for an opaque result.
Colour colour_mix(Colour c, Colour x, float t) {
    return Colour{c.r + (x.r - c.r) * t, c.g + (x.g - c.g) * t, c.b + (x.b - c.b) * t,
                  c.a + (x.a - c.a) * t};
}

// The result is opaque; under is taken as opaque too, and its alpha is not read.
Colour composite(Colour c, Colour under) {
    float a = clamp01(c.a);
    return Colour{c.r * a + under.r * (1 - a), c.g * a + under.g * (1 - a),
                  c.b * a + under.b * (1 - a), 1};
}

// Tries the faintest line first, 60 % of the way to the second colour, and comes back in 5 % steps
// until it stands 1.15:1 from the ground. This gives the softest line that can still be seen.
Colour hairline(Colour c, Colour to, Colour ground) {
    for (int i = 12; i > 0; --i) {
        Colour m = mix(c, to, (float)i * 0.05f);
        if (contrast_ratio(m, ground) >= 1.15f) return m;
    }
    return Colour{c.r, c.g, c.b, 1};
}

Tab_Style tab_style_make(const Theme& t, float scale) {
    Tab_Style s;
    s.dark = t.dark;
    s.scale = scale;
    s.strip = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    s.strip.a = 1;
    s.lifted = s.strip;
    s.hover = colour_mix(t.background, t.foreground, 0.12f);
    s.fg = t.foreground;
    // The two blends multiply: 0.55 * 0.94 leaves about 52 % of the foreground. The contrast fix
    // then brings the softened text back to 5:1 where that went too far.
    Colour soft = towards(colour_mix(t.foreground, t.background, 0.45f), t.background, 0.06f);
    s.text = contrast_fix(soft, t.background, 5);
    s.accent = t.accent;
    s.accent_soft = Colour{t.accent.r, t.accent.g, t.accent.b, 0.16f};
    s.base = Colour{t.background.r, t.background.g, t.background.b, 1};
    s.line = t.faint;
    return s;
}

// The style's text was fitted to the theme background, so it is fitted again to the fill it is
// drawn on. Dimming comes last and only lowers alpha, which means the 5:1 aim applies to undimmed
// text.
Colour tab_ink(const Tab_Style& style, Colour fill) {
    Colour c = contrast_fix(colour_mix(style.text, fill, 0.06f), fill, 5);
    if (style.dimmed) c.a *= 0.45f;
    return c;
}

Colour tab_current_fill(const Tab_Style& style) { return composite(style.accent_soft, style.base); }

// Each surface is built on the one before: panel from the background, card from the panel, control
// from the card. Changing the panel's share therefore moves the others. With white on black the
// three come out as 121212, 1B1B1B and 323232.
Control_Colours control_colours(const Theme& t) {
    Control_Colours c;
    float k = t.dark ? 0 : 1;
    c.panel = colour_mix(t.background, t.foreground, k == 0 ? 0.07f : 0.035f);
    c.shade = colour_mix(c.panel, t.background, 0.55f);
    c.card = colour_mix(c.panel, t.foreground, k == 0 ? 0.04f : 0.025f);
    c.control = colour_mix(c.card, t.foreground, k == 0 ? 0.10f : 0.07f);
    c.border = t.faint;
    c.accent = t.accent;
    c.text = t.foreground;
    c.dark = t.dark;
    return c;
}

Colour strong_text(Colour text, Colour surface) {
    return contrast_fix(towards(text, surface, 0.06f), surface, 8);
}

// Keeps 0.58 * 0.94, about 55 % of the text colour, before the fix to 5:1. On a middling surface
// the fix may end at plain black or white, still below that ratio.
Colour muted_text(Colour text, Colour surface) {
    return contrast_fix(towards(colour_mix(text, surface, 0.42f), surface, 0.06f), surface, 5);
}

Colour outline_colour(const Theme& t, bool clear) {
    if (clear) return colour_mix(t.faint, t.foreground, 0.4f);
    // Starts at 0, so a faint colour that already stands 1.6:1 from the background is returned as
    // it is. The last step tried is 95 %, after which the foreground itself is used. The clear
    // variant above is a fixed blend with no contrast check.
    for (int i = 0; i < 20; ++i) {
        Colour c = colour_mix(t.faint, t.foreground, (float)i * 0.05f);
        if (contrast_ratio(c, t.background) >= 1.6f) return c;
    }
    return t.foreground;
}

} // namespace app
