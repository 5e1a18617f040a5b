// Control commands on how the windows and tabs lie on the desktop: `workspace` (list, save and
// open workspaces) and `arrange` (the windows in a grid), called by the executor (exec.cpp) on
// the main thread; and the `kivoterm arrange` sub-command, which asks a running program or
// arranges other instances' windows itself. Entry points: ctl_workspace, ctl_arrange,
// arrange_main. Covered by src/app/ctl/test/exec_test.cpp and
// src/app/program/test/windows_window_test.py.
#pragma once

#include <string>
#include <vector>

#include "ctl/server.h"
#include "src/app/core/app.h"

namespace app {

// `workspace [list | save NAME | save --project | open NAME | open --project]`.
ctl::Answer ctl_workspace(App& app, Window& w, const ctl::Words& words);
// `arrange [--screen current|all] [--gap N] [--json] [--undo]`.
ctl::Answer ctl_arrange(App& app, const ctl::Words& words);
// `kivoterm arrange ...`; the exit status.
int arrange_main(const std::vector<std::string>& args);

} // namespace app
