// The network thread: each pass takes what was submitted, then either runs the connected pass
// (send queued requests, send upload chunks, keepalives, read one frame and act on it) or
// decides whether and when to connect. Replies belong to the oldest request in flight (the
// service answers in order). A lost connection never loses a request: what can be sent again
// goes back to the front of the queue.
// Covered by kivocloud/test/client_test.cpp.
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/clock.h"
#include "base/text.h"
#include "kivocloud/client.h"
#include "kivocloud/loop.h"
#include "kivocloud/seal.h"
#include "kivopdf/spawn/spawn.h"

namespace kivocloud {

namespace {

constexpr int64_t s = base::ns_per_s, ms = base::ns_per_ms;
constexpr int64_t max_backoff = 300 * s;
constexpr int64_t idle_close = 60 * s; // a connection without work or want is closed
constexpr int64_t long_lived = 60 * s; // a connection this old resets the back-off
constexpr int64_t keepalive_every = 30 * s;
constexpr int64_t silence_limit = 75 * s; // no frame from the service for this long: lost
constexpr int64_t max_drain_delay = 60 * s;
constexpr int64_t drain_notice_life = 60 * s;
constexpr int64_t progress_every = 200 * ms;
constexpr int busy_timeout_ms = 20, idle_timeout_ms = 100;

int64_t now(const Loop& l) { return client_now(l.c); }

void set_state(Loop& l, Client_State st) {
    l.c->state.store(uint8_t(st), std::memory_order_release);
}

double jitter(const Loop& l) {
    const Client_Hooks& h = l.c->hooks;
    if (h.jitter) return h.jitter(h.jitter_data);
    uint8_t b[8] = {};
    random_bytes(b, sizeof b);
    return double(base::load_le64(b) >> 11) * 0x1p-53;
}

// Waits on the wake word (a counting semaphore) for at most `timeout` nanoseconds.
void wait_wake(Loop& l, int64_t timeout) {
    std::atomic<uint32_t>& word = l.c->wake_word;
    for (;;) {
        uint32_t v = word.load(std::memory_order_acquire);
        if (v > 0) {
            if (word.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel)) return;
            continue;
        }
        if (timeout <= 0) return;
        timespec ts{time_t(timeout / s), long(timeout % s)};
        int64_t start = base::monotonic_ns();
        long rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, 0, &ts,
                          nullptr, 0);
        if (rc != 0 && errno == ETIMEDOUT) return;
        timeout -= base::monotonic_ns() - start;
    }
}

int64_t until_attempt(const Loop& l) {
    int64_t d = l.next_attempt - now(l);
    return std::clamp<int64_t>(d, 0, 250 * ms);
}

void grow_backoff(Loop& l) {
    l.next_attempt = now(l) + int64_t(jitter(l) * double(l.backoff));
    l.backoff = std::min(2 * l.backoff, max_backoff);
}

// After a connection ended: a draining notice of the last minute sets the delay; a connection of
// a minute or more reconnects at once; anything else backs off.
void decide_backoff(Loop& l) {
    int64_t t = now(l);
    if (l.drain_delay > 0 && t - l.drain_noticed < drain_notice_life) {
        l.next_attempt = t + l.drain_delay;
        l.backoff = base_backoff_ns;
    } else if (t - l.connected_at < long_lived) {
        grow_backoff(l);
    }
    l.drain_delay = 0;
}

void finish_fail_fast(Loop& l, std::string_view code) {
    for (size_t i = 0; i < l.queue.size();) {
        Request* r = l.queue[i];
        if (!r->fail_fast) {
            ++i;
            continue;
        }
        l.queue.erase(l.queue.begin() + long(i));
        finish(l.c, r, false, code);
    }
}

// The back-off is decided before the state says Offline, on the clock of the loss: one read
// later could already have moved on.
void lose(Loop& l) {
    if (l.had_connection) {
        decide_backoff(l);
        l.had_connection = false;
    }
    lost(l.c, l.conn.get(), l.queue, l.in_flight, l.awaiting_end, l.uploads);
}

std::string hello(const Client* c) {
    std::string h = "{\"v\":1,\"app\":\"kivopdf\",\"build\":\"";
    json_escape(h, c->build);
    h += "\"}";
    return h;
}

void connect_now(Loop& l) {
    set_state(l, Client_State::Connecting);
    l.had_connection = false;
    Client* c = l.c;
    uint8_t server_key[32];
    std::string_view code;
    auto key = base::base64_decode(c->server_key, base::Base64_Mode::Strict, server_key, 32);
    if (!key || *key != 32) {
        code = "update_required";
    } else {
        const int limit = c->hooks.handshake_timeout_ms > 0 ? c->hooks.handshake_timeout_ms
                                                            : handshake_timeout_ms;
        Error e = connect(l.conn.get(), c->address, c->device_key, server_key, hello(c),
                          c->hooks.ephemeral, limit);
        if (e == Error::Cancelled) return; // stopping: the loop ends and finishes the rest
        if (e == Error::None && set_receive_timeout(l.conn.get(), busy_timeout_ms)) {
            int64_t t = now(l);
            l.connected_at = l.last_activity = l.last_keepalive = l.last_frame = t;
            l.had_connection = true;
            c->connections.fetch_add(1, std::memory_order_release);
            c->refused.store(0);
            set_state(l, Client_State::Online);
            return;
        }
        conn_close(l.conn.get());
        // Only a service that answered and could not prove the key is refused; one that took
        // the connection and stayed silent (stopped, overloaded) is just out of reach.
        code = e == Error::Dial || e == Error::Silent ? "offline" : "update_required";
    }
    grow_backoff(l); // the next attempt is known before the state says Offline
    c->refused.store(code == "update_required");
    set_state(l, Client_State::Offline);
    finish_fail_fast(l, code);
}

// Takes the request with that transfer id out of a list; null when none has it.
Request* take_transfer(std::deque<Request*>& list, std::string_view tid) {
    if (tid.size() != 16) return nullptr;
    for (size_t i = 0; i < list.size(); ++i) {
        Request* r = list[i];
        if (std::memcmp(r->transfer_id, tid.data(), 16) == 0) {
            list.erase(list.begin() + long(i));
            return r;
        }
    }
    return nullptr;
}

int64_t clamp_sent(int64_t v, const Upload* u) { return std::clamp<int64_t>(v, 0, u->size); }

void upload_progress(Loop& l, Upload* u, bool last) {
    int64_t t = now(l);
    if (!last && t - u->last_progress_ns <= progress_every) return;
    u->last_progress_ns = t;
    std::string data = "{\"doc_id\":\"";
    json_escape(data, u->doc_id);
    data += "\",\"path\":\"";
    json_escape(data, u->label_path);
    data +=
        base::str_printf("\",\"sent\":%lld,\"size\":%lld}", (long long)u->sent, (long long)u->size);
    push_event(l.c, "upload.progress", std::move(data));
}

void transfer_ended(Loop& l, std::string_view tid, bool done) {
    Request* r = take_transfer(l.awaiting_end, tid);
    if (!r) return;
    if (!r->download) {
        finish(l.c, r, done, done ? "" : "transfer_failed");
        return;
    }
    Download* d = r->download;
    uint8_t got[32] = {};
    bool ok = done && d->received == d->size && d->hash_primed && sha256_end(&d->hash, got) &&
              std::memcmp(got, d->sha256, 32) == 0;
    d->hash_primed = false;
    download_progress(l.c, d);
    if (d->file >= 0) ::close(d->file);
    d->file = -1;
    if (!ok) {
        ::unlink(d->path.c_str());
        finish(l.c, r, false, "transfer_failed");
    } else {
        finish(l.c, r, true, "");
    }
}

void handle_event(Loop& l, std::string_view name, const Json* data) {
    if (name == "server.draining") {
        int64_t d = std::clamp<int64_t>(json_int(data, "retry_after_ms"), 0, max_drain_delay / ms);
        l.drain_delay = d * ms;
        l.drain_noticed = now(l);
        if (l.c->wake && !l.c->stop.load()) l.c->wake(l.c->wake_context);
    } else if (name == "transfer.offset") {
        std::string tid = json_bytes(data, "transfer_id");
        if (tid.size() != 16) return;
        for (Request* r : l.uploads)
            if (std::memcmp(r->transfer_id, tid.data(), 16) == 0)
                r->upload->sent = clamp_sent(json_int(data, "received_bytes"), r->upload);
    } else if (name == "transfer.aborted" || name == "transfer.done") {
        std::string tid = json_bytes(data, "transfer_id");
        bool done = name == "transfer.done";
        if (!done) {
            while (Request* r = take_transfer(l.uploads, tid)) {
                Upload* u = r->upload;
                if (u->attempts < max_upload_attempts) {
                    retry_later(l.c, r);
                    u->sent = 0;
                    l.queue.push_back(r); // sent again from the start; a new transfer opens
                } else {
                    finish(l.c, r, false, "transfer_failed");
                }
            }
        }
        transfer_ended(l, tid, done);
    } else {
        push_event(l.c, std::string(name), data ? json_text(*data) : std::string("null"));
    }
}

bool has_number(const Json* v, std::string_view key) {
    const Json* m = v && v->kind == Json::Kind::Object ? v->member(key) : nullptr;
    return m && m->kind == Json::Kind::Number;
}

// A commit's error: the missing part sent, the commit tried again later, the upload started
// over, or the request finished with the code.
void commit_failed(Loop& l, Request* r, std::string_view code, const Json* data) {
    Upload* u = r->upload;
    if (code == "incomplete") {
        u->committing = false;
        u->sent = clamp_sent(json_int(data, "received_bytes"), u);
        l.uploads.push_back(r);
    } else if (code == "internal" || (code == "conflict" && !has_number(data, "current_version"))) {
        if (retry_later(l.c, r)) l.queue.push_back(r);
        else finish(l.c, r, false, code);
    } else if (code == "unknown_transfer") {
        u->committing = false;
        u->sent = 0;
        l.queue.push_back(r);
    } else {
        finish(l.c, r, false, code);
    }
}

// The request a reply answers: the oldest in flight, since the service answers in the order it
// was asked; an "id" the reply carries is not read.
Request* take_answered(Loop& l) {
    if (l.in_flight.empty()) return nullptr;
    Request* r = l.in_flight.front();
    l.in_flight.pop_front();
    return r;
}

void handle_reply(Loop& l, const Json& v, std::string_view text) {
    Request* r = take_answered(l);
    if (!r) return;
    const Json* okv = v.member("ok");
    bool ok = okv && okv->kind == Json::Kind::Bool && okv->flag;
    wipe(r->answer);
    r->answer.assign(text);
    if (!ok) {
        const Json* err = v.member("error");
        std::string code = json_str(err, "code");
        const Json* data = err && err->kind == Json::Kind::Object ? err->member("data") : nullptr;
        if (r->upload && r->upload->committing) commit_failed(l, r, code, data);
        else finish(l.c, r, false, code);
        return;
    }
    const Json* res = v.member("result");
    if (Download* d = r->download) {
        std::string tid = json_bytes(res, "transfer_id"), sha = json_bytes(res, "sha256");
        int64_t size = json_int(res, "size");
        if (tid.size() != 16 || sha.size() != 32 || size < 0) {
            finish(l.c, r, false, "bad_request");
            return;
        }
        std::memcpy(r->transfer_id, tid.data(), 16);
        std::memcpy(d->sha256, sha.data(), 32);
        d->size = size;
        d->version = json_int(res, "version");
        if (!download_open(d)) {
            finish(l.c, r, false, "unwritable");
            return;
        }
        l.awaiting_end.push_back(r);
        return;
    }
    if (Upload* u = r->upload; u && !u->committing) {
        std::string tid = json_bytes(res, "transfer_id");
        if (tid.size() == 16) {
            std::memcpy(r->transfer_id, tid.data(), 16);
            u->sent = clamp_sent(json_int(res, "received_bytes"), u);
            l.uploads.push_back(r);
            return;
        }
    }
    finish(l.c, r, true, "");
}

void handle_message(Loop& l, std::string_view text) {
    Json v;
    if (!json_parse(text, &v) || v.kind != Json::Kind::Object) return;
    const Json* ev = v.member("event");
    if (ev && ev->kind == Json::Kind::String) handle_event(l, ev->text, v.member("data"));
    else handle_reply(l, v, text);
}

void handle_chunk(Loop& l, std::string_view payload) {
    std::string_view tid = payload.substr(0, 16);
    int64_t offset = int64_t(base::load_be64(bytes_of(payload) + 16));
    std::string_view data = payload.substr(chunk_header);
    for (Request* r : l.awaiting_end) {
        Download* d = r->download;
        if (!d || std::memcmp(r->transfer_id, tid.data(), 16) != 0) continue;
        // Only the exact continuation of the file is taken; anything else is ignored.
        if (offset != d->received || d->file < 0 || offset < 0 ||
            int64_t(data.size()) > d->size - offset)
            return;
        size_t at = 0;
        while (at < data.size()) {
            ssize_t w = ::pwrite(d->file, data.data() + at, data.size() - at, offset + long(at));
            if (w <= 0) return;
            at += size_t(w);
        }
        sha256_add(&d->hash, bytes_of(data), data.size());
        d->received += int64_t(data.size());
        int64_t t = now(l);
        if (t - d->last_progress_ns > progress_every) {
            d->last_progress_ns = t;
            download_progress(l.c, d);
        }
        return;
    }
}

// Queued requests while fewer than 16 are in flight; an upload whose retry time has not come
// stays in place. False when the connection was lost.
bool send_requests(Loop& l) {
    size_t i = 0;
    while (i < l.queue.size() && l.in_flight.size() < size_t(max_in_flight)) {
        Request* r = l.queue[i];
        if (r->upload && r->upload->not_before_ns > now(l)) {
            ++i;
            continue;
        }
        l.queue.erase(l.queue.begin() + long(i));
        r->id = ++l.counter;
        const Error e = send(l.conn.get(), uint8_t(Cloud_Frame_Type::Message), request_text(r));
        if (e == Error::Too_Large) {
            // It would never fit a frame: it fails alone, the connection and the rest go on.
            finish(l.c, r, false, "too_large");
            continue;
        }
        if (e != Error::None) {
            l.queue.push_front(r);
            lose(l);
            return false;
        }
        l.in_flight.push_back(r);
    }
    if (!l.queue.empty() && i == l.queue.size() && l.in_flight.empty() && l.uploads.empty())
        wait_wake(l, 50 * ms);
    return true;
}

// Chunks of the first upload, at most 16 a pass, then its commit. False when the connection was
// lost.
bool send_upload(Loop& l) {
    if (l.uploads.empty() || l.in_flight.size() >= size_t(max_in_flight)) return true;
    Request* r = l.uploads.front();
    Upload* u = r->upload;
    if (u->file < 0) u->file = ::open(u->spool_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (u->file < 0) {
        l.uploads.pop_front();
        finish(l.c, r, false, "spool_missing");
        return true;
    }
    std::string buf;
    for (int k = 0; k < max_chunks_per_pass && u->sent < u->size; ++k) {
        size_t n = size_t(std::min<int64_t>(u->size - u->sent, int64_t(max_chunk_data)));
        buf.resize(n);
        ssize_t got = ::pread(u->file, buf.data(), n, u->sent);
        if (got != ssize_t(n)) {
            l.uploads.pop_front();
            finish(l.c, r, false, "spool_missing");
            return true;
        }
        if (send_chunk(l.conn.get(), r->transfer_id, u->sent, buf) != Error::None) {
            lose(l);
            return false;
        }
        u->sent += int64_t(n);
        upload_progress(l, u, false);
    }
    if (u->sent < u->size) return true;
    l.uploads.pop_front();
    upload_progress(l, u, true);
    if (u->no_commit) {
        l.awaiting_end.push_back(r);
        return true;
    }
    u->committing = true;
    r->id = ++l.counter;
    if (send(l.conn.get(), uint8_t(Cloud_Frame_Type::Message), request_text(r)) != Error::None) {
        l.queue.push_front(r);
        lose(l);
        return false;
    }
    l.in_flight.push_back(r);
    return true;
}

bool busy(const Loop& l) {
    return !l.queue.empty() || !l.in_flight.empty() || !l.awaiting_end.empty() ||
           !l.uploads.empty();
}

// Waits up to `pace` for the service's next frame, or until a request is submitted: a thread
// blocked in the socket's read would leave a new request waiting for the read's time-out (a
// conversation's pages, each asked for after the last came, went out 100 ms apart). False when
// woken by a request; true when a frame is buffered, the socket has data, or the time ran out.
bool wait_frame_or_wake(Loop& l, int pace) {
    Cloud_Conn* conn = l.conn.get();
    const std::string& in = conn->receive;
    if (in.size() >= 2 && in.size() >= size_t(2) + base::load_be16(bytes_of(in))) return true;
    if (l.c->wake_fd < 0) return true;
    pollfd p[2] = {{conn->socket, POLLIN, 0}, {l.c->wake_fd, POLLIN, 0}};
    if (::poll(p, 2, pace) <= 0 || !(p[1].revents & POLLIN) || (p[0].revents & POLLIN)) return true;
    uint64_t n;
    if (::read(l.c->wake_fd, &n, sizeof n) < 0) return true;
    return false;
}

void connected_pass(Loop& l) {
    Client* c = l.c;
    if (now(l) - l.connected_at > long_lived) l.backoff = base_backoff_ns;
    if (!send_requests(l) || !send_upload(l)) return;
    if (busy(l)) {
        l.last_activity = now(l);
    } else if (!c->want.load() && now(l) - l.last_activity > idle_close) {
        conn_close(l.conn.get());
        set_state(l, Client_State::Idle);
        return;
    }
    // The keepalive's time is the one it was due at: a clock read again after the send could
    // already have moved on (a service reading the frame at once), and the next one come late.
    if (const int64_t t = now(l); t - l.last_keepalive > keepalive_every) {
        if (send(l.conn.get(), uint8_t(Cloud_Frame_Type::Keepalive), {}) != Error::None) {
            lose(l);
            return;
        }
        l.last_keepalive = t;
    }
    int pace = busy(l) ? busy_timeout_ms : idle_timeout_ms;
    if (l.conn->receive_timeout_ms != pace && !set_receive_timeout(l.conn.get(), pace)) {
        lose(l);
        return;
    }
    if (!wait_frame_or_wake(l, pace)) return; // a request came: the next pass sends it
    bool ok = false;
    if (read_frame_or_timeout(l.conn.get(), &l.frame, &ok)) {
        // Keepalives from the client do not count: only what the service sends does.
        if (l.uploads.empty() && now(l) - l.last_frame > silence_limit) lose(l);
        return;
    }
    uint8_t type = 0;
    if (!ok || !open_frame(l.conn.get(), l.frame, &type, &l.payload)) {
        lose(l);
        return;
    }
    l.last_frame = now(l);
    l.c->frames_taken.fetch_add(1, std::memory_order_release);
    loop_frame(l, type, l.payload);
    if (type == uint8_t(Cloud_Frame_Type::Message)) wipe(l.payload); // answers may carry keys
}

void waiting_pass(Loop& l) {
    Client* c = l.c;
    if (l.had_connection) {
        decide_backoff(l);
        l.had_connection = false;
    }
    if (!c->want.load() && l.queue.empty()) {
        set_state(l, Client_State::Idle);
        wait_wake(l, 1 * s);
        return;
    }
    if (!l.self_test_ok) {
        set_state(l, Client_State::Offline);
        finish_fail_fast(l, "crypto_failed");
        wait_wake(l, 1 * s);
        return;
    }
    if (now(l) >= l.next_attempt) {
        connect_now(l);
        return;
    }
    if (l.queue.empty()) {
        wait_wake(l, until_attempt(l));
        return;
    }
    // A fail-fast request seen a second time while waiting gives up; one seen for the first
    // time makes the thread try at once, back-off or not: the service may have come back, or
    // have been given the key this program expects, since the last attempt.
    bool newly_marked = false;
    for (size_t i = l.queue.size(); i-- > 0;) {
        Request* r = l.queue[i];
        if (!r->fail_fast) continue;
        if (r->offline_noticed) {
            l.queue.erase(l.queue.begin() + long(i));
            finish(c, r, false, "offline");
        } else {
            r->offline_noticed = true;
            newly_marked = true;
        }
    }
    if (newly_marked) connect_now(l);
    else wait_wake(l, until_attempt(l));
}

void close_fds(Client* c) {
    for (int* fd : {&c->wake_fd, &c->stop_fd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

} // namespace

void loop_frame(Loop& l, uint8_t type, std::string_view payload) {
    if (type == uint8_t(Cloud_Frame_Type::Message)) handle_message(l, payload);
    else if (type == uint8_t(Cloud_Frame_Type::Chunk) && payload.size() >= chunk_header)
        handle_chunk(l, payload);
}

void loop_stop_all(Loop& l) {
    conn_close(l.conn.get());
    for (std::deque<Request*>* list : {&l.queue, &l.in_flight, &l.awaiting_end, &l.uploads}) {
        for (Request* r : *list) finish(l.c, r, false, "stopped");
        list->clear();
    }
}

void client_main(void* arg) {
    Loop l;
    l.c = static_cast<Client*>(arg);
    Client* c = l.c;
    l.conn->cancel_fd = c->stop_fd;
    l.self_test_ok = aead_self_test();
    if (c->key_loader) {
        uint8_t key[32] = {};
        bool have = false;
        if (c->key_loader(c->key_loader_data, key, &have)) c->want.store(1);
        if (have) {
            std::memcpy(c->device_key, key, 32);
            c->has_device_key = true;
        }
        wipe(key, sizeof key);
    }
    // Without a stored key this run still needs one for its handshakes (any 32 random bytes
    // are an X25519 private key).
    if (!c->has_device_key) c->has_device_key = random_bytes(c->device_key, 32);
    if (c->wake) c->wake(c->wake_context);
    while (!c->stop.load(std::memory_order_acquire)) {
        for (Request* r = take_submitted(c); r;) {
            Request* next = r->next;
            r->next = nullptr;
            l.queue.push_back(r);
            r = next;
        }
        if (l.conn->connected) connected_pass(l);
        else waiting_pass(l);
    }
    loop_stop_all(l);
}

bool client_start(Client* c) {
    c->stop.store(0);
    if (c->wake_fd < 0) c->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (c->stop_fd < 0) c->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    c->thread = spawn::rec_new(c, client_main);
    if (!c->thread) close_fds(c);
    return c->thread != nullptr;
}

void client_stop(Client* c, void* context) {
    if (!c->thread) return;
    c->stop.store(1, std::memory_order_release);
    // Ends a dial, a handshake or a write waiting for room at once (it is never read, so it
    // stays readable), and the wake ends any other wait.
    if (c->stop_fd >= 0) {
        uint64_t one = 1;
        ssize_t w = ::write(c->stop_fd, &one, sizeof one);
        (void)w;
    }
    client_wake_thread(c);
    // Joined before anything it uses can go: the caller may free the record, and the program
    // may end and take the crypto library down with it.
    spawn::thread_join(c->thread);
    c->thread = nullptr;
    close_fds(c);
    wipe(c->device_key, sizeof c->device_key);
    c->has_device_key = false;
    // Requests the thread never saw, and those that handlers submit meanwhile.
    for (int pass = 0; pass < 8; ++pass) {
        for (Request* r = take_submitted(c); r;) {
            Request* next = r->next;
            finish(c, r, false, "stopped");
            r = next;
        }
        if (!poll(c, nullptr, context)) break;
    }
}

} // namespace kivocloud
