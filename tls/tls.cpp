// The record layer, handshake message reassembly, the key schedules of TLS 1.3 and 1.2, and the
// operations of a connected connection. Entry points in tls.h; covered by
// tls/test/record_test.cpp and tls/test/keys_test.cpp.
#include "tls/tls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/bytes.h"
#include "tls/wire.h"

namespace tls {

// Turns transport bytes into TLS records and messages, and payloads into sealed records, for one
// Conn. Inbound bytes pass through fill into c->input, are decrypted there in place by
// read_record, then are joined into messages by read_handshake or handed out by read. Outbound
// records are built in c->out and sent, or held in the flight. Installing keys restarts their
// sequence number at 0 and each record moves it by one, so both sides must change keys between the
// same two records. In this table a last field of 4 marks suites whose records carry 8 nonce bytes
// of their own.
const Suite suite_table[k_suite_count] = {
    {0x1301, "TLS_AES_128_GCM_SHA256", Aead_Alg::Aes128_Gcm, Hash_Alg::Sha256, 16, false, 12},
    {0x1302, "TLS_AES_256_GCM_SHA384", Aead_Alg::Aes256_Gcm, Hash_Alg::Sha384, 32, false, 12},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256", Aead_Alg::Chacha20_Poly1305, Hash_Alg::Sha256, 32,
     false, 12},
    {0xC02B, "ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", Aead_Alg::Aes128_Gcm, Hash_Alg::Sha256, 16,
     true, 4},
    {0xC02F, "ECDHE_RSA_WITH_AES_128_GCM_SHA256", Aead_Alg::Aes128_Gcm, Hash_Alg::Sha256, 16, true,
     4},
    {0xC02C, "ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", Aead_Alg::Aes256_Gcm, Hash_Alg::Sha384, 32,
     true, 4},
    {0xC030, "ECDHE_RSA_WITH_AES_256_GCM_SHA384", Aead_Alg::Aes256_Gcm, Hash_Alg::Sha384, 32, true,
     4},
    {0xCCA9, "ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", Aead_Alg::Chacha20_Poly1305,
     Hash_Alg::Sha256, 32, true, 12},
    {0xCCA8, "ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", Aead_Alg::Chacha20_Poly1305,
     Hash_Alg::Sha256, 32, true, 12},
};

// Gives a pointer into the static table, so the caller frees nothing, or null for an id that is
// not listed. For example 0xC02F finds the fifth entry, while 0x1304 gives null.
const Suite* find_suite(uint16_t id) {
    for (const Suite& s : suite_table)
        if (s.id == id) return &s;
    return nullptr;
}

const char* error_name(Error e) {
    switch (e) {
    case Error::None: return "None";
    case Error::Io: return "Io";
    case Error::Protocol: return "Protocol";
    case Error::Version: return "Version";
    case Error::Handshake_Failed: return "Handshake_Failed";
    case Error::Bad_Certificate: return "Bad_Certificate";
    case Error::Bad_Signature: return "Bad_Signature";
    case Error::Closed: return "Closed";
    case Error::Unsupported: return "Unsupported";
    }
    return "?";
}

// Allocates without throwing: null means out of memory. The transport is copied into the Conn, but
// what its data pointer refers to must outlive the connection.
Conn* conn_new(const Transport& t) {
    Conn* c = new (std::nothrow) Conn{};
    if (c) c->transport = t;
    return c;
}

// Frees the cipher and clears the key bytes. It also runs on keys that were not set up, since
// destroy and both key setters call it unconditionally. Clearing active has a meaning of its own:
// write_record and read_record take inactive keys as "this direction is still in plain text".
void keys_wipe(Traffic_Keys* k) {
    aead_free(&k->aead);
    wipe(k->key, sizeof k->key);
    wipe(k->iv, sizeof k->iv);
    k->seq = 0;
    k->active = false;
}

// Frees memory and secrets but leaves the transport alone, so whoever opened the socket closes it.
// No close_notify goes out from here; close sends that first. Null is accepted.
void destroy(Conn* c) {
    if (!c) return;
    base::array_free(c->transcript);
    base::array_free(c->input);
    base::array_free(c->hs_buf);
    base::array_free(c->app);
    base::array_free(c->out);
    base::array_free(c->flight);
    keys_wipe(&c->read_keys);
    keys_wipe(&c->write_keys);
    // These keys may hold a cipher that was prepared but not yet switched on, if the connection
    // ends before the server's ChangeCipherSpec.
    keys_wipe(&c->pending_read);
    wipe(c->read_secret, sizeof c->read_secret);
    delete c;
}

// ---- reading records ----

bool fill(Conn* c, size_t n) {
    // Makes at least n unread bytes available from input_pos on. On failure the bytes that did
    // arrive stay in the buffer and nothing is consumed, so a read that timed out after 3 of 5
    // header bytes goes on from there at the next call.
    int64_t unread = c->input.len - c->input_pos;
    if (unread >= int64_t(n)) return true;
    if (c->input_pos > 0) {
        // Sliding the unread bytes to the front overwrites consumed records. A payload returned by
        // read_record points into this buffer, so it must be used or copied before the next fill.
        std::memmove(c->input.data, c->input.data + c->input_pos, size_t(unread));
        c->input.len = unread;
        c->input_pos = 0;
    }
    // Each transport read asks for all the room there is in a buffer of 64 KiB at least, so bulk
    // data takes several records per system call: at 8192 bytes a read, three for each full record,
    // the client spent about a sixth more processor time per megabyte.
    if (!base::array_reserve(c->input, std::max(int64_t(n), int64_t(k_transport_read))))
        return false;
    while (c->input.len < int64_t(n)) {
        size_t got = 0;
        if (!c->transport.read(c->transport.data, c->input.data + c->input.len,
                               size_t(c->input.cap - c->input.len), &got) ||
            got == 0)
            return false;
        c->input.len += int64_t(got);
    }
    return true;
}

namespace {

// Nonce of a record: the IV with its last 8 bytes XORed with the sequence number.
void make_nonce(const Traffic_Keys& k, uint8_t* nonce) {
    std::memcpy(nonce, k.iv, k_nonce_len);
    // The highest byte of seq goes to nonce[4] and the lowest to nonce[11]: sequence number 1
    // changes just the last byte, 256 the one before it. As seq differs for each record under a
    // key, so does the nonce.
    for (int i = 0; i < 8; ++i) nonce[4 + i] ^= uint8_t(k.seq >> (56 - 8 * i));
}

// An opened or plain alert record: at least two bytes end the reading with the connection's
// last alert; a shorter one is handed on as an ordinary record.
Record content_or_alert(Conn* c, uint8_t type, uint8_t* p, size_t len) {
    // The level byte p[0] is not looked at, so an alert sent as a mere warning ends the reading
    // too: {1, 90} gives Handshake_Failed, {1, 0} gives Closed.
    if (type == k_alert && len >= 2) {
        c->last_alert = p[1];
        return {p[1] == 0 ? Error::Closed : Error::Handshake_Failed, type, {}};
    }
    return {Error::None, type, Bytes(p, len)};
}

Record open13(Conn* c, const uint8_t* header, uint8_t* p, size_t len) {
    // A record with nothing but a tag has no room for the content type byte that TLS 1.3 puts
    // inside the encryption.
    if (len <= size_t(k_tag_len)) return {Error::Protocol};
    uint8_t nonce[k_nonce_len];
    make_nonce(c->read_keys, nonce);
    size_t clen = len - k_tag_len;
    // The 5 header bytes are authenticated as they came from the wire, which is why the caller
    // passes the raw header on. The plain text replaces the cipher text in place.
    if (!aead_open(&c->read_keys.aead, nonce, Bytes(header, 5), p, clen, p + clen))
        return {Error::Protocol};
    c->read_keys.seq++;
    // Zeros at the end are padding; the last byte before them is the real content type.
    while (clen > 0 && p[clen - 1] == 0) --clen;
    // For an inner text "hi", 22, 0, 0 the length falls from 5 to 3, the type is 22 and the
    // payload is the first 2 bytes. Text made of zeros alone has no type and breaks the protocol.
    if (clen == 0) return {Error::Protocol};
    return content_or_alert(c, p[clen - 1], p, clen - 1);
}

Record open12(Conn* c, uint8_t type, uint8_t* p, size_t len) {
    const Traffic_Keys& k = c->read_keys;
    // The AES-GCM suites of TLS 1.2 keep 4 secret IV bytes and send the other 8 nonce bytes in
    // front of the cipher text. The ChaCha20 suites have a 12-byte IV and derive the nonce from
    // seq, as TLS 1.3 does.
    size_t explicit_len = c->suite.fixed_iv_len == 4 ? 8 : 0;
    if (len < explicit_len + k_tag_len) return {Error::Protocol};
    uint8_t nonce[k_nonce_len];
    if (explicit_len) {
        std::memcpy(nonce, k.iv, 4);
        std::memcpy(nonce + 4, p, 8);
    } else {
        make_nonce(k, nonce);
    }
    // The authenticated length is that of the plain text, not the one in the record header: a
    // 2-byte alert under GCM arrives with length 26, that is 8 + 2 + 16, and 2 goes into the
    // additional data.
    size_t plen = len - explicit_len - k_tag_len;
    uint8_t aad[13];
    // The sequence number is authenticated even when the nonce comes from the wire, so a record
    // that is repeated, dropped or moved fails to open.
    base::store_be64(aad, k.seq);
    aad[8] = type;
    aad[9] = 3;
    aad[10] = 3;
    base::store_be16(aad + 11, uint16_t(plen));
    uint8_t* data = p + explicit_len;
    if (!aead_open(&c->read_keys.aead, nonce, Bytes(aad, 13), data, plen, data + plen))
        return {Error::Protocol};
    c->read_keys.seq++;
    return content_or_alert(c, type, data, plen);
}

} // namespace

Record read_record(Conn* c) {
    for (;;) {
        // Nothing is consumed until the whole record is there: this fill and the one below leave
        // input_pos at the header, so a call after a time-out parses the same header again.
        if (!fill(c, 5)) return {Error::Io};
        Reader header(Bytes(c->input.data + c->input_pos, 5));
        uint8_t type = header.u8();
        header.u16(); // the version, never looked at
        size_t len = header.u16();
        // At most 2^14 bytes and 256 of cipher overhead (RFC 8446 section 5.1).
        if (len > k_max_record) return {Error::Protocol};
        if (!fill(c, 5 + len)) return {Error::Io};
        // The address is taken only after the second fill, which may have moved or reallocated the
        // buffer.
        uint8_t* rec = c->input.data + c->input_pos;
        c->input_pos += int64_t(5 + len);
        uint8_t* p = rec + 5;
        if (type == k_change_cipher_spec) {
            // Only TLS 1.2 gives it a meaning: the server's keys take effect. Elsewhere it is the
            // compatibility record of TLS 1.3 and is dropped.
            if (c->tls12 && !c->read_keys.active) {
                // The switch needs keys derived beforehand and a body of one byte. A
                // ChangeCipherSpec that comes before pending_ready is set is refused, so it cannot
                // activate empty keys.
                if (len != 1 || !c->pending_ready) return {Error::Protocol};
                keys_wipe(&c->read_keys);
                c->read_keys = c->pending_read;
                c->read_keys.seq = 0;
                c->read_keys.active = true;
                c->pending_read = Traffic_Keys{}; // its cipher now belongs to read_keys
                c->pending_ready = false;
            }
            continue;
        }
        if (c->read_keys.active) {
            if (c->tls12) return open12(c, type, p, len);
            // Once TLS 1.3 read keys are active, the outer type must be application data;
            // handshake messages and alerts then travel inside and show their type only after
            // open13. A plain alert at this stage counts as a protocol error.
            if (type != k_application_data) return {Error::Protocol};
            return open13(c, rec, p, len);
        }
        return content_or_alert(c, type, p, len);
    }
}

// Takes one whole message out of hs_buf, reading further records while it is incomplete. A message
// may span records and a record may hold several: with messages of 104 and 54 bytes in one record,
// the first call takes 104 and the 54 left serve the next call without a read.
Message read_handshake(Conn* c, base::Allocator a) {
    for (;;) {
        Reader head(Bytes(c->hs_buf.data, size_t(c->hs_buf.len)));
        head.u8();
        uint32_t body_len = head.u24();
        if (head.ok()) {
            // The limit is checked as soon as the 4 header bytes are there, before any of the
            // announced body is waited for.
            if (body_len > k_max_message) return {Error::Protocol};
            int64_t whole = 4 + int64_t(body_len);
            head.take(body_len);
            if (head.ok()) {
                // The message is copied to memory from the caller's allocator, because the memmove
                // below overwrites its place in hs_buf. The result holds both the body and the
                // whole message with its header, the form a TLS transcript hash covers.
                uint8_t* m = static_cast<uint8_t*>(base::mem_alloc(a, size_t(whole)));
                if (!m) return {Error::Protocol};
                std::memcpy(m, c->hs_buf.data, size_t(whole));
                std::memmove(c->hs_buf.data, c->hs_buf.data + whole, size_t(c->hs_buf.len - whole));
                c->hs_buf.len -= whole;
                return {Error::None, m[0], Bytes(m + 4, body_len), Bytes(m, size_t(whole))};
            }
        }
        Record r = read_record(c);
        if (r.err != Error::None) return {r.err};
        // Application data or any other record type between handshake messages ends the reading;
        // ChangeCipherSpec does not get this far, as read_record consumes it.
        if (r.type != k_handshake) return {Error::Protocol};
        if (!base::array_append(c->hs_buf, r.payload.data(), int64_t(r.payload.size())))
            return {Error::Protocol};
    }
}

// ---- writing records ----

namespace {

// A record goes to the transport at once, or joins the flight being gathered.
bool send_out(Conn* c, const uint8_t* r, size_t n) {
    // c->out is reused by the next record, so a gathered record has to be appended to a buffer of
    // its own.
    if (c->gathering) return base::array_append(c->flight, r, int64_t(n));
    return c->transport.write(c->transport.data, r, n);
}

} // namespace

// From here until send_flight, records are built and sealed as usual but not sent. Each is sealed
// with the keys in force when it is written, so the write keys may change in the middle of a
// flight.
void gather_flight(Conn* c) { c->gathering = true; }

// Sends the gathered records in a single transport write and returns to direct sending. The flight
// is dropped even when the write fails, so it cannot be sent a second time.
bool send_flight(Conn* c) {
    c->gathering = false;
    bool ok = c->transport.write(c->transport.data, c->flight.data, size_t(c->flight.len));
    base::array_free(c->flight);
    return ok;
}

// Writes a record without encryption, whatever the state of the write keys. A payload of 300 bytes
// becomes 305, with the length bytes 0x01 and 0x2C. Payloads over k_max_payload are refused, not
// split; write does the splitting.
bool write_raw_record(Conn* c, uint8_t type, Bytes payload) {
    if (payload.size() > k_max_payload) return false;
    if (!base::array_reserve(c->out, int64_t(5 + payload.size()))) return false;
    c->out.len = int64_t(5 + payload.size());
    uint8_t* r = c->out.data;
    r[0] = type;
    r[1] = 3;
    r[2] = 3;
    base::store_be16(r + 3, uint16_t(payload.size()));
    if (!payload.empty()) std::memcpy(r + 5, payload.data(), payload.size());
    return send_out(c, r, size_t(c->out.len));
}

bool write_record(Conn* c, uint8_t type, Bytes payload) {
    if (!c->write_keys.active) return write_raw_record(c, type, payload);
    if (payload.size() > k_max_payload) return false;
    Traffic_Keys& k = c->write_keys;
    size_t plen = payload.size();
    bool explicit_nonce = c->tls12 && c->suite.fixed_iv_len == 4;
    // For 100 bytes of payload and a tag of 16, TLS 1.3 needs 122 bytes with its inner type byte,
    // TLS 1.2 with GCM 129 with its 8 nonce bytes, and TLS 1.2 with ChaCha20 121.
    size_t total =
        c->tls12 ? 5 + (explicit_nonce ? 8 : 0) + plen + k_tag_len : 5 + plen + 1 + k_tag_len;
    if (!base::array_reserve(c->out, int64_t(total))) return false;
    c->out.len = int64_t(total);
    uint8_t* r = c->out.data;
    uint8_t nonce[k_nonce_len];
    make_nonce(k, nonce);
    r[1] = 3;
    r[2] = 3;
    // The header has to be complete before sealing: TLS 1.3 authenticates these very 5 bytes, and
    // their length counts the tag and the inner type.
    base::store_be16(r + 3, uint16_t(total - 5));
    bool ok;
    if (c->tls12) {
        r[0] = type;
        uint8_t* data = r + 5;
        if (explicit_nonce) {
            // The other side cannot derive these 8 bytes, so they go out unencrypted before the
            // data; open12 reads them back from the same place.
            std::memcpy(data, nonce + 4, 8);
            data += 8;
        }
        if (plen) std::memcpy(data, payload.data(), plen);
        uint8_t aad[13];
        base::store_be64(aad, k.seq);
        aad[8] = type;
        aad[9] = 3;
        aad[10] = 3;
        base::store_be16(aad + 11, uint16_t(plen));
        ok = aead_seal(&k.aead, nonce, Bytes(aad, 13), data, plen, data + plen);
    } else {
        r[0] = k_application_data;
        if (plen) std::memcpy(r + 5, payload.data(), plen);
        // The real type follows the payload and is encrypted with it, hence plen + 1 bytes are
        // sealed and the tag starts one byte later.
        r[5 + plen] = type;
        ok = aead_seal(&k.aead, nonce, Bytes(r, 5), r + 5, plen + 1, r + 5 + plen + 1);
    }
    if (!ok) return false;
    // The number moves on before the record is sent, so a failed send does not let the next record
    // reuse this nonce under the same key.
    k.seq++;
    return send_out(c, r, total);
}

// ---- key schedules ----

bool expand_label(Hash_Alg h, Bytes secret, std::string_view label, Bytes context, uint8_t* out,
                  size_t len) {
    uint8_t info[2 + 1 + 255 + 1 + 255];
    // The label length byte also counts the 6 bytes of the "tls13 " prefix, so 249 is the longest
    // label that fits in 255. Together these limits keep info within its array.
    if (label.size() > 249 || context.size() > 255 || len > 0xFFFF) return false;
    size_t n = 0;
    base::store_be16(info, uint16_t(len));
    n = 2;
    // Callers pass labels without the prefix. For "key", no context and 16 bytes of output, info
    // is 0x00 0x10, 9, "tls13 key", 0: 13 bytes in all.
    info[n++] = uint8_t(6 + label.size());
    std::memcpy(info + n, "tls13 ", 6);
    n += 6;
    std::memcpy(info + n, label.data(), label.size());
    n += label.size();
    info[n++] = uint8_t(context.size());
    if (!context.empty()) std::memcpy(info + n, context.data(), context.size());
    n += context.size();
    return hkdf_expand(h, secret, Bytes(info, n), out, len);
}

// Hashes all messages added so far from the beginning, with the hash of the chosen suite. c->suite
// must therefore be set first, but messages added before that count as well. The out buffer needs
// room for that hash's length.
void transcript_hash(const Conn* c, uint8_t* out) {
    hash_bytes(c->suite.hash, Bytes(c->transcript.data, size_t(c->transcript.len)), out);
}

bool transcript_add(Conn* c, Bytes message) {
    return base::array_append(c->transcript, message.data(), int64_t(message.size()));
}

// Runs the TLS 1.3 chain without a pre-shared key: zeros stand in for it in the early secret, then
// the shared key exchange secret gives the handshake secret, and zeros again the master secret.
// th_server_hello is the transcript hash up to and including ServerHello. On false the Schedule
// may be partly filled and must not be used.
bool schedule_handshake(Hash_Alg h, Bytes shared, const uint8_t* th_server_hello, Schedule* s) {
    size_t hl = size_t(hash_len(h));
    uint8_t zeros[k_max_hash] = {}, empty_hash[k_max_hash], early[k_max_hash], derived[k_max_hash];
    hash_bytes(h, {}, empty_hash);
    bool ok =
        hkdf_extract(h, {}, Bytes(zeros, hl), early) &&
        expand_label(h, Bytes(early, hl), "derived", Bytes(empty_hash, hl), derived, hl) &&
        hkdf_extract(h, Bytes(derived, hl), shared, s->handshake) &&
        expand_label(h, Bytes(s->handshake, hl), "c hs traffic", Bytes(th_server_hello, hl),
                     s->client_hs, hl) &&
        expand_label(h, Bytes(s->handshake, hl), "s hs traffic", Bytes(th_server_hello, hl),
                     s->server_hs, hl) &&
        expand_label(h, Bytes(s->handshake, hl), "derived", Bytes(empty_hash, hl), derived, hl) &&
        hkdf_extract(h, Bytes(derived, hl), Bytes(zeros, hl), s->master);
    wipe(early, sizeof early);
    wipe(derived, sizeof derived);
    return ok;
}

// Needs the master secret that schedule_handshake left in the same Schedule, and the transcript
// hash up to and including the server's Finished. A hash taken later, with client messages in it,
// would give different keys from the other side's.
bool schedule_application(Hash_Alg h, const uint8_t* th_server_finished, Schedule* s) {
    size_t hl = size_t(hash_len(h));
    return expand_label(h, Bytes(s->master, hl), "c ap traffic", Bytes(th_server_finished, hl),
                        s->client_ap, hl) &&
           expand_label(h, Bytes(s->master, hl), "s ap traffic", Bytes(th_server_finished, hl),
                        s->server_ap, hl);
}

void schedule_wipe(Schedule* s) { wipe(s, sizeof *s); }

bool set_traffic_keys(Traffic_Keys* k, const Suite& suite, Bytes secret, bool encrypt) {
    // The old cipher is freed and seq returns to 0 before the new keys go in, so secret must not
    // point into k itself.
    keys_wipe(k);
    if (!expand_label(suite.hash, secret, "key", {}, k->key, suite.key_len) ||
        !expand_label(suite.hash, secret, "iv", {}, k->iv, k_nonce_len) ||
        !aead_init(&k->aead, suite.aead, k->key, encrypt)) {
        // Keys that failed halfway are left wiped and inactive. The caller must stop on false,
        // because write_record would send plain text with inactive keys.
        keys_wipe(k);
        return false;
    }
    k->active = true;
    return true;
}

// Installs TLS 1.2 keys, which come ready-made instead of being expanded from a secret. It reads
// suite.key_len bytes at key and suite.fixed_iv_len at iv, so for GCM just 4 IV bytes are taken.
bool set_keys12(Traffic_Keys* k, const Suite& suite, const uint8_t* key, const uint8_t* iv,
                bool encrypt) {
    keys_wipe(k);
    std::memcpy(k->key, key, suite.key_len);
    std::memcpy(k->iv, iv, suite.fixed_iv_len);
    if (!aead_init(&k->aead, suite.aead, k->key, encrypt)) {
        keys_wipe(k);
        return false;
    }
    k->active = true;
    return true;
}

// Computes the verify data of a TLS 1.3 Finished message: an HMAC over the transcript hash th,
// under a key expanded from the sender's traffic secret. Both th and out are as long as the hash.
bool finished_data(Hash_Alg h, Bytes base_secret, const uint8_t* th, uint8_t* out) {
    size_t hl = size_t(hash_len(h));
    uint8_t key[k_max_hash];
    bool ok = expand_label(h, base_secret, "finished", {}, key, hl) &&
              hmac(h, Bytes(key, hl), {Bytes(th, hl)}, out);
    wipe(key, sizeof key);
    return ok;
}

// The TLS 1.2 pseudo-random function. Label and seed parts are joined in one buffer of 256 bytes;
// a longer sum is refused, not cut off.
bool prf(Hash_Alg h, Bytes secret, std::string_view label, std::initializer_list<Bytes> seed,
         uint8_t* out, size_t len) {
    uint8_t s[256];
    size_t n = label.size();
    if (n > sizeof s) return false;
    std::memcpy(s, label.data(), n);
    for (Bytes part : seed) {
        if (part.size() > sizeof s - n) return false;
        if (!part.empty()) std::memcpy(s + n, part.data(), part.size());
        n += part.size();
    }
    size_t hl = size_t(hash_len(h));
    uint8_t a[k_max_hash], block[k_max_hash];
    bool ok = hmac(h, secret, {Bytes(s, n)}, a); // A(1)
    for (size_t done = 0; ok && done < len; done += hl) {
        ok = hmac(h, secret, {Bytes(a, hl), Bytes(s, n)}, block);
        if (!ok) break;
        // The last block is cut to what is still wanted: 40 bytes with SHA-256 take 32 from the
        // first block and 8 from the second.
        std::memcpy(out + done, block, len - done < hl ? len - done : hl);
        ok = hmac(h, secret, {Bytes(a, hl)}, a);
    }
    wipe(a, sizeof a);
    wipe(block, sizeof block);
    return ok;
}

// ---- a connected connection ----

namespace {

// The next read traffic secret (TLS 1.3 KeyUpdate), and its keys installed.
bool next_read_keys(Conn* c) {
    Hash_Alg h = c->suite.hash;
    size_t hl = size_t(hash_len(h));
    uint8_t next[k_max_hash];
    bool ok = expand_label(h, Bytes(c->read_secret, hl), "traffic upd", {}, next, hl) &&
              set_traffic_keys(&c->read_keys, c->suite, Bytes(next, hl), false);
    // The new secret replaces the old one because the next KeyUpdate is derived from it; deriving
    // twice from the same secret would leave the two sides with different keys.
    std::memcpy(c->read_secret, next, hl);
    wipe(next, sizeof next);
    return ok;
}

// Post-handshake messages: a TLS 1.3 KeyUpdate of one byte moves the read keys on (whatever
// its request_update byte says: no KeyUpdate is ever sent); everything else (session tickets,
// a TLS 1.2 server's HelloRequest) is dropped.
bool post_handshake(Conn* c, Bytes payload) {
    // The payload joins whatever hs_buf still holds, since a ticket may span several records. An
    // incomplete message stays there for the next record and still counts as success.
    if (!base::array_append(c->hs_buf, payload.data(), int64_t(payload.size()))) return false;
    for (;;) {
        Reader m(Bytes(c->hs_buf.data, size_t(c->hs_buf.len)));
        uint8_t type = m.u8();
        uint32_t body_len = m.u24();
        if (!m.ok()) break;
        if (body_len > k_max_message) return false;
        m.take(body_len);
        if (!m.ok()) break;
        int64_t whole = 4 + int64_t(body_len);
        if (!c->tls12 && type == 24 && body_len == 1 && !next_read_keys(c)) return false;
        std::memmove(c->hs_buf.data, c->hs_buf.data + whole, size_t(c->hs_buf.len - whole));
        c->hs_buf.len -= whole;
    }
    return true;
}

// Keeps the failure as the sticky error and, for the caller that asks, says in words what it
// was.
Read_Result fail_read(Conn* c, Error e) {
    // From here on read gives this same error, write refuses, and close sends no alert. An orderly
    // close_notify comes this way as well, so later reads keep reporting Closed.
    c->sticky = e;
    char text[160];
    if (e == Error::Handshake_Failed)
        std::snprintf(text, sizeof text, "the other side sent TLS alert %d (%s)", c->last_alert,
                      alert_name(c->last_alert));
    else if (e == Error::Protocol)
        std::snprintf(text, sizeof text, "a TLS record from the other side broke the protocol");
    else std::snprintf(text, sizeof text, "the TLS connection failed (%s)", error_name(e));
    c->failure_text = text;
    return {e, 0};
}

} // namespace

const char* alert_name(uint8_t description) {
    switch (description) {
    case 0: return "close_notify";
    case 10: return "unexpected_message";
    case 20: return "bad_record_mac";
    case 22: return "record_overflow";
    case 40: return "handshake_failure";
    case 42: return "bad_certificate";
    case 43: return "unsupported_certificate";
    case 44: return "certificate_revoked";
    case 45: return "certificate_expired";
    case 46: return "certificate_unknown";
    case 47: return "illegal_parameter";
    case 48: return "unknown_ca";
    case 49: return "access_denied";
    case 50: return "decode_error";
    case 51: return "decrypt_error";
    case 70: return "protocol_version";
    case 71: return "insufficient_security";
    case 80: return "internal_error";
    case 86: return "inappropriate_fallback";
    case 90: return "user_canceled";
    case 109: return "missing_extension";
    case 110: return "unsupported_extension";
    case 112: return "unrecognized_name";
    case 113: return "bad_certificate_status_response";
    case 115: return "unknown_psk_identity";
    case 116: return "certificate_required";
    case 120: return "no_application_protocol";
    default: return "unknown alert";
    }
}

Read_Result read(Conn* c, uint8_t* dst, size_t cap) {
    if (c->sticky != Error::None) return {c->sticky, 0};
    // Without this, a call with no room would wait for a record and then give 0 bytes.
    if (cap == 0) return {Error::None, 0};
    // One record at a time, and only once what the last one brought has all been given.
    while (c->app_pos >= c->app.len) {
        c->app.len = 0;
        c->app_pos = 0;
        Record r = read_record(c);
        if (r.err != Error::None) {
            // A time-out is not made sticky: the partial record is still in c->input, and the
            // caller may simply read again. Any other failure is final.
            if (r.err == Error::Io && c->transport.timed_out &&
                c->transport.timed_out(c->transport.data))
                return {Error::Io, 0};
            return fail_read(c, r.err);
        }
        if (r.type == k_handshake) {
            if (!post_handshake(c, r.payload)) return fail_read(c, Error::Protocol);
        } else if (r.type == k_application_data) {
            // Straight to the caller when it all fits; the rest waits in the buffer.
            if (r.payload.size() <= cap && !r.payload.empty()) {
                // The copy is needed because the payload lies in c->input, which the next record
                // read may overwrite. An empty record does not return here but makes the loop read
                // on, so a result of 0 bytes without an error occurs only for cap 0.
                std::memcpy(dst, r.payload.data(), r.payload.size());
                return {Error::None, r.payload.size()};
            }
            if (!base::array_append(c->app, r.payload.data(), int64_t(r.payload.size())))
                return fail_read(c, Error::Io);
        } else {
            return fail_read(c, Error::Protocol);
        }
    }
    // With cap 1000, a record of 1500 bytes gives 1000 now and 500 at the next call, which does
    // not touch the transport.
    size_t n = std::min(size_t(c->app.len - c->app_pos), cap);
    std::memcpy(dst, c->app.data + c->app_pos, n);
    c->app_pos += int64_t(n);
    return {Error::None, n};
}

// Gives back the buffers of an idle connection. Input, app and hs_buf are freed only when they
// hold nothing unread, so a partial record or message survives; later reads and writes allocate
// again.
void trim(Conn* c) {
    if (c->input_pos == c->input.len) {
        base::array_free(c->input);
        c->input_pos = 0;
    }
    if (c->app_pos == c->app.len) {
        base::array_free(c->app);
        c->app_pos = 0;
    }
    if (c->hs_buf.len == 0) base::array_free(c->hs_buf);
    base::array_free(c->out);
}

bool write(Conn* c, Bytes data) {
    if (c->sticky != Error::None) return false;
    // Splits data into records of at most k_max_payload bytes; empty data sends nothing and
    // succeeds. On failure, earlier pieces may already have gone out, so the error is made sticky
    // and the caller cannot resume in the middle.
    for (size_t at = 0; at < data.size(); at += k_max_payload) {
        size_t n = data.size() - at < k_max_payload ? data.size() - at : k_max_payload;
        if (!write_record(c, k_application_data, data.subspan(at, n))) {
            c->sticky = Error::Io;
            return false;
        }
    }
    return true;
}

void close(Conn* c) {
    if (!c) return;
    // The alert is sent only while the connection is sound and encrypted, and its result is
    // ignored since the Conn is freed either way. It must come before destroy, which wipes the
    // write keys. Like destroy, this leaves the socket open.
    if (c->sticky == Error::None && c->write_keys.active) {
        static const uint8_t close_notify[2] = {1, 0};
        write_record(c, k_alert, Bytes(close_notify, 2));
    }
    destroy(c);
}

} // namespace tls
