// The main thread's side of the control port: which window a request runs in, and the
// executor that carries out one request on the windows, tabs and splits and words its answer.
// Commands whose features this build does not have say so. Entry points: ctl_serve, ctl_do,
// screen_text, split_by_word, window_by_word. Covered by src/app/test/ctl_exec_test.cpp and
// src/app/test/ctl_window_test.py (the built program under Xvfb).
#pragma once

#include <string>
#include <string_view>

#include "ctl/server.h"
#include "src/app/win.h"

namespace term {
struct Snapshot;
struct Cell;
struct Grapheme_Pool;
struct Session;
} // namespace term

namespace app {

// Serves one queued request (the server's main-thread procedure, with the App as user):
// true when answered now.
bool ctl_serve(void* app, ctl::Ctl_Request* r);
// Once a frame: the finds whose searches ended (or ran out of time) answered, and the splits'
// control state (agents, held texts, questions, watch rules) looked after.
void ctl_frame_tick(App& app);
void ctl_finds_check(App& app);
// Carries out one request in window w.
ctl::Answer ctl_do(App& app, Window& w, const ctl::Ctl_Request& r);

// The split whose number the word is, among all windows; null when none.
Pane* split_by_word(App& app, std::string_view word);
// The split with that number; none when it is gone.
Pane* pane_by_id(App& app, int64_t id);
// "active" or "focused"; "w" and a window's number; a position from 1; else null.
Window* window_by_word(App& app, std::string_view word);
// The window a request runs in, by its words.
Window* request_window(App& app, const ctl::Words& words);

// The screen as plain text: rows up to the last one with text, each without trailing blanks
// (the second halves of wide characters left out) and ended by an LF; empty for a blank
// screen. From rows x cols cells, row after row, whose clusters the pool holds.
std::string screen_text(const term::Cell* cells, int64_t rows, int64_t cols,
                        const term::Grapheme_Pool& pool);
// The same of a split's session of that many rows as it shows now, local or kept by the
// session host.
std::string screen_text(term::Session& s, int64_t rows);
// A screen, selection or output text as it leaves over the port: lines that look like secrets
// replaced by "[line left out: it looks like a secret]".
std::string ctl_redact(App& app, std::string_view text);
// A copy of the session's view; a busy screen is looked at again a moment later, as the copy
// never waits for its lock. The caller frees it with term::snapshot_free.
void view_copy(term::Session& s, term::Snapshot& snap);
// The absolute line number of the view's top row.
int64_t view_top_line(term::Session& s);

// Event lines of the program's features for followers of the event stream: a split's state
// ("opened", "closed", "ended" with its code), a tab's state ("opened" with its first split,
// "shown", "closed", "renamed") with its title, and a drawn frame. Nothing is built while
// nobody follows.
void split_event(const Pane& p, std::string_view state);
void tab_event(const Window& w, const Tab& t, std::string_view state);
void frame_event(const Window& w);

// The usage text of kivoterm ctl.
const std::string& ctl_usage_text();

} // namespace app
