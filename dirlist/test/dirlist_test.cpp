// Folder listings: every entry but "." and "..", past what one read of the folder returns,
// folders told from files through links, sizes, and a descriptor that is not a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dirlist/dirlist.h"
#include "test/support/scratch.h"

namespace {

// A plain write: write_file_atomic would leave its lock file beside.
void put(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

struct Seen {
    bool is_dir;
    int64_t size;
};

std::map<std::string, Seen> listed(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto r = dirlist::list_os(fd);
    close(fd);
    std::map<std::string, Seen> out;
    EXPECT_TRUE(r.has_value());
    if (!r) return out;
    for (const dirlist::Entry& e : *r) {
        EXPECT_EQ(out.count(e.name), 0u) << e.name << " listed twice";
        out[e.name] = {e.is_dir, e.size};
    }
    return out;
}

TEST(Dirlist, EntriesWithKindAndSize) {
    kivo_test::Temp_Dir d;
    put(d.path + "/film.srt", std::string(1234, 'x'));
    ASSERT_EQ(mkdir((d.path + "/film.en.srt").c_str(), 0700), 0);
    ASSERT_EQ(symlink("film.srt", (d.path + "/link.srt").c_str()), 0);
    ASSERT_EQ(symlink("film.en.srt", (d.path + "/dirlink.srt").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (d.path + "/dangling.srt").c_str()), 0);
    const auto got = listed(d.path);
    struct Row {
        const char* name;
        bool is_dir;
        int64_t size;
    } rows[] = {
        {"film.srt", false, 1234}, {"film.en.srt", true, -1},  {"link.srt", false, 1234},
        {"dirlink.srt", true, -1}, {"dangling.srt", false, 0},
    };
    EXPECT_EQ(got.size(), std::size(rows));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto it = got.find(r.name);
        ASSERT_NE(it, got.end());
        EXPECT_EQ(it->second.is_dir, r.is_dir);
        if (r.size >= 0) { EXPECT_EQ(it->second.size, r.size); }
    }
}

TEST(Dirlist, MoreEntriesThanOneReadHolds) {
    kivo_test::Temp_Dir d;
    const int n = 1500; // names of ~40 bytes: several reads of the folder
    for (int i = 0; i < n; ++i) {
        const std::string name = d.path + "/subtitle-file-with-a-long-name-" + std::to_string(i);
        put(name, "");
    }
    const auto got = listed(d.path);
    EXPECT_EQ(int(got.size()), n);
    EXPECT_EQ(got.count("subtitle-file-with-a-long-name-0"), 1u);
    EXPECT_EQ(got.count("subtitle-file-with-a-long-name-1499"), 1u);
}

TEST(Dirlist, NotAFolder) {
    kivo_test::Temp_Dir d;
    put(d.path + "/f", "x");
    const int fd = open((d.path + "/f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto r = dirlist::list_os(fd);
    close(fd);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, ENOTDIR);
}

} // namespace
