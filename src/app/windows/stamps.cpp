// Line time stamps. Covered by src/app/prompt/test/prompt_test.cpp and
// src/app/program/test/ctl_window_test.py.
#include "src/app/windows/stamps.h"

#include <algorithm>
#include <ctime>

#include "base/clock.h"
#include "base/text.h"
#include "src/app/core/app.h"
#include "src/app/port/split_state.h"
#include "src/app/windows/manage.h"
#include "term/cell.h"
#include "term/host/snapshot.h"

namespace app {

namespace {

// FNV-1a over the row's code points, a step per cell; 0 for a row of blanks.
uint64_t row_hash(const term::Cell* row, int64_t cols) {
    // Only a cell's code point goes in, so two rows with the same text share one hash.
    uint64_t h = 0xcbf29ce484222325ull;
    bool blank = true;
    for (int64_t c = 0; c < cols; ++c) {
        uint32_t cp = (uint32_t)row[c].cp;
        if (cp != 0 && cp != ' ') blank = false;
        h ^= cp;
        h *= 0x100000001b3ull;
    }
    return blank ? 0 : h;
}

// 5'300'000'000 becomes 5'000'000'000, so lines that come within one second compare equal in
// stamps_note and share one entry.
int64_t whole_second(int64_t ns) { return ns / 1'000'000'000 * 1'000'000'000; }

} // namespace

void stamps_note(Line_Stamps& st, int64_t c, int64_t second) {
    // A line before next_line has its time already and keeps it when the cursor stays there or
    // moves back up.
    if (!st.lines.empty() && c < st.next_line) return;
    if (st.lines.empty()) st.next_line = c;
    if (st.lines.empty() || st.lines.back().second != second) {
        st.lines.push_back({st.next_line, second});
        // Past the limit the oldest runs go, and stamp_at then answers 0 for their lines.
        if (st.lines.size() > line_stamps_max)
            st.lines.erase(st.lines.begin(), st.lines.end() - (ptrdiff_t)line_stamps_max);
    }
    st.next_line = c + 1;
}

void stamps_note_screen(Line_Stamps& st, const term::Cell* cells, int64_t rows, int64_t cols,
                        int64_t second) {
    for (int64_t r = 0; r < rows; ++r) {
        uint64_t h = row_hash(cells + r * cols, cols);
        // The first time wins, so a row that moves on the screen with its text unchanged keeps its
        // time.
        if (h == 0 || st.screen.count(h)) continue;
        // A full map is emptied whole; rows still showing get a new time when they are next noted.
        if (st.screen.size() >= screen_stamps_max) st.screen.clear();
        st.screen[h] = second;
    }
}

int64_t stamp_at(const Line_Stamps& st, int64_t line) {
    // The last test also keeps upper_bound from returning begin, which std::prev below relies on.
    if (st.lines.empty() || line >= st.next_line || line < st.lines.front().first) return 0;
    auto it = std::upper_bound(st.lines.begin(), st.lines.end(), line,
                               [](int64_t l, const auto& e) { return l < e.first; });
    return std::prev(it)->second;
}

int64_t stamp_of_row(const Line_Stamps& st, const term::Cell* row, int64_t cols) {
    uint64_t h = row_hash(row, cols);
    auto it = h ? st.screen.find(h) : st.screen.end();
    return it == st.screen.end() ? 0 : it->second;
}

std::string clock_text(int64_t wall_ns) {
    time_t t = (time_t)(wall_ns / 1'000'000'000);
    struct tm local {};
    localtime_r(&t, &local);
    return base::str_printf("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
}

namespace {

bool stamps_shown(App& app, const Pane& p) {
    uint8_t setting = app.settings.vars.timestamps; // off, agents, always
    const Split_Ctl* sc = split_ctl_find(app.ctl.splits, p.id);
    bool agent = sc && sc->agent != termagent::Agent::None;
    // A split without a control record counts as having no agent, so setting 1 shows nothing
    // there.
    return setting == 2 || (setting == 1 && agent);
}

} // namespace

float stamp_column_width(App& app, const Pane& p, float cell_h, float scale) {
    if (!stamps_shown(app, p)) return 0;
    const float s = scale > 0 ? scale : 1;
    // A cell height of 20 at scale 1 gives 12 px; with no label_width hook the text then counts as
    // 48, and a padding of 8 makes the column 60.
    const float px =
        cell_h > 0 ? std::max(std::round(cell_h * 0.58f), std::round(10 * s)) : std::round(11 * s);
    const float text =
        app.wins.view.label_width ? app.wins.view.label_width(app, px, "00:00:00") : 4 * px;
    return std::ceil(text + std::round((float)app.settings.vars.padding * s) + std::round(4 * s));
}

void stamp_rows(App& app, const Pane& p, const term::Snapshot& snap, std::vector<int64_t>& out) {
    // Sized and zeroed before the early return, so the caller finds an entry for each row even
    // when no times are known.
    out.assign((size_t)std::max<int64_t>(snap.rows, 0), 0);
    const Split_Ctl* sc = split_ctl_find(app.ctl.splits, p.id);
    if (!sc || snap.cells.len < snap.rows * snap.cols) return;
    for (int64_t r = 0; r < snap.rows; ++r)
        out[(size_t)r] = snap.alt_screen
                             ? stamp_of_row(sc->stamps, snap.cells.data + r * snap.cols, snap.cols)
                             : stamp_at(sc->stamps, (int64_t)snap.top_line + r);
}

void stamps_split_tick(App& app, Pane& p) {
    if (!app.wins.view.snapshot) return;
    const term::Snapshot* v = app.wins.view.snapshot(app, p);
    if (!v || v->rows < 1 || v->cells.len < v->rows * v->cols) return;
    Split_Ctl* sc = split_ctl_find(app.ctl.splits, p.id);
    if (sc && v->generation == sc->stamps.generation_seen) return;
    const int64_t second = whole_second(base::wall_ns());
    Line_Stamps& st = split_ctl(app.ctl.splits, p.id).stamps;
    if (v->alt_screen) {
        st.generation_seen = v->generation;
        stamps_note_screen(st, v->cells.data, v->rows, v->cols, second);
    } else if (v->scroll_offset == 0) {
        // Output that comes while the view is scrolled back is stamped on the way back.
        st.generation_seen = v->generation;
        int64_t row = std::clamp<int64_t>(v->cursor_row, 0, v->rows - 1);
        // Only the cursor's line is passed; stamps_note gives the lines passed since the last
        // noted frame the same second.
        stamps_note(st, (int64_t)v->top_line + row, second);
    }
}

void stamps_tick(App& app) {
    for (Pane* p : app.wins.panes) stamps_split_tick(app, *p);
}

ctl::Answer ctl_timestamps(App& app, Pane* p) {
    Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
    bool shown = stamps_shown(app, *p);
    float gutter = 0;
    if (shown) {
        Window* w = window_of(p);
        int cw = 0, ch = 0;
        // Without a window or this hook ch stays 0, and the width comes from the 11 px fallback.
        if (w && app.wins.view.cell_size) app.wins.view.cell_size(app, *w, *p, &cw, &ch);
        gutter = stamp_column_width(app, *p, (float)ch, w ? w->ui_scale : 1);
    }
    std::string out =
        base::str_printf("shown %s\tgutter %.0f\n", shown ? "true" : "false", (double)gutter);
    const term::Snapshot* v = app.wins.view.snapshot ? app.wins.view.snapshot(app, *p) : nullptr;
    if (!v || v->cells.len < v->rows * v->cols) return ctl::done(out);
    static const Line_Stamps none;
    const Line_Stamps& st = sc ? sc->stamps : none;
    for (int64_t r = 0; r < v->rows; ++r) {
        // A row that continues a wrapped one is left out, so the row numbers can jump: if row 3
        // wraps into row 4, the list goes from 3 to 5.
        if (r > 0 && r - 1 < v->row_wrapped.len && v->row_wrapped.data[r - 1]) continue;
        int64_t line = (int64_t)v->top_line + r;
        int64_t t = v->alt_screen ? stamp_of_row(st, v->cells.data + r * v->cols, v->cols)
                                  : stamp_at(st, line);
        std::string word = "-";
        for (const term::Command_Block& b : v->blocks) {
            int64_t typing = b.input_line >= 0 ? b.input_line : b.prompt_line;
            if (typing != line || b.output_line < 0) continue;
            // A block with no end line is running whatever its exit code; once ended, 0 and -1
            // both read as ok, and 1 as failed.
            word = b.end_line < 0                          ? "running"
                   : b.exit_code == 0 || b.exit_code == -1 ? "ok"
                                                           : "failed";
            // A finished command's line shows when the command ended, in place of when the line
            // came.
            if (b.end_line >= 0 && b.ended_ns > 0) t = b.ended_ns;
        }
        out += base::str_printf("%lld\t%s\t%s\n", (long long)r, t ? clock_text(t).c_str() : "-",
                                word.c_str());
    }
    return ctl::done(out);
}

} // namespace app
