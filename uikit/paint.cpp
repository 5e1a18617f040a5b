// The painter helpers: shadows, panel backdrop, push buttons, scroll fades, label placement and
// the fixed role colours. Declared in uikit/paint.h; covered by uikit/test/paint_test.cpp.
#include "uikit/paint.h"

#include <algorithm>
#include <cmath>

namespace uikit {

namespace {

// The four layers shared by every soft shadow: layer k spreads d_k, falls mostly downward and
// is black with alpha a / k, drawn from the narrowest outward.
void shadow_layers(render::UI_Batch& b, float scale, bool round_spread, Vec2 min, Vec2 max,
                   float radius, float a) {
    static constexpr float spreads[4] = {2, 5, 8, 11};
    // The layers overlap, so the shadow is darkest near the box and thins outward: for a = 0.14
    // the alphas are 0.14, 0.07, 0.047 and 0.035.
    for (int k = 1; k <= 4; ++k) {
        float d = round_spread ? scaled(spreads[k - 1], scale) : spreads[k - 1] * scale;
        // A spread of 5 reaches 2.5 to each side, 1 above and 5 below.
        render::ui_round_rect(b, min.x - d / 2, min.y - 0.2f * d, max.x + d / 2, max.y + d,
                              radius + d, {0, 0, 0, a / (float)k});
    }
}

// The right and bottom edges are excluded, so of two boxes sharing an edge only one contains a
// point on it.
bool inside(Vec2 p, Vec2 min, Vec2 max) {
    return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y;
}

} // namespace

// t is not clamped; values outside 0 to 1 run past the two colours.
UI_Color mix(UI_Color a, UI_Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

float scaled(float px, float scale) { return std::round(px * scale); }

void paint_shadow(Painter& p, Vec2 min, Vec2 max, float radius) {
    if (p.batch) shadow_layers(*p.batch, p.scale, true, min, max, radius, 0.14f);
}

void paint_rect(Painter& p, Vec2 min, Vec2 max, float radius, UI_Color colour) {
    if (p.batch) render::ui_round_rect(*p.batch, min.x, min.y, max.x, max.y, radius, colour);
}

float paint_text_at(Painter& p, std::string_view text, float x, float y, float size,
                    UI_Color colour) {
    if (!p.batch || !p.text) return 0;
    return p.text(p.user, *p.batch, text, std::round(x), std::round(y), size, colour);
}

// Without a measure procedure the width is 0, and paint_button then starts its label at the
// centre.
float paint_measure(Painter& p, std::string_view text, float size) {
    return p.measure ? p.measure(p.user, text, size) : 0;
}

void paint_button(Painter& p, std::string_view text, bool primary, Vec2 min, Vec2 max) {
    const Ui_Colours& c = p.colours;
    // White on black gives 0.10 at rest and 0.14 under the pointer; black on white gives 0.90 and
    // 0.86. A primary button ignores the pointer.
    UI_Color fill =
        primary ? c.accent
                : mix(c.foreground, c.background, inside(p.pointer, min, max) ? 0.86f : 0.9f);
    paint_rect(p, min, max, scaled(8, p.scale), fill);
    float size = scaled(12, p.scale);
    float w = paint_measure(p, text, size);
    // Fixed against the actual fill, since the foreground colour alone may not read on the accent.
    UI_Color ink = render::contrast_fix(mix(c.foreground, fill, 0.06f), fill, 8);
    // y is the baseline, so it lies a little below the middle to centre the letters, which rise
    // above it.
    paint_text_at(p, text, (min.x + max.x - w) / 2, (min.y + max.y) / 2 + scaled(4, p.scale), size,
                  ink);
}

void panel_shadow(render::UI_Batch& b, const Ui_Colours& c, float scale, float x0, float y0,
                  float x1, float y1) {
    float r = scaled(8, scale), inset = scaled(2, scale);
    shadow_layers(b, scale, true, {x0, y0}, {x1, y1}, r, c.dark ? 0.12f : 0.05f);
    // The border colour fills the whole panel and the face then covers all but a ring as wide as
    // the inset, so this order matters. Taking the inset off the radius keeps both curves
    // concentric.
    render::ui_round_rect(b, x0, y0, x1, y1, r, c.border);
    render::ui_round_rect(b, x0 + inset, y0 + inset, x1 - inset, y1 - inset, r - inset,
                          mix(c.background, c.foreground, c.dark ? 0.07f : 0.035f));
}

void card_shadow_draw(render::UI_Batch& b, const Ui_Colours& c, float scale, Vec2 min, Vec2 max,
                      float radius) {
    shadow_layers(b, scale, false, min, max, radius, c.dark ? 0.16f : 0.08f);
}

void scroll_fades(render::UI_Batch& b, float scale, Vec2 min, Vec2 max, float content_h,
                  float scroll, UI_Color colour) {
    float h = max.y - min.y, over = std::max(content_h - h, 0.0f);
    // Half a pixel of tolerance, here and at both edges, keeps rounding from raising a fade where
    // nothing is hidden.
    if (over <= 0.5f) return;
    // At most a third of the height, so the two bands never meet in a low viewport: 30 px high
    // gives bands of 10.
    float depth = std::min(h / 3, 14 * scale);
    // Keeps the surface colour and drops only the alpha, so the band fades in opacity without
    // shifting toward black.
    UI_Color clear = colour;
    clear.a = 0;
    if (scroll > 0.5f) {
        UI_Color edge = colour;
        // The fade grows with the distance scrolled instead of popping in: at scale 1, 7 px gives
        // half the alpha and 14 px all of it. The bottom edge does the same with the distance
        // left.
        edge.a *= std::min(scroll / (14 * scale), 1.0f);
        render::ui_gradient_rect(b, min.x, min.y, max.x, min.y + depth, edge, edge, clear, clear);
    }
    if (scroll < over - 0.5f) {
        UI_Color edge = colour;
        edge.a *= std::min((over - scroll) / (14 * scale), 1.0f);
        render::ui_gradient_rect(b, min.x, max.y - depth, max.x, max.y, clear, clear, edge, edge);
    }
}

namespace {

// How far a box lies from the target: the gaps on each axis, then their straight length.
float distance(const Box& a, const Box& t) {
    // An axis on which the boxes overlap or touch counts 0; gaps of 3 and 4 give a distance of 5.
    float dx = std::max({0.0f, t.x0 - a.x1, a.x0 - t.x1});
    float dy = std::max({0.0f, t.y0 - a.y1, a.y0 - t.y1});
    return std::hypot(dx, dy);
}

// Moves the box into the bounds; false when it is larger than them on an axis.
bool shift_into(Box& r, const Box& bounds) {
    float w = r.x1 - r.x0, h = r.y1 - r.y0;
    // Must come before the clamps, which need a lower bound no greater than the upper one. The box
    // is left unchanged on failure.
    if (w > bounds.x1 - bounds.x0 || h > bounds.y1 - bounds.y0) return false;
    float x = std::clamp(r.x0, bounds.x0, bounds.x1 - w);
    float y = std::clamp(r.y0, bounds.y0, bounds.y1 - h);
    r = {x, y, x + w, y + h};
    return true;
}

bool hits(std::span<const Box> obstacles, const Box& r) {
    for (const Box& o : obstacles)
        if (r.overlaps(o)) return true;
    return false;
}

} // namespace

Placed label_box_place(std::span<const Box> obstacles, Vec2 size, const Box& target,
                       const Box& avoid, const Box& bounds, float gap) {
    const float w = size.x, h = size.y;
    // A gap of 4 and a target 20 high allow max(12, 40) = 40.
    const float reach = std::max(3 * gap, 2 * (target.y1 - target.y0));
    const Vec2 t{(target.x0 + target.x1) / 2, (target.y0 + target.y1) / 2};
    bool have_fallback = false;
    Box fallback;
    // An empty `avoid` has no sides to try, so the search goes straight to the grid.
    if (!avoid.empty()) {
        struct Side {
            Box box;
            float room;
        };
        Side sides[4] = {
            {{avoid.x1 + gap, t.y - h / 2, avoid.x1 + gap + w, t.y + h / 2}, avoid.x1 - t.x},
            {{avoid.x0 - gap - w, t.y - h / 2, avoid.x0 - gap, t.y + h / 2}, t.x - avoid.x0},
            {{t.x - w / 2, avoid.y0 - gap - h, t.x + w / 2, avoid.y0 - gap}, t.y - avoid.y0},
            {{t.x - w / 2, avoid.y1 + gap, t.x + w / 2, avoid.y1 + gap + h}, avoid.y1 - t.y},
        };
        // Stable, so equal rooms keep the listed order: right, left, above, below.
        std::stable_sort(std::begin(sides), std::end(sides),
                         [](const Side& a, const Side& b) { return a.room > b.room; });
        for (Side& s : sides) {
            // The tests follow the shift because moving a box into the bounds can push it back
            // over `avoid` or too far from the target.
            if (!shift_into(s.box, bounds) || s.box.overlaps(avoid) ||
                distance(s.box, target) > reach)
                continue;
            if (hits(obstacles, s.box)) {
                // Remembers the first side that only an obstacle blocks; it is used if the grid
                // finds nothing.
                if (!have_fallback) fallback = s.box;
                have_fallback = true;
                continue;
            }
            return {s.box, Placed_By::Side};
        }
    }
    if (bounds.y1 - bounds.y0 >= h && bounds.x1 - bounds.x0 >= w) {
        // At least 4, so a gap of 0 still advances both loops.
        const float step = std::max(gap, 4.0f);
        bool found = false;
        Box best;
        float best_d = 0;
        for (float y = bounds.y0; y + h <= bounds.y1; y += step) {
            // Positions count from the bounds' corner and the far edge is not tried separately:
            // bounds 0 to 100, a width of 30 and a step of 8 end at x = 64.
            for (float x = bounds.x0; x + w <= bounds.x1; x += step) {
                Box r{x, y, x + w, y + h};
                if (distance(r, target) > reach || hits(obstacles, r)) continue;
                float dx = x + w / 2 - t.x, dy = y + h / 2 - t.y, d = dx * dx + dy * dy;
                // Squared distances are enough to compare, and the strict test keeps the upper,
                // then the left, of equal candidates.
                if (!found || d < best_d) {
                    best = r;
                    best_d = d;
                    found = true;
                }
            }
        }
        if (found) return {best, Placed_By::Grid};
    }
    if (have_fallback) return {fallback, Placed_By::Fallback};
    // Below the target, shrunk where the bounds are smaller than the box.
    float bw = std::min(w, std::max(0.0f, bounds.x1 - bounds.x0));
    float bh = std::min(h, std::max(0.0f, bounds.y1 - bounds.y0));
    Box r{t.x - bw / 2, target.y1 + gap, t.x + bw / 2, target.y1 + gap + bh};
    // The size already fits, so this only moves the box; near the lower bound it may end up over
    // the target itself.
    shift_into(r, bounds);
    return {r, Placed_By::Fallback};
}

UI_Color role_colour_fixed(int role) {
    static constexpr UI_Color roles[11] = {
        {0.92f, 0.92f, 0.90f, 1}, {1.00f, 0.55f, 0.30f, 1}, {0.92f, 0.92f, 0.90f, 1},
        {0.70f, 0.70f, 0.68f, 1}, {0.12f, 0.12f, 0.14f, 1}, {0.30f, 0.30f, 0.33f, 1},
        {0.96f, 0.70f, 0.20f, 1}, {0.35f, 0.75f, 0.60f, 1}, {0.55f, 0.60f, 0.95f, 1},
        {0.95f, 0.70f, 0.20f, 1}, {0.90f, 0.30f, 0.30f, 1},
    };
    // Roles outside the table, negative ones included, give opaque white.
    return role >= 0 && role < 11 ? roles[role] : UI_Color{1, 1, 1, 1};
}

} // namespace uikit
