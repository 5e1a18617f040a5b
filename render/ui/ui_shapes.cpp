// Filled shapes as plain triangles: rectangles, rounded rectangles, gradients, stroked lines,
// circles, rings and fans. Curves read unit-circle tables made at compile time, not
// trigonometry per vertex.
#include <cmath>

#include "base/fastmath.h"
#include "render/ui/stroke.h"
#include "render/ui/ui_draw.h"

namespace render {

namespace {

// A unit circle of N points, made at compile time: the angles are the float ones the tables
// always used, their cosine and sine computed as libm computes them.
template <int N>
struct Unit_Circle {
    Vec2 p[N];
    constexpr Unit_Circle(float step) : p{} {
        for (int i = 0; i < N; ++i) {
            float a = ((i * step) * 2.0f) * 3.1415927f;
            p[i] = {base::fastmath::cosf(a), base::fastmath::sinf(a)};
        }
    }
};

// Both tables go once round the circle: 32 points (a quarter turn is 8 of them) and 128.
constexpr Unit_Circle<32> unit_circle32(0.125f * 0.25f);
constexpr Unit_Circle<128> unit_circle128(0.0078125f);

} // namespace

const Vec2* ui_unit_circle32() { return unit_circle32.p; }

const Vec2* ui_unit_circle128() { return unit_circle128.p; }

namespace {
// Triangles of one colour written straight into the open mesh command: what ui_triangle
// writes, without finding the command and packing the colour again for each triangle of a
// shape. A clip that is not a number matches no command, not even its own: then each
// triangle goes through ui_triangle and its own command, as before.
struct Fill {
    UI_Batch& b;
    UI_Color color;
    bool one_by_one;
    UI_Vertex* v = nullptr;
    UI_Rgba8 c{};
    Fill(UI_Batch& batch, int64_t triangles, UI_Color colour)
        : b(batch), color(colour), one_by_one(std::isnan(b.clip[0]) || std::isnan(b.clip[1]) ||
                                              std::isnan(b.clip[2]) || std::isnan(b.clip[3])) {
        if (one_by_one || !mesh_cmd(b)) return;
        v = base::array_extend(b.verts, 3 * triangles);
        if (!v) return;
        b.cmds[b.cmds.len - 1].count += (uint32_t)(3 * triangles);
        c = ui_pack_color(color);
    }
    bool ok() const { return one_by_one || v; }
    void tri(Vec2 p0, Vec2 p1, Vec2 p2) {
        if (one_by_one) return ui_triangle(b, p0, p1, p2, color);
        v[0] = {p0, c};
        v[1] = {p1, c};
        v[2] = {p2, c};
        v += 3;
    }
    void rect(float x0, float y0, float x1, float y1) {
        tri({x0, y0}, {x1, y0}, {x1, y1});
        tri({x0, y0}, {x1, y1}, {x0, y1});
    }
};
} // namespace

void ui_rect(UI_Batch& b, float x0, float y0, float x1, float y1, UI_Color color) {
    Fill f(b, 2, color);
    if (f.ok()) f.rect(x0, y0, x1, y1);
}

void ui_gradient_rect(UI_Batch& b, float x0, float y0, float x1, float y1, UI_Color c0, UI_Color c1,
                      UI_Color c2, UI_Color c3) {
    if (!mesh_cmd(b)) return;
    UI_Vertex* v = base::array_extend(b.verts, 6);
    if (!v) return;
    UI_Rgba8 p0 = ui_pack_color(c0), p1 = ui_pack_color(c1), p2 = ui_pack_color(c2),
             p3 = ui_pack_color(c3);
    v[0] = {{x0, y0}, p0};
    v[1] = {{x1, y0}, p1};
    v[2] = {{x1, y1}, p2};
    v[3] = {{x0, y0}, p0};
    v[4] = {{x1, y1}, p2};
    v[5] = {{x0, y1}, p3};
    b.cmds[b.cmds.len - 1].count += 6;
}

void ui_round_rect(UI_Batch& b, float x0, float y0, float x1, float y1, float radius,
                   UI_Color color) {
    float hw = (x1 - x0) / 2, hh = (y1 - y0) / 2;
    float r = NAN;
    if (!std::isnan(hw) && !std::isnan(hh)) {
        r = hw < hh ? hw : hh;
        if (!std::isnan(radius) && radius < r) r = radius; // a NaN radius sets no limit
    }
    if (!(r > 0.5f)) {
        ui_rect(b, x0, y0, x1, y1, color);
        return;
    }
    Fill f(b, 3 * 2 + 4 * 8, color);
    if (!f.ok()) return;
    f.rect(x0 + r, y0, x1 - r, y1);
    f.rect(x0, y0 + r, x0 + r, y1 - r);
    f.rect(x1 - r, y0 + r, x1, y1 - r);
    const Vec2* u = ui_unit_circle32();
    const Vec2 centers[4] = {
        {x0 + r, y0 + r}, {x1 - r, y0 + r}, {x1 - r, y1 - r}, {x0 + r, y1 - r}};
    const int starts[4] = {16, 24, 0, 8};
    for (int j = 0; j < 4; ++j) {
        Vec2 c = centers[j];
        for (int k = 0; k < 8; ++k) {
            Vec2 a = u[(starts[j] + k) % 32], e = u[(starts[j] + k + 1) % 32];
            f.tri(c, {c.x + r * a.x, c.y + r * a.y}, {c.x + r * e.x, c.y + r * e.y});
        }
    }
}

namespace {
// Stroke output, kept per thread so steady drawing does not allocate.
struct Stroke_Buffer {
    base::Array<Vec2> points;
    ~Stroke_Buffer() { base::array_free(points); }
};
thread_local Stroke_Buffer t_stroke;
} // namespace

void ui_line(UI_Batch& b, std::span<const Vec2> points, bool closed, uint8_t style, float width,
             UI_Color color) {
    if (points.size() < 2) return;
    Stroke_Style st{width, style, style, 0, 4.0f, 0.2f};
    base::Array<Vec2>& out = t_stroke.points;
    out.len = 0;
    stroke_polyline(points.data(), (int64_t)points.size(), closed, st, out);
    if (out.len < 3) return;
    Fill f(b, out.len / 3, color);
    if (!f.ok()) return;
    for (int64_t k = 0; k + 2 < out.len; k += 3) f.tri(out[k], out[k + 1], out[k + 2]);
}

void ui_circle(UI_Batch& b, Vec2 center, float radius, UI_Color color) {
    const Vec2* u = ui_unit_circle128();
    Fill f(b, 8, color);
    if (!f.ok()) return;
    for (int k = 0; k < 8; ++k) {
        Vec2 a = u[16 * k], e = u[(16 * k + 16) % 128];
        f.tri(center, {center.x + radius * a.x, center.y + radius * a.y},
              {center.x + radius * e.x, center.y + radius * e.y});
    }
}

void ui_arc(UI_Batch& b, Vec2 box_min, Vec2 box_max, Vec2 center, float radius, float width,
            UI_Color color) {
    const Vec2* u = ui_unit_circle128();
    float inner = fmaxf(radius - width / 2, 0);
    float outer = radius + width / 2;
    // Thin rings get more segments: the coarsest step whose segment is at most 8 widths long;
    // a NaN comparison keeps the coarser step.
    float c = radius * 6.2831855f;
    int step = 1;
    if (!(8 * c / 128 > 8 * width)) step = 8;
    else if (!(4 * c / 128 > 8 * width)) step = 4;
    else if (!(2 * c / 128 > 8 * width)) step = 2;
    for (int i = 0; i < 128; i += step) {
        int j = (i + step) % 128;
        Vec2 oi = {center.x + outer * u[i].x, center.y + outer * u[i].y};
        Vec2 oj = {center.x + outer * u[j].x, center.y + outer * u[j].y};
        float minx = fminf(oi.x, oj.x), maxx = fmaxf(oi.x, oj.x);
        float miny = fminf(oi.y, oj.y), maxy = fmaxf(oi.y, oj.y);
        if (box_max.x < minx || box_max.y < miny || maxx < box_min.x || maxy < box_min.y) continue;
        Vec2 nj = {center.x + inner * u[j].x, center.y + inner * u[j].y};
        Vec2 ni = {center.x + inner * u[i].x, center.y + inner * u[i].y};
        ui_triangle(b, oi, oj, nj, color);
        ui_triangle(b, oi, nj, ni, color);
    }
}

void ui_polygon(UI_Batch& b, std::span<const Vec2> points, Vec2 center, UI_Color color) {
    size_t n = points.size();
    for (size_t i = 1; i <= n; ++i) ui_triangle(b, center, points[i - 1], points[i % n], color);
}

} // namespace render
