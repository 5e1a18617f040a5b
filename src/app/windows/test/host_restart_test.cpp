// The new program's side of a restart that keeps the splits: the "restart-unkeep" file read
// whole, deleted and its lines taken as session ids (bad lines skipped); a missing file leaves
// nothing to release; a refused restart writes no file and leaves no split marked.
#include "src/app/windows/host_restart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/file.h"
#include "src/app/core/app.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/session/session.h"
#include "test/support/scratch.h"

namespace {

using namespace app;
using kivo_test::Env_Scope;
using kivo_test::Temp_Dir;

TEST(Restart, UnkeepFileIsReadOnceAndDeleted) {
    struct Case {
        const char* what;
        const char* text; // nullptr: no file
        std::vector<uint32_t> ids;
    };
    const Case cases[] = {
        {"no file", nullptr, {}},
        {"three splits in the order written", "7\n3\n12\n", {7, 3, 12}},
        {"a carriage return and blanks around a number", " 5\r\n\t9 \n", {5, 9}},
        {"the last line without its line end", "4\n8", {4, 8}},
        {"0, words, hexadecimal, signs, fractions and empty lines are skipped",
         "0\nabc\n0x10\n-3\n+6\n2.5\n\n\r\n11\n",
         {11}},
        {"a value past 32 bits is no session id", "4294967296\n4294967295\n", {4294967295u}},
    };
    for (const Case& c : cases) {
        Temp_Dir home;
        Env_Scope scope("KIVOTERM_HOME", home.path.c_str());
        const std::string path = home.path + "/state/restart-unkeep";
        std::filesystem::create_directories(home.path + "/state");
        if (c.text) { ASSERT_TRUE(base::write_file_atomic(path, c.text, 0644)) << c.what; }
        kivo_test::One_Window f;
        restart_unkeep_load(f.app);
        EXPECT_EQ(f.app.moves.unkeep, c.ids) << c.what;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
        // No split holds a listed session: the list stays for a later frame.
        restart_unkeep_tick(f.app);
        EXPECT_EQ(f.app.moves.unkeep, c.ids) << c.what;
        // A minute on, the sessions not seen stay kept in the session host and the list goes.
        f.app.moves.unkeep_read_at -= 61000000000;
        restart_unkeep_tick(f.app);
        EXPECT_TRUE(f.app.moves.unkeep.empty()) << c.what;
    }
}

TEST(Restart, RefusedRestartWritesNoFile) {
    Temp_Dir home;
    Env_Scope scope("KIVOTERM_HOME", home.path.c_str());
    kivo_test::One_Window f;
    f.app.exe_path = home.path + "/no-such-program";
    std::string message;
    EXPECT_FALSE(restart_keeping(f.app, false, &message));
    EXPECT_NE(message.find("nothing was restarted"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(home.path + "/state/restart-unkeep"));
    for (Pane* p : f.app.wins.panes) EXPECT_FALSE(p->restart_kept);
}

} // namespace

namespace {

// A split whose start asked for the session host, which could not start: it runs in this
// process, and the window says once that splits close with it for now.
TEST(Restart, SplitsOutsideADeadHostAreToldOnce) {
    Temp_Dir home;
    Env_Scope test("KIVO_TEST", "1"), scope("KIVOTERM_HOME", home.path.c_str());
    kivo_test::One_Window f;
    App& a = f.app;
    a.wins.start_sessions = true;
    a.exe_path = "/proc/self/exe";
    a.links.endpoint_override = home.path + "/no-host.sock";
    a.links.host_command = {"kivoterm-no-such-host-program", "--host"};
    Pane& p = *f.w->focused;
    pane_start(a, &p, home.path, 0);
    for (int i = 0; i < 3000 && p.starting.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(p.starting.load());
    ASSERT_NE(p.session.load(), nullptr) << p.failure;
    host_update_tick(a);
    EXPECT_TRUE(a.wins.note.shown);
    EXPECT_EQ(a.wins.note.text, "Splits can't be kept running right now: the session host didn't "
                                "start. They work as usual but close with the window.");
    a.wins.note.shown = false;
    host_update_tick(a);
    EXPECT_FALSE(a.wins.note.shown) << "told once";
    if (term::Session* s = p.session.exchange(nullptr)) term::session_close(s, true);
}

} // namespace
