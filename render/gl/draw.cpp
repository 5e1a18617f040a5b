// The UI draw list with OpenGL (see draw.h).
#include "render/gl/draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <shared_mutex>
#include <time.h>

#include "render/gl/programs.h"
#include "render/glyph/glyph_cache.h"
#include "render/ui/pixel_fx.h"
#include "render/ui/scene_fx.h"

namespace render::gl {

namespace {

constexpr GLenum pixel_pack_buffer = 0x88EB, stream_read = 0x88E1, max_samples = 0x8D57,
                 completion_status = 0x91B1;
constexpr int64_t block_size = 128;
// Buffers only grow, and by doubling: one allocation a frame at most, none once warm.
constexpr int64_t min_vertex_capacity = 65536, min_block_capacity = 16384;

struct Block {
    float view0[4], view1[4], color[4], p0[4], p1[4], p2[4], p3[4], p4[4];
};
static_assert(sizeof(Block) == block_size);

int64_t align_up(int64_t n, int64_t a) { return (n + a - 1) / a * a; }

int64_t push(Gl_Frames& f, const Block& b) {
    int64_t at = align_up((int64_t)f.staging.size(), f.ubo_align);
    f.staging.resize((size_t)(at + block_size));
    std::memcpy(f.staging.data() + at, &b, sizeof b);
    return at;
}

template <class T>
int64_t append_region(std::vector<uint8_t>& out, const base::Array<T>& from) {
    int64_t at = align_up((int64_t)out.size(), 256);
    out.resize((size_t)(at + from.len * (int64_t)sizeof(T)));
    if (from.len) std::memcpy(out.data() + at, from.data, (size_t)from.len * sizeof(T));
    return at;
}

void set_attrs(const Gl_Api& gl, Attr_Kind k, int64_t base) {
    auto at = [&](int64_t off) { return reinterpret_cast<const void*>((uintptr_t)(base + off)); };
    switch (k) {
    case Attr_Kind::None: return;
    case Attr_Kind::Mesh:
        gl.EnableVertexAttribArray(0);
        gl.EnableVertexAttribArray(1);
        gl.DisableVertexAttribArray(2);
        gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 12, at(0));
        gl.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 12, at(8));
        return;
    case Attr_Kind::Glyph:
        gl.EnableVertexAttribArray(0);
        gl.EnableVertexAttribArray(1);
        gl.EnableVertexAttribArray(2);
        gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 20, at(0));
        gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, at(8));
        gl.VertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20, at(16));
        return;
    case Attr_Kind::Image:
        gl.EnableVertexAttribArray(0);
        gl.EnableVertexAttribArray(1);
        gl.DisableVertexAttribArray(2);
        gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, at(0));
        gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, at(8));
        return;
    }
}

void set_blend(const Gl_Api& gl, uint8_t blend) {
    switch ((GPU_Blend)blend) {
    case GPU_Blend::Multiply:
        gl.BlendFuncSeparate(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case GPU_Blend::Screen:
        gl.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    default: gl.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
}

// Grows a buffer to twice the need when it is too small, then orphans it (a fresh store every
// frame, so the driver never waits for the previous frame) and fills it.
void upload(const Gl_Api& gl, GLenum target, GLuint buffer, int64_t& capacity, int64_t least,
            const std::vector<uint8_t>& bytes) {
    gl.BindBuffer(target, buffer);
    int64_t need = (int64_t)bytes.size();
    if (need > capacity) capacity = std::max(least, 2 * need);
    if (capacity == 0) capacity = least;
    gl.BufferData(target, capacity, nullptr, GL_STREAM_DRAW);
    if (need) gl.BufferSubData(target, 0, need, bytes.data());
}

void fb_free(const Gl_Api& gl, Gl_Frames& f) {
    for (GLuint* fb : {&f.msaa_fbo, &f.resolve_fbo})
        if (*fb) gl.DeleteFramebuffers(1, fb), *fb = 0;
    for (GLuint* rb : {&f.msaa_rb, &f.resolve_rb})
        if (*rb) gl.DeleteRenderbuffers(1, rb), *rb = 0;
    f.fb_width = f.fb_height = 0;
}

bool fb_make(const Gl_Api& gl, GLuint& fbo, GLuint& rb, int samples, int64_t w, int64_t h) {
    gl.GenFramebuffers(1, &fbo);
    gl.GenRenderbuffers(1, &rb);
    gl.BindRenderbuffer(GL_RENDERBUFFER, rb);
    gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, (GLsizei)w, (GLsizei)h);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    bool ok = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    return ok;
}

Block base_block(int64_t width, int64_t height, float weight) {
    Block b{};
    b.view0[0] = 2.0f / (float)width;
    b.view0[3] = 2.0f / (float)height;
    b.view1[0] = b.view1[1] = -1;
    std::fill(std::begin(b.color), std::end(b.color), 1.0f);
    b.p0[0] = 4; // distance range of a glyph page unless it says otherwise
    b.p0[2] = 1; // glyph edges from the field's size on the screen
    b.p4[1] = weight;
    return b;
}

// The build of a pixel program ended: its program, or its failure reported and the program
// marked so that it is not built again.
void effect_finished(const Gl_Context& c, Gl_Frames& f, int slot) {
    Gl_Build& build = f.effect_builds[slot];
    std::string name = build.name;
    GLuint program = 0;
    std::string why = gl_build_finish(c.gl, build, program);
    pixel_building_add(slot, -1);
    if (why.empty()) {
        f.effect_programs[slot] = program;
    } else {
        log_f("opengl: the %s would not compile: %s", name.c_str(), why.c_str());
        pixel_mark_failed(slot);
    }
}

// Whether the slot's program can draw now, building it when it can be.
bool effect_ready(const Gl_Context& c, Gl_Frames& f, int slot, bool window) {
    const Gl_Api& gl = c.gl;
    if (f.effect_programs[slot]) return true;
    Gl_Build& pending = f.effect_builds[slot];
    if (pending.program) {
        if (window) return false;
        // A frame without a window (a capture) waits for the background build; past ten
        // seconds it is finished here, which waits for the driver without asking.
        GLint done = 0;
        for (int ms = 0; ms < 10000 && !done; ++ms) {
            gl.GetProgramiv(pending.program, completion_status, &done);
            if (done) break;
            timespec one{0, 1'000'000};
            nanosleep(&one, nullptr);
        }
        if (done) gl_fx_poll(c, f);
        else effect_finished(c, f, slot);
        return f.effect_programs[slot] != 0;
    }
    const Program_Slot* p = program_slot(slot);
    if (!program_usable(slot)) return false;
    std::string frag = gl_salted(fx_frag_source(p->name, p->glsl, p->scene));
    // The build is named "effect NAME", which leads its messages.
    Gl_Build build = gl_build_start(gl, std::string("effect ") + p->name,
                                    gl_builtin_text("fx.vert"), frag, c.is_es);
    if (f.parallel && window) {
        pending = std::move(build);
        pixel_building_add(slot, 1);
        return false;
    }
    GLuint program = 0;
    std::string why = gl_build_finish(gl, build, program);
    if (!why.empty()) {
        log_f("opengl: the %s effect would not compile: %s", p->name.c_str(), why.c_str());
        pixel_mark_failed(slot);
        return false;
    }
    f.effect_programs[slot] = program;
    return true;
}

// One draw a visible page tile, page by page in drawing order, row by row: the tile's used
// part at its place in the frame, sampled as it is (the CPU drew it themed), cut to the page's
// visible part. Their six vertices each go after the frame's image vertices.
void page_tiles_record(const Gl_Context& c, Gl_Frames& f, const Frame_Pages* pages,
                       const Block& base) {
    f.textures.tile_draws = 0;
    if (!pages) return;
    Block b = base;
    std::fill(std::begin(b.p0), std::end(b.p0), 0.0f);
    int64_t block = -1, region = -1;
    for (const Frame_Page& e : pages->list) {
        if (e.visible[0] >= e.visible[2] || e.visible[1] >= e.visible[3] || e.slots.len == 0)
            continue;
        const int64_t columns = e.tile_columns[1] - e.tile_columns[0];
        for (int64_t row = e.tile_rows[0]; row < e.tile_rows[1]; ++row)
            for (int64_t col = e.tile_columns[0]; col < e.tile_columns[1]; ++col) {
                const Page_Tile* t =
                    e.slots[(row - e.tile_rows[0]) * columns + (col - e.tile_columns[0])];
                if (!t || !t->ready) continue;
                if (region < 0) region = align_up((int64_t)f.vertices.size(), 256);
                const float x0 = (float)(e.origin[0] + col * page_tile_size),
                            y0 = (float)(e.origin[1] + row * page_tile_size);
                const float x1 = x0 + (float)t->width, y1 = y0 + (float)t->height;
                const float u = (float)t->width / (float)page_tile_size,
                            v = (float)t->height / (float)page_tile_size;
                const UI_Image_Vertex quad[6] = {{{x0, y0}, {0, 0}}, {{x1, y0}, {u, 0}},
                                                 {{x1, y1}, {u, v}}, {{x0, y0}, {0, 0}},
                                                 {{x1, y1}, {u, v}}, {{x0, y1}, {0, v}}};
                const int64_t at = std::max<int64_t>(region, (int64_t)f.vertices.size());
                f.vertices.resize((size_t)at + sizeof quad);
                std::memcpy(f.vertices.data() + at, quad, sizeof quad);
                Draw_Record d{};
                d.program = GL_Program::Image, d.attrs = Attr_Kind::Image, d.region = region;
                d.texture = gl_tile(c.gl, c.is_es, f.textures, *t);
                d.first = (int32_t)((at - region) / (int64_t)sizeof(UI_Image_Vertex));
                d.count = 6;
                d.scissor[0] = (int32_t)e.visible[0], d.scissor[1] = (int32_t)e.visible[1];
                d.scissor[2] = (int32_t)(e.visible[2] - e.visible[0]);
                d.scissor[3] = (int32_t)(e.visible[3] - e.visible[1]);
                if (block < 0) block = push(f, b);
                d.block = block;
                f.draws.push_back(d);
                ++f.textures.tile_draws;
            }
    }
}

} // namespace

void gl_fx_poll(const Gl_Context& c, Gl_Frames& f) {
    for (int slot = 0; slot < gl_effect_slots; ++slot) {
        if (!f.effect_builds[slot].program) continue;
        GLint done = 0;
        c.gl.GetProgramiv(f.effect_builds[slot].program, completion_status, &done);
        if (done) effect_finished(c, f, slot);
    }
}

bool gl_fb_size(const Gl_Context& c, Gl_Frames& f, int64_t width, int64_t height) {
    const Gl_Api& gl = c.gl;
    if (f.resolve_fbo && f.fb_width == width && f.fb_height == height) return true;
    fb_free(gl, f);
    if (!fb_make(gl, f.resolve_fbo, f.resolve_rb, 0, width, height)) {
        fb_free(gl, f);
        return false;
    }
    if (f.samples >= 2 && !fb_make(gl, f.msaa_fbo, f.msaa_rb, f.samples, width, height)) {
        // Drawn without multisampling, then.
        gl.DeleteFramebuffers(1, &f.msaa_fbo);
        gl.DeleteRenderbuffers(1, &f.msaa_rb);
        f.msaa_fbo = f.msaa_rb = 0;
    }
    f.fb_width = width;
    f.fb_height = height;
    return true;
}

std::string gl_frames_start(const Gl_Context& c, Gl_Frames& f) {
    std::string why = gl_programs_start(c, f);
    return why.empty() ? gl_frames_first_draw(c, f) : why;
}

std::string gl_programs_start(const Gl_Context& c, Gl_Frames& f) {
    f = Gl_Frames{};
    for (GL_Program p : {GL_Program::Glyph, GL_Program::Image, GL_Program::Mesh}) {
        std::string why = gl_program_build(c.gl, p, c.is_es, f.programs[(int)p]);
        if (!why.empty()) {
            gl_frames_stop(c, f);
            return why;
        }
    }
    return {};
}

std::string gl_frames_first_draw(const Gl_Context& c, Gl_Frames& f) {
    const Gl_Api& gl = c.gl;
    gl.GenVertexArrays(1, &f.vao);
    gl.GenBuffers(1, &f.vbo);
    gl.GenBuffers(1, &f.ubo);
    GLint align = 0, samples = 0;
    gl.GetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &align);
    f.ubo_align = std::max<int64_t>(align, 128);
    gl.GetIntegerv(max_samples, &samples);
    f.samples = samples >= 2 ? std::min(samples, 4) : 0;

    // The first draw: one white triangle with each program into 8 x 8 frame buffers.
    if (!gl_fb_size(c, f, 8, 8)) {
        gl_frames_stop(c, f);
        return "no OpenGL framebuffer of 8 x 8";
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, f.msaa_fbo ? f.msaa_fbo : f.resolve_fbo);
    gl.Viewport(0, 0, 8, 8);
    gl.Enable(GL_BLEND);
    gl.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    GLuint white = 0;
    const uint32_t texel = 0xFFFFFFFF;
    gl.GenTextures(1, &white);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, white);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
    struct V {
        float x, y, u, v;
        uint32_t color;
    };
    const V tri[3] = {{0, 0, 0, 0, texel}, {8, 0, 1, 0, texel}, {0, 8, 0, 1, texel}};
    Block b{};
    b.view0[0] = b.view0[3] = 0.25f;
    b.view1[0] = b.view1[1] = -1;
    std::fill(std::begin(b.color), std::end(b.color), 1.0f);
    b.p0[0] = 4, b.p0[2] = 1;
    gl.BindVertexArray(f.vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, f.vbo);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof tri, tri, GL_STREAM_DRAW);
    gl.BindBuffer(GL_UNIFORM_BUFFER, f.ubo);
    gl.BufferData(GL_UNIFORM_BUFFER, sizeof b, &b, GL_STREAM_DRAW);
    gl.BindBufferRange(GL_UNIFORM_BUFFER, 0, f.ubo, 0, sizeof b);
    const Attr_Kind kinds[] = {Attr_Kind::Glyph, Attr_Kind::Image, Attr_Kind::Mesh};
    for (int p = 0; p < gl_program_count; ++p) {
        gl.UseProgram(f.programs[p]);
        // The Mesh layout reads the glyph vertex's colour at 8 (a stride of 20 keeps it in).
        set_attrs(gl, kinds[p], 0);
        gl.DrawArrays(GL_TRIANGLES, 0, 3);
    }
    gl.UseProgram(0);
    gl.BindVertexArray(0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.Disable(GL_BLEND);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.DeleteTextures(1, &white);
    gl.Finish();
    GLenum e = gl.GetError();
    if (e != GL_NO_ERROR) {
        gl_frames_stop(c, f);
        char msg[64];
        std::snprintf(msg, sizeof msg, "OpenGL error 0x%x drawing the first time", (unsigned)e);
        return msg;
    }
    return {};
}

void gl_frames_stop(const Gl_Context& c, Gl_Frames& f) {
    const Gl_Api& gl = c.gl;
    if (!gl.GetError) return;
    gl_textures_clear(gl, f.textures);
    fb_free(gl, f);
    for (GLuint& p : f.programs)
        if (p) gl.DeleteProgram(p), p = 0;
    for (GLuint& p : f.effect_programs)
        if (p) gl.DeleteProgram(p), p = 0;
    // Builds still under way are finished, counted off the registry (a later renderer may build
    // the program again) and deleted.
    for (int slot = 0; slot < gl_effect_slots; ++slot)
        if (f.effect_builds[slot].program) {
            GLuint program = 0;
            gl_build_finish(gl, f.effect_builds[slot], program);
            pixel_building_add(slot, -1);
            if (program) gl.DeleteProgram(program);
        }
    if (f.vbo) gl.DeleteBuffers(1, &f.vbo);
    if (f.ubo) gl.DeleteBuffers(1, &f.ubo);
    if (f.vao) gl.DeleteVertexArrays(1, &f.vao);
    gl.Finish();
    f = Gl_Frames{};
}

std::string gl_batch_draw(const Gl_Context& c, Gl_Frames& f, Renderer& owner, const UI_Batch& batch,
                          int64_t width, int64_t height, uint32_t clear,
                          std::vector<uint32_t>* capture) {
    // The atlas table as a frame's snapshot has it.
    std::vector<Atlas_Entry> atlases;
    {
        std::shared_lock hold(owner.atlas_lock);
        atlases.resize((size_t)owner.atlases.len, Atlas_Entry{nullptr, 0, 0});
        for (int64_t i = 0; i < owner.atlases.len; ++i)
            if (const Glyph_Atlas* a = owner.atlases[i]; a && a->ready && a->texture)
                atlases[(size_t)i] = Atlas_Entry{a->texture->cpu, a->distance_range, a->kind};
    }
    Gl_Lists lists{batch.verts,
                   batch.glyph_verts,
                   batch.image_verts,
                   batch.cmds,
                   batch.blocks,
                   batch.scene_data,
                   atlases.data(),
                   (int64_t)atlases.size(),
                   batch.weight,
                   false,
                   owner.white ? owner.white->cpu : nullptr};
    Soft_Texture* images[scene_image_count] = {};
    scene_images_of(owner, images);
    lists.scene_images = images;
    if (capture)
        capture->assign((size_t)(std::max<int64_t>(width, 0) * std::max<int64_t>(height, 0)), 0);
    GLenum error = GL_NO_ERROR;
    std::string why = gl_lists_draw(c, f, lists, width, height, clear,
                                    capture ? (uint8_t*)capture->data() : nullptr, &error);
    if (why.empty() && error != GL_NO_ERROR) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "OpenGL error 0x%x in a frame", (unsigned)error);
        return msg;
    }
    return why;
}

// One frame of the UI draw lists through OpenGL in two passes, so the driver sees one upload of
// each buffer and as few state changes as the lists allow. The first pass turns every command
// into a draw record (its program, vertex region, texture, scissor and uniform block) while
// the vertices and blocks are gathered into the frame's staging; a command the list does not
// back (its range past the vertices given, a missing atlas, effect slot or texture, a scene
// without its white picture) is skipped, not drawn from stale memory. A scene effect's values
// and its images go with its record, the images made at the frame's first scene. Then both
// buffers are uploaded once and the records replayed, each changing only what differs from the
// record before (the program, the attributes, the texture, the blend), into the multisampled
// framebuffer, resolved at the end. A capture (the tests' and shots') reads the pixels back;
// an ordinary frame never waits for the GPU. The first GL error is left in *error for the caller.
std::string gl_lists_draw(const Gl_Context& c, Gl_Frames& f, const Gl_Lists& batch, int64_t width,
                          int64_t height, uint32_t clear, uint8_t* capture, GLenum* error) {
    const Gl_Api& gl = c.gl;
    *error = GL_NO_ERROR;
    if (width < 1 || height < 1) return {};
    f.textures.frame_count++;
    if (!gl_fb_size(c, f, width, height)) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "no OpenGL framebuffer of %lld x %lld", (long long)width,
                      (long long)height);
        return msg;
    }
    if (f.parallel) gl_fx_poll(c, f);
    // The records and their blocks.
    f.vertices.clear();
    f.staging.clear();
    f.draws.clear();
    int64_t mesh_at = append_region(f.vertices, batch.verts);
    int64_t glyph_at = append_region(f.vertices, batch.glyph_verts);
    int64_t image_at = append_region(f.vertices, batch.image_verts);
    const Block base = base_block(width, height, batch.weight);
    GLuint scene_images[scene_image_count] = {}; // made with the frame's first scene block
    // The commands under the pages, the pages' tiles, the commands over them.
    const int64_t over = std::clamp<int64_t>(batch.over_start, 0, batch.cmds.len);
    auto record = [&](int64_t i) {
        {
            const UI_Cmd& cmd = batch.cmds[i];
            if (cmd.count == 0) return;
            int64_t x0, x1, y0, y1;
            ui_clip_axis(cmd.clip[0], cmd.clip[2], width, x0, x1);
            ui_clip_axis(cmd.clip[1], cmd.clip[3], height, y0, y1);
            if (x1 <= x0 || y1 <= y0) return;
            Draw_Record d{};
            Block b = base;
            b.view1[2] = (float)cmd.ink;
            uint64_t available = 0;
            switch (ui_cmd_kind(cmd)) {
            case UI_Cmd_Kind::Image:
                d.program = GL_Program::Image, d.attrs = Attr_Kind::Image, d.region = image_at;
                d.texture = gl_texture(gl, c.is_es, f.textures, cmd.texture->cpu);
                b.color[3] = 1 - cmd.fade;
                std::fill(std::begin(b.p0), std::end(b.p0), 0.0f);
                b.p1[0] = 2; // an interface picture
                available = (uint64_t)batch.image_verts.len;
                break;
            case UI_Cmd_Kind::Glyph: {
                if (cmd.atlas >= (uint64_t)batch.atlas_count) return;
                const Atlas_Entry* a = &batch.atlases[cmd.atlas];
                if (!a->texture) return;
                d.program = GL_Program::Glyph, d.attrs = Attr_Kind::Glyph, d.region = glyph_at;
                d.texture = gl_texture(gl, c.is_es, f.textures, a->texture);
                if (a->distance_range > 0) b.p0[0] = a->distance_range;
                // A coverage page is sampled as it is, not as a distance field.
                b.p0[3] = a->kind == glyph_page_coverage;
                available = (uint64_t)batch.glyph_verts.len;
                break;
            }
            case UI_Cmd_Kind::Mesh:
                d.program = GL_Program::Mesh, d.attrs = Attr_Kind::Mesh, d.region = mesh_at;
                d.blend = cmd.blend;
                available = (uint64_t)batch.verts.len;
                break;
            case UI_Cmd_Kind::Effect: {
                if (cmd.push > (uint64_t)batch.blocks.len) return;
                const Pixel_Block& e = batch.blocks[cmd.push - 1];
                if (e.slot == 0 || e.slot >= gl_effect_slots) return;
                const Program_Slot* slot = program_slot(e.slot);
                if (slot && slot->scene && !batch.white) return;
                if (!effect_ready(c, f, e.slot, batch.window)) return;
                d.program = GL_Program::Mesh, d.attrs = Attr_Kind::Mesh, d.region = mesh_at;
                d.effect = e.slot;
                static_assert(sizeof b == sizeof(Fx_Block));
                Fx_Block block = fx_block(e, width, height);
                std::memcpy(&b, &block, sizeof b);
                available = (uint64_t)batch.verts.len;
                if (slot && slot->scene) {
                    // Its values, copied only when the whole range lies in the frame's.
                    int64_t at = align_up((int64_t)f.staging.size(), f.ubo_align);
                    f.staging.resize((size_t)(at + gl_scene_block), 0);
                    std::memset(f.staging.data() + at, 0, (size_t)gl_scene_block);
                    if (e.scene_first >= 1 && e.scene_count <= scene_block_max &&
                        (int64_t)e.scene_first - 1 + (int64_t)e.scene_count <= batch.scene_data.len)
                        std::memcpy(f.staging.data() + at, &batch.scene_data[e.scene_first - 1],
                                    (size_t)e.scene_count * sizeof(UI_Vec4));
                    d.scene = at + 1;
                    if (!scene_images[0]) {
                        // Each image wraps across (longitude) and stops at its top and bottom.
                        for (int u = 0; u < scene_image_count; ++u) {
                            Soft_Texture* t = batch.scene_images ? batch.scene_images[u] : nullptr;
                            scene_images[u] =
                                gl_texture(gl, c.is_es, f.textures, t ? t : batch.white);
                            gl.BindTexture(GL_TEXTURE_2D, scene_images[u]);
                            gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
                            gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                        }
                        gl.BindTexture(GL_TEXTURE_2D, 0);
                    }
                }
                break;
            }
            }
            if ((uint64_t)cmd.first + cmd.count > available) return;
            if (d.attrs != Attr_Kind::Mesh && !d.texture) return;
            d.first = (int32_t)cmd.first;
            d.count = (int32_t)cmd.count;
            d.scissor[0] = (int32_t)x0, d.scissor[1] = (int32_t)y0;
            d.scissor[2] = (int32_t)(x1 - x0), d.scissor[3] = (int32_t)(y1 - y0);
            d.block = push(f, b);
            f.draws.push_back(d);
        }
    };
    for (int64_t i = 0; i < over; ++i) record(i);
    page_tiles_record(c, f, batch.pages, base);
    for (int64_t i = over; i < batch.cmds.len; ++i) record(i);
    // One upload of each buffer.
    gl.BindVertexArray(f.vao);
    upload(gl, GL_ARRAY_BUFFER, f.vbo, f.vbo_capacity, min_vertex_capacity, f.vertices);
    upload(gl, GL_UNIFORM_BUFFER, f.ubo, f.ubo_capacity, min_block_capacity, f.staging);

    gl.BindFramebuffer(GL_FRAMEBUFFER, f.msaa_fbo ? f.msaa_fbo : f.resolve_fbo);
    gl.Viewport(0, 0, (GLsizei)width, (GLsizei)height);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_STENCIL_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_DITHER);
    if (!c.is_es) {
        gl.Disable(gl_framebuffer_srgb);
        gl.Enable(gl_multisample);
    }
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor((float)((clear >> 16) & 255) / 255.0f, (float)((clear >> 8) & 255) / 255.0f,
                  (float)(clear & 255) / 255.0f, (float)(clear >> 24) / 255.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Enable(GL_BLEND);
    gl.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.Enable(GL_SCISSOR_TEST);
    gl.ActiveTexture(GL_TEXTURE0);

    // Replay, changing only what differs from the record before.
    int program = -1, blend = 0; // drawing programs by index, pixel programs after them
    Attr_Kind attrs = Attr_Kind::None;
    int64_t region = -1;
    GLuint texture = 0;
    for (const Draw_Record& d : f.draws) {
        int want = d.effect ? gl_program_count + d.effect : (int)d.program;
        if (want != program) {
            program = want;
            gl.UseProgram(d.effect ? f.effect_programs[d.effect] : f.programs[(int)d.program]);
        }
        if (d.attrs != Attr_Kind::None && (d.attrs != attrs || d.region != region)) {
            attrs = d.attrs, region = d.region;
            set_attrs(gl, attrs, region);
        }
        if (d.texture != texture) {
            texture = d.texture;
            gl.BindTexture(GL_TEXTURE_2D, texture);
        }
        if (d.blend != blend) {
            blend = d.blend;
            set_blend(gl, d.blend);
        }
        gl.BindBufferRange(GL_UNIFORM_BUFFER, 0, f.ubo, d.block, block_size);
        if (d.scene) {
            gl.BindBufferRange(GL_UNIFORM_BUFFER, 1, f.ubo, d.scene - 1, gl_scene_block);
            for (int u = 0; u < gl_scene_images; ++u) {
                gl.ActiveTexture(GL_TEXTURE0 + (GLenum)u);
                gl.BindTexture(GL_TEXTURE_2D, scene_images[u]);
            }
            gl.ActiveTexture(GL_TEXTURE0);
            texture = scene_images[0];
        }
        gl.Scissor(d.scissor[0], d.scissor[1], d.scissor[2], d.scissor[3]);
        gl.DrawArrays(GL_TRIANGLES, d.first, d.count);
    }
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    gl.BindVertexArray(0);
    if (f.msaa_fbo) {
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, f.msaa_fbo);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, f.resolve_fbo);
        gl.BlitFramebuffer(0, 0, (GLint)width, (GLint)height, 0, 0, (GLint)width, (GLint)height,
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // A capture only: the frame path never waits for the GPU. Row 0 of the frame buffer is the
    // frame's top row (the page-to-clip mapping puts y = 0 at the bottom of clip space).
    if (capture) {
        int64_t bytes = width * height * 4;
        GLuint pack = 0;
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, f.resolve_fbo);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
        gl.GenBuffers(1, &pack);
        gl.BindBuffer(pixel_pack_buffer, pack);
        gl.BufferData(pixel_pack_buffer, bytes, nullptr, stream_read);
        gl.ReadPixels(0, 0, (GLsizei)width, (GLsizei)height, c.is_es ? GL_RGBA : gl_bgra,
                      GL_UNSIGNED_BYTE, nullptr);
        if (void* p = gl.MapBufferRange(pixel_pack_buffer, 0, bytes, GL_MAP_READ_BIT)) {
            std::memcpy(capture, p, (size_t)bytes);
            gl.UnmapBuffer(pixel_pack_buffer);
        }
        gl.BindBuffer(pixel_pack_buffer, 0);
        gl.DeleteBuffers(1, &pack);
        if (c.is_es) // RGBA bytes: red and blue change places
            for (int64_t i = 0; i < bytes; i += 4) std::swap(capture[i], capture[i + 2]);
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!capture) gl.Flush();
    if (f.textures.frame_count % gl_evict_every == 0) gl_evict(gl, f.textures);
    *error = gl.GetError();
    return {};
}

} // namespace render::gl
