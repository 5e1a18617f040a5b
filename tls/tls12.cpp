// The client's TLS 1.2 path: the server's flight (Certificate, ServerKeyExchange with ECDHE
// only, an optional CertificateRequest, ServerHelloDone), the client's flight with extended
// master secret when the server agreed, and the server's Finished. Entry point handshake12
// (wire.h); covered by tls/test/interop_test.cpp and tls/test/handshake_test.cpp.
#include <cstring>

#include "tls/chain.h"
#include "tls/wire.h"

namespace tls {

namespace {

// Everything run12 derives or acquires. handshake12 owns it and does the releasing and wiping, so
// run12 may return early from any step.
struct State12 {
    Cert_List certs;
    Key_Share share;
    uint8_t pre_master[k_max_shared_secret];
    uint8_t master[48];
    // Sized for the largest case, two 32-byte keys and two 12-byte IVs (88 bytes).
    uint8_t key_block[2 * 32 + 2 * 12];
};

// ServerKeyExchange: named-curve ECDHE parameters signed with the leaf's key.
Error server_key_exchange(Conn* c, State12& st, Bytes body, const uint8_t* client_random,
                          const uint8_t* server_random, uint16_t* curve, Bytes* point) {
    Reader r(body);
    uint8_t curve_type = r.u8();
    if (!r.ok()) return Error::Protocol;
    if (curve_type != 3) return Error::Unsupported;
    *curve = r.u16();
    if (!r.ok()) return Error::Protocol;
    if (*curve != k_x25519 && *curve != k_secp384r1 && *curve != k_secp256r1)
        return Error::Unsupported;
    *point = r.take(r.u8());
    // The signature covers the parameters only up to here: curve type, curve, point length and
    // point. For a 32-byte X25519 point that is 1 + 2 + 1 + 32 = 36 bytes, so 100 bytes are
    // checked once both randoms stand in front.
    size_t params_len = r.at();
    uint16_t scheme = r.u16();
    Bytes sig = r.take(r.u16());
    if (!r.done()) return Error::Protocol;
    // The point's length is one byte, so the parameters take at most 4 + 255 bytes and the copies
    // below fit.
    uint8_t content[64 + 4 + 255];
    std::memcpy(content, client_random, 32);
    std::memcpy(content + 32, server_random, 32);
    std::memcpy(content + 64, body.data(), params_len);
    if (!check_certificate_verify(st.certs.items[0], scheme, Bytes(content, 64 + params_len), sig,
                                  true))
        return Error::Bad_Signature;
    return Error::None;
}

// Expects the suite to be chosen and the transcript to run through the ServerHello. Messages from
// a must stay valid for the whole call: point refers into the ServerKeyExchange and is used after
// later messages have been read.
Error run12(Conn* c, State12& st, const uint8_t* client_random, const uint8_t* server_random,
            bool ems, base::Allocator a) {
    c->tls12 = true;
    Hash_Alg h = c->suite.hash;
    bool got_cert = false, got_ske = false, cert_request = false;
    uint16_t curve = 0;
    Bytes point;
    for (bool done = false; !done;) {
        // Every accepted message enters the transcript, even one whose content is ignored, because
        // both Finished values are computed over it.
        Message m = read_handshake(c, a);
        if (m.err != Error::None) return m.err;
        switch (m.type) {
        case 11:
            if (got_cert) return Error::Protocol;
            got_cert = true;
            if (!transcript_add(c, m.whole)) return Error::Protocol;
            if (!parse_certificates(m.body, false, a, &st.certs) || st.certs.count == 0)
                return Error::Bad_Certificate;
            // The chain is checked before the leaf's key is used to verify the ServerKeyExchange.
            if (Error e = check_chain(c, st.certs); e != Error::None) return e;
            break;
        case 22: // CertificateStatus, not asked for and not read
            if (!transcript_add(c, m.whole)) return Error::Protocol;
            break;
        case 12: {
            if (!got_cert || got_ske) return Error::Protocol;
            got_ske = true;
            if (!transcript_add(c, m.whole)) return Error::Protocol;
            Error e =
                server_key_exchange(c, st, m.body, client_random, server_random, &curve, &point);
            if (e != Error::None) return e;
            break;
        }
        case 13:
            cert_request = true;
            if (!transcript_add(c, m.whole)) return Error::Protocol;
            break;
        case 14:
            if (!transcript_add(c, m.whole)) return Error::Protocol;
            // got_ske implies got_cert, so this one test ensures that both messages arrived.
            if (!got_ske) return Error::Protocol;
            done = true;
            break;
        default: return Error::Protocol;
        }
    }

    if (cert_request) {
        // A Certificate message with a 3-byte body, itself the zero length of an empty list. With
        // no certificate offered, no CertificateVerify follows.
        static const uint8_t empty_certificate[7] = {11, 0, 0, 3, 0, 0, 0};
        if (!send_message(c, Bytes(empty_certificate, 7))) return Error::Io;
    }
    size_t pms_len = 0;
    if (!key_share_make(&st.share, curve)) return Error::Io;
    if (!key_share_derive(&st.share, point, st.pre_master, &pms_len)) return Error::Protocol;
    // Header, point length, then the point. A 32-byte share gives 16, 0, 0, 33, 32 and a message
    // of 37 bytes.
    uint8_t cke[4 + 1 + k_max_share] = {16, 0, 0, uint8_t(st.share.pub_len + 1),
                                        uint8_t(st.share.pub_len)};
    std::memcpy(cke + 5, st.share.pub, size_t(st.share.pub_len));
    if (!send_message(c, Bytes(cke, 5 + size_t(st.share.pub_len)))) return Error::Io;

    uint8_t th[k_max_hash];
    size_t hl = size_t(hash_len(h));
    Bytes pms(st.pre_master, pms_len);
    bool ok;
    if (ems) {
        // The extended master secret binds the transcript through the ClientKeyExchange, so this
        // hash must come after that message is sent and before the Finished.
        transcript_hash(c, th);
        ok = prf(h, pms, "extended master secret", {Bytes(th, hl)}, st.master, 48);
    } else {
        ok = prf(h, pms, "master secret", {Bytes(client_random, 32), Bytes(server_random, 32)},
                 st.master, 48);
    }
    const Suite& s = c->suite;
    size_t kl = s.key_len, il = s.fixed_iv_len;
    // The seed puts the server's random first, the reverse of the master secret's order.
    ok = ok &&
         prf(h, Bytes(st.master, 48), "key expansion",
             {Bytes(server_random, 32), Bytes(client_random, 32)}, st.key_block, 2 * kl + 2 * il);
    const uint8_t* kb = st.key_block;
    // The block holds client key, server key, client IV, server IV. With 16-byte keys and 4-byte
    // IVs they start at 0, 16, 32 and 36. The server's keys wait in pending_read because its
    // records stay unprotected until its change_cipher_spec.
    ok = ok && set_keys12(&c->pending_read, s, kb + kl, kb + 2 * kl + il, false);
    c->pending_ready = ok;
    static const uint8_t ccs[1] = {1};
    if (!ok) return Error::Protocol;
    // Goes out before the write keys are installed, so it travels in the clear and the Finished is
    // the first sealed record.
    if (!write_raw_record(c, k_change_cipher_spec, Bytes(ccs, 1))) return Error::Io;
    if (!set_keys12(&c->write_keys, s, kb, kb + 2 * kl, true)) return Error::Protocol;

    uint8_t fin[4 + 12] = {20, 0, 0, 12};
    transcript_hash(c, th);
    if (!prf(h, Bytes(st.master, 48), "client finished", {Bytes(th, hl)}, fin + 4, 12))
        return Error::Protocol;
    if (!send_message(c, Bytes(fin, sizeof fin))) return Error::Io;
    uint8_t expect[12];
    // Hashed again because the server's Finished also covers the client's, which has just been
    // sent.
    transcript_hash(c, th);
    if (!prf(h, Bytes(st.master, 48), "server finished", {Bytes(th, hl)}, expect, 12))
        return Error::Protocol;

    Message m = read_handshake(c, a);
    if (m.err != Error::None) return m.err;
    // Inactive read keys mean that no change_cipher_spec came first, so an unprotected Finished is
    // refused.
    if (m.type != 20 || !c->read_keys.active) return Error::Protocol;
    if (m.body.size() != 12 || !ct_equal(m.body.data(), expect, 12)) return Error::Bad_Signature;
    return Error::None;
}

} // namespace

// The cleanup runs on success and failure alike. The connection itself is not destroyed here; the
// error goes back to the caller.
Error handshake12(Conn* c, const uint8_t* client_random, const uint8_t* server_random,
                  bool extended_master_secret, base::Allocator a) {
    State12 st{};
    Error e = run12(c, st, client_random, server_random, extended_master_secret, a);
    certs_release(&st.certs, a);
    key_share_free(&st.share);
    wipe(st.pre_master, sizeof st.pre_master);
    wipe(st.master, sizeof st.master);
    wipe(st.key_block, sizeof st.key_block);
    return e;
}

} // namespace tls
