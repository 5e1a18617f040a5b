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
#include "src/app/core/layer.h"
#include "src/app/core/panel_scroll.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/session_file.h"

namespace app {

namespace {

using crashreport::Offer_State;

// Offers to send a crash report, on a page over the focused window. A single Page holds the offer,
// and its atomic state is the one thing that decides what may happen next: Ready, Shown, Sending,
// then Sent or Failed, with Closed when declined. crash_card_tick polls that state, raises and
// lowers the page and gives automatic answers. Drawing lays the content out and records the boxes
// that presses are tested against; presses and keys change the state and then run the tick at
// once. crash_offer_start has to come first, since the tick does nothing before it.
constexpr int64_t auto_after_ns = 700'000'000, sent_life_ns = 2'500'000'000;

// A laid-out line of the card, y from the top of the content.
struct Crash_Line {
    std::string text;
    // An index into styles, which gives the text's size and the line's height.
    uint8_t style = 1;
    float x = 0, y = 0;
    bool boxed = false; // in the report box's colours
};

// The card's content laid out for one text width, scale and phase.
struct Crash_Layout {
    // Width, scale and phase are the key the layout was made for. The texts are not part of it, so
    // whoever changes them has to reset the layout, as crash_card_tick does when it raises the
    // page.
    bool valid = false;
    float width = 0, scale = 0;
    crashreport::Offer_State phase = crashreport::Offer_State::None;
    std::vector<Crash_Line> lines;
    float content_h = 0;
    uikit::Box send, later, box; // relative to the content's top left
};

// The process's one offer and what the page keeps of it.
struct Page {
    crashreport::Offer offer;
    // started is set once and never cleared; up tells whether the page shows now.
    bool started = false, up = false;
    std::string answer; // the automatic answer; empty: the person answers
    // answered lets the automatic answer run once, and auto_closed marks that it was a refusal.
    // The two logged flags keep their lines from being written again on later ticks.
    bool answered = false, auto_closed = false, auto_sent_logged = false, declined_logged = false;
    int64_t shown_at = 0, sent_seen_at = 0;
    // The state the last frame showed. While it differs from the offer's, the tick keeps asking
    // for a redraw.
    Offer_State drawn = Offer_State::None;
    float scroll = 0, view_h = 0; // how far the content is scrolled, and the viewport's height
    uint8_t focused = 0;          // the button with the keyboard's ring: 1 send, 2 close
    uint8_t pressed = 0;          // the button under the left press held now: 1 send, 2 close
    // In window coordinates and with the scroll applied, unlike the boxes in Crash_Layout, which
    // are relative to the content.
    uikit::Box send_box, later_box;
    float box[4] = {}; // the card as last drawn
    Crash_Layout layout;
};

// Never destroyed: its threads are joined at the program's end (crash_offer_stop).
Page& page() {
    static Page* p = new Page;
    return *p;
}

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
    // The state can change on another thread between the load and the exchange. The exchange
    // succeeds only if it is still what was read, and offer_send runs only after that, so two
    // presses cannot start two sends. From Failed this is the retry.
    Offer_State s = pg.offer.state.load();
    if (s != Offer_State::Shown && s != Offer_State::Failed) return;
    if (!pg.offer.state.compare_exchange_strong(s, Offer_State::Sending)) return;
    crashreport::offer_send(pg.offer);
}

// "Not now": the page closes, at once in Sent.
void press_later(Page& pg) {
    // In Sent only the page goes down and the state stays as it is. From Ready, Shown or Failed
    // the state becomes Closed, and the next crash_card_tick lowers the page. While Sending,
    // neither branch applies and the press does nothing.
    Offer_State s = pg.offer.state.load();
    if (s == Offer_State::Sent) {
        pg.up = false;
        return;
    }
    if (s == Offer_State::Ready || s == Offer_State::Shown || s == Offer_State::Failed)
        pg.offer.state.compare_exchange_strong(s, Offer_State::Closed);
}

} // namespace

void crash_offer_start(App& app) {
    Page& pg = page();
    // A second call changes nothing, so the offer begins once per process.
    if (pg.started) return;
    pg.started = true;
    devavuver::offer_fill(pg.offer);
    // Only a test run (its test flag and its home both set) answers the card by itself.
    if (test_run()) pg.answer = env_text("KIVOTERM_CRASH_AUTO");
    // An answer from the test environment comes first; the setting fills in only when there is
    // none.
    if (pg.answer.empty() && app.settings.vars.problem_reports_always) pg.answer = "send";
    devavuver::offer_begin(pg.offer);
}

void crash_offer_stop(App&) {
    Page& pg = page();
    if (pg.started) crashreport::offer_stop(pg.offer);
}

void crash_reports_mode_apply(App& app) {
    // Takes effect on a page that is already up: if it has shown for longer than the delay and has
    // not been answered automatically, switching the setting on sends at the next tick.
    Page& pg = page();
    // A development or test run's automatic answer stays as the environment made it.
    if (test_run() && env_set("KIVOTERM_CRASH_AUTO")) return;
    pg.answer = app.settings.vars.problem_reports_always ? "send" : "";
}

bool crash_card_up() { return page().up; }

// True while a page may still be about to rise. Ready counts too, because the page goes up only at
// the next tick.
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
        // If the state moved on meanwhile, the page is not raised and the next tick looks again.
        if (!pg.offer.state.compare_exchange_strong(s, Offer_State::Shown)) return;
        crashreport::offer_shown(pg.offer);
        pg.up = true;
        pg.shown_at = now;
        pg.scroll = 0;
        // The report and texts may have been filled since any earlier layout, and the layout's key
        // would not notice that.
        pg.layout = Crash_Layout{};
        s = Offer_State::Shown;
    }
    if (!pg.up) return;
    // Changes made by the sending side reach the screen here; nothing else in this file watches
    // for them.
    if (s != pg.drawn) dirty_focused(app);
    // The automatic answer waits 0.7 s, so the page is seen first. It acts from Shown alone and
    // only once, so a failed automatic send is left for the person to repeat.
    if (s == Offer_State::Shown && !pg.answer.empty() && !pg.answered &&
        now - pg.shown_at > auto_after_ns) {
        pg.answered = true;
        log_line("auto " + pg.answer);
        if (pg.answer == "send") {
            press_send(pg);
        } else {
            // Any answer other than "send" counts as a refusal.
            pg.auto_closed = true;
            press_later(pg);
        }
        // Read again because the answer has just changed it. A refusal is then Closed, and the
        // page goes down in this same tick.
        s = pg.offer.state.load();
    }
    if (s == Offer_State::Sent) {
        // Zero means Sent has not been seen yet. The 2.5 s for which the thanks stay up run from
        // the first tick that sees it.
        if (pg.sent_seen_at == 0) pg.sent_seen_at = now;
        if (pg.answered && !pg.auto_closed && !pg.auto_sent_logged) {
            pg.auto_sent_logged = true;
            log_line("sent");
        }
        if (now - pg.sent_seen_at > sent_life_ns) pg.up = false;
    }
    if (s == Offer_State::Closed) {
        pg.up = false;
        // Closed without sending, by the person or an automatic answer: told once.
        if (!pg.declined_logged) log_line("declined");
        pg.declined_logged = true;
    }
    // The page was up when this tick began, so one more frame is needed to take it off the screen.
    if (!pg.up) dirty_focused(app);
}

namespace {

// Text styles of the card: size and line advance at scale 1.
struct Style {
    float size, advance;
};
// In the order of the enum below: title, text, report, label. A style outside the table gets the
// text's size and advance.
constexpr Style styles[4] = {{20, 32}, {14, 25}, {12.5f, 19}, {12, 22}};
Style style_of(uint8_t s) { return s < 4 ? styles[s] : Style{14, 25}; }

enum : uint8_t { Style_Title = 0, Style_Text = 1, Style_Report = 2, Style_Label = 3 };

} // namespace

// At scale 1 a window 1000 wide gives 720, one of 500 gives 436 (32 free on each side), and one of
// 220 gives the minimum of 200. The minimum never exceeds the window: at 150 the card is 150.
float crash_card_width(float window_w, float scale) {
    auto S = [&](float v) { return std::round(v * scale); };
    return std::max(std::min(S(200), window_w), std::min(window_w - 2 * S(32), S(720)));
}

// Each line of the source is wrapped by itself. With room for 8 equal characters, "one two three"
// becomes "one two" and "three", and "abcdefghij" becomes "abcdefgh" and "ij". Empty lines are
// kept.
std::vector<std::string> crash_wrap_text(float (*measure)(void* user, std::string_view text),
                                         void* user, std::string_view text, float width) {
    std::vector<std::string> out;
    size_t at = 0;
    // The test is <= so that an empty text, or one that ends in a line break, still gives its last
    // empty line: "a\n" gives "a" and "".
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view src = text.substr(at, nl - at);
        if (src.empty()) out.emplace_back();
        while (!src.empty()) {
            while (!src.empty() && src.front() == ' ') src.remove_prefix(1);
            if (src.empty()) break;
            // Words while the line fits; a word wider than the whole width is cut between
            // characters, one at the least.
            size_t end = 0, fit = 0;
            while (end < src.size()) {
                size_t next = src.find(' ', end);
                if (next == std::string_view::npos) next = src.size();
                // The whole prefix is measured each time and not the sum of its words, so the
                // spaces between them count as they will be drawn.
                if (measure(user, src.substr(0, next)) > width) break;
                // fit stops at the end of the word while end skips the spaces after it, so a
                // finished line carries no trailing spaces.
                fit = end = next;
                while (end < src.size() && src[end] == ' ') ++end;
            }
            if (fit == 0) {
                size_t cut = 0;
                for (size_t i = 1; i <= src.size(); ++i) {
                    // A byte of the form 10xxxxxx lies inside a UTF-8 character, so the text is
                    // not cut before it.
                    if (i < src.size() && ((unsigned char)src[i] & 0xC0) == 0x80) continue;
                    // The width is tested only once there is a cut, so the first character is
                    // taken even if it is too wide. Without that, fit could stay 0 and the outer
                    // loop would never end.
                    if (cut && measure(user, src.substr(0, i)) > width) break;
                    cut = i;
                    if (i < src.size() && src[i] == ' ') break;
                }
                fit = cut;
            }
            out.emplace_back(src.substr(0, fit));
            src.remove_prefix(fit);
        }
        if (nl == text.size()) break;
        at = nl + 1;
    }
    return out;
}

namespace {

// The same size that crash_card_draw paints with, so a line wrapped by this measure fits when
// drawn.
float measure_at(Window& w, uikit::Painter& p, std::string_view text, uint8_t style) {
    return uikit::paint_measure(p, text, style_of(style).size * w.ui_scale);
}

// Lays the card's content out for the text width, scale and phase, when they changed.
void layout(Page& pg, Window& w, uikit::Painter& p, float T, Offer_State s) {
    Crash_Layout& L = pg.layout;
    const float sc = w.ui_scale;
    if (L.valid && L.width == T && L.scale == sc && L.phase == s) return;
    L = Crash_Layout{};
    L.valid = true, L.width = T, L.scale = sc, L.phase = s;
    const crashreport::Offer_Texts& tx = pg.offer.texts;
    auto S = [&](float v) { return std::round(v * sc); };
    // crash_wrap_text takes a plain function pointer, so the window, painter and style travel
    // through its user pointer. The lambda that reads them captures nothing, which is what lets it
    // convert to such a pointer.
    struct Measure {
        Window* w;
        uikit::Painter* p;
        uint8_t style;
    };
    auto wrap = [&](std::string_view text, uint8_t style, float width) {
        Measure m{&w, &p, style};
        return crash_wrap_text(
            [](void* user, std::string_view t) {
                Measure& m = *static_cast<Measure*>(user);
                return measure_at(*m.w, *m.p, t, m.style);
            },
            &m, text, width);
    };
    float y = 0;
    // Adds the wrapped lines at y and moves y down by one advance for each, so the order of the
    // calls below is the order on the page.
    auto add = [&](std::string_view text, uint8_t style, float x, float width, bool boxed) {
        for (std::string& line : wrap(text, style, width)) {
            L.lines.push_back({std::move(line), style, x, y, boxed});
            y += S(style_of(style).advance);
        }
    };
    add(tx.heading, Style_Title, 0, T, false);
    y += S(12);
    add(tx.body, Style_Text, 0, T, false);
    y += S(12);
    add(tx.contents, Style_Text, 0, T, false);
    y += S(12);
    // The label changes while sending, and with it the button's width and the place of the one
    // beside it. This and the status line are why the phase is part of the layout's key.
    const std::string_view send = s == Offer_State::Sending ? tx.sending_label : tx.send_label;
    const float sw = uikit::paint_measure(p, send, 14 * sc) + S(24);
    const float cw = uikit::paint_measure(p, tx.later_label, 14 * sc) + S(24);
    L.send = {0, y, sw, y + S(36)};
    L.later = {sw + S(8), y, sw + S(8) + cw, y + S(36)};
    y += S(36);
    // Shown has no status, and then its gap is left out too, so the report box moves down when a
    // status appears.
    std::string_view status;
    if (s == Offer_State::Sending) status = tx.sending_status;
    else if (s == Offer_State::Sent) status = tx.sent_status;
    else if (s == Offer_State::Failed) status = tx.failed_status;
    if (!status.empty()) {
        y += S(8);
        add(status, Style_Text, 0, T, false);
    }
    y += S(16);
    const float box_top = y;
    // The label is added directly and is not wrapped, so it takes one line however narrow the card
    // is. At scale 1 it starts 16 below the top of the box and the report 38 below.
    L.lines.push_back({tx.report_label, Style_Label, S(16), box_top + S(16), true});
    y = box_top + S(16) + S(22);
    add(pg.offer.text, Style_Report, S(16), T - 2 * S(16), true);
    // Known only now, after the report is wrapped, since the box's height follows from its lines.
    L.box = {0, box_top, T, y + S(16)};
    L.content_h = L.box.y1 + S(16);
}

// A button of the card: lighter toward the accent under the pointer, more so while the left
// press on it is held there, a ring when it has the keyboard's focus, a disabled label faded
// into its fill.
void card_button(render::UI_Batch& b, uikit::Painter& p, const Theme& t, Window& w, Colour face,
                 std::string_view label, bool disabled, bool focused, bool pressed, bool in_view,
                 const uikit::Box& r) {
    const float sc = w.ui_scale;
    auto S = [&](float v) { return std::round(v * sc); };
    Colour fill = colour_mix(face, t.foreground, 0.06f);
    // A button scrolled out of the viewport can still lie under the pointer, for instance in the
    // card's padding; it must not light up there.
    const bool hover = in_view && inside(r, w.pointer_x, w.pointer_y);
    if (hover) fill = colour_mix(fill, t.accent, pressed && (w.mouse.buttons & 1) ? 0.24f : 0.10f);
    if (focused) {
        // Two shapes make the ring at scale 1: accent 5 beyond the button, then the card's face 2
        // beyond it. What remains is a ring 3 wide with a gap of 2.
        const float g = S(2), ring = S(3);
        render::ui_round_rect(b, r.x0 - g - ring, r.y0 - g - ring, r.x1 + g + ring, r.y1 + g + ring,
                              S(8) + g + ring, uic(t.accent));
        render::ui_round_rect(b, r.x0 - g, r.y0 - g, r.x1 + g, r.y1 + g, S(8) + g, uic(face));
    }
    render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, S(8), uic(fill));
    Colour ink = contrast_fix(colour_mix(t.foreground, fill, 0.06f), fill, 8);
    // Faded after the contrast was settled; the other way round, contrast_fix could undo the
    // fading.
    if (disabled) ink = colour_mix(ink, fill, 0.55f);
    const float size = 14 * sc, lw = uikit::paint_measure(p, label, size);
    uikit::paint_text_at(p, label, (r.x0 + r.x1 - lw) / 2, (r.y0 + r.y1) / 2 + 0.36f * size, size,
                         uic(ink));
}

} // namespace

Crash_Inks crash_card_inks(const Theme& t) {
    Crash_Inks k;
    k.face = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    k.ink = contrast_fix(colour_mix(t.foreground, k.face, 0.06f), k.face, 8);
    k.box_fill = colour_mix(k.face, t.foreground, t.dark ? 0.04f : 0.025f);
    // Quieter than the main ink: mixed further toward the box's fill, and held to a contrast of 5
    // where the main ink has 8.
    k.box_dim = contrast_fix(
        colour_mix(colour_mix(t.foreground, k.box_fill, 0.42f), k.box_fill, 0.06f), k.box_fill, 5);
    return k;
}

void crash_card_box(float out[4]) {
    const Page& pg = page();
    // All zero while the page is down; otherwise left, top, right and bottom of the card as last
    // drawn.
    for (int i = 0; i < 4; ++i) out[i] = pg.up ? pg.box[i] : 0;
}

// The state's number, the focused button and the rounded scroll, joined by bars: with button 1
// focused and a scroll of 48.4 it ends in "|1|48". Empty while the page is down.
std::string crash_card_look() {
    const Page& pg = page();
    if (!pg.up) return {};
    return std::to_string((int)pg.offer.state.load()) + "|" + std::to_string(pg.focused) + "|" +
           std::to_string(std::lround(pg.scroll));
}

void crash_card_draw(App& app, Window& w, float width, float height) {
    Page& pg = page();
    if (!pg.up || &w != app.wins.focused) return;
    if (app.wins.question_elsewhere == &w) return; // the question panel shows it
    const crashreport::Offer_Texts& tx = pg.offer.texts;
    // Read once, so the layout, the status and the buttons of one frame agree even if the state
    // changes during it.
    const Offer_State s = pg.offer.state.load();
    pg.drawn = s;
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    uikit::Painter p = card_painter(app, w);
    render::UI_Batch& b = w.batch;
    const float sc = w.ui_scale;
    auto S = [&](float v) { return std::round(v * sc); };
    const float W = crash_card_width(width, sc);
    // In a very narrow window the padding alone would use up the width; the text keeps at least 1
    // pixel.
    const float T = std::max(1.0f, W - 2 * S(24));
    layout(pg, w, p, T, s);
    const Crash_Layout& L = pg.layout;
    // The viewport is as high as the content where it fits. At scale 1, with a height of 700 and
    // content of 900, it is 700 - 64 - 48 = 588, which makes the card 636 high with 32 above and
    // below. It never goes under 120 for content longer than that.
    const float V = std::min(L.content_h, std::max(S(120), height - 2 * S(32) - 2 * S(24)));
    const float ch = V + 2 * S(24);
    const float x0 = std::round((width - W) / 2), y0 = std::round((height - ch) / 2);
    // Clamped at each draw, since a resize or a new phase can make the content shorter than the
    // place it was scrolled to.
    pg.scroll = std::clamp(pg.scroll, 0.0f, std::max(0.0f, L.content_h - V));
    pg.view_h = V;
    pg.box[0] = x0, pg.box[1] = y0, pg.box[2] = x0 + W, pg.box[3] = y0 + ch;
    render::ui_rect(b, 0, 0, width, height, {0, 0, 0, t.dark ? 0.45f : 0.32f});
    uikit::panel_shadow(b, p.colours, sc, x0, y0, x0 + W, y0 + ch);
    const Crash_Inks inks = crash_card_inks(t);
    const Colour face = inks.face, ink = inks.ink, box_fill = inks.box_fill, box_dim = inks.box_dim;
    // The content's viewport, drawing clipped to it a little beyond its edges.
    const float vx0 = x0 + S(2), vx1 = x0 + W - S(2), vy0 = y0 + S(24), vy1 = vy0 + V;
    // The band is looked up by the address of pg.scroll, the same one that the key and wheel
    // scrolling pass, so they all move one panel.
    const float top = vy0 - pg.scroll - std::round(panel_band(app, &pg.scroll)), left = x0 + S(24);
    // The batch's clip is saved here and put back after the buttons; otherwise whatever is drawn
    // later would be cut to this viewport.
    float kept[4];
    std::copy(b.clip, b.clip + 4, kept);
    b.clip[0] = vx0, b.clip[1] = vy0 - S(8), b.clip[2] = vx1, b.clip[3] = vy1 + S(8);
    const uikit::Box box = {left + L.box.x0, top + L.box.y0, left + L.box.x1, top + L.box.y1};
    if (box.y1 > vy0 && box.y0 < vy1) {
        const Colour border = colour_mix(t.background, t.foreground, t.dark ? 0.19f : 0.27f);
        const float in = S(2);
        render::ui_round_rect(b, box.x0, box.y0, box.x1, box.y1, S(8), uic(border));
        render::ui_round_rect(b, box.x0 + in, box.y0 + in, box.x1 - in, box.y1 - in, S(8) - in,
                              uic(box_fill));
    }
    for (const Crash_Line& l : L.lines) {
        const Style st = style_of(l.style);
        const float ly0 = top + l.y, ly1 = ly0 + S(st.advance);
        // Lines wholly outside the clip are skipped, so a long report costs only the lines in
        // sight.
        if (ly1 < vy0 - S(8) || ly0 > vy1 + S(8)) continue;
        const float size = st.size * sc;
        uikit::paint_text_at(p, l.text, left + l.x, ly0 + S(st.advance) / 2 + 0.36f * size, size,
                             uic(l.boxed ? box_dim : ink));
    }
    const bool can_send = s == Offer_State::Shown || s == Offer_State::Failed;
    // Moved into window coordinates at every draw, so presses meet the buttons where the scroll
    // has put them.
    pg.send_box = {left + L.send.x0, top + L.send.y0, left + L.send.x1, top + L.send.y1};
    pg.later_box = {left + L.later.x0, top + L.later.y0, left + L.later.x1, top + L.later.y1};
    const bool pointer_in = w.pointer_y >= vy0 && w.pointer_y < vy1;
    card_button(b, p, t, w, face, s == Offer_State::Sending ? tx.sending_label : tx.send_label,
                !can_send, pg.focused == 1, pg.pressed == 1, pointer_in, pg.send_box);
    card_button(b, p, t, w, face, tx.later_label, false, pg.focused == 2, pg.pressed == 2,
                pointer_in, pg.later_box);
    std::copy(kept, kept + 4, b.clip);
    if (L.content_h > V)
        uikit::scroll_fades(b, sc, {vx0, vy0}, {vx1, vy1}, L.content_h, pg.scroll, uic(face));
}

bool crash_card_press(App& app, Window& w, int button, int action) {
    Page& pg = page();
    if (!pg.up || &w != app.wins.focused) return false;
    if (button == button_left && action == action_press) {
        // The button acts on the press and not on the release. pressed only deepens its colour
        // while it is held.
        pg.pressed = 0;
        if (inside(pg.send_box, w.pointer_x, w.pointer_y)) {
            pg.pressed = 1;
            press_send(pg);
        } else if (inside(pg.later_box, w.pointer_x, w.pointer_y)) {
            pg.pressed = 2;
            press_later(pg);
        }
        // Runs the tick now, so a refusal lowers the page at once and does not wait for the next
        // regular tick.
        crash_card_tick(app);
    } else if (button == button_left) {
        pg.pressed = 0;
    }
    w.dirty = true;
    return true;
}

bool crash_card_key(App& app, Window& w, int key) {
    Page& pg = page();
    if (!pg.up || &w != app.wins.focused) return false;
    const Offer_State s = pg.offer.state.load();
    const bool can_send = s == Offer_State::Shown || s == Offer_State::Failed;
    // Zero when all the content is in view, so there is nothing to scroll. It uses the content and
    // view heights of the last draw.
    const float extent = std::max(0.0f, pg.layout.content_h - pg.view_h);
    auto scroll_by = [&](double by) { panel_scroll_by(app, w, &pg.scroll, by, extent, 160); };
    switch (key) {
    case keymap::key_escape: press_later(pg); break;
    case keymap::key_enter:
    case keymap::key_kp_enter:
    case keymap::key_space:
        // With no button focused yet, Enter and Space do nothing, so the report is not sent by a
        // stray key.
        if (pg.focused == 1) press_send(pg);
        else if (pg.focused == 2) press_later(pg);
        break;
    // The ring goes to the other button; it stays on "Not now" while sending cannot start.
    case keymap::key_tab:
    case keymap::key_left:
    // From no focus the ring goes to "send", then to "Not now", then back. While sending cannot
    // start it goes to 2 from anywhere.
    case keymap::key_right: pg.focused = pg.focused == 1 || !can_send ? 2 : 1; break;
    case keymap::key_down: scroll_by(std::round(48 * w.ui_scale)); break;
    case keymap::key_up: scroll_by(-std::round(48 * w.ui_scale)); break;
    // A page is nine tenths of the view, so some lines stay in sight for orientation.
    case keymap::key_page_down: scroll_by(0.9 * pg.view_h); break;
    case keymap::key_page_up: scroll_by(-0.9 * pg.view_h); break;
    // The whole content height is at least as much as the extent, so the step reaches the end from
    // any place.
    case keymap::key_home: scroll_by(-(double)pg.layout.content_h); break;
    case keymap::key_end: scroll_by((double)pg.layout.content_h); break;
    default: break; // every other key is the card's too, and does nothing
    }
    crash_card_tick(app);
    w.dirty = true;
    return true;
}

bool crash_card_scroll(App& app, Window& w, double notches) {
    Page& pg = page();
    if (!pg.up || &w != app.wins.focused) return false;
    // A notch of the physics: round(48 s) a notch, the band at the ends.
    touchscroll::Scroll_Event e;
    e.dy = notches;
    e.t = (double)monotonic_ns() / 1e9;
    int cw = 0, ch = 0;
    if (w.focused && app.wins.view.cell_size) app.wins.view.cell_size(app, w, *w.focused, &cw, &ch);
    // Turns notches into pixels: with cells 20 high and wheel_lines at 3, one notch is 60. Without
    // a cell height 16 is used, and wheel_lines below 1 counts as 1.
    e.dy *= (ch > 0 ? ch : 16) * (double)std::max<int64_t>(app.settings.vars.wheel_lines, 1);
    panel_scroll(app, w, &pg.scroll, e, std::round(48 * w.ui_scale),
                 std::max(0.0f, pg.layout.content_h - pg.view_h), pg.view_h);
    return true;
}

namespace {

void crash_layer_draw(App& app, Window& w, const Theme&, float width, float height) {
    crash_card_draw(app, w, width, height);
}
// A scripted run's keys are meant for the program it drives: the report found at its start
// (a crash of another run) does not take them; it waits for the person, or its automatic answer.
Take crash_layer_key(App& app, Window& w, int key, int) {
    if (app.wins.script.pressing) return Take::Pass;
    return crash_card_key(app, w, key) ? Take::Taken : Take::Pass;
}
bool crash_layer_pointer(App& app, Window& w, int button, int action, int, float, float) {
    return crash_card_press(app, w, button, action);
}
bool crash_layer_wheel(App& app, Window& w, float, float, double notches, double) {
    return crash_card_scroll(app, w, notches);
}
bool crash_layer_open(App& app, Window& w) { return crash_card_up() && &w == app.wins.focused; }
// The page dims the whole window, so it covers the window and not only its card.
Layer_Box crash_layer_covers(App& app, Window& w) {
    return crash_layer_open(app, w) ? window_box(app, w) : Layer_Box{};
}

} // namespace

// The page belongs to the focused window, so modal is tested per window: other windows keep
// working while it is up.
constexpr Layer crash_card_layer = {.name = "crash card",
                                    .draw = crash_layer_draw,
                                    .key = crash_layer_key,
                                    .pointer = crash_layer_pointer,
                                    .motion = hover_redraw,
                                    .wheel = crash_layer_wheel,
                                    .covers = crash_layer_covers,
                                    .modal = crash_layer_open};

} // namespace app
