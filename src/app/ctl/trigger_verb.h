// The control command `trigger`: the rules listed, shown, made, changed, moved, duplicated,
// switched, fired by hand and tried on a text; pausing; the rule log; the rules editor opened
// and its items found. Main thread. Entry point: ctl_trigger.
// Covered by src/app/ctl/test/trigger_test.cpp and src/app/program/test/ctl_window_test.py.
#pragma once

#include "ctl/answer.h"
#include "src/app/core/app.h"

namespace app {

ctl::Answer ctl_trigger(App& app, Window& w, const ctl::Words& words);

} // namespace app
