// First-frame latency of a screen of 2,000 distinct CJK characters: the 2,000 most elementary
// Han characters of the Unicode database (kGradeLevel, then code point order), 50 to a row on
// 40 rows, printed by `cat` in a real session. Measured from the moment the whole text is on the
// screen until the view draws a frame in which every row is whole (the Han fallback face found
// by the background scan, every glyph drawn: its field from the glyph files or made by the view
// worker's cycle, or a coverage glyph where no field could be made; the CPU renderer's frame at
// 1920 x 1080 in memory), and on until the frame with nothing left waiting (no stand-in left
// drawn): cold (a fresh process
// state and an empty glyph folder) and warm (a new view over the filled glyph folder). Beside
// it, xterm drawing the same file with Noto Sans CJK through Xft in Xvfb, cold (its first run)
// and warm (best of three), as xterm's processor time with the text less that with an empty
// screen, in the same run.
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
#include "render/soft/renderer.h"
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
    double shown = -1;   // every row whole
    double settled = -1; // nothing left waiting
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
    // Passes follow one another until every row is whole (as the frame loop's do while a view
    // asks for them), then on until the stand-ins are replaced (the worker's wake would bring
    // those passes).
    for (bool more = true; more && since(t0) < 120;) {
        render::ui_batch_reset(batch, float(W), float(H));
        bool pending = termdraw::view_draw_split(v, batch, snap, place);
        bool whole = v.waiting == 0;
        more = pending || v.provisional > 0;
        render::glyph_cache_upload(&host.cache, ops);
        render::Soft_Frame* f = render::soft_frame_make(r, target, batch, W, H, clear);
        render::soft_frame_submit(r, f);
        render::soft_flush(r);
        render::soft_wait_idle(r);
        ++out.frames;
        if (whole && out.shown < 0) out.shown = since(t0);
        if (more) usleep(1000); // the frame loop's next pass
    }
    out.settled = since(t0);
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

// xterm's processor time (user and system) 2.5 s after it started showing FILE: xterm draws on
// one thread, so its processor time for the text is its drawing time. (Its wall time cannot be
// told apart from start-up, and it leaves as soon as its program ends.)
double xterm_cpu(const std::string& file) {
    std::string cmd = "xvfb-run -a -s '-screen 0 1920x1080x24' sh -c \"xterm -fa 'Noto Sans CJK "
                      "JP' -fs 13 -geometry 100x41 -e sh -c 'cat " +
                      file +
                      "; sleep 3' & p=\\$!; sleep 2.5; cat /proc/\\$p/stat; wait\" 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string stat;
    char buf[1024];
    while (p && fgets(buf, sizeof buf, p)) stat += buf;
    if (p) pclose(p);
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // after the name: state, then fields 4.. ; utime and stime are fields 14 and 15
    long long v[13] = {};
    char state;
    if (std::sscanf(stat.c_str() + close + 1,
                    " %c %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld", &state,
                    &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                    &v[11]) != 13)
        return -1;
    return double(v[10] + v[11]) / double(sysconf(_SC_CLK_TCK));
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
    // xterm's cold run is its first; warm is the best of three.
    double base_cold = xterm_cpu("/dev/null"), x_cold = xterm_cpu(file);
    double base_warm = 1e9, x_warm = 1e9;
    for (int i = 0; i < 3; ++i) {
        base_warm = std::min(base_warm, xterm_cpu("/dev/null"));
        x_warm = std::min(x_warm, xterm_cpu(file));
    }
    std::printf(
        "first frame of 2,000 distinct CJK characters (100x41 split, 1920x1080 CPU frame)\n");
    std::printf("  view cold: %8.3f s to every row whole, %8.3f s to every field drawn (%lld "
                "frames)\n",
                cold.shown, cold.settled, (long long)cold.frames);
    std::printf("  view warm: %8.3f s to every row whole, %8.3f s to every field drawn (%lld "
                "frames)\n",
                warm.shown, warm.settled, (long long)warm.frames);
    if (x_cold >= 0 && base_cold >= 0) {
        // clock ticks are 10 ms: never below one tick
        double xc = std::max(x_cold - base_cold, 0.01), xw = std::max(x_warm - base_warm, 0.01);
        std::printf("  xterm cold: %7.3f s   warm: %7.3f s   (its processor time for the text)\n",
                    xc, xw);
        std::printf("  ratio view/xterm, every row whole: cold %.2f   warm %.2f\n", cold.shown / xc,
                    warm.shown / xw);
        std::printf("  ratio view/xterm, every field drawn: cold %.2f   warm %.2f\n",
                    cold.settled / xc, warm.settled / xw);
    } else {
        std::printf("  xterm: did not run (xterm or xvfb-run missing)\n");
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    pdf::font_free(font);
    pdf::tt_free(tt);
    return 0;
}
