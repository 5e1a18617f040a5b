// Certificates, the Certificate message reader, path validation, the trust decision with its
// chain note, and signature checks with the leaf's key. Entry points in chain.h; covered by
// tls/test/chain_test.cpp.
#include "tls/chain.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <ctime>

#include "base/bytes.h"
#include "tls/wire.h"

namespace tls {

const char* x509_error_name(X509_Error e) {
    switch (e) {
    case X509_Error::None: return "None";
    case X509_Error::Malformed: return "Malformed";
    case X509_Error::Unsupported_Version: return "Unsupported_Version";
    case X509_Error::Invalid_Validity: return "Invalid_Validity";
    case X509_Error::Invalid_Extension: return "Invalid_Extension";
    case X509_Error::Duplicate_Extension: return "Duplicate_Extension";
    case X509_Error::Hostname_Mismatch: return "Hostname_Mismatch";
    case X509_Error::No_SAN: return "No_SAN";
    case X509_Error::Allocation_Failed: return "Allocation_Failed";
    case X509_Error::Signature_Invalid: return "Signature_Invalid";
    case X509_Error::Unsupported_Algorithm: return "Unsupported_Algorithm";
    case X509_Error::Not_Yet_Valid: return "Not_Yet_Valid";
    case X509_Error::Expired: return "Expired";
    case X509_Error::Unknown_Authority: return "Unknown_Authority";
    case X509_Error::Unhandled_Critical_Extension: return "Unhandled_Critical_Extension";
    case X509_Error::Incompatible_Usage: return "Incompatible_Usage";
    }
    return "?";
}

namespace {

// Path validation looks at most this many issuers above the leaf, and checks at most this many
// signatures, so a server cannot make a client search a maze of cross-signed intermediates.
constexpr int k_max_issuers = 10;
constexpr int k_signature_budget = 100;

// Extensions whose meaning the checks apply; any other marked critical refuses the certificate.
bool handled_extension(int nid) {
    return nid == NID_basic_constraints || nid == NID_key_usage || nid == NID_ext_key_usage ||
           nid == NID_subject_alt_name || nid == NID_name_constraints;
}

bool checkable_signature(int nid) {
    switch (nid) {
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
    case NID_rsassaPss:
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384:
    case NID_ecdsa_with_SHA512:
    case NID_ED25519: return true;
    default: return false;
    }
}

Key_Kind key_kind_of(EVP_PKEY* k) {
    if (!k) return Key_Kind::Other;
    switch (EVP_PKEY_get_base_id(k)) {
    case EVP_PKEY_RSA: return Key_Kind::Rsa;
    case EVP_PKEY_ED25519: return Key_Kind::Ed25519;
    case EVP_PKEY_EC: {
        char name[64] = {};
        size_t n = 0;
        if (EVP_PKEY_get_group_name(k, name, sizeof name, &n) <= 0) return Key_Kind::Other;
        std::string_view g(name, n);
        if (g == "prime256v1" || g == "P-256") return Key_Kind::Ecdsa_P256;
        if (g == "secp384r1" || g == "P-384") return Key_Kind::Ecdsa_P384;
        if (g == "secp521r1" || g == "P-521") return Key_Kind::Ecdsa_P521;
        return Key_Kind::Other;
    }
    default: return Key_Kind::Other;
    }
}

bool time_of(const ASN1_TIME* t, int64_t* out) {
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
    *out = int64_t(timegm(&tm));
    return true;
}

// The subject alternative names: DNS names and IP addresses copied with the allocator.
X509_Error read_names(Cert* c, base::Allocator a) {
    int crit = 0;
    auto* g = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(c->x509, NID_subject_alt_name, &crit, nullptr));
    if (!g) return crit == -1 ? X509_Error::None : X509_Error::Invalid_Extension;
    int n = sk_GENERAL_NAME_num(g);
    int dns = 0, ips = 0;
    for (int i = 0; i < n; ++i) {
        int type = sk_GENERAL_NAME_value(g, i)->type;
        dns += type == GEN_DNS;
        ips += type == GEN_IPADD;
    }
    X509_Error e = X509_Error::None;
    c->dns_names = base::mem_alloc_array<std::string_view>(a, size_t(dns));
    c->ips = base::mem_alloc_array<Ip_Address>(a, size_t(ips));
    if ((dns && !c->dns_names) || (ips && !c->ips)) e = X509_Error::Allocation_Failed;
    for (int i = 0; i < n && e == X509_Error::None; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(g, i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* s = name->d.dNSName;
            int len = ASN1_STRING_length(s);
            char* copy = static_cast<char*>(base::mem_alloc(a, size_t(len) + 1));
            if (!copy) {
                e = X509_Error::Allocation_Failed;
                break;
            }
            if (len) std::memcpy(copy, ASN1_STRING_get0_data(s), size_t(len));
            copy[len] = 0;
            c->dns_names[c->dns_count++] = std::string_view(copy, size_t(len));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* s = name->d.iPAddress;
            int len = ASN1_STRING_length(s);
            if (len != 4 && len != 16) {
                e = X509_Error::Invalid_Extension;
                break;
            }
            Ip_Address& ip = c->ips[c->ip_count++];
            ip.len = uint8_t(len);
            std::memcpy(ip.bytes, ASN1_STRING_get0_data(s), size_t(len));
        }
    }
    GENERAL_NAMES_free(g);
    return e;
}

X509_Error read_extensions(Cert* c) {
    X509* x = c->x509;
    int count = X509_get_ext_count(x);
    for (int i = 0; i < count; ++i) {
        const X509_EXTENSION* ext = X509_get_ext(x, i);
        const ASN1_OBJECT* obj = X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(ext));
        for (int j = 0; j < i; ++j)
            if (OBJ_cmp(obj, X509_EXTENSION_get_object(X509_get_ext(x, j))) == 0)
                return X509_Error::Duplicate_Extension;
        if (X509_EXTENSION_get_critical(ext) && !handled_extension(OBJ_obj2nid(obj)))
            c->unhandled_critical = true;
    }
    int crit = 0;
    c->path_len = -1;
    if (auto* bc = static_cast<BASIC_CONSTRAINTS*>(
            X509_get_ext_d2i(x, NID_basic_constraints, &crit, nullptr))) {
        c->is_ca = bc->ca != 0;
        if (bc->pathlen) {
            long v = ASN1_INTEGER_get(bc->pathlen);
            if (v < 0 || v > INT32_MAX) {
                BASIC_CONSTRAINTS_free(bc);
                return X509_Error::Invalid_Extension;
            }
            c->path_len = int32_t(v);
        }
        BASIC_CONSTRAINTS_free(bc);
    } else if (crit != -1) {
        return X509_Error::Invalid_Extension;
    }
    if (auto* ku =
            static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x, NID_key_usage, &crit, nullptr))) {
        c->has_key_usage = true;
        c->ku_digital_signature = ASN1_BIT_STRING_get_bit(ku, 0);
        c->ku_cert_sign = ASN1_BIT_STRING_get_bit(ku, 5);
        ASN1_BIT_STRING_free(ku);
    } else if (crit != -1) {
        return X509_Error::Invalid_Extension;
    }
    if (auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
            X509_get_ext_d2i(x, NID_ext_key_usage, &crit, nullptr))) {
        c->has_eku = true;
        for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
            int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i));
            if (nid == NID_server_auth || nid == NID_anyExtendedKeyUsage) c->eku_server_auth = true;
        }
        EXTENDED_KEY_USAGE_free(eku);
    } else if (crit != -1) {
        return X509_Error::Invalid_Extension;
    }
    c->name_constraints =
        static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_name_constraints, &crit, nullptr));
    if (!c->name_constraints && crit != -1) return X509_Error::Invalid_Extension;
    return X509_Error::None;
}

} // namespace

Cert* cert_parse(Bytes der, base::Allocator a, X509_Error* why) {
    X509_Error e = X509_Error::None;
    Cert* c = nullptr;
    uint8_t* copy = nullptr;
    if (der.empty() || der.size() > size_t(LONG_MAX)) {
        e = X509_Error::Malformed;
    } else if (!(copy = static_cast<uint8_t*>(base::mem_alloc(a, der.size()))) ||
               !(c = base::mem_alloc_array<Cert>(a, 1))) {
        e = X509_Error::Allocation_Failed;
    } else {
        std::memcpy(copy, der.data(), der.size());
        *c = Cert{};
        c->der = Bytes(copy, der.size());
        const unsigned char* p = copy;
        c->x509 = d2i_X509(nullptr, &p, long(der.size()));
        int64_t t = 0;
        if (!c->x509 || p != copy + der.size()) {
            e = X509_Error::Malformed;
        } else if (X509_get_version(c->x509) < 0 || X509_get_version(c->x509) > 2) {
            e = X509_Error::Unsupported_Version;
        } else if (!time_of(X509_get0_notBefore(c->x509), &t) ||
                   !time_of(X509_get0_notAfter(c->x509), &c->not_after)) {
            e = X509_Error::Invalid_Validity;
        } else {
            c->not_before = t;
            e = read_extensions(c);
            if (e == X509_Error::None) e = read_names(c, a);
            c->key_kind = key_kind_of(X509_get0_pubkey(c->x509));
            if (c->key_kind == Key_Kind::Rsa)
                c->key_bits = EVP_PKEY_get_bits(X509_get0_pubkey(c->x509));
            c->signature_checkable = checkable_signature(X509_get_signature_nid(c->x509));
            c->self_issued =
                X509_NAME_cmp(X509_get_subject_name(c->x509), X509_get_issuer_name(c->x509)) == 0;
        }
    }
    if (e != X509_Error::None) {
        if (c) cert_release(c, a);
        else if (copy) base::mem_free(a, copy, der.size());
        c = nullptr;
    }
    if (why) *why = e;
    return c;
}

void cert_release(Cert* c, base::Allocator a) {
    if (!c) return;
    X509_free(c->x509);
    NAME_CONSTRAINTS_free(c->name_constraints);
    for (int32_t i = 0; i < c->dns_count; ++i)
        base::mem_free(a, const_cast<char*>(c->dns_names[i].data()), c->dns_names[i].size() + 1);
    base::mem_free_array(a, c->dns_names, size_t(c->dns_count));
    base::mem_free_array(a, c->ips, size_t(c->ip_count));
    base::mem_free(a, const_cast<uint8_t*>(c->der.data()), c->der.size());
    base::mem_free_array(a, c, 1);
}

bool parse_certificates(Bytes body, bool tls13, base::Allocator a, Cert_List* out) {
    *out = Cert_List{};
    Reader r(body);
    if (tls13) {
        size_t context = r.u8();
        if (!r.ok() || context >= body.size()) return false;
        r.take(context);
    }
    Reader list(r.take(r.u24()));
    if (!r.ok()) return false;
    out->items = base::mem_alloc_array<Cert*>(a, k_max_certificates);
    bool ok = out->items != nullptr;
    while (ok && list.left() > 0) {
        Bytes der = list.take(list.u24());
        if (tls13) list.take(list.u16()); // the entry's extensions, not read
        Cert* c = nullptr;
        ok = list.ok() && out->count < k_max_certificates && (c = cert_parse(der, a)) != nullptr;
        if (ok) out->items[out->count++] = c;
    }
    if (!ok) certs_release(out, a);
    return ok;
}

void certs_release(Cert_List* l, base::Allocator a) {
    for (int64_t i = 0; i < l->count; ++i) cert_release(l->items[i], a);
    if (l->items) base::mem_free_array(a, l->items, k_max_certificates);
    *l = Cert_List{};
}

// ---- names ----

namespace {

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::string_view drop_dot(std::string_view s) {
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return s;
}

// A DNS name of a certificate against the server name; "*." matches exactly one first label.
bool dns_matches(std::string_view pattern, std::string_view host) {
    pattern = drop_dot(pattern);
    if (pattern.size() >= 2 && pattern[0] == '*' && pattern[1] == '.') {
        std::string_view rest = pattern.substr(2);
        if (rest.find('*') != std::string_view::npos) return false;
        size_t dot = host.find('.');
        if (dot == std::string_view::npos || dot == 0) return false;
        return iequal(host.substr(dot + 1), rest);
    }
    return iequal(pattern, host);
}

bool parse_ip(std::string_view s, Ip_Address* ip) {
    char buf[64];
    if (s.empty() || s.size() >= sizeof buf) return false;
    std::memcpy(buf, s.data(), s.size());
    buf[s.size()] = 0;
    if (inet_pton(AF_INET, buf, ip->bytes) == 1) {
        ip->len = 4;
        return true;
    }
    if (inet_pton(AF_INET6, buf, ip->bytes) == 1) {
        ip->len = 16;
        return true;
    }
    return false;
}

X509_Error check_name(const Cert* leaf, std::string_view name) {
    Ip_Address want{};
    if (parse_ip(name, &want)) {
        if (leaf->ip_count == 0) return X509_Error::No_SAN;
        for (int32_t i = 0; i < leaf->ip_count; ++i)
            if (leaf->ips[i].len == want.len &&
                std::memcmp(leaf->ips[i].bytes, want.bytes, want.len) == 0)
                return X509_Error::None;
        return X509_Error::Hostname_Mismatch;
    }
    if (leaf->dns_count == 0) return X509_Error::No_SAN;
    for (int32_t i = 0; i < leaf->dns_count; ++i)
        if (dns_matches(leaf->dns_names[i], name)) return X509_Error::None;
    return X509_Error::Hostname_Mismatch;
}

// A DNS name inside a name constraint's subtree: the base itself or a name under it; a base
// that starts with a dot holds only names under it; an empty base holds every name.
bool dns_in_subtree(std::string_view name, std::string_view base) {
    name = drop_dot(name);
    if (base.empty()) return true;
    if (base[0] == '.')
        return name.size() > base.size() && iequal(name.substr(name.size() - base.size()), base);
    if (iequal(name, base)) return true;
    return name.size() > base.size() && name[name.size() - base.size() - 1] == '.' &&
           iequal(name.substr(name.size() - base.size()), base);
}

// A wildcard name "*.rest" stands for every name of one label more than rest, so against a
// subtree it has two answers: whether every name it can match lies inside (all: what a
// permitted subtree needs) and whether any can (what an excluded subtree must refuse). Taken
// literally, "*.example.com" lies under no excluded "bar.example.com" and would pass, though
// it matches that very name. A plain name gives the same answer to both.
struct Dns_Reach {
    bool all;
    bool any;
};
Dns_Reach dns_reach(std::string_view name, std::string_view base) {
    name = drop_dot(name);
    if (name.size() < 2 || name[0] != '*' || name[1] != '.') {
        bool in = dns_in_subtree(name, base);
        return {in, in};
    }
    std::string_view rest = name.substr(2);
    // Every match is rest with one more label: inside the subtree when rest is its base or under
    // it (for a base with a leading dot, rest itself may be the base's name).
    bool all = base.empty() || dns_in_subtree(rest, base) ||
               (base[0] == '.' && iequal(rest, base.substr(1)));
    if (all) return {true, true};
    // Otherwise one match can still fall inside: the base itself, when it is one label more than
    // rest (a base with a leading dot holds only names deeper than that).
    bool any = base[0] != '.' && base.size() > rest.size() + 1 &&
               base[base.size() - rest.size() - 1] == '.' &&
               iequal(base.substr(base.size() - rest.size()), rest) &&
               base.substr(0, base.size() - rest.size() - 1).find('.') == std::string_view::npos;
    return {false, any};
}

bool ip_in_subtree(const Ip_Address& ip, const ASN1_OCTET_STRING* base) {
    int len = ASN1_STRING_length(base);
    if (len != 2 * ip.len) return false;
    const uint8_t* b = ASN1_STRING_get0_data(base);
    for (int i = 0; i < ip.len; ++i)
        if ((ip.bytes[i] & b[ip.len + i]) != (b[i] & b[ip.len + i])) return false;
    return true;
}

// Whether the subtrees list anything of the name's kind, whether one holds all the name can
// match, and whether one holds any of it.
struct Subtree_Match {
    bool any_of_kind = false;
    bool all = false;
    bool any = false;
};
Subtree_Match match_subtrees(STACK_OF(GENERAL_SUBTREE) * trees, const std::string_view* dns,
                             const Ip_Address* ip) {
    Subtree_Match m;
    for (int i = 0; i < sk_GENERAL_SUBTREE_num(trees); ++i) {
        const GENERAL_NAME* base = sk_GENERAL_SUBTREE_value(trees, i)->base;
        if (dns && base->type == GEN_DNS) {
            m.any_of_kind = true;
            std::string_view b(
                reinterpret_cast<const char*>(ASN1_STRING_get0_data(base->d.dNSName)),
                size_t(ASN1_STRING_length(base->d.dNSName)));
            Dns_Reach r = dns_reach(*dns, b);
            m.all |= r.all;
            m.any |= r.any;
        } else if (ip && base->type == GEN_IPADD) {
            m.any_of_kind = true;
            bool in = ip_in_subtree(*ip, base->d.iPAddress);
            m.all |= in;
            m.any |= in;
        }
    }
    return m;
}

// The DNS names and IP addresses of the certificate by the rules above, then every other name
// form (the subject's distinguished name and e-mail addresses, URIs, otherName) by libcrypto's
// RFC 5280 check, which refuses a constrained form it cannot compare (an otherName type it does
// not know, say) rather than let it pass.
bool constraints_allow(NAME_CONSTRAINTS* nc, const Cert* c) {
    for (int32_t i = 0; i < c->dns_count + c->ip_count; ++i) {
        const std::string_view* dns = i < c->dns_count ? &c->dns_names[i] : nullptr;
        const Ip_Address* ip = i < c->dns_count ? nullptr : &c->ips[i - c->dns_count];
        Subtree_Match p = match_subtrees(nc->permittedSubtrees, dns, ip);
        if (p.any_of_kind && !p.all) return false;
        if (match_subtrees(nc->excludedSubtrees, dns, ip).any) return false;
    }
    X509_get_extension_flags(c->x509); // fills the certificate's cached names
    return NAME_CONSTRAINTS_check(c->x509, nc) == X509_V_OK;
}

// RSA keys below this many bits are refused anywhere in a chain: they can be factored, and
// public CAs stopped issuing them in 2013.
constexpr int k_min_rsa_bits = 2048;
bool weak_key(const Cert* c) {
    return c->key_kind == Key_Kind::Rsa && c->key_bits < k_min_rsa_bits;
}

// ---- path building ----

struct Path {
    const Cert_List* certs;
    std::span<const Cert* const> roots;
    int64_t now;
    const Cert* chain[k_max_issuers + 1];
    int len;
    int budget;
    bool bad_algorithm;
    bool bad_usage;
};

bool issued_by(const Cert* child, const Cert* issuer) {
    return X509_NAME_cmp(X509_get_issuer_name(child->x509), X509_get_subject_name(issuer->x509)) ==
           0;
}

// Whether issuer may sign for child and did: validity, critical extensions, its role (an
// anchor is trusted as it is), usages, then the signature within the budget.
bool link_ok(Path& p, const Cert* child, const Cert* issuer, bool anchor) {
    if (issuer->not_before > p.now || issuer->not_after < p.now || issuer->unhandled_critical)
        return false;
    if ((!anchor && (!issuer->is_ca || (issuer->has_key_usage && !issuer->ku_cert_sign))) ||
        (issuer->has_eku && !issuer->eku_server_auth)) {
        p.bad_usage = true;
        return false;
    }
    Key_Kind k = issuer->key_kind;
    if (!child->signature_checkable || k == Key_Kind::Other || k == Key_Kind::Ecdsa_P521 ||
        weak_key(issuer)) {
        p.bad_algorithm = true;
        return false;
    }
    if (p.budget <= 0) return false;
    --p.budget;
    return X509_verify(child->x509, X509_get0_pubkey(issuer->x509)) == 1;
}

// Length and name constraints of every issuer over the certificates below it.
bool path_ok(Path& p) {
    for (int i = 1; i < p.len; ++i) {
        const Cert* ca = p.chain[i];
        if (ca->path_len >= 0) {
            int below = 0;
            for (int j = 1; j < i; ++j) below += !p.chain[j]->self_issued;
            if (below > ca->path_len) {
                p.bad_usage = true;
                return false;
            }
        }
        // A self-issued intermediate is not held to the constraints above it (RFC 5280
        // 6.1.3 b); the leaf always is.
        if (ca->name_constraints)
            for (int j = 0; j < i; ++j)
                if ((j == 0 || !p.chain[j]->self_issued) &&
                    !constraints_allow(ca->name_constraints, p.chain[j]))
                    return false;
    }
    return true;
}

bool extend(Path& p, const Cert* cur) {
    if (p.len <= k_max_issuers)
        for (const Cert* r : p.roots) {
            if (!issued_by(cur, r) || !link_ok(p, cur, r, true)) continue;
            p.chain[p.len++] = r;
            if (path_ok(p)) return true;
            --p.len;
        }
    if (p.len >= k_max_issuers) return false;
    for (int64_t i = 1; i < p.certs->count; ++i) {
        const Cert* next = p.certs->items[i];
        bool used = false;
        for (int j = 0; j < p.len; ++j) used |= p.chain[j] == next;
        if (used || !issued_by(cur, next) || !link_ok(p, cur, next, false)) continue;
        p.chain[p.len++] = next;
        if (extend(p, next)) return true;
        --p.len;
    }
    return false;
}

} // namespace

X509_Error verify_chain(const Cert_List& certs, std::span<const Cert* const> roots,
                        std::string_view name, int64_t now) {
    if (certs.count == 0) return X509_Error::Unknown_Authority;
    const Cert* leaf = certs.items[0];
    if (leaf->unhandled_critical) return X509_Error::Unhandled_Critical_Extension;
    if (leaf->not_before > now) return X509_Error::Not_Yet_Valid;
    if (leaf->not_after < now) return X509_Error::Expired;
    name = drop_dot(name);
    if (!name.empty()) {
        X509_Error e = check_name(leaf, name);
        if (e != X509_Error::None) return e;
    }
    // The leaf signs the handshake: its key must be allowed to.
    if ((leaf->has_eku && !leaf->eku_server_auth) ||
        (leaf->has_key_usage && !leaf->ku_digital_signature))
        return X509_Error::Incompatible_Usage;
    if (weak_key(leaf)) return X509_Error::Unsupported_Algorithm;
    // A leaf that is itself a trusted certificate needs no issuer: the user chose to trust
    // exactly it, as they do with a self-signed server certificate made with "openssl req -x509".
    // Whether the leaf is marked as a CA is not asked, here or below: such a certificate is
    // served as any other, and an untrusted one finds no issuer (Unknown_Authority).
    for (const Cert* r : roots)
        if (r->der.size() == leaf->der.size() &&
            std::memcmp(r->der.data(), leaf->der.data(), leaf->der.size()) == 0)
            return X509_Error::None;
    Path p{};
    p.certs = &certs;
    p.roots = roots;
    p.now = now;
    p.chain[0] = leaf;
    p.len = 1;
    p.budget = k_signature_budget;
    if (extend(p, leaf)) return X509_Error::None;
    if (p.bad_algorithm) return X509_Error::Unsupported_Algorithm;
    if (p.bad_usage) return X509_Error::Incompatible_Usage;
    return X509_Error::Unknown_Authority;
}

// ---- the trust decision ----

namespace {

std::string name_text(const X509_NAME* n) {
    BIO* b = BIO_new(BIO_s_mem());
    if (!b) return {};
    X509_NAME_print_ex(b, n, 0, XN_FLAG_RFC2253);
    char* p = nullptr;
    long len = BIO_get_mem_data(b, &p);
    std::string s(p ? p : "", len > 0 ? size_t(len) : 0);
    BIO_free(b);
    return s;
}

void append_quoted(std::string& s, std::string_view t) {
    s += '"';
    for (unsigned char ch : t) {
        if (ch == '"' || ch == '\\') {
            s += '\\';
            s += char(ch);
        } else if (ch < 0x20 || ch == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", ch);
            s += buf;
        } else {
            s += char(ch);
        }
    }
    s += '"';
}

void append_date(std::string& s, int64_t t) {
    time_t tt = time_t(t);
    struct tm tm {};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    s += buf;
}

std::string chain_note(const Conn* c, const Cert_List& certs, X509_Error e, std::string_view name,
                       int64_t now) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "; certificate not accepted: %s; chain of %lld sent by the server, %zu trusted "
                  "roots on this computer",
                  x509_error_name(e), (long long)certs.count, c->roots.size());
    std::string s = buf;
    for (int64_t i = 0; i < certs.count; ++i) {
        const Cert* cert = certs.items[i];
        s += "; [" + std::to_string(i) + "] subject ";
        append_quoted(s, cert_subject(cert));
        s += " issuer ";
        append_quoted(s, cert_issuer(cert));
        s += " valid ";
        append_date(s, cert->not_before);
        s += " to ";
        append_date(s, cert->not_after);
        s += ", names [";
        for (int32_t j = 0; j < cert->dns_count; ++j) {
            if (j) s += ", ";
            append_quoted(s, cert->dns_names[j]);
        }
        s += "]";
    }
    s += "; checked for ";
    append_quoted(s, name);
    time_t tt = time_t(now);
    struct tm tm {};
    gmtime_r(&tt, &tm);
    std::snprintf(buf, sizeof buf, " at %04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    s += buf;
    return s;
}

} // namespace

std::string cert_subject(const Cert* c) { return name_text(X509_get_subject_name(c->x509)); }
std::string cert_issuer(const Cert* c) { return name_text(X509_get_issuer_name(c->x509)); }

Error check_chain(Conn* c, const Cert_List& certs) {
    return check_chain_at(c, certs, int64_t(time(nullptr)));
}

Error check_chain_at(Conn* c, const Cert_List& certs, int64_t now) {
    if (certs.count == 0) return Error::Bad_Certificate;
    hash_bytes(Hash_Alg::Sha256, certs.items[0]->der, c->leaf_hash);
    if (c->pinned) return ct_equal(c->leaf_hash, c->pin, 32) ? Error::None : Error::Bad_Certificate;
    std::string_view name = drop_dot(c->server_name);
    X509_Error e = verify_chain(certs, c->roots, name, now);
    if (e == X509_Error::None) return Error::None;
    c->chain_note = chain_note(c, certs, e, name, now);
    return Error::Bad_Certificate;
}

bool check_certificate_verify(const Cert* leaf, uint16_t scheme, Bytes content, Bytes signature,
                              bool tls12) {
    const EVP_MD* md = nullptr;
    bool pss = false, rsa = false;
    Key_Kind k = leaf->key_kind;
    switch (scheme) {
    case 0x0401: md = EVP_sha256(), rsa = true; break;
    case 0x0501: md = EVP_sha384(), rsa = true; break;
    case 0x0601: md = EVP_sha512(), rsa = true; break;
    case 0x0804: md = EVP_sha256(), rsa = pss = true; break;
    case 0x0805: md = EVP_sha384(), rsa = pss = true; break;
    case 0x0806: md = EVP_sha512(), rsa = pss = true; break;
    case 0x0403:
    case 0x0503:
        md = scheme == 0x0403 ? EVP_sha256() : EVP_sha384();
        // TLS 1.3 ties the curve to the scheme; TLS 1.2 names only the hash.
        if (tls12 ? k != Key_Kind::Ecdsa_P256 && k != Key_Kind::Ecdsa_P384
                  : k != (scheme == 0x0403 ? Key_Kind::Ecdsa_P256 : Key_Kind::Ecdsa_P384))
            return false;
        break;
    case 0x0807:
        if (k != Key_Kind::Ed25519) return false;
        break;
    default: return false;
    }
    if (rsa && k != Key_Kind::Rsa) return false;
    EVP_PKEY* key = X509_get0_pubkey(leaf->x509);
    EVP_MD_CTX* mc = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pc = nullptr;
    bool ok = key && mc && EVP_DigestVerifyInit(mc, &pc, md, nullptr, key) > 0;
    if (ok && pss)
        ok = EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PSS_PADDING) > 0 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pc, RSA_PSS_SALTLEN_DIGEST) > 0 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(pc, md) > 0;
    ok = ok && EVP_DigestVerify(mc, signature.data(), signature.size(), content.data(),
                                content.size()) == 1;
    EVP_MD_CTX_free(mc);
    return ok;
}

} // namespace tls
