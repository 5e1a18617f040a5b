// The session host: the program started with "--host", which owns the pseudo-terminals of
// hosted sessions so they outlive the window program. It listens on one local socket, serves
// every window of this user at once (one serving thread watches every socket, a few workers
// run requests and frames), runs each session with the ordinary session threads, keeps
// sessions marked to be kept while no window holds them, ends a few seconds after it has
// neither, and ends in order when the program is told to stop. Files: host.cpp (process,
// serving, housekeeping, frame sender), host_requests.cpp (what each request does).
// Entry points: host_run, host_handle, host_dir_private. Covered by
// term/host/test/host_program_test.cpp and term/host/test/host_test.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "term/host/carry.h"
#include "term/host/frame.h"
#include "term/host/snapshot.h"
#include "term/host/wire.h"
#include "term/session/session.h"

namespace localchan {
struct Conn;
struct Listener;
} // namespace localchan

namespace term {

struct Session_Host;

// One connected window. No thread waits on it: the host's serving thread reads what it sends
// and writes what waits for it, and a worker runs its requests and frames when there is work.
struct Host_Client {
    localchan::Conn* conn = nullptr;
    Session_Host* host = nullptr;
    std::atomic<uint8_t> closed{0};
    std::atomic<uint8_t> greeted{0};    // its Hello came
    int64_t accepted_ns = 0;            // monotonic; the serving thread's
    std::atomic<uint8_t> frames_due{0}; // a held session has something new, or a frame was asked
    bool in_ended = false;              // under io_lock: the window's stream ended
    // Under io_lock: bytes received and not yet handled, bytes waiting to be sent (from out_at),
    // and the socket events the serving thread watches.
    std::mutex io_lock;
    base::Array<uint8_t> in;
    base::Array<uint8_t> out;
    int64_t out_at = 0;
    uint32_t events = 0;
    // Under the host's work_lock.
    bool queued = false, running = false, again = false;
    int64_t retry_at = 0; // look at the frames again then (0: no)
    // The worker's own.
    Wire_Buf answer_buf;
    Wire_Buf frame_buf;
    base::Array<uint8_t> batch;
    base::Array<uint8_t> requests;
    uint8_t want_marks = 0, want_pictures = 0, want_blocks = 0;
};

struct Host_Session {
    uint32_t id = 0;
    Session_Host* host = nullptr;
    Session* session = nullptr; // none while Create starts its program
    bool keep = false;
    // The window that holds it. Changed under the host lock and wake_lock together; the
    // session's wake reads it under wake_lock alone (it must never wait for the host lock).
    Host_Client* owner = nullptr;
    std::mutex wake_lock;
    Snapshot snapshot;
    Wire_Sent sent;
    bool full = false;
    bool frame_wanted = false;
    bool more = false;   // the last frame left rows or links for the next one
    bool retry = false;  // the last refresh was held back; look again
    bool unseen = false; // a wake was taken while no frame was wanted: the next one looks
    std::atomic<uint8_t> program_ended{0};
    bool ended_told = false;
};

// Line-mark words replaced while the host runs, by a thread of the program's that follows the
// settings file: the housekeeping tick takes a new set when the generation moved and gives it
// to every hosted session and to the sessions made from then on.
struct Mark_Words_Feed {
    std::mutex lock;
    std::shared_ptr<const Mark_Words> words; // under lock
    std::atomic<uint64_t> generation{0};     // raised after words changed
};
void mark_words_feed_set(Mark_Words_Feed& feed, std::shared_ptr<const Mark_Words> words);

struct Session_Host {
    std::string program_path;
    std::string tools_dir; // "--tools", passed on to a new program in a hand-over
    bool tools_set = false;
    localchan::Listener* listener = nullptr;
    std::mutex lock; // sessions, clients, next_id, the times, and each host session's flags
    std::map<uint32_t, Host_Session*> sessions;
    std::vector<Host_Client*> clients;
    uint32_t next_id = 1;
    int64_t last_busy = 0, last_window = 0;
    bool test_mode = false; // kept sessions without a window end after orphan_limit_ns
    Picture_Decoder picture_decoder = nullptr;    // for picture files in every hosted session
    std::shared_ptr<const Mark_Words> mark_words; // every hosted session's; none: no marks
    Mark_Words_Feed* mark_words_feed = nullptr;
    uint64_t mark_words_seen = 0; // the feed's generation last taken
    // Serving: the sockets watched (epoll) and the serving thread's wake; -1 when not serving.
    int poll_fd = -1, wake_fd = -1;
    // Windows with work for a worker, oldest first.
    std::mutex work_lock;
    std::condition_variable work_ready;
    std::deque<Host_Client*> work;
    bool workers_stop = false;
    bool retry_waiting = false;          // some window's frames are to be looked at again shortly
    std::atomic<uint8_t> reap_wanted{0}; // a window was closed: free it once no worker holds it
    std::vector<std::thread> workers;
    // Sessions being ended on threads of their own; the host waits for them before it exits.
    std::atomic<int32_t> finishing{0};
};

inline constexpr int64_t host_idle_ns = 3000000000;      // no session and no window
inline constexpr int64_t orphan_limit_ns = 120000000000; // test mode only
inline constexpr int64_t housekeeping_tick_ns = 100000000;
inline constexpr uint32_t tail_lines_max = 100000;
// Windows served at once; a further connection is closed at once. (Every window is of this
// user; the cap keeps a runaway client from exhausting descriptors and memory.)
inline constexpr size_t host_clients_max = 256;
// Connections that have not said Hello yet are held apart, so silent ones can never take a
// window's place: at most this many wait (a new one closes the oldest), each at most this long
// (as long as a window waits for the host's answer).
inline constexpr size_t host_greeting_max = 32;
inline constexpr int64_t host_hello_wait_ns = 5000000000;
// Threads that run requests and frames; a window costs a thread only while it has work.
inline constexpr int host_workers = 4;
// A window whose unsent output or unhandled input passes these is not read from until they
// drain: a window that stops reading cannot make the host buffer without bound.
inline constexpr int64_t client_out_max = 16777216;
inline constexpr int64_t client_in_max = (int64_t)wire_length_max + 4 + 65536;

struct Host_Options {
    std::string endpoint_override; // empty: the per-user folder's host-w<wire version>.sock
    std::string resume_file;       // sessions handed over by an earlier host
    std::string tools_dir;         // the tools folder given with "--tools"
    bool tools_set = false;
    bool test_mode = false;
    Picture_Decoder picture_decoder = nullptr;
    std::shared_ptr<const Mark_Words> mark_words; // lines are marked by these; none: no marks
    Mark_Words_Feed* mark_words_feed = nullptr;   // later sets of them; none: they stay
    // A signal the program was sent (SIGTERM, SIGINT, SIGHUP), stored by the program's signal
    // thread: the host then ends in order (its sessions' programs get SIGHUP). Looked at on
    // every housekeeping tick.
    const std::atomic<int>* stop_signal = nullptr;
};

struct Host_End {
    int status = 0;
    std::string message; // why it ended, for standard error; empty for an idle end
};

// The whole life of the host process; returns how it ended. A second host on the same socket
// returns at once.
Host_End host_run(const Host_Options& options);

// One request from one window; false ends that window's connection.
bool host_handle(Session_Host& h, Host_Client& c, uint8_t kind, const uint8_t* payload,
                 size_t size);

// Reads a Create request; false when it must end the connection (more than 4096 arguments or
// environment entries, an unknown console choice, or a payload cut short).
bool host_create_read(Wire_Reader& r, uint32_t* request, Session_Config* cfg);

// The session of that id that this window holds, or none. Takes the host lock.
Host_Session* host_session_lookup(Session_Host& h, Host_Client& c, uint32_t id);
// Sets or clears the window that holds a session; call with the host lock held.
void host_owner_set(Host_Session* hs, Host_Client* c);
// Ends the session (with wait: now, else on a thread of its own) and frees the record.
void host_session_free(Host_Session* hs, bool wait);
// Queues one finished message (from the client's answer buffer) on the connection; false when
// the window is gone.
bool client_send(Host_Client& c, Wire_Buf& b);
// Queues bytes for the window, sending what the socket takes now; false when it is gone.
bool client_out(Host_Client& c, const uint8_t* data, size_t n);
// The window's frames are due: a worker looks at its sessions.
void client_wake(Host_Client& c);
// The configuration every hosted session gets on top of its own: the host's wake and exit, its
// picture decoder and its line-mark words.
void host_session_hooks(Session_Config& cfg, Host_Session* hs, const Session_Host& h);

// A socket folder the host may use: missing (it is then made 0700), or a real folder of this
// user that nobody else may enter.
bool host_dir_private(const std::string& folder);

// The hand-over of every session to the program at `path` (Upgrade): either the process
// becomes that program (the window that asked got an empty answer first), or the sessions
// resume and the window is answered with the reason (handover.cpp).
void host_hand_over(Session_Host& h, Host_Client& c, uint32_t request, std::string_view path);
// Waits up to timeout_ms for what waits to go out to the window to be sent.
void client_flush_wait(Host_Client& c, int timeout_ms);

} // namespace term
