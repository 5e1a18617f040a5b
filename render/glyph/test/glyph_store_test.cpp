// The glyph store: its folder, pruning to 1 GiB, and prebuilding (a second run finds
// everything on disk; a stop while another process holds the file ends cleanly).
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "kivopdf/pdf/truetype.h"
#include "render/glyph/glyph_store.h"
#include "render/glyph/test/font_file.h"
#include "test/support/scratch.h"

namespace {

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(GlyphStore, FolderRule) {
    kivo_test::Temp_Dir dir;
    {
        kivo_test::Env_Scope env("KL_MSDF_DIR", (dir.path + "/given/deep").c_str());
        render::Store_Dir d = render::glyph_store_dir("/fallback");
        EXPECT_EQ(d.folder, dir.path + "/given/deep");
        EXPECT_TRUE(d.own);
        EXPECT_TRUE(is_dir(d.folder));
    }
    kivo_test::Env_Scope no_dir("KL_MSDF_DIR", "");
    {
        kivo_test::Env_Scope cache("XDG_CACHE_HOME", (dir.path + "/cache").c_str());
        render::Store_Dir d = render::glyph_store_dir("/fallback");
        EXPECT_EQ(d.folder, dir.path + "/cache/dunmarrow/msdf");
        EXPECT_TRUE(is_dir(d.folder));
    }
    kivo_test::Env_Scope no_cache("XDG_CACHE_HOME", nullptr);
    kivo_test::Env_Scope no_home("HOME", nullptr);
    render::Store_Dir d = render::glyph_store_dir("/fallback");
    EXPECT_EQ(d.folder, "/fallback/msdf");
    EXPECT_FALSE(d.own);
    EXPECT_TRUE(render::glyph_store_dir("").folder.empty());
}

TEST(GlyphStore, PruneRemovesOldestUntilUnderTheLimit) {
    kivo_test::Temp_Dir dir;
    struct File {
        const char* name;
        int64_t size;
        int age; // seconds in the past
    } files[] = {{"a.msdf", 400 << 20, 50},
                 {"b.msdf", 400 << 20, 10},
                 {"c.msdf", 400 << 20, 30},
                 {"keep.txt", 900 << 20, 99},
                 {"d.msdf", 1, 5}};
    for (const File& f : files) {
        std::string p = dir.path + "/" + f.name;
        int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, f.size), 0); // sparse: sizes without the disk space
        close(fd);
        timespec t[2];
        clock_gettime(CLOCK_REALTIME, &t[0]);
        t[0].tv_sec -= f.age;
        t[1] = t[0];
        utimensat(AT_FDCWD, p.c_str(), t, 0);
    }
    render::Disk_Store store;
    store.folder = dir.path;
    render::glyph_store_prune(&store);
    // 1,200 MiB of glyph files: the oldest (a) goes, leaving 800 MiB and one byte.
    EXPECT_NE(access((dir.path + "/a.msdf").c_str(), F_OK), 0);
    for (const char* kept : {"b.msdf", "c.msdf", "d.msdf", "keep.txt"})
        EXPECT_EQ(access((dir.path + "/" + kept).c_str(), F_OK), 0) << kept;
}

using Font = render_test::Font_File;

TEST(GlyphStore, SecondPrebuildFindsEverythingOnDisk) {
    kivo_test::Temp_Dir dir;
    kivo_test::Env_Scope env("KL_MSDF_DIR", dir.path.c_str());
    Font mono("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    ASSERT_TRUE(mono.font);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        render::Disk_Store store;
        render::Store_Dir sd = render::glyph_store_dir("");
        store.folder = sd.folder, store.own = sd.own;
        render::glyph_store_open_fonts(&store, {mono.font});
        render::Prebuild_Job* job = render::glyph_prebuild_start(&store, {mono.font, nullptr});
        ASSERT_NE(job, nullptr);
        while (!job->finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string line = render::glyph_store_trace(0, job, store.folder);
        EXPECT_GT(job->total.load(), 1000);
        EXPECT_EQ(job->done.load(), job->total.load());
        if (run == 0) EXPECT_EQ(job->generated.load(), job->total.load());
        else EXPECT_NE(line.find("(0 made, finished"), std::string::npos) << line;
        render::glyph_prebuild_end(job);
        render::disk_store_close(&store);
    }
}

TEST(GlyphStore, StopWhileAnotherProcessHoldsTheFile) {
    kivo_test::Temp_Dir dir;
    Font mono("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    ASSERT_TRUE(mono.font);
    std::string path = render::disk_path(dir.path, true, render::face_identity(mono.font));
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0); // as another terminal program writing this face
    render::Disk_Store store;
    store.folder = dir.path, store.own = true;
    render::Prebuild_Job* job = render::glyph_prebuild_start(&store, {mono.font});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(job->finished);
    job->stop = true;
    while (!job->finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(job->generated.load(), 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0); // nothing written
    render::glyph_prebuild_end(job);
    close(fd);
}

} // namespace
