// ctl/ is the control port itself (request words, keys and scopes, the audit log, the events,
// this server, the client's connection); the requests carried out on the main thread and the
// sub-commands that talk to the port are in src/app/ctl/, the program's start of the port in
// src/app/port/.
// The control port's server: the accept thread and one short thread per connection (at most
// 16), each reading one frame (a 32-bit little-endian length and that many bytes, at most
// 4 MiB), deciding from the first line who asks (a key, the send token, a split's token, a
// program that asks the person, a second start that opens a tab), checking what that caller
// may do, handing the request to the main thread and writing one answer. Refusals of wrong
// secrets are slowed on the connection's own thread; every request that reached a command
// leaves an audit line. Event streams stay on their connection.
// The server is handed the program's table of words once (ctl/word.h): a request's first word
// is looked up there once, and the request keeps the row on its way to the main thread.
// Entry points: server_start, server_stop, server_tick, request_finish, on_window, row_of,
// request_make, answer_text, read_frame, write_frame. Covered by ctl/test/server_test.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ctl/answer.h"
#include "ctl/events.h"
#include "ctl/keys.h"
#include "ctl/word.h"
#include "ctl/words.h"
#include "localchan/localchan.h"

namespace ctl {

// A request frame longer than this is refused by closing the connection unanswered.
inline constexpr uint32_t frame_max = 4u << 20;
// How long a connection waits for the main thread: an ordinary request, a search, a request
// that waits for the person at the window.
inline constexpr int64_t wait_ordinary_ms = 5'000;
inline constexpr int64_t wait_find_ms = 30'000;
inline constexpr int64_t wait_person_ms = 300'000;
// The pause before answering a wrong key or token: it slows guessing, on that connection only.
inline constexpr int64_t refusal_pause_ms = 200;
// Live connections; the next one is closed at once, or takes the place of the oldest that has
// not sent its request yet. A request must come whole within the first-request wait.
inline constexpr int32_t connections_max = 16;
inline constexpr int64_t first_request_wait_ms = 3'000;

// Sleeps the calling thread, going on after interruptions by signals.
void pause_ms(int64_t ms);

// One request on its way to the main thread and back.
struct Ctl_Request {
    const Word_Row* row = nullptr; // the first word's, found by the port; null for none
    std::string caller;
    uint8_t scopes = 0; // the key's; none for token, ask and open requests
    Words words;
    std::string payload;  // the bytes after the request's NUL, or what the request prepared
    bool carried = false; // the request carries a text of its own (payload), empty or not
    std::string note;     // the opener's description of an "open" request
    bool ask = false;     // a person at the window has to agree
    // Set under the server's queue lock.
    bool finished = false, abandoned = false;
    // Written by the main thread before it finishes the request.
    std::string answer;
    bool ok = false;
    std::mutex done_lock;
    std::condition_variable done_cv;
    bool done = false;
};

struct Server;

struct Server_Hooks {
    void* user = nullptr;
    // Read at every request, so a change applies to the next one.
    bool (*ai_control)(void* user) = nullptr;
    bool (*hist_ai)(void* user) = nullptr;
    std::string (*send_token)(void* user) = nullptr;
    // Wakes the main loop when a request waits.
    void (*wake)() = nullptr;
    // The program's words, one row each: what a key needs for each, the doors without a key
    // that let it in, what only the port does with it.
    std::span<const Word_Row> words;
    // The text `send` carries when no payload came; false with the message on failure.
    bool (*send_text_of)(void* user, const Words& words, std::string* text) = nullptr;
    std::string keys_path, audit_path;
    std::string version_text;
    std::string usage_text;
};

struct Server {
    Server_Hooks hooks;
    Event_Hub* hub = nullptr; // where `events` and `wait` listen; none: neither is served
    localchan::Listener listener;
    localchan::Accept_Loop loop;
    std::thread accept_thread;
    std::atomic<bool> started{false};
    // The loaded keys and the keys file's stamp when they were loaded.
    std::mutex keys_lock;
    std::vector<Ctl_Key> keys;
    int64_t keys_stamp_seen = 0;
    // Requests waiting for the main thread, in arrival order.
    std::mutex queue_lock;
    std::vector<Ctl_Request*> queue;
    // Connections whose request has not come yet, oldest first.
    std::mutex silent_lock;
    std::vector<localchan::Conn*> silent;
};

// Loads the keys and listens on path; false when another live terminal answers there.
bool server_start(Server& s, const std::string& path);
// Stops listening and joins the accept thread; queued requests are answered as failures and
// the connection threads are given a few seconds to end.
void server_stop(Server& s);

// The main thread's service: every queued request in arrival order, each given to serve,
// which answers now (true: answer and ok are set) or later through request_finish.
using Serve_Proc = bool (*)(void* user, Ctl_Request* r);
void server_tick(Server& s, Serve_Proc serve, void* user);
// Hands a served request back to its connection, or frees it when the connection gave up.
void request_finish(Server& s, Ctl_Request* r);

// On a connection thread: queues the request (taking it over), wakes the main loop and waits
// at most limit_ms for its answer.
Answer on_window(Server& s, Ctl_Request* r, int64_t limit_ms);

// The row of a word in the server's table; null for a word it does not know.
const Word_Row* row_of(const Server& s, std::string_view word);
// A new request of the caller (with the key's scopes; 0 without one) for the words, keeping
// their row.
Ctl_Request* request_make(const Word_Row* row, std::string caller, uint8_t scopes, Words words);

// A command's answer as it goes out: "error: " before a failure; "ok: " before a success that
// itself begins with "error: " or "ok: ".
std::string answer_text(std::string_view text, bool ok);

// Frames: false on a closed or cut-short connection, or a length past `max` (nothing of that
// size is allocated); with timeout_ms of 0 or more, also when the frame has not come whole by
// then.
bool read_frame(localchan::Conn& c, std::string* out, uint32_t max = frame_max,
                int64_t timeout_ms = -1);
bool write_frame(localchan::Conn& c, std::string_view body);

// The `events` stream, served on its connection's thread: every event
// of the kinds asked for, until the client goes or the port stops; it writes its own frames.
Answer events_serve(Port_Call& call);
// `help`: the usage text.
Answer usage_serve(Port_Call& call);
// `version` at a door without a key: the version text.
Answer version_serve(Port_Call& call);

} // namespace ctl
