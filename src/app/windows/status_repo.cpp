// The repository words on a split's status line (the worker's cached state of the split's
// folder, drawn at the line's left once it has looked there), the host of an ssh session
// and what the session last said, and the `statusline SPLIT`
// control command that says where they end.
// Covered by src/app/program/test/ctl_window_test.py.
#include <cmath>
#include <cstdio>

#include "base/clock.h"
#include "ctl/words.h"
#include "src/app/core/app.h"
#include "src/app/port/split_state.h"
#include "src/app/prompt/repo.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/scroll_bar.h"

namespace app {

namespace {
constexpr int64_t ssh_said_for_ns = 6'000'000'000;
}

void status_repo_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t) {
    const Setting_Vars& v = app.settings.vars;
    const float s = w.ui_scale, px = std::round(12 * s);
    for (Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab || p->rect.empty()) continue;
        float& end = p->status_left_end;
        end = 0;
        if (!v.status_line) continue;
        Repo_State repo;
        std::string words;
        if (repo_state(p->folder, &repo) && !repo.branch.empty()) words = repo_words(repo);
        if (const Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id)) {
            const Ssh_Split& ssh = sc->ssh;
            if (!ssh.session.empty()) words += (words.empty() ? "ssh " : " \u00b7 ssh ") + ssh.host;
            // What the session last said: while a copy runs and for some seconds after.
            if (!ssh.said.empty() &&
                (ssh.copying || base::monotonic_ns() - ssh.said_ns < ssh_said_for_ns)) {
                words = ssh.said;
                w.dirty = true;
            }
        }
        if (words.empty()) continue;
        // Left of the buttons, with a gap as wide as one of them.
        Find_Box last = status_button_rect(Status_Button::Notes, p->rect, s, v.padding, true);
        float x0 = p->rect.x0 + std::round((float)v.padding * s) + std::round(8 * s);
        float room = last.x0 - std::round(24 * s) - x0;
        float tw = app.wins.view.label_width ? app.wins.view.label_width(app, px, words)
                                             : 7 * (float)words.size();
        if (tw > room || !app.wins.view.label) continue; // never over the buttons
        Colour ink = colour_mix(t.faint, t.foreground, 0.45f);
        float y = std::round((last.y0 + last.y1) / 2 + 0.36f * px);
        app.wins.view.label(app, b, x0, y, px, words, {ink.r, ink.g, ink.b, ink.a});
        end = x0 + tw;
    }
}

ctl::Answer ctl_statusline(App&, Pane* p) {
    char text[96];
    // No agent's working time is drawn on the line in this build.
    std::snprintf(text, sizeof text, "label_end %.0f\nmeters_at %.0f\nworking ",
                  (double)p->status_left_end, (double)p->status_meters_at);
    return ctl::done(text);
}

} // namespace app
