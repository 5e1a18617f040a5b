// Self-signed test identities; see identity.h.
#include "tls/identity.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tls/crypto.h"

namespace tls {

namespace {

// Builds a self-signed Ed25519 server certificate in memory and hands back its DER, its SHA-256
// fingerprint and the seed of its key. make_test_identity draws the seed and serial, fills the
// certificate, lets add_extensions attach names and usages, and signs last. The helpers add_ip and
// add_dns pass ownership of each name to the list, which frees them all together. Failures run
// through one ok flag, so cleanup happens in one place.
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
    // From here g owns s, so a failed push frees g alone; freeing s as well would be a double
    // free.
    GENERAL_NAME_set0_value(g, GEN_DNS, s);
    if (!sk_GENERAL_NAME_push(names, g)) {
        GENERAL_NAME_free(g);
        return false;
    }
    return true;
}

// Adds the given DNS names and always both loopback addresses, so one name gives three entries.
// The X509_add1 calls store encoded copies, so each list is freed here whatever the outcome.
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
    // Bit 0 is digitalSignature, the use a TLS server makes of an Ed25519 key. The 1 in the next
    // call marks the extension critical.
    ok = ok && ku && ASN1_BIT_STRING_set_bit(ku, 0, 1) &&
         X509_add1_ext_i2d(x, NID_key_usage, ku, 1, X509V3_ADD_DEFAULT) == 1;
    ASN1_BIT_STRING_free(ku);
    return ok;
}

} // namespace

bool make_test_identity(std::span<const std::string> names, int64_t now, Identity* out) {
    static const std::string localhost = "localhost";
    // dns is never empty, so dns[0] below can serve as the common name. libcrypto limits that
    // field to 64 characters, so a longer first name makes the call fail.
    std::span<const std::string> dns = names.empty() ? std::span(&localhost, 1) : names;
    uint8_t serial[16];
    if (!random_bytes(out->seed, 32) || !random_bytes(serial, 16)) return false;
    // The first byte ends up between 1 and 0x7F: 0xFF becomes 0x7F and 0x80 becomes 1.
    serial[0] = uint8_t((serial[0] & 0x7E) + 1); // positive and 16 bytes long

    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, out->seed, 32);
    X509* x = X509_new();
    X509_NAME* name = X509_NAME_new();
    BIGNUM* bn = BN_bin2bn(serial, 16, nullptr);
    ASN1_INTEGER* sn = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
    // Version value 2 means X.509 v3, which extensions require. With now = 1700000000 the validity
    // runs from 1699996400 to 1731536000. Signing comes last because the signature covers every
    // field set before it.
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
    // With der null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below.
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
    // A seed without a certificate is of no use, so the private key is not left behind in out.
    if (len <= 0) wipe(out->seed, 32);
    return len > 0;
}

} // namespace tls
