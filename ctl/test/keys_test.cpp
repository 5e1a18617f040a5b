// Control keys and tokens: the keys file both ways, the lookup, stamps, and the send and split
// tokens with their files.
#include "ctl/keys.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "ctl/sha256.h"
#include "test/support/scratch.h"

namespace {

// Follows the control port's secrets from text to disk. Scopes and key lines are parsed and
// written back, the digest is held against known vectors and libcrypto, and the keys file and the
// send token are written to scratch folders, where mode_of reads their permission bits. A key line
// carries the digest of a key, so the tests put sha256_hex of a secret into the text and hand the
// secret itself to key_find.
mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(Keys, ScopesBothWays) {
    // The misspelt "rnu" is passed over and costs only itself; read and run still count.
    EXPECT_EQ(ctl::scopes_parse("read,rnu,run"),
              ctl::scope_bit(ctl::Scope::Read) | ctl::scope_bit(ctl::Scope::Run));
    EXPECT_EQ(ctl::scopes_parse(""), 0);
    EXPECT_EQ(ctl::scopes_text(0x3f), "read,type,run,rules,config,history");
    // The text comes out in the fixed order of the scopes, whatever order the bits were joined in.
    EXPECT_EQ(
        ctl::scopes_text(ctl::scope_bit(ctl::Scope::History) | ctl::scope_bit(ctl::Scope::Type)),
        "type,history");
}

TEST(Keys, FileLinesAndLookup) {
    std::string a = ctl::secret_new(ctl::key_prefix), b = ctl::secret_new(ctl::key_prefix);
    // 3 characters of prefix and 48 after them.
    ASSERT_EQ(a.size(), 51u);
    EXPECT_TRUE(a.starts_with("kc_"));
    EXPECT_NE(a, b);
    // The lines differ on purpose: one ends in CR LF, and its date must come back without the CR;
    // one has two fields; two have no date, which is allowed.
    std::string text = "first\tread\t" + ctl::sha256_hex(a) + "\t2026-01-01\r\n" + "short\tread\n" +
                       "again\tread,run,config\t" + ctl::sha256_hex(a) + "\n" + "bee\ttype\t" +
                       ctl::sha256_hex(b) + "\n";
    std::vector<ctl::Ctl_Key> keys = ctl::keys_parse(text);
    ASSERT_EQ(keys.size(), 3u); // the two-field line is passed over
    EXPECT_EQ(keys[0].created, "2026-01-01");
    // Two lines with one hash: the later one wins.
    const ctl::Ctl_Key* k = ctl::key_find(keys, a);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->name, "again");
    EXPECT_EQ(k->scopes, ctl::scopes_parse("read,run,config"));
    EXPECT_EQ(ctl::key_find(keys, b)->name, "bee");
    // The whole secret has to match, so one character more finds nothing, and neither does an
    // empty one.
    EXPECT_EQ(ctl::key_find(keys, a + "x"), nullptr);
    EXPECT_EQ(ctl::key_find(keys, ""), nullptr);
    // The key's own text never reaches the file.
    EXPECT_EQ(ctl::keys_text(keys).find(a), std::string::npos);
    EXPECT_EQ(ctl::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Keys, DigestsAsLibcryptoAndTheStandardsVectors) {
    struct Case {
        std::string text, hex;
    };
    // The second text is 56 bytes long, the first length whose padding needs a second block. The
    // million bytes are exactly 15625 blocks, which leaves an empty tail and a last block of
    // padding alone.
    const Case vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : vectors) EXPECT_EQ(ctl::sha256_hex(c.text), c.hex) << c.text.size();
    // Every length across the one- and two-block tails and a few blocks, against libcrypto.
    std::string text;
    // The text grows by one byte after each check, so n is its length at every comparison,
    // including the edges at 55 and 56 and at 63 and 64.
    for (int n = 0; n <= 300; ++n) {
        uint8_t want[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        ASSERT_EQ(EVP_Digest(text.data(), text.size(), want, &len, EVP_sha256(), nullptr), 1);
        std::array<uint8_t, 32> got = ctl::sha256(text);
        ASSERT_EQ(len, 32u);
        EXPECT_EQ(std::memcmp(got.data(), want, 32), 0) << n;
        // 131 is odd, so the bytes run through all 256 values before they repeat.
        text += char(uint8_t(n * 131 + 7));
    }
}

TEST(Keys, SavedForTheUserAloneAndStamped) {
    kivo_test::Temp_Dir dir;
    std::string path = dir.path + "/ai-keys";
    // A missing file is no error: its stamp is 0 and it loads as no keys.
    EXPECT_EQ(ctl::keys_stamp(path), 0);
    EXPECT_TRUE(ctl::keys_load(path).empty());
    std::vector<ctl::Ctl_Key> keys = {{"one", 1, ctl::sha256_hex("x"), "now"}};
    ASSERT_TRUE(ctl::keys_save(path, keys));
    EXPECT_EQ(mode_of(path), 0600u);
    int64_t stamp = ctl::keys_stamp(path);
    EXPECT_NE(stamp, 0);
    keys.push_back({"two", 2, ctl::sha256_hex("y"), ""});
    ASSERT_TRUE(ctl::keys_save(path, keys));
    // Two saves in quick succession must still give different stamps, since a changed stamp is
    // what tells that the keys have to be loaded again.
    EXPECT_NE(ctl::keys_stamp(path), stamp);
    EXPECT_EQ(ctl::keys_load(path).size(), 2u);
    // The folder is not made on the way; the save fails.
    EXPECT_FALSE(ctl::keys_save(dir.path + "/none/ai-keys", keys));
}

TEST(Keys, SendTokenKeptAndSplitTokensDerived) {
    kivo_test::Temp_Dir dir;
    std::string file = dir.path + "/send-token";
    ctl::Send_Token t;
    std::string token = ctl::send_token(t, dir.path);
    EXPECT_TRUE(token.starts_with("ks_"));
    EXPECT_EQ(token.size(), 51u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(ctl::send_token(t, dir.path), token);
    // A later process reads the same token; a file deleted meanwhile changes nothing here.
    ctl::Send_Token later;
    // later starts out empty, so its token has to come from the file.
    EXPECT_EQ(ctl::send_token(later, dir.path), token);
    ::unlink(file.c_str());
    EXPECT_EQ(ctl::send_token(later, dir.path), token);
    // A damaged file is replaced by a new token.
    int fd = ::creat(file.c_str(), 0600);
    // Two bytes are too short for a token.
    ASSERT_TRUE(base::write_all(fd, "xy"));
    ::close(fd);
    ctl::Send_Token fresh;
    std::string renewed = ctl::send_token(fresh, dir.path);
    EXPECT_NE(renewed, token);
    // The file holds the token and a line feed, which has to be cut off again on reading.
    EXPECT_EQ(*base::read_file(file, 100), renewed + "\n");
    // No folder: a token in memory all the same.
    ctl::Send_Token nowhere;
    EXPECT_EQ(ctl::send_token(nowhere, "").size(), 51u);

    // The split's name goes in as text, so "3" and "03" give different tokens. The derived token
    // is the digest of the send token, a colon and that name, so it can be worked out again and
    // need not be stored.
    EXPECT_NE(ctl::split_token(token, "3"), ctl::split_token(token, "03"));
    EXPECT_EQ(ctl::split_token(token, "3"), ctl::sha256_hex(token + ":3"));
    EXPECT_TRUE(ctl::same_bytes("abc", "abc"));
    EXPECT_FALSE(ctl::same_bytes("abc", "abd"));
    // Texts of different lengths are unequal, even when one begins with the other.
    EXPECT_FALSE(ctl::same_bytes("abc", "ab"));
}

} // namespace
