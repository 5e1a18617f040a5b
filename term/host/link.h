// The window's side of the session host: one link per window program (found or started on
// demand), the requests it sends and the answers it waits for, the link's reader thread that
// applies the host's frames to the remote sessions, the holding of messages while the host
// hands its sessions to a new program and the re-attach after it; and the remote sessions
// themselves, which drive a host session through the ordinary session operations.
// Files: link.cpp (link, reader, re-attach), remote.cpp (remote sessions, hosted starts).
// Entry points: remote_link, link_put, link_ask, link_shutdown, session_start_hosted,
// session_attach_hosted, remote_session. Covered by
// term/host/test/link_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "term/host/frame.h"
#include "term/host/wire.h"
#include "term/session/session.h"

namespace localchan {
struct Conn;
}

namespace term {

// One session a List_Answer names.
struct Reply_Item {
    uint32_t id = 0;
    bool keep = false, ended = false;
    std::string title, folder;
};

// An answer a request waits for; filled by the reader, then the asker's.
struct Reply {
    std::counting_semaphore<> done{0};
    uint32_t value = 0; // the session id of a Session_Answer
    std::string text;
    std::vector<Reply_Item> items;
    bool answered = false; // the host answered (a link that gave up wakes its askers without)
    // A session made before the request went out: the reader files it under the id the host
    // answers with before it reads on, so what the host sends for it next is not dropped.
    Session* waiting = nullptr;
    // A Create: a late answer's session is closed, even one that asked to be kept; a late
    // Attach's is only let go, so a kept session stays for the next window.
    bool create = false;
};

struct Remote_Link {
    localchan::Conn* conn = nullptr; // none while the reader reconnects
    std::string endpoint;            // where the host listens
    std::thread reader;
    std::mutex lock;                       // sessions, pending, next_id, host_program
    std::map<uint32_t, Session*> sessions; // by id: re-attached in that order
    std::unordered_map<uint32_t, Reply*> pending;
    uint32_t next_id = 0;
    std::mutex send_lock; // sending on conn, buf, holding, held
    Wire_Buf buf;
    std::atomic<bool> alive{false};
    std::atomic<int64_t> host_pid{0};
    // Requests for a session that went unanswered in time (under lock): a late answer's session
    // is given up, since no window shows it (closed when made for it, let go when re-attached).
    struct Late {
        uint32_t id;
        bool close;
    };
    std::vector<Late> late, orphans;
    std::atomic<bool> restart_expected{false}; // the host accepted a hand-over
    bool holding = false;                      // messages go to `held`, not out
    // Held shared by a Create or Attach from its ask until its session is in `sessions`, and
    // alone by a hand-over while it starts holding: a session is either re-attached to the new
    // host with the others or asked for there, never answered by the old host and missed.
    std::shared_mutex asks_lock;
    std::string held;
    std::thread reattacher;
    std::atomic<bool> stopping{false};
    std::atomic<bool> host_program_known{false};
    std::string host_program;
    // The reader's receive buffer: received and not yet handled from in_at.
    base::Array<uint8_t> in;
    int64_t in_at = 0;

    Remote_Link() = default;
    ~Remote_Link(); // ends it first when it was not (link_retire)
    Remote_Link(const Remote_Link&) = delete;
    Remote_Link& operator=(const Remote_Link&) = delete;
};

inline constexpr size_t link_held_max = 4194304;               // messages held in a hand-over
inline constexpr int64_t link_start_wait_ns = 3000000000;      // for a host just started
inline constexpr int64_t link_reconnect_wait_ns = 10000000000; // for the new host
inline constexpr int64_t link_hello_wait_ms = 5000;            // a host that never answers
inline constexpr int64_t ask_session_ns = 3000000000;          // Create and Attach
// How long a look at whether the host answers (the split list) waits for it.
inline constexpr int64_t ask_silent_ns = 300000000;
// The reason recorded for a host that did not answer.
inline constexpr char host_silent[] = "the session host did not answer";
inline constexpr int64_t ask_text_ns = 1000000000;     // selection and tail text
inline constexpr int64_t ask_upgrade_ns = 15000000000; // a hand-over

// The window program's link to its session host, with how to start the host and where it
// listens; one per program, owned by it (tests make their own).
struct Host_Links {
    std::mutex lock; // current (held while a link is made)
    // Remote sessions hold their link too: a link that is replaced stays until they are gone.
    std::shared_ptr<Remote_Link> current;
    std::vector<std::string> host_command; // starts the host; empty: this program cannot
    std::string endpoint_override;         // empty: the per-user socket
    std::mutex reason_lock;
    std::string reason; // why the host was last not usable; empty when it was
};

// The live link, connecting to the host (or starting it and waiting up to 3 s) when needed;
// none when there is no host to be had (the reason is recorded).
std::shared_ptr<Remote_Link> remote_link(Host_Links& h);
// A link over a connection made elsewhere (tests: a pair of sockets standing in for a
// network); none when the handshake fails. The connection is the link's from then on.
std::shared_ptr<Remote_Link> link_over(Host_Links& h, localchan::Conn* conn);
// Ends the current link at the program's end: its reader stops (its remote sessions end) and
// its connection closes.
void link_shutdown(Host_Links& h);
// Stops a link's threads and closes its connection; sending on it fails from then on.
void link_retire(Remote_Link& l);

void host_reason_set(Host_Links& h, std::string_view text);
std::string host_unavailable_reason(Host_Links& h);
// The host's process id (0: no link) and its program file (empty: unknown).
int64_t link_host_pid(Host_Links& h);
std::string remote_host_program(Host_Links& h);
// Whether the host can be asked to hand its sessions over now: it runs (a process id), it told
// its program, and no hand-over request is waiting for its answer (`asking`).
bool remote_program_known(Host_Links& h, bool asking);

// Sends one message made by `put` (which begins it in the link's buffer). Failure marks the
// link dead; nothing is held over 4 MiB.
template <class Put>
void link_put(Remote_Link& l, Put put);
// Sends one request made by put(buf, request id) and waits up to timeout_ns for its answer;
// none when it could not be sent or nothing came. `direct` sends even while holding.
template <class Put>
Reply* link_ask(Remote_Link& l, Put put, int64_t timeout_ns, bool direct = false,
                Session* waiting = nullptr, bool create = false);
void reply_free(Reply* r);

// Sends the held messages in one piece and stops holding (a failed send marks the link dead).
void link_release_held(Remote_Link& l);
// Asks the host to hand its sessions over to the program at `path`, holding the window's
// messages meanwhile. Empty when it agreed: the link then reconnects to the new host by itself,
// re-attaches every session and sends what it held. Else the reason, and nothing is held.
std::string link_upgrade(Remote_Link& l, const std::string& path);

// ---- remote sessions (remote.cpp) ----

// Starts the session in the session host when config.use_host asks and the host can be had;
// else (or when the host refuses, with the reason recorded) as session_start does locally.
Start_Result session_start_hosted(Host_Links& h, const Session_Config& config);
// Shows a session the host kept in a new window's split: none when the host has no such
// session free to attach (the reason is recorded).
Start_Result session_attach_hosted(Host_Links& h, uint32_t id, const Session_Config& config);
// The window's record of a host session, made before the host is asked for it and filed
// under its id once the host answers (Reply::waiting).
Session* remote_session(const std::shared_ptr<Remote_Link>& l, const Session_Config& config);
// Whether the current link's host answers a request within wait_ns (it may be stopped); false
// without a live link. Never starts a host.
bool link_answering(Host_Links& h, int64_t wait_ns);
// The host's id of a session in the host; 0 for any other.
uint32_t session_remote_id(const Session& s);
// A session of the window's own (a bare terminal, no program) that holds the text of a remote
// session's screen as the window last had it, colours and all, with `note` on a line of its own
// under it: what a split shows, scrolls and searches after its host went away. None for a
// session not in the host.
Session* session_left_behind(Session& gone, std::string_view note);
// Asks the host to keep (or stop keeping) the session when its window goes; false for a
// session not in the host.
bool session_keep_set(Session& s, bool keep);
// Whether the window last asked the host to keep the session; false for one not in the host.
bool session_kept(const Session& s);
// The drawing's snapshot of a remote session (session_snapshot calls it).
bool remote_snapshot(Session& s, Snapshot& snap, const base::Allocator& alloc);
// A copy of a remote session's screen as the window last had it, for a reader beside the
// drawing (snapshot_refresh calls it): the frame stays new for the drawing.
bool remote_snapshot_copy(Session& s, Snapshot& snap, const base::Allocator& alloc);
// The blocks and cursor of a remote session as the window's copy has them.
Blocks_Copy remote_blocks(Session& s);
// For a split no drawing takes frames from (a tab out of sight): asks the host for the next
// frame once the last one asked for has come, so its blocks, title and screen stay current;
// false when nothing was asked.
bool remote_keep_up(Session& s);
// How many frames the window's copy has taken in; the title its program last set.
uint64_t remote_frames(Session& s);
std::string remote_title(Session& s);
uint8_t remote_progress_state(Session& s);
// The scroll-back's lines and the bytes they take in memory and in spill files: a session in
// the host as its host last reported them, any other as its terminal holds them now.
Sb_Stats session_scrollback_stats(Session& s);
// The link reader's end of a remote session: its program ended with `status` (-1: the host
// went away); told to the window once.
void remote_ended(Session& s, int64_t status);
// What the link reader does with a host message for a session, found under the link's lock
// (which it lets go once it holds the session's own).
bool remote_apply(Session& s, Wire_Kind kind, const uint8_t* payload, size_t size,
                  std::unique_lock<std::mutex>& link_lock);
// The size to attach a session with again: its view's, else its configured one.
void remote_size(Session& s, int64_t* cols, int64_t* rows);

// ---- templates ----

bool link_deliver(Remote_Link& l, bool direct); // the finished message in l.buf
uint32_t link_ask_begin(Remote_Link& l, Reply* r);
Reply* link_ask_wait(Remote_Link& l, uint32_t id, Reply* r, int64_t timeout_ns);

template <class Put>
void link_put(Remote_Link& l, Put put) {
    bool ok;
    {
        std::lock_guard<std::mutex> hold(l.send_lock);
        put(l.buf);
        ok = link_deliver(l, false);
    }
    if (!ok) l.alive.store(false);
}

template <class Put>
Reply* link_ask(Remote_Link& l, Put put, int64_t timeout_ns, bool direct, Session* waiting,
                bool create) {
    Reply* r = new Reply;
    r->waiting = waiting;
    r->create = create;
    uint32_t id = link_ask_begin(l, r);
    bool ok;
    {
        std::lock_guard<std::mutex> hold(l.send_lock);
        put(l.buf, id);
        ok = link_deliver(l, direct);
    }
    if (!ok) timeout_ns = -1; // not delivered: no wait
    return link_ask_wait(l, id, r, timeout_ns);
}

} // namespace term
