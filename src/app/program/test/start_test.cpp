// Start-up's own procedures with recorded parts: the shutdown order (and the session kept or
// not), the loop ending on SIGTERM through the frame, the development home, the wake, and how
// standard input looks at start (piped text or not).
#include "src/app/frame/frame.h"
#include "src/app/program/start.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "src/app/windows/piped_input.h"
#include "test/support/scratch.h"

namespace {

std::vector<std::string> calls;

#define RECORD(name) [](app::App&) { calls.push_back(name); }

app::Subsystems recorder() {
    app::Subsystems s;
    s.windows.session_save = RECORD("session_save");
    s.windows.hide_all = RECORD("hide_all");
    s.features.watch_end = RECORD("watch_end");
    s.host.splits_stop = RECORD("splits_stop");
    s.render.views_destroy = RECORD("views_destroy");
    s.features.panels_free = RECORD("panels_free");
    s.features.rules_save_end = RECORD("rules_save_end");
    s.features.features_end = RECORD("features_end");
    s.crash.hang_stop = RECORD("hang_stop");
    s.crash.offer_stop = RECORD("offer_stop");
    s.features.account_end = RECORD("account_end");
    s.features.history_panel_end = RECORD("history_panel_end");
    s.features.workers_stop = RECORD("workers_stop");
    s.host.link_retire = RECORD("link_retire");
    s.render.stop = RECORD("render_stop");
    return s;
}

TEST(Start, ShutdownInOrder) {
    const std::vector<std::string> all = {
        "session_save",  "hide_all",    "watch_end",      "splits_stop",
        "views_destroy", "panels_free", "rules_save_end", "features_end",
        "hang_stop",     "offer_stop",  "account_end",    "history_panel_end",
        "workers_stop",  "link_retire", "render_stop",    "terminate"};
    struct Case {
        const char* what;
        bool fresh;
        app::Bench_Kind bench;
    };
    const Case cases[] = {
        {"a normal end", false, app::Bench_Kind::None},
        {"a clean session once", true, app::Bench_Kind::None},
        {"a bench run", false, app::Bench_Kind::Latency},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        app::App a;
        a.sub = recorder();
        a.ws.terminate = [] { calls.push_back("terminate"); };
        a.st.fresh_start = c.fresh;
        a.cl.bench.kind = c.bench;
        EXPECT_EQ(app::app_shutdown(a), 0);
        std::vector<std::string> want = all;
        if (c.fresh || c.bench != app::Bench_Kind::None) want.erase(want.begin());
        EXPECT_EQ(calls, want);
    }
}

TEST(Start, SigtermEndsTheLoopThroughTheFrame) {
    calls.clear();
    static app::App a;
    a.st.quit_requested = false;
    a.sub = recorder();
    a.ws.wait = [](double s) {
        calls.push_back("wait " + std::to_string((int)(s * 1000)));
        a.st.sigterm_seen.store(1); // arrives during the wait
    };
    a.ws.poll = [] {};
    a.sub.windows.frame = [](app::App& app) {
        calls.push_back("frame");
        app::frame_duties(app);
        if (calls.size() > 10) app.st.quit_requested = true; // a loop that never ends
    };
    a.settings.vars.blink_ms = 0;
    app::main_loop(a);
    // The first pass draws at once; the second waits idle and wakes to the SIGTERM.
    EXPECT_EQ(calls, (std::vector<std::string>{"frame", "wait 500", "frame"}));
    EXPECT_TRUE(a.st.quit_requested);
    EXPECT_EQ(a.st.sigterm_seen.load(), 0);
    EXPECT_EQ(a.passes, 2);
}

TEST(Start, SigtermWaiterRaisesTheFlag) {
    // The waiter takes SIGTERM only while it is blocked, as start-up has it in every thread.
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &old);
    static app::App a;
    a.st.sigterm_seen.store(0);
    std::thread waiter([] { app::sigterm_wait(&a); });
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    waiter.join();
    EXPECT_EQ(a.st.sigterm_seen.load(), 1);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    std::atomic<uint8_t> flag{0};
    EXPECT_EQ(app::flag_raise(&flag), 0);
    EXPECT_EQ(app::flag_raise(&flag), 1);
}

TEST(Start, DevelopmentHome) {
    kivo_test::Temp_Dir t;
    auto mkdirs = [](const std::string& p) {
        return std::system(("mkdir -p '" + p + "'").c_str());
    };
    ASSERT_EQ(mkdirs(t.path + "/src/src/app/program"), 0);
    ASSERT_TRUE(base::write_file_atomic(t.path + "/src/src/app/program/main.cpp", "", 0600));
    ASSERT_EQ(mkdirs(t.path + "/src/build/test/bin"), 0);
    ASSERT_EQ(mkdirs(t.path + "/src/a/b/c/d/e/f/g"), 0);
    struct Case {
        std::string exe, home;
    };
    const Case cases[] = {
        {t.path + "/src/build/test/bin/kivoterm", t.path + "/src/build/dev-home"},
        {t.path + "/src/build/kivoterm", t.path + "/src/build/dev-home"},
        {t.path + "/src/a/b/c/d/e/kivoterm", t.path + "/src/a/dev-home"},
        {t.path + "/src/a/b/c/d/e/f/g/kivoterm", ""}, // more than six folders up
        {t.path + "/kivoterm", ""},
        {"/usr/bin/kivoterm", ""},
        {"kivoterm", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(app::development_home(c.exe), c.home) << c.exe;
}

// What each kind of standard input starts: only text that is there makes the first split wait
// for it; an empty or closed input is no text, and a pipe still open but silent is followed.
TEST(Start, StandardInputKinds) {
    using app::Stdin_Kind;
    kivo_test::Temp_Dir dir;
    auto file_with = [&](const char* text) {
        std::string path = dir.path + "/in" + std::to_string(std::strlen(text));
        EXPECT_TRUE(base::write_file_atomic(path, text, 0600));
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    };
    // A pipe: its reading end, after `write` bytes and with the writing end closed or not.
    auto pipe_with = [](const char* text, bool close_writer, int* writer) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], text, std::strlen(text)), (ssize_t)std::strlen(text));
        if (close_writer) ::close(fds[1]);
        else *writer = fds[1];
        return fds[0];
    };
    const struct {
        const char* what;
        std::function<int(int*)> open;
        Stdin_Kind want;
    } cases[] = {
        {"a file with text", [&](int*) { return file_with("ls\n"); }, Stdin_Kind::Waiting},
        {"an empty file", [&](int*) { return file_with(""); }, Stdin_Kind::Nothing},
        {"/dev/null", [](int*) { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); },
         Stdin_Kind::Nothing},
        {"a pipe with text", [&](int* w) { return pipe_with("hi\n", false, w); },
         Stdin_Kind::Waiting},
        {"a pipe with text, closed", [&](int* w) { return pipe_with("hi\n", true, w); },
         Stdin_Kind::Waiting},
        {"a closed empty pipe", [&](int* w) { return pipe_with("", true, w); },
         Stdin_Kind::Nothing},
        {"an open silent pipe", [&](int* w) { return pipe_with("", false, w); }, Stdin_Kind::Quiet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int writer = -1;
        int fd = c.open(&writer);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(app::stdin_kind(fd, 50), c.want);
        ::close(fd);
        if (writer >= 0) ::close(writer);
    }
}

} // namespace
