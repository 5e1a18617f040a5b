// Document pages on the CPU: the display list a prepared page holds (commands, clip chains,
// flattened paths, vertices, gradients) and its drawing into one pixel target: the paper, then
// the command walk with its per-command pixel rectangle, clip masks, blend modes and the page
// colour theme, path and stroke fills through the coverage accumulator, rectangles, axial and
// two-circle radial gradients from a 256-entry ramp, Gouraud meshes, glyph runs, images and
// nested groups drawn into layers with their blend, opacity, knockout and clip.
// Entry points: soft_page_draw, soft_group, acc_fill, group_clip_mask, fill_begin, rect_fill,
// gradient_paint, soft_mesh. Covered by render/soft/test/page_draw_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "render/soft/soft.h"
#include "render/soft/soft_pixels.h"

namespace render {

enum class Cmd_Kind : uint8_t {
    Fill = 0,
    Rect_Fill = 1,
    Stroke = 2,
    Gradient_Fill = 3,
    Mesh_Fill = 4,
    Gradient_Stroke = 5,
    Mesh_Stroke = 6,
    Gradient = 7,
    Mesh = 8,
    Glyphs = 9,
    Image = 10,
    Group_Begin = 11,
    Group_End = 12
};

// One display-list command. What first and count index depends on the kind: paths (Fill,
// Gradient_Fill, Mesh_Fill), points three per triangle (Stroke, Gradient_Stroke, Mesh_Stroke),
// mesh vertices (Mesh), glyph vertices (Glyphs), image vertices (Image, six); a Group_Begin's
// first is its Group_End.
struct Cmd {
    Cmd_Kind kind = Cmd_Kind::Fill;
    uint8_t blend = 0; // GPU_Blend
    bool even_odd = false;
    bool tinted = false; // images: the image's alpha masks `colour`
    int32_t clip = -1;   // in clips, -1 for none
    uint32_t first = 0, count = 0;
    uint32_t corners = 0; // Rect_Fill, Gradient: six points from here, corners 0, 1, 2 and 5
    float colour[4] = {0, 0, 0, 0};          // premultiplied; its alpha is the opacity of paints
    int32_t index = 0;                       // the glyph atlas (Glyphs) or the page image (Image)
    int32_t gradient = -1;                   // in the page's gradients
    float opacity = 1;                       // Group_Begin
    uint32_t mesh_first = 0, mesh_count = 0; // Mesh_Fill, Mesh_Stroke
    double rect[4] = {0, 0, 0, 0};           // a clip rectangle of its own, page units
    bool has_rect = false;
    bool knockout = false; // groups: every command inside replaces
    bool no_theme = false; // the page theme leaves it (and a group's contents) alone
};

// One node of a clip chain: its paths (none when rect_only), the rectangle of the whole chain
// up to it, and the nearest node of the chain that has a path (-1: rectangles only).
struct Clip {
    uint32_t first = 0, count = 0;
    bool even_odd = false;
    bool rect_only = false;
    double rect[4] = {0, 0, 0, 0};
    int32_t leaf = -1;
    int32_t parent = -1;
};

// A closed, already flattened polygon of points[first .. first + count).
struct Path {
    uint32_t first, count;
};

// The display list in page coordinates (the page's own unit, y down). Vertices share the draw
// list's layouts: glyphs and images six to a rectangle (corners 0, 1, 2 and 5), meshes three to
// a triangle with a straight RGBA8 colour each.
struct Geometry {
    base::Array<Vec2> points;
    base::Array<UI_Glyph_Vertex> glyph_vertices;
    base::Array<UI_Image_Vertex> image_vertices;
    base::Array<UI_Vertex> mesh_vertices;
    base::Array<Cmd> cmds;
    base::Array<Clip> clips;
    uint32_t paper = 0; // six points covering the page
    base::Array<Path> paths;
};

struct Soft_Gradient {
    bool ready = false;
    bool radial = false;
    Vec2 mx{1, 0}, my{0, 1}, mt{0, 0}; // page to gradient space: g = x mx + y my + mt
    bool extend_start = false, extend_end = false;
    // Axial: p0 (0, 1), p1 (2, 3). Radial: c0 (0, 1), r0 (2), c1 (3, 4), r1 (5).
    float geometry[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t ramp[256][4] = {}; // R, G, B, A (straight) at s = k / 255
};

// What drawing needs of a page beside its display list, made once when it is prepared.
struct Soft_Page {
    uint64_t id = 0;                // keys the page's tiles in the page tile cache
    uint64_t identity = 0;          // the document page it shows, across preparations
    base::Array<double> boxes;      // four per command: x0, y0, x1, y1 in page units
    base::Array<float> glyph_boxes; // four per glyph (glyph vertex index / 6)
    base::Array<Soft_Gradient> gradients;
};

struct Page_Prep;

// The renderer's record of one prepared page (what the CPU renderer reads of it).
struct Page_GPU {
    Geometry geometry;
    base::Array<uint8_t> image_theme;  // per image: it follows the page theme like vector art
    base::Array<uint8_t> image_smooth; // per image: never drawn with crisp texel edges
    base::Array<Texture*> images;      // per image; null (or no CPU texture) while missing
    Page_Prep* prep = nullptr;
    bool soft_off = false; // the CPU renderer draws nothing of this page
    Soft_Page* soft = nullptr;
};

// How one caller wants the page drawn.
struct Page_View {
    double transform[6] = {1, 0, 0, 1, 0, 0}; // X = a x + c y + e, Y = b x + d y + f
    float size[2] = {0, 0};                   // the page's size in device pixels
    float visible_min[2] = {0, 0}, visible_max[2] = {0, 0};
    Page_Theme theme{};
    bool photo = false;
    bool crisp = false;
    bool no_paper = false;
    bool text_estimate = false; // glyphs take the edge ramp of the screen-space estimate
    bool coarse = false;        // glyph positions snap to 2 steps a pixel instead of 8
};

// The drawing context of one page draw, and of each open group layer.
struct Page_Draw {
    Renderer* renderer;
    const Page_GPU* page;
    double transform[6];
    double inverse[6];
    Page_Theme theme; // paper and ink in 8-bit steps
    Page_View view;
    Pixel_Target target;
    Pixel_Rect clip; // what drawing may touch
    Soft_Scratch* scratch;
    bool knockout;
    const Atlas_Entry* atlases;
    int64_t atlas_count;
};

// Draws one page into one target; nothing for a page without CPU data. Raster threads draw
// tiles of one page at the same time: the page is only read.
void soft_page_draw(Renderer& r, const Page_GPU* page, const Page_View& view,
                    const Pixel_Target& target, const Atlas_Entry* atlases, int64_t atlas_count);
// Commands from .. to - 1 of ctx's page into ctx's target.
void soft_group(Page_Draw& ctx, int64_t from, int64_t to);
// The accumulator's coverage over rect in a solid premultiplied colour, under the scratch clip
// mask when clip_leaf >= 0.
void acc_fill(Page_Draw& ctx, Pixel_Rect rect, bool even_odd, uint8_t blend, int32_t clip_leaf,
              Color4 colour);
// The scratch clip mask becomes the mask of the chain from `clip` up (unless it already is).
bool group_clip_mask(Page_Draw& ctx, int32_t clip); // false: no memory for the mask
// The accumulator begun on rect with paths first .. first + count - 1.
void fill_begin(Page_Draw& ctx, uint32_t first, uint32_t count, Pixel_Rect rect);
// A transformed rectangle (corners in page units, in order around it).
void rect_fill(Page_Draw& ctx, const Vec2 corners[4], Pixel_Rect rect, uint8_t blend, int32_t clip,
               bool snap, Color4 colour);
// The gradient over the accumulator's coverage in rect (the caller added the shape).
void gradient_paint(Page_Draw& ctx, Pixel_Rect rect, int32_t gradient, bool even_odd, uint8_t blend,
                    int32_t clip_leaf, float opacity);
// count mesh vertices as triangles within rect, weighted by cover (rect's width a row) if set.
void soft_mesh(Page_Draw& ctx, const UI_Vertex* vertices, int64_t count, Pixel_Rect rect,
               const float* cover, float opacity, uint8_t blend, int32_t clip_leaf);

// The pixels command i of the page may touch under the page-to-device mapping m: its box mapped,
// cut by `clip` and by its clip chain's rectangle and its own; empty when it touches none (it
// is then passed over, a group with all its members). *leaf: the nearest node of its clip
// chain with a path, -1 for none. The same rule serves every back end.
Pixel_Rect page_cmd_rect(const Page_GPU& page, const double m[6], Pixel_Rect clip, int64_t i,
                         int32_t* leaf);
// The blend a command is drawn with: Replace inside a knockout group; under the inverted theme
// the modes that pick light or dark trade places (an image keeping its own colours keeps its
// Screen and Lighten).
uint8_t page_blend(const Page_GPU& page, const Cmd& cmd, Theme_Mode mode, bool knockout);

// Toward zero, within the pixel limits (NaN gives 0).
int64_t trunc_pixels(double v);
// The part of a view to draw on one axis, [lo, hi) in its pixels: from visible_min (at least
// 0) to visible_max (at most size; NaN: size).
void view_visible(float vmin, float vmax, float size, int64_t& lo, int64_t& hi);
// The command kinds by name, as the trace prints them.
const char* cmd_kind_name(Cmd_Kind k);

} // namespace render
