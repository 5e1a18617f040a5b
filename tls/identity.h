// Server identities: self-signed ones for test servers (an Ed25519 key pair and an X.509
// version 3 certificate for the given DNS names and the loopback addresses, made with
// libcrypto's certificate writer). Entry point make_test_identity; covered by
// tls/test/handshake_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tls {

struct Identity {
    std::string der;              // the certificate
    uint8_t seed[32] = {};        // its Ed25519 private key
    uint8_t fingerprint[32] = {}; // SHA-256 of der
};

// DNS names in their order (none: "localhost"), the first also the common name; then the
// iPAddress names 127.0.0.1 and ::1. Valid from an hour before `now` for 365 days; extended key
// usage serverAuth; key usage digitalSignature, critical. False when something fails.
bool make_test_identity(std::span<const std::string> names, int64_t now, Identity* out);

} // namespace tls
