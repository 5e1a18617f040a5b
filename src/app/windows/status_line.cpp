// The status line of a split: the watch bar, label composition, the left-hand items, the colours,
// the space the label and the right-hand readouts share, and `statusline SPLIT`. Entry points in
// status_line.h; covered by src/app/windows/test/status_line_test.cpp.
#include "src/app/windows/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/clock.h"
#include "base/json.h"
#include "ctl/words.h"
#include "src/app/core/app.h"
#include "src/app/prompt/repo.h"
#include "src/app/settings/desc.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/scroll_bar.h"
#include "src/app/windows/splitmem.h"
#include "src/app/windows/status_prompt.h"

namespace app {

namespace {

float rnd(float v) { return std::round(v); }

render::UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }

// Red, green and blue moved towards g by t; alpha kept.
Colour rgb_towards(Colour c, Colour g, float t) {
    return {c.r + (g.r - c.r) * t, c.g + (g.g - c.g) * t, c.b + (g.b - c.b) * t, c.a};
}

std::string dot(std::string_view a, std::string_view b) {
    std::string s(a);
    s += " · ";
    s += b;
    return s;
}

float width(App& app, float px, std::string_view t) {
    return app.wins.view.label_width ? app.wins.view.label_width(app, px, t)
                                     : 0.6f * px * (float)t.size();
}

int64_t tab_splits(App& app, const Window& w) {
    int64_t n = 0;
    for (const Pane* q : app.wins.panes)
        if (q->tab && q->tab == w.current_tab) ++n;
    return n;
}

// The watch bar at x, when one shows; where the label starts after it.
float watch_bar_draw(App& app, Window& w, render::UI_Batch& b, Pane& p, const Status_Facts& f,
                     const Status_Colours& c, float x, float top, float base) {
    const float s = w.ui_scale, px12 = rnd(12 * s), px8 = rnd(8 * s), px4 = rnd(4 * s);
    const float y1 = p.rect.y1;
    Watch_Bar_Words words = watch_bar_words(f.watch, w.focused == &p);
    if (words.text.empty()) return x;
    auto bar_width = [&] {
        float W = px12 + width(app, px12, words.text) + px8 + width(app, px12, words.button1) +
                  2 * px8 + px12;
        if (!words.button2.empty()) W += px8 + width(app, px12, words.button2) + 2 * px8;
        return W;
    };
    float W = bar_width();
    if (!words.button2.empty() && x + W > p.rect.x1 - px8) {
        // An invitation gives way to the split's width: first shorter, then not at all.
        words.text = f.watch.invite_from + " invites you";
        W = bar_width();
        if (x + W > p.rect.x1 - px8) return x;
    }
    const Colour ground = words.ground == 8 ? colour_mix(c.slot[8], c.slot[0], 0.35f) : c.slot[5];
    const float by0 = top + rnd(2 * s), by1 = y1 - rnd(2 * s);
    render::ui_round_rect(b, x, by0, x + W, by1, (by1 - by0) / 2, ui(ground));
    const float tw =
        status_say(app, b, x + px12, base, px12, words.text, status_strong(c.slot[1], ground));
    float bx = x + px12 + tw + px8;
    const std::string* labels[2] = {&words.button1, &words.button2};
    for (int i = 0; i < 2 && !labels[i]->empty(); ++i) {
        const float bw = width(app, px12, *labels[i]) + 2 * px8;
        const float y0 = top + px4, yb = y1 - px4;
        const bool hover =
            bx <= w.pointer_x && w.pointer_x < bx + bw && y0 <= w.pointer_y && w.pointer_y < yb;
        const Colour fill = colour_mix(ground, c.slot[1], hover ? 0.4f : 0.25f);
        render::ui_round_rect(b, bx, y0, bx + bw, yb, (yb - y0) / 2, ui(fill));
        status_say(app, b, bx + px8, base, px12, *labels[i], status_strong(c.slot[1], fill));
        float* r = p.watch_rects[i];
        r[0] = bx, r[1] = y0, r[2] = bx + bw, r[3] = yb;
        bx += bw + px8;
    }
    return rnd(x + W + px8);
}

} // namespace

Status_Label status_label(const Status_Facts& f, int64_t now_ns) {
    Status_Label out;
    std::string s = f.given_name.empty() ? (f.program.empty() ? "shell" : f.program) : f.given_name;
    if (f.key_mode) {
        static constexpr const char* words[4] = {"SCROLL", "VISUAL", "VISUAL LINE", "VISUAL BLOCK"};
        s = dot(words[std::min<uint8_t>(f.key_visual, 3)], s);
    }
    if (!f.agent.empty()) s = dot(s, f.agent);
    if (f.coach && f.tokens >= 1) {
        int64_t window = f.coach_window >= 1   ? f.coach_window
                         : f.agent_window >= 1 ? f.agent_window
                                               : 200000;
        int64_t pct = std::clamp<int64_t>(f.tokens * 100 / window, 0, 100);
        s = dot(s, "ctx " + std::to_string(pct) + " %");
    }
    if (f.keeps_going) s += " · keeps going (" + std::to_string(f.sent) + " sent)";
    if (!f.ssh_target.empty()) s += " · ssh " + f.ssh_words;
    if (!f.ssh_message.empty() && (f.ssh_sticky || now_ns - f.ssh_set_ns <= 6 * base::ns_per_s)) {
        s = dot(s, f.ssh_message);
        out.timed = true;
    }
    if (f.starting) s = "starting";
    if (!f.flash.empty() && now_ns - f.flash_set_ns < 3 * base::ns_per_s) {
        s = f.flash;
        out.timed = true;
    }
    if (!f.end_words.empty()) s = f.end_words;
    else if (f.ended) s += " ended";
    out.text = std::move(s);
    return out;
}

std::string cwd_tail(std::string_view path) {
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    while (path.size() > 1 && sep(path.back())) path.remove_suffix(1);
    size_t start = 0;
    int found = 0;
    for (size_t i = path.size(); i-- > 0;)
        if (sep(path[i]) && ++found == 2) {
            start = i + 1;
            break;
        }
    return std::string(path.substr(start));
}

std::string notifications_text(int64_t n) {
    return std::to_string(n) + " notification" + (n == 1 ? "" : "s");
}

std::string at_work_text(int64_t since_ns, int64_t now_ns) {
    if (since_ns <= 0 || now_ns < since_ns) return "Working";
    int64_t t = (now_ns - since_ns) / base::ns_per_s;
    char buf[48];
    if (t >= 3600)
        std::snprintf(buf, sizeof buf, "at work %d:%02d:%02d", (int)(t / 3600), (int)(t / 60 % 60),
                      (int)(t % 60));
    else std::snprintf(buf, sizeof buf, "at work %d:%02d", (int)(t / 60), (int)(t % 60));
    return buf;
}

Watch_Bar_Words watch_bar_words(const Status_Watch& w, bool focused) {
    Watch_Bar_Words o;
    const std::string& n = w.friend_name;
    if (w.shared && w.joined) {
        o.text = w.held == 2   ? n + " is watching. Paused while you scroll back."
                 : w.held == 1 ? n + " is watching. Paused while a password is asked."
                               : n + " is watching this split";
        o.button1 = "Stop";
        o.ground = 8;
    } else if (w.shared) {
        o.text = "Waiting for " + n + " to accept";
        o.button1 = "Cancel";
    } else if (w.watching) {
        o.button1 = "Stop";
        if (w.ended) {
            o.text = n + " stopped sharing";
            o.button1 = "Close";
        } else if (w.held == 1) o.text = n + "'s terminal is asking for a password. Paused.";
        else if (w.held == 2) o.text = n + " is scrolling back. Paused.";
        else if (w.first_screen) o.text = "Watching " + n + " · look only";
        else o.text = "Waiting for " + n + "'s screen";
    } else if (focused && !w.invite_from.empty()) {
        o.text = w.invite_from + " invites you to watch their terminal";
        o.button1 = "Watch";
        o.button2 = "Decline";
    }
    return o;
}

Colour status_strong(Colour c, Colour g) { return contrast_fix(rgb_towards(c, g, 0.06f), g, 8.0f); }

Status_Colours status_colours(const Theme& t) {
    Status_Colours c;
    Colour* s = c.slot;
    s[0] = t.background;
    s[1] = t.foreground;
    s[2] = t.accent;
    s[3] = t.cursor;
    s[4] = t.cursor_text;
    s[5] = t.tint; // the selection's tint: the ground of buttons that are on
    s[6] = t.faint;
    s[7] = t.palette[0];
    s[8] = t.palette[1];
    s[9] = t.palette[2];
    s[10] = t.palette[3];
    s[11] = t.palette[4];
    s[12] = t.palette[5];
    c.ground = s[0];
    c.rule = colour_mix(s[6], s[0], 0.5f);
    c.text = contrast_fix(rgb_towards(colour_mix(s[1], s[0], 0.45f), s[0], 0.06f), s[0], 5.0f);
    c.emphasised = s[1];
    c.accent = contrast_fix(s[2], s[0], 4.5f);
    return c;
}

float status_say(App& app, render::UI_Batch& b, float x, float base, float px,
                 std::string_view text, Colour c) {
    float adv = app.wins.view.label ? app.wins.view.label(app, b, x, base, px, text, ui(c))
                                    : width(app, px, text);
    if (app.wins.view.text_hook)
        app.wins.view.text_hook(app, text, rnd(x), rnd(base), px, adv, ui(c));
    return adv;
}

Status_Facts status_facts(App& app, Pane& p, int64_t now_ns) {
    Status_Facts f;
    f.program = p.program_name;
    f.given_name = p.name;
    f.starting = p.starting.load();
    f.ended = p.ended.load();
    f.end_words = !p.failure.empty() ? p.failure : p.exit_message;
    f.coach = app.settings.vars.coach;
    f.key_mode = p.keys.on;
    f.key_visual = (uint8_t)p.keys.visual;
    f.alarm_set = p.alarm_kinds != 0;
    const Split_Fx& fx = p.fx;
    f.working =
        fx.agent_split && (fx.agent_state == 1 || fx.agent_state == 3 || fx.agent_state == 4);
    if (f.working) {
        f.working_text = at_work_text(fx.agent_since, now_ns);
        f.pulse = fx.light;
    }
    Repo_State repo;
    if (!p.folder.empty() && repo_state(p.folder, &repo) && !repo.branch.empty()) {
        f.repo = true;
        f.repo_words = repo_words(repo);
        f.repo_name = f.repo_words.substr(0, f.repo_words.find(' '));
    }
    f.folder_reported = !p.folder.empty();
    f.folder_path = p.folder;
    if (f.folder_reported) f.disk = fs_owner_cached(p.folder);
    if (const Split_Ctl* sc = split_ctl_find(app.ctl.splits, p.id)) {
        f.flash = sc->flash;
        f.flash_set_ns = sc->flash_ns;
    }
    if (app.hooks.status_facts) app.hooks.status_facts(app, p, f);
    return f;
}

void flash(App& app, Pane& p, std::string_view text) {
    Split_Ctl& sc = split_ctl(app.ctl.splits, p.id);
    sc.flash.assign(text);
    sc.flash_ns = base::monotonic_raw_ns();
    if (Window* w = window_of(&p)) w->dirty = true;
    ctl::Event_Hub& hub = app.ctl.hub;
    if (ctl::events_listened(hub))
        ctl::event(hub, ctl::Event_Kind::Notice, p.id, "\"text\":" + base::json_quote(text));
}

// One split's status line, drawn along its bottom edge every frame: the watch bar and the label
// from the left, the lamp and the readouts (memory, the next calendar item, the meters) from the
// right, and between them whatever of the rest fits. The readouts are placed first, as
// status_space decides which of them give way when the label needs their room, and that leaves
// the bound the left side must end before. The left side is then filled in order of worth,
// each part only when it fits whole: the label (faded out before the lamp rather than cut),
// the notification count (always), the agent's working time, the alarm right-aligned against
// the bound, then the repository, the folder and its disk. What the pointer and the presses
// need later (the notification count's and the calendar chip's rectangles, where the label
// ends, whether the working time shows) is written back to the split as it is drawn. With the
// line turned off only the clipboard's question is drawn, over where the line would be.
void split_mem_draw(App& app, Window& w, render::UI_Batch& b, Pane& p, const Theme& t) {
    const Setting_Vars& v = app.settings.vars;
    const float s = w.ui_scale, H = rnd(24 * s), top = p.rect.y1 - H;
    if (!v.status_line) {
        if (p.clip_asks > 0) clipboard_prompt_draw(app, w, b, p, t);
        return;
    }
    if (top < p.rect.y0) return; // lower than the line: not even its question
    const int64_t now = base::monotonic_raw_ns();
    const Status_Colours c = status_colours(t);
    const float pad = rnd((float)v.padding * s), px12 = rnd(12 * s), px8 = rnd(8 * s);
    const float x0 = p.rect.x0, x1 = p.rect.x1, y1 = p.rect.y1;
    render::ui_rect(b, x0 + pad, top, x1 - pad, top + std::max(rnd(s), 1.0f), ui(c.rule));
    const float mid = (top + y1) / 2, base = rnd(mid + px12 * 0.35f);
    const bool focused = w.focused == &p;
    const Colour ink = focused && tab_splits(app, w) >= 2 ? c.emphasised : c.text;

    const float R = x1 - pad, S = H, lamp_x = R - S - 4 * rnd(32 * s);
    const float w_mem = split_mem_width(app, w, p), w_met = meters_width(app, w, p);
    std::string soon;
    if (v.calendar_chip && focused) {
        Calendar_Chip& cal = app.wins.calendar;
        std::lock_guard<std::mutex> g(cal.lock);
        soon = soon_text(cal.rows, base::wall_ns() / base::ns_per_s);
    }
    const float w_soon = soon.empty() ? 0 : width(app, px12, soon) + rnd(16 * s);

    const Status_Facts f = status_facts(app, p, now);
    p.notes_lit = f.notepad_open;
    p.notes_badge = f.notes_badge;
    const Status_Label label = status_label(f, now);
    if (label.timed) w.dirty = true;
    const bool done = !f.end_words.empty() || f.ended;
    const bool works = f.working && !done;
    const std::string sep = "  ·  ";
    const float label_w = width(app, px12, label.text);
    const float work_w = works ? width(app, px12, sep) + width(app, px12, f.working_text) : 0;
    for (float* r : p.watch_rects)
        for (int i = 0; i < 4; ++i) r[i] = 0;
    float x = watch_bar_draw(app, w, b, p, f, c, x0 + pad, top, base);
    Status_Space sp =
        status_space(x, label_w, work_w, lamp_x, px8, px12, w_mem, w_soon, w_met, done);
    const float bound = sp.bound;

    // The label, fading out before the lamp when it runs that far.
    const float fade_to = lamp_x - px12, fade_from = lamp_x - rnd(36 * s);
    const int64_t first_glyph = b.glyph_verts.len;
    status_say(app, b, x, base, px12, label.text, ink);
    float e;
    if (x + label_w > fade_to) {
        const float span = std::max(fade_to - fade_from, 1.0f);
        for (int64_t i = first_glyph; i < b.glyph_verts.len; ++i) {
            render::UI_Glyph_Vertex& g = b.glyph_verts[i];
            float k = 1 - std::clamp((g.pos.x - fade_from) / span, 0.0f, 1.0f);
            g.color.a = (uint8_t)std::lround(g.color.a * k);
        }
        e = fade_to;
    } else e = x + label_w;
    p.status_left_end = e;
    p.status_meters_at = sp.meters_at;
    p.status_working = 0;
    p.status_working_text.clear();
    for (float& r : p.notif_rect) r = 0;

    // Notifications: no fit test.
    if (f.notifications >= 1) {
        e += status_say(app, b, e, base, px12, " · ", ink);
        const std::string n = notifications_text(f.notifications);
        const float nw = width(app, px12, n);
        float* r = p.notif_rect;
        r[0] = e - rnd(4 * s), r[1] = top, r[2] = e + nw + rnd(4 * s), r[3] = y1;
        // While the list shows, or the pointer rests on the count, it is underlined in the
        // accent.
        const bool lit = f.notif_open || (r[0] <= w.pointer_x && w.pointer_x < r[2] &&
                                          r[1] <= w.pointer_y && w.pointer_y < r[3]);
        status_say(app, b, e, base, px12, n, lit ? c.slot[2] : ink);
        if (lit)
            render::ui_rect(b, e, base + rnd(3 * s), e + nw,
                            base + rnd(3 * s) + std::max(rnd(s), 1.0f), ui(c.slot[2]));
        e += nw;
    }
    // The agent's working time.
    if (works && e + work_w <= bound - px8) {
        e += status_say(app, b, e, base, px12, sep, c.text);
        Colour wc = colour_mix(c.text, c.slot[2], std::max(f.pulse, 0.5f));
        e += status_say(app, b, e, base, px12, f.working_text, wc);
        p.status_working = 1;
        p.status_working_text = f.working_text;
        p.status_left_end = e;
    }
    // The alarm, right-aligned against the bound.
    float w_alarm = 0;
    if (f.alarm_set) {
        const std::string_view head = f.alarm_rang ? "Alarm: " : "Alarm set";
        const float hw = width(app, px12, head);
        const float rw = f.alarm_rang ? width(app, px12, f.alarm_reason) : 0;
        const float ax = bound - px8 - hw - rw;
        // Right-aligned however narrow the split, but never drawn over the next split's line:
        // what lies left of this split is cut off.
        const float saved = b.clip[0];
        b.clip[0] = std::max(saved, x0);
        status_say(app, b, ax, base, px12, head, ink);
        if (f.alarm_rang) status_say(app, b, ax + hw, base, px12, f.alarm_reason, c.accent);
        b.clip[0] = saved;
        w_alarm = hw + rw + px8;
    }
    // Repository, folder and whose disk it lies on.
    const float room_end = bound - px8 - w_alarm;
    if (f.repo) {
        const float rw = width(app, px12, sep) + width(app, px12, f.repo_words);
        if (room_end - e >= rw) {
            e += status_say(app, b, e, base, px12, sep, c.text);
            e += status_say(app, b, e, base, px12, f.repo_words, c.text);
        }
    }
    // While the split shows a film or a sound, its file's name stands in the folder's place.
    if (f.folder_reported) {
        std::string folder = cwd_tail(f.folder_path);
        if (f.repo && f.repo_name == folder) folder.clear();
        if (!f.media_name.empty()) folder = f.media_name;
        const float fw = folder.empty() ? 0 : width(app, px12, sep) + width(app, px12, folder);
        if (room_end - e >= fw) {
            if (!folder.empty()) {
                e += status_say(app, b, e, base, px12, sep, c.text);
                e += status_say(app, b, e, base, px12, folder, c.text);
            }
            if (!f.disk.empty()) {
                const std::string d = "  " + f.disk + " disk";
                if (e + width(app, px12, d) <= bound - px8) {
                    const int slot = f.disk == "Linux" ? 10 : f.disk == "macOS" ? 12 : 11;
                    e +=
                        status_say(app, b, e, base, px12, d, status_strong(c.slot[slot], c.ground));
                }
            }
        }
    }
    status_readouts_draw(app, w, b, p, c, lamp_x, mid, base, sp);
    // The next calendar item, between the meters and the memory readout.
    float* chip = app.wins.calendar.chip;
    if (sp.w_soon > 0) {
        const float ce = lamp_x - px8 - sp.w_met, tw = width(app, px12, soon);
        status_say(app, b, ce - px8 - tw, base, px12, soon, status_strong(c.slot[2], c.ground));
        chip[0] = ce - tw - rnd(16 * s), chip[1] = mid - rnd(11 * s), chip[2] = ce;
        chip[3] = mid + rnd(11 * s);
    } else if (focused) {
        for (int i = 0; i < 4; ++i) chip[i] = 0;
    }
    // The controls at its right end, then the question card over the line: the clipboard's
    // first (the agent's is drawn with the agents, and gives way to it).
    status_row_draw(app, w, b, p, t);
    if (p.clip_asks > 0) clipboard_prompt_draw(app, w, b, p, t);
}

void status_grounds_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t) {
    if (!app.settings.vars.status_line) return;
    const float H = rnd(24 * w.ui_scale);
    for (Pane* p : app.wins.panes) {
        const arrange::Rect& r = p->rect;
        if (p->tab == w.current_tab && !r.empty() && r.y1 - H >= r.y0)
            render::ui_rect(b, r.x0, r.y1 - H, r.x1, r.y1, ui(t.background));
    }
}

void status_lines_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t) {
    for (Pane* p : app.wins.panes)
        if (p->tab == w.current_tab && !p->rect.empty()) split_mem_draw(app, w, b, *p, t);
}

ctl::Answer ctl_statusline(App&, Pane* p) {
    char text[160];
    std::snprintf(text, sizeof text, "label_end %.0f\nmeters_at %.0f\nworking %s",
                  (double)p->status_left_end, (double)p->status_meters_at,
                  p->status_working > 0 ? p->status_working_text.c_str() : "");
    return ctl::done(text);
}

} // namespace app
