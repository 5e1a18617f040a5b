// Preparing a document page for the CPU renderer: the display list is built command by
// command (points, flattened paths, clip chains, vertices, gradients from their colour stops,
// images, nested groups), each command checked against what it indexes and given its page
// box, then handed over as a Page_GPU; and the page's end once no frame draws it. A page
// preparation borrows the renderer (its `holders`) until it is finished or freed.
// Entry points: page_prep_new, page_points, page_path, page_quad, page_glyph, page_image_quad,
// page_mesh, page_clip, page_gradient, page_image, page_cmd, page_group_begin, page_group_end,
// page_prep_finish, page_prep_free, page_gpu_destroy, page_retire, renderer_hold,
// renderer_let_go, teardown_wait. Covered by render/soft/test/page_draw_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "render/soft/page.h"

namespace render {

// Groups nest at most this deep: drawing recurses once a level.
inline constexpr int64_t page_group_depth_max = 64;

// A page being prepared (the page's unfinished display list and CPU data).
struct Page_Prep {
    Renderer* renderer = nullptr;
    Geometry geometry;
    Soft_Page* soft = nullptr;
    base::Array<Texture*> images; // owned until the page takes them
    base::Array<uint8_t> image_theme, image_smooth;
    base::Array<int64_t> open_groups; // their Group_Begin commands
    bool holding = false;             // counts in the renderer's holders
    bool failed = false;              // memory ran out: finishing gives no page
};

// A colour stop of a gradient: straight RGBA.
struct Gradient_Stop {
    float offset;
    float rgba[4];
};
// A gradient as a document gives it: axial from p0 (geometry 0, 1) to p1 (2, 3), or radial
// from the circle c0 (0, 1) of radius r0 (2) to c1 (3, 4) of radius r1 (5), in a gradient
// space that `matrix` maps to page units; stops by increasing offset.
struct Gradient_Desc {
    bool radial = false;
    float geometry[6] = {0, 0, 0, 0, 0, 0};
    double matrix[6] = {1, 0, 0, 1, 0, 0};
    bool extend_start = true, extend_end = true;
    const Gradient_Stop* stops = nullptr;
    int64_t stop_count = 0;
};

// Borrowing: true while the renderer is not being torn down (then let go when done).
bool renderer_hold(Renderer& r);
void renderer_let_go(Renderer& r);
// Closes the renderer to new borrowers and waits up to `limit_ns` for the others to let go;
// false (with a line on standard error) when some still hold it.
inline constexpr int64_t teardown_wait_ns = 10'000'000'000;
bool teardown_wait(Renderer& r, int64_t limit_ns = teardown_wait_ns);

// A page whose paper is the rectangle x0, y0, x1, y1 (page units); `identity` names the
// document page it shows (0: this preparation's own). Null when the renderer is closing or
// memory runs out.
Page_Prep* page_prep_new(Renderer& r, const double paper[4], uint64_t identity = 0);
// Each gives the index of what it added (points, paths, vertices: the first); on failure the
// preparation is marked failed and the index is of nothing.
uint32_t page_points(Page_Prep* p, const Vec2* points, int64_t count);
uint32_t page_path(Page_Prep* p, const Vec2* points, int64_t count);
// Six points of the quadrilateral c0, c1, c2, c3 (in order around it).
uint32_t page_quad(Page_Prep* p, const Vec2 corners[4]);
// A glyph rectangle: corners in page units, its atlas coordinates at the same corners, a
// straight colour. Six vertices.
uint32_t page_glyph(Page_Prep* p, const Vec2 corners[4], const Vec2 uvs[4], UI_Rgba8 colour);
uint32_t page_image_quad(Page_Prep* p, const Vec2 corners[4], const Vec2 uvs[4]);
uint32_t page_mesh(Page_Prep* p, const UI_Vertex* vertices, int64_t count);
// A clip node under `parent` (-1: a new chain) with paths first .. first + count - 1 and, when
// `rect` is set, a rectangle of its own; -1 on failure.
int32_t page_clip(Page_Prep* p, int32_t parent, uint32_t first, uint32_t count, bool even_odd,
                  const double* rect);
// The gradient sampled into its 256-entry ramp; -1 on failure.
int32_t page_gradient(Page_Prep* p, const Gradient_Desc& d);
// A page image, owned by the page from here on; `themed` follows the page theme, `smooth` is
// never drawn with crisp texel edges. -1 on failure (the texture is then destroyed).
int32_t page_image(Page_Prep* p, Texture* texture, bool themed, bool smooth);
// Appends a drawing command (not a group's begin or end) after checking every index it holds;
// false when one lies outside what it indexes (the command is not added).
bool page_cmd(Page_Prep* p, const Cmd& cmd);
// A group with cmd's blend, opacity, knockout, clip and no_theme; its members follow up to
// page_group_end. False past page_group_depth_max or with a bad clip.
bool page_group_begin(Page_Prep* p, const Cmd& cmd);
bool page_group_end(Page_Prep* p);
// The prepared page (open groups are closed); null when the preparation failed. Frees p.
Page_GPU* page_prep_finish(Page_Prep* p);
void page_prep_free(Page_Prep* p);

void geometry_destroy(Geometry& g);
void soft_page_free(Soft_Page* s);
// Frees the page with its images, once no frame draws it.
void page_gpu_destroy(Renderer& r, Page_GPU* page);
// Frees the page after every frame submitted before this call has been drawn.
void page_retire(Renderer& r, Page_GPU* page);

} // namespace render
