// The immediate UI draw list every view draws one frame (or one cached terminal row) into:
// vertices of three kinds and the commands a renderer turns into draw calls, with the rules
// that fold consecutive drawing into one command; shapes and soft shadows built on it.
// Entry points: ui_batch_reset, ui_batch_free, ui_clip_axis, mesh_cmd, open_last, ui_triangle,
// ui_triangle_gradient, ui_image_rect, ui_glyph_quad, ui_emoji_quad, ui_text_simple, the shapes
// (ui_rect ... ui_polygon) and shadows (ui_shadow_blur, ui_elevation_shadow); Pixel programs are
// queued through render/ui/pixel_fx.h. Covered by render/ui/test/ui_draw_test.cpp and
// render/ui/test/ui_shapes_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/mem.h"
#include "msdf/msdf.h"

namespace pdf {
struct Font;
}

namespace render {

struct Vec2 {
    float x, y;
};

// Straight (not premultiplied) RGBA, each channel 0..1.
struct UI_Color {
    float r, g, b, a;
};

// WCAG relative luminance and contrast ratio.
float luminance(UI_Color c);
float contrast_ratio(UI_Color a, UI_Color b);
// The colour moved toward black (on a light background) or white, by bisection, until its
// contrast against `bg` reaches `ratio`; alpha kept.
UI_Color contrast_fix_2(UI_Color c, UI_Color bg, float ratio);
// The same by twenty steps of 5 % toward black or white: the first step that reaches `ratio`,
// else the target itself; alpha kept.
UI_Color contrast_fix(UI_Color c, UI_Color bg, float ratio);

// Packed straight RGBA, R first in memory.
struct UI_Rgba8 {
    uint8_t r, g, b, a;
};
UI_Rgba8 ui_pack_color(UI_Color c);

struct UI_Vertex { // mesh and effect vertices
    Vec2 pos;
    UI_Rgba8 color;
};
struct UI_Image_Vertex {
    Vec2 pos;
    Vec2 uv;
};
struct UI_Glyph_Vertex {
    Vec2 pos;
    Vec2 uv; // in the glyph atlas
    UI_Rgba8 color;
};
static_assert(sizeof(UI_Vertex) == 12 && sizeof(UI_Image_Vertex) == 16 &&
              sizeof(UI_Glyph_Vertex) == 20);

// A renderer's texture; owned by whoever made it (pictures, emoji atlas, renderer).
struct Texture;
struct Glyph_Face;

enum class GPU_Blend : uint8_t {
    Normal = 0,
    Multiply = 1,
    Screen = 2,
    Darken = 3,
    Lighten = 4,
    Replace = 5,
    Mask = 6
};
enum class UI_Layer : uint8_t { All = 0, Under = 1, Over = 2 };

struct UI_Cmd {
    uint8_t glyph;    // 1: MSDF glyph command drawing from atlas page `atlas`
    Texture* texture; // non-nil: image command
    uint32_t first;   // first vertex in the array of its kind
    uint32_t count;   // vertices, a multiple of 3
    uint32_t atlas;
    float clip[4];   // scissor x0, y0, x1, y1
    uint8_t ink;     // print-preview ink mode, 0 outside the preview
    uint16_t push;   // Pixel commands: 1-based index in the list's Pixel blocks; 0 otherwise
    float fade;      // image commands: 1 − opacity
    uint8_t blend;   // GPU_Blend of mesh and Pixel commands
    uint16_t effect; // effect tag of mesh and Pixel commands
};

// Effect: a Pixel program's command (render/ui/pixel_fx.h).
enum class UI_Cmd_Kind : uint8_t { Mesh, Glyph, Image, Effect };
// The order every consumer decides a command's kind in: push, texture, glyph, else mesh.
UI_Cmd_Kind ui_cmd_kind(const UI_Cmd& c);

struct UI_Vec4 {
    float v[4];
};

// The inputs of one Pixel program draw (render/ui/pixel_fx.h): the program's slot, the region it
// measures from, its parameters and, for a scene program, its part of the list's scene data.
struct Pixel_Block {
    uint16_t slot;
    uint16_t pad;
    float region[4]; // x, y, width, height in framebuffer pixels
    float radius, progress, amount, scale, flags;
    float color[4];
    float p0[4], p1[4], p2[4], p3[4];
    uint32_t scene_first; // 1-based index of the first vec4 in scene_data; 0 for none
    uint32_t scene_count;
};
static_assert(sizeof(Pixel_Block) == 128);

// A glyph needed this frame that the glyph cache does not have yet.
struct Glyph_Job {
    uint64_t key;
    pdf::Font* font;
    Glyph_Face* glyph_face;
    uint32_t glyph;
    uint32_t code;
    bool done;
    bool borrowed;
    uint8_t tier;
    bool cached;
    msdf::Glyph_Bitmap bitmap; // the result, once generated or read from disk
    float px;                  // coverage glyphs: pixels per em they are made for
};

// A colour emoji cluster missing from the emoji atlas this frame.
struct Emoji_Request {
    uint64_t key;
    uint16_t px;
    uint8_t r, g, b;           // the text colour, for glyphs drawn in it
    int64_t text_at, text_len; // the cluster's UTF-8 bytes in the batch's emoji_text
};

// A run of commands, first_cmd .. end_cmd - 1, that a producer appended again unchanged from
// an earlier frame. One serial always names the same commands with the same vertices,
// wherever in the list they begin, so the renderer keeps what it made of them from the last
// frame instead of making it again. Serials come from ui_kept_serial.
// A bare run's commands stand in the list without their vertices (their `first` names
// nothing): the renderer draws them from the vertices it kept of the same serial.
struct UI_Kept {
    int64_t first_cmd = 0, end_cmd = 0;
    uint64_t serial = 0;
    bool bare = false;
};
// Where a bare command's `first` begins counting: past any list a frame can hold, so that a
// reader that does not know the run finds no vertices there.
inline constexpr uint32_t ui_bare_first = 0x80000000u;

struct UI_Batch {
    float y_origin = 0; // baseline snapping origin for text, set by the owner
    base::Array<UI_Image_Vertex> image_verts;
    base::Array<UI_Vertex> verts;
    base::Array<UI_Glyph_Vertex> glyph_verts;
    base::Array<UI_Cmd> cmds;
    float clip[4] = {0, 0, 0, 0}; // current scissor, copied into each new command
    base::Array<Glyph_Job> glyph_reqs;
    float weight = 0;  // text weight: MSDF edge shift in pixels
    int64_t split = 0; // commands before it are the Under layer
    int64_t seal = 0;  // no command before it is extended
    uint8_t ink = 0;
    uint8_t blend = 0;   // GPU_Blend for mesh and Pixel commands
    uint16_t effect = 0; // 1-based running effect, 0 none
    base::Array<Pixel_Block> blocks;
    base::Array<UI_Vec4> scene_data;
    base::Array<Emoji_Request> emoji_reqs;
    base::Array<char> emoji_text; // the bytes of the clusters emoji_reqs ask for, however long
    // Text waited for a font still being loaded or an emoji picture still to come: draw again
    // soon.
    bool fonts_pending = false;
    // Told of each character of a text drawn into the batch that no font has (the owner asks
    // the system's fonts for its script); true when it asked, and the text is to be drawn
    // again. Null: nobody asks.
    bool (*font_ask)(void* user, uint32_t cp) = nullptr;
    void* font_ask_user = nullptr;
    base::Array<UI_Kept> kept; // runs appended unchanged, in the order of their commands
    // Serials of runs the renderer that takes this batch still holds with their vertices, in
    // the order of the last frame's runs, given back with the emptied lists by the hand-over
    // (soft_frame_take); such a run may be appended bare. Empty: every run is appended whole.
    // ui_batch_reset keeps it: it describes the renderer, not the frame being drawn.
    base::Array<uint64_t> held;
    int64_t held_hint = 0; // where the next look in `held` begins
};

// A serial no other content has had in this process.
uint64_t ui_kept_serial();
// Commands first_cmd .. end_cmd - 1, appended just now, are the content `serial` names. A run
// that overlaps the one before it is refused (false), as is one without memory.
bool ui_batch_kept(UI_Batch& b, int64_t first_cmd, int64_t end_cmd, uint64_t serial,
                   bool bare = false);
// The renderer taking the batch holds the run `serial` with its vertices (b.held).
bool ui_batch_holds(UI_Batch& b, uint64_t serial);

// Start of a frame or a row rebuild: empties every array (keeping storage), zeroes split,
// seal, ink, blend and effect, and sets the clip to (0, 0, width, height).
void ui_batch_reset(UI_Batch& b, float width, float height);
// No clipping: the area a terminal row is reset to.
inline constexpr float ui_no_clip = 1000000;
// One axis of a command's clip in whole pixels of a frame `size` wide, [a0, a1) within
// [0, size], as the GPU back ends take it: NaN as the low end counts as 0, as the high end as
// the size.
void ui_clip_axis(float lo, float hi, int64_t size, int64_t& a0, int64_t& a1);
// Releases all nine arrays through their allocators and zeroes the record. Twice is harmless.
void ui_batch_free(UI_Batch& b);
// Gives all nine arrays one allocator (before anything is appended).
void ui_batch_use_allocator(UI_Batch& b, const base::Allocator& a);

// The last command when a new one may still extend it (after both merge barriers), else null.
UI_Cmd* open_last(UI_Batch& b);
// Whether two clip rectangles are the same, as commands compare them.
bool same_clip(const float a[4], const float b[4]);
// Makes the last command a mesh command the next `verts` continue; false when no command
// could be appended (then the caller appends no vertices).
bool mesh_cmd(UI_Batch& b);
void ui_triangle(UI_Batch& b, Vec2 p0, Vec2 p1, Vec2 p2, UI_Color color);
void ui_triangle_gradient(UI_Batch& b, Vec2 p0, Vec2 p1, Vec2 p2, UI_Color c0, UI_Color c1,
                          UI_Color c2);
// An image rectangle; always a command of its own.
void ui_image_rect(UI_Batch& b, Texture* texture, float x0, float y0, float x1, float y1, Vec2 uv0,
                   Vec2 uv1);
// A glyph rectangle from atlas page `atlas`, folded into the last glyph command when it can.
void ui_glyph_quad(UI_Batch& b, uint32_t atlas, float x0, float y0, float x1, float y1, Vec2 uv0,
                   Vec2 uv1, UI_Color color);
// A colour emoji rectangle from the emoji atlas texture.
void ui_emoji_quad(UI_Batch& b, Texture* atlas, float x0, float y0, float x1, float y1, Vec2 uv0,
                   Vec2 uv1, float opacity);

// True when the UTF-8 text holds no character of the scripts that need shaping.
bool ui_text_simple(std::string_view text);

// Shapes: plain triangles through ui_triangle and ui_triangle_gradient.
void ui_rect(UI_Batch& b, float x0, float y0, float x1, float y1, UI_Color color);
void ui_round_rect(UI_Batch& b, float x0, float y0, float x1, float y1, float radius,
                   UI_Color color);
void ui_gradient_rect(UI_Batch& b, float x0, float y0, float x1, float y1, UI_Color c0, UI_Color c1,
                      UI_Color c2, UI_Color c3);
// `style` is both the cap and the join (1: round).
void ui_line(UI_Batch& b, std::span<const Vec2> points, bool closed, uint8_t style, float width,
             UI_Color color);
void ui_circle(UI_Batch& b, Vec2 center, float radius, UI_Color color);
void ui_arc(UI_Batch& b, Vec2 box_min, Vec2 box_max, Vec2 center, float radius, float width,
            UI_Color color);
void ui_polygon(UI_Batch& b, std::span<const Vec2> points, Vec2 center, UI_Color color);

// Unit circles of 32 and 128 points (cos, sin), index 0 to the right, y down.
const Vec2* ui_unit_circle32();
const Vec2* ui_unit_circle128();

// Shadows.
void ui_round_outline(const Vec2 centers[4], const int starts[4], Vec2 out[36], float radius,
                      float offset);
void ui_shadow_blur(UI_Batch& b, float x0, float y0, float x1, float y1, float radius, float sigma,
                    UI_Color color, float dy);
void ui_elevation_shadow(UI_Batch& b, uint8_t level, bool dark, Vec2 min, Vec2 max, float radius,
                         float scale);

} // namespace render
