// The colour-emoji font engine: one colour-emoji font opened and checked (table layer), its
// COLR/CPAL colour glyphs, CBDT/sbix bitmap glyphs, "ccmp" ligatures, and a floating-point
// canvas that draws a grapheme cluster into premultiplied RGBA8.
// Entry points: face_open, face_close, cmap_lookup, simple_glyph, cluster_glyphs,
// cluster_render, cbdt_glyph, picture_decode, scratch_begin, raster_fill, layer_to_rgba8.
// Covered by kivopdf/emoji/test/sfnt_test.cpp, kivopdf/emoji/test/raster_test.cpp,
// kivopdf/emoji/test/colr_test.cpp, kivopdf/emoji/test/bitmap_test.cpp and
// kivopdf/emoji/test/cluster_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sfnt.h"

namespace emoji {

// Colour formats a face may draw (Emoji_Face::formats).
inline constexpr uint8_t colr_v0 = 1, colr_v1 = 2, cbdt = 4, sbix = 8;

// (x, y) -> (xx·x + xy·y + dx, yx·x + yy·y + dy).
struct Emoji_Affine {
    float xx = 1, yx = 0, xy = 0, yy = 1, dx = 0, dy = 0;
};

struct Emoji_Outline {
    std::vector<std::array<float, 2>> points;
    std::vector<uint8_t> on_curve;
    std::vector<int64_t> ends; // one past each contour's last point
};

struct Table {
    int64_t off = 0, len = 0; // absolute; len 0 = absent
};

struct Emoji_Face {
    const uint8_t* data = nullptr; // not owned
    int64_t len = 0;
    int64_t font_offset = 0;
    float units_per_em = 0;
    int64_t glyph_count = 0;
    float ascent = 0, descent = 0;
    uint8_t formats = 0;
    Table hmtx;
    int64_t h_metric_count = 0;
    Table cmap_sub;
    uint16_t cmap_format = 0;
    Table var_sub; // cmap format 14
    Table loca, glyf;
    bool long_loca = false;
    bool has_cff = false;
    Table cmap, head, hhea, maxp, name, colr, cpal, gsub, gdef, cblc, cbdt, sbix;
    // COLR header, absolute offsets.
    int16_t colr_version = 0;
    int64_t base_count = 0, base_off = 0, layer_off = 0, layer_count = 0;
    int64_t base_list = 0, layer_list = 0, clip_list = 0;
    // Palette 0: linear RGBA (not premultiplied) and RGBA8 as stored.
    std::vector<std::array<float, 4>> palette;
    std::vector<std::array<uint8_t, 4>> palette8;
    std::vector<uint16_t> gsub_lookups; // "ccmp" lookups, ascending, no repeats
    int64_t lookup_list = 0;            // absolute offset of the GSUB LookupList, 0 = none
    std::string family, version;
};

// Why a font file cannot serve as the emoji font; open_error_text gives the message.
enum class Open_Error : uint8_t { Not_Opentype, Woff, Damaged, No_Colour, Cff };
const char* open_error_text(Open_Error e);

// The face refers into data, which must outlive it.
base::Result<Emoji_Face*, Open_Error> face_open(const uint8_t* data, int64_t len);
void face_close(Emoji_Face* face);

// Big-endian reads through base/sfnt.h; bytes beyond the font data read as 0.
inline base::Font_Bytes font_bytes(const Emoji_Face& f) { return {f.data, size_t(f.len)}; }
inline uint8_t rd8(const Emoji_Face& f, int64_t at) { return base::font_u8(font_bytes(f), at); }
inline uint16_t rd16(const Emoji_Face& f, int64_t at) { return base::font_u16(font_bytes(f), at); }
inline uint32_t rd24(const Emoji_Face& f, int64_t at) { return base::font_u24(font_bytes(f), at); }
inline uint32_t rd32(const Emoji_Face& f, int64_t at) { return base::font_u32(font_bytes(f), at); }
inline int16_t rds16(const Emoji_Face& f, int64_t at) { return int16_t(rd16(f, at)); }
// Whether [at, at + n) lies inside table t.
inline bool inside(const Table& t, int64_t at, int64_t n) {
    return n >= 0 && at >= t.off && at + n <= t.off + t.len;
}

bool cmap_pick(Emoji_Face& face, int64_t cmap_off, int64_t cmap_len);
uint16_t cmap_lookup(const Emoji_Face& face, uint32_t cp);
struct Glyph_Range {
    bool found;
    int64_t start, end;
};
Glyph_Range glyph_range(const Emoji_Face& face, uint32_t glyph);
bool simple_glyph(const Emoji_Face& face, uint32_t glyph, const Emoji_Affine& t, Emoji_Outline& out,
                  int depth);
// Name ID `id` (Windows Unicode, English preferred) as UTF-8; empty when none fits.
std::string name_string(const uint8_t* data, int64_t len, int64_t off, int64_t nlen, int id);
bool cblc_sizes(const Emoji_Face& face);
float glyph_advance(const Emoji_Face& face, uint32_t glyph); // font units

// ---- OpenType layout helpers and the "ccmp" engine (gsub.cpp) ----
struct Emoji_Lookup {
    int64_t off = 0;
    uint16_t type = 0, flag = 0;
    uint16_t sub_count = 0;
    uint16_t mark_set = 0;
};
struct Emoji_Gsub {
    const Emoji_Face* face = nullptr;
    std::vector<uint16_t>* glyphs = nullptr;
    int64_t ops = 0;
    int64_t lookup_list = 0;
};
inline constexpr int64_t gsub_max_glyphs = 64;
inline constexpr int gsub_max_depth = 8;
inline constexpr int64_t gsub_max_ops = 20000;
Emoji_Lookup lookup_at(const Emoji_Gsub& g, int64_t index);
int64_t coverage_index(const Emoji_Face& f, const Table& t, int64_t coverage, uint32_t glyph);
uint16_t class_of(const Emoji_Face& f, const Table& t, int64_t classdef, uint32_t glyph);
bool glyph_skipped(const Emoji_Gsub& g, const Emoji_Lookup& l, uint32_t glyph);
void gsub_open(Emoji_Face& face);
int64_t apply_sub(Emoji_Gsub& g, const Emoji_Lookup& l, int64_t pos, int depth);
void gsub_apply(Emoji_Gsub& g);

// ---- cluster to glyphs (emoji.cpp) ----
// The glyphs that draw one grapheme cluster (UTF-8); true when there are some and the first
// is not 0.
bool cluster_glyphs(const Emoji_Face& face, std::string_view text, std::vector<uint16_t>& glyphs);

// ---- the canvas (raster.cpp) ----
struct Box {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
inline bool box_empty(const Box& b) { return b.x0 >= b.x1 || b.y0 >= b.y1; }
using Colour = std::array<float, 4>; // linear, premultiplied

struct Emoji_Layer {
    std::vector<Colour> px;
    Box dirty;
};
struct Edge {
    float x0, y0, x1, y1;
};
struct Emoji_Stop {
    float offset;
    Colour colour;
};
inline constexpr int scratch_slots = 12;
inline constexpr int scratch_err_overflow = 8;
struct Emoji_Scratch {
    int64_t w = 0, h = 0;
    Emoji_Layer layers[scratch_slots];
    int layer_depth = 0;
    std::vector<float> masks[scratch_slots];
    int mask_depth = 0;
    std::vector<float> acc; // (w + 2) x h
    std::vector<Edge> edges;
    Emoji_Outline outline;
    std::vector<Emoji_Stop> stops;
    std::vector<int64_t> paint_stack;
    int64_t steps = 0;
    uint8_t error = 0;
};
void scratch_begin(Emoji_Scratch& s, int64_t w, int64_t h);
Emoji_Layer* layer_push(Emoji_Scratch& s);
float* mask_push(Emoji_Scratch& s);
void flatten_contour(Emoji_Scratch& s, const Emoji_Outline& o);
void curve_edges(Emoji_Scratch& s, std::array<float, 2> p0, std::array<float, 2> c,
                 std::array<float, 2> p1);
Box raster_fill(Emoji_Scratch& s, float* mask);
void raster_line(Emoji_Scratch& s, Edge e, Box& box);
// Layer 0 as premultiplied sRGB RGBA8 (4 x w x h bytes).
void layer_to_rgba8(const Emoji_Scratch& s, const Emoji_Layer& l, uint8_t* out);
uint8_t srgb_byte(float linear); // the 4097-entry table lookup
float srgb_to_linear(float v);   // v in 0..1

// ---- COLR fills and painting (colr.cpp) ----
struct Emoji_Paint_Ctx {
    const Emoji_Face* face = nullptr;
    Emoji_Scratch* scratch = nullptr;
    Colour foreground{0, 0, 0, 1}; // linear, not premultiplied
    bool foreground_used = false;
};
struct Font_Box {
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
};
bool cpal_open(Emoji_Face& face);
struct Base_Glyph {
    int64_t count = 0, first = 0;
};
Base_Glyph colr_base_glyph(const Emoji_Face& f, uint32_t glyph);
int64_t colr_base_paint(const Emoji_Face& f, uint32_t glyph);
bool colr_clip_box(const Emoji_Face& f, uint32_t glyph, Font_Box& out);
int64_t colr_layer_paint(const Emoji_Face& f, int64_t index);
bool paint_bounds(const Emoji_Face& f, Emoji_Scratch& s, int64_t paint, const Emoji_Affine& t,
                  int depth, Font_Box& out);
void draw_paint(Emoji_Paint_Ctx& c, int64_t paint, const Emoji_Affine& t, Emoji_Layer& target);
bool paint_transform(const Emoji_Face& f, int64_t paint, int64_t& child, Emoji_Affine& m);
Emoji_Affine affine_mul(const Emoji_Affine& a, const Emoji_Affine& b); // b first, then a
Emoji_Affine affine_around(const Emoji_Affine& m, float cx, float cy);
Box glyph_mask(Emoji_Paint_Ctx& c, uint32_t glyph, const Emoji_Affine& t, float* mask);
void fill_paint(Emoji_Paint_Ctx& c, int64_t paint, const Emoji_Affine& t, Emoji_Layer& target,
                const float* mask, Box box);
void fill_solid(Emoji_Scratch& s, Emoji_Layer& target, const float* mask, Box box, Colour c);
void layer_blend(Emoji_Layer& target, const Emoji_Layer& src, const float* mask, Box box,
                 int64_t w);
void composite(Emoji_Layer& src, Emoji_Layer& backdrop, uint8_t mode, int64_t w);
Colour colour_at(const std::vector<Emoji_Stop>& stops, uint8_t extend, bool degenerate, float t);
// Palette entry (0xFFFF: the foreground) times alpha, premultiplied.
Colour palette_colour(Emoji_Paint_Ctx& c, uint16_t index, float alpha);

// ---- bitmap glyphs (bitmap.cpp) ----
inline constexpr uint32_t tag_png = 0x706E6720, tag_jpg = 0x6A706720; // "png ", "jpg "
struct Emoji_Bitmap_Glyph {
    const uint8_t* data = nullptr;
    int64_t len = 0;
    uint32_t format = 0;
    float bearing_x = 0, bearing_y = 0;
    uint8_t bottom_origin = 0;
    float strike = 0;
};
struct Emoji_Bitmap {
    int64_t width = 0, height = 0;
    std::vector<Colour> px; // linear, premultiplied, rows top to bottom
};
// Strike choice over ppem values: the index of the best untried strike, -1 when none is left.
int strike_pick(const uint16_t* ppem, const bool* tried, int n, int64_t px);
bool cbdt_glyph(const Emoji_Face& f, uint32_t glyph, Emoji_Bitmap_Glyph& out, int64_t px);
bool sbix_glyph(const Emoji_Face& f, uint32_t glyph, int depth, Emoji_Bitmap_Glyph& out,
                int64_t px);
// 0 on success, 9 on any failure (out left empty).
uint8_t picture_decode(const Emoji_Bitmap_Glyph& g, Emoji_Bitmap& out);
// Width and height from the picture's header, without decoding.
void picture_size(const Emoji_Bitmap_Glyph& g, int64_t& w, int64_t& h);
// Paints a decoded picture into the layer, k canvas pixels per picture pixel, its top-left
// corner at (left, top) in canvas pixels.
void bitmap_place(Emoji_Scratch& s, Emoji_Layer& l, const Emoji_Bitmap& b, float left, float top,
                  float k);

// ---- one cluster drawn (emoji.cpp) ----
struct Emoji_Picture {
    int64_t width = 0, height = 0;
    float bearing_x = 0, bearing_y = 0; // pixels: left edge and top edge from the pen, y up
    float ppem = 0;                     // pixels per em of the drawing
    bool foreground_used = false;
    std::vector<uint8_t> rgba; // premultiplied sRGB
};
// Draws glyphs at px pixels per em (clamped to 1..1024) with the text colour (sRGB bytes).
// An empty picture when nothing could be drawn.
Emoji_Picture cluster_render(const Emoji_Face& face, Emoji_Scratch& s,
                             const std::vector<uint16_t>& glyphs, int64_t px, uint8_t r, uint8_t g,
                             uint8_t b);

// ---- emoji properties (base's generated tables, base/unicode.h) ----
bool is_emoji(uint32_t cp);
bool is_emoji_presentation(uint32_t cp);
bool is_emoji_modifier_base(uint32_t cp);
// Whether a grapheme cluster (UTF-8) is drawn as a colour emoji rather than as text.
bool cluster_is_emoji(std::string_view text);

} // namespace emoji
