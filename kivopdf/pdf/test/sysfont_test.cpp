// Reading font files: regular files only, with a size cap; font folder list.
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kivopdf/pdf/sysfont.h"
#include "test/support/scratch.h"

using namespace pdf;

TEST(FontFile, OnlyRegularFilesWithinTheCap) {
    char tmpl[] = "/tmp/fontfile-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    std::string file = dir + "/a.ttf", fifo = dir + "/pipe.ttf", link = dir + "/link.ttf";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);
    ::close(fd);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

    auto ok = font_file_read(file);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 10u);
    EXPECT_TRUE(font_file_read(link)); // a link to a regular file is fine
    struct Case {
        std::string path;
        size_t cap;
        Font_File_Error want;
    } cases[] = {
        {dir, font_file_max_bytes, Font_File_Error::Not_Regular},
        {fifo, font_file_max_bytes, Font_File_Error::Not_Regular}, // must not block
        {"/dev/zero", font_file_max_bytes, Font_File_Error::Not_Regular},
        {dir + "/missing.ttf", font_file_max_bytes, Font_File_Error::Not_Found},
        {file, 9, Font_File_Error::Too_Large},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = font_file_read(c.path, c.cap);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
        EXPECT_STRNE(font_file_error_text(r.error()), "");
        if (c.path == "/dev/zero") continue;
        auto m = font_file_map(c.path, c.cap); // the same checks before mapping
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), c.want);
    }
    auto m = font_file_map(file);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size, 10u);
    EXPECT_EQ(m->data[9], '9');
    font_file_unmap(*m);
    EXPECT_EQ(m->data, nullptr);
    ::unlink(link.c_str());
    ::unlink(fifo.c_str());
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
}

TEST(FontDirs, SystemAndUserFoldersNeverTheWorkingFolder) {
    static const struct {
        const char* home;
        const char* data; // XDG_DATA_HOME, nullptr: unset
        std::vector<std::string> want;
    } cases[] = {
        {"/home/someone",
         nullptr,
         {"/usr/share/fonts", "/usr/local/share/fonts", "/home/someone/.local/share/fonts",
          "/home/someone/.fonts"}},
        {"/home/someone",
         "/data",
         {"/usr/share/fonts", "/usr/local/share/fonts", "/data/fonts", "/home/someone/.fonts"}},
        {"/home/someone",
         "relative",
         {"/usr/share/fonts", "/usr/local/share/fonts", "/home/someone/.local/share/fonts",
          "/home/someone/.fonts"}},
        {"", nullptr, {"/usr/share/fonts", "/usr/local/share/fonts"}},
        {"", "/data", {"/usr/share/fonts", "/usr/local/share/fonts", "/data/fonts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.home) + " " + (c.data ? c.data : "-"));
        kivo_test::Env_Scope home("HOME", c.home);
        kivo_test::Env_Scope data("XDG_DATA_HOME", c.data);
        EXPECT_EQ(font_dirs(), c.want);
    }
}

TEST(FallbackFont, StylesAndTheirGroups) {
    struct stat st;
    if (stat("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", &st) != 0)
        GTEST_SKIP() << "fonts-dejavu-core is needed (scripts/deps)";
    // with DejaVu installed every style has a font; Symbol and Dingbats take DejaVu Sans
    for (int s = 0; s <= 14; ++s) {
        SCOPED_TRACE(s);
        EXPECT_NE(fallback_font(Fallback_Style(s)), nullptr);
    }
    EXPECT_EQ(fallback_font(Fallback_Style::Sans), fallback_font(Fallback_Style::Sans));
    EXPECT_EQ(fallback_candidates(Fallback_Style::Symbol)[0], std::string("dejavusans.ttf"));
}
