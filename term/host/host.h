// The session host: the program started with "--host", which owns the pseudo-terminals of
// hosted sessions so they outlive the window program. It listens on one local socket, serves
// every window of this user at once (a reader and a frame sender per window), runs each session
// with the ordinary session threads, keeps sessions marked to be kept while no window holds
// them, and ends a few seconds after it has neither. Files: host.cpp (process, clients,
// housekeeping, frame sender), host_requests.cpp (what each request does).
// Entry points: host_run, host_handle, host_dir_private. Covered by
// term/host/test/host_program_test.cpp and term/host/test/host_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <semaphore>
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

struct Host_Client {
    localchan::Conn* conn = nullptr;
    Session_Host* host = nullptr;
    std::counting_semaphore<> sender_wake{0};
    std::atomic<uint8_t> closed{0};
    std::atomic<uint8_t> reader_done{0};
    std::thread reader, sender;
    Wire_Buf answer_buf; // the reader's
    Wire_Buf frame_buf;  // the frame sender's
    base::Array<uint8_t> batch;
    uint8_t want_marks = 0, want_pictures = 0, want_blocks = 0;
};

struct Host_Session {
    uint32_t id = 0;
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
    bool more = false;  // the last frame left rows or links for the next one
    bool retry = false; // the last refresh was held back; look again
    std::atomic<uint8_t> program_ended{0};
    bool ended_told = false;
};

struct Session_Host {
    std::string program_path;
    localchan::Listener* listener = nullptr;
    std::mutex lock; // sessions, clients, next_id, the times, and each host session's flags
    std::map<uint32_t, Host_Session*> sessions;
    std::vector<Host_Client*> clients;
    uint32_t next_id = 1;
    int64_t last_busy = 0, last_window = 0;
    std::atomic<uint8_t> stop{0};
    bool test_mode = false; // kept sessions without a window end after orphan_limit_ns
    Picture_Decoder picture_decoder = nullptr;    // for picture files in every hosted session
    std::shared_ptr<const Mark_Words> mark_words; // every hosted session's; none: no marks
    std::thread housekeeping;
};

inline constexpr int64_t host_idle_ns = 3000000000;      // no session and no window
inline constexpr int64_t orphan_limit_ns = 120000000000; // test mode only
inline constexpr int64_t housekeeping_tick_ns = 100000000;
inline constexpr uint32_t tail_lines_max = 100000;

struct Host_Options {
    std::string endpoint_override; // empty: the per-user folder's host-w9.sock
    std::string resume_file;       // sessions handed over by an earlier host
    bool test_mode = false;
    Picture_Decoder picture_decoder = nullptr;
    std::shared_ptr<const Mark_Words> mark_words; // lines are marked by these; none: no marks
};

// The whole life of the host process; returns its exit status when it ends. A second host on
// the same socket returns at once.
int host_run(const Host_Options& options);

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
// Queues one finished message (from the client's answer buffer) on the connection.
bool client_send(Host_Client& c, Wire_Buf& b);
// The configuration every hosted session gets on top of its own: the host's wake and exit, its
// picture decoder and its line-mark words.
void host_session_hooks(Session_Config& cfg, Host_Session* hs, const Session_Host& h);

// A socket folder the host may use: missing (it is then made 0700), or a real folder of this
// user that nobody else may enter.
bool host_dir_private(const std::string& folder);

} // namespace term
