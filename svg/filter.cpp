// Filters: the filter region of an element's layer as float premultiplied RGBA (linear RGB
// unless told sRGB), the chain of primitives (flood, offset, Gaussian blur as three box passes,
// composite, blend, merge, colour matrix, morphology, drop shadow) with named results and
// subregions, and the write-back into the layer. Entry point apply_filter. Covered by
// svg/test/svg_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "svg/internal.h"

namespace svg {
namespace {

// Limits of one chain: primitives run, and the longest box of a blur.
constexpr int k_max_primitives = 64;
// A box this long or longer is cut to this length in blur, which also keeps the later integer
// arithmetic on box lengths small.
constexpr int64_t k_max_box = 8192;

// One pixel with its colour already multiplied by its alpha, so half-transparent full red is {0.5,
// 0, 0, 0.5}. All four channels can then be summed and averaged alike.
struct Px {
    float r, g, b, a;
};

// v clamped to [0, 1], a NaN (an infinite factor times 0) as 0.
float unit(float v) { return v > 0 ? std::min(v, 1.f) : 0.f; }

using Buf = std::vector<Px>*;

// State of one run of the chain. Primitives write into fresh buffers and never into their inputs,
// so several names, source and last may all point at one buffer.
struct Ctx {
    Document& doc;
    int32_t el;
    int32_t w = 0, h = 0;
    bool linear = true;
    // A deque, because appending to it leaves the earlier vectors where they are; each Buf is a
    // pointer into it and must last until the chain ends.
    std::deque<std::vector<Px>> store;
    // The transparent comparator lets get_input look a name up by string_view without building a
    // string.
    std::map<std::string, Buf, std::less<>> results;
    // In last, null stands for a fully transparent picture. source_alpha stays null until
    // something asks for it.
    Buf source = nullptr, source_alpha = nullptr, last = nullptr;
    // The chain's buffers go with it, and so their bytes go back to the budget: the filters of
    // one drawing do not share the budget in all.
    int64_t budget_at_start = doc.byte_budget;
    ~Ctx() { doc.byte_budget = budget_at_start; }
};

// Hands out a transparent buffer the size of the window, or null when the budget cannot pay its 16
// bytes a pixel. A 1000 by 500 window costs 8,000,000 bytes and adds 500,000 to the work count.
// Callers must handle null; most fall back on their input.
Buf new_buf(Ctx& c) {
    int64_t n = int64_t(c.w) * c.h;
    if (c.doc.byte_budget < 16 * n) return nullptr;
    c.doc.byte_budget -= 16 * n;
    c.doc.work += n;
    c.store.emplace_back(size_t(n), Px{0, 0, 0, 0});
    return &c.store.back();
}

// The value of the first attribute of that name as written; empty when there is none, and
// *present says which.
std::string_view fattr(const Document& doc, int32_t el, std::string_view name,
                       bool* present = nullptr) {
    const Element& e = doc.xml.elements[el];
    // Cleared first, so the caller's flag is set on every path. A written but empty attribute then
    // returns an empty value with the flag true.
    if (present) *present = false;
    for (int32_t i = 0; i < e.attr_count; ++i)
        if (doc.xml.attributes[e.attr_first + i].name == name) {
            if (present) *present = true;
            return doc.xml.attributes[e.attr_first + i].value;
        }
    return {};
}

// Only the start of the value has to be a number; what follows it is not looked at. A missing or
// unreadable value gives def.
double fnumber(const Document& doc, int32_t el, std::string_view name, double def) {
    std::string_view t = trim(fattr(doc, el, name));
    size_t p = 0;
    double v;
    return parse_number(t, &p, &v) ? v : def;
}

// Reads a box fraction as a plain number or a percentage: "20%" and "0.2" both give 0.2.
double ffraction(const Document& doc, int32_t el, std::string_view name, double def) {
    std::string_view t = trim(fattr(doc, el, name));
    size_t p = 0;
    double v;
    if (!parse_number(t, &p, &v)) return def;
    return p < t.size() && t[p] == '%' ? v / 100 : v;
}

// Decodes one sRGB channel to linear light; 0.5 becomes about 0.214. The curve is not a straight
// line, so it must be given the plain colour, before any multiplication by alpha.
float to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : float(std::pow((double(c) + 0.055) / 1.055, 2.4));
}

// Resolves an input name. Reserved names are tested before the results, so a result that takes one
// of them is not reached by it. An empty or unknown name, including one defined only further on,
// gives the previous output.
Buf get_input(Ctx& c, std::string_view name) {
    if (name.empty()) return c.last;
    if (name == "SourceGraphic") return c.source;
    if (name == "SourceAlpha") {
        // Built on first use and kept, so a chain that asks for it repeatedly pays for one buffer.
        // Without budget the full source stands in, whose alpha is the same.
        if (!c.source_alpha) {
            Buf b = new_buf(c);
            if (!b) return c.source;
            for (size_t i = 0; i < b->size(); ++i) (*b)[i].a = (*c.source)[i].a;
            c.source_alpha = b;
        }
        return c.source_alpha;
    }
    // These inputs are treated as transparent; the null goes on to primitives that accept it.
    if (name == "BackgroundImage" || name == "BackgroundAlpha" || name == "FillPaint" ||
        name == "StrokePaint")
        return nullptr;
    if (auto it = c.results.find(name); it != c.results.end()) return it->second;
    return c.last;
}

// v clamped to [-lim, lim]; a NaN (a length of 0 under an infinite scale) as 0.
double bounded(double v, double lim) { return v == v ? std::clamp(v, -lim, lim) : 0; }

// Rounds to the nearest pixel, halves away from zero (-2.5 gives -3). The bound keeps the
// conversion defined and leaves room for the sums made with the result.
int64_t whole(double v) { return int64_t(std::round(bounded(v, 1e6))); }

// Shifts the picture by pulling each output pixel from its source place: with dx = 3, column 5
// reads column 2 and columns 0 to 2 stay transparent. The input must not be null; without budget
// it is returned unmoved.
Buf offset_buf(Ctx& c, Buf in, int64_t dx, int64_t dy) {
    Buf out = new_buf(c);
    if (!out) return in;
    for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) {
            int64_t sx = x - dx, sy = y - dy;
            if (sx >= 0 && sx < c.w && sy >= 0 && sy < c.h)
                (*out)[size_t(y) * c.w + x] = (*in)[size_t(sy * c.w + sx)];
        }
    return out;
}

// One box pass over n samples spaced by step: out[k] = mean of in[k - b .. k - b + l - 1].
void box_pass(const Px* in, Px* out, int32_t n, int32_t step, int64_t l, int64_t b) {
    // A running sum makes the cost per sample independent of l. The buffers must differ, because
    // samples before k are still read from in after out has been written there.
    float inv = 1.0f / float(l);
    Px sum{0, 0, 0, 0};
    // Samples beyond either end count as transparent, yet the divisor stays l, so the picture
    // fades out at the window's edge.
    auto at = [&](int64_t k) { return k >= 0 && k < n ? in[k * step] : Px{0, 0, 0, 0}; };
    // Primes the sum with all but the last sample of the first window. With l = 3 and b = 1 it
    // takes samples -1 and 0; the main loop then adds sample 1, writes out[0] and drops sample -1.
    for (int64_t k = -b; k < -b + l - 1; ++k) {
        Px p = at(k);
        sum.r += p.r, sum.g += p.g, sum.b += p.b, sum.a += p.a;
    }
    for (int64_t k = 0; k < n; ++k) {
        Px add = at(k - b + l - 1);
        sum.r += add.r, sum.g += add.g, sum.b += add.b, sum.a += add.a;
        out[k * step] = {sum.r * inv, sum.g * inv, sum.b * inv, sum.a * inv};
        Px sub = at(k - b);
        sum.r -= sub.r, sum.g -= sub.g, sum.b -= sub.b, sum.a -= sub.a;
    }
}

// Blurs rows, then columns, with deviations in device pixels. The input is left intact, and it is
// also the answer when either buffer cannot be had.
Buf blur(Ctx& c, Buf in, double sx, double sy) {
    if (!in) return in;
    Buf r = new_buf(c);
    if (!r) return in;
    Buf t = new_buf(c);
    if (!t) return in;
    *r = *in;
    for (int axis = 0; axis < 2; ++axis) {
        double sigma = axis == 0 ? sx : sy;
        // Capped as a double: a deviation of 1e300 must not reach the integer conversion.
        double box = std::floor(sigma * 3 * 2.5066282746310002 * 0.25 + 0.5);
        // A deviation of 2 gives 4.26 before flooring, so a box of 4. A negative or NaN value
        // fails both comparisons and becomes 0.
        int64_t d = box >= double(k_max_box) ? k_max_box : box > 0 ? int64_t(box) : 0;
        // A box of one sample changes nothing, so an axis with a deviation under about 0.8 pixel
        // is left alone and r keeps its content for the next one.
        if (d <= 1) continue;
        int64_t ls[3], bs[3];
        // An odd box can be centred on its pixel, so all three passes are alike: d = 5 covers k-2
        // to k+2.
        if (d % 2) {
            for (int k = 0; k < 3; ++k) ls[k] = d, bs[k] = (d - 1) / 2;
        } else {
            // An even box has no centre pixel. For d = 4 the first pass covers k-2 to k+1, the
            // second k-1 to k+2, and their half-pixel shifts cancel; the third is 5 long and
            // centred. Without this the blur would drift sideways.
            ls[0] = d, bs[0] = d / 2, ls[1] = d, bs[1] = d / 2 - 1, ls[2] = d + 1, bs[2] = d / 2;
        }
        for (int pass = 0; pass < 3; ++pass) {
            // The passes go r to t, t to r, r to t, so the outcome lies in t and is copied back to
            // r, where the next axis and the return value expect it.
            Buf src = pass % 2 == 0 ? r : t, dst = pass % 2 == 0 ? t : r;
            if (axis == 0)
                for (int32_t y = 0; y < c.h; ++y)
                    box_pass(src->data() + size_t(y) * c.w, dst->data() + size_t(y) * c.w, c.w, 1,
                             ls[pass], bs[pass]);
            else
                for (int32_t x = 0; x < c.w; ++x)
                    box_pass(src->data() + x, dst->data() + x, c.h, c.w, ls[pass], bs[pass]);
        }
        *r = *t;
    }
    // The scratch buffer's bytes are credited back and its memory freed at once. The emptied
    // vector stays in the store, so nothing else moves.
    c.doc.byte_budget += 16 * int64_t(c.w) * c.h;
    t->clear();
    t->shrink_to_fit();
    return r;
}

// Operators of feComposite and modes of feBlend together, since both are per-pixel formulas run by
// composite. Over also serves as the normal blend mode and as the choice for unknown words.
enum class Mode { Over, In, Out, Atop, Xor, Arithmetic, Multiply, Screen, Darken, Lighten };

// Combines a (on top) with b (beneath), either of which may be null for transparent. k is read for
// Arithmetic only. Without budget the answer is a alone, which may itself be null.
Buf composite(Ctx& c, Buf a, Buf b, Mode mode, const float k[4]) {
    Buf out = new_buf(c);
    if (!out) return a;
    Px zero{0, 0, 0, 0};
    for (size_t i = 0; i < out->size(); ++i) {
        Px p = a ? (*a)[i] : zero, q = b ? (*b)[i] : zero;
        float pa[4] = {p.r, p.g, p.b, p.a}, qa[4] = {q.r, q.g, q.b, q.a}, o[4];
        float aa = p.a, ab = q.a;
        // Alpha goes through the same formula as the colours, which works because they are
        // premultiplied. Half-transparent red {0.5, 0, 0, 0.5} over opaque blue {0, 0, 1, 1} gives
        // {0.5, 0, 0.5, 1}.
        for (int ch = 0; ch < 4; ++ch) {
            float x = pa[ch], y = qa[ch];
            switch (mode) {
            case Mode::Over: o[ch] = x + (1 - aa) * y; break;
            case Mode::In: o[ch] = x * ab; break;
            case Mode::Out: o[ch] = x * (1 - ab); break;
            case Mode::Atop: o[ch] = x * ab + (1 - aa) * y; break;
            case Mode::Xor: o[ch] = x * (1 - ab) + (1 - aa) * y; break;
            // The factors come from the file and can push a channel anywhere, hence the clamp here
            // and not in the other modes.
            case Mode::Arithmetic: o[ch] = unit(k[0] * x * y + k[1] * x + k[2] * y + k[3]); break;
            case Mode::Multiply: o[ch] = x * y + x * (1 - ab) + (1 - aa) * y; break;
            case Mode::Screen: o[ch] = x + y - x * y; break;
            case Mode::Darken:
            case Mode::Lighten: {
                // u is a laid over b and v is b laid over a; the mode picks the smaller or larger
                // per colour channel. Alpha is the usual union of both coverages, whichever is
                // picked.
                float u = x + (1 - aa) * y, v = y + (1 - ab) * x;
                o[ch] = ch == 3                ? aa + ab - aa * ab
                        : mode == Mode::Darken ? std::min(u, v)
                                               : std::max(u, v);
                break;
            }
            }
        }
        // A premultiplied colour may not exceed its alpha. This waits until the channel loop is
        // over because alpha is computed last.
        if (mode == Mode::Arithmetic)
            for (int ch = 0; ch < 3; ++ch) o[ch] = std::min(o[ch], o[3]);
        (*out)[i] = {o[0], o[1], o[2], o[3]};
    }
    return out;
}

// Yields a plain, not premultiplied, sRGB colour, opaque black when none can be read. The opacity
// multiplies the colour's own alpha: 0.5 with flood-opacity 0.5 gives 0.25.
void flood_color(const Document& doc, int32_t el, float c[4]) {
    if (!parse_color(trim(fattr(doc, el, "flood-color")), c)) c[0] = c[1] = c[2] = 0, c[3] = 1;
    c[3] *= float(std::clamp(fnumber(doc, el, "flood-opacity", 1), 0.0, 1.0));
}

// Turns a plain sRGB colour into a pixel of the chain's colour space. Decoding has to come before
// the multiplication by alpha.
Px premul(const Ctx& c, float col[4]) {
    float r = col[0], g = col[1], b = col[2], a = col[3];
    if (c.linear) r = to_linear(r), g = to_linear(g), b = to_linear(b);
    return {r * a, g * a, b * a, a};
}

// There is no input to fall back on here, so a spent budget gives null, and callers have to expect
// it.
Buf fill(Ctx& c, Px p) {
    Buf out = new_buf(c);
    if (out) std::fill(out->begin(), out->end(), p);
    return out;
}

// Takes the largest (dilate) or smallest (erode) value of each channel over a rectangle of 2rx+1
// by 2ry+1 pixels. Extremes over a rectangle can be taken along rows and then columns, which costs
// the sum of the sides, not their product.
Buf morphology(Ctx& c, Buf in, int64_t rx, int64_t ry, bool dilate) {
    if (rx == 0 && ry == 0) return in;
    Buf r = new_buf(c);
    if (!r) return in;
    Buf t = new_buf(c);
    if (!t) return in;
    // Charged by the real cost, 2rx+1 plus 2ry+1 reads a pixel: 14 for radii of 3 and 3. The
    // buffers alone would count only one each.
    c.doc.work += ((rx + ry) * 2 + 2) * int64_t(c.w) * c.h;
    auto pick = [&](Px& acc, const Px& p) {
        auto f = [&](float x, float y) { return dilate ? std::max(x, y) : std::min(x, y); };
        acc = {f(acc.r, p.r), f(acc.g, p.g), f(acc.b, p.b), f(acc.a, p.a)};
    };
    // Neighbours outside the window are transparent, so erosion also eats inwards from the
    // window's edge, while dilation is not affected by them.
    Px zero{0, 0, 0, 0};
    for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) {
            Px acc = (*in)[size_t(y) * c.w + x];
            for (int64_t k = -rx; k <= rx; ++k) {
                int64_t xx = x + k;
                pick(acc, xx >= 0 && xx < c.w ? (*in)[size_t(y) * c.w + size_t(xx)] : zero);
            }
            (*t)[size_t(y) * c.w + x] = acc;
        }
    // The column pass must read t, which holds the row extremes, and not the input.
    for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) {
            Px acc = (*t)[size_t(y) * c.w + x];
            for (int64_t k = -ry; k <= ry; ++k) {
                int64_t yy = y + k;
                pick(acc, yy >= 0 && yy < c.h ? (*t)[size_t(yy) * c.w + x] : zero);
            }
            (*r)[size_t(y) * c.w + x] = acc;
        }
    c.doc.byte_budget += 16 * int64_t(c.w) * c.h;
    t->clear();
    t->shrink_to_fit();
    return r;
}

// Picks a matrix of four rows by five columns, the fifth a constant, and applies it to plain
// colours. A null input stays null.
Buf color_matrix(Ctx& c, Buf in, int32_t el) {
    if (!in) return nullptr;
    // The identity, which remains in force for an unknown type or a matrix without exactly 20
    // numbers.
    float m[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
    std::string_view type = trim(fattr(c.doc, el, "type"));
    double v[20];
    int n = parse_number_list(trim(fattr(c.doc, el, "values")), v, 20);
    if (type.empty() || type == "matrix") {
        if (n == 20)
            for (int i = 0; i < 20; ++i) m[i] = float(v[i]);
    } else if (type == "saturate") {
        // At s = 1, the default, the rows reduce to the identity; at s = 0 all three become 0.213,
        // 0.715, 0.072, a grey. Each colour row sums to 1 for any s, so greys keep their value.
        float s = n > 0 ? float(v[0]) : 1;
        float rows[20] = {0.213f + 0.787f * s,
                          0.715f - 0.715f * s,
                          0.072f - 0.072f * s,
                          0,
                          0,
                          0.213f - 0.213f * s,
                          0.715f + 0.285f * s,
                          0.072f - 0.072f * s,
                          0,
                          0,
                          0.213f - 0.213f * s,
                          0.715f - 0.715f * s,
                          0.072f + 0.928f * s,
                          0,
                          0,
                          0,
                          0,
                          0,
                          1,
                          0};
        std::memcpy(m, rows, sizeof m);
    } else if (type == "hueRotate") {
        // The angle is in degrees. At 0 the cosine is 1 and the sine 0, which gives the identity;
        // the sine terms of each row sum to 0, so greys are unchanged by any angle.
        double th = (n > 0 ? v[0] : 0) * M_PI / 180;
        float co = float(std::cos(th)), si = float(std::sin(th));
        float rows[20] = {0.213f + 0.787f * co - 0.213f * si,
                          0.715f - 0.715f * co - 0.715f * si,
                          0.072f - 0.072f * co + 0.928f * si,
                          0,
                          0,
                          0.213f - 0.213f * co + 0.143f * si,
                          0.715f + 0.285f * co + 0.14f * si,
                          0.072f - 0.072f * co - 0.283f * si,
                          0,
                          0,
                          0.213f - 0.213f * co - 0.787f * si,
                          0.715f - 0.715f * co + 0.715f * si,
                          0.072f + 0.928f * co + 0.072f * si,
                          0,
                          0,
                          0,
                          0,
                          0,
                          1,
                          0};
        std::memcpy(m, rows, sizeof m);
    } else if (type == "luminanceToAlpha") {
        // Colour becomes black and alpha the weighted sum of the plain colour channels. The old
        // alpha has weight 0, but a fully transparent pixel still gives 0, as its colour is taken
        // as black.
        float rows[20] = {0, 0, 0, 0, 0, 0,       0,       0,       0, 0,
                          0, 0, 0, 0, 0, 0.2125f, 0.7154f, 0.0721f, 0, 0};
        std::memcpy(m, rows, sizeof m);
    }
    Buf out = new_buf(c);
    if (!out) return in;
    for (size_t i = 0; i < out->size(); ++i) {
        Px p = (*in)[i];
        // The matrix is meant for plain colour, so alpha is divided out first: {0.25, 0, 0, 0.5}
        // has a red of 0.5. Zero alpha skips the division. The result is multiplied by the new,
        // clamped alpha.
        float u[4] = {0, 0, 0, p.a};
        if (p.a > 0) u[0] = p.r / p.a, u[1] = p.g / p.a, u[2] = p.b / p.a;
        float o[4];
        for (int r = 0; r < 4; ++r)
            o[r] = unit(m[r * 5] * u[0] + m[r * 5 + 1] * u[1] + m[r * 5 + 2] * u[2] +
                        m[r * 5 + 3] * u[3] + m[r * 5 + 4]);
        (*out)[i] = {o[0] * o[3], o[1] * o[3], o[2] * o[3], o[3]};
    }
    return out;
}

// Reads one or two numbers, a single one serving both axes: "3" gives 3 and 3, "3 5" gives 3 and
// 5, and nothing readable gives def twice.
void pair(std::string_view t, double def, double* x, double* y) {
    double v[2];
    int n = parse_number_list(trim(t), v, 2);
    *x = n > 0 ? v[0] : def;
    *y = n > 1 ? v[1] : *x;
}

} // namespace

// Why the filter runs over a window of pixels of its own: the element is first drawn alone into
// `layer`, and the filter region (its box grown by a tenth each way, or lengths in user space) is
// mapped through the current matrix to a device rectangle; everything outside it is cleared,
// since a filter's output is confined to its region. Inside, the layer is lifted to premultiplied
// floats, in linear light unless color-interpolation-filters says sRGB (the filter's value, or the
// first primitive's that names one), so blurs and blends mix light rather than encoded values.
// Each fe primitive reads its inputs by name (SourceGraphic, SourceAlpha, a named result, or the
// previous output), scales its lengths by the matrix (and by the box under
// primitiveUnits="objectBoundingBox"), and is cut to its own subregion when it names one. The
// primitive count and the document's work budget bound what a hostile file can ask for; the last
// result goes back to sRGB bytes in the layer, and `rect` becomes the rectangle drawn.
void apply_filter(Document& doc, int32_t filter, int32_t el, const Style& st, uint32_t* layer,
                  Box& rect) {
    const Xml& xml = doc.xml;
    double x, y, w, h;
    double mn[2] = {0, 0}, mx[2] = {0, 0};
    // Taken with the identity matrix, so the box is in the element's own user space; the current
    // matrix is applied later, to the finished region.
    bool have_box = bbox_of(doc, el, Matrix{}, 0, mn, mx);
    double bw = mx[0] - mn[0], bh = mx[1] - mn[1];
    if (iequals(trim(fattr(doc, filter, "filterUnits")), "userSpaceOnUse")) {
        std::string_view t = fattr(doc, filter, "x");
        x = -0.1 * doc.vw;
        if (!t.empty()) parse_length(doc, t, &x, doc.vw, st.font_size);
        t = fattr(doc, filter, "y");
        y = -0.1 * doc.vh;
        if (!t.empty()) parse_length(doc, t, &y, doc.vh, st.font_size);
        if (!parse_length(doc, fattr(doc, filter, "width"), &w, doc.vw, st.font_size))
            w = 1.2 * doc.vw;
        if (!parse_length(doc, fattr(doc, filter, "height"), &h, doc.vh, st.font_size))
            h = 1.2 * doc.vh;
    } else {
        // Fractions of a box need a box; without one the layer and rect are left as they are.
        if (!have_box) return;
        // A box from 50 to 150 with the default fractions gives x = 40 and w = 120, so a region
        // from 40 to 160.
        x = mn[0] + ffraction(doc, filter, "x", -0.1) * bw;
        y = mn[1] + ffraction(doc, filter, "y", -0.1) * bh;
        w = ffraction(doc, filter, "width", 1.2) * bw;
        h = ffraction(doc, filter, "height", 1.2) * bh;
    }
    // Visits only rect, the part of the layer the caller says is drawn. With outside true the
    // given rectangle is spared; otherwise everything goes.
    auto clear_rect = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool outside) {
        for (int32_t yy = rect.y0; yy < rect.y1; ++yy)
            for (int32_t xx = rect.x0; xx < rect.x1; ++xx)
                if (!outside || xx < x0 || xx >= x1 || yy < y0 || yy >= y1)
                    layer[size_t(yy) * doc.width + xx] = 0;
    };
    // Written as a negation so that a NaN size is also caught. An empty region leaves nothing of
    // the element.
    if (!(w > 0) || !(h > 0)) {
        clear_rect(0, 0, 0, 0, false);
        return;
    }
    const Matrix& m = doc.ctm;
    // All four corners are mapped, since under rotation or skew any of them can be the extreme
    // one.
    double xs[4], ys[4];
    apply(m, x, y, &xs[0], &ys[0]);
    apply(m, x + w, y, &xs[1], &ys[1]);
    apply(m, x, y + h, &xs[2], &ys[2]);
    apply(m, x + w, y + h, &xs[3], &ys[3]);
    // Bounds the coordinate before it is converted to int32_t, where a huge or NaN value would be
    // undefined.
    auto cl = [](double v) { return bounded(v, 1e6); };
    // Rounded outwards so that partly covered pixels belong to the window, then cut to the canvas:
    // 10.3 to 20.2 becomes 10 to 21.
    int32_t px0 = std::max(0, int32_t(std::floor(cl(*std::min_element(xs, xs + 4)))));
    int32_t py0 = std::max(0, int32_t(std::floor(cl(*std::min_element(ys, ys + 4)))));
    int32_t px1 = std::min(doc.width, int32_t(std::ceil(cl(*std::max_element(xs, xs + 4)))));
    int32_t py1 = std::min(doc.height, int32_t(std::ceil(cl(*std::max_element(ys, ys + 4)))));
    if (px0 >= px1 || py0 >= py1) {
        clear_rect(0, 0, 0, 0, false);
        return;
    }
    clear_rect(px0, py0, px1, py1, true);
    Ctx c{doc, el};
    c.w = px1 - px0;
    c.h = py1 - py0;
    // The lengths of the mapped unit vectors, which turn user lengths into pixels. A quarter turn
    // with a scale of 3 has a = 0 and b = 3, and still gives 3.
    double sx = std::sqrt(m.a * m.a + m.b * m.b), sy = std::sqrt(m.c * m.c + m.d * m.d);
    c.linear = !iequals(trim(fattr(doc, filter, "color-interpolation-filters")), "sRGB");
    // The first primitive with a value overrides the filter's own attribute, and that one choice
    // holds for the whole chain.
    for (int32_t ch = xml.elements[filter].first_child; ch >= 0;
         ch = xml.elements[ch].next_sibling) {
        std::string_view v = trim(fattr(doc, ch, "color-interpolation-filters"));
        if (!v.empty()) {
            c.linear = !iequals(v, "sRGB");
            break;
        }
    }
    bool bbox_prims = iequals(trim(fattr(doc, filter, "primitiveUnits")), "objectBoundingBox");
    if (bbox_prims) {
        if (!have_box) return;
        // Lengths are now fractions of the box: dx = 0.1 on a box 200 wide at scale 2 moves by 0.1
        // * 400 = 40 pixels.
        sx *= bw;
        sy *= bh;
    }
    c.source = new_buf(c);
    if (!c.source) return;
    for (int32_t yy = 0; yy < c.h; ++yy)
        for (int32_t xx = 0; xx < c.w; ++xx) {
            uint32_t p = layer[size_t(yy + py0) * doc.width + size_t(xx + px0)];
            uint32_t A = p >> 24;
            // The buffer starts out transparent, so there is nothing to store, and the division by
            // A below is avoided.
            if (!A) continue;
            float a = A / 255.f;
            float col[3];
            for (int k = 0; k < 3; ++k) {
                uint32_t C = (p >> (8 * k)) & 255;
                if (c.linear) {
                    // Divides alpha out before decoding; the minimum guards against a colour byte
                    // above its alpha. For C = 64 and A = 128, u is 0.5, decodes to 0.214, and is
                    // stored as about 0.107.
                    float u = std::min(255.f, float(C) * (255.f / float(A))) / 255.f;
                    col[k] = to_linear(u) * a;
                } else {
                    col[k] = C / 255.f;
                }
            }
            (*c.source)[size_t(yy) * c.w + xx] = {col[0], col[1], col[2], a};
        }
    // Makes the source the input of a first primitive that names none.
    c.last = c.source;
    int counted = 0;
    for (int32_t p = xml.elements[filter].first_child; p >= 0; p = xml.elements[p].next_sibling) {
        // Other children are skipped and not counted. An fe element that no branch below handles
        // passes its input on.
        std::string_view name = xml.elements[p].name;
        if (xml.elements[p].tag == Tag::Text_Run || name.size() < 2 || name.substr(0, 2) != "fe")
            continue;
        Buf in = get_input(c, trim(fattr(doc, p, "in")));
        Buf result = in;
        if (name == "feFlood") {
            float col[4];
            flood_color(doc, p, col);
            result = fill(c, premul(c, col));
        } else if (name == "feOffset") {
            if (in)
                result = offset_buf(c, in, whole(fnumber(doc, p, "dx", 0) * sx),
                                    whole(fnumber(doc, p, "dy", 0) * sy));
        } else if (name == "feGaussianBlur") {
            double v[2];
            int n = parse_number_list(trim(fattr(doc, p, "stdDeviation")), v, 2);
            // A missing or negative deviation leaves the input as the result.
            if (n > 0 && v[0] >= 0 && (n < 2 || v[1] >= 0))
                result = blur(c, in ? in : c.source, v[0] * sx, (n > 1 ? v[1] : v[0]) * sy);
        } else if (name == "feComposite" || name == "feBlend") {
            Buf in2 = get_input(c, trim(fattr(doc, p, "in2")));
            Mode mode = Mode::Over;
            float k[4] = {0, 0, 0, 0};
            if (name == "feComposite") {
                std::string_view op = trim(fattr(doc, p, "operator"));
                mode = op == "in"           ? Mode::In
                       : op == "out"        ? Mode::Out
                       : op == "atop"       ? Mode::Atop
                       : op == "xor"        ? Mode::Xor
                       : op == "arithmetic" ? Mode::Arithmetic
                                            : Mode::Over;
                const char* names[4] = {"k1", "k2", "k3", "k4"};
                for (int i = 0; i < 4; ++i) k[i] = float(fnumber(doc, p, names[i], 0));
            } else {
                std::string_view md = trim(fattr(doc, p, "mode"));
                mode = md == "multiply"  ? Mode::Multiply
                       : md == "screen"  ? Mode::Screen
                       : md == "darken"  ? Mode::Darken
                       : md == "lighten" ? Mode::Lighten
                                         : Mode::Over;
            }
            result = composite(c, in, in2, mode, k);
        } else if (name == "feMerge") {
            // While nothing is below, a layer is taken as it is: a transparent first node
            // (BackgroundImage) costs no copy of the node above it.
            Buf acc = nullptr;
            for (int32_t n = xml.elements[p].first_child; n >= 0;
                 n = xml.elements[n].next_sibling) {
                if (xml.elements[n].name != "feMergeNode") continue;
                Buf layer_in = get_input(c, trim(fattr(doc, n, "in")));
                if (!acc) {
                    acc = layer_in;
                    continue;
                }
                float k[4] = {0, 0, 0, 0};
                acc =
                    composite(c, layer_in, acc, Mode::Over, k); // the layer alone without a buffer
            }
            // Null when no node gave a picture, which later steps take as transparent.
            result = acc;
        } else if (name == "feColorMatrix") {
            result = color_matrix(c, in, p);
        } else if (name == "feMorphology") {
            if (in) {
                double rx, ry;
                pair(fattr(doc, p, "radius"), 0, &rx, &ry);
                // The radius is in whole device pixels, and the cap at 64 bounds the cost per
                // pixel. Any operator but dilate erodes.
                result = morphology(c, in, std::clamp<int64_t>(whole(rx * sx), 0, 64),
                                    std::clamp<int64_t>(whole(ry * sy), 0, 64),
                                    trim(fattr(doc, p, "operator")) == "dilate");
            }
        } else if (name == "feDropShadow") {
            Buf s = in ? in : c.source;
            double dx_s, dy_s;
            pair(fattr(doc, p, "stdDeviation"), 2, &dx_s, &dy_s);
            // The whole picture is blurred and moved, but the In step below uses only its alpha,
            // to cut the flood colour to the shadow's shape. The original then goes on top.
            Buf blurred = blur(c, s, dx_s * sx, dy_s * sy);
            Buf moved = offset_buf(c, blurred, whole(fnumber(doc, p, "dx", 2) * sx),
                                   whole(fnumber(doc, p, "dy", 2) * sy));
            float col[4];
            flood_color(doc, p, col);
            Buf colour = fill(c, premul(c, col));
            float k[4] = {0, 0, 0, 0};
            // Stands when the flood colour gets no buffer: the element without its shadow.
            result = s;
            if (colour)
                result = composite(c, s, composite(c, colour, moved, Mode::In, k), Mode::Over, k);
        }
        // Primitive subregion.
        if (result) {
            bool has[4];
            std::string_view ax = fattr(doc, p, "x", &has[0]), ay = fattr(doc, p, "y", &has[1]),
                             aw = fattr(doc, p, "width", &has[2]),
                             ah = fattr(doc, p, "height", &has[3]);
            if (!ax.empty() || !ay.empty() || !aw.empty() || !ah.empty()) {
                // Sides that are not given keep those of the filter region.
                double rx = x, ry = y, rw = w, rh = h, v;
                // A box fraction written but not a number is 0, not the box's edge; one not
                // written keeps the filter region's.
                auto frac = [&](std::string_view t, bool written, double base, double extent,
                                double* out) {
                    if (!written) return;
                    t = trim(t);
                    size_t q = 0;
                    double n;
                    if (!parse_number(t, &q, &n)) {
                        *out = 0;
                        return;
                    }
                    // With base 20 and extent 200, "50%" gives 120. Widths and heights pass a base
                    // of 0, as they are sizes and not positions.
                    if (q < t.size() && t[q] == '%') n /= 100;
                    *out = base + extent * n;
                };
                if (bbox_prims) {
                    frac(ax, has[0], mn[0], bw, &rx);
                    frac(ay, has[1], mn[1], bh, &ry);
                    frac(aw, has[2], 0, bw, &rw);
                    frac(ah, has[3], 0, bh, &rh);
                } else {
                    // Parsed into v first, so that a failed parse cannot disturb the default.
                    if (parse_length(doc, ax, &v, doc.vw, st.font_size)) rx = v;
                    if (parse_length(doc, ay, &v, doc.vh, st.font_size)) ry = v;
                    if (parse_length(doc, aw, &v, doc.vw, st.font_size)) rw = v;
                    if (parse_length(doc, ah, &v, doc.vh, st.font_size)) rh = v;
                }
                // Starts transparent, and only the subregion is copied in. Without budget the
                // result stays uncut.
                Buf sub = new_buf(c);
                if (sub && (!(rw > 0) || !(rh > 0))) {
                    result = sub;
                } else if (sub) {
                    double qx[4], qy[4];
                    apply(m, rx, ry, &qx[0], &qy[0]);
                    apply(m, rx + rw, ry, &qx[1], &qy[1]);
                    apply(m, rx, ry + rh, &qx[2], &qy[2]);
                    apply(m, rx + rw, ry + rh, &qx[3], &qy[3]);
                    // Rounded to the nearest pixel, unlike the region's outward rounding.
                    // Subtracting px0 or py0 makes it relative to the window: 25.4 with px0 = 10
                    // gives 15.
                    auto rnd = [](double t) { return int64_t(std::round(bounded(t, 1e9))); };
                    int64_t cx0 =
                        std::clamp<int64_t>(rnd(*std::min_element(qx, qx + 4)) - px0, 0, c.w);
                    int64_t cx1 =
                        std::clamp<int64_t>(rnd(*std::max_element(qx, qx + 4)) - px0, 0, c.w);
                    int64_t cy0 =
                        std::clamp<int64_t>(rnd(*std::min_element(qy, qy + 4)) - py0, 0, c.h);
                    int64_t cy1 =
                        std::clamp<int64_t>(rnd(*std::max_element(qy, qy + 4)) - py0, 0, c.h);
                    for (int64_t yy = cy0; yy < cy1; ++yy)
                        for (int64_t xx = cx0; xx < cx1; ++xx)
                            (*sub)[size_t(yy * c.w + xx)] = (*result)[size_t(yy * c.w + xx)];
                    result = sub;
                }
            }
        }
        std::string_view res_name = trim(fattr(doc, p, "result"));
        // Stored after the cut, so users of the name see the subregion only. A repeated name
        // replaces the earlier entry; a null result is not stored.
        if (!res_name.empty() && result) c.results[std::string(res_name)] = result;
        c.last = result;
        // Tested after the primitive is done, so its output still counts; a chain stopped here
        // shows what it had reached.
        if (++counted >= k_max_primitives || doc.work > k_max_work) break;
    }
    for (int32_t yy = 0; yy < c.h; ++yy)
        for (int32_t xx = 0; xx < c.w; ++xx) {
            uint32_t& out = layer[size_t(yy + py0) * doc.width + size_t(xx + px0)];
            // A filter without primitives, or one ending in a transparent null, erases the element
            // within the region.
            if (!counted || !c.last) {
                out = 0;
                continue;
            }
            Px p = (*c.last)[size_t(yy) * c.w + xx];
            float a = unit(p.a);
            // Also keeps the division by a below from dividing by zero.
            if (!(a > 0)) {
                out = 0;
                continue;
            }
            float col[3] = {unit(p.r), unit(p.g), unit(p.b)};
            for (float& v : col) {
                if (c.linear) {
                    // The reverse of the lift: divide alpha out, encode, multiply it back. The
                    // 0.107 at alpha 128 from above returns to 0.5 and then to byte 64.
                    float u = std::min(1.f, v / a);
                    float s = u <= 0.0031308f ? 12.92f * u
                                              : float(1.055 * std::pow(double(u), 1 / 2.4) - 0.055);
                    v = s * a;
                }
                // Keeps the premultiplied rule for the layer, that no colour exceeds its alpha.
                v = std::min(v, a);
            }
            // Values lie in [0, 1] by now, so adding 0.5 rounds to the nearest byte without
            // spilling into the next channel.
            out = uint32_t(col[0] * 255 + 0.5f) | uint32_t(col[1] * 255 + 0.5f) << 8 |
                  uint32_t(col[2] * 255 + 0.5f) << 16 | uint32_t(a * 255 + 0.5f) << 24;
        }
    rect = {px0, py0, px1, py1};
}

} // namespace svg
