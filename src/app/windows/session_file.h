// The saved session "session.ini": its text for the windows now, reading it back at start into
// saved windows and tabs (every value checked: unreadable ones fall back to their defaults,
// counts are capped), restoring tabs and placing windows; and the writing of whole state files
// on short-lived threads (newest text per file wins, through "<file>.tmp" and a rename), the
// synchronous save, the 2-second hold while windows close, and the frame's session save.
// Covered by src/app/windows/test/session_file_test.cpp and
// src/app/program/test/kivoterm_window_splits_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "src/app/core/app.h"

namespace app {

// At most this many windows, tabs per window and splits per tab are read from the file, and at
// most saved_tabs_max tabs and saved_splits_max splits in all are restored: a file holding more
// would start hundreds of programs.
inline constexpr int64_t saved_windows_max = 16;
inline constexpr int64_t saved_tabs_max = 64;
inline constexpr int64_t saved_splits_max = 256;
// A larger file is not read (it cannot hold what the limits above allow).
inline constexpr size_t session_file_max = 4u << 20;
// How long closing a window keeps the session text as it was with the window.
inline constexpr int64_t hold_ns = 2'000'000'000;

using Ini = std::unordered_map<std::string, std::string>;
// "key=value" lines of a text (comments and lines without a key skipped, blanks trimmed, the
// last value of a key kept).
Ini ini_map(std::string_view text);

// The data folder's "session.ini"; empty when there is no data folder.
std::string session_path();

std::string state_text(App& app);
Saved_Win saved_win_read(const Ini& map, std::string_view prefix);
Saved_Tab saved_tab_read(const Ini& map, std::string_view prefix);
// Start-up: the saved folder, windows and panel places (not in a clean session).
void state_load(App& app);
// Keeps the saved windows' tabs, in file order, while the totals stay within saved_tabs_max
// tabs and saved_splits_max splits (a tab counts at least one split); the rest are dropped.
void saved_cap(std::vector<Saved_Win>& saved);
// Appends a restored tab, with its splits (not started), to the window; answers whether its
// layout came back (else it is one split in the saved folder).
bool tab_restore(App& app, Window& w, const Saved_Tab& saved);
// After the window's tabs were restored: its current tab, or one new tab.
void layout_restore(App& app, Window& w, int64_t tab_active);
void win_place(App& app, void* handle, const Saved_Win& saved);
Saved_Rect rect_parse(std::string_view text);
// An alarm text as alarms keep it: tab and the printable characters up to U+00FF, trimmed.
std::string alarm_clean(std::string_view text);

// Writes the whole text through the temporary file path + ".tmp" and a rename (callers that may
// write one file at once take turns); the error text, empty on success.
std::string write_file_whole(const std::string& path, std::string_view text);
// True when the generation is newer than the last one written for the path (and records it).
bool write_newer(State_Writes& w, const std::string& path, int64_t generation);
// Copies both and writes them on a thread of its own; returns at once. A failure is said once
// in the window, with `again`: what the file holds is saved again when ("Your windows and
// splits are saved again at their next change.").
void write_later(App& app, const std::string& path, const std::string& text,
                 std::string_view again);
// Writes "session.ini" now, after every queued write; the error text, empty on success.
std::string state_save_now(App& app);
// Start fresh: forgets the saved session start-up took, brings the window back from maximised
// or minimised at 960 x 600, empties "session.ini" so that the next start opens no saved tabs,
// sets the text to 16 px, and saves no session for the rest of the run.
void session_start_fresh(App& app, Window& w);
// The close request of a window: asks first when a program is busy (unless forced), ends the
// program for the last window, otherwise holds the session text for 2 s and marks it closing.
void session_hold(App& app, Window& w, bool force);
// The frame's session save: one write when a window's state changed (not while held); true
// when it wrote, and the jobs are to be saved with it.
bool session_save_tick(App& app);
// Prints the failures of the state writers on standard error.
void writes_report(App& app);

} // namespace app
