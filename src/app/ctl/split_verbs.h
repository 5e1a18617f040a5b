// The control words on the splits (exec.cpp's rows name them): the splits listed; a split's
// screen and what it shows (pictures, secrets, links, hints, marks, time stamps, its command
// blocks with their output and errors, its repository and folder); typing, keys, pastes, feeds
// and drops into it, the mouse and the selection over it; its key mode, player, alarm, beacon,
// share and ssh session; and dividing, closing, focusing, keeping and resizing it. Main thread;
// each is handed a split (Verb_Call's p). Covered by src/app/ctl/test/exec_test.cpp and
// src/app/program/test/ctl_window_test.py.
#pragma once

#include "ctl/answer.h"
#include "src/app/ctl/verbs.h"

namespace app {

ctl::Answer do_splits(const Verb_Call& c);
ctl::Answer do_marks(const Verb_Call& c);
ctl::Answer do_screen(const Verb_Call& c);
ctl::Answer do_pictures(const Verb_Call& c);
ctl::Answer do_blocks(const Verb_Call& c);
ctl::Answer do_exec_start(const Verb_Call& c);
ctl::Answer do_exec_poll(const Verb_Call& c);
ctl::Answer do_last(const Verb_Call& c);
ctl::Answer do_errors(const Verb_Call& c);
ctl::Answer do_links(const Verb_Call& c);
ctl::Answer do_git(const Verb_Call& c);
ctl::Answer do_key_mode(const Verb_Call& c);
ctl::Answer do_fs_owner(const Verb_Call& c);
ctl::Answer do_play(const Verb_Call& c);
ctl::Answer do_media(const Verb_Call& c);
ctl::Answer do_watch(const Verb_Call& c);
ctl::Answer do_beacon(const Verb_Call& c);
ctl::Answer do_split_mem(const Verb_Call& c);
ctl::Answer do_statusline(const Verb_Call& c);
ctl::Answer do_ssh(const Verb_Call& c);
ctl::Answer do_timestamps(const Verb_Call& c);
ctl::Answer do_secrets(const Verb_Call& c);
ctl::Answer do_hints(const Verb_Call& c);
ctl::Answer do_hint(const Verb_Call& c);
ctl::Answer do_open_link(const Verb_Call& c);
ctl::Answer do_find_bar(const Verb_Call& c);
ctl::Answer do_selection(const Verb_Call& c);
ctl::Answer do_select(const Verb_Call& c);
ctl::Answer do_mouse(const Verb_Call& c);
ctl::Answer do_status(const Verb_Call& c);
ctl::Answer do_type(const Verb_Call& c);
ctl::Answer do_keys(const Verb_Call& c);
ctl::Answer do_drop(const Verb_Call& c);
ctl::Answer do_feed(const Verb_Call& c);
ctl::Answer do_split(const Verb_Call& c);
ctl::Answer do_close(const Verb_Call& c);
ctl::Answer do_focus(const Verb_Call& c);
ctl::Answer do_keep(const Verb_Call& c);
ctl::Answer do_resize(const Verb_Call& c);
ctl::Answer do_alarm(const Verb_Call& c);

} // namespace app
