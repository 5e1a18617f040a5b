// The built-in colour themes and the colour arithmetic of the interface: sRGB and OKLab both
// ways, the gamut fit, WCAG luminance and contrast, the two contrast fixes, and the derivation
// of a full theme from a row of seven seed colours; and the colours of the window's frame made
// from a theme: the tab strip, the window outline, the split dividers and the cards.
// Entry points: theme_entries, theme_find, theme_ui_colours(_kept), theme_swatch, srgb_to_oklab,
// oklab_to_srgb, oklab_fit, contrast_fix, contrast_fix_2, tab_style_make, control_colours.
// Covered by src/app/settings/test/themes_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace app {

// R, G, B, A from 0 to 1, sRGB-encoded.
struct Colour {
    float r = 0, g = 0, b = 0, a = 1;
};

struct Lab {
    float l = 0, a = 0, b = 0;
};

// 0xRRGGBB to a colour with alpha 1; each channel clamped, x 255, + 0.5, truncated back.
Colour unpack(uint32_t rgb);
uint32_t pack(Colour c);

Lab srgb_to_oklab(Colour c);
// Each linear channel is clamped to 0..1 before encoding; *in_gamut tells whether all of them
// lay within -0.0001..1.0001.
Colour oklab_to_srgb(Lab lab, float alpha, bool* in_gamut = nullptr);
// Keeps lightness and hue and shrinks chroma (20 bisection steps) until the colour fits.
Colour oklab_fit(Lab lab, float alpha);
Colour oklch_colour(float l, float c, float hue_degrees);
// Chroma x 1.1 and lightness + dl held to 0.25..0.95.
Colour oklab_brighten(Colour c, float dl);
// Gives the colours one lightness (their mean when l is negative), held to 0..1.
void oklab_lightness_set(std::span<Colour> colours, float l);

float luminance(Colour c); // WCAG relative luminance
float contrast_ratio(Colour x, Colour y);
// Moves the colour towards black (on a light background) or white until it reaches the ratio:
// in twentieths, or by 16 bisection steps.
Colour contrast_fix(Colour c, Colour background, float ratio);
Colour contrast_fix_2(Colour c, Colour background, float ratio);

struct Theme {
    std::string_view name;
    bool dark = true;
    Colour background, foreground, accent, cursor, cursor_text, tint, faint;
    Colour palette[16];
    bool bold_bright = true;
    bool plain_palette = false;
    float shade = 0.02f;
};

struct Theme_Choice {
    std::string id;   // the theme setting's value
    std::string name; // its label
    int64_t row = -1; // into the seed table; -1: given by hand
    bool dark = true;
};

// The 37 selectable themes, built once.
std::span<const Theme_Choice> theme_entries();
// The id of a seed row's name: lower case, spaces to "-", "é" to "e".
std::string theme_id_of(std::string_view name);
// Exact, byte for byte; -1 when no id matches.
int theme_find(std::string_view id);
// The colours of entry `index` (held to the list).
Theme theme_ui_colours(int64_t index);
// The same, kept from the last call on this thread: the frame asks every time it draws, and
// making a theme takes some seventeen contrast fixes.
const Theme& theme_ui_colours_kept(int64_t index);
Theme theme_make(std::string_view name, bool dark, uint32_t background, uint32_t foreground,
                 uint32_t accent, const uint32_t palette[16]);
Theme theme_voidlight();

struct Theme_Swatch {
    uint32_t background, foreground, colours[4]; // palette 1 to 4
};
Theme_Swatch theme_swatch(int64_t index);

// c + (x - c) * t on all four channels.
Colour colour_mix(Colour c, Colour x, float t);
// c's red, green and blue weighted by its alpha over an opaque `under`; opaque.
Colour composite(Colour c, Colour under);
// The first of c mixed towards `to` by 0.6, 0.55, ... 0 that stands 1.15:1 from the ground:
// hairlines stay as faint as the theme allows while still showing.
Colour hairline(Colour c, Colour to, Colour ground);

// The tab strip's colours, made from the theme for every frame.
struct Tab_Style {
    Colour strip;       // the strip's ground
    Colour lifted;      // a dragged tab's fill
    Colour hover;       // a hovered tab's fill
    Colour fg;          // the theme's text colour
    Colour text;        // titles: softer than fg, still 5:1 on the ground
    Colour accent;      // focus rings
    Colour accent_soft; // the current tab, over `base`
    Colour base;
    Colour line; // the bottom line, before it is softened towards the strip
    bool dark = true;
    float scale = 1;
    bool reduced_motion = false;
    bool dimmed = false; // a card holds the keyboard: texts at 45 %, no hover
    bool flat = false;   // the current tab without its gap in the bottom line
};
Tab_Style tab_style_make(const Theme& t, float scale);
// The ink of a tab's title and icons on its fill.
Colour tab_ink(const Tab_Style& style, Colour fill);
// The current tab's fill.
Colour tab_current_fill(const Tab_Style& style);

// The colours of controls on panels and cards.
struct Control_Colours {
    Colour panel, shade, card, control, border, accent, text;
    bool dark = true;
};
Control_Colours control_colours(const Theme& t);
// Text on a surface: strong reaches 8:1, muted 5:1.
Colour strong_text(Colour text, Colour surface);
Colour muted_text(Colour text, Colour surface);

// The window outline: "clear" 40 % of the way from the border to the text, else the border
// raised towards the text until it stands 1.6:1 from the background.
Colour outline_colour(const Theme& t, bool clear);

} // namespace app
