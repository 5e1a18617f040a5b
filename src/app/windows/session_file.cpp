// The saved session and the state-file writers. Covered by
// src/app/windows/test/session_file_test.cpp and
// src/app/program/test/kivoterm_window_splits_test.cpp.
#include "src/app/windows/session_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <utility>

#include "base/file.h"
#include "base/number.h"
#include "base/text.h"
#include "base/utf8.h"
#include "settings/numbers.h"
#include "settings/settings.h"
#include "src/app/core/app.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/change.h"
#include "src/app/windows/font_glide.h"
#include "src/app/windows/manage.h"
#include "term/session/session.h"

namespace app {

namespace {

constexpr const char* panel_names[5] = {"", "prefs", "question", "chat", "people"};
// A split's number as read back: what the split counter and the shells' variables hold.
constexpr int64_t split_id_max = INT32_MAX;

// The program's whole-number reader: sign, base prefixes, "_" skipped, the whole text.
bool whole(const Ini& m, const std::string& key, int64_t* out) {
    auto it = m.find(key);
    return it != m.end() && base::parse_int(it->second, out);
}

std::string text_of(const Ini& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

bool has(const Ini& m, const std::string& key) { return m.count(key) != 0; }

// A line break would end the value early and start a line of its own: such a path is not
// written (it comes back as no folder, so the split starts in the saved or home folder).
std::string line_safe(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos ? text : std::string();
}

void notice(const char* what) { std::fprintf(stderr, "kivoterm: session.ini: %s\n", what); }

std::string proc_cwd(int32_t pid) {
    char link[64], buf[4096];
    std::snprintf(link, sizeof link, "/proc/%d/cwd", pid);
    ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

constexpr int rename_attempts = 20;
constexpr long rename_wait_ns = 10'000'000;

struct Write_Job {
    App* app;
    std::string path, text, again;
    int64_t generation;
};

// Under the state-write lock: writes when newer; a failure goes to *error, or without it to
// the list the main thread reports (with `again`).
void write_locked(State_Writes& w, const std::string& path, const std::string& text,
                  int64_t generation, std::string* error, std::string_view again = {}) {
    std::lock_guard hold(w.lock);
    if (!write_newer(w, path, generation)) return;
    std::string why = write_file_whole(path, text);
    if (why.empty()) return;
    if (error) *error = why;
    else w.failures.emplace_back("could not save " + path + ": " + why, std::string(again));
}

} // namespace

Ini ini_map(std::string_view text) {
    Ini out;
    for (settings::Kept_Line& k : ini_read(text)) out[std::move(k.key)] = std::move(k.value);
    return out;
}

std::string session_path() {
    std::string dir = app_dir_parts(App_Dir_Kind::Data);
    return dir.empty() ? dir : dir + "/session.ini";
}

std::string alarm_clean(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        uint32_t c = d.cp;
        if (d.valid &&
            (c == '\t' || (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFF && c != 0xAD)))
            base::utf8_append(out, c);
        i += d.len;
    }
    return std::string(settings::trim_space(out));
}

std::string state_text(App& app) {
    Wins& ws = app.wins;
    std::string folder = ws.saved_folder;
    if (ws.focused) {
        if (Pane* p = ws.focused->focused)
            if (term::Session* s = p->session.load())
                if (int32_t pid = s->pid.load(); pid > 0)
                    if (std::string cwd = proc_cwd(pid); !cwd.empty()) folder = cwd;
    }
    std::vector<Window*> list;
    for (Window* w : ws.windows)
        if (!w->close_now) list.push_back(w);
    int64_t key = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == ws.focused) key = (int64_t)i;
    std::string out = base::str_printf("cwd=%s\nwindows=%zu\nwin.key=%lld\n",
                                       line_safe(folder).c_str(), list.size(), (long long)key);
    for (int k = 1; k < 5; ++k)
        if (ws.panels[k].valid)
            out += base::str_printf("panel.%s=%d,%d,%d,%d\n", panel_names[k], ws.panels[k].x,
                                    ws.panels[k].y, ws.panels[k].w, ws.panels[k].h);
    for (size_t i = 0; i < list.size(); ++i) {
        Window* w = list[i];
        std::string p = base::str_printf("win.%zu.", i);
        const char* P = p.c_str();
        win_geometry_note(app, *w);
        out += base::str_printf("%sx=%d\n%sy=%d\n%sw=%d\n%sh=%d\n%smaximized=%s\n", P, w->normal_x,
                                P, w->normal_y, P, w->normal_w, P, w->normal_h, P,
                                w->maximized ? "yes" : "no");
        if (!w->monitor_name.empty() && line_safe(w->monitor_name) == w->monitor_name)
            out += base::str_printf("%smonitor=%s\n%smx=%d\n%smy=%d\n", P, w->monitor_name.c_str(),
                                    P, w->work_x, P, w->work_y);
        int64_t active = std::max<int64_t>(tab_index(*w, w->current_tab), 0);
        out += base::str_printf("%stabs=%zu\n%stab.active=%lld\n", P, w->tabs.size(), P,
                                (long long)active);
        for (size_t j = 0; j < w->tabs.size(); ++j) {
            Tab* t = w->tabs[j];
            bool current = t == w->current_tab;
            arrange::Layout_Node* root = current ? w->root : t->root;
            Pane* focused = current ? w->focused : t->focused;
            Pane* zoomed = current ? w->zoomed : t->zoomed;
            if (!root) continue;
            std::string tp = p + base::str_printf("tab.%zu.", j);
            const char* T = tp.c_str();
            out += base::str_printf("%sname=%s\n%stag=%s\n", T, tabs_one_line(t->name).c_str(), T,
                                    tag_name(t->tag));
            if (t->pinned) out += base::str_printf("%spinned=yes\n", T);
            out += base::str_printf("%slayout=%s\n", T, arrange::layout_text(root).c_str());
            std::vector<arrange::Layout_Node*> leaves = arrange::leaves(root);
            for (size_t k = 0; k < leaves.size(); ++k) {
                auto* sp = static_cast<Pane*>(leaves[k]->pane);
                // The session host's number of the split's session: the next start attaches it.
                out += base::str_printf("%ssplit.%zu=%s|%lld\n", T, k,
                                        line_safe(pane_folder(app, sp)).c_str(),
                                        (long long)sp->host_number);
            }
            // Each split's number: the shells of the splits the session host keeps hold it
            // (KIVOTERM_SPLIT and their token), so the next start gives it back.
            for (size_t k = 0; k < leaves.size(); ++k)
                out += base::str_printf("%ssplit_id.%zu=%lld\n", T, k,
                                        (long long)static_cast<Pane*>(leaves[k]->pane)->id);
            for (size_t k = 0; k < leaves.size(); ++k) {
                auto* sp = static_cast<Pane*>(leaves[k]->pane);
                if (sp->alarm_kinds & 0x7F)
                    out += base::str_printf("%salarm.%zu=%d;%lld;%s\n", T, k,
                                            sp->alarm_kinds & 0x7F, (long long)sp->alarm_number,
                                            line_safe(sp->alarm_text).c_str());
            }
            for (size_t k = 0; k < leaves.size(); ++k) {
                auto* sp = static_cast<Pane*>(leaves[k]->pane);
                // A friend's terminal cannot be watched again from the file: a split opened
                // for media that finds none closes at the next start.
                if (app.hooks.split_watching && app.hooks.split_watching(app, *sp))
                    out += base::str_printf("%smedia.%zu=1|0.00|\n", T, k);
                else if (!sp->media_resume.empty() &&
                         line_safe(sp->media_resume) == sp->media_resume)
                    out += base::str_printf("%smedia.%zu=%s\n", T, k, sp->media_resume.c_str());
            }
            int64_t f = -1, z = -1;
            for (size_t k = 0; k < leaves.size(); ++k) {
                if (leaves[k]->pane == focused) f = (int64_t)k;
                if (leaves[k]->pane == zoomed) z = (int64_t)k;
            }
            out +=
                base::str_printf("%sfocus=%lld\n%szoom=%lld\n", T, (long long)f, T, (long long)z);
        }
    }
    return out;
}

Saved_Tab saved_tab_read(const Ini& m, std::string_view prefix) {
    std::string T(prefix);
    Saved_Tab t;
    // One plain line, whatever the file holds: the name reaches the strip and the title.
    t.name = tabs_one_line(text_of(m, T + "name"));
    std::string tag = text_of(m, T + "tag");
    for (int i = 0; i < tag_count; ++i)
        if (tag == tag_name((Tag)i)) t.tag = (uint8_t)i;
    t.pinned = text_of(m, T + "pinned") == "yes";
    t.layout = text_of(m, T + "layout");
    for (int64_t k = 0; k < saved_splits_max; ++k) {
        auto it = m.find(T + "split." + std::to_string(k));
        if (it == m.end()) break;
        t.splits.push_back(it->second);
    }
    for (size_t k = 0; k < t.splits.size(); ++k) {
        t.alarms.push_back(text_of(m, T + "alarm." + std::to_string(k)));
        t.media.push_back(text_of(m, T + "media." + std::to_string(k)));
        int64_t id = 0;
        if (!whole(m, T + "split_id." + std::to_string(k), &id) || id < 1 || id > split_id_max)
            id = 0;
        t.ids.push_back(id);
    }
    if (!whole(m, T + "focus", &t.focus)) t.focus = 0;
    if (!whole(m, T + "zoom", &t.zoom)) t.zoom = -1;
    return t;
}

Saved_Win saved_win_read(const Ini& m, std::string_view prefix) {
    std::string P(prefix);
    Saved_Win w;
    bool xr = whole(m, P + "x", &w.x), yr = whole(m, P + "y", &w.y);
    if (!xr) w.x = 0;
    if (!yr) w.y = 0;
    w.position_known = xr && yr;
    if (!whole(m, P + "w", &w.w)) w.w = 0;
    if (!whole(m, P + "h", &w.h)) w.h = 0;
    w.maximized = text_of(m, P + "maximized") == "yes";
    w.monitor = text_of(m, P + "monitor");
    bool mxr = whole(m, P + "mx", &w.mx), myr = whole(m, P + "my", &w.my);
    if (!mxr) w.mx = 0;
    if (!myr) w.my = 0;
    w.monitor_known = mxr && myr && !w.monitor.empty();
    int64_t n = 0;
    w.tabs_said = whole(m, P + "tabs", &n);
    if (!w.tabs_said) n = 0;
    if (n > 0) {
        for (int64_t j = 0; j < std::min(n, saved_tabs_max); ++j)
            w.tabs.push_back(saved_tab_read(m, P + "tab." + std::to_string(j) + "."));
        if (!whole(m, P + "tab.active", &w.tab_active)) w.tab_active = 0;
    } else if (!text_of(m, P + "layout").empty()) {
        w.tabs.push_back(saved_tab_read(m, P));
        w.tab_active = 0;
    }
    return w;
}

Saved_Rect rect_parse(std::string_view text) {
    Saved_Rect r;
    int64_t v[4];
    int n = 0;
    for (;;) {
        size_t comma = text.find(',');
        std::string_view part = settings::trim_space(text.substr(0, comma));
        if (n == 4 || !base::parse_int(part, &v[n]) || v[n] < -16777216 || v[n] > 16777216)
            return r;
        ++n;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (n != 4 || v[2] <= 0 || v[3] <= 0) return r;
    r = {(int32_t)v[0], (int32_t)v[1], (int32_t)v[2], (int32_t)v[3], true};
    return r;
}

void state_load(App& app) {
    Wins& ws = app.wins;
    std::string path = session_path();
    if (path.empty()) return;
    auto text = base::read_file(path, session_file_max);
    if (!text) {
        if (text.error().code == EFBIG)
            notice("the file is too large to be a session: a fresh one starts");
        return;
    }
    Ini m = ini_map(*text);
    ws.saved_folder = text_of(m, "cwd");
    int64_t v = 0;
    if (whole(m, "windows", &v)) {
        for (int64_t i = 0; i < std::min(std::max<int64_t>(v, 0), saved_windows_max); ++i)
            ws.saved.push_back(saved_win_read(m, "win." + std::to_string(i) + "."));
        if (!whole(m, "win.key", &ws.front)) ws.front = 0;
    } else {
        ws.saved.push_back(saved_win_read(m, ""));
    }
    saved_cap(ws.saved);
    ws.front =
        ws.saved.empty() ? 0 : std::clamp<int64_t>(ws.front, 0, (int64_t)ws.saved.size() - 1);
    for (int k = 1; k < 5; ++k) {
        std::string key = std::string("panel.") + panel_names[k];
        if (has(m, key)) ws.panels[k] = rect_parse(text_of(m, key));
    }
    // A session that ended with its last tab closed says so ("tabs=0"): nothing to restore,
    // and nothing wrong with the file.
    bool any_tab = false;
    for (const Saved_Win& w : ws.saved) any_tab = any_tab || !w.tabs.empty() || w.tabs_said;
    if (!any_tab && !settings::trim_space(*text).empty())
        notice("no window could be read from it: a fresh layout starts");
}

void saved_cap(std::vector<Saved_Win>& saved) {
    int64_t tabs = 0, splits = 0;
    bool full = false;
    for (Saved_Win& w : saved) {
        size_t kept = 0;
        for (const Saved_Tab& t : w.tabs) {
            int64_t n = std::max<int64_t>((int64_t)t.splits.size(), 1);
            full = full || tabs == saved_tabs_max || splits + n > saved_splits_max;
            if (full) break;
            ++tabs, splits += n;
            ++kept;
        }
        w.tabs.resize(kept);
    }
}

namespace {

// The splits just made for a tab take back their saved numbers: a number no split made before
// has and no earlier split of the tab takes. A split without one keeps the number it was given
// unless a saved number took it, and then gets a new one; later splits count on from the
// highest.
void splits_renumber(Wins& ws, const std::vector<Pane*>& fresh, const std::vector<int64_t>& ids) {
    auto older = [&](int64_t id) {
        return std::any_of(ws.panes.begin(), ws.panes.end(), [&](const Pane* o) {
            return o->id == id && std::find(fresh.begin(), fresh.end(), o) == fresh.end();
        });
    };
    std::vector<int64_t> want(fresh.size(), 0);
    for (size_t i = 0; i < fresh.size() && i < ids.size(); ++i)
        if (ids[i] != 0 && !older(ids[i]) &&
            std::find(want.begin(), want.begin() + (ptrdiff_t)i, ids[i]) ==
                want.begin() + (ptrdiff_t)i)
            want[i] = ids[i];
    for (size_t i = 0; i < fresh.size(); ++i)
        if (want[i]) ws.split_counter = std::max(ws.split_counter, fresh[i]->id = want[i]);
    for (size_t i = 0; i < fresh.size(); ++i)
        if (!want[i] && std::find(want.begin(), want.end(), fresh[i]->id) != want.end())
            fresh[i]->id = ++ws.split_counter;
}

} // namespace

bool tab_restore(App& app, Window& w, const Saved_Tab& s) {
    Wins& ws = app.wins;
    auto* t = new Tab;
    t->id = ++ws.tab_counter;
    t->window = &w;
    t->created_at = monotonic_ns();
    t->name = s.name;
    t->tag = (Tag)std::min<uint8_t>(s.tag, tag_count - 1);
    t->pinned = s.pinned;
    w.tabs.push_back(t);
    size_t n0 = ws.panes.size();
    arrange::Layout_Node* root = nullptr;
    if (!s.layout.empty()) {
        size_t pos = 0;
        root = layout_parse_splits(app, t, s.layout, &pos);
    }
    size_t made = ws.panes.size() - n0;
    bool restored = root && made == std::max<size_t>(s.splits.size(), 1);
    std::vector<Pane*> fresh(ws.panes.begin() + (ptrdiff_t)n0, ws.panes.end());
    if (restored) {
        for (size_t i = 0; i < fresh.size() && i < s.splits.size(); ++i) {
            const std::string& value = s.splits[i];
            size_t bar = value.rfind('|');
            if (bar == std::string::npos) {
                fresh[i]->folder = value;
                continue;
            }
            fresh[i]->folder = value.substr(0, bar);
            std::string number = value.substr(bar + 1);
            int64_t host = 0;
            if (!number.starts_with('-') && base::parse_int(number, &host))
                fresh[i]->host_number = host;
        }
        for (size_t i = 0; i < fresh.size() && i < s.alarms.size(); ++i) {
            std::string_view e = s.alarms[i];
            if (e.empty()) continue;
            size_t a = e.find(';');
            size_t b = a == std::string_view::npos ? a : e.find(';', a + 1);
            int64_t kinds = 0, number = 0;
            if (!base::parse_int(e.substr(0, a), &kinds)) continue;
            if (a != std::string_view::npos &&
                !base::parse_int(e.substr(a + 1, b == std::string_view::npos ? b : b - a - 1),
                                 &number))
                number = 0;
            Pane* p = fresh[i];
            p->alarm_kinds |= (uint8_t)(kinds & 0x7F);
            p->alarm_number = number;
            p->alarm_text =
                b == std::string_view::npos ? std::string() : alarm_clean(e.substr(b + 1));
            constexpr uint8_t quiet = 1 << 2;
            if ((p->alarm_kinds & quiet) && p->alarm_number <= 0) p->alarm_kinds &= (uint8_t)~quiet;
        }
        for (size_t i = 0; i < fresh.size() && i < s.media.size(); ++i)
            fresh[i]->media_resume = s.media[i];
        splits_renumber(ws, fresh, s.ids);
    } else {
        if (!s.layout.empty()) notice("a tab's layout could not be read: it starts as one split");
        arrange::tree_free(root);
        while (ws.panes.size() > n0) pane_free(app, ws.panes.back());
        Pane* p = pane_new(app, t);
        p->folder = ws.saved_folder;
        root = arrange::leaf_new(p);
        fresh = {p};
    }
    t->root = root;
    int64_t n = (int64_t)fresh.size();
    t->focused = fresh[(size_t)std::clamp<int64_t>(s.focus, 0, n - 1)];
    if (n >= 2 && s.zoom >= 0 && s.zoom < n) t->zoomed = fresh[(size_t)s.zoom];
    return restored;
}

void layout_restore(App& app, Window& w, int64_t tab_active) {
    Wins& ws = app.wins;
    if (!w.tabs.empty()) {
        Tab* t = w.tabs[(size_t)std::clamp<int64_t>(tab_active, 0, (int64_t)w.tabs.size() - 1)];
        w.current_tab = t;
        w.root = t->root;
        w.focused = t->focused;
        w.zoomed = t->zoomed;
        return;
    }
    auto* t = new Tab;
    t->id = ++ws.tab_counter;
    t->window = &w;
    t->created_at = monotonic_ns();
    w.tabs.push_back(t);
    w.current_tab = t;
    Pane* p = pane_new(app, t);
    p->folder = ws.saved_folder;
    w.root = arrange::leaf_new(p);
    w.focused = p;
    w.zoomed = nullptr;
}

void win_place(App& app, void* handle, const Saved_Win& s) {
    Wins& ws = app.wins;
    if (app.st.fresh_start || !s.position_known || !handle || !ws.sys.monitors) return;
    std::vector<Monitor> mons = ws.sys.monitors();
    auto nearest = [&](int64_t x, int64_t y, const std::string* name) -> const Monitor* {
        const Monitor* best = nullptr;
        int64_t best_d = 0;
        for (const Monitor& m : mons) {
            if (name && m.name != *name) continue;
            int64_t dx = x < m.x ? m.x - x : x > m.x + m.w ? x - (m.x + m.w) : 0;
            int64_t dy = y < m.y ? m.y - y : y > m.y + m.h ? y - (m.y + m.h) : 0;
            int64_t d = dx * dx + dy * dy;
            if (!best || d < best_d) best = &m, best_d = d;
        }
        return best;
    };
    int64_t x = s.x, y = s.y;
    if (s.monitor_known && !mons.empty())
        if (const Monitor* m = nearest(s.x, s.y, &s.monitor)) x = m->x + s.mx, y = m->y + s.my;
    for (const Monitor& m : mons) {
        if (m.x < x + 64 && x < m.x + m.w - 64 && m.y - 8 <= y && y < m.y + m.h - 64) {
            if (ws.sys.set_pos) ws.sys.set_pos(handle, (int)x, (int)y);
            placement_note(app, handle, (int)x, (int)y);
            return;
        }
    }
    const Monitor* m = nearest(x, y, nullptr);
    if (!m) return;
    int l = 0, t = 0, r = 0, b = 0, w = 0, h = 0;
    if (ws.sys.frame_extents) ws.sys.frame_extents(handle, &l, &t, &r, &b);
    if (ws.sys.size) ws.sys.size(handle, &w, &h);
    w = std::min(w, m->w - l - r);
    h = std::min(h, m->h - t - b);
    if (ws.sys.set_size) ws.sys.set_size(handle, w, h);
    int64_t nx = std::min<int64_t>(std::max<int64_t>(x, m->x + l),
                                   std::max<int64_t>(m->x + m->w - w - r, m->x + l));
    int64_t ny = std::min<int64_t>(std::max<int64_t>(y, m->y + t),
                                   std::max<int64_t>(m->y + m->h - h - b, m->y + t));
    if (ws.sys.set_pos) ws.sys.set_pos(handle, (int)nx, (int)ny);
    placement_note(app, handle, (int)nx, (int)ny);
}

std::string write_file_whole(const std::string& path, std::string_view text) {
    // Readers see the old file or the new one. The writers of one file take turns (the
    // state-write lock), so they share one temporary name.
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::strerror(errno);
    auto written = base::write_all(fd, text);
    // Synced before the rename: a crash never leaves the file cut short.
    int e = !written ? written.error().code : ::fsync(fd) != 0 ? errno : 0;
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e != 0) return std::strerror(e);
    // A failed rename is tried again, 10 ms apart; one that never works leaves the new text
    // beside the file.
    for (int attempt = 1;; ++attempt) {
        if (::rename(tmp.c_str(), path.c_str()) == 0) return {};
        e = errno;
        if (attempt == rename_attempts) return std::strerror(e);
        timespec wait{0, rename_wait_ns};
        while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {}
    }
}

bool write_newer(State_Writes& w, const std::string& path, int64_t generation) {
    for (auto& [p, g] : w.written) {
        if (p != path) continue;
        if (g >= generation) return false;
        g = generation;
        return true;
    }
    w.written.emplace_back(path, generation);
    return true;
}

void write_later(App& app, const std::string& path, const std::string& text,
                 std::string_view again) {
    if (path.empty()) return;
    State_Writes& w = app.wins.writes;
    auto* job = new Write_Job{&app, path, text, std::string(again), w.generation.fetch_add(1) + 1};
    w.pending.fetch_add(1);
    try {
        std::thread([job] {
            Thread_Start started("state-write");
            State_Writes& sw = job->app->wins.writes;
            write_locked(sw, job->path, job->text, job->generation, nullptr, job->again);
            delete job;
            sw.pending.fetch_sub(1);
        }).detach();
    } catch (...) {
        // No thread to be had: the text is written here rather than dropped.
        write_locked(w, job->path, job->text, job->generation, nullptr, job->again);
        delete job;
        w.pending.fetch_sub(1);
    }
}

std::string state_save_now(App& app) {
    Wins& ws = app.wins;
    // The job cards first: the wait below puts them on disk too before a restart or the end.
    if (app.hooks.jobs_save) app.hooks.jobs_save(app);
    std::string path = session_path();
    if (path.empty()) return {};
    while (ws.writes.pending.load() > 0) sched_yield();
    bool hold = ws.held && monotonic_ns() < ws.hold_deadline;
    std::string text = hold ? ws.held_text : state_text(app);
    std::string error;
    write_locked(ws.writes, path, text, ws.writes.generation.fetch_add(1) + 1, &error);
    return error;
}

void session_start_fresh(App& app, Window& w) {
    Wins& ws = app.wins;
    app.st.start_folder.clear();
    ws.saved.clear();
    if (w.handle && ws.sys.restore) ws.sys.restore(w.handle);
    if (w.handle && ws.sys.set_size) ws.sys.set_size(w.handle, 960, 600);
    write_later(app, session_path(), "",
                "Your saved windows and tabs open again at the next start.");
    text_size_set(app, 16);
    // Nothing saved later in this run writes the session back over the empty file.
    app.st.fresh_start = true;
}

void session_hold(App& app, Window& w, bool force) {
    Wins& ws = app.wins;
    if (w.close_now) return;
    if (ws.windows.size() < 2) {
        app.st.quit_requested = true;
        main_wake();
        return;
    }
    if (!force) {
        bool busy = false;
        for (Tab* t : w.tabs) busy = busy || tab_busy(app, t);
        if (busy) {
            w.ui.confirm_open = true;
            w.ui.confirm_window = true;
            w.ui.confirm_yes_focused = true;
            w.dirty = true;
            return;
        }
    }
    if (!ws.held) {
        ws.held_text = state_text(app);
        ws.held = true;
    }
    ws.hold_deadline = monotonic_ns() + hold_ns;
    w.close_now = true;
    main_wake();
}

bool session_save_tick(App& app) {
    Wins& ws = app.wins;
    if (app.st.fresh_start || app.cl.bench.kind != Bench_Kind::None) return false;
    for (Window* w : ws.windows) {
        if (!w->state_dirty) continue;
        if (ws.held) {
            if (monotonic_ns() < ws.hold_deadline) return false;
            ws.held = false;
            ws.held_text.clear();
            ws.hold_deadline = 0;
        }
        for (Window* o : ws.windows) o->state_dirty = false;
        write_later(app, session_path(), state_text(app),
                    "Your windows and splits are saved again at their next change.");
        return true;
    }
    return false;
}

void writes_report(App& app) {
    std::vector<std::pair<std::string, std::string>> failures;
    {
        std::lock_guard hold(app.wins.writes.lock);
        failures.swap(app.wins.writes.failures);
    }
    for (const auto& f : failures) std::fprintf(stderr, "kivoterm: %s\n", f.first.c_str());
    if (!failures.empty() && !std::exchange(app.wins.writes.shown, true))
        arrange_note_show(
            app, "KivoTerm " + failures.front().first + ". " + failures.front().second, {});
}

} // namespace app
