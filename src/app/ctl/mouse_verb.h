// The `mouse` control command (mouse_verb.cpp): `mouse SPLIT press|release|move|click COL ROW
// [left|right|middle] [--count N]`, `drag C1 R1 C2 R2`, `wheel up|down [COL ROW] [--amount N]
// [--times N] [--ctrl]`, with `--shift`, `--alt`, `--ctrl` and `--dy`. Entry point: ctl_mouse.
// Covered by src/app/ctl/test/exec_test.cpp and src/app/program/test/ctl_window_test.py.
#pragma once

#include "ctl/answer.h"
#include "src/app/core/app.h"

namespace app {

ctl::Answer ctl_mouse(App& app, Pane* p, const ctl::Words& words);

} // namespace app
