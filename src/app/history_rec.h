// The history recorder: the commands run in every split (the shell-integration marks each
// split's terminal turns into command events) become runs in "history.log", written by one
// background thread. Secret-looking commands are never stored. Entry points:
// history_rec_start, history_rec_stop, history_capture, history_recording, history_lend,
// patterns_of.
// Covered by src/app/test/kivoterm_window_test.cpp (TerminalRecordsEveryCommand).
#pragma once

#include <cstdint>
#include <string>

#include "history/secrets.h"

namespace term {
struct Session;
}
namespace history {
struct History;
struct Out_Store;
} // namespace history

namespace app {

struct App;

// Opens the history in the data folder and starts the worker; without a data folder or when
// the log cannot be opened nothing is recorded.
void history_rec_start(App& app);
// Writes what is queued, then stops and joins the worker.
void history_rec_stop(App& app);
// Whether the recorder runs (the splits are told so, and their shell keeps no file of its own).
bool history_recording();
// Runs `use` with the recorder's history and output store (null when none is open) between two
// passes of the worker; false when the recorder does not run. For the history panel's worker.
bool history_lend(void* user, void (*use)(void* data, history::History& h, history::Out_Store* out),
                  void* data);
// Takes the split's command events and queues them for the worker (each frame).
void history_capture(App& app, int64_t split, term::Session& s);
// The user's extra secret patterns from the setting's text: split at commas, each piece
// trimmed, empty pieces dropped.
history::Patterns patterns_of(const std::string& text);

} // namespace app
