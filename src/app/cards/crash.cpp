// The crash-report page and its driver. Covered by src/app/program/test/kivoterm_crash_test.cpp.
#include "src/app/cards/crash.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "crash/devavuver.h"
#include "crash/offer.h"
#include "keymap/keymap.h"
#include "src/app/cards/note.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/session_file.h"

namespace app {

namespace {

using crashreport::Offer_State;

constexpr int64_t auto_after_ns = 700'000'000, sent_life_ns = 2'500'000'000;

// The process's one offer and what the page keeps of it.
struct Page {
    crashreport::Offer offer;
    bool started = false, up = false;
    std::string answer; // the automatic answer; empty: the person answers
    bool answered = false, auto_closed = false, auto_sent_logged = false;
    int64_t shown_at = 0, sent_seen_at = 0;
    Offer_State drawn = Offer_State::None;
    int scroll = 0;     // the report's first line shown
    int lines_room = 1; // how many report lines the last drawing had room for
    uikit::Box send_box, later_box;
    std::vector<std::string> report_lines;
};

// Never destroyed: a send or shown thread may still be at work when the process ends.
Page& page() {
    static Page* p = new Page;
    return *p;
}

float rnd(float v) { return std::round(v); }

render::UI_Color uic(Colour c) { return {c.r, c.g, c.b, c.a}; }

bool inside(const uikit::Box& b, float x, float y) {
    return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
}

void log_line(const std::string& text) {
    std::fprintf(stderr, "kivoterm: crash card: %s\n", text.c_str());
    std::fflush(stderr);
}

void dirty_focused(App& app) {
    if (app.wins.focused) app.wins.focused->dirty = true;
}

// "Send the report": from Shown or Failed only, so one send runs at a time.
void press_send(Page& pg) {
    Offer_State s = pg.offer.state.load();
    if (s != Offer_State::Shown && s != Offer_State::Failed) return;
    if (!pg.offer.state.compare_exchange_strong(s, Offer_State::Sending)) return;
    crashreport::offer_send(pg.offer);
}

// "Not now": the page closes, at once in Sent.
void press_later(Page& pg) {
    Offer_State s = pg.offer.state.load();
    if (s == Offer_State::Sent) {
        pg.up = false;
        return;
    }
    if (s == Offer_State::Ready || s == Offer_State::Shown || s == Offer_State::Failed)
        pg.offer.state.compare_exchange_strong(s, Offer_State::Closed);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

} // namespace

void crash_offer_start(App& app) {
    Page& pg = page();
    if (pg.started) return;
    pg.started = true;
    devavuver::offer_fill(pg.offer);
    if (env_set("KIVO_TEST") || env_set("KIVOTERM_HOME"))
        pg.answer = env_text("KIVOTERM_CRASH_AUTO");
    if (pg.answer.empty() && app.settings.vars.problem_reports_always) pg.answer = "send";
    devavuver::offer_begin(pg.offer);
}

bool crash_card_up() { return page().up; }

bool crash_offer_scanning() {
    const Page& pg = page();
    const Offer_State s = pg.offer.state.load();
    return pg.started && !pg.up && (s == Offer_State::Scanning || s == Offer_State::Ready);
}

void crash_card_tick(App& app) {
    Page& pg = page();
    if (!pg.started) return;
    const int64_t now = monotonic_ns();
    Offer_State s = pg.offer.state.load();
    if (s == Offer_State::Ready && !pg.up) {
        if (!pg.offer.state.compare_exchange_strong(s, Offer_State::Shown)) return;
        crashreport::offer_shown(pg.offer);
        pg.up = true;
        pg.shown_at = now;
        pg.scroll = 0;
        pg.report_lines = split_lines(pg.offer.text);
        s = Offer_State::Shown;
    }
    if (!pg.up) return;
    if (s != pg.drawn) dirty_focused(app);
    if (s == Offer_State::Shown && !pg.answer.empty() && !pg.answered &&
        now - pg.shown_at > auto_after_ns) {
        pg.answered = true;
        log_line("auto " + pg.answer);
        if (pg.answer == "send") {
            press_send(pg);
        } else {
            pg.auto_closed = true;
            press_later(pg);
        }
        s = pg.offer.state.load();
    }
    if (s == Offer_State::Sent) {
        if (pg.sent_seen_at == 0) pg.sent_seen_at = now;
        if (pg.answered && !pg.auto_closed && !pg.auto_sent_logged) {
            pg.auto_sent_logged = true;
            log_line("sent");
        }
        if (now - pg.sent_seen_at > sent_life_ns) pg.up = false;
    }
    if (s == Offer_State::Closed) {
        pg.up = false;
        if (pg.auto_closed) log_line("declined");
    }
    if (!pg.up) dirty_focused(app);
}

void crash_card_draw(App& app, Window& w, float width, float height) {
    Page& pg = page();
    if (!pg.up || &w != app.wins.focused) return;
    const crashreport::Offer& o = pg.offer;
    const crashreport::Offer_Texts& tx = o.texts;
    const Offer_State s = o.state.load();
    pg.drawn = s;
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    uikit::Painter p = card_painter(app, w);
    render::UI_Batch& b = w.batch;
    const float sc = w.ui_scale, pad = rnd(20 * sc), small = rnd(13 * sc), size = rnd(14 * sc),
                big = rnd(18 * sc), step = rnd(19 * sc);
    render::ui_rect(b, 0, 0, width, height, {0, 0, 0, t.dark ? 0.45f : 0.32f});
    const float cw = std::min(width - rnd(32 * sc), rnd(760 * sc));
    const float ch = std::max(rnd(200 * sc), height - rnd(48 * sc));
    const float x0 = rnd((width - cw) / 2), y0 = rnd((height - ch) / 2), x1 = x0 + cw, y1 = y0 + ch;
    uikit::panel_shadow(b, p.colours, sc, x0, y0, x1, y1);
    const Colour face = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    const render::UI_Color ink =
        uic(contrast_fix_2(colour_mix(t.foreground, face, 0.06f), face, 8));
    const render::UI_Color quiet = uic(colour_mix(t.foreground, face, 0.35f));
    const float room = cw - 2 * pad;
    float y = y0 + pad + small;
    uikit::paint_text_at(p, tx.title, x0 + pad, y, small, quiet);
    y += rnd(28 * sc);
    for (const std::string& line : card_word_lines(p, tx.heading, big, room)) {
        uikit::paint_text_at(p, line, x0 + pad, y, big, ink);
        y += rnd(24 * sc);
    }
    for (const std::string* text : {&tx.body, &tx.contents}) {
        y += rnd(6 * sc);
        for (const std::string& line : card_word_lines(p, *text, size, room)) {
            uikit::paint_text_at(p, line, x0 + pad, y, size, ink);
            y += step;
        }
    }
    y += rnd(8 * sc);
    uikit::paint_text_at(p, tx.report_label, x0 + pad, y, size, quiet);
    y += rnd(8 * sc);
    // The report in a well, as many lines as fit; the wheel and the arrow keys move it.
    const float bh = rnd(34 * sc), foot = bh + 2 * pad + step;
    const float wy0 = y, wy1 = std::max(wy0 + step, y1 - foot);
    const Colour well = colour_mix(face, t.background, 0.6f);
    render::ui_round_rect(b, x0 + pad, wy0, x1 - pad, wy1, rnd(6 * sc), uic(well));
    pg.lines_room = std::max(1, (int)((wy1 - wy0 - rnd(12 * sc)) / step));
    const int count = (int)pg.report_lines.size();
    pg.scroll = std::clamp(pg.scroll, 0, std::max(0, count - pg.lines_room));
    const render::UI_Color well_ink =
        uic(contrast_fix_2(colour_mix(t.foreground, well, 0.06f), well, 8));
    float ly = wy0 + rnd(6 * sc) + small;
    for (int i = pg.scroll; i < count && i < pg.scroll + pg.lines_room; ++i) {
        uikit::paint_text_at(p, pg.report_lines[(size_t)i], x0 + pad + rnd(10 * sc), ly, small,
                             well_ink);
        ly += step;
    }
    // The status of the send and the hint of the button under the pointer.
    std::string_view status;
    if (s == Offer_State::Sending) status = tx.sending_status;
    else if (s == Offer_State::Sent) status = tx.sent_status;
    else if (s == Offer_State::Failed) status = tx.failed_status;
    const float by0 = y1 - pad - bh, by1 = y1 - pad;
    const std::string_view labels[2] = {
        s == Offer_State::Sending ? tx.sending_label : tx.send_label, tx.later_label};
    float bx1 = x1 - pad;
    uikit::Box boxes[2];
    for (int i = 1; i >= 0; --i) {
        const float lw = uikit::paint_measure(p, labels[i], size), bw = lw + rnd(32 * sc);
        boxes[i] = {bx1 - bw, by0, bx1, by1};
        bx1 -= bw + rnd(10 * sc);
    }
    pg.send_box = boxes[0];
    pg.later_box = boxes[1];
    for (int i = 0; i < 2; ++i) {
        const uikit::Box& r = boxes[i];
        const bool hover = inside(r, w.pointer_x, w.pointer_y);
        if (hover && status.empty()) status = i == 0 ? tx.send_hint : tx.later_hint;
        Colour fill = i == 0 ? colour_mix(face, t.accent, hover ? 0.45f : 0.32f)
                             : colour_mix(face, t.foreground, hover ? 0.12f : 0.07f);
        render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, rnd(6 * sc), uic(fill));
        const float lw = uikit::paint_measure(p, labels[i], size);
        uikit::paint_text_at(p, labels[i], rnd((r.x0 + r.x1 - lw) / 2),
                             rnd((r.y0 + r.y1) / 2 + 0.35f * size), size,
                             uic(contrast_fix_2(colour_mix(t.foreground, fill, 0.06f), fill, 8)));
    }
    if (!status.empty()) {
        const float sroom = std::max(rnd(40 * sc), boxes[0].x0 - x0 - 2 * pad);
        std::vector<std::string> lines = card_word_lines(p, status, small, sroom);
        float sy = by0 + small;
        for (const std::string& line : lines) {
            uikit::paint_text_at(p, line, x0 + pad, sy, small, quiet);
            sy += rnd(16 * sc);
        }
    }
}

bool crash_card_press(App& app, Window& w, int button, int action) {
    Page& pg = page();
    if (!pg.up || &w != app.wins.focused) return false;
    if (action == action_press && button == button_left) {
        if (inside(pg.send_box, w.pointer_x, w.pointer_y)) press_send(pg);
        else if (inside(pg.later_box, w.pointer_x, w.pointer_y)) press_later(pg);
        crash_card_tick(app);
    }
    w.dirty = true;
    return true;
}

bool crash_card_key(App& app, Window& w, int key) {
    Page& pg = page();
    if (!pg.up || &w != app.wins.focused) return false;
    if (key == keymap::key_escape) press_later(pg);
    else if (key == keymap::key_down) ++pg.scroll;
    else if (key == keymap::key_up) --pg.scroll;
    else if (key == keymap::key_page_down) pg.scroll += pg.lines_room;
    else if (key == keymap::key_page_up) pg.scroll -= pg.lines_room;
    crash_card_tick(app);
    w.dirty = true;
    return true;
}

bool crash_card_scroll(App& app, Window& w, double dy) {
    Page& pg = page();
    if (!pg.up || &w != app.wins.focused) return false;
    pg.scroll -= (int)std::lround(dy * 3);
    w.dirty = true;
    return true;
}

} // namespace app
