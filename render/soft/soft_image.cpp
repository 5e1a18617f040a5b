// Image drawing: the affine map from target pixels to texture coordinates, coverage from the
// rectangle's exact edges or the accumulator, trilinear and bilinear sampling, four taps when
// shrunk, a bounded sharpening when enlarged, theme, ink and opacity; an exact row copy for
// images at their own size on whole pixels.
#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/soft/soft_image.h"
#include "render/soft/soft_ui.h"

namespace render {

// Texel positions in 16.16 fixed point: the integer part is the floor (for positions above
// the offset) without a floor call; positions are kept far inside the offset.
constexpr double fixed_offset = 32768.0;
inline int64_t to_fixed(float v) {
    if (!(v > -32000.0f)) v = -32000.0f; // also NaN
    if (v > 32000.0f) v = 32000.0f;
    return (int64_t)(((double)v + fixed_offset) * 65536.0) - (int64_t)(fixed_offset * 65536.0);
}

// Four texels mixed by the fractions of the sample's position between them.
static inline __attribute__((always_inline)) Color4 mix4(uint32_t a, uint32_t b, uint32_t c,
                                                         uint32_t d, float fx, float fy) {
    // Interpolated along x, then along y, as the weights of the four texels.
    float wa = (1 - fx) * (1 - fy), wb = fx * (1 - fy), wc = (1 - fx) * fy, wd = fx * fy;
    constexpr float k = 1.0f / 255.0f;
#if defined(__SSE2__)
    // All four channels of a texel at once: bytes B, G, R, A widened to floats.
    const __m128i zero = _mm_setzero_si128();
    auto texel = [&](uint32_t t) {
        return _mm_cvtepi32_ps(
            _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128((int)t), zero), zero));
    };
    __m128 sum = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(texel(a), _mm_set1_ps(wa)), _mm_mul_ps(texel(b), _mm_set1_ps(wb))),
        _mm_add_ps(_mm_mul_ps(texel(c), _mm_set1_ps(wc)), _mm_mul_ps(texel(d), _mm_set1_ps(wd))));
    alignas(16) float out[4];
    _mm_store_ps(out, _mm_mul_ps(sum, _mm_set1_ps(k)));
    return {out[2], out[1], out[0], out[3]};
#else
    auto ch = [&](int shift) {
        return ((float)(a >> shift & 255) * wa + (float)(b >> shift & 255) * wb +
                (float)(c >> shift & 255) * wc + (float)(d >> shift & 255) * wd) *
               k;
    };
    return {ch(16), ch(8), ch(0), ch(24)};
#endif
}

// A sample position along one axis of a level: the two texels around it (clamped into the
// level) and the fraction between them.
struct Axis_Taps {
    int64_t i0, i1;
    float f;
};
static inline Axis_Taps axis_taps(float t, int64_t size) {
    const int64_t p = to_fixed(t * (float)size - 0.5f), i = p >> 16;
    return {std::clamp<int64_t>(i, 0, size - 1), std::clamp<int64_t>(i + 1, 0, size - 1),
            (float)(p & 0xFFFF) * (1.0f / 65536.0f)};
}

// Bilinear: the four texels around (u W - 0.5, v H - 0.5), clamped into the level.
static inline __attribute__((always_inline)) Color4 bilinear(const Soft_Level& l, float u,
                                                             float v) {
    const Axis_Taps x = axis_taps(u, l.width), y = axis_taps(v, l.height);
    const uint32_t* r0 = l.pixels + y.i0 * l.width;
    const uint32_t* r1 = l.pixels + y.i1 * l.width;
    return mix4(r0[x.i0], r0[x.i1], r1[x.i0], r1[x.i1], x.f, y.f);
}

Color4 image_sample_level(const Soft_Level& l, float u, float v) {
    if (!l.count) return {0, 0, 0, 0};
    return bilinear(l, u, v);
}

Color4 image_sample(const Soft_Texture& t, float u, float v, float lod) {
    int64_t n = t.levels.len;
    if (n == 0) return {0, 0, 0, 0};
    lod = std::clamp(lod == lod ? lod : 0.0f, 0.0f, (float)(n - 1));
    if (n == 1 || lod <= 0) return image_sample_level(t.levels[0], u, v);
    int64_t i = (int64_t)std::floor(lod);
    float frac = lod - (float)i;
    if (!t.levels[i].count) return {0, 0, 0, 0};
    Color4 a = bilinear(t.levels[i], u, v);
    if (frac > 0 && i + 1 < n && t.levels[i + 1].count) {
        Color4 b = bilinear(t.levels[i + 1], u, v);
        return {a.r + (b.r - a.r) * frac, a.g + (b.g - a.g) * frac, a.b + (b.b - a.b) * frac,
                a.a + (b.a - a.a) * frac};
    }
    return a;
}

namespace {

bool axis_aligned(const Vec2 c[4]) {
    auto same_y = [](Vec2 a, Vec2 b) { return a.y == b.y; };
    auto same_x = [](Vec2 a, Vec2 b) { return a.x == b.x; };
    return (same_y(c[0], c[1]) && same_x(c[1], c[2]) && same_y(c[2], c[3]) && same_x(c[3], c[0])) ||
           (same_x(c[0], c[1]) && same_y(c[1], c[2]) && same_x(c[2], c[3]) && same_y(c[3], c[0]));
}

float cover(float lo, float hi, int64_t k, int n) {
    auto c = [&](float v) {
        float x = std::ceil((v - (float)k) * (float)n - 0.5f);
        return !(x > 0) ? 0.0f : x > (float)n ? (float)n : x;
    };
    return (c(hi) - c(lo)) / (float)n;
}

bool whole(float v) { return v == std::floor(v); }

// Straight colour through the theme, as vector art is mapped.
void theme_map(const Page_Theme& t, float c[3]) {
    if (t.mode == Theme_Mode::Map) {
        for (int i = 0; i < 3; ++i) c[i] = t.ink[i] + (t.paper[i] - t.ink[i]) * c[i];
    } else {
        float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
        for (int i = 0; i < 3; ++i) {
            float v = std::clamp(c[i] + (1 - 2 * l), 0.0f, 1.0f);
            c[i] = t.paper[i] + (t.ink[i] - t.paper[i]) * v;
        }
    }
}

} // namespace

// A texture drawn into the quad c (corners 0 to 3) through the affine map the corners and their
// coordinates give, on the processor. The map is inverted once into texture steps per target
// pixel, from which come the level of detail, the footprint (how many texels a pixel covers),
// whether to snap crisp pictures to texel edges and whether the quad is upright (coverage then
// comes from its exact edges, else from the accumulator). Three loops follow, the first that
// applies taken, each giving the pixels the general one would: the exact row copy for a picture
// at its own size on whole pixels with nothing to change (a film in a split, where the sampled
// loop cost a third of playing it); the upright loop for a plain picture from level 0, which
// finds each column's texels and fractions once; and the general loop, which samples (four taps
// when shrunk and supersampling is asked, a sharpening bounded by the neighbours' range when
// enlarged), then applies the tint, the theme's mapping or a photo's softer one, the ink modes
// (grey, black and white, dithered) and the blend mode with the coverage and the clip mask.
// A quad of no area, or outside the clip, draws nothing.
void image_draw(const Pixel_Target& target, Pixel_Rect clip, const Vec2 c[4], const Vec2 coords[3],
                const Soft_Texture& tex, const Image_Options& o, Soft_Scratch& scratch,
                const Clip_Mask& mask) {
    if (tex.levels.empty() || !tex.levels[0].count) return;
    double e1x = (double)c[1].x - c[0].x, e1y = (double)c[1].y - c[0].y;
    double e5x = (double)c[3].x - c[0].x, e5y = (double)c[3].y - c[0].y;
    double det = e1x * e5y - e1y * e5x;
    if (!(std::fabs(det) >= 1e-12)) return;
    float lx = c[0].x, ly = c[0].y, hx = lx, hy = ly;
    for (int i = 1; i < 4; ++i) {
        lx = std::fmin(lx, c[i].x), ly = std::fmin(ly, c[i].y);
        hx = std::fmax(hx, c[i].x), hy = std::fmax(hy, c[i].y);
    }
    Pixel_Rect r =
        rect_intersect(rect_intersect(pixel_bounds(lx, ly, hx, hy), clip), target_rect(target));
    if (rect_empty(r)) return;
    // Texture coordinates per target pixel, from the map of corners 0, 1 and 5.
    double du1 = (double)coords[1].x - coords[0].x, dv1 = (double)coords[1].y - coords[0].y;
    double du5 = (double)coords[2].x - coords[0].x, dv5 = (double)coords[2].y - coords[0].y;
    double dsdx = e5y / det, dtdx = -e1y / det, dsdy = -e5x / det, dtdy = e1x / det;
    double dudx = dsdx * du1 + dtdx * du5, dvdx = dsdx * dv1 + dtdx * dv5;
    double dudy = dsdy * du1 + dtdy * du5, dvdy = dsdy * dv1 + dtdy * dv5;
    double W = (double)tex.width, H = (double)tex.height;
    double scale_x = std::hypot(W * dudx, H * dvdx), scale_y = std::hypot(W * dudy, H * dvdy);
    float lod = (float)std::log2(std::max({scale_x, scale_y, 1e-12}));
    double foot_u = std::max(W * (std::fabs(dudx) + std::fabs(dudy)), 1e-6);
    double foot_v = std::max(H * (std::fabs(dvdx) + std::fabs(dvdy)), 1e-6);
    double foot = std::max(foot_u, foot_v);
    bool snapping = o.crisp && std::min(foot_u, foot_v) < 1;
    bool analytic = axis_aligned(c);
    Vec2 lo{std::fmin(c[0].x, c[2].x), std::fmin(c[0].y, c[2].y)};
    Vec2 hi{std::fmax(c[0].x, c[2].x), std::fmax(c[0].y, c[2].y)};
    auto map_u = [&](double x, double y) {
        double dx = x - c[0].x, dy = y - c[0].y;
        return coords[0].x + dudx * dx + dudy * dy;
    };
    auto map_v = [&](double x, double y) {
        double dx = x - c[0].x, dy = y - c[0].y;
        return coords[0].y + dvdx * dx + dvdy * dy;
    };

    // Exact copy: at its own size, on whole pixels, in its own colours, nothing to change. (The
    // taps and the sharpening change nothing at the own size either: a film in a split is drawn
    // so, and the sampled loop cost a third of the processor its playing takes.)
    const Soft_Level& l0 = tex.levels[0];
    const bool own_colours =
        !o.tinted && !(o.theme && o.theme->mode != Theme_Mode::None && (o.themed || o.photo));
    if (analytic && own_colours && o.ink == 0 && o.blend == 0 && !mask.data && o.tint.r == 1 &&
        o.tint.g == 1 && o.tint.b == 1 && o.tint.a == 1 && std::fabs(W * dudx - 1) < 1e-4 &&
        std::fabs(H * dvdy - 1) < 1e-4 && std::fabs(H * dvdx) < 1e-6 &&
        std::fabs(W * dudy) < 1e-6 && whole(lo.x) && whole(lo.y) && whole(hi.x) && whole(hi.y)) {
        double ox = coords[0].x * W - c[0].x, oy = coords[0].y * H - c[0].y;
        if (std::fabs(ox - std::round(ox)) < 0.001 && std::fabs(oy - std::round(oy)) < 0.001) {
            int64_t sx = (int64_t)std::round(ox), sy = (int64_t)std::round(oy);
            for (int64_t y = r.y0; y < r.y1; ++y) {
                int64_t ty = y + sy;
                if (ty < 0 || ty >= l0.height) continue;
                int64_t x0 = std::max(r.x0, -sx), x1 = std::min(r.x1, l0.width - sx);
                if (x0 >= x1) continue;
                row_over(target_at(target, x0, y), l0.pixels + ty * l0.width + x0 + sx, x1 - x0);
            }
            return;
        }
    }

    int64_t w = r.x1 - r.x0;
    Acc& acc = scratch.acc;
    if (!analytic) {
        if (!base::array_resize(scratch.cover_row, w)) return;
        acc_begin(acc, r);
        // An accumulator that cannot take the rectangle makes no rows: nothing is drawn.
        if (acc.width != w) return;
        Vec2 poly[4] = {c[0], c[1], c[2], c[3]};
        const double id[6] = {1, 0, 0, 1, 0, 0};
        acc_poly(acc, id, poly, 4);
    }
    float s = o.supersample ? 0.3f * (float)std::clamp(foot - 1, 0.0, 1.0) : 0;
    float opacity = o.tint.a;
    // Analytic column coverage, the same for every row.
    if (analytic) {
        if (!base::array_resize(scratch.cover_buffer, w)) return;
        for (int64_t x = r.x0; x < r.x1; ++x)
            scratch.cover_buffer[x - r.x0] = cover(lo.x, hi.x, x, acc_columns_per_pixel);
    }
    bool plain_colour = !o.tinted && o.ink == 0 && !(o.theme && o.theme->mode != Theme_Mode::None);
    // An upright picture in its own colours from level 0 (enlarged, or shrunk without taps):
    // u follows the column alone and v the row, so their texels and fractions are found once a
    // column and once a row; every pixel is the one the general loop below makes.
    const float one_lod = o.supersample ? lod - 1 : lod;
    if (analytic && plain_colour && o.blend == 0 && !mask.data && !snapping && dudy == 0 &&
        dvdx == 0 && !(o.supersample && s > 0) && !(o.sharpen && foot < 0.99) &&
        (tex.levels.len == 1 || !(one_lod > 0))) {
        if (!base::array_resize(scratch.paint_row, 2 * w) ||
            !base::array_resize(scratch.cover_row, w))
            return;
        uint32_t* columns = scratch.paint_row.data;
        float* fractions = scratch.cover_row.data;
        for (int64_t x = r.x0; x < r.x1; ++x) {
            const Axis_Taps t =
                axis_taps((float)map_u((double)x + 0.5, (double)r.y0 + 0.5), l0.width);
            columns[2 * (x - r.x0)] = (uint32_t)t.i0, columns[2 * (x - r.x0) + 1] = (uint32_t)t.i1;
            fractions[x - r.x0] = t.f;
        }
        for (int64_t y = r.y0; y < r.y1; ++y) {
            const float cy = cover(lo.y, hi.y, y, acc_rows_per_pixel);
            if (!(cy > 0)) continue;
            const Axis_Taps t =
                axis_taps((float)map_v((double)r.x0 + 0.5, (double)y + 0.5), l0.height);
            const uint32_t* row0 = l0.pixels + t.i0 * l0.width;
            const uint32_t* row1 = l0.pixels + t.i1 * l0.width;
            uint32_t* d = target_at(target, r.x0, y);
            for (int64_t i = 0; i < w; ++i) {
                const float cov = cy * scratch.cover_buffer[i];
                if (!(cov > 0)) continue;
                const uint32_t x0 = columns[2 * i], x1 = columns[2 * i + 1];
                const Color4 h = mix4(row0[x0], row0[x1], row1[x0], row1[x1], fractions[i], t.f);
                const float k = (cov < 1 ? cov : 1.0f) * opacity;
                d[i] = over_pixel(Color4{h.r * k, h.g * k, h.b * k, h.a * k}, d[i]);
            }
        }
        return;
    }
    for (int64_t y = r.y0; y < r.y1; ++y) {
        float cy = 1;
        if (analytic) {
            cy = cover(lo.y, hi.y, y, acc_rows_per_pixel);
            if (!(cy > 0)) continue;
        } else {
            acc_row(acc, y, scratch.cover_row.data, false);
        }
        for (int64_t x = r.x0; x < r.x1; ++x) {
            float cov =
                analytic ? cy * scratch.cover_buffer[x - r.x0] : scratch.cover_row[x - r.x0];
            if (mask.data) cov *= mask.data[(y - mask.y) * mask.stride + (x - mask.x)];
            if (!(cov > 0)) continue;
            double px = (double)x + 0.5, py = (double)y + 0.5;
            float u = (float)map_u(px, py), v = (float)map_v(px, py);
            Color4 h;
            if (o.supersample && s > 0) {
                float tap_lod = lod - (o.sharpen ? 0.25f : 1.0f);
                float ax = s * (float)(dudx + 0.5 * dudy), ay = s * (float)(dvdx + 0.5 * dvdy);
                float bx = s * (float)(0.5 * dudx - dudy), by = s * (float)(0.5 * dvdx - dvdy);
                Color4 t1 = image_sample(tex, u + ax, v + ay, tap_lod),
                       t2 = image_sample(tex, u - ax, v - ay, tap_lod);
                Color4 t3 = image_sample(tex, u + bx, v + by, tap_lod),
                       t4 = image_sample(tex, u - bx, v - by, tap_lod);
                h = {(t1.r + t2.r + t3.r + t4.r) * 0.25f, (t1.g + t2.g + t3.g + t4.g) * 0.25f,
                     (t1.b + t2.b + t3.b + t4.b) * 0.25f, (t1.a + t2.a + t3.a + t4.a) * 0.25f};
            } else {
                h = image_sample(tex, u, v, o.supersample ? lod - 1 : lod);
            }
            if (o.sharpen && foot < 0.99) {
                float iw = 1.0f / (float)W, ih = 1.0f / (float)H;
                Color4 n[4] = {image_sample_level(l0, u + iw, v), image_sample_level(l0, u - iw, v),
                               image_sample_level(l0, u, v + ih),
                               image_sample_level(l0, u, v - ih)};
                float k = -0.18f * (float)std::clamp(1 / foot - 1, 0.0, 1.0);
                float* ch[3] = {&h.r, &h.g, &h.b};
                for (int i = 0; i < 3; ++i) {
                    float centre = *ch[i];
                    float vals[4] = {(&n[0].r)[i], (&n[1].r)[i], (&n[2].r)[i], (&n[3].r)[i]};
                    float mx = centre, mn = centre, sum = 0;
                    for (float q : vals) mx = std::fmax(mx, q), mn = std::fmin(mn, q), sum += q;
                    float amp =
                        std::clamp(std::fmin(1 - mx, mn) / std::fmax(mx, 1e-4f), 0.0f, 1.0f);
                    float wgt = std::sqrt(amp) * k;
                    float val = (centre + wgt * sum) / (1 + 4 * wgt);
                    *ch[i] = std::fmin(std::clamp(val, mn, mx), h.a);
                }
            }
            if (snapping) {
                auto snap_axis = [](float coord, double size, double footprint) {
                    if (footprint >= 1) return coord;
                    double t = coord * size, g = std::floor(t + 0.5);
                    return (float)((g + std::clamp((t - g) / footprint, -0.5, 0.5)) / size);
                };
                h = image_sample_level(l0, snap_axis(u, W, foot_u), snap_axis(v, H, foot_v));
            }
            uint32_t* d = target_at(target, x, y);
            if (plain_colour && o.blend == 0) {
                float k = std::fmin(cov, 1.0f) * opacity;
                *d = over_pixel(Color4{h.r * k, h.g * k, h.b * k, h.a * k}, *d);
                continue;
            }
            Color4 col;
            if (o.tinted) {
                col = {o.tint.r * h.a, o.tint.g * h.a, o.tint.b * h.a, o.tint.a * h.a};
                if (o.theme && o.theme->mode != Theme_Mode::None && col.a > 0) {
                    float st[3] = {col.r / col.a, col.g / col.a, col.b / col.a};
                    theme_map(*o.theme, st);
                    col = {st[0] * col.a, st[1] * col.a, st[2] * col.a, col.a};
                }
            } else {
                col = {h.r * opacity, h.g * opacity, h.b * opacity, h.a * opacity};
                if (col.a > 0) {
                    float st[3] = {col.r / col.a, col.g / col.a, col.b / col.a};
                    bool changed = false;
                    if (o.theme && o.theme->mode != Theme_Mode::None) {
                        if (o.themed) {
                            theme_map(*o.theme, st);
                        } else if (o.photo) {
                            for (int i = 0; i < 3; ++i)
                                st[i] =
                                    o.theme->mode == Theme_Mode::Map
                                        ? st[i] * (1 + (o.theme->paper[i] - 1) * 0.7f)
                                        : o.theme->paper[i] + (st[i] - o.theme->paper[i]) * 0.84f;
                        }
                        changed = o.themed || o.photo;
                    }
                    if (o.ink != 0) {
                        int l = ink_luma(st);
                        float g = -1;
                        if (o.ink == 1) g = (float)l / 255.0f;
                        else if (o.ink == 2) g = l + 48 >= 255 ? 1.0f : 0.0f;
                        else if (o.ink == 3)
                            g = std::min((std::max(l, 64) - 64) * 389 / 256, 255) >
                                        blue_noise[y & 63][x & 63]
                                    ? 1.0f
                                    : 0.0f;
                        if (g >= 0) st[0] = st[1] = st[2] = g, changed = true;
                    }
                    if (changed) col = {st[0] * col.a, st[1] * col.a, st[2] * col.a, col.a};
                }
            }
            *d = blend_pixel(o.blend, col, *d, std::fmin(cov, 1.0f));
        }
    }
}

} // namespace render
