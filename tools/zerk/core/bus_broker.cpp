// The bus broker: one per bus path (a lock file decides between two that start at once), peers
// of this user only, each with a reader and a writer thread and a bounded send queue; events
// numbered, delivered to every fitting subscription and remembered for late subscribers; the
// jobs list; named locks with their waiting lines; "zerk.vanished" for jobs that went without a
// word; and the end after an idle time without peers. Entry points in bus.h and bus_broker.h;
// covered by tools/zerk/core/test/bus_test.cpp and tools/zerk/core/test/bus_fuzz.cpp.
#include "tools/zerk/core/bus_broker.h"

#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json_read.h"
#include "localchan/localchan.h"
#include "tools/zerk/core/bus.h"
#include "tools/zerk/core/sys.h"

namespace zerk_core {

namespace {

// A peer's send queue holds at most this many frames; the oldest go first.
constexpr size_t k_max_queue = 4096;
// Events remembered for subscriptions that ask for past ones.
constexpr size_t k_max_history = 4096;
// Without ZERK_BUS_IDLE, the broker ends after this long without peers.
constexpr double k_default_idle = 60.0;
constexpr int64_t k_idle_look_ms = 200;
constexpr int64_t k_accept_pause_ms = 10;
// A writer wakes at least this often, to see whether its peer is closing.
constexpr int64_t k_writer_wake_ms = 1000;
// Client frames nest at most this deep.
constexpr int k_max_depth = 512;

std::string fixed(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the member name before the value at `value_at` is written exactly "data", with no
// escapes: the text back from the value over the colon ends with it.
bool written_as_data(std::string_view body, size_t value_at) {
    size_t end = value_at;
    while (end > 0 && blank(body[end - 1])) --end;
    if (end == 0 || body[end - 1] != ':') return false;
    --end;
    while (end > 0 && blank(body[end - 1])) --end;
    return end >= 6 && body.substr(end - 6, 6) == "\"data\"";
}

} // namespace

bool read_frame_object(std::string_view body, std::vector<Frame_Member>* members) {
    members->clear();
    base::Json frame;
    base::Json_Options top;
    top.max_depth = k_max_depth;
    top.build_depth = 1; // deeper values pass through as written
    if (!base::json_read(body, &frame, top) || frame.kind != base::Json::Kind::Object) return false;
    for (base::Json_Member& jm : frame.members) {
        Frame_Member m;
        m.key = std::move(jm.name);
        m.raw_data = m.key == "data" && written_as_data(body, jm.value.at);
        m.is_string = jm.value.kind == base::Json::Kind::String;
        m.is_number = jm.value.kind == base::Json::Kind::Number;
        if (m.is_string) m.text = std::move(jm.value.text);
        if (m.is_number) m.number = std::strtod(jm.value.text.c_str(), nullptr);
        m.raw = body.substr(jm.value.at, jm.value.size);
        members->push_back(std::move(m));
    }
    return true;
}

namespace {

const Frame_Member* member(const std::vector<Frame_Member>& ms, std::string_view key) {
    for (const Frame_Member& m : ms)
        if (m.key == key) return &m;
    return nullptr;
}

std::string text_member(const std::vector<Frame_Member>& ms, std::string_view key) {
    const Frame_Member* m = member(ms, key);
    return m && m->is_string ? m->text : std::string();
}

int64_t num_member(const std::vector<Frame_Member>& ms, std::string_view key) {
    const Frame_Member* m = member(ms, key);
    if (!m || !m->is_number) return 0;
    double d = m->number;
    if (d != d || d >= 9.2e18 || d <= -9.2e18) return 0;
    return static_cast<int64_t>(d);
}

// The "data" member as its publisher wrote it, or empty.
std::string raw(const std::vector<Frame_Member>& ms) {
    for (const Frame_Member& m : ms)
        if (m.raw_data) return std::string(m.raw);
    return "";
}

struct Peer {
    localchan::Conn* conn = nullptr;
    std::string job, info, state = "running";
    std::vector<std::pair<int64_t, std::string>> subs; // id, pattern, in the order made
    bool bye = false;
    std::mutex qlock;
    std::condition_variable qcv;
    std::deque<std::string> queue;
    int64_t dropped = 0;
    bool closing = false; // under qlock
    std::thread writer;
};

struct Bus_Lock {
    Peer* holder = nullptr;
    std::vector<Peer*> waiters;
};

struct Past_Event {
    uint64_t seq;
    std::string name, head, data;
};

struct Broker {
    std::mutex lock;
    std::vector<Peer*> peers;
    std::map<std::string, Bus_Lock> locks;
    std::deque<Past_Event> history;
    uint64_t seq = 0;
    int64_t start_ns = monotonic_ns();
    int64_t last_activity_ns = start_ns;
    localchan::Listener listener;
    std::atomic<bool> stop{false};
    double idle_limit = k_default_idle;
};

void peer_send(Peer& p, std::string frame) {
    {
        std::lock_guard<std::mutex> hold(p.qlock);
        if (p.queue.size() >= k_max_queue) {
            p.queue.pop_front();
            ++p.dropped;
        }
        p.queue.push_back(std::move(frame));
    }
    p.qcv.notify_one();
}

void peer_writer(Peer* p) {
    std::unique_lock<std::mutex> hold(p->qlock);
    while (!p->closing) {
        p->qcv.wait_for(hold, std::chrono::milliseconds(k_writer_wake_ms),
                        [&] { return p->closing || !p->queue.empty(); });
        if (p->queue.empty()) continue;
        std::deque<std::string> taken;
        taken.swap(p->queue);
        int64_t dropped = p->dropped;
        p->dropped = 0;
        hold.unlock();
        bool ok = true;
        if (dropped > 0)
            ok = bus_frame_send(*p->conn,
                                "{\"op\":\"dropped\",\"n\":" + std::to_string(dropped) + "}");
        for (const std::string& f : taken) {
            if (!ok) break;
            ok = bus_frame_send(*p->conn, f);
        }
        if (!ok) return; // the reader notices the connection is gone
        hold.lock();
    }
}

std::string event_frame(const std::string& head, const std::string& data,
                        const std::vector<int64_t>& ids) {
    std::string f = head + ",\"subs\":[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) f += ',';
        f += std::to_string(ids[i]);
    }
    return f + "],\"data\":" + data + "}";
}

// Broker lock held.
void broadcast(Broker& b, const std::string& name, const std::string& job,
               const std::string& data) {
    uint64_t seq = ++b.seq;
    double t = static_cast<double>(monotonic_ns() - b.start_ns) / 1e9;
    std::string head = "{\"op\":\"event\",\"seq\":" + std::to_string(seq) +
                       ",\"t\":" + fixed("%.4f", t) + ",\"at\":" + fixed("%.3f", wall_seconds()) +
                       ",\"name\":" + json_str(name) + ",\"job\":" + json_str(job);
    std::string body = data.empty() ? "null" : data;
    for (Peer* p : b.peers) {
        std::vector<int64_t> ids;
        for (const auto& [id, pattern] : p->subs)
            if (name_fits(pattern, name)) ids.push_back(id);
        if (!ids.empty()) peer_send(*p, event_frame(head, body, ids));
    }
    if (b.history.size() >= k_max_history) b.history.pop_front();
    b.history.push_back({seq, name, head, body});
}

// Broker lock held: takes the peer off the lock of that name, handing it on when it held it.
void lock_let_go(Broker& b, Peer* p, const std::string& name) {
    auto it = b.locks.find(name);
    if (it == b.locks.end()) return;
    Bus_Lock& l = it->second;
    auto w = std::find(l.waiters.begin(), l.waiters.end(), p);
    if (w != l.waiters.end()) l.waiters.erase(w);
    if (l.holder != p) return;
    l.holder = nullptr;
    if (!l.waiters.empty()) {
        l.holder = l.waiters.front();
        l.waiters.erase(l.waiters.begin());
        peer_send(*l.holder, "{\"op\":\"locked\",\"name\":" + json_str(name) + "}");
    }
}

// Carries out one client frame; the broker lock is taken here.
void handle_frame(Broker& b, Peer* p, std::string_view body) {
    std::vector<Frame_Member> ms;
    if (!read_frame_object(body, &ms)) return; // skipped; the peer stays
    std::string op = text_member(ms, "op");
    std::lock_guard<std::mutex> hold(b.lock);
    if (op == "hello") {
        p->job = text_member(ms, "job");
        p->info = raw(ms);
        peer_send(*p, "{\"op\":\"welcome\",\"seq\":" + std::to_string(b.seq) + "}");
    } else if (op == "pub") {
        broadcast(b, text_member(ms, "name"), p->job, raw(ms));
    } else if (op == "sub") {
        std::string pattern = text_member(ms, "pattern");
        int64_t id = num_member(ms, "id");
        if (member(ms, "since")) {
            uint64_t since = static_cast<uint64_t>(num_member(ms, "since"));
            for (const Past_Event& e : b.history)
                if (e.seq > since && name_fits(pattern, e.name))
                    peer_send(*p, event_frame(e.head, e.data, {id}));
        }
        p->subs.push_back({id, pattern});
    } else if (op == "unsub") {
        int64_t id = num_member(ms, "id");
        for (auto it = p->subs.begin(); it != p->subs.end(); ++it)
            if (it->first == id) {
                p->subs.erase(it);
                break;
            }
    } else if (op == "state") {
        p->state = text_member(ms, "state");
    } else if (op == "bye") {
        p->bye = true;
    } else if (op == "unlock") {
        lock_let_go(b, p, text_member(ms, "name"));
    } else if (op == "jobs") {
        std::string f = "{\"op\":\"jobs\",\"jobs\":[";
        bool first = true;
        for (Peer* q : b.peers) {
            if (q->job.empty() || q->bye) continue;
            if (!first) f += ',';
            first = false;
            f += "{\"job\":" + json_str(q->job) + ",\"state\":" + json_str(q->state) +
                 ",\"info\":" + (q->info.empty() ? std::string("null") : q->info) + "}";
        }
        peer_send(*p, f + "]}");
    } else if (op == "lock") {
        std::string name = text_member(ms, "name");
        Bus_Lock& l = b.locks[name];
        if (l.holder && l.holder != p) {
            l.waiters.push_back(p);
            peer_send(*p, "{\"op\":\"waiting\",\"name\":" + json_str(name) +
                              ",\"holder\":" + json_str(l.holder->job) + "}");
        } else {
            l.holder = p;
            peer_send(*p, "{\"op\":\"locked\",\"name\":" + json_str(name) + "}");
        }
    }
}

void peer_gone(Broker& b, Peer* p) {
    {
        std::lock_guard<std::mutex> hold(b.lock);
        b.peers.erase(std::find(b.peers.begin(), b.peers.end(), p));
        std::vector<std::string> names;
        for (auto& [name, l] : b.locks) names.push_back(name);
        for (const std::string& name : names) lock_let_go(b, p, name);
        for (auto& [name, l] : b.locks) std::erase(l.waiters, p);
        if (!p->job.empty() && !p->bye)
            broadcast(b, "zerk.vanished", p->job,
                      "{\"last_state\":" + json_str(p->state) +
                          ",\"info\":" + (p->info.empty() ? std::string("null") : p->info) + "}");
        if (b.peers.empty()) b.last_activity_ns = monotonic_ns();
    }
    {
        std::lock_guard<std::mutex> hold(p->qlock);
        p->closing = true;
    }
    p->qcv.notify_one();
    // A peer that went on sending but stopped reading can hold its writer in a full send: the
    // hangup makes that send fail.
    localchan::hangup(*p->conn);
    if (p->writer.joinable()) p->writer.join();
    localchan::free(p->conn);
    delete p;
}

void peer_reader(Broker& b, Peer* p) {
    std::string body;
    while (bus_frame_read(*p->conn, -1, &body))
        if (!body.empty()) handle_frame(b, p, body);
    peer_gone(b, p);
}

Peer* add_peer(Broker& b, localchan::Conn* c, bool writer) {
    Peer* p = new Peer;
    p->conn = c;
    {
        std::lock_guard<std::mutex> hold(b.lock);
        b.peers.push_back(p);
    }
    if (writer) p->writer = std::thread(peer_writer, p);
    return p;
}

void idle_watch(Broker& b) {
    int64_t limit_ns = static_cast<int64_t>(b.idle_limit * 1e9);
    while (!b.stop.load()) {
        sleep_ms(k_idle_look_ms);
        bool idle;
        {
            std::lock_guard<std::mutex> hold(b.lock);
            idle = b.peers.empty() && monotonic_ns() - b.last_activity_ns >= limit_ns;
        }
        if (idle) {
            b.stop.store(true);
            localchan::listen_stop(b.listener); // wakes an accept that waits
        }
    }
}

} // namespace

void bus_broker_main() {
    std::string path = bus_path();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || !localchan::dir_ready(path.substr(0, slash))) return;
    if (path.size() > localchan::path_max) return;
    // One broker per bus: two started at the same moment meet at this lock, and the second one
    // ends. It is held until this process ends.
    int lock_fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0 || flock(lock_fd, LOCK_EX | LOCK_NB) != 0) return;
    Broker* b = new Broker; // peers' threads may outlive this call; the process ends after it
    if (!localchan::listen(b->listener, path)) return; // another broker answers, or no socket
    const char* idle = std::getenv("ZERK_BUS_IDLE");
    double secs;
    if (idle && *idle && parse_secs(idle, &secs)) b->idle_limit = secs;
    std::thread watchdog(idle_watch, std::ref(*b));
    while (!b->stop.load()) {
        localchan::Conn* c = localchan::accept(b->listener);
        if (!c) {
            if (!b->stop.load()) sleep_ms(k_accept_pause_ms);
            continue;
        }
        if (b->stop.load()) {
            localchan::free(c);
            break;
        }
        Peer* p = add_peer(*b, c, true);
        std::thread(peer_reader, std::ref(*b), p).detach();
    }
    b->stop.store(true);
    watchdog.join();
    localchan::listen_free(b->listener); // closes the socket and removes its file
}

bool broker_feed_for_test(std::string_view bytes) {
    Broker b;
    int a[2], w[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a) != 0) return false;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, w) != 0) return false;
    auto conn = [](int fd) {
        auto* c = new localchan::Conn;
        c->sock = fd;
        return c;
    };
    localchan::Conn* watcher_far = conn(w[1]);
    Peer* watcher = add_peer(b, conn(w[0]), true);
    handle_frame(b, watcher, "{\"op\":\"sub\",\"id\":1,\"pattern\":\"*\"}");
    Peer* fuzzed = add_peer(b, conn(a[0]), false);
    // The bytes go in from a thread of their own, so a full socket buffer can't block us.
    std::thread feed([&] {
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::send(a[1], bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        shutdown(a[1], SHUT_WR);
    });
    peer_reader(b, fuzzed); // reads until the far end closes, then forgets the peer
    feed.join();
    close(a[1]);
    // The watcher is still served: its jobs question gets the jobs answer (events it was sent
    // meanwhile come first).
    handle_frame(b, watcher, "{\"op\":\"jobs\"}");
    std::string body;
    bool answered = false;
    while (bus_frame_read(*watcher_far, 5000, &body))
        if (body.rfind("{\"op\":\"jobs\"", 0) == 0) {
            answered = true;
            break;
        }
    localchan::hangup(*watcher->conn);
    peer_gone(b, watcher);
    localchan::free(watcher_far);
    return answered;
}

} // namespace zerk_core
