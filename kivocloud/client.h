// The cloud client: one network thread (client_main) owning the connection and a queue of
// requests. Other threads submit requests with call; finished requests and the service's events
// come back on the main thread through poll, each request to its handler. The thread connects
// when there is work or a standing connection is wanted, keeps the connection alive, notices a
// silent service, reconnects with jittered exponential back-off, and carries file uploads and
// downloads in chunks with resumption and retries.
// Entry points: call, poll, result, req_free, client_start, client_stop, client_main; the
// request helpers request_text, finish, lost, retry_later, download_open, download_progress.
// Covered by kivocloud/test/client_test.cpp (against the loopback test server) and
// kivocloud/test/request_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "kivocloud/conn.h"
#include "kivocloud/json.h"

namespace spawn {
struct Thread;
}

namespace kivocloud {

enum class Client_State : uint8_t {
    Idle = 0,       // nothing to do, not connected
    Connecting = 1, // an attempt is under way
    Online = 2,     // handshake done
    Offline = 3,    // the last attempt failed, the connection was lost or the self-test failed
};

struct Client;
struct Request;
using Handler = void (*)(Request* r, void* context);

struct Upload {
    std::string spool_path;
    int64_t size = 0;
    uint8_t sha256[32] = {};
    std::string doc_id;
    std::string label_path; // shown in progress events
    uint8_t commit_op_id[16] = {};
    bool no_commit = false; // the service ends it with "transfer.done" instead of a commit
    int file = -1;          // the open spool file
    int64_t sent = 0;
    bool committing = false;
    int64_t last_progress_ns = 0;
    int64_t not_before_ns = 0;
    int64_t attempts = 0;
};

struct Download {
    std::string path; // the destination file
    std::string doc_id;
    std::string conv_id;
    std::string att_id;  // non-empty for a conversation attachment
    int64_t version = 0; // positive to ask for one version; the version received after the answer
    int file = -1;
    int64_t size = 0;
    uint8_t sha256[32] = {};
    int64_t received = 0;
    Sha256 hash; // over the bytes received
    bool hash_primed = false;
    int64_t last_progress_ns = 0;
};

struct Request {
    Request* next = nullptr;
    std::string op;
    std::string args; // JSON text; empty means {}
    uint8_t op_id[16] = {};
    bool has_op_id = false; // the request may be sent again safely
    bool fail_fast = false; // fails with "offline" instead of waiting for the service
    bool offline_noticed = false;
    // Connections lost while this was the oldest request awaiting its answer: a service that
    // drops the connection over one request (an answer it cannot send) must not hold up every
    // request behind it for good.
    uint8_t losses = 0;
    Upload* upload = nullptr;
    Download* download = nullptr;
    Handler handler = nullptr;
    void* user_data = nullptr;
    uint64_t id = 0; // on the wire; given when sent
    bool ok = false;
    std::string error;
    std::string answer; // the whole reply
    uint8_t transfer_id[16] = {};
};

struct Cloud_Event {
    Cloud_Event* next = nullptr;
    std::string name;
    std::string data; // JSON text
};

// What the thread reads instead of the system's clock and random generator when set: tests give
// it a clock they move by hand and a fixed jitter, so the 30, 60, 75 and 300 s timers and the
// back-off schedule are seen in seconds. `ephemeral` fixes the handshake's ephemeral key for a
// known-answer test. All null in the program.
struct Client_Hooks {
    int64_t (*now_ns)(void* data) = nullptr; // monotonic nanoseconds
    void* now_data = nullptr;
    double (*jitter)(void* data) = nullptr; // uniform in [0, 1)
    void* jitter_data = nullptr;
    const uint8_t* ephemeral = nullptr;
    int handshake_timeout_ms = 0; // 0: the handshake's own 10 s
};

// Reads a key file, makes one when missing: gives the device's 32-byte private key and whether
// one is held, and returns whether a standing connection is wanted.
using Key_Loader = bool (*)(void* data, uint8_t key[32], bool* have_key);

struct Client {
    std::string address;                   // "host:port"
    std::string server_key;                // the service's X25519 public key, 44 Base64 characters
    std::string build;                     // "kivoterm-<version>-<system>", sent in the hello
    void (*wake)(void* context) = nullptr; // there is something for the main thread
    void* wake_context = nullptr;
    Key_Loader key_loader = nullptr;
    void* key_loader_data = nullptr;
    spawn::Thread* thread = nullptr;
    std::atomic<uint32_t> wake_word{0}; // counting semaphore on a futex word
    int wake_fd = -1; // an eventfd also posted, so a thread waiting for a frame wakes too
    int stop_fd = -1; // an eventfd posted once by client_stop: the connection's waits end
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> want{0};  // 1: keep a standing connection even with nothing queued
    std::atomic<uint8_t> state{0}; // Client_State; written by the thread only
    // The last attempt reached the service but the handshake failed: its key is not the server
    // key given (or that text is no key): the account says so. Written by the thread only.
    std::atomic<uint8_t> refused{0};
    // Connections made so far: a feature that must ask again after every reconnection sees one
    // even when it came and went between two of its looks at the state.
    std::atomic<uint32_t> connections{0};
    // Frames taken from the service (each restarts the silence count); tests wait on it instead
    // of guessing how long the thread takes to read one.
    std::atomic<uint64_t> frames_taken{0};
    std::atomic<Request*> submit{nullptr};
    std::atomic<Request*> done{nullptr};
    std::atomic<Cloud_Event*> events{nullptr};
    uint8_t device_key[32] = {};
    bool has_device_key = false;
    Client_Hooks hooks;
};

inline constexpr int max_in_flight = 16;
inline constexpr int64_t base_backoff_ns = 1'000'000'000; // the back-off at start and after a
                                                          // minute's connection
inline constexpr int max_chunks_per_pass = 16;
inline constexpr int64_t max_upload_attempts = 12;
// Connections lost in a row over the same unanswered request before it is given up ("dropped").
inline constexpr uint8_t max_request_losses = 3;

// Submits a request (copies of op and args; 16 random bytes of op id when asked) and wakes the
// thread. Any thread may call it; the handler, on the main thread, is the only way back.
void call(Client* c, std::string_view op, std::string_view args, Handler handler, void* user_data,
          bool fail_fast, bool with_op_id);
// The submit stack at once, in submission order (the network thread's, and the stopper's).
Request* take_submitted(Client* c);
// Pushes a request built by hand (a transfer's) onto the submit stack and wakes the thread.
void submit(Client* c, Request* r);
// The reply's "result" member; false (nil) when the answer is no object or has none.
bool result(const Request* r, Json* out);
// Main thread, once per frame: runs the handlers of finished requests in the order they finished
// and frees them, then hands each event to `on_event` (if any) in order of arrival. True when it
// handled anything.
bool poll(Client* c, void (*on_event)(std::string_view name, std::string_view data, void* context),
          void* context);
// Overwrites args and answer with zeros, closes any transfer file, frees the request.
void req_free(Request* r);

// Starts client_main on a thread of its own; false when no thread could be made.
bool client_start(Client* c);
// Sets stop, ends whatever the thread waits on (a dial, a handshake, a back-off, a write) and
// joins it; then wipes the device key and finishes with "stopped" what it never saw, polling
// without an event procedure. Only a name's lookup, while it lasts, holds it up.
void client_stop(Client* c, void* context);
void client_main(void* client);
// Posts the wake word (what call and client_stop do).
void client_wake_thread(Client* c);

// The thread's helpers, shared with the transfer code.
int64_t client_now(const Client* c);
// The wire text of a request (a download or a commit in their own forms).
std::string request_text(const Request* r);
// Closes an upload's spool file, sets ok and the error code, pushes the request onto the done
// stack and, unless stopping, wakes the main thread.
void finish(Client* c, Request* r, bool ok, std::string_view code);
// After a lost connection: closes it; uploads, then in-flight requests (fail-fast ones without an
// op id are finished with "offline", and the oldest one, when this is its third loss in a row,
// with "dropped"), then downloads being received go back to the front of the queue; state
// Offline.
void lost(Client* c, Cloud_Conn* conn, std::deque<Request*>& queue, std::deque<Request*>& in_flight,
          std::deque<Request*>& awaiting_end, std::deque<Request*>& uploads);
// Schedules an upload's next try: false after 12 attempts; else not before now + 2^attempts s
// (at most 60 s).
bool retry_later(Client* c, Request* r);
// Opens the destination (0600, truncated when nothing was received) and primes the running hash
// with what the file already holds.
bool download_open(Download* d);
void download_progress(Client* c, const Download* d);
// Queues an event for the main thread and wakes it.
void push_event(Client* c, std::string name, std::string data);

} // namespace kivocloud
