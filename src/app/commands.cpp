// The commands that key bindings, the palette and the control port run, their names, their
// built-in chords in the main and the tmux keymap, and carrying them out in a
// window. Commands whose features are not part of this build do nothing yet.
// Covered by src/app/test/input_test.cpp.
#include <cstdio>
#include <ctime>

#include "src/app/card_notif.h"
#include "src/app/ctl_agent.h"
#include "src/app/ctl_continue.h"
#include "src/app/ctl_hints.h"
#include "src/app/find_bar.h"
#include "src/app/font_glide.h"
#include "src/app/input.h"
#include "src/app/mouse.h"
#include "src/app/palette.h"
#include "src/app/platform.h"
#include "src/app/prefs_window.h"
#include "src/app/settings_change.h"
#include "src/app/start.h"
#include "src/app/state.h"
#include "src/app/themes.h"
#include "src/app/win_menu.h"
#include "src/app/windows.h"
#include "term/session/session.h"

namespace app {

namespace {

using keymap::Chord;
using keymap::Chords;

// Turns command numbers into names, chords and actions. The number of a Command is the index into
// this name table, into both default chord tables and into the live keymaps, so the order here
// must match the enum, with the empty entry 0 standing for no command. At start keys_init reads
// the settings text through keymaps_read and stores the main and tmux maps in app.wins, where
// key_binding_first looks chords up; key_lines_text turns such maps back into settings lines.
// command_run carries a command out on the given window, using its focused split and session where
// the command needs them.
constexpr std::string_view names[command_count] = {
    "",
    "copy",
    "paste",
    "select_all",
    "larger",
    "smaller",
    "reset_size",
    "scroll_page_up",
    "scroll_page_down",
    "scroll_top",
    "scroll_bottom",
    "split_right",
    "split_down",
    "close_split",
    "zoom_split",
    "focus_left",
    "focus_right",
    "focus_up",
    "focus_down",
    "focus_next",
    "focus_previous",
    "swap_next",
    "swap_previous",
    "grow_left",
    "grow_right",
    "grow_up",
    "grow_down",
    "keep_running",
    "toggle_theme",
    "frame_times",
    "tmux_prefix",
    "stop_rules",
    "send_to_agent",
    "claude_split",
    "keep_going",
    "preferences",
    "palette",
    "menu",
    "find",
    "new_tab",
    "close_tab",
    "next_tab",
    "prev_tab",
    "tab_1",
    "tab_2",
    "tab_3",
    "tab_4",
    "tab_5",
    "tab_6",
    "tab_7",
    "tab_8",
    "tab_last",
    "tab_move_left",
    "tab_move_right",
    "tab_rename",
    "tab_list",
    "tab_pin",
    "tab_duplicate",
    "focus_strip",
    "split_to_tab",
    "arrange_windows",
    "arrange_tabs",
    "new_window",
    "close_window",
    "next_window",
    "prev_window",
    "tab_to_new_window",
    "tab_to_window",
    "start_fresh",
    "close_other_tabs",
    "close_tabs_right",
    "account",
    "chat",
    "people",
    "jobs",
    "notifications",
    "report",
    "watch_share",
    "watch_stop",
    "watch_accept",
    "watch_decline",
    "prompt_prev",
    "prompt_next",
    "select_output",
    "copy_output",
    "copy_command",
    "rerun_command",
    "hints",
    "restart_keeping",
    "restart_host",
    "toggle_timestamps",
    "ssh_marks",
    "ssh_terminfo",
    "notepad",
    "coach_edit",
    "activity",
    "calendar",
    "quick_terminal",
    "key_mode",
    "compare_commands",
    "workspace_save",
    "workspace_open",
    "planetarium",
    "deep_sea",
    "black_hole",
};

// The three flags after the key are ctrl, shift and alt, in that order, in all of these helpers.
Chord ctrl(int32_t k) { return {k, true, false, false}; }
Chord ctrl_shift(int32_t k) { return {k, true, true, false}; }
Chord alt(int32_t k) { return {k, false, false, true}; }
Chord alt_shift(int32_t k) { return {k, false, true, true}; }
Chord shift(int32_t k) { return {k, false, true, false}; }
Chord plain(int32_t k) { return {k, false, false, false}; }
Chord ctrl_alt(int32_t k) { return {k, true, false, true}; }

// One row of a default table. Rows name their command, so a table may leave commands out and list
// the rest in any order.
struct Binding {
    Command command;
    Chords chords;
};

// Builds the chords that work without the prefix. Letters are given as capitals whether or not
// shift is held; shift is a flag of its own, so ctrl('B') is Ctrl+B and ctrl_shift('B') a
// different chord. A command may have several chords, as Paste has two.
std::vector<Chords> main_defaults() {
    using namespace keymap;
    const Binding table[] = {
        {Command::Copy, {ctrl_shift('C')}},
        {Command::Paste, {ctrl_shift('V'), shift(key_insert)}},
        {Command::Select_All, {ctrl_shift('A')}},
        {Command::Larger, {ctrl(key_equal), ctrl(key_kp_add)}},
        {Command::Smaller, {ctrl(key_minus), ctrl(key_kp_subtract)}},
        {Command::Reset_Size, {ctrl('0'), ctrl(key_kp_0)}},
        {Command::Scroll_Page_Up, {shift(key_page_up)}},
        {Command::Scroll_Page_Down, {shift(key_page_down)}},
        {Command::Scroll_Top, {shift(key_home)}},
        {Command::Scroll_Bottom, {shift(key_end)}},
        {Command::Split_Right, {ctrl_shift('E'), alt_shift(key_equal)}},
        {Command::Split_Down, {ctrl_shift('O'), alt_shift(key_minus)}},
        {Command::Close_Split, {alt_shift('W')}},
        {Command::Zoom_Split, {ctrl_shift('Z')}},
        {Command::Focus_Left, {alt(key_left)}},
        {Command::Focus_Right, {alt(key_right)}},
        {Command::Focus_Up, {alt(key_up)}},
        {Command::Focus_Down, {alt(key_down)}},
        {Command::Focus_Next, {ctrl_shift(key_right_bracket)}},
        {Command::Focus_Previous, {ctrl_shift(key_left_bracket)}},
        {Command::Swap_Next, {alt_shift(key_right_bracket)}},
        {Command::Swap_Previous, {alt_shift(key_left_bracket)}},
        {Command::Grow_Left, {alt_shift(key_left)}},
        {Command::Grow_Right, {alt_shift(key_right)}},
        {Command::Grow_Up, {alt_shift(key_up)}},
        {Command::Grow_Down, {alt_shift(key_down)}},
        {Command::Keep_Running, {ctrl_shift('K')}},
        {Command::Tmux_Prefix, {ctrl('B')}},
        {Command::Stop_Rules, {ctrl_shift(key_backspace)}},
        {Command::Send_To_Agent, {ctrl_shift(key_enter)}},
        {Command::Claude_Split, {ctrl_shift('L')}},
        {Command::Preferences, {ctrl(key_comma)}},
        {Command::Palette, {ctrl_shift('P')}},
        {Command::Menu, {shift(key_f10), plain(key_menu)}},
        {Command::Find, {ctrl_shift('F')}},
        {Command::New_Tab, {ctrl_shift('T')}},
        {Command::Close_Tab, {ctrl_shift('W')}},
        {Command::Next_Tab, {ctrl(key_tab), ctrl(key_page_down)}},
        {Command::Prev_Tab, {ctrl_shift(key_tab), ctrl(key_page_up)}},
        {Command::Tab_Go_1, {ctrl('1')}},
        {Command::Tab_Go_2, {ctrl('2')}},
        {Command::Tab_Go_3, {ctrl('3')}},
        {Command::Tab_Go_4, {ctrl('4')}},
        {Command::Tab_Go_5, {ctrl('5')}},
        {Command::Tab_Go_6, {ctrl('6')}},
        {Command::Tab_Go_7, {ctrl('7')}},
        {Command::Tab_Go_8, {ctrl('8')}},
        {Command::Tab_Go_Last, {ctrl('9')}},
        {Command::Tab_Move_Left, {ctrl_shift(key_page_up)}},
        {Command::Tab_Move_Right, {ctrl_shift(key_page_down)}},
        {Command::Tab_Rename, {alt_shift('R')}},
        {Command::Tab_List, {alt_shift('A')}},
        {Command::Focus_Strip, {plain(key_f6)}},
        {Command::Arrange_Windows, {ctrl_shift('G')}},
        {Command::New_Window, {ctrl_shift('N')}},
        {Command::Next_Window, {ctrl_alt(key_page_down)}},
        {Command::Prev_Window, {ctrl_alt(key_page_up)}},
        {Command::Watch_Share, {alt_shift('S')}},
        {Command::Watch_Stop, {alt_shift('X')}},
        {Command::Watch_Accept, {alt_shift('Y')}},
        {Command::Watch_Decline, {alt_shift('N')}},
        {Command::Prompt_Prev, {ctrl_shift(key_up)}},
        {Command::Prompt_Next, {ctrl_shift(key_down)}},
        {Command::Hints, {ctrl_shift('H')}},
        {Command::Notepad, {ctrl_shift('M')}},
        {Command::Calendar, {ctrl_shift('Y')}},
        {Command::Key_Mode, {ctrl_shift(key_space)}},
        {Command::Planetarium, {ctrl_shift('B')}},
        {Command::Deep_Sea, {ctrl_shift('U')}},
        {Command::Black_Hole, {ctrl_shift('J')}},
    };
    // One entry for each command, empty at first, so that a command without a row has no chord but
    // can still be indexed. Copy_Command, for example, stays empty.
    std::vector<Chords> out(command_count);
    // This assigns and does not append: a second row for the same command would replace the first,
    // so all chords of a command belong in one row.
    for (const Binding& b : table) out[(size_t)b.command] = b.chords;
    return out;
}

// Builds the chords pressed after the prefix, which is why plain letters and digits can be used
// here without taking them from the programs in the splits. Shifted signs are written as the key
// beneath them: on a US keyboard shift('5') is the percent sign and shift('7') the ampersand.
std::vector<Chords> tmux_defaults() {
    using namespace keymap;
    const Binding table[] = {
        {Command::Split_Right, {shift('5')}},
        {Command::Split_Down, {shift(key_apostrophe)}},
        {Command::Close_Split, {plain('X')}},
        {Command::Zoom_Split, {plain('Z')}},
        {Command::Focus_Left, {plain(key_left)}},
        {Command::Focus_Right, {plain(key_right)}},
        {Command::Focus_Up, {plain(key_up)}},
        {Command::Focus_Down, {plain(key_down)}},
        {Command::Focus_Next, {plain('O')}},
        {Command::Swap_Next, {shift(key_right_bracket)}},
        {Command::Swap_Previous, {shift(key_left_bracket)}},
        {Command::Grow_Left, {ctrl(key_left)}},
        {Command::Grow_Right, {ctrl(key_right)}},
        {Command::Grow_Up, {ctrl(key_up)}},
        {Command::Grow_Down, {ctrl(key_down)}},
        {Command::New_Tab, {plain('C')}},
        {Command::Close_Tab, {shift('7')}},
        {Command::Next_Tab, {plain('N')}},
        {Command::Prev_Tab, {plain('P')}},
        {Command::Tab_Go_1, {plain('1')}},
        {Command::Tab_Go_2, {plain('2')}},
        {Command::Tab_Go_3, {plain('3')}},
        {Command::Tab_Go_4, {plain('4')}},
        {Command::Tab_Go_5, {plain('5')}},
        {Command::Tab_Go_6, {plain('6')}},
        {Command::Tab_Go_7, {plain('7')}},
        {Command::Tab_Go_8, {plain('8')}},
        {Command::Tab_Go_Last, {plain('9')}},
        {Command::Tab_Rename, {plain(key_comma)}},
    };
    std::vector<Chords> out(command_count);
    for (const Binding& b : table) out[(size_t)b.command] = b.chords;
    return out;
}

// Sets the live prefix from the built-in chords or empties it, by the tmux_keys setting. It
// indexes the live map directly, so the maps must have been filled first; tmux_keys_apply checks
// that.
void prefix_chords_apply(App& app) {
    Chords& live = app.wins.keys.current[(size_t)Command::Tmux_Prefix];
    live = app.settings.vars.tmux_keys ? app.wins.keys.defaults[(size_t)Command::Tmux_Prefix]
                                       : Chords{};
}

// Null both when no split is focused and when the focused one has no session, so callers need only
// one check. The pointer is loaded once and does not follow later changes of focus.
term::Session* focused_session(Window& w) {
    return w.focused ? w.focused->session.load() : nullptr;
}

// Positive counts go up towards older lines, as Scroll_Page_Up passes a positive page and
// Scroll_Page_Down a negative one. Without a session nothing happens and the window is not marked
// for drawing.
void scroll(Window& w, int64_t lines) {
    if (term::Session* s = focused_session(w)) {
        term::session_scroll_lines(*s, lines);
        w.dirty = true;
    }
}

// A page of the focused split: its rows but one.
int64_t page_of(App& app, Window& w) {
    if (!w.focused) return 1;
    int64_t rows = split_grid_size(app, *w.focused).rows;
    // One row stays in view as a reading mark: 24 rows scroll by 23. Grids under 3 rows, even an
    // empty one, scroll by 1, so a page is never zero or negative and cannot reverse the
    // direction.
    return rows < 3 ? 1 : rows - 1;
}

} // namespace

// Number 0 and numbers out of range give an empty name. The view points into the static table, so
// it stays valid for the whole run.
std::string_view command_name(int command) {
    return command > 0 && command < command_count ? names[command] : std::string_view();
}

// The search starts at 1 so that the empty name of entry 0 is never compared. The match is exact,
// case included, and an unknown name gives Command::None.
Command command_by_name(std::string_view name) {
    for (int i = 1; i < command_count; ++i)
        if (names[i] == name) return (Command)i;
    return Command::None;
}

// Lists the built-in chords from the default tables, not the user's live ones, so the text is the
// same whatever the settings say. Commands without a chord are left out.
std::string default_keys_text() {
    std::string out =
        "Keys (kivorc: key.NAME = CHORD, ... binds one; key.NAME = none frees its keys for the\n"
        "programs in the splits; key.tmux.NAME for the keys after the tmux prefix):\n";
    auto list = [&](const std::vector<Chords>& table, const char* prefix) {
        for (int i = 1; i < command_count; ++i) {
            std::string chords;
            for (const Chord& c : table[(size_t)i])
                if (c.key != 0) chords += (chords.empty() ? "" : ", ") + keymap::token(c);
            if (chords.empty()) continue;
            std::string line = "  " + std::string(prefix) + chords;
            // Lines up the names at column 34 but always leaves at least one space: a 20 character
            // line grows to 34, a 40 character one to 41.
            line.resize(std::max<size_t>(line.size() + 1, 34), ' ');
            out += line + std::string(names[i]) + "\n";
        }
    };
    list(main_defaults(), "");
    out += "With tmux_keys = on, after the prefix (Ctrl+B):\n";
    list(tmux_defaults(), "");
    return out;
}

// Builds both maps from the defaults and then applies the key lines in the order they stand in the
// settings. It changes nothing in the app, so the result can be examined before it is used. Notes
// hold messages about key lines; refused holds the lines that gave a note and changed nothing.
Key_Maps keymaps_read(std::string_view settings_text, bool tmux_keys) {
    std::vector<std::string> main_names(command_count), tmux_names(command_count);
    for (int i = 1; i < command_count; ++i) {
        main_names[(size_t)i] = std::string(names[i]);
        // The tmux names carry their own prefix, so that "key." plus the name is the full settings
        // key in either map, which key_lines_text relies on when it writes them.
        tmux_names[(size_t)i] = "tmux." + std::string(names[i]);
    }
    Key_Maps m{keymap::keymap_init(std::move(main_names), main_defaults()),
               keymap::keymap_init(std::move(tmux_names), tmux_defaults())};
    // With the tmux keys off the prefix has no chord, whatever the key lines say; with them on
    // a key line may give it another one.
    Chords& prefix = m.keys.current[(size_t)Command::Tmux_Prefix];
    if (!tmux_keys) prefix = Chords{};
    for (const settings::Kept_Line& line : ini_read(settings_text)) {
        if (line.key.size() < 4 || !line.key.starts_with("key.")) continue;
        // The dot after tmux decides. "key.tmux.new_tab" goes to the tmux map, while
        // "key.tmux_prefix" has an underscore there and goes to the main map, where the prefix
        // command lives.
        keymap::Keymap& k =
            line.key.size() >= 9 && line.key.starts_with("key.tmux.") ? m.tmux : m.keys;
        // A copy from before the line is needed because a note alone does not tell whether the
        // line took effect.
        std::vector<Chords> before = k.current;
        std::string note = keymap::key_lines_parse(k, line.key, line.value);
        if (note.empty()) continue;
        m.notes.push_back(std::move(note));
        // A line that gave a note but did change the map is not kept here, since its effect is
        // already in the current chords and would be written from there.
        if (k.current == before) m.refused.emplace_back(line.key, line.value);
    }
    keymap::chords_settle(m.keys);
    keymap::chords_settle(m.tmux);
    // Cleared a second time because a key line for the prefix may have set a chord since the first
    // clearing.
    if (!tmux_keys) prefix = Chords{};
    return m;
}

// Writes the maps back as settings lines: first the refused lines word for word, so that saving
// does not lose what the user typed, then one line for each command whose chords differ from the
// defaults. Paste with two new chords becomes one line with the two joined by a comma.
std::string key_lines_text(const Key_Maps& maps, bool tmux_keys) {
    const keymap::Keymap &keys = maps.keys, &tmux = maps.tmux;
    std::string out;
    for (const auto& [key, value] : maps.refused) out += key + "=" + value + "\n";
    for (const keymap::Keymap* k : {&keys, &tmux}) {
        for (size_t i = 1; i < k->names.size(); ++i) {
            if (k->names[i].empty() || k->current[i] == k->defaults[i]) continue;
            // With the tmux keys off the prefix was emptied by the setting, not by the user.
            // Without this check it would differ from its default and be saved as if the user had
            // unbound it.
            if (k == &keys && i == (size_t)Command::Tmux_Prefix && !tmux_keys) continue;
            out += "key." + k->names[i] + "=";
            bool first = true;
            for (const Chord& c : k->current[i]) {
                if (c.key == 0) continue;
                if (!first) out += ",";
                out += keymap::token(c);
                first = false;
            }
            out += "\n";
        }
    }
    return out;
}

// The tmux_keys setting must already be loaded, as it decides whether the prefix gets a chord. The
// notes are printed, while the refused lines stay in app.wins beside the maps, in the form
// key_lines_text takes them.
void keys_init(App& app, std::string_view settings_text) {
    Key_Maps m = keymaps_read(settings_text, app.settings.vars.tmux_keys);
    for (const std::string& note : m.notes)
        std::fprintf(stderr, "kivoterm: kivorc: %s\n", note.c_str());
    app.wins.keys = std::move(m.keys);
    app.wins.tmux = std::move(m.tmux);
    app.wins.keys_refused = std::move(m.refused);
}

// Before keys_init has filled the maps the list is empty and indexing the prefix would run past
// its end, so a change of the setting that early is left for keys_init to pick up.
void tmux_keys_apply(App& app) {
    if (!app.wins.keys.current.empty()) prefix_chords_apply(app);
}

// Gives the first used chord of a command, skipping empty slots. A chord with key 0 means there is
// none: the command is unbound, is None, or the maps are not filled yet.
keymap::Chord key_binding_first(App& app, Command c) {
    size_t i = (size_t)c;
    if (i == 0 || i >= app.wins.keys.current.size()) return {};
    for (const Chord& ch : app.wins.keys.current[i])
        if (ch.key != 0) return ch;
    return {};
}

// Runs one command for the given window, which need not be the focused one. The split and session
// are read once, before the switch, and either may be null, so a case that uses them directly
// checks first. A number outside the table returns at once, without a redraw.
void command_run(App& app, Window& window, Command c) {
    Wins& ws = app.wins;
    Window* w = &window;
    if ((int)c < 1 || (int)c >= command_count) return;
    Pane* focused = w->focused;
    term::Session* session = focused_session(window);
    switch (c) {
    case Command::Copy: copy_selection(app, window); break;
    case Command::Preferences: prefs_open_page(app, nullptr); break;
    case Command::Hints: hints_open(app, focused); break;
    case Command::Notifications:
        // The same command opens and closes the list. When it cannot be opened, the reason is
        // shown on the focused split, if there is one.
        if (notif_state().open) notif_close(app);
        else if (!notif_open(app, window, {}) && focused)
            focused->notice = "No notifications are waiting";
        break;
    case Command::Toggle_Timestamps:
        setting_change(app.settings, "timestamps",
                       app.settings.vars.timestamps == 0 ? "always" : "off", Change_By::Keys);
        mark_all_dirty(app);
        break;
    case Command::Find:
        if (focused) find_open(app, window, *focused);
        break;
    case Command::Paste: {
        std::string text = clip_get(app);
        // The find bar is offered the text first. If it takes it, the break leaves the switch and
        // the session gets nothing; otherwise the text would land in both.
        if (find_paste(window, text, monotonic_ns())) break;
        if (session && !text.empty()) term::session_paste(*session, text);
        break;
    }
    case Command::Larger: text_size_set(app, text_size_now(app) + 1); break;
    case Command::Smaller: text_size_set(app, text_size_now(app) - 1); break;
    case Command::Reset_Size: text_size_set(app, 16); break;
    case Command::Select_All:
        if (session) term::session_select(*session, term::Select_Op{term::Select_Op::All});
        break;
    case Command::Scroll_Page_Up: scroll(window, page_of(app, window)); break;
    case Command::Scroll_Page_Down: scroll(window, -page_of(app, window)); break;
    case Command::Scroll_Top: scroll(window, 1073741824); break;
    case Command::Scroll_Bottom:
        if (session) term::session_scroll_bottom(*session);
        break;
    case Command::Split_Right: split_focused(app, window, arrange::Split::Right); break;
    case Command::Split_Down: split_focused(app, window, arrange::Split::Down); break;
    case Command::Close_Split: split_close(app, focused); break;
    case Command::Zoom_Split: split_zoom_toggle(app, window); break;
    // The two numbers are steps to the right and downwards, so left is -1, 0 and up is 0, -1. The
    // grow commands use the same pairs.
    case Command::Focus_Left: focus_dir(app, window, -1, 0); break;
    case Command::Focus_Right: focus_dir(app, window, 1, 0); break;
    case Command::Focus_Up: focus_dir(app, window, 0, -1); break;
    case Command::Focus_Down: focus_dir(app, window, 0, 1); break;
    case Command::Focus_Next: focus_next(app, window, 1); break;
    case Command::Focus_Previous: focus_next(app, window, -1); break;
    case Command::Swap_Next: swap_next(app, window, 1); break;
    case Command::Swap_Previous: swap_next(app, window, -1); break;
    case Command::Grow_Left: grow(app, window, -1, 0); break;
    case Command::Grow_Right: grow(app, window, 1, 0); break;
    case Command::Grow_Up: grow(app, window, 0, -1); break;
    case Command::Grow_Down: grow(app, window, 0, 1); break;
    case Command::Keep_Running: keep_running_toggle(app, focused); break;
    // Only the time of the press is recorded, in state shared by all windows.
    case Command::Tmux_Prefix: ws.prefix_ns = monotonic_ns(); break;
    case Command::Stop_Rules: stop_all_rules(app); break;
    case Command::Keep_Going: keep_going_toggle(app, focused); break;
    case Command::Send_To_Agent: send_selection_to_agent(app, focused); break;
    case Command::Claude_Split: claude_split_open(app); break;
    case Command::New_Tab: tab_make(app, window, {}, {}, {}, true); break;
    case Command::Close_Tab: tab_close(app, w->current_tab, false); break;
    case Command::Next_Tab: tab_index_step(app, window, 1); break;
    case Command::Prev_Tab: tab_index_step(app, window, -1); break;
    case Command::Tab_Go_1:
    case Command::Tab_Go_2:
    case Command::Tab_Go_3:
    case Command::Tab_Go_4:
    case Command::Tab_Go_5:
    case Command::Tab_Go_6:
    case Command::Tab_Go_7:
    case Command::Tab_Go_8: {
        // Relies on the eight Tab_Go commands having consecutive numbers; k counts from 0. With 3
        // tabs, Tab_Go_8 gives 7, which is cut to 2, the last tab.
        int64_t k = (int)c - (int)Command::Tab_Go_1;
        // With no tabs the cut would give -1, which Tab_Go_Last below passes to mean the last tab.
        if (!w->tabs.empty())
            tab_go(app, window, std::min<int64_t>(k, (int64_t)w->tabs.size() - 1));
        break;
    }
    case Command::Tab_Go_Last: tab_go(app, window, -1); break;
    case Command::Tab_Move_Left:
    case Command::Tab_Move_Right:
        if (w->current_tab)
            tab_move_to(app, w->current_tab,
                        tab_index(*w, w->current_tab) + (c == Command::Tab_Move_Left ? -1 : 1));
        break;
    case Command::Tab_Rename:
        // Only fills in the window's rename state with the current name as the starting text; the
        // tab itself keeps its name here.
        w->ui.rename_index = tab_index(*w, w->current_tab);
        w->ui.rename_text = w->current_tab ? w->current_tab->name : std::string();
        w->ui.rename_all = true;
        break;
    case Command::Palette: palette_open(app, window); break;
    case Command::Menu: menu_open_at_cursor(app, window); break;
    case Command::Frame_Times:
        setting_change(app.settings, "frame_times", app.settings.vars.frame_times ? "off" : "on",
                       Change_By::Keys);
        mark_all_dirty(app);
        break;
    case Command::Tab_To_Window: menu_open_tab_windows(app, window); break;
    case Command::Toggle_Theme: {
        // Through the first four themes of the list; from any later one back to the first.
        const int64_t now = app.settings.vars.theme;
        const int64_t next = now >= 4 ? 0 : (now + 1) % 4;
        std::span<const Theme_Choice> themes = theme_entries();
        // Guards a list of fewer than four themes: an index past its end changes no setting. From
        // theme 3 the step is (3 + 1) % 4, which is 0.
        if (next < (int64_t)themes.size())
            setting_change(app.settings, "theme", themes[(size_t)next].id, Change_By::Keys);
        mark_all_dirty(app);
        break;
    }
    case Command::Tab_To_New_Window:
        if (w->current_tab) {
            Window* made = nullptr;
            // An empty answer means the tab was moved. Otherwise the text is the reason and goes
            // to the split that was focused when the command came.
            std::string why = tab_to_new_window(app, w->current_tab, &made);
            if (!why.empty() && focused) focused->notice = why;
        }
        break;
    case Command::Tab_List: tab_list_toggle(app, *w); break;
    case Command::Tab_Pin:
        if (w->current_tab) tab_set_pinned(app, w->current_tab, !w->current_tab->pinned);
        break;
    case Command::Tab_Duplicate: tab_duplicate(app, w->current_tab); break;
    case Command::Focus_Strip:
        // A strip less than half visible does not take the keyboard, so the keys cannot go to
        // something the user can hardly see.
        if (strip_visibility(app, *w) >= 0.5f) {
            w->ui.strip_focus = !w->ui.strip_focus;
            // The cursor starts on the current tab, or on the first when that tab has no index; -1
            // marks that the strip has no cursor.
            w->ui.strip_cursor =
                w->ui.strip_focus ? std::max<int64_t>(tab_index(*w, w->current_tab), 0) : -1;
        }
        break;
    case Command::Split_To_Tab: tab_split_to_new(app, window); break;
    case Command::New_Window:
        // The window is not made here. The request and the window that asked are left in the
        // shared state, and only then is the main loop woken, so that it finds both set.
        ws.new_window_request = true;
        ws.new_window_asker = w;
        main_wake();
        break;
    case Command::Close_Window: session_hold(app, window, false); break;
    case Command::Next_Window: window_cycle(app, 1); break;
    case Command::Prev_Window: window_cycle(app, -1); break;
    case Command::Start_Fresh: app.st.fresh_start = true; break;
    case Command::Close_Other_Tabs:
        if (w->current_tab) tab_close_others(app, w->current_tab);
        break;
    case Command::Close_Tabs_Right:
        if (w->current_tab) tab_close_right(app, w->current_tab);
        break;
    case Command::Restart_Keeping:
    case Command::Restart_Host: {
        std::string message;
        bool ok = c == Command::Restart_Keeping ? restart_keeping(app, false, &message)
                                                : host_restart_ask(app, &message);
        // Said where it can be seen until the palette and its notices are there.
        std::fprintf(stderr, "kivoterm: %s\n", message.c_str());
        (void)ok;
        break;
    }
    // Commands that have a name but no case above end here, even those with a default chord:
    // Ctrl+Shift+Y shows that "calendar" is not in this build yet.
    default:
        // Said where it was asked for, rather than doing nothing as if it had run.
        if (focused)
            focused->notice =
                "\"" + std::string(command_name((int)c)) + "\" is not in this build yet";
        break;
    }
    // Reached by every case that breaks out of the switch, even one that found nothing to do, so a
    // notice set above gets drawn without each case asking for it.
    window.dirty = true;
}

} // namespace app
