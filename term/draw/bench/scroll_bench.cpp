// Scrolling benchmark of the terminal view: `seq 1 10000000` runs in a 200 x 60 split (a real
// session in a pseudo-terminal) while frames are drawn as fast as they come: snapshot, the view's
// drawing pass, glyph uploads and the CPU renderer's whole frame at 1920 x 1080 in memory.
// Prints frames per second and the time until the command finished, beside xterm running the
// same command in Xvfb in the same run (`xvfb-run xterm -e`), as a ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/truetype.h"
#include "render/soft/renderer.h"
#include "term/draw/pass.h"
#include "term/session/session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t W = 1920, H = 1080, cols = 200, rows = 60;
constexpr const char* command = "seq 1 10000000";
constexpr const char* font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct View_Run {
    double seconds = 0;
    int64_t frames = 0;
    int64_t rows_built = 0;
};

View_Run run_view(pdf::Font* font) {
    View_Run out;
    render::Renderer r;
    if (!render::soft_init(r)) {
        std::fprintf(stderr, "scroll_bench: the CPU renderer would not start\n");
        std::exit(1);
    }
    render::Render_Target* target = render::soft_target_offscreen();
    render::Glyph_Texture_Ops ops = render::renderer_glyph_ops(r);
    termdraw::Glyph_Host host;
    termdraw::Term_View v;
    termdraw::view_init(v, &host, font, termdraw::theme_plain(), 15, 1);
    term::Session_Config c;
    c.program = "/bin/sh";
    c.args = {"-c", command};
    c.cols = cols;
    c.rows = rows;
    c.scrollback_lines = 10000;
    term::Session* s = term::session_start(c).session;
    if (!s) {
        std::fprintf(stderr, "scroll_bench: the session would not start\n");
        std::exit(1);
    }
    term::Snapshot snap;
    render::UI_Batch batch;
    termdraw::Split_Place place{0, 0, float(W), float(H), 0, true, true};
    uint32_t clear = render::soft_clear_word(render::UI_Color{0, 0, 0, 1});
    Clock::time_point t0 = Clock::now();
    while (!snap.ended) {
        if (!term::session_snapshot(*s, snap)) {
            usleep(200);
            continue;
        }
        render::ui_batch_reset(batch, float(W), float(H));
        termdraw::view_draw_split(v, batch, snap, place);
        out.rows_built += v.built;
        render::glyph_cache_upload(&host.cache, ops);
        render::Soft_Frame* f = render::soft_frame_make(r, target, batch, W, H, clear);
        render::soft_frame_submit(r, f);
        render::soft_flush(r);
        render::soft_wait_idle(r);
        ++out.frames;
    }
    out.seconds = seconds_since(t0);
    render::ui_batch_free(batch);
    term::snapshot_free(snap);
    term::session_close(s, true);
    termdraw::view_destroy(v);
    render::soft_wait_idle(r);
    render::glyph_cache_destroy(&host.cache, ops);
    render::soft_target_free(target);
    render::renderer_destroy(r);
    return out;
}

// xterm in its own Xvfb: the time from start until the command ended and xterm closed.
double run_xterm() {
    std::string cmd = "xvfb-run -a -s '-screen 0 1920x1080x24' xterm -geometry 200x60 -e '" +
                      std::string(command) + "' >/dev/null 2>&1";
    Clock::time_point t0 = Clock::now();
    int rc = std::system(cmd.c_str());
    double t = seconds_since(t0);
    return rc == 0 ? t : -1;
}

} // namespace

int main() {
    FILE* f = std::fopen(font_file, "rb");
    if (!f) {
        std::fprintf(stderr, "scroll_bench: %s is missing\n", font_file);
        return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    pdf::TT_Font* tt = pdf::tt_parse(bytes).value_or(nullptr);
    pdf::Font* font = tt ? pdf::font_from_tt(tt) : nullptr;
    if (!font) return 1;

    View_Run v = run_view(font);
    double xterm = run_xterm();
    std::printf("%s in a %lldx%lld split, CPU renderer at %lldx%lld\n", command, (long long)cols,
                (long long)rows, (long long)W, (long long)H);
    std::printf("  view:  %8.2f s  %6lld frames  %7.1f frames/s  %lld rows built\n", v.seconds,
                (long long)v.frames, double(v.frames) / v.seconds, (long long)v.rows_built);
    if (xterm > 0)
        std::printf(
            "  xterm: %8.2f s  (xvfb-run xterm -e, start-up included)\n  ratio view/xterm: %.2f\n",
            xterm, v.seconds / xterm);
    else std::printf("  xterm: did not run (xterm or xvfb-run missing)\n");
    pdf::font_free(font);
    pdf::tt_free(tt);
    return 0;
}
