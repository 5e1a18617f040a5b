// Private per-user Unix-domain stream sockets: the per-user socket folder, listening, accepting
// and connecting (only peers of the same user are kept), and whole-run send and receive. No
// framing: each user frames its own messages. Entry points: user_dir, dir_ready, listen, accept,
// connect, send, recv_exact, hangup, free, accept_main. Covered by
// localchan/test/localchan_test.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace localchan {

// The program word in folder names: the terminal program's and the scripting runtime's.
inline constexpr std::string_view word_terminal = "kivoterm";
inline constexpr std::string_view word_script = "zerk";

// sockaddr_un holds 108 bytes of path including the terminating NUL.
inline constexpr size_t path_max = 107;
// A fallback folder under TMPDIR longer than this goes to /tmp instead, so socket paths built
// in it stay well within path_max.
inline constexpr size_t user_dir_max = 60;
inline constexpr int listen_backlog = 16;

// One connection. `closed` is set once by hangup; send and recv_exact give up when they see it.
// The descriptor stays open until free, so its number is never reused under a running call.
struct Conn {
    int32_t sock = -1;
    std::mutex send_lock; // held for one whole send: messages never interleave
    std::atomic<uint8_t> closed{0};
};

// A listening socket, filled by listen into a record the caller owns.
struct Listener {
    int32_t sock = -1;
    std::string path; // the socket file, removed by listen_free
    std::atomic<uint8_t> stopping{0};
};

// "$XDG_RUNTIME_DIR/<word>" when that names a folder; else "<TMPDIR or /tmp>/<word>-<uid>",
// or "/tmp/<word>-<uid>" when that would be longer than user_dir_max. Not created here.
std::string user_dir(std::string_view program_word = word_terminal);

// Creates the folder (0700) when missing; true when it is a real folder (not a symbolic link)
// owned by this user, with group and other access taken away when it had any.
bool dir_ready(const std::string& path);

// The scripting runtime's socket path for a name: "<user_dir>/<name>.sock", folder made ready.
std::string endpoint(std::string_view name, std::string_view program_word = word_script);

// Listens on path: its folder must pass dir_ready, the path must fit, and nobody may already
// answer there (a stale socket file is replaced). The socket file is created 0600.
bool listen(Listener& l, const std::string& path);

// The next connection from a peer of this user (others are closed and skipped), or nullptr
// when the listener was stopped or accepting failed.
Conn* accept(Listener& l);

// Makes a blocked or later accept on the listener return nullptr. Call from another thread.
void listen_stop(Listener& l);

// Closes the socket, removes the socket file and clears the record.
void listen_free(Listener& l);

// A connection to path whose peer runs as this user, or nullptr. No retry, no waiting, but for
// room in a listener's queue: with timeout_ms at 0 or above, that wait and every later send
// end after that many milliseconds (a peer that is stopped takes no connection and no bytes).
Conn* connect(const std::string& path, int64_t timeout_ms = -1);

// Sends every byte (no SIGPIPE), whole and alone under the send lock. An empty run succeeds.
bool send(Conn& c, const void* data, size_t n);
inline bool send(Conn& c, std::string_view bytes) { return send(c, bytes.data(), bytes.size()); }

// Fills buf with exactly n bytes. timeout_ms below 0 waits without limit; otherwise the whole
// call fails once that many milliseconds have passed. False on end of stream, error or hangup.
bool recv_exact(Conn& c, void* buf, size_t n, int64_t timeout_ms = -1);

// Marks the connection closed and shuts it down both ways (waking blocked send and receive);
// only the first call does anything. Safe from any thread.
void hangup(Conn& c);

// Hangs up (when not done yet), closes the descriptor and frees the record. nullptr is ignored.
void free(Conn* c);

// The accept thread of a server: takes connections until accept returns nullptr and runs
// `handler` for each on a thread of its own. When `max_running` handlers already run, the new
// connection is hung up and freed at once, unless `make_room` (when given) hangs up a
// connection whose handler still waits for its client's first words and answers true (then,
// while twice `max_running` handlers run, the loop waits for one to end). `admitted` (when
// given) is told of each connection on the accept thread before its handler starts. The
// handler owns the connection (and frees it); it may be given one already hung up.
using Conn_Handler = void (*)(void* user, Conn* c);
struct Accept_Loop {
    Listener* listener = nullptr;
    Conn_Handler handler = nullptr;
    bool (*make_room)(void* user) = nullptr;
    Conn_Handler admitted = nullptr;
    void* user = nullptr;
    int32_t max_running = 16;
    std::atomic<int32_t> running{0}; // handlers now running
};
// Runs on the caller's thread (start it with a thread of its own) until the listener stops.
// Handler threads are detached; the record must outlive them (until `running` is 0).
void accept_main(Accept_Loop& loop);

} // namespace localchan
