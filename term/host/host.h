// The session host: the program started with "--host", which owns the pseudo-terminals of
// hosted sessions so they outlive the window program. It listens on one local socket, serves
// every window of this user at once (each connected window has a reader thread that runs its
// requests one after another and a frame sender thread; a housekeeping thread frees the windows
// that went and ends the host when idle), runs each session with the ordinary session threads,
// keeps sessions marked to be kept while no window holds them, ends a few seconds after it has
// neither, and ends in order when the program is told to stop. Files: host.cpp (process,
// accepting, reader, frame sender, housekeeping), host_requests.cpp (what each request does).
// Entry points: host_run, host_handle, host_dir_private. Covered by
// term/host/test/host_program_test.cpp and term/host/test/host_test.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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

// One connected window, with two threads of its own: its reader (reads one message, runs it,
// until the window goes) and its frame sender (wakes on the news of the sessions it holds).
struct Host_Client {
    localchan::Conn* conn = nullptr; // its send lock keeps whole messages apart
    Session_Host* host = nullptr;
    std::atomic<uint8_t> closed{0};
    std::atomic<uint8_t> greeted{0}; // its Hello came
    int64_t accepted_ns = 0;         // monotonic
    // The frame sender's wake: posted when a held session has news or a frame was asked for;
    // a round takes every post made before it began.
    std::mutex wake_lock;
    std::condition_variable wake_ready;
    uint32_t sender_wake = 0; // under wake_lock
    std::thread reader, sender;
    std::atomic<uint8_t> reader_done{0}; // the reader has let go of everything; join may wait
    // The reader's.
    Wire_Buf answer_buf;
    base::Array<uint8_t> in;
    // The frame sender's.
    Wire_Buf frame_buf;
    base::Array<uint8_t> batch;
    // From Hello (the reader), read by the frame sender.
    std::atomic<uint8_t> want_marks{0}, want_pictures{0}, want_blocks{0};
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
    // The window that holds it has the answer that gave it the session: until then no frame
    // goes out (the window would drop it as news of a session it does not know).
    bool answered = false;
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
    // Set when serving ends: the housekeeping thread stops at once.
    std::mutex stop_lock;
    std::condition_variable stop_ready;
    std::atomic<uint8_t> stop{0};
    std::thread housekeeper;
    std::string end_message; // why the housekeeping thread stopped the listener (under lock)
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
// Sends one finished message (from the client's answer buffer) to the window, whole, under its
// send lock; false when the window is gone (a failed send closes it).
bool client_send(Host_Client& c, Wire_Buf& b);
// The window's frame sender looks at its sessions.
void client_wake(Host_Client& c);
// The configuration every hosted session gets on top of its own: the host's wake and exit, its
// picture decoder and its line-mark words. Under h.lock once the host serves (the housekeeper
// changes the words under it).
void host_session_hooks(Session_Config& cfg, Host_Session* hs, const Session_Host& h);

// A socket folder the host may use: missing (it is then made 0700), or a real folder of this
// user that nobody else may enter.
bool host_dir_private(const std::string& folder);

// The hand-over of every session to the program at `path` (Upgrade): either the process
// becomes that program (the window that asked got an empty answer first), or the sessions
// resume and the window is answered with the reason (handover.cpp).
void host_hand_over(Session_Host& h, Host_Client& c, uint32_t request, std::string_view path);
} // namespace term
