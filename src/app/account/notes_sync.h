// Notes and command history kept in step between the account's own computers through its
// private self conversation, while `notes_sync` or `hist_share` is on. A worker thread scans the
// notes folder and posts each note that changed as a sync message ("n:", the note's record and
// the version it was edited from; a message larger than one of the conversation goes as "p:"
// pieces), the history worker posts each command that ended ("h:", Share_Msg); the frame's tick
// sends them into the self conversation (making it the first time) and hands what arrives there
// to the worker, which writes received notes into the folder: an edit of the version here goes
// in, an old version is left, two edits made at once are merged line by line, and two that do
// not merge are both kept (the later one under the note's name, the other in the note's one
// conflict copy, "NAME (conflict)"); received commands go into the history. A note that cannot
// be written (a full disk) waits and is written when it can, and the sync says so meanwhile.
// Only the self conversation, and in it only the account's own messages, feed it; a computer
// ignores what it sent itself. Entry points: notes_sync_tick, notes_sync_end,
// notes_sync_conflict_copies, notes_sync_error.
// Covered by kivocloud/test/self_sync_window_test.py (two computers of one account on the
// loopback service).
#pragma once

#include <cstdint>
#include <string>

namespace app {

struct App;
struct Cloud_State;

// Once per frame, from the account's tick: starts the worker, sets the ready flag, sends what
// is queued.
void notes_sync_tick(App& app, Cloud_State& c);
// Stops and joins the worker (the program's end).
void notes_sync_end();
// Conflict copies made or grown since the start (an edit here and one from another computer
// made at the same time that did not merge).
int64_t notes_sync_conflict_copies();
// What the sync could not do (send notes, or write those that came), in words; empty when all
// went.
std::string notes_sync_error();

} // namespace app
