// src/app/ctl/ carries out the control requests on the main thread and holds the sub-commands
// that talk to the port; the port itself (words, keys, the server, the connection) is ctl/.
// The main thread's side of the control port: which window a request runs in, and the
// executor that carries out one request on the windows, tabs and splits and words its answer.
// Commands whose features this build does not have say so. The rows are exec.cpp's, their
// procedures in the files of their areas. Entry points: ctl_serve, ctl_do, window_by_word,
// request_window. Covered by src/app/ctl/test/exec_test.cpp and
// src/app/program/test/ctl_window_test.py (the built program under Xvfb).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ctl/server.h"
#include "src/app/core/app.h"
#include "src/app/ctl/verbs.h"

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
// Once a frame: the held reports whose split's screen copy caught up and the finds whose
// searches ended (or ran out of time) answered, and the splits' control state (agents, held
// texts, questions, watch rules) looked after.
void ctl_frame_tick(App& app);
// The part of it that answers and delivers what the requests left (reports, finds, screens,
// held texts); the window program's frame runs the features' steps in their own places.
void ctl_requests_tick(App& app);
void ctl_finds_check(App& app);
// `activity [--open|--close|filter|list|end|renice ...]` (activity_verb.cpp).
ctl::Answer ctl_activity(App& app, const std::vector<std::string>& words);
// `messages [list|panel]` (messages_verb.cpp).
ctl::Answer ctl_messages(App& app, const std::vector<std::string>& words);
ctl::Answer ctl_notes(App& app, const std::vector<std::string>& words);
// `calendar [--open|--close]` and `notepad-cloud [state|take|build]` (notes_verbs.cpp).
ctl::Answer ctl_calendar(App& app, const std::vector<std::string>& words);
ctl::Answer ctl_notepad_cloud(App& app, const std::vector<std::string>& words);
// Carries out one request in window w, as its row says (verb_of: the row the port kept).
ctl::Answer ctl_do(App& app, Window& w, const ctl::Ctl_Request& r);
// Puts the answer into the request; true, for a Main row's procedure that answers at once.
bool answered(ctl::Ctl_Request* r, ctl::Answer a);
// The answer of a request that needs a window while the program has none.
constexpr char no_window[] = "KivoTerm has no window open";

// "active" or "focused"; "w" and a window's number; a position from 1; else null.
Window* window_by_word(App& app, std::string_view word);
// The window a request runs in, by its words and its row's window (null: a word no row knows);
// without the row, the words' first word's row in the program's table.
Window* request_window(App& app, const ctl::Words& words, const Verb* v);
Window* request_window(App& app, const ctl::Words& words);

// The event line of a drawn frame for followers of the event stream (windows/manage.h has the
// splits' and tabs' events); nothing is built while nobody follows.
void frame_event(App& app, const Window& w);

} // namespace app
