// Notices about splits the person cannot see (a long command that ended, a rule that matched),
// handed to the desktop through the notifier's policy, told on threads of their own, a click
// on one bringing its split forward (or, for a notice of no split, the notifications list);
// and the `notices` control command.
// Entry points: notice_post, notice_post_alarm, notice_post_quiet, notice_tell, command_notices,
// notices_tick, notice_deliverer, ctl_notices. Covered by src/app/cards/test/notice_test.cpp and
// src/app/program/test/notice_desktop_test.py.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ctl/answer.h"
#include "notify/notify.h"

namespace term {
struct Cmd_Event;
}

namespace app {

struct App;
struct Pane;

// A notice about a split; nothing reaches the desktop while the person sees the split.
void notice_post(App& app, Pane& p, notify::Kind kind, std::string_view title,
                 std::string_view body);
// A calendar alarm's notice: it belongs to no split and goes out even while a window has the
// keyboard (the person asked to be told at that moment).
void notice_post_alarm(App& app, std::string_view title, std::string_view body);
// An account notice that belongs to no split; nothing while a window has the keyboard. One of
// a thread (a conversation's) takes the place of the thread's last one in the notices list.
void notice_post_quiet(App& app, std::string_view title, std::string_view body,
                       std::string_view thread = {});
// Hands a notice to the desktop (counted only, in a test home unless asked for real).
void notice_tell(App& app, std::string_view title, std::string_view body, int64_t split);
// The split's command events as they are taken: a command that ran `notify_long_secs` or more
// posts a notice when it ends, and marks its tab when that is not the one shown.
void command_notices(App& app, Pane& p, const std::vector<term::Cmd_Event>& events);
// Once a frame: the folded notices whose time has come are told; a click on a notice brings
// its split forward.
void notices_tick(App& app);
// `notices [--json]`.
ctl::Answer ctl_notices(App& app, const ctl::Words& words);

// The notification switches of the settings given to the notifier now.
void notices_settings_changed(App& app);
// The program's notifier (made at first use; it lives as long as the program).
notify::Notifier& notifier();
// The desktop's side of the notices (a click on one sets its `clicked`).
notify::Deliver_State& notice_deliverer();
// Notices handed to the desktop so far.
uint64_t notices_told();

} // namespace app
