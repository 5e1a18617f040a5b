// The arrange options, the plan of a grid per screen and its answers, and the arranging the
// program does for its menu, command and control port. Covered by
// src/app/windows/test/arrange_test.cpp.
#include "src/app/windows/arrange.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/number.h"
#include "base/text.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"

namespace app {

const char* const arrange_help_lines[] = {
    "kivoterm arrange [--screen current|all] [--gap N] [--json]: Arrange KivoTerm windows in a "
    "grid on screen",
    "  --screen current   gather every window on the screen of the window in use, in one grid",
    "  --screen all       spread the windows over all screens, in proportion to their size",
    "  --gap N            pixels between windows at 100 % (default 8), scaled for each screen",
    "  --json             the grid and every window's place as data",
    "Without an option each screen arranges its own windows. Only KivoTerm's own windows move. "
    "From a split no key is needed; from",
    "elsewhere set KIVOTERM_KEY (a key with the run scope), or run it with no KivoTerm to arrange "
    "windows of other KivoTerm programs.",
    nullptr};

namespace {

constexpr char usage[] = "kivoterm arrange [--screen current|all] [--gap N] [--json]";

std::string q(const std::string& word) { return "\"" + word + "\""; }

int64_t floor_div(int64_t a, int64_t b) {
    int64_t d = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? d - 1 : d;
}

// The windows dealt to one screen laid out in its grid, or cascaded when no grid fits.
Plan_Screen lay_out(int64_t index, const Arrange_Screen& s, int64_t gap,
                    std::vector<Found_Window*>& ws) {
    Plan_Screen out;
    out.screen = index;
    out.area = s.area;
    const int64_t n = (int64_t)ws.size();
    out.windows = n;
    const double scale = s.scale;
    const int64_t g = std::max<int64_t>(0, std::llround(std::max(scale, 0.01) * (double)gap));
    out.gap = g;
    const int64_t min_w = (int64_t)std::floor(640 * scale),
                  min_h = (int64_t)std::floor(400 * scale);
    const Arrange_Rect& a = s.area;
    int64_t c0 = 1; // the first column count tried: the least whose square holds them all
    while (c0 * c0 < n) ++c0;
    for (int64_t c = c0; c >= 1; --c) {
        int64_t r = (n + c - 1) / c;
        if (floor_div(a.w - (c + 1) * g, c) < min_w || floor_div(a.h - (r + 1) * g, r) < min_h)
            continue;
        out.cols = c;
        out.rows = r;
        int64_t H = std::max<int64_t>(0, a.h - (r + 1) * g);
        size_t k = 0;
        for (int64_t l = 0; l < r; ++l) {
            int64_t y = a.y + g + l * g + l * H / r, h = (l + 1) * H / r - l * H / r;
            int64_t in_row = l < r - 1 ? c : n - c * (r - 1);
            int64_t W = std::max<int64_t>(0, a.w - (in_row + 1) * g);
            for (int64_t j = 0; j < in_row; ++j, ++k)
                ws[k]->plan = {a.x + g + j * g + j * W / in_row, y,
                               (j + 1) * W / in_row - j * W / in_row, h};
        }
        return out;
    }
    out.cascade = true;
    out.cols = 0;
    out.rows = n;
    int64_t A = std::max<int64_t>(1, a.w - 2 * g), B = std::max<int64_t>(1, a.h - 2 * g);
    if (n == 1) {
        ws[0]->plan = {a.x + g, a.y + g, A, B};
        return out;
    }
    int64_t m = n - 1;
    int64_t step = std::min(std::min(std::max<int64_t>(floor_div(A - std::min(min_w, A), m), 0),
                                     std::max<int64_t>((int64_t)std::floor(32 * scale), 0)),
                            std::max<int64_t>(floor_div(B - std::min(min_h, B), m), 0));
    for (int64_t k = 0; k < n; ++k)
        ws[(size_t)k]->plan = {a.x + g + k * step, a.y + g + k * step, A - step * m, B - step * m};
    return out;
}

} // namespace

std::string arrange_args_parse(const std::vector<std::string>& words, Arrange_Options* out) {
    Arrange_Options o;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--gap") {
            if (i + 1 >= words.size()) return "--gap needs a number of pixels";
            int64_t n = 0;
            const std::string& v = words[++i];
            bool digits = !v.empty() && std::all_of(v.begin(), v.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || !base::parse_int(v, &n) || n > arrange_gap_max)
                return "--gap is a number of pixels from 0 to 200, not " + q(v);
            o.gap = n;
        } else if (w == "--screen") {
            if (i + 1 >= words.size()) return "--screen needs current or all";
            const std::string& v = words[++i];
            if (v == "current") o.screen = 1;
            else if (v == "all") o.screen = 2;
            else return "--screen is current or all, not " + q(v);
        } else if (w == "--json") {
            o.json = true;
        } else if (w == "--undo") {
            o.undo = true;
        } else {
            return "no option " + q(w) + " (" + usage + ")";
        }
    }
    *out = o;
    return {};
}

Arrange_Plan arrange_plan(const Arrange_Options& o, const Found_Set& found) {
    Arrange_Plan plan;
    plan.wayland = found.wayland;
    if (found.wayland || found.windows.size() < 2 || found.screens.empty()) {
        plan.nothing = true;
        return plan;
    }
    const int64_t screens = (int64_t)found.screens.size();
    auto clamp_screen = [&](int64_t s) { return std::clamp<int64_t>(s, 0, screens - 1); };
    int64_t reference = found.windows[0].screen;
    for (const Found_Window& w : found.windows)
        if (w.own) {
            reference = w.screen;
            break;
        }
    reference = clamp_screen(reference);
    plan.windows = found.windows;
    const int64_t n = (int64_t)plan.windows.size();
    if (o.screen == 0) {
        for (Found_Window& w : plan.windows) w.screen = clamp_screen(w.screen);
    } else if (o.screen == 1) {
        for (Found_Window& w : plan.windows) w.screen = reference;
    } else {
        // Shares by area, the windows left over by the largest remainders.
        std::vector<int64_t> order = {reference};
        for (int64_t s = 0; s < screens; ++s)
            if (s != reference) order.push_back(s);
        std::vector<int64_t> area, share(order.size(), 0);
        int64_t total = 0;
        for (int64_t s : order) {
            const Arrange_Rect& a = found.screens[(size_t)s].area;
            area.push_back(std::max<int64_t>(a.w, 0) * std::max<int64_t>(a.h, 0));
            total += area.back();
        }
        if (total == 0) {
            share[0] = n;
        } else {
            std::vector<int64_t> rest(order.size());
            std::vector<bool> used(order.size(), false);
            int64_t given = 0;
            for (size_t i = 0; i < order.size(); ++i) {
                share[i] = n * area[i] / total;
                rest[i] = n * area[i] % total;
                given += share[i];
            }
            for (; given < n; ++given) {
                size_t best = order.size();
                for (size_t i = 0; i < order.size(); ++i)
                    if (!used[i] && (best == order.size() || rest[i] > rest[best])) best = i;
                if (best == order.size()) best = 0;
                used[best] = true;
                ++share[best];
            }
        }
        size_t k = 0;
        for (size_t i = 0; i < order.size(); ++i)
            for (int64_t j = 0; j < share[i] && k < plan.windows.size(); ++j)
                plan.windows[k++].screen = order[i];
    }
    for (int64_t s = 0; s < screens; ++s) {
        std::vector<Found_Window*> dealt;
        for (Found_Window& w : plan.windows)
            if (w.screen == s) dealt.push_back(&w);
        if (dealt.empty()) continue;
        plan.screens.push_back(lay_out(s, found.screens[(size_t)s], o.gap, dealt));
        plan.cascade = plan.cascade || plan.screens.back().cascade;
    }
    plan.arranged = n;
    return plan;
}

std::string arrange_note_text(const Arrange_Plan& plan) {
    if (plan.wayland)
        return "Wayland doesn't let programs place windows; your compositor's tiling can.";
    std::string text = plan.arranged > 0
                           ? base::str_printf("Arranged %lld windows.", (long long)plan.arranged)
                           : std::string("No other KivoTerm windows to arrange.");
    if (plan.cascade)
        text += " The screen is too small for a grid, so the windows were cascaded instead.";
    return text;
}

std::string arrange_answer(bool json, const Arrange_Plan& plan) {
    if (!json) return arrange_note_text(plan);
    auto b = [](bool v) { return v ? "true" : "false"; };
    std::string out = base::str_printf(
        "{\"arranged\":%lld,\"left_out_admin\":0,\"left_out_accessibility\":0,\"wayland\":%s,"
        "\"cascade\":%s,\"screens\":[",
        (long long)plan.arranged, b(plan.wayland), b(plan.cascade));
    for (size_t i = 0; i < plan.screens.size(); ++i) {
        const Plan_Screen& s = plan.screens[i];
        out += base::str_printf(
            "%s{\"screen\":%lld,\"area\":{\"x\":%lld,\"y\":%lld,\"w\":%lld,\"h\":%lld},\"gap\":%lld,"
            "\"cols\":%lld,\"rows\":%lld,\"cascade\":%s,\"windows\":%lld}",
            i ? "," : "", (long long)s.screen, (long long)s.area.x, (long long)s.area.y,
            (long long)s.area.w, (long long)s.area.h, (long long)s.gap, (long long)s.cols,
            (long long)s.rows, b(s.cascade), (long long)s.windows);
    }
    out += "],\"windows\":[";
    for (size_t i = 0; i < plan.windows.size(); ++i) {
        const Found_Window& w = plan.windows[i];
        out += base::str_printf(
            "%s{\"id\":\"p%lld\",\"screen\":%lld,\"x\":%lld,\"y\":%lld,\"w\":%lld,\"h\":%lld,"
            "\"was\":{\"x\":%lld,\"y\":%lld,\"w\":%lld,\"h\":%lld,\"maximized\":%s}}",
            i ? "," : "", (long long)w.pid, (long long)w.screen, (long long)w.plan.x,
            (long long)w.plan.y, (long long)w.plan.w, (long long)w.plan.h, (long long)w.outer.x,
            (long long)w.outer.y, (long long)w.outer.w, (long long)w.outer.h, b(w.maximized));
    }
    return out + "],\"note\":" + base::json_quote(arrange_note_text(plan)) + "}";
}

std::string arrange_app(App& app, const Arrange_Options& o) {
    Arrange_State& st = held_get(app.arrange);
    if (o.undo) return arrange_windows_undo(st) ? "put back" : "nothing to put back";
    std::vector<Monitor> monitors;
    if (!app.wins.windows.empty() && app.wins.sys.monitors) monitors = app.wins.sys.monitors();
    Found_Set found = arrange_find(st, true, monitors);
    Arrange_Plan plan = arrange_plan(o, found);
    arrange_moves(st, plan);
    st.undo.clear();
    st.undo_held = false;
    if (plan.arranged > 0) {
        st.undo = plan.windows;
        for (size_t i = 0; i < st.undo.size(); ++i) st.undo[i].plan = st.undo[i].outer;
        st.undo_at_ns = monotonic_ns();
        st.undo_held = true;
    }
    std::string note = arrange_note_text(plan);
    if (plan.wayland) arrange_note_show(app, note, "Arrange tabs as splits", 3);
    else arrange_note_show(app, note, st.undo_held ? "Undo" : "", 1);
    if (Window* w = app.wins.focused) w->dirty = true;
    return arrange_answer(o.json, plan);
}

} // namespace app
