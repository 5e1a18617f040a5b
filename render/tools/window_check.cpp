// A small program that opens a GLFW window and drives the renderer through it, until the
// terminal's own start-up and frame loop draw with it: it chooses a renderer as the terminal
// does (printing the terminal's "renderer:" line), then draws scripted frames with the CPU
// renderer, prints what each frame drew and presented, and can screenshot the window after them
// and capture the last frame's picture drawn again whole (drawn in bands, the renderer keeps no
// copy of the window's pixels to capture incrementally). With --wayland it presents into a surface
// of its own on the Wayland compositor named by WAYLAND_DISPLAY instead, through the CPU presenter.
// With --opengl the OpenGL back end draws (into the X11 window's or the Wayland surface's EGL
// surface). With
// --ahead the presenter's connection to the display named is opened beside the window
// system's start, as the terminal does. With --band-check the X11 presenter's pictures are
// checked under a grabbed server instead (band_check.cpp).
//   render_window_check [--setting TEXT] [--config DIR] [--size WxH]
//                       [--scene tiles|stress|sparse]
//                       [--frames N] [--capture FILE.ppm] [--shot FILE.png] [--wayland]
//                       [--opengl] [--ahead DISPLAY] [--band-check] [--resize WxH]
//                       [--calm-at N]
// Covered by render/test/window_test.cpp.
#include <GLFW/glfw3.h>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "kivopdf/present/present.h"
#include "render/gl/backend.h"
#include "render/glfw/glfw.h"
#include "render/soft/glyph_atlas.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/start.h"

using namespace render;

int wayland_check(int64_t width, int64_t height, int frames, bool opengl); // wayland_check.cpp
int band_check(GLFWwindow* window, int64_t width, int64_t height);         // band_check.cpp

namespace {

struct Options {
    std::string setting, config, scene = "tiles", capture, shot, ahead;
    int64_t width = 640, height = 480;
    int64_t resize_width = 0, resize_height = 0; // the window's size from the middle frame on
    int calm_at = 0; // the first of three frames that change one small square, after a pause
    int frames = 0;
    bool wayland = false, opengl = false, band_check = false;
};

// The configuration folder as the terminal finds it, made when missing.
std::string config_folder() {
    std::string base;
    if (const char* home = std::getenv("KIVOTERM_HOME"); home && *home) {
        base = std::string(home) + "/config";
    } else {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        const char* home_dir = std::getenv("HOME");
        if (xdg && *xdg) base = std::string(xdg) + "/kivoterm";
        else if (home_dir && *home_dir) base = std::string(home_dir) + "/.config/kivoterm";
        else return {};
    }
    std::string path;
    for (size_t i = 0; i <= base.size(); ++i)
        if (i == base.size() || (base[i] == '/' && i > 0)) {
            path = base.substr(0, i);
            mkdir(path.c_str(), 0700);
        }
    return base;
}

void on_term(int) {
    renderchoice::forget_unfinished_start();
    _exit(143);
}

bool g_refreshed = false;

void write_ppm(const std::string& path, const std::vector<uint8_t>& bgra, int64_t w, int64_t h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%lld %lld\n255\n", (long long)w, (long long)h);
    for (int64_t i = 0; i < w * h; ++i) {
        const uint8_t* p = &bgra[(size_t)(4 * i)];
        uint8_t rgb[3] = {p[2], p[1], p[0]};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

// The frames of a scene: the same picture twice, then a change inside tile (1, 0).
void tiles_scene(UI_Batch& b, int frame, float w, float h) {
    ui_rect(b, 16, 100, 240, 180, {0.2f, 0.4f, 0.8f, 1});
    ui_round_rect(b, 20, 20, 50, 50, 8, {0.9f, 0.3f, 0.2f, 1});
    ui_circle(b, {200, 140}, 30, {0.1f, 0.8f, 0.3f, 0.7f});
    Vec2 line[3] = {{10, 90}, {120, 70}, {240, 95}};
    ui_line(b, line, false, 1, 3, {1, 1, 1, 1});
    if (frame >= 3) ui_rect(b, 80, 10, 110, 40, {1, 0.9f, 0.1f, 1});
    (void)w, (void)h;
}

// Mostly background, as a terminal's first frame: a border of one pixel, a panel over two
// tiles with a small mark on one, a small circle in a corner.
void sparse_scene(UI_Batch& b, float w, float h) {
    const UI_Color edge{0.5f, 0.5f, 0.55f, 1};
    ui_rect(b, 0, 0, w, 1, edge);
    ui_rect(b, 0, h - 1, w, h, edge);
    ui_rect(b, 0, 1, 1, h - 1, edge);
    ui_rect(b, w - 1, 1, w, h - 1, edge);
    ui_rect(b, 64, 64, 192, 128, {0.2f, 0.4f, 0.8f, 1});
    ui_rect(b, 100, 80, 104, 84, {1, 1, 1, 1});
    ui_circle(b, {w - 30, h - 20}, 6, {0.9f, 0.9f, 0.9f, 1});
}

// Moving and changing items for a long run: flat, shaded, strokes, glyphs and an image.
void stress_scene(UI_Batch& b, int frame, float w, float h, Sdf_Atlas* text, Texture* picture) {
    float t = (float)frame;
    for (int i = 0; i < 40; ++i) {
        float x = std::fmod(t * (1 + i % 7) + 37.0f * (float)i, w);
        float y = std::fmod(23.0f * (float)i + t * 0.5f, h);
        ui_round_rect(b, x, y, x + 40, y + 24, 6,
                      {(float)(i % 3) / 2, 0.5f, 1 - (float)(i % 5) / 4, 0.8f});
    }
    ui_triangle_gradient(b, {0, h}, {w / 2, h / 2}, {w, h}, {1, 0, 0, 1}, {0, 1, 0, 1},
                         {0, 0, 1, 0.5f});
    Vec2 zig[4] = {{10, 10}, {w / 3, 60 + std::fmod(t, 40.0f)}, {2 * w / 3, 10}, {w - 10, 60}};
    ui_line(b, zig, false, (uint8_t)(frame % 3), 4, {1, 1, 1, 1});
    if (text) {
        char line[64];
        std::snprintf(line, sizeof line, "frame %d of the CPU renderer", frame);
        ui_text_sdf(b, text, 0, 12 + std::fmod(t * 0.25f, 20.0f), h / 2, 20, line, {1, 1, 1, 1});
    }
    if (picture) ui_image_rect(b, picture, w - 80, h - 80, w - 16, h - 16, {0, 0}, {1, 1});
}

// The whole check as one run, in the order a test reads its output: the window, then the
// renderer chosen as the terminal chooses it (or the OpenGL back end forced), then the scripted
// frames, each drawn, presented and waited for before the next, with one line of what it drew
// and presented (dirty tiles, damage rectangles) for the test to compare. The frames can take a
// resize halfway (waited for until the window has its new size) and calm frames after a pause,
// which show whether the presenter keeps or gives back its whole picture. After the frames, a
// screenshot of the window by ImageMagick and, as its reference, the last frame drawn again
// whole into a capture. The exit status is 1 when the window, the renderer or the shot failed.
int run(const Options& o) {
    std::signal(SIGTERM, on_term);
    present::x11_init_threads();
    if (!o.ahead.empty()) present::x11_connect_ahead(o.ahead.c_str());
    if (!glfwInit()) {
        std::fprintf(stderr, "render_window_check: no window system\n");
        return 1;
    }
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window =
        glfwCreateWindow((int)o.width, (int)o.height, "kivoterm renderer check", nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "render_window_check: no window\n");
        glfwTerminate();
        return 1;
    }
    glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { g_refreshed = true; });
    if (o.band_check) {
        int status = band_check(window, o.width, o.height);
        glfwDestroyWindow(window);
        glfwTerminate();
        return status;
    }
    for (int i = 0; i < 200 && !g_refreshed; ++i) glfwWaitEventsTimeout(0.01);

    std::string dir = o.config.empty() ? config_folder() : o.config;
    const char* cpu = std::getenv("KIVOTERM_CPU");
    const char* env = std::getenv("KIVOTERM_RENDERER");
    Renderer r;
    r.plan = renderchoice::plan(o.setting, cpu && *cpu ? "software" : "", env ? env : "", dir);
    r.wake = glfwPostEmptyEvent;
    bool started = false;
    if (o.opengl) {
        // The OpenGL back end itself, whatever the choice would be.
        std::string why = gl::renderer_start_gl(r, window);
        started = why.empty();
        std::fprintf(stderr, "opengl: %s\n", started ? r.device_name.c_str() : why.c_str());
    } else {
        for (int64_t i = 0; i < r.plan.count && !started; ++i)
            started = renderer_try(r, window, r.plan.order[i], dir).empty();
        std::fprintf(stderr, "kivoterm: %s\n", renderchoice::log_line(r.plan).c_str());
    }
    if (!started) {
        glfwDestroyWindow(window);
        glfwTerminate();
        return 1;
    }
    int status = 0;
    if (o.frames > 0 && r.cpu) {
        Render_Target* target = r.targets[0]->soft;
        target->log = [](void*, const char* line) { std::fprintf(stderr, "%s\n", line); };
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(window, &fw, &fh);
        pdf::TT_Font* tt = nullptr;
        pdf::Font* font = nullptr;
        Sdf_Atlas* text = nullptr;
        Texture* picture = nullptr;
        std::vector<uint8_t> font_bytes;
        if (o.scene == "stress") {
            if (auto bytes =
                    pdf::font_file_read("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) {
                font_bytes = std::move(*bytes);
                tt = pdf::tt_parse(font_bytes).value_or(nullptr);
                font = tt ? pdf::font_from_tt(tt) : nullptr;
                text = font ? sdf_atlas_new(r, font, 512, 32, 4) : nullptr;
            }
            picture = texture_create(r, 16, 16, 3, format_r8g8b8a8_unorm);
            std::vector<uint8_t> px(16 * 16 * 4);
            for (int i = 0; i < 256; ++i)
                px[(size_t)(4 * i)] = (uint8_t)(i * 3), px[(size_t)(4 * i + 1)] = (uint8_t)i,
                                px[(size_t)(4 * i + 2)] = 200, px[(size_t)(4 * i + 3)] = 255;
            texture_upload(r, picture, px.data(), (int64_t)px.size());
        }
        std::vector<uint8_t> captured;
        Capture capture{};
        UI_Batch b;
        int64_t filled = 0; // tiles shown as fills by the frames
        for (int frame = 1; frame <= o.frames; ++frame) {
            if (o.resize_width > 0 && frame == o.frames / 2 + 1) {
                // Halfway, the window takes the new size before the frame is drawn.
                glfwSetWindowSize(window, (int)o.resize_width, (int)o.resize_height);
                for (int i = 0; i < 500 && (fw != o.resize_width || fh != o.resize_height); ++i) {
                    glfwWaitEventsTimeout(0.01);
                    glfwGetFramebufferSize(window, &fw, &fh);
                }
                if (fw != o.resize_width || fh != o.resize_height)
                    std::printf("the window kept %d x %d\n", fw, fh);
            }
            glfwPollEvents();
            if (g_refreshed) {
                // The window system lost what was shown: the next frame draws everything.
                target->hashes_valid.store(false);
                g_refreshed = false;
            }
            ui_batch_reset(b, (float)fw, (float)fh);
            const bool calm = o.calm_at > 0 && frame >= o.calm_at && frame < o.calm_at + 3;
            // Calm frames after a pause: the picture before them with a square that changes.
            if (calm && frame == o.calm_at) sleep(2);
            const int scene_frame = calm ? o.calm_at - 1 : frame;
            if (o.scene == "stress")
                stress_scene(b, scene_frame, (float)fw, (float)fh, text, picture);
            else if (o.scene == "sparse") sparse_scene(b, (float)fw, (float)fh);
            else tiles_scene(b, scene_frame, (float)fw, (float)fh);
            if (calm) ui_rect(b, 2, 2, 8, 8, {(float)(frame % 2), 1, 0, 1});
            Soft_Frame* f =
                soft_frame_make(r, target, b, fw, fh, soft_clear_word({0.1f, 0.1f, 0.12f, 1}));
            if (!f) continue;
            soft_frame_submit(r, f);
            soft_flush(r);
            soft_wait_idle(r);
            const Frame_Stats& s = target->stats;
            filled += s.filled_tiles;
            if (o.opengl) {
                std::string why;
                if (gl::gl_failed(r, why)) std::printf("frame %d: %s\n", frame, why.c_str());
            } else if (calm && frame == o.calm_at + 2) {
                std::printf("calm frames: whole picture %s\n",
                            present::has_whole(target->presenter) ? "kept" : "given back");
            } else if (o.scene != "stress" || frame == o.frames) {
                std::printf("frame %d: dirty %lld presented %d damage", frame,
                            (long long)s.dirty_tiles, s.presented ? 1 : 0);
                for (int64_t i = 0; i < s.damage_count && i < 64; ++i)
                    std::printf(" %lld,%lld,%lld,%lld", (long long)s.damage[i][0],
                                (long long)s.damage[i][1], (long long)s.damage[i][2],
                                (long long)s.damage[i][3]);
                std::printf("\n");
            }
        }
        if (target->banded) std::printf("tiles filled: %lld\n", (long long)filled);
        std::fflush(stdout);
        if (!o.shot.empty()) {
            char id[32];
            std::snprintf(id, sizeof id, "0x%lx", (unsigned long)render::glfw::x11_window(window));
            pid_t pid = fork();
            if (pid == 0) {
                execlp("import", "import", "-window", id, o.shot.c_str(), (char*)nullptr);
                _exit(127);
            }
            int ws = 0;
            while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
            if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) status = 1;
        }
        captured.assign((size_t)(fw * fh * 4), 0);
        capture = Capture{captured.data(), (int64_t)captured.size()};
        if (!o.capture.empty()) {
            // The last frame's picture once more, captured: the reference the screenshot of
            // what the frames before presented is compared with.
            ui_batch_reset(b, (float)fw, (float)fh);
            if (o.scene == "stress") stress_scene(b, o.frames, (float)fw, (float)fh, text, picture);
            else if (o.scene == "sparse") sparse_scene(b, (float)fw, (float)fh);
            else tiles_scene(b, o.frames, (float)fw, (float)fh);
            if (Soft_Frame* f = soft_frame_make(r, target, b, fw, fh,
                                                soft_clear_word({0.1f, 0.1f, 0.12f, 1}))) {
                f->capture = &capture;
                soft_frame_submit(r, f);
                soft_flush(r);
                soft_wait_idle(r);
            }
            write_ppm(o.capture, captured, fw, fh);
        }
        ui_batch_free(b);
        texture_destroy(r, picture);
        sdf_atlas_free(text);
        pdf::font_free(font);
        pdf::tt_free(tt);
    }
    renderer_destroy(r);
    glfwDestroyWindow(window);
    glfwTerminate();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // The back ends' and presenters' lines, on stderr beside the check's own.
    render::log_line =
        present::log_line = [](const char* line) { std::fprintf(stderr, "%s\n", line); };
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--setting") o.setting = next();
        else if (a == "--config") o.config = next();
        else if (a == "--scene") o.scene = next();
        else if (a == "--frames") o.frames = std::atoi(next().c_str());
        else if (a == "--capture") o.capture = next();
        else if (a == "--shot") o.shot = next();
        else if (a == "--ahead") o.ahead = next();
        else if (a == "--wayland") o.wayland = true;
        else if (a == "--opengl") o.opengl = true;
        else if (a == "--band-check") o.band_check = true;
        else if (a == "--calm-at") o.calm_at = std::atoi(next().c_str());
        else if (a == "--resize") {
            std::string s = next();
            if (std::sscanf(s.c_str(), "%lldx%lld", (long long*)&o.resize_width,
                            (long long*)&o.resize_height) != 2) {
                std::fprintf(stderr, "render_window_check: --resize wants WxH\n");
                return 2;
            }
        } else if (a == "--size") {
            std::string s = next();
            if (std::sscanf(s.c_str(), "%lldx%lld", (long long*)&o.width, (long long*)&o.height) !=
                2) {
                std::fprintf(stderr, "render_window_check: --size wants WxH\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "render_window_check: unknown option '%s'\n", a.c_str());
            return 2;
        }
    }
    if (o.wayland) return wayland_check(o.width, o.height, o.frames > 0 ? o.frames : 60, o.opengl);
    return run(o);
}
