// Notices from commands that end in a split: which ones post, with what texts, the marks their
// tabs get (none for a prompt's end with no command started), the folded group told a frame
// later, the notices told while no command history is kept, a click on a delivered notice, and
// the `notices` command's two answers.
#include <gtest/gtest.h>

#include "src/app/cards/notice_post.h"
#include "src/app/cards/notifications.h"
#include "src/app/history/recorder.h"
#include "src/app/input/input.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/blocks.h"
#include "term/session/session.h"
#include "test/support/scratch.h"

namespace {

using namespace app;
using Fixture = kivo_test::One_Window;

constexpr int64_t s0 = 1'800'000'000'000'000'000;

std::vector<term::Cmd_Event> ran(int64_t secs, int64_t status) {
    term::Cmd_Event start, end;
    start.time_ns = s0;
    end.finished = true;
    end.exit_code = status;
    end.time_ns = s0 + secs * 1'000'000'000;
    return {start, end};
}

TEST(Notices, CommandsThatEnd) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    struct Case {
        const char* what;
        int64_t secs, status;
        bool in_sight, setting_on;
        const char* title; // nullptr: no notice
        Tab_Mark mark;
    };
    const Case cases[] = {
        {"a long command failing out of sight", 12, 2, false, true, "A command failed, status 2",
         Tab_Mark::Done_Failed},
        {"a long command ending well", 10, 0, false, true, "A command finished", Tab_Mark::Done_Ok},
        {"an unknown status counts as ending well", 15, -1, false, true, "A command finished",
         Tab_Mark::Done_Ok},
        {"a short one marks its tab only", 9, 1, false, true, nullptr, Tab_Mark::Done_Failed},
        {"the setting off", 30, 0, false, false, nullptr, Tab_Mark::Done_Ok},
        {"a split in sight", 30, 1, true, true, nullptr, Tab_Mark::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        App& a = f.app;
        a.settings.vars.notify_long_secs = 10;
        a.settings.vars.notify_commands = c.setting_on;
        Window& w = *f.w;
        Tab* first = w.current_tab;
        if (!c.in_sight) command_run(a, w, Command::New_Tab);
        w.has_focus = true;
        Pane* p = first == w.current_tab ? w.focused : first->focused;
        size_t before = notifier().history.size();
        command_notices(a, *p, ran(c.secs, c.status));
        EXPECT_EQ(first->mark, c.mark);
        if (!c.title) {
            EXPECT_EQ(notifier().history.size(), before);
            continue;
        }
        ASSERT_EQ(notifier().history.size(), std::min(before + 1, notify::history_max));
        const notify::Notice& n = notifier().history.back();
        EXPECT_EQ(n.title, c.title);
        EXPECT_EQ(n.body,
                  "Split " + std::to_string(p->id) + ", after " + std::to_string(c.secs) + " s");
        EXPECT_EQ(n.split, std::to_string(p->id));
    }
    // A shell marks the end of the last command at every prompt, its first one too: an end
    // whose start was never seen leaves a hidden tab unmarked and tells nothing.
    {
        Fixture f;
        Window& w = *f.w;
        Tab* first = w.current_tab;
        command_run(f.app, w, Command::New_Tab);
        term::Cmd_Event end;
        end.finished = true;
        end.exit_code = 0;
        end.time_ns = s0;
        const size_t before = notifier().history.size();
        command_notices(f.app, *first->focused, {end});
        EXPECT_EQ(first->mark, Tab_Mark::None);
        EXPECT_EQ(notifier().history.size(), before);
    }
    // The notices folded in the command kind's group are told once its time is over: in a
    // test home counted, not shown.
    Fixture f;
    notify::Notifier& n = notifier();
    ASSERT_TRUE(n.slots[notify::Command].open);
    EXPECT_EQ(n.slots[notify::Command].count, 3);
    uint64_t told = notices_told();
    n.slots[notify::Command].opened -= 60;
    notices_tick(f.app);
    EXPECT_EQ(notices_told(), told + 1);
    EXPECT_FALSE(n.slots[notify::Command].open);
}

// The commands a split's shell reports are told also while the command history is not kept
// (its recorder did not start): a long command's notice and its hidden tab's mark do not wait
// on the history.
TEST(Notices, TakenWithoutTheHistoryRecorder) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    Fixture f;
    App& a = f.app;
    a.settings.vars.notify_commands = true;
    a.settings.vars.notify_long_secs = 10;
    Window& w = *f.w;
    Tab* first = w.current_tab;
    command_run(a, w, Command::New_Tab);
    Pane* p = first->focused;
    term::Session_Config config;
    config.bare = true;
    term::Session* s = term::session_start(config).session;
    ASSERT_NE(s, nullptr);
    {
        std::lock_guard hold(s->terminal_lock);
        for (const term::Cmd_Event& ev : ran(12, 2)) term::cmd_event_push(s->terminal, ev);
    }
    const size_t before = notifier().history.size();
    history_capture(a, p->id, *s);
    EXPECT_EQ(first->mark, Tab_Mark::Done_Failed);
    ASSERT_EQ(notifier().history.size(), std::min(before + 1, notify::history_max));
    EXPECT_EQ(notifier().history.back().title, "A command failed, status 2");
    term::session_close(s, true);
}

// A click on a delivered notice: a split's notice shows the split's hidden tab and focuses the
// split; one of no split opens the notifications list over the window last used; either way
// the window is restored when iconified, shown and focused.
TEST(Notices, ClickOnADeliveredNotice) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    static int restored, shown;
    static bool iconified;
    for (bool of_split : {true, false})
        for (bool was_iconified : {false, true}) {
            SCOPED_TRACE(std::string(of_split ? "a split's notice" : "a notice of no split") +
                         (was_iconified ? ", the window iconified" : ""));
            Fixture f;
            App& a = f.app;
            Window& w = *f.w;
            restored = shown = 0;
            iconified = was_iconified;
            a.wins.sys.iconified = [](void*) { return iconified; };
            a.wins.sys.restore = [](void*) { iconified = false, ++restored; };
            a.wins.sys.show = [](void*) { ++shown; };
            Tab* first = w.current_tab;
            Pane* p = first->focused;
            command_run(a, w, Command::New_Tab);
            notif_items(a).push_back({1, "friend_request", "{}", 0});
            notice_tell(a, "A command finished", "Split 1, after 12 s", of_split ? p->id : 0);
            notice_deliverer().clicked.store(true);
            notices_tick(a);
            EXPECT_FALSE(notice_deliverer().clicked.load());
            EXPECT_EQ(w.current_tab == first, of_split);
            EXPECT_EQ(w.focused == p, of_split);
            EXPECT_EQ(notif_state(a).open, !of_split);
            EXPECT_EQ(restored, was_iconified ? 1 : 0);
            EXPECT_EQ(shown, 1);
            EXPECT_EQ(a.wins.focused, &w);
            notif_close(a);
            notif_items(a).clear();
        }
}

TEST(Notices, ControlCommand) {
    Fixture f;
    notify::Notifier& n = notifier();
    n.history.clear();
    std::string plain = ctl_notices(f.app, {"notices"}).text;
    EXPECT_EQ(plain.substr(plain.find(", refused")), ", refused 0, unread 0\n");
    std::string json = ctl_notices(f.app, {"notices", "--json"}).text;
    EXPECT_EQ(json.substr(json.find(",\"refused\"")),
              ",\"refused\":0,\"unread\":0,\"notices\":[]}");
    notify::Notice x;
    x.kind = notify::Rule;
    x.split = "3";
    x.title = "A rule matched";
    x.body = "tab\there\nand a line";
    x.time = 1700000000;
    n.history.push_back(x);
    plain = ctl_notices(f.app, {"notices"}).text;
    EXPECT_EQ(plain.substr(plain.find('\n') + 1),
              "rule\t3\tA rule matched\ttab\there\nand a line\n");
    json = ctl_notices(f.app, {"notices", "--json"}).text;
    EXPECT_EQ(json.substr(json.find("\"notices\"")),
              "\"notices\":[{\"kind\":\"rule\",\"split\":\"3\",\"title\":\"A rule matched\","
              "\"body\":\"tab\\there\\nand a line\",\"at\":1700000000}]}");
    n.history.clear();
}

} // namespace
