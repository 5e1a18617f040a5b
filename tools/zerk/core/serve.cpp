// Serve workers: srv.serve(f) and srv.serve_http(handle) run the handler on worker threads, each
// with a whole machine of its own sharing the script's compiled program, until the count is
// used up, the listener fails or a handler asks the program to exit. An HTTP worker owns the
// connections it takes and waits for all of them at once: between requests a connection costs
// its worker nothing, and one whose next request is there is served straight on; a handler that
// waits long leaves the worker to another thread meanwhile. Entry points b_serve and
// b_serve_http (handlers.h); covered by tools/zerk/test/http_test.cpp.
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/mem.h"
#include "tls/setup.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/http.h"
#include "tools/zerk/core/net.h"
#include "tools/zerk/core/par.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

// A new connection goes to another worker only when that one holds this many fewer.
constexpr int64_t k_spread_after = 8;
// A serve run takes 1 to this many workers.
constexpr int64_t k_max_serve_workers = 256;
constexpr int64_t k_default_serve_workers = 8;
// A waiting worker looks at the stop flag this often (seconds).
constexpr double k_accept_turn = 0.05;
// Connections whose time ran out are looked for this often (seconds).
constexpr double k_sweep_turn = 0.25;
// A lingering close lasts at most this long (seconds).
constexpr double k_linger_seconds = 5;
// A TLS handshake may take this long in all, from the accept, as nginx gives it: no shorter
// limit between the client's flights, since a client that handshakes with thousands of
// connections at once gets to each one's next flight only after working through the others.
constexpr double k_handshake_seconds = 60;
// Connections that wait (for a request, or in a handshake), in all and from one address: past
// either cap the ones idle the longest (of that address) are closed to make room, so idle
// clients can crowd out only each other, never a client that talks. A connection is closed so
// only once it has waited this grace with nothing unread: a burst of new clients has time to
// send its requests, and is served. ZERK_SERVE_CONNECTIONS and
// ZERK_SERVE_CONNECTIONS_PER_CLIENT set the caps, which the workers share out between them.
// The cap in all is three quarters of the descriptors the process may open (so room is made
// before accepting runs out of them, with a quarter left for files), 65,536 at most.
constexpr int64_t k_most_waiting_cap = 65536;
constexpr int64_t k_default_waiting_per_client = 512;
constexpr double k_grace_seconds = 3;
// A connection that has waited this long keeps no empty buffers: with thousands of idle
// clients each would cost tens of kilobytes. (One that talks keeps them from request to request.)
constexpr double k_trim_after = 1;
// A handler that has run this long (slept, run a command, waited on the network, or computed)
// leaves its worker to another thread (and machine) as soon as the worker has something else to
// do: a new connection on the listener, or a request of another of its connections. So a
// handler holds only its own connection, and new clients are served within a few milliseconds
// while any number of handlers run; a handler shorter than that never costs a hand-over. The
// serve run's calling thread looks this often while a handler runs (and sleeps while none
// does). A run holds at most as many threads beyond its workers as a run may have workers, each
// with its machine; past that a worker waits for its handler.
constexpr double k_hand_over_after = 0.002;
constexpr int k_hand_over_look_ms = 1;
constexpr int64_t k_max_spare_threads = k_max_serve_workers;
// A worker that has nothing to do for this long gives the memory its requests freed back to the
// system; until then large blocks stay for the next requests, which find them mapped already.
constexpr double k_give_back_after = 1;

int64_t default_waiting_cap() {
    rlimit files{};
    int64_t open_most = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                            ? int64_t(files.rlim_cur)
                            : k_most_waiting_cap;
    return std::clamp<int64_t>(open_most / 4 * 3, 1, k_most_waiting_cap);
}

int64_t setting(const char* name, int64_t dflt) {
    const char* v = std::getenv(name);
    if (!v || !*v) return dflt;
    char* end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    return *end == 0 && n > 0 ? int64_t(n) : dflt;
}

struct Serve_State;
struct Http_Worker;
struct Driver;

struct Kept;
struct Links {
    Kept* prev = nullptr;
    Kept* next = nullptr;
};

// An intrusive list of connections in the order they joined it (oldest first), through one of
// their own links: joining, leaving and moving to the back cost nothing however many there are.
template <Links Kept::*L>
struct Kept_List {
    Kept* head = nullptr;
    Kept* tail = nullptr;
    int64_t count = 0;
    void push(Kept* k);
    void remove(Kept* k);
};

struct Client;

// An HTTP connection of a serve_http run, owned by one worker from its accept to its close.
struct Kept {
    enum class Stage { Handshake, Request, Sending, Lingering };
    Net_Conn* conn = nullptr;
    std::string peer;
    Client* client = nullptr;
    Stage stage = Stage::Request;
    tls::Pending_Serve handshake; // set until the TLS handshake is done
    // When its request's time began (from its accept, or the end of the answer before), or when
    // its client last sent some of its handshake, or its lingering close's; when its client last
    // took some of an answer; and when it came.
    double t0 = 0, sent_at = 0, came = 0;
    // Once its client has taken all of an answer: whether it ends, and whether with a lingering
    // close: after a refusal the server shuts its side down and reads and drops what the client
    // still sends, for a short time, so the refusal reaches the client before the close (closing
    // with unread bytes would reset the connection and destroy it).
    bool end_after_send = false, linger_after_send = false;
    bool trimmed = false; // its buffers were freed while it waited
    bool talked = false;  // its client has sent something of its TLS handshake
    bool dead = false;    // closed during this turn of its worker, freed after it
    uint32_t armed = 0;   // what its entry in the worker's epoll set waits for
    Links by_age, by_client;
};

template <Links Kept::*L>
void Kept_List<L>::push(Kept* k) {
    (k->*L).prev = tail;
    (k->*L).next = nullptr;
    if (tail) (tail->*L).next = k;
    else head = k;
    tail = k;
    ++count;
}

template <Links Kept::*L>
void Kept_List<L>::remove(Kept* k) {
    Links& l = k->*L;
    if (l.prev) (l.prev->*L).next = l.next;
    else head = l.next;
    if (l.next) (l.next->*L).prev = l.prev;
    else tail = l.prev;
    l = Links{};
    --count;
}

// The connections of one address that a worker holds, and those of them that wait, oldest first.
struct Client {
    std::string address;
    int64_t refs = 0;
    Kept_List<&Kept::by_client> waiting;
};

// Why the server closed a connection its client wasn't done with.
enum class Closed_For {
    Room,           // idle past the caps of waiting connections
    Handshake_Time, // a TLS handshake not finished in its time
    Request_Time,   // part of a request came, not all of it in its time (400)
    Send_Time,      // its client took nothing of an answer for the send time limit (reset)
    Memory,         // its unsent answer held the most past the memory cap (reset)
};
constexpr int k_closed_kinds = 5;

// Connections closed for room or time, said on standard error at most once a second with a
// count of each kind, so a server that turns clients away says so without a line for each.
struct Close_Lines {
    std::atomic<int64_t> closed[k_closed_kinds] = {};
    std::mutex lock;
    double last = -1e300;
    int64_t cap = 0, per_client = 0;
    void add(Closed_For why) { closed[int(why)].fetch_add(1, std::memory_order_relaxed); }
    void flush(bool at_end);
};

// A thread of a serve_http run, with its machine: it drives one worker at a time (waits for the
// worker's connections and runs their handlers), and waits as a spare when a handler it ran for
// long left its worker to another.
struct Driver {
    Serve_State* s = nullptr;
    Vm* m = nullptr;
    pthread_t thread{};
    Http_Worker* next = nullptr; // the worker to drive next (under the pool lock)
    Kept* current = nullptr;     // the connection it serves now
};

struct Serve_State {
    Vm* parent = nullptr;
    Net_Listener* listener = nullptr;
    Value handler = k_nil;
    int64_t count = -1;
    std::atomic<int64_t> counter{0};
    std::atomic<bool> stop{false};
    std::vector<Vm*> workers;
    std::mutex reason_lock;
    std::string reason;
    bool http = false;
    std::vector<std::unique_ptr<Http_Worker>> http_workers;
    Failure_Lines http_lines{"serve_http", "request"};
    Close_Lines closes;
    // serve_http's threads: one a worker to begin with, then spares made as handlers run long.
    std::vector<std::unique_ptr<Driver>> drivers;
    std::mutex pool_lock;
    std::condition_variable pool_wake;
    std::vector<Driver*> spares;
    bool pool_ended = false;
    // The calling thread, which hands workers over, sleeps on this eventfd while no handler
    // runs (dozing set); the first handler to begin wakes it.
    int monitor_wake = -1;
    std::atomic<bool> dozing{false};
};

// The line of n closings of a kind.
std::string close_line(Closed_For why, int64_t n, const Close_Lines& c) {
    std::string count = std::to_string(n);
    const char* was = n == 1 ? " was" : "s were";
    switch (why) {
    case Closed_For::Room:
        return count + " idle connection" + was + " closed to make room (at most " +
               std::to_string(c.cap) + " waiting, " + std::to_string(c.per_client) +
               " from one address: ZERK_SERVE_CONNECTIONS, ZERK_SERVE_CONNECTIONS_PER_CLIENT)";
    case Closed_For::Handshake_Time:
        return count + " TLS handshake" + was + " closed unfinished after " +
               secs_text(k_handshake_seconds) + " s";
    case Closed_For::Request_Time:
        return count + " connection" + was + " closed with a request unfinished after " +
               secs_text(k_http_request_seconds) + " s (400)";
    case Closed_For::Send_Time:
        return count + " connection" + was + " reset: the client took nothing of an answer for " +
               secs_text(send_seconds()) + " s (ZERK_SEND_SECONDS)";
    case Closed_For::Memory:
        return count + " connection" + was +
               " reset, holding the most unsent answer bytes past ZERK_HTTP_BODY_MEMORY (" +
               std::to_string(http_memory_cap() >> 20) + " MiB)";
    }
    return count;
}

void Close_Lines::flush(bool at_end) {
    bool any = false;
    for (const auto& n : closed) any = any || n.load(std::memory_order_relaxed) != 0;
    if (!any) return;
    std::lock_guard<std::mutex> hold(lock);
    double now = monotonic_seconds();
    if (!at_end && now - last < 1) return;
    last = now;
    for (int i = 0; i < k_closed_kinds; ++i)
        if (int64_t n = closed[i].exchange(0); n > 0)
            error_line("serve_http: " + close_line(Closed_For(i), n, *this));
}

// A connection whose handler ran on a thread that no longer drives its worker: given back with
// what became of it.
struct Returned {
    Kept* k;
    Http_Turn turn;
    double t0; // its request's time before the turn
};

// A serve_http worker: its own epoll set holds the listener (shared, each new connection waking
// one worker) and every connection it owns, so it serves any number of them without waiting on
// one; what it does to its connections touches nothing shared with the other workers. One
// thread drives it at a time.

struct Http_Worker {
    Serve_State* s = nullptr;
    int ep = -1;
    int wake = -1; // an eventfd: connections another worker accepted for this one
    std::mutex inbox_lock;
    std::vector<Accepted> inbox;
    std::vector<Returned> returned; // under inbox_lock
    // Who drives it, and the connection whose handler that thread runs now (under hand_lock):
    // once the handler has waited k_hand_over_after, the worker goes to another thread and the
    // connection stays with the handler's thread until its turn is over.
    std::mutex hand_lock;
    Driver* driver = nullptr;
    Kept* calling = nullptr;
    double calling_since = 0;
    std::atomic<bool> busy{false}; // calling: new connections go to other workers
    std::atomic<int64_t> owned{0};
    // Waiting for a request (or in a handshake) by t0; sending by sent_at; lingering by t0.
    Kept_List<&Kept::by_age> waiting, sending, lingering;
    std::unordered_map<std::string, Client> clients;
    std::vector<Kept*> dead;
    double next_sweep = 0, last_busy = 0;
    bool give_back = false;
    int64_t cap = 0, cap_per_client = 0;
    Http_Run run;
};

struct Worker_Arg {
    Serve_State* state;
    size_t index;
};

// What an epoll entry of a worker is, when it is no connection.
char k_listener_tag, k_wake_tag;

// Told by http_conn around each handler call: the connection in a handler, so the calling
// thread can hand the worker over (only the thread that drives the worker counts).
void on_call(void* data, Vm* vm, bool begins) {
    auto& w = *static_cast<Http_Worker*>(data);
    {
        std::lock_guard<std::mutex> hold(w.hand_lock);
        if (!w.driver || w.driver->m != vm) return;
        w.calling = begins ? w.driver->current : nullptr;
        if (begins) w.calling_since = monotonic_seconds();
        w.busy.store(begins); // ordered before the look at dozing, as the calling thread's are
    }
    Serve_State& s = *w.s;
    if (begins && s.dozing.load() && s.dozing.exchange(false)) {
        uint64_t one = 1;
        (void)!::write(s.monitor_wake, &one, sizeof one);
    }
}

bool drives(Driver& d, Http_Worker& w) {
    std::lock_guard<std::mutex> hold(w.hand_lock);
    return w.driver == &d;
}

void serve_stop(Serve_State& s, const std::string& reason) {
    {
        std::lock_guard<std::mutex> hold(s.reason_lock);
        if (s.reason.empty()) s.reason = reason;
    }
    s.stop.exchange(true);
}

Kept_List<&Kept::by_age>& list_of(Http_Worker& w, Kept::Stage stage) {
    return stage == Kept::Stage::Sending     ? w.sending
           : stage == Kept::Stage::Lingering ? w.lingering
                                             : w.waiting;
}

bool waits(Kept::Stage stage) {
    return stage == Kept::Stage::Handshake || stage == Kept::Stage::Request;
}

void join(Http_Worker& w, Kept* k, Kept::Stage stage) {
    k->stage = stage;
    list_of(w, stage).push(k);
    if (waits(stage)) k->client->waiting.push(k);
}

void leave(Http_Worker& w, Kept* k) {
    list_of(w, k->stage).remove(k);
    if (waits(k->stage)) k->client->waiting.remove(k);
}

void move_to(Http_Worker& w, Kept* k, Kept::Stage stage) {
    leave(w, k);
    join(w, k, stage);
}

// Its entry in the epoll set waits for `events` (the worker's listener and its connections are
// level-triggered: what is left unread wakes it again).
bool arm(Http_Worker& w, Kept* k, uint32_t events) {
    if (k->armed == events) return true;
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = k;
    if (epoll_ctl(w.ep, k->armed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, k->conn->fd, &ev) != 0)
        return false;
    k->armed = events;
    return true;
}

// Closed and taken out of everything; freed once the worker's turn is over, since an event of
// the same turn may still name it. Its entry leaves the epoll set before the close: the close
// alone leaves it there while another descriptor of the socket lives (a child forked by any
// thread holds copies until its exec), and its events would then name it after it is freed.
void drop(Http_Worker& w, Kept* k) {
    if (k->dead) return;
    leave(w, k);
    if (--k->client->refs == 0) w.clients.erase(std::string(k->client->address));
    tls::serve_abandon(&k->handshake);
    http_conn_end(k->conn);
    if (k->armed && !k->conn->closed) epoll_ctl(w.ep, EPOLL_CTL_DEL, k->conn->fd, nullptr);
    k->armed = 0;
    close_conn(k->conn);
    delete k->conn;
    k->conn = nullptr;
    k->dead = true;
    w.dead.push_back(k);
    w.owned.fetch_sub(1, std::memory_order_relaxed);
}

// Reset, not closed: a close would leave an answer's rest in the system's buffers, and the
// connection with it, for as long as the client takes nothing. Counted for the report.
void reset(Http_Worker& w, Kept* k, Closed_For why) {
    w.s->closes.add(why);
    linger abort{1, 0};
    setsockopt(k->conn->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    drop(w, k);
}

// Whether the connection waits for its client with nothing of it unread: such a connection may
// be closed to make room. One whose TLS handshake has begun (its client sent something of it)
// is not idle: its client is busy with its part, and a burst of new clients would otherwise
// lose the ones still at it.
bool idle(const Kept* k) {
    if (k->stage == Kept::Stage::Handshake && k->talked) return false;
    if (k->conn->buf.len > k->conn->pos) return false;
    if (k->conn->tls && tls::has_buffered(k->conn->tls)) return false;
    if (k->handshake.conn && tls::has_buffered(k->handshake.conn)) return false;
    // Nor is one whose client's bytes wait in the system, not read yet.
    int pending = 0;
    return ioctl(k->conn->fd, FIONREAD, &pending) != 0 || pending == 0;
}

// Room under the caps: past either, the waiting connections idle the longest (of the address,
// or of all) are closed, once they are past the grace and have nothing unread. The cap of one
// address counts only once three quarters of the room in all are taken: while there is plenty,
// closing an address's idle connections makes room for nobody (a crowd of one address's
// clients that connect together and wait for each other is served whole: 8,000 TLS clients of
// a load tester, each idle until all have their handshake).
void make_room(Http_Worker& w, Client* c, double now) {
    for (;;) {
        bool by_client =
            c && c->waiting.count > w.cap_per_client && w.waiting.count > w.cap / 4 * 3;
        if (!by_client && w.waiting.count <= w.cap) return;
        Kept* victim = nullptr;
        int looked = 0;
        for (Kept* k = by_client ? c->waiting.head : w.waiting.head; k && looked < 64;
             k = by_client ? k->by_client.next : k->by_age.next, ++looked) {
            if (now - k->t0 < k_grace_seconds) break; // and all after it are younger
            if (idle(k)) {
                victim = k;
                break;
            }
        }
        if (!victim) return;
        drop(w, victim);
        w.s->closes.add(Closed_For::Room);
    }
}

// The record of the client's address, counted once more.
Client* client_of(Http_Worker& w, const std::string& peer) {
    std::string address = peer.substr(0, peer.rfind(':'));
    auto [at, fresh] = w.clients.try_emplace(address);
    if (fresh) at->second.address = address;
    ++at->second.refs;
    return &at->second;
}

bool serve_turn(Driver& d, Http_Worker& w, Kept* k);

// A connection from the listener becomes this worker's: a TLS one begins its handshake, which
// goes on each time the client sends more; then its first request is read if it is there.
// False when the worker went to another thread meanwhile (a handler that ran long).
bool adopt(Driver& d, Http_Worker& w, Accepted a) {
    auto* k = new Kept;
    k->conn = a.conn;
    k->conn->transport.queue_writes = true;
    k->peer = std::move(a.peer);
    k->client = client_of(w, k->peer);
    k->t0 = k->came = monotonic_seconds();
    w.owned.fetch_add(1, std::memory_order_relaxed);
    join(w, k, Kept::Stage::Request);
    if (w.s->listener->identity >= 0) {
        std::string reason = tls::serve_begin(k->conn->fd, &k->conn->transport,
                                              w.s->listener->identity, &k->handshake);
        if (!reason.empty()) {
            error_line("serve: the TLS handshake with " + k->peer + " failed: " + reason);
            drop(w, k);
            return true;
        }
        move_to(w, k, Kept::Stage::Handshake);
        if (!arm(w, k, EPOLLIN)) {
            drop(w, k);
            return true;
        }
    }
    make_room(w, k->client, k->t0);
    // A plain client's request has most often come with it, and is served at once (one that
    // sent nothing yet costs no buffer: the first read goes through the worker's own); the
    // connection joins the epoll set only if it stays, so one that asks once and goes costs no
    // call of the set. A TLS handshake waits for the hello: its reads take a buffer of
    // read-ahead.
    return k->stage != Kept::Stage::Request || serve_turn(d, w, k);
}

// One connection from the listener, kept or handed to the worker that holds the fewest when
// that one holds k_spread_after fewer, so that connections that came at once spread over the
// workers (not to one whose thread is in a handler: it could be a long one), while a stream of
// short connections is served by the worker the system woke for each, without waking another
// (the kernel wakes a waiting worker for each new connection already). False as for adopt.
bool accept_one(Driver& d, Http_Worker& w) {
    Serve_State& s = *w.s;
    Accepted a = accept_now(s.listener, false, true);
    if (!a.ok) {
        serve_stop(s, "the listener failed");
        return true;
    }
    if (!a.conn) return true;
    Http_Worker* to = &w;
    int64_t least = w.owned.load(std::memory_order_relaxed);
    for (const auto& other : s.http_workers) {
        int64_t n = other->owned.load(std::memory_order_relaxed);
        if (n + k_spread_after < least && !other->busy.load(std::memory_order_relaxed))
            to = other.get(), least = n;
    }
    if (to == &w) return adopt(d, w, std::move(a));
    to->owned.fetch_add(1, std::memory_order_relaxed); // counted now, so the next goes elsewhere
    {
        std::lock_guard<std::mutex> hold(to->inbox_lock);
        to->inbox.push_back(std::move(a));
    }
    uint64_t one = 1;
    (void)!::write(to->wake, &one, sizeof one);
    return true;
}

void after_turn(Http_Worker& w, Kept* k, Http_Turn turn, double t0);

// Connections other workers accepted for this one, and connections given back by a thread that
// ran their handler after this worker had gone to another; false as for adopt (the ones not
// taken yet wait for the worker's next thread).
bool take_inbox(Driver& d, Http_Worker& w) {
    uint64_t n;
    (void)!::read(w.wake, &n, sizeof n);
    std::vector<Accepted> got;
    std::vector<Returned> back;
    {
        std::lock_guard<std::mutex> hold(w.inbox_lock);
        got.swap(w.inbox);
        back.swap(w.returned);
    }
    for (Returned& r : back) {
        join(w, r.k, Kept::Stage::Request);
        if (!arm(w, r.k, EPOLLIN)) drop(w, r.k);
        else after_turn(w, r.k, r.turn, r.t0);
    }
    for (size_t i = 0; i < got.size(); ++i) {
        w.owned.fetch_sub(1, std::memory_order_relaxed); // adopt counts it again
        if (adopt(d, w, std::move(got[i]))) continue;
        std::lock_guard<std::mutex> hold(w.inbox_lock);
        w.owned.fetch_add(int64_t(got.size() - i - 1), std::memory_order_relaxed);
        w.inbox.insert(w.inbox.begin(), std::make_move_iterator(got.begin() + int64_t(i) + 1),
                       std::make_move_iterator(got.end()));
        uint64_t one = 1;
        (void)!::write(w.wake, &one, sizeof one);
        return false;
    }
    return true;
}

void linger_begin(Http_Worker& w, Kept* k) {
    shutdown(k->conn->fd, SHUT_WR);
    k->t0 = monotonic_seconds();
    move_to(w, k, Kept::Stage::Lingering);
    if (!arm(w, k, EPOLLIN)) drop(w, k);
}

// Reads and drops what the client of a lingering close sent; it is closed once the client has
// closed its side (or its time is up, in the sweep).
void linger_step(Http_Worker& w, Kept* k) {
    char drain[16384];
    for (int i = 0; i < 64; ++i) {
        ssize_t n = recv(k->conn->fd, drain, sizeof drain, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        drop(w, k);
        return;
    }
}

// Runs the TLS handshake as far as the client's bytes allow; true when the connection is ready
// for its requests, false when it waits again or was closed (a failure is reported).
bool handshake_step(Http_Worker& w, Kept* k) {
    k->talked = true;
    tls::Conn* t = nullptr;
    std::string reason;
    tls::Error err = tls::Error::None;
    tls::Step step = tls::serve_continue(&k->handshake, &k->conn->transport, &t, &reason, &err);
    if (step == tls::Step::Again) {
        k->t0 = monotonic_seconds(); // its client is at it
        move_to(w, k, Kept::Stage::Handshake);
        return false;
    }
    if (step == tls::Step::Failed) {
        tls_failure_line(reason, err);
        error_line("serve: the TLS handshake with " + k->peer + " failed: " + reason);
        drop(w, k);
        return false;
    }
    k->conn->tls = t;
    k->conn->applied_timeout = 0;
    // Reads take what is there (part of a record waits in the connection for the rest), and
    // writes queue what the client won't take yet: the worker never waits on this client.
    k->conn->transport.queue_writes = true;
    k->conn->transport.nonblocking = true;
    k->t0 = monotonic_seconds(); // the first request's time starts now
    move_to(w, k, Kept::Stage::Request);
    return true;
}

// Sends more of an answer its client is slow to take; true when it is all out and the
// connection goes on with its requests, false when it waits again or was closed.
bool send_step(Http_Worker& w, Kept* k) {
    bool progress = false;
    tls::Flush f = conn_send_more(k->conn, &progress);
    if (http_queued(k->conn) || k->conn->doomed.load(std::memory_order_relaxed)) {
        reset(w, k, Closed_For::Memory);
        return false;
    }
    if (f == tls::Flush::Again) {
        if (progress) {
            k->sent_at = monotonic_seconds();
            move_to(w, k, Kept::Stage::Sending); // to the back: it took some just now
        }
        return false;
    }
    if (f == tls::Flush::Done && k->linger_after_send) {
        linger_begin(w, k);
        return false;
    }
    if (f == tls::Flush::Failed || k->end_after_send) {
        drop(w, k);
        return false;
    }
    k->t0 = monotonic_seconds(); // the next request's time starts once the answer is out
    move_to(w, k, Kept::Stage::Request);
    if (!arm(w, k, EPOLLIN)) {
        drop(w, k);
        return false;
    }
    return true;
}

void stop_on_exit_request(Serve_State& s, Vm* m) {
    if (!m->exiting) return;
    m->exiting = false;
    m->message.clear();
    serve_stop(s, "exit can't be used inside a serve handler: return, or fail");
}

// What became of the connection after its requests were served: waiting for its client's next
// bytes, or for the client to take the rest of an answer (then going on, or ending), or closed.
void after_turn(Http_Worker& w, Kept* k, Http_Turn turn, double t0) {
    w.give_back = true;
    if (turn == Http_Turn::Waiting) {
        if (k->t0 != t0) {
            k->trimmed = false;
            move_to(w, k, Kept::Stage::Request); // to the back: its wait begins now
        }
        if (!arm(w, k, EPOLLIN)) drop(w, k); // (a new connection joins the set here)
        return;
    }
    if (turn == Http_Turn::Reset) {
        reset(w, k, Closed_For::Memory);
        return;
    }
    bool sending = conn_sending(k->conn);
    if (turn == Http_Turn::Sending || sending) {
        k->end_after_send = turn != Http_Turn::Sending;
        k->linger_after_send = turn == Http_Turn::Refused;
        k->sent_at = monotonic_seconds();
        move_to(w, k, Kept::Stage::Sending);
        if (!arm(w, k, EPOLLOUT)) drop(w, k);
    } else if (turn == Http_Turn::Refused) {
        linger_begin(w, k);
    } else {
        drop(w, k);
    }
}

// Serves what requests of the connection are there (see after_turn). False when a handler ran
// long enough for the worker to go to another thread: then the connection is given back to the
// worker with what became of it, and this thread drives it no more.
bool serve_turn(Driver& d, Http_Worker& w, Kept* k) {
    if (k->stage == Kept::Stage::Handshake && !handshake_step(w, k)) return true;
    double t0 = k->t0;
    d.current = k;
    Http_Turn turn = http_conn(d.m, k->conn, w.run, k->peer, &k->t0);
    d.current = nullptr;
    stop_on_exit_request(*w.s, d.m);
    if (drives(d, w)) {
        after_turn(w, k, turn, t0);
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(w.inbox_lock);
        w.returned.push_back({k, turn, t0});
    }
    uint64_t one = 1;
    (void)!::write(w.wake, &one, sizeof one);
    return false;
}

// One event of a connection; false as for serve_turn.
bool step(Driver& d, Http_Worker& w, Kept* k) {
    switch (k->stage) {
    case Kept::Stage::Lingering: linger_step(w, k); return true;
    case Kept::Stage::Sending:
        return !send_step(w, k) || serve_turn(d, w, k); // requests that came meanwhile
    case Kept::Stage::Handshake:
    case Kept::Stage::Request: return serve_turn(d, w, k);
    }
    return true;
}

// Ends the connections whose time is up: 400 to a client that sent part of a request, nothing
// to one whose TLS handshake did not finish in its time, a reset to one that took no byte of an
// answer for the send time limit (or whose unsent answer the memory cap chose); frees the
// buffers of those that have waited a while; and makes room under the caps.
void sweep(Http_Worker& w, double now) {
    if (now < w.next_sweep) return;
    w.next_sweep = now + k_sweep_turn;
    for (Kept* k = w.waiting.head; k;) {
        Kept* next = k->by_age.next;
        double since = now - k->t0;
        if (since < k_trim_after) break; // and all after it are younger
        bool handshake = k->stage == Kept::Stage::Handshake;
        if (handshake ? now - k->came >= k_handshake_seconds : since >= k_http_request_seconds) {
            // A handshake that its client had begun, or part of a request, is said in the
            // report; an idle client's connection ends silently.
            if (handshake ? k->talked : http_expired(k->conn))
                w.s->closes.add(handshake ? Closed_For::Handshake_Time : Closed_For::Request_Time);
            drop(w, k);
        } else if (!k->trimmed && !handshake) {
            http_conn_trim(k->conn);
            k->trimmed = true;
        }
        k = next;
    }
    for (Kept* k = w.sending.head; k;) {
        Kept* next = k->by_age.next;
        if (k->conn->doomed.load(std::memory_order_relaxed)) reset(w, k, Closed_For::Memory);
        else if (now - k->sent_at >= send_seconds()) reset(w, k, Closed_For::Send_Time);
        k = next;
    }
    while (w.lingering.head && now - w.lingering.head->t0 >= k_linger_seconds)
        drop(w, w.lingering.head);
    make_room(w, nullptr, now);
    std::vector<std::string> crowded;
    for (auto& [address, c] : w.clients)
        if (c.waiting.count > w.cap_per_client) crowded.push_back(address);
    for (const std::string& address : crowded)
        if (auto at = w.clients.find(address); at != w.clients.end())
            make_room(w, &at->second, now);
    w.s->http_lines.flush();
    w.s->closes.flush(false);
}

void close_all(Http_Worker& w) {
    for (auto* list : {&w.waiting, &w.sending, &w.lingering})
        while (list->head) drop(w, list->head);
    for (Kept* k : w.dead) delete k;
    w.dead.clear();
    for (Accepted& a : w.inbox) {
        close_conn(a.conn);
        delete a.conn;
    }
    w.inbox.clear();
}

// Drives the worker until the run stops (then closes its connections) or until a handler ran
// long and the worker went to another thread (then leaves it at once, touching nothing more).
void drive(Driver& d, Http_Worker& w) {
    Serve_State& s = *w.s;
    epoll_event evs[64];
    while (!s.stop.load() && !g_interrupted.load(std::memory_order_relaxed)) {
        int n = epoll_wait(w.ep, evs, 64, int(k_accept_turn * 1000));
        for (int i = 0; i < n; ++i) {
            void* p = evs[i].data.ptr;
            bool kept = p == &k_listener_tag          ? accept_one(d, w)
                        : p == &k_wake_tag            ? take_inbox(d, w)
                        : static_cast<Kept*>(p)->dead ? true
                                                      : step(d, w, static_cast<Kept*>(p));
            if (!kept) {
                (void)flush_output(d.m);
                return;
            }
        }
        for (Kept* k : w.dead) delete k;
        w.dead.clear();
        double now = monotonic_seconds();
        if (n > 0) {
            w.last_busy = now;
            (void)flush_output(d.m);
        } else if (w.give_back && now - w.last_busy >= k_give_back_after) {
            base::heap_give_back();
            w.give_back = false;
        }
        sweep(w, now);
    }
    (void)flush_output(d.m);
    // Answers still on their way get a moment to arrive (the last one of a count, say) before
    // every connection is closed.
    const double until = monotonic_seconds() + 1;
    while (w.sending.head && monotonic_seconds() < until &&
           !g_interrupted.load(std::memory_order_relaxed)) {
        int n = epoll_wait(w.ep, evs, 64, 10);
        for (int i = 0; i < n; ++i) {
            void* p = evs[i].data.ptr;
            if (p == &k_listener_tag || p == &k_wake_tag) continue;
            if (Kept* k = static_cast<Kept*>(p); !k->dead && k->stage == Kept::Stage::Sending)
                (void)send_step(w, k);
        }
    }
    close_all(w);
}

// A serve_http thread: its worker first, then (when a long handler left that worker to another
// thread) whatever worker the calling thread gives it, until the run ends.
void* driver_main(void* p) {
    Driver& d = *static_cast<Driver*>(p);
    Serve_State& s = *d.s;
    for (;;) {
        Http_Worker* w = nullptr;
        {
            std::unique_lock<std::mutex> hold(s.pool_lock);
            s.pool_wake.wait(hold, [&] { return d.next || s.pool_ended; });
            std::swap(w, d.next);
        }
        if (!w) break;
        drive(d, *w);
        // A spare keeps no garbage while it waits: each of up to 256 machines could otherwise
        // hold its threshold's worth.
        collect(d.m, 0);
        heap_give_back_spare(d.m);
        std::lock_guard<std::mutex> hold(s.pool_lock);
        if (s.pool_ended) break;
        s.spares.push_back(&d);
    }
    (void)flush_output(d.m);
    return nullptr;
}

// The run's HTTP workers, each with its epoll set holding the listener and its wake-up.
bool http_workers_open(Serve_State& s, int64_t n) {
    int64_t cap = setting("ZERK_SERVE_CONNECTIONS", default_waiting_cap());
    int64_t per_client = setting("ZERK_SERVE_CONNECTIONS_PER_CLIENT", k_default_waiting_per_client);
    s.closes.cap = cap;
    s.closes.per_client = per_client;
    for (int64_t i = 0; i < n; ++i) {
        auto w = std::make_unique<Http_Worker>();
        w->s = &s;
        w->cap = std::max<int64_t>(1, (cap + n - 1) / n);
        w->cap_per_client = std::max<int64_t>(1, (per_client + n - 1) / n);
        w->run = {s.handler, &s.counter, s.count, &s.stop, &s.http_lines, on_call, w.get()};
        w->ep = epoll_create1(EPOLL_CLOEXEC);
        w->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLEXCLUSIVE;
        ev.data.ptr = &k_listener_tag;
        bool ok =
            w->ep >= 0 && w->wake >= 0 && epoll_ctl(w->ep, EPOLL_CTL_ADD, s.listener->fd, &ev) == 0;
        ev.events = EPOLLIN;
        ev.data.ptr = &k_wake_tag;
        ok = ok && epoll_ctl(w->ep, EPOLL_CTL_ADD, w->wake, &ev) == 0;
        s.http_workers.push_back(std::move(w));
        if (!ok) return false;
    }
    return true;
}

void http_workers_close(Serve_State& s) {
    for (auto& w : s.http_workers) {
        // Connections handed to a worker whose thread never started, and connections given back
        // after the worker's last thread had ended.
        for (Accepted& a : w->inbox) {
            close_conn(a.conn);
            delete a.conn;
        }
        for (Returned& r : w->returned) {
            http_conn_end(r.k->conn);
            close_conn(r.k->conn);
            delete r.k->conn;
            delete r.k;
        }
        if (w->ep >= 0) ::close(w->ep);
        if (w->wake >= 0) ::close(w->wake);
    }
}

// A worker's machine collects only at the safe points of the code it runs, and a handler as
// short as c => c.write("hi") reaches none: what each connection made is collected here,
// between connections, once the heap has grown past its threshold. Nothing of a finished
// connection is live then, so no register is a root.
void collect_between_requests(Vm* m) {
    if (m->heap.collect_wanted) collect(m, 0);
}

} // namespace

struct Serve_Harness {
    Serve_State s;
    Net_Listener listener;
    Http_Worker w;
    Driver d;
};

Serve_Harness* serve_harness_new(Vm* vm, const Http_Run& run, int64_t identity) {
    auto* h = new Serve_Harness;
    h->listener.identity = identity;
    h->s.listener = &h->listener;
    h->w.s = &h->s;
    h->d.s = &h->s;
    h->d.m = vm;
    h->w.driver = &h->d;
    h->w.run = run;
    h->w.cap = setting("ZERK_SERVE_CONNECTIONS", default_waiting_cap());
    h->w.cap_per_client =
        setting("ZERK_SERVE_CONNECTIONS_PER_CLIENT", k_default_waiting_per_client);
    h->w.ep = epoll_create1(EPOLL_CLOEXEC);
    return h;
}

void serve_harness_add(Serve_Harness* h, int fd) {
    Accepted a;
    a.conn = new Net_Conn;
    a.conn->fd = fd;
    conn_transport(a.conn);
    a.peer = "127.0.0.1:1";
    (void)adopt(h->d, h->w, std::move(a));
}

void serve_harness_turn(Serve_Harness* h) {
    Http_Worker& w = h->w;
    epoll_event evs[64];
    int n = epoll_wait(w.ep, evs, 64, 0);
    for (int i = 0; i < n; ++i)
        if (Kept* k = static_cast<Kept*>(evs[i].data.ptr); !k->dead) (void)step(h->d, w, k);
    for (Kept* k : w.dead) delete k;
    w.dead.clear();
    w.next_sweep = 0;
    sweep(w, monotonic_seconds());
}

int64_t serve_harness_count(const Serve_Harness* h) {
    return h->w.waiting.count + h->w.sending.count + h->w.lingering.count;
}

void serve_harness_free(Serve_Harness* h) {
    close_all(h->w);
    ::close(h->w.ep);
    delete h;
}

namespace {

void* serve_worker_main(void* p) {
    auto* arg = static_cast<Worker_Arg*>(p);
    Serve_State& s = *arg->state;
    Vm* m = s.workers[arg->index];
    // Ctrl+C or TERM ends the run too; the script then stops with the interrupt's code.
    while (!s.stop.load() && !g_interrupted.load(std::memory_order_relaxed)) {
        Accepted a = accept_within(s.listener, &s.stop, k_accept_turn);
        if (!a.ok) {
            serve_stop(s, "the listener failed");
            break;
        }
        if (!a.error.empty()) {
            error_line("serve: " + a.error);
            continue;
        }
        if (!a.conn) continue;
        int64_t before = s.counter.fetch_add(1);
        if (s.count >= 0 && before >= s.count) {
            close_conn(a.conn);
            s.stop.exchange(true);
            break;
        }
        if (s.count >= 0 && before == s.count - 1) s.stop.exchange(true);
        Value handle = conn_value(m, a.conn, a.peer);
        m->kept.push_back(handle);
        Value out;
        bool ok = call_value(m, m->regs, s.handler, &handle, 1, &out);
        m->kept.pop_back();
        if (m->exiting) {
            stop_on_exit_request(s, m);
        } else if (!ok) {
            (void)flush_output(m);
            if (!m->message.empty()) error_line("serve: a connection failed: " + m->message);
            m->message.clear();
            m->err_value = k_nil;
            m->trace.clear();
        }
        close_conn(a.conn);
        (void)flush_output(m);
        collect_between_requests(m);
    }
    (void)flush_output(m);
    return nullptr;
}

// The end of a run: its held lines, then the count, or the reason it stopped.
Value serve_result(Vm* vm, Serve_State& s, int64_t count) {
    s.http_lines.flush(true);
    s.closes.flush(true);
    if (check_interrupt(vm)) return k_nil;
    if (!s.reason.empty()) {
        set_err(vm, "serve: %s", {s.reason});
        return k_nil;
    }
    return make_int(vm, count);
}

// A new serve_http thread with a machine of its own, driving w (or, with none, waiting as a
// spare); null when the system refuses either, or the run holds as many as it may.
Driver* start_driver(Serve_State& s, Vm* vm, Http_Worker* w, int64_t most) {
    if (int64_t(s.drivers.size()) >= most) return nullptr;
    Vm* m = new_worker_vm(vm, int64_t(s.drivers.size()) + 1);
    if (!m) return nullptr;
    m->heap.room = http_room;
    auto d = std::make_unique<Driver>();
    d->s = &s;
    d->m = m;
    d->next = w;
    if (w) {
        std::lock_guard<std::mutex> hold(w->hand_lock);
        w->driver = d.get();
    }
    if (pthread_create(&d->thread, nullptr, driver_main, d.get()) != 0) {
        worker_vm_destroy(m);
        return nullptr;
    }
    s.drivers.push_back(std::move(d));
    return s.drivers.back().get();
}

// Whether the worker has something to do besides the handler its thread runs: an event in its
// epoll set (a new connection, a request of another connection, a client that took more of an
// answer, or connections handed to it).
bool has_work(const Http_Worker& w) {
    pollfd p{w.ep, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Gives a worker whose thread has been in one handler for k_hand_over_after, and which has
// something else to do, to another thread (a spare, or a new one): the connection in the
// handler leaves the worker's lists and epoll set, and stays with the handler's thread, which
// gives it back once its turn is over. Whether the worker's thread is in a handler.
bool hand_over(Serve_State& s, Vm* vm, Http_Worker& w, int64_t most, double now) {
    double call = 0;
    {
        std::lock_guard<std::mutex> hold(w.hand_lock);
        if (!w.calling) return false;
        call = w.calling_since;
    }
    // While a handler waits for room under the memory cap, every worker keeps a thread that
    // turns it: its clients that stopped taking their answers lose them in its sweep.
    if (now - call < k_hand_over_after || !(has_work(w) || http_room_wanted())) return true;
    Driver* to = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.pool_lock);
        if (!s.spares.empty()) {
            to = s.spares.back();
            s.spares.pop_back();
        }
    }
    if (!to) to = start_driver(s, vm, nullptr, most);
    if (!to) return true; // as many threads as the run may hold: the worker waits for its handler
    bool given = false;
    {
        std::lock_guard<std::mutex> hold(w.hand_lock);
        if (w.calling && w.calling_since == call) {
            Kept* k = w.calling;
            leave(w, k);
            epoll_ctl(w.ep, EPOLL_CTL_DEL, k->conn->fd, nullptr);
            k->armed = 0;
            w.calling = nullptr;
            w.busy.store(false, std::memory_order_relaxed);
            w.driver = to;
            given = true;
        }
    }
    {
        std::lock_guard<std::mutex> hold(s.pool_lock);
        if (given) to->next = &w;
        else s.spares.push_back(to);
    }
    s.pool_wake.notify_all();
    return true;
}

// The calling thread between hand-overs: a look every k_hand_over_look_ms while a handler runs,
// else asleep until one begins (or the stop flag's turn is up).
void monitor_wait(Serve_State& s, bool calling) {
    if (calling || s.monitor_wake < 0) {
        poll(nullptr, 0, k_hand_over_look_ms);
        return;
    }
    s.dozing.store(true);
    bool busy = false;
    for (auto& w : s.http_workers) busy = busy || w->busy.load();
    if (!busy) {
        pollfd p{s.monitor_wake, POLLIN, 0};
        poll(&p, 1, int(k_accept_turn * 1000));
    }
    s.dozing.store(false);
    uint64_t n;
    (void)!::read(s.monitor_wake, &n, sizeof n);
}

// serve_http's threads: one for each worker, then the calling thread looks for handlers that
// run long until the run stops, and waits for every thread.
void run_http(Serve_State& s, Vm* vm, int64_t workers) {
    const int64_t most = workers + k_max_spare_threads;
    for (auto& w : s.http_workers)
        if (!start_driver(s, vm, w.get(), most)) {
            serve_stop(s, "the system refused a worker thread or its memory");
            break;
        }
    s.monitor_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    while (!s.stop.load() && !g_interrupted.load(std::memory_order_relaxed)) {
        double now = monotonic_seconds();
        bool calling = false;
        for (auto& w : s.http_workers) calling = hand_over(s, vm, *w, most, now) || calling;
        monitor_wait(s, calling);
    }
    {
        std::lock_guard<std::mutex> hold(s.pool_lock);
        s.pool_ended = true;
    }
    s.pool_wake.notify_all();
    for (auto& d : s.drivers) pthread_join(d->thread, nullptr);
    for (auto& d : s.drivers) worker_vm_destroy(d->m);
    if (s.monitor_wake >= 0) ::close(s.monitor_wake);
}

Value serve_run(Vm* vm, Value* args, int n, const char* name, bool http) {
    if (!check_count(vm, name, n, 2, 4)) return k_nil;
    Net_Listener* l = listener_of(vm, name, args[0]);
    if (!l) return k_nil;
    if (!is_function(args[1])) {
        set_err(vm, "%s needs a function to give each %s to, not %s",
                {name, http ? "request" : "connection", a_type(args[1])});
        return k_nil;
    }
    int64_t workers = k_default_serve_workers;
    if (n >= 3 && args[2] != k_nil) {
        if (!need_whole(vm, name, args[2])) return k_nil;
        workers = int_of(args[2]);
        if (workers < 1 || workers > k_max_serve_workers) {
            set_err(vm, "%s's workers are 1 to 256, not %d", {name, workers});
            return k_nil;
        }
    }
    int64_t count = -1;
    if (n >= 4 && args[3] != k_nil) {
        if (!need_whole(vm, name, args[3])) return k_nil;
        count = int_of(args[3]) < 0 ? -1 : int_of(args[3]);
    }
    if (vm->owner != 0) {
        set_err(vm, "%s can't be used inside par or serve", {name});
        return k_nil;
    }
    if (!flush_output(vm)) return k_nil;
    Serve_State s;
    s.parent = vm;
    s.listener = l;
    s.handler = args[1];
    s.count = count;
    s.http = http;
    if (http && !http_workers_open(s, workers)) {
        http_workers_close(s);
        set_err(vm, "serve: %s", {"the system refused an epoll set"});
        return k_nil;
    }
    g_worker_groups.fetch_add(1);
    if (http) {
        run_http(s, vm, workers);
        g_worker_groups.fetch_sub(1);
        http_workers_close(s);
        return serve_result(vm, s, count);
    }
    std::vector<Worker_Arg> args_of(static_cast<size_t>(workers));
    s.workers.reserve(size_t(workers)); // running workers read it while later ones are added
    std::vector<pthread_t> threads;
    for (int64_t i = 0; i < workers; ++i) {
        Vm* w = new_worker_vm(vm, i + 1);
        if (!w) {
            serve_stop(s, "the system refused the memory of a worker");
            break;
        }
        s.workers.push_back(w);
        args_of[size_t(i)] = {&s, size_t(i)};
        pthread_t t;
        if (pthread_create(&t, nullptr, serve_worker_main, &args_of[size_t(i)]) != 0) {
            serve_stop(s, "the system refused a worker thread");
            break;
        }
        threads.push_back(t);
    }
    for (pthread_t t : threads) pthread_join(t, nullptr);
    g_worker_groups.fetch_sub(1);
    for (Vm* w : s.workers) worker_vm_destroy(w);
    return serve_result(vm, s, count);
}

} // namespace

Value b_serve(Vm* vm, Value* args, int n) { return serve_run(vm, args, n, "serve", false); }

Value b_serve_http(Vm* vm, Value* args, int n) {
    return serve_run(vm, args, n, "serve_http", true);
}

} // namespace zerk_core
