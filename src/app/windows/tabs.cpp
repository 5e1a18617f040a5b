// The tabs of a window: making, showing, closing (asking first when a program is
// busy), stepping, reordering with pinned tabs kept first, pinning, renaming, duplicating with
// the whole layout, moving a split into a tab of its own and finding a tab by a reference.
// Covered by src/app/windows/test/windows_test.cpp.
#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/number.h"
#include "base/text.h"
#include "base/utf8.h"
#include "reducemotion/reducemotion.h"
#include "settings/numbers.h"
#include "settings/settings.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/port/split_state.h"
#include "src/app/windows/manage.h"
#include "term/session/session.h"

namespace app {

namespace {

// The strip slides in or out at this rate (per second, of what is left) and arrives once this
// close.
constexpr double strip_rate = 22;
// The easing in strip_step covers only a share of the distance left on each pass, so it would
// creep towards the target. This snap makes the two exactly equal, which the test for an arrived
// strip relies on.
constexpr float strip_snap = 0.01f;

// Indexed by the numeric value of a Tag in tag_name, so the order here has to follow that type.
constexpr const char* tag_names[tag_count] = {"none", "red",  "orange", "yellow", "green",
                                              "teal", "blue", "purple", "pink"};

// Writes the window's working copies back into its current tab.
void working_to_tab(Window& w) {
    // While a tab is current, the window's root, focused and zoomed are the live values and the
    // tab's own may be stale. Call this before reading them from the tab or changing current_tab.
    if (!w.current_tab) return;
    w.current_tab->root = w.root;
    w.current_tab->focused = w.focused;
    w.current_tab->zoomed = w.zoomed;
}

// Also the length of the pinned group, since pinned tabs lead. With every tab pinned, or none at
// all, it is the tab count, which is still a valid place to insert.
int64_t first_unpinned(const Window& w) {
    for (size_t i = 0; i < w.tabs.size(); ++i)
        if (!w.tabs[i]->pinned) return (int64_t)i;
    return (int64_t)w.tabs.size();
}

void focus_report(Pane* p, bool focused) {
    if (!p) return;
    if (term::Session* s = p->session.load()) term::session_focus(*s, focused);
}

} // namespace

// With folder "src", program "vim" gives "vim · src", an empty program gives "shell · src", and an
// agent gives just "src". Without a folder the program stands alone, agent or not.
std::string tab_title_of(std::string_view folder, std::string_view program, bool agent) {
    const std::string shown = program.empty() ? std::string("shell") : std::string(program);
    if (agent && !folder.empty()) return std::string(folder);
    if (folder.empty()) return shown;
    return shown + " \xC2\xB7 " + std::string(folder);
}

Pane* tab_pane(App& app, const Window& w, const Tab* t) {
    // The current tab's focus is read from the window, because the tab's own copy is only brought
    // up to date when working_to_tab runs.
    if (Pane* p = t == w.current_tab ? w.focused : t->focused) return p;
    std::vector<Pane*> panes = panes_of(app, t);
    return panes.empty() ? nullptr : panes.front();
}

std::string tab_title(App& app, const Window& w, const Tab* t) {
    if (!t->name.empty()) return t->name;
    Pane* rep = tab_pane(app, w, t);
    if (!rep) return "tab";
    const Split_Ctl* sc = split_ctl_find(app.ctl.splits, rep->id);
    // While the split is still starting its program name is not read; the empty name passed
    // instead shows as "shell".
    return tab_title_of(path_last_part(pane_folder(app, rep)),
                        rep->starting.load() ? std::string_view() : rep->program_name,
                        sc && sc->agent != termagent::Agent::None);
}

// A value outside the table reads as "none" rather than indexing past its end.
const char* tag_name(Tag t) { return tag_names[(size_t)t < tag_count ? (size_t)t : 0]; }

int64_t tab_index(const Window& w, const Tab* tab) {
    for (size_t i = 0; i < w.tabs.size(); ++i)
        if (w.tabs[i] == tab) return (int64_t)i;
    return -1;
}

int64_t tab_insert_place(const Window& w, const Tab* reference) {
    // Right after the reference, but never inside the pinned group: with 2 pinned tabs, a
    // reference at 0 gives place 2 and one at 3 gives 4. A reference not in the window counts as
    // -1, so the result is the first place after the pinned tabs.
    int64_t place = std::max(tab_index(w, reference) + 1, first_unpinned(w));
    return std::clamp<int64_t>(place, 0, (int64_t)w.tabs.size());
}

float strip_wanted(App& app, const Window& w) {
    switch (app.settings.vars.tab_strip) {
    case 1: return 1.0f; // always
    case 2: return 0.0f; // never
    default:             // automatic: once there is more than one tab or more than one window
        return app.wins.windows.size() > 1 || w.tabs.size() > 1 ? 1.0f : 0.0f;
    }
}

float strip_visibility(App& app, const Window& w) {
    const float wanted = strip_wanted(app, w);
    // The share of the strip that layout makes room for, as opposed to strip_fraction, which
    // follows the moving strip. Taking the larger value reserves room at once for a strip coming
    // in and keeps it for one still going out.
    return w.ui.strip_stepped_ns ? std::max(w.ui.strip_laid, wanted) : wanted;
}

float strip_fraction(App& app, const Window& w) {
    return w.ui.strip_stepped_ns ? w.ui.strip_shown : strip_wanted(app, w);
}

void strip_step(App& app, Window& w, int64_t now) {
    if (w.panel != Panel_Kind::None) return;
    Ui_Block& u = w.ui;
    const float target = strip_wanted(app, w);
    // Zero means never stepped: the first step takes the wanted state at once, without a slide.
    // Storing at least 1 keeps a clock value of 0 from looking like that mark.
    if (u.strip_stepped_ns == 0) {
        u.strip_stepped_ns = std::max<int64_t>(now, 1);
        u.strip_shown = u.strip_laid = target;
        layout_refresh(app, w);
        return;
    }
    // Capped at 0.1 s so that a long gap between frames does not finish the slide in one jump: at
    // the cap a step covers 1 - exp(-2.2), about 89% of what is left. A clock running backwards
    // counts as no time.
    const double dt = std::clamp((double)(now - u.strip_stepped_ns) / 1e9, 0.0, 0.1);
    u.strip_stepped_ns = std::max<int64_t>(now, 1);
    // A strip coming in has its room from the start: a new tab's split starts at the size it
    // keeps, rather than being resized under its first prompt when the strip arrives.
    if (target > u.strip_laid) {
        u.strip_laid = target;
        layout_refresh(app, w);
    }
    if (u.strip_shown != target) {
        if (reducemotion::platform_reduced()) u.strip_shown = target;
        else u.strip_shown += (target - u.strip_shown) * (float)(1 - std::exp(-strip_rate * dt));
        if (std::fabs(target - u.strip_shown) < strip_snap) u.strip_shown = target;
        w.dirty = true;
    }
    // Once a strip going out arrives the splits take the room it leaves.
    if (u.strip_shown == target && u.strip_laid != target) {
        u.strip_laid = target;
        layout_refresh(app, w);
        w.dirty = true;
    }
}

bool tab_busy(App& app, const Tab* tab) {
    for (Pane* p : panes_of(app, tab))
        if (split_busy(app, *p)) return true;
    return false;
}

Tab* tab_make(App& app, Window& w, const std::string& folder_in, const std::string& title,
              const std::string& command, bool show) {
    std::string folder = folder_in;
    // Without a folder given, the new tab opens in that of the split focused now, so this has to
    // be read before tab_select changes the focus.
    if (folder.empty() && w.focused) folder = pane_folder(app, w.focused);
    auto* t = new Tab;
    t->id = ++app.wins.tab_counter;
    t->window = &w;
    t->created_at = monotonic_ns();
    w.tabs.insert(w.tabs.begin() + tab_insert_place(w, w.current_tab), t);
    Pane* p = pane_new(app, t);
    p->folder = folder;
    t->root = arrange::leaf_new(p);
    t->focused = p;
    if (!title.empty()) t->name = tabs_one_line(title);
    if (!command.empty()) p->command = command;
    // Sent after the root and focus are set, because the "opened" event carries the id of the
    // focused split.
    tab_event(app, w, *t, "opened");
    if (show) tab_select(app, t);
    else layout_refresh(app, w);
    pane_start(app, p, folder, 0);
    w.dirty = w.state_dirty = true;
    return t;
}

void tab_select(App& app, Tab* tab) {
    if (!tab || !tab->window || tab == tab->window->current_tab) return;
    Window& w = *tab->window;
    focus_report(w.focused, false);
    // Must come before current_tab changes, or the old tab's layout would be written into the new
    // one.
    working_to_tab(w);
    w.current_tab = tab;
    w.root = tab->root;
    w.focused = tab->focused;
    w.zoomed = tab->zoomed;
    tab->mark = Tab_Mark::None;
    focus_report(w.focused, w.has_focus);
    w.blink_start = monotonic_ns();
    layout_refresh(app, w);
    splits_start_shown(app, w);
    w.tab_switched_at = monotonic_ns();
    title_update(app, w);
    w.dirty = w.state_dirty = true;
    tab_event(app, w, *tab, "shown");
}

void tab_close(App& app, Tab* tab, bool force) {
    if (!tab || !tab->window || tab_index(*tab->window, tab) < 0) return;
    Window& w = *tab->window;
    if (!force && tab_busy(app, tab)) {
        w.ui.confirm_open = true;
        w.ui.confirm_window = false;
        // The question keeps ids, not pointers. A confirm_split of 0 means the whole tab is asked
        // about; split_close_asked puts the split's id there.
        w.ui.confirm_tab = tab->id;
        w.ui.confirm_split = 0;
        w.ui.confirm_yes_focused = true; // the keys act on "Close" first
        w.dirty = true;
        return;
    }
    tab_close_now(app, tab);
}

// True only when the split was closed at once. False means either that there was nothing to close
// or that the question is now open.
bool split_close_asked(App& app, Pane* p, bool force) {
    if (!p || !p->tab || !p->tab->window) return false;
    if (force || !split_busy(app, *p)) {
        split_close(app, p);
        return true;
    }
    Window& w = *p->tab->window;
    w.ui.confirm_open = true;
    w.ui.confirm_window = false;
    w.ui.confirm_tab = p->tab->id;
    w.ui.confirm_split = p->id;
    w.ui.confirm_yes_focused = true;
    w.dirty = true;
    return false;
}

void tab_close_now(App& app, Tab* tab) {
    Window* w = tab->window;
    if (!w || tab_index(*w, tab) < 0) return;
    // The flag keeps "closed" from being told twice for one tab if closing is entered again.
    if (!tab->closed_told) {
        tab_event(app, *w, *tab, "closed");
        tab->closed_told = true;
    }
    // Each close takes one split away; the last one takes the tab with it.
    for (;;) {
        std::vector<Pane*> left = panes_of(app, tab);
        // The list of splits is read afresh on each pass since split_close changes it. The tab is
        // looked up by comparing pointers, without reading through it, as the last close may have
        // taken it away.
        if (left.empty() || tab_index(*w, tab) < 0) break;
        split_close(app, left.front());
    }
}

void tab_close_others(App& app, Tab* keep) {
    if (!keep || !keep->window) return;
    Window& w = *keep->window;
    // Collected first, because closing changes w.tabs and would upset a loop over it. Each is
    // looked up again before its turn. Busy tabs are closed without asking.
    std::vector<Tab*> close;
    for (Tab* t : w.tabs)
        if (t != keep && !t->pinned) close.push_back(t);
    for (Tab* t : close)
        if (tab_index(w, t) >= 0) tab_close_now(app, t);
}

void tab_close_right(App& app, Tab* tab) {
    if (!tab || !tab->window) return;
    Window& w = *tab->window;
    int64_t at = tab_index(w, tab);
    if (at < 0) return;
    std::vector<Tab*> close;
    for (size_t i = (size_t)at + 1; i < w.tabs.size(); ++i)
        if (!w.tabs[i]->pinned) close.push_back(w.tabs[i]);
    for (Tab* t : close)
        if (tab_index(w, t) >= 0) tab_close_now(app, t);
}

void tab_index_step(App& app, Window& w, int step) {
    int64_t n = (int64_t)w.tabs.size();
    if (n < 2) return;
    int64_t i = tab_index(w, w.current_tab);
    // The remainder of a negative number is negative in C++, hence the added n: with 4 tabs, a
    // step of -1 from 0 gives -1, then 3, the last tab.
    tab_select(app, w.tabs[(size_t)((((step + i) % n) + n) % n)]);
}

void tab_go(App& app, Window& w, int64_t index) {
    int64_t n = (int64_t)w.tabs.size();
    if (n == 0) return;
    if (index < 0) index = n - 1;
    tab_select(app, w.tabs[(size_t)std::clamp<int64_t>(index, 0, n - 1)]);
}

void tab_reorder(App&, Window& w, int64_t from, int64_t to) {
    int64_t n = (int64_t)w.tabs.size();
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    Tab* t = w.tabs[(size_t)from];
    w.tabs.erase(w.tabs.begin() + from);
    // The place counts with the tab already taken out: moving A from 0 to 2 in A B C D gives B C A
    // D. Pinned groups are not checked here; tab_move_to limits the place first.
    w.tabs.insert(w.tabs.begin() + to, t);
    w.dirty = w.state_dirty = true;
}

void tab_move_to(App& app, Tab* tab, int64_t place) {
    if (!tab || !tab->window) return;
    Window& w = *tab->window;
    int64_t p = tab_index(w, tab);
    if (p < 0) return;
    int64_t u = first_unpinned(w), n = (int64_t)w.tabs.size();
    // Each tab stays in its own group. With 5 tabs, 2 of them pinned, a pinned tab sent to 4 lands
    // at 1 and an unpinned one sent to 0 lands at 2.
    int64_t target = tab->pinned ? std::clamp<int64_t>(place, 0, std::max<int64_t>(u - 1, 0))
                                 : std::clamp<int64_t>(place, u, n - 1);
    tab_reorder(app, w, p, target);
}

void tab_set_pinned(App&, Tab* tab, bool pinned) {
    if (!tab || !tab->window) return;
    Window& w = *tab->window;
    int64_t at = tab_index(w, tab);
    if (at < 0 || tab->pinned == pinned) return;
    // Taken out before the place is worked out, so one place serves both ways: a newly pinned tab
    // ends the pinned group and a newly unpinned one leads the rest. Unpinning A in A B C, with A
    // and B pinned, gives B A C.
    w.tabs.erase(w.tabs.begin() + at);
    tab->pinned = pinned;
    w.tabs.insert(w.tabs.begin() + first_unpinned(w), tab);
    w.dirty = w.state_dirty = true;
}

void tab_set_name(App& app, Tab* tab, std::string_view text) {
    if (!tab || !tab->window) return;
    Window& w = *tab->window;
    tab->name = tabs_one_line(text);
    if (tab == w.current_tab) title_update(app, w);
    w.dirty = w.state_dirty = true;
    tab_event(app, w, *tab, "renamed");
}

Tab* tab_duplicate(App& app, Tab* tab) {
    if (!tab || !tab->window || tab_index(*tab->window, tab) < 0) return nullptr;
    Window& w = *tab->window;
    // If the tab copied is the current one, its own root may be stale until this is done.
    working_to_tab(w);
    std::string layout = arrange::layout_text(tab->root);
    std::vector<std::string> folders;
    for (arrange::Layout_Node* leaf : arrange::leaves(tab->root))
        folders.push_back(pane_folder(app, static_cast<Pane*>(leaf->pane)));
    auto* t = new Tab;
    t->id = ++app.wins.tab_counter;
    t->window = &w;
    t->created_at = monotonic_ns();
    t->tag = tab->tag;
    t->name = tab->name;
    w.tabs.insert(w.tabs.begin() + tab_insert_place(w, tab), t);
    size_t pos = 0;
    t->root = layout_parse_splits(app, t, layout, &pos);
    std::vector<Pane*> made = panes_of(app, t);
    if (!t->root) {
        // Only memory running out fails a text the layout itself wrote: one split instead.
        for (Pane* p : made) pane_free(app, p);
        made = {pane_new(app, t)};
        t->root = arrange::leaf_new(made[0]);
    }
    // Folders are paired with the new splits by position, so panes_of has to list them in the
    // order of the leaves. The double bound covers the fallback, where one split takes the first
    // folder.
    for (size_t k = 0; k < made.size() && k < folders.size(); ++k) made[k]->folder = folders[k];
    t->focused = made.empty() ? nullptr : made[0];
    tab_select(app, t);
    for (Pane* p : made) pane_start(app, p, p->folder, 0);
    w.state_dirty = true;
    return t;
}

void tab_split_to_new(App& app, Window& w) {
    Pane* p = w.focused;
    // A tab's only split stays put, since moving it would leave an empty tab behind.
    if (!p || panes_of(app, w.current_tab).size() < 2) return;
    pane_unlink(app, w, p);
    auto* t = new Tab;
    t->id = ++app.wins.tab_counter;
    t->window = &w;
    t->created_at = monotonic_ns();
    w.tabs.insert(w.tabs.begin() + tab_insert_place(w, w.current_tab), t);
    t->root = arrange::leaf_new(p);
    p->tab = t;
    t->focused = p;
    std::vector<Pane*> left = panes_of(app, w.current_tab);
    // Set before tab_select, which writes the window's focus back into the old tab; otherwise that
    // tab would keep pointing at the split that has left it.
    w.focused = left.empty() ? nullptr : left.back();
    tab_select(app, t);
    w.state_dirty = true;
}

Tab* tab_by_ref(App& app, Window& w, std::string_view ref) {
    if (ref.empty()) return w.current_tab;
    int64_t n = 0;
    // Tried in order: id, place counted from 1, given name, shown title. What fails one falls
    // through to the next, so "7" in a window of 3 tabs can still find a tab named "7". Among
    // equal names the first in the strip wins.
    if (ref.size() > 1 && ref[0] == 't' && base::parse_int(ref.substr(1), &n)) {
        for (Tab* t : w.tabs)
            if (t->id == n) return t;
    }
    if (base::parse_int(ref, &n) && n >= 1 && n <= (int64_t)w.tabs.size())
        return w.tabs[(size_t)n - 1];
    for (Tab* t : w.tabs)
        if (t->name == ref) return t;
    for (Tab* t : w.tabs)
        if (tab_title(app, w, t) == ref) return t;
    return nullptr;
}

std::string path_last_part(std::string_view path) {
    if (path.empty()) return {};
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    size_t at = path.find_last_of("/\\");
    // A trailing separator has been dropped by now, so "/home/src/" gives "src". A lone "/" is
    // kept whole, as cutting after it would leave nothing.
    if (at == std::string_view::npos || path.size() == 1) return std::string(path);
    return std::string(path.substr(at + 1));
}

void tab_event(App& app, const Window&, const Tab& t, std::string_view state) {
    ctl::Event_Hub& hub = app.ctl.hub;
    // Leaves before any text is built when nobody listens.
    if (!ctl::events_listened(hub)) return;
    // The name as the person gave it: a tab without one says "", not what its strip shows.
    std::string extra = "\"tab\":\"" + tab_word(&t) + "\",\"state\":\"" + std::string(state) +
                        "\",\"title\":" + base::json_quote(t.name);
    if (state == "opened" && t.focused)
        extra += base::str_printf(",\"first_split\":%lld", (long long)t.focused->id);
    ctl::event(hub, ctl::Event_Kind::Tab, 0, extra);
}

// The form tab_by_ref reads back: id 12 gives "t12".
std::string tab_word(const Tab* t) { return base::str_printf("t%lld", (long long)t->id); }

} // namespace app
