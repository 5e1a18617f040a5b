// Keep-going: a split whose AI agent stops before its task is done is nudged with a message
// each time its screen has been quiet for a while, until a done line shows, a done command
// succeeds, or a limit of rounds or minutes is reached. Started and stopped by `continue` over
// the control port and by the Keep_Going command; everything stops with the Stop_Rules key.
// Main thread, except the done command's run. Entry points: ctl_continue, auto_start,
// auto_stop, auto_tick, keep_going_toggle, stop_all_rules.
// Covered by src/app/ctl/test/exec_test.cpp and src/app/program/test/ctl_window_test.py.
#pragma once

#include <string>
#include <string_view>

#include "ctl/answer.h"
#include "src/app/core/app.h"
#include "src/app/port/split_state.h"

namespace app {

// `continue SPLIT [--message T] [--done-when RE] [--done-cmd CMD] [--idle S] [--rounds N]
// [--minutes M] | off`.
ctl::Answer ctl_continue(App& app, Pane* p, const ctl::Words& words);

struct Auto_Options {
    std::string message, done, done_cmd;
    double idle_s = 30, minutes = 0;
    int64_t rounds = 0;
};
ctl::Answer auto_start(App& app, Pane* p, const Auto_Options& o);
// Nothing when the split does not keep going; an empty reason leaves no audit line.
void auto_stop(App& app, int64_t split, std::string_view reason);
// Once a frame, every split that keeps going in split-list order.
void auto_tick(App& app);

// The Keep_Going command on the focused split: on with the settings' values, or off.
void keep_going_toggle(App& app, Pane* p);
// The Stop_Rules key: rules off and every split that keeps going stopped.
void stop_all_rules(App& app);

} // namespace app
