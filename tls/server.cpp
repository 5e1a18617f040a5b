// The TLS 1.3 server handshake: a certificate (with its chain) whose key is Ed25519, ECDSA
// P-256 or P-384 or RSA, X25519 or P-256 (a HelloRetryRequest asks for one of them when the
// client's first shares are for other groups it also lists), no client certificates, no
// tickets; a failure tells the client why with the alert RFC 8446 names for it. Entry point
// do_server_handshake (tls.h); covered by tls/test/handshake_test.cpp and
// tls/test/interop_test.cpp.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "base/arena.h"
#include "tls/wire.h"

namespace tls {

namespace {

struct Client_Hello {
    Bytes session_id;
    Bytes suites;
    bool tls13 = false;
    Bytes schemes;                                 // signature_algorithms, two bytes a scheme
    bool lists_x25519 = false, lists_p256 = false; // supported_groups
    Bytes x25519_share;
    Bytes p256_share;
};

Error parse_client_hello(Bytes body, Client_Hello* ch) {
    Reader r(body);
    r.u16();    // legacy version
    r.take(32); // random
    ch->session_id = r.take(r.u8());
    ch->suites = r.take(r.u16());
    r.take(r.u8()); // compression methods
    // A legacy session id holds at most 32 bytes; a longer one would be echoed into a
    // ServerHello that no client can read.
    if (!r.ok() || ch->session_id.size() > 32) return Error::Protocol;
    if (r.left() == 0) return Error::Version; // a hello without extensions predates TLS 1.3
    Reader exts(r.take(r.u16()));
    if (!r.ok()) return Error::Protocol;
    if (exts.left() == 0) return Error::Version;
    while (exts.left() > 0) {
        uint16_t type = exts.u16();
        Reader x(exts.take(exts.u16()));
        if (!exts.ok()) return Error::Protocol;
        if (type == 13) {
            ch->schemes = x.take(x.u16());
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

// The TLS 1.3 signature schemes the identity's key signs with, best first, 0 after the last.
constexpr int k_max_key_schemes = 4;
void key_schemes(const Server_Identity& id, uint16_t* out) {
    std::fill(out, out + k_max_key_schemes, uint16_t(0));
    if (!id.key) {
        out[0] = 0x0807;
        return;
    }
    switch (EVP_PKEY_get_base_id(id.key)) {
    case EVP_PKEY_ED25519: out[0] = 0x0807; break;
    case EVP_PKEY_RSA:
        out[0] = 0x0804;
        out[1] = 0x0805;
        out[2] = 0x0806;
        break;
    case EVP_PKEY_EC: {
        char group[64] = {};
        size_t n = 0;
        if (EVP_PKEY_get_group_name(id.key, group, sizeof group, &n) <= 0) break;
        std::string_view g(group, n);
        if (g == "prime256v1" || g == "P-256") out[0] = 0x0403;
        else if (g == "secp384r1" || g == "P-384") out[0] = 0x0503;
        break;
    }
    default: break;
    }
}

// The first scheme of the key's that the client offered, or 0.
uint16_t choose_scheme(const Server_Identity& id, const Client_Hello& ch) {
    uint16_t ours[k_max_key_schemes];
    key_schemes(id, ours);
    for (int i = 0; i < k_max_key_schemes && ours[i]; ++i)
        for (size_t j = 0; j + 1 < ch.schemes.size(); j += 2)
            if (base::load_be16(ch.schemes.data() + j) == ours[i]) return ours[i];
    return 0;
}

// A signature made with the identity's key under the scheme, at most k_max_signature bytes.
constexpr size_t k_max_signature = 1024;
bool sign(const Server_Identity& id, uint16_t scheme, Bytes msg, uint8_t* sig, size_t* len) {
    if (!id.key) {
        *len = 64;
        return ed25519_sign(id.ed25519_seed, msg, sig);
    }
    const EVP_MD* md = nullptr; // Ed25519 hashes for itself
    bool pss = false;
    switch (scheme) {
    case 0x0807: break;
    case 0x0403: md = EVP_sha256(); break;
    case 0x0503: md = EVP_sha384(); break;
    case 0x0804: md = EVP_sha256(), pss = true; break;
    case 0x0805: md = EVP_sha384(), pss = true; break;
    case 0x0806: md = EVP_sha512(), pss = true; break;
    default: return false;
    }
    EVP_MD_CTX* mc = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pc = nullptr;
    size_t n = 0;
    bool ok = mc && EVP_DigestSignInit(mc, &pc, md, nullptr, id.key) > 0;
    // RSASSA-PSS with MGF1 over the same hash and a salt as long as the hash (RFC 8446 4.2.3).
    if (ok && pss)
        ok = EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PSS_PADDING) > 0 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pc, RSA_PSS_SALTLEN_DIGEST) > 0 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(pc, md) > 0;
    ok = ok && EVP_DigestSign(mc, nullptr, &n, msg.data(), msg.size()) > 0 &&
         n <= k_max_signature && EVP_DigestSign(mc, sig, &n, msg.data(), msg.size()) > 0;
    EVP_MD_CTX_free(mc);
    *len = ok ? n : 0;
    return ok;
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
    uint16_t scheme = 0; // the CertificateVerify's
    bool retried = false;
    Server_State st{};
    uint8_t th[k_max_hash] = {};
    const char* why = nullptr; // a failure, as the server sees it
};

namespace {

// The failure, and why in the server's words (the first reason given stands).
Error refuse(Server_Handshake& hs, Error e, const char* why) {
    if (!hs.why) hs.why = why;
    return e;
}

// A client's message that did not come, or did not read as one. (One that is simply not there
// yet, in a handshake run in steps, is no failure: nothing is recorded for it.)
Error unread(Conn* c, Server_Handshake& hs, Error e, bool again = false) {
    if (again) return e;
    bool late = c->transport.timed_out && c->transport.timed_out(c->transport.data);
    return refuse(hs, e,
                  e != Error::Io ? "the client's records broke the protocol"
                  : late         ? "the client's next message didn't come in time"
                                 : "the client went away");
}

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
                           Bytes(st.share.pub, size_t(st.share.pub_len)), a))
        return Error::Io;
    if (!hs.retried && !send_compat_record(c, ch)) return Error::Io;

    Hash_Alg h = suite->hash;
    size_t hl = size_t(hash_len(h)), shared_len = 0;
    uint8_t* th = hs.th;
    if (!key_share_derive(&st.share, peer, st.shared, &shared_len))
        return refuse(hs, fail(c, Error::Protocol, k_alert_illegal_parameter),
                      "the client's key share is no key of its group");
    transcript_hash(c, th);
    if (!schedule_handshake(h, Bytes(st.shared, shared_len), th, &st.sched) ||
        !set_traffic_keys(&c->write_keys, *suite, Bytes(st.sched.server_hs, hl), true) ||
        !set_traffic_keys(&c->read_keys, *suite, Bytes(st.sched.client_hs, hl), false))
        return Error::Protocol;

    gather_flight(c);
    static const uint8_t encrypted_extensions[6] = {8, 0, 0, 2, 0, 0};
    if (!send_message(c, Bytes(encrypted_extensions, 6))) return Error::Io;
    {
        // The server's certificate, then its chain; no entry has extensions.
        Writer w(a);
        w.u8(11);
        size_t msg = w.begin(3);
        w.u8(0);
        size_t list = w.begin(3);
        auto entry = [&](Bytes der) {
            size_t cert = w.begin(3);
            w.put(der);
            w.end(cert, 3);
            w.u16(0);
        };
        entry(hs.id.cert_der);
        for (const std::string& der : hs.id.chain)
            entry(Bytes(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
        w.end(list, 3);
        w.end(msg, 3);
        if (!w.ok || !send_message(c, w.bytes())) return Error::Io;
    }
    transcript_hash(c, th);
    uint8_t content[k_cv_content_max];
    size_t clen = certificate_verify_content(th, hl, content);
    uint8_t cv[8 + k_max_signature] = {15, 0, 0, 0};
    size_t sig_len = 0;
    if (!sign(hs.id, hs.scheme, Bytes(content, clen), cv + 8, &sig_len)) return Error::Io;
    cv[2] = uint8_t((sig_len + 4) >> 8);
    cv[3] = uint8_t(sig_len + 4);
    base::store_be16(cv + 4, hs.scheme);
    base::store_be16(cv + 6, uint16_t(sig_len));
    if (!send_message(c, Bytes(cv, 8 + sig_len))) return Error::Io;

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
        if (m.err != Error::None) return unread(c, hs, m.err, *again);
        if (m.type != 1)
            return refuse(hs, fail(c, Error::Protocol, k_alert_unexpected_message),
                          "the client's first message is no hello");
        Client_Hello& ch = hs.ch;
        if (Error e = parse_client_hello(m.body, &ch); e != Error::None)
            return refuse(hs, e,
                          e == Error::Version ? "the client's hello has no extensions (no TLS 1.3)"
                                              : "the client's hello is malformed");
        if (!ch.tls13) return refuse(hs, Error::Version, "the client doesn't offer TLS 1.3");
        hs.scheme = choose_scheme(hs.id, ch);
        if (!hs.scheme)
            return refuse(hs, Error::Unsupported,
                          "the client offers no signature scheme for the certificate's key");
        for (uint16_t want : {0x1301, 0x1302, 0x1303})
            if (!hs.suite && lists_suite(ch, want)) hs.suite = find_suite(want);
        if (!hs.suite)
            return refuse(hs, Error::Unsupported, "the client offers no TLS 1.3 cipher suite");
        c->suite = *hs.suite;
        hs.group = !ch.x25519_share.empty() ? k_x25519 : k_secp256r1;
        if (!share_for(ch, hs.group).empty()) {
            if (Error e = send_server_flight(c, hs, m, a); e != Error::None)
                return refuse(hs, e, "the server's answer failed");
            hs.stage = Server_Handshake::Stage::Finished;
        } else {
            // No share for a group of ours: a client that lists one is asked for its share.
            if (!ch.lists_x25519 && !ch.lists_p256)
                return refuse(hs, Error::Unsupported, "the client offers neither X25519 nor P-256");
            hs.group = ch.lists_x25519 ? k_x25519 : k_secp256r1;
            if (!transcript_add(c, m.whole) || !transcript_restart(c))
                return refuse(hs, Error::Protocol, "the client's hello is too long");
            c->server_hello_version = 0x0304;
            if (!send_server_hello(c, k_hrr_random, ch.session_id, hs.group, {}, a) ||
                !send_compat_record(c, ch))
                return refuse(hs, Error::Io, "the server's answer failed");
            hs.retried = true;
            hs.stage = Server_Handshake::Stage::Second_Hello;
        }
    }
    if (hs.stage == Server_Handshake::Stage::Second_Hello) {
        Message m = next_message(c, a, again);
        if (m.err != Error::None) return unread(c, hs, m.err, *again);
        if (m.type != 1)
            return refuse(hs, fail(c, Error::Protocol, k_alert_unexpected_message),
                          "the client's second message is no hello");
        Client_Hello again_hello;
        const Client_Hello& ch = hs.ch;
        if (Error e = parse_client_hello(m.body, &again_hello); e != Error::None)
            return refuse(hs, e, "the client's second hello is malformed");
        // The second hello keeps the first one's offer and sends the share asked for.
        if (!again_hello.tls13 || choose_scheme(hs.id, again_hello) != hs.scheme ||
            !lists_suite(again_hello, hs.suite->id) ||
            again_hello.session_id.size() != ch.session_id.size() ||
            !std::equal(again_hello.session_id.begin(), again_hello.session_id.end(),
                        ch.session_id.begin()) ||
            share_for(again_hello, hs.group).empty())
            return refuse(hs, fail(c, Error::Protocol, k_alert_illegal_parameter),
                          "the client's second hello doesn't keep its first one's offer");
        hs.ch = again_hello;
        if (Error e = send_server_flight(c, hs, m, a); e != Error::None)
            return refuse(hs, e, "the server's answer failed");
        hs.stage = Server_Handshake::Stage::Finished;
    }
    Hash_Alg h = hs.suite->hash;
    size_t hl = size_t(hash_len(h));
    Message m = next_message(c, a, again);
    if (m.err != Error::None) return unread(c, hs, m.err, *again);
    if (m.type != 20)
        return refuse(hs, fail(c, Error::Protocol, k_alert_unexpected_message),
                      "the client's last message is no Finished");
    uint8_t expect[k_max_hash];
    if (!finished_data(h, Bytes(hs.st.sched.client_hs, hl), hs.th, expect) || m.body.size() != hl ||
        !ct_equal(m.body.data(), expect, hl))
        return refuse(hs, Error::Bad_Signature, "the client's Finished doesn't match");
    if (!set_traffic_keys(&c->read_keys, *hs.suite, Bytes(hs.st.sched.client_ap, hl), false))
        return refuse(hs, Error::Protocol, "the application keys couldn't be made");
    std::memcpy(c->read_secret, hs.st.sched.client_ap, hl);
    std::memcpy(c->write_secret, hs.st.sched.server_ap, hl);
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
    *reason = handshake_finish(c, e, err, hs->why ? hs->why : "the handshake failed");
    return e == Error::None ? Step::Done : Step::Failed;
}

std::string do_server_handshake(Conn* c, const Server_Identity& id, Error* err) {
    Server_Handshake* hs = server_handshake_new(id);
    if (!hs) return handshake_finish(c, Error::Io, err, "the server is out of memory");
    std::string reason;
    // A blocking transport waits for each flight itself: Again is its time-out.
    if (server_handshake_step(c, hs, &reason, err) == Step::Again)
        reason =
            handshake_finish(c, Error::Io, err, "the client's next message didn't come in time");
    server_handshake_free(hs);
    return reason;
}

} // namespace tls
