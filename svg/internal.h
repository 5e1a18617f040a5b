// The renderer's shared records: the element tree, styles, paths, the raster and the render
// state, with the procedures each stage offers the others (xml.cpp, path.cpp, style.cpp,
// raster.cpp, stroke.cpp, paint.cpp, draw.cpp). Covered by svg/test/svg_test.cpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "css/css.h"
#include "svg/svg.h"

namespace svg {

// Cubics are cut into n equal steps of t with n = sqrt(k_flatten * sqrt(dd)) + 1, dd the larger
// squared second difference of the control points. A chord then strays from its curve by at most
// 0.75 * sqrt(dd) / n^2, a tenth of a pixel.
inline constexpr double k_flatten = 7.5;

// ---- element tree (xml.cpp) ----

enum class Tag : uint8_t {
    Other,
    Foreign,
    Text_Run,
    Root_Doc,
    A,
    Circle,
    Clip_Path,
    Defs,
    Ellipse,
    Filter,
    G,
    Image,
    Line,
    Linear_Gradient,
    Marker,
    Mask,
    Path,
    Pattern,
    Polygon,
    Polyline,
    Radial_Gradient,
    Rect,
    Script,
    Stop,
    Style,
    Svg,
    Switch,
    Symbol,
    Text,
    Text_Path,
    Tspan,
    Use,
    Foreign_Object,
};

// Property and attribute ids; 1..45 are style properties.
namespace prop {
enum : uint8_t {
    fill = 1,
    stroke,
    fill_opacity,
    stroke_opacity,
    fill_rule,
    clip_rule,
    stroke_width,
    stroke_linecap,
    stroke_linejoin,
    stroke_miterlimit,
    stroke_dasharray,
    stroke_dashoffset,
    color,
    font_family,
    font_size,
    font_weight,
    font_style,
    font,
    text_anchor,
    letter_spacing,
    word_spacing,
    marker_start,
    marker_mid,
    marker_end,
    marker,
    paint_order,
    visibility,
    opacity,
    display,
    clip_path,
    mask,
    filter,
    mix_blend_mode,
    overflow,
    stop_color,
    stop_opacity,
    vector_effect,
    text_decoration,
    baseline_shift,
    dominant_baseline,
    mask_type,
    transform,
    transform_origin,
    transform_box,
    image_rendering,
    style,
    class_,
    id,
    href,
    x,
    y,
    width,
    height,
    rx,
    ry,
    cx,
    cy,
    r,
    fx,
    fy,
    fr,
    x1,
    y1,
    x2,
    y2,
    d,
    points,
    view_box,
    preserve_aspect_ratio,
    offset,
    gradient_units,
    gradient_transform,
    spread_method,
    pattern_units,
    pattern_content_units,
    pattern_transform,
    clip_path_units,
    mask_units,
    mask_content_units,
    marker_width,
    marker_height,
    marker_units,
    ref_x,
    ref_y,
    orient,
    system_language,
    required_extensions,
    type,
    dx,
    dy,
    text_length,
};
inline constexpr int last_style = 45;
} // namespace prop

struct Element {
    std::string_view name;
    std::string_view text; // text runs only
    int32_t parent = -1;
    int32_t first_child = -1;
    int32_t last_child = -1;
    int32_t next_sibling = -1;
    int32_t attr_first = 0;
    int32_t attr_count = 0;
    int32_t offset = 0;
    Tag tag = Tag::Other;
};

struct Attribute {
    uint8_t id = 0;
    std::string_view name;
    std::string_view value;
};

struct Document;

struct Xml {
    std::vector<Element> elements;
    std::vector<Attribute> attributes;
    std::deque<std::string> decoded; // values that held references
};

bool xml_parse(std::string_view text, bool stop_after_root, Xml& xml);
// Appends a code point as UTF-8; surrogates become U+FFFD.
void put_utf8(std::string& out, uint32_t cp);
std::string_view xml_decode(std::string_view text, std::deque<std::string>& store);
Tag tag_lookup(std::string_view name);
uint8_t prop_lookup(std::string_view name);
std::string_view attr(const Xml& xml, int32_t element, uint8_t id);
bool has_attr(const Xml& xml, int32_t element, uint8_t id);
// The next word of a class list from *pos on, the words split at Unicode white space (in UTF-8:
// the ASCII spaces and controls 09-0D, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000); empty when no word is left.
std::string_view next_class(std::string_view list, size_t* pos);
// Whether the element's first class attribute lists the class, byte for byte.
bool has_class(const Xml& xml, int32_t element, std::string_view cls);
// (found, index): found false with index -1 when the href is no local reference.
bool href_target(const Document& doc, int32_t element, int32_t* target);

// ---- numbers, transforms, paths (path.cpp) ----

struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};
Matrix mul(const Matrix& m, const Matrix& t); // t first, then m
inline void apply(const Matrix& m, double x, double y, double* ox, double* oy) {
    *ox = m.a * x + m.c * y + m.e;
    *oy = m.b * x + m.d * y + m.f;
}
inline Matrix translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
inline Matrix scale(double x, double y) { return {x, 0, 0, y, 0, 0}; }
bool matrix_invert(const Matrix& m, Matrix* out);
bool matrix_finite(const Matrix& m);

bool is_ws(char c);
std::string_view trim(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool parse_number(std::string_view text, size_t* pos, double* value);
void skip_separator(std::string_view text, size_t* pos);
int parse_number_list(std::string_view text, double* values, int capacity);
bool parse_numbers(std::string_view text, double box[4]);
bool parse_transform(std::string_view text, Matrix* out);

using Path = std::vector<Segment>;

struct Style;
bool shape_path(Document& doc, int32_t element, Tag tag, const Style& style, Path& path);
bool parse_path(std::string_view d, Path& path);
void rect_path(Path& path, double x, double y, double w, double h, double rx, double ry);
void ellipse_path(Path& path, double cx, double cy, double rx, double ry);
// The exact box of the path after m; false when it has no point.
bool path_bbox(const Segment* s, size_t n, const Matrix& m, double mn[2], double mx[2]);

// Marker positions of a path with their angles in degrees.
struct Marker_Vertex {
    double x, y, angle;
};
std::vector<Marker_Vertex> vertices(const Segment* s, size_t n);

// ---- styles (style.cpp) ----

struct Paint {
    float color[4] = {0, 0, 0, 0};
    float fallback[4] = {0, 0, 0, 0};
    std::string_view url;
    uint8_t kind = 0; // None 0, Color 1, Url 2, Context_Fill 3, Context_Stroke 4
    bool current_color = false;
    uint8_t fallback_kind = 0; // 0 nothing, 1 the fallback colour, 2 the current colour
};
enum Paint_Kind : uint8_t { Paint_None, Paint_Color, Paint_Url, Context_Fill, Context_Stroke };

struct Style_Var {
    std::string_view name;
    std::string_view value;
    const Style_Var* next;
};

struct Style {
    const Style_Var* vars = nullptr;
    Paint fill{{0, 0, 0, 1}, {}, {}, Paint_Color, false, 0};
    Paint stroke{};
    float color[4] = {0, 0, 0, 1};
    float fill_opacity = 1;
    float stroke_opacity = 1;
    double stroke_width = 1;
    double miter_limit = 4;
    double dash_offset = 0;
    double font_size = 16;
    double letter_spacing = 0;
    double word_spacing = 0;
    std::string_view dash_array;
    std::string_view font_family = "serif";
    std::string_view marker_start, marker_mid, marker_end;
    int32_t font_weight = 400;
    uint8_t paint_order[3] = {0, 1, 2};
    uint8_t line_cap = 0, line_join = 0, text_anchor = 0, fill_rule = 0, clip_rule = 0;
    bool hidden = false, italic = false, pixelated = false;
    // Not inherited:
    float stop_color[4] = {0, 0, 0, 1};
    float opacity = 1;
    std::string_view clip_path, mask, filter;
    uint8_t blend_mode = 0;
    std::string_view transform, transform_origin, transform_box;
    bool display_none = false, overflow_visible = false, stop_current_color = false,
         non_scaling_stroke = false, mask_alpha = false, css_transform = false;
};

bool parse_length(const Document& doc, std::string_view text, double* value, double base,
                  double font_size);
// n of an absolute or font-relative unit ("" is px) in px: n times the unit's numerator, then
// divided by its divisor (10in is 960, and so is 254mm); false for any other unit.
bool unit_length(std::string_view unit, double n, double font_size, double* px);
bool parse_color(std::string_view text, float rgba[4]);
bool parse_paint(std::string_view text, Paint* paint);
bool parse_opacity(std::string_view text, float* value);
double paint_length(const Document& doc, std::string_view text, bool bbox_units, double def,
                    double base, double font_size);
bool url_target(const Document& doc, std::string_view text, int32_t* element);
void style_make(Style& out, Document& doc, int32_t element, const Style& parent);
const Style* style_for(Document& doc, int32_t element);
bool conditions_pass(const Document& doc, int32_t element);
double diagonal(const Document& doc); // sqrt((w^2 + h^2) / 2) of the viewport

// One declaration as the cascade applies it: a property id (0 for a custom property, whose
// name is kept), its value and whether it is important.
struct Decl {
    uint8_t id = 0;
    std::string_view name;
    std::string_view value;
    bool important = false;
};

// ---- style sheets (sheets.cpp) ----

struct Rule_Ref {
    uint32_t sheet = 0, selector = 0;
    uint32_t specificity = 0, order = 0;
    uint32_t first_decl = 0, end_decl = 0;
    bool by_key = false; // a lone type, class or id: found through its key means it matches
};

struct Rule_Index {
    bool has_sheets = false;
    std::deque<std::string> texts; // the sheets' texts, which the sheets refer to
    std::vector<std::unique_ptr<css::Sheet>> sheets;
    std::unordered_map<std::string, std::vector<Rule_Ref>> by_tag, by_class, by_id;
    std::vector<Rule_Ref> universal;
    std::vector<Decl> decls;
    css::Element_Adaptor adaptor{};
};

// Reads the extra sheet of the options and the document's style elements into doc.rules.
void sheets_read(Document& doc);
// Appends the declarations of the rules that match the element, in cascade order.
void sheet_decls(Document& doc, int32_t element, std::vector<Decl>& normal,
                 std::vector<Decl>& important);
std::string text_of(const Xml& xml, int32_t element);

// ---- raster (raster.cpp) ----

struct Box {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Shader;

// One edge added since the last fill, upper end first (raster.cpp).
struct Raster_Edge {
    double xt, yt, xb, yb;
    float sign; // +1 going down, -1 going up
};

struct Raster {
    int32_t width = 0, height = 0, stride = 0;
    std::vector<float> cells;
    std::vector<int32_t> row_min, row_max;
    std::vector<uint8_t> mask;
    std::vector<uint32_t> colours;
    int32_t clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;
    double clip_xmin = 0, clip_xmax = 0, clip_ymin = 0, clip_ymax = 0;
    int32_t dirty_y0 = 0, dirty_y1 = 0;
    // Where two edges that are not neighbours on one outline meet in a pixel, the area each
    // covers no longer adds up to the pixel's coverage (edges that cross, or pass close). Such
    // rows are marked and filled from the edges themselves (raster.cpp).
    std::vector<Raster_Edge> edges;
    std::vector<int32_t> owner; // per cell, the last edge through its pixel
    std::vector<uint8_t> row_exact;
    int32_t next_edge = 0, first_edge = 0; // edge numbers: all and this fill's first
    int32_t chain_first = -1;              // the first edge of the outline being added
    double end_x = NAN, end_y = NAN, chain_x = NAN, chain_y = NAN;
};

struct Fill_Target {
    uint32_t* pixels = nullptr;
    uint8_t* alpha = nullptr;
    int64_t stride = 0;
    uint32_t colour = 0;
    const Shader* shader = nullptr;
    const uint8_t* mask = nullptr;
    Box* dirty = nullptr;
    int64_t* work = nullptr;
};

void raster_make(Raster& r, int32_t width, int32_t height);
// Drops edges added and never filled.
void raster_clear(Raster& r);
void raster_set_clip(Raster& r, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void raster_line(Raster& r, double x0, double y0, double x1, double y1);
void raster_fill(Raster& r, const Fill_Target& t, bool even_odd);

inline uint32_t div255(uint32_t v) { return (v + ((v + 128) >> 8) + 128) >> 8; }
uint32_t scale_pixel(uint32_t c, uint32_t k);
uint32_t over(uint32_t s, uint32_t d);
uint32_t pack_colour(const float rgba[4], float opacity);

// ---- paint (paint.cpp) ----

struct Shader {
    uint8_t kind = 0; // Linear 0, Radial 1, Image 2
    uint8_t spread = 0;
    uint8_t tile = 0;
    uint8_t nearest = 0;
    int32_t alpha = 255;
    const uint32_t* table = nullptr;
    Matrix matrix;
    double linear_c0 = 0, linear_cx = 0, linear_cy = 0;
    double focal[2] = {0, 0};
    double centre_offset[2] = {0, 0};
    double focal_radius = 0, radius_delta = 0, radial_a = 0;
    const uint32_t* pixels = nullptr;
    int32_t width = 0, height = 0;
};

bool paint_setup(Document& doc, const Paint& paint, const Style& style, const Path& path,
                 Fill_Target& target, float opacity, Shader& shader);
void shade_span(const Shader& s, int32_t x, int32_t y, int32_t n, uint32_t* out);

// ---- stroker (stroke.cpp) ----

struct Stroke_Params {
    double width = 1;
    uint8_t cap = 0;  // Butt, Round, Square
    uint8_t join = 0; // Miter, Round, Bevel
    double miter_limit = 4;
    std::vector<double> dashes;
    double dash_offset = 0;
};
void stroke_path(Raster& r, const Segment* s, size_t n, const Matrix& m, const Stroke_Params& p);

// ---- drawing (draw.cpp) ----

struct Gradient_Entry {
    std::vector<uint32_t> table; // 1024 entries with 2 or more stops
    int stops = 0;
    float last[4] = {0, 0, 0, 0};
};

// A decoded embedded picture, premultiplied; empty when the element has no usable one.
struct Picture_Entry {
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
};

struct Document {
    Xml xml;
    std::unordered_map<std::string_view, int32_t> ids;
    Render_Options options;
    Raster raster;
    int32_t width = 0, height = 0;
    uint32_t* target = nullptr;
    Box* target_box = nullptr;
    Matrix ctm;
    double vw = 0, vh = 0;
    float opacity_factor = 1;
    int64_t op_budget = 0;
    int64_t work = 0;
    int64_t byte_budget = 1073741824;
    bool aborted = false;
    int64_t depth = 0;
    int64_t marker_depth = 0;
    std::vector<int32_t> use_stack;
    std::unordered_map<int32_t, const Style*> style_cache;
    std::deque<Style> styles;
    // Custom properties and texts made while styling (var() substitutions, font families): those
    // of a style made to draw an element go when the element is done (draw() trims them back),
    // those of a cached style (style_for) last to the render's end.
    std::deque<Style_Var> vars;
    std::deque<std::string> strings;
    std::deque<Style_Var> cached_vars;
    std::deque<std::string> cached_strings;
    bool styling_cached = false;
    Style root_style;
    std::unordered_map<int32_t, Gradient_Entry> gradients;
    Rule_Index rules;
    std::unordered_map<int32_t, Picture_Entry> pictures;
    // Pattern tiles by (element, tile width, tile height, box width, box height).
    std::map<std::tuple<int32_t, int32_t, int32_t, float, float>, std::vector<uint32_t>> tiles;
    int64_t pattern_depth = 0;
    std::deque<std::vector<uint32_t>> layers;
    std::vector<uint32_t*> free_layers;
    // The clip beside the raster's rectangle: a coverage byte per pixel, or none; and the pool
    // of coverage buffers, taken in nesting order.
    const uint8_t* clip_mask = nullptr;
    std::deque<std::vector<uint8_t>> mask_pool;
    // Coverage for clips the pool cannot serve (past its 32 buffers, or the budget spent): each
    // made fresh for one clip and released when that clip is restored, so a wide tree of such
    // clips holds as many as are nested, not one per element drawn.
    std::deque<std::vector<uint8_t>> fresh_masks;
    int masks_in_use = 0;
    int64_t mask_depth = 0;
    int64_t filter_depth = 0;
    // Context paints for markers.
    bool context_present = false;
    Paint context_fill, context_stroke;
};

inline constexpr int64_t k_max_work = 6000000000;

std::string_view keep(Document& doc, std::string s);
Matrix view_box_matrix(const double vb[4], std::string_view par, double x, double y, double w,
                       double h);
void draw_content(Document& doc, int32_t element, Tag tag, const Style& style, bool is_root,
                  double use_w, double use_h);
void draw_children(Document& doc, int32_t element, const Style& style);
void add_path(Raster& r, const Segment* s, size_t n, const Matrix& m, double* box = nullptr,
              bool* box_set = nullptr);
Matrix local_matrix(Document& doc, int32_t element, const Style& style);
// Kinds the tree walk draws (symbols only through use), and the seven basic shapes.
bool drawable(Tag t);
bool basic_shape(Tag t);
uint32_t* layer_take(Document& doc);
void layer_give(Document& doc, uint32_t* layer, const Box& box);

// ---- text (text.cpp) ----

struct Text_Run {
    size_t first, end; // segments
    Style style;
};
// Lays the text element out into segments through the options' outliner; no runs without one.
std::vector<Text_Run> text_paths(Document& doc, int32_t element, const Style& style,
                                 Path& segments);
void draw_text(Document& doc, int32_t element, const Style& style);
void paint_path(Document& doc, Tag tag, const Style& style, const Path& path);

// ---- embedded pictures (picture.cpp) ----

void draw_image(Document& doc, int32_t element, const Style& style);

// ---- filters (filter.cpp) ----

// Runs the filter element's primitives over the element's layer; the box becomes the filter
// region.
void apply_filter(Document& doc, int32_t filter, int32_t element, const Style& style,
                  uint32_t* layer, Box& box);

// ---- clips, masks and bounding boxes (clip.cpp) ----

struct Clip_State {
    int32_t x0, y0, x1, y1;
    const uint8_t* mask;
    int masks_in_use;
    size_t fresh_masks; // fresh coverage buffers made before, kept by the restore
};
Clip_State clip_save(const Document& doc);
void clip_restore(Document& doc, const Clip_State& c);
bool clip_empty(const Document& doc);
// Narrows the clip to a user-space rectangle under the current transform.
void clip_rect(Document& doc, double x, double y, double w, double h);
// Narrows the clip by the clipPath a clip-path value names (nothing when it names none).
void apply_clip(Document& doc, std::string_view text, int32_t element, int nesting);
// The mask step: the coverage of the mask a style names over the element, or null.
const uint8_t* build_mask(Document& doc, int32_t element, const Style& style);
// The element's bounding box in the coordinates m maps its user space to.
bool bbox_of(Document& doc, int32_t element, const Matrix& m, int nesting, double mn[2],
             double mx[2]);

} // namespace svg
