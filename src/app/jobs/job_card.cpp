// The job card. Covered by src/app/cards/test/notifications_test.cpp.
#include "src/app/jobs/job_card.h"

#include <algorithm>
#include <cmath>

#include "base/number.h"
#include "base/text.h"
#include "src/app/cards/note.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

using ctl::done;
using ctl::failed;

render::UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }

float rnd(float v) { return std::round(v); }

// The right and bottom edges are left out, so two boxes that touch never both claim a point: with
// x0 = 10 and x1 = 20, x = 10 is inside and x = 20 is not.
bool inside(const uikit::Box& b, float x, float y) {
    return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
}

// The message's lines are as wide as the card less this: its box stands 16 px in from either
// side and the text 14 px inside the box.
constexpr float message_inset = 56;

} // namespace

// The boxes live in the program's job list, not in a window: job_card_draw fills them and
// job_card_press reads them, so a press is tested against the buttons as last drawn.
std::vector<Job_Hit>& job_hits(App& app) { return job_list(app).card_hits; }

std::string job_pill_label(const Job& j, int64_t now_ns) {
    if (j.stop_asked) return "Stop this job?";
    std::string_view label = job_label(j.state);
    if (j.state != Job_State::Starting && j.state != Job_State::Working) return std::string(label);
    // A start time later than now would give a negative clock, so it is held at 0. 187 s then
    // reads 3:07: 187 / 60 = 3, and the remainder 7 is padded to two digits.
    int64_t secs = std::max<int64_t>(0, (now_ns - j.started_ns) / 1'000'000'000);
    return base::str_printf("%.*s \xC2\xB7 %lld:%02lld", (int)label.size(), label.data(),
                            (long long)(secs / 60), (long long)(secs % 60));
}

// job_card_draw lays these out from the right edge, so the order is the layout: "Keep going" takes
// the corner where "Stop" stood, and a second press in that corner withdraws the question instead
// of stopping the job.
std::vector<Job_Button> job_buttons(const Job& j) {
    if (j.stop_asked)
        return {{"Keep going", Job_Action::Keep_Going, false}, {"Stop it", Job_Action::Stop, true}};
    std::vector<Job_Button> out;
    if (job_finished(j.state)) out.push_back({"Close", Job_Action::Close, false});
    else out.push_back({"Stop", Job_Action::Stop, false});
    out.push_back({j.show_message ? "Hide message" : "Show message", Job_Action::Message, false});
    return out;
}

std::string job_title_fit(uikit::Painter& p, std::string_view title, float size, float room) {
    // Measured again after each dropped byte, as characters differ in width; with no room at all
    // the title comes back empty.
    std::string t(title);
    while (!t.empty() && uikit::paint_measure(p, t, size) > room) t.pop_back();
    return t;
}

std::string job_from_line(uikit::Painter& p, const Job& j, float size, float room) {
    auto line = [&](std::string_view folder, bool cut) {
        return "From " + j.from + " \xC2\xB7 " + (cut ? "\xE2\x80\xA6" : "") + std::string(folder) +
               " \xC2\xB7 " + j.agent;
    };
    std::string whole = line(j.folder, false);
    if (j.folder.empty() || uikit::paint_measure(p, whole, size) <= room) return whole;
    std::string_view f = j.folder;
    std::string cut = line(f, true);
    // The front goes first because the end of a path names the nearest folder: "/home/a/proj"
    // shrinks towards "a/proj". At least one byte stays, so with a long origin or agent name the
    // line can still exceed the room.
    while (f.size() > 1 && uikit::paint_measure(p, cut, size) > room) {
        f.remove_prefix(1);
        cut = line(f, true);
    }
    return cut;
}

// Cards show in the Jobs window only: a job's tab carried into another window goes without.
Job* job_card_of(App& app, Window& w) {
    if (!w.current_tab || job_list(app).window != &w) return nullptr;
    std::vector<Job>& list = job_list(app).jobs;
    for (size_t i = list.size(); i-- > 0;)
        if (list[i].own_tab == w.current_tab) return &list[i];
    return nullptr;
}

float job_card_height(App& app, Window& w) {
    Job* j = job_card_of(app, w);
    if (!j) return 0;
    const float s = w.ui_scale;
    float h = rnd(76 * s);
    // At scale 1 a message of 3 lines makes 76 + 28 + 3 * 19 = 161 px. job_card_draw ends the
    // message box at 72 + 57 + 20 = 149, which leaves 12 px below it; change the numbers here and
    // there together.
    if (j->show_message) {
        uikit::Painter p = card_painter(app, w);
        int fb_w = 0, fb_h = 0;
        if (w.handle && app.wins.sys.framebuffer_size)
            app.wins.sys.framebuffer_size(w.handle, &fb_w, &fb_h);
        // The wrap width must equal the one in job_card_draw, which subtracts the same inset from
        // W; a different width could give another number of lines and a card too short for its
        // box.
        size_t lines =
            card_word_lines(p, j->message, 13 * s, (float)fb_w - rnd(message_inset * s)).size();
        h += rnd(28 * s) + (float)lines * rnd(19 * s);
    }
    return h;
}

void job_card_draw(App& app, Window& w, float W) {
    // Emptied before the early return, so a card that is gone leaves no boxes to press.
    job_hits(app).clear();
    Job* j = job_card_of(app, w);
    if (!j) return;
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    // The title, the state and the buttons in the bold cut, what it came from and the message
    // in the regular one.
    uikit::Painter p = card_painter(app, w), bold = card_painter_bold(app, w);
    render::UI_Batch& b = w.batch;
    const float s = w.ui_scale;
    auto r = [&](float v) { return rnd(v * s); };
    // The card spans the split area at its top, under the strip.
    float x0 = 0, x1 = W, y0 = 0;
    // Finds the highest edge of the tab's panes, with 0 meaning none seen yet; the card then
    // stands right above it. With that edge at 201 and a height of 161 it runs from 40 to 201.
    for (Pane* pn : panes_of(app, w.current_tab))
        if (!pn->rect.empty()) y0 = y0 == 0 ? pn->rect.y0 : std::min(y0, pn->rect.y0);
    y0 -= job_card_height(app, w);
    float y1 = y0 + job_card_height(app, w);
    Colour card = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    Colour m = colour_mix(t.foreground, card, 0.42f);
    Colour muted = contrast_fix(colour_mix(m, card, 0.06f), card, 5);
    Colour faint = colour_mix(card, t.foreground, t.dark ? 0.1f : 0.07f);
    const float line_t = std::max(r(2), 2.0f);
    render::ui_rect(b, x0, y0, x1, y1, ui(card));
    render::ui_rect(b, x0, y1 - line_t, x1, y1, ui(t.faint));
    // Buttons from the right.
    const float row = y0 + r(12), rh = r(30), px = 12.5f * s;
    float right = x1 - r(16);
    for (const Job_Button& bt : job_buttons(*j)) {
        float bw = rnd(uikit::paint_measure(bold, bt.label, px) + 24 * s);
        uikit::Box box{right - bw, row, right, row + rh};
        bool hover = inside(box, w.pointer_x, w.pointer_y);
        Colour red = t.palette[1];
        Colour edge = bt.filled ? red : t.faint;
        Colour fill = bt.filled ? red : hover ? colour_mix(faint, t.foreground, 0.08f) : faint;
        // The border is two nested shapes: the edge colour first, then the fill drawn over it,
        // inset by half the line and with the radius cut by as much, so the corners stay parallel.
        render::ui_round_rect(b, box.x0, box.y0, box.x1, box.y1, r(8), ui(edge));
        render::ui_round_rect(b, box.x0 + line_t / 2, box.y0 + line_t / 2, box.x1 - line_t / 2,
                              box.y1 - line_t / 2, r(8) - line_t / 2, ui(fill));
        uikit::paint_text_at(bold, bt.label, box.x0 + r(12), rnd(row + rh / 2 + 0.36f * px), px,
                             ui(contrast_fix_2(colour_mix(t.foreground, fill, 0.06f), fill, 8)));
        job_hits(app).push_back({box, bt.action});
        right = box.x0 - r(8);
    }
    // The state pill ends where the leftmost button begins.
    float buttons_left = right + r(8);
    // The state pill.
    std::string label = job_pill_label(*j, monotonic_ns());
    Colour c = j->state == Job_State::Needs_You ? t.palette[1]
               : j->state == Job_State::Done    ? t.palette[2]
               : j->state == Job_State::Stopped || j->state == Job_State::Gone
                   ? colour_mix(t.foreground, card, 0.42f)
                   : t.accent;
    // At scale 1 the 38 px are 27 before the text, where the dot sits, and 11 after it: a label
    // 100 px wide gives a pill of 138.
    float pw = rnd(uikit::paint_measure(bold, label, px) + 38 * s);
    uikit::Box pill{buttons_left - pw, row + r(2), buttons_left, row + rh - r(2)};
    Colour pill_fill = colour_mix(card, c, 0.2f);
    float ph = pill.y1 - pill.y0;
    render::ui_round_rect(b, pill.x0, pill.y0, pill.x1, pill.y1, ph / 2, ui(pill_fill));
    float dot = r(4.5f);
    render::ui_circle(b, {pill.x0 + r(12) + dot, (pill.y0 + pill.y1) / 2}, dot, ui(c));
    uikit::paint_text_at(
        bold, label, pill.x0 + r(27), rnd((pill.y0 + pill.y1) / 2 + 0.36f * px), px,
        ui(contrast_fix_2(colour_mix(t.foreground, pill_fill, 0.06f), pill_fill, 8)));
    // The title and where the job came from.
    float tx = x0 + r(16);
    // The pill is placed first because the title gets what is left up to 12 px before it.
    std::string title = job_title_fit(bold, j->title, 16 * s, (pill.x0 - r(12)) - tx);
    uikit::paint_text_at(bold, title, tx, rnd(row + rh / 2 + 0.36f * 16 * s), 16 * s,
                         ui(t.foreground));
    uikit::paint_text_at(p, job_from_line(p, *j, px, x1 - x0 - r(32)), tx, rnd(row + rh + 19 * s),
                         px, ui(muted));
    if (j->show_message) {
        std::vector<std::string> lines =
            card_word_lines(p, j->message, 13 * s, x1 - x0 - r(message_inset));
        float top = y0 + r(76) - r(4), bottom = top + (float)lines.size() * r(19) + r(20);
        render::ui_round_rect(b, x0 + r(16), top, x1 - r(16), bottom, r(10), ui(t.faint));
        render::ui_round_rect(b, x0 + r(16) + line_t, top + line_t, x1 - r(16) - line_t,
                              bottom - line_t, r(10) - line_t, ui(faint));
        for (size_t i = 0; i < lines.size(); ++i)
            uikit::paint_text_at(p, lines[i], x0 + r(30), top + r(25) + (float)i * r(19), 13 * s,
                                 ui(t.foreground));
    }
    // The running clock moves once a second.
    if (j->state == Job_State::Starting || j->state == Job_State::Working) w.redraw_again = true;
}

bool job_card_press(App& app, Window& w, float x, float y) {
    Job* j = job_card_of(app, w);
    if (!j) return false;
    std::vector<Job_Hit>& hits = job_hits(app);
    for (size_t i = hits.size(); i-- > 0;) {
        if (!inside(hits[i].box, x, y)) continue;
        w.dirty = true;
        // Indexed by the number of the Job_Action, so the order here must follow the enum. Both
        // "Stop" and "Stop it" send "stop"; ctl_jobs tells them apart by stop_asked.
        static constexpr const char* words[] = {"message", "stop", "keep", "close"};
        ctl_jobs(app, {"jobs", "press", j->id, words[int(hits[i].action)]});
        return true;
    }
    // Elsewhere on the card the press goes nowhere.
    float h = job_card_height(app, w);
    for (Pane* pn : panes_of(app, w.current_tab))
        if (!pn->rect.empty() && y < pn->rect.y0 && y >= pn->rect.y0 - h) return true;
    return false;
}

} // namespace app
