// The Noise handshake "Noise_IK_25519_ChaChaPoly_BLAKE2s" and its cipher states, for both
// roles: the client is always the initiator, knowing the service's static key in advance; the
// test service is the responder. Entry points: handshake_start, handshake_write, handshake_read,
// handshake_split, handshake_wipe, cipher_seal, cipher_open, cipher_wipe.
// Covered by kivocloud/test/noise_test.cpp (against an independent responder in python).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kivocloud/crypto.h"

namespace kivocloud {

inline constexpr std::string_view noise_protocol = "Noise_IK_25519_ChaChaPoly_BLAKE2s";

struct Cipher_State;
// Overwrites key and counter with zeros and frees the context (which cleanses its schedule).
void cipher_wipe(Cipher_State* cs);

// One direction's key and 64-bit counter nonce (the nonce is 4 zero bytes, then the counter
// little-endian). The key schedule stays in libcrypto's context between messages; it is wiped
// when the record goes out of scope.
struct Cipher_State {
    uint8_t k[32] = {};
    uint64_t n = 0;
    bool has_key = false;
    tls::Aead aead;

    Cipher_State() = default;
    Cipher_State(const Cipher_State&) = delete;
    Cipher_State& operator=(const Cipher_State&) = delete;
    ~Cipher_State() { cipher_wipe(this); }
};

bool cipher_set_key(Cipher_State* cs, const uint8_t k[32]);
// out gets len + 16 bytes (out may equal plain). Without a key, plain is copied as it is.
// False once the counter is used up or libcrypto fails.
bool cipher_seal(Cipher_State* cs, std::string_view ad, const uint8_t* plain, size_t len,
                 uint8_t* out);
// `sealed` has len bytes, at least 16; out gets len - 16 (out may equal sealed). Without a key
// the bytes are copied as they are (and out gets len).
bool cipher_open(Cipher_State* cs, std::string_view ad, const uint8_t* sealed, size_t len,
                 uint8_t* out);

struct Handshake;
// Overwrites every key, the chaining key and the hash with zeros.
void handshake_wipe(Handshake* hs);

// Wiped when it goes out of scope, whatever path leaves it.
struct Handshake {
    bool initiator = false;
    int step = 0; // messages written or read so far
    uint8_t ck[32] = {};
    uint8_t h[32] = {};
    Cipher_State cs;
    X25519_Key s, e;
    uint8_t rs[32] = {}; // the peer's static public key (known in advance by the initiator)
    uint8_t re[32] = {};

    Handshake() = default;
    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;
    ~Handshake() { handshake_wipe(this); }
};

// `s_priv` is our static private key; the initiator passes the responder's static public key as
// `rs` (the responder passes null). `fixed_e`, for known-answer tests only, is the ephemeral
// private key to use instead of a fresh one; null everywhere else.
bool handshake_start(Handshake* hs, bool initiator, std::string_view prologue,
                     const uint8_t s_priv[32], const uint8_t* rs, const uint8_t* fixed_e);
// The next message of the pattern, with the payload sealed inside it.
bool handshake_write(Handshake* hs, std::string_view payload, std::string* out);
// Takes the next message of the pattern; false for a message that is short, does not
// authenticate, or carries a key of small order.
bool handshake_read(Handshake* hs, std::string_view msg, std::string* payload);
// After both messages: the initiator-to-responder cipher state first.
bool handshake_split(Handshake* hs, Cipher_State* first, Cipher_State* second);

} // namespace kivocloud
