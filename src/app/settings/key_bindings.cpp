// The commands' names, labels and built-in chords, and the keymaps read from and written to
// the settings file's key lines. Covered by src/app/input/test/input_test.cpp.
#include "src/app/settings/key_bindings.h"

#include <algorithm>

#include "src/app/settings/change.h"

namespace app {

namespace {

using keymap::Chord;
using keymap::Chords;

// Ties each command's number to its name, label and built-in chords, and turns the settings file's
// key lines into two keymaps and back. A Command value indexes names directly and labels one place
// lower, so a new command must go to the matching place in the enum and both arrays. keymaps_read
// starts from the built-in chords, lays the key lines over them and settles both maps;
// key_lines_text writes back the refused lines and the chords that differ from the built-in ones.
// A name is also part of the file's key, so renaming one cuts saved key lines off from their
// command.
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

// These helpers fill a Chord by position: key, control, shift, alt. ctrl_shift('C') is {'C', true,
// true, false}. Letters are given as capitals whether or not shift is held, so plain('X') means
// the X key alone.
Chord ctrl(int32_t k) { return {k, true, false, false}; }
Chord ctrl_shift(int32_t k) { return {k, true, true, false}; }
Chord alt(int32_t k) { return {k, false, false, true}; }
Chord alt_shift(int32_t k) { return {k, false, true, true}; }
Chord shift(int32_t k) { return {k, false, true, false}; }
Chord plain(int32_t k) { return {k, false, false, false}; }
Chord ctrl_alt(int32_t k) { return {k, true, false, true}; }

struct Binding {
    Command command;
    Chords chords;
};

std::vector<Chords> main_defaults() {
    using namespace keymap;
    // The order of chords within a row matters: key_binding_first gives back the first filled one,
    // so Paste is represented by Ctrl+Shift+V and not by Shift+Insert. Commands without a row,
    // such as Toggle_Theme, keep a name that can be bound but start with no chord.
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
    std::vector<Chords> out(command_count);
    // The command picks the slot, not the row's place in the table. A second row for the same
    // command would replace the first one's chords, not add to them.
    for (const Binding& b : table) out[(size_t)b.command] = b.chords;
    return out;
}

// A keymap of its own, so plain letters and digits can stand here without becoming chords of the
// main map. Characters are given as key plus shift: on a US layout shift('5') is %,
// shift(key_apostrophe) is the double quote and shift('7') is &, which are tmux's own keys for
// these actions.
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

// Labels of the commands from Copy on, in their order.
constexpr std::string_view labels[command_count - 1] = {
    "Copy",
    "Paste",
    "Select all",
    "Larger text",
    "Smaller text",
    "Reset text size",
    "Scroll page up",
    "Scroll page down",
    "Scroll to top",
    "Scroll to bottom",
    "Split right",
    "Split down",
    "Close split",
    "Zoom split",
    "Focus left",
    "Focus right",
    "Focus up",
    "Focus down",
    "Focus next split",
    "Focus previous split",
    "Swap with next split",
    "Swap with previous split",
    "Move divider left",
    "Move divider right",
    "Move divider up",
    "Move divider down",
    "Keep running when KivoTerm closes",
    "Next theme",
    "Frame times",
    "tmux prefix",
    "Stop all rules",
    "Send to Claude",
    "Open Claude Code",
    "Keep going until done",
    "Preferences",
    "Command palette",
    "Menu",
    "Find in terminal",
    "New tab",
    "Close tab",
    "Next tab",
    "Previous tab",
    "Go to tab 1",
    "Go to tab 2",
    "Go to tab 3",
    "Go to tab 4",
    "Go to tab 5",
    "Go to tab 6",
    "Go to tab 7",
    "Go to tab 8",
    "Go to the last tab",
    "Move tab left",
    "Move tab right",
    "Rename tab",
    "Tab list",
    "Pin tab",
    "Duplicate tab",
    "Focus the tab strip",
    "Split to new tab",
    "Arrange windows",
    "Arrange tabs as splits",
    "New window",
    "Close window",
    "Next window",
    "Previous window",
    "Move tab to a new window",
    "Move tab to another window",
    "Start fresh",
    "Close other tabs",
    "Close tabs to the right",
    "Account and notifications",
    "Chat",
    "People",
    "Jobs",
    "Notifications",
    "Report a bug or a wish",
    "Share this split with a friend",
    "Stop sharing or watching",
    "Watch the invited terminal",
    "Decline the invitation",
    "Previous prompt",
    "Next prompt",
    "Select this command's output",
    "Copy this command's output",
    "Copy this command",
    "Run this command again",
    "Keyboard hints",
    "Restart KivoTerm, every split kept running",
    "Restart the session host, every split kept running",
    "Show timestamps",
    "Add prompt marks to this ssh session",
    "Install KivoTerm's terminfo on the ssh computer",
    "Notepad",
    "Edit the agent coach's file",
    "Activity: CPU, memory, GPU and I/O",
    "Calendar: what's coming",
    "Quick terminal",
    "Scroll with the keyboard",
    "Compare this command with the one before",
    "Save this tab as the project's workspace",
    "Open this project's workspace",
    "Planetarium behind the splits",
    "Deep sea behind the splits",
    "Black hole behind the splits",
};

} // namespace

// Takes an int so that an unchecked number can be passed: 0, negative numbers and 105 or more give
// an empty view, 104 gives "black_hole". The view points into a static table and stays valid for
// the whole run.
std::string_view command_name(int command) {
    return command > 0 && command < command_count ? names[command] : std::string_view();
}

// The upper test matters because Command is stored in a byte, so a cast can produce a value from
// 105 to 255.
bool command_built(Command c) { return c != Command::None && (int)c < command_count; }

// Matches the exact spelling, case included: "split_right" gives command 11, "Split_Right" gives
// None. None is the answer for an unknown or empty name, so callers have to test for it.
Command command_by_name(std::string_view name) {
    for (int i = 1; i < command_count; ++i)
        if (names[i] == name) return (Command)i;
    return Command::None;
}

Key_Maps keymaps_read(std::string_view settings_text, bool tmux_keys) {
    std::vector<std::string> main_names(command_count), tmux_names(command_count);
    for (int i = 1; i < command_count; ++i) {
        main_names[(size_t)i] = std::string(names[i]);
        // The tmux names carry "tmux." in front, so "key." plus the name gives the file's key in
        // either map: "key.split_right" and "key.tmux.split_right". Slot 0 stays empty in both
        // lists.
        tmux_names[(size_t)i] = "tmux." + std::string(names[i]);
    }
    Key_Maps m{keymap::keymap_init(std::move(main_names), main_defaults()),
               keymap::keymap_init(std::move(tmux_names), tmux_defaults())};
    // With the tmux keys off the prefix has no chord, whatever the key lines say; with them on
    // a key line may give it another one.
    Chords& prefix = m.keys.current[(size_t)Command::Tmux_Prefix];
    // Takes the built-in Ctrl+B out before the key lines are read and the chords settled. prefix
    // refers into m.keys.current, so that vector must not be resized before the last assignment to
    // prefix.
    if (!tmux_keys) prefix = Chords{};
    for (const settings::Kept_Line& line : ini_read(settings_text)) {
        // The text holds the other settings too; lines whose key does not begin with "key." are
        // passed over.
        if (line.key.size() < 4 || !line.key.starts_with("key.")) continue;
        // The dot after "tmux" decides the map: "key.tmux.new_tab" goes to the tmux map, while
        // "key.tmux_prefix" is an action of the main map.
        keymap::Keymap& k =
            line.key.size() >= 9 && line.key.starts_with("key.tmux.") ? m.tmux : m.keys;
        // Copied before parsing, because a note alone does not tell whether the line had an
        // effect. A note with unchanged chords means the line was refused, and it is kept for
        // writing back; a note with changed chords is just reported.
        std::vector<Chords> before = k.current;
        std::string note = keymap::key_lines_parse(k, line.key, line.value);
        if (note.empty()) continue;
        m.notes.push_back(std::move(note));
        if (k.current == before) m.refused.emplace_back(line.key, line.value);
    }
    // Settling waits until the last key line is in, so it works on the final chords and not on a
    // state between two lines.
    keymap::chords_settle(m.keys);
    keymap::chords_settle(m.tmux);
    // Clears the prefix a second time, since a key line may have given it a chord after the first
    // clearing.
    if (!tmux_keys) prefix = Chords{};
    return m;
}

std::string key_lines_text(const Key_Maps& maps, bool tmux_keys) {
    const keymap::Keymap &keys = maps.keys, &tmux = maps.tmux;
    std::string out;
    // Refused lines go back with their key and value as read, ahead of the generated ones.
    for (const auto& [key, value] : maps.refused) out += key + "=" + value + "\n";
    for (const keymap::Keymap* k : {&keys, &tmux}) {
        for (size_t i = 1; i < k->names.size(); ++i) {
            // An action at its built-in chords gets no line, so it follows the built-in table if
            // that changes.
            if (k->names[i].empty() || k->current[i] == k->defaults[i]) continue;
            // With the tmux keys off, keymaps_read has emptied the prefix, which therefore differs
            // from its default. Without this test that would be written as "key.tmux_prefix="
            // although the person never unbound it.
            if (k == &keys && i == (size_t)Command::Tmux_Prefix && !tmux_keys) continue;
            out += "key." + k->names[i] + "=";
            bool first = true;
            for (const Chord& c : k->current[i]) {
                // Empty slots have key 0 and are skipped. The comma depends on first and not on
                // the slot's index, so an empty slot before a filled one leaves no stray comma. An
                // action with no filled slot is written with an empty value.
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

std::string_view command_label(int c) {
    // labels has no entry for None, hence the shift by one: command 11 reads labels[10], "Split
    // right".
    return c >= 1 && c < command_count ? labels[c - 1] : std::string_view();
}

keymap::Chord key_binding_first(const keymap::Keymap& keys, Command c) {
    size_t i = (size_t)c;
    // Tests against the keymap's own size and not command_count, so a shorter or empty keymap
    // gives an empty chord instead of a read past its end.
    if (i == 0 || i >= keys.current.size()) return {};
    for (const Chord& ch : keys.current[i])
        if (ch.key != 0) return ch;
    return {};
}

} // namespace app
