// CPU renderer benchmarks, each figure beside a reference measured in the same run:
//   1. full-window fill and composite of a 1920 x 1080 frame against memset, and its scaling
//      from one worker to all of them;
//   2. a 200 x 60 terminal screen of glyphs at 1920 x 1080 against cairo drawing the same
//      screen (clear, then the glyphs of the same font through FreeType, from cairo's glyph
//      cache) on one thread, for 1, 2, 4, 8 and all workers (one worker also in turns with
//      cairo's frames); a UI screen of 2,000 mixed items
//      against memcpy of the frame;
//   3. four splits of text at 1920 x 1080, and one split over it all, with one character
//      changed per frame, beside the whole frame of the same list, and the changes alone with
//      the caches emptied before each;
//   4. with DISPLAY set (an X server of at least 1920 x 1080), whole frames into a window as a
//      first frame or an expose draws them (tile rows in the presenter's bands, tiles of one
//      value and of mostly background as fills): the terminal screen and a first frame of
//      background, a border and a line of text, beside the same frames drawn offscreen.
// Every frame but the change's is drawn whole (the tile hashes are dropped first, the scroll
// case), through the drawing thread. The terminal frames are handed over as the frame loop does
// (the batch's lists taken, not copied); one line shows the copied hand-over beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <GLFW/glfw3.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "render/glfw/glfw.h"
#include "render/soft/glyph_atlas.h"
#include "render/soft/renderer.h"

using namespace render;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t W = 1920, H = 1080;
int repeats = 15; // frames per figure (a third argument changes it, for profiling)

// The shortest frame the drawing thread recorded lately (its own clock, without the hand-over).
double best_drawn_seconds() {
    float times[frame_time_ring];
    int64_t n = soft_frame_times(times, frame_time_ring);
    float best = 1e30f;
    for (int64_t i = std::max<int64_t>(0, n - repeats); i < n; ++i) best = std::min(best, times[i]);
    return best / 1e3;
}

// CPU time of the whole process (every thread of the renderer), seconds.
double process_cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

template <class F>
double best_seconds(F&& f, int n = repeats) {
    double best = 1e30;
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

struct Bench_Renderer {
    Renderer r;
    Render_Target* target = nullptr;
    explicit Bench_Renderer(int64_t pool_threads) {
        setenv("KA_SOFT_THREADS", std::to_string(pool_threads).c_str(), 1);
        if (!soft_init(r)) std::exit(1);
        target = soft_target_offscreen();
    }
    ~Bench_Renderer() {
        ui_batch_free(loop_batch);
        soft_target_free(target);
        renderer_destroy(r);
    }
    // One whole frame through the drawing thread.
    void frame(const UI_Batch& b, uint32_t clear) {
        target->hashes_valid.store(false);
        Soft_Frame* f = soft_frame_make(r, target, b, W, H, clear);
        soft_frame_submit(r, f);
        soft_flush(r);
        soft_wait_idle(r);
    }
    // The same frame as the frame loop hands it over: `b` refilled into the loop's own batch
    // (the building, which is not timed, as cairo's glyph list is made before its clock
    // starts), then taken by the renderer without a copy. Adds the frame's time and the
    // processor time of every thread to the sums.
    UI_Batch loop_batch;
    void frame_taken(const UI_Batch& b, uint32_t clear, double& seconds, double& cpu,
                     bool whole = true, Render_Target* on = nullptr) {
        Render_Target* const target = on ? on : this->target;
        ui_batch_reset(loop_batch, W, H);
        bool ok =
            base::array_append(loop_batch.verts, b.verts.data, b.verts.len) &&
            base::array_append(loop_batch.glyph_verts, b.glyph_verts.data, b.glyph_verts.len) &&
            base::array_append(loop_batch.image_verts, b.image_verts.data, b.image_verts.len) &&
            base::array_append(loop_batch.cmds, b.cmds.data, b.cmds.len) &&
            base::array_append(loop_batch.blocks, b.blocks.data, b.blocks.len) &&
            base::array_append(loop_batch.scene_data, b.scene_data.data, b.scene_data.len) &&
            base::array_append(loop_batch.kept, b.kept.data, b.kept.len);
        if (!ok) std::exit(1);
        loop_batch.split = b.split;
        loop_batch.weight = b.weight;
        if (whole) target->hashes_valid.store(false);
        double c0 = process_cpu_seconds();
        auto t0 = Clock::now();
        soft_frame_submit(r, soft_frame_take(r, target, loop_batch, W, H, clear));
        soft_flush(r);
        soft_wait_idle(r);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        cpu += process_cpu_seconds() - c0;
    }
};

double gbps(double bytes, double seconds) { return bytes / seconds / 1e9; }

int64_t workers_max() { return std::max<int64_t>(1, std::thread::hardware_concurrency()); }

// cairo drawing the terminal screen: the font through FreeType at `px` pixels, per frame a
// clear and the screen's glyphs in the text colour in one show_glyphs call (cairo keeps their
// masks in its glyph cache), as a terminal drawn with cairo does. The cells hold the same
// characters as ours. `ok` is false when the font cannot be read.
struct Cairo_Screen {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    cairo_font_face_t* cface = nullptr;
    cairo_surface_t* target = nullptr;
    cairo_t* cr = nullptr;
    std::vector<cairo_glyph_t> glyphs;
    bool ok = false;
    Cairo_Screen(const char* font_path, double px, const std::vector<std::string>& rows) {
        if (FT_Init_FreeType(&lib)) return;
        if (FT_New_Face(lib, font_path, 0, &face)) return;
        cface = cairo_ft_font_face_create_for_ft_face(face, 0);
        target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (int)W, (int)H);
        cr = cairo_create(target);
        cairo_set_font_face(cr, cface);
        cairo_set_font_size(cr, px);
        const double cell_w = (double)W / 200, cell_h = (double)H / 60;
        for (size_t row = 0; row < rows.size(); ++row)
            for (size_t c = 0; c < rows[row].size(); ++c)
                glyphs.push_back({FT_Get_Char_Index(face, (unsigned char)rows[row][c]),
                                  (double)c * cell_w, (double)(row + 1) * cell_h - 4});
        ok = true;
        frame(); // the glyph masks into cairo's cache
    }
    ~Cairo_Screen() {
        if (cr) cairo_destroy(cr);
        if (target) cairo_surface_destroy(target);
        if (cface) cairo_font_face_destroy(cface);
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
    void frame() {
        cairo_set_source_rgb(cr, 16 / 255.0, 16 / 255.0, 20 / 255.0);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.9, 0.9, 0.85);
        cairo_show_glyphs(cr, glyphs.data(), (int)glyphs.size());
        cairo_surface_flush(target);
    }
};

// cairo's times: processor time per frame, the figure a loaded machine disturbs least; and
// the fastest frame by the clock, which a machine whose cores are shared (another program on
// the same core's second thread) disturbs less than the mean. -1 when the font cannot be read.
struct Cairo_Times {
    double cpu = -1, best = -1;
};
Cairo_Times cairo_screen_seconds(Cairo_Screen& cs) {
    if (!cs.ok) return {};
    double t0 = process_cpu_seconds();
    Cairo_Times s;
    s.best = best_seconds([&] { cs.frame(); });
    s.cpu = (process_cpu_seconds() - t0) / repeats;
    return s;
}

} // namespace

int main(int argc, char** argv) {
    // An argument names the one part to run (fill, four, term, ui), for profiling; a second one the
    // most workers to try, a third the frames per figure.
    std::string only = argc > 1 ? argv[1] : "";
    const int64_t most_workers =
        argc > 2 ? std::max<int64_t>(1, std::atoll(argv[2])) : workers_max();
    if (argc > 3) repeats = std::max(1, std::atoi(argv[3]));
    const double frame_bytes = (double)(W * H * 4);
    std::vector<uint32_t> buffer((size_t)(W * H)), copy((size_t)(W * H));
    double memset_s = best_seconds([&] { std::memset(buffer.data(), 0x5A, (size_t)frame_bytes); });
    double memcpy_s =
        best_seconds([&] { std::memcpy(copy.data(), buffer.data(), (size_t)frame_bytes); });
    std::printf(
        "reference: memset of the frame %.3f ms (%.1f GB/s), memcpy %.3f ms (%.1f GB/s)\n\n",
        memset_s * 1e3, gbps(frame_bytes, memset_s), memcpy_s * 1e3, gbps(frame_bytes, memcpy_s));

    // 1. Fill and composite: the clear colour, then a translucent rectangle over all of it.
    if (only.empty() || only == "fill") {
        std::printf(
            "1920 x 1080 fill + composite (clear, then a half-transparent rectangle over it)\n");
        std::printf("%8s %10s %10s %12s %10s\n", "workers", "ms", "GB/s", "vs memset", "drawn ms");
        UI_Batch fill;
        ui_batch_reset(fill, W, H);
        ui_rect(fill, 0, 0, W, H, {0.2f, 0.4f, 0.8f, 0.5f});
        double one = 0;
        // 1, 2, 4, ... and the last step to all workers (with an odd count, halving it and
        // doubling again never reached it: the loop ran for ever).
        for (int64_t workers = 1;; workers = std::min(workers * 2, workers_max())) {
            Bench_Renderer br(workers - 1);
            int k = 0;
            double s = best_seconds([&] { br.frame(fill, k++ % 2 ? 0xFF202020 : 0xFF303030); });
            double drawn = best_drawn_seconds();
            if (workers == 1) one = drawn;
            // Two passes over the frame: the fill and the composite.
            std::printf("%8lld %10.3f %10.2f %11.2fx %10.3f   scaling %.2fx\n", (long long)workers,
                        s * 1e3, gbps(2 * frame_bytes, s), memset_s / s, drawn * 1e3, one / drawn);
            if (workers >= workers_max()) break;
        }
        ui_batch_free(fill);
    }
    if (only == "fill") return 0;

    // 2a. A terminal screen: 200 x 60 cells of glyphs.
    const char* font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    auto font_bytes = pdf::font_file_read(font_path);
    if (!font_bytes) {
        std::printf("\n(no DejaVu font: glyph benchmarks skipped)\n");
        return 0;
    }
    pdf::TT_Font* tt = pdf::tt_parse(*font_bytes).value_or(nullptr);
    pdf::Font* font = pdf::font_from_tt(tt);
    std::mt19937 rng(3);
    std::vector<std::string> rows(60);
    for (std::string& row : rows)
        for (int c = 0; c < 200; ++c) row += (char)(33 + rng() % 94);
    auto screen = [&](UI_Batch& b, Sdf_Atlas* atlas) {
        ui_batch_reset(b, W, H);
        float cell_w = (float)W / 200, cell_h = (float)H / 60;
        for (int row = 0; row < 60; ++row) {
            float x = 0;
            for (int c = 0; c < 200; ++c) {
                char one_char[2] = {rows[(size_t)row][(size_t)c], 0};
                ui_text_sdf(b, atlas, 0, x, (float)(row + 1) * cell_h - 4, 14, one_char,
                            {0.9f, 0.9f, 0.85f, 1});
                x += cell_w;
            }
        }
    };
    auto ui_screen = [&](UI_Batch& b, Sdf_Atlas* atlas, Texture* picture) {
        ui_batch_reset(b, W, H);
        std::uniform_real_distribution<float> px(0, W - 120), py(0, H - 60);
        for (int i = 0; i < 2000; ++i) {
            float x = px(rng), y = py(rng);
            UI_Color c{(float)(i % 7) / 6, (float)(i % 5) / 4, (float)(i % 3) / 2, 0.85f};
            switch (i % 8) {
            case 0: ui_rect(b, x, y, x + 90, y + 40, c); break;
            case 1: ui_round_rect(b, x, y, x + 110, y + 36, 8, c); break;
            case 2: ui_circle(b, {x + 20, y + 20}, 18, c); break;
            case 3: {
                Vec2 l[3] = {{x, y}, {x + 50, y + 30}, {x + 100, y + 5}};
                ui_line(b, l, false, 1, 2, c);
                break;
            }
            case 4:
                ui_gradient_rect(b, x, y, x + 80, y + 30, c, {1, 1, 1, 1}, c, {0, 0, 0, 1});
                break;
            case 5: ui_text_sdf(b, atlas, 0, x, y + 20, 16, "Label 42", {1, 1, 1, 1}); break;
            case 6: ui_image_rect(b, picture, x, y, x + 48, y + 48, {0, 0}, {1, 1}); break;
            case 7: ui_shadow_blur(b, x, y, x + 80, y + 40, 6, 4, {0, 0, 0, 0.6f}, 2); break;
            }
        }
    };
    // 2b. Four splits of text, and one split over the whole window, one character changed per
    // frame (an echo), beside the whole frame of the same list drawn again.
    // "cold": the changes alone with the caches emptied, for a cache simulator's counts.
    const bool cold_only = only == "cold";
    if (only.empty() || only == "four" || only == "one" || cold_only) {
        // As the window marks them (with `mark`): every row of a split drawn anew is a run of
        // its own, named by the build of the row and where it lands, and a split appended
        // unchanged is one run.
        const uint64_t serials[4] = {0, ui_kept_serial(), ui_kept_serial(), ui_kept_serial()};
        const uint64_t row_serial = ui_kept_serial() << 16;
        auto splits = [&](UI_Batch& b, Sdf_Atlas* atlas, int changed, bool mark, int count) {
            ui_batch_reset(b, W, H);
            const float half_w = count == 4 ? (float)W / 2 : (float)W;
            const float half_h = count == 4 ? (float)H / 2 : (float)H;
            const float cell_w = (float)W / 200, cell_h = (float)H / 60;
            const int rows_shown = count == 4 ? 29 : 59, cols_shown = count == 4 ? 98 : 198;
            for (int split = 0; split < count; ++split) {
                const float x0 = (float)(split % 2) * half_w, y0 = (float)(split / 2) * half_h;
                b.clip[0] = x0, b.clip[1] = y0, b.clip[2] = x0 + half_w, b.clip[3] = y0 + half_h;
                const int64_t first_cmd = b.cmds.len;
                ui_rect(b, x0, y0, x0 + half_w, y0 + half_h,
                        {0.06f, 0.06f, 0.08f + 0.02f * (float)split, 1});
                for (int row = 0; row < rows_shown; ++row) {
                    const int64_t row_cmd = b.cmds.len;
                    if (mark && split == 0) b.seal = row_cmd;
                    float x = x0 + 4;
                    for (int c = 0; c < cols_shown; ++c) {
                        char ch = rows[(size_t)(row + split * 7) % 60][(size_t)(c % 198)];
                        if (split == 0 && row == 10 && c == 20) ch = changed % 2 ? 'x' : 'o';
                        char one_char[2] = {ch, 0};
                        ui_text_sdf(b, atlas, 0, x, y0 + (float)(row + 1) * cell_h - 4, 14,
                                    one_char, {0.9f, 0.9f, 0.85f, 1});
                        x += cell_w;
                    }
                    if (mark && split == 0 && b.cmds.len > row_cmd) {
                        const uint64_t built = row == 10 ? (uint64_t)(changed % 2) + 1 : 0;
                        (void)ui_batch_kept(b, row_cmd, b.cmds.len,
                                            row_serial | (uint64_t)row << 4 | built);
                        b.seal = b.cmds.len;
                    }
                }
                ui_rect(b, x0 + 4 + 21 * cell_w, y0 + 10 * cell_h, x0 + 4 + 22 * cell_w,
                        y0 + 11 * cell_h, {0.8f, 0.8f, 0.8f, 1}); // the cursor
                if (mark && split > 0)
                    (void)ui_batch_kept(b, first_cmd, b.cmds.len, serials[split]);
            }
            b.clip[0] = 0, b.clip[1] = 0, b.clip[2] = W, b.clip[3] = H;
            if (count == 4) {
                ui_rect(b, half_w - 1, 0, half_w + 1, H, {0.3f, 0.3f, 0.3f, 1}); // the dividers
                ui_rect(b, 0, half_h - 1, W, half_h + 1, {0.3f, 0.3f, 0.3f, 1});
            }
        };
        std::vector<uint8_t> evict((size_t)64 << 20);
        for (int count : {4, 1}) {
            if (!only.empty() && only != (count == 4 ? "four" : "one") &&
                !(cold_only && count == 1))
                continue;
            std::printf("\n%-34s %8s %10s %10s %12s %10s\n",
                        count == 4 ? "four splits 1920 x 1080" : "one split 1920 x 1080", "workers",
                        "ms", "cpu ms", "vs whole", "drawn ms");
            for (int64_t workers : {(int64_t)1, workers_max()}) {
                if (workers > most_workers) continue;
                Bench_Renderer br(workers - 1);
                Sdf_Atlas* atlas = sdf_atlas_new(br.r, font, 1024, 32, 4);
                UI_Batch b[2], whole[2];
                for (int k = 0; k < 2; ++k)
                    splits(b[k], atlas, k, true, count), splits(whole[k], atlas, k, false, count);
                br.frame(b[0], 0xFF101014);
                br.frame(b[1], 0xFF101014);
                // The whole frames go to a target of their own, so that the changes' target
                // keeps its kept items from one change to the next.
                Render_Target* whole_target = soft_target_offscreen();
                double whole_s = 0, whole_cpu = 0, one_s = 0, one_cpu = 0;
                for (int i = 0; i < repeats && !cold_only; ++i) {
                    br.frame_taken(whole[i % 2], 0xFF101014, whole_s, whole_cpu, true,
                                   whole_target);
                    br.frame_taken(b[(i + 1) % 2], 0xFF101014, one_s, one_cpu, false);
                }
                const double drawn = best_drawn_seconds();
                // Changes alone, each after a pass through more memory than the caches hold
                // (untimed), as an echo finds them after the shell and the display server ran.
                double cold_s = 0, cold_cpu = 0;
                for (int i = 0; i < repeats; ++i) {
                    for (size_t at = 0; at < evict.size(); at += 64) evict[at] += 1;
                    br.frame_taken(b[i % 2], 0xFF101014, cold_s, cold_cpu, false);
                }
                std::printf("%-34s %8lld %10.3f %10.3f %12s\n", "  one changed, caches cold",
                            (long long)workers, cold_s / repeats * 1e3, cold_cpu / repeats * 1e3,
                            "");
                std::printf("%-34s %8lld %10.3f %10.3f %12s\n", "  whole frame", (long long)workers,
                            whole_s / repeats * 1e3, whole_cpu / repeats * 1e3, "");
                std::printf("%-34s %8lld %10.3f %10.3f %11.3fx %10.3f\n", "  one character changed",
                            (long long)workers, one_s / repeats * 1e3, one_cpu / repeats * 1e3,
                            one_cpu > 0 ? whole_cpu / one_cpu : 0.0, drawn * 1e3);
                soft_wait_idle(br.r);
                soft_target_free(whole_target);
                for (int k = 0; k < 2; ++k) ui_batch_free(b[k]), ui_batch_free(whole[k]);
                sdf_atlas_free(atlas);
            }
        }
        std::printf("(ms: submit to finished, mean; cpu ms: processor time of all threads per\n"
                    " frame; vs whole: the whole frame's processor time over the change's; drawn\n"
                    " ms: the drawing thread's fastest frame of either)\n");
    }
    if (only == "one" || only == "four" || cold_only) return 0;
    Cairo_Screen cairo_screen(font_path, 14, rows);
    const Cairo_Times cairo = cairo_screen_seconds(cairo_screen);
    const double cairo_s = cairo.cpu;
    std::printf("\nterminal 200 x 60 glyphs: cairo %.3f ms of processor time on one thread, "
                "fastest frame %.3f ms\n",
                cairo_s * 1e3, cairo.best * 1e3);
    std::printf("%-34s %8s %10s %12s %10s %10s %10s\n", "frame", "workers", "ms", "vs cairo",
                "drawn ms", "cpu ms", "fastest");
    double one_worker = 0;
    for (int64_t workers : {(int64_t)1, (int64_t)2, (int64_t)4, (int64_t)8, workers_max()}) {
        if (workers > most_workers || workers > workers_max() ||
            (workers == workers_max() && workers <= 8 && workers > 1))
            continue;
        Bench_Renderer br(workers - 1);
        Sdf_Atlas* atlas = sdf_atlas_new(br.r, font, 1024, 32, 4);
        UI_Batch b;
        screen(b, atlas);
        br.frame(b, 0xFF101014); // warm: glyphs into the atlas, masks into the cache
        auto row = [&](const char* name, double term, double cpu) {
            double drawn = best_drawn_seconds();
            if (workers == 1 && one_worker == 0) one_worker = drawn;
            std::printf("%-34s %8lld %10.3f %11.2fx %10.3f %10.3f %9.2fx   scaling %.2fx\n", name,
                        (long long)workers, term * 1e3,
                        cairo_s > 0 ? cairo_s / (workers == 1 ? cpu : term) : 0.0, drawn * 1e3,
                        cpu * 1e3, cairo.best > 0 ? cairo.best / term : 0.0, one_worker / drawn);
        };
        // As the frame loop hands it over (the batch's lists taken), then copied.
        double term = 1e30, cpu = 0;
        for (int i = 0; i < repeats; ++i) {
            double s = 0;
            br.frame_taken(b, 0xFF101014, s, cpu);
            term = std::min(term, s);
        }
        row("terminal 200 x 60 glyphs", term, cpu / repeats);
        if (workers == 1 && cairo_screen.ok) {
            // The same frames in turn with cairo's, ten blocks of each: a load that changes
            // during the run then weighs on both figures alike (measured one after the other,
            // the ratio moved with whatever else the machine was doing meanwhile).
            double ours_cpu = 0, ours_s = 0, cairo_cpu = 0;
            const int block = std::max(1, repeats / 10);
            for (int k = 0; k < 10; ++k) {
                double c0 = process_cpu_seconds();
                for (int i = 0; i < block; ++i) cairo_screen.frame();
                cairo_cpu += process_cpu_seconds() - c0;
                for (int i = 0; i < block; ++i) br.frame_taken(b, 0xFF101014, ours_s, ours_cpu);
            }
            std::printf("%-34s %8d %10s %11.2fx %10s %10.3f   (cairo %.3f ms in the same turns)\n",
                        "  in turns with cairo's frames", 1, "", cairo_cpu / ours_cpu, "",
                        ours_cpu / (10 * block) * 1e3, cairo_cpu / (10 * block) * 1e3);
        }
        if (workers == 1) {
            double c0 = process_cpu_seconds();
            double copied = best_seconds([&] { br.frame(b, 0xFF101014); });
            row("  the same, batch copied", copied, (process_cpu_seconds() - c0) / repeats);
        }
        ui_batch_free(b);
        sdf_atlas_free(atlas);
    }

    std::printf("(vs cairo: cairo's time over ours, above 1 is faster than cairo; one worker by\n"
                " processor time per frame, more workers by the frame's time; cpu ms: processor\n"
                " time of all threads per frame; fastest: cairo's fastest frame over ours, submit\n"
                " to finished)\n");
    if (only == "term") return 0;

    // 4. Whole frames into an X11 window.
    if (std::getenv("DISPLAY") && (only.empty() || only == "window") && glfwInit()) {
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
        GLFWwindow* window = glfwCreateWindow((int)W, (int)H, "soft_bench", nullptr, nullptr);
        auto x_display = render::glfw::x11_display;
        auto x_window = render::glfw::x11_window;
        int fw = 0, fh = 0;
        for (int i = 0; window && i < 200 && (fw != W || fh != H); ++i) {
            glfwWaitEventsTimeout(0.01);
            glfwGetFramebufferSize(window, &fw, &fh);
        }
        Bench_Renderer br(workers_max() - 1);
        Render_Target* shown = nullptr;
        if (window && x_display && x_window && fw == W && fh == H &&
            soft_target_make(br.r, &shown, false, x_display(), x_window(window), nullptr).empty()) {
            Sdf_Atlas* atlas = sdf_atlas_new(br.r, font, 1024, 32, 4);
            UI_Batch b;
            auto first_frame = [&](UI_Batch& fb) {
                ui_batch_reset(fb, W, H);
                const UI_Color edge{0.3f, 0.3f, 0.32f, 1};
                ui_rect(fb, 0, 0, W, 1, edge);
                ui_rect(fb, 0, H - 1, W, H, edge);
                ui_rect(fb, 0, 1, 1, H - 1, edge);
                ui_rect(fb, W - 1, 1, W, H - 1, edge);
                ui_text_sdf(fb, atlas, 0, 4, 18, 14, "user@host:~$ ", {0.9f, 0.9f, 0.85f, 1});
            };
            for (int scene = 0; scene < 2; ++scene) {
                if (scene == 0) screen(b, atlas);
                else first_frame(b);
                double on_window = 1e30, off = 1e30, cpu = 0;
                br.frame_taken(b, 0xFF101014, off, cpu, true, shown); // warm
                if (scene == 0) {
                    std::printf(
                        "\nwhole frames into a %lld x %lld X11 window (%s), all %lld workers\n",
                        (long long)W, (long long)H, shown->present_mode.c_str(),
                        (long long)workers_max());
                    std::printf("%-34s %10s %12s %12s %10s\n", "frame", "window ms", "offscreen ms",
                                "vs offscreen", "filled");
                }
                for (int i = 0; i < repeats; ++i) {
                    double s1 = 0, s2 = 0;
                    // Past the display's frame interval, which the drawing thread keeps
                    // between presents (untimed).
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    br.frame_taken(b, 0xFF101014, s1, cpu, true, shown);
                    br.frame_taken(b, 0xFF101014, s2, cpu, true);
                    on_window = std::min(on_window, s1), off = std::min(off, s2);
                }
                std::printf("%-34s %10.3f %12.3f %11.2fx %10lld\n",
                            scene == 0 ? "terminal 200 x 60 glyphs" : "first frame: border, a line",
                            on_window * 1e3, off * 1e3, on_window / off,
                            (long long)shown->stats.filled_tiles);
            }
            std::printf("(window ms: submit to presented, the server's reading of the bands "
                        "waited for between halves; filled: tiles shown as fills)\n");
            soft_wait_idle(br.r);
            ui_batch_free(b);
            sdf_atlas_free(atlas);
        }
        if (shown) soft_target_free(shown);
        if (window) glfwDestroyWindow(window);
        glfwTerminate();
    }
    if (only == "window") return 0;

    std::printf("\n%-34s %8s %10s %12s %10s\n", "frame", "workers", "ms", "vs memcpy", "drawn ms");
    for (int64_t workers : {(int64_t)1, workers_max()}) {
        Bench_Renderer br(workers - 1);
        Sdf_Atlas* atlas = sdf_atlas_new(br.r, font, 1024, 32, 4);
        Texture* picture = texture_create(br.r, 64, 64, 4, format_r8g8b8a8_unorm);
        std::vector<uint8_t> pix(64 * 64 * 4);
        for (size_t i = 0; i < pix.size(); ++i) pix[i] = (uint8_t)(i * 7 + (i >> 8));
        for (size_t i = 3; i < pix.size(); i += 4) pix[i] = 255;
        texture_upload(br.r, picture, pix.data(), (int64_t)pix.size());
        UI_Batch b;
        ui_screen(b, atlas, picture);
        br.frame(b, 0xFF101014);
        double ui = best_seconds([&] { br.frame(b, 0xFF101014); });
        std::printf("%-34s %8lld %10.3f %11.2fx %10.3f\n", "UI 2,000 mixed items",
                    (long long)workers, ui * 1e3, ui / memcpy_s, best_drawn_seconds() * 1e3);
        ui_batch_free(b);
        texture_destroy(br.r, picture);
        sdf_atlas_free(atlas);
    }
    std::printf(
        "(vs memcpy: frame time over the time of one memcpy of the 8 MB frame; ms: submit to\n"
        " finished as the frame loop sees it; drawn ms: the drawing thread's own time)\n");
    pdf::font_free(font);
    pdf::tt_free(tt);
    return 0;
}
