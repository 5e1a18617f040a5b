// Whole interface screens recorded by the Vulkan back end on lavapipe beside the CPU renderer
// drawing the same UI batch: a Preferences page, the tab strip, a card and the history panel,
// built with the painter helpers the views use (panel backdrops, card shadows, push buttons,
// fades), interface text from the glyph cache in two faces, switches, sliders, rows and marks.
// Each pixel's largest channel difference is counted. Away from the edges of shapes and glyphs
// (pixels whose neighbourhood is even in the CPU's picture, 80% of each screen and more) the
// two agree within 1/255 on 99.9% of the pixels and more. Without their text the whole screens
// agree within 1/255 on 99.7% of the pixels and more (what differs is the edges of shapes: areas
// from 64 samples a pixel on the CPU, four samples a pixel on the GPU). Text agrees less closely:
// the CPU renderer places a glyph's 8-bit mask on eighths of a pixel, the GPU samples the field at
// the glyph's exact place with the same rule, so glyph edges differ by a few units and up to a
// sixteenth of a pixel's coverage; the whole screens are held within 8/255 on 97.5% of the
// pixels and within 1/255 on 92%. A fault of the recording (a section, a scissor, a
// pipeline or push constants of the wrong command) moves whole areas far beyond these. Skips only
// when no Vulkan driver is installed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "render/glyph/glyph_cache.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/soft/test/draw_support.h"
#include "render/ui/text/ui_text.h"
#include "render/ui/ui_draw.h"
#include "render/vk/draw.h"
#include "render/vk/test/pixel_compare.h"
#include "render/vk/vk.h"
#include "test/support/scratch.h"
#include "uikit/paint.h"

using namespace render;

namespace {

constexpr int64_t W = 640, H = 400;
constexpr uint32_t background = 0xFF1E2126;

const char* const sans_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const mono_path = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// What a screen draws with.
struct Kit {
    Glyph_Cache* cache;
    Face sans, mono;
    uikit::Ui_Colours colours;
    bool with_text = true;
    float text(UI_Batch& b, std::string_view s, float x, float y, float size, UI_Color c,
               bool mono_face = false) const {
        if (!with_text) return 0;
        return ui_text(b, cache, mono_face ? mono : sans, s, x, y, size, c);
    }
    uikit::Painter painter(UI_Batch& b) {
        uikit::Painter p;
        p.batch = &b;
        p.colours = colours;
        p.text = [](void* user, UI_Batch& batch, std::string_view s, float x, float y, float size,
                    UI_Color c) { return static_cast<Kit*>(user)->text(batch, s, x, y, size, c); };
        p.measure = [](void* user, std::string_view s, float size) {
            return ui_text_width(static_cast<Kit*>(user)->sans, s, Text_Role::Prose, size);
        };
        p.user = this;
        return p;
    }
};

const UI_Color fg{0.88f, 0.89f, 0.91f, 1}, dim{0.60f, 0.62f, 0.66f, 1},
    accent{0.36f, 0.56f, 0.98f, 1}, surface{0.16f, 0.17f, 0.20f, 1}, line{0.30f, 0.32f, 0.36f, 1},
    ok_green{0.35f, 0.75f, 0.45f, 1}, fail_red{0.90f, 0.30f, 0.30f, 1};

void toggle(UI_Batch& b, float x, float y, bool on) {
    ui_round_rect(b, x, y, x + 34, y + 18, 9, on ? accent : line);
    ui_circle(b, {on ? x + 25 : x + 9, y + 9}, 7, {1, 1, 1, 1});
}

void slider(UI_Batch& b, float x0, float x1, float y, float t) {
    ui_round_rect(b, x0, y - 2, x1, y + 2, 2, line);
    const float at = x0 + (x1 - x0) * t;
    ui_round_rect(b, x0, y - 2, at, y + 2, 2, accent);
    ui_shadow_blur(b, at - 8, y - 8, at + 8, y + 8, 8, 3, {0, 0, 0, 0.5f}, 1);
    ui_circle(b, {at, y}, 8, {1, 1, 1, 1});
}

void preferences(UI_Batch& b, Kit& k) {
    ui_rect(b, 0, 0, W, H, {0.12f, 0.13f, 0.15f, 1});
    ui_rect(b, 0, 0, 170, H, surface);
    const char* pages[] = {"General", "Appearance", "Effects", "Splits", "Keys", "History"};
    for (int i = 0; i < 6; ++i) {
        const float y = 24 + 32.0f * (float)i;
        if (i == 2) ui_round_rect(b, 10, y - 18, 160, y + 8, 6, {0.36f, 0.56f, 0.98f, 0.25f});
        k.text(b, pages[i], 24, y, 13, i == 2 ? fg : dim);
    }
    k.text(b, "Effects", 196, 40, 20, fg);
    struct Row {
        const char* name;
        const char* about;
        int kind; // 0 switch, 1 slider, 2 segments
        float value;
    };
    const Row rows[] = {
        {"Sweep", "A band of light runs round a working split's frame.", 0, 1},
        {"Speed", "Seconds for one round", 1, 0.3f},
        {"Strength", "Faint, Soft or Clear", 2, 1},
        {"Dim the other splits", "", 0, 0},
        {"Amount", "How much the other splits are dimmed", 1, 0.7f},
    };
    for (int i = 0; i < 5; ++i) {
        const Row& r = rows[i];
        const float y = 80 + 56.0f * (float)i;
        ui_rect(b, 196, y + 44, W - 24, y + 45, line);
        k.text(b, r.name, 196, y + 16, 14, fg);
        if (*r.about) k.text(b, r.about, 196, y + 34, 11.5f, dim);
        if (r.kind == 0) toggle(b, W - 70, y + 6, r.value > 0.5f);
        if (r.kind == 1) slider(b, W - 220, W - 40, y + 16, r.value);
        if (r.kind == 2) {
            const char* parts[] = {"Faint", "Soft", "Clear"};
            ui_round_rect(b, W - 230, y + 2, W - 36, y + 28, 6, line);
            for (int s = 0; s < 3; ++s) {
                const float x = W - 228 + 64.0f * (float)s;
                if (s == (int)r.value) ui_round_rect(b, x, y + 4, x + 62, y + 26, 5, accent);
                k.text(b, parts[s], x + 14, y + 20, 12, fg);
            }
        }
    }
    uikit::Painter p = k.painter(b);
    uikit::paint_button(p, "Reset page", false, {W - 140, H - 44}, {W - 24, H - 14});
}

void tab_strip(UI_Batch& b, Kit& k) {
    ui_rect(b, 0, 0, W, H, {0.10f, 0.11f, 0.12f, 1});
    ui_gradient_rect(b, 0, 0, W, 40, surface, surface, {0.13f, 0.14f, 0.16f, 1},
                     {0.13f, 0.14f, 0.16f, 1});
    const char* titles[] = {"~/src/kivo", "build — ninja", "python3", "vim README.md"};
    const UI_Color tags[] = {{0, 0, 0, 0}, {0.95f, 0.70f, 0.20f, 1}, {0, 0, 0, 0}, ok_green};
    float x = 8;
    for (int i = 0; i < 4; ++i) {
        const float w = 150;
        const bool current = i == 1;
        if (current) {
            ui_round_rect(b, x, 6, x + w, 40, 8, {0.20f, 0.21f, 0.25f, 1});
            ui_rect(b, x + 8, 37, x + w - 8, 39.5f, accent);
        }
        if (tags[i].a > 0) ui_circle(b, {x + 14, 23}, 4, tags[i]);
        k.text(b, titles[i], x + 24, 27, 12.5f, current ? fg : dim);
        const Vec2 cross1[2] = {{x + w - 20, 19}, {x + w - 12, 27}};
        const Vec2 cross2[2] = {{x + w - 12, 19}, {x + w - 20, 27}};
        ui_line(b, cross1, false, 1, 1.5f, dim);
        ui_line(b, cross2, false, 1, 1.5f, dim);
        x += w + 4;
    }
    ui_circle(b, {x + 14, 23}, 11, {0.20f, 0.21f, 0.25f, 1});
    k.text(b, "+", x + 9, 28, 15, fg);
    ui_rect(b, 0, 40, W, 41, line);
    for (int row = 0; row < 12; ++row)
        k.text(b, row % 3 ? "$ ninja -C build/test render_fx_test" : "[42/164] Linking CXX", 12,
               62 + 18.0f * (float)row, 13, row % 3 ? fg : ok_green, true);
}

void card(UI_Batch& b, Kit& k) {
    ui_rect(b, 0, 0, W, H, {0.09f, 0.10f, 0.11f, 1});
    for (int row = 0; row < 20; ++row)
        k.text(b, "drwxr-xr-x  4 kivo kivo  4096 Dec 31 07:06 render", 10, 18 + 19.0f * row, 12.5f,
               {0.5f, 0.52f, 0.55f, 1}, true);
    const Vec2 lo{150, 70}, hi{490, 330};
    uikit::card_shadow_draw(b, k.colours, 1, lo, hi, 12);
    ui_round_rect(b, lo.x, lo.y, hi.x, hi.y, 12, surface);
    ui_circle(b, {lo.x + 34, lo.y + 38}, 16, accent);
    k.text(b, "Activity", lo.x + 60, lo.y + 44, 17, fg);
    const char* names[] = {"kivosh", "ninja", "cc1plus", "python3"};
    const float loads[] = {0.12f, 0.55f, 0.92f, 0.30f};
    for (int i = 0; i < 4; ++i) {
        const float y = lo.y + 84 + 34.0f * (float)i;
        k.text(b, names[i], lo.x + 20, y + 4, 13, fg);
        ui_round_rect(b, lo.x + 120, y - 6, hi.x - 70, y + 2, 4, line);
        ui_round_rect(b, lo.x + 120, y - 6, lo.x + 120 + (hi.x - lo.x - 190) * loads[i], y + 2, 4,
                      loads[i] > 0.8f ? fail_red : accent);
        char pct[16];
        std::snprintf(pct, sizeof pct, "%d%%", (int)std::lround(loads[i] * 100));
        k.text(b, pct, hi.x - 56, y + 4, 12, dim);
    }
    uikit::scroll_fades(b, 1, {lo.x, lo.y + 64}, {hi.x, hi.y - 50}, 400, 40, surface);
    uikit::Painter p = k.painter(b);
    uikit::paint_button(p, "Stop", false, {hi.x - 200, hi.y - 42}, {hi.x - 110, hi.y - 14});
    uikit::paint_button(p, "Close", true, {hi.x - 100, hi.y - 42}, {hi.x - 16, hi.y - 14});
}

void history_panel(UI_Batch& b, Kit& k) {
    ui_rect(b, 0, 0, W, H, {0.08f, 0.09f, 0.10f, 1});
    uikit::panel_shadow(b, k.colours, 1, 40, 30, W - 40, H - 30);
    ui_round_rect(b, 56, 44, W - 56, 74, 6, {0.11f, 0.12f, 0.14f, 1});
    k.text(b, "git st", 68, 64, 14, fg, true);
    ui_rect(b, 118, 50, 119.5f, 68, accent); // the caret
    struct Run {
        const char* command;
        const char* where;
        const char* took;
        bool ok;
    };
    const Run runs[] = {
        {"git status --short", "~/src/kivo", "0.04 s", true},
        {"git stash apply", "~/src/kivo", "0.31 s", false},
        {"git log --oneline | head", "~/src/kivo/render", "0.02 s", true},
        {"cmake --build build/test -j 4", "~/src/kivo", "2 min 14 s", true},
        {"ctest -R 'render_fx' --output-on-failure", "~/src/kivo", "5.2 s", false},
        {"git commit -qm \"Effects\"", "~/src/kivo", "0.12 s", true},
    };
    for (int i = 0; i < 6; ++i) {
        const float y = 96 + 44.0f * (float)i;
        if (i == 1) ui_round_rect(b, 52, y - 16, W - 52, y + 24, 6, {0.36f, 0.56f, 0.98f, 0.22f});
        ui_circle(b, {70, y + 2}, 4, runs[i].ok ? ok_green : fail_red);
        k.text(b, runs[i].command, 84, y + 6, 13, fg, true);
        k.text(b, runs[i].where, 84, y + 21, 10.5f, dim);
        const float w = ui_text_width(k.sans, runs[i].took, Text_Role::Prose, 11);
        k.text(b, runs[i].took, W - 70 - w, y + 6, 11, dim);
    }
    ui_round_rect(b, W - 50, 90, W - 46, 200, 2, line); // the scroll bar
    uikit::scroll_fades(b, 1, {40, 80}, {W - 40, H - 30}, 600, 30, k.colours.background);
}

using vk_test::largest_difference;

} // namespace

TEST(VulkanScreens, RecordedAsTheCpuRendererDrawsThem) {
    kivo_test::Env_Scope soft("KIVO_VULKAN_SOFTWARE", "1");
    if (!vk::driver_present()) GTEST_SKIP() << "no Vulkan driver (ICD) is installed";
    render_test::Font_File sans(sans_path, 61), mono(mono_path, 62);
    ASSERT_TRUE(sans.font && mono.font) << "DejaVu fonts (fonts-dejavu-core)";
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    Glyph_Cache cache;
    Kit kit{&cache, Face::of(sans.font), Face::of(mono.font), {}};
    kit.colours.background = surface, kit.colours.foreground = fg, kit.colours.accent = accent;
    kit.colours.border = line;
    struct Screen {
        const char* name;
        void (*draw)(UI_Batch&, Kit&);
    };
    const Screen screens[] = {{"Preferences", preferences},
                              {"the tab strip", tab_strip},
                              {"a card", card},
                              {"the history panel", history_panel}};
    vk::Vk_Renderer r;
    ASSERT_EQ(vk::vk_renderer_start(r, {}, ""), "");
    vk::Texture_Cache textures;
    vk::Offscreen target;
    ASSERT_TRUE(vk::offscreen_make(r, W, H, target));
    for (const Screen& s : screens)
        for (bool text : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (text ? "" : ", without its text"));
            kit.with_text = text;
            UI_Batch b;
            // The first pass asks for its glyphs; the second draws with them in the atlas.
            for (int pass = 0; pass < 2; ++pass) {
                ui_batch_reset(b, W, H);
                s.draw(b, kit);
                std::lock_guard<std::mutex> g(cache.disk.lock);
                glyph_cache_generate_locked(
                    &cache, std::span<Glyph_Job>(b.glyph_reqs.data, (size_t)b.glyph_reqs.len));
                b.glyph_reqs.len = 0;
                glyph_cache_upload(&cache, renderer_glyph_ops(cpu));
            }
            std::vector<uint32_t> want = render_test::draw_frame(cpu, b, W, H, background);
            std::vector<uint32_t> got;
            ASSERT_TRUE(vk::offscreen_draw(r, cpu, textures, target, b, background, got));
            int64_t within[3] = {0, 0, 0};     // 1, 3 and 8 / 255
            int64_t away = 0, away_within = 0; // pixels away from every edge
            int worst = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                const int d = largest_difference(got[i], want[i]);
                within[0] += d <= 1, within[1] += d <= 3, within[2] += d <= 8;
                worst = std::max(worst, d);
                if (vk_test::away_from_edges(want, W, H, (int64_t)i)) ++away, away_within += d <= 1;
            }
            double share[3];
            for (int k = 0; k < 3; ++k) share[k] = 100.0 * (double)within[k] / (double)(W * H);
            const double away_share =
                100.0 * (double)away_within / (double)std::max<int64_t>(away, 1);
            std::printf("%s%s: %.3f%% of pixels within 1/255, %.3f%% within 3, %.3f%% within 8 "
                        "(largest %d/255); away from edges (%.1f%% of the screen) %.3f%% within "
                        "1/255\n",
                        s.name, text ? "" : " without text", share[0], share[1], share[2], worst,
                        100.0 * (double)away / (double)(W * H), away_share);
            EXPECT_GE(away_share, 99.9);
            EXPECT_GE((double)away, 0.8 * (double)(W * H));
            if (text) {
                EXPECT_GE(share[0], 92.0);
                EXPECT_GE(share[2], 97.5);
            } else {
                EXPECT_GE(share[0], 99.7);
            }
            EXPECT_GT(b.cmds.len, text ? 10 : 0);
            ui_batch_free(b);
        }
    vk::texture_cache_free(r, textures);
    vk::offscreen_free(r, target);
    vk::vk_renderer_destroy(r);
    glyph_cache_destroy(&cache, renderer_glyph_ops(cpu));
    renderer_destroy(cpu);
}
