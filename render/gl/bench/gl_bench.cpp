// OpenGL back end benchmarks on whatever driver is installed (llvmpipe here, let through by
// KA_GL_SOFTWARE=1), each figure beside a reference measured in the same run:
//   1. a 200 x 60 terminal screen of changing text at 1920 x 1080: OpenGL (drawn and waited for,
//      nothing read back, as the frame path draws; and again with the 8 MB capture) and OpenGL as
//      a renderer (frames queued and drawn on its drawing thread, waited for until that thread
//      has flushed them, as a window's frame is shown, not until the driver is done) beside the
//      CPU renderer drawing the same frames with all its workers;
//   2. GL texture memory after 1,000 tab opens and closes (each tab a picture of its own drawn
//      once, then frames without it) beside the figure before the first tab opened: textures
//      aging out of the cache, and freed ones deleted by the renderer's drawing thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/gl/api.h"
#include "render/gl/backend.h"
#include "render/gl/draw.h"
#include "render/soft/bench/gpu_screen.h"
#include "render/soft/glyph_atlas.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"

using namespace render;
using render_bench::best_seconds;
using render_bench::load_average;

namespace {

constexpr int64_t W = render_bench::screen_w, H = render_bench::screen_h;

int64_t texture_bytes(const gl::Gl_Textures& t) {
    int64_t n = 0;
    for (const auto& [id, e] : t.entries) n += e.width * e.height * 4;
    return n;
}

} // namespace

int main() {
    setenv("KA_GL_SOFTWARE", "1", 1);
    std::printf("load average at the start: %.1f\n", load_average());
    Renderer cpu;
    if (!soft_init(cpu)) return 1;
    gl::Gl_Context c;
    std::string why = gl::gl_context_start(c, std::getenv("KA_GL_API") &&
                                                  std::strcmp(std::getenv("KA_GL_API"), "es") == 0);
    gl::Gl_Frames f;
    if (why.empty()) why = gl::gl_frames_start(c, f);
    if (!why.empty()) {
        std::printf("OpenGL did not start (%s): nothing to measure\n", why.c_str());
        renderer_destroy(cpu);
        return 0;
    }
    std::printf("driver: %s (%s), %d samples\n\n", c.renderer_text.c_str(), c.version_text.c_str(),
                f.samples);
    Renderer glr; // OpenGL as the terminal draws with it
    why = gl::renderer_init_gl(glr, Native_Window{}, c.is_es);
    if (!why.empty()) std::printf("(the OpenGL renderer did not start: %s)\n", why.c_str());
    // Its start left no context current on this thread: this one's again.
    c.MakeCurrent(c.display, c.pbuffer, c.pbuffer, c.context);

    // 1. The terminal screen, its characters changing every frame.
    render_bench::Screen_Font face;
    if (face.font) {
        Sdf_Atlas* atlas = sdf_atlas_new(cpu, face.font, 1024, 32, 4);
        Sdf_Atlas* gl_atlas = glr.cpu ? sdf_atlas_new(glr, face.font, 1024, 32, 4) : nullptr;
        UI_Batch frames[2], gl_frames[2];
        for (int i = 0; i < 2; ++i) render_bench::screen_frame(frames[i], atlas, i);
        if (gl_atlas)
            for (int i = 0; i < 2; ++i) render_bench::screen_frame(gl_frames[i], gl_atlas, i);
        double cpu_s = render_bench::cpu_screen_seconds(cpu, frames);
        std::vector<uint32_t> px;
        auto gl_frame = [&](int i) {
            gl::gl_batch_draw(c, f, cpu, frames[i % 2], W, H, 0xFF101014, nullptr);
            c.gl.Finish();
        };
        auto gl_captured = [&](int i) {
            gl::gl_batch_draw(c, f, cpu, frames[i % 2], W, H, 0xFF101014, &px);
        };
        gl_frame(0);
        gl_frame(1);
        double gl_s = best_seconds(gl_frame);
        double shot_s = best_seconds(gl_captured);
        std::printf("terminal 200 x 60 changing text, 1920 x 1080\n");
        std::printf("  CPU renderer (%lld workers)    %8.2f ms\n",
                    (long long)soft_thread_count() + 1, cpu_s * 1e3);
        std::printf("  OpenGL, waited for             %8.2f ms   (%.2fx the CPU renderer's time)\n",
                    gl_s * 1e3, gl_s / cpu_s);
        std::printf("  OpenGL with the 8 MB capture   %8.2f ms   (%.2fx)\n", shot_s * 1e3,
                    shot_s / cpu_s);
        if (gl_atlas) {
            Render_Target* gl_target = soft_target_offscreen();
            auto thread_frame = [&](int i) {
                soft_frame_submit(
                    glr, soft_frame_make(glr, gl_target, gl_frames[i % 2], W, H, 0xFF101014));
                soft_flush(glr);
                soft_wait_idle(glr);
            };
            thread_frame(0);
            thread_frame(1);
            double thread_s = best_seconds(thread_frame);
            std::printf("  OpenGL on its drawing thread   %8.2f ms   (%.2fx)\n", thread_s * 1e3,
                        thread_s / cpu_s);
            soft_target_free(gl_target);
        }
        std::printf("\n");
        for (UI_Batch& b : frames) ui_batch_free(b);
        for (UI_Batch& b : gl_frames) ui_batch_free(b);
        if (gl_atlas) sdf_atlas_free(gl_atlas);
        sdf_atlas_free(atlas);
    } else {
        std::printf("(no DejaVu font: the terminal screen is skipped)\n\n");
    }

    // 2. Tabs that come and go, each with a picture of its own.
    {
        gl::gl_textures_clear(c.gl, f.textures);
        int64_t before = texture_bytes(f.textures), peak = 0;
        UI_Batch b;
        auto frame = [&](Texture* picture) {
            ui_batch_reset(b, 256, 256);
            if (picture) ui_image_rect(b, picture, 0, 0, 128, 128, {0, 0}, {1, 1});
            ui_rect(b, 0, 0, 10, 10, {1, 1, 1, 1});
            gl::gl_batch_draw(c, f, cpu, b, 256, 256, 0xFF000000, nullptr);
        };
        for (int tab = 0; tab < 1000; ++tab) {
            Texture* t = texture_create(cpu, 128, 128, 1, format_r8g8b8a8_unorm);
            if (!t) break;
            frame(t);
            peak = std::max(peak, texture_bytes(f.textures));
            // The tab closes: its CPU texture goes, its GL copy ages out.
            texture_destroy(cpu, t);
        }
        for (uint64_t i = 0; i < gl::gl_texture_idle_frames + 2 * gl::gl_evict_every; ++i)
            frame(nullptr);
        c.gl.Finish();
        std::printf("1,000 tab opens and closes (a 128 x 128 picture each)\n");
        std::printf("  GL texture memory before     %10lld bytes\n", (long long)before);
        std::printf("  at the most                  %10lld bytes\n", (long long)peak);
        std::printf("  after                        %10lld bytes  (%lld textures live)\n",
                    (long long)texture_bytes(f.textures), (long long)f.textures.entries.size());
        ui_batch_free(b);
    }
    if (gl::GL_Backend* gb = gl::gl_backend_of(glr)) {
        UI_Batch b;
        Render_Target* target = soft_target_offscreen();
        auto frame = [&](Texture* picture) {
            ui_batch_reset(b, 256, 256);
            if (picture) ui_image_rect(b, picture, 0, 0, 128, 128, {0, 0}, {1, 1});
            ui_rect(b, 0, 0, 10, 10, {1, 1, 1, 1});
            soft_frame_submit(glr, soft_frame_make(glr, target, b, 256, 256, 0xFF000000));
            soft_flush(glr);
            soft_wait_idle(glr);
        };
        frame(nullptr);
        int64_t before = texture_bytes(gb->f.textures), peak = 0; // read while the thread waits
        for (int tab = 0; tab < 1000; ++tab) {
            Texture* t = texture_create(glr, 128, 128, 1, format_r8g8b8a8_unorm);
            if (!t) break;
            frame(t);
            peak = std::max(peak, texture_bytes(gb->f.textures));
            texture_destroy(glr, t); // deleted on the drawing thread before its next batch
        }
        frame(nullptr);
        std::printf("the same on the OpenGL renderer's drawing thread\n");
        std::printf("  GL texture memory before     %10lld bytes\n", (long long)before);
        std::printf("  at the most                  %10lld bytes\n", (long long)peak);
        std::printf("  after                        %10lld bytes  (%lld textures live)\n",
                    (long long)texture_bytes(gb->f.textures),
                    (long long)gb->f.textures.entries.size());
        ui_batch_free(b);
        soft_target_free(target);
    }
    renderer_destroy(glr);
    gl::gl_frames_stop(c, f);
    gl::gl_context_stop(c);
    renderer_destroy(cpu);
    std::printf("load average at the end: %.1f\n", load_average());
    return 0;
}
