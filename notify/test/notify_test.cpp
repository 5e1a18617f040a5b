// The notice policy with a clock the test moves (folding, keys, the hourly and per-kind limits,
// the summary, the quiet desktop, the history), the cleaning of texts, and the desktop step
// against a recording notify-send.
#include "notify/notify.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "test/support/run.h"
#include "test/support/scratch.h"

namespace {

using notify::Post_Result;

// The thread stays empty and the key is empty unless given, so by default a notice is neither
// refused as a duplicate nor replaced in the history.
notify::Notice notice(uint64_t kind, std::string title, std::string key = {}) {
    notify::Notice n;
    n.kind = kind;
    n.title = std::move(title);
    n.key = std::move(key);
    return n;
}

notify::Notifier fresh() { return notify::make_notifier(notify::terminal_kinds(), "KivoTerm"); }

// Fills the shown log with `count` notices of one kind at `at`, straight through note_shown.
void shown(notify::Notifier& n, uint64_t kind, int count, int64_t at) {
    // Skipping post leaves the history, the keys and the slots untouched, so a limit can be
    // reached without any folding.
    for (int i = 0; i < count; ++i) notify::note_shown(n, kind, at);
}

TEST(Notify, KindsTable) {
    std::vector<notify::Notice_Kind> k = notify::terminal_kinds();
    ASSERT_EQ(k.size(), 5u);
    const char* names[] = {"command", "agent", "rule", "alarm", "account"};
    for (size_t i = 0; i < k.size(); ++i) {
        EXPECT_EQ(k[i].name, names[i]);
        EXPECT_TRUE(k[i].on && !k[i].urgent && k[i].per_hour == 20);
        EXPECT_EQ(k[i].window, i == notify::Alarm ? 0 : 5);
    }
}

TEST(Notify, FoldingWithinTheWindow) {
    notify::Notifier n = fresh();
    const int64_t t0 = 1'000'000;
    // Posted at t0, t0+1 and t0+2; the window of 5 s runs from the first, so the slot is due at
    // t0+5 and not at t0+7.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(notify::post(n, notice(notify::Rule, "r" + std::to_string(i)), t0 + i, false),
                  Post_Result::Batched);
    EXPECT_TRUE(notify::take_due(n, t0 + 4, false).empty());
    std::vector<notify::Due> due = notify::take_due(n, t0 + 5, false);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].count, 3);
    EXPECT_EQ(due[0].notice.title, "r2");
    EXPECT_FALSE(due[0].summary);
    // Taking a slot closes it, so the same notices do not come out twice.
    EXPECT_TRUE(notify::take_due(n, t0 + 6, false).empty());
    // Three folded notices take one place in the hourly log.
    EXPECT_EQ(n.shown_times.size(), 1u);
    // A kind shown at once, and an urgent one past every switch and the quiet desktop.
    notify::Notifier m = fresh();
    // Changed in this notifier's own table, since terminal_kinds makes no kind urgent. The post
    // below then meets both a switch that is off and a quiet desktop.
    m.kinds[notify::Account].urgent = true;
    m.kind_on[notify::Account] = false;
    EXPECT_EQ(notify::post(m, notice(notify::Alarm, "a"), t0, false), Post_Result::Shown);
    EXPECT_EQ(notify::post(m, notice(notify::Account, "u"), t0, true), Post_Result::Shown);
}

TEST(Notify, SwitchesAndKeys) {
    const int64_t t0 = 2'000'000;
    notify::Notifier n = fresh();
    // The table has five kinds, so 9 is past its end and is refused before anything is indexed
    // with it.
    EXPECT_EQ(notify::post(n, notice(9, "no such kind"), t0, false), Post_Result::Refused);
    n.kind_on[notify::Agent] = false;
    EXPECT_EQ(notify::post(n, notice(notify::Agent, "off"), t0, false), Post_Result::Refused);
    n.on = false;
    EXPECT_EQ(notify::post(n, notice(notify::Rule, "all off"), t0, false), Post_Result::Refused);
    n.on = true;
    // A key is refused for a day; empty keys never are.
    EXPECT_EQ(notify::post(n, notice(notify::Rule, "k", "build"), t0, false), Post_Result::Batched);
    // One second short of a day the key is still kept. The refusal does not renew its time, so it
    // is free again a day after the first post, not after this one.
    EXPECT_EQ(notify::post(n, notice(notify::Rule, "k", "build"), t0 + notify::day_secs - 1, false),
              Post_Result::Refused);
    EXPECT_EQ(notify::post(n, notice(notify::Rule, "k", "build"), t0 + notify::day_secs, false),
              Post_Result::Batched);
    EXPECT_EQ(notify::post(n, notice(notify::Rule, "e"), t0, false), Post_Result::Batched);
    EXPECT_EQ(notify::post(n, notice(notify::Rule, "e"), t0, false), Post_Result::Batched);
    // Refused ones stay out of the history.
    EXPECT_EQ(n.history.size(), 4u);
}

TEST(Notify, History) {
    notify::Notifier n = fresh();
    // The 51st post drops title 0. take_due is never called, so the slot stays open throughout:
    // the history is filled by post itself, whether or not a notice reaches the desktop.
    for (int i = 0; i < 51; ++i)
        (void)notify::post(n, notice(notify::Command, std::to_string(i)), 100 + i, false);
    ASSERT_EQ(n.history.size(), notify::history_max);
    EXPECT_EQ(n.history.front().title, "1");
    EXPECT_EQ(n.history.back().title, "50");
    EXPECT_EQ(n.history.back().time, 150);
    // Notices of one thread keep one place: the newest, last.
    notify::Notifier t = fresh();
    for (const char* title : {"a 1", "b 1", "a 2", "a 3"}) {
        notify::Notice x = notice(notify::Account, title);
        // The first letter of the title is the thread. The history goes from a 1, b 1 to b 1, a 2
        // and then b 1, a 3: a replaced notice moves to the end and does not keep its old
        // position.
        x.thread = std::string(title, 1);
        (void)notify::post(t, x, 200, false);
    }
    ASSERT_EQ(t.history.size(), 2u);
    EXPECT_EQ(t.history.front().title, "b 1");
    EXPECT_EQ(t.history.back().title, "a 3");
}

TEST(Notify, LimitsAndTheSummary) {
    const int64_t t0 = 3'000'000;
    struct Case {
        const char* what;
        uint64_t kind_shown;
        int count_shown;
    };
    // Each case reaches one limit alone: 30 command notices fill the hour while the agent kind has
    // none, and 20 agent notices fill their kind with 10 places left in the hour.
    const Case cases[] = {
        {"30 of any kinds in the hour", notify::Command, 30},
        {"20 agent notices hold the next agent one", notify::Agent, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notify::Notifier n = fresh();
        shown(n, c.kind_shown, c.count_shown, t0);
        // Batched although a limit is already reached: for a folded kind the limits are looked at
        // when its slot comes due, not when it is posted.
        EXPECT_EQ(notify::post(n, notice(notify::Agent, "late"), t0 + 10, false),
                  Post_Result::Batched);
        // The slot opened at t0+10 is due now but finds no room, so it is held and held_first
        // becomes t0+15. The summary's hour counts from there, not from the post.
        EXPECT_TRUE(notify::take_due(n, t0 + 15, false).empty());
        EXPECT_EQ(n.held_count, 1);
        // An hour after the first held one, with the hour's log emptied, one summary.
        EXPECT_TRUE(notify::take_due(n, t0 + 15 + notify::hour_secs - 1, false).empty());
        std::vector<notify::Due> due = notify::take_due(n, t0 + 15 + notify::hour_secs, false);
        ASSERT_EQ(due.size(), 1u);
        EXPECT_TRUE(due[0].summary);
        EXPECT_EQ(due[0].count, 1);
        EXPECT_EQ(due[0].notice.title, "late");
        EXPECT_EQ(n.held_count, 0);
    }
    // Fewer than 20 agent notices with other kinds under 30: shown.
    notify::Notifier n = fresh();
    // 19 agent notices and 29 in all: one place is left under each limit, and the notice below
    // takes both.
    shown(n, notify::Agent, 19, t0);
    shown(n, notify::Command, 10, t0);
    (void)notify::post(n, notice(notify::Agent, "fits"), t0, false);
    EXPECT_EQ(notify::take_due(n, t0 + 5, false).size(), 1u);
}

TEST(Notify, QuietDesktop) {
    const int64_t t0 = 4'000'000;
    notify::Notifier n = fresh();
    // Nothing waits: the desktop's quiet state is not needed (and is not asked each frame).
    EXPECT_FALSE(notify::waiting(n));
    // On a quiet desktop post holds a notice before it looks at the window, so these three open no
    // slot and held_first is t0.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(notify::post(n, notice(notify::Command, "q" + std::to_string(i)), t0, true),
                  Post_Result::Held);
    // A slot that comes due while the desktop is quiet is held with all it counts.
    EXPECT_EQ(notify::post(n, notice(notify::Rule, "r"), t0, false), Post_Result::Batched);
    EXPECT_TRUE(notify::waiting(n));
    EXPECT_TRUE(notify::take_due(n, t0 + 5, true).empty());
    EXPECT_EQ(n.held_count, 4);
    EXPECT_TRUE(notify::waiting(n));
    // The held ones are two hours old and the log is empty, so only the quiet desktop keeps the
    // summary back; the next call, at the same second, lets it out.
    EXPECT_TRUE(notify::take_due(n, t0 + 2 * notify::hour_secs, true).empty());
    std::vector<notify::Due> due = notify::take_due(n, t0 + 2 * notify::hour_secs, false);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].count, 4);
    EXPECT_TRUE(due[0].summary);
    EXPECT_FALSE(notify::waiting(n));
    // Shown at once leaves nothing waiting; a folded one waits until it is taken.
    EXPECT_EQ(notify::post(n, notice(notify::Alarm, "now"), t0 + 3 * notify::hour_secs, false),
              Post_Result::Shown);
    EXPECT_FALSE(notify::waiting(n));
    (void)notify::post(n, notice(notify::Command, "later"), t0 + 3 * notify::hour_secs, false);
    EXPECT_TRUE(notify::waiting(n));
    // The summary logged at t0 plus two hours has left the log by now, and the alarm is the one
    // entry in it, so nothing stops the folded notice.
    EXPECT_EQ(notify::take_due(n, t0 + 3 * notify::hour_secs + 5, false).size(), 1u);
    EXPECT_FALSE(notify::waiting(n));
}

TEST(Notify, CleanAndEscape) {
    // Two cases need a second look. In the one with invalid bytes, the two spaces are the folded
    // gap and the text's own space, which is a wanted character. In the last one, the limit of 3
    // counts a, b and c, so the result is four characters long with the gap.
    const struct {
        std::string text;
        size_t limit;
        std::string want;
    } cases[] = {
        {std::string(80, 'x'), 64, std::string(64, 'x')},
        {"a\tb\n\nc", 256, "a b c"},
        {"done\n\n", 256, "done"},
        {"\x1b\x07\x01start", 256, "start"},
        {"x\xc2\x85y\xe2\x80\xa8z\x7f", 256, "x y z"},
        {"bad\xff\xfe bytes", 256, "bad  bytes"},
        {"\xc3\xa5\xc3\xa4\xc3\xb6\xc3\xa5", 3, "\xc3\xa5\xc3\xa4\xc3\xb6"},
        {"ab\n\ncd", 3, "ab c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(notify::deliver_clean(c.text, c.limit), c.want);
    }
    // The text is read once, character by character, so the ampersands written for the brackets
    // are not escaped again.
    EXPECT_EQ(notify::markup_escape("a <b> & c"), "a &lt;b&gt; &amp; c");
}

TEST(Notify, DesktopRun) {
    kivo_test::Temp_Dir dir;
    // Each run appends its arguments, one a line, and a blank line; the script's answer
    // decides the rest.
    auto stand_in = [&](const std::string& answer) {
        // Each case overwrites the same script, and the file of recorded arguments is removed
        // below, so a case sees only its own runs.
        std::string path = dir.path + "/notify-send";
        std::ofstream f(path);
        f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >>'" << dir.path
          << "/args'; done\necho >>'" << dir.path << "/args'\n"
          << answer << "\n";
        // Closed before anything runs it: the text has to be on disk, and Linux refuses to execute
        // a file that is still open for writing.
        f.close();
        chmod(path.c_str(), 0755);
        std::remove((dir.path + "/args").c_str());
        return path;
    };
    struct Woken {
        int times = 0;
    } woken;
    // The expected arguments show the cleaning as well: the escape character in the title becomes
    // one space, the body's last newline is dropped, and only the body is escaped for markup. The
    // $(z) arrives as written because no shell reads it. In the third case the blank line
    // separates the two runs, the second without the action and the wait.
    const struct {
        const char* what;
        std::string answer;
        bool clicked;
        std::string args;
    } cases[] = {
        {"clicked", "echo default", true,
         "-a\nKivoTerm\n-A\ndefault=Open\n--wait\n--\nA <b> & c\nx &lt;y&gt; &amp; $(z)\n\n"},
        {"closed without a click", "exit 0", false,
         "-a\nKivoTerm\n-A\ndefault=Open\n--wait\n--\nA <b> & c\nx &lt;y&gt; &amp; $(z)\n\n"},
        {"an older notify-send is run again plainly", "case \"$*\" in *--wait*) exit 1 ;; esac",
         false,
         "-a\nKivoTerm\n-A\ndefault=Open\n--wait\n--\nA <b> & c\nx &lt;y&gt; &amp; $(z)\n\n"
         "-a\nKivoTerm\n--\nA <b> & c\nx &lt;y&gt; &amp; $(z)\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new state for each case, so clicked and the payload start out empty and a click in one
        // case cannot pass for one in the next.
        notify::Deliver_State d;
        d.program = stand_in(c.answer);
        // wake is a plain function pointer, so the lambda can capture nothing and reaches the
        // counter through wake_ctx.
        d.wake = [](void* ctx) { ++static_cast<Woken*>(ctx)->times; };
        d.wake_ctx = &woken;
        // The counter is shared by all cases, so the difference is compared, not the total.
        int before = woken.times;
        EXPECT_EQ(notify::deliver_run(d, "KivoTerm", "A <b>\x1b& c", "x <y> & $(z)\n", "p"),
                  c.clicked);
        EXPECT_EQ(d.clicked.load(), c.clicked);
        EXPECT_EQ(woken.times - before, c.clicked ? 1 : 0);
        EXPECT_EQ(std::string(d.payload, d.payload_len), c.clicked ? "p" : "");
        EXPECT_EQ(kivo_test::file_text(dir.path + "/args"), c.args);
    }
    // No notify-send at all: nothing happens; too many waiting: none more starts.
    notify::Deliver_State d;
    d.program = dir.path + "/missing";
    EXPECT_FALSE(notify::deliver_run(d, "KivoTerm", "t", "b", {}));
    // With the count at the limit deliver_show takes its own count back and starts no thread, so
    // none is left holding a reference to this local state.
    d.running = notify::deliver_threads_max;
    EXPECT_FALSE(notify::deliver_show(d, "KivoTerm", "t", "b"));
    EXPECT_EQ(d.running.load(), notify::deliver_threads_max);
}

TEST(Notify, PayloadCutAtACharacter) {
    kivo_test::Temp_Dir dir;
    std::string path = dir.path + "/notify-send";
    {
        // The block closes the stream before the script is run.
        std::ofstream f(path);
        f << "#!/bin/sh\necho default\n";
    }
    chmod(path.c_str(), 0755);
    notify::Deliver_State d;
    d.program = path;
    // 254 letters and a character of two bytes make 256 bytes, one more than the payload holds.
    // Cutting at 255 would split the character: byte 255 is its second half, so the length goes
    // back to 254 and the whole character is left out.
    std::string payload = std::string(254, 'a') + "\xc3\xa5";
    EXPECT_TRUE(notify::deliver_run(d, "KivoTerm", "t", "b", payload));
    EXPECT_EQ(std::string(d.payload, d.payload_len), std::string(254, 'a'));
}

} // namespace

namespace {

// A folder of stand-in programs as the whole search path, with the real timeout in it.
struct Stand_Ins {
    kivo_test::Temp_Dir dir;
    kivo_test::Env_Scope path{"PATH", nullptr};
    Stand_Ins() {
        // With this folder as the whole path, a gsettings or gdbus installed on the machine is not
        // found. quiet_probe starts both through timeout, so that one is linked in.
        setenv("PATH", dir.path.c_str(), 1);
        EXPECT_EQ(symlink("/usr/bin/timeout", (dir.path + "/timeout").c_str()), 0);
    }
    // A run adds one line to a file named after the program before the given body answers, so even
    // a run that fails is counted.
    void program(const std::string& name, const std::string& body) {
        std::string path = dir.path + "/" + name;
        std::ofstream f(path);
        f << "#!/bin/sh\necho \"$*\" >>'" << dir.path << "/" << name << ".runs'\n" << body << "\n";
        f.close();
        chmod(path.c_str(), 0755);
    }
    // A program that never ran has no such file; reading then ends at once and gives 0.
    int runs(const std::string& name) {
        std::ifstream f(dir.path + "/" + name + ".runs");
        int n = 0;
        for (std::string line; std::getline(f, line);) ++n;
        return n;
    }
};

TEST(Notify, QuietProbe) {
    // A gdbus count of 0 beside a present gdbus shows that banners switched off settle the answer
    // alone. The first case pads the word with spaces to test the trimming, and the fourth prints
    // false but exits with 1, so its output is ignored and the service is asked.
    const struct {
        const char* what;
        const char* gsettings; // nullptr: missing
        const char* gdbus;
        bool quiet;
        int gdbus_runs;
    } cases[] = {
        {"banners off", "echo '  false'", "echo '(<true>,)'", true, 0},
        {"banners on, the service inhibited", "echo true", "echo '(<true>,)'", true, 1},
        {"banners on, the service not inhibited", "echo true", "echo '(<false>,)'", false, 1},
        {"gsettings failing, the service inhibited", "echo false; exit 1", "echo '(<true>,)'", true,
         1},
        {"the service failing", "echo true", "echo true; exit 1", false, 1},
        {"neither program", nullptr, nullptr, false, 0},
        // What the programs say on standard error is not their answer.
        {"banners off, with a warning", "echo 'dconf: using memory backend' >&2; echo false",
         "echo '(<false>,)'", true, 0},
        {"not inhibited, warning of true", "echo true",
         "echo 'true is unknown' >&2; echo '(<false>,)'", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so neither the programs nor the counts of the case before
        // remain.
        Stand_Ins s;
        if (c.gsettings) s.program("gsettings", c.gsettings);
        if (c.gdbus) s.program("gdbus", c.gdbus);
        EXPECT_EQ(notify::quiet_probe(), c.quiet);
        EXPECT_EQ(s.runs("gdbus"), c.gdbus_runs);
    }
}

TEST(Notify, QuietAskedAtMostEveryThreeSeconds) {
    Stand_Ins s;
    s.program("gsettings", "echo false");
    notify::Quiet_State q;
    // Waits up to 5 s, in steps of 10 ms, for the probe's thread to clear probing, its last use of
    // the state. The run counts are read only after this, and the thread, which holds q by
    // reference, must be done before q goes away.
    auto settle = [&] {
        for (int i = 0; i < 500 && q.probing.load(); ++i) usleep(10'000);
        ASSERT_FALSE(q.probing.load());
    };
    const int64_t s0 = 1'000'000'000'000;
    // Not quiet until the first probe has ended; a second ask within 3 s starts none.
    EXPECT_FALSE(notify::quiet_ask(q, s0));
    (void)notify::quiet_ask(q, s0 + 1'000'000'000);
    settle();
    EXPECT_EQ(s.runs("gsettings"), 1);
    // Exactly 3 s after the last start is not yet more than 3 s, so this returns the first probe's
    // answer and starts nothing; one nanosecond later a probe does start.
    EXPECT_TRUE(notify::quiet_ask(q, s0 + notify::quiet_probe_every_ns));
    EXPECT_EQ(s.runs("gsettings"), 1);
    (void)notify::quiet_ask(q, s0 + notify::quiet_probe_every_ns + 1);
    settle();
    EXPECT_EQ(s.runs("gsettings"), 2);
}

} // namespace
