// An echo's frame as the window makes it, without the window: a session's screen is filled with
// a real text (a Debian documentation file) and a prompt, then one character at a time is typed;
// for each key the snapshot is refreshed and the split drawn through the view into a list whose
// renderer holds the last frame's runs, with the caches flushed before, as the rest of a frame
// and the wait for the next key leave them. Prints the median per key of the snapshot, the view
// and both, for a 960x600 split and a full 1920x1080 screen.
//   term_draw_echo_bench [FILE] [KEYS]
// Under callgrind --cache-sim=yes --toggle-collect='*echo_frame_*' the counts are of the echoes'
// frames alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/truetype.h"
#include "render/glyph/glyph_cache.h"
#include "term/draw/bench/bench_util.h"
#include "term/draw/pass.h"
#include "term/session/session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

using term_bench::median;
using term_bench::read_all;

// The renderer keeps what it made of the runs of the frame it took.
void hand_over(render::UI_Batch& b) {
    b.held.len = 0;
    for (const render::UI_Kept& k : b.kept) (void)base::array_push(b.held, k.serial);
    b.held_hint = 0;
}

struct Echo {
    term::Session* s = nullptr;
    term::Snapshot snap;
    termdraw::Term_View v;
    render::UI_Batch batch;
    termdraw::Split_Place place;
    float w = 0, h = 0;
};

void snapshot_take(Echo& e) {
    bool held = true;
    while (held) term::snapshot_refresh(*e.s, e.snap, {}, &held);
}
void view_pass(Echo& e) {
    render::ui_batch_reset(e.batch, e.w, e.h);
    termdraw::view_draw_split(e.v, e.batch, e.snap, e.place);
}
// One echo's frame, the part the counts and times are of: kept apart, so that callgrind's
// collection can be toggled on it alone.
[[gnu::noinline]] void echo_frame_snapshot(Echo& e) { snapshot_take(e); }
[[gnu::noinline]] void echo_frame_view(Echo& e) { view_pass(e); }

struct Figures {
    double snap_us = 0, view_us = 0, both_us = 0;
    int64_t cols = 0, rows = 0;
};

Figures run(const std::string& text, termdraw::Glyph_Host& host, pdf::Font* font, float w, float h,
            int keys) {
    Echo e;
    e.w = w, e.h = h;
    termdraw::view_init(e.v, &host, font, termdraw::theme_plain(), 15, 1);
    const float inset = 8;
    term::Session_Config c;
    c.bare = true;
    c.cols = int64_t((w - 2 * inset) / e.v.metrics.cell_w);
    c.rows = int64_t((h - 2 * inset) / e.v.metrics.cell_h);
    c.scrollback_lines = 10000;
    e.s = term::session_start(c).session;
    if (!e.s) std::exit(1);
    e.place = termdraw::Split_Place{0, 0, w, h, inset, true, true};
    term::parse(*e.s, text);
    term::parse(*e.s, std::string("\r\n$ "));
    // The glyphs of the text come from the view's worker first.
    for (int i = 0; i < 400; ++i) {
        snapshot_take(e);
        view_pass(e);
        hand_over(e.batch);
        if (!e.v.waiting && !e.v.provisional && i > 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<char> flush(32u << 20);
    std::vector<double> ts, tv, tb;
    for (int k = 0; k < keys; k++) {
        std::string key(1, char('a' + k % 26));
        if (k % 60 == 59) key = "\r\n$ ";
        term::parse(*e.s, key);
        for (size_t i = 0; i < flush.size(); i += 64) flush[i] = char(flush[i] + 1);
        // A new prompt scrolls every row: only the keys that echo on the prompt's row count.
        if (k % 60 == 59) {
            snapshot_take(e);
            view_pass(e);
            hand_over(e.batch);
            continue;
        }
        auto t0 = Clock::now();
        echo_frame_snapshot(e);
        auto t1 = Clock::now();
        echo_frame_view(e);
        auto t2 = Clock::now();
        hand_over(e.batch);
        ts.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        tv.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        tb.push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());
    }
    Figures f{median(ts), median(tv), median(tb), e.snap.cols, e.snap.rows};
    render::ui_batch_free(e.batch);
    termdraw::view_destroy(e.v);
    term::snapshot_free(e.snap);
    term::session_free(e.s);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "/usr/share/common-licenses/GPL-3";
    const int keys = argc > 2 ? std::max(1, std::atoi(argv[2])) : 400;
    std::string raw = read_all(path), font_bytes = read_all(font_file), text;
    if (raw.empty() || font_bytes.empty()) {
        std::fprintf(stderr, "term_draw_echo_bench: %s or %s is missing\n", path, font_file);
        return 1;
    }
    for (char ch : raw) {
        if (ch == '\n') text += "\r\n";
        else text.push_back(ch);
    }
    std::vector<uint8_t> bytes(font_bytes.begin(), font_bytes.end());
    pdf::TT_Font* tt = pdf::tt_parse(bytes).value_or(nullptr);
    pdf::Font* font = tt ? pdf::font_from_tt(tt) : nullptr;
    if (!font) {
        std::fprintf(stderr, "term_draw_echo_bench: %s is not a font it can read\n", font_file);
        return 1;
    }
    termdraw::Glyph_Host host;
    std::printf("an echo's snapshot and view, caches flushed between keys (%s), median us:\n",
                path);
    for (auto [w, h] : {std::pair<float, float>{960, 600}, {1920, 1080}}) {
        Figures f = run(text, host, font, w, h, keys);
        std::printf("  %4.0fx%-4.0f (%3lldx%-3lld)  snapshot %7.2f  view %7.2f  both %7.2f\n", w, h,
                    (long long)f.cols, (long long)f.rows, f.snap_us, f.view_us, f.both_us);
    }
    render::glyph_cache_destroy(&host.cache, {});
    return 0;
}
