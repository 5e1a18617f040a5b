// Platform queries: the control port's first line from the environment, the two kinds of test
// run, folders made absolute, the parent's name, the memory trace line and zero pages handed
// back.
#include "src/app/platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "test/support/scratch.h"

namespace {

using kivo_test::Env_Scope;

TEST(Platform, EnvironmentTests) {
    struct Case {
        const char *token, *key, *test, *home;
        const char* header;
        bool dev_or_test, test_run;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "", false, false},
        {"t1", "k1", "1", nullptr, "token t1", true, false},
        {"", "k1", nullptr, "/h", "key k1", true, false},
        {nullptr, "", "yes", "/h", "", true, true},
        {nullptr, nullptr, "", "", "", false, false},
    };
    for (const Case& c : cases) {
        Env_Scope a("KIVOTERM_SEND_TOKEN", c.token), b("KIVOTERM_KEY", c.key),
            t("KIVO_TEST", c.test), h("KIVOTERM_HOME", c.home);
        EXPECT_EQ(app::port_header(), c.header);
        EXPECT_EQ(app::dev_or_test_run(), c.dev_or_test);
        EXPECT_EQ(app::test_run(), c.test_run);
    }
}

TEST(Platform, FoldersAndNames) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(app::absolute_path("/a/b"), "/a/b");
    EXPECT_EQ(app::absolute_path("x/y"), std::string(cwd) + "/x/y");
    EXPECT_EQ(app::absolute_path("."), cwd);
    // The test runner started us; its name is not empty and has no line break.
    std::string parent = app::parent_process_name();
    EXPECT_FALSE(parent.empty());
    EXPECT_EQ(parent.find('\n'), std::string::npos);
}

TEST(Platform, MemoryTraceLine) {
    {
        Env_Scope off("KIVOTERM_MEMTRACE", nullptr);
        testing::internal::CaptureStderr();
        app::memtrace("glfw");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    Env_Scope on("KIVOTERM_MEMTRACE", "1");
    app::memtrace_start(app::monotonic_ns());
    testing::internal::CaptureStderr();
    app::memtrace("window");
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(
        line,
        std::regex(
            R"(memtrace window                   +[0-9.]+ ms  rss +[0-9.]+ MB  virtual +[0-9.]+ MB\n)")))
        << line;
}

// Pages written with zeros are handed back and read as zero; a page with one byte of data
// anywhere (its last byte here) keeps it, and pages the range covers only in part are kept.
TEST(Platform, ZeroPagesReleased) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    struct Case {
        const char* what;
        const char* pages; // z: written with zeros, x: its last byte set
        size_t from, to;   // the range asked for, in bytes from the first page
        size_t released;
        const char* resident; // after: r resident, - handed back
    };
    const size_t p = page;
    const Case cases[] = {
        {"all zero", "zzzz", 0, 4 * p, 4, "----"},
        {"data splits the runs", "zxzx", 0, 4 * p, 2, "-r-r"},
        {"ends met in part", "zzzz", 100, 4 * p - 100, 2, "r--r"},
        {"an empty range", "zzzz", p, p, 0, "rrrr"},
        {"a range within one page", "zzzz", p + 1, 2 * p - 1, 0, "rrrr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t n = std::strlen(c.pages);
        auto* m = (unsigned char*)mmap(nullptr, n * page, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(m, MAP_FAILED);
        for (size_t i = 0; i < n; ++i) {
            std::memset(m + i * page, 0, page);
            if (c.pages[i] == 'x') m[i * page + page - 1] = 0x5a;
        }
        EXPECT_EQ(app::zero_pages_release(m + c.from, m + c.to), c.released);
        std::vector<unsigned char> in(n);
        ASSERT_EQ(mincore(m, n * page, in.data()), 0);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(in[i] & 1 ? 'r' : '-', c.resident[i]) << "page " << i;
            EXPECT_EQ(m[i * page + page - 1], c.pages[i] == 'x' ? 0x5a : 0) << "page " << i;
        }
        munmap(m, n * page);
    }
}

} // namespace
