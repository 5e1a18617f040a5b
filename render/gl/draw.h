// Drawing a window's UI draw list with OpenGL: one draw record and one 128-byte uniform block per
// command, every vertex and block uploaded once, the records replayed with only the state that
// changed into a multisampled frame buffer, resolved, and copied out only when a capture asks.
// Pixel and scene programs are built on first use, in the background where the driver can.
// Entry points: gl_frames_start, gl_frames_stop, gl_batch_draw, gl_lists_draw, gl_fx_poll.
// Covered by render/gl/test/gl_test.cpp and render/gl/test/effects_test.cpp (against the CPU
// renderer); measured by render/gl/bench/gl_bench.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "render/gl/api.h"
#include "render/gl/port.h"
#include "render/gl/programs.h"
#include "render/gl/textures.h"
#include "render/soft/renderer.h"
#include "render/ui/ui_draw.h"

namespace render::gl {

// How a draw's vertices are laid out (Mesh: UI_Vertex, Glyph: UI_Glyph_Vertex, Image:
// UI_Image_Vertex).
enum class Attr_Kind : uint8_t { None = 0, Mesh = 1, Glyph = 2, Image = 3 };

struct Draw_Record {
    GL_Program program;
    GLuint texture;
    Attr_Kind attrs;
    int64_t region; // byte offset of the vertex region
    int32_t first, count;
    int64_t block; // byte offset of the uniform block
    int32_t scissor[4];
    uint8_t blend;
    uint16_t effect; // pixel program slot 1 .. 32, 0 for none
    int64_t scene;   // byte offset of the scene block plus one, 0 for none
};

// A scene program's block: 256 vec4 values at binding 1, beside its 16 images on units 0 to 15.
inline constexpr int64_t gl_scene_block = 4096;
inline constexpr int gl_scene_images = 16;

// Pixel program slots 1 .. 32 (0 is none).
inline constexpr int gl_effect_slots = 33;

// What persists from frame to frame on the thread that holds the context.
struct Gl_Frames {
    GLuint programs[gl_program_count] = {};
    GLuint vao = 0, vbo = 0, ubo = 0;
    int64_t vbo_capacity = 0, ubo_capacity = 0;
    int64_t ubo_align = 128;
    int samples = 0; // of the frame buffer: 0, or 2 to 4
    GLuint msaa_fbo = 0, msaa_rb = 0, resolve_fbo = 0, resolve_rb = 0;
    int64_t fb_width = 0, fb_height = 0;
    Gl_Textures textures;
    // Pixel programs, built on first use; with parallel compilation a window frame starts the
    // build and draws without the effect until gl_fx_poll finds it finished.
    GLuint effect_programs[gl_effect_slots] = {};
    Gl_Build effect_builds[gl_effect_slots];
    bool parallel = false;
    std::vector<uint8_t> vertices, staging;
    std::vector<Draw_Record> draws;
};

// Builds the three programs, the buffers and the vertex array, and draws a first test frame.
// Empty on success, else why (everything made is released). The two halves apart: the programs
// (on the thread that starts the renderer), the rest (on the thread that draws).
std::string gl_frames_start(const Gl_Context& c, Gl_Frames& f);
std::string gl_programs_start(const Gl_Context& c, Gl_Frames& f);
std::string gl_frames_first_draw(const Gl_Context& c, Gl_Frames& f);
void gl_frames_stop(const Gl_Context& c, Gl_Frames& f);
// Keeps the frame buffers at the frame's size; false when none could be made.
bool gl_fb_size(const Gl_Context& c, Gl_Frames& f, int64_t width, int64_t height);

// Draws the batch into the frame buffers, cleared to `clear` (premultiplied 0xAARRGGBB). With
// `capture` the frame's pixels are copied into it as 0xAARRGGBB words, top row first (a
// screenshot or a test; the frame path passes none). Empty on success, else why.
std::string gl_batch_draw(const Gl_Context& c, Gl_Frames& f, Renderer& owner, const UI_Batch& batch,
                          int64_t width, int64_t height, uint32_t clear,
                          std::vector<uint32_t>* capture);

// The drawing lists of a frame (a window's batch or a frame's copy of it) with its atlas table.
struct Gl_Lists {
    const base::Array<UI_Vertex>& verts;
    const base::Array<UI_Glyph_Vertex>& glyph_verts;
    const base::Array<UI_Image_Vertex>& image_verts;
    const base::Array<UI_Cmd>& cmds;
    const base::Array<Pixel_Block>& blocks;
    const base::Array<UI_Vec4>& scene_data; // scene programs' values
    const Atlas_Entry* atlases;
    int64_t atlas_count;
    float weight;
    bool window; // a window's frame, which never waits for a pixel program to compile
    // What a scene program samples where a scene image slot is empty; null: scene programs are
    // not drawn.
    Soft_Texture* white = nullptr;
    // The renderer's 16 scene images (null entries, or none at all, are empty).
    Soft_Texture* const* scene_images = nullptr;
    // Document pages placed for the frame, their tiles drawn by the CPU (null: none), laid
    // between the commands before over_start and the rest.
    const Frame_Pages* pages = nullptr;
    int64_t over_start = INT64_MAX;
};
// The same for any lists: with `capture`, width x height x 4 BGRA bytes, top row first. The
// first GL error of the frame goes to `error` (the frame itself is drawn); the text is the
// failure that left it undrawn.
// Finishes the pixel program builds whose compilation is complete.
void gl_fx_poll(const Gl_Context& c, Gl_Frames& f);

std::string gl_lists_draw(const Gl_Context& c, Gl_Frames& f, const Gl_Lists& lists, int64_t width,
                          int64_t height, uint32_t clear, uint8_t* capture, GLenum* error);

} // namespace render::gl
