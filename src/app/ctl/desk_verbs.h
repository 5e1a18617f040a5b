// Control commands on how the windows and tabs lie on the desktop: `workspace` (list, save and
// open workspaces), `arrange` (the windows in a grid), `key-mode` and `quick`, called by the
// executor (exec.cpp) on the main thread; and the `kivoterm arrange` sub-command, which asks a
// running program or arranges other instances' windows itself. Entry points: ctl_workspace,
// ctl_arrange, ctl_key_mode, ctl_quick, arrange_main. Covered by
// src/app/program/test/windows_window_test.py.
#pragma once

#include <string>
#include <vector>

#include "ctl/answer.h"
#include "src/app/core/app.h"

namespace app {

// `workspace [list | save NAME | save --project | open NAME | open --project]`.
ctl::Answer ctl_workspace(App& app, Window& w, const ctl::Words& words);
// `arrange [--screen current|all] [--gap N] [--json] [--undo]`.
ctl::Answer ctl_arrange(App& app, const ctl::Words& words);
// `key-mode SPLIT [--on | --off | keys WORD]`: the split's key mode; the answer is its state.
ctl::Answer ctl_key_mode(App& app, Pane& p, const ctl::Words& words);
// `quick [toggle]`: the quick terminal dropped down or hidden first with toggle; its state.
ctl::Answer ctl_quick(App& app, const ctl::Words& words);
// `kivoterm arrange ...`; the exit status.
int arrange_main(const std::vector<std::string>& args);

} // namespace app
