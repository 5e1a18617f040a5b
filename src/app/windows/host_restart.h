// Restarts that keep every split running: the window program starting itself again (the
// splits live in the session host, which keeps them), and the session host moving its sessions
// to this build of the program or starting over on its own. Covered by
// src/app/program/test/kivoterm_window_splits_test.cpp.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ctl/answer.h"

namespace app {

struct App;

// The old program's side of a restart: the new one is started (with --after-pid) and this one
// quits; every split in the session host stays, a split inside the window would end. True when
// the new program was started; the message tells the person either way.
bool restart_keeping(App& app, bool even_unkept, std::string* message);
// Why a split cannot be kept running: it runs inside the window, and what the session host's
// link last said of the host when it has a reason.
std::string host_missed_keep_text(App& app);
// The new program's side: the session ids of "restart-unkeep" (one decimal number a line; bad
// lines and 0 are skipped), read once at start-up and the file deleted.
std::vector<uint32_t> unkeep_ids_parse(std::string_view text);
void restart_unkeep_load(App& app);
// Each frame while ids are left: a split attached to a listed session gives the session host
// back the keep value this program gives its splits; after 60 s the rest stay as they are.
void restart_unkeep_tick(App& app);

// Asks the session host to hand its sessions to this program (again: even when it runs this
// build already, which starts it over). Blocks up to about 15 s; the outcome goes to `last`,
// and with notify a refusal waits as a notice for the window (host_update_tick).
void host_update_run(App& app, bool notify, bool again);
// The command "restart the session host, every split kept": a thread of its own asks; false
// and the reason when it cannot be asked now.
bool host_restart_ask(App& app, std::string* message);
// `ctl host [upgrade | restart]`: the session host's state, or a request started.
ctl::Answer ctl_host(App& app, const ctl::Words& words);
// Each frame: a refusal of the automatic move is shown once in the window's note.
void host_update_tick(App& app);
// At start: once the session host answers, moves it to this build when the setting asks.
void host_update_auto_start(App& app);
// At the end: stops waiting and joins the thread of the automatic move.
void host_moves_end(App& app);

} // namespace app
