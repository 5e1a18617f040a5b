// First-frame latency of a screen of 2,000 distinct CJK characters: the 2,000 most elementary
// Han characters of the Unicode database (kGradeLevel, then code point order), 50 to a row on
// 40 rows, printed by `cat` in a real session. Measured from the moment the whole text is on the
// screen until the view draws a frame with nothing left waiting (the Han fallback face found by
// the background scan, every glyph generated or read from the glyph files, the CPU renderer's
// frame at 1920 x 1080 in memory): cold (a fresh process state and an empty glyph folder) and
// warm (a new view over the filled glyph folder). Beside it, xterm drawing the same file with
// Noto Sans CJK through Xft in Xvfb, cold and warm, as the time of `xterm -e cat FILE` less
// that of `xterm -e cat /dev/null` (start-up taken out), in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/utf8.h"
#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "kivopdf/pdf/truetype.h"
#include "render/renderer.h"
#include "term/draw/pass.h"
#include "term/session/session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t W = 1920, H = 1080, cols = 100, rows = 41, per_row = 50, text_rows = 40;
constexpr const char* mono_file = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The 2,000 Han characters with the lowest kGradeLevel.
std::vector<uint32_t> elementary_han() {
    std::vector<std::pair<int, uint32_t>> graded;
    FILE* p = popen("bzcat /usr/share/unicode/Unihan_DictionaryLikeData.txt.bz2 "
                    "/usr/share/unicode/Unihan_OtherMappings.txt.bz2 2>/dev/null",
                    "r");
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
        unsigned cp;
        char field[64];
        int grade;
        if (std::sscanf(line, "U+%X\t%63s\t%d", &cp, field, &grade) == 3 &&
            std::string(field) == "kGradeLevel")
            graded.push_back({grade, cp});
    }
    if (p) pclose(p);
    std::sort(graded.begin(), graded.end());
    std::vector<uint32_t> out;
    for (auto& [g, cp] : graded)
        if (out.size() < size_t(per_row * text_rows)) out.push_back(cp);
    return out;
}

struct Run {
    double seconds = -1;
    int64_t frames = 0;
};

Run first_frame(pdf::Font* font, const std::string& file, const std::string& glyph_dir) {
    Run out;
    render::Renderer r;
    if (!render::soft_init(r)) return out;
    render::Render_Target* target = render::soft_target_offscreen();
    render::Glyph_Texture_Ops ops = render::renderer_glyph_ops(r);
    termdraw::Glyph_Host host;
    host.cache.disk.folder = glyph_dir;
    termdraw::Term_View v;
    termdraw::view_init(v, &host, font, termdraw::theme_plain(), 18, 1);
    term::Session_Config c;
    c.program = "/bin/sh";
    c.args = {"-c", "cat '" + file + "'; sleep 60"};
    c.cols = cols;
    c.rows = rows;
    term::Session* s = term::session_start(c).session;
    if (!s) return out;
    term::Snapshot snap;
    // The whole text is on the screen when the last row holds its characters.
    for (int i = 0; i < 20000; ++i) {
        if (term::session_snapshot(*s, snap) && snap.cells.len >= cols * rows &&
            snap.cells[(text_rows - 1) * cols].cp != 0 &&
            snap.cells[(text_rows - 1) * cols].cp != ' ')
            break;
        usleep(500);
    }
    render::UI_Batch batch;
    termdraw::Split_Place place{0, 0, float(W), float(H), 0, true, true};
    uint32_t clear = render::soft_clear_word(render::UI_Color{0, 0, 0, 1});
    Clock::time_point t0 = Clock::now();
    for (bool pending = true; pending && since(t0) < 120;) {
        render::ui_batch_reset(batch, float(W), float(H));
        pending = termdraw::view_draw_split(v, batch, snap, place);
        render::glyph_cache_upload(&host.cache, ops);
        render::Soft_Frame* f = render::soft_frame_make(r, target, batch, W, H, clear);
        render::soft_frame_submit(r, f);
        render::soft_flush(r);
        render::soft_wait_idle(r);
        ++out.frames;
        if (pending) usleep(1000); // the frame loop's next pass
    }
    out.seconds = since(t0);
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

double xterm_run(const std::string& file) {
    std::string cmd = "xvfb-run -a -s '-screen 0 1920x1080x24' xterm -fa 'Noto Sans CJK JP' -fs 13 "
                      "-geometry 100x41 -e cat '" +
                      file + "' >/dev/null 2>&1";
    Clock::time_point t0 = Clock::now();
    int rc = std::system(cmd.c_str());
    return rc == 0 ? since(t0) : -1;
}

} // namespace

int main() {
    std::vector<uint32_t> han = elementary_han();
    if (han.size() < size_t(per_row * text_rows)) {
        std::fprintf(stderr, "cjk_frame_bench: the Unihan data (unicode-data) is missing\n");
        return 1;
    }
    char dir_tmpl[] = "/tmp/cjk-bench-XXXXXX";
    if (!mkdtemp(dir_tmpl)) return 1;
    std::string dir = dir_tmpl, file = dir + "/han.txt", glyphs = dir + "/glyphs";
    std::string text;
    for (int64_t i = 0; i < per_row * text_rows; ++i) {
        char b[4];
        text.append(b, base::utf8_encode(han[size_t(i)], b));
        if (i % per_row == per_row - 1) text += "\r\n";
    }
    std::ofstream(file, std::ios::binary) << text;
    std::system(("mkdir -p '" + glyphs + "'").c_str());
    auto bytes = pdf::font_file_read(mono_file);
    pdf::TT_Font* tt = bytes ? pdf::tt_parse(*bytes).value_or(nullptr) : nullptr;
    pdf::Font* font = tt ? pdf::font_from_tt(tt) : nullptr;
    if (!font) {
        std::fprintf(stderr, "cjk_frame_bench: %s is missing\n", mono_file);
        return 1;
    }
    Run cold = first_frame(font, file, glyphs);
    Run warm = first_frame(font, file, glyphs);
    double base_cold = xterm_run("/dev/null"), x_cold = xterm_run(file);
    double base_warm = xterm_run("/dev/null"), x_warm = xterm_run(file);
    std::printf(
        "first frame of 2,000 distinct CJK characters (100x41 split, 1920x1080 CPU frame)\n");
    std::printf("  view cold: %8.3f s (%lld frames)   warm: %8.3f s (%lld frames)\n", cold.seconds,
                (long long)cold.frames, warm.seconds, (long long)warm.frames);
    if (x_cold > 0 && base_cold > 0) {
        double xc = std::max(x_cold - base_cold, 0.001), xw = std::max(x_warm - base_warm, 0.001);
        std::printf("  xterm cold: %7.3f s   warm: %7.3f s   (xterm -e cat, start-up taken out)\n",
                    xc, xw);
        std::printf("  ratio view/xterm: cold %.2f   warm %.2f\n", cold.seconds / xc,
                    warm.seconds / xw);
    } else {
        std::printf("  xterm: did not run (xterm or xvfb-run missing)\n");
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    pdf::font_free(font);
    pdf::tt_free(tt);
    return 0;
}
