// Server identities: self-signed ones for test servers (an Ed25519 key pair and an X.509
// version 3 certificate for the given DNS names and the loopback addresses, made with
// libcrypto's certificate writer), and ones read from PEM files as openssl writes them (a
// certificate with its chain, and its private key). Entry points make_test_identity and
// load_identity; covered by tls/test/handshake_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace tls {

struct Identity {
    std::string der;                // the certificate
    std::vector<std::string> chain; // the certificates sent after it (its issuers), in order
    uint8_t seed[32] = {};          // the Ed25519 private key of a test identity, or
    EVP_PKEY* key = nullptr;        // the private key read from a file (kept for good)
    uint8_t fingerprint[32] = {};   // SHA-256 of der
};

// DNS names in their order (none: "localhost"), the first also the common name; then the
// iPAddress names 127.0.0.1 and ::1. Valid from an hour before `now` for 365 days; extended key
// usage serverAuth; key usage digitalSignature, critical. False when something fails.
bool make_test_identity(std::span<const std::string> names, int64_t now, Identity* out);

// Reads an identity from PEM files: the first certificate of cert_path is the server's and the
// others follow it as its chain; key_path holds its private key, not encrypted: Ed25519, ECDSA
// on P-256 or P-384, or RSA of 2048 bits or more. What was wrong, when something was.
enum class Load_Failure { None, Cert, Key, Mismatch };
Load_Failure load_identity(const std::string& cert_path, const std::string& key_path,
                           Identity* out);

} // namespace tls
