// The status line's questions: button rectangles and drawing. Entry points in status_prompt.h;
// covered by src/app/windows/test/status_line_test.cpp.
#include "src/app/windows/status_prompt.h"

#include <cmath>

#include "src/app/core/app.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/status_line.h"

namespace app {

namespace {

// The order ties everything together: box[i] carries button_names[i], and a hit on it is reported
// as i + 1, so 1 is "Allow", 2 "Always" and 3 "Deny".
constexpr std::string_view button_names[3] = {"Allow", "Always", "Deny"};

float rnd(float v) { return std::round(v); }

} // namespace

// Boxes are laid from the right edge leftwards, because their widths follow their words: "Deny" is
// placed first and the others stack to its left with a gap of 4. At scale 1 with the split's
// bottom at 600 they run from 578 to 598.
Prompt_Buttons prompt_buttons(App& app, const Pane& p, float s) {
    Prompt_Buttons out;
    const float px12 = rnd(12 * s), px8 = rnd(8 * s), gap = rnd(4 * s);
    const float y0 = p.rect.y1 - rnd(24 * s) + rnd(2 * s), y1 = p.rect.y1 - rnd(2 * s);
    float right = p.rect.x1 - rnd((float)app.settings.vars.padding * s) - rnd(24 * s) - px8;
    for (int i = 2; i >= 0; --i) {
        // Without a measuring hook the width is estimated: "Deny" at scale 1 gives 0.6 * 12 * 4 =
        // 28.8, so its box is 44.8 wide with 8 on either side.
        const float tw = app.wins.view.label_width
                             ? app.wins.view.label_width(app, px12, button_names[i])
                             : 0.6f * px12 * (float)button_names[i].size();
        const float left = right - (tw + 2 * px8);
        float* b = out.box[i];
        b[0] = left, b[1] = y0, b[2] = right, b[3] = y1;
        right = left - gap;
    }
    return out;
}

// Left and top edges belong to a box, right and bottom edges do not; a point in the gap between
// two boxes gives 0.
int prompt_button_at(const Prompt_Buttons& b, float x, float y) {
    for (int i = 0; i < 3; ++i) {
        const float* r = b.box[i];
        if (r[0] <= x && x < r[2] && r[1] <= y && y < r[3]) return i + 1;
    }
    return 0;
}

void status_prompt_draw(App& app, Window& w, render::UI_Batch& b, const Pane& p, const Theme& t,
                        std::string_view question, int lit) {
    if (p.rect.empty()) return;
    const float s = w.ui_scale, px12 = rnd(12 * s);
    const Prompt_Buttons pb = prompt_buttons(app, p, s);
    const Colour panel = colour_mix(t.background, t.foreground, t.dark ? 0.10f : 0.06f);
    auto ui = [](Colour c) { return render::UI_Color{c.r, c.g, c.b, c.a}; };
    const float y0 = p.rect.y1 - rnd(24 * s) + rnd(s), y1 = p.rect.y1;
    // The bar stops 4 short of "Allow", whose left edge therefore has to be known before the bar
    // is drawn.
    render::ui_rect(b, p.rect.x0, y0, pb.box[0][0] - rnd(4 * s), y1, ui(panel));
    const float base = rnd(0.35f * px12 + (y0 + y1) / 2);
    status_say(app, b, p.rect.x0 + rnd((float)app.settings.vars.padding * s), base, px12, question,
               t.foreground);
    for (int i = 0; i < 3; ++i) {
        const float* r = pb.box[i];
        // The words' colour is worked out against the fill chosen here, so they stay readable on
        // the lit button as well as on the half-mixed ones.
        const Colour fill = lit == i + 1 ? t.accent : colour_mix(panel, t.accent, 0.5f);
        render::ui_round_rect(b, r[0], r[1], r[2], r[3], rnd(6 * s), ui(fill));
        status_say(app, b, r[0] + rnd(8 * s), base, px12, button_names[i],
                   status_strong(t.foreground, fill));
    }
}

void clipboard_prompt_draw(App& app, Window& w, render::UI_Batch& b, const Pane& p,
                           const Theme& t) {
    status_prompt_draw(app, w, b, p, t, "A program wants to set the clipboard", p.prompt_choice);
}

} // namespace app
