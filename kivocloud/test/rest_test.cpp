// The cloud folder's sealing at rest and key files: the at-rest key made once and kept, a
// key file of the wrong size never replaced, a full disk leaving no key file, files
// sealed under another key or damaged reading as absent, writes sealed and 0600 (or not made at
// all), and the account key record's writes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/file.h"
#include "kivocloud/rest.h"
#include "test/support/scratch.h"

namespace kivocloud {
namespace {

struct Folder : kivo_test::Temp_Dir {
    std::string file(std::string_view name) const { return path + "/" + std::string(name); }
};

std::string read_whole(const std::string& path) {
    return base::read_file(path, 1 << 20).value_or("<missing>");
}

void put(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(base::write_file_atomic(path, bytes, 0600));
}

int mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

std::string names_in(const std::string& folder) {
    std::string names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            names += names.empty() ? "" : " ";
            names += e->d_name;
        }
        closedir(d);
    }
    return names;
}

TEST(RestTest, AtRestKeyMadeOnceAndKept) {
    Folder f;
    std::string sealed, back;
    ASSERT_TRUE(rest_seal(f.path, std::string(32, 'k'), &sealed));
    EXPECT_EQ(sealed.size(), 60u);
    std::string key = read_whole(f.file("secret.key"));
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(mode_of(f.file("secret.key")), 0600);
    ASSERT_TRUE(rest_open(f.path, sealed, &back));
    EXPECT_EQ(back, std::string(32, 'k'));
    std::string again;
    ASSERT_TRUE(rest_seal(f.path, "", &again));
    EXPECT_EQ(again.size(), 28u);
    EXPECT_EQ(read_whole(f.file("secret.key")), key);
    EXPECT_EQ(names_in(f.path), "secret.key"); // no temporary file left behind
    EXPECT_FALSE(rest_open(f.path, again.substr(0, 27), &back));
    std::string bad = sealed;
    bad[20] ^= 4;
    EXPECT_FALSE(rest_open(f.path, bad, &back));
    EXPECT_TRUE(back.empty());
    // Another folder has another key: what was sealed here does not open there.
    Folder g;
    EXPECT_FALSE(rest_open(g.path, sealed, &back));
}

// A key file of the wrong size (a folder too) is damaged and never replaced, since what was
// sealed with it would be lost for good: every seal and open fails, saying so by name, until it
// is removed by hand.
TEST(RestTest, KeyFilesOfTheWrongSize) {
    struct Case {
        const char* name;
        std::string content; // of "secret.key"; "dir" makes it a folder
    };
    const Case cases[] = {{"31 bytes", std::string(31, 'x')},
                          {"empty", ""},
                          {"33 bytes", std::string(33, 'x')},
                          {"a folder", "dir"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        Key_Store store = key_store_make(f.path);
        std::string sealed, back;
        ASSERT_TRUE(rest_seal(f.path, "kept", &sealed));
        unlink(f.file("secret.key").c_str());
        rest_trouble_take();
        if (c.content == "dir") ASSERT_EQ(mkdir(f.file("secret.key").c_str(), 0700), 0);
        else put(f.file("secret.key"), c.content);
        std::string more;
        EXPECT_FALSE(rest_seal(f.path, "more", &more));
        EXPECT_FALSE(rest_open(f.path, sealed, &back));
        EXPECT_TRUE(rest_key_damaged(f.path));
        std::string why;
        EXPECT_FALSE(write_key_file(store, f.file("device.key"), std::string(32, 'd'), true, &why));
        EXPECT_EQ(why, f.file("device.key") + " could not be sealed: its key " +
                           f.file("secret.key") + " is damaged (not a key of 32 bytes)");
        EXPECT_NE(rest_trouble_take().find(f.file("secret.key") + " is damaged"),
                  std::string::npos);
        EXPECT_EQ(read_whole(f.file("device.key")), "<missing>");
        if (c.content != "dir") { EXPECT_EQ(read_whole(f.file("secret.key")), c.content); }
        // Once it is removed by hand, a new key is made.
        if (c.content == "dir") rmdir(f.file("secret.key").c_str());
        else unlink(f.file("secret.key").c_str());
        EXPECT_FALSE(rest_key_damaged(f.path));
        EXPECT_TRUE(rest_seal(f.path, "more", &more));
        EXPECT_FALSE(rest_key_damaged(f.path));
        EXPECT_EQ(read_whole(f.file("secret.key")).size(), 32u);
        EXPECT_EQ(mode_of(f.file("secret.key")), 0600);
    }
}

// A full disk while the key is made: nothing is written, no empty file is left to break the
// folder for good, the trouble names the file, and once there is room the key is made.
TEST(RestTest, KeyMadeWholeOrNotAtAll) {
    Folder f;
    Key_Store store = key_store_make(f.path);
    rest_trouble_take();
    rest_key_writer([](const std::string&, std::string_view, std::string* why) {
        *why = "No space left on device";
        return false;
    });
    std::string sealed, why;
    EXPECT_FALSE(rest_seal(f.path, "note", &sealed));
    EXPECT_FALSE(write_key_file(store, f.file("account.key"), std::string(32, 'a'), true, &why));
    rest_key_writer(nullptr);
    EXPECT_NE(why.find(f.file("account.key")), std::string::npos);
    EXPECT_EQ(read_whole(f.file("secret.key")), "<missing>");
    EXPECT_EQ(rest_trouble_take(),
              f.file("secret.key") + " could not be written (No space left on device)");
    ASSERT_TRUE(write_key_file(store, f.file("account.key"), std::string(32, 'a'), true));
    std::string back;
    ASSERT_TRUE(read_secret(store, "account.key", &back));
    EXPECT_EQ(back, std::string(32, 'a'));
    EXPECT_EQ(rest_trouble_take(), "");

    // Another program linking its key in first: its key is taken, and nothing is said.
    Folder g;
    rest_key_writer([](const std::string& path, std::string_view, std::string* why) {
        EXPECT_TRUE(bool(base::write_file_atomic(path, std::string(32, 'k'), 0600)));
        *why = "File exists";
        return false;
    });
    EXPECT_TRUE(rest_seal(g.path, "note", &sealed));
    rest_key_writer(nullptr);
    EXPECT_EQ(read_whole(g.file("secret.key")), std::string(32, 'k'));
    EXPECT_EQ(rest_trouble_take(), "");
}

TEST(RestTest, SecretFiles) {
    Folder f;
    Key_Store store = key_store_make(f.path);
    const std::string secret(32, '\x5a');
    ASSERT_TRUE(write_key_file(store, f.file("device.key"), secret, true));
    std::string disk = read_whole(f.file("device.key"));
    EXPECT_EQ(disk.size(), 60u);
    EXPECT_EQ(disk.find(secret.substr(0, 8)), std::string::npos);
    EXPECT_EQ(mode_of(f.file("device.key")), 0600);
    std::string got;
    ASSERT_TRUE(read_secret(store, "device.key", &got));
    EXPECT_EQ(got, secret);
    ASSERT_TRUE(write_key_file(store, f.file("account.tsv"), "plain\n", false));
    EXPECT_EQ(read_whole(f.file("account.tsv")), "plain\n");
    EXPECT_EQ(mode_of(f.file("account.tsv")), 0600);
    Key_Store raw = store;
    raw.open = nullptr; // a store that does not open at rest gives the bytes as they are
    ASSERT_TRUE(read_secret(raw, "device.key", &got));
    EXPECT_EQ(got, disk);
    // Damaged, sealed under another key, or missing: absent.
    put(f.file("damaged.key"), disk.substr(0, 59) + char(disk[59] ^ 1));
    EXPECT_FALSE(read_secret(store, "damaged.key", &got));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(read_secret(store, "missing.key", &got));
    unlink(f.file("secret.key").c_str());
    EXPECT_FALSE(read_secret(store, "device.key", &got));
}

TEST(RestTest, AccountKeyRecordWrites) {
    Folder f;
    Key_Store store = key_store_make(f.path);
    Account_Keys keys;
    keys_set_account(store, &keys, std::string(31, 'a'), "m", "7f");
    EXPECT_FALSE(keys.has_account);
    EXPECT_EQ(read_whole(f.file("account.key")), "<missing>");
    EXPECT_EQ(read_whole(f.file("account.tsv")), "<missing>");

    uint8_t pub[32] = {9};
    locked_take(&keys, pub, std::string(72, 'w'));
    EXPECT_TRUE(keys.locked);
    put(f.file("account.locked"), "sealed blob");
    keys.quota_bytes = 1;
    std::string priv(32, '\x11');
    keys_set_account(store, &keys, priv, "m", "7f");
    ASSERT_TRUE(keys.has_account);
    EXPECT_FALSE(keys.locked);
    EXPECT_TRUE(keys.wrapped.empty());
    EXPECT_EQ(read_whole(f.file("account.locked")), "<missing>");
    std::string got;
    ASSERT_TRUE(read_secret(store, "account.key", &got));
    EXPECT_EQ(got, priv);
    EXPECT_EQ(read_whole(f.file("account.tsv")), "m\t7f\t1\t0\n");
    X25519_Key k;
    ASSERT_TRUE(x25519_from_private(&k, bytes_of(priv)));
    EXPECT_EQ(std::string(view_of(keys.account_pub, 32)),
              std::string(view_of(x25519_public(k), 32)));
    x25519_free(&k);
    // A new 31-byte key only clears the one held.
    keys_set_account(store, &keys, std::string(31, 'b'), "n", "8f");
    EXPECT_FALSE(keys.has_account);
    EXPECT_EQ(keys.email, "m");
    keys_free(&keys);
}

} // namespace
} // namespace kivocloud
