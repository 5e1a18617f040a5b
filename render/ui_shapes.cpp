// Filled shapes as plain triangles: rectangles, rounded rectangles, gradients, stroked lines,
// circles, rings and fans. Curves read unit-circle tables, not trigonometry per vertex.
#include <cmath>

#include "render/stroke.h"
#include "render/ui_draw.h"

namespace render {

const Vec2* ui_unit_circle32() {
    struct Table {
        Vec2 p[32];
        Table() {
            for (int i = 0; i < 32; ++i) {
                float a = ((i * 0.125f) * 0.5f) * 3.1415927f;
                p[i] = {cosf(a), sinf(a)};
            }
        }
    };
    static const Table t;
    return t.p;
}

const Vec2* ui_unit_circle128() {
    // Filled once on first use; the local static is the once-guard across drawing threads.
    struct Table {
        Vec2 p[128];
        Table() {
            for (int i = 0; i < 128; ++i) {
                float a = ((i * 0.0078125f) * 2.0f) * 3.1415927f;
                p[i] = {cosf(a), sinf(a)};
            }
        }
    };
    static const Table t;
    return t.p;
}

void ui_rect(UI_Batch& b, float x0, float y0, float x1, float y1, UI_Color color) {
    ui_triangle(b, {x0, y0}, {x1, y0}, {x1, y1}, color);
    ui_triangle(b, {x0, y0}, {x1, y1}, {x0, y1}, color);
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
    ui_rect(b, x0 + r, y0, x1 - r, y1, color);
    ui_rect(b, x0, y0 + r, x0 + r, y1 - r, color);
    ui_rect(b, x1 - r, y0 + r, x1, y1 - r, color);
    const Vec2* u = ui_unit_circle32();
    const Vec2 centers[4] = {
        {x0 + r, y0 + r}, {x1 - r, y0 + r}, {x1 - r, y1 - r}, {x0 + r, y1 - r}};
    const int starts[4] = {16, 24, 0, 8};
    for (int j = 0; j < 4; ++j) {
        Vec2 c = centers[j];
        for (int k = 0; k < 8; ++k) {
            Vec2 a = u[(starts[j] + k) % 32], e = u[(starts[j] + k + 1) % 32];
            ui_triangle(b, c, {c.x + r * a.x, c.y + r * a.y}, {c.x + r * e.x, c.y + r * e.y},
                        color);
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
    for (int64_t k = 0; k + 2 < out.len; k += 3)
        ui_triangle(b, out[k], out[k + 1], out[k + 2], color);
}

void ui_circle(UI_Batch& b, Vec2 center, float radius, UI_Color color) {
    const Vec2* u = ui_unit_circle128();
    for (int k = 0; k < 8; ++k) {
        Vec2 a = u[16 * k], e = u[(16 * k + 16) % 128];
        ui_triangle(b, center, {center.x + radius * a.x, center.y + radius * a.y},
                    {center.x + radius * e.x, center.y + radius * e.y}, color);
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
