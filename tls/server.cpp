// The TLS 1.3 server handshake: one certificate whose key is Ed25519, X25519 or P-256 (a
// HelloRetryRequest asks for one of them when the client's first shares are for other groups
// it also lists), no client certificates, no tickets; a failure ends it without an alert. Entry
// point do_server_handshake (tls.h); covered by tls/test/handshake_test.cpp and
// tls/test/interop_test.cpp.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/arena.h"
#include "tls/wire.h"

namespace tls {

namespace {

struct Client_Hello {
    Bytes session_id;
    Bytes suites;
    bool tls13 = false;                            // supported_versions holds 0x0304
    bool ed25519 = false;                          // signature_algorithms holds 0x0807
    bool lists_x25519 = false, lists_p256 = false; // supported_groups
    Bytes x25519_share;                            // the last entry of each group in key_share
    Bytes p256_share;
};

Error parse_client_hello(Bytes body, Client_Hello* ch) {
    Reader r(body);
    r.u16();    // legacy version
    r.take(32); // random
    ch->session_id = r.take(r.u8());
    ch->suites = r.take(r.u16());
    r.take(r.u8()); // compression methods
    Reader exts(r.take(r.u16()));
    if (!r.ok()) return Error::Protocol;
    if (exts.left() == 0) return Error::Version;
    while (exts.left() > 0) {
        uint16_t type = exts.u16();
        Reader x(exts.take(exts.u16()));
        if (!exts.ok()) return Error::Protocol;
        if (type == 13) {
            Reader list(x.take(x.u16()));
            while (list.left() >= 2)
                if (list.u16() == 0x0807) ch->ed25519 = true;
        } else if (type == 10) {
            Reader list(x.take(x.u16()));
            while (list.left() >= 2) {
                uint16_t group = list.u16();
                ch->lists_x25519 |= group == k_x25519;
                ch->lists_p256 |= group == k_secp256r1;
            }
        } else if (type == 51) {
            Reader list(x.take(x.u16()));
            while (list.ok() && list.left() > 0) {
                uint16_t group = list.u16();
                Bytes key = list.take(list.u16());
                if (!list.ok()) return Error::Protocol;
                if (group == k_x25519) ch->x25519_share = key;
                else if (group == k_secp256r1) ch->p256_share = key;
            }
        } else if (type == 43) {
            Reader list(x.take(x.u8()));
            while (list.left() >= 2)
                if (list.u16() == 0x0304) ch->tls13 = true;
        }
        if (!x.ok()) return Error::Protocol;
    }
    return Error::None;
}

struct Server_State {
    Key_Share share;
    Schedule sched;
    uint8_t shared[k_max_shared_secret];
};

bool lists_suite(const Client_Hello& ch, uint16_t id) {
    for (size_t i = 0; i + 1 < ch.suites.size(); i += 2)
        if (base::load_be16(ch.suites.data() + i) == id) return true;
    return false;
}

// The client's share for the group, or nothing.
Bytes share_for(const Client_Hello& ch, uint16_t group) {
    return group == k_x25519 ? ch.x25519_share : ch.p256_share;
}

// A ServerHello with the server's public key, or with `pub` empty a HelloRetryRequest naming
// the group it asks a share for; written unprotected and added to the transcript.
bool send_server_hello(Conn* c, const uint8_t* random, Bytes session_id, uint16_t group, Bytes pub,
                       base::Allocator a) {
    Writer w(a);
    w.u8(2);
    size_t msg = w.begin(3);
    w.u16(0x0303);
    w.put(Bytes(random, 32));
    w.u8(uint8_t(session_id.size()));
    w.put(session_id);
    w.u16(c->suite.id);
    w.u8(0);
    size_t exts = w.begin(2);
    w.u16(43);
    w.u16(2);
    w.u16(0x0304);
    w.u16(51);
    w.u16(uint16_t(pub.empty() ? 2 : pub.size() + 4));
    w.u16(group);
    if (!pub.empty()) {
        w.u16(uint16_t(pub.size()));
        w.put(pub);
    }
    w.end(exts, 2);
    w.end(msg, 3);
    return w.ok && send_message(c, w.bytes());
}

// A client that sent a legacy session id expects the compatibility record once, after the
// server's first hello.
bool send_compat_record(Conn* c, const Client_Hello& ch) {
    static const uint8_t ccs[1] = {1};
    return ch.session_id.empty() || write_raw_record(c, k_change_cipher_spec, Bytes(ccs, 1));
}

// Reads the next handshake message; Again (as Io with *again set) when the transport had
// nothing more for now: nothing is taken from it until a whole record is there, so the same read
// can be made again later.
Message next_message(Conn* c, base::Allocator a, bool* again) {
    Message m = read_handshake(c, a);
    if (m.err == Error::Io && c->transport.timed_out && c->transport.timed_out(c->transport.data))
        *again = true;
    return m;
}

} // namespace

// The handshake's place between the client's flights, so a server can wait for each of them
// elsewhere (in an event loop) instead of in the thread that runs it.
struct Server_Handshake {
    enum class Stage { First_Hello, Second_Hello, Finished };
    Stage stage = Stage::First_Hello;
    Server_Identity id;
    base::Arena arena; // the hellos, whose fields the second hello is checked against
    Client_Hello ch;
    const Suite* suite = nullptr;
    uint16_t group = 0;
    bool retried = false;
    Server_State st{};
    uint8_t th[k_max_hash] = {};
};

namespace {

// From the client's last hello to the server's Finished: the keys, and the flight in one write.
Error send_server_flight(Conn* c, Server_Handshake& hs, const Message& m, base::Allocator a) {
    Server_State& st = hs.st;
    const Client_Hello& ch = hs.ch;
    const Suite* suite = hs.suite;
    uint16_t group = hs.group;
    Bytes peer = share_for(ch, group);
    if (!transcript_add(c, m.whole)) return Error::Protocol;
    c->server_hello_version = 0x0304;

    uint8_t random[32];
    if (!key_share_make(&st.share, group) || !random_bytes(random, 32)) return Error::Io;
    if (!send_server_hello(c, random, ch.session_id, group,
                           Bytes(st.share.pub, size_t(st.share.pub_len)), a) ||
        (!hs.retried && !send_compat_record(c, ch)))
        return Error::Io;

    Hash_Alg h = suite->hash;
    size_t hl = size_t(hash_len(h)), shared_len = 0;
    uint8_t* th = hs.th;
    if (!key_share_derive(&st.share, peer, st.shared, &shared_len)) return Error::Protocol;
    transcript_hash(c, th);
    if (!schedule_handshake(h, Bytes(st.shared, shared_len), th, &st.sched) ||
        !set_traffic_keys(&c->write_keys, *suite, Bytes(st.sched.server_hs, hl), true) ||
        !set_traffic_keys(&c->read_keys, *suite, Bytes(st.sched.client_hs, hl), false))
        return Error::Protocol;

    gather_flight(c);
    static const uint8_t encrypted_extensions[6] = {8, 0, 0, 2, 0, 0};
    if (!send_message(c, Bytes(encrypted_extensions, 6))) return Error::Io;
    {
        // The identity's one certificate, without extensions and without a chain.
        Writer w(a);
        w.u8(11);
        size_t msg = w.begin(3);
        w.u8(0);
        size_t list = w.begin(3);
        size_t cert = w.begin(3);
        w.put(hs.id.cert_der);
        w.end(cert, 3);
        w.u16(0);
        w.end(list, 3);
        w.end(msg, 3);
        if (!w.ok || !send_message(c, w.bytes())) return Error::Io;
    }
    transcript_hash(c, th);
    uint8_t content[k_cv_content_max];
    size_t clen = certificate_verify_content(th, hl, content);
    uint8_t cv[8 + 64] = {15, 0, 0, 68, 0x08, 0x07, 0, 64};
    if (!ed25519_sign(hs.id.ed25519_seed, Bytes(content, clen), cv + 8)) return Error::Io;
    if (!send_message(c, Bytes(cv, sizeof cv))) return Error::Io;

    transcript_hash(c, th);
    uint8_t fin[4 + k_max_hash] = {20, 0, 0, uint8_t(hl)};
    if (!finished_data(h, Bytes(st.sched.server_hs, hl), th, fin + 4)) return Error::Protocol;
    if (!send_message(c, Bytes(fin, 4 + hl)) || !send_flight(c)) return Error::Io;
    transcript_hash(c, th);
    if (!schedule_application(h, th, &st.sched) ||
        !set_traffic_keys(&c->write_keys, *suite, Bytes(st.sched.server_ap, hl), true))
        return Error::Protocol;
    return Error::None;
}

// As far as the client's bytes allow: None when the handshake is done, *again when it waits
// for the client's next flight, else the failure.
Error run_server(Conn* c, Server_Handshake& hs, bool* again) {
    base::Allocator a = base::arena_allocator(hs.arena);
    *again = false;
    if (hs.stage == Server_Handshake::Stage::First_Hello) {
        Message m = next_message(c, a, again);
        if (m.err != Error::None) return m.err;
        if (m.type != 1) return Error::Protocol;
        Client_Hello& ch = hs.ch;
        if (Error e = parse_client_hello(m.body, &ch); e != Error::None) return e;
        if (!ch.tls13) return Error::Version;
        if (!ch.ed25519) return Error::Unsupported;
        for (uint16_t want : {0x1301, 0x1302, 0x1303})
            if (!hs.suite && lists_suite(ch, want)) hs.suite = find_suite(want);
        if (!hs.suite) return Error::Unsupported;
        c->suite = *hs.suite;
        hs.group = !ch.x25519_share.empty() ? k_x25519 : k_secp256r1;
        if (!share_for(ch, hs.group).empty()) {
            if (Error e = send_server_flight(c, hs, m, a); e != Error::None) return e;
            hs.stage = Server_Handshake::Stage::Finished;
        } else {
            // No share for a group of ours: a client that lists one is asked for its share
            // (one that lists neither cannot connect).
            if (!ch.lists_x25519 && !ch.lists_p256) return Error::Unsupported;
            hs.group = ch.lists_x25519 ? k_x25519 : k_secp256r1;
            if (!transcript_add(c, m.whole) || !transcript_restart(c)) return Error::Protocol;
            c->server_hello_version = 0x0304;
            if (!send_server_hello(c, k_hrr_random, ch.session_id, hs.group, {}, a) ||
                !send_compat_record(c, ch))
                return Error::Io;
            hs.retried = true;
            hs.stage = Server_Handshake::Stage::Second_Hello;
        }
    }
    if (hs.stage == Server_Handshake::Stage::Second_Hello) {
        Message m = next_message(c, a, again);
        if (m.err != Error::None) return m.err;
        if (m.type != 1) return Error::Protocol;
        Client_Hello again_hello;
        const Client_Hello& ch = hs.ch;
        if (Error e = parse_client_hello(m.body, &again_hello); e != Error::None) return e;
        // The second hello keeps the first one's offer and sends the share asked for.
        if (!again_hello.tls13 || !again_hello.ed25519 || !lists_suite(again_hello, hs.suite->id) ||
            again_hello.session_id.size() != ch.session_id.size() ||
            !std::equal(again_hello.session_id.begin(), again_hello.session_id.end(),
                        ch.session_id.begin()) ||
            share_for(again_hello, hs.group).empty())
            return Error::Protocol;
        hs.ch = again_hello;
        if (Error e = send_server_flight(c, hs, m, a); e != Error::None) return e;
        hs.stage = Server_Handshake::Stage::Finished;
    }
    Hash_Alg h = hs.suite->hash;
    size_t hl = size_t(hash_len(h));
    Message m = next_message(c, a, again);
    if (m.err != Error::None) return m.err;
    if (m.type != 20) return Error::Protocol;
    uint8_t expect[k_max_hash];
    if (!finished_data(h, Bytes(hs.st.sched.client_hs, hl), hs.th, expect) || m.body.size() != hl ||
        !ct_equal(m.body.data(), expect, hl))
        return Error::Bad_Signature;
    if (!set_traffic_keys(&c->read_keys, *hs.suite, Bytes(hs.st.sched.client_ap, hl), false))
        return Error::Protocol;
    std::memcpy(c->read_secret, hs.st.sched.client_ap, hl);
    return Error::None;
}

} // namespace

Server_Handshake* server_handshake_new(const Server_Identity& id) {
    auto* hs = new (std::nothrow) Server_Handshake;
    if (hs) hs->id = id;
    return hs;
}

void server_handshake_free(Server_Handshake* hs) {
    if (!hs) return;
    key_share_free(&hs->st.share);
    schedule_wipe(&hs->st.sched);
    wipe(hs->st.shared, sizeof hs->st.shared);
    wipe(hs->th, sizeof hs->th);
    delete hs;
}

Step server_handshake_step(Conn* c, Server_Handshake* hs, std::string* reason, Error* err) {
    bool again = false;
    Error e = run_server(c, *hs, &again);
    if (again) return Step::Again;
    *reason = handshake_finish(c, e, err);
    return e == Error::None ? Step::Done : Step::Failed;
}

std::string do_server_handshake(Conn* c, const Server_Identity& id, Error* err) {
    Server_Handshake* hs = server_handshake_new(id);
    if (!hs) return handshake_finish(c, Error::Io, err);
    std::string reason;
    // A blocking transport waits for each flight itself: Again is its time-out.
    if (server_handshake_step(c, hs, &reason, err) == Step::Again)
        reason = handshake_finish(c, Error::Io, err);
    server_handshake_free(hs);
    return reason;
}

} // namespace tls
