// src/app/history/ is the program's side of history (the recorder, the panel on screen, the
// jump list, the icon's menu); the log and its index are in history/, the panel's model in
// src/histpanel/, the `history` command in tools/cmd/kt/history/, kivosh's in tools/sh/edit/.
// The history recorder: the commands run in every split (the shell-integration marks each
// split's terminal turns into command events) become runs in "history.log", written by one
// background thread. Secret-looking commands are never stored. Entry points:
// history_rec_start, history_rec_stop, history_capture, history_lend, history_output_kept,
// jump_worker, folder_visit, command_kept, patterns_of, secret_rows_of, secret_line_at,
// secret_shown_row, folder_path, history_secret_patterns, ctl_history.
// Covered by src/app/program/test/kivoterm_window_splits_test.cpp (TerminalRecordsEveryCommand) and
// src/app/prompt/test/prompt_test.cpp (the secret rows).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/answer.h"
#include "history/secrets.h"

namespace term {
struct Session;
struct Snapshot;
} // namespace term
namespace jump {
struct Jump_Worker;
}
namespace history {
struct History;
struct Out_Store;
} // namespace history

namespace app {

struct App;

// Each App has its own recorder (made at its first use, from any thread).
// Opens the history in the data folder and starts the worker; without a data folder or when
// the log cannot be opened nothing is recorded.
void history_rec_start(App& app);
// Writes what is queued, then stops and joins the worker.
void history_rec_stop(App& app);
// What the history log could not take, said once for the person (a full disk: the commands
// stay in memory); empty otherwise and after it was taken.
std::string history_trouble_take(App& app);
// Captured output is kept (the history panel can search it).
bool history_output_kept(App& app);
// The folder-jumping worker; null when none runs.
jump::Jump_Worker* jump_worker(App& app);
// A visit of a folder of this computer, for folder jumping.
void folder_visit(App& app, std::string_view folder);
// Runs `use` with the recorder's history and output store (null when none is open) between two
// passes of the worker; false when the recorder does not run. For the history panel's worker;
// `app` is the App whose recorder it is.
bool history_lend(void* app, void (*use)(void* data, history::History& h, history::Out_Store* out),
                  void* data);
// Whether a command that started is recorded: 1 to 48,128 bytes (a longer one is not cut to
// fit) that do not look like a secret.
bool command_kept(std::string_view command, const history::Patterns& patterns);
// Takes the split's command events and queues them for the worker (each frame).
void history_capture(App& app, int64_t split, term::Session& s);
// The user's extra secret patterns from the setting's text: split at commas, each piece
// trimmed, empty pieces dropped.
history::Patterns patterns_of(const std::string& text);
// The patterns the recorder runs with; safe from any thread.
history::Patterns history_secret_patterns(App& app);
// The secret patterns of the settings handed to the history worker now.
void history_patterns_apply(App& app);
// The control port's `history search QUERY [--output]` and `history output ID`, on the
// connection's thread (ctl_history.cpp).
ctl::Answer ctl_history(App& app, const ctl::Words& words);
// One flag per visible row of the snapshot that looks like a secret (a key, a token, a
// password), for masking on screen: whole lines are tested, so a line wrapped over several rows
// is masked on all of them, and private-key blocks are followed from line to line.
void secret_rows_of(const term::Snapshot& snap, const history::Patterns& extra,
                    std::vector<uint8_t>& out);
// The absolute line a left press on a view row shows for a moment: the row's, when the row is
// masked and holds text (a row of blanks shows no mask); -1 otherwise.
int64_t secret_line_at(const term::Snapshot& snap, const history::Patterns& extra, int64_t row);
// The view row of a line shown by a press at `shown_ns`, while it is still shown at `now`
// (for 5 s); -1 when none is.
int64_t secret_shown_row(int64_t line, int64_t shown_ns, int64_t now, int64_t top_line);
// One command shared with the account's other computers: the sending computer's device id,
// the command line, its folder, exit status, start (wall-clock ns), how long it ran, and whether
// the receivers forget the command instead of adding it. On the wire "h:" and compact JSON.
struct Share_Msg {
    std::string d, t, f;
    int32_t e = 0;
    int64_t s = 0, l = 0;
    bool x = false;
};
std::string share_msg_text(const Share_Msg& m);
// The JSON after "h:"; false when it is not such a message.
bool share_msg_read(std::string_view json, Share_Msg* out);
// Set on the main thread each pass by the notes sync: whether `hist_share` is on, whether
// sharing can go out (signed in, this computer's device id known), that id, and where the
// commands that ended go (called on the history worker's thread).
void history_share_set(App& app, bool on, bool ready, const std::string& device,
                       void (*post)(std::string text));
// A command forgotten in the history panel (`app` is the App), told to the other computers as a
// forget message while sharing can go out; called on the panel worker's thread.
void history_share_forget(void* app, const std::string& command);
// A received "h:" message (the JSON after the prefix), from the notes-sync worker: applied to
// this computer's history while `hist_share` is on, unless it came from this computer or holds
// no command.
void history_share_incoming(App& app, std::string_view json);

// The folder a shell reported ("file://host/path", with %XX escapes), as a path; a report
// that is not such a URL is taken as the path itself.
std::string folder_path(const std::string& reported);

// A screen, selection or output text as it leaves over the port: lines that look like secrets
// replaced by "[line left out: it looks like a secret]".
std::string ctl_redact(App& app, std::string_view text);
// The split's screen as text (as screen_text gives it, a line a row) with each line that looks
// like a secret left out whole: every row it wraps over is the notice.
std::string screen_text_redacted(App& app, term::Session& s);

} // namespace app
