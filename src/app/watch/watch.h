// src/app/watch/ is the program's side of watching; the messages, the share's step and the
// worker that seals and relays them are in src/watch/.
// Sharing a split with a friend and watching a friend's split, on the program's side: starting
// and ending a share (its invitation in the relay folder, or sealed to a contact's key and sent
// through the cloud service), the per-frame share step of every shared split, the watching
// split (a terminal fed only by the friend's messages) with its size handed to the decoder,
// invitations, and the `watch` control command. The messages and
// the worker are src/watch/. Entry points: watch_init, watch_tick, watch_end,
// watch_share_start, share_end, view_start, view_end, watch_font_fit, watch_bar_facts,
// watch_bar_press, ctl_watch.
// Covered by src/app/program/test/watch_window_test.py and test/watch_cloud_test.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "ctl/answer.h"

namespace arrange {
struct Layout_Node;
}

namespace app {

struct App;
struct Pane;

// The relay folder from the environment (test runs only) and the worker when it is in use.
void watch_init(App& app);
// Once per frame for a split: its share's step when it is shared, its size and session when it
// watches a friend.
void watch_split_tick(App& app, Pane& p);
// Once per frame after the splits' steps: the watching split whose end was asked stops, and
// the shares and views of splits that went end.
void watch_closes_tick(App& app);
// Every split's step, then the above.
void watch_splits_tick(App& app);
// Once per frame, after the splits' steps: the cloud's watch rooms and the invitations.
void watch_net_tick(App& app);
// Both of the above, in that order.
void watch_tick(App& app);
// At exit: every share ends with its End message, the worker delivers what is queued.
void watch_end(App& app);

// Whether a share can start: the relay folder is in use, or the account is signed in and the
// cloud service answered that it offers watch rooms.
bool watch_available(App& app);
struct Share_Choices {
    std::string friend_name;
    bool mask = true, hold = true, earlier = false;
    double minutes = 0;
};
// Starts sharing the split; the text to show, and whether it started.
std::string watch_share_start(App& app, Pane& p, const Share_Choices& c, bool* ok);
void share_end(App& app, int64_t pane, bool send_end);
// Opens a split next to `next_to` that watches the invitation's room (any waiting one when
// empty), on the side given (0 right, 1 left, 2 above, 3 below; -1: the one watch_side names);
// the text to show.
std::string view_start(App& app, Pane& next_to, std::string_view room, bool* ok, int side = -1);
// Splits the leaf for a watching split on the side watch_side names (0 right, 1 left, 2 above,
// 3 below); false when the leaf cannot be split.
bool watch_split_beside(arrange::Layout_Node* leaf, uint8_t side, void* pane);
void view_end(App& app, int64_t pane);
// The split goes: its share ends with an End message, its watch ends.
void watch_close(App& app, Pane& p);

// The split is shared or shows a friend's terminal.
bool watch_split_busy(App& app, const Pane& p);
// What the watch commands can do now: share the focused split (a share can start and the split
// is neither shared nor watching); stop a share or a watch (some split has one); answer an
// invitation (one waits).
bool watch_can_share(App& app, const Pane* focused);
bool watch_any_busy(App& app);
bool watch_invite_waiting(App& app);
// The font scale of a split: below 1 where a watched friend's screen is larger than the split.
float watch_font_fit(App& app, const Pane& p);
// The split shows a friend's terminal: it takes nothing typed (look only).
bool watch_split_watching(App& app, const Pane& p);
inline constexpr const char* watching_no_typing =
    "This split shows a friend's terminal: it is look only, so nothing can be typed there.";
// The share sheet's state (ask.h).
struct Watch_Ask;
Watch_Ask& watch_ask_of(App& app);
// Ends the split's share or watch.
void watch_stop(App& app, Pane& p);
// The commands: stop the focused split's share or watch, else the first split's that has one;
// accept or decline the oldest invitation (the watching split opens next to the focused one).
void watch_stop_first(App& app, Pane* focused);
std::string watch_answer(App& app, Pane& next_to, bool accept);
// The same for the keys: empty, and nothing done, while no invitation waits.
std::string watch_answer_first(App& app, Pane& next_to, bool accept);
// A watch toast's button: the invitation of that room accepted into a split next to the
// focused one, or declined; with no split focused, a note toast asks for one first.
std::string watch_invite_answer(App& app, std::string_view room, bool accept);

// What the split's status line shows of its share, its view or a waiting invitation.
struct Status_Watch;
void watch_bar_facts(App& app, const Pane& p, Status_Watch* out);
// A left press on the bar's button 1 (ends the share; ends the view at the next tick; accepts
// the oldest invitation) or 2 (declines it).
void watch_bar_press(App& app, Pane& p, int button);

// `watch SPLIT share|stop|invites|accept|decline|status ...`
ctl::Answer ctl_watch(App& app, Pane& p, const ctl::Words& words);

} // namespace app
