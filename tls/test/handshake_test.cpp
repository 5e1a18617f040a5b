// Both handshakes: our client against our server over a socket pair (pins, roots, names, data
// both ways); the server's choices and refusals for crafted ClientHellos, its HelloRetryRequest
// among them; the client's answers to
// scripted ServerHellos and HelloRetryRequests; and a scripted TLS 1.3 server for the client's
// checks of the server's flight (CertificateRequest, signature schemes, Finished, the chain note).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "base/arena.h"
#include "tls/chain.h"
#include "tls/identity.h"
#include "tls/tcp.h"
#include "tls/test/tls_test_util.h"
#include "tls/wire.h"

using namespace tls_test;

namespace {

// Two connected Unix stream sockets, each wrapped in a Tcp for tcp_transport. A transport points
// into tcp, so the pair has to outlive both connections and stay where it is. close_end marks the
// end with -1, so the destructor does not close a descriptor twice; the matching Tcp keeps the old
// number, so nothing may read or write through that end afterwards.
struct Socket_Pair {
    int fd[2] = {-1, -1};
    tls::Tcp tcp[2];
    Socket_Pair() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0) std::abort();
        // The limit is on receiving: a side waiting for a message that never comes gets a time-out
        // after 10 seconds, so the thread ends and join returns instead of hanging the test run.
        timeval tv{10, 0}; // nothing here waits this long unless something is wrong
        for (int i = 0; i < 2; ++i) {
            setsockopt(fd[i], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            tcp[i].socket = fd[i];
        }
    }
    ~Socket_Pair() { close_end(0), close_end(1); }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

// Made once, on the first call, and shared by the tests. The pin (fingerprint), the certificate
// (der) and the key (seed) must come from the same identity, or the pinned and signed handshakes
// would not match. No names are given, which yields a certificate for localhost.
const tls::Identity& identity() {
    static tls::Identity id = [] {
        tls::Identity t;
        if (!tls::make_test_identity({}, time(nullptr), &t)) std::abort();
        return t;
    }();
    return id;
}

// The shared certificate in parsed form, for use as a trusted root: it is self-signed, so the
// server's leaf is also its own authority. It is kept until the program ends, since connections
// hold pointers to it through their roots. A failed parse gives null, which the caller has to
// check.
tls::Cert* parsed_identity() {
    static tls::Cert* c = tls::cert_parse(bytes(identity().der), base::heap_allocator());
    return c;
}

tls::Server_Identity server_identity() { return {bytes(identity().der), identity().seed}; }

// ---- our client and our server ----

TEST(Loopback, TrustAndData) {
    // Each row runs a full handshake with the server on its own thread, because both sides block
    // waiting for the other's messages. A row that succeeds then exchanges data both ways; a row
    // that fails checks the client's text and that the server failed as well.
    const tls::Cert* root = parsed_identity();
    ASSERT_NE(root, nullptr);
    struct Case {
        const char* name;
        bool pin, good_pin, roots;
        const char* error; // empty: success; else a part of the failure text
    };
    const Case cases[] = {
        {"localhost", true, true, false, ""},
        {"other.example", true, true, false, ""}, // a pin needs no name, no roots
        {"localhost", true, false, false, "failed: Bad_Certificate;"},
        {"localhost", false, false, true, ""},
        {"LocalHost.", false, false, true, ""},
        {"127.0.0.1", false, false, true, ""},
        {"::1", false, false, true, ""},
        {"example.com", false, false, true, "certificate not accepted: Hostname_Mismatch"},
        {"localhost", false, false, false, "certificate not accepted: Unknown_Authority"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.pin ? " pin" : c.roots ? " roots" : " nothing"));
        Socket_Pair sp;
        tls::Conn* client = tls::conn_new(tls::tcp_transport(&sp.tcp[0]));
        tls::Conn* server = tls::conn_new(tls::tcp_transport(&sp.tcp[1]));
        client->server_name = c.name;
        if (c.pin) {
            std::memcpy(client->pin, identity().fingerprint, 32);
            // A bad pin differs from the right one in a single bit of its first byte; XOR with 0
            // leaves a good pin as it was.
            client->pin[0] ^= c.good_pin ? 0 : 1;
            client->pinned = true;
        }
        if (c.roots) client->roots = std::span<const tls::Cert* const>(&root, 1);
        std::string server_reason;
        std::thread st([&] {
            server_reason = tls::do_server_handshake(server, server_identity());
            if (!server_reason.empty()) return;
            uint8_t buf[16];
            // The server answers only after it has read exactly the four bytes of "ping", which
            // the client sends as one write. A failed or different read destroys the connection
            // instead, and the client's comparison of the data then fails.
            tls::Read_Result r = tls::read(server, buf, sizeof buf);
            if (r.err == tls::Error::None && r.count == 4) {
                // 100000 bytes are more than one TLS record can hold (16384 bytes of data), so the
                // reply takes at least seven records and the client has to put it together from
                // several reads. The close after it is what ends the client's loop with Closed.
                tls::write(server, bytes(Buf(100000, 'z')));
                tls::close(server);
            } else {
                tls::destroy(server);
            }
        });
        tls::Error err = tls::Error::None;
        std::string reason = tls::do_handshake(client, &err);
        if (!*c.error) {
            ASSERT_EQ(reason, "");
            EXPECT_EQ(client->suite.id, 0x1301);
            ASSERT_TRUE(tls::write(client, bytes(std::string_view("ping"))));
            Buf got;
            uint8_t buf[16384];
            tls::Read_Result r;
            // A read may return fewer bytes than the buffer holds, so just r.count of them are
            // kept each time. The loop stops at the first error, and the check after it tells an
            // orderly end (Closed) from a broken connection.
            while ((r = tls::read(client, buf, sizeof buf)).err == tls::Error::None)
                got.insert(got.end(), buf, buf + r.count);
            EXPECT_EQ(r.err, tls::Error::Closed);
            EXPECT_EQ(got, Buf(100000, 'z'));
            tls::close(client);
        } else {
            EXPECT_NE(reason.find(c.error), std::string::npos) << reason;
            EXPECT_EQ(reason.find("TLS handshake with "), 0u) << reason;
            sp.close_end(0); // the client sends no alert; the server sees the socket end
        }
        // The join comes before server_reason is looked at, since the thread writes it, and before
        // sp goes out of scope, since the thread still uses its socket.
        st.join();
        // Both sides must agree: a client that refuses the certificate sends no Finished, so the
        // server's handshake has to fail too.
        EXPECT_EQ(server_reason.empty(), !*c.error) << server_reason;
    }
}

// Reads a generated identity back through the library's own certificate reader, once with no names
// and once with two, and checks the fields that the chain check relies on.
TEST(Identity, Certificate) {
    for (std::vector<std::string> names :
         {std::vector<std::string>{}, std::vector<std::string>{"a.test", "b.test"}}) {
        tls::Identity id;
        int64_t now = time(nullptr);
        ASSERT_TRUE(tls::make_test_identity(names, now, &id));
        tls::Cert* c = tls::cert_parse(bytes(id.der), base::heap_allocator());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->key_kind, tls::Key_Kind::Ed25519);
        std::vector<std::string> dns(c->dns_names, c->dns_names + c->dns_count);
        // An empty list of names stands for localhost. The first name also becomes subject and
        // issuer: for a.test and b.test both are CN=a.test.
        EXPECT_EQ(dns, names.empty() ? std::vector<std::string>{"localhost"} : names);
        EXPECT_EQ(tls::cert_subject(c), "CN=" + dns[0]);
        EXPECT_EQ(tls::cert_issuer(c), "CN=" + dns[0]);
        ASSERT_EQ(c->ip_count, 2);
        EXPECT_EQ(Buf(c->ips[0].bytes, c->ips[0].bytes + c->ips[0].len), Buf({127, 0, 0, 1}));
        EXPECT_EQ(c->ips[1].len, 16);
        EXPECT_TRUE(c->has_eku && c->eku_server_auth);
        EXPECT_TRUE(c->has_key_usage && c->ku_digital_signature && !c->ku_cert_sign);
        EXPECT_FALSE(c->unhandled_critical);
        // The validity starts an hour before the given time, so a peer whose clock runs somewhat
        // behind still accepts the certificate, and it ends 365 days after it.
        EXPECT_EQ(c->not_before, now - 3600);
        EXPECT_EQ(c->not_after, now + 365 * 86400);
        uint8_t fp[32];
        tls::hash_bytes(tls::Hash_Alg::Sha256, bytes(id.der), fp);
        EXPECT_EQ(Buf(fp, fp + 32), Buf(id.fingerprint, id.fingerprint + 32));
        const ASN1_INTEGER* sn = X509_get0_serialNumber(c->x509);
        // Leading zero bytes are not part of an encoded integer, so a length of 16 also means that
        // the serial number's first byte is not zero.
        EXPECT_EQ(ASN1_STRING_length(sn), 16);
        EXPECT_EQ(X509_verify(c->x509, X509_get0_pubkey(c->x509)), 1); // self-signed
        tls::cert_release(c, base::heap_allocator());
    }
}

// ---- the server's choices ----

struct Hello_Spec {
    // The default values describe a hello the server accepts. A test case changes a field or two,
    // so a different answer can be traced to that change.
    std::vector<uint16_t> suites = {0x1301, 0x1302, 0x1303};
    std::vector<uint16_t> groups = {tls::k_x25519}; // one share each, in this order
    std::vector<uint16_t> listed;                   // supported_groups; empty: none sent
    std::vector<uint16_t> schemes = {0x0403, 0x0807};
    std::vector<uint16_t> versions = {0x0304, 0x0303};
    // The length alone; client_hello fills in the bytes. A length of 0 also turns off the server's
    // compatibility record.
    size_t session_id = 32;
    bool extensions = true;        // false: no extensions field at all
    bool empty_extensions = false; // an extensions field of length 0
    bool truncated_share = false;
};

// Builds a ClientHello in a plaintext handshake record, field by field, so that it can be
// malformed on purpose. begin leaves room for a length and end fills it in from what was written
// since, so the two must be paired from the inside out. The key shares made on the way are added
// to keys, and the caller frees them.
Buf client_hello(const Hello_Spec& s, std::vector<tls::Key_Share>* keys) {
    tls::Writer w(base::heap_allocator());
    w.u8(1);
    size_t msg = w.begin(3);
    w.u16(0x0303);
    w.put(bytes(Buf(32, 7)));
    w.u8(uint8_t(s.session_id));
    w.put(bytes(Buf(s.session_id, 9)));
    // Lists carry their length in bytes, not in entries: three suites of two bytes each give 6.
    w.u16(uint16_t(2 * s.suites.size()));
    for (uint16_t x : s.suites) w.u16(x);
    w.u8(1);
    w.u8(0);
    // There are three forms: a length of zero with nothing behind it, the full list, or no field
    // at all, where the message ends after the compression methods. empty_extensions wins over the
    // value of extensions.
    if (s.empty_extensions) {
        w.u16(0);
    } else if (s.extensions) {
        size_t exts = w.begin(2);
        w.u16(13);
        size_t e = w.begin(2);
        w.u16(uint16_t(2 * s.schemes.size()));
        for (uint16_t x : s.schemes) w.u16(x);
        w.end(e, 2);
        w.u16(43);
        e = w.begin(2);
        // The list of versions has a length of one byte, unlike the lists of signature schemes and
        // groups, which have two.
        w.u8(uint8_t(2 * s.versions.size()));
        for (uint16_t x : s.versions) w.u16(x);
        w.end(e, 2);
        // Without this extension the server sees only the groups that came with a share, so it has
        // nothing to ask for in a HelloRetryRequest. The cases that expect a retry therefore fill
        // in listed.
        if (!s.listed.empty()) {
            w.u16(10);
            e = w.begin(2);
            w.u16(uint16_t(2 * s.listed.size()));
            for (uint16_t g : s.listed) w.u16(g);
            w.end(e, 2);
        }
        w.u16(51);
        e = w.begin(2);
        size_t list = w.begin(2);
        for (uint16_t g : s.groups) {
            tls::Key_Share ks;
            if (!tls::key_share_make(&ks, g)) std::abort();
            w.u16(g);
            w.u16(uint16_t(ks.pub_len));
            // The length written before stays whole even when the share is cut: an X25519 share
            // says 32 and brings 31 bytes. The lengths around it are filled in from what was
            // really written, so the share runs past the end of its own list.
            w.put({ks.pub, size_t(s.truncated_share ? ks.pub_len - 1 : ks.pub_len)});
            // The copy in keys takes over what key_share_make allocated; ks itself must not be
            // freed here, or serve would free it a second time.
            keys->push_back(ks);
        }
        w.end(list, 2);
        w.end(e, 2);
        w.end(exts, 2);
    }
    w.end(msg, 3);
    // The record header: type 22 (handshake), version 3.3, and the length in two bytes, high byte
    // first.
    Buf rec = {22, 3, 3, uint8_t(w.b.len >> 8), uint8_t(w.b.len)};
    rec.insert(rec.end(), w.b.data, w.b.data + w.b.len);
    return rec;
}

// What can be read from the server's writes without any keys. The fields keep their zeros when no
// hello came, and after a HelloRetryRequest alone suite holds the suite named there while group
// and share_len stay 0.
struct Server_Answer {
    tls::Error err;
    std::string reason;
    uint16_t retry_group = 0; // the group a HelloRetryRequest asked a share for; 0: none came
    uint16_t suite = 0, group = 0;
    size_t share_len = 0;
    bool ccs = false;
    size_t writes = 0;
};

// The server's answer to the hello, and to `again` after a HelloRetryRequest (the client's
// second hello, fed behind the first), with the client's records `then` behind them.
Server_Answer serve(const Hello_Spec& spec, const Hello_Spec* again = nullptr,
                    const Buf& then = {}) {
    // The whole script is fed before the server starts, the second hello included, so no thread is
    // needed. Once the script is used up the next read fails with Io; a server that accepted the
    // hello ends that way, waiting for the client's Finished.
    std::vector<tls::Key_Share> keys;
    Mem mem;
    mem.feed(client_hello(spec, &keys));
    if (again) mem.feed(client_hello(*again, &keys));
    if (!then.empty()) mem.feed(then);
    tls::Conn* c = tls::conn_new(mem_transport(&mem));
    Server_Answer a;
    a.reason = tls::do_server_handshake(c, server_identity(), &a.err);
    // The shares served only to give the hellos valid public keys. Their private halves are not
    // used, as the test does not go on to decrypt the flight.
    for (auto& k : keys) tls::key_share_free(&k);
    a.writes = mem.writes.size();
    // The hellos in order (a HelloRetryRequest first when there was one), each one write; the
    // compatibility record counts where it comes once, right after the first of them.
    const Buf ccs = {20, 3, 3, 0, 1, 1};
    size_t ccs_count = 0;
    for (const Buf& w : mem.writes) ccs_count += w == ccs;
    a.ccs = ccs_count == 1 && mem.writes.size() > 1 && mem.writes[1] == ccs;
    // Encrypted records do not have type 22, so only the hellos are parsed. The loop goes past a
    // HelloRetryRequest to the ServerHello behind it and stops there; values from the later hello
    // replace the suite of the earlier one.
    for (size_t i = 0; i < mem.writes.size(); ++i) {
        if (mem.writes[i][0] != 22) continue;
        tls::Reader r(bytes(mem.writes[i]));
        // Skips the record header (5 bytes), the handshake header (4) and the legacy version (2)
        // to reach the random. A HelloRetryRequest has the type and layout of a ServerHello, and
        // only this fixed random tells them apart.
        r.take(5 + 4 + 2);
        tls::Bytes random = r.take(32);
        const bool retry = std::equal(random.begin(), random.end(), std::begin(tls::k_hrr_random),
                                      std::end(tls::k_hrr_random));
        r.take(r.u8());
        a.suite = r.u16();
        r.u8();
        tls::Reader exts(r.take(r.u16()));
        while (exts.left() > 0) {
            uint16_t type = exts.u16();
            tls::Reader x(exts.take(exts.u16()));
            if (type != 51) continue;
            if (retry) {
                // A HelloRetryRequest's key_share holds a group and nothing more; a ServerHello's
                // holds a group, a length and the key. Reading a length from the former would run
                // past its end.
                a.retry_group = x.u16(); // the group alone
            } else {
                a.group = x.u16();
                a.share_len = x.u16();
            }
        }
        if (!retry) break;
    }
    return a;
}

// The server's choices, and its refusals, which send the client nothing (no alert).
TEST(Server, Choices) {
    // A row gives one hello, or two for a retry, and what the server's plaintext writes must show.
    // A zero for suite, group or share_len means that the server sent no such value.
    struct Case {
        const char* what;
        Hello_Spec spec;
        tls::Error err; // Io: the flight went out and the script ended
        uint16_t suite, group;
        size_t share_len;
        bool ccs;
        const Hello_Spec* again = nullptr; // the second hello, after a HelloRetryRequest
        uint16_t retry_group = 0;          // the group the HelloRetryRequest asks for
    };
    Hello_Spec chacha_first, p256_then_x, p256_only, no_session, only_384, no_ed, v12, bare, empty,
        cut_share, sha384, long_session;
    chacha_first.suites = {0x1303, 0x1302, 0x1301};
    p256_then_x.groups = {tls::k_secp256r1, tls::k_x25519};
    p256_only.groups = {tls::k_secp256r1};
    no_session.session_id = 0;
    only_384.groups = {tls::k_secp384r1};
    no_ed.schemes = {0x0403, 0x0804};
    v12.versions = {0x0303};
    bare.extensions = false;
    empty.empty_extensions = true;
    cut_share.truncated_share = true;
    sha384.suites = {0x1302};
    long_session.session_id = 33;
    // First shares for groups of the client's own only; the second hello sends the one asked.
    Hello_Spec retry_x, retry_256, retry_bare, listed_384, send_x, send_256, send_x_bare, send_384,
        send_other_suite;
    // Each of these offers a share for P-384 alone, which the server does not take, so the outcome
    // hangs on the listed groups: X25519 is asked for even when it is listed last, P-256 when
    // X25519 is missing, and with P-384 alone the hello is refused.
    retry_x.groups = retry_256.groups = retry_bare.groups = listed_384.groups = {tls::k_secp384r1};
    retry_x.listed = {tls::k_secp384r1, tls::k_secp256r1, tls::k_x25519};
    retry_256.listed = {tls::k_secp384r1, tls::k_secp256r1};
    retry_bare.listed = retry_x.listed;
    retry_bare.session_id = 0;
    listed_384.listed = {tls::k_secp384r1};
    send_x.groups = {tls::k_x25519};
    send_256.groups = {tls::k_secp256r1};
    send_x_bare = send_x;
    send_x_bare.session_id = 0;
    send_384.groups = {tls::k_secp384r1};
    send_other_suite = send_x;
    send_other_suite.suites = {0x1302};
    // Share lengths follow the group: 32 bytes for X25519 (0x1D), and 65 for P-256 (0x17), one
    // byte of form and two coordinates of 32. An empty extensions block fails as Version because
    // it names no TLS 1.3, while a missing field is a Protocol error.
    const Case cases[] = {
        {"server's order of suites", chacha_first, tls::Error::Io, 0x1301, 0x1D, 32, true},
        {"X25519 before P-256", p256_then_x, tls::Error::Io, 0x1301, 0x1D, 32, true},
        {"P-256 alone", p256_only, tls::Error::Io, 0x1301, 0x17, 65, true},
        {"no session id, no change_cipher_spec", no_session, tls::Error::Io, 0x1301, 0x1D, 32,
         false},
        {"SHA-384 suite", sha384, tls::Error::Io, 0x1302, 0x1D, 32, true},
        {"P-384 only", only_384, tls::Error::Unsupported, 0, 0, 0, false},
        {"no ed25519", no_ed, tls::Error::Unsupported, 0, 0, 0, false},
        {"TLS 1.2 only", v12, tls::Error::Version, 0, 0, 0, false},
        {"no extensions field", bare, tls::Error::Protocol, 0, 0, 0, false},
        {"an empty extensions block", empty, tls::Error::Version, 0, 0, 0, false},
        {"truncated key share", cut_share, tls::Error::Protocol, 0, 0, 0, false},
        {"session id of 33 bytes, echoed", long_session, tls::Error::Io, 0x1301, 0x1D, 32, true},
        {"asked for X25519", retry_x, tls::Error::Io, 0x1301, 0x1D, 32, true, &send_x, 0x1D},
        {"asked for P-256", retry_256, tls::Error::Io, 0x1301, 0x17, 65, true, &send_256, 0x17},
        {"asked, no session id", retry_bare, tls::Error::Io, 0x1301, 0x1D, 32, false, &send_x_bare,
         0x1D},
        {"P-384 alone listed", listed_384, tls::Error::Unsupported, 0, 0, 0, false},
        {"asked, the share not sent", retry_x, tls::Error::Protocol, 0x1301, 0, 0, true, &send_384,
         0x1D},
        {"asked, the suite dropped", retry_x, tls::Error::Protocol, 0x1301, 0, 0, true,
         &send_other_suite, 0x1D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server_Answer a = serve(c.spec, c.again);
        EXPECT_EQ(a.err, c.err) << a.reason;
        EXPECT_EQ(a.retry_group, c.retry_group);
        EXPECT_EQ(a.suite, c.suite);
        EXPECT_EQ(a.group, c.group);
        EXPECT_EQ(a.share_len, c.share_len);
        EXPECT_EQ(a.ccs, c.ccs);
        // Refused before its flight: nothing sent, or only the HelloRetryRequest and its
        // compatibility record.
        if (c.err != tls::Error::Io) { EXPECT_EQ(a.writes, c.retry_group ? 2u : 0u); }
    }
    // The reason is the failure text of the client's side with no server name: the error, the
    // alert the client sent (one in the clear after the server's flight, as OpenSSL's client
    // refusing a certificate sends it, breaks the protocol: the client's keys are on by then),
    // and what was chosen so far.
    const Hello_Spec usual;
    // A plaintext alert record: type 21, version 3.3, length 2, then level 2 (fatal) and
    // description 48 (unknown_ca). The expected text still says alert 0, because the record is
    // refused before its content is taken as an alert.
    const Buf unknown_ca = {21, 3, 3, 0, 2, 2, 48};
    // The values show how far the server got. Without ed25519 it stops before it picks a suite
    // (0x0000); with P-384 alone listed it has picked 0x1301 but sent no hello, so the version is
    // still 0x0000. The two spaces after "with" surround the empty server name.
    const struct {
        const Hello_Spec* hello;
        const Hello_Spec* again;
        const char* reason;
        Buf then = {};
    } reasons[] = {
        {&v12, nullptr,
         "TLS handshake with  failed: Version; server alert 0; ServerHello version 0x0000; "
         "suite 0x0000; offered TLS 1.3 and 1.2"},
        {&no_ed, nullptr,
         "TLS handshake with  failed: Unsupported; server alert 0; ServerHello version 0x0000; "
         "suite 0x0000; offered TLS 1.3 and 1.2"},
        {&listed_384, nullptr,
         "TLS handshake with  failed: Unsupported; server alert 0; ServerHello version 0x0000; "
         "suite 0x1301; offered TLS 1.3 and 1.2"},
        {&no_session, nullptr,
         "TLS handshake with  failed: Io; server alert 0; ServerHello version 0x0304; suite "
         "0x1301; offered TLS 1.3 and 1.2"},
        {&retry_x, &send_other_suite,
         "TLS handshake with  failed: Protocol; server alert 0; ServerHello version 0x0304; "
         "suite 0x1301; offered TLS 1.3 and 1.2"},
        {&usual, nullptr,
         "TLS handshake with  failed: Protocol; server alert 0; ServerHello version 0x0304; "
         "suite 0x1301; offered TLS 1.3 and 1.2",
         unknown_ca},
    };
    // The retry row and the row with an alert need their further records already in the script, so
    // serve gets all three parts; for the other rows these are null and empty.
    for (const auto& r : reasons) {
        SCOPED_TRACE(r.reason);
        EXPECT_EQ(serve(*r.hello, r.again, r.then).reason, r.reason);
    }
}

// ---- the client's answers to scripted servers ----

Buf server_hello_record(uint16_t legacy, const Buf& random, uint16_t suite, const Buf& exts,
                        bool with_exts = true) {
    // Builds a ServerHello in its record from the inside out: the body, then the message header
    // (type 2), then the record header. The lengths are worked out from the finished parts, so a
    // test can pass damaged extensions and the outer lengths still fit.
    Buf body = {uint8_t(legacy >> 8), uint8_t(legacy)};
    body.insert(body.end(), random.begin(), random.end());
    body.push_back(0); // session id
    body.push_back(uint8_t(suite >> 8));
    body.push_back(uint8_t(suite));
    body.push_back(0);
    // Empty exts still write a length of zero; with_exts false leaves out the length field too, so
    // the message ends after the compression method.
    if (with_exts) {
        body.push_back(uint8_t(exts.size() >> 8));
        body.push_back(uint8_t(exts.size()));
        body.insert(body.end(), exts.begin(), exts.end());
    }
    Buf msg = {2, 0, uint8_t(body.size() >> 8), uint8_t(body.size())};
    msg.insert(msg.end(), body.begin(), body.end());
    Buf rec = {22, 3, 3, uint8_t(msg.size() >> 8), uint8_t(msg.size())};
    rec.insert(rec.end(), msg.begin(), msg.end());
    return rec;
}

// The random that marks a ServerHello as a HelloRetryRequest. It is written out here and not taken
// from tls::k_hrr_random, so a wrong value in the library would make the retry tests fail.
const Buf k_hrr = hex("CF21AD74E59A6111BE1D8C021E65B891C2A211167ABB8C5E079E09E2C8A8339C");

// One extension: type, length of the data, data. ext(43, {3, 4}) gives 0, 43, 0, 2, 3, 4, which is
// the server choosing TLS 1.3.
Buf ext(uint16_t type, const Buf& data) {
    Buf e = {uint8_t(type >> 8), uint8_t(type), uint8_t(data.size() >> 8), uint8_t(data.size())};
    e.insert(e.end(), data.begin(), data.end());
    return e;
}
Buf operator+(Buf a, const Buf& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parts of a ClientHello that the client tests compare. share_group and share_len describe the
// first key share only, and a field keeps its empty or zero value when its extension is not there.
struct Hello_Seen {
    Buf random, session_id, cookie;
    uint16_t first_ext = 0, share_group = 0;
    size_t share_len = 0;
    std::vector<uint16_t> suites;
};

// Parses a hello the client really sent, one whole record with one message in it.
Hello_Seen read_hello(const Buf& rec) {
    Hello_Seen h;
    tls::Reader r(bytes(rec));
    r.take(5 + 4 + 2);
    tls::Bytes rnd = r.take(32);
    h.random.assign(rnd.begin(), rnd.end());
    tls::Bytes sid = r.take(r.u8());
    h.session_id.assign(sid.begin(), sid.end());
    tls::Reader suites(r.take(r.u16()));
    while (suites.left() >= 2) h.suites.push_back(suites.u16());
    r.take(r.u8());
    tls::Reader exts(r.take(r.u16()));
    while (exts.left() > 0) {
        uint16_t type = exts.u16();
        // A zero in first_ext means that none was seen yet, but server_name itself has type 0, so
        // it is stored as 0xFFFF.
        if (!h.first_ext) h.first_ext = type ? type : 0xFFFF;
        tls::Bytes data = exts.take(exts.u16());
        tls::Reader x(data);
        // The cookie is kept with its inner length of two bytes, exactly as the extension carried
        // it, so it can be compared with what the HelloRetryRequest sent.
        if (type == 44) h.cookie.assign(data.begin(), data.end());
        if (type == 51) {
            x.u16();
            h.share_group = x.u16();
            h.share_len = x.u16();
        }
    }
    return h;
}

struct Client_Answer {
    tls::Error err;
    std::string reason;
    std::vector<Buf> writes;
};

// Runs the client against a script fed in advance and keeps the records it wrote. No pin and no
// roots are set, so these tests concern the steps before the certificate. An empty script lets the
// client send its hello and then fail with Io.
Client_Answer connect_to(const Buf& script, const char* name = "localhost") {
    Mem mem;
    mem.feed(script);
    tls::Conn* c = tls::conn_new(mem_transport(&mem));
    c->server_name = name;
    Client_Answer a;
    a.reason = tls::do_handshake(c, &a.err);
    a.writes = mem.writes;
    return a;
}

// Checks the first hello with a server name and without one. As no answer comes, both handshakes
// fail with Io, and the text shows zeros for the version and suite that were never chosen.
TEST(Client, HelloShape) {
    Client_Answer named = connect_to({}, "example.com");
    Client_Answer bare = connect_to({}, "");
    EXPECT_EQ(named.err, tls::Error::Io);
    ASSERT_EQ(named.writes.size(), 1u);
    ASSERT_EQ(bare.writes.size(), 1u);
    Hello_Seen n = read_hello(named.writes[0]), b = read_hello(bare.writes[0]);
    EXPECT_EQ(n.first_ext, 0xFFFF); // server_name (type 0) first
    EXPECT_EQ(b.first_ext, 10);     // no server_name: supported_groups first
    EXPECT_EQ(Buf(named.writes[0].begin(), named.writes[0].begin() + 3), Buf({22, 3, 3}));
    // The order is the client's preference: the three TLS 1.3 suites come first, then those for
    // TLS 1.2.
    EXPECT_EQ(n.suites, std::vector<uint16_t>({0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F, 0xC02C,
                                               0xC030, 0xCCA9, 0xCCA8}));
    EXPECT_EQ(n.session_id.size(), 32u);
    EXPECT_EQ(n.share_group, tls::k_x25519);
    EXPECT_EQ(n.share_len, 32u);
    EXPECT_NE(n.random, b.random);
    EXPECT_EQ(named.reason, "TLS handshake with example.com failed: Io; server alert 0; "
                            "ServerHello version 0x0000; suite 0x0000; offered TLS 1.3 and 1.2");
    // The whole name, however long the script made it.
    std::string long_name = std::string(400, 'a') + ".example";
    // The name is 408 characters long, so a failure text cut to a fixed size would not match.
    EXPECT_EQ(connect_to({}, long_name.c_str()).reason,
              "TLS handshake with " + long_name +
                  " failed: Io; server alert 0; ServerHello version 0x0000; suite 0x0000; "
                  "offered TLS 1.3 and 1.2");
}

// A HelloRetryRequest for P-256 with a cookie: the second ClientHello keeps the random and the
// session id, offers a P-256 share and echoes the cookie.
TEST(Client, HelloRetryRequest) {
    // The first two bytes are the cookie's own length, 4, inside the extension's data.
    Buf cookie = {0, 4, 'a', 'b', 'c', 'd'};
    Buf exts = ext(43, {3, 4}) + ext(51, {0, 0x17}) + ext(44, cookie);
    Client_Answer a = connect_to(server_hello_record(0x0303, k_hrr, 0x1301, exts));
    EXPECT_EQ(a.err, tls::Error::Io);
    // One write for each hello. The script ends after the HelloRetryRequest, so the Io above shows
    // that the client took the retry and was waiting for a ServerHello.
    ASSERT_EQ(a.writes.size(), 2u);
    Hello_Seen first = read_hello(a.writes[0]), second = read_hello(a.writes[1]);
    EXPECT_EQ(first.random, second.random);
    EXPECT_EQ(first.session_id, second.session_id);
    EXPECT_EQ(first.share_group, tls::k_x25519);
    EXPECT_EQ(second.share_group, tls::k_secp256r1);
    EXPECT_EQ(second.share_len, 65u);
    EXPECT_TRUE(first.cookie.empty());
    EXPECT_EQ(second.cookie, cookie);
}

TEST(Client, RefusedServerHellos) {
    // The marker takes the last 8 of the random's 32 bytes, hence the offset of 24: seven letters
    // and a final byte that is 1 for TLS 1.2 and 0 for lower versions.
    Buf random(32, 5), downgrade = random, downgrade11 = random;
    std::memcpy(downgrade.data() + 24, "DOWNGRD\x01", 8);
    std::memcpy(downgrade11.data() + 24, "DOWNGRD\x00", 8);
    Buf sv13 = ext(43, {3, 4});
    // The three retries differ in what they ask: a group the client does not support, P-256, and
    // nothing at all. The last would have the client repeat the same hello, so it is an error.
    Buf hrr_x448 = server_hello_record(0x0303, k_hrr, 0x1301, sv13 + ext(51, {0, 0x1E}));
    Buf hrr_p256 = server_hello_record(0x0303, k_hrr, 0x1301, sv13 + ext(51, {0, 0x17}));
    Buf hrr_empty = server_hello_record(0x0303, k_hrr, 0x1301, sv13);
    struct Case {
        const char* what;
        Buf script;
        tls::Error err;
        const char* text;
    };
    // In the rows expecting Io the client accepted the hello and the script ran out. The version
    // in a text comes from supported_versions when that is present (0x0305), else from the legacy
    // field (0x0302). An unknown suite is never stored, so the text shows 0x0000. The truncated
    // extension claims 9 bytes and brings 2.
    const Case cases[] = {
        {"HelloRetryRequest for x448", hrr_x448, tls::Error::Unsupported,
         "failed: Unsupported; server alert 0; ServerHello version 0x0304; suite 0x1301"},
        {"a second HelloRetryRequest", hrr_p256 + hrr_p256, tls::Error::Protocol, ""},
        {"HelloRetryRequest without share or cookie", hrr_empty, tls::Error::Protocol, ""},
        {"TLS 1.2 with the downgrade marker", server_hello_record(0x0303, downgrade, 0xC02F, {}),
         tls::Error::Protocol, ""},
        // Only TLS 1.2's marker is looked for; this one goes on to the TLS 1.2 path.
        {"TLS 1.2 with the marker of 1.1 and below",
         server_hello_record(0x0303, downgrade11, 0xC02F, {}), tls::Error::Io, ""},
        {"TLS 1.3 suite without supported_versions",
         server_hello_record(0x0303, random, 0x1301, {}, false), tls::Error::Protocol, ""},
        {"TLS 1.2 suite with TLS 1.3", server_hello_record(0x0303, random, 0xC02F, sv13),
         tls::Error::Protocol, ""},
        {"unknown suite", server_hello_record(0x0303, random, 0x009C, {}), tls::Error::Unsupported,
         "suite 0x0000"},
        {"TLS 1.1", server_hello_record(0x0302, random, 0xC02F, {}), tls::Error::Version,
         "ServerHello version 0x0302"},
        {"a version from the future", server_hello_record(0x0303, random, 0x1301, ext(43, {3, 5})),
         tls::Error::Version, "ServerHello version 0x0305"},
        {"wrong key share group",
         server_hello_record(0x0303, random, 0x1301, sv13 + ext(51, {0, 0x17, 0, 1, 4})),
         tls::Error::Protocol, ""},
        {"bad X25519 key",
         server_hello_record(0x0303, random, 0x1301,
                             sv13 + ext(51, Buf({0, 0x1D, 0, 32}) + Buf(32, 0))),
         tls::Error::Protocol, ""},
        {"truncated extension", server_hello_record(0x0303, random, 0x1301, {0, 43, 0, 9, 3, 4}),
         tls::Error::Protocol, ""},
        {"fatal alert",
         {21, 3, 3, 0, 2, 2, 40},
         tls::Error::Handshake_Failed,
         "failed: Handshake_Failed; server alert 40; ServerHello version 0x0000"},
        {"certificate first", {22, 3, 3, 0, 4, 11, 0, 0, 0}, tls::Error::Protocol, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reason goes to the caller only: the library itself prints nothing.
        ::testing::internal::CaptureStderr();
        // The captured output is fetched right after the call, so messages of the checks below do
        // not count as the library's.
        Client_Answer a = connect_to(c.script);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(a.err, c.err) << a.reason;
        // A row with an empty text passes here whatever the reason is, as an empty string is found
        // at position 0; such a row tests the error code alone.
        EXPECT_NE(a.reason.find(c.text), std::string::npos) << a.reason;
        // Nothing is sent to the server after the hellos: no alert.
        ASSERT_FALSE(a.writes.empty());
        for (const Buf& w : a.writes) EXPECT_EQ(w[0], 22);
    }
}

// ---- a scripted TLS 1.3 server for the client's checks of the server's flight ----

struct Fake_Options {
    // How the scripted server should behave. The defaults give a correct Ed25519 flight, and a
    // case changes what it tests. The key is borrowed: the test that made it frees it after the
    // server's thread has ended.
    std::string cert_der;
    EVP_PKEY* key = nullptr;
    uint16_t scheme = 0x0807;
    bool cert_request = false;
    bool bad_finished = false;
    int cert_copies = 1;
    uint16_t claim = 0; // the scheme named in CertificateVerify when not the one used
};

// Filled in by the server's thread and read by the test after the join. client_finished_ok stays
// false when the client breaks off, so a refusal needs no entry in error.
struct Fake_Result {
    std::string error;      // what went wrong on the server's side, if anything
    Buf client_certificate; // the client's Certificate message, when it sent one
    bool client_finished_ok = false;
};

// Signs as the scheme says: Ed25519 takes no separate digest, 0x0401, 0x0804 and 0x0403 use
// SHA-256, and the others used here SHA-384. The scheme is not checked against TLS 1.3's rules, so
// a well-made signature can be sent under a scheme the client must refuse.
bool sign(EVP_PKEY* key, uint16_t scheme, tls::Bytes content, Buf* sig) {
    const EVP_MD* md = scheme == 0x0807                                           ? nullptr
                       : scheme == 0x0401 || scheme == 0x0804 || scheme == 0x0403 ? EVP_sha256()
                                                                                  : EVP_sha384();
    EVP_MD_CTX* mc = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pc = nullptr;
    size_t n = 0;
    bool ok = EVP_DigestSignInit(mc, &pc, md, nullptr, key) > 0;
    // The PSS schemes of TLS need a salt as long as the digest; another length would make the
    // client refuse a signature that should pass.
    if (ok && (scheme == 0x0804 || scheme == 0x0805))
        ok = EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PSS_PADDING) > 0 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pc, RSA_PSS_SALTLEN_DIGEST) > 0;
    // The first call only asks for the largest size. An ECDSA signature varies in length and may
    // come out shorter, so the buffer is cut to the real size after the second call.
    ok = ok && EVP_DigestSign(mc, nullptr, &n, content.data(), content.size()) > 0;
    sig->resize(n);
    ok = ok && EVP_DigestSign(mc, sig->data(), &n, content.data(), content.size()) > 0;
    sig->resize(n);
    EVP_MD_CTX_free(mc);
    return ok;
}

// Plays a TLS 1.3 server with the library's own records and key schedule but hand-made messages,
// so single parts can be wrong. The transcript hash is taken again after certain messages, and
// moving one of those calls past a message changes the keys, the signature or the Finished value,
// so the client would refuse the flight.
void fake_server(tls::Tcp* tcp, const Fake_Options& o, Fake_Result* out) {
    base::Arena arena;
    base::Allocator a = base::arena_allocator(arena);
    tls::Conn* c = tls::conn_new(tls::tcp_transport(tcp));
    // The suite is fixed without looking at the client's list. Its hash is SHA-256, which is why
    // 32 bytes are enough for th and the secrets below.
    c->suite = *tls::find_suite(0x1301);
    auto fail = [&](const char* why) {
        out->error = why;
        tls::destroy(c);
    };
    tls::Message m = tls::read_handshake(c, a);
    if (m.err != tls::Error::None || m.type != 1) return fail("no ClientHello");
    // A message read from the client has to be added to the transcript by hand, and before
    // anything is sent, since the hash depends on the order.
    tls::transcript_add(c, m.whole);
    tls::Reader r(m.body);
    r.take(2 + 32);
    r.take(r.u8());
    r.take(r.u16());
    r.take(r.u8());
    tls::Reader exts(r.take(r.u16()));
    // A view into the ClientHello, so it is valid only as long as the arena that holds the
    // message.
    tls::Bytes peer;
    while (exts.left() > 0) {
        uint16_t type = exts.u16();
        tls::Reader x(exts.take(exts.u16()));
        if (type == 51) {
            // Skips the length of the list and the group of the first share, which is taken to be
            // X25519; the client's first hello offers that one.
            x.u16();
            x.u16();
            peer = x.take(x.u16());
        }
    }
    tls::Key_Share ks;
    tls::key_share_make(&ks, tls::k_x25519);
    Buf exts_out = ext(43, {3, 4}) + ext(51, Buf({0, 0x1D, 0, 32}) + Buf(ks.pub, ks.pub + 32));
    // The suite is 0x1301, and the 32 bytes of value 1 are an ordinary random. The extensions take
    // 6 + 40 = 46 bytes and the body 86, so one byte is enough for the low part of each length.
    Buf body = Buf({3, 3}) + Buf(32, 1) + Buf({0, 0x13, 0x01, 0}) +
               Buf({0, uint8_t(exts_out.size())}) + exts_out;
    Buf sh = Buf({2, 0, 0, uint8_t(body.size())}) + body;
    tls::send_message(c, bytes(sh));
    uint8_t shared[48], th[32];
    size_t n = 0;
    tls::key_share_derive(&ks, peer, shared, &n);
    tls::key_share_free(&ks);
    // Covers ClientHello and ServerHello and nothing more, as the handshake secrets require; it
    // must be taken before the next message goes out.
    tls::transcript_hash(c, th);
    tls::Schedule s;
    tls::schedule_handshake(tls::Hash_Alg::Sha256, {shared, n}, th, &s);
    // The server writes under its own secret and reads under the client's. The ServerHello had to
    // leave in the clear before this line; what follows is encrypted.
    tls::set_traffic_keys(&c->write_keys, c->suite, {s.server_hs, 32}, true);
    tls::set_traffic_keys(&c->read_keys, c->suite, {s.client_hs, 32}, false);
    tls::send_message(c, bytes(Buf({8, 0, 0, 2, 0, 0})));
    // The request carries the two-byte context "ab", which the client has to repeat in its own
    // Certificate message.
    if (o.cert_request)
        tls::send_message(c, bytes(Buf({13, 0, 0, 7, 2, 'a', 'b', 0, 2, 0xFF, 0xFF})));
    Buf list;
    // Each entry is a length of three bytes, the certificate, and an empty list of extensions.
    // Repeating the same certificate is enough to test the limit on their number.
    for (int i = 0; i < o.cert_copies; ++i) {
        size_t len = o.cert_der.size();
        list = list + Buf({uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)}) +
               Buf(o.cert_der.begin(), o.cert_der.end()) + Buf({0, 0});
    }
    Buf cert_body =
        Buf({0, uint8_t(list.size() >> 16), uint8_t(list.size() >> 8), uint8_t(list.size())}) +
        list;
    Buf cert = Buf({11, uint8_t(cert_body.size() >> 16), uint8_t(cert_body.size() >> 8),
                    uint8_t(cert_body.size())}) +
               cert_body;
    tls::send_message(c, bytes(cert));
    // The signature covers the messages up to and including Certificate, so the hash is taken
    // between sending that message and building CertificateVerify.
    tls::transcript_hash(c, th);
    uint8_t content[tls::k_cv_content_max];
    size_t clen = tls::certificate_verify_content(th, 32, content);
    Buf sig;
    if (!sign(o.key, o.scheme, {content, clen}, &sig)) return fail("could not sign");
    // Only the name changes: the signature is still made with o.scheme, so the client checks it
    // under a scheme that does not fit.
    uint16_t named = o.claim ? o.claim : o.scheme;
    Buf cv_body =
        Buf({uint8_t(named >> 8), uint8_t(named), uint8_t(sig.size() >> 8), uint8_t(sig.size())}) +
        sig;
    tls::send_message(
        c, bytes(Buf({15, 0, uint8_t(cv_body.size() >> 8), uint8_t(cv_body.size())}) + cv_body));
    tls::transcript_hash(c, th);
    Buf fin = {20, 0, 0, 32};
    fin.resize(36);
    tls::finished_data(tls::Hash_Alg::Sha256, {s.server_hs, 32}, th, fin.data() + 4);
    // Flips one bit of the verify data, which starts at byte 4, so the header stays valid and only
    // the comparison can fail.
    if (o.bad_finished) fin[10] ^= 1;
    tls::send_message(c, bytes(fin));
    m = tls::read_handshake(c, a);
    // A Certificate comes from the client when one was requested. It enters the transcript before
    // the next hash, because the client's Finished covers it.
    if (m.err == tls::Error::None && m.type == 11) {
        out->client_certificate.assign(m.whole.begin(), m.whole.end());
        tls::transcript_add(c, m.whole);
        m = tls::read_handshake(c, a);
    }
    if (m.err == tls::Error::None && m.type == 20) {
        // The client's Finished is not added first, since its value covers only the messages
        // before it. It is computed from the client's secret, not the server's.
        tls::transcript_hash(c, th);
        uint8_t want[32];
        tls::finished_data(tls::Hash_Alg::Sha256, {s.client_hs, 32}, th, want);
        out->client_finished_ok = m.body.size() == 32 && std::memcmp(m.body.data(), want, 32) == 0;
    }
    tls::schedule_wipe(&s);
    tls::destroy(c);
}

// A self-signed certificate for localhost over the key, made with libcrypto.
std::string self_signed(EVP_PKEY* key, const EVP_MD* md) {
    // The version field counts from zero, so 2 means X.509 v3. The certificate has no subject
    // alternative name and would fail a check of the server's name, so it suits only tests that
    // pin it.
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_sign(x, key, md);
    unsigned char* der = nullptr;
    // With a null pointer i2d_X509 allocates the buffer itself, so the bytes are copied into the
    // string before it is freed.
    int len = i2d_X509(x, &der);
    std::string s(reinterpret_cast<char*>(der), size_t(len));
    OPENSSL_free(der);
    X509_free(x);
    return s;
}

TEST(Client, ServerFlight) {
    // The chain check refuses RSA keys of 1024 bits, but these clients pin the certificate and
    // skip that check, so a small key that is quick to make will do.
    EVP_PKEY* rsa = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(1024));
    EVP_PKEY* p384 = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    // Made from the shared identity's seed, so that it is the private key belonging to
    // identity().der.
    EVP_PKEY* ed = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, identity().seed, 32);
    ASSERT_TRUE(rsa && p384 && ed);
    std::string rsa_cert = self_signed(rsa, EVP_sha256());
    std::string p384_cert = self_signed(p384, EVP_sha384());
    struct Case {
        const char* what;
        Fake_Options o;
        tls::Error err;
    };
    // The refused signatures are properly made but sent under a scheme that TLS 1.3 forbids or
    // that does not fit the key or the digest: a signature over SHA-256 (0x0804) claimed as
    // SHA-384 (0x0805) fails. Sixteen certificates are the most the client takes.
    const Case cases[] = {
        {"ed25519", {.cert_der = identity().der, .key = ed}, tls::Error::None},
        {"rsa_pss_rsae_sha256",
         {.cert_der = rsa_cert, .key = rsa, .scheme = 0x0804},
         tls::Error::None},
        {"rsa_pss_rsae_sha384",
         {.cert_der = rsa_cert, .key = rsa, .scheme = 0x0805},
         tls::Error::None},
        {"ecdsa_secp384r1_sha384",
         {.cert_der = p384_cert, .key = p384, .scheme = 0x0503},
         tls::Error::None},
        {"certificate requested",
         {.cert_der = identity().der, .key = ed, .cert_request = true},
         tls::Error::None},
        {"rsa_pkcs1_sha256 is refused in TLS 1.3",
         {.cert_der = rsa_cert, .key = rsa, .scheme = 0x0401},
         tls::Error::Bad_Signature},
        {"P-384 key under ecdsa_secp256r1_sha256",
         {.cert_der = p384_cert, .key = p384, .scheme = 0x0403},
         tls::Error::Bad_Signature},
        {"a scheme of another key kind",
         {.cert_der = rsa_cert, .key = rsa, .scheme = 0x0804, .claim = 0x0807},
         tls::Error::Bad_Signature},
        {"a signature of other content",
         {.cert_der = rsa_cert, .key = rsa, .scheme = 0x0804, .claim = 0x0805},
         tls::Error::Bad_Signature},
        {"wrong Finished",
         {.cert_der = identity().der, .key = ed, .bad_finished = true},
         tls::Error::Bad_Signature},
        {"17 certificates",
         {.cert_der = identity().der, .key = ed, .cert_copies = 17},
         tls::Error::Bad_Certificate},
        {"16 certificates",
         {.cert_der = identity().der, .key = ed, .cert_copies = 16},
         tls::Error::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Socket_Pair sp;
        Fake_Result fr;
        std::thread st([&] { fake_server(&sp.tcp[1], c.o, &fr); });
        tls::Conn* client = tls::conn_new(tls::tcp_transport(&sp.tcp[0]));
        client->server_name = "localhost";
        // The pin is the hash of the certificate this row sends, so trust is settled and a failure
        // comes from the part the row tests.
        tls::hash_bytes(tls::Hash_Alg::Sha256, bytes(c.o.cert_der), client->pin);
        client->pinned = true;
        tls::Error err;
        std::string reason = tls::do_handshake(client, &err);
        EXPECT_EQ(err, c.err) << reason;
        if (err == tls::Error::None) tls::close(client);
        // Closing the client's end wakes a server still waiting for the client after a refusal,
        // which would otherwise sit out its time-out. A Finished already sent can still be read.
        sp.close_end(0);
        st.join();
        if (c.err == tls::Error::None) {
            EXPECT_EQ(fr.error, "");
            EXPECT_TRUE(fr.client_finished_ok);
            if (c.o.cert_request) {
                // Type 11 with a body of 6 bytes: the context's length 2, "ab", and a certificate
                // list of length zero. The client answers the request but has no certificate to
                // offer.
                EXPECT_EQ(fr.client_certificate, Buf({11, 0, 0, 6, 2, 'a', 'b', 0, 0, 0}));
            } else {
                EXPECT_TRUE(fr.client_certificate.empty());
            }
        }
    }
    EVP_PKEY_free(rsa);
    EVP_PKEY_free(p384);
    EVP_PKEY_free(ed);
}

// A refused chain ends the failure text with the chain note.
TEST(Client, ChainNoteEndsTheText) {
    // The server's own certificate is the trusted root and no pin is set, so the name example.org
    // is the one thing that fails.
    const tls::Cert* root = parsed_identity();
    Socket_Pair sp;
    EVP_PKEY* ed = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, identity().seed, 32);
    Fake_Result fr;
    Fake_Options o{identity().der, ed, 0x0807};
    std::thread st([&] { fake_server(&sp.tcp[1], o, &fr); });
    tls::Conn* client = tls::conn_new(tls::tcp_transport(&sp.tcp[0]));
    client->server_name = "example.org";
    client->roots = std::span<const tls::Cert* const>(&root, 1);
    std::string reason = tls::do_handshake(client);
    sp.close_end(0);
    st.join();
    EVP_PKEY_free(ed);
    // Found at position 0, so the text must start exactly like this. It stops before the dates,
    // which change from run to run, and the rest is looked for separately below.
    EXPECT_EQ(reason.find("TLS handshake with example.org failed: Bad_Certificate; server alert "
                          "0; ServerHello version 0x0304; suite 0x1301; offered TLS 1.3 and 1.2; "
                          "certificate not accepted: Hostname_Mismatch; chain of 1 sent by the "
                          "server, 1 trusted roots on this computer; [0] subject \"CN=localhost\" "
                          "issuer \"CN=localhost\" valid "),
              0u)
        << reason;
    EXPECT_NE(reason.find(", names [\"localhost\"]; checked for \"example.org\" at "),
              std::string::npos)
        << reason;
}

} // namespace
