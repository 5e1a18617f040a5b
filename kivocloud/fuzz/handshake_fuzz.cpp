// Handshake messages from a peer: the first byte chooses the role. Even: the responder reads
// the rest as the initiator's first message and, when it is taken, writes its answer. Odd: the
// initiator writes its first message, then reads the rest as the responder's answer.
// Seeds in kivocloud/test/fuzz/kivocloud_handshake_fuzz/.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kivocloud/conn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kivocloud;
    if (size < 1) return 0;
    static const uint8_t our_static[32] = {1, 2, 3}, peer_static[32] = {4, 5, 6};
    static uint8_t peer_public[32];
    static bool ready = [] {
        X25519_Key k;
        bool ok = x25519_from_private(&k, peer_static);
        if (ok) std::copy(x25519_public(k), x25519_public(k) + 32, peer_public);
        x25519_free(&k);
        return ok;
    }();
    if (!ready) return 0;
    std::string_view msg(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string out, payload;
    Handshake hs;
    Cipher_State a, b;
    if (data[0] % 2 == 0) {
        if (handshake_start(&hs, false, cloud_prologue, our_static, nullptr, nullptr) &&
            handshake_read(&hs, msg, &payload) && handshake_write(&hs, payload, &out))
            handshake_split(&hs, &a, &b);
    } else if (handshake_start(&hs, true, cloud_prologue, our_static, peer_public, nullptr) &&
               handshake_write(&hs, "{}", &out) && handshake_read(&hs, msg, &payload)) {
        handshake_split(&hs, &a, &b);
    }
    return 0;
}
