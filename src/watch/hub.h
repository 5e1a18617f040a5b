// src/watch/ is the watch protocol and its worker (messages, the share's step, the relay);
// the program's side (share sheet, the watching split, `ctl watch`) is src/app/watch/.
// What the sharing and the watching side hold of a watch between the main thread and the watch
// worker: the shares and views, the out queue of plain messages, the network list of sealed
// ones, the invitations, and the worker thread that seals and delivers every message (to the
// relay folder or, Base64 for the cloud service, to the network list), sends the lines that
// scrolled by too fast, looks for joins and declines in the relay folder, and opens, decodes
// and paints the messages of every watched view. One Hub per program, owned by its caller.
// Entry points: hub_init, worker_start, worker_stop, worker_wake, out_add, link_path, msg_path,
// link_send, send_tail, view_pass, invites_scan, invite_add, view_take, room_closed,
// pipeline_count.
// Covered by src/watch/test/relay_test.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/watch/decode.h"
#include "src/watch/encode.h"

namespace term {
struct Session;
}

namespace watch {

inline constexpr size_t key_len = 32;
// Back-pressure: no frame is encoded while this many messages wait between the encoder and
// the network (queued, sealed, or sent and not answered).
inline constexpr int64_t pipeline_max = 33;
inline constexpr int64_t sends_in_flight_max = 16;
inline constexpr int64_t tail_lines_max = 5000;
inline constexpr int64_t frame_spacing_ns = 66'000'000;
inline constexpr int views_messages_per_pass = 64;
inline constexpr int64_t worker_sleep_ns = 15'000'000;
inline constexpr int64_t invites_scan_ns = 400'000'000;
// A relay message file larger than a sealed message can be is not read.
inline constexpr size_t sealed_max = message_max + 64;

struct Out_Item {
    std::string room;
    uint8_t key[key_len] = {};
    uint64_t seq = 0; // 1-based
    std::string data;
    bool leave = false; // asks to leave the room; carries nothing
};

struct Net_Item {
    std::string room;
    std::string payload; // Base64 of the sealed message; empty: leave the room
};

struct Watch_Share {
    std::string room; // 32 lower-case hexadecimal digits
    uint8_t key[key_len] = {};
    std::string friend_name;
    Encoder encoder;
    bool mask = true, hold = true, earlier = false;
    std::string mask_words; // comma-separated extra words for secret lines
    int64_t ends_at = 0;    // monotonic ns; 0 = never
    int64_t last_attempt = 0;
    bool sent_last = false;
    Held_Reason pause = Held_Reason::None;
    bool joined_seen = false;
    bool skip_tail_once = false;
    std::string out; // the message being built
    std::atomic<bool> joined{false}, declined{false};
    // Kept by out_add under the send lock.
    uint64_t sent = 0;
    int64_t frames = 0, bytes = 0;
    // The catch-up of lines: set by the main thread before the count, read by the worker while
    // the count is above 0.
    term::Session* tail_session = nullptr;
    int64_t tail_rows = 0; // the screen's rows: lines asked for are the count plus these
    int64_t tail_skip = 0; // the text lines those rows make (blank rows at the end make none)
    bool tail_busy = false;
    std::atomic<int64_t> tail_count{0};
};

// Why a watched view ended: the sharer stopped (an End message, or the room left), the
// sharer's terminal went away (the service closed the room when its connection ended), or this
// side lost the service.
enum class Over_Why : uint8_t { Stopped = 0, Gone = 1, Lost = 2 };

struct Watch_View {
    std::string room;
    uint8_t key[key_len] = {};
    std::string from;
    std::mutex lock; // guards inbox and session
    std::vector<std::string> inbox;
    term::Session* session = nullptr;
    Decoder decoder; // the worker's alone
    uint64_t taken = 0;
    std::atomic<int64_t> want_cols{0}, want_rows{0};
    int64_t have_cols = 0, have_rows = 0;
    // Published for the main thread.
    std::atomic<int64_t> shared_cols{0}, shared_rows{0};
    std::atomic<bool> has_frame{false}, over{false};
    std::atomic<uint8_t> why{0}; // Over_Why, set before over
    std::atomic<uint8_t> held{0};
    std::atomic<int64_t> applied{0};
};

struct Watch_Invite {
    std::string path; // the relay invitation file; empty for one from the service
    std::string room, from;
    uint8_t key[key_len] = {};
    int flag = 0; // 1 once offered
};

struct Hub {
    std::string relay; // the relay folder; empty: the cloud service carries the messages
    // Send lock: the out queue, the network list and the invitations.
    std::mutex send_lock;
    std::deque<Out_Item> out_queue;
    std::deque<Net_Item> net;
    std::vector<Watch_Invite> invites;
    int64_t sends_in_flight = 0; // changed on the main thread only
    // The cloud service's watch rooms (main thread): asked once, its answer, the connection seen.
    bool probe_sent = false, probe_answered = false, supported = false, connected_seen = false;
    // Watch lock: the lists, and the decoders while the worker serves them.
    std::mutex list_lock;
    std::vector<Watch_Share*> shares;
    std::vector<Watch_View*> views;
    std::thread worker;
    std::atomic<bool> stop{false}, running{false};
    // Work for the worker (a message queued or received, a catch-up, the stop) wakes it at once
    // instead of at its next pass.
    std::mutex work_lock;
    std::condition_variable work_cv;
    bool work = false;
    int64_t last_scan_ns = 0;
    // Wakes the main loop (the window system's empty event).
    void (*wake)(void* user) = nullptr;
    void* wake_user = nullptr;
    // The name shown for the account a service invitation comes from (a contact's); empty for
    // none, shown as "A friend".
    std::string (*name_of)(void* user, std::string_view account_id) = nullptr;
    void* name_user = nullptr;
    // The invitation scan skips the rooms this program shares itself.
    Hub() = default;
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;
};

void hub_init(Hub& h, std::string relay);
// Starts the worker once.
void worker_start(Hub& h);
// Delivers what is queued, then stops and joins the worker.
void worker_stop(Hub& h);
// Work waits: the worker's next pass starts now.
void worker_wake(Hub& h);
// One pass of the worker's loop (the worker runs it every 15 ms, and at once when woken; tests
// call it directly).
// True when anything changed that the main loop should see.
bool worker_pass(Hub& h, bool* stop_seen = nullptr);

void out_add(Hub& h, Watch_Share& s, std::string_view bytes);
void out_leave(Hub& h, std::string_view room);
std::string link_path(const Hub& h, std::string_view room, std::string_view name);
std::string msg_path(const Hub& h, std::string_view room, uint64_t seq);
void link_send(Hub& h, Out_Item& item);
void send_tail(Hub& h, Watch_Share& s);
// Takes, opens, decodes and paints a view's waiting messages; true when any was applied.
bool view_pass(Hub& h, Watch_View& v);
// Reads the relay folder's invitation files into the list; true when it changed.
bool invites_scan(Hub& h);
void invite_add(Hub& h, std::string_view room, std::string_view from, std::string_view key);
// Hands a received sealed message to the view of its room; false when none watches it.
bool view_take(Hub& h, std::string_view room, std::string payload);
// The room closed: its shares count the friend as gone, its views as over (for `why`), its
// invitation is dropped.
void room_closed(Hub& h, std::string_view room, Over_Why why = Over_Why::Stopped);
// Messages between the encoder and the network: queued, sealed and waiting, sent and not
// answered.
int64_t pipeline_count(Hub& h);

// Lower-case hexadecimal, two digits per byte.
std::string hex_of(const uint8_t* bytes, size_t n);
// Reads 64 hexadecimal digits into a key; false when they are not that.
bool key_of_hex(std::string_view hex, uint8_t key[key_len]);
// Zeroes a key before its memory is let go.
void key_wipe(uint8_t key[key_len]);

} // namespace watch
