// The memory readout and the load meters at the right of a split's status line, the memory
// alarm's growth test and `split-mem`. Entry points in splitmem.h; covered by
// src/app/windows/test/splitmem_test.cpp and src/app/program/test/activity_ctl_test.py.
#include "src/app/windows/splitmem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "src/app/activity/activity.h"
#include "src/app/core/app.h"
#include "src/app/settings/desc.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/status_line.h"
#include "term/session/session.h"

namespace app {

namespace {

float rnd(float v) { return std::round(v); }

bool test_mode() {
    // Both variables must be set and non-empty; a variable set to an empty string counts as unset.
    const char* t = std::getenv("KIVO_TEST");
    const char* h = std::getenv("KIVOTERM_HOME");
    return t && *t && h && *h;
}

render::UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }

// Without a label_width callback, the width is estimated at 0.6 of the text size per byte, so "12
// MB" at 10 px gives 30 px.
float text_w(App& app, float px, std::string_view t) {
    return app.wins.view.label_width ? app.wins.view.label_width(app, px, t)
                                     : 0.6f * px * (float)t.size();
}

// The load meters stand in the focused split of the focused window alone: their place is one
// rectangle, which the Activity card stands by and a press on them is tested against.
bool meters_split(App& app, const Window& w, const Pane& p) {
    // With a single window, its focused split qualifies even while no window is recorded as
    // focused.
    return w.focused == &p && (&w == app.wins.focused || app.wins.windows.size() == 1);
}

} // namespace

// Measuring also takes the sample: add_up runs first, so a new activity generation is in the
// history before the text is measured. The 36 px are the 28 px graph and its 8 px gap to the text,
// and the last 8 px keep the readout off what stands to its left. status_readouts_draw places the
// graph with the same numbers, so change both together.
float split_mem_width(App& app, Window& w, Pane& p) {
    if (!app.settings.vars.split_memory || w.focused != &p) return 0;
    add_up(app, p);
    if (p.mem.samples < 1) return 0;
    const float s = w.ui_scale;
    return text_w(app, rnd(12 * s), mem_text(p.mem.bytes)) + rnd(36 * s) + rnd(8 * s);
}

void mem_push(Split_Mem& m, uint64_t v) {
    // Shifts the history one place left, dropping the oldest value. The newest is always in slot
    // 29, so the valid values are the last `samples` slots and readers start at history + 30 -
    // samples.
    std::copy(m.history + 1, m.history + 30, m.history);
    m.history[29] = v;
    m.samples = std::min<int64_t>(m.samples + 1, 30);
}

// Reads a.rows, so the caller holds a.lock. The root's own memory counts only if it has a row.
void tree_sum(const Activity_State& a, int64_t root, int64_t& bytes, int64_t& programs) {
    std::unordered_set<int64_t> set{root};
    // A child may be listed before its parent, so passes repeat until one adds nothing. With rows
    // 30 (parent 20) then 20 (parent 10) and root 10, the first pass adds 20, the second 30, and
    // the third ends the loop.
    for (bool added = true; added;) {
        added = false;
        for (const sysmon::Proc_Row& r : a.rows)
            if (!set.count(r.pid) && set.count(r.ppid)) {
                set.insert(r.pid);
                added = true;
            }
    }
    bytes = programs = 0;
    for (const sysmon::Proc_Row& r : a.rows)
        if (set.count(r.pid)) {
            bytes += r.mem;
            ++programs;
        }
}

void add_up(App& app, Pane& p) {
    term::Session* s = p.session.load();
    if (!s) return;
    int64_t root = s->pid.load();
    if (root < 1) return;
    Activity_State& a = activity_state(app);
    std::lock_guard<std::mutex> g(a.lock);
    // One sample is taken per generation of the rows, however often the width is measured or
    // `split-mem` asked. Values fed in test mode stay, as real ones would overwrite them.
    if (p.mem.generation == a.rows_generation || a.rows.empty() || (test_mode() && p.mem.fed))
        return;
    p.mem.generation = a.rows_generation;
    tree_sum(a, root, p.mem.bytes, p.mem.programs);
    mem_push(p.mem, (uint64_t)p.mem.bytes);
    if (p.tab && p.tab->window) p.tab->window->dirty = true;
}

std::string mem_text(int64_t bytes) {
    char buf[32];
    // Units are binary and megabytes are cut, not rounded: one byte under 1 GiB reads "1023 MB",
    // and 1.5 GiB reads "1.5 GB".
    if (bytes < (int64_t(1) << 30))
        std::snprintf(buf, sizeof buf, "%lld MB", (long long)(bytes >> 20));
    else std::snprintf(buf, sizeof buf, "%.1f GB", (double)bytes / 1073741824.0);
    return buf;
}

bool mem_keeps_growing(const Split_Mem& m) {
    const int64_t n = m.samples;
    if (n < 12) return false;
    const uint64_t* v = m.history + 30 - n;
    const uint64_t oldest = v[0], newest = v[n - 1];
    // Growth must reach both 50 MiB and 20 percent of the oldest value. From 100 MiB the first
    // rule decides (150 MiB); from 400 MiB the second does (480 MiB).
    if (newest < oldest + 52428800ull || (double)newest < 1.2 * (double)oldest) return false;
    int64_t rises = 0;
    for (int64_t i = 1; i < n; ++i)
        if (v[i] >= v[i - 1]) ++rises;
    // At least four steps in five must not fall, and an unchanged value counts as a rise. With 12
    // samples there are 11 steps, so 9 are needed.
    return 5 * rises >= 4 * (n - 1);
}

uint64_t feed_number(std::string_view w) {
    if (!w.empty() && w[0] == '+') w.remove_prefix(1);
    int base = 10;
    if (w.size() >= 2 && w[0] == '0') {
        switch (w[1] | 0x20) {
        case 'b': base = 2; break;
        case 'o': base = 8; break;
        case 'd': base = 10; break;
        case 'z': base = 12; break;
        case 'x': base = 16; break;
        default: break;
        }
        // "0d" leaves the base at 10, so it needs its own test to be dropped. Plain "012" keeps
        // its zero and reads as 12.
        if (base != 10 || (w[1] | 0x20) == 'd') w.remove_prefix(2);
    }
    uint64_t v = 0;
    for (char c : w) {
        if (c == '_') continue;
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'z' ? c - 'a' + 10
                : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                       : 99;
        // Reading stops at the first character that is no digit of the base: "0x1F" gives 31,
        // "12MB" gives 12, and a word with no digits gives 0.
        if (d >= base) break;
        v = v * (uint64_t)base + (uint64_t)d;
    }
    return v;
}

ctl::Answer ctl_split_mem(App& app, Pane& p, const std::vector<std::string>& words) {
    add_up(app, p);
    if (words.size() > 3 && words[2] == "feed" && test_mode())
        for (size_t i = 3; i < words.size(); ++i) {
            uint64_t v = feed_number(words[i]);
            mem_push(p.mem, v);
            p.mem.bytes = (int64_t)v;
            // From here add_up leaves this split's values alone in test mode.
            p.mem.fed = true;
        }
    char buf[160];
    std::snprintf(buf, sizeof buf, "on %s\nbytes %lld\nprograms %lld\nsamples %lld\n",
                  app.settings.vars.split_memory ? "true" : "false", (long long)p.mem.bytes,
                  (long long)p.mem.programs, (long long)p.mem.samples);
    return ctl::done(buf);
}

Status_Space status_space(float x, float label_w, float working_w, float lamp_x, float px8,
                          float px12, float w_mem, float w_soon, float w_met, bool ended) {
    Status_Space s;
    // The left edge of the readouts with all of them shown; each one dropped below moves it right
    // by its width.
    s.bound = lamp_x - px8 - w_met - w_soon - w_mem;
    s.w_mem = w_mem;
    s.w_soon = w_soon;
    s.w_met = w_met;
    const float need = x + label_w + (ended ? 0 : working_w) + px12;
    // An ended split gives up all readouts at once when its label would come within px8 of them.
    if (ended && x + label_w > s.bound - px8) {
        s.bound += s.w_mem + s.w_soon + s.w_met;
        s.w_mem = s.w_soon = s.w_met = 0;
    } else {
        // Otherwise they go one at a time, memory first and meters last, until the label fits.
        // With need 312, lamp_x 500, px8 8, w_mem 100, w_soon 0 and w_met 150, the bound is 242;
        // dropping memory makes it 342 and the meters stay.
        for (float* w : {&s.w_mem, &s.w_soon, &s.w_met})
            if (need > s.bound) {
                s.bound += *w;
                *w = 0;
            }
    }
    s.meters_at = (s.w_mem > 0 || s.w_soon > 0 || s.w_met > 0) ? s.bound : lamp_x;
    return s;
}

float meters_width(App& app, Window& w, const Pane& p) {
    const Setting_Vars& v = app.settings.vars;
    if (!v.system_meters || !meters_split(app, w, p) || !app.activity.p) return 0;
    Activity_State& a = *app.activity.p;
    sysmon::Sample copy;
    {
        // The sample is copied so that the lock is not held while text is measured.
        std::lock_guard<std::mutex> g(a.lock);
        if (!a.sampled) return 0;
        copy = a.sample;
    }
    const float s = w.ui_scale;
    Meter_Texts m = meter_texts(copy);
    float sum = 0;
    // The steps here must match those of the drawing loop in status_readouts_draw, or the meters
    // would not fill their rectangle.
    for (int i = 0; i < (v.meters_io ? 4 : 3); ++i)
        sum += text_w(app, rnd(10 * s), meter_words[i]) + rnd(4 * s) +
               text_w(app, rnd(12 * s), m.text[i]) + rnd(12 * s);
    return sum + rnd(8 * s);
}

void status_readouts_draw(App& app, Window& w, render::UI_Batch& b, Pane& p,
                          const Status_Colours& c, float lamp_x, float mid, float base,
                          const Status_Space& sp) {
    const Setting_Vars& v = app.settings.vars;
    const float s = w.ui_scale;
    const Colour ink = c.text, ground = c.ground;
    const float wd = sp.w_met > 0 ? meters_width(app, w, p) : 0;
    if (wd > 0) {
        Activity_State& a = *app.activity.p;
        sysmon::Sample copy;
        bool open = a.open.load();
        {
            std::lock_guard<std::mutex> g(a.lock);
            copy = a.sample;
        }
        Meter_Texts m = meter_texts(copy);
        const float x1 = lamp_x - rnd(8 * s), x0 = x1 - wd;
        const float y0 = mid - rnd(11 * s), y1 = mid + rnd(11 * s);
        const float mx = w.pointer_x, my = w.pointer_y;
        const bool lit = open || (x0 <= mx && mx < x1 && y0 <= my && my < y1);
        if (lit)
            render::ui_round_rect(b, x0, y0, x1, y1, rnd(6 * s),
                                  ui(colour_mix(c.slot[5], ground, 0.5f)));
        float mxp = x0 + rnd(8 * s);
        for (int i = 0; i < (v.meters_io ? 4 : 3); ++i) {
            status_say(app, b, mxp, base, rnd(10 * s), meter_words[i], ink);
            const float vx = mxp + text_w(app, rnd(10 * s), meter_words[i]) + rnd(4 * s);
            const float vw = text_w(app, rnd(12 * s), m.text[i]);
            const float val = m.value[i];
            // A negative value gets no bar, only its text.
            if (val >= 0) {
                render::ui_rect(b, vx, base + rnd(3 * s), vx + vw, base + rnd(4 * s),
                                ui(colour_mix(c.slot[6], ground, 0.5f)));
                // The bar is clamped to the text's width: 50 under a 40 px text fills 20 px, and
                // 120 fills all 40.
                const float f = vw * std::min(std::max(val / 100, 0.0f), 1.0f);
                render::ui_rect(b, vx, base + rnd(3 * s), vx + f, base + rnd(4 * s),
                                ui(val >= 85 ? c.slot[2] : colour_mix(ink, ground, 0.3f)));
            }
            Colour vc = lit ? status_strong(c.slot[1], ground) : ink;
            if (v.meters_colour) {
                static constexpr int slots[4] = {0, 9, 10, 8}; // none, green, amber, red
                if (int level = load_level(val)) vc = status_strong(c.slot[slots[level]], ground);
            }
            status_say(app, b, vx, base, rnd(12 * s), m.text[i], vc);
            mxp = vx + vw + rnd(12 * s);
        }
        // The lock can be taken again because the earlier guard ended with its block; the mutex is
        // not recursive.
        std::lock_guard<std::mutex> g(a.lock);
        a.meters_rect[0] = x0;
        a.meters_rect[1] = y0;
        a.meters_rect[2] = x1;
        a.meters_rect[3] = y1;
    } else if (app.activity.p && meters_split(app, w, p)) {
        // The split that would show them has no room or the setting is off: the Activity card
        // stands where it stands without meters, not where they were last drawn.
        Activity_State& a = *app.activity.p;
        // Only the split entitled to the meters gets here, so drawing another split does not wipe
        // the rectangle.
        std::lock_guard<std::mutex> g(a.lock);
        std::fill(a.meters_rect, a.meters_rect + 4, 0.0f);
    }
    if (sp.w_mem > 0 && p.mem.samples >= 1) {
        const std::string text = mem_text(p.mem.bytes);
        const float tw = text_w(app, rnd(12 * s), text);
        const float gx0 = lamp_x - rnd(8 * s) - sp.w_met - sp.w_soon - tw - rnd(36 * s);
        const int64_t n = p.mem.samples;
        const uint64_t* hv = p.mem.history + 30 - n;
        // Starting at 1 keeps the division below valid when every sample is 0.
        uint64_t mx = 1;
        for (int64_t k = 0; k < n; ++k) mx = std::max(mx, hv[k]);
        // A line needs two points, so a single sample shows its text alone.
        if (n >= 2) {
            std::vector<render::Vec2> pts((size_t)n);
            const float gh = rnd(12 * s);
            // Heights run from zero to the largest sample, not from the smallest: the largest is
            // at the top, and half of it lies on mid.
            for (int64_t k = 0; k < n; ++k)
                pts[(size_t)k] = {gx0 + rnd(28 * s) * (float)k / (float)std::max<int64_t>(n - 1, 1),
                                  mid + gh / 2 - gh * (float)((double)hv[k] / (double)mx)};
            render::ui_line(b, pts, false, 1, rnd(1.5f * s),
                            ui(colour_mix(c.slot[2], ground, 0.3f)));
        }
        status_say(app, b, gx0 + rnd(28 * s) + rnd(8 * s), base, rnd(12 * s), text, ink);
    }
}

} // namespace app
