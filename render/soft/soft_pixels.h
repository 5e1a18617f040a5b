// The pieces every CPU rasteriser shares: 32-bit premultiplied pixels and pixel targets, the
// float-to-pixel rectangle rule, the blend rule of every blend mode with the span and pixel
// compositors built on it, the print preview's ink, the page colour theme, the triangle walker
// with the row-at-a-time shading of triangles, and each thread's scratch record.
// Entry points: pixel_bounds, blend_pixel, span_composite, pixel_plot, ink_over, theme_apply,
// soft_triangle, shade_triangle, soft_scratch, soft_scratch_release.
// Covered by render/soft/test/soft_pixels_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "render/soft/soft_acc.h"

namespace render {

// Pixels are 0xAARRGGBB words with premultiplied alpha (bytes B, G, R, A in memory).
struct Pixel_Target {
    uint32_t* pixels;
    int64_t stride; // pixels per row
    int64_t x, y;   // device coordinates of the first pixel
    int64_t w, h;
};

inline uint32_t* target_at(const Pixel_Target& t, int64_t x, int64_t y) {
    return t.pixels + (y - t.y) * t.stride + (x - t.x);
}

inline Pixel_Rect rect_intersect(const Pixel_Rect& a, const Pixel_Rect& b) {
    return Pixel_Rect{a.x0 > b.x0 ? a.x0 : b.x0, a.y0 > b.y0 ? a.y0 : b.y0,
                      a.x1 < b.x1 ? a.x1 : b.x1, a.y1 < b.y1 ? a.y1 : b.y1};
}
inline Pixel_Rect target_rect(const Pixel_Target& t) { return {t.x, t.y, t.x + t.w, t.y + t.h}; }

// Pixel coordinates are kept within ±2^28, so a huge or NaN coordinate can neither overflow
// nor make a loop run for long.
inline constexpr int64_t pixel_limit = int64_t(1) << 28;
// The pixel rectangle covering a float rectangle: floor of the start, ceil of the end, each
// clamped to ±2^28; NaN gives -2^28.
Pixel_Rect pixel_bounds(float x0, float y0, float x1, float y1);

struct Color4 {
    float r, g, b, a;
};

enum class Blend : uint8_t {
    Normal = 0,
    Multiply = 1,
    Screen = 2,
    Darken = 3,
    Lighten = 4,
    Replace = 5,
    Mask = 6
};
enum class Ink_Mode : uint8_t { Colour = 0, Grey = 1, Black = 2, Black_Dithered = 3 };

// Each channel clamped to [0, 1], times 255, plus 0.5, truncated.
inline uint32_t pack_channel(float v) {
    if (!(v > 0)) return 0; // also NaN
    if (v >= 1) return 255;
    return (uint32_t)(v * 255.0f + 0.5f);
}
inline uint32_t pack_pixel(Color4 c) {
    return pack_channel(c.a) << 24 | pack_channel(c.r) << 16 | pack_channel(c.g) << 8 |
           pack_channel(c.b);
}
inline Color4 unpack_pixel(uint32_t p) {
    constexpr float k = 1.0f / 255.0f;
    return {(float)(p >> 16 & 255) * k, (float)(p >> 8 & 255) * k, (float)(p & 255) * k,
            (float)(p >> 24) * k};
}
// The blended value B(S, D) of a premultiplied source over a destination (both 0..1).
Color4 blend_rule(uint8_t blend, Color4 s, Color4 d);
// dst moved towards B(S, dst) by weight k in [0, 1], packed.
uint32_t blend_pixel(uint8_t blend, Color4 s, uint32_t dst, float k);
// blend_pixel at full weight with the Normal blend's arithmetic inline, for the loops that
// shade pixel by pixel (Pixel and scene programs); the same results.
inline uint32_t blend_full(uint8_t blend, Color4 s, uint32_t dst) {
    if (blend != (uint8_t)Blend::Normal) return blend_pixel(blend, s, dst, 1);
    Color4 d = unpack_pixel(dst);
    float is = 1 - s.a;
    return pack_pixel(Color4{s.r + is * d.r, s.g + is * d.g, s.b + is * d.b, s.a + is * d.a});
}

// blend_full with the Normal blend over a row: count premultiplied RGBA colours (four floats
// each) over as many pixels, the same results.
void over_row_rgba(uint32_t* pixels, const float* rgba, int64_t count);

// A premultiplied colour into count pixels, weighted per pixel by coverage and mask (either
// may be null, meaning 1).
void span_composite(uint32_t* pixels, int64_t count, const float* coverage, const float* mask,
                    uint8_t blend, Color4 colour);

// The target, ink and blend a shaded triangle is drawn with.
struct Plot_Context {
    Pixel_Target target;
    uint8_t ink;
    uint8_t blend;
};
// One straight colour into pixel (x, y) of the context's target.
void pixel_plot(void* ctx, int64_t x, int64_t y, Color4 colour);

// What a colour, grey or black-only printer puts on paper, as a premultiplied source colour
// that includes the coverage.
Color4 ink_over(uint8_t mode, int64_t x, int64_t y, const float rgb[3], float alpha,
                float coverage);
// floor((77 q_r + 150 q_g + 29 q_b) / 256) with q = the channel as a byte.
int ink_luma(const float rgb[3]);
// 64 x 64 thresholds 0..254 of the dithered black ink, indexed [y mod 64][x mod 64].
extern const uint8_t blue_noise[64][64];

enum class Theme_Mode : uint8_t { None = 0, Map = 1, Invert = 2 };
struct Page_Theme {
    Theme_Mode mode;
    float paper[3];
    float ink[3];
    float weight;
};
// A premultiplied colour through the page colour theme.
Color4 theme_apply(const Page_Theme* theme, Color4 c);

// Every pixel of the triangle inside rect whose centre lies inside it (top-left rule on
// edges), with its colour interpolated from the vertex colours.
using Per_Pixel = void (*)(void* user, int64_t x, int64_t y, Color4 colour);
void soft_triangle(const Vec2 pts[3], const Color4 colours[3], Pixel_Rect rect, void* user,
                   Per_Pixel per_pixel);

// The walk itself, for callers that inline their per-pixel step. Edge functions are stepped
// along each row; every value is a sum of products of floats, exact in double, so the tie
// rule sees exact zeros.
template <class F>
void walk_triangle(const Vec2 pts[3], const Color4 colours[3], Pixel_Rect rect, F&& per_pixel) {
    double x0 = pts[0].x, y0 = pts[0].y, xa = pts[1].x, ya = pts[1].y, xb = pts[2].x, yb = pts[2].y;
    Color4 c0 = colours[0], ca = colours[1], cb = colours[2];
    double area = (xa - x0) * (yb - y0) - (ya - y0) * (xb - x0);
    if (area == 0 || !(area == area)) return;
    if (area < 0) {
        double t = xa;
        xa = xb, xb = t;
        t = ya;
        ya = yb, yb = t;
        Color4 c = ca;
        ca = cb, cb = c;
        area = -area;
    }
    float lx = (float)(x0 < xa ? (x0 < xb ? x0 : xb) : (xa < xb ? xa : xb));
    float ly = (float)(y0 < ya ? (y0 < yb ? y0 : yb) : (ya < yb ? ya : yb));
    float hx = (float)(x0 > xa ? (x0 > xb ? x0 : xb) : (xa > xb ? xa : xb));
    float hy = (float)(y0 > ya ? (y0 > yb ? y0 : yb) : (ya > yb ? ya : yb));
    Pixel_Rect box = rect_intersect(pixel_bounds(lx, ly, hx, hy), rect);
    if (rect_empty(box)) return;
    // Edges P0 -> A, A -> B, B -> P0; f = dx (py - ay) - dy (px - ax).
    struct Edge {
        double ax, ay, dx, dy;
        bool ties; // a top edge (dy = 0, dx > 0) or a left edge (dy < 0) owns its samples
    };
    const Edge e[3] = {{x0, y0, xa - x0, ya - y0, false},
                       {xa, ya, xb - xa, yb - ya, false},
                       {xb, yb, x0 - xb, y0 - yb, false}};
    bool ties[3];
    for (int k = 0; k < 3; ++k) ties[k] = (e[k].dy == 0 && e[k].dx > 0) || e[k].dy < 0;
    double inv = 1 / area;
    for (int64_t y = box.y0; y < box.y1; ++y) {
        double py = (double)y + 0.5, px = (double)box.x0 + 0.5;
        double f[3];
        for (int k = 0; k < 3; ++k) f[k] = e[k].dx * (py - e[k].ay) - e[k].dy * (px - e[k].ax);
        for (int64_t x = box.x0; x < box.x1; ++x) {
            bool in = true;
            for (int k = 0; k < 3; ++k) in &= f[k] > 0 || (f[k] == 0 && ties[k]);
            if (in) {
                // The weight of a vertex is the function of its opposite edge.
                float w0 = (float)(f[1] * inv), wa = (float)(f[2] * inv), wb = 1 - w0 - wa;
                per_pixel(
                    x, y,
                    Color4{w0 * c0.r + wa * ca.r + wb * cb.r, w0 * c0.g + wa * ca.g + wb * cb.g,
                           w0 * c0.b + wa * ca.b + wb * cb.b, w0 * c0.a + wa * ca.a + wb * cb.a});
            }
            for (int k = 0; k < 3; ++k) f[k] -= e[k].dy;
        }
    }
}

// walk_triangle's pixels of a shaded triangle in the Colour ink, its colours premultiplied and
// put with the Normal rule (as over_pixel puts them) or the Screen rule (as blend_pixel does):
// the same pixels and bytes, a row's span found from its edges and shaded eight pixels at a
// time. Translucent fills of the split lights are mostly such triangles. False, drawing
// nothing, for the other blends. `vectors` false takes the form of processors without AVX2,
// one pixel at a time.
bool shade_triangle(const Pixel_Target& target, const Vec2 pts[3], const Color4 colours[3],
                    Pixel_Rect rect, uint8_t blend, bool vectors = true);

// Normal blending of a premultiplied colour into one pixel, inline for the per-pixel paths.
[[gnu::always_inline]] inline uint32_t over_pixel(Color4 s, uint32_t d) {
    float keep = 1 - s.a;
    constexpr float k = 1.0f / 255.0f;
    return pack_pixel(Color4{s.r + keep * (float)(d >> 16 & 255) * k,
                             s.g + keep * (float)(d >> 8 & 255) * k,
                             s.b + keep * (float)(d & 255) * k, s.a + keep * (float)(d >> 24) * k});
}

// Normal blending with a weight k in (0, 1]: per channel
// trunc(clamp(k S_c 255 + (1 - k Sa) D_c + 0.5, 0, 255.5)), the blend rule's result in the
// destination's bytes (the span compositor's partial pixels, the page paints' every pixel).
inline uint32_t over_partial(Color4 s, uint32_t d, float k) {
    const float keep = 1 - k * s.a;
    auto ch = [&](float S, uint32_t D) {
        const float v = k * S * 255.0f + keep * (float)D + 0.5f;
        if (!(v > 0)) return 0u;
        return v >= 255.5f ? 255u : (uint32_t)v;
    };
    return ch(s.a, d >> 24) << 24 | ch(s.r, d >> 16 & 255) << 16 | ch(s.g, d >> 8 & 255) << 8 |
           ch(s.b, d & 255);
}

struct Glyph_Map; // masks this thread has looked up (soft_glyph.cpp)
void glyph_map_free(Glyph_Map* m);

// One per thread, reused by every CPU rasteriser; its arrays only grow.
// Pixels of the block a raster thread draws one tile in (64 x 64).
inline constexpr int64_t scratch_tile_pixels = 64 * 64;

struct Soft_Scratch {
    // The tile being drawn: its items composite here, in a block that stays in the first-level
    // cache, before it is copied to the frame once.
    alignas(64) uint32_t tile[scratch_tile_pixels];
    Acc acc;
    base::Array<float> cover_row;
    base::Array<float> cover_buffer;
    base::Array<float> clip_mask;
    base::Array<uint32_t> paint_row; // a gradient's colours along a row (page drawing)
    int32_t mask_clip = -1;
    float gamma_exponent = -1; // of the table below; -1 before the first glyph
    float gamma[256];
    // Plain glyphs of one colour: mask byte to the colour's weight out of 256 (gamma times
    // alpha) and the colour as two pairs of 16-bit lanes, made for cover_colour.
    uint16_t cover[256];
    uint32_t cover_lanes[2] = {0, 0};
    uint32_t cover_colour = 0;
    bool cover_ready = false;
    // Glyph placement: what plain text of place_colour composites with (its gamma exponent,
    // colour lanes and alpha out of 256), kept while the colour repeats.
    uint32_t place_colour = 0;
    bool place_ready = false;
    float place_gamma = 0;
    uint32_t place_lanes[2] = {0, 0};
    uint16_t place_a256 = 0;
    Glyph_Map* glyphs = nullptr;
};

// Sets n pixels to v (a tile's clear colour), several at a time.
void fill_pixels(uint32_t* p, int64_t n, uint32_t v);
// Copies n pixels of a finished tile row to the frame, with stores that pass the caches where
// the row allows it (the frame is written once and read next by the presenter).
void copy_pixels_out(uint32_t* dst, const uint32_t* src, int64_t n);
// After a run of copy_pixels_out: their stores are seen by every thread that synchronises
// with this one afterwards.
void copy_pixels_out_done();
// This thread's scratch record, made on first use; null only when memory runs out.
Soft_Scratch* soft_scratch();
void soft_scratch_release();

} // namespace render
