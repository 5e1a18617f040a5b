// Tabs carried between windows (into another window or a new one of their own) and a window's
// tabs arranged as the splits of one tab, with the undo that puts them back.
// Entry points: tab_move_window, tab_to_new_window, arrange_tabs_as_splits, arrange_tabs_undo.
// Covered by src/app/windows/test/windows_test.cpp.
#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

int64_t pinned_count(const Window& w) {
    int64_t n = 0;
    while (n < (int64_t)w.tabs.size() && w.tabs[(size_t)n]->pinned) ++n;
    return n;
}

// The window's working copies written back into its current tab.
void working_to_tab(Window& w) {
    if (!w.current_tab) return;
    w.current_tab->root = w.root;
    w.current_tab->focused = w.focused;
    w.current_tab->zoomed = w.zoomed;
}

// The items side by side (or one above the other), each with an equal share; the joints made
// are noted.
arrange::Layout_Node* chain(std::span<arrange::Layout_Node* const> items, arrange::Split kind,
                            std::vector<arrange::Layout_Node*>& joints) {
    if (items.size() == 1) return items[0];
    auto* j = new arrange::Layout_Node;
    joints.push_back(j);
    j->kind = kind;
    j->ratio = 1.0f / (float)items.size();
    j->first = items[0];
    j->second = chain(items.subspan(1), kind, joints);
    j->first->parent = j->second->parent = j;
    return j;
}

void inner_nodes(arrange::Layout_Node* n, std::unordered_set<const arrange::Layout_Node*>& out) {
    if (!n || n->kind == arrange::Split::None) return;
    out.insert(n);
    inner_nodes(n->first, out);
    inner_nodes(n->second, out);
}

Pane* pane_in(arrange::Layout_Node* root, Pane* wanted) {
    std::vector<arrange::Layout_Node*> list = arrange::leaves(root);
    for (arrange::Layout_Node* l : list)
        if (l->pane == wanted) return wanted;
    return list.empty() ? nullptr : static_cast<Pane*>(list.front()->pane);
}

} // namespace

bool tab_move_window(App& app, Tab* tab, Window& target, int64_t place) {
    if (!tab || !tab->window || tab->window == &target) return false;
    Window& from = *tab->window;
    int64_t at = tab_index(from, tab);
    if (at < 0) return false;
    working_to_tab(from);
    if (from.current_tab == tab) {
        if (from.tabs.size() > 1) {
            size_t next = (size_t)at + 1 < from.tabs.size() ? (size_t)at + 1 : (size_t)at - 1;
            tab_select(app, from.tabs[next]);
        } else {
            from.current_tab = nullptr;
            from.root = nullptr;
            from.focused = from.zoomed = nullptr;
        }
    }
    from.tabs.erase(from.tabs.begin() + tab_index(from, tab));
    from.ui.list.open = from.ui.strip_focus = false;
    from.ui.strip_cursor = from.ui.rename_index = -1;
    // Pinned tabs stay the leading group there too.
    int64_t pinned = pinned_count(target), n = (int64_t)target.tabs.size();
    if (place < 0) place = tab_index(target, target.current_tab) + 1;
    place =
        tab->pinned ? std::clamp<int64_t>(place, 0, pinned) : std::clamp<int64_t>(place, pinned, n);
    target.tabs.insert(target.tabs.begin() + place, tab);
    tab->window = &target;
    tab_select(app, tab);
    if (from.tabs.empty()) {
        // A benchmark keeps its windows for the frames it measures.
        if (app.cl.bench.kind == Bench_Kind::None) {
            from.close_now = true;
            main_wake();
        }
    } else {
        layout_refresh(app, from);
    }
    from.state_dirty = target.state_dirty = true;
    windows_and_panels_dirty(app);
    return true;
}

std::string tab_to_new_window(App& app, Tab* tab, Window** out) {
    *out = nullptr;
    if (!tab || !tab->window) return "not moved";
    Window& from = *tab->window;
    if (from.tabs.size() < 2) {
        *out = &from;
        return {};
    }
    Win_New a;
    a.from = &from;
    a.move = tab;
    Window* made = nullptr;
    std::string why = win_new(app, a, &made);
    if (!made) return why.empty() ? "not moved" : why;
    *out = made;
    return {};
}

Window* tab_tear_out(App& app, Tab* tab, bool at_pointer) {
    if (!tab || !tab->window || tab->window->tabs.size() < 2) return nullptr;
    Window& from = *tab->window;
    Win_Sys& sys = app.wins.sys;
    // The new window opens with its strip under the pointer, where the tab was let go.
    int wx = 0, wy = 0;
    if (at_pointer && from.handle && sys.pos) sys.pos(from.handle, &wx, &wy);
    const float px = from.pointer_x, py = from.pointer_y;
    Window* made = nullptr;
    if (!tab_to_new_window(app, tab, &made).empty() || !made || made == &from) return nullptr;
    from.ui.pressed_in_strip = false;
    if (at_pointer && made->handle && sys.set_pos && from.handle && sys.pos)
        sys.set_pos(made->handle, std::max(0, wx + (int)px - 60), std::max(0, wy + (int)py - 20));
    win_focus(app, made);
    return made;
}

void arrange_undo_drop(App& app) {
    Arrange_Undo& u = app.wins.arrange_undo;
    // The tabs taken out of the window are kept only for the undo; their layouts live on in the
    // tab that holds them all.
    for (Tab* t : u.tabs)
        if (t != u.merged) delete t;
    u = Arrange_Undo{};
}

bool arrange_tabs_as_splits(App& app, Window& w) {
    if (w.tabs.size() < 2 || !w.current_tab) {
        arrange_note_show(app, "This window has only one tab, so there is nothing to arrange.", "");
        return false;
    }
    arrange_undo_drop(app);
    working_to_tab(w);
    Arrange_Undo& u = app.wins.arrange_undo;
    u.window = &w;
    u.at_ns = monotonic_ns();
    u.merged = w.current_tab;
    u.tabs = w.tabs;
    u.panes = app.wins.panes;
    for (Tab* t : w.tabs) {
        u.roots.push_back(t->root);
        u.focused.push_back(t->focused);
        u.zoomed.push_back(t->zoomed);
    }
    // c columns, the smallest whose square holds them all, and as many rows as that takes.
    size_t n = u.roots.size(), c = 1;
    while (c * c < n) ++c;
    std::vector<arrange::Layout_Node*> rows;
    for (size_t r = 0; r * c < n; ++r) {
        std::span<arrange::Layout_Node* const> row(u.roots.data() + r * c, std::min(c, n - r * c));
        rows.push_back(chain(row, arrange::Split::Right, u.joints));
    }
    Tab* merged = u.merged;
    merged->root = chain(rows, arrange::Split::Down, u.joints);
    merged->zoomed = nullptr;
    for (Pane* p : app.wins.panes)
        if (window_of(p) == &w) p->tab = merged;
    w.tabs = {merged};
    w.root = merged->root;
    w.zoomed = nullptr;
    w.ui.list.open = w.ui.strip_focus = false;
    w.ui.strip_cursor = w.ui.rename_index = -1;
    layout_refresh(app, w);
    splits_start_shown(app, w);
    title_update(app, w);
    w.dirty = w.state_dirty = true;
    arrange_note_show(app, base::str_printf("Arranged %zu tabs as splits.", u.tabs.size()), "Undo",
                      2);
    return true;
}

bool arrange_tabs_undo(App& app) {
    Arrange_Undo& u = app.wins.arrange_undo;
    Window* w = u.window;
    bool alive = w && std::find(app.wins.windows.begin(), app.wins.windows.end(), w) !=
                          app.wins.windows.end();
    bool same = alive && monotonic_ns() - u.at_ns <= arrange_undo_ns && app.wins.panes == u.panes &&
                w->tabs.size() == 1 && w->tabs[0] == u.merged && w->current_tab == u.merged;
    // The joints are looked for in the live layout before any is read.
    if (same) {
        std::unordered_set<const arrange::Layout_Node*> live;
        inner_nodes(w->root, live);
        for (const arrange::Layout_Node* j : u.joints) same = same && live.count(j);
    }
    if (!same) {
        arrange_undo_drop(app);
        return false;
    }
    for (arrange::Layout_Node* j : u.joints) delete j;
    for (size_t i = 0; i < u.tabs.size(); ++i) {
        Tab* t = u.tabs[i];
        t->root = u.roots[i];
        t->root->parent = nullptr;
        for (arrange::Layout_Node* leaf : arrange::leaves(t->root))
            static_cast<Pane*>(leaf->pane)->tab = t;
        t->focused = pane_in(t->root, u.focused[i]);
        // Every split is where it was, so a tab's zoomed split is still its own.
        t->zoomed = u.zoomed[i];
    }
    w->tabs = u.tabs;
    Tab* current = u.merged;
    w->root = current->root;
    w->focused = current->focused;
    w->zoomed = current->zoomed;
    u = Arrange_Undo{};
    layout_refresh(app, *w);
    title_update(app, *w);
    w->dirty = w->state_dirty = true;
    return true;
}

void arrange_note_show(App& app, std::string_view text, std::string_view action, int kind) {
    Arrange_Note& note = app.wins.note;
    note = Arrange_Note{};
    note.shown = true;
    note.text = text;
    note.action = action;
    note.kind = action.empty() ? 0 : kind;
    note.shown_at = monotonic_ns();
    for (Window* w : app.wins.windows) w->dirty = true;
}

} // namespace app
