// The window menu: its pages and entries built from live state, opening, the hit test, keys,
// typed characters, running an entry, presses and drawing. Entry points in window_menu.h;
// covered by src/app/strip/test/window_menu_test.cpp.
#include "src/app/strip/window_menu.h"
#include "src/app/cards/alarms.h"
#include "src/app/cards/confirm.h"
#include "src/app/core/layer.h"
#include "src/app/windows/pointer_text.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/text.h"
#include "base/utf8.h"
#include "keymap/keymap.h"
#include "regex/unicode.h"
#include "src/app/core/app.h"
#include "src/app/jobs/agents.h"
#include "src/app/links/links.h"
#include "src/app/port/split_state.h"
#include "src/app/settings/change.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/strip/palette.h"
#include "src/app/strip/tab_items.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/font_glide.h"
#include "src/app/windows/manage.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"
#include "uikit/menu.h"
#include "uikit/paint.h"

namespace app {

namespace {

// A command of the menu, carried out as its key would.
void command_do(App& app, Window& w, Command c) {
    // Without a hook the command is dropped in silence, so the callers here need no check of their
    // own.
    if (app.hooks.command_run) app.hooks.command_run(app, w, c);
}

using K = Entry_Kind;
using A = Menu_Action;

// The index is the tag's number: the Colour page offers it as the choice value and choice_run
// casts it back to Tag. The order here and in tag_hues must therefore stay that of the enum, with
// 0 for no tag.
constexpr const char* tag_labels[tag_count] = {"None", "Cherry", "Apricot", "Lemon", "Leaf",
                                               "Teal", "Sky",    "Lilac",   "Rose"};
// The hue of each tag in degrees (none has no hue).
constexpr float tag_hues[tag_count] = {0, 25, 60, 95, 150, 195, 250, 300, 350};

// The second G of a pair counts within this time.
constexpr int64_t g_pair_ns = 500'000'000;

render::UI_Color uic(Colour c) { return {c.r, c.g, c.b, c.a}; }

// Whole pixels keep edges sharp. Sizes are scaled first and rounded piece by piece, so sums made
// in different functions agree.
float rnd(float v) { return std::round(v); }

// Gives the first chord bound to the command, or an empty text when the chord's key is 0, which
// leaves the entry without a hint.
std::string keys_of(App& app, Command c) {
    keymap::Chord chord = key_binding_first(app.wins.keys, c);
    return chord.key != 0 ? keymap::label(chord) : std::string();
}

// The command given as keys only supplies the hint, looked up at each build so that a new binding
// shows at once. What runs is decided by the action alone, in action_run, so the two must be kept
// in step by hand.
Menu_Entry action(App& app, std::string label, A a, Command keys = Command::None,
                  bool enabled = true) {
    Menu_Entry e;
    e.kind = K::Action;
    e.label = std::move(label);
    e.action = (int64_t)a;
    e.enabled = enabled;
    if (keys != Command::None) e.hint = keys_of(app, keys);
    return e;
}

// The hint of a page entry shows the current value behind it, such as the shell's name, and has
// nothing to do with keys.
Menu_Entry page(std::string label, Menu_Page p, std::string hint = {}, bool enabled = true) {
    Menu_Entry e;
    e.kind = K::Page;
    e.label = std::move(label);
    e.page = p;
    e.hint = std::move(hint);
    e.enabled = enabled;
    return e;
}

// The value has a meaning only together with the page shown, since choice_run reads the page
// first. The value 5 is the sixth theme on Theme, the exit trigger on Alarm and five minutes on
// Alarm_Snooze.
Menu_Entry choice(std::string label, int64_t value, bool on, std::string hint = {}) {
    Menu_Entry e;
    e.kind = K::Choice;
    e.label = std::move(label);
    e.action = value;
    e.on = on;
    e.hint = std::move(hint);
    return e;
}

// Holds no target: go_parent works out where to go from the page shown at that moment.
Menu_Entry back(std::string label) {
    Menu_Entry e;
    e.kind = K::Back;
    e.label = std::move(label);
    return e;
}

Menu_Entry sep() {
    Menu_Entry e;
    e.kind = K::Sep;
    e.enabled = false;
    return e;
}

Menu_Entry heading(std::string label) {
    Menu_Entry e;
    e.kind = K::Heading;
    e.label = std::move(label);
    e.enabled = false;
    return e;
}

// None stands both for no split at all and for a split without a control record, so a result other
// than None proves that the pane is not null.
termagent::Agent agent_of(App& app, const Pane* p) {
    if (!p) return termagent::Agent::None;
    const Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
    return sc ? sc->agent : termagent::Agent::None;
}

bool tab_valid(const Window& w, int64_t i) { return i >= 0 && i < (int64_t)w.tabs.size(); }

// The menu holds its tab as an index, checked against the window's tabs at each use. Null means
// the index fits none of them, and the callers then show less or do nothing.
Tab* menu_tab(Window& w) {
    return tab_valid(w, w.ui.menu.tab) ? w.tabs[(size_t)w.ui.menu.tab] : nullptr;
}

// The way back depends on the page and not on how it was reached: Tab_Windows leads to Tab even
// when it was opened directly, and Tab leads to Main. Main is its own parent, so menu_key tests
// for it before going back.
Menu_Page parent_of(Menu_Page p) {
    switch (p) {
    case Menu_Page::Alarm_Quiet:
    case Menu_Page::Alarm_Snooze: return Menu_Page::Alarm;
    case Menu_Page::Tab_Colour:
    case Menu_Page::Tab_Windows: return Menu_Page::Tab;
    case Menu_Page::Theme: return Menu_Page::View;
    default: return Menu_Page::Main;
    }
}

// Keeps a stored theme number within the list: with 12 entries, 40 becomes 11. An empty list gives
// 0, which is not a valid index, so callers test for emptiness before they use it.
int64_t theme_index(App& app) {
    const int64_t n = (int64_t)theme_entries().size();
    return std::clamp<int64_t>((int64_t)app.settings.vars.theme, 0, std::max<int64_t>(n - 1, 0));
}

// Built anew from the focused split at each call, and entries come and go with the selection, the
// link, the agent and sharing. An index is therefore good only for a list built from the same
// state.
void main_page(App& app, Window& w, std::vector<Menu_Entry>& out) {
    Pane* p = w.focused;
    term::Session* s = p ? p->session.load() : nullptr;
    const bool selection = s && term::session_selection_active(*s);
    const termagent::Agent agent = agent_of(app, p);
    out.push_back(action(app, "Copy", A::Copy, Command::Copy, selection));
    // Offered only when the focused split has no agent of its own. Copy above stays in place and
    // is merely disabled without a selection, while this entry is left out.
    if (selection && agent == termagent::Agent::None)
        out.push_back(action(app, "Send to Claude", A::Send_To_Agent, Command::Send_To_Agent));
    if (!w.ui.menu.link.empty()) {
        out.push_back(action(app, "Open link", A::Open_Link));
        out.push_back(action(app, "Copy link address", A::Copy_Link));
    }
    out.push_back(action(app, "Paste", A::Paste, Command::Paste));
    out.push_back(action(app, "Select all", A::Select_All, Command::Select_All));
    out.push_back(sep());
    out.push_back(heading("Split"));
    out.push_back(action(app, "Split right", A::Split_Right, Command::Split_Right));
    out.push_back(action(app, "Split down", A::Split_Down, Command::Split_Down));
    // Zooming needs a second split to hide, so the entry is disabled for a tab with one split and
    // for a window with no current tab.
    const bool several = w.current_tab && panes_of(app, w.current_tab).size() >= 2;
    out.push_back(action(app, w.zoomed ? "Unzoom split" : "Zoom split", A::Zoom_Split,
                         Command::Zoom_Split, several));
    out.push_back(action(app, "Close split", A::Close_Split, Command::Close_Split));
    out.push_back(sep());
    out.push_back(heading("This terminal"));
    out.push_back(action(app, "Find in terminal", A::Find, Command::Find, p != nullptr));
    out.push_back(page("Alarm", Menu_Page::Alarm, p && p->alarm_kinds ? "Alarm set" : ""));
    out.push_back(action(app, "Open Claude Code", A::Claude_Split, Command::Claude_Split));
    // An agent other than None implies a focused split, so p can be used below without a test.
    if (agent != termagent::Agent::None) {
        Menu_Entry e = action(app, "Keep going until done", A::Keep_Going, Command::Keep_Going);
        const Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
        e.toggle = true;
        e.on = sc && sc->keep_going;
        out.push_back(std::move(e));
    }
    {
        // Without a host number the entry stays visible but cannot be chosen. The toggle flag is
        // what lets menu_draw put a tick on an action; setting on alone would show nothing.
        Menu_Entry e = action(app, "Keep running when KivoTerm closes", A::Keep_Running,
                              Command::Keep_Running, p && p->host_number != 0);
        e.toggle = true;
        e.on = p && p->keep_running;
        out.push_back(std::move(e));
    }
    const std::string& shell = app.settings.vars.shell;
    out.push_back(page("Shell", Menu_Page::Shell, shell.empty() ? "Default" : shell));
    // Sharing shows only where it can be had; stopping, while any split of the window shares
    // its terminal or watches a friend's (the command finds that split).
    if (watch_can_share(app, p))
        out.push_back(
            action(app, "Share this split with a friend", A::Watch_Share, Command::Watch_Share));
    // Goes through the splits of the whole app and keeps to those of this window. One entry serves
    // them together, so the first busy split ends the search.
    for (Pane* q : app.wins.panes) {
        if (window_of(q) != &w || !watch_split_busy(app, *q)) continue;
        out.push_back(action(app, "Stop sharing or watching", A::Watch_Stop, Command::Watch_Stop));
        break;
    }
    out.push_back(sep());
    out.push_back(page("Tab and window", Menu_Page::Tab_Window));
    out.push_back(page("View", Menu_Page::View));
    out.push_back(action(app, "Command palette", A::Palette, Command::Palette));
    out.push_back(action(app, "Preferences", A::Preferences, Command::Preferences));
    if (command_built(Command::Report))
        out.push_back(action(app, "Report a bug or a wish", A::Report, Command::Report));
    out.push_back(action(app, "Restart KivoTerm, every split kept running", A::Restart_Keeping));
    out.push_back(action(app, "Start fresh", A::Start_Fresh));
}

} // namespace

// Describes the tab menu as items with ids and runs nothing; tab_page turns them into entries of
// the window menu. The tab is the one the menu was opened on, not the current one, and without a
// valid tab the result has no groups.
uikit::Menu tab_menu(App& app, Window& w) {
    uikit::Menu m;
    Tab* t = menu_tab(w);
    if (!t) return m;
    const int64_t at = w.ui.menu.tab, n = (int64_t)w.tabs.size();
    bool other_unpinned = false, right_unpinned = false;
    // Pinned tabs do not count as closable here, nor does the menu's own tab. With tabs pinned, A,
    // B and the menu on B, A makes Close other tabs available, but nothing to the right is left to
    // close.
    for (int64_t i = 0; i < n; ++i) {
        if (i == at || w.tabs[(size_t)i]->pinned) continue;
        other_unpinned = true;
        if (i > at) right_unpinned = true;
    }
    // Windows already marked for closing are left out. The count includes this window, so fewer
    // than 2 means there is nowhere to move the tab.
    int64_t windows = 0;
    for (Window* o : app.wins.windows) windows += !o->close_now;
    auto item = [&](int64_t id, std::string label, bool disabled = false, std::string note = {}) {
        uikit::Menu_Item it;
        it.id = id;
        it.label = std::move(label);
        it.disabled = disabled;
        // The note explains why an item is disabled, so it is dropped for an enabled one even when
        // the caller passed it.
        if (disabled) it.note = std::move(note);
        uikit::menu_item(m, std::move(it));
    };
    uikit::menu_group(m, "Tab");
    item(uikit::Tab_Menu_New, "New tab");
    item(uikit::Tab_Menu_Duplicate, "Duplicate");
    item(uikit::Tab_Menu_Rename, "Rename…");
    item(uikit::Tab_Menu_Colour, "Colour");
    item(uikit::Tab_Menu_Pin, t->pinned ? "Unpin" : "Pin");
    uikit::menu_group(m, "Move");
    item(uikit::Tab_Menu_To_New_Window, "To a new window");
    item(uikit::Tab_Menu_To_Another_Window, "To another window", windows < 2,
         "Only one window open");
    uikit::menu_group(m, "Close");
    item(uikit::Tab_Menu_Close, "Close tab");
    item(uikit::Tab_Menu_Close_Others, "Close other tabs", !other_unpinned);
    item(uikit::Tab_Menu_Close_Right, "Close tabs to the right", !right_unpinned);
    return m;
}

namespace {

// The window menu shows the tab menu's items as its entries (their notes are not shown).
void tab_page(App& app, Window& w, std::vector<Menu_Entry>& out) {
    Tab* t = menu_tab(w);
    if (!t) return;
    const int64_t n = (int64_t)w.tabs.size();
    const uikit::Menu m = tab_menu(app, w);
    for (const uikit::Menu_Group& g : m.groups) {
        if (!g.heading.empty()) out.push_back(heading(g.heading));
        for (const uikit::Menu_Item& it : g.items) {
            const bool on = !it.disabled;
            // Matched by id and not by label, so Pin and Unpin lead to the same action. An id
            // without a case falls to the default and leaves no entry, so a new item of tab_menu
            // needs a case here as well.
            switch (it.id) {
            case uikit::Tab_Menu_New: out.push_back(action(app, it.label, A::Tab_New)); break;
            case uikit::Tab_Menu_Duplicate:
                out.push_back(action(app, it.label, A::Tab_Duplicate));
                break;
            case uikit::Tab_Menu_Rename: out.push_back(action(app, it.label, A::Tab_Rename)); break;
            case uikit::Tab_Menu_Pin: out.push_back(action(app, it.label, A::Tab_Pin)); break;
            case uikit::Tab_Menu_Close: out.push_back(action(app, it.label, A::Tab_Close)); break;
            case uikit::Tab_Menu_Close_Others:
                out.push_back(action(app, it.label, A::Tab_Close_Others, Command::None, on));
                break;
            case uikit::Tab_Menu_Close_Right:
                out.push_back(action(app, it.label, A::Tab_Close_Right, Command::None, on));
                break;
            case uikit::Tab_Menu_To_New_Window:
                // tab_menu leaves this item enabled; the limit is set here. A window's only tab
                // already has a window to itself.
                out.push_back(action(app, it.label, A::Tab_To_New_Window,
                                     Command::Tab_To_New_Window, n >= 2));
                break;
            case uikit::Tab_Menu_To_Another_Window:
                out.push_back(page(it.label, Menu_Page::Tab_Windows, {}, on));
                break;
            case uikit::Tab_Menu_Colour:
                out.push_back(page(it.label, Menu_Page::Tab_Colour, tag_labels[(int)t->tag]));
                break;
            default: break;
            }
        }
    }
}

// A bit's number is its Alarm_Trigger value, which the choices below carry as their value, so they
// may stand in a different order from the enum. With bits 17, which is 1 + 16, the bell and the
// finished command are ticked.
void alarm_page(App&, Window& w, std::vector<Menu_Entry>& out) {
    const Pane* p = w.focused;
    const uint8_t bits = p ? p->alarm_kinds : 0;
    auto bit = [&](int b) { return (bits >> b & 1) != 0; };
    out.push_back(back("Alarm"));
    out.push_back(choice("When the bell rings", 0, bit(0)));
    // An action and not a choice, because a text has to be asked for before the alarm can be set.
    // The toggle flag is needed for its tick to be drawn.
    Menu_Entry match;
    match.kind = K::Action;
    match.label = "When output matches text…";
    match.action = (int64_t)A::Alarm_Match;
    match.toggle = true;
    match.on = bit(1);
    out.push_back(std::move(match));
    // The time is picked on a page of its own, yet the trigger's tick shows here too: menu_draw
    // ticks page entries whose on is set.
    Menu_Entry quiet = page("When output goes quiet", Menu_Page::Alarm_Quiet);
    quiet.on = bit(2);
    out.push_back(std::move(quiet));
    out.push_back(choice("When output starts again", 3, bit(3)));
    out.push_back(choice("When the command finishes", 4, bit(4)));
    out.push_back(choice("When its memory keeps growing", 6, bit(6)));
    out.push_back(choice("When the program exits", 5, bit(5)));
    out.push_back(sep());
    Menu_Entry stop;
    stop.kind = K::Action;
    stop.label = "Stop the alarm";
    stop.action = (int64_t)A::Alarm_Stop;
    stop.enabled = bits != 0;
    out.push_back(std::move(stop));
    out.push_back(page("Snooze", Menu_Page::Alarm_Snooze, {}, bits != 0));
}

// Apart from Main and Tab, the pages begin with a Back entry, and Tab begins with a heading. Row 1
// is thus the first entry of interest on a page opened from another, and the code that selects 1
// after opening one relies on this.
std::vector<Menu_Entry> page_entries(App& app, Window& w) {
    std::vector<Menu_Entry> out;
    const Setting_Vars& v = app.settings.vars;
    switch ((Menu_Page)w.ui.menu.page) {
    case Menu_Page::Main: main_page(app, w, out); break;
    case Menu_Page::View: {
        out.push_back(back("View"));
        // The limits 48 and 8 are the ones action_run clamps to, so an entry is disabled once its
        // step could change nothing.
        out.push_back(action(app, "Larger text", A::Larger, Command::Larger, v.font_px < 48));
        out.push_back(action(app, "Smaller text", A::Smaller, Command::Smaller, v.font_px > 8));
        std::span<const Theme_Choice> themes = theme_entries();
        out.push_back(page("Theme", Menu_Page::Theme,
                           themes.empty() ? "" : themes[(size_t)theme_index(app)].name));
        break;
    }
    case Menu_Page::Tab_Window:
        out.push_back(back("Tab and window"));
        out.push_back(action(app, "New tab", A::Tab_New, Command::New_Tab));
        out.push_back(action(app, "Split to new tab", A::Split_To_Tab, Command::Split_To_Tab,
                             w.current_tab && panes_of(app, w.current_tab).size() >= 2));
        out.push_back(action(app, "New window", A::Win_New, Command::New_Window));
        if (command_built(Command::Arrange_Windows))
            out.push_back(
                action(app, "Arrange windows", A::Arrange_Windows, Command::Arrange_Windows));
        break;
    case Menu_Page::Theme: {
        out.push_back(back("Theme"));
        std::span<const Theme_Choice> themes = theme_entries();
        if (themes.empty()) break;
        const int64_t now = theme_index(app), n = (int64_t)themes.size();
        for (int64_t i = 0; i < 4; ++i)
            out.push_back(choice(themes[(size_t)std::min(i, n - 1)].name, i, i == now));
        // The page lists the first four rows and adds the current theme when it lies further down,
        // so that a ticked row is still present. With theme 9 in use the values run 0, 1, 2, 3, 9;
        // the value stays the real index, as choice_run needs it.
        if (now >= 4) out.push_back(choice(themes[(size_t)now].name, now, true));
        out.push_back(action(app, "All themes…", A::Preferences));
        break;
    }
    case Menu_Page::Shell:
        out.push_back(back("Shell (starts it now, in this folder)"));
        // The value -1 cannot collide with an index into the shells. It stands for an empty shell
        // setting, which is also what ticks this row.
        out.push_back(choice("Default", -1, v.shell.empty()));
        for (size_t i = 0; i < app.wins.shells.size(); ++i) {
            const Shell_Entry& e = app.wins.shells[i];
            out.push_back(choice(e.name, (int64_t)i, v.shell == e.name,
                                 shell_version_of(*app.wins.shell_versions, e.name)));
        }
        break;
    case Menu_Page::Alarm: alarm_page(app, w, out); break;
    case Menu_Page::Alarm_Quiet: {
        out.push_back(back("When output goes quiet"));
        const Pane* p = w.focused;
        // The stored number is compared only while the Quiet bit is set, so a number of 30 with
        // the bit clear ticks nothing. The test also covers a missing split, since quiet is then
        // false and p is not read again.
        const bool quiet = p && (p->alarm_kinds >> (int)Alarm_Trigger::Quiet & 1);
        for (int64_t seconds : {10, 30, 120})
            out.push_back(choice(seconds == 120  ? "2 minutes"
                                 : seconds == 30 ? "30 seconds"
                                                 : "10 seconds",
                                 seconds, quiet && p->alarm_number == seconds));
        break;
    }
    case Menu_Page::Alarm_Snooze:
        out.push_back(back("Snooze"));
        // These values are minutes, unlike the seconds on the Alarm_Quiet page, so an hour is 60.
        // None is ever ticked, because choosing one is a single act and not a setting.
        out.push_back(choice("5 minutes", 5, false));
        out.push_back(choice("15 minutes", 15, false));
        out.push_back(choice("1 hour", 60, false));
        break;
    case Menu_Page::Tab: tab_page(app, w, out); break;
    case Menu_Page::Tab_Colour: {
        out.push_back(back("Colour tag"));
        const Tab* t = menu_tab(w);
        const int now = t ? (int)t->tag : 0;
        const Theme& th = theme_ui_colours_kept(app.settings.vars.theme);
        // The same mix as the card colour in menu_draw, so that the swatch gets its contrast
        // against the surface it is drawn on. Change the two together.
        const Colour base = colour_mix(th.background, th.foreground, th.dark ? 0.07f : 0.035f);
        for (int tag = 0; tag < tag_count; ++tag) {
            Menu_Entry e = choice(tag_labels[tag], tag, tag == now);
            // No tag has no colour to show. Its hue entry is 0, which tag_colour would turn into a
            // real colour.
            if (tag != 0) {
                e.has_swatch = true;
                e.swatch = tag_colour(tag, th.dark, base);
            }
            out.push_back(std::move(e));
        }
        break;
    }
    case Menu_Page::Tab_Windows: {
        out.push_back(back("To another window"));
        const std::vector<Window*>& list = app.wins.windows;
        for (Window* o : win_order(app)) {
            // Leaves out the tab's own window, windows about to close and panel windows, none of
            // which is offered as a target.
            if (o == &w || o->close_now || o->panel != Panel_Kind::None) continue;
            // The rows follow win_order, but the number shown as the hint is the place in the
            // app's own window list, counted from 1. The value is the window's id, so a change in
            // either order while the menu is open cannot redirect the tab.
            const size_t place = std::find(list.begin(), list.end(), o) - list.begin();
            // A window is named as its title bar names it, without the items after the name;
            // one that was never given a title goes by its number.
            out.push_back(choice(o->title.empty() ? base::str_printf("w%lld", (long long)o->id)
                                                  : window_name(app, *o),
                                 o->id, false, base::str_printf("%zu", place + 1)));
        }
        break;
    }
    }
    return out;
}

// Compares by code point and not by byte, with one code point out for each one in. A decoded
// length of 0 still advances one byte, without which the loop would not end.
std::u32string lower(std::string_view text) {
    std::u32string out;
    for (size_t at = 0; at < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, at);
        at += d.len > 0 ? d.len : 1;
        out.push_back((char32_t)regex::simple_lower((int32_t)d.cp));
    }
    return out;
}

// The test for moves by key. The hit test is looser: it also returns disabled entries, which
// menu_action_run then refuses.
bool selectable(const Menu_Entry& e) {
    return e.enabled && e.kind != K::Sep && e.kind != K::Heading;
}

// Selection and hover are row numbers of the filtered list and would point at other entries in the
// full one, so both are cleared with the filter.
void filter_end(Menu_State& m) {
    m.filtering = false;
    m.filter.clear();
    m.selected = m.hover = -1;
}

// The row numbers belong to the page being left. With -1 selected, the next move down starts at
// row 0.
void go_parent(Menu_State& m) {
    m.page = (uint8_t)parent_of((Menu_Page)m.page);
    m.selected = m.hover = -1;
}

// The menu is already marked closed when this runs, but its state is still intact, which is why
// the link and the tab can be read from it here.
void action_run(App& app, Window& w, A a) {
    Menu_State& m = w.ui.menu;
    Pane* p = w.focused;
    Tab* t = menu_tab(w);
    switch (a) {
    case A::Report: command_do(app, w, Command::Report); break;
    case A::Watch_Share: command_do(app, w, Command::Watch_Share); break;
    case A::Watch_Stop: command_do(app, w, Command::Watch_Stop); break;
    case A::Claude_Split: command_do(app, w, Command::Claude_Split); break;
    case A::Restart_Keeping: command_do(app, w, Command::Restart_Keeping); break;
    case A::Send_To_Agent: command_do(app, w, Command::Send_To_Agent); break;
    case A::Keep_Going: command_do(app, w, Command::Keep_Going); break;
    case A::Copy: copy_selection(app, w); break;
    case A::Paste: command_do(app, w, Command::Paste); break;
    case A::Select_All: command_do(app, w, Command::Select_All); break;
    case A::Larger:
    case A::Smaller: {
        const float base = text_size_now(app);
        // Steps one pixel from the size in use and stays within 8 to 48, so 47.5 enlarged gives 48
        // and not 48.5.
        text_size_set(app, std::clamp(base + (a == A::Larger ? 1.0f : -1.0f), 8.0f, 48.0f));
        break;
    }
    case A::Frame_Times:
    case A::Tmux_Keys:
    case A::AI_Control:
    case A::Our_Commands: {
        const char* key = a == A::Frame_Times  ? "frame_times"
                          : a == A::Tmux_Keys  ? "tmux_keys"
                          : a == A::AI_Control ? "ai_control"
                                               : "our_commands";
        // Must read the same setting that key names, because what is written is the opposite of
        // what is read here.
        const bool now = a == A::Frame_Times  ? app.settings.vars.frame_times
                         : a == A::Tmux_Keys  ? app.settings.vars.tmux_keys
                         : a == A::AI_Control ? app.settings.vars.ai_control
                                              : app.settings.vars.our_commands;
        (void)setting_change(app.settings, key, now ? "off" : "on", Change_By::Menu);
        break;
    }
    case A::Right_Alt: break; // on no page
    case A::Start_Fresh: command_do(app, w, Command::Start_Fresh); break;
    case A::Split_Right: command_do(app, w, Command::Split_Right); break;
    case A::Split_Down: command_do(app, w, Command::Split_Down); break;
    case A::Close_Split: command_do(app, w, Command::Close_Split); break;
    case A::Zoom_Split: command_do(app, w, Command::Zoom_Split); break;
    case A::Keep_Running: keep_running_toggle(app, p); break;
    case A::Preferences: command_do(app, w, Command::Preferences); break;
    case A::Palette: palette_open(app, w); break;
    case A::Open_Link:
        // A link recognised in the text is kept as a split and a cell, while one attached to the
        // cell itself has link_found false and is opened from its stored text.
        if (m.link_found) {
            // The link again at its cell: the screen may have moved since the menu opened.
            Pane* at = nullptr;
            // The split is looked up by id and not through a kept pointer, since it may have
            // closed while the menu was open. In that case nothing is opened.
            for (Pane* q : app.wins.panes)
                if (q->id == m.link_split) at = q;
            if (term::Session* s = at ? at->session.load() : nullptr) {
                term::Snapshot snap;
                view_copy(*s, snap);
                if (std::optional<Link_Hit> h = link_at(snap, m.link_col, m.link_row))
                    link_open(app, at, h->link, false);
                // The snapshot is this code's own copy and has to be freed on this path whether or
                // not a link was found, after the last use of the hit.
                term::snapshot_free(snap);
            }
        } else {
            open_link(m.link);
        }
        break;
    // Copies the text taken when the menu opened. Unlike Open link, it does not look at the screen
    // again.
    case A::Copy_Link: clip_set(app, m.link); break;
    case A::Alarm_Match:
        w.ui.menu_open = false;
        alarm_prompt_open(app, w);
        break;
    case A::Alarm_Stop: alarm_stop(w.focused); break;
    case A::Find: command_do(app, w, Command::Find); break;
    case A::Tab_New: command_do(app, w, Command::New_Tab); break;
    case A::Tab_Duplicate:
        if (t) tab_duplicate(app, t);
        break;
    case A::Tab_Rename:
        if (t) tab_rename_begin(app, w, m.tab);
        break;
    case A::Tab_Pin:
        if (t) tab_set_pinned(app, t, !t->pinned);
        break;
    case A::Tab_Close:
        if (t) tab_close(app, t, false);
        break;
    case A::Tab_Close_Others:
        if (t) tab_close_others(app, t);
        break;
    case A::Tab_Close_Right:
        if (t) tab_close_right(app, t);
        break;
    case A::Tab_To_New_Window:
        // No target window stands for a new one; the Tab_Windows page passes an existing window to
        // the same function.
        if (t) tab_to_window_soon(app, t, nullptr);
        break;
    case A::Split_To_Tab: command_do(app, w, Command::Split_To_Tab); break;
    case A::Arrange_Windows: command_do(app, w, Command::Arrange_Windows); break;
    case A::Win_New: command_do(app, w, Command::New_Window); break;
    }
}

// Leaves the menu open unless the page closes it, as a snooze and a move to another window do. The
// entries are rebuilt at the next draw, so the tick moves to the new value without further work
// here.
void choice_run(App& app, Window& w, int64_t value) {
    Menu_State& m = w.ui.menu;
    switch ((Menu_Page)m.page) {
    case Menu_Page::Theme: {
        std::span<const Theme_Choice> themes = theme_entries();
        // The value comes from a list built earlier, so it is checked against the themes present
        // now before it is used as an index.
        if (value >= 0 && value < (int64_t)themes.size())
            (void)setting_change(app.settings, "theme", themes[(size_t)value].id, Change_By::Menu);
        // The theme colours more than this window, so marking only w would leave the others in
        // their old colours until something else redrew them.
        mark_all_dirty(app);
        break;
    }
    case Menu_Page::Shell:
        if (value < 0) (void)setting_change(app.settings, "shell", "", Change_By::Menu);
        else if (value < (int64_t)app.wins.shells.size())
            (void)setting_change(app.settings, "shell", app.wins.shells[(size_t)value].name,
                                 Change_By::Menu);
        break;
    // The alarm's kinds and its quiet time may be chosen several in a row; a snooze closes.
    case Menu_Page::Alarm:
        // Memory is the upper limit of what is accepted, so a trigger numbered above it would be
        // ignored until this test is raised.
        if (value >= 0 && value <= (int64_t)Alarm_Trigger::Memory)
            alarm_toggle(w.focused, (Alarm_Trigger)value);
        break;
    case Menu_Page::Alarm_Quiet: alarm_quiet_toggle(w.focused, value); break;
    case Menu_Page::Alarm_Snooze:
        w.ui.menu_open = false;
        alarm_snooze(w.focused, value);
        break;
    case Menu_Page::Tab_Colour:
        // The range test comes before the cast, so a tag outside the label and hue tables is never
        // stored.
        if (Tab* t = menu_tab(w); t && value >= 0 && value < tag_count) {
            t->tag = (Tag)value;
            w.state_dirty = true;
        }
        break;
    case Menu_Page::Tab_Windows:
        w.ui.menu_open = false;
        // The window is searched for by id, so one that has gone since the page was built simply
        // matches nothing and the tab stays where it is.
        if (Tab* t = menu_tab(w))
            for (Window* o : app.wins.windows)
                if (o->id == value) tab_to_window_soon(app, t, o);
        break;
    default: break;
    }
}

// The card's width and height for these entries and whether compact rows were needed.
struct Card_Size {
    float w = 0, h = 0;
    bool compact = false;
    float keys = 0; // the widest keys text
};

// Measures the whole card before anything is drawn. Without a width hook the texts count as 0 wide
// and only the padding remains.
Card_Size card_size(App& app, const std::vector<Menu_Entry>& es, float s, float avail_h) {
    auto r = [&](float v) { return rnd(v * s); };
    const float px = r(14);
    float label = 0, keys = 0;
    if (app.wins.view.label_width)
        for (const Menu_Entry& e : es) {
            label = std::max(label, app.wins.view.label_width(app, px, e.label));
            if (!e.hint.empty()) keys = std::max(keys, app.wins.view.label_width(app, px, e.hint));
        }
    Card_Size c;
    c.keys = keys;
    // At scale 1 the fixed parts add up to 120, so a label of 200 and keys of 60 give 380.
    // menu_draw puts the label at 48 and the keys at 280, which leaves the gap of 32 between them.
    // These terms and the offsets in menu_draw must change together.
    c.w = std::ceil(r(16) + r(8) + r(24) + label + r(32) + keys + r(24) + r(8) + r(8));
    auto height = [&](bool compact) {
        float h = 2 * r(8);
        for (const Menu_Entry& e : es) h += menu_row_height(e.kind, s, compact);
        return h;
    };
    c.h = height(false);
    // The 16 is the margin of 8 above and below the card. Thirty actions at scale 1 need 16 + 960
    // = 976, which does not fit a height of 900 less 16, so the compact rows are used and the card
    // becomes 736 high.
    if (c.h > avail_h - r(16)) {
        c.compact = true;
        c.h = height(true);
    }
    return c;
}

} // namespace

// A number outside the table gets the label of no tag instead of reading past the end.
const char* tag_label(int tag) { return tag_labels[tag >= 0 && tag < tag_count ? tag : 0]; }

Colour tag_colour(int tag, bool dark, Colour background) {
    // Degrees become radians for the cosine and sine below; a number outside the table uses the
    // first hue.
    const float h = tag_hues[tag >= 0 && tag < tag_count ? tag : 0] * (float)M_PI / 180.0f;
    // The tags share one lightness and one chroma and differ only in the angle, so none stands out
    // from the rest. Teal at 195 degrees gives about -0.106 and -0.028 for the two colour axes.
    // The lightness is higher for dark themes, and the last step adjusts the colour for contrast
    // with the background.
    Colour c = oklab_fit(Lab{dark ? 0.74f : 0.56f, 0.11f * std::cos(h), 0.11f * std::sin(h)}, 1);
    return contrast_fix(c, background, 3);
}

// The only source of row heights: card_size, the hit test and drawing add up these same rounded
// values. At scale 1.1 a row is 35 and not 35.2; rounding only the sum in one of those places
// would shift its rows against the others.
float menu_row_height(Entry_Kind kind, float scale, bool compact) {
    const float h = kind == K::Sep       ? (compact ? 8 : 16)
                    : kind == K::Heading ? (compact ? 20 : 24)
                                         : (compact ? 24 : 32);
    return rnd(h * scale);
}

// The list that is drawn, hit, moved through and run, so a row number means the same in each of
// these. Filtering looks at the current page only and does not enter the pages below it.
std::vector<Menu_Entry> menu_entries(App& app, Window& w) {
    std::vector<Menu_Entry> es = page_entries(app, w);
    const Menu_State& m = w.ui.menu;
    if (!m.filtering) return es;
    std::vector<Menu_Entry> out;
    // Shows the typed text as row 0, so the first match is row 1, the row menu_key and menu_char
    // select after each change.
    out.push_back(heading("/" + m.filter));
    const std::u32string f = lower(m.filter);
    for (Menu_Entry& e : es) {
        // Headings, separators and the way back are not search results. Disabled entries are kept
        // and show as disabled.
        if (e.kind != K::Action && e.kind != K::Page && e.kind != K::Choice) continue;
        // Matches anywhere in the label and ignores case, so PL finds Split right. An empty filter
        // is found in every label and keeps all the remaining entries.
        if (lower(e.label).find(f) == std::u32string::npos) continue;
        out.push_back(std::move(e));
    }
    return out;
}

// Resets the whole menu state, so callers that want another page, a tab or a selection must set
// them after this call. The point is only a wish: menu_draw works out where the card really goes.
void menu_open(App& app, Window& w, float x, float y) {
    w.ui.menu_open = true;
    w.ui.menu = Menu_State{};
    Menu_State& m = w.ui.menu;
    m.at_x = x, m.at_y = y;
    w.dirty = true;
    // Only the first split of the current tab under the point is asked for a link.
    for (Pane* p : w.current_tab ? panes_of(app, w.current_tab) : std::vector<Pane*>()) {
        const arrange::Rect& r = p->rect;
        // The right and bottom edges are excluded, so a point on a border shared by two splits
        // belongs to just one of them.
        if (!(x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1)) continue;
        Menu_Link l = menu_link_at(app, w, *p, x, y);
        m.link = std::move(l.text);
        if (l.found) {
            m.link_found = true;
            m.link_split = p->id;
            m.link_col = l.col;
            m.link_row = l.row;
        }
        break;
    }
}

// The pointer's place is the fallback: cursor_point leaves x and y alone when it fails. Row 0 is
// selected at once, since a menu opened this way is meant for the keys.
void menu_open_at_cursor(App& app, Window& w) {
    float x = w.pointer_x, y = w.pointer_y;
    if (w.focused) cursor_point(app, w, *w.focused, &x, &y);
    menu_open(app, w, x, y);
    w.ui.menu.selected = 0;
}

void menu_open_tab(App& app, Window& w, int64_t tab, float x, float y, float strip_bottom) {
    if (!tab_valid(w, tab)) return;
    // The card starts no higher than the bottom of the strip, so the tabs stay visible. The page
    // and the tab are set afterwards because opening resets them.
    menu_open(app, w, x, std::max(y, strip_bottom));
    w.ui.menu.page = (uint8_t)Menu_Page::Tab;
    w.ui.menu.tab = tab;
}

void menu_open_tab_windows(App& app, Window& w) {
    int64_t windows = 0;
    for (Window* o : app.wins.windows) windows += !o->close_now;
    const int64_t at = tab_index(w, w.current_tab);
    // Does nothing without a current tab in this window or without a second window that is staying
    // open.
    if (at < 0 || windows < 2) return;
    const uikit::Tab_Strip& s = w.ui.strip;
    // The tab's box is used only while the strip is showing and has a box for that index;
    // otherwise the menu opens at the cursor.
    if (strip_visibility(app, w) > 0 && at < (int64_t)s.tabs.size()) {
        const uikit::Box& t = s.tabs[(size_t)at];
        menu_open(app, w, t.x0, std::max(s.bounds.y1, t.y1));
    } else {
        menu_open_at_cursor(app, w);
    }
    w.ui.menu.page = (uint8_t)Menu_Page::Tab_Windows;
    w.ui.menu.tab = at;
    // Row 0 is the Back entry, so the keys start on the first window of the list.
    w.ui.menu.selected = 1;
}

// Relies on the card and the compact flag left by the last menu_draw, and adds up the rows in the
// same way. With the card's top at 100 and scale 1, rows start at 108, so two plain rows cover 108
// to 140 and 140 to 172, and a point at 140 hits the second. Padding, separators and headings give
// -1.
int64_t menu_entry_at(App& app, Window& w, float x, float y) {
    const Menu_State& m = w.ui.menu;
    if (x < m.card.x0 || x > m.card.x1) return -1;
    const float s = w.ui_scale;
    float top = m.card.y0 + rnd(8 * s);
    const std::vector<Menu_Entry> es = menu_entries(app, w);
    for (size_t i = 0; i < es.size(); ++i) {
        const float h = menu_row_height(es[i].kind, s, m.compact);
        if (top <= y && y < top + h)
            return es[i].kind == K::Sep || es[i].kind == K::Heading ? -1 : (int64_t)i;
        top += h;
    }
    return -1;
}

void menu_move(Window& w, const std::vector<Menu_Entry>& es, int direction) {
    const int64_t n = (int64_t)es.size();
    int64_t at = w.ui.menu.selected;
    for (int64_t tried = 0; tried < n; ++tried) {
        // The added n handles moving up from the top: with 5 rows, 0 - 1 leaves a remainder of -1,
        // which becomes 4. An empty list never gets here, so there is no division by zero.
        at = ((at + direction) % n + n) % n;
        if (selectable(es[(size_t)at])) {
            w.ui.menu.selected = at;
            return;
        }
    }
}

// Builds the list again and looks the index up in it, so the index must come from the same menu
// state. The entry lives in this local list and stays valid while the steps below change the page
// or the filter.
void menu_action_run(App& app, Window& w, int64_t index) {
    const std::vector<Menu_Entry> es = menu_entries(app, w);
    if (index < 0 || index >= (int64_t)es.size()) return;
    const Menu_Entry& e = es[(size_t)index];
    if (!e.enabled || e.kind == K::Sep || e.kind == K::Heading) return;
    Menu_State& m = w.ui.menu;
    w.dirty = true;
    switch (e.kind) {
    case K::Action:
        // Closed before the action runs, so whatever the action opens is not closed again on
        // return.
        w.ui.menu_open = false;
        action_run(app, w, (A)e.action);
        break;
    case K::Page: {
        // A page opened from the filter shows whole: the typed letters were for the page's
        // name, not for its entries.
        const bool keyed = m.selected >= 0;
        // Ending the filter sets the selection to -1, so whether the keys were in use had to be
        // read before this.
        if (m.filtering) filter_end(m);
        m.page = (uint8_t)e.page;
        m.hover = -1;
        // Passes over the Back entry in row 0. Opened with the pointer and nothing selected, the
        // page shows no selection.
        if (keyed) m.selected = 1;
        break;
    }
    case K::Choice: choice_run(app, w, e.action); break;
    case K::Back: go_parent(m); break;
    default: break;
    }
}

void menu_key(App& app, Window& w, int key, int mods) {
    Menu_State& m = w.ui.menu;
    const std::string& style = app.settings.vars.key_style;
    // An empty style counts as vim. With a style that is neither vim nor emacs, only the common
    // keys in the switch below work, and no key starts the filter.
    const bool vim = style.empty() || style == "vim", emacs = style == "emacs";
    const int ctrl = glfw_mod_control, alt = glfw_mod_alt, shift = glfw_mod_shift;
    // Shift is left out of the test because it tells G from Shift+G.
    const bool plain_letter = (mods & (ctrl | alt | glfw_mod_super)) == 0;
    const bool was_dirty = w.dirty;
    w.dirty = true;
    if (m.filtering) {
        if (key == keymap::key_backspace) {
            if (m.filter.empty()) {
                filter_end(m);
            } else {
                // Removes one whole character: the bytes that continue a UTF-8 sequence have 10 as
                // their top bits and are stepped over. For an e with acute, stored as C3 A9, the
                // cut falls before C3 and not between the two.
                size_t at = m.filter.size() - 1;
                while (at > 0 && ((unsigned char)m.filter[at] & 0xC0) == 0x80) --at;
                m.filter.resize(at);
                m.selected = 1;
            }
            return;
        }
        // Ends only the filter. It takes another Escape to leave the page or to close the menu.
        if (key == keymap::key_escape) {
            filter_end(m);
            return;
        }
    } else if ((vim && key == keymap::key_slash && mods == 0) ||
               (emacs && key == 'S' && mods == ctrl)) {
        m.filtering = true;
        m.filter.clear();
        m.selected = 1;
        // In the emacs style the filter starts with Ctrl+S, which types no character, so there is
        // nothing to swallow.
        app.wins.suppress_char = vim; // the slash starts the filter and is not in it
        return;
    }
    std::vector<Menu_Entry> es = menu_entries(app, w);
    // Moves of the key style.
    int move = 0; // +1 next, -1 previous, 2 first, 3 last
    // While filtering, plain letters are text for the filter, so the vim moves then need Ctrl with
    // J or K.
    if (vim && !m.filtering && plain_letter) {
        if (key == 'J' && !(mods & shift)) move = 1;
        else if (key == 'K' && !(mods & shift)) move = -1;
        else if (key == 'G' && (mods & shift)) move = 3;
        else if (key == 'G') {
            const int64_t now = base::monotonic_ns();
            // A stored time of 0 means that no first G is waiting. A second one 300 ms later makes
            // the pair and goes to the top; one 600 ms later counts as a new first.
            if (m.g_pressed_ns != 0 && now - m.g_pressed_ns < g_pair_ns) {
                m.g_pressed_ns = 0;
                move = 2;
            } else {
                m.g_pressed_ns = now;
                w.dirty = was_dirty; // the first of a pair shows nothing yet
                return;
            }
        }
    } else if (vim && m.filtering && mods == ctrl) {
        if (key == 'J') move = 1;
        else if (key == 'K') move = -1;
    } else if (emacs) {
        if (mods == ctrl && key == 'N') move = 1;
        else if (mods == ctrl && key == 'P') move = -1;
        else if (mods == (alt | shift) && key == keymap::key_comma) move = 2;
        else if (mods == (alt | shift) && key == keymap::key_period) move = 3;
    }
    // Another key between the two breaks the pair, so G, J, G does not jump to the top.
    if (key != 'G') m.g_pressed_ns = 0;
    if (move == 0) {
        switch (key) {
        case keymap::key_enter:
        case keymap::key_space:
        case keymap::key_right:
            // The key's character arrives as a separate event. Without this, a space that runs an
            // action and closes the menu could still be typed into whatever has the keys next.
            app.wins.suppress_char = true;
            if (m.selected >= 0) menu_action_run(app, w, m.selected);
            return;
        case keymap::key_down:
        case keymap::key_tab: move = 1; break;
        case keymap::key_up: move = -1; break;
        case keymap::key_home: move = 2; break;
        case keymap::key_end: move = 3; break;
        case keymap::key_escape:
            if ((Menu_Page)m.page == Menu_Page::Main) w.ui.menu_open = false;
            else go_parent(m);
            return;
        case keymap::key_backspace:
        case keymap::key_left:
            if ((Menu_Page)m.page != Menu_Page::Main) go_parent(m);
            return;
        default: return;
        }
    }
    // Turns first and last into one ordinary step each, so that rows that cannot be selected are
    // skipped. From -1 a step down lands on row 0; from 0 a step up wraps to the last row.
    if (move == 2) m.selected = -1;
    if (move == 3) m.selected = 0;
    menu_move(w, es, move == 2 ? 1 : move == 3 ? -1 : move);
}

// Returns whether the character was taken for the filter. Outside filtering and for control
// characters it returns false and changes nothing.
bool menu_char(Window& w, uint32_t cp) {
    Menu_State& m = w.ui.menu;
    if (!w.ui.menu_open || !m.filtering || cp < 32) return false;
    // Surrogates and numbers beyond the Unicode range have no valid UTF-8 form, so the replacement
    // character takes their place and the filter remains valid UTF-8.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    std::string one;
    base::utf8_append(one, cp);
    // The limit counts bytes and not characters. A character that does not fit is left out whole,
    // and the filter and the selection stay as they were.
    if (m.filter.size() + one.size() <= menu_filter_max) {
        m.filter += one;
        m.selected = 1;
        m.hover = -1;
    }
    w.dirty = true;
    return true;
}

namespace {

// Indexed by Entry_Kind, so the order must be that of the enum.
constexpr const char* entry_kinds[] = {"Action", "Page", "Choice", "Back", "Sep", "Heading"};

} // namespace

std::string menu_focus_text(App& app, Window& w) {
    static constexpr const char* pages[] = {"Main",  "View",       "Tab_Window",  "Theme",
                                            "Shell", "Alarm",      "Alarm_Quiet", "Alarm_Snooze",
                                            "Tab",   "Tab_Colour", "Tab_Windows"};
    if (!w.ui.menu_open) return "closed";
    // The page number indexes the names above, which must follow the order of Menu_Page. A number
    // past the end is reported as Main, the page whose name comes first.
    const char* page = w.ui.menu.page < std::size(pages) ? pages[w.ui.menu.page] : "Main";
    std::vector<Menu_Entry> entries = menu_entries(app, w);
    const int64_t at = w.ui.menu.selected;
    // The fields are separated by tabs, and the selection part keeps its place when no row is
    // selected, with -1 and a dash. A selected first row on Main reads open, Main, 0, Action,
    // Copy.
    if (at < 0 || at >= (int64_t)entries.size()) return std::string("open\t") + page + "\t-1\t-\t";
    const Menu_Entry& e = entries[(size_t)at];
    return std::string("open\t") + page + "\t" + std::to_string(at) + "\t" +
           entry_kinds[(int)e.kind] + "\t" + e.label;
}

// Follows the filter, since it uses the same list as drawing. The on and off at the end tell
// whether an entry is enabled, not whether it is ticked.
std::string menu_entries_text(App& app, Window& w) {
    if (!w.ui.menu_open) return "closed";
    const auto& kinds = entry_kinds;
    std::string out;
    for (const Menu_Entry& e : menu_entries(app, w))
        out += std::string(kinds[(int)e.kind]) + "\t" + e.label + "\t" +
               (e.enabled ? "on" : "off") + "\n";
    return out;
}

// An entry runs on release and only if the press began on the same row, so dragging away before
// letting go cancels it. A press outside closes the menu and records that its release still
// belongs to the menu.
void menu_click(App& app, Window& w, bool press) {
    Menu_State& m = w.ui.menu;
    const float x = w.pointer_x, y = w.pointer_y;
    w.dirty = true;
    // The card's edges are the menu's: a press on its rim does not close it.
    const bool inside = x >= m.card.x0 && x <= m.card.x1 && y >= m.card.y0 && y <= m.card.y1;
    if (press) {
        if (!inside) {
            w.ui.menu_open = false;
            m.release_eaten = true;
            return;
        }
        m.pressed = menu_entry_at(app, w, x, y);
        return;
    }
    const int64_t pressed = m.pressed, at = menu_entry_at(app, w, x, y);
    // Cleared before the entry runs, so a page opened by this click does not show a row as
    // pressed.
    m.pressed = -1;
    // The test for 0 or more matters: a press and a release that both miss the rows give -1 twice
    // and would otherwise count as a match.
    if (at >= 0 && at == pressed) menu_action_run(app, w, at);
}

void menu_pointer_move(App& app, Window& w) {
    int64_t at = menu_entry_at(app, w, w.pointer_x, w.pointer_y);
    // The pointer moves far more often than it changes rows, so a redraw is asked for only when
    // the row differs.
    if (at != w.ui.menu.hover) w.dirty = true;
    w.ui.menu.hover = at;
}

// Besides drawing, this stores the card's place and the compact flag, which the hit test, the
// clicks and the covered area read later. The order within it is shadow, then row by row the fill
// before the text, since later shapes cover earlier ones.
void menu_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t, float width,
               float height) {
    if (!w.ui.menu_open) return;
    Menu_State& m = w.ui.menu;
    const float s = w.ui_scale;
    auto r = [&](float v) { return rnd(v * s); };
    const std::vector<Menu_Entry> es = menu_entries(app, w);
    const Card_Size size = card_size(app, es, s, height);
    m.compact = size.compact;
    // Moves the card inside the window with a margin of 8. In a window 800 wide, a card 300 wide
    // asked for at 700 lands at 492. If the card is too wide to fit, the upper limit becomes 8 as
    // well and its left edge stays in view.
    const float x0 = std::min(std::max(m.at_x, r(8)), std::max(width - size.w - r(8), r(8)));
    const float y0 = std::min(std::max(m.at_y, r(8)), std::max(height - size.h - r(8), r(8)));
    m.card = {x0, y0, x0 + size.w, y0 + size.h};
    const Colour line = t.faint;
    uikit::Ui_Colours uc{t.dark, uic(t.background), uic(t.foreground), uic(t.accent), uic(line)};
    uikit::panel_shadow(b, uc, s, m.card.x0, m.card.y0, m.card.x1, m.card.y1);
    const Colour c = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    const float xl = x0 + r(8), xr = x0 + size.w - r(8), px = r(14);
    auto label = [&](float x, float baseline, float sz, std::string_view text, Colour ink) {
        if (app.wins.view.label) app.wins.view.label(app, b, x, baseline, sz, text, uic(ink));
    };
    auto polyline = [&](std::initializer_list<render::Vec2> pts, Colour ink) {
        render::ui_line(b, std::span<const render::Vec2>(pts.begin(), pts.size()), false, 1, r(2),
                        uic(ink));
    };
    float top = y0 + r(8);
    for (size_t i = 0; i < es.size(); ++i) {
        const Menu_Entry& e = es[i];
        const float h = menu_row_height(e.kind, s, m.compact), bottom = top + h;
        const float ym = top + h / 2;
        if (e.kind == K::Heading) {
            const float hs = r(12);
            Colour ink =
                contrast_fix_2(colour_mix(colour_mix(t.foreground, c, 0.35f), c, 0.06f), c, 4.5f);
            label(xl + r(16), rnd(ym + 0.35f * hs), hs, e.label, ink);
        } else if (e.kind == K::Sep) {
            render::ui_rect(b, xl + r(8), rnd(ym), xr - r(8), rnd(ym) + 1, uic(line));
        } else {
            const int64_t idx = (int64_t)i;
            const bool chosen = idx == m.selected;
            // Holds the colour that actually lies behind the text. The inks below are worked out
            // against it, so they stay readable when the row is highlighted.
            Colour f = c;
            if (e.enabled && (idx == m.hover || chosen)) {
                f = colour_mix(c, t.accent, idx == m.pressed ? 0.30f : 0.16f);
                render::ui_round_rect(b, xl, top, xr, bottom, r(6), uic(f));
            }
            // The selection ring is made of two fills: the accent over the whole row, then the
            // row's own colour 3 units further in. The inner radius shrinks by the same 3, which
            // keeps the ring even around the corners.
            if (chosen) {
                render::ui_round_rect(b, xl, top, xr, bottom, r(6), uic(t.accent));
                render::ui_round_rect(b, xl + r(3), top + r(3), xr - r(3), bottom - r(3),
                                      r(6) - r(3), uic(f));
            }
            Colour ink, keys_ink;
            if (e.enabled) {
                ink = contrast_fix_2(colour_mix(t.foreground, f, 0.06f), f, 8);
                keys_ink = contrast_fix_2(colour_mix(colour_mix(t.foreground, f, 0.35f), f, 0.06f),
                                          f, 4.5f);
            } else {
                ink = keys_ink = contrast_fix_2(
                    colour_mix(colour_mix(t.foreground, f, 0.55f), f, 0.06f), f, 2.5f);
            }
            // A plain action is not ticked even if its on is set; it must also be a toggle. Pages
            // and choices need only on.
            if (((e.kind == K::Action && e.toggle) || e.kind == K::Page || e.kind == K::Choice) &&
                e.on)
                polyline({{xl + r(16), ym}, {xl + r(20), ym + r(4)}, {xl + r(28), ym - r(5)}}, ink);
            if (e.kind == K::Back)
                polyline({{xl + r(26), ym - r(5)}, {xl + r(21), ym}, {xl + r(26), ym + r(5)}}, ink);
            // Places the baseline below the row's middle by about a third of the text size. For a
            // row from 100 to 132 with text of 14, that is 116 + 4.9, rounded to 121.
            const float base = rnd(ym + 0.35f * px);
            label(xl + r(16) + r(24), base, px, e.label, ink);
            // Starts at the left edge of a column as wide as the widest hint, so the hints line up
            // on the left.
            if (!e.hint.empty()) label(xr - r(8) - r(24) - size.keys, base, px, e.hint, keys_ink);
            if (e.kind == K::Page)
                polyline({{xr - r(16) - r(4), ym - r(5)},
                          {xr - r(16) + r(1), ym},
                          {xr - r(16) - r(4), ym + r(5)}},
                         keys_ink);
            if (e.kind == K::Choice && e.has_swatch)
                render::ui_round_rect(b, xr - r(16) - r(20), ym - r(10), xr - r(16), ym + r(10),
                                      r(6), uic(e.swatch));
        }
        top = bottom;
    }
}

// An empty text means there is no link under the point. The found flag is set only for a link
// recognised in the text, whose cell is then kept so that it can be looked up again when opened.
Menu_Link menu_link_at(App& app, Window& w, Pane& p, float x, float y) {
    Menu_Link out;
    term::Session* s = p.session.load();
    if (!s) return out;
    Cell_Place c = cell_at(app, w, p, x, y);
    if (!c.known || !c.hit.inside || !c.snap) return out;
    const term::Snapshot& snap = *c.snap;
    // The cells lie row after row in one array: in a grid 80 wide, row 2 and column 5 is cell 165.
    // The result is checked against the array's length before it is read.
    int64_t i = c.hit.row * snap.cols + c.hit.column;
    if (i < 0 || i >= snap.cells.len) return out;
    // A link attached to the cell by the program comes before one guessed from the text. The
    // number 0 means the cell has none.
    if (uint16_t id = snap.cells[i].link) {
        out.text = term::session_link(*s, id);
        return out;
    }
    if (std::optional<Link_Hit> h = link_at(snap, c.hit.column, c.hit.row)) {
        out.text = h->link.text;
        out.found = true;
        out.col = c.hit.column;
        out.row = c.hit.row;
    }
    return out;
}

// Gives the lower right corner of the cursor's cell, so a menu opened there does not hide the
// cursor. With cells of 8 by 16 and an origin of 4, 4, column 2 and row 3 give 28, 68. On false, x
// and y are untouched and keep the caller's fallback.
bool cursor_point(App& app, Window& w, const Pane& p, float* x, float* y) {
    const term::Snapshot* snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    int cw = 0, ch = 0;
    if (app.wins.view.cell_size) app.wins.view.cell_size(app, w, p, &cw, &ch);
    // Either hook may be unset, which leaves a null snapshot or a size of 0, and both are treated
    // as having no place to give.
    if (!snap || cw < 1 || ch < 1) return false;
    const Text_Origin o = split_text_origin(app, w, p, (float)ch);
    *x = o.x + (float)((snap->cursor_col + 1) * cw);
    *y = o.y + (float)((snap->cursor_row + 1) * ch);
    return true;
}

namespace {

// The menu takes every key, character and button event while open.
bool menu_layer_open(App&, Window& w) { return w.ui.menu_open; }
void menu_layer_draw(App& app, Window& w, const Theme& t, float width, float height) {
    menu_draw(app, w, w.batch, t, width, height);
}
// Reports the key as taken even when menu_key has no use for it.
Take menu_layer_key(App& app, Window& w, int key, int mods) {
    menu_key(app, w, key, mods);
    return Take::Typed;
}
// The result of menu_char is ignored on purpose: a character the filter does not want must still
// not reach what lies below the menu.
bool menu_layer_char(App&, Window& w, uint32_t cp) {
    menu_char(w, cp);
    return true;
}
// The button is not looked at, so each of them works the menu alike. An action other than a press
// is handled as a release.
bool menu_layer_pointer(App& app, Window& w, int, int action, int, float, float) {
    menu_click(app, w, action == action_press);
    return true;
}
bool menu_layer_motion(App& app, Window& w, float, float) {
    menu_pointer_move(app, w);
    return true;
}
// The card is the one from the last draw; a closed menu covers nothing, even though its old card
// is still stored.
Layer_Box menu_layer_covers(App&, Window& w) {
    return w.ui.menu_open ? layer_box(w.ui.menu.card) : Layer_Box{};
}

} // namespace

// Open and modal share one function, so the menu is modal for exactly as long as it is open.
constexpr Layer window_menu_layer = {.name = "menu",
                                     .open = menu_layer_open,
                                     .draw = menu_layer_draw,
                                     .key = menu_layer_key,
                                     .character = menu_layer_char,
                                     .pointer = menu_layer_pointer,
                                     .motion = menu_layer_motion,
                                     .covers = menu_layer_covers,
                                     .modal = menu_layer_open};

} // namespace app
