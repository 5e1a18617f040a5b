// Platform queries: the control port's first line from the environment, the two kinds of test
// run, folders made absolute, the parent's name and the memory trace line.
#include "src/app/platform.h"

#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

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

} // namespace
