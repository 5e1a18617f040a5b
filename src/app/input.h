// The road of a key press and a typed character: the takers asked in order (cards, the tab
// strip, the key bindings with the tmux prefix, copy and paste), then the focused split's
// program; the commands that key bindings run and their built-in chords.
// Files: keys.cpp (dispatchers, tab strip keys), commands.cpp (commands, bindings).
// Covered by src/app/test/input_test.cpp and src/app/test/kivoterm_window_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keymap/keymap.h"

namespace app {

struct App;
struct Window;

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
// Builds the program's two keymaps from the settings file's text.
void keys_init(App& app, std::string_view settings_text);
// The tmux keys setting's apply: the prefix gets its built-in chords back, or none.
void tmux_keys_apply(App& app);
// The built-in key bindings as people read them (what --help and the README list): each chord
// as kivorc writes it and the command it runs, the tmux prefix's keys after them, and how to
// change or free a key.
std::string default_keys_text();
// The first filled chord of a command in the main keymap; empty when it has none.
keymap::Chord key_binding_first(App& app, Command c);

// Carries out a command in the window.
void command_run(App& app, Window& w, Command c);

// Key codes and modifier bits of the window system (GLFW) that dispatch reads.
inline constexpr int glfw_release = 0, glfw_press = 1, glfw_repeat = 2;
inline constexpr int glfw_mod_shift = 1, glfw_mod_control = 2, glfw_mod_alt = 4, glfw_mod_super = 8;

// A key event of the window: given to the first taker that wants it, else the focused split.
void key_dispatch(App& app, Window& w, int key, int scancode, int action, int mods);
// A typed character of the window.
void char_dispatch(App& app, Window& w, uint32_t code_point);
// The tab strip while it holds the keyboard (renaming, the tab list, strip focus).
bool tab_rename_key(App& app, Window& w, int key, int mods);

} // namespace app
