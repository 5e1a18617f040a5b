// Serve workers: srv.serve(f) and srv.serve_http(handle) run the handler on worker threads, each
// with a whole machine of its own sharing the script's compiled program, until the count is
// used up, the listener fails or a handler asks the program to exit. HTTP connections wait for
// their clients in a waiting room between requests, not in a worker. Entry points b_serve and
// b_serve_http (handlers.h); covered by tools/zerk/test/http_test.cpp.
#include <malloc.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

// A serve run takes 1 to this many workers.
constexpr int64_t k_max_serve_workers = 256;
constexpr int64_t k_default_serve_workers = 8;
// A waiting worker looks at the stop flag this often (seconds).
constexpr double k_accept_turn = 0.05;
// Kept connections whose time ran out are looked for this often (seconds).
constexpr double k_sweep_turn = 0.25;
// A lingering close lasts at most this long (seconds).
constexpr double k_linger_seconds = 5;
// A TLS client has this long from its connection to the end of its handshake.
constexpr double k_handshake_seconds = 10;
// Connections that wait (for a request, or in a handshake), in all and from one address: past
// either cap the oldest waiting one (of that address) is closed to make room, so idle clients
// can crowd out only each other, never a client that talks. ZERK_SERVE_CONNECTIONS and
// ZERK_SERVE_CONNECTIONS_PER_CLIENT set them.
constexpr int64_t k_default_waiting_cap = 4096;
constexpr int64_t k_default_waiting_per_client = 512;

int64_t setting(const char* name, int64_t dflt) {
    const char* v = std::getenv(name);
    if (!v || !*v) return dflt;
    char* end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    return *end == 0 && n > 0 ? int64_t(n) : dflt;
}

// An HTTP connection while its client is between requests, still sending one, or in the middle
// of its TLS handshake.
struct Waiting_Conn {
    Net_Conn* conn = nullptr;
    std::string peer;
    double t0 = 0;                // when its current request's time (or its handshake's) began
    tls::Pending_Serve handshake; // set until the TLS handshake is done
    // While the client hasn't taken all of an answer: when it last took some, and whether the
    // connection ends once it has taken the rest.
    bool sending = false, end_after_send = false;
    double sent_at = 0;
    // A lingering close: after a refusal the server has shut its side down and reads and drops
    // what the client still sends, for a short time, so the refusal reaches the client before
    // the close (closing with unread bytes would reset the connection and destroy it).
    bool linger_after_send = false, lingering = false;
    uint64_t ticket = 0; // its place in the room's order of arrival
    bool in_handshake() const { return handshake.conn != nullptr; }
    std::string client() const { return peer.substr(0, peer.rfind(':')); }
};

// Waiting connections by their order of arrival in the room (ticket to socket), oldest first.
using Arrivals = std::map<uint64_t, int>;

// One epoll set holds the listener and every waiting connection (each armed for one wake-up), so
// a worker takes whichever has something to read: a few idle keep-alive clients can't hold every
// worker, and a ninth client of eight workers is served.
struct Waiting_Room {
    int ep = -1;
    std::mutex lock;
    // By socket; whoever takes a connection out of the map owns it.
    std::unordered_map<int, Waiting_Conn> conns;
    // The same connections in order of arrival, in all and by address, so that making room
    // for a new one finds the oldest at once however many wait: a crowd of idle clients that
    // reconnect as fast as they are closed must not slow the workers that serve the others.
    Arrivals arrivals;
    std::unordered_map<std::string, Arrivals> per_client;
    uint64_t next_ticket = 0;
    std::atomic<double> next_sweep{0};
    int64_t cap = k_default_waiting_cap, cap_per_client = k_default_waiting_per_client;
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
    Waiting_Room room;
};

struct Worker_Arg {
    Serve_State* state;
    size_t index;
};

void serve_stop(Serve_State& s, const std::string& reason) {
    {
        std::lock_guard<std::mutex> hold(s.reason_lock);
        if (s.reason.empty()) s.reason = reason;
    }
    s.stop.exchange(true);
}

bool room_open(Serve_State& s) {
    s.room.cap = setting("ZERK_SERVE_CONNECTIONS", k_default_waiting_cap);
    s.room.cap_per_client =
        setting("ZERK_SERVE_CONNECTIONS_PER_CLIENT", k_default_waiting_per_client);
    s.room.ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = s.listener->fd;
    return s.room.ep >= 0 && epoll_ctl(s.room.ep, EPOLL_CTL_ADD, s.listener->fd, &ev) == 0;
}

// A serve_http connection is closed and its record freed: none is in the registry.
void drop(Net_Conn* c) {
    http_conn_end(c);
    close_conn(c);
    delete c;
}

void drop(Waiting_Conn& w) {
    tls::serve_abandon(&w.handshake);
    drop(w.conn);
}

// Every connection still waiting is closed without an answer.
void room_close(Serve_State& s) {
    for (auto& [fd, w] : s.room.conns) drop(w);
    s.room.conns.clear();
    if (s.room.ep >= 0) ::close(s.room.ep);
}

// Takes the connection out of the map and the orders of arrival (under the lock).
void room_remove(Waiting_Room& room, std::unordered_map<int, Waiting_Conn>::iterator at,
                 Waiting_Conn* out) {
    *out = std::move(at->second);
    room.conns.erase(at);
    room.arrivals.erase(out->ticket);
    auto mine = room.per_client.find(out->client());
    if (mine == room.per_client.end()) return;
    mine->second.erase(out->ticket);
    if (mine->second.empty()) room.per_client.erase(mine);
}

bool room_take(Serve_State& s, int fd, Waiting_Conn* out) {
    std::lock_guard<std::mutex> hold(s.room.lock);
    auto at = s.room.conns.find(fd);
    if (at == s.room.conns.end()) return false; // taken already, or its time ran out
    room_remove(s.room, at, out);
    return true;
}

// The oldest waiting connection, of the address or of all: taken out for the caller to close.
bool room_take_oldest(Serve_State& s, const std::string* client, Waiting_Conn* out) {
    std::lock_guard<std::mutex> hold(s.room.lock);
    const Arrivals* order = &s.room.arrivals;
    if (client) {
        auto mine = s.room.per_client.find(*client);
        if (mine == s.room.per_client.end()) return false;
        order = &mine->second;
    }
    if (order->empty()) return false;
    auto at = s.room.conns.find(order->begin()->second);
    if (at == s.room.conns.end()) return false;
    room_remove(s.room, at, out);
    return true;
}

// Room for one more waiting connection from the address, made by closing the oldest ones.
void room_make_space(Serve_State& s, const std::string& client) {
    for (;;) {
        bool full_client, full;
        {
            std::lock_guard<std::mutex> hold(s.room.lock);
            auto at = s.room.per_client.find(client);
            full_client = at != s.room.per_client.end() &&
                          int64_t(at->second.size()) >= s.room.cap_per_client;
            full = int64_t(s.room.conns.size()) >= s.room.cap;
        }
        if (!full_client && !full) return;
        Waiting_Conn w;
        if (!room_take_oldest(s, full_client ? &client : nullptr, &w)) return;
        drop(w);
    }
}

// Joins the map and is armed under the lock, so that the map holds exactly the connections
// that wait: one taken on a late wake-up meant for an earlier connection of the same socket
// number is never armed twice or closed by mistake.
void room_put(Serve_State& s, Waiting_Conn w) {
    Net_Conn* c = w.conn;
    epoll_event ev{};
    ev.events = (w.sending ? uint32_t(EPOLLOUT) : uint32_t(EPOLLIN)) | EPOLLONESHOT;
    ev.data.fd = c->fd;
    room_make_space(s, w.client());
    {
        std::lock_guard<std::mutex> hold(s.room.lock);
        std::string client = w.client();
        uint64_t ticket = w.ticket = ++s.room.next_ticket;
        int fd = c->fd;
        auto at = s.room.conns.insert_or_assign(fd, std::move(w)).first;
        if (epoll_ctl(s.room.ep, EPOLL_CTL_MOD, fd, &ev) == 0 ||
            (errno == ENOENT && epoll_ctl(s.room.ep, EPOLL_CTL_ADD, fd, &ev) == 0)) {
            s.room.arrivals.emplace(ticket, fd);
            s.room.per_client[client].emplace(ticket, fd);
            return;
        }
        w = std::move(at->second);
        s.room.conns.erase(at);
    }
    drop(w);
}

// Ends the waiting connections whose time is up: 400 to a client that sent part of a request,
// nothing to one whose TLS handshake did not finish in its time, or that took no byte of an
// answer for the send time limit.
void room_sweep(Serve_State& s) {
    double now = monotonic_seconds();
    double due = s.room.next_sweep.load();
    if (now < due || !s.room.next_sweep.compare_exchange_strong(due, now + k_sweep_turn)) return;
    std::vector<Waiting_Conn> expired;
    {
        std::lock_guard<std::mutex> hold(s.room.lock);
        for (auto at = s.room.conns.begin(); at != s.room.conns.end();) {
            Waiting_Conn& w = at->second;
            double since = w.sending ? now - w.sent_at : now - w.t0;
            double limit = w.in_handshake() ? k_handshake_seconds
                           : w.sending      ? send_seconds()
                           : w.lingering    ? k_linger_seconds
                                            : k_http_request_seconds;
            if (since < limit) {
                ++at;
                continue;
            }
            Waiting_Conn gone;
            auto next = std::next(at);
            room_remove(s.room, at, &gone);
            expired.push_back(std::move(gone));
            at = next;
        }
    }
    for (Waiting_Conn& w : expired) {
        if (w.sending) {
            // Reset, not closed: a close would leave the answer's rest in the system's buffers,
            // and the connection with it, for as long as the client takes nothing.
            linger abort{1, 0};
            setsockopt(w.conn->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        } else if (!w.in_handshake() && !w.lingering) {
            http_expired(w.conn);
        }
        drop(w);
    }
}

// Runs the TLS handshake as far as the client's bytes allow; true when the connection is ready
// for its requests, false when it waits again or was closed (a failure is reported).
bool handshake_step(Serve_State& s, Waiting_Conn& w) {
    if (!w.in_handshake()) return true;
    tls::Conn* t = nullptr;
    std::string reason;
    tls::Error err = tls::Error::None;
    tls::Step step = tls::serve_continue(&w.handshake, &w.conn->transport, &t, &reason, &err);
    if (step == tls::Step::Again) {
        room_put(s, std::move(w));
        return false;
    }
    if (step == tls::Step::Failed) {
        // A client that went away before finishing (or before sending anything) is no failure
        // of the handshake worth a line: crowds of idle connections end that way.
        if (err == tls::Error::Io) {
            drop(w.conn);
            return false;
        }
        error_line("tls: " + reason);
        error_line("serve: the TLS handshake with " + w.peer + " failed: " + reason);
        drop(w.conn);
        return false;
    }
    w.conn->tls = t;
    w.conn->applied_timeout = 0;
    // Reads take what is there (part of a record waits in the connection for the rest), and
    // writes queue what the client won't take yet: the worker never waits on this client.
    w.conn->transport.queue_writes = true;
    w.conn->transport.nonblocking = true;
    w.t0 = monotonic_seconds(); // the first request's time starts now
    return true;
}

// A worker's machine collects only at the safe points of the code it runs, and a handler as
// short as r => "hi" reaches none: what each request made (its map, its texts, the handler's
// answer) is collected here, between requests, once the heap has grown past its threshold.
// Nothing of a finished request is live then, so no register is a root.
void collect_between_requests(Vm* m) {
    if (m->heap.collect_wanted) collect(m, 0);
}

void stop_on_exit_request(Serve_State& s, Vm* m) {
    if (!m->exiting) return;
    m->exiting = false;
    m->message.clear();
    serve_stop(s, "exit can't be used inside a serve handler: return, or fail");
}

void linger_begin(Serve_State& s, Waiting_Conn& w) {
    shutdown(w.conn->fd, SHUT_WR);
    w.lingering = true;
    w.t0 = monotonic_seconds();
    room_put(s, std::move(w));
}

// Reads and drops what the client of a lingering close sent; it is closed once the client has
// closed its side (or its time is up, in the sweep).
void linger_step(Serve_State& s, Waiting_Conn& w) {
    char drain[16384];
    for (int i = 0; i < 64; ++i) {
        ssize_t n = recv(w.conn->fd, drain, sizeof drain, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        drop(w.conn);
        return;
    }
    room_put(s, std::move(w));
}

// Sends more of the answer a waiting connection's client is slow to take; true when it is all
// out and the connection goes on with its requests, false when it waits again or was closed.
bool send_step(Serve_State& s, Waiting_Conn& w) {
    if (!w.sending) return true;
    bool progress = false;
    tls::Flush f = tls::flush_unsent(&w.conn->transport, &progress);
    if (f == tls::Flush::Again) {
        if (progress) w.sent_at = monotonic_seconds();
        room_put(s, std::move(w));
        return false;
    }
    w.sending = false;
    if (f == tls::Flush::Done && w.linger_after_send) {
        linger_begin(s, w);
        return false;
    }
    if (f == tls::Flush::Failed || w.end_after_send) {
        drop(w.conn);
        return false;
    }
    w.t0 = monotonic_seconds(); // the next request's time starts once the answer is out
    return true;
}

// After a turn of http_conn: the connection waits for its client's next bytes, or for the
// client to take the rest of an answer (then goes on, or ends), or is closed.
void after_turn(Serve_State& s, Waiting_Conn& w, Http_Turn turn) {
    if (turn == Http_Turn::Waiting) {
        room_put(s, std::move(w));
    } else if (turn == Http_Turn::Sending || w.conn->transport.has_unsent()) {
        w.sending = true;
        w.end_after_send = turn != Http_Turn::Sending;
        w.linger_after_send = turn == Http_Turn::Refused;
        w.sent_at = monotonic_seconds();
        room_put(s, std::move(w));
    } else if (turn == Http_Turn::Refused) {
        linger_begin(s, w);
    } else {
        drop(w.conn);
    }
}

// A serve_http worker: takes a new connection from the listener or a waiting one whose client
// sent something (or took more of an answer), serves what requests are there, and puts the
// connection back to wait for the next. A worker never waits on one client: reads take what
// is there and writes queue what the client would not take yet.
void http_worker(Serve_State& s, Vm* m) {
    while (!s.stop.load() && !g_interrupted.load(std::memory_order_relaxed)) {
        room_sweep(s);
        epoll_event ev;
        if (epoll_wait(s.room.ep, &ev, 1, int(k_accept_turn * 1000)) <= 0) continue;
        Waiting_Conn w;
        if (ev.data.fd == s.listener->fd) {
            // A TLS handshake waits for each of the client's flights in the room, so a client
            // that connects and sends nothing (or half a hello) holds no worker.
            Accepted a = accept_now(s.listener, false);
            if (!a.ok) {
                serve_stop(s, "the listener failed");
                break;
            }
            if (!a.conn) continue;
            // No script ever holds a serve_http connection (the handler gets requests), so it
            // stays out of the registry, whose records live as long as the process: a server
            // taking millions of connections keeps nothing of the closed ones.
            w.conn = a.conn;
            w.conn->transport.queue_writes = true;
            w.peer = std::move(a.peer);
            w.t0 = monotonic_seconds();
            if (s.listener->identity >= 0) {
                std::string reason = tls::serve_begin(a.conn->fd, &a.conn->transport,
                                                      s.listener->identity, &w.handshake);
                if (!reason.empty()) {
                    error_line("serve: the TLS handshake with " + w.peer + " failed: " + reason);
                    drop(w.conn);
                    continue;
                }
            }
        } else if (!room_take(s, ev.data.fd, &w)) {
            continue;
        }
        if (w.lingering) {
            linger_step(s, w);
            continue;
        }
        if (!handshake_step(s, w) || !send_step(s, w)) continue;
        Http_Turn turn =
            http_conn(m, w.conn, s.handler, &s.counter, s.count, &s.stop, w.peer, &w.t0);
        stop_on_exit_request(s, m);
        after_turn(s, w, turn);
        (void)flush_output(m);
    }
    (void)flush_output(m);
}

void* serve_worker_main(void* p) {
    auto* arg = static_cast<Worker_Arg*>(p);
    Serve_State& s = *arg->state;
    Vm* m = s.workers[arg->index];
    if (s.http) {
        http_worker(s, m);
        return nullptr;
    }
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
    // Blocks of a megabyte and more (request bodies, their texts) are mapped for each use and
    // unmapped when freed. Left to itself the allocator raises that threshold to the largest
    // block freed so far, and a burst of large uploads would then stay in the process for good.
    if (http) mallopt(M_MMAP_THRESHOLD, 1 << 20);
    if (http && !room_open(s)) {
        room_close(s);
        set_err(vm, "serve: %s", {"the system refused an epoll set"});
        return k_nil;
    }
    g_worker_groups.fetch_add(1);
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
    if (http) room_close(s);
    if (check_interrupt(vm)) return k_nil;
    if (!s.reason.empty()) {
        set_err(vm, "serve: %s", {s.reason});
        return k_nil;
    }
    return make_int(vm, count);
}

} // namespace

Value b_serve(Vm* vm, Value* args, int n) { return serve_run(vm, args, n, "serve", false); }

Value b_serve_http(Vm* vm, Value* args, int n) {
    return serve_run(vm, args, n, "serve_http", true);
}

} // namespace zerk_core
