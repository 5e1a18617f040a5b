// Control commands on tabs, windows, settings and the input of splits, called by the executor
// (exec.cpp) on the main thread with the window the request runs in. Each answers a text
// and a success flag. Entry points: ctl_tab, ctl_window, ctl_config, ctl_keys, ctl_feed,
// ctl_select, ctl_selection, ctl_clipboard, key_of_name.
// Covered by src/app/ctl/test/exec_test.cpp and src/app/program/test/ctl_window_test.py.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ctl/answer.h"
#include "src/app/core/app.h"
#include "term/session/input.h"

namespace ctl {
struct Ctl_Request;
}

namespace app {

ctl::Answer ctl_tab(App& app, Window& w, const ctl::Ctl_Request& r);
ctl::Answer ctl_window(App& app, Window& w, const ctl::Words& words);
// `config WORDS...` (and `get KEY`, `set KEY VALUE` as config's), by the caller's key.
ctl::Answer ctl_config(App& app, std::string_view caller, const ctl::Words& words);
// Every setting, a line each: key, page, title, "default" and "value" with theirs, description;
// with --json the settings' JSON list.
ctl::Answer ctl_options(App& app, const ctl::Words& words);

// `run [--split right|down] [--in SPLIT] COMMAND...`, `resize SPLIT PERCENT`, `keep SPLIT
// [on|off]`.
ctl::Answer ctl_run(App& app, Window& w, const ctl::Words& words);
ctl::Answer ctl_resize(App& app, Pane* p, const ctl::Words& words);
// `find-bar SPLIT [TEXT] [--regex] [--case] [--word] [--next|--prev|--close]`.
ctl::Answer ctl_find_bar(App& app, Pane& p, const ctl::Words& words);
ctl::Answer ctl_keep(App& app, Pane* p, const ctl::Words& words);

// `chord KEYS [--hold | --let-go]`: the terminal's own keys, pressed in window w.
ctl::Answer ctl_chord(App& app, Window& w, const ctl::Words& words);

ctl::Answer ctl_keys(Pane* p, const ctl::Words& words);
ctl::Answer ctl_feed(Pane* p, const ctl::Ctl_Request& r);
ctl::Answer ctl_select(App& app, Pane* p, const ctl::Words& words);
ctl::Answer ctl_selection(Pane* p);
ctl::Answer ctl_clipboard(App& app, const ctl::Words& words);

// A key name ("enter", "ctrl+c", "alt+shift+f13", "x") as the split's program gets it.
struct Named_Key {
    term::Key_Event event;
    uint8_t mods = 0; // shift 1, alt 2, ctrl 4
};
std::optional<Named_Key> key_of_name(std::string_view word);

} // namespace app
