// The control commands on the split lights: `fx` (the effect settings and their cost, a
// split's working light played, its state, head and clock), `marks` (a split's error and
// warning lines) and `beacon`. Covered by src/app/ctl/test/exec_test.cpp and
// src/app/program/test/fx_window_test.py.
#include "src/app/ctl/fx_verbs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/clock.h"
#include "base/text.h"
#include "ctl/words.h"
#include "render/fx/registry.h"
#include "src/app/ctl/window_verbs.h"
#include "src/app/effects/effects.h"
#include "src/app/history/recorder.h"
#include "src/app/settings/bridge.h"
#include "src/app/windows/manage.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

using ctl::Answer;
using ctl::done;
using ctl::failed;

constexpr const char* fx_usage = "fx [list | cost | rows] | fx get KEY | fx set KEY VALUE | fx "
                                 "reset KEY | fx play SPLIT [SECONDS] | fx lit SPLIT | fx head "
                                 "SPLIT | fx clock SPLIT";

bool number_of(const std::string& w, double* out) {
    char* end = nullptr;
    *out = std::strtod(w.c_str(), &end);
    return !w.empty() && end && *end == 0 && std::isfinite(*out);
}

double day_seconds(double clock) { return std::fmod(clock, 86400.0); }

} // namespace

Answer ctl_fx(App& app, std::string_view caller, const ctl::Words& words) {
    settings_bridge_init(app.settings);
    const std::string word = words.size() >= 2 ? words[1] : "list";
    if (word == "list") return done(effects_list_text(app));
    if (word == "cost") return done(effects_frame_stats_text(held_get(app.effects).timing));
    if (word == "rows") {
        std::string out;
        const std::string_view page = page_name(Pref_Page::Effects);
        for (const Setting_Desc& d : setting_table())
            if (d.page == page && (!d.shown || d.shown(app.settings.registry)))
                out += std::string(d.key) + "\n";
        return done(out);
    }
    if (((word == "get" || word == "reset") && words.size() >= 3) ||
        (word == "set" && words.size() >= 4)) {
        const Setting_Desc* d = setting_find(words[2]);
        if (!d || d->page != page_name(Pref_Page::Effects))
            return failed("no effect setting " + ctl::quoted(words[2]) + " (kivoterm ctl fx list)");
        return ctl_config(app, caller, ctl::Words(words.begin() + 1, words.end()));
    }
    const bool split_word = word == "play" || word == "lit" || word == "head" || word == "clock";
    if (!split_word || words.size() < 3) return failed(fx_usage);
    Pane* p = split_by_word(app, words[2]);
    if (!p) return failed("no split " + words[2]);
    Split_Fx& f = p->fx;
    if (word == "play") {
        double seconds = 5;
        if (words.size() >= 4 && (!number_of(words[3], &seconds) || seconds <= 0 || seconds > 600))
            return failed("fx play: seconds from 0 to 600");
        f.play_until = base::monotonic_ns() + (int64_t)(seconds * 1e9);
        mark_all_dirty(app);
        return done(base::str_printf("playing on split %lld for %g s", (long long)p->id, seconds));
    }
    if (word == "lit") {
        const Light_In in = light_in_of(app, *p, base::monotonic_ns());
        bool lit = false;
        const bool still = progress_light_state(f, f.busy, in, &lit);
        return done(std::string(lit ? (still ? "lit still" : "lit") : "dark") +
                    (f.busy ? " working" : " idle"));
    }
    if (word == "head") {
        const double round = std::max(app.settings.vars.sweep_round, 0.1);
        const double h = day_seconds(f.clock) / round + (double)(p->id % 7) / 7;
        return done(base::str_printf("%.4f", h - std::floor(h)));
    }
    return done(base::str_printf("%.3f", f.clock));
}

namespace {

// A split of a hidden tab has no screen copy of the view's: the port keeps one of its own for
// each such split asked about, brought up to date at each ask (a split in the session host
// sends its screen only as it changes). Those of closed splits go at the next ask.
struct Kept_Snapshot {
    term::Session* session = nullptr;
    term::Snapshot snap;
};

const term::Snapshot* hidden_snapshot(App& app, Pane& p) {
    // Never destroyed: the program's end frees nothing the sessions may still point into.
    static auto* kept = new std::unordered_map<int64_t, Kept_Snapshot>();
    for (auto it = kept->begin(); it != kept->end();) {
        bool alive = std::any_of(app.wins.panes.begin(), app.wins.panes.end(),
                                 [&](const Pane* q) { return q->id == it->first; });
        if (alive) {
            ++it;
            continue;
        }
        term::snapshot_free(it->second.snap);
        it = kept->erase(it);
    }
    term::Session* s = p.session.load();
    if (!s) return nullptr;
    Kept_Snapshot& k = (*kept)[p.id];
    if (k.session != s) {
        term::snapshot_free(k.snap);
        k.session = s;
    }
    // A busy terminal lock is tried again a few times; nothing new keeps the copy as it was.
    // A hosted split's frame is copied, not taken: it stays new for the drawing.
    bool held = true;
    for (int i = 0; i < 50 && held; ++i) {
        (void)term::snapshot_refresh(*s, k.snap, {}, &held);
        if (held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return &k.snap;
}

// `marks SPLIT --go N`: the view scrolled so that the split's mark N (from 1, oldest first)
// stands a third of the way down the screen; the answer is the new offset.
Answer marks_go(Pane& p, const term::Snapshot* snap, const std::string& word) {
    const int64_t count = snap ? snap->marks.len : 0;
    const std::optional<int64_t> n = ctl::whole_number(word);
    if (!n || *n < 1 || *n > count)
        return failed(base::str_printf("no mark %s (of %lld)", word.c_str(), (long long)count));
    const term::Mark_Run& m = snap->marks.data[*n - 1];
    int64_t offset = (int64_t)snap->top_line + snap->scroll_offset + snap->rows / 3 - m.line;
    offset = std::clamp<int64_t>(offset, 0, std::max<int64_t>(snap->sb_lines, 0));
    if (term::Session* s = p.session.load()) {
        term::session_scroll_to(*s, offset);
        p.scroller_started = false; // the smooth scroller starts afresh from the new place
        p.scrolled_ns = base::monotonic_ns();
        if (Window* w = window_of(&p)) w->dirty = true;
    }
    return done(std::to_string(offset));
}

// Each marked line's text as the other answers that carry screen text show it: a line that
// looks like a secret is left out.
std::string marks_redacted(App& app, const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        size_t tab = line.find('\t');
        tab = tab == std::string::npos ? tab : line.find('\t', tab + 1);
        if (tab != std::string::npos)
            line = line.substr(0, tab + 1) + ctl_redact(app, line.substr(tab + 1));
        out += line;
        if (nl != std::string::npos) out += '\n';
    }
    return out;
}

} // namespace

Answer ctl_marks(App& app, Pane* p, const ctl::Words& words) {
    auto has = [&](std::string_view w) {
        for (size_t i = 2; i < words.size(); ++i)
            if (words[i] == w) return true;
        return false;
    };
    // The view keeps its copy up to date for the splits it shows.
    const Window* w = window_of(p);
    const bool shown = w && p->tab == w->current_tab;
    const term::Snapshot* snap =
        shown && app.wins.view.snapshot ? app.wins.view.snapshot(app, *p) : nullptr;
    if (!snap) snap = hidden_snapshot(app, *p);
    if (auto go = ctl::arg_value(words, "--go")) return marks_go(*p, snap, *go);
    if (has("--ticks")) {
        if (!snap) return done("");
        return done(effects_ticks_text(std::span(snap->marks.data, (size_t)snap->marks.len)));
    }
    if (has("--fade")) {
        float level = 1;
        int64_t first = 0;
        if (!snap ||
            !split_tint_fade(
                p->fx,
                std::span<const uint8_t>(snap->row_mark.data,
                                         (size_t)std::min<int64_t>(snap->rows, snap->row_mark.len)),
                (int64_t)snap->top_line, app.settings.vars.tint_fade_in,
                fx::registry().frame.reduced_motion, base::monotonic_ns(), &level, &first))
            level = 1;
        return done(base::str_printf("%.2f", level));
    }
    return done(snap ? marks_redacted(app, effects_marks_text(*snap)) : std::string());
}

Answer ctl_beacon(App& app, Pane* p, const ctl::Words& words) {
    return done(ctl_beacon_text(app, p, words));
}

} // namespace app
