// The road of a key press and a typed character: the takers asked in order (cards, the tab
// strip, the key bindings with the tmux prefix, copy and paste), then the focused split's
// program; carrying out the commands that key bindings run (settings/key_bindings.h names
// them).
// Files: keys.cpp (dispatchers, tab strip keys, the key bindings', copy's and paste's layers),
// command_run.cpp (commands, the live keymaps).
// Covered by src/app/input/test/input_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/app/core/layer.h"
#include "src/app/settings/key_bindings.h"

namespace app {

struct App;
struct Window;
struct Pane;
struct Hooks;

// Builds the program's two keymaps from the settings file's text.
void keys_init(App& app, std::string_view settings_text);
// The tmux keys setting's apply: the prefix gets its built-in chords back, or none.
void tmux_keys_apply(App& app);
// Carries out a command in the window.
void command_run(App& app, Window& w, Command c);
// Whether the command can run now in the window (a command this build does not carry out
// never can): the palette and the menus grey out, and the control port refuses, the others.
bool command_can_run(App& app, Window& w, Command c);
// Fills what the features reach of the parts built on them (Hooks in core/app.h): this road of
// commands and of the pointer, the job card's height, whether the history recorder runs.
void hooks_fill(Hooks& h);

// A key event of the window: given to the first taker that wants it, else the focused split.
void key_dispatch(App& app, Window& w, int key, int scancode, int action, int mods);
// A typed character of the window.
void char_dispatch(App& app, Window& w, uint32_t code_point);
// The tab strip while it holds the keyboard (renaming, the tab list, strip focus).
bool tab_rename_key(App& app, Window& w, int key, int mods);
// The focused split's takers of keys after its find bar (layers.h's split_layers): the key
// bindings with the tmux prefix; Ctrl+C copying a selection and Ctrl+V pasting the clipboard's
// text as the settings ask.
extern const Layer bindings_layer;
extern const Layer copy_layer;
extern const Layer paste_layer;

// ---- key mode (keymode.cpp) ----

// Enters key mode in the split: the cursor where the terminal's is.
void key_mode_enter(App& app, Window& w, Pane& p);
// Leaves it: the selection cleared, the view back at the live screen.
void key_mode_leave(App& app, Pane& p);
// A special key (window-system key and modifier bits) while the focused split is in key mode;
// false when the key is for the later takers (not in key mode, the find bar open, Super, or
// Ctrl with Shift: the window's own chords).
bool keymode_key(App& app, Window& w, int key, int mods);
// A typed character in key mode (the vim letters); false when not in key mode.
bool key_mode_key(App& app, Window& w, uint32_t cp);
// Copies what a yank selected once the selection's text is there, and clears it.
void key_mode_tick(App& app);
// "on %v\nstyle %s\nrow %d\nline %d\ncol %d\nvisual %s\ntop %d\nback %d\n".
std::string key_mode_state(App& app, Pane& p);

} // namespace app
