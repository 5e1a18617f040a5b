// The control word served on the main thread before the executor that searches a split:
// `find` (the matches in the scroll-back, answered once the search is done or has run out of
// time), and the frames' look at the searches under way. Covered by
// src/app/ctl/test/exec_test.cpp and src/app/program/test/ctl_window_test.py.
#pragma once

#include "src/app/ctl/verbs.h"

namespace app {

// The row's procedure (Main_Proc): true when answered now, false when the answer waits for the
// search.
bool do_find(App& app, Window* w, ctl::Ctl_Request* r);

} // namespace app
