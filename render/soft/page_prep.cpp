// Page preparation: the display list grows in the preparation's arrays, every command is
// checked against the arrays it indexes when it is added (drawing then trusts the list) and
// its page box is found from what it covers; a group's box is its members' union. The page's
// end frees the list, its CPU data and its images.
#include "render/soft/page_prep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <thread>

#include "base/clock.h"
#include "render/soft/renderer.h"
#include "render/soft/soft_internal.h"

namespace render {

namespace {

// Pages are told apart in the tile cache by this, never reused within the process.
std::atomic<uint64_t> g_page_ids{0};

constexpr double far_side = 1e30; // the rectangle of a chain that has none

// An empty box is inverted (lows at +infinity, highs at -infinity), so the first point sets all
// four sides and adding an empty box changes nothing. std::min and std::max keep their first
// argument when the second is NaN, so a NaN coordinate leaves the box as it was.
struct Box {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    void add(Vec2 p) {
        x0 = std::min(x0, (double)p.x), y0 = std::min(y0, (double)p.y);
        x1 = std::max(x1, (double)p.x), y1 = std::max(y1, (double)p.y);
    }
    void add(const Box& b) {
        x0 = std::min(x0, b.x0), y0 = std::min(y0, b.y0);
        x1 = std::max(x1, b.x1), y1 = std::max(y1, b.y1);
    }
};

// The index returned is where the first new item lands. Indices are kept in 32 bits, so a length
// past UINT32_MAX fails just as running out of memory does. A failure returns 0, which is also a
// valid index: only p->failed tells the two apart.
template <class T>
uint32_t append(Page_Prep* p, base::Array<T>& a, const T* items, int64_t count) {
    const int64_t at = a.len;
    if (count < 0 || at + count > UINT32_MAX || !base::array_append(a, items, count)) {
        p->failed = true;
        return 0;
    }
    return (uint32_t)at;
}

// An empty range may start at len itself: with len 6, first 6 and count 0 passes, first 6 and
// count 1 does not.
bool in(int64_t first, int64_t count, int64_t len) {
    return first >= 0 && count >= 0 && first + count <= len;
}

// Boxes run parallel to the commands, four doubles each, so command i has its box at 4 * i. Every
// command pushed needs one box pushed after it; if that fails the lists are out of step, and the
// failed mark keeps such a page from being finished.
bool push_box(Page_Prep* p, const Box& b) {
    const double v[4] = {b.x0, b.y0, b.x1, b.y1};
    if (!base::array_append(p->soft->boxes, v, 4)) {
        p->failed = true;
        return false;
    }
    return true;
}

bool clip_ok(const Page_Prep* p, int32_t clip) {
    return clip >= -1 && clip < p->geometry.clips.len;
}

// The box of a command from what it covers; false when an index lies outside its array.
bool cmd_box(const Page_Prep* p, const Cmd& c, Box& b) {
    // The lambdas widen b as they check, so on false it may hold part of a box and must not be
    // used. Strokes are boxed by their points alone, without the line's width, and the clip is not
    // applied to any box.
    const Geometry& g = p->geometry;
    auto points = [&](int64_t first, int64_t count) {
        if (!in(first, count, g.points.len)) return false;
        for (int64_t i = first; i < first + count; ++i) b.add(g.points[i]);
        return true;
    };
    auto paths = [&](int64_t first, int64_t count) {
        if (!in(first, count, g.paths.len)) return false;
        for (int64_t k = first; k < first + count; ++k)
            if (!points(g.paths[k].first, g.paths[k].count)) return false;
        return true;
    };
    auto meshes = [&](int64_t first, int64_t count) {
        if (!in(first, count, g.mesh_vertices.len)) return false;
        for (int64_t i = first; i < first + count; ++i) b.add(g.mesh_vertices[i].pos);
        return true;
    };
    switch (c.kind) {
    case Cmd_Kind::Fill:
    case Cmd_Kind::Gradient_Fill: return paths(c.first, c.count);
    case Cmd_Kind::Mesh_Fill:
        return paths(c.first, c.count) && in(c.mesh_first, c.mesh_count, g.mesh_vertices.len);
    case Cmd_Kind::Stroke:
    case Cmd_Kind::Gradient_Stroke: return points(c.first, c.count);
    case Cmd_Kind::Mesh_Stroke:
        return points(c.first, c.count) && in(c.mesh_first, c.mesh_count, g.mesh_vertices.len);
    case Cmd_Kind::Rect_Fill:
    case Cmd_Kind::Gradient: return points(c.corners, 6);
    case Cmd_Kind::Mesh: return meshes(c.first, c.count);
    case Cmd_Kind::Glyphs:
        // A glyph run must start on a multiple of six, because page_prep_finish numbers the glyph
        // boxes by vertex / 6: vertices 12 to 17 are glyph 2, with its box from glyph_boxes[8].
        if (c.index < 0 || c.first % 6 != 0 || !in(c.first, c.count, g.glyph_vertices.len))
            return false;
        for (int64_t i = c.first; i < c.first + c.count; ++i) b.add(g.glyph_vertices[i].pos);
        return true;
    case Cmd_Kind::Image:
        if (c.index < 0 || !in(c.first, 6, g.image_vertices.len)) return false;
        for (int64_t i = c.first; i < c.first + 6; ++i) b.add(g.image_vertices[i].pos);
        return true;
    // Group markers come in through page_group_begin and page_group_end, which keep them paired;
    // given to page_cmd they are refused here.
    case Cmd_Kind::Group_Begin:
    case Cmd_Kind::Group_End: return false;
    }
    return false;
}

// The ramp's colour at s from stops by offset (straight colour, interpolated).
void ramp_fill(Soft_Gradient& sg, const Gradient_Stop* stops, int64_t n) {
    for (int k = 0; k < 256; ++k) {
        const float s = (float)k / 255.0f;
        float c[4] = {0, 0, 0, 0};
        if (n > 0) {
            // j counts the stops at or before s, so s lies between stops j - 1 and j; outside the
            // stops the nearest end colour holds. Stops that share an offset make a hard edge:
            // with offsets 0, 0.5, 0.5, 1, entry 127 (s about 0.498) blends stops 0 and 1, entry
            // 128 (about 0.502) stops 2 and 3.
            int64_t j = 0;
            while (j < n && stops[j].offset <= s) ++j;
            if (j == 0 || j == n) {
                std::copy(stops[j == 0 ? 0 : n - 1].rgba, stops[j == 0 ? 0 : n - 1].rgba + 4, c);
            } else {
                const Gradient_Stop &a = stops[j - 1], &b = stops[j];
                const float span = b.offset - a.offset;
                const float f = span > 0 ? (s - a.offset) / span : 1;
                for (int e = 0; e < 4; ++e) c[e] = a.rgba[e] + (b.rgba[e] - a.rgba[e]) * f;
            }
        }
        for (int e = 0; e < 4; ++e) sg.ramp[k][e] = (uint8_t)pack_channel(c[e]);
    }
}

} // namespace

// The holder counts itself first and reads closing second, while teardown_wait sets closing first
// and reads the count second, so of two racing threads at least one sees the other. With the check
// first, a teardown could find no holders just before a new one is counted.
bool renderer_hold(Renderer& r) {
    r.holders.fetch_add(1);
    if (r.closing.load()) {
        r.holders.fetch_sub(1);
        return false;
    }
    return true;
}

void renderer_let_go(Renderer& r) { r.holders.fetch_sub(1); }

// The count is polled, so the wait may overrun the limit by about one sleep. closing stays set
// even when the wait times out.
bool teardown_wait(Renderer& r, int64_t limit_ns) {
    r.closing.exchange(1);
    const int64_t start = base::monotonic_ns();
    while (r.holders.load() > 0) {
        if (base::monotonic_ns() - start > limit_ns) {
            std::fprintf(stderr, "render: torn down while %lld thread(s) still held it\n",
                         (long long)r.holders.load());
            return false;
        }
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

Page_Prep* page_prep_new(Renderer& r, const double paper[4], uint64_t identity) {
    // The hold comes before any allocation. Until p->holding is set a failure has to give it back
    // by hand; from then on page_prep_free does.
    if (!renderer_hold(r)) return nullptr;
    auto* p = new (std::nothrow) Page_Prep;
    Soft_Page* s = p ? new (std::nothrow) Soft_Page : nullptr;
    if (!s) {
        delete p;
        renderer_let_go(r);
        return nullptr;
    }
    p->renderer = &r;
    p->holding = true;
    p->soft = s;
    s->id = ++g_page_ids;
    s->identity = identity ? identity : s->id;
    const Vec2 corners[4] = {{(float)paper[0], (float)paper[1]},
                             {(float)paper[2], (float)paper[1]},
                             {(float)paper[2], (float)paper[3]},
                             {(float)paper[0], (float)paper[3]}};
    p->geometry.paper = page_quad(p, corners);
    if (p->failed) {
        page_prep_free(p);
        return nullptr;
    }
    return p;
}

uint32_t page_points(Page_Prep* p, const Vec2* points, int64_t count) {
    return append(p, p->geometry.points, points, count);
}

// The points go in first, so that the path can record where they start. An earlier failure also
// ends here, since p->failed is never cleared, and no path is added.
uint32_t page_path(Page_Prep* p, const Vec2* points, int64_t count) {
    const uint32_t first = page_points(p, points, count);
    if (p->failed) return 0;
    const Path path{first, (uint32_t)count};
    return append(p, p->geometry.paths, &path, 1);
}

uint32_t page_quad(Page_Prep* p, const Vec2 c[4]) {
    const Vec2 six[6] = {c[0], c[1], c[2], c[0], c[2], c[3]};
    return page_points(p, six, 6);
}

uint32_t page_glyph(Page_Prep* p, const Vec2 c[4], const Vec2 uv[4], UI_Rgba8 colour) {
    const int order[6] = {0, 1, 2, 0, 2, 3};
    UI_Glyph_Vertex v[6];
    for (int i = 0; i < 6; ++i) v[i] = UI_Glyph_Vertex{c[order[i]], uv[order[i]], colour};
    return append(p, p->geometry.glyph_vertices, v, 6);
}

uint32_t page_image_quad(Page_Prep* p, const Vec2 c[4], const Vec2 uv[4]) {
    const int order[6] = {0, 1, 2, 0, 2, 3};
    UI_Image_Vertex v[6];
    for (int i = 0; i < 6; ++i) v[i] = UI_Image_Vertex{c[order[i]], uv[order[i]]};
    return append(p, p->geometry.image_vertices, v, 6);
}

uint32_t page_mesh(Page_Prep* p, const UI_Vertex* vertices, int64_t count) {
    return append(p, p->geometry.mesh_vertices, vertices, count);
}

// A node's rect is the intersection of the rectangles along its chain and its leaf the nearest
// node with paths, itself included, so neither needs a walk up the parents. The parent must
// already exist, so chains point backwards and cannot loop. A bad argument gives -1 without
// marking the preparation failed.
int32_t page_clip(Page_Prep* p, int32_t parent, uint32_t first, uint32_t count, bool even_odd,
                  const double* rect) {
    Geometry& g = p->geometry;
    if (parent < -1 || parent >= g.clips.len || !in(first, count, g.paths.len) ||
        g.clips.len >= INT32_MAX)
        return -1;
    Clip c;
    c.first = first;
    c.count = count;
    c.even_odd = even_odd;
    c.rect_only = count == 0;
    c.parent = parent;
    const int32_t self = (int32_t)g.clips.len;
    double r[4] = {-far_side, -far_side, far_side, far_side};
    if (parent >= 0) {
        std::copy(g.clips[parent].rect, g.clips[parent].rect + 4, r);
        c.leaf = g.clips[parent].leaf;
    }
    if (rect) {
        // A parent's 0, 0, 100, 100 cut by 50, -10, 200, 80 gives 50, 0, 100, 80. Rectangles that
        // do not meet leave a low side above its high side, and are stored that way.
        r[0] = std::max(r[0], rect[0]), r[1] = std::max(r[1], rect[1]);
        r[2] = std::min(r[2], rect[2]), r[3] = std::min(r[3], rect[3]);
    }
    std::copy(r, r + 4, c.rect);
    if (count > 0) c.leaf = self;
    if (!base::array_push(g.clips, c)) {
        p->failed = true;
        return -1;
    }
    return self;
}

int32_t page_gradient(Page_Prep* p, const Gradient_Desc& d) {
    Soft_Gradient sg;
    sg.radial = d.radial;
    sg.extend_start = d.extend_start;
    sg.extend_end = d.extend_end;
    std::copy(d.geometry, d.geometry + 6, sg.geometry);
    // Page to gradient space: the inverse of the gradient's matrix.
    const double* m = d.matrix;
    const double det = m[0] * m[3] - m[1] * m[2];
    // Written with ! so that a NaN determinant is refused too. Neither a flat matrix nor an empty
    // stop list marks the preparation failed, so the caller can go on without the gradient.
    if (!(std::fabs(det) >= 1e-12) || d.stop_count < 1) return -1;
    const double ia = m[3] / det, ib = -m[1] / det, ic = -m[2] / det, id = m[0] / det;
    // A page point x, y maps to mx * x + my * y + mt. For the matrix 2, 0, 0, 4, 10, 20 the
    // determinant is 8, mx is (0.5, 0), my (0, 0.25) and mt (-5, -5), so 10, 20 lands on 0, 0.
    sg.mx = Vec2{(float)ia, (float)ib};
    sg.my = Vec2{(float)ic, (float)id};
    sg.mt = Vec2{(float)(-(ia * m[4] + ic * m[5])), (float)(-(ib * m[4] + id * m[5]))};
    ramp_fill(sg, d.stops, d.stop_count);
    sg.ready = true;
    base::Array<Soft_Gradient>& all = p->soft->gradients;
    if (all.len >= INT32_MAX || !base::array_push(all, sg)) {
        p->failed = true;
        return -1;
    }
    return (int32_t)(all.len - 1);
}

int32_t page_image(Page_Prep* p, Texture* texture, bool themed, bool smooth) {
    const uint8_t t = themed, s = smooth;
    if (p->images.len >= INT32_MAX || !base::array_push(p->images, texture) ||
        !base::array_push(p->image_theme, t) || !base::array_push(p->image_smooth, s)) {
        if (p->images.len > p->image_theme.len) --p->images.len;
        if (p->image_theme.len > p->image_smooth.len) --p->image_theme.len;
        texture_destroy(*p->renderer, texture);
        p->failed = true;
        return -1;
    }
    return (int32_t)(p->images.len - 1);
}

// The checks and the box come before the push, so a refused command leaves no trace and the
// preparation stays usable; only running out of memory marks it failed.
bool page_cmd(Page_Prep* p, const Cmd& cmd) {
    Box b;
    if (p->failed || !clip_ok(p, cmd.clip) || !cmd_box(p, cmd, b)) return false;
    if (!base::array_push(p->geometry.cmds, cmd)) {
        p->failed = true;
        return false;
    }
    if (!push_box(p, b)) return false;
    return true;
}

bool page_group_begin(Page_Prep* p, const Cmd& cmd) {
    if (p->failed || !clip_ok(p, cmd.clip) || p->open_groups.len >= page_group_depth_max)
        return false;
    Cmd c = cmd;
    c.kind = Cmd_Kind::Group_Begin;
    // The second push runs only once the first has succeeded, so len - 1 is the Group_Begin just
    // added. Its `first` is filled in by page_group_end.
    if (!base::array_push(p->geometry.cmds, c) ||
        !base::array_push(p->open_groups, p->geometry.cmds.len - 1)) {
        p->failed = true;
        return false;
    }
    return push_box(p, Box{}); // the members' union, at the end
}

bool page_group_end(Page_Prep* p) {
    if (p->failed || p->open_groups.empty()) return false;
    const int64_t begin = p->open_groups[--p->open_groups.len];
    Geometry& g = p->geometry;
    Cmd end;
    end.kind = Cmd_Kind::Group_End;
    if (!base::array_push(g.cmds, end) || !push_box(p, Box{})) {
        p->failed = true;
        return false;
    }
    // With a begin at 3 and members 4 and 5 the end is command 6: `first` becomes 6 and the union
    // runs over boxes 4 and 5. Inner groups have ended by now, so their begins carry finished
    // boxes, while the end markers' empty boxes are passed over.
    g.cmds[begin].first = (uint32_t)(g.cmds.len - 1);
    // Taken only after push_box, which may move the array as it grows.
    double* boxes = p->soft->boxes.data;
    Box u;
    for (int64_t i = begin + 1; i < g.cmds.len - 1; ++i) {
        const double* e = boxes + 4 * i;
        if (e[0] <= e[2] && e[1] <= e[3]) u.add(Box{e[0], e[1], e[2], e[3]});
    }
    double* own = boxes + 4 * begin;
    own[0] = u.x0, own[1] = u.y0, own[2] = u.x1, own[3] = u.y1;
    return true;
}

// The closing loop ends because page_group_end either takes a group off or marks the failure. All
// that can fail comes before the page takes anything over, so page_prep_free alone can undo it.
Page_GPU* page_prep_finish(Page_Prep* p) {
    while (!p->failed && !p->open_groups.empty()) page_group_end(p);
    Soft_Page* s = p->soft;
    // Each glyph's box, for the cull before its corners are mapped.
    const Geometry& g = p->geometry;
    if (!p->failed && !base::array_resize(s->glyph_boxes, g.glyph_vertices.len / 6 * 4))
        p->failed = true;
    auto* page = p->failed ? nullptr : new (std::nothrow) Page_GPU;
    if (!page) {
        page_prep_free(p);
        return nullptr;
    }
    for (int64_t k = 0; k < g.glyph_vertices.len / 6; ++k) {
        Box b;
        for (int i = 0; i < 6; ++i) b.add(g.glyph_vertices[6 * k + i].pos);
        float* e = s->glyph_boxes.data + 4 * k;
        e[0] = (float)b.x0, e[1] = (float)b.y0, e[2] = (float)b.x1, e[3] = (float)b.y1;
    }
    page->geometry = p->geometry;
    page->soft = s;
    page->images = p->images;
    page->image_theme = p->image_theme;
    page->image_smooth = p->image_smooth;
    // The page now owns these arrays. The preparation's copies are emptied, or page_prep_free
    // below would free them under the page; it still has open_groups to free and the renderer to
    // let go.
    p->geometry = Geometry{};
    p->soft = nullptr;
    p->images = {};
    p->image_theme = {};
    p->image_smooth = {};
    page_prep_free(p);
    return page;
}

// Copes with a preparation at any stage, also one emptied by page_prep_finish. The renderer is let
// go only after the textures are destroyed, since a teardown may go on as soon as the count
// reaches 0.
void page_prep_free(Page_Prep* p) {
    if (!p) return;
    geometry_destroy(p->geometry);
    for (Texture* t : p->images) texture_destroy(*p->renderer, t);
    base::array_free(p->images);
    base::array_free(p->image_theme);
    base::array_free(p->image_smooth);
    base::array_free(p->open_groups);
    soft_page_free(p->soft);
    if (p->holding) renderer_let_go(*p->renderer);
    delete p;
}

void geometry_destroy(Geometry& g) {
    base::array_free(g.points);
    base::array_free(g.glyph_vertices);
    base::array_free(g.image_vertices);
    base::array_free(g.mesh_vertices);
    base::array_free(g.cmds);
    base::array_free(g.clips);
    base::array_free(g.paths);
}

void soft_page_free(Soft_Page* s) {
    if (!s) return;
    base::array_free(s->boxes);
    base::array_free(s->glyph_boxes);
    base::array_free(s->gradients);
    delete s;
}

void page_gpu_destroy(Renderer& r, Page_GPU* page) {
    if (!page) return;
    page_prep_free(page->prep);
    for (Texture* t : page->images) texture_destroy(r, t);
    base::array_free(page->images);
    base::array_free(page->image_theme);
    base::array_free(page->image_smooth);
    // Its tiles in the page tile cache are left to age out.
    soft_page_free(page->soft);
    geometry_destroy(page->geometry);
    delete page;
}

// When soft_job_retire_page returns true the page is no longer this function's to free; on false
// it is destroyed here at once.
void page_retire(Renderer& r, Page_GPU* page) {
    if (page && !soft_job_retire_page(r, page)) page_gpu_destroy(r, page);
}

} // namespace render
