// Display lists for the page tests and the page benchmark, described once and turned both into
// a prepared page and into the description the cairo reference draws (page_cairo.py for the
// tests, render/soft/bench/page_bench.cpp in process): fills, stroke triangles, rectangles,
// gradients, meshes, glyph runs with their outlines, pictures, groups and clip chains; shapes
// (circles, stars, strokes) and text laid out with the stand-in glyph atlas.
// Used by render/soft/test/page_draw_test.cpp, page_tiles_test.cpp and the benchmark.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "render/soft/glyph_atlas.h"
#include "render/soft/page_prep.h"

namespace page_test {

using render::Vec2;
using Poly = std::vector<Vec2>;

struct Paint {
    enum Kind : uint8_t { Solid, Linear, Radial } kind = Solid;
    float colour[4] = {0, 0, 0, 1}; // premultiplied (solid colours, tints)
    float geometry[6] = {0, 0, 0, 0, 0, 0};
    double matrix[6] = {1, 0, 0, 1, 0, 0}; // gradient space to page
    bool extend_start = true, extend_end = true;
    std::vector<render::Gradient_Stop> stops;
    float opacity = 1;
};
Paint solid(float r, float g, float b, float a = 1); // straight, premultiplied here
Paint linear(float x0, float y0, float x1, float y1, std::vector<render::Gradient_Stop> stops);
Paint radial(float cx0, float cy0, float r0, float cx1, float cy1, float r1,
             std::vector<render::Gradient_Stop> stops);

struct Clip_Node {
    std::vector<Poly> paths;
    bool even_odd = false;
    bool has_rect = false;
    double rect[4] = {0, 0, 0, 0};
    int parent = -1;
};

struct Glyph_Quad {
    Vec2 corners[4], uvs[4];
    render::UI_Rgba8 colour;
};

struct Picture {
    int64_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // premultiplied 0xAARRGGBB
    bool themed = false, smooth = false;
};

struct Op {
    enum Kind : uint8_t { Fill, Stroke, Rect, Mesh, Glyphs, Image, Group_Begin, Group_End } kind;
    std::vector<Poly> paths;     // Fill; Mesh painted inside them
    std::vector<Vec2> triangles; // Stroke; Mesh painted inside them
    // Stroke: the line the triangles are made of, for a reference's own stroker.
    Poly line;
    bool closed = false;
    float width = 0;
    uint8_t cap = 0, join = 0;
    Vec2 corners[4] = {}; // Rect, Image
    Vec2 uvs[4] = {};     // Image
    bool even_odd = false;
    Paint paint; // Fill, Stroke, Rect; the tint of Image; opacity of Mesh
    std::vector<render::UI_Vertex> mesh;
    std::vector<Glyph_Quad> glyphs;
    std::vector<Poly> outlines; // the glyphs' outlines, for the reference
    std::vector<uint32_t> gids; // and the glyphs with their pens, for a reference's own text
    std::vector<Vec2> pens;
    float px = 0;
    int atlas = 0;
    int image = 0;
    bool tinted = false;
    uint8_t blend = 0;
    int clip = -1;
    bool has_rect = false;
    double rect[4] = {0, 0, 0, 0};
    bool knockout = false; // groups
    float opacity = 1;     // groups
    bool no_theme = false;
};

struct Scene {
    double paper[4] = {0, 0, 400, 300};
    std::vector<Clip_Node> clips;
    std::vector<Op> ops;
    std::vector<Picture> pictures;
    bool outlines = true; // text keeps its glyphs' outlines (a reference that fills them)

    Op& fill(std::vector<Poly> paths, Paint p, bool even_odd = false, uint8_t blend = 0);
    Op& stroke(const Poly& line, bool closed, float width, Paint p, uint8_t cap = 1,
               uint8_t join = 1);
    Op& rect(float x0, float y0, float x1, float y1, Paint p);
    Op& quad(const Vec2 corners[4], Paint p);
    Op& mesh(std::vector<render::UI_Vertex> triangles, float opacity = 1);
    // Text along a baseline, with the atlas's glyphs and the font's outlines.
    Op& text(render::Sdf_Atlas* atlas, int atlas_index, float x, float y, float px,
             const char* text, render::UI_Rgba8 colour);
    Op& image(int picture, float x0, float y0, float x1, float y1);
    Op& group(float opacity, uint8_t blend = 0, bool knockout = false, int clip = -1);
    void end();
    int clip(std::vector<Poly> paths, bool even_odd, int parent = -1, const double* rect = nullptr);
};

Poly circle(float cx, float cy, float r, int steps = 96);
Poly star(float cx, float cy, float r_out, float r_in, int points);
Poly box(float x0, float y0, float x1, float y1);
render::UI_Vertex vertex(float x, float y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);

// The prepared page; null when the scene holds something the preparation refuses.
render::Page_GPU* scene_page(render::Renderer& r, const Scene& s);
// The reference's description: the page drawn at `transform` into width x height pixels, the
// scene's pictures written beside it as <stem>-<n>.raw (premultiplied words).
std::string scene_json(const Scene& s, const double transform[6], int64_t width, int64_t height,
                       const std::string& stem);

// The whole page drawn into width x height pixels of `ground` (no tiles, no threads).
std::vector<uint32_t> draw_page(render::Renderer& r, const render::Page_GPU* page,
                                const render::Page_View& view, int64_t width, int64_t height,
                                uint32_t ground = 0);
std::vector<render::Gradient_Stop> stops(std::initializer_list<render::Gradient_Stop> s);
// A smooth picture: a colour ramp with a soft disc, premultiplied.
Picture picture(int64_t w, int64_t h);

// The table of display lists the page tests draw, each on a page of page_case_width x
// page_case_height units (fills, strokes, rectangles, axial and radial gradients, meshes, glyph
// runs from `atlas`, pictures, groups, knockout, clip chains, blend modes, a turned page,
// themes): the CPU renderer's goldens and cairo's references, and the GPU back ends beside the
// CPU renderer.
inline constexpr int64_t page_case_width = 640, page_case_height = 480;
struct Page_Case {
    const char* name;
    void (*build)(Scene& s, render::Sdf_Atlas* atlas);
    double transform[6] = {1, 0, 0, 1, 0, 0};
    render::Page_Theme theme{}; // cairo has no page themes: those cases have goldens only
};
std::span<const Page_Case> page_cases();

// A view of the page at `transform` over a width x height picture.
render::Page_View view_of(const double transform[6], int64_t width, int64_t height);

} // namespace page_test
