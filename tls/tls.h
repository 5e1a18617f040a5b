// The TLS library: a TLS 1.3 and 1.2 client and a TLS 1.3 server over a byte-stream transport.
// This header holds the connection record, the record layer (reading, opening, sealing and
// writing records, alerts, change_cipher_spec), handshake message reassembly, the key schedules
// of both versions, the operations of a connected connection (read, write, close, destroy), and
// the two handshakes' entry points (client.cpp with tls12.cpp, server.cpp).
// Covered by tls/test/record_test.cpp, keys_test.cpp and handshake_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/mem.h"
#include "tls/crypto.h"

namespace tls {

// The library's result code; its names appear in failure texts.
enum class Error : uint8_t {
    None,
    Io,
    Protocol,
    Version,
    Handshake_Failed,
    Bad_Certificate,
    Bad_Signature,
    Closed,
    Unsupported,
};
const char* error_name(Error e);
// The name RFC 8446 gives an alert description ("certificate_required"), or "unknown alert".
const char* alert_name(uint8_t description);

// The byte stream under a connection.
struct Transport {
    void* data = nullptr;
    // Whatever is available, at most cap bytes; false on failure or end of stream.
    bool (*read)(void* data, uint8_t* buf, size_t cap, size_t* count) = nullptr;
    // All the bytes or false.
    bool (*write)(void* data, const uint8_t* bytes, size_t n) = nullptr;
    // Whether the last failure of read or write was a time-out.
    bool (*timed_out)(void* data) = nullptr;
};

struct Suite {
    uint16_t id;
    const char* name;
    Aead_Alg aead;
    Hash_Alg hash;
    uint8_t key_len;
    bool tls12;
    // 4: AES-GCM with an explicit nonce in each TLS 1.2 record; 12: no explicit nonce.
    uint8_t fixed_iv_len;
};
inline constexpr int k_suite_count = 9;
extern const Suite suite_table[k_suite_count];
// The row of that id, or null.
const Suite* find_suite(uint16_t id);

// One direction's keys. The cipher is keyed once when the keys are installed.
struct Traffic_Keys {
    uint8_t key[32] = {};
    uint8_t iv[12] = {};
    uint64_t seq = 0;
    bool active = false;
    Aead aead{};
};

struct Cert;

// Alert descriptions (RFC 8446 section 6) the library sends.
inline constexpr uint8_t k_alert_unexpected_message = 10;
inline constexpr uint8_t k_alert_bad_record_mac = 20;
inline constexpr uint8_t k_alert_record_overflow = 22;
inline constexpr uint8_t k_alert_handshake_failure = 40;
inline constexpr uint8_t k_alert_bad_certificate = 42;
inline constexpr uint8_t k_alert_certificate_expired = 45;
inline constexpr uint8_t k_alert_illegal_parameter = 47;
inline constexpr uint8_t k_alert_unknown_ca = 48;
inline constexpr uint8_t k_alert_decode_error = 50;
inline constexpr uint8_t k_alert_decrypt_error = 51;
inline constexpr uint8_t k_alert_protocol_version = 70;
inline constexpr uint8_t k_alert_internal_error = 80;

// Content types.
inline constexpr uint8_t k_change_cipher_spec = 20;
inline constexpr uint8_t k_alert = 21;
inline constexpr uint8_t k_handshake = 22;
inline constexpr uint8_t k_application_data = 23;

// Limits of the record layer.
inline constexpr size_t k_max_payload = 16384;      // data per record written
inline constexpr size_t k_max_record = 16384 + 256; // a record's length field
inline constexpr uint32_t k_max_message = 0x40000;  // a handshake message's body
inline constexpr int k_max_certificates = 16;       // in one Certificate message
inline constexpr size_t k_transport_read = 65536;   // room for reading ahead of a record

struct Conn {
    Transport transport;
    std::string server_name; // empty on the server side
    std::span<const Cert* const> roots;
    Suite suite{}; // id 0 until chosen
    base::Array<uint8_t> transcript;
    Traffic_Keys read_keys, write_keys;
    uint8_t read_secret[k_max_hash] = {}; // TLS 1.3, for KeyUpdate
    base::Array<uint8_t> input;           // bytes from the transport, from input_pos on unread
    int64_t input_pos = 0;
    base::Array<uint8_t> hs_buf; // handshake bytes not yet taken as a message
    base::Array<uint8_t> app;    // application data, from app_pos on unread
    int64_t app_pos = 0;
    Error sticky = Error::None;
    uint8_t last_alert = 0;
    bool tls12 = false;
    Traffic_Keys pending_read; // TLS 1.2: the server's keys until its change_cipher_spec
    bool pending_ready = false;
    uint8_t pin[32] = {};
    bool pinned = false;
    uint8_t leaf_hash[32] = {};
    std::string chain_note;
    std::string failure_text; // why the handshake or a later read failed, in words
    uint16_t server_hello_version = 0;
    base::Array<uint8_t> out;    // the record being written
    base::Array<uint8_t> flight; // records gathered to leave in one transport write
    bool gathering = false;
};

// A zeroed connection over the transport; null when memory runs out.
Conn* conn_new(const Transport& t);
// Releases the buffers and wipes every key, then frees the record.
void destroy(Conn* c);

// Until the input buffer holds n unread bytes, reads from the transport; false when a read
// fails or gives nothing.
bool fill(Conn* c, size_t n);

// The next record, opened when read protection is on. The payload lies in the connection's
// input buffer and stays valid until the next read from the connection.
struct Record {
    Error err = Error::None;
    uint8_t type = 0;
    Bytes payload;
};
Record read_record(Conn* c);

// The next handshake message, copied out with the allocator: its body and the whole message
// with its 4-byte header (for the transcript).
struct Message {
    Error err = Error::None;
    uint8_t type = 0;
    Bytes body;
    Bytes whole;
};
Message read_handshake(Conn* c, base::Allocator a);

// From gather_flight on, records are kept and leave together in one transport write at
// send_flight (false when that write fails): a server's flight as one send, so the peer gets it
// whole and the handshake costs one system call, not five.
void gather_flight(Conn* c);
bool send_flight(Conn* c);

bool write_raw_record(Conn* c, uint8_t type, Bytes payload);
// Sealed when write protection is on, else the same as write_raw_record.
bool write_record(Conn* c, uint8_t type, Bytes payload);

// Key schedules.
// HKDF-Expand-Label of TLS 1.3 (RFC 8446 section 7.1).
bool expand_label(Hash_Alg h, Bytes secret, std::string_view label, Bytes context, uint8_t* out,
                  size_t len);
// The suite's hash over the transcript so far.
void transcript_hash(const Conn* c, uint8_t* out);
bool transcript_add(Conn* c, Bytes message);

// The secrets of one TLS 1.3 handshake, wiped by schedule_wipe.
struct Schedule {
    uint8_t handshake[k_max_hash] = {};
    uint8_t client_hs[k_max_hash] = {};
    uint8_t server_hs[k_max_hash] = {};
    uint8_t master[k_max_hash] = {};
    uint8_t client_ap[k_max_hash] = {};
    uint8_t server_ap[k_max_hash] = {};
};
// From the ECDHE secret and the transcript hash through the ServerHello: the handshake secret,
// both handshake traffic secrets and the master secret.
bool schedule_handshake(Hash_Alg h, Bytes shared, const uint8_t* th_server_hello, Schedule* s);
// Both application traffic secrets from the transcript hash through the server's Finished.
bool schedule_application(Hash_Alg h, const uint8_t* th_server_finished, Schedule* s);
void schedule_wipe(Schedule* s);

// TLS 1.3 keys from a traffic secret: key, IV, sequence 0, active.
bool set_traffic_keys(Traffic_Keys* k, const Suite& suite, Bytes secret, bool encrypt);
// TLS 1.2 keys from the key block's parts.
bool set_keys12(Traffic_Keys* k, const Suite& suite, const uint8_t* key, const uint8_t* iv,
                bool encrypt);
void keys_wipe(Traffic_Keys* k);
// TLS 1.3 Finished: HMAC(finished key of base_secret, transcript hash).
bool finished_data(Hash_Alg h, Bytes base_secret, const uint8_t* th, uint8_t* out);
// The TLS 1.2 PRF (P_hash of RFC 5246 section 5) over label and seed parts.
bool prf(Hash_Alg h, Bytes secret, std::string_view label, std::initializer_list<Bytes> seed,
         uint8_t* out, size_t len);

// A connected connection.
struct Read_Result {
    // None with count > 0; Closed at the peer's close_notify (end of stream); Io with the
    // transport's timed_out true is a time-out that leaves the connection usable.
    Error err = Error::None;
    size_t count = 0;
};
// A failure other than a time-out also leaves its words in c->failure_text (an alert's number
// and name, for one), for the caller that reports it.
Read_Result read(Conn* c, uint8_t* dst, size_t cap);
// Whether bytes already taken from the transport wait to be read (application data, or records
// not yet opened): a read may then give data although the socket has nothing.
inline bool has_buffered(const Conn* c) {
    return c->app.len > c->app_pos || c->input.len > c->input_pos;
}
bool write(Conn* c, Bytes data);
// Frees the buffers that hold nothing now (read-ahead all taken, no record being written), for
// a connection that waits idle: a server with thousands of them keeps a few hundred bytes for
// each, not 80 KB. They are taken again on the next read or write.
void trim(Conn* c);
// A close_notify when the connection is healthy and protected, then destroy.
void close(Conn* c);

// Client handshake (client.cpp). The caller has set the connection's server name and its trust
// (roots, or pin and pinned). On success returns the empty text and the connection is ready;
// on failure returns the reason, sets *err when asked, and destroys the connection.
std::string do_handshake(Conn* c, Error* err = nullptr);

// Server identity: a certificate in DER form and the 32-byte seed of its Ed25519 key.
struct Server_Identity {
    Bytes cert_der;
    const uint8_t* ed25519_seed = nullptr;
};
// TLS 1.3 server handshake (server.cpp); results as for do_handshake.
std::string do_server_handshake(Conn* c, const Server_Identity& id, Error* err = nullptr);

// The same handshake in steps, for a server that waits for its clients in an event loop: a
// step runs as far as the bytes already sent allow and gives Again when the client's next
// flight is not all there (the transport's read timed out or would block), Done when the
// connection is ready, Failed with the reason (the connection is then destroyed, as after a
// failed do_server_handshake). The record stays the caller's: server_handshake_free.
struct Server_Handshake;
enum class Step { Done, Again, Failed };
Server_Handshake* server_handshake_new(const Server_Identity& id);
Step server_handshake_step(Conn* c, Server_Handshake* hs, std::string* reason,
                           Error* err = nullptr);
void server_handshake_free(Server_Handshake* hs);

// The end both handshakes share, given the handshake's result: drops the transcript; on
// failure (which sends the peer nothing) fills c->failure_text, destroys the connection and
// returns that text as the reason: the server name (empty on the server's side), the error,
// the last alert received, what the ServerHello chose, and the chain note. The library prints
// nothing: the program writes the reason where it is shown.
std::string handshake_finish(Conn* c, Error e, Error* err);

} // namespace tls
