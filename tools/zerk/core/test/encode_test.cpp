// Reading whole files: a file's bytes as a text and as numbers, an empty file, and the files
// that must be refused before anything is read (a FIFO nobody writes to, a device, a file past
// the size cap, kept sparse so the test writes nothing). The encodings and digests are checked
// against python3 in reference_test.cpp and case by case in cases/encodings.cases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/zerk/core/test/support.h"

namespace zerk_core {
namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zerk-files-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const char* name) { return dir + "/" + name; }
    std::string dir;
};

TEST_F(Files, WholeFilesAndTheOnesRefused) {
    {
        int fd = open(path("bytes").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(write(fd, "h\xc3\xa9\0\n", 5), 5);
        close(fd);
    }
    close(open(path("empty").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    {
        int fd = open(path("huge").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(ftruncate(fd, (int64_t(1) << 30) + 1), 0);
        close(fd);
    }
    std::string d = dir;
    testing::expect_script_cases({
        {"let t = read_file(\"" + d + "/bytes\")\nprint(byte_len(t), len(t), t.bytes())",
         "5 4 [104, 195, 169, 0, 10]\n", ""},
        {"print(read_file_bytes(\"" + d + "/bytes\"), read_file_bytes(\"" + d + "/empty\"))",
         "[104, 195, 169, 0, 10] []\n", ""},
        {"print(read_file(\"" + d + "/empty\") == \"\", md5_file(\"" + d +
             "/bytes\") == md5(read_file(\"" + d + "/bytes\")))",
         "true true\n", ""},
        // Nobody writes to the FIFO: it is refused at once instead of waiting.
        {"read_file(\"" + d + "/fifo\")", "",
         "can't read " + d + "/fifo: it is not a regular file (a folder, device or pipe)"},
        {"md5_file(\"" + d + "/fifo\")", "",
         "can't read " + d + "/fifo: it is not a regular file (a folder, device or pipe)"},
        {"read_file(\"" + d + "/huge\")", "",
         "can't read " + d + "/huge: it is larger than 1024 MiB"},
        {"read_file_bytes(\"" + d + "/huge\")", "",
         "read_file_bytes: can't read " + d + "/huge: it is larger than 128 MiB"},
        {"read_file(\"" + d + "\")", "",
         "can't read " + d + ": it is not a regular file (a folder, device or pipe)"},
    });
}

} // namespace
} // namespace zerk_core
