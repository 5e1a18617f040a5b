// Certificates and the client's trust decision: certificates parsed with libcrypto's X.509
// reader into the facts the checks need, the Certificate message reader, the chain check (a
// SHA-256 pin of the leaf, or path validation to trusted roots for the server name at the
// current time, with a note that says why a chain was refused), and the check of signatures made
// with the leaf's key. Entry points: cert_parse, parse_certificates, check_chain, verify_chain,
// check_certificate_verify. Covered by tls/test/chain_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/mem.h"
#include "tls/tls.h"

typedef struct x509_st X509;
typedef struct NAME_CONSTRAINTS_st NAME_CONSTRAINTS;

namespace tls {

// Why a certificate or a chain was refused; the names appear in the chain note.
enum class X509_Error : uint8_t {
    None,
    Malformed,
    Unsupported_Version,
    Invalid_Validity,
    Invalid_Extension,
    Duplicate_Extension,
    Hostname_Mismatch,
    No_SAN,
    Allocation_Failed,
    Signature_Invalid,
    Unsupported_Algorithm,
    Not_Yet_Valid,
    Expired,
    Unknown_Authority,
    Unhandled_Critical_Extension,
    Incompatible_Usage,
};
const char* x509_error_name(X509_Error e);

enum class Key_Kind : uint8_t { Other, Rsa, Ecdsa_P256, Ecdsa_P384, Ecdsa_P521, Ed25519 };

struct Ip_Address {
    uint8_t len; // 4 or 16
    uint8_t bytes[16];
};

// What the checks need of one certificate. Arrays and the DER copy come from the allocator
// given to cert_parse; the libcrypto objects are released by cert_release.
struct Cert {
    X509* x509;
    Bytes der;
    Key_Kind key_kind;
    int32_t key_bits;   // RSA keys: the modulus's size; 0 for the others
    int64_t not_before; // seconds since 1970, UTC
    int64_t not_after;
    std::string_view* dns_names;
    int32_t dns_count;
    Ip_Address* ips;
    int32_t ip_count;
    bool unhandled_critical;
    bool is_ca;
    int32_t path_len; // -1: no limit
    bool has_key_usage;
    bool ku_digital_signature;
    bool ku_cert_sign;
    bool has_eku;
    bool eku_server_auth;     // serverAuth or anyExtendedKeyUsage listed
    bool signature_checkable; // signed with an algorithm the chain check knows
    bool self_issued;         // subject equals issuer
    NAME_CONSTRAINTS* name_constraints;
};

// Parses one DER certificate (the bytes are copied); null with the reason when it does not.
Cert* cert_parse(Bytes der, base::Allocator a, X509_Error* why = nullptr);
void cert_release(Cert* c, base::Allocator a);

struct Cert_List {
    Cert** items = nullptr;
    int64_t count = 0;
};
// A Certificate message's body in the TLS 1.3 layout (request context, per-entry extensions)
// or the TLS 1.2 one. False when it is truncated, a certificate does not parse, or it holds
// more than 16 certificates.
bool parse_certificates(Bytes body, bool tls13, base::Allocator a, Cert_List* out);
void certs_release(Cert_List* l, base::Allocator a);

// Path validation of certs (leaf first, then intermediates in any order) to one of the roots,
// for the server name (empty: no name test) at the time now.
X509_Error verify_chain(const Cert_List& certs, std::span<const Cert* const> roots,
                        std::string_view name, int64_t now);

// The trust decision of a client: the pin when the connection is pinned, else path validation
// at the current time. Stores the leaf's SHA-256 in the connection and, on refusal, the chain
// note. Gives None or Bad_Certificate.
Error check_chain(Conn* c, const Cert_List& certs);
// The same at a given time (tests).
Error check_chain_at(Conn* c, const Cert_List& certs, int64_t now);

// A signature made with the leaf's key under a TLS signature scheme.
bool check_certificate_verify(const Cert* leaf, uint16_t scheme, Bytes content, Bytes signature,
                              bool tls12);

// The subject or issuer as text ("CN=localhost,O=Example").
std::string cert_subject(const Cert* c);
std::string cert_issuer(const Cert* c);

} // namespace tls
