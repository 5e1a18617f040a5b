// The commands that key bindings, the palette, the menus and the control port name: their
// names and labels, their built-in chords in the main and the tmux keymap, the two keymaps read
// from the settings file's key lines and written back as key lines, and the key codes and
// modifier bits of the window system that key handling reads.
// Entry points: command_name, command_by_name, command_label, command_built, keymaps_read,
// key_lines_text, key_binding_first. Covered by
// src/app/input/test/input_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keymap/keymap.h"

namespace app {

enum class Command : uint8_t {
    None,
    Copy,
    Paste,
    Select_All,
    Larger,
    Smaller,
    Reset_Size,
    Scroll_Page_Up,
    Scroll_Page_Down,
    Scroll_Top,
    Scroll_Bottom,
    Split_Right,
    Split_Down,
    Close_Split,
    Zoom_Split,
    Focus_Left,
    Focus_Right,
    Focus_Up,
    Focus_Down,
    Focus_Next,
    Focus_Previous,
    Swap_Next,
    Swap_Previous,
    Grow_Left,
    Grow_Right,
    Grow_Up,
    Grow_Down,
    Keep_Running,
    Toggle_Theme,
    Frame_Times,
    Tmux_Prefix,
    Stop_Rules,
    Send_To_Agent,
    Claude_Split,
    Keep_Going,
    Preferences,
    Palette,
    Menu,
    Find,
    New_Tab,
    Close_Tab,
    Next_Tab,
    Prev_Tab,
    Tab_Go_1,
    Tab_Go_2,
    Tab_Go_3,
    Tab_Go_4,
    Tab_Go_5,
    Tab_Go_6,
    Tab_Go_7,
    Tab_Go_8,
    Tab_Go_Last,
    Tab_Move_Left,
    Tab_Move_Right,
    Tab_Rename,
    Tab_List,
    Tab_Pin,
    Tab_Duplicate,
    Focus_Strip,
    Split_To_Tab,
    Arrange_Windows,
    Arrange_Tabs,
    New_Window,
    Close_Window,
    Next_Window,
    Prev_Window,
    Tab_To_New_Window,
    Tab_To_Window,
    Start_Fresh,
    Close_Other_Tabs,
    Close_Tabs_Right,
    Account,
    Chat,
    People,
    Jobs,
    Notifications,
    Report,
    Watch_Share,
    Watch_Stop,
    Watch_Accept,
    Watch_Decline,
    Prompt_Prev,
    Prompt_Next,
    Select_Output,
    Copy_Output,
    Copy_Command,
    Rerun_Command,
    Hints,
    Restart_Keeping,
    Restart_Host,
    Toggle_Timestamps,
    Ssh_Marks,
    Ssh_Terminfo,
    Notepad,
    Coach_Edit,
    Activity,
    Calendar,
    Quick_Terminal,
    Key_Mode,
    Compare_Commands,
    Workspace_Save,
    Workspace_Open,
    Planetarium,
    Deep_Sea,
    Black_Hole
};
inline constexpr int command_count = 105; // None and the 104 commands

// "copy", "paste", ... ; empty for None and values past the table.
std::string_view command_name(int command);
Command command_by_name(std::string_view name);
// A command's label ("Split right"); empty for none.
std::string_view command_label(int command);
// Whether this build carries the command out. The others keep their names and keys (saved
// bindings stay valid) but are refused where they are asked for and offered nowhere.
bool command_built(Command c);

struct Key_Maps {
    keymap::Keymap keys, tmux;
    // Lines whose value held no key: refused (the action kept its keys) and written back as
    // they stand, so the person's text is not lost.
    std::vector<std::pair<std::string, std::string>> refused;
    std::vector<std::string> notes; // what was refused or left out, for the person
};
// The main and the tmux keymap: built-in chords, the key lines of the settings file's text,
// settling, and the tmux prefix cleared while the tmux keys setting is off.
Key_Maps keymaps_read(std::string_view settings_text, bool tmux_keys);
// The settings file's key lines: one per action whose chords differ from its built-in ones
// (the tmux prefix only while the tmux keys are on).
std::string key_lines_text(const Key_Maps& maps, bool tmux_keys);
// The first filled chord of a command in a keymap (the main one: App::wins.keys); empty when
// it has none.
keymap::Chord key_binding_first(const keymap::Keymap& keys, Command c);

// Key codes and modifier bits of the window system (GLFW) that dispatch reads.
inline constexpr int glfw_release = 0, glfw_press = 1, glfw_repeat = 2;
inline constexpr int glfw_mod_shift = 1, glfw_mod_control = 2, glfw_mod_alt = 4, glfw_mod_super = 8;

} // namespace app
