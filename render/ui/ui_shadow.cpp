// Soft shadows as geometry: rings of a rounded-rectangle outline whose vertex alphas follow a
// Gaussian fall-off, so the rasteriser's colour interpolation draws the blur.
#include <algorithm>
#include <cmath>
#include <vector>

#include "render/ui/ui_draw.h"

namespace render {

void ui_round_outline(const Vec2 centers[4], const int starts[4], Vec2 out[36], float radius,
                      float offset) {
    const Vec2* u = ui_unit_circle32();
    // A negative offset larger than the radius would turn the corners inside out, so the radius
    // stops at 0.01.
    float r = fmaxf(radius + offset, 0.01f);
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 9; ++k) {
            // The corner starting at 24 ends at index 32, which wraps to 0.
            Vec2 d = u[(starts[j] + k) % 32];
            out[9 * j + k] = {centers[j].x + r * d.x, centers[j].y + r * d.y};
        }
}

// Abramowitz and Stegun 7.1.26.
static float erf_approx(float x) {
    // The series holds for x >= 0 only; erf is odd, so the sign is put back at the end.
    float ax = fabsf(x);
    float t = 1 / (1 + 0.3275911f * ax);
    float y = 1 - t *
                      (0.2548296f +
                       t * (-0.28449672f + t * (1.4214138f + t * (-1.4531521f + t * 1.0614054f)))) *
                      expf(-x * x);
    return x < 0 ? -y : y;
}

void ui_shadow_blur(UI_Batch& b, float x0, float y0, float x1, float y1, float radius, float sigma,
                    UI_Color color, float dy) {
    // Written as negated comparisons so that NaN also returns here.
    if (!(color.a > 0) || !(sigma > 0.05f) || !(x1 > x0) || !(y1 > y0)) return;
    y0 += dy;
    y1 += dy;
    float hw = (x1 - x0) / 2, hh = (y1 - y0) / 2;
    // A corner can't exceed half the shorter side: a 100 by 20 box with radius 30 gets 10.
    float r = fminf(fminf(hw, hh), fmaxf(radius, 0));
    const Vec2 centers[4] = {
        {x0 + r, y0 + r}, {x1 - r, y0 + r}, {x1 - r, y1 - r}, {x0 + r, y1 - r}};
    // Table indices for left, up, right and down (y grows downward), matching the corner order top
    // left, top right, bottom right, bottom left.
    static const int starts[4] = {16, 24, 0, 8};
    float d[14], a[14];
    for (int i = 0; i < 14; ++i) {
        // Fourteen offsets from one sigma inside the edge to three outside. With sigma 13 they run
        // -13, -9, -5 and so on to 39.
        d[i] = i * (4 * sigma / 13) - sigma;
        // One minus the normal distribution: about 84 % of the colour's alpha at the first offset,
        // 0.1 % at the last.
        a[i] = color.a * 0.5f * (1 - erf_approx(d[i] / (sigma * 1.4142135f)));
    }
    auto with_alpha = [&](float alpha) { return UI_Color{color.r, color.g, color.b, alpha}; };
    Vec2 prev[36], cur[36];
    ui_round_outline(centers, starts, prev, r, d[0]);
    Vec2 mid = {(x0 + x1) / 2, (y0 + y1) / 2};
    UI_Color c0 = with_alpha(a[0]);
    // The middle is a fan of constant alpha, equal to the first ring's inner alpha, so no step
    // shows where they meet.
    for (int k = 0; k < 36; ++k) ui_triangle(b, mid, prev[k], prev[(k + 1) % 36], c0);
    for (int i = 1; i < 14; ++i) {
        ui_round_outline(centers, starts, cur, r, d[i]);
        UI_Color cp = with_alpha(a[i - 1]), cq = with_alpha(a[i]);
        for (int k = 0; k < 36; ++k) {
            int k2 = (k + 1) % 36;
            // Inner points carry cp and outer ones cq; neighbouring quads share an edge with equal
            // colours.
            ui_triangle_gradient(b, prev[k], prev[k2], cur[k2], cp, cp, cq);
            ui_triangle_gradient(b, prev[k], cur[k2], cur[k], cp, cq, cq);
        }
        for (int k = 0; k < 36; ++k) prev[k] = cur[k];
    }
}

namespace {

// dy and blur are multiplied by the caller's scale; alpha is the layer's limit deep inside the
// shape, and half of it falls on the edge.
struct Shadow_Layer {
    float dy, blur, alpha;
};
constexpr Shadow_Layer elevation_layers[4] = {
    {1.0f, 2.0f, 0.18f}, {1.5f, 4.0f, 0.26f}, {2.0f, 7.0f, 0.32f}, {0.5f, 1.0f, 0.12f}};

} // namespace

namespace {

// The last shadows made, by everything their triangles follow from: a panel draws the same
// few shadows frame after frame, and copying their vertices costs far less than making them.
struct Kept_Shadow {
    // Level 0 marks an unused slot, since only levels 1 to 3 get as far as the lookup.
    uint8_t level = 0;
    bool dark = false;
    float box[4] = {0, 0, 0, 0}, radius = 0, scale = 0;
    std::vector<UI_Vertex> verts;
};
struct Kept_Shadows {
    Kept_Shadow slot[4];
    // The slot the next miss overwrites, in rotation; a hit does not move it.
    int next = 0;
};
thread_local Kept_Shadows t_shadows;

void shadow_make(UI_Batch& b, uint8_t level, bool dark, Vec2 min, Vec2 max, float radius,
                 float scale);

} // namespace

void ui_elevation_shadow(UI_Batch& b, uint8_t level, bool dark, Vec2 min, Vec2 max, float radius,
                         float scale) {
    if (level < 1 || level > 3 || !(min.x < max.x) || !(min.y < max.y) || !(scale > 0)) return;
    // A clip that is not a number gives each triangle its own command: made, not copied.
    if (std::isnan(b.clip[0]) || std::isnan(b.clip[1]) || std::isnan(b.clip[2]) ||
        std::isnan(b.clip[3]))
        return shadow_make(b, level, dark, min, max, radius, scale);
    Kept_Shadows& k = t_shadows;
    const float box[4] = {min.x, min.y, max.x, max.y};
    for (const Kept_Shadow& s : k.slot) {
        // Vertices hold absolute positions, so a moved box is a miss. Clip, ink, blend and effect
        // belong to the command and need no place in the key.
        if (s.level != level || s.dark != dark || s.radius != radius || s.scale != scale ||
            !std::equal(box, box + 4, s.box))
            continue;
        if (s.verts.empty() || !mesh_cmd(b)) return;
        UI_Vertex* v = base::array_extend(b.verts, (int64_t)s.verts.size());
        if (!v) return;
        std::copy(s.verts.begin(), s.verts.end(), v);
        // Raised only after the vertices exist, so a failed extension leaves the command's count
        // unchanged.
        b.cmds[b.cmds.len - 1].count += (uint32_t)s.verts.size();
        return;
    }
    // An index, not a pointer: appending may move the array.
    int64_t from = b.verts.len;
    shadow_make(b, level, dark, min, max, radius, scale);
    Kept_Shadow& s = k.slot[k.next];
    k.next = (k.next + 1) % 4;
    s.level = level, s.dark = dark, s.radius = radius, s.scale = scale;
    std::copy(box, box + 4, s.box);
    s.verts.assign(b.verts.data + from, b.verts.data + b.verts.len);
}

namespace {

// Draws rings from the box's own outline outward and leaves the inside empty. The rings are not
// shifted by dy; only the alpha is measured from a shifted shape, which makes the lower side
// darker.
void shadow_make(UI_Batch& b, uint8_t level, bool dark, Vec2 min, Vec2 max, float radius,
                 float scale) {
    float w = max.x - min.x, h = max.y - min.y;
    float r = fminf(fminf(w, h) / 2, fmaxf(radius, 0));
    const Vec2 centers[4] = {{min.x + r, min.y + r},
                             {max.x - r, min.y + r},
                             {max.x - r, max.y - r},
                             {min.x + r, max.y - r}};
    // The outline's directions, the same for every shadow: made once.
    struct Dirs {
        Vec2 d[36];
        Dirs() {
            static const float start_angle[4] = {3.1415927f, 4.712389f, 0, 1.5707964f};
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 9; ++k) {
                    // Steps of pi/16, giving the same order of directions as ui_round_outline.
                    float a = start_angle[j] + k * 0.19634955f;
                    d[9 * j + k] = {cosf(a), sinf(a)};
                }
        }
    };
    static const Dirs dirs;
    const Vec2* dir = dirs.d;
    UI_Color base =
        dark ? UI_Color{0, 0, 0, 0} : UI_Color{20 / 255.0f, 18 / 255.0f, 14 / 255.0f, 0};
    // Levels 1 and 2 use one layer each, level 3 the last two together.
    int first = level == 1 ? 0 : level == 2 ? 1 : 2;
    int last = level == 3 ? 3 : first;
    for (int li = first; li <= last; ++li) {
        const Shadow_Layer& layer = elevation_layers[li];
        // The floor keeps the divisor in alpha_at above zero at small scales.
        float blur = fmaxf(layer.blur * scale, 0.3f);
        float offset = layer.dy * scale;
        float cx = (min.x + max.x) / 2, cy = (min.y + max.y) / 2 + offset;
        // Below the box the last ring thus lies a full blur beyond the shifted shape.
        float spread = offset + blur;
        // Logistic approximation of the Gaussian tail over the signed distance to the shape.
        auto alpha_at = [&](Vec2 p) {
            float qx = fabsf(p.x - cx) + r - w / 2;
            float qy = fabsf(p.y - cy) + r - h / 2;
            float ox = fmaxf(qx, 0), oy = fmaxf(qy, 0);
            // Signed distance to the rounded box, negative inside. For level 1 at scale 1 the
            // bottom edge has sd -1 and alpha 0.152, the top edge sd 1 and alpha 0.028.
            float sd = fminf(fmaxf(qx, qy), 0) + sqrtf(ox * ox + oy * oy) - r;
            return layer.alpha / (1 + expf(1.702f * sd / (blur / 2)));
        };
        Vec2 prev[36], cur[36];
        float pa[36], ca[36];
        for (int k = 0; k < 36; ++k) {
            const Vec2& c = centers[k / 9];
            prev[k] = {c.x + r * dir[k].x, c.y + r * dir[k].y};
            pa[k] = alpha_at(prev[k]);
        }
        for (int j = 1; j <= 8; ++j) {
            float rr = r + (j * 0.125f) * spread;
            for (int k = 0; k < 36; ++k) {
                const Vec2& c = centers[k / 9];
                cur[k] = {c.x + rr * dir[k].x, c.y + rr * dir[k].y};
                // The outermost ring is forced to zero, as the logistic curve never gets there and
                // would leave a visible rim.
                ca[k] = j == 8 ? 0 : alpha_at(cur[k]);
            }
            // The ring's quads that show, written at once; each vertex colour packed once.
            auto col_f = [&](float a) { return UI_Color{base.r, base.g, base.b, a}; };
            auto col = [&](float a) { return ui_pack_color(col_f(a)); };
            bool shows[36];
            int64_t n = 0;
            UI_Rgba8 pc[36], cc[36];
            for (int k = 0; k < 36; ++k) {
                int k2 = (k + 1) % 36;
                float m = fmaxf(fmaxf(pa[k], pa[k2]), fmaxf(ca[k], ca[k2]));
                // A quad is dropped when all four alphas are under 0.002, about half an 8-bit
                // step.
                shows[k] = !(m < 0.002f);
                n += shows[k];
                pc[k] = col(pa[k]), cc[k] = col(ca[k]);
            }
            // A clip that is not a number matches no command: one command a triangle then.
            bool nan_clip = std::isnan(b.clip[0]) || std::isnan(b.clip[1]) ||
                            std::isnan(b.clip[2]) || std::isnan(b.clip[3]);
            for (int k = 0; nan_clip && k < 36; ++k) {
                if (!shows[k]) continue;
                int k2 = (k + 1) % 36;
                UI_Color p0 = col_f(pa[k]), p1 = col_f(pa[k2]), q1 = col_f(ca[k2]);
                ui_triangle_gradient(b, prev[k], prev[k2], cur[k2], p0, p1, q1);
                ui_triangle_gradient(b, prev[k], cur[k2], cur[k], p0, q1, col_f(ca[k]));
            }
            // n is tested first so that an empty ring opens no command; mesh_cmd must precede the
            // extension, since the new vertices continue that command.
            UI_Vertex* v =
                n && !nan_clip && mesh_cmd(b) ? base::array_extend(b.verts, 6 * n) : nullptr;
            if (v) b.cmds[b.cmds.len - 1].count += (uint32_t)(6 * n);
            for (int k = 0; v && k < 36; ++k) {
                if (!shows[k]) continue;
                int k2 = (k + 1) % 36;
                v[0] = {prev[k], pc[k]}, v[1] = {prev[k2], pc[k2]}, v[2] = {cur[k2], cc[k2]};
                v[3] = {prev[k], pc[k]}, v[4] = {cur[k2], cc[k2]}, v[5] = {cur[k], cc[k]};
                v += 6;
            }
            // The outer ring becomes the next inner one, its alphas included, so they are not
            // computed twice.
            for (int k = 0; k < 36; ++k) prev[k] = cur[k], pa[k] = ca[k];
        }
    }
}

} // namespace

} // namespace render
