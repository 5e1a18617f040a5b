// The emoji canvas: a stack of premultiplied linear-light colour layers and coverage masks,
// TrueType contours flattened into line edges, an exact signed-area coverage rasteriser, and
// the conversion of the finished layer into premultiplied sRGB RGBA8.
// Entry points: scratch_begin, layer_push, mask_push, flatten_contour, curve_edges, raster_fill,
// layer_to_rgba8. Covered by kivopdf/emoji/test/raster_test.cpp.
#include <algorithm>
#include <cmath>

#include "kivopdf/emoji/emoji.h"

namespace emoji {

namespace {

// Edges this far out are garbage from a hostile transform, not geometry.
constexpr float absurd_coordinate = 1000000;
// Curves are split so no chord strays more than this far (in pixels) from the curve.
constexpr float flatness = 0.15f;
// Bounds the work one curve can cause. A curve that needs more segments is still drawn with 64, so
// its chords may then stray further than the flatness limit.
constexpr int max_curve_segments = 64;

// Holds 4,097 entries so that the index runs from 0 to 4096 inclusive and linear 1.0 has its own
// slot. For i = 2048, x is 0.5, s is about 0.735 and the stored byte is 188.
struct Srgb_Table {
    uint8_t v[4097];
    Srgb_Table() {
        for (int i = 0; i <= 4096; ++i) {
            double x = i / 4096.0;
            double s = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
            double b = std::round(s * 255);
            v[i] = uint8_t(std::clamp(b, 0.0, 255.0));
        }
    }
};
// Built when the first emoji is drawn, not at every program start: 4,097 calls of pow, which
// page in the maths library's tables for a window that may never show an emoji.
const Srgb_Table& srgb_table() {
    // A function-local static is initialised once, on the first call, even if several threads
    // arrive together.
    static const Srgb_Table table;
    return table;
}

} // namespace

uint8_t srgb_byte(float c) {
    // The clamp must come before the lookup: it keeps the index within 0 to 4096.
    c = std::clamp(c, 0.0f, 1.0f);
    return srgb_table().v[int(std::lround(c * 4096))];
}

float srgb_to_linear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// Prepares the scratch for one drawing. Storage is kept while the size stays the same, and both
// stacks start again at depth zero, so pointers handed out by earlier pushes must no longer be
// used.
void scratch_begin(Emoji_Scratch& s, int64_t w, int64_t h) {
    if (s.w != w || s.h != h) {
        // Emptying the pixels makes the next layer_push take its full assign path; the old dirty
        // boxes describe rows of a different width.
        for (Emoji_Layer& l : s.layers) {
            l.px = {};
            l.dirty = {};
        }
        for (auto& m : s.masks) m = {};
        s.w = w, s.h = h;
        // Two spare cells per row let raster_line write at index W and W + 1 when an edge touches
        // the right border.
        s.acc.assign(size_t((w + 2) * h), 0);
    }
    s.layer_depth = s.mask_depth = 0;
    s.paint_stack.clear();
    s.steps = 0;
    s.error = 0;
}

// Hands out the next layer slot, fully transparent. A reused slot is cleared only inside its dirty
// box, so whoever draws into a layer must grow that box over every pixel written, or old colours
// show through the next time.
Emoji_Layer* layer_push(Emoji_Scratch& s) {
    if (s.layer_depth >= scratch_slots) {
        s.error = scratch_err_overflow;
        return nullptr;
    }
    Emoji_Layer& l = s.layers[s.layer_depth];
    size_t n = size_t(s.w * s.h);
    if (l.px.size() != n) {
        l.px.assign(n, Colour{0, 0, 0, 0});
    } else {
        Box d = l.dirty;
        d.x0 = std::max<int64_t>(d.x0, 0), d.y0 = std::max<int64_t>(d.y0, 0);
        d.x1 = std::min(d.x1, s.w), d.y1 = std::min(d.y1, s.h);
        for (int64_t y = d.y0; y < d.y1; ++y)
            std::fill(l.px.begin() + y * s.w + d.x0, l.px.begin() + y * s.w + d.x1,
                      Colour{0, 0, 0, 0});
    }
    l.dirty = {};
    ++s.layer_depth;
    return &l;
}

// Unlike a layer, a mask has no dirty box, so the whole slot is zeroed on each push. raster_fill
// relies on this, because it leaves rows outside its box unwritten.
float* mask_push(Emoji_Scratch& s) {
    if (s.mask_depth >= scratch_slots) {
        s.error = scratch_err_overflow;
        return nullptr;
    }
    std::vector<float>& m = s.masks[s.mask_depth];
    m.assign(size_t(s.w * s.h), 0);
    ++s.mask_depth;
    return m.data();
}

void curve_edges(Emoji_Scratch& s, std::array<float, 2> p0, std::array<float, 2> c,
                 std::array<float, 2> p1) {
    float dx = p0[0] - 2 * c[0] + p1[0], dy = p0[1] - 2 * c[1] + p1[1];
    float dd = std::sqrt(dx * dx + dy * dy);
    // Splitting a quadratic into n equal steps leaves a chord error of at most dd / (4 n²), and
    // this solves that for n. With dd = 60: 60 * 0.25 / 0.15 = 100, whose root gives 10 segments.
    int n = int(std::ceil(std::sqrt(dd * 0.25f / flatness)));
    if (!(n >= 1)) n = 1; // also NaN
    n = std::min(n, max_curve_segments);
    std::array<float, 2> prev = p0;
    for (int k = 1; k <= n; ++k) {
        float t = float(k) / float(n), u = 1 - t;
        std::array<float, 2> p{u * u * p0[0] + 2 * u * t * c[0] + t * t * p1[0],
                               u * u * p0[1] + 2 * u * t * c[1] + t * t * p1[1]};
        s.edges.push_back({prev[0], prev[1], p[0], p[1]});
        prev = p;
    }
}

// Replaces s.edges with the closed outline of every contour. Each entry in o.ends is one past the
// contour's last point, so a contour covers start to end - 1, and indices wrap with i % n.
void flatten_contour(Emoji_Scratch& s, const Emoji_Outline& o) {
    s.edges.clear();
    int64_t start = 0;
    for (int64_t end : o.ends) {
        int64_t n = end - start;
        // A contour of fewer than two points encloses nothing, but start must still move on or the
        // next contour would begin at the wrong point.
        if (n < 2) {
            start = end;
            continue;
        }
        auto pt = [&](int64_t i) { return o.points[size_t(start + (i % n))]; };
        auto on = [&](int64_t i) { return o.on_curve[size_t(start + (i % n))] != 0; };
        int64_t first = -1;
        for (int64_t i = 0; i < n; ++i)
            if (on(i)) {
                first = i;
                break;
            }
        std::array<float, 2> begin;
        // A contour may have no on-curve point at all. The walk then starts at the midpoint of
        // points 0 and 1, which the format implies is on the curve.
        bool implied = first < 0;
        if (implied) {
            begin = {(pt(0)[0] + pt(1)[0]) / 2, (pt(0)[1] + pt(1)[1]) / 2};
            first = 0; // walk from point 1 (after the implied start between 0 and 1)
        } else {
            begin = pt(first);
        }
        std::array<float, 2> cur = begin;
        bool have_ctrl = false;
        std::array<float, 2> ctrl{};
        int64_t from = implied ? 1 : first + 1;
        int64_t count = implied ? n : n; // visits every point, the start again at the end
        for (int64_t k = 0; k < count; ++k) {
            int64_t i = from + k;
            std::array<float, 2> p = pt(i);
            if (implied && k == count - 1) {
                // point 0 again: treat as a control, then curve back to the midpoint
                if (have_ctrl) {
                    std::array<float, 2> mid{(ctrl[0] + p[0]) / 2, (ctrl[1] + p[1]) / 2};
                    curve_edges(s, cur, ctrl, mid);
                    cur = mid;
                }
                curve_edges(s, cur, p, begin);
                have_ctrl = false;
                cur = begin;
                break;
            }
            if (!on(i)) {
                // Two off-curve points in a row imply an on-curve point halfway between them:
                // controls (0,0) and (4,2) end the first curve at (2,1), and the second becomes
                // the pending control.
                if (have_ctrl) {
                    std::array<float, 2> mid{(ctrl[0] + p[0]) / 2, (ctrl[1] + p[1]) / 2};
                    curve_edges(s, cur, ctrl, mid);
                    cur = mid;
                }
                ctrl = p;
                have_ctrl = true;
            } else {
                if (have_ctrl) curve_edges(s, cur, ctrl, p);
                else s.edges.push_back({cur[0], cur[1], p[0], p[1]});
                have_ctrl = false;
                cur = p;
            }
        }
        if (!implied && (cur[0] != begin[0] || cur[1] != begin[1]))
            s.edges.push_back({cur[0], cur[1], begin[0], begin[1]});
        start = end;
    }
}

// Adds one edge to the accumulation rows. Each cell holds the change in coverage from the pixel to
// its left, so a vertical edge at x = 1.25 crossing a full row adds 0.75 to cell 1 and 0.25 to
// cell 2. Downward edges add and upward edges subtract.
void raster_line(Emoji_Scratch& s, Edge e, Box& box) {
    if (e.y0 == e.y1) return;
    float dir = 1;
    if (e.y0 > e.y1) {
        std::swap(e.x0, e.x1);
        std::swap(e.y0, e.y1);
        dir = -1;
    }
    const int64_t W = s.w, H = s.h, stride = W + 2;
    float dxdy = (e.x1 - e.x0) / (e.y1 - e.y0);
    float x = e.x0;
    // Moves x to where the edge crosses y = 0, since the rows above the canvas are skipped.
    if (e.y0 < 0) x -= e.y0 * dxdy;
    int64_t r0 = std::max<int64_t>(int64_t(e.y0), 0);
    int64_t r1 = std::min<int64_t>(int64_t(std::ceil(e.y1)), H);
    float* acc = s.acc.data();
    for (int64_t r = r0; r < r1; ++r) {
        float dy = std::min(float(r + 1), e.y1) - std::max(float(r), e.y0);
        float xnext = x + dxdy * dy;
        float d = dy * dir;
        // Clamping keeps every index inside the row, whatever rounding does to xnext.
        float xa = std::clamp(std::min(x, xnext), 0.0f, float(W));
        float xb = std::clamp(std::max(x, xnext), 0.0f, float(W));
        int64_t i0 = int64_t(std::floor(xa)), i1 = int64_t(std::ceil(xb));
        float* row = acc + r * stride;
        if (i1 <= i0 + 1) {
            float xm = (xa + xb) / 2 - float(i0);
            row[i0] += d - d * xm;
            row[i0 + 1] += d * xm;
        } else {
            // The edge crosses several pixels in this row, so its height is shared out by area and
            // the shares sum to d. From 0.5 to 2.5 with d = 1 the cells get 0.0625, 0.4375, 0.4375
            // and 0.0625.
            float sl = 1 / (xb - xa);
            float f0 = xa - float(i0);
            float a0 = sl / 2 * (1 - f0) * (1 - f0);
            float f1 = xb - float(i1) + 1;
            float am = sl / 2 * f1 * f1;
            row[i0] += d * a0;
            if (i1 == i0 + 2) {
                row[i0 + 1] += d * (1 - a0 - am);
            } else {
                float a1 = sl * (1.5f - f0);
                row[i0 + 1] += d * (a1 - a0);
                for (int64_t i = i0 + 2; i < i1 - 1; ++i) row[i] += d * sl;
                float a2 = a1 + float(i1 - i0 - 3) * sl;
                row[i1 - 1] += d * (1 - a2 - am);
            }
            row[i1] += d * am;
        }
        x = xnext;
        box.x0 = std::min(box.x0, i0);
    }
    if (r0 < r1) {
        box.y0 = std::min(box.y0, r0);
        box.y1 = std::max(box.y1, r1);
    }
}

// Turns s.edges into coverage in the mask and returns the box touched. With no usable edge the box
// comes back inverted, with y0 = h and y1 = 0, and the mask is left alone.
Box raster_fill(Emoji_Scratch& s, float* mask) {
    std::fill(s.acc.begin(), s.acc.end(), 0.0f);
    const float W = float(s.w);
    Box box{s.w, s.h, s.w, 0};
    for (Edge e : s.edges) {
        if (!(std::fabs(e.x0) < absurd_coordinate && std::fabs(e.y0) < absurd_coordinate &&
              std::fabs(e.x1) < absurd_coordinate && std::fabs(e.y1) < absurd_coordinate))
            continue;
        // Left side: the part at x < 0 becomes a vertical edge at x = 0.
        if (e.x0 < 0 && e.x1 < 0) {
            raster_line(s, {0, e.y0, 0, e.y1}, box);
            continue;
        }
        if ((e.x0 < 0) != (e.x1 < 0)) {
            float t = (0 - e.x0) / (e.x1 - e.x0);
            float ym = e.y0 + t * (e.y1 - e.y0);
            if (e.x0 < 0) {
                raster_line(s, {0, e.y0, 0, ym}, box);
                e = {0, ym, e.x1, e.y1};
            } else {
                raster_line(s, {0, ym, 0, e.y1}, box);
                e = {e.x0, e.y0, 0, ym};
            }
        }
        // Right side: the part past x = W is dropped.
        if (e.x0 > W && e.x1 > W) continue;
        if ((e.x0 > W) != (e.x1 > W)) {
            float t = (W - e.x0) / (e.x1 - e.x0);
            float ym = e.y0 + t * (e.y1 - e.y0);
            if (e.x0 > W) e = {W, ym, e.x1, e.y1};
            else e = {e.x0, e.y0, W, ym};
        }
        raster_line(s, e, box);
    }
    box.x0 = std::max<int64_t>(box.x0, 0), box.y0 = std::max<int64_t>(box.y0, 0);
    box.x1 = std::min(box.x1, s.w), box.y1 = std::min(box.y1, s.h);
    const int64_t stride = s.w + 2;
    for (int64_t y = box.y0; y < box.y1; ++y) {
        float sum = 0;
        const float* row = s.acc.data() + y * stride;
        float* out = mask + y * s.w;
        for (int64_t x = 0; x < s.w; ++x) {
            sum += row[x];
            // The absolute value makes contour direction irrelevant, and the cap keeps overlapping
            // contours of the same direction at full coverage.
            out[x] = std::min(std::fabs(sum), 1.0f);
        }
    }
    return box;
}

void layer_to_rgba8(const Emoji_Scratch& s, const Emoji_Layer& l, uint8_t* out) {
    size_t n = size_t(s.w * s.h);
    for (size_t i = 0; i < n; ++i) {
        const Colour& c = l.px[i];
        float a = std::clamp(c[3], 0.0f, 1.0f);
        uint8_t* o = out + 4 * i;
        // Below this alpha the byte would round to 0 anyway (255 / 512 is about 0.498), and
        // skipping it avoids dividing by almost nothing. The negated test also catches NaN.
        if (!(a > 1.0f / 512)) {
            o[0] = o[1] = o[2] = o[3] = 0;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            // The sRGB curve is not linear, so colour is divided by alpha before it and multiplied
            // again after. A stored 0.25 at alpha 0.5 gives 0.5, then 188, then 94.
            float v = std::clamp(c[size_t(k)] / a, 0.0f, 1.0f);
            o[k] = uint8_t(std::lround(float(srgb_byte(v)) * a));
        }
        o[3] = uint8_t(std::lround(a * 255));
    }
}

} // namespace emoji
