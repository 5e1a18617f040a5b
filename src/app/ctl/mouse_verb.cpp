// The `mouse` control command: pointer moves, presses, clicks, drags and wheel turns on a
// split's cells, fed to the window's own pointer handlers as the window system would.
// Covered by src/app/ctl/test/exec_test.cpp and src/app/program/test/ctl_window_test.py.
#include "src/app/ctl/mouse_verb.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/clock.h"
#include "base/text.h"
#include "ctl/words.h"
#include "src/app/core/app.h"
#include "src/app/input/mouse.h"
#include "src/app/input/pinch.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/scroll_bar.h"
#include "term/session/session.h"

namespace app {

namespace {

using ctl::Answer;
using ctl::done;
using ctl::failed;
using ctl::Words;

std::optional<int64_t> arg_int_at(const Words& words, size_t i) {
    if (i >= words.size()) return std::nullopt;
    auto n = ctl::whole_number(words[i]);
    if (!n || *n < 1) return std::nullopt;
    return n;
}

// The window's pointer put at the centre of the cell (from 1), moved down by dy cells.
void to_cell(App& app, Window& w, const Pane& p, int64_t col, int64_t row, float dy) {
    int cw = 0, ch = 0;
    if (app.wins.view.cell_size) app.wins.view.cell_size(app, w, p, &cw, &ch);
    const Text_Origin o = split_text_origin(app, w, p, (float)ch);
    float x = o.x + ((float)col - 1 + 0.5f) * (float)cw;
    float y = o.y + ((float)row - 1 + 0.5f + dy) * (float)ch;
    mouse_motion(app, w, std::min(x, p.rect.x1 - 1), y);
}

// `mouse SPLIT icon NAME`: a left click at the centre of a control of the split's status line.
Answer icon_click(App& app, Window& w, const Pane& p, const Words& words) {
    static constexpr char usage[] =
        "mouse SPLIT icon notes|timestamps|keep|watch|decline|notifications";
    if (words.size() < 4) return failed(usage);
    const std::string& name = words[3];
    std::optional<Status_Button> button = name == "notes"        ? Status_Button::Notes
                                          : name == "timestamps" ? Status_Button::Stamps
                                          : name == "keep"       ? Status_Button::Keep
                                                                 : std::optional<Status_Button>();
    if (!button && name != "watch" && name != "decline" && name != "notifications")
        return failed(usage);
    // Watch invitations and the notifications button have no place on the line in this build.
    Find_Box r;
    if (button)
        r = status_button_rect(*button, p.rect, w.ui_scale, app.settings.vars.padding,
                               app.settings.vars.status_line);
    if (!(r.x0 < r.x1)) return failed("the status line is hidden");
    mouse_motion(app, w, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
    mouse_button(app, w, button_left, action_press, 0);
    mouse_button(app, w, button_left, action_release, 0);
    w.dirty = true;
    return done("clicked");
}

} // namespace

Answer ctl_mouse(App& app, Pane* p, const Words& words) {
    if (words.size() < 3) return failed("mouse SPLIT press|release|move|click|drag|wheel ...");
    float dy = 0;
    if (auto v = ctl::arg_value(words, "--dy"))
        dy = (float)std::clamp(ctl::decimal_number(*v).value_or(0), -1.0, 1.0);
    Window* w = window_of(p);
    int cw = 0, ch = 0;
    if (w && app.wins.view.cell_size) app.wins.view.cell_size(app, *w, *p, &cw, &ch);
    if (!w || p->rect.empty() || cw < 1 || ch < 1) return failed("the split has no screen yet");
    split_focus(app, p);
    int mods = (ctl::args_has(words, "--shift") ? 1 : 0) |
               (ctl::args_has(words, "--ctrl") ? 2 : 0) | (ctl::args_has(words, "--alt") ? 4 : 0);
    const std::string& action = words[2];
    if (action == "press" || action == "release" || action == "move" || action == "click") {
        auto col = arg_int_at(words, 3), row = arg_int_at(words, 4);
        if (!col || !row)
            return failed("mouse press|release|move|click COL ROW [left|right|middle]");
        to_cell(app, *w, *p, *col, *row, dy);
        std::string_view b = words.size() >= 6 ? std::string_view(words[5]) : "";
        int button = b == "right" ? button_right : b == "middle" ? button_middle : button_left;
        if (action == "press" || action == "release") {
            mouse_button(app, *w, button, action == "press" ? action_press : action_release, mods);
        } else if (action == "click") {
            int64_t count = 1;
            if (auto c = ctl::arg_value(words, "--count"))
                count = std::clamp<int64_t>(ctl::whole_number(*c).value_or(1), 1, 3);
            for (int64_t i = 0; i < count; ++i) {
                mouse_button(app, *w, button, action_press, mods);
                mouse_button(app, *w, button, action_release, mods);
            }
        }
    } else if (action == "drag") {
        auto c1 = arg_int_at(words, 3), r1 = arg_int_at(words, 4), c2 = arg_int_at(words, 5),
             r2 = arg_int_at(words, 6);
        if (!c1 || !r1 || !c2 || !r2) return failed("mouse drag COL1 ROW1 COL2 ROW2");
        to_cell(app, *w, *p, *c1, *r1, dy);
        mouse_button(app, *w, button_left, action_press, mods);
        to_cell(app, *w, *p, (*c1 + *c2) / 2, (*r1 + *r2) / 2, dy);
        to_cell(app, *w, *p, *c2, *r2, dy);
        mouse_button(app, *w, button_left, action_release, mods);
    } else if (action == "wheel") {
        if (words.size() < 4)
            return failed("mouse wheel up|down [COL ROW] [--amount NOTCHES] [--times N] "
                          "[--precise] [--ctrl]");
        if (auto col = arg_int_at(words, 4), row = arg_int_at(words, 5); col && row)
            to_cell(app, *w, *p, *col, *row, dy);
        double amount = 1;
        if (auto a = ctl::arg_value(words, "--amount"))
            amount = std::fabs(ctl::decimal_number(*a).value_or(1));
        if (words[3] != "up") amount = -amount;
        uint8_t held = w->mods;
        if (ctl::args_has(words, "--ctrl")) w->mods |= term::Mod_Ctrl;
        const bool precise = ctl::args_has(words, "--precise");
        for (int64_t i = 0, n = ctl::times_arg(words); i < n; ++i)
            wheel_input(app, *w, (float)amount, precise);
        w->mods = held;
    } else if (action == "icon") {
        return icon_click(app, *w, *p, words);
    } else if (action == "pinch") {
        if (words.size() < 4) return failed("mouse SPLIT pinch AMOUNT [--times N] [--lift]");
        std::optional<double> amount = ctl::decimal_number(words[3]);
        if (!amount || !std::isfinite(*amount))
            return failed("mouse SPLIT pinch AMOUNT (0.05: 5 % larger) [--times N] [--lift]");
        double now = double(base::monotonic_ns()) / 1e9;
        for (int64_t i = 0, n = ctl::times_arg(words); i < n; ++i)
            touchscroll::sample_push(pinch_queue(app),
                                     {*amount, touchscroll::Pinch_Changed, now, 0});
        if (ctl::args_has(words, "--lift"))
            touchscroll::sample_push(pinch_queue(app), {0, touchscroll::Pinch_Ended, now, 0});
    } else {
        return failed("mouse press|release|move|click|drag|wheel|pinch");
    }
    w->dirty = true;
    // A program that takes the mouse gets these events as reports, not the window: say so, so
    // the caller knows why nothing was selected or scrolled.
    static constexpr const char* modes[] = {"", "X10", "Normal", "Button", "Any"};
    term::Session* s = p->session.load();
    uint8_t mode = s ? s->input_modes.mouse_mode.load() : 0;
    if (mode == (uint8_t)term::Mouse_Mode::Off || mode >= std::size(modes)) return done("ok");
    return done(base::str_printf("ok (the program has the mouse: %s)", modes[mode]));
}

} // namespace app
