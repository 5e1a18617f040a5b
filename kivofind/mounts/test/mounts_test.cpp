// The mount-table reader over canned tables: optional fields, escapes in the mount point and
// source, short and malformed lines, device 0:0, subvolid items; the field unescaping table; and
// the running process's own table.
#include <gtest/gtest.h>

#include "kivofind/mounts/mounts.h"

namespace {

TEST(Mounts, ParsesCannedTable) {
    const char* text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
        "30 22 0:27 / /mnt/my\\040disk rw shared:5 master:2 - tmpfs a\\011b rw,nr_inodes=100\n"
        "31 22 0:0 /sub /srv/x rw - btrfs /dev/sdb rw,subvolid=5,subvolid=257,subvolid=x,subvolid=-3\n"
        "40 22 0:50 / /net/x rw - nfs host:/x rw,subvolid=1099511627776\n"
        "41 22 0:51 / /short rw - proc proc\n"     // two fields after "-"
        "42 22 0:52 / /nosep rw shared:1 x y z\n"  // no separator
        "x 22 0:53 / /badid rw - tmpfs t rw\n"     // id not a number
        "43 22 8 / /baddev rw - tmpfs t rw\n"      // device without ":"
        "44 22 1:2:3 / /baddev2 rw - tmpfs t rw\n" // device with two ":"
        "45 22 a:b / /oddnums rw - tmpfs t rw\n"   // parts that do not read give 0
        "46 22 0:54 / /few\n"                      // fewer than ten fields
        "47 22 0:55 / /early - tmpfs t rw x y\n"   // "-" before field 6 is not the separator
        "\n";
    std::vector<mounts::Mount_Info> m = mounts::parse(text);
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0].id, 22);
    EXPECT_EQ(m[0].parent, 1);
    EXPECT_EQ(m[0].major, 8);
    EXPECT_EQ(m[0].minor, 1);
    EXPECT_EQ(m[0].mount_point, "/");
    EXPECT_EQ(m[0].options, "rw,relatime");
    EXPECT_EQ(m[0].fstype, "ext4");
    EXPECT_EQ(m[0].source, "/dev/sda1");
    EXPECT_EQ(m[0].super_options, "rw,errors=remount-ro");
    EXPECT_EQ(m[1].mount_point, "/mnt/my disk");
    EXPECT_EQ(m[1].source, "a\tb");
    EXPECT_EQ(m[1].fstype, "tmpfs");
    EXPECT_EQ(m[2].root, "/sub");
    EXPECT_EQ(m[2].major, 0);
    EXPECT_EQ(m[2].minor, 0);
    EXPECT_EQ(m[2].subvolid, 257u);
    EXPECT_EQ(m[3].source, "host:/x");
    EXPECT_EQ(m[3].subvolid, 1099511627776u);
    EXPECT_EQ(m[4].mount_point, "/oddnums");
    EXPECT_EQ(m[4].major, 0);
    EXPECT_EQ(m[4].minor, 0);
}

TEST(Mounts, UnescapeTable) {
    struct Case {
        const char* in;
        std::string out;
    };
    const Case cases[] = {
        {"/a\\040b", "/a b"}, {"\\011", "\t"},
        {"x\\134y", "x\\y"},  {"\\012", "\n"},
        {"a\\", "a\\"},       {"a\\04", "a\\04"},
        {"a\\048", "a\\048"}, {"\\400", std::string(1, '\0')},
        {"\\777", "\xff"},    {"\\\\040", "\\ "},
        {"plain", "plain"},   {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(mounts::unescape(c.in), c.out);
    }
}

// The running process's own table has a root mount.
TEST(Mounts, ReadsOwnTable) {
    std::vector<mounts::Mount_Info> m = mounts::read_self();
    ASSERT_FALSE(m.empty());
    bool root = false;
    for (const mounts::Mount_Info& i : m) root = root || i.mount_point == "/";
    EXPECT_TRUE(root);
}

} // namespace
