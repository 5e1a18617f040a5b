// Text piped into the program at start, shown in a split: read whole when it is waiting at
// start (or given with --from), then the first split shows it, or the agent started with
// --agent gets it as the earlier conversation; followed in a new tab while it comes when the
// pipe was quiet at start. Entry points: piped_input_begin, piped_input_start,
// piped_input_first_split, piped_input_tick, piped_input_following, piped_input_end.
// Covered by src/app/program/test/piped_input_test.py.
#pragma once

#include <string>
#include <string_view>

namespace app {

struct App;
struct Pane;

// How standard input looks at start: a terminal or nothing to read (Nothing), text waiting
// (Waiting), or a pipe with nothing within the wait (Quiet).
enum class Stdin_Kind : unsigned char { Nothing, Waiting, Quiet };
Stdin_Kind stdin_kind(int fd, int wait_ms);

// Start-up: decides the road from --from and standard input (sets `agent.piped` or
// `pipe_watch`); the reader or spooler thread starts with piped_input_start.
void piped_input_begin(App& app);
void piped_input_start(App& app);
// Before the first split starts: gives it the agent's command line (--agent), or tells it to
// wait for the piped text (true).
bool piped_input_first_split(App& app, Pane* p);
// Each frame: the hand-over of text read whole, and the tab that follows a spooled pipe.
void piped_input_tick(App& app);
// While the following tab is open and its text still comes (the loop wakes every 100 ms).
bool piped_input_following();
// Shutdown: the private files go.
void piped_input_end(App& app);

} // namespace app
