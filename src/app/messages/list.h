// The message list in memory, kept in step with the messages folder: the list worker's scans
// handed over under the messages lock and merged on the main thread, opening, read marks,
// delete into the bin with undo, the daily bin trim, the find filter, and the per-frame
// schedule of listing and fetching. Entry points: Messages, messages_tick, msgs_list,
// msgs_take, messages_open, messages_close, msg_set_read, messages_read_all, messages_delete,
// messages_undo, msg_matches, messages_source. Covered by src/app/messages/test/list_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/app/messages/fetch.h"
#include "src/app/messages/msg_file.h"

namespace app {

// How often the folder is looked at: while the panel shows, and while it is hidden.
inline constexpr int64_t msgs_list_shown_ns = 500'000'000;
inline constexpr int64_t msgs_list_hidden_ns = 3'000'000'000;
inline constexpr int64_t msgs_fetch_every_ns = 8'000'000'000;
inline constexpr int64_t msgs_trim_every_ns = 86'400'000'000'000;
// How long the undo line stays after a deletion.
inline constexpr int64_t msgs_undo_ns = 8'000'000'000;
// A body is searched in its first 16 KiB only.
inline constexpr size_t msgs_find_body_max = 16384;

// The reader's state (the open message laid out as Markdown, drawn by the panel).
struct Msg_Reader {
    bool present = false;
    float scroll = 0;
    int64_t hovered_link = -1;
};

struct Messages {
    std::string folder; // the messages folder; empty: none
    // Main thread.
    std::vector<Msg> list; // newest first
    int64_t last_stamp = 0;
    int64_t last_list_ns = 0; // 0: list at the next tick
    int64_t cursor = 0;
    int64_t open_index = -1;
    std::string open_id;
    Msg_Reader reader;
    bool tab_messages = false;
    bool find_active = false;
    std::string find_text;
    std::vector<std::string> undo;
    std::string last_deleted_title;
    int64_t last_deleted_ns = 0;
    float list_scroll = 0;
    bool started = false;
    int64_t last_trim_ns = 0;
    int64_t last_fetch_ns = 0;
    bool dirty = false;   // what is shown changed: the window draws again
    uint64_t version = 0; // grows with every change of the list or of a message in it
    // The messages lock: the hand-over slot and the fetch state.
    std::mutex lock;
    std::unique_ptr<Msg_Scan> handed;
    Msg_Source source = Msg_Source::Setup;
    std::string note;
    // Flags shared with the workers.
    std::atomic<uint8_t> list_running{0}, fetch_running{0}, changed{0};
    std::thread list_worker, fetch_worker, trim_worker;
    Msg_Jobs jobs;
    void (*wake_main)() = nullptr;
    ~Messages();
};

// What the tick needs from the settings and the window.
struct Msgs_Tick_In {
    bool kivomail = true;      // messages_kivomail
    int64_t keep_deleted = 30; // messages_keep_deleted, days
    bool panel_shown = false;  // the current window shows the panel
    int64_t now_ns = 0;        // monotonic raw
};

void messages_init(Messages& m, std::string folder, void (*wake_main)());
void messages_tick(Messages& m, const Msgs_Tick_In& in);
// sync: scan now on this thread; otherwise merge what the worker left and start it when due.
void msgs_list(Messages& m, bool sync, int64_t now_ns);
void msgs_take(Messages& m, std::unique_ptr<Msg_Scan> scan);
void messages_open(Messages& m, int64_t i);
void messages_close(Messages& m);
void msg_set_read(Messages& m, int64_t i, bool read);
void messages_read_all(Messages& m);
void messages_delete(Messages& m, int64_t i, int64_t now_ns);
bool messages_undo(Messages& m);
void msgs_bin_trim(Messages& m, int64_t days);
bool msg_matches(const Messages& m, const Msg& msg);
// Off while the setting is off, else the stored state; the note is a copy.
Msg_Source messages_source(Messages& m, bool kivomail, std::string* note);
// Text lowered code point by code point (Unicode simple case mapping).
std::string lower_text(std::string_view s);
// Waits for the workers of this state to finish (tests).
void messages_settle(Messages& m);

} // namespace app
