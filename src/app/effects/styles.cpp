// The split lights' draw procedures (see styles.h): each style from its geometry, timing and
// colours, everything plain triangles in the UI draw list.
// Covered by src/app/effects/test/effects_test.cpp.
#include "src/app/effects/styles.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/fx/frame_band.h"
#include "render/ui/pixel_fx.h"

namespace app {

namespace {

using render::UI_Color;
using render::Vec2;

constexpr float two_pi = 6.2831853f;

float clamp01(float a) { return std::min(std::max(a, 0.0f), 1.0f); }
// Floor rounds down, so a negative phase wraps forward: -0.25 gives 0.75. The trails rely on this
// when the head has just passed the start of the outline and their tail lies before it. A tiny
// negative can round to exactly 1, which along() still maps to the middle of the top edge.
float fract(float x) { return x - std::floor(x); }
// Replaces the colour's alpha rather than scaling it, and clamps it, so callers can multiply
// strengths together without minding that the product may pass 1.
UI_Color with(UI_Color c, float a) { return {c.r, c.g, c.b, clamp01(a)}; }
UI_Color rgb(float r, float g, float b, float a) { return {r, g, b, clamp01(a)}; }
UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }

// Saves the clip and blend, narrows the clip to the rectangle; restores them when it ends.
struct Clip_Scope {
    // Held by reference, so the batch must outlive the scope. It is declared before blend, whose
    // initialiser reads the batch.
    render::UI_Batch& b;
    float clip[4];
    uint8_t blend;
    Clip_Scope(render::UI_Batch& batch, const float r[4]) : b(batch), blend(batch.blend) {
        std::copy(b.clip, b.clip + 4, clip);
        // The new clip is the overlap of the old clip and the rectangle, so a split's lights can't
        // escape a clip that was already set.
        b.clip[0] = std::max(b.clip[0], r[0]), b.clip[1] = std::max(b.clip[1], r[1]);
        b.clip[2] = std::min(b.clip[2], r[2]), b.clip[3] = std::min(b.clip[3], r[3]);
    }
    ~Clip_Scope() {
        // Runs on early returns too, so the code inside a scope may change the blend freely
        // without leaking it into what is drawn next.
        std::copy(clip, clip + 4, b.clip);
        b.blend = blend;
    }
};

// A line from p to q of half-thickness r, a colour at each end.
void segment(render::UI_Batch& b, Vec2 p, Vec2 q, float r, UI_Color cp, UI_Color cq) {
    float dx = q.x - p.x, dy = q.y - p.y, len = std::sqrt(dx * dx + dy * dy);
    // Drops lines shorter than a hundredth of a pixel, which also keeps the divisions by len below
    // away from zero.
    if (len < 0.01f) return;
    // The unit normal scaled to the half-thickness. From (0, 0) to (10, 0) with r = 2 it is (0,
    // 2), so the corners are (0, 2), (0, -2), (10, 2) and (10, -2).
    float nx = -dy / len * r, ny = dx / len * r;
    Vec2 a{p.x + nx, p.y + ny}, bb{p.x - nx, p.y - ny}, c{q.x + nx, q.y + ny},
        d{q.x - nx, q.y - ny};
    render::ui_triangle_gradient(b, a, bb, c, cp, cp, cq);
    render::ui_triangle_gradient(b, bb, d, c, cp, cq, cq);
}

// Draws inside the rectangle. The side strips stop short of the top and bottom ones by t, because
// these colours are translucent and a corner painted twice would show brighter.
void frame_strips(render::UI_Batch& b, float x0, float y0, float x1, float y1, float t,
                  UI_Color c) {
    // Insetting a small split can turn its rectangle inside out, as the inner layers of breath()
    // may do. The negated comparisons reject that, an empty rectangle and a NaN alike.
    if (!(x1 > x0) || !(y1 > y0)) return;
    render::ui_rect(b, x0, y0, x1, y0 + t, c);
    render::ui_rect(b, x0, y1 - t, x1, y1, c);
    render::ui_rect(b, x0, y0 + t, x0 + t, y1 - t, c);
    render::ui_rect(b, x1 - t, y0 + t, x1, y1 - t, c);
}

// Takes every second direction of the 128-entry circle table, giving 64 flat pieces; the modulo
// joins the last piece to the first. The inner radius stops at 0, so a ring thicker than its
// diameter becomes a disc.
void ring(render::UI_Batch& b, Vec2 c, float radius, float thick, UI_Color colour) {
    if (radius <= 0) return;
    const Vec2* dirs = render::ui_unit_circle128();
    for (int k = 0; k < 64; ++k) {
        Vec2 d0 = dirs[(2 * k) % 128], d1 = dirs[(2 * k + 2) % 128];
        float ri = std::max(radius - thick / 2, 0.0f), ro = radius + thick / 2;
        Vec2 a{c.x + d0.x * ri, c.y + d0.y * ri}, bb{c.x + d0.x * ro, c.y + d0.y * ro};
        Vec2 e{c.x + d1.x * ri, c.y + d1.y * ri}, f{c.x + d1.x * ro, c.y + d1.y * ro};
        render::ui_triangle(b, a, bb, f, colour);
        render::ui_triangle(b, a, f, e, colour);
    }
}

// A point on a rectangle's outline, u from the middle of the top edge clockwise.
Vec2 along(float x0, float y0, float x1, float y1, float u) {
    // Walks the distance down side by side: half the top edge, right, bottom, left, then the other
    // half of the top. On a 100 by 50 rectangle at the origin the outline is 300 long; u = 0.25 is
    // 75 along, 25 past the top right corner, so the point is (100, 25).
    float w = x1 - x0, h = y1 - y0, p = 2 * (w + h);
    float d = fract(u) * p;
    if (d < w / 2) return {x0 + w / 2 + d, y0};
    d -= w / 2;
    if (d < h) return {x1, y0 + d};
    d -= h;
    if (d < w) return {x1 - d, y1};
    d -= w;
    if (d < h) return {x0, y1 - d};
    d -= h;
    return {x0 + d, y0};
}

struct Style_Ctx {
    const fx::Fx_Draw_Ctx& c;
    const Setting_Vars& v;
    render::UI_Batch& b;
    float x0, y0, x1, y1, w, h, s, I, t, phase, seed;
    bool dark;
    UI_Color accent, cyan;
    // Styles ask for several independent values per item by adding different offsets to n, so a
    // new use within a style needs an offset whose range overlaps no other.
    float hash(float n) const { return style_hash(n, seed); }
};

void lighthouse(const Style_Ctx& k) {
    if (k.c.still) {
        frame_strips(k.b, k.x0, k.y0, k.x1, k.y1, 2 * k.s, with(k.accent, 0.3f * k.I));
        return;
    }
    float r = (float)k.v.lighthouse_width * k.s * 0.5f;
    // The path is inset by half the line's thickness, so that the outer edge of the beam lies on
    // the split's edge instead of being cut in half by the clip.
    float x0 = k.x0 + r, y0 = k.y0 + r, x1 = k.x1 - r, y1 = k.y1 - r;
    if (!(x1 > x0) || !(y1 > y0)) return;
    float beam = (float)k.v.lighthouse_beam / 100, head = fract(k.t / 2.5f);
    // The beam trails the head in 20 pieces. Each piece ends with the alpha the next one begins
    // with, so the fade shows no steps: halfway back, at l = 10, the tail alpha is 0.5 to the
    // power 2.2, times 0.95, about 0.21 at full strength.
    for (int l = 1; l <= 20; ++l) {
        float u0 = fract(head - beam * (l - 1) / 20), u1 = fract(head - beam * l / 20);
        UI_Color ch = with(k.accent, std::pow(1 - (l - 1) / 20.0f, 2.2f) * 0.95f * k.I);
        UI_Color ct = with(k.accent, std::pow(1 - l / 20.0f, 2.2f) * 0.95f * k.I);
        // Bent round the corners it passes, one or more on a short side.
        Vec2 path[outline_path_max];
        const int n = outline_path(x0, y0, x1, y1, u0, u1, path);
        for (int i = 0; i + 1 < n; ++i) segment(k.b, path[i], path[i + 1], r, ch, ct);
    }
    glow_draw(k.b, along(x0, y0, x1, y1, head), 30 * k.s, k.accent, 0.45f * k.I);
}

void breath(const Style_Ctx& k) {
    // Runs from 0 to 1 and back over 4 units of k.t, starting at 0. When still, a fixed 0.55 gives
    // a level just above the middle of the swing.
    float b = k.c.still ? 0.55f : 0.5f - 0.5f * std::cos(two_pi * k.t / 4);
    // Blends from the low setting at b = 0 to 0.52 at b = 1. With breath_low at 20, the midpoint b
    // = 0.5 gives 0.36.
    float low = (float)k.v.breath_low / 100, level = (0.52f - low) * b + low;
    // Ten frames step inwards with alpha falling as a square, which makes a soft edge out of plain
    // strips: the sixth, l = 5, has a quarter of the outermost one's alpha.
    for (int l = 0; l < 10; ++l) {
        float in = (float)k.v.breath_width * l / 10 * k.s;
        float a = (1 - l / 10.0f) * (1 - l / 10.0f) * level * k.I;
        frame_strips(k.b, k.x0 + in, k.y0 + in, k.x1 - in, k.y1 - in, 1.5f * k.s,
                     with(k.accent, a));
    }
}

void tide(const Style_Ctx& k) {
    if (k.c.still) {
        render::ui_rect(k.b, k.x0 + 0.2f * k.w, k.y1 - 3 * k.s, k.x0 + 0.8f * k.w, k.y1,
                        with(k.accent, 0.35f * k.I));
        return;
    }
    float start = k.x0 + 10 * k.s, len = (k.x1 - 10 * k.s) - start;
    // Half the line's width plus half a scaled pixel above the bottom edge, so even the thickest
    // part at the head stays inside the split.
    float y = k.y1 - ((float)k.v.tide_width * 0.5f + 0.5f) * k.s;
    // Where the light was d seconds before k.t. The phase is folded into a there-and-back trip of
    // 5.2, and the sine term slows it near both ends. At k.t - d = 1.3 it is at the middle going
    // right, at 3.9 at the middle coming back.
    auto point = [&](float d) {
        float p = fract((k.t - d) / 5.2f) * 2;
        if (p > 1) p = 2 - p;
        float u = clamp01(p - 0.06f * 6 / two_pi * std::sin(two_pi * p));
        return Vec2{start + u * len, y};
    };
    float body = (float)k.v.tide_body / 1000, tw = (float)k.v.tide_width;
    // Goes from the tail to the head so that the wide bright pieces lie over the thin faint ones.
    // As each piece joins two past positions, the body folds back on itself at a turn instead of
    // swinging round.
    for (int n = 19; n >= 0; --n) {
        Vec2 head = point(body * n / 20), tail = point(body * (n + 1) / 20);
        float rh = ((1 - n / 20.0f) * (tw - 1) + 1) * k.s * 0.5f;
        float ah = std::pow(1 - n / 20.0f, 1.4f) * 0.9f * k.I;
        float at = std::pow(1 - (n + 1) / 20.0f, 1.4f) * 0.9f * k.I;
        segment(k.b, head, tail, rh, with(k.accent, ah), with(k.accent, at));
    }
    glow_draw(k.b, point(0), 24 * k.s, k.accent, 0.55f * k.I);
}

void sunlight(const Style_Ctx& k) {
    UI_Color A = k.dark ? k.accent : rgb(1.0f, 0.76f, 0.30f, 1);
    UI_Color B = k.dark ? k.cyan : rgb(1.0f, 0.62f, 0.36f, 1);
    float tau = k.c.still ? 0 : k.t, sc = 100.0f / (float)k.v.sunlight_scale;
    float e = (float)k.v.sunlight_sharp * 2.4f / 100;
    // Colours are worked out at the grid's points, one more each way than there are cells, and
    // shared by the cells that touch there. Neighbouring gradients therefore meet without seams.
    UI_Color grid[18][29];
    for (int o = 0; o < 18; ++o)
        for (int i = 0; i < 29; ++i) {
            float u = o / 17.0f * sc, v = i / 28.0f * sc;
            float a = 1.6f * std::sin(7 * u - 0.6f * tau);
            float F = (std::sin(9 * v + 0.9f * tau + a) +
                       std::sin(1.4f * std::sin(6 * v + 0.5f * tau) + 11 * u - 0.7f * tau) +
                       std::sin(8 * (u + v) + 0.4f * tau)) /
                      3;
            // F averages three sines, so it lies between -1 and 1. Cutting the negative half to 0
            // leaves gaps between the patches and keeps pow() from a negative base, which would
            // give NaN for a fractional exponent. A larger e narrows the patches.
            float level = std::pow(std::max(F, 0.0f), e);
            float m = 0.5f + 0.5f * std::sin(3 * v - 4 * u + 0.3f * tau);
            grid[o][i] = {A.r + (B.r - A.r) * m, A.g + (B.g - A.g) * m, A.b + (B.b - A.b) * m,
                          std::min(level * 0.11f * k.I, 0.07f)};
        }
    float cw = k.w / 28, ch = k.h / 17;
    for (int o = 0; o < 17; ++o)
        for (int i = 0; i < 28; ++i) {
            UI_Color c0 = grid[o][i], c1 = grid[o][i + 1], c2 = grid[o + 1][i + 1],
                     c3 = grid[o + 1][i];
            // A cell whose four corners are all but transparent adds nothing visible, so its
            // triangles are not queued.
            if (c0.a < 0.002f && c1.a < 0.002f && c2.a < 0.002f && c3.a < 0.002f) continue;
            float x = k.x0 + i * cw, y = k.y0 + o * ch;
            render::ui_gradient_rect(k.b, x, y, x + cw, y + ch, c0, c1, c2, c3);
        }
}

void fireflies(const Style_Ctx& k) {
    // When still, the time is fixed but taken from the split's phase, so different splits show
    // different arrangements.
    float t = k.c.still ? 7 * k.phase : k.t;
    UI_Color glow = k.dark ? rgb(0.67f, 0.94f, 0.35f, 1) : rgb(0.75f, 0.63f, 0.12f, 1);
    UI_Color core = k.dark ? rgb(0.94f, 1.0f, 0.67f, 1) : rgb(0.78f, 0.67f, 0.16f, 1);
    float factor = k.dark ? 0.9f : 0.6f;
    for (int64_t n = 0; n < k.v.fireflies_count; ++n) {
        float f = (float)n;
        float a = k.hash(f), b = k.hash(f + 40), c = k.hash(f + 80), d = k.hash(f + 120);
        // Each position adds two slow sines weighted 0.34 and 0.12, which wander without an
        // obvious loop. Their sum stays within 0.46 of the centre, so a firefly keeps between 4%
        // and 96% of the width without any bounds check.
        float X1 = std::sin(6.28f * b + (0.13f * a + 0.11f) * t);
        float X2 = std::sin(6.28f * d + (0.2f * c + 0.37f) * t);
        float Y1 = std::sin(6.28f * a + (0.14f * c + 0.09f) * t);
        float Y2 = std::sin(6.28f * c + (0.2f * b + 0.31f) * t);
        // Each firefly has its own blink period q, from 1.25 to 3.25, and its own start in it.
        // fmod() keeps the sign of its first argument, hence the correction for a negative time.
        float q = 2 * d + 1.25f, p = std::fmod(a * q + t, q);
        if (p < 0) p += q;
        // Rises in 0.25, holds until 0.55, fades out by 1.25 and is dark for the rest of the
        // period. At p = 0.9 the level is 0.5, which the squaring below turns into 0.25 of full
        // strength.
        float level = p < 0.25f ? 4 * p : p < 0.55f ? 1 : p < 1.25f ? 1 - (p - 0.55f) / 0.7f : 0;
        if (k.c.still) level = 0.6f;
        float v = level * level * k.I;
        if (v < 0.01f) continue;
        Vec2 at{k.x0 + (0.5f + 0.34f * X1 + 0.12f * X2) * k.w,
                k.y0 + (0.5f + 0.34f * Y1 + 0.12f * Y2) * 0.92f * k.h};
        glow_draw(k.b, at, (float)k.v.fireflies_glow * k.s, glow, factor * v);
        render::ui_circle(k.b, at, 1.6f * k.s, with(core, v));
    }
}

// Reflects a running coordinate into 0 to 1, as if it bounced off both ends: 1.25 becomes 0.75 and
// -0.25 becomes 0.25. Stars thus turn round at the split's edges instead of jumping across it.
float fold(float z) {
    float r = z - 2 * std::floor(z / 2);
    return r < 1 ? r : 2 - r;
}

void constellation(const Style_Ctx& k) {
    // The cap bounds the pair loop below at 780 pairs. It also keeps the hash numbers apart, since
    // the two velocities use offsets 200 and 240: more than 40 stars would make one star's vy
    // another's vx.
    int n = (int)std::min<int64_t>(k.v.constellation_stars, 40);
    float tau = k.c.still ? 0 : k.t;
    std::vector<Vec2> stars((size_t)n);
    for (int i = 0; i < n; ++i) {
        // At most 6 scaled pixels a second across and 4 down. Dividing by the split's size below
        // turns that into a fraction of it, so stars drift equally fast in small and large splits;
        // the floor of 1 avoids dividing by zero.
        float vx = (k.hash(i + 200.0f) - 0.5f) * 12, vy = (k.hash(i + 240.0f) - 0.5f) * 8;
        stars[(size_t)i] = {
            k.x0 + fold(k.hash((float)i) + vx * k.s * tau / std::max(k.w, 1.0f)) * k.w,
            k.y0 + fold(k.hash(i + 100.0f) + vy * k.s * tau / std::max(k.h, 1.0f)) * k.h};
    }
    float R = (float)k.v.constellation_link / 100 * k.w;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            float dx = stars[(size_t)b].x - stars[(size_t)a].x,
                  dy = stars[(size_t)b].y - stars[(size_t)a].y;
            float D = std::sqrt(dx * dx + dy * dy);
            if (D >= R) continue;
            // A link's alpha reaches 0 exactly where the distance reaches R, so links fade in and
            // out as stars drift instead of popping. At half of R it is 0.17 of full strength.
            UI_Color c = with(k.cyan, (1 - D / R) * 0.34f * k.I);
            segment(k.b, stars[(size_t)a], stars[(size_t)b], 0.5f * k.s, c, c);
        }
    UI_Color star = k.dark ? rgb(0.92f, 0.90f, 0.86f, 1) : k.cyan;
    for (int i = 0; i < n; ++i)
        render::ui_circle(
            k.b, stars[(size_t)i], 1.3f * k.s,
            with(star,
                 (0.55f + 0.45f * std::sin(6.28f * k.hash(i + 300.0f) + tau / 0.7f)) * 0.8f * k.I));
}

void ripples(const Style_Ctx& k) {
    // An anchor of (0, 0) counts as none, and the drops then fall at mid-width, a third of the way
    // down. Either way the point is relative to the split, as the mirror images below need.
    Vec2 c = (k.c.anchor[0] != 0 || k.c.anchor[1] != 0)
                 ? Vec2{k.c.anchor[0] - k.x0, k.c.anchor[1] - k.y0}
                 : Vec2{0.5f * k.w, k.h / 3};
    if (k.c.still) {
        ring(k.b, {k.x0 + c.x, k.y0 + c.y}, 12 * k.s, 1.5f * k.s, with(k.cyan, 0.4f * k.I));
        return;
    }
    float E = (float)k.v.ripples_every / 1000, N = std::floor(k.t / E);
    // Reflections are drawn as whole rings round mirrored copies of the source, with the clip
    // hiding what lies outside. In a split 100 wide with c.x = 30 the copies are at -30, 30, 170
    // and 230; bounces_of counts the edges each has been mirrored in.
    const float images_x[4] = {-c.x, c.x, 2 * k.w - c.x, 2 * k.w + c.x};
    const float images_y[4] = {-c.y, c.y, 2 * k.h - c.y, 2 * k.h + c.y};
    const int bounces_of[4] = {1, 0, 1, 2};
    // Goes back from the newest drop through those that can still be alive, as a ring lasts 4.2.
    // With a drop every 1.5 that is the newest three.
    for (int j = 0; j * E < 4.2f; ++j) {
        float a = k.t - (N - j) * E;
        if (a < 0 || a >= 4.2f) continue;
        float rho = 4 * k.s + a * 0.32f * std::max(k.w, k.h);
        // Fades with age to nothing at 4.2, and further as the ring widens, so the end of a ring's
        // life brings no visible jump.
        float f = std::pow(1 - a / 4.2f, 1.6f) / std::sqrt(rho / (60 * k.s) + 1);
        for (int l = 0; l < 4; ++l)
            for (int m = 0; m < 4; ++m) {
                int bounces = bounces_of[l] + bounces_of[m];
                if (bounces > k.v.ripples_bounces) continue;
                float cx = images_x[l], cy = images_y[m];
                // The vector from the image to the nearest point of the split; the next two lines
                // measure to its farthest corner.
                float nx = std::clamp(cx, 0.0f, k.w) - cx, ny = std::clamp(cy, 0.0f, k.h) - cy;
                float fx_ = std::max(std::fabs(cx), std::fabs(k.w - cx));
                float fy = std::max(std::fabs(cy), std::fabs(k.h - cy));
                // A ring smaller than the nearest distance has not arrived yet, and one larger
                // than the farthest has passed the whole split. Skipping both saves 128 triangles
                // each; the 2 pixels allow for the ring's thickness.
                if (std::sqrt(nx * nx + ny * ny) > rho + 2 ||
                    std::sqrt(fx_ * fx_ + fy * fy) < rho - 2)
                    continue;
                ring(k.b, {k.x0 + cx, k.y0 + cy}, rho, 1.6f * k.s,
                     with(k.cyan, std::pow(0.55f, (float)bounces) * f * k.I));
            }
    }
}

// Picks a printed character for spark n to start from, the same one in each frame while the text
// stays as it is. Returns false and leaves *out alone when there is no snapshot or all six rows
// tried are blank, so callers must test the result first.
bool spark_origin(const Style_Ctx& k, float n, Vec2* out) {
    const Style_Frame* f = style_frame();
    if (!f || !f->snap || f->snap->rows <= 0 || f->snap->cols <= 0) return false;
    const term::Snapshot& s = *f->snap;
    for (int i = 0; i < 6; ++i) {
        // The modulo matters: the hash can round up to exactly 1, which would otherwise give a row
        // one past the last.
        int64_t row = (int64_t)std::floor(k.hash(31 * n + 7 * i) * s.rows) % s.rows;
        int64_t col0 = (int64_t)std::floor(k.hash(17 * n + 3 + 11 * i) * s.cols) % s.cols;
        // Searches right from the chosen column and wraps round, so a row with a single character
        // in it still yields that one.
        for (int64_t d = 0; d < s.cols; ++d) {
            int64_t col = (col0 + d) % s.cols;
            int32_t cp = s.cells[(size_t)(row * s.cols + col)].cp;
            if (cp == 0 || cp == ' ') continue;
            *out = {f->text_x + (col + 0.5f) * f->cell_w, f->text_y + (row + 0.5f) * f->cell_h};
            return true;
        }
    }
    return false;
}

void sparks(const Style_Ctx& k) {
    UI_Color glow = k.dark ? rgb(0.59f, 0.67f, 1.0f, 1) : rgb(0.35f, 0.43f, 0.86f, 1);
    UI_Color core = k.dark ? rgb(0.96f, 0.97f, 1.0f, 1) : rgb(0.24f, 0.27f, 0.63f, 1);
    Vec2 o;
    if (k.c.still) {
        for (float n : {1.0f, 14.0f, 27.0f})
            if (spark_origin(k, n, &o)) glow_draw(k.b, o, 7 * k.s, glow, 0.45f * k.I);
        return;
    }
    float E = (float)k.v.sparks_every / 1000, N = std::floor(k.t / E);
    // Sparks are numbered by their start, n * E. The longest life is 0.56, so only that many
    // intervals back can still show: with E = 0.2 these are N, N - 1 and N - 2.
    for (float n = N; n >= N - std::floor(0.56f / E); n -= 1) {
        float d = 0.28f + 0.28f * k.hash(n), a = k.t - n * E;
        // The search through the snapshot comes last in the condition, so it is not run for a
        // spark outside its lifetime.
        if (a < 0 || a >= d || !spark_origin(k, n, &o)) continue;
        float p = a / d;
        // The factor before p is 3, 5 or 7, an odd number of quarter waves. The cosine thus starts
        // at 1 and ends at 0, and the flicker finishes at its floor of 0.35.
        float fl =
            0.35f + 0.65f * std::max(std::cos((2 * (std::floor(3 * k.hash(n + 500)) + 2) - 1) * p *
                                              3.14159265f / 2),
                                     0.0f);
        float q = 0.6f * (1 - 0.6f * p) * fl * k.I;
        float len = (float)k.v.sparks_reach / 100 * (20 + 60 * k.hash(n + 7)) * k.s;
        float th = 6.28f * k.hash(n + 9);
        Vec2 end{o.x + len * std::cos(th), o.y + len * 0.6f * std::sin(th)};
        float dx = end.x - o.x, dy = end.y - o.y,
              dl = std::max(std::sqrt(dx * dx + dy * dy), 0.01f);
        Vec2 nrm{-dy / dl, dx / dl};
        Vec2 pts[5] = {o, {}, {}, {}, end};
        const float side[3] = {k.hash(3 * n + 41) - 0.5f, k.hash(3 * n + 82) - 0.5f,
                               k.hash(3 * n + 123) - 0.5f};
        // Bends the bolt at its quarter points, each moved sideways by up to a fifth of its
        // length. The offsets hang on n and not on the time, so a bolt keeps its shape while it
        // lives.
        for (int i = 1; i <= 3; ++i)
            pts[i] = {o.x + dx * i / 4 + nrm.x * side[i - 1] * 0.4f * len,
                      o.y + dy * i / 4 + nrm.y * side[i - 1] * 0.4f * len};
        // Three passes from wide and faint to thin and bright build a glow round the core; the
        // core has to come last to stay on top.
        for (int i = 0; i < 4; ++i) {
            segment(k.b, pts[i], pts[i + 1], 2.5f * k.s, with(glow, 0.08f * q),
                    with(glow, 0.08f * q));
            segment(k.b, pts[i], pts[i + 1], 1 * k.s, with(glow, 0.3f * q), with(glow, 0.3f * q));
            segment(k.b, pts[i], pts[i + 1], 0.45f * k.s, with(core, q), with(core, q));
        }
        glow_draw(k.b, end, 8 * k.s, glow, 0.6f * q);
        for (int j = 0; j < (k.hash(n + 60) >= 0.5f ? 2 : 1); ++j) {
            float vx = (k.hash(n + j + 70) - 0.5f) * 70 * k.s, vy = -45 * k.hash(n + j + 80) * k.s;
            // A thrown droplet's path: y grows downwards, so the negative vy sends it up first and
            // the squared term pulls it back. The streak below joins its position 0.03 earlier to
            // the present one.
            auto at = [&](float t) {
                return Vec2{end.x + vx * t, end.y + vy * t + 110 * k.s * t * t};
            };
            UI_Color c = a < 0.2f ? rgb(1.0f, 0.94f, 0.78f, 1) : rgb(1.0f, 0.67f, 0.31f, 1);
            float al = (1 - std::min(2 * a, 1.0f)) * k.I;
            segment(k.b, at(std::max(a - 0.03f, 0.0f)), at(a), 0.55f * k.s, with(c, al),
                    with(c, al));
        }
    }
}

UI_Color heat_ramp(float heat) {
    static const float stops[6][4] = {{0, 0.16f, 0.03f, 0.02f},     {0.18f, 0.47f, 0.09f, 0.03f},
                                      {0.38f, 0.80f, 0.24f, 0.07f}, {0.58f, 1.0f, 0.50f, 0.16f},
                                      {0.78f, 1.0f, 0.77f, 0.41f},  {1.0f, 1.0f, 0.96f, 0.87f}};
    heat = clamp01(heat);
    for (int i = 1; i < 6; ++i)
        if (heat <= stops[i][0]) {
            // Mixes linearly between the two stops round the heat. At 0.28, halfway from 0.18 to
            // 0.38, red is 0.635, green 0.165 and blue 0.05.
            float m = (heat - stops[i - 1][0]) / (stops[i][0] - stops[i - 1][0]);
            return {stops[i - 1][1] + (stops[i][1] - stops[i - 1][1]) * m,
                    stops[i - 1][2] + (stops[i][2] - stops[i - 1][2]) * m,
                    stops[i - 1][3] + (stops[i][3] - stops[i - 1][3]) * m, 1};
        }
    return {1.0f, 0.96f, 0.87f, 1};
}

// Draws one ember from its number and age alone, so nothing is stored between frames. n picks its
// character through the hash, and age drives both the cooling and the rise. Bursts start hotter
// and faster, and are not among the roughly 12% that cool slowly.
void ember_draw(const Style_Ctx& k, float n, bool burst, float x, float age, float t) {
    bool slow = !burst && k.hash(n + 1) < 0.12f;
    float start = burst ? 0.85f + 0.15f * k.hash(n + 2) : 0.65f + 0.33f * k.hash(n + 2);
    float loss = slow ? 0.07f + 0.05f * k.hash(n + 3) : 0.16f + 0.18f * k.hash(n + 3);
    float size = slow ? 1.6f + k.hash(n + 4) : 0.55f + 0.8f * k.hash(n + 4);
    float heat = start - loss * age;
    // Burnt out, or one of the quarter of embers that vanish early, once below 0.45, so that they
    // do not all fade at the same height.
    if (heat <= 0.04f || (heat < 0.45f && k.hash(n + 6) < 0.25f)) return;
    float L = burst ? 140 + 90 * k.hash(n + 5) : 45 + 65 * k.hash(n + 5);
    float drift = (k.hash(n + 9) - 0.5f) * (burst ? 12.0f : 40.0f);
    auto pos = [&](float tau) {
        // The launch speed L dies away exponentially, leaving a steady 26 scaled pixels a second.
        // The path begins 6 below the split's bottom edge, so embers rise into view rather than
        // appear.
        float rise = 26 * tau + (1 - std::exp(-1.2f * tau)) * L / 1.2f;
        float off = drift * tau + 9 * std::sin(1.4f * tau + 6.28f * k.hash(n + 8)) +
                    16 * std::sin(0.7f * tau + k.seed);
        return Vec2{x + off * k.s, k.y1 + 6 * k.s - rise * k.s};
    };
    Vec2 p = pos(age);
    if (p.y < k.y0 - 10 * k.s) return;
    float f =
        0.72f + 0.28f * std::sin((std::fmod(n, 9.0f) + 17) * t + n) * std::sin(1.7f * n + 5.3f * t);
    float V = k.I * std::pow(heat, 1.4f) * f;
    if (slow) V *= 0.45f + 0.55f * std::fabs(std::cos(3 * t + k.seed));
    if (!k.dark) V *= 0.85f;
    UI_Color c = heat_ramp(heat);
    if (heat > 0.4f) {
        const Vec2* dirs = render::ui_unit_circle128();
        float r = (5 * heat + 3) * size * k.s;
        // Eight triangles round the ember, 45 degrees apart in the circle table, transparent at
        // the rim so the octagon's outline does not show.
        for (int i = 0; i < 8; ++i) {
            Vec2 d0 = dirs[16 * i], d1 = dirs[(16 * i + 16) % 128];
            render::ui_triangle_gradient(k.b, p, {p.x + d0.x * r, p.y + d0.y * r},
                                         {p.x + d1.x * r, p.y + d1.y * r}, with(c, 0.5f * V),
                                         with(c, 0), with(c, 0));
        }
    }
    // A short streak from where the ember was 0.05 earlier. The thickness has a floor of one
    // pixel, as thinner lines would flicker out while moving.
    segment(k.b, pos(std::max(age - 0.05f, 0.0f)), p, std::max((0.4f + size) * k.s, 1.0f) / 2,
            with(c, 1.2f * V), with(c, 1.2f * V));
    // The pale core's alpha starts from 0 at this threshold, so it fades away as the ember cools
    // past it: at heat 0.95 it is 0.6 of V, at 0.75 nothing.
    if (heat > 0.75f)
        render::ui_circle(k.b, p, 0.6f * size * k.s,
                          rgb(1.0f, 0.98f, 0.93f, 3 * (heat - 0.75f) * V));
}

void embers(const Style_Ctx& k) {
    float t = k.c.still ? 37 * k.phase + 3 : k.t;
    float V = std::clamp((0.7f + 0.18f * std::sin(7.3f * t) +
                          0.12f * std::sin(13.1f * t + 1.3f) * std::sin(2.1f * t)) *
                             0.07f * k.I,
                         0.0f, 0.07f);
    UI_Color fire = rgb(1.0f, 0.45f, 0.15f, 1);
    float top = k.y1 - k.h * (float)k.v.embers_height / 100;
    render::ui_gradient_rect(k.b, k.x0, top, k.x1, k.y1, with(fire, 0), with(fire, 0),
                             with(fire, V), with(fire, V));
    // Each slot relaunches an ember as soon as the last one's time is up. With a lifetime L of 3
    // and u = 7.5, c is 2 and the age 1.5. The number M mixes slot and launch, so successive
    // embers from one slot differ.
    for (int64_t l = 0; l < k.v.embers_count; ++l) {
        float L = 2.2f + 2.4f * k.hash(l + 900.0f), u = t + k.hash(l + 950.0f) * L;
        float c = std::floor(u / L), M = 97.0f * l + 1009 * c;
        // Averaging three hashes gathers the embers towards the middle of the split, where a
        // single hash would spread them evenly.
        float mean = (k.hash(M + 10) + k.hash(M + 11) + k.hash(M + 12)) / 3;
        ember_draw(k, M, false, k.x0 + (0.08f + 0.84f * mean) * k.w, u - c * L, t);
    }
    float nb = std::floor(t / 3.3f);
    for (float b : {nb, nb - 1}) {
        // A burst starts every 3.3 and shows for at most 3, which leaves a short pause before the
        // next.
        float age = t - 3.3f * b;
        if (age < 0 || age > 3) continue;
        float x = k.x0 + (0.25f + 0.5f * k.hash(b + 2000)) * k.w;
        int count = 6 + (int)std::floor(8 * k.hash(b + 2100));
        for (int j = 0; j < count; ++j)
            ember_draw(k, 5003 * b + j, true, x + (k.hash(3 * b + 2200 + j) - 0.5f) * 16 * k.s, age,
                       t);
    }
}

// The sparkles that are emoji: a sparkling heart, a gem, sparkles, a rainbow, a horse, a star.
constexpr std::string_view sparkle_emoji[6] = {"\U0001F496", "\U0001F48E", "\u2728",
                                               "\U0001F308", "\U0001F434", "\u2B50"};

const UI_Color rainbow_colours[6] = {{0.84f, 0.25f, 0.58f, 1}, {1.0f, 0.55f, 0.35f, 1},
                                     {1.0f, 0.82f, 0.25f, 1},  {0.37f, 0.83f, 0.60f, 1},
                                     {0.38f, 0.67f, 0.94f, 1}, {0.71f, 0.49f, 1.0f, 1}};

void star(render::UI_Batch& b, Vec2 c, float r, float inner, float angle, UI_Color colour) {
    Vec2 pts[8];
    for (int i = 0; i < 8; ++i) {
        // Odd points use the inner radius, which makes four spikes with notches between them.
        float rr = i % 2 ? inner : r, a = angle + i * 3.14159265f / 4;
        pts[i] = {c.x + rr * std::cos(a), c.y + rr * std::sin(a)};
    }
    render::ui_polygon(b, pts, c, colour);
}

void rainbow(const Style_Ctx& k) {
    if (k.c.still) {
        Vec2 c{k.x1 - 34 * k.s, k.y1 - 6 * k.s};
        for (int band = 0; band < 6; ++band) {
            float r = (22 - 2.4f * band) * k.s;
            UI_Color col = with(rainbow_colours[band], 0.55f * k.I);
            for (int i = 0; i < 12; ++i) {
                // Angles from pi to two pi have a negative sine, and y grows downwards, so these
                // are the upper halves of the circles: an arch standing in the bottom right
                // corner.
                float a0 = 3.14159265f + i * 3.14159265f / 12, a1 = a0 + 3.14159265f / 12;
                segment(k.b, {c.x + r * std::cos(a0), c.y + r * std::sin(a0)},
                        {c.x + r * std::cos(a1), c.y + r * std::sin(a1)}, 1.1f * k.s, col, col);
            }
        }
        return;
    }
    float C = (float)k.v.rainbow_crossing, ribbon = (float)k.v.rainbow_ribbon / 100;
    // Where the unicorn is at time tau. It runs from 30 scaled pixels beyond the right edge to 30
    // beyond the left, so the jump to the next crossing happens out of sight. Each crossing has
    // its own lane, and the absolute sine makes a hop every two thirds of a second.
    auto unicorn = [&](float tau, float* crossing) {
        float n = std::floor(tau / C), f = tau / C - n;
        if (crossing) *crossing = n;
        float lane = 0.25f + 0.45f * k.hash(n + 3000);
        return Vec2{k.x1 + 30 * k.s - f * (k.w + 60 * k.s),
                    k.y0 + lane * k.h - 16 * k.s * std::fabs(std::sin(1.5f * 3.14159265f * tau))};
    };
    float now_crossing = 0;
    Vec2 head = unicorn(k.t, &now_crossing);
    float ralpha = k.dark ? 0.75f : 0.62f;
    for (int band = 0; band < 6; ++band) {
        // The unicorn moves left, so a positive x offset puts the ribbon behind it. Subtracting
        // 2.5 centres the six bands on its path.
        Vec2 off{17.6f * k.s, 0.88f * k.s + (band - 2.5f) * 3.4f * k.s * ribbon};
        Vec2 prev = head;
        prev.x += off.x, prev.y += off.y;
        for (int l = 1; l <= 14; ++l) {
            float cr = 0;
            Vec2 p = unicorn(k.t - 1.1f * l / 14, &cr);
            // An older sample from the previous crossing lies at the other side of the split;
            // joining it would draw a line right across.
            if (cr != now_crossing) break;
            p.x += off.x, p.y += off.y;
            segment(k.b, prev, p, 2 * k.s * ribbon,
                    with(rainbow_colours[band], std::pow(1 - (l - 1) / 14.0f, 1.3f) * ralpha * k.I),
                    with(rainbow_colours[band], std::pow(1 - l / 14.0f, 1.3f) * ralpha * k.I));
            prev = p;
        }
    }
    // With rainbow_emoji on, a sparkle of the last kinds is an emoji (while they can be drawn).
    const Style_Frame* f = style_frame();
    const bool emoji_on = k.v.rainbow_emoji && f && f->emoji;
    float newest = std::floor(8 * k.t);
    // Eight sparkles start per second and the longest lives 1.3, so the newest and the ten before
    // it cover all that can still show; the eleventh back would be at least 1.375 old.
    for (float n = newest; n >= newest - 10; n -= 1) {
        float life = 0.7f + 0.6f * k.hash(n + 4000), age = k.t - n / 8;
        if (age < 0 || age >= life) continue;
        float p = age / life, g = std::sin(3.14159265f * p);
        // Uses the time the sparkle was born, not the present, so it stays where it was dropped
        // while the unicorn runs on.
        Vec2 at = unicorn(n / 8, nullptr);
        at.x += 17.6f * k.s + (4 + 14 * k.hash(n + 4100)) * k.s;
        at.y += 0.88f * k.s + (8 * p + 24 * (k.hash(n + 4200) - 0.5f)) * k.s;
        float r = k.hash(n + 4300);
        if (r >= 0.78f && emoji_on) {
            const float z = (9 + 5 * g) * k.s;
            f->emoji(f->emoji_user, k.b, sparkle_emoji[(int)std::floor(6 * k.hash(n + 4700)) % 6],
                     at.x - z / 2, at.y + 0.35f * z, z, g * k.I);
            continue;
        }
        int kind = r < 0.3f    ? 0
                   : r < 0.55f ? 1
                   : r < 0.78f ? 2
                               : (int)std::floor(3 * k.hash(n + 4700));
        UI_Color col =
            with(rainbow_colours[(int)std::floor(6 * k.hash(n + 4400)) % 6], 0.85f * g * k.I);
        float z = (0.5f + 0.5f * g) * (2.5f + 2.5f * k.hash(n + 4500)) * k.s;
        if (kind == 0) {
            star(k.b, at, z, 0.28f * z, 2 * p + 1.6f * k.hash(n + 4600), col);
        } else if (kind == 1) {
            Vec2 pts[16];
            for (int i = 0; i < 16; ++i) {
                // A heart curve: the cubed sine gives the width and the four cosines the lobes and
                // the point. Dividing by 16 makes its half-width z, and the minus sign turns it
                // upright, since y grows downwards.
                float th = i * two_pi / 16, s3 = std::sin(th);
                pts[i] = {at.x + 16 * s3 * s3 * s3 * z / 16,
                          at.y - (13 * std::cos(th) - 5 * std::cos(2 * th) - 2 * std::cos(3 * th) -
                                  std::cos(4 * th)) *
                                     z / 16};
            }
            render::ui_polygon(k.b, pts, at, col);
        } else {
            Vec2 pts[4] = {{at.x + z, at.y},
                           {at.x, at.y + 0.7f * z},
                           {at.x - z, at.y},
                           {at.x, at.y - 0.7f * z}};
            render::ui_polygon(k.b, pts, at, col);
        }
    }
    UI_Color gold = rgb(1.0f, 0.82f, 0.25f, 1);
    // Comes after the ribbon and the sparkles, so that the head covers where they begin.
    glow_draw(k.b, head, 39.6f * k.s, gold, 0.45f * k.I);
    // The unicorn itself is the emoji once the colour emoji font is ready and the emoji's picture
    // made, else a star.
    const float z = 44 * k.s;
    // The condition does the drawing: the emoji callback is tried here, and a result of 0 or less
    // counts as nothing drawn and brings the star.
    if (!f || !f->emoji ||
        f->emoji(f->emoji_user, k.b, "\U0001F984", head.x - z / 2, head.y + 0.35f * z, z, k.I) <= 0)
        star(k.b, head, 17.6f * k.s, 0.28f * 17.6f * k.s, k.t, with(gold, k.I));
}

// The split's effect clock, or the runner's time while KL_FX_AT holds it.
float light_time(const fx::Fx_Draw_Ctx& c) {
    return fx::registry().frame.fx_held_set ? c.time : c.clock;
}

} // namespace

int outline_path(float x0, float y0, float x1, float y1, float u0, float u1,
                 Vec2 out[outline_path_max]) {
    const float w = x1 - x0, h = y1 - y0, p = 2 * (w + h);
    const float d0 = fract(u0) * p;
    float d1 = fract(u1) * p;
    // The path runs backwards from u0 to u1. If u1 lies further along, the way back passes the
    // start of the outline, so d1 moves a turn earlier and becomes negative or 0.
    if (d1 > d0) d1 -= p;
    // The corners' distances along the outline, and the corners a turn earlier.
    const float at[4] = {w / 2, w / 2 + h, w / 2 + h + w, w / 2 + 2 * h + w};
    const Vec2 corners[4] = {{x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    int n = 0;
    out[n++] = along(x0, y0, x1, y1, u0);
    // Corners are tried by falling distance, first this turn and then the one before, which is the
    // order the walk meets them. On a 100 by 50 rectangle, u0 = 0.05 and u1 = 0.8 give 15 and -60;
    // the top left corner, at -50, is the one between. The bound on n leaves room for the end
    // point.
    for (float turn : {0.0f, -p})
        for (int c = 3; c >= 0; --c)
            if (at[c] + turn < d0 && at[c] + turn > d1 && n < outline_path_max - 1)
                out[n++] = corners[c];
    out[n++] = along(x0, y0, x1, y1, u1);
    return n;
}

// A repeatable pseudo-random value from 0 to 1. The styles rebuild every particle from its number
// on each frame, so the same n and seed must give the same result; changing the constants
// rearranges all of them.
float style_hash(float n, float seed) {
    float v = std::sin(n * 12.9898f + seed) * 43758.547f;
    return v - std::floor(v);
}

const Style_Frame* style_frame() {
    // The cast is unchecked, so whoever sets the registry's user pointer must set a Style_Frame.
    // It may be null, and callers test for that before use.
    return static_cast<const Style_Frame*>(fx::registry().frame.user);
}

void glow_draw(render::UI_Batch& b, Vec2 c, float radius, UI_Color colour, float alpha) {
    // A soft falloff made of four straight ramps. For a radius of 100 the alpha falls to 0.6 at
    // 22, 0.26 at 48, 0.07 at 74 and 0 at the rim, which hides that the shape is an octagon.
    static const float at[5] = {0, 0.22f, 0.48f, 0.74f, 1};
    static const float mul[5] = {1, 0.6f, 0.26f, 0.07f, 0};
    const Vec2* dirs = render::ui_unit_circle128();
    for (int band = 0; band < 4; ++band) {
        float r0 = at[band] * radius, r1 = at[band + 1] * radius;
        UI_Color ci = with(colour, mul[band] * alpha), co = with(colour, mul[band + 1] * alpha);
        for (int i = 0; i < 8; ++i) {
            Vec2 d0 = dirs[16 * i], d1 = dirs[(16 * i + 16) % 128];
            Vec2 o0{c.x + d0.x * r1, c.y + d0.y * r1}, o1{c.x + d1.x * r1, c.y + d1.y * r1};
            // The innermost band has no inner radius, so one triangle per side fills it; the
            // second would have no area.
            if (band == 0) {
                render::ui_triangle_gradient(b, c, o0, o1, ci, co, co);
                continue;
            }
            Vec2 i0{c.x + d0.x * r0, c.y + d0.y * r0}, i1{c.x + d1.x * r0, c.y + d1.y * r0};
            render::ui_triangle_gradient(b, i0, o0, o1, ci, co, co);
            render::ui_triangle_gradient(b, i0, o1, i1, ci, co, ci);
        }
    }
}

void beacon_draw(const fx::Fx_Draw_Ctx& c) {
    if (!c.batch) return;
    render::UI_Batch& b = *c.batch;
    Clip_Scope scope(b, c.rect);
    const float x0 = c.rect[0], y0 = c.rect[1], x1 = c.rect[2], y1 = c.rect[3];
    const float w = 4 * c.scale;
    const UI_Color amber{1.0f, 0.62f, 0.12f, 1};
    const Style_Frame* f = style_frame();
    UI_Color red = f && f->theme ? ui(f->theme->palette[1]) : UI_Color{0.9f, 0.3f, 0.3f, 1};
    if (c.still) {
        frame_strips(b, x0, y0, x1, y1, w, with(amber, 0.8f * c.amount));
        return;
    }
    // The fourth power narrows the sine into short flashes, one every 0.45 seconds. At the sine's
    // midpoint the pulse is only 0.0625, so the frame's alpha rests near 0.2 and peaks at 0.9,
    // times the amount.
    float pulse = std::pow(std::sin(two_pi * c.time / 0.45f) * 0.5f + 0.5f, 4.0f);
    frame_strips(b, x0, y0, x1, y1, w, with(red, (0.7f * pulse + 0.2f) * c.amount));
    const float px0 = x0 + w / 2, py0 = y0 + w / 2, px1 = x1 - w / 2, py1 = y1 - w / 2;
    if (!(px1 > px0) || !(py1 > py0)) return;
    const float k = clamp01(0.55f * c.amount);
    // Two lights half an outline apart, each taking 0.9 seconds a round, so one passes a given
    // point every 0.45 seconds, in step with the flashes.
    for (float offset : {0.0f, 0.5f}) {
        float head = fract(c.time / 0.9f + offset);
        for (int i = 1; i <= 12; ++i) {
            Vec2 p = along(px0, py0, px1, py1, fract(head - 0.18f * (i - 1) / 12));
            Vec2 q = along(px0, py0, px1, py1, fract(head - 0.18f * i / 12));
            if (p.x != q.x && p.y != q.y) continue; // it bends round a corner
            segment(b, p, q, w / 2, with(amber, (1 - (i - 1) / 12.0f) * (1 - (i - 1) / 12.0f) * k),
                    with(amber, (1 - i / 12.0f) * (1 - i / 12.0f) * k));
        }
        glow_draw(b, along(px0, py0, px1, py1, head), 46 * c.scale, amber, k);
    }
}

// Covers the lit stretch of the outline with rectangles, so that the pixel program runs over those
// instead of the whole split. Returns how many it wrote, 0 for an empty rectangle. They must not
// overlap, as the translucent light would be blended twice there.
int sweep_rects(float x0, float y0, float x1, float y1, float radius, float band, float glow,
                float head, float tail, render::Fx_Rect out[sweep_rects_max]) {
    const float w = x1 - x0, h = y1 - y0;
    if (!(w > 0) || !(h > 0)) return 0;
    const float r = std::min(std::max(radius, 0.0f), std::min(w, h) / 2);
    // g is the reach of the glow plus a pixel, in the depth of a strip inside the edge, m the size
    // of a corner piece. With band 3, glow 8 and radius 10 these are 11, 14 and 14.
    const float g = 1.25f * glow + 1, in = band + g, m = std::max(r, in);
    // Outer edges, the strips' inner edges and the corners' inner edges, each rounded outwards
    // once, so that neighbouring rectangles share them and no pixel is queued twice.
    const float ox0 = std::floor(x0 - g), oy0 = std::floor(y0 - g), ox1 = std::ceil(x1 + g),
                oy1 = std::ceil(y1 + g);
    const float ti = std::ceil(y0 + in), bi = std::floor(y1 - in), li = std::ceil(x0 + in),
                ri = std::floor(x1 - in);
    const float P = 2 * 3.14159265f * r + 2 * (w - 2 * r) + 2 * (h - 2 * r);
    const float lit = tail * P + 6; // the tail, and 3 px at either end
    int n = 0;
    const float cl = std::ceil(x0 + m), cr = std::floor(x1 - m), ct = std::ceil(y0 + m),
                cb = std::floor(y1 - m), xm = x0 + w / 2;
    // Nearly all of it lit, or a frame too small for its corners to leave the sides any room:
    // the whole outline.
    if (lit >= 0.999f * P || P - lit < 4 || std::min(w, h) <= 2 * m || cr - cl < 2 || cb - ct < 2) {
        out[n++] = {ox0, oy0, ox1, ti};
        out[n++] = {ox0, bi, ox1, oy1};
        if (bi > ti) {
            out[n++] = {ox0, ti, li, bi};
            out[n++] = {ri, ti, ox1, bi};
        }
        return n;
    }
    // The nine pieces of the outline, clockwise from the middle of the top edge, by their
    // distances along it: the half top edges and the sides as strips whose cut follows the
    // distance, the corners (with the ends of the strips inside them) whole.
    const float ex = w / 2 - r, ey = h / 2 - r, q = 3.14159265f / 2 * r, e = m - r;
    const float top_r = ex - e, c1 = top_r + e + q + e, right = c1 + 2 * ey - 2 * e,
                c2 = right + 2 * e + q, bottom = c2 + 2 * ex - 2 * e, c3 = bottom + 2 * e + q,
                left = c3 + 2 * ey - 2 * e, c4 = left + 2 * e + q;
    // A stretch that passes the start is handled as two pieces, and both can touch the same
    // corner.
    bool corner_in[4] = {false, false, false, false}; // each corner queued once
    auto piece = [&](float a, float b) {              // one pass over [a, b] within 0 .. P
        auto cut = [&](float lo, float hi, float base, float sign, float clamp0, float clamp1,
                       float* u0, float* u1) { // a strip's part from lo to hi, as coordinates
            if (hi <= lo) return false;
            // On the bottom and left sides the distance grows as the coordinate falls, so sign is
            // -1 there and the two ends need swapping.
            float p0 = base + sign * lo, p1 = base + sign * hi;
            if (p0 > p1) std::swap(p0, p1);
            *u0 = std::max(std::floor(p0), clamp0), *u1 = std::min(std::ceil(p1), clamp1);
            return *u1 > *u0;
        };
        auto part = [&](float s0, float s1) { // the visible part of [s0, s1]
            // Without overlap the second value is not above the first, which cut() rejects.
            return std::pair{std::max(a, s0) - s0, std::min(b, s1) - s0};
        };
        float u0, u1;
        auto [t0, t1] = part(0, top_r);
        if (cut(t0, t1, xm, 1, xm, cr, &u0, &u1)) out[n++] = {u0, oy0, u1, ti};
        auto corner = [&](int k, float s0, float s1, render::Fx_Rect across, render::Fx_Rect down) {
            if (corner_in[k] || std::min(b, s1) <= std::max(a, s0)) return;
            corner_in[k] = true;
            out[n++] = across;
            if (down.y1 > down.y0) out[n++] = down;
        };
        corner(0, top_r, c1, {cr, oy0, ox1, ti}, {ri, ti, ox1, ct});
        auto [r0, r1] = part(c1, right);
        if (cut(r0, r1, y0 + m, 1, ct, cb, &u0, &u1)) out[n++] = {ri, u0, ox1, u1};
        corner(1, right, c2, {cr, bi, ox1, oy1}, {ri, cb, ox1, bi});
        auto [b0, b1] = part(c2, bottom);
        if (cut(b0, b1, x1 - m, -1, cl, cr, &u0, &u1)) out[n++] = {u0, bi, u1, oy1};
        corner(2, bottom, c3, {ox0, bi, cl, oy1}, {ox0, cb, li, bi});
        auto [l0, l1] = part(c3, left);
        if (cut(l0, l1, y1 - m, -1, ct, cb, &u0, &u1)) out[n++] = {ox0, u0, li, u1};
        corner(3, left, c4, {ox0, oy0, cl, ti}, {ox0, ti, li, ct});
        auto [h0, h1] = part(c4, P);
        if (cut(h0, h1, x0 + m, 1, cl, xm, &u0, &u1)) out[n++] = {u0, oy0, u1, ti};
    };
    // The lit stretch ends 3 pixels ahead of the head. With P = 1400 and tail 0.2, lit is 286; a
    // head at 0.1 gives to = 143 and from = -143, so it is split into 1257 to 1400 and 0 to 143.
    // As lit is shorter than P here, it can't run over both ends.
    const float to = fract(head) * P + 3, from = to - lit;
    if (from < 0) {
        piece(from + P, P);
        piece(0, to);
    } else if (to > P) {
        piece(from, P);
        piece(0, to - P);
    } else {
        piece(from, to);
    }
    return n;
}

void sweep_draw(const fx::Fx_Draw_Ctx& c) {
    if (!c.batch) return;
    const fx::Pixel_Program* prog = c.program;
    // Without motion, a pixel program or all five values there is nothing to sweep, and the plain
    // still band stands in. The check on the size must come before the values are read.
    if (c.still || !prog || c.values.size() < 5) {
        fx::frame_band_still(c);
        return;
    }
    const int k = (int)std::clamp(c.values[0], 0.0f, 2.0f);
    const float band = (float)(2 + k) * c.scale, ring_a = (const float[]){0.45f, 0.7f, 0.9f}[k];
    const float glow = c.values[3] * c.scale, tail = c.values[2] / 100;
    UI_Color colour = c.values[4] >= 0
                          ? c.colour_of((uint8_t)std::clamp(std::round(c.values[4]), 1.0f, 10.0f))
                          : UI_Color{};
    if (c.values[4] < 0) {
        // A negative value packs a 24-bit colour as minus the colour minus one, so black becomes
        // -1 and can't be mistaken for palette numbers from 0 up. -65281 gives 65280, pure green.
        // A float holds whole numbers of this size exactly.
        uint32_t v = (uint32_t)(-c.values[4] - 1);
        colour = {(v >> 16 & 255) / 255.0f, (v >> 8 & 255) / 255.0f, (v & 255) / 255.0f, 1};
    }
    const float head = fract(c.phase + light_time(c) / std::max(c.values[1], 0.1f));
    const float x0 = c.rect[0], y0 = c.rect[1], x1 = c.rect[2], y1 = c.rect[3];
    render::Fx_Rect rects[sweep_rects_max];
    const int n = sweep_rects(x0, y0, x1, y1, c.radius, band, glow, head, tail, rects);
    render::Pixel_Block blk{};
    blk.slot = prog->slot;
    blk.region[0] = x0, blk.region[1] = y0, blk.region[2] = x1 - x0, blk.region[3] = y1 - y0;
    // Limited just as in sweep_rects(), so the rounded shape the program is given matches the
    // rectangles it is run over.
    blk.radius = std::min(std::max(c.radius, 0.0f), std::min(x1 - x0, y1 - y0) / 2);
    blk.progress = head, blk.amount = c.amount, blk.scale = c.scale;
    blk.color[0] = colour.r, blk.color[1] = colour.g, blk.color[2] = colour.b, blk.color[3] = 1;
    // Tail and glow are passed as reciprocals, here and in p1; the small floors keep a setting of
    // 0 from dividing by zero.
    blk.p0[0] = band, blk.p0[1] = glow, blk.p0[2] = 1 / std::max(tail, 0.01f), blk.p0[3] = 0;
    blk.p1[0] = ring_a, blk.p1[1] = 1.0f, blk.p1[2] = 0.9f * ring_a;
    blk.p1[3] = 1 / (std::max(glow / 2, 0.01f) * std::sqrt(2.0f));
    const uint8_t blend = c.batch->blend;
    c.batch->blend = (uint8_t)render::GPU_Blend::Normal;
    // No rectangles means an empty split, and nothing is drawn. If the batch doesn't take the
    // block, the still band is drawn instead, so the split keeps a visible mark.
    if (n > 0 && !render::ui_pixel(*c.batch, blk, std::span(rects, (size_t)n)))
        fx::frame_band_still(c);
    c.batch->blend = blend;
}

int64_t sweep_cost(std::span<const float> v, const fx::Fx_Placement& at, void*) {
    if (v.size() < 5) return 0;
    const float scale = fx::registry().frame.scale;
    const float w = at.rect[2] - at.rect[0], h = at.rect[3] - at.rect[1];
    const float r = std::min(std::max(at.radius, 0.0f), std::min(w, h) / 2);
    const float P = 2 * 3.14159265f * r + 2 * (w - 2 * r) + 2 * (h - 2 * r);
    const int k = (int)std::clamp(v[0], 0.0f, 2.0f);
    // The lit length times the depth of the strip, in pixels: the band and the glow on both sides
    // of it. An outline of 1400 with a tail of 20%, glow 8, thickness step 1 and scale 1 costs 280
    // * 25 = 7000. The formulas follow sweep_rects() and sweep_draw(), so change them together.
    const float cost = P * v[2] / 100 * ((scale * v[3] * 1.25f + 1) * 2 + (float)(2 + k) * scale);
    return cost > 0 ? (int64_t)cost : 0;
}

void split_dim_draw(const fx::Fx_Draw_Ctx& c) {
    if (!c.batch || c.values.empty()) return;
    render::ui_rect(*c.batch, c.rect[0], c.rect[1], c.rect[2], c.rect[3],
                    with(c.colour_of(4), c.amount * c.values[0] / 100));
}

void aurora_draw(const fx::Fx_Draw_Ctx& c) {
    if (!c.batch || c.values.size() < 3) return;
    const float x0 = c.rect[0], y0 = c.rect[1], x1 = c.rect[2], y1 = c.rect[3];
    if (!(x1 > x0) || !(y1 > y0)) return;
    render::UI_Batch& b = *c.batch;
    const Style_Frame* f = style_frame();
    const bool dark = !f || !f->theme || f->theme->dark;
    const float tau = c.still ? 0 : light_time(c);
    const float A = c.values[0] / 100 * c.amount, D = (y1 - y0) * c.values[1] / 100;
    // The phase shifts each split's time by up to 40 seconds per unit, so neighbouring splits
    // don't wave alike. The floor of 0.5 bounds the speed and avoids dividing by zero.
    const float m = (tau + 40 * c.phase) / std::max(c.values[2], 0.5f);
    const uint8_t blend = b.blend;
    // Screen can only lighten, which suits light on a dark ground but would all but vanish on a
    // bright one, hence normal blending there.
    b.blend = (uint8_t)(dark ? render::GPU_Blend::Screen : render::GPU_Blend::Normal);
    const UI_Color colours[3] = {c.colour_of(1),
                                 f && f->theme ? ui(f->theme->palette[6]) : c.colour_of(6),
                                 f && f->theme ? ui(f->theme->palette[5]) : c.colour_of(5)};
    const float w = x1 - x0;
    for (int i = 0; i < 3; ++i) {
        const float a = 1 + 0.4f * i, bb = 0.37f * i, cc = 0.61f * i, mi = (1 + 0.23f * i) * m;
        // The weights 0.5, 0.3 and 0.2 keep the wave between 0 and 1. Each of the three curtains
        // has its own frequency, offset and speed, so they drift across one another.
        auto W = [&](float u) {
            return 0.5f + 0.3f * std::sin(two_pi * (1.3f * a * u + mi + bb)) +
                   0.2f * std::sin(two_pi * (3.1f * u - 0.7f * mi + cc));
        };
        // Fades the curtain over the outer sixth at either side: at u = 0.05 it is 0.3. Without it
        // the light would end in a hard vertical edge.
        auto e = [](float u) { return std::min({6 * u, 6 * (1 - u), 1.0f}); };
        for (int j = 1; j <= 48; ++j) {
            const float ul = (j - 1) / 48.0f, ur = j / 48.0f, wl = W(ul), wr = W(ur);
            // Each strip hangs between 0.6 and 1 times D, by the mean of the wave at its two
            // sides. Its bottom is flat, but the alpha is 0 there, so the steps between strips
            // don't show.
            const float bottom = y0 + D * (0.6f + 0.2f * (wl + wr));
            render::ui_gradient_rect(b, x0 + ul * w, y0, x0 + ur * w, bottom,
                                     with(colours[i], e(ul) * std::max(wl, 0.0f) * A),
                                     with(colours[i], e(ur) * std::max(wr, 0.0f) * A),
                                     with(colours[i], 0), with(colours[i], 0));
        }
    }
    b.blend = blend;
}

void waiting_effect_draw(const fx::Fx_Draw_Ctx& c) {
    const Style_Frame* f = style_frame();
    if (!c.batch || !f || !f->vars || !(c.rect[2] > c.rect[0]) || !(c.rect[3] > c.rect[1])) return;
    const Setting_Vars& v = *f->vars;
    const Waiting_Style style = waiting_style_resolve(v.waiting_effect, f->theme_id);
    // Relies on the ten styles lying together in the enumeration, from Lighthouse to Rainbow. A
    // new style must go between them and get a case below; a resolved value outside the range
    // draws nothing.
    if (style < Waiting_Style::Lighthouse || style > Waiting_Style::Rainbow) return;
    const bool dark = !f->theme || f->theme->dark;
    const float T = light_time(c);
    const float phase = c.phase;
    Style_Ctx k{c,
                v,
                *c.batch,
                c.rect[0],
                c.rect[1],
                c.rect[2],
                c.rect[3],
                c.rect[2] - c.rect[0],
                c.rect[3] - c.rect[1],
                c.scale,
                (float)v.waiting_strength / 100 * c.amount,
                40 * phase + T * (float)v.waiting_speed / 100,
                phase,
                phase * 78.233f,
                dark,
                f->theme ? ui(f->theme->accent) : c.colour_of(1),
                f->theme ? ui(f->theme->palette[6]) : c.colour_of(6)};
    // Must come before the blend is changed, since it saves the blend to restore.
    Clip_Scope scope(*c.batch, c.rect);
    // Rainbow is left out because its bands, emoji and star need their own colours, which Screen
    // would mix with the text and background behind them.
    if (dark && style != Waiting_Style::Rainbow)
        c.batch->blend = (uint8_t)render::GPU_Blend::Screen;
    switch (style) {
    case Waiting_Style::Lighthouse: lighthouse(k); break;
    case Waiting_Style::Breath: breath(k); break;
    case Waiting_Style::Tide: tide(k); break;
    case Waiting_Style::Sunlight: sunlight(k); break;
    case Waiting_Style::Fireflies: fireflies(k); break;
    case Waiting_Style::Constellation: constellation(k); break;
    case Waiting_Style::Ripples: ripples(k); break;
    case Waiting_Style::Sparks: sparks(k); break;
    case Waiting_Style::Embers: embers(k); break;
    case Waiting_Style::Rainbow: rainbow(k); break;
    default: break;
    }
}

} // namespace app
