// The client handshake: one ClientHello offering TLS 1.3 and 1.2, at most one
// HelloRetryRequest answered, the TLS 1.3 path, and the hand-over to tls12.cpp; plus the
// failure text both handshakes give. Entry points do_handshake, client_hello and handshake_finish;
// covered by tls/test/handshake_test.cpp and tls/test/interop_test.cpp.
#include <cstdio>
#include <cstring>

#include "base/arena.h"
#include "tls/chain.h"
#include "tls/wire.h"

namespace tls {

// The last 8 bytes of a TLS 1.3 server's random when it answers with TLS 1.2.
static bool downgrade_marked(Bytes random) {
    // The final 1 is the marker's TLS 1.2 form.
    static const uint8_t marker[8] = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 1};
    // Offset 24 is 32 minus 8. The read stays in bounds because parse_server_hello has already
    // failed on a random shorter than 32 bytes.
    return std::memcmp(random.data() + 24, marker, 8) == 0;
}

// The first three are TLS 1.3 suites, the other six TLS 1.2 ones. run_client refuses a server that
// pairs one kind with the other version.
static const uint16_t k_offered_suites[] = {0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F,
                                            0xC02C, 0xC030, 0xCCA9, 0xCCA8};
// client_hello writes this list's size as literals: 9 schemes give 18 bytes, and 20 with the
// length field. Adding or removing a scheme means changing both numbers. The entries ending in 01
// are PKCS#1 v1.5, which tls13 refuses for the handshake signature.
static const uint16_t k_offered_schemes[] = {0x0804, 0x0805, 0x0806, 0x0403, 0x0503,
                                             0x0807, 0x0401, 0x0501, 0x0601};

// The ClientHello for the key share, with the cookie of a HelloRetryRequest when there was one.
bool client_hello(const Conn* c, const Key_Share& ks, const uint8_t* random,
                  const uint8_t* session_id, Bytes cookie, Writer& w) {
    w.u8(1);
    size_t msg = w.begin(3);
    // TLS 1.3 keeps this field at the 1.2 value; the real offer of 1.3 is in supported_versions
    // below.
    w.u16(0x0303);
    w.put(Bytes(random, 32));
    w.u8(32);
    w.put(Bytes(session_id, 32));
    w.u16(sizeof k_offered_suites);
    for (uint16_t s : k_offered_suites) w.u16(s);
    w.u8(1);
    w.u8(0);
    size_t exts = w.begin(2);
    const std::string& name = c->server_name;
    if (!name.empty()) {
        // The extension's length is the name plus 5 bytes of framing and must fit in 16 bits. For
        // "localhost" (9 bytes) the three lengths are 14 for the extension, 12 for the list and 9
        // for the name.
        if (name.size() > 0xFFFF - 5) return false;
        w.u16(0);
        w.u16(uint16_t(name.size() + 5));
        w.u16(uint16_t(name.size() + 3));
        w.u8(0);
        w.u16(uint16_t(name.size()));
        w.put(Bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
    }
    w.u16(10); // supported_groups
    w.u16(8);
    w.u16(6);
    w.u16(k_x25519);
    w.u16(k_secp256r1);
    w.u16(k_secp384r1);
    w.u16(13); // signature_algorithms
    w.u16(20);
    w.u16(18);
    for (uint16_t s : k_offered_schemes) w.u16(s);
    w.u16(43); // supported_versions
    w.u16(5);
    w.u8(4);
    w.u16(0x0304);
    w.u16(0x0303);
    w.u16(11); // ec_point_formats: uncompressed only
    w.u16(2);
    w.u8(1);
    w.u8(0);
    w.u16(23); // extended_master_secret
    w.u16(0);
    w.u16(0xFF01); // renegotiation_info, empty: this client never renegotiates
    w.u16(1);
    w.u8(0);
    // No inner length is written here: parse_server_hello kept the whole extension body, length
    // prefix included, so it goes back byte for byte.
    if (!cookie.empty()) {
        w.u16(44);
        w.u16(uint16_t(cookie.size()));
        w.put(cookie);
    }
    w.u16(51); // key_share
    // The 6 extra bytes are the list length, the group and the key length, two bytes each. A
    // 32-byte X25519 key gives 38, then 36 for the list, then 32.
    w.u16(uint16_t(ks.pub_len + 6));
    w.u16(uint16_t(ks.pub_len + 4));
    w.u16(ks.group);
    w.u16(uint16_t(ks.pub_len));
    w.put(Bytes(ks.pub, size_t(ks.pub_len)));
    w.end(exts, 2);
    w.end(msg, 3);
    return w.ok;
}

namespace {

// The Bytes members are views into the message body given to parse_server_hello, so they are
// usable only as long as that body is.
struct Server_Hello {
    uint16_t legacy_version = 0;
    Bytes random;
    uint16_t suite = 0;
    uint16_t selected = 0; // from supported_versions; 0 when absent
    bool ems = false;
    bool hrr = false;
    uint16_t share_group = 0;
    Bytes share;
    Bytes cookie;
};

bool parse_server_hello(Bytes body, Server_Hello* sh) {
    Reader r(body);
    sh->legacy_version = r.u16();
    sh->random = r.take(32);
    r.take(r.u8()); // session id, not compared
    sh->suite = r.u16();
    r.u8(); // compression method
    // The random must be known to be complete before the 32-byte compare below.
    if (!r.ok()) return false;
    sh->hrr = std::memcmp(sh->random.data(), k_hrr_random, 32) == 0;
    // A TLS 1.2 ServerHello may end here with no extension block; selected then stays 0.
    if (r.left() == 0) return true;
    Reader exts(r.take(r.u16()));
    if (!r.done()) return false;
    while (exts.ok() && exts.left() > 0) {
        uint16_t type = exts.u16();
        // Each extension gets a reader over its own bytes, so a wrong inner length fails at x.ok()
        // instead of running into the next extension.
        Reader x(exts.take(exts.u16()));
        if (!exts.ok()) return false;
        switch (type) {
        case 23: sh->ems = true; break;
        case 43: sh->selected = x.u16(); break;
        case 44:
            if (sh->hrr) sh->cookie = x.take(x.left());
            break;
        case 51:
            sh->share_group = x.u16();
            // A HelloRetryRequest's key_share holds just the group the server wants, with no key
            // after it.
            if (!sh->hrr) sh->share = x.take(x.u16());
            break;
        default: break;
        }
        if (!x.ok()) return false;
    }
    return exts.ok();
}

// random and session_id are made once and reused when a retry calls for a second ClientHello;
// share is replaced then.
struct Client_State {
    uint8_t random[32];
    uint8_t session_id[32];
    Key_Share share;
    Schedule sched;
    Cert_List certs;
    uint8_t shared[k_max_shared_secret];
};

bool send_hello(Conn* c, Client_State& st, Bytes cookie, base::Allocator a) {
    Writer w(a);
    return client_hello(c, st.share, st.random, st.session_id, cookie, w) &&
           send_message(c, w.bytes());
}

Error tls13(Conn* c, Client_State& st, const Server_Hello& sh, Bytes sh_whole, base::Allocator a) {
    Hash_Alg h = c->suite.hash;
    size_t hl = size_t(hash_len(h));
    uint8_t th[k_max_hash], expect[k_max_hash];
    size_t shared_len = 0;
    // The handshake secrets depend on the hash of the hellos, so the ServerHello goes in before
    // the hash is taken.
    if (!transcript_add(c, sh_whole)) return Error::Protocol;
    // A ServerHello without a key_share leaves share_group at 0 and is refused here too.
    if (sh.share_group != st.share.group ||
        !key_share_derive(&st.share, sh.share, st.shared, &shared_len))
        return Error::Protocol;
    transcript_hash(c, th);
    // Only the reading side changes keys now, since the server's next messages are encrypted. The
    // writing side follows once the server's Finished has been checked.
    if (!schedule_handshake(h, Bytes(st.shared, shared_len), th, &st.sched) ||
        !set_traffic_keys(&c->read_keys, c->suite, Bytes(st.sched.server_hs, hl), false))
        return Error::Protocol;
    Message m = read_handshake(c, a);
    if (m.err != Error::None) return m.err;
    if (m.type != 8) return Error::Protocol;
    if (!transcript_add(c, m.whole)) return Error::Protocol;

    m = read_handshake(c, a);
    if (m.err != Error::None) return m.err;
    bool cert_request = false;
    Bytes request_context;
    if (m.type == 13) {
        // The first byte is the context's length and must be less than the body's size, or subspan
        // would run past the end: a length of 3 needs at least 4 bytes.
        if (m.body.empty() || size_t(m.body[0]) >= m.body.size()) return Error::Protocol;
        cert_request = true;
        request_context = m.body.subspan(1, m.body[0]);
        if (!transcript_add(c, m.whole)) return Error::Protocol;
        m = read_handshake(c, a);
        if (m.err != Error::None) return m.err;
    }
    if (m.type != 11) return Error::Protocol;
    if (!parse_certificates(m.body, true, a, &st.certs) || st.certs.count == 0)
        return Error::Bad_Certificate;
    if (!transcript_add(c, m.whole)) return Error::Protocol;
    Error e = check_chain(c, st.certs);
    if (e != Error::None) return e;

    // The server signs the transcript up to and including its Certificate, so the hash is taken
    // before CertificateVerify is added. The Finished check below follows the same order.
    transcript_hash(c, th);
    m = read_handshake(c, a);
    if (m.err != Error::None) return m.err;
    if (m.type != 15) return Error::Protocol;
    Reader cv(m.body);
    uint16_t scheme = cv.u16();
    Bytes sig = cv.take(cv.u16());
    // PKCS#1 version 1.5 signatures have no place in TLS 1.3 handshakes.
    if (!cv.ok() || (scheme & 0xFF) == 0x01) return Error::Bad_Signature;
    uint8_t content[k_cv_content_max];
    size_t clen = certificate_verify_content(th, hl, content);
    if (!check_certificate_verify(st.certs.items[0], scheme, Bytes(content, clen), sig, false))
        return Error::Bad_Signature;
    if (!transcript_add(c, m.whole)) return Error::Protocol;

    transcript_hash(c, th);
    m = read_handshake(c, a);
    if (m.err != Error::None) return m.err;
    if (m.type != 20) return Error::Protocol;
    // The size test comes before ct_equal, which reads hl bytes from the body.
    if (!finished_data(h, Bytes(st.sched.server_hs, hl), th, expect) || m.body.size() != hl ||
        !ct_equal(m.body.data(), expect, hl))
        return Error::Bad_Signature;
    if (!transcript_add(c, m.whole)) return Error::Protocol;

    // This hash, through the server's Finished, feeds the application secrets and also the
    // client's Finished, unless a client Certificate is sent first.
    transcript_hash(c, th);
    if (!schedule_application(h, th, &st.sched)) return Error::Protocol;
    // The compatibility change_cipher_spec, then our handshake keys.
    static const uint8_t ccs[1] = {1};
    if (!write_raw_record(c, k_change_cipher_spec, Bytes(ccs, 1))) return Error::Io;
    if (!set_traffic_keys(&c->write_keys, c->suite, Bytes(st.sched.client_hs, hl), true))
        return Error::Protocol;
    if (cert_request) {
        // No client certificates: an empty list with the server's request context.
        Writer w(a);
        w.u8(11);
        // The body is one context length byte, the context and a 3-byte list length, so an empty
        // context gives 4.
        w.u24(uint32_t(request_context.size() + 4));
        w.u8(uint8_t(request_context.size()));
        w.put(request_context);
        w.u24(0);
        if (!w.ok || !send_message(c, w.bytes())) return Error::Io;
        // The client's Finished must cover the Certificate just sent, so th is taken again.
        transcript_hash(c, th);
    }
    // A 4-byte header, type 20 and a 24-bit length, then the verify data; a 32-byte hash makes a
    // 36-byte message.
    uint8_t fin[4 + k_max_hash] = {20, 0, 0, uint8_t(hl)};
    if (!finished_data(h, Bytes(st.sched.client_hs, hl), th, fin + 4)) return Error::Protocol;
    if (!send_message(c, Bytes(fin, 4 + hl), false)) return Error::Io;
    // Finished has to leave under the handshake keys, so the application keys are installed only
    // after it is sent.
    if (!set_traffic_keys(&c->write_keys, c->suite, Bytes(st.sched.client_ap, hl), true) ||
        !set_traffic_keys(&c->read_keys, c->suite, Bytes(st.sched.server_ap, hl), false))
        return Error::Protocol;
    // do_handshake wipes the schedule on the way out, so the connection keeps its own copy.
    std::memcpy(c->read_secret, st.sched.server_ap, hl);
    return Error::None;
}

Error run_client(Conn* c, Client_State& st, base::Allocator a) {
    if (!random_bytes(st.random, 32) || !random_bytes(st.session_id, 32) ||
        !key_share_make(&st.share, k_x25519))
        return Error::Io;
    if (!send_hello(c, st, {}, a)) return Error::Io;
    bool answered_retry = false;
    // Runs at most twice: the only way round is a HelloRetryRequest, and a second one is refused.
    for (;;) {
        Message m = read_handshake(c, a);
        if (m.err != Error::None) return m.err;
        if (m.type != 2) return Error::Protocol;
        Server_Hello sh;
        if (!parse_server_hello(m.body, &sh)) return Error::Protocol;
        // Stored before the version is judged, so that the failure text can report what the server
        // chose.
        c->server_hello_version = sh.selected ? sh.selected : sh.legacy_version;
        const Suite* suite = find_suite(sh.suite);
        if (!suite) return Error::Unsupported;
        c->suite = *suite;
        if (sh.selected == 0x0304) {
            if (suite->tls12) return Error::Protocol;
            if (!sh.hrr) return tls13(c, st, sh, m.whole, a);
            if (answered_retry) return Error::Protocol;
            answered_retry = true;
            uint16_t group = st.share.group;
            // A retry must change something: it names a group or carries a cookie. With a cookie
            // alone, a new key is made for the same group.
            if (sh.share_group) {
                if (sh.share_group != k_x25519 && sh.share_group != k_secp256r1 &&
                    sh.share_group != k_secp384r1)
                    return Error::Unsupported;
                group = sh.share_group;
            } else if (sh.cookie.empty()) {
                return Error::Protocol;
            }
            // TLS 1.3 replaces the first ClientHello in the transcript with its hash after a
            // retry. That has to happen before the retry message and the second ClientHello are
            // added.
            if (!transcript_restart(c) || !transcript_add(c, m.whole)) return Error::Protocol;
            if (!key_share_make(&st.share, group)) return Error::Io;
            if (!send_hello(c, st, sh.cookie, a)) return Error::Io;
            continue;
        }
        // TLS 1.2 is accepted only through the legacy field; a supported_versions answer other
        // than 0x0304 ends in Error::Version.
        if (sh.selected == 0 && sh.legacy_version == 0x0303) {
            // A server that speaks TLS 1.3 marks a lower version it was pushed to; seeing the
            // mark means someone between us removed our offer of 1.3 (RFC 8446 4.1.3).
            if (!suite->tls12 || answered_retry || downgrade_marked(sh.random))
                return Error::Protocol;
            if (!transcript_add(c, m.whole)) return Error::Protocol;
            return handshake12(c, st.random, sh.random.data(), sh.ems, a);
        }
        return Error::Version;
    }
}

} // namespace

// The failure text of a handshake: what failed, the last alert, what the ServerHello chose,
// and the chain note.
static void make_failure_text(Conn* c, Error e) {
    // snprintf cuts the text to fit this buffer. The server name and chain note can be long, so
    // they are joined as strings outside it.
    char tail[160];
    std::snprintf(tail, sizeof tail,
                  " failed: %s; server alert %d; ServerHello version 0x%04X; suite 0x%04X; "
                  "offered TLS 1.3 and 1.2",
                  error_name(e), c->last_alert, c->server_hello_version, c->suite.id);
    c->failure_text = "TLS handshake with " + c->server_name + tail + c->chain_note;
}

// On failure this destroys c, so the caller must not touch the connection afterwards. An empty
// return means success.
std::string handshake_finish(Conn* c, Error e, Error* err) {
    base::array_free(c->transcript);
    if (err) *err = e;
    if (e == Error::None) {
        c->sticky = Error::None;
        return {};
    }
    c->gathering = false; // a flight cut short is not sent
    base::array_free(c->flight);
    make_failure_text(c, e);
    // Copied out first, because the text lives in the connection that destroy ends. The fallback
    // keeps a failure from returning an empty string.
    std::string reason = c->failure_text.empty() ? "the handshake failed" : c->failure_text;
    destroy(c);
    return reason;
}

std::string do_handshake(Conn* c, Error* err) {
    base::Arena arena;
    base::Allocator a = base::arena_allocator(arena);
    // Zeroed, so the cleanup below sees defined values even when run_client fails at its first
    // step.
    Client_State st{};
    Error e = run_client(c, st, a);
    // The parsed certificates hold libcrypto objects, which the arena does not free. This and the
    // wiping below run on success and failure alike.
    certs_release(&st.certs, a);
    key_share_free(&st.share);
    schedule_wipe(&st.sched);
    wipe(st.shared, sizeof st.shared);
    return handshake_finish(c, e, err);
}

} // namespace tls
