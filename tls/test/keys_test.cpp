// The primitives and key schedules against published values: HKDF against RFC 5869's test
// vectors, the TLS 1.3 key schedule against the trace of RFC 8448 section 3, and the TLS 1.2
// PRF against libcrypto's own TLS 1.2 PRF.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "tls/test/tls_test_util.h"
#include "tls/tls.h"

using namespace tls_test;

namespace {

// Runs the key derivation code on known inputs and compares the resulting bytes with expected
// ones. The trace is parsed once, on first use, into a static map, and the tests look its values
// up by name. The key schedule test is one long chain: the transcript hash feeds the schedule,
// whose secrets feed the Finished values and the record keys, so its steps must keep their order.
// The PRF test has no fixed vectors and instead runs a second implementation on the same random
// input.
std::map<std::string, Buf>& trace() {
    static std::map<std::string, Buf> t = read_trace("test/data/rfc8448.txt");
    return t;
}
// Uses find rather than operator[], so that a misspelled name is reported instead of quietly
// adding an empty value to the map. The reference points into the static map, so callers may hold
// on to it.
const Buf& tv(const char* name) {
    auto& t = trace();
    auto it = t.find(name);
    if (it == t.end()) ADD_FAILURE() << "no value " << name << " in the trace";
    return it->second;
}

TEST(Hkdf, Rfc5869Vectors) {
    struct Case {
        Buf ikm, salt, info;
        size_t len;
        const char* prk;
        const char* okm;
    };
    // The patterned inputs are 22 bytes of 0x0b, then 00 to 0c, 00 to 4f, 60 to af and b0 to ff.
    // The last run ends at 0xb0 + 79 = 0xff, so no byte wraps.
    Buf b22(22, 0x0b), r13, r80a, r80b, r80c;
    for (int i = 0; i < 13; ++i) r13.push_back(uint8_t(i));
    for (int i = 0; i < 80; ++i) {
        r80a.push_back(uint8_t(i));
        r80b.push_back(uint8_t(0x60 + i));
        r80c.push_back(uint8_t(0xb0 + i));
    }
    // The lengths make the expansion cut its last 32-byte block: 42 is 32 + 10 and 82 is 32 + 32 +
    // 18. The third case has neither salt nor info; HMAC pads an empty salt with zeros.
    const Case cases[] = {
        {b22, r13, hex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {r80a, r80b, r80c, 82, "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
         "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {b22,
         {},
         {},
         42,
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prk);
        uint8_t prk[32];
        Buf okm(c.len);
        // An assertion, not an expectation, because the expansion below takes this prk as its key.
        ASSERT_TRUE(tls::hkdf_extract(tls::Hash_Alg::Sha256, bytes(c.salt), bytes(c.ikm), prk));
        EXPECT_EQ(to_hex({prk, 32}), c.prk);
        ASSERT_TRUE(tls::hkdf_expand(tls::Hash_Alg::Sha256, {prk, 32}, bytes(c.info), okm.data(),
                                     okm.size()));
        EXPECT_EQ(to_hex(bytes(okm)), c.okm);
    }
    // HKDF numbers its output blocks with one byte starting at 1, so SHA-256 can give at most 255
    // * 32 = 8160 bytes. This asks for 8192, one block too many, and must be refused.
    uint8_t big[32 * 256];
    EXPECT_FALSE(tls::hkdf_expand(tls::Hash_Alg::Sha256, {big, 32}, {}, big, sizeof big));
}

// The trace's X25519 keys give its shared secret, from either side.
TEST(Rfc8448, KeyExchange) {
    tls::Key_Share client, server;
    ASSERT_TRUE(tls::key_share_from_private(&client, tls::k_x25519, bytes(tv("client_private"))));
    ASSERT_TRUE(tls::key_share_from_private(&server, tls::k_x25519, bytes(tv("server_private"))));
    EXPECT_EQ(Buf(client.pub, client.pub + 32), tv("client_public"));
    EXPECT_EQ(Buf(server.pub, server.pub + 32), tv("server_public"));
    // The buffers are larger than the 32 bytes X25519 gives, so the comparisons use the reported
    // lengths and thereby check those as well.
    uint8_t a[48], b[48];
    size_t an = 0, bn = 0;
    ASSERT_TRUE(tls::key_share_derive(&client, bytes(tv("server_public")), a, &an));
    ASSERT_TRUE(tls::key_share_derive(&server, bytes(tv("client_public")), b, &bn));
    EXPECT_EQ(Buf(a, a + an), tv("shared_secret"));
    EXPECT_EQ(Buf(b, b + bn), tv("shared_secret"));
    // A peer key of small order (here zero) gives no secret.
    Buf zero(32, 0);
    // X25519 on a zero point gives 32 zero bytes whatever the private key is, so the result would
    // not depend on the client's key at all.
    EXPECT_FALSE(tls::key_share_derive(&client, bytes(zero), a, &an));
    tls::key_share_free(&client);
    tls::key_share_free(&server);
}

// Every secret, key, IV, transcript hash and Finished of the trace, from the connection's own
// transcript and schedule.
TEST(Rfc8448, KeySchedule) {
    tls::Conn* c = tls::conn_new({});
    // No handshake runs here to choose a suite, so it is set by hand. 0x1301 is AES-128-GCM with
    // SHA-256, hence the 32-byte secrets and 16-byte keys below.
    c->suite = *tls::find_suite(0x1301);
    auto h = tls::Hash_Alg::Sha256;
    ASSERT_TRUE(tls::transcript_add(c, bytes(tv("client_hello"))));
    ASSERT_TRUE(tls::transcript_add(c, bytes(tv("server_hello"))));
    uint8_t th[32];
    // Taking the hash does not end the transcript: more messages are added later, and th is
    // overwritten at each stage.
    tls::transcript_hash(c, th);
    EXPECT_EQ(Buf(th, th + 32), tv("hash_through_server_hello"));

    tls::Schedule s;
    ASSERT_TRUE(tls::schedule_handshake(h, bytes(tv("shared_secret")), th, &s));
    EXPECT_EQ(Buf(s.handshake, s.handshake + 32), tv("handshake_secret"));
    EXPECT_EQ(Buf(s.client_hs, s.client_hs + 32), tv("client_handshake_traffic"));
    EXPECT_EQ(Buf(s.server_hs, s.server_hs + 32), tv("server_handshake_traffic"));
    // The master secret is known this early because it depends on the handshake secret and zeros,
    // not on later messages.
    EXPECT_EQ(Buf(s.master, s.master + 32), tv("master_secret"));

    // The intermediate steps, through expand_label.
    uint8_t early[32], derived[32], empty[32];
    Buf zeros(32, 0);
    // The "derived" steps take the hash of an empty transcript as context, which is not the same
    // as an empty context.
    tls::hash_bytes(h, {}, empty);
    // Without a pre-shared key the early secret is extracted from 32 zero bytes.
    ASSERT_TRUE(tls::hkdf_extract(h, {}, bytes(zeros), early));
    EXPECT_EQ(Buf(early, early + 32), tv("early_secret"));
    ASSERT_TRUE(tls::expand_label(h, {early, 32}, "derived", {empty, 32}, derived, 32));
    EXPECT_EQ(Buf(derived, derived + 32), tv("derived_for_handshake"));
    ASSERT_TRUE(tls::expand_label(h, {s.handshake, 32}, "derived", {empty, 32}, derived, 32));
    EXPECT_EQ(Buf(derived, derived + 32), tv("derived_for_master"));
    uint8_t fk[32];
    // Unlike "derived", the "finished" label takes a truly empty context. Each side's key comes
    // from its own handshake traffic secret.
    ASSERT_TRUE(tls::expand_label(h, {s.server_hs, 32}, "finished", {}, fk, 32));
    EXPECT_EQ(Buf(fk, fk + 32), tv("server_finished_key"));
    ASSERT_TRUE(tls::expand_label(h, {s.client_hs, 32}, "finished", {}, fk, 32));
    EXPECT_EQ(Buf(fk, fk + 32), tv("client_finished_key"));

    struct Keys {
        const uint8_t* secret;
        const char *key, *iv;
    };
    tls::Traffic_Keys k;
    const Buf& flight = tv("server_flight");
    // The server's Finished is the flight's last 36 bytes; the transcript before it gives it.
    Buf before_fin(flight.begin(), flight.end() - 36);
    // The flight is added in two parts, since a Finished covers only the messages before it. Its
    // 36 bytes are a 4-byte header and 32 bytes of verify data.
    ASSERT_TRUE(tls::transcript_add(c, bytes(before_fin)));
    tls::transcript_hash(c, th);
    uint8_t fin[32];
    ASSERT_TRUE(tls::finished_data(h, {s.server_hs, 32}, th, fin));
    EXPECT_EQ(Buf(fin, fin + 32), Buf(flight.end() - 32, flight.end()));
    // The header goes into the transcript too. The client's Finished and the application secrets
    // both cover the whole server Finished.
    ASSERT_TRUE(tls::transcript_add(c, tls::Bytes(flight.data() + before_fin.size(), 36)));
    tls::transcript_hash(c, th);
    EXPECT_EQ(Buf(th, th + 32), tv("hash_through_server_finished"));
    ASSERT_TRUE(tls::finished_data(h, {s.client_hs, 32}, th, fin));
    EXPECT_EQ(Buf(fin, fin + 32),
              Buf(tv("client_finished").begin() + 4, tv("client_finished").end()));

    // Needs the master secret already in s, and th as it stood after the server's Finished; the
    // client's Finished must not be in it.
    ASSERT_TRUE(tls::schedule_application(h, th, &s));
    EXPECT_EQ(Buf(s.client_ap, s.client_ap + 32), tv("client_application_traffic"));
    EXPECT_EQ(Buf(s.server_ap, s.server_ap + 32), tv("server_application_traffic"));
    for (Keys x : {Keys{s.server_hs, "server_handshake_key", "server_handshake_iv"},
                   Keys{s.client_hs, "client_handshake_key", "client_handshake_iv"},
                   Keys{s.server_ap, "server_application_key", "server_application_iv"},
                   Keys{s.client_ap, "client_application_key", "client_application_iv"}}) {
        SCOPED_TRACE(x.key);
        ASSERT_TRUE(tls::set_traffic_keys(&k, c->suite, {x.secret, 32}, true));
        EXPECT_EQ(Buf(k.key, k.key + 16), tv(x.key));
        EXPECT_EQ(Buf(k.iv, k.iv + 12), tv(x.iv));
        EXPECT_TRUE(k.active);
        // Record numbers start again at 0 with new keys. The number is mixed into the nonce, so
        // both sides have to count from the same start.
        EXPECT_EQ(k.seq, 0u);
    }
    tls::keys_wipe(&k);
    EXPECT_EQ(Buf(k.key, k.key + 32), Buf(32, 0));
    tls::schedule_wipe(&s);
    // Checks 48 bytes although SHA-256 fills just 32, so the wipe must clear more than the part in
    // use.
    EXPECT_EQ(Buf(s.master, s.master + 48), Buf(48, 0));
    tls::destroy(c);
}

// The TLS 1.2 PRF against libcrypto's TLS1-PRF for both hashes, several lengths and seeds.
TEST(Prf, MatchesLibcrypto) {
    for (auto h : {tls::Hash_Alg::Sha256, tls::Hash_Alg::Sha384}) {
        // 12 is less than one block of either hash, and 48 is one SHA-384 block but one and a half
        // of SHA-256. 100 and 136 need several blocks and cut the last: 136 is 4 * 32 + 8, or 2 *
        // 48 + 40.
        for (size_t len : {12, 48, 100, 136}) {
            uint8_t secret[48], seed1[32], seed2[32];
            tls::random_bytes(secret, sizeof secret);
            tls::random_bytes(seed1, sizeof seed1);
            tls::random_bytes(seed2, sizeof seed2);
            Buf ours(len), ref(len);
            ASSERT_TRUE(tls::prf(h, {secret, 48}, "key expansion", {{seed1, 32}, {seed2, 32}},
                                 ours.data(), len));
            // TLS1-PRF has no separate label parameter, so the label leads the seed, without a
            // terminating zero. The explicit lengths keep zero bytes inside the random seeds from
            // ending the append early.
            std::string full_seed = "key expansion";
            full_seed.append(reinterpret_cast<char*>(seed1), 32);
            full_seed.append(reinterpret_cast<char*>(seed2), 32);
            EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
            EVP_KDF_CTX* kc = EVP_KDF_CTX_new(kdf);
            // The parameters point at these local buffers rather than holding copies, so the
            // buffers must stay unchanged until the derive call returns. The digest name's size of
            // 0 makes the library measure the string.
            OSSL_PARAM params[] = {
                OSSL_PARAM_construct_utf8_string(
                    OSSL_KDF_PARAM_DIGEST,
                    const_cast<char*>(h == tls::Hash_Alg::Sha256 ? "SHA256" : "SHA384"), 0),
                OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, secret, 48),
                OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, full_seed.data(),
                                                  full_seed.size()),
                OSSL_PARAM_construct_end()};
            ASSERT_EQ(EVP_KDF_derive(kc, ref.data(), len, params), 1);
            EVP_KDF_CTX_free(kc);
            EVP_KDF_free(kdf);
            EXPECT_EQ(ours, ref) << "length " << len;
        }
    }
}

TEST(Crypto, ConstantTimeCompareAndWipe) {
    uint8_t a[32] = {1, 2, 3}, b[32] = {1, 2, 3};
    EXPECT_TRUE(tls::ct_equal(a, b, 32));
    // The only difference is in the last byte, so a comparison that covered less than the full
    // length would fail here.
    b[31] = 1;
    EXPECT_FALSE(tls::ct_equal(a, b, 32));
    tls::wipe(b, sizeof b);
    EXPECT_EQ(Buf(b, b + 32), Buf(32, 0));
}

} // namespace
