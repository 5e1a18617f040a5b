// Account entries asked of getent, as the kivosh with the C library inside it asks for the
// accounts its own lookups cannot read: the name service configuration read, and every entry
// compared with the shared C library's own lookup of it.
#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tools/sh/accounts.h"

namespace kivosh {
namespace {

TEST(Accounts, ConfigurationNamesSourcesBeyondTheFiles) {
    struct Case {
        const char* conf;
        const char* db;
        bool beyond;
    };
    const Case cases[] = {
        {"passwd: files systemd\ngroup: files\n", "passwd", true},
        {"passwd: files systemd\ngroup: files\n", "group", false},
        {"passwd:         files\n", "passwd", false},
        {"passwd: compat\n", "passwd", true},
        {"  passwd :\tfiles [NOTFOUND=return] ldap\n", "passwd", true},
        {"passwd: files [SUCCESS=return]\n", "passwd", false},
        {"# passwd: ldap\npasswd: files # sss\n", "passwd", false},
        {"passwdx: ldap\npasswd: files\n", "passwd", false},
        {"group: files sss\n", "passwd", false},
        {"passwd: files", "passwd", false},
        {"", "passwd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.db) + " in: " + c.conf);
        EXPECT_EQ(nss_beyond_files(c.conf, c.db), c.beyond);
    }
}

void expect_same(const passwd& got, const passwd& want) {
    EXPECT_STREQ(got.pw_name, want.pw_name);
    EXPECT_STREQ(got.pw_passwd, want.pw_passwd);
    EXPECT_EQ(got.pw_uid, want.pw_uid);
    EXPECT_EQ(got.pw_gid, want.pw_gid);
    EXPECT_STREQ(got.pw_gecos, want.pw_gecos);
    EXPECT_STREQ(got.pw_dir, want.pw_dir);
    EXPECT_STREQ(got.pw_shell, want.pw_shell);
}

// Every account of this machine's files, by name and by number, as the C library finds it.
TEST(Accounts, GetentEntriesMatchTheLibraryLookups) {
    std::vector<std::string> names;
    if (FILE* f = std::fopen("/etc/passwd", "r")) {
        while (passwd* p = fgetpwent(f)) names.push_back(p->pw_name);
        std::fclose(f);
    }
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        passwd want{}, got{};
        passwd *want_found = nullptr, *found = nullptr;
        char want_buf[4096], buf[4096];
        ASSERT_EQ(getpwnam_r(name.c_str(), &want, want_buf, sizeof want_buf, &want_found), 0);
        ASSERT_NE(want_found, nullptr);
        ASSERT_EQ(getent_passwd(name.c_str(), &got, buf, sizeof buf, &found), 0);
        ASSERT_EQ(found, &got);
        expect_same(got, want);
        const std::string uid = std::to_string(want.pw_uid);
        ASSERT_EQ(getent_passwd(uid.c_str(), &got, buf, sizeof buf, &found), 0);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(got.pw_uid, want.pw_uid);
    }
    group want{}, got{};
    group *want_found = nullptr, *found = nullptr;
    char want_buf[4096], buf[4096];
    ASSERT_EQ(getgrgid_r(0, &want, want_buf, sizeof want_buf, &want_found), 0);
    ASSERT_NE(want_found, nullptr);
    for (const char* key : {static_cast<const char*>(want.gr_name), "0"}) {
        SCOPED_TRACE(key);
        ASSERT_EQ(getent_group(key, &got, buf, sizeof buf, &found), 0);
        ASSERT_EQ(found, &got);
        EXPECT_STREQ(got.gr_name, want.gr_name);
        EXPECT_EQ(got.gr_gid, want.gr_gid);
        size_t members = 0;
        while (want.gr_mem[members]) {
            ASSERT_NE(got.gr_mem[members], nullptr);
            EXPECT_STREQ(got.gr_mem[members], want.gr_mem[members]);
            ++members;
        }
        EXPECT_EQ(got.gr_mem[members], nullptr);
    }
}

// A key nobody has, one holding the entries' separators, and ones that look like getent's own
// options are all no account ("-sfiles" taken as an option would list every account, the
// first read as the entry).
TEST(Accounts, KeysWithNoAccountFindNothing) {
    for (const char* key : {"kivo-no-such-account", "root:x", "root\nx", "--help", "-sfiles", ""}) {
        SCOPED_TRACE(key);
        passwd pw{};
        passwd* found = &pw;
        char buf[4096];
        EXPECT_EQ(getent_passwd(key, &pw, buf, sizeof buf, &found), 0);
        EXPECT_EQ(found, nullptr);
        group gr{};
        group* gfound = &gr;
        EXPECT_EQ(getent_group(key, &gr, buf, sizeof buf, &gfound), 0);
        EXPECT_EQ(gfound, nullptr);
    }
}

// Too small a buffer is ERANGE, for the caller to try again with a larger one.
TEST(Accounts, SmallBufferAsksForMore) {
    passwd pw{};
    passwd* found = nullptr;
    char buf[4];
    EXPECT_EQ(getent_passwd("root", &pw, buf, sizeof buf, &found), ERANGE);
    EXPECT_EQ(found, nullptr);
}

} // namespace
} // namespace kivosh
