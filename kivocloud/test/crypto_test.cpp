// Known answers of both AEAD ciphers and the self-test; sealing and sealed boxes: sizes, fresh
// nonces, every flipped bit, other associated data, short input, wrong and bad keys; doc_ad.
#include <gtest/gtest.h>

#include <string>

#include "kivocloud/seal.h"

namespace kivocloud {
namespace {

// Puts the high digit of each byte first, in lower case, so results compare directly with the
// literals below: byte 0xd3 gives "d3".
std::string hex(std::string_view s) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    // The byte has to be unsigned: as a negative char, 0x80 and above would index outside the
    // digit table.
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Reads two digits per byte. A lone last digit is dropped by the loop bound, and a pair that
// starts with no hex digit makes std::stoi throw.
std::string unhex(std::string_view h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

// Consecutive byte values: range(0x80, 32) is 0x80 to 0x9f, the key of both vectors.
std::string range(int first, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char(first + i);
    return s;
}

const std::string ladies =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one "
    "tip for the future, sunscreen would be it.";

TEST(CryptoTest, KnownAnswers) {
    struct Case {
        const char* name;
        std::string nonce;
        const char* ciphertext_start;
        const char* tag;
    };
    // RFC 8439 section 2.8.2, and the XChaCha20-Poly1305 draft's AEAD vector (same key,
    // associated data and text, the nonce 40..57).
    const Case cases[] = {
        {"chacha20-poly1305", unhex("070000004041424344454647"), "d31a8d34648e60db",
         "1ae10b594f09e26a7e902ecbd0600691"},
        {"xchacha20-poly1305", range(0x40, 24), "bd6d179d3e83d43b",
         "c0875924c1c7987947deafd8780acf49"},
    };
    std::string key = range(0x80, 32), ad = unhex("50515253c0c1c2c3c4c5c6c7");
    // The tags hold for exactly this text, so a slip in typing it is caught here first. At 114
    // bytes it fills one 64-byte ChaCha20 block and 50 bytes of a second.
    ASSERT_EQ(ladies.size(), 114u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out(ladies.size() + tag_len, '\0');
        auto* o = reinterpret_cast<uint8_t*>(out.data());
        // The nonce length picks the cipher: 12 bytes for chacha_seal, otherwise xchacha_seal with
        // 24.
        bool ok = c.nonce.size() == 12 ? chacha_seal(bytes_of(key), bytes_of(c.nonce), ad,
                                                     bytes_of(ladies), ladies.size(), o)
                                       : xchacha_seal(bytes_of(key), bytes_of(c.nonce), ad,
                                                      bytes_of(ladies), ladies.size(), o);
        ASSERT_TRUE(ok);
        // Eight bytes of ciphertext are enough here, because the tag is computed over all of it
        // and is compared whole.
        EXPECT_EQ(hex(out.substr(0, 8)), c.ciphertext_start);
        EXPECT_EQ(hex(out.substr(ladies.size())), c.tag);
        std::string back(ladies.size(), '\0');
        auto* b = reinterpret_cast<uint8_t*>(back.data());
        // The length passed to open includes the tag, while the output has room for the text
        // alone.
        ok = c.nonce.size() == 12
                 ? chacha_open(bytes_of(key), bytes_of(c.nonce), ad, o, out.size(), b)
                 : xchacha_open(bytes_of(key), bytes_of(c.nonce), ad, o, out.size(), b);
        EXPECT_TRUE(ok);
        EXPECT_EQ(back, ladies);
    }
    EXPECT_TRUE(aead_self_test());
}

TEST(CryptoTest, SealAndOpen) {
    uint8_t key[32], other[32];
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(i), other[i] = uint8_t(i + 1);
    for (size_t n : {size_t(0), size_t(1), size_t(1000), size_t(70000)}) {
        SCOPED_TRACE(n);
        std::string plain(n, 'p'), a = seal(key, "ad", plain), b = seal(key, "ad", plain), back;
        // The overhead is 40 bytes at any length, so even an empty text seals to 40.
        ASSERT_EQ(a.size(), n + 40);
        EXPECT_NE(a, b); // a fresh nonce each time
        EXPECT_TRUE(open(key, "ad", a, &back));
        EXPECT_EQ(back, plain);
        EXPECT_TRUE(open(key, "ad", b, &back));
        EXPECT_FALSE(open(key, "da", a, &back));
        // back still held the text from the open before, so for n above 0 this shows that a failed
        // open empties it.
        EXPECT_TRUE(back.empty());
        EXPECT_FALSE(open(other, "ad", a, &back));
        EXPECT_FALSE(open(key, "ad", std::string_view(a).substr(0, a.size() - 1), &back));
    }
    std::string sealed = seal(key, {}, "seventeen bytes!!"), back;
    // 17 bytes of text seal to 57, so 456 single-bit changes are tried. Bit 13, for example, flips
    // 0x20 in byte 1.
    for (size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        std::string bad = sealed;
        bad[bit / 8] = char(bad[bit / 8] ^ (1 << (bit % 8)));
        ASSERT_FALSE(open(key, {}, bad, &back)) << "bit " << bit;
    }
    // One byte short of the smallest sealed text.
    EXPECT_FALSE(open(key, {}, std::string(39, '\0'), &back));
}

TEST(CryptoTest, SealedBoxes) {
    X25519_Key alice, bob;
    ASSERT_TRUE(x25519_make(&alice));
    ASSERT_TRUE(x25519_make(&bob));
    std::string pub(view_of(x25519_public(alice), 32)), box, back;
    for (size_t n : {size_t(0), size_t(5), size_t(4000)}) {
        std::string plain(n, 'x');
        ASSERT_TRUE(seal_to(pub, plain, &box));
        // 32 bytes for the ephemeral public key on top of the 40 that sealing adds.
        EXPECT_EQ(box.size(), n + 72);
        EXPECT_TRUE(open_sealed(alice, box, &back));
        EXPECT_EQ(back, plain);
        EXPECT_FALSE(open_sealed(bob, box, &back)); // for another key
        std::string bad = box;
        bad[3] = char(bad[3] ^ 0x10); // the ephemeral key is bound in
        EXPECT_FALSE(open_sealed(alice, bad, &back));
    }
    EXPECT_FALSE(open_sealed(alice, std::string(71, 'z'), &back));
    // box is still the 4072-byte one from the last pass, cut one byte below the minimum of 72.
    // This has to come before the loop below, which leaves box empty.
    EXPECT_FALSE(open_sealed(alice, box.substr(0, 71), &back));
    // Recipient keys that cannot be: a wrong length, and points of small order (the shared
    // secret would be all zeros and the box readable by anyone).
    const std::string bad_keys[] = {pub.substr(0, 31), pub + "x", std::string(32, '\0'),
                                    unhex("0100000000000000000000000000000000000000000000000000"
                                          "000000000000")};
    for (const std::string& k : bad_keys) {
        SCOPED_TRACE(hex(k));
        EXPECT_FALSE(seal_to(k, "secret", &box));
        // On the first key box still holds that earlier result, so this proves a refused key
        // clears the output.
        EXPECT_TRUE(box.empty());
    }
    x25519_free(&alice);
    x25519_free(&bob);
}

TEST(CryptoTest, DocumentAssociatedData) {
    // Only the first four bytes of the name count, then each number follows as eight bytes, lowest
    // first: 4 + 8 + 8 = 20.
    EXPECT_EQ(hex(doc_ad("namex", 1, 2)), hex("name") + "0100000000000000" + "0200000000000000");
    // A name shorter than four bytes still takes up four, so the numbers stay at fixed offsets.
    EXPECT_EQ(doc_ad("md", 0, UINT64_MAX).size(), 20u);
}

} // namespace
} // namespace kivocloud
