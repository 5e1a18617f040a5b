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

#include "base/utf8.h"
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

// --- the member reader of client frames ---

struct Json_Scan {
    std::string_view s;
    size_t i = 0;

    void white() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool string(std::string* out) {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        while (i < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                if (out) *out += static_cast<char>(c);
                continue;
            }
            if (i >= s.size()) return false;
            char e = s[i++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                if (out) *out += e;
                break;
            case 'b':
                if (out) *out += '\b';
                break;
            case 'f':
                if (out) *out += '\f';
                break;
            case 'n':
                if (out) *out += '\n';
                break;
            case 'r':
                if (out) *out += '\r';
                break;
            case 't':
                if (out) *out += '\t';
                break;
            case 'u': {
                if (i + 4 > s.size()) return false;
                uint32_t cp = 0;
                for (int k = 0; k < 4; ++k) {
                    int d = hex(s[i + k]);
                    if (d < 0) return false;
                    cp = cp * 16 + static_cast<uint32_t>(d);
                }
                i += 4;
                if (out) base::utf8_append(*out, cp);
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    bool number() {
        size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        size_t d = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == d || (i - d > 1 && s[d] == '0')) return false;
        if (i < s.size() && s[i] == '.') {
            size_t f = ++i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
            if (i == f) return false;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            size_t e = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
            if (i == e) return false;
        }
        return i > start;
    }
    bool value(int depth) {
        if (depth > k_max_depth) return false;
        white();
        if (i >= s.size()) return false;
        char c = s[i];
        if (c == '"') return string(nullptr);
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        if (c == '[' || c == '{') {
            char close = c == '[' ? ']' : '}';
            ++i;
            white();
            if (i < s.size() && s[i] == close) {
                ++i;
                return true;
            }
            for (;;) {
                if (c == '{') {
                    white();
                    if (!string(nullptr)) return false;
                    white();
                    if (i >= s.size() || s[i] != ':') return false;
                    ++i;
                }
                if (!value(depth + 1)) return false;
                white();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == close) {
                    ++i;
                    return true;
                }
                return false;
            }
        }
        for (std::string_view w : {"true", "false", "null"})
            if (s.substr(i, w.size()) == w) {
                i += w.size();
                return true;
            }
        return false;
    }
};

} // namespace

bool read_frame_object(std::string_view body, std::vector<Frame_Member>* members) {
    members->clear();
    Json_Scan js{body};
    js.white();
    if (js.i >= body.size() || body[js.i] != '{') return false;
    ++js.i;
    js.white();
    if (js.i < body.size() && body[js.i] == '}') {
        ++js.i;
    } else {
        for (;;) {
            js.white();
            Frame_Member m;
            size_t key_start = js.i;
            if (!js.string(&m.key)) return false;
            m.raw_data = body.substr(key_start, js.i - key_start) == "\"data\"";
            js.white();
            if (js.i >= body.size() || body[js.i] != ':') return false;
            ++js.i;
            js.white();
            size_t v = js.i;
            if (v < body.size() && body[v] == '"') {
                m.is_string = true;
                if (!js.string(&m.text)) return false;
            } else if (!js.value(1)) {
                return false;
            } else if (body[v] == '-' || (body[v] >= '0' && body[v] <= '9')) {
                m.is_number = true;
                std::string num(body.substr(v, js.i - v));
                m.number = std::strtod(num.c_str(), nullptr);
            }
            m.raw = body.substr(v, js.i - v);
            members->push_back(std::move(m));
            js.white();
            if (js.i < body.size() && body[js.i] == ',') {
                ++js.i;
                continue;
            }
            if (js.i < body.size() && body[js.i] == '}') {
                ++js.i;
                break;
            }
            return false;
        }
    }
    js.white();
    return js.i == body.size();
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
