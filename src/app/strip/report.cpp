// The bug report card: its record, sending, keys, presses, drawing and `ctl report`.
// Covered by src/app/strip/test/report_test.cpp and src/app/program/test/frame_upkeep_test.py.
#include "src/app/strip/report.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "crash/devavuver.h"
#include "crash/send.h"
#include "keymap/keymap.h"
#include "src/app/cards/note.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/platform/build_info.h"
#include "src/app/platform/platform.h"
#include "src/app/prefs/text_area.h"
#include "src/app/settings/themes.h"

namespace app {

// Hit kinds of the card's areas.
enum : uint8_t { Hit_Card = 0, Hit_Kind = 1, Hit_Field = 2, Hit_Send = 3, Hit_Cancel = 4 };

// One clickable area in window pixels, rebuilt at each draw. What `index` means depends on `kind`:
// 0 or 1 for the bug and wish choices, 1 or 2 for the two fields, and 0 for the rest.
struct Report_Hit {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint8_t kind = Hit_Card;
    int64_t index = 0;
};

// The card's whole state, reached through `card(app)`; `window` names the window that shows it.
// The atomic and the thread make the record impossible to assign over, so close_card resets it
// member by member.
struct Report_Card {
    bool open = false;
    // Compared by address to tell whether a window shows the card. ctl_report looks it up among
    // the living windows before it writes through it.
    const Window* window = nullptr;
    int kind = 0; // 0 a bug, 1 a wish
    Text_Area message, email;
    bool areas_ready = false;
    // Counts from 1, so code that uses it to index `rects` subtracts one.
    uint8_t focused = 1; // 1 the message, 2 the e-mail
    // Where each field's text was last drawn, inside its padding. field_box writes it and
    // report_key and report_click read it, so the caret is placed against what is on screen.
    float rects[2][4] = {};
    // Holds a Report_State. The sender thread writes it through Job::state while the main thread
    // reads it, hence the atomic; the thread touches no other member.
    std::atomic<int32_t> state{0};
    // Time of the first draw that saw Sent; 0 means no draw has seen it yet.
    int64_t sent_at = 0;
    std::thread sender;
    std::vector<Report_Hit> hits;
    float rect[4] = {};
    // After an open card closes, `swallow_release` makes report_click take the next release, so
    // that letting go of a button held during the close does not reach what lay under the card.
    bool pressed = false, dragging = false, swallow_release = false;
    uint8_t press_kind = 0;
    int64_t press_index = 0;
    // Destroying a joinable std::thread ends the program, and the thread still writes to `state`,
    // so the card waits here for a post in progress to finish.
    ~Report_Card() {
        if (sender.joinable()) sender.join();
    }
};

namespace {

// The card closes this long after it first shows "Sent. Thank you.".
constexpr int64_t sent_close_ns = 1'800'000'000;

constexpr std::string_view title_text = "Tell us about a bug or a wish";
constexpr std::string_view note_text = "Only what you write here, the KivoTerm version and your "
                                       "system's name are sent. Nothing from your terminals.";
constexpr std::string_view message_hint = "What happened, or what would you like?";
constexpr std::string_view email_hint = "Your email, if you would like a reply (optional)";
constexpr std::string_view usage = "report open | close | state | type TEXT | kind bug|wish | "
                                   "field text|email | send | post KIND TEXT [EMAIL]";

Report_Card& card(App& app) { return held_get(app.report); }

Report_State state_of(const Report_Card& c) { return (Report_State)c.state.load(); }

// Returns a view into the caller's text, so it lives no longer than that text. Text of nothing but
// spaces, tabs and line ends gives an empty view.
std::string_view trim(std::string_view t) {
    while (!t.empty() &&
           (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
        t.remove_prefix(1);
    while (!t.empty() &&
           (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

const char* state_name(Report_State s) {
    switch (s) {
    case Report_State::Idle: return "Idle";
    case Report_State::Sending: return "Sending";
    case Report_State::Sent: return "Sent";
    case Report_State::Failed: return "Failed";
    }
    return "Idle";
}

// What the sender thread needs, held as its own copies, so the fields can be edited or the card
// closed while a post runs. Only `state` points back into the card, and the join in ~Report_Card
// keeps that pointer valid.
struct Job {
    std::string api, kind, message, email, version;
    std::atomic<int32_t>* state = nullptr;
};

// Runs on the sender thread. The body is built inside the callback because the ticket and nonce
// are known only there; the lambda captures nothing and gets the job through `user`, which stays
// valid because `job` outlives the call.
void rep_post(Job job) {
    Thread_Start started("report send");
    bool ok = crashreport::post_with_ticket(
        job.api,
        [](void* user, std::string_view ticket, std::string_view nonce) {
            const Job& j = *static_cast<Job*>(user);
            return report_body(j.kind, j.message, j.email, j.version, ticket, nonce);
        },
        &job);
    // Stored before the wake, so that a main thread woken by it reads the outcome and not Sending.
    job.state->store((int32_t)(ok ? Report_State::Sent : Report_State::Failed));
    main_wake();
}

// Empties the form but leaves `state`, `sender` and `swallow_release` alone: a post in progress
// goes on after the card closes, and callers that want Idle store it themselves.
void close_card(Report_Card& c) {
    c.open = false;
    c.window = nullptr;
    c.areas_ready = false;
    c.message = Text_Area{};
    c.email = Text_Area{};
    c.hits.clear();
    c.pressed = c.dragging = false;
    c.kind = 0;
    c.focused = 1;
    c.sent_at = 0;
}

Text_Area& focused_area(Report_Card& c) { return c.focused == 2 ? c.email : c.message; }

// ---- drawing ----

float label_fn(void* user, render::UI_Batch& b, float x, float baseline, float px,
               std::string_view text, render::UI_Color c, bool bold) {
    // `user` must be the App, as face_of and the direct callers pass it. Without a bold drawer the
    // regular one is used, and without either nothing is drawn and the width is 0.
    App& app = *static_cast<App*>(user);
    auto draw = bold && app.wins.view.label_bold ? app.wins.view.label_bold : app.wins.view.label;
    return draw ? draw(app, b, std::round(x), baseline, px, text, c) : 0;
}
float width_fn(void* user, float px, std::string_view text) {
    App& app = *static_cast<App*>(user);
    return app.wins.view.label_width ? app.wins.view.label_width(app, px, text) : 0;
}
// The buttons' labels are in the bold cut, and are measured in it.
float bold_width(App& app, float px, std::string_view text) {
    auto width =
        app.wins.view.label_width_bold ? app.wins.view.label_width_bold : app.wins.view.label_width;
    return width ? width(app, px, text) : 0;
}
Ta_Face face_of(App& app) { return {width_fn, label_fn, &app}; }

render::UI_Color uic(Colour c) { return {c.r, c.g, c.b, c.a}; }

// Colours and scale for one draw: `c` is the card's fill and `line` its border. It keeps a
// reference to the theme, so it must not outlive the draw that made it.
struct Look {
    const Theme& t;
    float s;
    Colour c, line;
    // Rounds each length by itself, so a sum of scaled parts can differ from the scaled sum: at
    // scale 1.1, S(24) + S(24) is 26 + 26 = 52 while S(48) is 53. Heights added up in advance must
    // therefore use the same terms as the drawing.
    float S(float v) const { return std::round(v * s); }
    Colour ink(Colour col, Colour fill, float ratio) const {
        return contrast_fix(col, fill, ratio);
    }
};

// The left and top edges count and the right and bottom ones do not, so two boxes sharing an edge
// never both match. report_click tests its areas the same way.
bool over(const Window& w, float x0, float y0, float x1, float y1) {
    return w.pointer_x >= x0 && w.pointer_x < x1 && w.pointer_y >= y0 && w.pointer_y < y1;
}

// Order matters: report_click searches from the last area added, so an area must be added after
// whatever it lies on.
void hit_add(Report_Card& c, float x0, float y0, float x1, float y1, uint8_t kind, int64_t i) {
    c.hits.push_back({x0, y0, x1, y1, kind, i});
}

// Draws one field, records its text rectangle in `rects` and adds its hit area. `field` is 1 for
// the message and 2 for the e-mail, the same numbers as `focused`.
void field_box(App& app, Window& w, Report_Card& c, const Look& k, int field, Text_Area& area,
               std::string_view hint, float x0, float y0, float x1, float y1) {
    render::UI_Batch& b = w.batch;
    const Theme& t = k.t;
    const bool focused = c.focused == field;
    const float r = k.S(8), o = std::max(std::round(2 * k.s), 2.0f);
    // The focus ring is a large accent shape with a smaller one in the card's colour over it. At
    // scale 1 the accent reaches 5 pixels out and the cover 2, which leaves a 3 pixel ring with a
    // 2 pixel gap around the field.
    if (focused) {
        const float g = std::round(2 * k.s), ring = std::round(3 * k.s);
        render::ui_round_rect(b, x0 - g - ring, y0 - g - ring, x1 + g + ring, y1 + g + ring,
                              r + g + ring, uic(t.accent));
        render::ui_round_rect(b, x0 - g, y0 - g, x1 + g, y1 + g, r + g, uic(k.c));
    }
    Colour edge = k.line;
    if (!focused && over(w, x0, y0, x1, y1)) edge = colour_mix(edge, t.foreground, 0.25f);
    render::ui_round_rect(b, x0, y0, x1, y1, r, uic(edge));
    const Colour inside = colour_mix(k.c, t.background, 0.5f);
    render::ui_round_rect(b, x0 + o, y0 + o, x1 - o, y1 - o, r - o, uic(inside));
    const float pad = k.S(12);
    // A single-line field centres a row of 20 units in its box: at scale 1 a box 36 high gets text
    // from y0 + 8 to y0 + 28. The multi-line field keeps 12 units of padding on all sides instead.
    const float rect[4] = {x0 + pad, area.multi_line ? y0 + pad : y0 + (y1 - y0 - k.S(20)) / 2,
                           x1 - pad, area.multi_line ? y1 - pad : y0 + (y1 - y0 + k.S(20)) / 2};
    std::copy(rect, rect + 4, c.rects[field - 1]);
    Ta_Look look;
    look.size = k.S(13);
    look.line_h = k.S(20);
    look.text = uic(k.ink(colour_mix(t.foreground, inside, 0.06f), inside, 8));
    const Colour m = colour_mix(t.foreground, inside, 0.42f);
    look.placeholder = uic(k.ink(colour_mix(m, inside, 0.06f), inside, 5));
    look.selection = uic(colour_mix(inside, t.accent, 0.35f));
    look.focused = focused;
    ta_draw(b, area, hint, rect, face_of(app), look);
    // The area is the whole box and not just the text, so a press in the padding also focuses the
    // field.
    hit_add(c, x0, y0, x1, y1, Hit_Field, field);
}

// Draws a button and makes it pressable only when enabled. A disabled one adds no area, so a press
// on it finds the card beneath and does nothing.
void rep_button(App& app, Window& w, Report_Card& c, const Look& k, std::string_view text,
                bool primary, bool disabled, uint8_t kind, float x0, float y0, float x1, float y1) {
    const Theme& t = k.t;
    Colour fill = primary ? t.accent : colour_mix(k.c, t.foreground, t.dark ? 0.10f : 0.07f);
    const bool hover = !disabled && over(w, x0, y0, x1, y1);
    if (hover) fill = colour_mix(fill, t.foreground, 0.10f);
    // The pressed look shows only while the pointer is still over the button, in step with
    // report_click, where a release elsewhere does nothing.
    if (hover && c.pressed && c.press_kind == kind) fill = colour_mix(fill, k.c, 0.25f);
    render::ui_round_rect(w.batch, x0, y0, x1, y1, k.S(9), uic(fill));
    // Worked out after the hover and press changes, so the contrast is taken against the fill
    // really drawn. The fading of a disabled label comes later on purpose, or the contrast step
    // would undo it.
    Colour ink = k.ink(colour_mix(t.foreground, fill, 0.06f), fill, 8);
    if (disabled) ink = colour_mix(ink, fill, 0.55f);
    const float px = k.S(13), tw = bold_width(app, px, text);
    // The baseline sits 0.36 of the text size below the middle: for a button from 100 to 136 with
    // size 13, 118 + 4.68 rounds to 123.
    label_fn(&app, w.batch, std::round((x0 + x1 - tw) / 2),
             std::round((y0 + y1) * 0.5f + 0.36f * px), px, text, uic(ink), true);
    if (!disabled) hit_add(c, x0, y0, x1, y1, kind, 0);
}

} // namespace

// Opening an already open card keeps its text and moves it to `w`. A closed one is reset first,
// because `ctl report kind` and `field` can change those values while it is closed.
void report_open(App& app, Window& w) {
    Report_Card& c = card(app);
    if (!c.open) close_card(c);
    c.open = true;
    c.window = &w;
    if (!c.areas_ready) {
        c.message = Text_Area{};
        c.message.multi_line = true;
        c.email = Text_Area{};
        c.areas_ready = true;
    }
    // An old Sent or Failed is cleared, but Sending must stay: it is what makes report_send refuse
    // a second post while the thread is running.
    if (state_of(c) != Report_State::Sending) c.state.store((int32_t)Report_State::Idle);
    w.dirty = true;
}

void report_close(App& app) {
    Report_Card& c = card(app);
    // Only a card that was open sets this; closing a closed one must not cost the window a
    // release.
    if (c.open) c.swallow_release = true;
    close_card(c);
    if (app.wins.focused) app.wins.focused->dirty = true;
}

bool report_open_in(App& app, const Window& w) {
    const Report_Card& c = card(app);
    return c.open && c.window == &w;
}

Report_State report_state(App& app) { return state_of(card(app)); }

void report_card_rect(App& app, float out[4]) {
    std::copy(card(app).rect, card(app).rect + 4, out);
}

// Builds the JSON object by hand. The literals put no quotes around the values, so each one has to
// go through json_quote, which also escapes what the person typed.
std::string report_body(std::string_view kind_word, std::string_view message,
                        std::string_view email, std::string_view version, std::string_view ticket,
                        std::string_view nonce) {
    std::string s = "{\"kind\":";
    base::json_quote(s, kind_word);
    s += ",\"message\":";
    base::json_quote(s, message);
    s += ",\"email\":";
    base::json_quote(s, email);
    s += ",\"version\":";
    base::json_quote(s, version);
    s += ",\"ticket\":";
    base::json_quote(s, ticket);
    s += ",\"nonce\":";
    base::json_quote(s, nonce);
    return s + ",\"x_ref\":\"\"}";
}

// Refuses a blank message or a second post at a time, then hands copies to a new thread and
// returns at once; "ok" means started, and the outcome arrives later in `state`. The message is
// trimmed only for the blank test and goes out as typed, while the e-mail is sent trimmed.
Report_Answer report_send(App& app, int kind, std::string_view message, std::string_view email) {
    Report_Card& c = card(app);
    if (trim(message).empty()) return {false, "Write something first"};
    if (state_of(c) == Report_State::Sending) return {false, "One is being sent"};
    // Assigning to a joinable std::thread ends the program. The state is not Sending here, so an
    // earlier thread has stored its outcome and is about to return, which keeps this wait short.
    if (c.sender.joinable()) c.sender.join();
    Job job;
    job.api = devavuver::api_url();
    job.kind = kind == 1 ? "idea" : "bug";
    job.message = "KivoTerm: " + std::string(message);
    job.email = std::string(trim(email));
    job.version = std::string("KivoTerm ") + build_version + " Linux";
    job.state = &c.state;
    // Set before the thread starts. The other way round, a quick post could store its outcome
    // first and have it overwritten, and the card would stay at Sending.
    c.state.store((int32_t)Report_State::Sending);
    c.sender = std::thread(rep_post, std::move(job));
    if (app.wins.focused) app.wins.focused->dirty = true;
    return {true, "ok"};
}

namespace {

Report_Answer card_send(App& app, Report_Card& c) {
    return report_send(app, c.kind, c.message.text, c.email.text);
}

} // namespace

// Returns true for every key while this window shows the card, used or not, so none goes on to
// what is beneath. Other windows' keys pass.
bool report_key(App& app, Window& w, int key, int mods) {
    Report_Card& c = card(app);
    if (!c.open || c.window != &w) return false;
    w.dirty = true;
    const bool enter = key == keymap::key_enter || key == keymap::key_kp_enter;
    // With two fields, forward and backward are the same step, so the modifiers are not looked at.
    if (key == keymap::key_tab) {
        c.focused = c.focused == 1 ? 2 : 1;
    } else if (key == keymap::key_escape) {
        report_close(app);
    } else if (enter && (mods & (2 | 8))) {
        // Control+Enter or Super+Enter sends from either field.
        (void)card_send(app, c);
    } else {
        // The same rounding as the text size in field_box; the caret would be worked out for other
        // letter widths if the two differed.
        const float size = std::round(13 * w.ui_scale);
        // `mods & 7` drops the Super bit, 8. A commit reported by the text area sends the report,
        // just as Control+Enter does.
        if (ta_key(focused_area(c), key, mods & 7, face_of(app), c.rects[c.focused - 1], size) ==
            Ta_Commit)
            (void)card_send(app, c);
    }
    return true;
}

bool report_char(App& app, Window& w, uint32_t cp) {
    Report_Card& c = card(app);
    if (!c.open || c.window != &w) return false;
    if (cp < 32) return true; // a control character an input method hands on types nothing
    std::string text;
    // The fields hold UTF-8, so one character may add several bytes: U+00E9 becomes C3 A9.
    base::utf8_append(text, cp);
    (void)ta_insert(focused_area(c), text);
    w.dirty = true;
    return true;
}

// Takes every press and release in the card's window, even outside the card. A field acts on the
// press; the choices and buttons act on the release, and only if it lands where the press began.
bool report_click(App& app, Window& w, int button, int action) {
    Report_Card& c = card(app);
    if (!c.open || c.window != &w) {
        if (action == action_release && c.swallow_release) {
            c.swallow_release = false;
            return true;
        }
        return false;
    }
    const float x = w.pointer_x, y = w.pointer_y;
    auto at = [&]() -> const Report_Hit* {
        // Searched backwards so the area drawn last wins: a point on Send finds the button before
        // the card's own area, which is first in the list. Outside the card the result is null.
        for (size_t i = c.hits.size(); i-- > 0;) {
            const Report_Hit& h = c.hits[i];
            if (x >= h.x0 && x < h.x1 && y >= h.y0 && y < h.y1) return &h;
        }
        return nullptr;
    };
    w.dirty = true;
    const float size = std::round(13 * w.ui_scale), line_h = std::round(20 * w.ui_scale);
    if (action == action_press) {
        if (button != button_left) return true;
        const Report_Hit* h = at();
        if (h && h->kind == Hit_Field) {
            // Set before the caret is placed, since focused_area and the `rects` index both depend
            // on it.
            c.focused = (uint8_t)h->index;
            ta_caret_pos(focused_area(c), false, face_of(app), x, y, c.rects[c.focused - 1], size,
                         line_h);
            c.dragging = true;
        } else if (h && h->kind != Hit_Card) {
            c.pressed = true;
            c.press_kind = h->kind;
            c.press_index = h->index;
        }
        return true;
    }
    c.dragging = false;
    if (!c.pressed || button != button_left) return true;
    c.pressed = false;
    const Report_Hit* h = at();
    // Compared by kind and index, not by pointer, because a draw between press and release
    // rebuilds `hits`. Pressing "A bug" and releasing on "A wish" gives the same kind but index 0
    // against 1, so nothing changes.
    if (!h || h->kind != c.press_kind || h->index != c.press_index) return true;
    if (h->kind == Hit_Kind) c.kind = (int)h->index;
    else if (h->kind == Hit_Send) (void)card_send(app, c);
    else if (h->kind == Hit_Cancel) report_close(app);
    return true;
}

// Lays the card out from the window's size, draws it and rebuilds its hit areas. It also runs the
// closing delay after a report is sent, so that delay advances only through draws.
void report_draw(App& app, Window& w, float W, float H) {
    Report_Card& c = card(app);
    if (!c.open || c.window != &w) return;
    // Read once, so the status line and the Send button agree even if the sender thread stores an
    // outcome during the draw.
    const Report_State st = state_of(c);
    if (st == Report_State::Sent) {
        const int64_t now = monotonic_ns();
        // The delay counts from the first draw that shows the thanks, not from the end of the
        // post, so a late draw does not shorten it: first shown at 5.0 s, the card closes on the
        // first draw after 6.8 s.
        if (c.sent_at == 0) c.sent_at = now;
        if (now - c.sent_at > sent_close_ns) {
            close_card(c);
            // close_card leaves the state as it is, so it goes back to Idle here.
            c.state.store((int32_t)Report_State::Idle);
            return;
        }
        // Drawn again when the time is up.
        w.redraw_again = true;
    }
    c.hits.clear();
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    const float s = w.ui_scale > 0 ? w.ui_scale : 1;
    Look k{t, s, colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f),
           colour_mix(t.background, t.foreground, t.dark ? 0.19f : 0.27f)};
    const Colour m = colour_mix(t.foreground, k.c, 0.42f);
    const render::UI_Color muted = uic(k.ink(colour_mix(m, k.c, 0.06f), k.c, 5));
    render::UI_Batch& b = w.batch;
    const Ta_Face face = face_of(app);

    // At most 560 units wide, with 16 left free on each side. At scale 1 a window 1280 wide gives
    // 560 with 512 inside, and one 400 wide gives 368 with 320 inside.
    const float cw = std::min(k.S(560), W - k.S(32)), inner = cw - 2 * k.S(24);
    uikit::Painter p = card_painter(app, w);
    const std::vector<std::string> note = card_word_lines(p, note_text, 12.5f * s, inner);
    const int64_t n = (int64_t)note.size();
    // The message box grows with its text from 5 to 12 rows. The lines are counted at the inner
    // width less 24 units, the 12 of padding that field_box takes on each side, so the count fits
    // what is drawn.
    const int64_t rows = std::clamp<int64_t>(
        ta_lines(c.areas_ready ? c.message.text : "", face, k.S(13), inner - k.S(24)), 5, 12);
    const float mh_full = (float)rows * k.S(20) + 2 * k.S(12);
    // The height of everything but the message box, in the same order and terms as `y` advances
    // below; a change to one needs the same change to the other. At scale 1 with a two-line note
    // it is 294.
    const float fixed = k.S(24) + k.S(26) + k.S(16) + k.S(36) + k.S(16) + k.S(16) + k.S(36) +
                        k.S(12) + (float)n * k.S(18) + k.S(16) + k.S(36) + k.S(24);
    // In a low window the message box gives way first, down to two rows. At scale 1, H = 400 and
    // the 294 above, five rows want 124 but 400 - 16 - 294 leaves 90, so the box is 90 high and
    // the card 384.
    const float mh = std::max(std::min(mh_full, H - k.S(16) - fixed), 2 * k.S(20) + 2 * k.S(12));
    const float ch = fixed + mh;
    // Centred, but the top stays at least 8 units down, so the title keeps its place when the card
    // is taller than the window.
    const float x0 = std::round((W - cw) * 0.5f),
                y0 = std::max(std::round((H - ch) * 0.5f), k.S(8));
    const float x1 = x0 + cw, y1 = y0 + ch;

    uikit::card_shadow_draw(b, p.colours, s, {x0, y0}, {x1, y1}, k.S(12));
    const float o = std::max(std::round(2 * s), 2.0f);
    render::ui_round_rect(b, x0, y0, x1, y1, k.S(12), uic(k.line));
    render::ui_round_rect(b, x0 + o, y0 + o, x1 - o, y1 - o, k.S(12) - o, uic(k.c));
    // Added before any other area, so the backward search comes to it last.
    hit_add(c, x0, y0, x1, y1, Hit_Card, 0);
    // Kept for report_card_rect, through which the layer tells what the card covers.
    c.rect[0] = x0, c.rect[1] = y0, c.rect[2] = x1, c.rect[3] = y1;

    const float x = x0 + k.S(24), right = x1 - k.S(24);
    float y = y0 + k.S(24);
    label_fn(&app, b, x, y + k.S(18), k.S(16), title_text, uic(t.foreground), true);
    y += k.S(26) + k.S(16);
    float px = x;
    // `kind` has the same values as Report_Card::kind and goes in as the area's index, so a
    // release can store it directly.
    for (int kind = 0; kind < 2; ++kind) {
        const std::string_view text = kind == 0 ? "A bug" : "A wish";
        const float pw = width_fn(&app, k.S(13), text) + k.S(32), py1 = y + k.S(36);
        Colour fill =
            kind == c.kind ? t.accent : colour_mix(k.c, t.foreground, t.dark ? 0.10f : 0.07f);
        const bool hover = over(w, px, y, px + pw, py1);
        if (hover) fill = colour_mix(fill, t.foreground, 0.10f);
        // Both choices share Hit_Kind, so the index is needed to show only the pressed one as
        // pressed.
        if (hover && c.pressed && c.press_kind == Hit_Kind && c.press_index == kind)
            fill = colour_mix(fill, k.c, 0.25f);
        render::ui_round_rect(b, px, y, px + pw, py1, k.S(9), uic(fill));
        label_fn(&app, b, px + k.S(16), std::round((y + py1) * 0.5f + 0.36f * k.S(13)), k.S(13),
                 text, uic(k.ink(colour_mix(t.foreground, fill, 0.06f), fill, 8)), false);
        hit_add(c, px, y, px + pw, py1, Hit_Kind, kind);
        px += pw + k.S(8);
    }
    y += k.S(36) + k.S(16);
    field_box(app, w, c, k, 1, c.message, message_hint, x, y, right, y + mh);
    y += mh + k.S(16);
    field_box(app, w, c, k, 2, c.email, email_hint, x, y, right, y + k.S(36));
    y += k.S(36) + k.S(12);
    for (int64_t i = 0; i < n; ++i)
        label_fn(&app, b, x, y + k.S(13) + (float)i * k.S(18), 12.5f * s, note[(size_t)i], muted,
                 false);
    y += (float)n * k.S(18) + k.S(16);
    std::string_view status;
    if (st == Report_State::Sending) status = "Sending…";
    else if (st == Report_State::Sent) status = "Sent. Thank you.";
    else if (st == Report_State::Failed) status = "That didn't go through. Try again?";
    if (!status.empty())
        label_fn(&app, b, x, std::round(y + k.S(18) + 0.36f * k.S(13)), k.S(13), status,
                 uic(k.ink(colour_mix(t.foreground, k.c, 0.06f), k.c, 8)), false);
    // The same blank test as report_send, so the button is off when a send would be refused.
    // Failed leaves it on, with the text still in the fields, for another try.
    const bool send_off =
        trim(c.message.text).empty() || st == Report_State::Sending || st == Report_State::Sent;
    const float send_w = bold_width(app, k.S(13), "Send") + k.S(36);
    const float cancel_w = bold_width(app, k.S(13), "Cancel") + k.S(36);
    // Placed from the right edge inwards, Send first, so Cancel moves with the width of the Send
    // label.
    const float sx0 = right - send_w, cx1 = sx0 - k.S(8);
    rep_button(app, w, c, k, "Cancel", false, false, Hit_Cancel, cx1 - cancel_w, y, cx1,
               y + k.S(36));
    rep_button(app, w, c, k, "Send", true, send_off, Hit_Send, sx0, y, right, y + k.S(36));
}

// Answers `ctl report`. words[1] is the verb, "state" when absent, and a missing argument or
// unknown verb answers with the usage line.
ctl::Answer ctl_report(App& app, Window& w, const ctl::Words& words) {
    Report_Card& c = card(app);
    const std::string verb = words.size() > 1 ? words[1] : "state";
    const std::string arg = words.size() > 2 ? words[2] : "";
    // The card's window, when it is still one of the windows (a closed one is gone).
    auto redraw = [&] {
        for (Window* x : app.wins.windows)
            if (x == c.window) x->dirty = true;
        w.dirty = true;
    };
    // The kind is printed as the word that is posted, so `kind wish` reads back as "idea". A
    // message of several lines is printed as it stands, so the e-mail is not at a fixed line.
    if (verb == "state")
        return ctl::done(base::str_printf("open %s\nstate %s\nkind %s\ntext %s\nemail %s",
                                          c.open ? "true" : "false", state_name(state_of(c)),
                                          c.kind == 1 ? "idea" : "bug", c.message.text.c_str(),
                                          c.email.text.c_str()));
    if (verb == "open") {
        report_open(app, w);
        return ctl::done("ok");
    }
    if (verb == "close") {
        report_close(app);
        redraw();
        return ctl::done("ok");
    }
    if (verb == "type") {
        if (!c.open || words.size() < 3) return ctl::failed(std::string(usage));
        (void)ta_insert(focused_area(c), arg);
        redraw();
        return ctl::done("ok");
    }
    if (verb == "kind") {
        if (words.size() < 3) return ctl::failed(std::string(usage));
        c.kind = arg == "wish" ? 1 : 0;
        redraw();
        return ctl::done("ok");
    }
    if (verb == "field") {
        if (words.size() < 3) return ctl::failed(std::string(usage));
        c.focused = arg == "email" ? 2 : 1;
        redraw();
        return ctl::done("ok");
    }
    // A report leaves only with the person's own press on the card: the port fills it, and
    // the person reads it and sends it, or not.
    if (verb == "send") {
        if (!c.open) return ctl::failed("the card is not open");
        return ctl::failed("only you can send it: press Send on the card");
    }
    if (verb == "post") {
        if (words.size() < 4) return ctl::failed(std::string(usage));
        // Opened before anything is filled in, because opening a closed card clears the kind and
        // both fields.
        report_open(app, w);
        c.kind = arg == "wish" ? 1 : 0;
        ta_set(c.message, words[3]);
        // Without an address the field is emptied, so one left in an already open card does not
        // join the new report.
        ta_set(c.email, words.size() > 4 ? words[4] : "");
        redraw();
        return ctl::done("the card is open with the report: press Send there to send it");
    }
    return ctl::failed(std::string(usage));
}

namespace {

void report_layer_draw(App& app, Window& w, const Theme&, float width, float height) {
    report_draw(app, w, width, height);
}
Take report_layer_key(App& app, Window& w, int key, int mods) {
    return report_key(app, w, key, mods) ? Take::Typed : Take::Pass;
}
bool report_layer_char(App& app, Window& w, uint32_t cp) { return report_char(app, w, cp); }
bool report_layer_pointer(App& app, Window& w, int button, int action, int, float, float) {
    return report_click(app, w, button, action);
}
bool report_layer_up(App& app, Window& w) { return report_open_in(app, w); }
// An empty box unless this window shows the card; otherwise the rectangle of the last draw.
Layer_Box report_layer_covers(App& app, Window& w) {
    if (!report_open_in(app, w)) return {};
    float b[4];
    report_card_rect(app, b);
    return layer_box(b);
}

} // namespace

// Connects the card to the window's layers. `modal` goes through report_open_in, so it holds only
// for the window that shows the card.
constexpr Layer report_layer = {.name = "report",
                                .draw = report_layer_draw,
                                .key = report_layer_key,
                                .character = report_layer_char,
                                .pointer = report_layer_pointer,
                                .motion = hover_redraw,
                                .covers = report_layer_covers,
                                .modal = report_layer_up};

} // namespace app
