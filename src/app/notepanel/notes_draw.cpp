// The Notes tab of the Messages and Notes panel: in the wide panel the sidebar with the notes
// and the open note's outline, in the side panel a row of note chips, then the editor box with
// the note's rows, its selection, the find matches, the caret and the status line. It leaves
// the editor's
// metrics and boxes for the presses and keys. Entry point notes_tab_draw (notepanel.h);
// covered by src/app/notepanel/test/notepad_test.cpp and notepanel_test.cpp.
#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/utf8.h"
#include "src/app/messages/msg_text.h"
#include "src/app/notepanel/ink.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/notepanel/te_ops.h"
#include "src/app/settings/themes.h"
#include "uikit/paint.h"

namespace app {

namespace {

using render::UI_Color;

using np_ink::fix;
using np_ink::mix;

int64_t columns_of(std::string_view t, int64_t from, int64_t to) {
    return int64_t(
        base::utf8_count(t.substr(size_t(from), size_t(std::max<int64_t>(0, to - from)))));
}

} // namespace

// The Notes tab drawn whole each frame, immediate-mode, in three parts whose sizes depend on
// the panel's form (pw.mode: 1 the side panel, 2 the wide one). First the note list, as the
// sidebar with the open note's outline in the wide panel or as a row of chips in the side panel,
// each note's box kept in np.note_boxes for the presses. Then the editor box: its grid of
// fixed-width cells is measured here and left in the notepad (columns, rows, cell width, line
// height, text area), since the editor's keys and the pointer work in those cells. Then the
// wrapped rows, scrolled to keep the caret's row in view when the caret moved (and only then, so
// the wheel may scroll freely), with the selection, the find matches (case folded for ASCII), the
// flash of lines a command changed and the caret; only the rows in view are drawn. Last the status
// line: the find field while finding, else the caret's line, the note's size or an error, and the
// key hint.
void notes_tab_draw(Notes_Panel& np, const Panel_Win& pw, const Np_Painter& p,
                    const Panel_Colours& c, Np_Box rect, float cx, float tabs_right,
                    float button_a_left, int64_t now_raw, bool* again) {
    Notepad& n = np.pad;
    render::UI_Batch& b = *p.b;
    auto px = [&](float v) { return p.px(v); };
    const float x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
    np.note_boxes.clear();
    np.head_boxes.clear();
    auto live_size = [&](size_t i) { return int64_t(i) == n.open ? n.buf.length : n.list[i].size; };
    if (pw.mode == 2) {
        const float xs = x0 + px(240);
        float y = y0 + px(12) + px(14) + px(10);
        for (size_t i = 0; i < n.list.size(); i++, y += px(28) + px(2)) {
            if (y + px(28) > y1 - px(12)) break;
            const bool open = int64_t(i) == n.open;
            UI_Color tc = c.text;
            if (open) {
                render::ui_round_rect(b, x0 + px(12), y, xs - px(12), y + px(28), px(7),
                                      mix(c.selection, c.panel, 0.15f));
                tc = fix(c.accent, c.selection, 4.5f);
            }
            const float mid = y + px(14);
            p.text(x0 + px(12) + px(10), mid + 0.36f * px(12), px(12), n.list[i].title, tc, false);
            const std::string sz = size_text(live_size(i));
            p.text(xs - px(12) - px(10) - p.width(px(11), sz, false), mid + 0.36f * px(11), px(11),
                   sz, c.dim, false);
            np.note_boxes.push_back({{x0 + px(12), y, xs - px(12), y + px(28)}, int64_t(i)});
        }
        notes_heads_read(n);
        if (!n.heads.empty()) {
            const float label = y + px(28);
            p.text(x0 + px(12) + px(4), label, px(11), "In this note", c.dim, false);
            const int64_t caret_line = te_line_of(n.buf, n.caret);
            int64_t current = -1;
            for (size_t k = 0; k < n.heads.size(); k++)
                if (n.heads[k].line <= caret_line) current = int64_t(k);
            float hy = label + px(10);
            for (size_t k = 0; k < n.heads.size(); k++, hy += px(28) + px(2)) {
                if (hy + px(28) > y1 - px(12)) break;
                const Note_Head& h = n.heads[k];
                UI_Color hc = h.level == 1 ? c.text : c.dim;
                if (int64_t(k) == current) {
                    render::ui_round_rect(b, x0 + px(12), hy, xs - px(12), hy + px(28), px(7),
                                          mix(c.selection, c.panel, 0.15f));
                    hc = fix(c.accent, c.selection, 4.5f);
                }
                const float hx = x0 + px(12) + px(10) + float(std::min(h.level - 1, 3)) * px(12);
                p.text(hx, hy + px(14) + 0.36f * px(12), px(12), h.text, hc, false);
                np.head_boxes.push_back({{x0 + px(12), hy, xs - px(12), hy + px(28)}, int64_t(k)});
            }
        }
    }
    const char* hint = "on this computer";
    const float hw = p.width(px(12), hint, false);
    if (tabs_right + px(16) + hw < button_a_left - px(10))
        p.text(button_a_left - px(10) - hw, y0 + px(16) + px(13), px(12), hint, c.dim, false);
    if (pw.mode == 1) {
        const float T = y0 + px(16) + px(13) + px(12);
        float x = cx + px(16);
        for (size_t i = 0; i < n.list.size(); i++) {
            const float w = p.width(px(12), n.list[i].title, false) + px(20);
            if (x + w > x1 - px(16)) break;
            UI_Color tc = c.dim;
            if (int64_t(i) == n.open) {
                render::ui_round_rect(b, x, T, x + w, T + px(24), px(12),
                                      mix(c.selection, c.panel, 0.2f));
                tc = fix(c.accent, c.selection, 4.5f);
            }
            p.text(x + px(10), T + px(16), px(12), n.list[i].title, tc, false);
            np.note_boxes.push_back({{x, T, x + w, T + px(24)}, int64_t(i)});
            x += w + px(6);
        }
    }
    // The editor box.
    const float L = cx + px(16), R = x1 - px(16);
    const float top = y0 + px(16) + px(13) + px(12) + (pw.mode == 1 ? px(24) : 0) + px(10);
    const float bottom = y1 - px(16) - px(28);
    const float bw = pw.focus ? px(3) : px(2);
    render::ui_round_rect(b, L, top, R, bottom, px(10), pw.focus ? c.accent : c.border);
    render::ui_round_rect(b, L + bw, top + bw, R - bw, bottom - bw, px(10) - bw, c.background);
    const float z = px(13);
    const float cw = std::max(p.width(z, "0000000000", false) / 10, 1.0f);
    const float lh = std::round(1.6f * z);
    const float tx0 = L + px(14), tx1 = R - px(14), ty0 = top + px(10), ty1 = bottom - px(10);
    n.columns = std::max<int64_t>(int64_t((tx1 - tx0) / cw), 8);
    n.rows = std::max<int64_t>(int64_t((ty1 - ty0) / lh), 1);
    n.text_area[0] = tx0, n.text_area[1] = ty0, n.text_area[2] = tx1, n.text_area[3] = ty1;
    n.cell_width = cw, n.line_height = lh;
    const std::vector<Note_Row> rows = notes_rows(n, n.columns);
    n.content_height = float(rows.size()) * lh;
    const float v = ty1 - ty0, M = std::max(n.content_height - v, 0.0f);
    if (n.caret != n.last_caret) {
        n.last_caret = n.caret;
        const int64_t line = te_line_of(n.buf, n.caret);
        int64_t row = -1;
        for (size_t i = 0; i < rows.size(); i++)
            if (rows[i].line == line && rows[i].start <= n.caret) row = int64_t(i);
        if (row >= 0) {
            // A glide under way is judged by where it is heading.
            float from = n.scroll;
            for (const uikit::Glide_Slot& g : np.glides.slots)
                if (g.key == &n.scroll && g.last == n.scroll) from = float(g.glide.target);
            const float rt = float(row) * lh, rb = float(row + 1) * lh;
            float to = from;
            if (from > rt) to = rt;
            else if (rb > from + v) to = std::min(M, rb - v);
            if (to != from) {
                to = std::min(M, std::max(to, 0.0f));
                if (pw.smooth) {
                    np.glides.instant = false;
                    uikit::glide_ease(*uikit::set_slot(np.glides, &n.scroll, M), to,
                                      double(base::monotonic_ns()) / 1e9);
                } else {
                    n.scroll = to;
                }
                *again = true;
            }
        }
    }
    if (n.scroll > M) n.scroll = M;
    const float D = std::max(n.scroll, 0.0f);
    const int64_t count = int64_t(rows.size());
    const int64_t f =
        std::clamp<int64_t>(int64_t(std::floor(D / lh)), 0, std::max<int64_t>(count - 1, 0));
    n.first_line = count ? rows[size_t(f)].line : 0;
    float keep[4];
    std::copy(b.clip, b.clip + 4, keep);
    b.clip[0] = std::max(keep[0], L + bw), b.clip[1] = std::max(keep[1], ty0);
    b.clip[2] = std::min(keep[2], R - bw), b.clip[3] = std::min(keep[3], ty1);
    const std::string text = textedit::contents(n.buf);
    const bool flashing = n.flash_ns && now_raw - n.flash_ns <= 3'999'999'999;
    if (flashing) *again = true;
    const int64_t lo = std::min(n.caret, n.anchor), hi = std::max(n.caret, n.anchor);
    std::string q = n.find_active ? n.query : std::string();
    for (char& ch : q)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
    for (int64_t i = f; i < std::min(f + n.rows + 2, count); i++) {
        const Note_Row& r = rows[size_t(i)];
        const float ry0 = ty0 + float(i) * lh - D, ry1 = ry0 + lh, mid = (ry0 + ry1) / 2;
        if (flashing && r.line >= n.flash_first && r.line <= n.flash_last)
            render::ui_rect(b, tx0 - px(6), ry0, tx1 + px(6), ry1,
                            mix(c.accent, c.background, 0.88f));
        if (lo != hi && r.start < hi && lo <= r.end) {
            const float sx0 = tx0 + cw * float(columns_of(text, r.start, std::max(lo, r.start)));
            float sx1 = tx0 + cw * float(columns_of(text, r.start, std::min(hi, r.end)));
            if (hi > r.end) sx1 += cw / 2;
            render::ui_rect(b, sx0, ry0 + px(2), sx1, ry1 - px(2), c.selection);
        }
        std::string_view row_text =
            std::string_view(text).substr(size_t(r.start), size_t(r.end - r.start));
        if (!q.empty()) {
            std::string low(row_text);
            for (char& ch : low)
                if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
            for (size_t at = low.find(q); at != std::string::npos;
                 at = low.find(q, at + q.size())) {
                const float mx0 = tx0 + cw * float(columns_of(row_text, 0, int64_t(at)));
                const float mw = cw * float(base::utf8_count(q));
                render::ui_round_rect(b, mx0, ry0 + px(2), mx0 + mw, ry1 - px(2), px(3),
                                      mix(c.accent, c.background, 0.65f));
            }
        }
        const UI_Color tc = !row_text.empty() && row_text[0] == '#'
                                ? fix(mix(c.accent, c.background, 0.06f), c.background, 8.0f)
                                : c.text;
        if (!row_text.empty()) p.text(tx0, mid + 0.36f * z, z, row_text, tc, false);
        if (pw.focus) {
            const bool last = i + 1 == count;
            const bool here = (r.start <= n.caret && n.caret < r.end) ||
                              (n.caret == r.end &&
                               (last || rows[size_t(i + 1)].line != r.line || r.start == r.end));
            if (here) {
                const float kx = tx0 + cw * float(columns_of(text, r.start, n.caret));
                render::ui_rect(b, kx, ry0 + px(3), kx + std::max(px(2), 1.0f), ry1 - px(3),
                                c.caret);
            }
        }
    }
    uikit::scroll_fades(b, p.scale, {b.clip[0], b.clip[1]}, {b.clip[2], b.clip[3]},
                        n.content_height, D, c.background);
    std::copy(keep, keep + 4, b.clip);
    const float sb = (y1 - px(16)) - px(28) / 2 + 0.36f * px(12);
    if (n.find_active) {
        p.text(L, sb, px(12), "Find: " + n.query + "\u258f  " + n.find_status, c.text, false);
        return;
    }
    std::string status = n.error.empty()
                             ? "Ln " + std::to_string(te_line_of(n.buf, n.caret) + 1) + " \u00b7 " +
                                   std::to_string(textedit::line_breaks(n.buf) + 1) +
                                   " lines \u00b7 " + size_text(n.buf.length)
                             : n.error;
    p.text(L, sb, px(12), status, n.error.empty() ? c.dim : c.text, false);
    const char* h = pw.focus ? "Esc: back to the split" : "Ctrl+Shift+M: close";
    p.text(R - p.width(px(12), h, false), sb, px(12), h, c.dim, false);
}

} // namespace app
