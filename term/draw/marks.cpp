// Command marks and line time stamps of a split, drawn from the snapshot's command blocks and
// the per-row times the window keeps, in the terminal's font through the glyph cache.
// Covered by term/draw/test/marks_test.cpp.
#include "term/draw/marks.h"

#include <cmath>
#include <ctime>

#include "base/text.h"
#include "ctl/status_words.h"
#include "render/ui/text/ui_text.h"

namespace termdraw {

namespace {

constexpr int64_t ns_per_ms = 1000000, ns_per_s = 1000000000;
// A finished command shows how long it took from this long on.
constexpr int64_t duration_shown_ns = 500 * ns_per_ms;

// Looks at the character alone: a space with a coloured background is blank too, while a cluster
// (negative cp) is not.
bool blank(const term::Cell& c) { return c.cp == 0 || c.cp == ' '; }

render::Face face_of(const Term_View& v) { return render::Face::of(v.font); }

// Without a glyph store the cache passed is null. Glyphs still to be made are appended to
// out.glyph_reqs, which ask_worker reads afterwards, so callers note that list's length before
// their first text.
float text_draw(Term_View& v, render::UI_Batch& out, std::string_view text, float x, float y,
                float size, UI_Color c) {
    render::Glyph_Cache* cache = v.glyphs ? &v.glyphs->cache : nullptr;
    return render::ui_text(out, cache, face_of(v), text, x, y, size, c);
}

// Glyphs the texts asked for since `before` go to the view's worker.
// True when there were any: the texts are drawn whole on a later pass.
bool ask_worker(Term_View& v, render::UI_Batch& out, int64_t before) {
    // Only requests past `before` are handed over; earlier ones in the same batch belong to
    // whoever drew before.
    if (out.glyph_reqs.len <= before || !v.glyphs) return false;
    worker_ask(v, {out.glyph_reqs.data + before, size_t(out.glyph_reqs.len - before)});
    return true;
}

// The command whose prompt (or typed command) lies on an absolute line.
enum class Mark_Kind : uint8_t { None, Running, Failed, Succeeded };

// The order of the tests matters: a block without output has no mark even if it has ended, and the
// exit code is read only once there is an end line. Exit code -1 counts as Succeeded, so 130 gives
// Failed while 0 and -1 do not.
Mark_Kind kind_of(const term::Command_Block& b) {
    if (b.output_line < 0) return Mark_Kind::None;
    if (b.end_line < 0) return Mark_Kind::Running;
    return b.exit_code != 0 && b.exit_code != -1 ? Mark_Kind::Failed : Mark_Kind::Succeeded;
}

} // namespace

// The unit is chosen from the nanoseconds and the parts are cut, not rounded: 999,999,999 ns is
// "999 ms", 75 s is "1 min 15 s" and 3725 s is "1 h 2 min".
std::string duration_text(int64_t ns) {
    const int64_t ms = ns / ns_per_ms;
    if (ns <= 999999999) return base::str_printf("%lld ms", (long long)ms);
    if (ns <= 9999999999) return base::str_printf("%.1f s", double(ms) / 1000);
    if (ns <= 59999999999) return base::str_printf("%lld s", (long long)(ms / 1000));
    if (ns <= 3599999999999)
        return base::str_printf("%lld min %lld s", (long long)(ms / 60000),
                                (long long)(ms % 60000 / 1000));
    return base::str_printf("%lld h %lld min", (long long)(ms / 3600000),
                            (long long)(ms % 3600000 / 60000));
}

std::string clock_text(int64_t ns) {
    // The start of the local day, found once and used for the 24 hours after it.
    thread_local int64_t day_start = 0;
    // Each thread keeps its own day start, so no lock is needed and localtime_r runs only when a
    // time falls outside the day held.
    thread_local bool known = false;
    // Rounds down for times before 1970 as well: -1 ns becomes second -1, where plain division
    // would give 0.
    const int64_t t = ns / ns_per_s - (ns % ns_per_s < 0);
    if (!known || t < day_start || t >= day_start + 86400) {
        time_t tt = time_t(t);
        struct tm lt {};
        // The day held stays as it was, so the next time outside it tries the conversion again.
        if (!localtime_r(&tt, &lt)) return "--:--:--";
        day_start = t - (lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec);
        known = true;
    }
    const int64_t in_day = t - day_start;
    return base::str_printf("%02d:%02d:%02d", int(in_day / 3600), int(in_day / 60 % 60),
                            int(in_day % 60));
}

bool command_marks_draw(Term_View& v, render::UI_Batch& out, const term::Snapshot& snap,
                        const Split_Place& place, float ox, float oy, int64_t rows,
                        UI_Color ground) {
    // The marks are the normal screen's: a full-screen program's screen shows alone.
    if (!place.command_marks || snap.blocks.empty() || snap.alt_screen) return false;
    const float cw = v.metrics.cell_w, ch = v.metrics.cell_h;
    // Text size, dot radius, gap between dot and text, and ring thickness, all from the cell size
    // with lower limits. A 10 by 20 cell gives m 12, r 3, g 5 and q 1.
    const float m = std::round(ch * 0.62f), r = std::max(2.0f, std::round(ch * 0.16f)),
                g = std::max(4.0f, std::round(cw * 0.5f)),
                q = std::max(1.0f, std::round(r * 0.45f));
    const float right = std::round(ox) + float(snap.cols) * cw - cw / 2;
    const UI_Color muted = mix(v.colours.fg, ground, 0.55f);
    // Taken before any text is drawn, so that ask_worker at the end sends exactly the requests of
    // these marks.
    const int64_t before = out.glyph_reqs.len;
    for (const term::Command_Block& b : snap.blocks) {
        const Mark_Kind kind = kind_of(b);
        const int64_t row = b.prompt_line - int64_t(snap.top_line);
        // Both row limits are needed: `rows` is what the caller draws, snap.rows is what the cells
        // cover, and the cell pointer below relies on the second.
        if (kind == Mark_Kind::None || row < 0 || row >= rows || row >= snap.rows) continue;
        std::string text;
        if (kind == Mark_Kind::Failed) text = ctl::exit_text(b.exit_code);
        // A command under half a second gets no duration; if it did not fail either, its mark is
        // the dot alone.
        if (b.started_ns && b.end_line >= 0 && b.ended_ns - b.started_ns >= duration_shown_ns) {
            std::string took = duration_text(b.ended_ns - b.started_ns);
            text = text.empty() ? took : text + " \xc2\xb7 " + took;
        }
        const float w =
            text.empty() ? 0
                         : render::ui_text_width(face_of(v), text, render::Text_Role::Prose, m) + g;
        // The mark needs the end of its row empty.
        const int64_t k = int64_t(std::ceil((w + 2 * r) / cw)) + 2;
        // Without this the scan below would start left of the row's first cell.
        if (k > snap.cols) continue;
        const term::Cell* cells = snap.cells.data + row * snap.cols;
        bool room = true;
        for (int64_t c = snap.cols - k; c < snap.cols && room; ++c) room = blank(cells[c]);
        if (!room) continue;
        const float cy = (float(row) + 0.5f) * ch + std::round(oy);
        const float x0 = right - w;
        UI_Color dot = kind == Mark_Kind::Running  ? v.colours.accent
                       : kind == Mark_Kind::Failed ? v.colours.ansi[1]
                                                   : muted;
        render::ui_round_rect(out, x0, cy - r, x0 + 2 * r, cy + r, r, dot);
        // A second, smaller disc in the ground colour turns the dot into a ring while the command
        // runs.
        if (kind == Mark_Kind::Running)
            render::ui_round_rect(out, x0 + q, cy - r + q, x0 + 2 * r - q, cy + r - q, r - q,
                                  ground);
        if (!text.empty())
            text_draw(v, out, text, x0 + 2 * r + g, std::round(cy + 0.35f * m), m, dot);
    }
    return ask_worker(v, out, before);
}

bool stamps_draw(Term_View& v, render::UI_Batch& out, const term::Snapshot& snap,
                 const Split_Place& place, float oy, int64_t rows, UI_Color ground) {
    if (place.gutter <= 0) return false;
    const float ch = v.metrics.cell_h, s = place.scale > 0 ? place.scale : 1;
    // Follows the row height but never goes below 10 scaled pixels: a 20 pixel row gives 12, a 15
    // pixel row gives 10 at scale 1. With no cell height yet it is 11 scaled.
    const float m =
        ch > 0 ? std::max(std::round(ch * 0.58f), std::round(10 * s)) : std::round(11 * s);
    const float x = place.inset + (place.x0 - place.gutter);
    const int64_t before = out.glyph_reqs.len;
    int64_t last = 0;
    for (int64_t j = 0; j < rows && j < snap.rows; ++j) {
        // A row that continues a wrapped line gets no stamp, since the line was stamped where it
        // began. The top row is exempt, as its beginning may be scrolled off.
        if (j > 0 && snap.row_wrapped.len > j - 1 && snap.row_wrapped[j - 1]) continue;
        // The times may cover fewer rows than the snapshot; a row without one counts as 0, which
        // means no stamp.
        int64_t t = size_t(j) < place.line_times.size() ? place.line_times[size_t(j)] : 0;
        const int64_t line = int64_t(snap.top_line) + j;
        Mark_Kind kind = Mark_Kind::None;
        // On the alternate screen the block list is taken as empty, so rows show their own times
        // without command colours.
        for (const term::Command_Block& b :
             snap.alt_screen ? std::span<const term::Command_Block>() : std::span(snap.blocks)) {
            // A block belongs to the line of its typed command, or to its prompt line when that is
            // not known. The first block that matches settles the row.
            if ((b.input_line >= 0 ? b.input_line : b.prompt_line) != line) continue;
            kind = kind_of(b);
            // The command's start replaces the row's time, cut to a whole second: 5.9 s becomes 5
            // s.
            if (kind != Mark_Kind::None && b.started_ns > 0) t = b.started_ns / ns_per_s * ns_per_s;
            break;
        }
        // Rows sharing a time show it once, on the first of them; a command's row is stamped even
        // when the time repeats.
        if (t == 0 || (t == last && kind == Mark_Kind::None)) continue;
        const float baseline = std::round(float(j) * ch + std::round(oy) + 0.5f * ch + 0.36f * m);
        if (baseline < place.y0 || baseline > place.y1) continue;
        UI_Color c = kind == Mark_Kind::Succeeded ? v.colours.ansi[2]
                     : kind == Mark_Kind::Failed  ? v.colours.ansi[1]
                     : kind == Mark_Kind::Running ? v.colours.accent
                                                  : mix(v.colours.fg, ground, 0.45f);
        const UI_Color a = v.colours.accent;
        // An accent of all zeros is fully transparent, so the running colour falls back to palette
        // colour 4.
        if (kind == Mark_Kind::Running && a.r == 0 && a.g == 0 && a.b == 0 && a.a == 0)
            c = v.colours.ansi[4];
        // mix blends alpha as well, so the original is put back after the step toward the ground.
        const float alpha = c.a;
        c = mix(c, ground, 0.06f);
        c.a = alpha;
        // Comes last, so the blending above cannot lower the contrast again; failures ask for a
        // stronger one.
        c = contrast_fix(c, ground, kind == Mark_Kind::Failed ? 8.0f : 5.0f);
        text_draw(v, out, clock_text(t), x, baseline, m, c);
        // Set only for a stamp that was drawn: a row skipped for lying outside the view does not
        // silence the next row with the same time.
        last = t;
    }
    return ask_worker(v, out, before);
}

} // namespace termdraw
