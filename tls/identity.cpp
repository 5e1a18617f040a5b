// Self-signed test identities; see identity.h.
#include "tls/identity.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string_view>

#include "tls/crypto.h"

namespace tls {

namespace {

bool add_ip(GENERAL_NAMES* names, const uint8_t* bytes, int len) {
    GENERAL_NAME* g = GENERAL_NAME_new();
    ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
    if (!g || !s || !ASN1_OCTET_STRING_set(s, bytes, len)) {
        GENERAL_NAME_free(g);
        ASN1_OCTET_STRING_free(s);
        return false;
    }
    GENERAL_NAME_set0_value(g, GEN_IPADD, s);
    if (!sk_GENERAL_NAME_push(names, g)) {
        GENERAL_NAME_free(g);
        return false;
    }
    return true;
}

bool add_dns(GENERAL_NAMES* names, const std::string& dns) {
    GENERAL_NAME* g = GENERAL_NAME_new();
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    if (!g || !s || !ASN1_STRING_set(s, dns.data(), int(dns.size()))) {
        GENERAL_NAME_free(g);
        ASN1_IA5STRING_free(s);
        return false;
    }
    GENERAL_NAME_set0_value(g, GEN_DNS, s);
    if (!sk_GENERAL_NAME_push(names, g)) {
        GENERAL_NAME_free(g);
        return false;
    }
    return true;
}

bool add_extensions(X509* x, std::span<const std::string> dns) {
    static const uint8_t v4[4] = {127, 0, 0, 1};
    static const uint8_t v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    bool ok = names != nullptr;
    for (const std::string& d : dns) ok = ok && add_dns(names, d);
    ok = ok && add_ip(names, v4, 4) && add_ip(names, v6, 16) &&
         X509_add1_ext_i2d(x, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
    GENERAL_NAMES_free(names);

    EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
    ok = ok && eku && sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(NID_server_auth)) &&
         X509_add1_ext_i2d(x, NID_ext_key_usage, eku, 0, X509V3_ADD_DEFAULT) == 1;
    sk_ASN1_OBJECT_free(eku); // the object is a shared constant

    ASN1_BIT_STRING* ku = ASN1_BIT_STRING_new();
    ok = ok && ku && ASN1_BIT_STRING_set_bit(ku, 0, 1) &&
         X509_add1_ext_i2d(x, NID_key_usage, ku, 1, X509V3_ADD_DEFAULT) == 1;
    ASN1_BIT_STRING_free(ku);
    return ok;
}

} // namespace

bool make_test_identity(std::span<const std::string> names, int64_t now, Identity* out) {
    static const std::string localhost = "localhost";
    std::span<const std::string> dns = names.empty() ? std::span(&localhost, 1) : names;
    uint8_t serial[16];
    if (!random_bytes(out->seed, 32) || !random_bytes(serial, 16)) return false;
    serial[0] = uint8_t((serial[0] & 0x7E) + 1); // positive and 16 bytes long

    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, out->seed, 32);
    X509* x = X509_new();
    X509_NAME* name = X509_NAME_new();
    BIGNUM* bn = BN_bin2bn(serial, 16, nullptr);
    ASN1_INTEGER* sn = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
    bool ok = key && x && name && sn && X509_set_version(x, 2) && X509_set_serialNumber(x, sn) &&
              X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(dns[0].c_str()),
                                         int(dns[0].size()), -1, 0) &&
              X509_set_subject_name(x, name) && X509_set_issuer_name(x, name) &&
              // ASN1_TIME_set writes UTCTime before 2050 and GeneralizedTime from then on.
              ASN1_TIME_set(X509_getm_notBefore(x), time_t(now - 3600)) &&
              ASN1_TIME_set(X509_getm_notAfter(x), time_t(now + 365 * 86400)) &&
              X509_set_pubkey(x, key) && add_extensions(x, dns) &&
              X509_sign(x, key, nullptr) > 0; // Ed25519 hashes for itself
    unsigned char* der = nullptr;
    int len = ok ? i2d_X509(x, &der) : -1;
    if (len > 0) {
        out->der.assign(reinterpret_cast<char*>(der), size_t(len));
        hash_bytes(Hash_Alg::Sha256,
                   Bytes(reinterpret_cast<const uint8_t*>(out->der.data()), out->der.size()),
                   out->fingerprint);
    }
    OPENSSL_free(der);
    ASN1_INTEGER_free(sn);
    BN_free(bn);
    X509_NAME_free(name);
    X509_free(x);
    EVP_PKEY_free(key);
    if (len <= 0) wipe(out->seed, 32);
    return len > 0;
}

namespace {

// A key file is never asked for a pass phrase: an encrypted key simply doesn't load.
int no_pass_phrase(char*, int, int, void*) { return -1; }

// Whether the server can sign its handshakes with the key.
bool usable_key(EVP_PKEY* k) {
    switch (EVP_PKEY_get_base_id(k)) {
    case EVP_PKEY_ED25519: return true;
    case EVP_PKEY_RSA: return EVP_PKEY_get_bits(k) >= 2048;
    case EVP_PKEY_EC: {
        char group[64] = {};
        size_t n = 0;
        if (EVP_PKEY_get_group_name(k, group, sizeof group, &n) <= 0) return false;
        std::string_view g(group, n);
        return g == "prime256v1" || g == "P-256" || g == "secp384r1" || g == "P-384";
    }
    default: return false;
    }
}

} // namespace

Load_Failure load_identity(const std::string& cert_path, const std::string& key_path,
                           Identity* out) {
    *out = Identity{};
    BIO* in = BIO_new_file(cert_path.c_str(), "r");
    std::vector<std::string> certs;
    while (in) {
        X509* x = PEM_read_bio_X509(in, nullptr, no_pass_phrase, nullptr);
        if (!x) break;
        unsigned char* der = nullptr;
        int len = i2d_X509(x, &der);
        if (len > 0) certs.emplace_back(reinterpret_cast<char*>(der), size_t(len));
        OPENSSL_free(der);
        X509_free(x);
    }
    BIO_free(in);
    if (certs.empty()) return Load_Failure::Cert;
    in = BIO_new_file(key_path.c_str(), "r");
    EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, no_pass_phrase, nullptr) : nullptr;
    BIO_free(in);
    if (!key || !usable_key(key)) {
        EVP_PKEY_free(key);
        return Load_Failure::Key;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(certs[0].data());
    X509* leaf = d2i_X509(nullptr, &p, long(certs[0].size()));
    bool matches = leaf && X509_check_private_key(leaf, key) == 1;
    X509_free(leaf);
    if (!matches) {
        EVP_PKEY_free(key);
        return Load_Failure::Mismatch;
    }
    out->der = std::move(certs[0]);
    out->chain.assign(certs.begin() + 1, certs.end());
    out->key = key;
    hash_bytes(Hash_Alg::Sha256,
               Bytes(reinterpret_cast<const uint8_t*>(out->der.data()), out->der.size()),
               out->fingerprint);
    return Load_Failure::None;
}

} // namespace tls
