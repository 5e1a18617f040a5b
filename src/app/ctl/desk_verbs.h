// Control commands on how the windows and tabs lie on the desktop: `workspace` (list, save and
// open workspaces). Called by the executor (exec.cpp) on the main thread. Entry points:
// ctl_workspace. Covered by src/app/ctl/test/exec_test.cpp and
// src/app/program/test/windows_window_test.py.
#pragma once

#include "ctl/server.h"
#include "src/app/core/app.h"

namespace app {

// `workspace [list | save NAME | save --project | open NAME | open --project]`.
ctl::Answer ctl_workspace(App& app, Window& w, const ctl::Words& words);

} // namespace app
