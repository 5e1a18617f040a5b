// The theme list and the colour arithmetic: OKLab and WCAG luminance against NumPy over random
// colours, the hue rule that picks each theme's blue, the contrast every derived theme reaches,
// the themes given by hand, and the colours of the window's frame made from each theme.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "base/file.h"
#include "src/app/settings/test/settings_fixture.h"
#include "src/app/settings/themes.h"

using namespace app;

namespace {

float hue_of(Colour c) {
    Lab lab = srgb_to_oklab(c);
    float h = std::atan2(lab.b, lab.a) * 180.0f / (float)M_PI;
    return h < 0 ? h + 360 : h;
}

TEST(Themes, OklabAndLuminanceAgainstNumpy) {
    Lab red = srgb_to_oklab(Colour{1, 0, 0, 1});
    EXPECT_NEAR(red.l, 0.62796, 1e-4);
    EXPECT_NEAR(red.a, 0.22486, 1e-4);
    EXPECT_NEAR(red.b, 0.12585, 1e-4);

    // The reference: the published conversion in 64-bit floats.
    const char* script = R"(
import sys, numpy as np
x = np.loadtxt(sys.argv[1], dtype=np.float64).reshape(-1, 3)
lin = np.where(x <= 0.04045, x / 12.92, ((x + 0.055) / 1.055) ** 2.4)
M1 = np.array([[0.4122214708, 0.5363325363, 0.0514459929],
               [0.2119034982, 0.6806995451, 0.1073969566],
               [0.0883024619, 0.2817188376, 0.6299787005]])
M2 = np.array([[0.2104542553, 0.7936177850, -0.0040720468],
               [1.9779984951, -2.4285922050, 0.4505937099],
               [0.0259040371, 0.7827717662, -0.8086757660]])
lab = np.cbrt(lin @ M1.T) @ M2.T
lum = lin @ np.array([0.2126, 0.7152, 0.0722])
np.savetxt(sys.stdout, np.column_stack([lab, lum]), fmt='%.9f')
)";
    settings_test::Scratch_Dir dir;
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<int> byte(0, 255);
    const int n = 10000;
    std::vector<Colour> colours;
    std::string input;
    for (int i = 0; i < n; ++i) {
        // Whole bytes, as packed colours come, so both sides start from the same value.
        Colour c = unpack((uint32_t)(byte(rng) << 16 | byte(rng) << 8 | byte(rng)));
        colours.push_back(c);
        char line[64];
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", c.r, c.g, c.b);
        input += line;
    }
    ASSERT_TRUE(base::write_file_atomic(dir.path() + "/in.txt", input, 0600));
    ASSERT_TRUE(base::write_file_atomic(dir.path() + "/ref.py", script, 0600));
    std::string command = "/usr/bin/python3 " + dir.path() + "/ref.py " + dir.path() + "/in.txt";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    int compared = 0;
    double worst = 0;
    double l, a, b, y;
    while (compared < n && std::fscanf(p, "%lf %lf %lf %lf", &l, &a, &b, &y) == 4) {
        Lab got = srgb_to_oklab(colours[(size_t)compared]);
        worst = std::max({worst, std::fabs(got.l - l), std::fabs(got.a - a), std::fabs(got.b - b),
                          std::fabs(luminance(colours[(size_t)compared]) - y)});
        ++compared;
    }
    ASSERT_EQ(pclose(p), 0) << "NumPy reference failed (python3-numpy)";
    ASSERT_EQ(compared, n);
    EXPECT_LT(worst, 1e-5);

    // Back again: every sRGB colour is in gamut and returns within rounding.
    for (const Colour& c : colours) {
        bool inside = false;
        Colour back = oklab_to_srgb(srgb_to_oklab(c), 1, &inside);
        EXPECT_TRUE(inside);
        EXPECT_EQ(pack(back), pack(c));
    }
}

TEST(Themes, GamutFitAndContrastFixes) {
    // Out of gamut: only chroma shrinks.
    Lab wild{0.7f, 0.4f, -0.3f};
    bool inside = true;
    oklab_to_srgb(wild, 1, &inside);
    EXPECT_FALSE(inside);
    Lab fitted = srgb_to_oklab(oklab_fit(wild, 1));
    EXPECT_NEAR(fitted.l, 0.7, 2e-3);
    EXPECT_NEAR(std::atan2(fitted.b, fitted.a), std::atan2(wild.b, wild.a), 1e-2);

    const Colour black{0, 0, 0, 1}, white{1, 1, 1, 1}, grey = unpack(0x777777);
    struct Case {
        Colour colour, background;
        float ratio;
    };
    const Case cases[] = {
        {unpack(0x202020), black, 4.5f},
        {unpack(0xDDDDDD), white, 4.5f},
        {unpack(0x5E6A82), black, 4.5f},
        {unpack(0x0000EE), black, 8.0f},
        {grey, grey, 3.0f},
    };
    for (const Case& c : cases) {
        for (Colour (*fix)(Colour, Colour, float) : {contrast_fix, contrast_fix_2}) {
            Colour got = fix(c.colour, c.background, c.ratio);
            EXPECT_GE(contrast_ratio(got, c.background), c.ratio);
        }
    }
    // Out of reach even at white: the target itself.
    Colour mid = unpack(0x808080);
    EXPECT_EQ(pack(contrast_fix_2(mid, mid, 21)), 0x000000u);
    EXPECT_EQ(pack(contrast_fix(white, black, 30)), 0xFFFFFFu);
    // Already enough: unchanged.
    EXPECT_EQ(pack(contrast_fix_2(white, black, 8)), 0xFFFFFFu);
}

TEST(Themes, EntryList) {
    const char* const ids[] = {"voidlight",
                               "light",
                               "dark",
                               "original",
                               "ivory",
                               "pearl",
                               "sepia",
                               "solarized-light",
                               "gruvbox-light",
                               "catppuccin-latte",
                               "rose-pine-dawn",
                               "everforest-light",
                               "spring",
                               "summer",
                               "winter",
                               "unicorn",
                               "ponies",
                               "pearl-night",
                               "solarized-dark",
                               "gruvbox-dark",
                               "nord",
                               "dracula",
                               "monokai",
                               "one-dark",
                               "tokyo-night",
                               "catppuccin-mocha",
                               "kanagawa",
                               "zenburn",
                               "everforest-dark",
                               "rose-pine",
                               "tomorrow-night",
                               "pitch-black",
                               "fall",
                               "halloween",
                               "christmas",
                               "high-contrast-dark",
                               "high-contrast-light"};
    auto list = theme_entries();
    ASSERT_EQ(list.size(), std::size(ids));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].id, ids[i]);
        EXPECT_EQ(theme_find(ids[i]), (int)i);
    }
    EXPECT_EQ(list[10].name, "Rosé Pine Dawn");
    for (const char* refused : {"Voidlight", "Rosé Pine", "NORD", "nord ", ""})
        EXPECT_EQ(theme_find(refused), -1) << refused;
    // An index past the list reads as its last entry.
    EXPECT_EQ(pack(theme_ui_colours(99).background), 0xFFFFFFu);
    EXPECT_EQ(theme_ui_colours(99).name, "High Contrast Light");
}

TEST(Themes, DerivedColours) {
    auto list = theme_entries();
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].id);
        Theme t = theme_ui_colours((int64_t)i);
        EXPECT_EQ(t.dark, list[i].dark);
        EXPECT_FLOAT_EQ(t.shade, t.dark ? 0.02f : 0.12f);
        if (t.plain_palette) continue;
        EXPECT_GE(contrast_ratio(t.foreground, t.background), 8.0f - 1e-3f);
        for (int c = 1; c < 16; ++c) {
            float want = !t.dark && (c == 7 || c == 15) ? 3.0f : 4.5f;
            EXPECT_GE(contrast_ratio(t.palette[c], t.background), want - 1e-3f) << "colour " << c;
        }
    }

    // The accent is the blue when its hue lies within 35 degrees of 262.
    struct Blue {
        const char* id;
        uint32_t accent;
        bool accent_is_blue;
    };
    const Blue blues[] = {{"tokyo-night", 0x7AA2F7, true},
                          {"rose-pine-dawn", 0x286983, true},
                          {"summer", 0x0E7C9E, false},
                          {"nord", 0x88C0D0, false},
                          {"pitch-black", 0x72BFDB, false}};
    for (const Blue& b : blues) {
        SCOPED_TRACE(b.id);
        Theme t = theme_ui_colours(theme_find(b.id));
        EXPECT_EQ(pack(t.palette[4]) == b.accent, b.accent_is_blue);
        if (!b.accent_is_blue) { EXPECT_NEAR(hue_of(t.palette[4]), 262, 12); }
        // Red and cyan always come from the hue rule.
        EXPECT_NEAR(hue_of(t.palette[1]), 25, 12);
        EXPECT_NEAR(hue_of(t.palette[6]), 205, 12);
    }

    // Light themes start colour 0 from their foreground; dark ones leave it unfixed.
    Theme sepia = theme_ui_colours(theme_find("sepia"));
    EXPECT_EQ(pack(sepia.palette[0]), 0x3E3022u);
    Theme nord = theme_ui_colours(theme_find("nord"));
    Colour expect0 = unpack(0x2E3440);
    Colour fg = unpack(0xD8DEE9);
    expect0 = Colour{expect0.r + (fg.r - expect0.r) * 0.14f, expect0.g + (fg.g - expect0.g) * 0.14f,
                     expect0.b + (fg.b - expect0.b) * 0.14f, 1};
    EXPECT_EQ(pack(nord.palette[0]), pack(expect0));

    EXPECT_EQ(pack(theme_ui_colours(theme_find("high-contrast-dark")).foreground), 0xFFFFFFu);
    Theme original = theme_ui_colours(theme_find("original"));
    EXPECT_EQ(pack(original.palette[4]), 0x0000EEu);
    EXPECT_EQ(pack(original.foreground), 0xC0C0C0u);
    EXPECT_EQ(original.name, "Original");
    Theme void_light = theme_voidlight();
    EXPECT_EQ(pack(void_light.cursor), 0xD98E1Du);
    EXPECT_EQ(pack(void_light.tint), 0x2B3A4Cu);
    // The hand-made normal colours share one lightness.
    for (int c = 1; c <= 6; ++c) EXPECT_NEAR(srgb_to_oklab(void_light.palette[c]).l, 0.65, 0.01);
    Theme_Swatch sw = theme_swatch(theme_find("dracula"));
    EXPECT_EQ(sw.background, 0x282A36u);
}

// The frame's colours on every theme: texts keep their contrast on the surfaces they are drawn
// on, hairlines stay visible, and a few colours worked out by hand.
TEST(Themes, FrameColours) {
    auto list = theme_entries();
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].id);
        Theme t = theme_ui_colours((int64_t)i);
        Tab_Style st = tab_style_make(t, 1);
        EXPECT_EQ(st.dark, t.dark);
        EXPECT_GE(contrast_ratio(st.text, t.background), 5.0f - 1e-3f);
        for (Colour fill : {st.strip, tab_current_fill(st), st.hover}) {
            EXPECT_FLOAT_EQ(fill.a, 1);
            EXPECT_GE(contrast_ratio(tab_ink(st, fill), fill), 5.0f - 1e-3f);
        }
        Colour line = hairline(st.line, st.strip, st.strip);
        if (pack(line) != pack(st.line)) { EXPECT_GE(contrast_ratio(line, st.strip), 1.15f); }
        Colour edge = outline_colour(t, false);
        if (pack(edge) != pack(t.foreground)) {
            EXPECT_GE(contrast_ratio(edge, t.background), 1.6f - 1e-3f);
        }
        Control_Colours cc = control_colours(t);
        // Where even black or white falls short of the ratio, the text is black or white.
        auto reaches = [](Colour c, Colour surface, float ratio) {
            uint32_t p = pack(c);
            return contrast_ratio(c, surface) >= ratio - 1e-3f || p == 0 || p == 0xFFFFFF;
        };
        for (Colour surface : {cc.panel, cc.card, cc.control}) {
            EXPECT_TRUE(reaches(strong_text(cc.text, surface), surface, 8));
            EXPECT_TRUE(reaches(muted_text(cc.text, surface), surface, 5));
        }
    }

    Theme void_light = theme_voidlight();
    Tab_Style st = tab_style_make(void_light, 2);
    EXPECT_FLOAT_EQ(st.scale, 2);
    // The accent at 16 % over black: D9 8E 1D times 0.16.
    EXPECT_EQ(pack(tab_current_fill(st)), 0x231705u);
    // Black moved 7 % towards C5C8CE.
    EXPECT_EQ(pack(st.strip), 0x0E0E0Eu);
    // Its border (333333) already stands 1.6:1 from black: the subtle outline keeps it.
    EXPECT_EQ(pack(outline_colour(void_light, false)), 0x333333u);
    EXPECT_EQ(pack(outline_colour(void_light, true)),
              pack(colour_mix(unpack(0x333333), void_light.foreground, 0.4f)));
    st.dimmed = true;
    EXPECT_NEAR(tab_ink(st, st.strip).a, 0.45f, 1e-6);
    // A line that cannot stand off its ground at all is drawn as it is.
    Colour grey = unpack(0x808080);
    EXPECT_EQ(pack(hairline(grey, grey, grey)), 0x808080u);
    Colour half = composite(Colour{1, 1, 1, 0.5f}, Colour{0, 0, 0, 1});
    EXPECT_NEAR(half.r, 0.5f, 1e-6);
    EXPECT_FLOAT_EQ(half.a, 1);
}

class Theme_Setting : public settings_test::App_Test {};

TEST_F(Theme_Setting, TakesExactlyTheIds) {
    ctx.host.theme_entries = nullptr; // the built-in list
    const Setting_Desc& d = desc("theme");
    for (const Theme_Choice& t : theme_entries()) {
        EXPECT_TRUE(setting_set(ctx, d, t.id));
        EXPECT_EQ(setting_get(ctx, d), t.id);
    }
    for (const char* refused : {"Dracula", "dracula ", "Original colours"}) {
        EXPECT_FALSE(setting_set(ctx, d, refused)) << refused;
        EXPECT_EQ(setting_get(ctx, d), "high-contrast-light");
    }
}

} // namespace
