// Sealing, sealed boxes and the self-test; see seal.h. A sealed box's key is
// HKDF-SHA256(salt = ephemeral public key || recipient public key, ikm = X25519 shared secret,
// info = box_label), and the box's sealed data carries the ephemeral key as associated data.
// Covered by kivocloud/test/crypto_test.cpp.
#include "kivocloud/seal.h"

#include <sodium.h>

#include <cstring>

#include "base/bytes.h"

namespace kivocloud {

namespace {

// The ephemeral key must come first and the recipient's second: seal_to and open_sealed each
// derive the key here on their own, and a swapped salt on either side would give another key, so
// that no box would open.
bool box_key(const uint8_t shared[32], const uint8_t eph[32], const uint8_t recipient[32],
             uint8_t out[32]) {
    uint8_t salt[64];
    std::memcpy(salt, eph, 32);
    std::memcpy(salt + 32, recipient, 32);
    return hkdf_sha256(view_of(salt, 64), view_of(shared, 32), box_label, out, key_len);
}

// RFC 8439, section 2.8.2.
constexpr std::string_view rfc_plain = "Ladies and Gentlemen of the class of '99: If I could offer "
                                       "you only one tip for the future, sunscreen would be it.";
constexpr uint8_t rfc_nonce[12] = {0x07, 0x00, 0x00, 0x00, 0x40, 0x41,
                                   0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
constexpr uint8_t rfc_ad[12] = {0x50, 0x51, 0x52, 0x53, 0xc0, 0xc1,
                                0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7};
constexpr std::string_view rfc_expected =
    "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92"
    "728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b"
    "4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
    "1ae10b594f09e26a7e902ecbd0600691";
// 114 ciphertext bytes and a 16-byte tag make 130 bytes, at two hex digits each 260. known_answer
// sizes its buffer and indexes the expected text by these numbers.
static_assert(rfc_plain.size() == 114 && rfc_expected.size() == 260);

void rfc_key(uint8_t key[32]) {
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(0x80 + i);
}

bool known_answer() {
    uint8_t key[32], out[114 + 16];
    rfc_key(key);
    if (!chacha_seal(key, rfc_nonce, view_of(rfc_ad, 12), bytes_of(rfc_plain), rfc_plain.size(),
                     out))
        return false;
    static const char hex[] = "0123456789abcdef";
    // Each output byte is checked as two lowercase hex digits, high half first: a first byte of
    // 0xd3 must meet 'd' and '3'. The last 16 rounds check the tag.
    for (size_t i = 0; i < sizeof out; ++i)
        if (rfc_expected[2 * i] != hex[out[i] >> 4] || rfc_expected[2 * i + 1] != hex[out[i] & 15])
            return false;
    return true;
}

// libcrypto's processor-chosen ChaCha20 code against libsodium's, which shares none of it: the
// 12-byte form directly, the 24-byte form as libsodium's XChaCha20-Poly1305 against HChaCha20's
// subkey with libcrypto's ChaCha20-Poly1305 under the nonce 0000 || nonce[16..24).
bool implementations_agree() {
    // sodium_init returns 1 when the library was already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return false;
    constexpr size_t n = 1000;
    uint8_t msg[n], a[n + tag_len], b[n + tag_len], key[32];
    // The cast keeps the low 8 bits, so the pattern wraps: i = 37 gives 259, stored as 3.
    for (size_t i = 0; i < n; ++i) msg[i] = uint8_t(7 * i);
    rfc_key(key);
    unsigned long long len = 0;
    bool ok = chacha_seal(key, rfc_nonce, {}, msg, n, a) &&
              crypto_aead_chacha20poly1305_ietf_encrypt(b, &len, msg, n, nullptr, 0, nullptr,
                                                        rfc_nonce, key) == 0 &&
              len == sizeof b && std::memcmp(a, b, sizeof a) == 0;
    if (!ok) return false;
    uint8_t nonce[24], sub[32], short_nonce[12] = {};
    for (int i = 0; i < 24; ++i) nonce[i] = uint8_t(i);
    // Nonce bytes 16 to 23 land at 4 to 11; the first four stay zero from the initializer, as the
    // XChaCha20 construction requires.
    std::memcpy(short_nonce + 4, nonce + 16, 8);
    ok = xchacha_seal(key, nonce, {}, msg, n, a) &&
         crypto_core_hchacha20(sub, nonce, key, nullptr) == 0 &&
         chacha_seal(sub, short_nonce, {}, msg, n, b) && std::memcmp(a, b, sizeof a) == 0;
    wipe(sub, sizeof sub);
    return ok;
}

// Writes nonce, ciphertext and tag to out[0, plain.size() + 40).
bool seal_into(const uint8_t key[32], std::string_view ad, std::string_view plain, uint8_t* out) {
    // The nonce has to be drawn first, as the cipher then reads it from the output buffer itself.
    return random_bytes(out, xchacha_nonce_len) &&
           xchacha_seal(key, out, ad, bytes_of(plain), plain.size(), out + xchacha_nonce_len);
}

} // namespace

std::string seal(const uint8_t key[32], std::string_view ad, std::string_view plain) {
    std::string out(plain.size() + seal_overhead, '\0');
    if (!seal_into(key, ad, plain, reinterpret_cast<uint8_t*>(out.data()))) return {};
    return out;
}

// The output is cleared before the input is read, so `sealed` must not view *plain.
bool open(const uint8_t key[32], std::string_view ad, std::string_view sealed, std::string* plain) {
    plain->clear();
    // Without this check the unsigned subtraction below would wrap to a huge size.
    if (sealed.size() < seal_overhead) return false;
    std::string out(sealed.size() - seal_overhead, '\0');
    const uint8_t* s = bytes_of(sealed);
    // The length passed still counts the tag: 100 sealed bytes give 76 here and 60 of plaintext.
    if (!xchacha_open(key, s, ad, s + xchacha_nonce_len, sealed.size() - xchacha_nonce_len,
                      reinterpret_cast<uint8_t*>(out.data()))) {
        wipe(out);
        return false;
    }
    *plain = std::move(out);
    return true;
}

// Fixed offsets keep the fields apart: tag "ab" gives 'a', 'b', 0, 0, then `first` at 4 to 11 and
// `second` at 12 to 19. Tags that share their first four bytes give the same result for the same
// numbers.
std::string doc_ad(std::string_view tag, uint64_t first, uint64_t second) {
    std::string out(20, '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    std::memcpy(p, tag.data(), tag.size() < 4 ? tag.size() : 4);
    base::store_le64(p + 4, first);
    base::store_le64(p + 12, second);
    return out;
}

bool seal_to(std::string_view recipient_pub, std::string_view plain, std::string* box) {
    box->clear();
    // box_key copies 32 bytes from this view without looking at its length.
    if (recipient_pub.size() != key_len) return false;
    X25519_Key eph;
    uint8_t shared[32], key[32];
    bool ok = x25519_make(&eph) && x25519_shared(eph, recipient_pub, shared) &&
              box_key(shared, x25519_public(eph), bytes_of(recipient_pub), key);
    if (ok) {
        // For 10 bytes of plaintext the box is 82 bytes: ephemeral key at 0, nonce at 32,
        // ciphertext at 56, tag at 66.
        box->resize(plain.size() + box_overhead);
        auto* p = reinterpret_cast<uint8_t*>(box->data());
        std::memcpy(p, x25519_public(eph), key_len);
        // The associated data is read from the box's own first 32 bytes, which seal_into leaves
        // alone as it writes from byte 32 on.
        ok = seal_into(key, view_of(p, key_len), plain, p + key_len);
        if (!ok) box->clear();
    }
    // Failed steps also come through here, so the buffers are wiped on either outcome.
    wipe(shared, sizeof shared);
    wipe(key, sizeof key);
    x25519_free(&eph); // frees and cleanses the ephemeral private key
    return ok;
}

bool open_sealed(const X25519_Key& recipient, std::string_view box, std::string* plain) {
    plain->clear();
    if (box.size() < box_overhead) return false;
    std::string_view eph = box.substr(0, key_len);
    uint8_t shared[32], key[32];
    // The ephemeral key from the box enters the shared secret, the salt and the associated data,
    // so a box with that key altered does not open. The chain stops at the first failure, and open
    // is never run with an underived key.
    bool ok = x25519_shared(recipient, eph, shared) &&
              box_key(shared, bytes_of(eph), x25519_public(recipient), key) &&
              open(key, eph, box.substr(key_len), plain);
    wipe(shared, sizeof shared);
    wipe(key, sizeof key);
    return ok;
}

// The fixed vector goes first; the second test only shows that two implementations match each
// other.
bool aead_self_test() { return known_answer() && implementations_agree(); }

} // namespace kivocloud
