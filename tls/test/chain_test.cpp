// Chain checks over certificates the openssl command made (make_certs.sh): names, validity,
// path length and name constraints, usages, critical extensions and signature algorithms, as
// one table; then pins, the chain note, the certificate readers and signature schemes.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "tls/chain.h"
#include "tls/test/cert_fixture.h"

using namespace tls_test;

namespace {

using E = tls::X509_Error;

struct Chain_Case {
    const char* leaf;
    std::vector<const char*> intermediates;
    std::vector<const char*> roots;
    const char* name;
    int days; // the check's time, in days from now
    E want;
};

E verify(const Chain_Case& c) {
    std::vector<tls::Cert*> certs = {cert(c.leaf)};
    for (const char* i : c.intermediates) certs.push_back(cert(i));
    std::vector<const tls::Cert*> roots;
    for (const char* r : c.roots) roots.push_back(cert(r));
    tls::Cert_List list{certs.data(), int64_t(certs.size())};
    return tls::verify_chain(list, roots, c.name, int64_t(time(nullptr)) + c.days * 86400LL);
}

TEST(Chain, Table) {
    const std::vector<const char*> inter = {"inter"}, root = {"root"}, none = {};
    const Chain_Case cases[] = {
        // names
        {"leaf", inter, root, "www.test", 0, E::None},
        {"leaf", inter, root, "WWW.Test.", 0, E::None},
        {"leaf", inter, root, "a.wild.test", 0, E::None},
        {"leaf", inter, root, "A.WILD.TEST.", 0, E::None},
        {"leaf", inter, root, "wild.test", 0, E::Hostname_Mismatch},
        {"leaf", inter, root, "a.b.wild.test", 0, E::Hostname_Mismatch},
        {"leaf", inter, root, ".wild.test", 0, E::Hostname_Mismatch},
        {"leaf", inter, root, "10.0.0.1", 0, E::None},
        {"leaf", inter, root, "10.0.0.2", 0, E::Hostname_Mismatch},
        {"leaf", inter, root, "", 0, E::None}, // no name: no name test
        {"dns_only", inter, root, "localhost", 0, E::None},
        {"dns_only", inter, root, "127.0.0.1", 0, E::No_SAN},
        {"cn_only", inter, root, "cn_only", 0, E::No_SAN},
        // authorities
        {"leaf", none, root, "www.test", 0, E::Unknown_Authority},
        {"leaf", inter, {"other_root"}, "www.test", 0, E::Unknown_Authority},
        {"leaf", {"other_root", "inter"}, root, "www.test", 0, E::None},
        {"leaf", inter, {"other_root", "root"}, "www.test", 0, E::None},
        {"self_leaf", none, {"self_leaf"}, "www.test", 0, E::None},
        {"self_leaf", none, root, "www.test", 0, E::Unknown_Authority},
        // A leaf marked as a CA is judged as any other leaf: trusted through its chain, and
        // refused only for want of an issuer when it is self-signed and not trusted itself.
        {"ca_leaf", inter, root, "www.test", 0, E::None},
        {"self_ca_leaf", none, root, "www.test", 0, E::Unknown_Authority},
        {"self_ca_leaf", none, {"self_ca_leaf"}, "www.test", 0, E::None},
        // validity
        {"leaf", inter, root, "www.test", 31, E::Expired},
        {"leaf", inter, root, "www.test", -1, E::Not_Yet_Valid},
        {"under_short", {"short_inter"}, root, "www.test", 0, E::None},
        {"under_short", {"short_inter"}, root, "www.test", 15, E::Unknown_Authority},
        // path length
        {"direct_len0", none, {"root_len0"}, "www.test", 0, E::None},
        {"under_len0", {"inter_len0"}, {"root_len0"}, "www.test", 0, E::Incompatible_Usage},
        // name constraints
        {"in_tree", {"constrained"}, root, "www.good.test", 0, E::None},
        {"in_tree", {"constrained"}, root, "10.1.2.3", 0, E::None},
        {"out_of_tree", {"constrained"}, root, "www.bad.test", 0, E::Unknown_Authority},
        {"excluded", {"constrained"}, root, "x.no.good.test", 0, E::Unknown_Authority},
        {"ip_out", {"constrained"}, root, "ip.good.test", 0, E::Unknown_Authority},
        // usages
        {"under_not_ca", {"not_ca"}, root, "www.test", 0, E::Incompatible_Usage},
        {"under_no_cert_sign", {"no_cert_sign"}, root, "www.test", 0, E::Incompatible_Usage},
        {"client_only", inter, root, "www.test", 0, E::Incompatible_Usage},
        {"key_agreement", inter, root, "www.test", 0, E::Incompatible_Usage},
        {"any_usage", inter, root, "www.test", 0, E::None},
        {"strange_critical", inter, root, "www.test", 0, E::Unhandled_Critical_Extension},
        // signature algorithms
        {"rsa_leaf", none, {"rsa_root"}, "localhost", 0, E::None},
        {"p384_leaf", none, {"rsa_root"}, "127.0.0.1", 0, E::None},
        {"pss_signed", none, {"rsa_root"}, "www.test", 0, E::None},
        {"under_ed", {"ed_inter"}, root, "www.test", 0, E::None},
        {"sha1_signed", inter, root, "www.test", 0, E::Unsupported_Algorithm},
        {"under_p521", {"p521_inter"}, root, "www.test", 0, E::Unsupported_Algorithm},
    };
    for (const Chain_Case& c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " for \"" + c.name + "\" at " + std::to_string(c.days));
        EXPECT_STREQ(tls::x509_error_name(verify(c)), tls::x509_error_name(c.want));
    }
}

// The path-validation cases of the public RFC 5280 and web-PKI test suites, rebuilt here with
// certificates the openssl command makes (make_certs.sh), each under its suite's name. The rows
// on a leaf marked as a CA, allowed to sign certificates or carrying name constraints differ
// from the suites on purpose: a leaf's own role is not judged, as openssl's client does not
// judge it either, and its name constraints bind only what it would sign. Checks of the suites that
// are not made at all: a missing authority or subject key identifier, a serial number longer than
// 20 bytes or not positive, and name constraints not marked critical are all accepted (chains are
// built by names and signatures, and libcrypto's reader takes such serials); a leaf's common name
// is never held to DNS constraints, since it is never matched against the server name either.
TEST(Chain, Rfc5280AndWebPkiCases) {
    const std::vector<const char*> root = {"root"}, none = {};
    struct Case {
        const char* id;
        Chain_Case chain;
    };
    const Case cases[] = {
        // A wildcard is held to every name it can match: one that can match an excluded name
        // fails, whichever name is asked for; one that can match a name outside the permitted
        // subtree fails too.
        {"rfc5280::nc::excluded-dns-wildcard-match",
         {"wild_no_bar", {"nc_no_bar"}, root, "bar.example.com", 0, E::Unknown_Authority}},
        {"rfc5280::nc::excluded-dns-wildcard-other-name",
         {"wild_no_bar", {"nc_no_bar"}, root, "foo.example.com", 0, E::Unknown_Authority}},
        {"rfc5280::nc::excluded-dns-wildcard-too-deep",
         {"deep_wild_no_bar", {"nc_no_bar"}, root, "x.a.example.com", 0, E::None}},
        {"rfc5280::nc::excluded-dns-match",
         {"bar_no_bar", {"nc_no_bar"}, root, "bar.example.com", 0, E::Unknown_Authority}},
        {"rfc5280::nc::excluded-dns-mismatch",
         {"foo_no_bar", {"nc_no_bar"}, root, "foo.example.com", 0, E::None}},
        {"rfc5280::nc::permitted-dns-wildcard-inside",
         {"wild_in_example", {"nc_in_example"}, root, "a.example.com", 0, E::None}},
        {"rfc5280::nc::permitted-dns-wildcard-wider",
         {"wild_in_bar", {"nc_in_bar"}, root, "bar.example.com", 0, E::Unknown_Authority}},
        {"rfc5280::nc::permitted-dns-leading-dot-wildcard",
         {"wild_under_example", {"nc_under_example"}, root, "a.example.com", 0, E::None}},
        {"rfc5280::nc::excluded-dns-leading-dot-wildcard",
         {"wild_not_under_example",
          {"nc_not_under_example"},
          root,
          "a.example.com",
          0,
          E::Unknown_Authority}},
        {"rfc5280::nc::excluded-dns-leading-dot-apex",
         {"apex_not_under_example", {"nc_not_under_example"}, root, "example.com", 0, E::None}},
        {"rfc5280::nc::permitted-ipv4-match",
         {"ip_in_net", {"nc_in_net"}, root, "192.0.2.5", 0, E::None}},
        {"rfc5280::nc::permitted-ipv4-mismatch",
         {"ip_off_net", {"nc_in_net"}, root, "198.51.100.1", 0, E::Unknown_Authority}},
        {"rfc5280::nc::excluded-ipv4-match",
         {"ip_not_net", {"nc_not_net"}, root, "192.0.2.5", 0, E::Unknown_Authority}},
        {"rfc5280::nc::permitted-email-match",
         {"mail_in", {"nc_mail"}, root, "x.example.com", 0, E::None}},
        {"rfc5280::nc::permitted-email-mismatch",
         {"mail_out", {"nc_mail"}, root, "x.example.com", 0, E::Unknown_Authority}},
        // A constrained otherName form that cannot be compared refuses the certificate; a
        // certificate without that form is unaffected.
        {"rfc5280::nc::othername-constrained",
         {"other_name", {"nc_other"}, root, "x.example.com", 0, E::Unknown_Authority}},
        {"rfc5280::nc::othername-absent",
         {"no_other_name", {"nc_other"}, root, "x.example.com", 0, E::None}},
        // A self-issued intermediate is exempt from the constraints above it; the leaf is not.
        {"rfc5280::nc::self-issued-intermediate",
         {"inside_self_issued",
          {"nc_self_issued", "nc_in_example"},
          root,
          "www.example.com",
          0,
          E::None}},
        {"rfc5280::nc::leaf-below-self-issued",
         {"outside_self_issued",
          {"nc_self_issued", "nc_in_example"},
          root,
          "www.other.test",
          0,
          E::Unknown_Authority}},
        {"rfc5280::nc::nc-in-leaf", {"leaf_with_nc", {"inter"}, root, "www.test", 0, E::None}},
        // Keys and usages.
        {"webpki::rsa-1024-leaf",
         {"weak_leaf", none, {"rsa_root"}, "www.test", 0, E::Unsupported_Algorithm}},
        {"webpki::rsa-1024-root",
         {"under_weak_root", none, {"weak_root"}, "www.test", 0, E::Unsupported_Algorithm}},
        {"webpki::ca-as-leaf", {"ca_leaf", {"inter"}, root, "www.test", 0, E::None}},
        {"webpki::ee-keycertsign", {"cert_sign_leaf", {"inter"}, root, "www.test", 0, E::None}},
        {"rfc5280::pathlen::intermediate-violates-pathlen-0",
         {"under_len0", {"inter_len0"}, {"root_len0"}, "www.test", 0, E::Incompatible_Usage}},
        {"rfc5280::ca-without-basic-constraints",
         {"under_not_ca", {"not_ca"}, root, "www.test", 0, E::Incompatible_Usage}},
        {"rfc5280::ca-without-keycertsign",
         {"under_no_cert_sign", {"no_cert_sign"}, root, "www.test", 0, E::Incompatible_Usage}},
        {"webpki::eku::ee-without-serverauth",
         {"client_only", {"inter"}, root, "www.test", 0, E::Incompatible_Usage}},
        {"webpki::eku::ee-anyeku", {"any_usage", {"inter"}, root, "www.test", 0, E::None}},
        {"rfc5280::ee-critical-unknown-extension",
         {"strange_critical", {"inter"}, root, "www.test", 0, E::Unhandled_Critical_Extension}},
        {"webpki::san::wildcard-one-label-only",
         {"leaf", {"inter"}, root, "a.b.wild.test", 0, E::Hostname_Mismatch}},
        {"webpki::san::no-san", {"cn_only", {"inter"}, root, "cn_only", 0, E::No_SAN}},
        {"webpki::forbidden-sha1",
         {"sha1_signed", {"inter"}, root, "www.test", 0, E::Unsupported_Algorithm}},
        {"webpki::forbidden-p521-issuer",
         {"under_p521", {"p521_inter"}, root, "www.test", 0, E::Unsupported_Algorithm}},
        {"webpki::ca-as-leaf-trusted-directly",
         {"self_ca_leaf", none, {"self_ca_leaf"}, "www.test", 0, E::None}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(tls::x509_error_name(verify(c.chain)), tls::x509_error_name(c.chain.want));
    }
}

// The same intermediate sent again and again is tried once.
TEST(Chain, RepeatedIntermediates) {
    Chain_Case c{"leaf", {"inter", "inter", "inter"}, {"other_root"}, "www.test", 0, E::None};
    EXPECT_EQ(verify(c), E::Unknown_Authority);
}

TEST(Chain, PinsAndNotes) {
    tls::Conn* conn = tls::conn_new({});
    tls::Cert* self = cert("self_leaf");
    tls::Cert_List one{&self, 1};
    int64_t later = int64_t(time(nullptr)) + 60 * 86400; // the leaf has expired by then
    conn->server_name = "other.host";
    tls::hash_bytes(tls::Hash_Alg::Sha256, self->der, conn->pin);
    conn->pinned = true;
    EXPECT_EQ(tls::check_chain_at(conn, one, later), tls::Error::None);
    EXPECT_EQ(Buf(conn->leaf_hash, conn->leaf_hash + 32), Buf(conn->pin, conn->pin + 32));

    tls::Cert* good[2] = {cert("leaf"), cert("inter")};
    const tls::Cert* roots[1] = {cert("root")};
    tls::Cert_List chain{good, 2};
    conn->roots = roots;
    conn->server_name = "www.test";
    EXPECT_EQ(tls::check_chain_at(conn, chain, time(nullptr)), tls::Error::Bad_Certificate);
    EXPECT_EQ(conn->chain_note, ""); // a pin mismatch leaves no note
    conn->pinned = false;
    EXPECT_EQ(tls::check_chain_at(conn, chain, time(nullptr)), tls::Error::None);

    conn->server_name = "nope.test.";
    EXPECT_EQ(tls::check_chain_at(conn, chain, 1700000000), tls::Error::Bad_Certificate);
    std::string note = conn->chain_note;
    auto day = [](int64_t t) {
        char buf[16];
        time_t tt = time_t(t);
        strftime(buf, sizeof buf, "%Y-%m-%d", gmtime(&tt));
        return std::string(buf);
    };
    std::string want =
        "; certificate not accepted: Not_Yet_Valid; chain of 2 sent by the server, 1 trusted "
        "roots on this computer; [0] subject \"CN=leaf\" issuer \"CN=inter\" valid " +
        day(good[0]->not_before) + " to " + day(good[0]->not_after) +
        ", names [\"www.test\", \"*.wild.test\"]; [1] subject \"CN=inter\" issuer \"CN=root\" "
        "valid " +
        day(good[1]->not_before) + " to " + day(good[1]->not_after) +
        ", names []; checked for \"nope.test\" at 2023-11-14T22:13:20Z";
    EXPECT_EQ(note, want);
    tls::destroy(conn);

    // An untrusted self-signed certificate marked as a CA: an unknown authority.
    tls::Conn* other = tls::conn_new({});
    tls::Cert* self_ca = cert("self_ca_leaf");
    tls::Cert_List alone{&self_ca, 1};
    other->roots = roots;
    other->server_name = "www.test";
    EXPECT_EQ(tls::check_chain(other, alone), tls::Error::Bad_Certificate);
    EXPECT_TRUE(other->chain_note.starts_with("; certificate not accepted: Unknown_Authority;"))
        << other->chain_note;
    tls::destroy(other);
}

TEST(Certificates, Readers) {
    base::Allocator heap = base::heap_allocator();
    tls::X509_Error why;
    Buf garbage = {0x30, 0x03, 1, 2, 3};
    EXPECT_EQ(tls::cert_parse(bytes(garbage), heap, &why), nullptr);
    EXPECT_EQ(why, E::Malformed);
    const tls::Cert* leaf = cert("leaf");
    Buf der(leaf->der.begin(), leaf->der.end());
    der.push_back(0);
    EXPECT_EQ(tls::cert_parse(bytes(der), heap, &why), nullptr);
    EXPECT_EQ(why, E::Malformed); // bytes after the certificate

    // A certificate with its subject alternative name twice.
    X509* x = X509_dup(cert("leaf")->x509);
    X509_EXTENSION* san = X509_get_ext(x, X509_get_ext_by_NID(x, NID_subject_alt_name, -1));
    X509_add_ext(x, san, -1);
    unsigned char* p = nullptr;
    i2d_re_X509_tbs(x, &p); // the certificate's cached encoding is written anew
    OPENSSL_free(p);
    p = nullptr;
    int n = i2d_X509(x, &p);
    Buf dup(p, p + n);
    OPENSSL_free(p);
    X509_free(x);
    EXPECT_EQ(tls::cert_parse(bytes(dup), heap, &why), nullptr);
    EXPECT_EQ(why, E::Duplicate_Extension);

    // Certificate messages in both layouts.
    Buf entry = {uint8_t(leaf->der.size() >> 16), uint8_t(leaf->der.size() >> 8),
                 uint8_t(leaf->der.size())};
    entry.insert(entry.end(), leaf->der.begin(), leaf->der.end());
    auto message = [&](bool tls13, Buf context, int copies, size_t cut) {
        Buf list;
        for (int i = 0; i < copies; ++i) {
            list.insert(list.end(), entry.begin(), entry.end());
            if (tls13) list.insert(list.end(), {0, 0});
        }
        list.resize(list.size() - cut);
        Buf body;
        if (tls13) {
            body.push_back(uint8_t(context.size()));
            body.insert(body.end(), context.begin(), context.end());
        }
        body.insert(body.end(),
                    {uint8_t(list.size() >> 16), uint8_t(list.size() >> 8), uint8_t(list.size())});
        body.insert(body.end(), list.begin(), list.end());
        return body;
    };
    struct Case {
        bool tls13;
        Buf context;
        int copies;
        size_t cut;
        bool ok;
        int64_t count;
    };
    const Case cases[] = {
        {true, {}, 1, 0, true, 1},   {false, {}, 2, 0, true, 2}, {true, {1, 2}, 16, 0, true, 16},
        {true, {}, 17, 0, false, 0}, {false, {}, 0, 0, true, 0}, {true, {}, 1, 1, false, 0},
        {false, {}, 1, 1, false, 0},
    };
    for (const Case& c : cases) {
        tls::Cert_List l;
        Buf body = message(c.tls13, c.context, c.copies, c.cut);
        EXPECT_EQ(tls::parse_certificates(bytes(body), c.tls13, heap, &l), c.ok);
        EXPECT_EQ(l.count, c.count);
        tls::certs_release(&l, heap);
    }
    tls::Cert_List l;
    EXPECT_FALSE(tls::parse_certificates(bytes(Buf({1, 0})), true, heap, &l)); // context too long
    EXPECT_FALSE(tls::parse_certificates(bytes(Buf({0, 0, 9})), false, heap, &l)); // list cut
}

Buf sign(EVP_PKEY* key, const EVP_MD* md, bool pss, tls::Bytes content) {
    EVP_MD_CTX* mc = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pc = nullptr;
    size_t n = 0;
    EVP_DigestSignInit(mc, &pc, md, nullptr, key);
    if (pss) {
        EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pc, RSA_PSS_SALTLEN_DIGEST);
    }
    EVP_DigestSign(mc, nullptr, &n, content.data(), content.size());
    Buf sig(n);
    EVP_DigestSign(mc, sig.data(), &n, content.data(), content.size());
    sig.resize(n);
    EVP_MD_CTX_free(mc);
    return sig;
}

TEST(Certificates, SignatureSchemes) {
    Buf content = hex("0123456789abcdef");
    EVP_PKEY* rsa = private_key("rsa_leaf");
    EVP_PKEY* p384 = private_key("p384_leaf");
    EVP_PKEY* p256 = private_key("leaf");
    EVP_PKEY* ed = private_key("ed_inter");
    ASSERT_TRUE(rsa && p384 && p256 && ed);
    struct Case {
        const char* what;
        const char* cert;
        Buf sig;
        uint16_t scheme;
        bool tls12, ok;
    };
    Buf pkcs256 = sign(rsa, EVP_sha256(), false, bytes(content));
    Buf pss384 = sign(rsa, EVP_sha384(), true, bytes(content));
    Buf p384_sha256 = sign(p384, EVP_sha256(), false, bytes(content));
    Buf p384_sha384 = sign(p384, EVP_sha384(), false, bytes(content));
    Buf p256_sha256 = sign(p256, EVP_sha256(), false, bytes(content));
    Buf eds = sign(ed, nullptr, false, bytes(content));
    const Case cases[] = {
        {"rsa_pkcs1_sha256", "rsa_leaf", pkcs256, 0x0401, true, true},
        {"pkcs1 under a PSS scheme", "rsa_leaf", pkcs256, 0x0804, false, false},
        {"rsa_pss_rsae_sha384", "rsa_leaf", pss384, 0x0805, false, true},
        {"pss under the wrong hash", "rsa_leaf", pss384, 0x0804, false, false},
        {"P-384 with SHA-256 in TLS 1.2", "p384_leaf", p384_sha256, 0x0403, true, true},
        {"P-384 with SHA-256 in TLS 1.3", "p384_leaf", p384_sha256, 0x0403, false, false},
        {"ecdsa_secp384r1_sha384", "p384_leaf", p384_sha384, 0x0503, false, true},
        {"ecdsa_secp256r1_sha256", "leaf", p256_sha256, 0x0403, false, true},
        {"P-256 under ecdsa_secp384r1_sha384", "leaf", p256_sha256, 0x0503, false, false},
        {"ed25519", "ed_inter", eds, 0x0807, false, true},
        {"ed25519 scheme with an ECDSA key", "leaf", eds, 0x0807, false, false},
        {"RSA scheme with an ECDSA key", "leaf", p256_sha256, 0x0401, true, false},
        {"an unknown scheme", "ed_inter", eds, 0x0808, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tls::check_certificate_verify(cert(c.cert), c.scheme, bytes(content),
                                                bytes(c.sig), c.tls12),
                  c.ok);
    }
    Buf other = content;
    other[0] ^= 1;
    EXPECT_FALSE(
        tls::check_certificate_verify(cert("ed_inter"), 0x0807, bytes(other), bytes(eds), false));
    for (EVP_PKEY* k : {rsa, p384, p256, ed}) EVP_PKEY_free(k);
}

} // namespace
