// Connection set-up, trust and identities for programs; see setup.h.
#include "tls/setup.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "base/base64.h"
#include "tls/roots.h"

namespace tls {

bool pin_bytes(std::string_view text, uint8_t* out) {
    int digits = 0;
    int hi = -1;
    for (char ch : text) {
        if (ch == ':') continue;
        int v = ch >= '0' && ch <= '9'   ? ch - '0'
                : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                         : -1;
        if (v < 0 || ++digits > 64) return false;
        if (hi < 0) {
            hi = v;
        } else {
            out[digits / 2 - 1] = uint8_t(hi << 4 | v);
            hi = -1;
        }
    }
    return digits == 64;
}

std::string fingerprint_text(const uint8_t* hash) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        if (i) s += ':';
        s += digits[hash[i] >> 4];
        s += digits[hash[i] & 15];
    }
    return s;
}

std::string pem_text(std::string_view der) {
    std::string body = base::base64_encode(der);
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (size_t i = 0; i < body.size(); i += 64) pem += body.substr(i, 64) + "\n";
    return pem + "-----END CERTIFICATE-----\n";
}

namespace {

// The CA lock guards the cache of CA files and the default trust; the system roots' own lock
// is taken inside it, never the other way round.
struct Trust {
    std::mutex lock;
    std::map<std::string, Roots*> files;
    Roots default_store;
    bool default_chosen = false;
};
Trust& trust() {
    static Trust* t = new Trust; // lives as long as the process: handed-out lists point into it
    return *t;
}

struct Identities {
    std::mutex lock;
    std::vector<const Identity*> list;
};
Identities& identities() {
    static Identities* r = new Identities;
    return *r;
}

void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

constexpr int k_handshake_seconds = 10;

} // namespace

std::span<const Cert* const> ca_load(const std::string& path) {
    Trust& t = trust();
    std::lock_guard<std::mutex> hold(t.lock);
    Roots*& r = t.files[path];
    if (!r) {
        r = new Roots;
        roots_add_pem_file(r, path.c_str(), base::heap_allocator());
    }
    return roots_list(r);
}

std::span<const Cert* const> default_roots() {
    Trust& t = trust();
    std::lock_guard<std::mutex> hold(t.lock);
    if (!t.default_chosen) {
        const char* file = std::getenv("KM_CA_FILE");
        if (file && *file) {
            roots_add_pem_file(&t.default_store, file, base::heap_allocator());
        } else {
            roots_load();
            t.default_store.extra = system_roots();
        }
        t.default_chosen = true;
    }
    if (t.default_store.certs.len == 0) return t.default_store.extra;
    return roots_list(&t.default_store);
}

int64_t identity_add(const Identity& id) {
    auto* copy = new Identity(id);
    Identities& r = identities();
    std::lock_guard<std::mutex> hold(r.lock);
    r.list.push_back(copy);
    return int64_t(r.list.size()) - 1;
}

const Identity* identity_at(int64_t index) {
    Identities& r = identities();
    std::lock_guard<std::mutex> hold(r.lock);
    if (index < 0 || index >= int64_t(r.list.size())) return nullptr;
    return r.list[size_t(index)];
}

namespace {

std::string finish(int fd, Tcp* transport, Conn* c, std::string reason, Conn** out) {
    if (!reason.empty()) return reason; // the handshake destroyed c
    // The peer's last flight is acknowledged now, not after the delayed acknowledgement's
    // 40 ms: a peer that leaves Nagle's algorithm on holds its first request (a TLS 1.3 client
    // that sent Finished, with no ticket to come that would carry the acknowledgement) until
    // its Finished is acknowledged.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    set_timeouts(fd, 0);
    transport->timed_out = false;
    *out = c;
    return {};
}

} // namespace

std::string client_conn(int fd, Tcp* transport, std::string_view default_name,
                        const Client_Options& opts, Conn** out, Error* err) {
    *out = nullptr;
    if (err) *err = Error::None;
    *transport = Tcp{fd, false};
    set_timeouts(fd, k_handshake_seconds);
    Conn* c = conn_new(tcp_transport(transport));
    if (!c) return "out of memory";
    c->server_name = opts.name.empty() ? std::string(default_name) : opts.name;
    if (opts.pin) {
        std::memcpy(c->pin, opts.pin, 32);
        c->pinned = true;
    } else {
        c->roots = opts.roots.empty() ? default_roots() : opts.roots;
    }
    return finish(fd, transport, c, do_handshake(c, err), out);
}

namespace {

// The identity's certificate and key as the handshake takes them, or false.
bool server_identity(int64_t identity, Server_Identity* sid) {
    const Identity* id = identity_at(identity);
    if (!id) return false;
    *sid = {Bytes(reinterpret_cast<const uint8_t*>(id->der.data()), id->der.size()), id->seed};
    return true;
}

} // namespace

std::string serve_conn(int fd, Tcp* transport, int64_t identity, Conn** out, Error* err) {
    *out = nullptr;
    if (err) *err = Error::None;
    Server_Identity sid;
    if (!server_identity(identity, &sid)) return "no such identity";
    *transport = Tcp{fd, false};
    set_timeouts(fd, k_handshake_seconds);
    Conn* c = conn_new(tcp_transport(transport));
    if (!c) return "out of memory";
    return finish(fd, transport, c, do_server_handshake(c, sid, err), out);
}

std::string serve_begin(int fd, Tcp* transport, int64_t identity, Pending_Serve* out) {
    *out = Pending_Serve{};
    Server_Identity sid;
    if (!server_identity(identity, &sid)) return "no such identity";
    *transport = Tcp{fd, false, true};
    // Reads never wait; a send (the server's one flight, into an empty socket buffer) may, but
    // not past the handshake's time.
    set_timeouts(fd, k_handshake_seconds);
    out->conn = conn_new(tcp_transport(transport));
    out->hs = out->conn ? server_handshake_new(sid) : nullptr;
    if (!out->hs) {
        if (out->conn) destroy(out->conn);
        *out = Pending_Serve{};
        return "out of memory";
    }
    return {};
}

Step serve_continue(Pending_Serve* p, Tcp* transport, Conn** out, std::string* reason, Error* err) {
    *out = nullptr;
    Step step = server_handshake_step(p->conn, p->hs, reason, err);
    if (step == Step::Again) return step;
    server_handshake_free(p->hs);
    Conn* c = p->conn; // destroyed by a failed step
    *p = Pending_Serve{};
    if (step == Step::Failed) return step;
    transport->nonblocking = false;
    *reason = finish(transport->socket, transport, c, {}, out);
    return Step::Done;
}

void serve_abandon(Pending_Serve* p) {
    if (p->hs) server_handshake_free(p->hs);
    if (p->conn) destroy(p->conn);
    *p = Pending_Serve{};
}

} // namespace tls
