// The control commands on the split lights: `fx [list | cost | rows | get KEY | set KEY VALUE |
// reset KEY | play SPLIT [SECONDS] | lit SPLIT | head SPLIT | clock SPLIT]`, `marks SPLIT
// [--fade | --ticks]` and `beacon SPLIT [fire|stop]`, on the main thread.
// Entry points: ctl_fx, ctl_marks, ctl_beacon. Covered by src/app/program/test/fx_window_test.py.
#pragma once

#include <string_view>

#include "ctl/answer.h"
#include "src/app/core/app.h"

namespace app {

ctl::Answer ctl_fx(App& app, std::string_view caller, const ctl::Words& words);
ctl::Answer ctl_marks(App& app, Pane* p, const ctl::Words& words);
ctl::Answer ctl_beacon(App& app, Pane* p, const ctl::Words& words);

} // namespace app
