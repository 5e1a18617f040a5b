// The term_feed tool, run as a program: answers as hexadecimal, then the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "test/support/run.h"

static std::string bin() { return std::string(KIVO_BIN_DIR) + "/term_feed"; }

TEST(TermFeed, Rows) {
    static const struct {
        const char* input;
        const char* args;
        const char* out;
        int status;
    } cases[] = {
        {"hello\\r\\nworld   ", "--cols 10 --rows 3", "\nhello\nworld\n\n", 0},
        {"\\033[c\\033[6n", "--cols 10 --rows 2", "1b5b3f36323b343b3232631b5b313b3152\n\n\n", 0},
        {"1\\r\\n2\\r\\n3\\r\\n4", "--cols 5 --rows 2 --scrollback", "\n1\n2\n3\n4\n", 0},
        {"\\344\\270\\200x", "--cols 4 --rows 1", "\n\xe4\xb8\x80x\n", 0},
        {"", "--cols 0", "", 2},
        {"", "--bogus", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        kivo_test::Command_Run r = kivo_test::run_command(
            "printf '" + std::string(c.input) + "' | " + bin() + " " + c.args + " 2>/dev/null");
        EXPECT_EQ(r.exit_code(), c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(TermFeed, FileArgument) {
    char path[] = "/tmp/term-feed-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string data = "\033]2;t\aab\033[1;3Hc";
    ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    close(fd);
    kivo_test::Command_Run r = kivo_test::run_command(bin() + " --cols 3 --rows 1 " + path);
    EXPECT_EQ(r.out, "\nabc\n");
    EXPECT_EQ(r.exit_code(), 0);
    unlink(path);
    EXPECT_EQ(kivo_test::run_command(bin() + " /nonexistent/file 2>/dev/null").exit_code(), 1);
}
