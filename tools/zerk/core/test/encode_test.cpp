// Reading whole files: a file's bytes as a text and as numbers, an empty file, a FIFO read to
// its writer's end (as lines too, which read a regular file a block at a time), a folder, and
// a file past the size cap refused before anything is read (kept sparse so the test writes
// nothing). The encodings and digests are checked
// against python3 in reference_test.cpp and case by case in cases/encodings.cases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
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
        {"read_file(\"" + d + "/huge\")", "",
         "can't read " + d + "/huge: it is larger than 1024 MiB"},
        {"read_file_bytes(\"" + d + "/huge\")", "",
         "read_file_bytes: can't read " + d + "/huge: it is larger than 128 MiB"},
        {"read_file(\"" + d + "\")", "", "can't read " + d},
        {"md5_file(\"" + d + "\")", "", "can't read " + d},
    });
    // Each read of the FIFO waits for a writer and takes all it wrote.
    const std::string fifo = "\"" + d + "/fifo\"";
    for (const testing::Script_Case& c : std::vector<testing::Script_Case>{
             {"print(read_file(" + fifo + "))", "a\nb\n\n", ""},
             {"print(read_file_bytes(" + fifo + "))", "[97, 10, 98, 10]\n", ""},
             {"print(md5_file(" + fifo + ") == md5(\"a\\nb\\n\"))", "true\n", ""},
             {"for l in lines(read_file(" + fifo + ")) { print(\"line\", l) }", "line a\nline b\n",
              ""},
         }) {
        std::thread writer([&] {
            int fd = open(path("fifo").c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(write(fd, "a\nb\n", 4), 4);
            close(fd);
        });
        testing::expect_script_cases({c});
        writer.join();
    }
}

} // namespace
} // namespace zerk_core
