// The primitives over libcrypto. Nothing here knows TLS; see crypto.h.
// Covered by tls/test/keys_test.cpp.
#include "tls/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>

namespace tls {

namespace {

// Wraps libcrypto so that callers pass byte spans and small structs and, for calls that can fail,
// get a bool back. HKDF is built on hmac, which runs over one MAC object shared by the whole
// process. An Aead must pass through aead_init before it seals or opens, and then keeps its key
// while the nonce changes. A Key_Share is filled by key_share_make or key_share_from_private, its
// pub goes to the peer, and key_share_derive combines its private key with the peer's bytes.
// Output sizes follow from hash_len and share_len.
const EVP_MD* md_of(Hash_Alg h) { return h == Hash_Alg::Sha384 ? EVP_sha384() : EVP_sha256(); }

EVP_MAC* hmac_mac() {
    // Fetching searches the providers, so it is done once. The static is initialised thread-safely
    // and the object is kept for the life of the process.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

const EVP_CIPHER* cipher_of(Aead_Alg alg) {
    switch (alg) {
    case Aead_Alg::Aes128_Gcm: return EVP_aes_128_gcm();
    case Aead_Alg::Aes256_Gcm: return EVP_aes_256_gcm();
    case Aead_Alg::Chacha20_Poly1305: return EVP_chacha20_poly1305();
    }
    // Reached only for a value outside the enum; aead_init then fails, because its new context has
    // no cipher.
    return nullptr;
}

const char* curve_name(uint16_t group) {
    switch (group) {
    case k_secp256r1: return "P-256";
    case k_secp384r1: return "P-384";
    // X25519 lands here too, so callers test for that group before asking for a curve.
    default: return nullptr;
    }
}

bool all_zero(const uint8_t* p, size_t n) {
    // ORs all the bytes with no early exit, so the time does not show where a secret's first
    // nonzero byte lies.
    uint8_t acc = 0;
    for (size_t i = 0; i < n; ++i) acc |= p[i];
    return acc == 0;
}

// The peer's public key as a key object of the group, or null when it does not decode.
EVP_PKEY* peer_key(uint16_t group, Bytes peer) {
    if (int(peer.size()) != share_len(group)) return nullptr;
    if (group == k_x25519)
        return EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size());
    // Only the uncompressed form is offered (ec_point_formats), so only it is taken.
    if (peer[0] != 0x04) return nullptr;
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    if (!pc) return nullptr;
    EVP_PKEY* key = nullptr;
    // The params hold pointers, not copies, so peer's bytes must stay valid until
    // EVP_PKEY_fromdata returns.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                         const_cast<char*>(curve_name(group)), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<uint8_t*>(peer.data()), peer.size()),
        OSSL_PARAM_construct_end()};
    // Decoding the point checks that it lies on the curve.
    if (EVP_PKEY_fromdata_init(pc) <= 0 ||
        EVP_PKEY_fromdata(pc, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
        key = nullptr;
    EVP_PKEY_CTX_free(pc);
    return key;
}

// Needs ks->group and ks->key set first: the group selects the call and the length expected at the
// end.
bool fill_public(Key_Share* ks) {
    size_t len = 0;
    if (ks->group == k_x25519) {
        len = 32;
        if (EVP_PKEY_get_raw_public_key(ks->key, ks->pub, &len) <= 0) return false;
    } else if (EVP_PKEY_get_octet_string_param(ks->key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, ks->pub,
                                               sizeof ks->pub, &len) <= 0) {
        return false;
    }
    if (int(len) != share_len(ks->group)) return false;
    ks->pub_len = int(len);
    return true;
}

} // namespace

void hash_bytes(Hash_Alg h, Bytes data, uint8_t* out) {
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md_of(h), nullptr);
}

// Feeds the parts to the MAC one after another, so nothing is joined in a buffer. After a failure
// the remaining steps are skipped, but the context is still freed.
bool hmac(Hash_Alg h, Bytes key, std::initializer_list<Bytes> parts, uint8_t* out) {
    EVP_MAC* mac = hmac_mac();
    if (!mac) return false;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    if (!ctx) return false;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                         const_cast<char*>(EVP_MD_get0_name(md_of(h))), 0),
        OSSL_PARAM_construct_end()};
    // A key of zero bytes is legal for HMAC; libcrypto wants a non-null pointer for it.
    static const uint8_t no_key[1] = {0};
    bool ok = EVP_MAC_init(ctx, key.empty() ? no_key : key.data(), key.size(), params) > 0;
    for (Bytes p : parts)
        if (ok && !p.empty()) ok = EVP_MAC_update(ctx, p.data(), p.size()) > 0;
    size_t n = 0;
    // out is written only here, after every part has been read. hkdf_expand relies on that when it
    // passes t as both input and output.
    ok = ok && EVP_MAC_final(ctx, out, &n, size_t(hash_len(h))) > 0 && int(n) == hash_len(h);
    EVP_MAC_CTX_free(ctx);
    return ok;
}

bool hkdf_extract(Hash_Alg h, Bytes salt, Bytes ikm, uint8_t* prk) {
    uint8_t zeros[k_max_hash] = {};
    if (salt.empty()) salt = Bytes(zeros, size_t(hash_len(h)));
    return hmac(h, salt, {ikm}, prk);
}

// Each block is the HMAC of the previous block, info and a counter starting at 1. For SHA-256 and
// len 80 the loop runs three times and takes 32, 32 and 16 bytes.
bool hkdf_expand(Hash_Alg h, Bytes prk, Bytes info, uint8_t* out, size_t len) {
    size_t hl = size_t(hash_len(h));
    // The counter is a single byte, so 255 blocks is the limit: 8160 bytes for SHA-256, 12240 for
    // SHA-384. Beyond that i would wrap and the loop would reuse counter values.
    if (len > 255 * hl) return false;
    uint8_t t[k_max_hash];
    size_t t_len = 0, done = 0;
    for (uint8_t i = 1; done < len; ++i) {
        uint8_t counter[1] = {i};
        // t_len is 0 in the first round, so the uninitialised t is not read.
        if (!hmac(h, prk, {Bytes(t, t_len), info, Bytes(counter, 1)}, t)) {
            wipe(t, sizeof t);
            return false;
        }
        t_len = hl;
        size_t take = len - done < hl ? len - done : hl;
        std::memcpy(out + done, t, take);
        done += take;
    }
    wipe(t, sizeof t);
    return true;
}

bool aead_init(Aead* a, Aead_Alg alg, const uint8_t* key, bool encrypt) {
    // Releases an earlier context, so an Aead can be given a new key. ctx must therefore be null
    // or a live context.
    aead_free(a);
    a->ctx = EVP_CIPHER_CTX_new();
    if (!a->ctx) return false;
    // The order matters: the cipher is chosen first, then its nonce length, and the key goes in
    // last.
    if (EVP_CipherInit_ex(a->ctx, cipher_of(alg), nullptr, nullptr, nullptr, encrypt) <= 0 ||
        EVP_CIPHER_CTX_ctrl(a->ctx, EVP_CTRL_AEAD_SET_IVLEN, k_nonce_len, nullptr) <= 0 ||
        EVP_CipherInit_ex(a->ctx, nullptr, nullptr, key, nullptr, encrypt) <= 0) {
        aead_free(a);
        return false;
    }
    return true;
}

void aead_free(Aead* a) {
    // Freeing the context also cleanses its key schedule.
    EVP_CIPHER_CTX_free(a->ctx);
    a->ctx = nullptr;
}

bool aead_seal(Aead* a, const uint8_t* nonce, Bytes aad, uint8_t* data, size_t len, uint8_t* tag) {
    int n = 0;
    if (!a->ctx || len > size_t(INT32_MAX)) return false;
    // Passing only the nonce keeps the key schedule from aead_init. The caller must never repeat a
    // nonce under one key, or the encryption and the tags lose their protection.
    if (EVP_CipherInit_ex(a->ctx, nullptr, nullptr, nullptr, nonce, 1) <= 0) return false;
    // A null output pointer marks the input as additional data: authenticated, not encrypted.
    if (!aad.empty() && EVP_CipherUpdate(a->ctx, nullptr, &n, aad.data(), int(aad.size())) <= 0)
        return false;
    if (len > 0 && EVP_CipherUpdate(a->ctx, data, &n, data, int(len)) <= 0) return false;
    if (EVP_CipherFinal_ex(a->ctx, data + len, &n) <= 0) return false;
    // The tag exists only after the final call. These ciphers do not pad, so the ciphertext is
    // exactly len bytes.
    return EVP_CIPHER_CTX_ctrl(a->ctx, EVP_CTRL_AEAD_GET_TAG, k_tag_len, tag) > 0;
}

bool aead_open(Aead* a, const uint8_t* nonce, Bytes aad, uint8_t* data, size_t len,
               const uint8_t* tag) {
    int n = 0;
    // libcrypto takes lengths as int, so a larger len is refused before the cast below.
    if (!a->ctx || len > size_t(INT32_MAX)) return false;
    if (EVP_CipherInit_ex(a->ctx, nullptr, nullptr, nullptr, nonce, 0) <= 0) return false;
    if (!aad.empty() && EVP_CipherUpdate(a->ctx, nullptr, &n, aad.data(), int(aad.size())) <= 0)
        return false;
    // Decrypts in place before the tag is checked. When this function returns false, data may hold
    // unverified plaintext and must not be used.
    if (len > 0 && EVP_CipherUpdate(a->ctx, data, &n, data, int(len)) <= 0) return false;
    if (EVP_CIPHER_CTX_ctrl(a->ctx, EVP_CTRL_AEAD_SET_TAG, k_tag_len, const_cast<uint8_t*>(tag)) <=
        0)
        return false;
    // The tag is compared inside libcrypto in constant time; a mismatch fails here.
    return EVP_CipherFinal_ex(a->ctx, data + len, &n) > 0;
}

int share_len(uint16_t group) {
    switch (group) {
    case k_x25519: return 32;
    // An uncompressed point is a format byte and two coordinates: 1 + 2 * 32 = 65, and 1 + 2 * 48
    // = 97 for P-384.
    case k_secp256r1: return 65;
    case k_secp384r1: return 97;
    default: return 0;
    }
}

bool key_share_make(Key_Share* ks, uint16_t group) {
    key_share_free(ks);
    ks->group = group;
    if (group == k_x25519) ks->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    else if (const char* curve = curve_name(group))
        ks->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
    // For an unknown group neither branch above ran, so key is still null from key_share_free and
    // the call fails with *ks empty.
    if (!ks->key || !fill_public(ks)) {
        key_share_free(ks);
        return false;
    }
    return true;
}

bool key_share_from_private(Key_Share* ks, uint16_t group, Bytes priv) {
    key_share_free(ks);
    // Only X25519 with exactly 32 bytes is taken; anything else returns false and leaves *ks
    // empty.
    if (group != k_x25519 || priv.size() != 32) return false;
    ks->group = group;
    ks->key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size());
    if (!ks->key || !fill_public(ks)) {
        key_share_free(ks);
        return false;
    }
    return true;
}

bool key_share_derive(const Key_Share* ks, Bytes peer, uint8_t* out, size_t* out_len) {
    *out_len = 0;
    if (!ks->key) return false;
    EVP_PKEY* pk = peer_key(ks->group, peer);
    if (!pk) return false;
    EVP_PKEY_CTX* dc = EVP_PKEY_CTX_new_from_pkey(nullptr, ks->key, nullptr);
    // On input n is the room in out, so the caller must provide 48 bytes even for a 32-byte
    // secret; the wipe on failure covers all 48 too.
    size_t n = k_max_shared_secret;
    bool ok = dc && EVP_PKEY_derive_init(dc) > 0 && EVP_PKEY_derive_set_peer(dc, pk) > 0 &&
              EVP_PKEY_derive(dc, out, &n) > 0 && n > 0;
    EVP_PKEY_CTX_free(dc);
    EVP_PKEY_free(pk);
    // An X25519 peer of small order gives zeros: refused as RFC 7748 section 6.1 allows.
    if (!ok || all_zero(out, n)) {
        wipe(out, k_max_shared_secret);
        return false;
    }
    *out_len = n;
    return true;
}

// Resetting the struct makes a second call harmless. A copied Key_Share holds the same key
// pointer, so only one of the copies may be freed.
void key_share_free(Key_Share* ks) {
    EVP_PKEY_free(ks->key); // frees and cleanses the private key
    *ks = Key_Share{};
}

bool ed25519_public(const uint8_t* seed, uint8_t* pub) {
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
    size_t n = 32;
    bool ok = k && EVP_PKEY_get_raw_public_key(k, pub, &n) > 0 && n == 32;
    EVP_PKEY_free(k);
    return ok;
}

bool ed25519_sign(const uint8_t* seed, Bytes msg, uint8_t* sig) {
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
    EVP_MD_CTX* mc = EVP_MD_CTX_new();
    size_t n = 64;
    // The digest is null because Ed25519 hashes internally, which also means the message is signed
    // in one call, not in pieces.
    bool ok = k && mc && EVP_DigestSignInit(mc, nullptr, nullptr, nullptr, k) > 0 &&
              EVP_DigestSign(mc, sig, &n, msg.data(), msg.size()) > 0 && n == 64;
    EVP_MD_CTX_free(mc);
    EVP_PKEY_free(k);
    return ok;
}

bool random_bytes(uint8_t* out, size_t n) {
    // RAND_bytes takes an int, so a larger request is refused, not split.
    return n == 0 || (n <= size_t(INT32_MAX) && RAND_bytes(out, int(n)) == 1);
}

bool ct_equal(const uint8_t* a, const uint8_t* b, size_t n) { return CRYPTO_memcmp(a, b, n) == 0; }

void wipe(void* p, size_t n) {
    OPENSSL_cleanse(p, n);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

} // namespace tls
