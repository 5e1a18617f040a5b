// Reading font files: regular files only, with a size cap; font folder list.
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Whether addr lies in a mapping of the file named path (as /proc/self/maps lists it).
static bool mapped_from(const void* addr, const std::string& path) {
    FILE* f = std::fopen("/proc/self/maps", "r");
    if (!f) return false;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line, "%lx-%lx", &lo, &hi) != 2) continue;
        auto a = reinterpret_cast<unsigned long>(addr);
        found = a >= lo && a < hi && std::strstr(line, path.c_str());
    }
    std::fclose(f);
    return found;
}

TEST(FontFile, FilesOthersMayWriteAreCopiedNotMapped) {
    kivo_test::Temp_Dir dir;
    std::string text(3 * 4096 + 17, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 23);
    for (mode_t mode : {0644, 0664, 0666}) {
        SCOPED_TRACE(mode);
        std::string file = dir.path + "/f" + std::to_string(mode) + ".ttf";
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        bool mappable = font_file_mappable(st.st_uid, st.st_mode);
        EXPECT_EQ(mappable, st.st_uid == 0 && mode == 0644);
        auto m = font_file_map(file);
        ASSERT_TRUE(m);
        EXPECT_EQ(mapped_from(m->data, file), mappable);
        if (!mappable) {
            // Cut short by its writer while in use: a mapping would fault on the lost pages.
            ASSERT_EQ(::truncate(file.c_str(), 0), 0);
        }
        ASSERT_EQ(m->size, text.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->data), m->size), text);
        font_file_unmap(*m);
        EXPECT_EQ(m->data, nullptr);
    }
}

TEST(FontDirs, SystemAndUserFoldersNeverTheWorkingFolder) {
    static const struct {
        const char* home;
        std::vector<std::string> want;
    } cases[] = {
        {"/home/someone",
         {"/usr/share/fonts", "/usr/local/share/fonts", "/home/someone/.local/share/fonts",
          "/home/someone/.fonts"}},
        {"", {"/usr/share/fonts", "/usr/local/share/fonts"}},
    };
    // The user's data folder setting does not move the user's font folder.
    kivo_test::Env_Scope data("XDG_DATA_HOME", "/data");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        kivo_test::Env_Scope home("HOME", c.home);
        EXPECT_EQ(font_dirs(), c.want);
    }
}

TEST(FallbackFont, ValueThatNamesNoStyleHasNoFont) {
    // A library never ends the program: a value past the last style gives no font.
    for (int s : {15, 16, 200, 255}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(fallback_font(Fallback_Style(s)), nullptr);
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
