// The control words on the program and its windows (exec.cpp's rows name them): the window
// menu, the palette, the panel windows, the cards (notifications, the bug report, toasts, the
// calendar, Activity), the note shown, the notepad and messages, the account, chat and people,
// workspaces, the quick terminal, tabs, windows, new splits by command, the commands and
// actions, chords and the clipboard, the scene and background, the display's rest, the
// renderer's objects, shots, restarts and the session host, the watchdog and the version.
// Main thread. Covered by src/app/ctl/test/exec_test.cpp and
// src/app/program/test/ctl_window_test.py.
#pragma once

#include "ctl/answer.h"
#include "src/app/ctl/verbs.h"

namespace app {

ctl::Answer do_menu(const Verb_Call& c);
ctl::Answer do_palette_state(const Verb_Call& c);
ctl::Answer do_gpu(const Verb_Call& c);
ctl::Answer do_panel(const Verb_Call& c);
ctl::Answer do_account(const Verb_Call& c);
ctl::Answer do_chat(const Verb_Call& c);
ctl::Answer do_people(const Verb_Call& c);
ctl::Answer do_notepad_cloud(const Verb_Call& c);
ctl::Answer do_action(const Verb_Call& c);
ctl::Answer do_icon(const Verb_Call& c);
ctl::Answer do_notices(const Verb_Call& c);
ctl::Answer do_notifications(const Verb_Call& c);
ctl::Answer do_report(const Verb_Call& c);
ctl::Answer do_note(const Verb_Call& c);
ctl::Answer do_notes(const Verb_Call& c);
ctl::Answer do_toast(const Verb_Call& c);
ctl::Answer do_workspace(const Verb_Call& c);
ctl::Answer do_quick(const Verb_Call& c);
ctl::Answer do_calendar(const Verb_Call& c);
ctl::Answer do_background(const Verb_Call& c);
ctl::Answer do_scene(const Verb_Call& c);
ctl::Answer do_activity(const Verb_Call& c);
ctl::Answer do_watchdog(const Verb_Call& c);
ctl::Answer do_display(const Verb_Call& c);
ctl::Answer do_restart(const Verb_Call& c);
ctl::Answer do_host(const Verb_Call& c);
ctl::Answer do_title_bar(const Verb_Call& c);
ctl::Answer do_zoom_glide(const Verb_Call& c);
ctl::Answer do_chord(const Verb_Call& c);
ctl::Answer do_clipboard(const Verb_Call& c);
ctl::Answer do_shot(const Verb_Call& c);
ctl::Answer do_run(const Verb_Call& c);
ctl::Answer do_tab(const Verb_Call& c);
ctl::Answer do_command(const Verb_Call& c);
ctl::Answer do_arrange(const Verb_Call& c);
ctl::Answer do_window(const Verb_Call& c);
ctl::Answer do_messages(const Verb_Call& c);
ctl::Answer do_version(const Verb_Call& c);

} // namespace app
