// Typing into a full screen: a 200 x 60 split shows this machine's GPL-3 text, and lines of the
// same text are typed at the prompt one character at a time; each key's drawing pass (the
// typed row rebuilt, the others from the row cache) is timed with changed rows built from
// their first changed column on beside the same view building every changed row whole, in the
// same run, key by key in turn. Prints the medians in microseconds and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
constexpr int cols = 200, rows = 60;
constexpr const char* font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* text_file = "/usr/share/common-licenses/GPL-3";

using term_bench::median;
using term_bench::read_all;

struct Drawer {
    termdraw::Term_View v;
    render::UI_Batch batch;
    std::vector<double> us;
    int64_t kept = 0;
    void draw(const term::Snapshot& snap, const termdraw::Split_Place& place, bool timed) {
        render::ui_batch_reset(batch, 1920, 1080);
        auto t0 = Clock::now();
        termdraw::view_draw_split(v, batch, snap, place);
        double t = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        if (timed) us.push_back(t), kept += v.cols_kept;
    }
};

template <class T>
bool same_array(const base::Array<T>& a, const base::Array<T>& b) {
    return a.len == b.len &&
           (a.len == 0 || std::memcmp(a.data, b.data, size_t(a.len) * sizeof(T)) == 0);
}

// Both ways must draw the same list (the commands compared as bytes: both start from zeroes).
bool same_list(const render::UI_Batch& a, const render::UI_Batch& b) {
    return same_array(a.verts, b.verts) && same_array(a.glyph_verts, b.glyph_verts) &&
           same_array(a.image_verts, b.image_verts) && same_array(a.cmds, b.cmds);
}

} // namespace

int main() {
    std::string font_bytes = read_all(font_file), text = read_all(text_file);
    if (font_bytes.empty() || text.empty()) {
        std::fprintf(stderr, "typed_row_bench: %s or %s is missing\n", font_file, text_file);
        return 1;
    }
    std::vector<uint8_t> bytes(font_bytes.begin(), font_bytes.end());
    pdf::TT_Font* tt = pdf::tt_parse(bytes).value_or(nullptr);
    pdf::Font* font = tt ? pdf::font_from_tt(tt) : nullptr;
    if (!font) return 1;
    std::vector<std::string> lines;
    for (std::stringstream ss(text); std::getline(ss, lines.emplace_back());) {}
    lines.pop_back();

    term::Session_Config c;
    c.bare = true;
    c.cols = cols;
    c.rows = rows;
    c.scrollback_lines = 1000;
    term::Session* s = term::session_start(c).session;
    if (!s) return 1;
    term::Snapshot snap;
    termdraw::Glyph_Host host;
    Drawer from_change, whole;
    whole.v.whole_rows = true;
    for (Drawer* d : {&from_change, &whole})
        termdraw::view_init(d->v, &host, font, termdraw::theme_plain(), 15, 1);
    termdraw::Split_Place place{0, 0, 1920, 1080, 8, true, true};
    auto feed = [&](std::string_view b) {
        term::parse(*s, b);
        while (!term::session_snapshot(*s, snap)) {}
    };
    std::string screen;
    for (int i = 0; i < rows - 1; ++i) screen += lines[size_t(i) % lines.size()] + "\r\n";
    feed(screen + "$ ");
    // The glyphs of the text come from the views' workers first.
    for (int i = 0; i < 400; ++i) {
        bool waiting = false;
        for (Drawer* d : {&from_change, &whole}) {
            d->draw(snap, place, false);
            waiting = waiting || d->v.waiting || d->v.provisional;
        }
        if (!waiting && i > 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int64_t keys = 0, differ = 0, compared = 0;
    for (size_t l = 0; l + 1 < lines.size() && keys < 4000; l += 2) {
        const std::string typed = lines[l] + " " + lines[l + 1];
        for (char ch : typed.substr(0, cols - 4)) {
            feed(std::string_view(&ch, 1));
            // In turn, so both meet the same load.
            Drawer* order[2] = {&from_change, &whole};
            if (keys % 2) std::swap(order[0], order[1]);
            for (Drawer* d : order) d->draw(snap, place, true);
            // Compared where both are complete: a glyph new to the text reaches the two views'
            // workers at different times.
            const bool complete = !from_change.v.waiting && !from_change.v.provisional &&
                                  !whole.v.waiting && !whole.v.provisional;
            compared += complete;
            differ += complete && !same_list(from_change.batch, whole.batch);
            ++keys;
        }
        feed("\r\n$ "); // a new prompt scrolls the screen: not timed
        for (Drawer* d : {&from_change, &whole}) d->draw(snap, place, false);
    }
    std::printf("typed into a %dx%d split of %s, %lld keys, drawing pass per key (us)\n", cols,
                rows, text_file, (long long)keys);
    double a = median(from_change.us), b = median(whole.us);
    std::printf("  rows built from the first changed column: %8.2f  (%.0f columns kept a key)\n", a,
                double(from_change.kept) / double(std::max<int64_t>(keys, 1)));
    std::printf("  rows built whole (reference):             %8.2f\n", b);
    std::printf("  ratio: %.2f\n", b > 0 ? a / b : 0.0);
    std::printf("  lists compared on %lld keys, differing on %lld\n", (long long)compared,
                (long long)differ);
    for (Drawer* d : {&from_change, &whole}) {
        render::ui_batch_free(d->batch);
        termdraw::view_destroy(d->v);
    }
    render::glyph_cache_destroy(&host.cache, {}); // no textures were made
    term::snapshot_free(snap);
    term::session_close(s, true);
    pdf::font_free(font);
    pdf::tt_free(tt);
    return 0;
}
