// history/ is the history library (the log, store, indexes, search, jump); the program's
// recorder and panel are in src/app/history/ (the panel's model in src/histpanel/), the
// `history` command in tools/cmd/kt/history/ and kivosh's own in tools/sh/edit/history.cpp.
// The history store: "history.log" shared by every process that keeps command history. Appends
// are one write on an O_APPEND descriptor under a shared flock of "history.lock"; a rewrite
// (compaction) holds the exclusive lock and renames a whole new log over the old; readers take
// no lock, read from their last offset, skip damage to the next good frame, and start over
// when the log they hold was replaced or deleted. Entry points: history_open, history_close,
// read_new, history_refresh, data_folder, store_append, write_record, compaction_due,
// history_compact. Covered by history/test/store_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "history/index.h"
#include "history/records.h"

namespace history {

struct Store {
    std::string path, lock_path;
    int append_fd = -1, read_fd = -1, lock_fd = -1;
    int64_t offset = 0;  // bytes decoded or skipped
    int64_t skipped = 0; // damaged frames and unusable records since the log was opened
    std::string buf;     // the chunk being read
    // Records the log could not take (a full disk): kept in the index for the session, and
    // written ahead of the next record that goes out; the failure's errno (0: none yet).
    std::string unsaved;
    int unsaved_errno = 0;
};

// At most this much of unsaved records is kept for a later write; past it they stay in the
// index only, for the session.
inline constexpr size_t unsaved_max = 8u << 20;

struct History {
    Store store;
    History_Index index;
};

// Reads at most this much of the log at once.
inline constexpr int64_t read_chunk_max = 4194304;
// A log smaller than this is never rewritten for its dead bytes.
inline constexpr int64_t compact_min_bytes = 65536;

// A variable of the environment the folders below are read from (a hosted command's is its
// job's): its value, empty when unset.
using Env_Text = std::function<std::string(const char* name)>;

// The terminal's data folder, made (0700) when missing: $KIVOTERM_HOME/data, else
// $XDG_DATA_HOME/kivoterm when that is absolute, else $HOME/.local/share/kivoterm; empty when
// none of them is set.
std::string data_folder(const Env_Text& env);
// The "Secret patterns" setting (hist_patterns) of the terminal's settings file, as the
// recorder uses it: the pieces between commas, trimmed, empty ones dropped; none when the file
// or the line is missing. For writers of the log other than the terminal (imports).
std::vector<std::string> secret_patterns_setting(const Env_Text& env);

// Opens (creating, mode 0600) the log and its lock file and reads the whole log; false when
// they cannot be opened (there is then no history).
bool history_open(History& h, const std::string& log_path);
void history_close(History& h);

// Applies what was appended since the last read; true when the offset moved.
bool read_new(History& h);
// Applies the frames of one piece of the log to the index, skipping damage; returns the bytes
// consumed (a frame cut at the end is left for the next read).
int64_t parse_chunk(History& h, const uint8_t* p, int64_t size);
// Reopens the log when another process replaced or deleted it (the index starts over), then
// reads what is new.
void history_refresh(History& h);
// Appends whole frames with one write under the shared lock; true when every byte went out
// (else store.unsaved_errno says why).
bool store_append(History& h, const std::string& frames);
// Encodes and appends one record, then reads it back into the index. When the log cannot take
// it the record still joins the index (the session finds it) and waits in store.unsaved for the
// next write; false only then.
bool write_record(History& h, Record_Kind kind, const Run_Record& run, uint64_t key = 0,
                  const std::vector<Run_Record>& batch = {});
// Whether the log is due for a rewrite: more than 30 % of it dead, or well past `limit` runs
// (0: no limit).
bool compaction_due(const History& h, int64_t limit);
// Rewrites the log with only its live runs and pins, dropping the oldest runs past `limit`;
// the old log stays when anything fails.
void history_compact(History& h, int64_t limit);

} // namespace history
