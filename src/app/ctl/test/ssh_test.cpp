// ssh command lines read for their destination, host and the options scp needs too, the
// phrases of a remote side, the terminfo install script run by a real shell, and the `ssh`
// command's report, questions and answers on a split without a session.
#include "src/app/jobs/ssh.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/base64.h"

#include "src/app/input/input.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

TEST(Ssh, CommandLines) {
    const struct {
        std::string line, dest, host;
        std::vector<std::string> scp;
    } cases[] = {
        {"ssh -p 2222 -l ann box", "ann@box", "box", {"-P", "2222"}},
        {"ssh -vp2222 box", "box", "box", {"-P", "2222"}},
        {"ssh -i key -o X=1 box", "box", "box", {"-i", "key", "-o", "X=1"}},
        {"ssh -A -J jump -- bob@box ls", "bob@box", "box", {"-J", "jump"}},
        {"/usr/bin/SSH.exe box", "box", "box", {}},
        {"ssh ssh://box", "ssh://box", "box", {}},
        {"ssh ann@ssh://box", "ann@ssh://box", "box", {}},
        {"ssh -l ann ann2@box", "ann2@box", "box", {}},
        {"  ssh \"b c\"  ", "b c", "b c", {}},
        {"ssh", "", "", {}},
        {"ssh -p", "", "", {}},
        {"ssh --", "", "", {}},
        {"ssh -v", "", "", {}},
        {"ssh ann@", "", "", {}},
        {"sshd box", "", "", {}},
        {"scp a box:", "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        app::Ssh_Words w = app::ssh_words(c.line);
        EXPECT_EQ(w.host, c.host);
        if (c.host.empty()) continue;
        EXPECT_EQ(w.dest, c.dest);
        EXPECT_EQ(w.scp_args, c.scp);
    }
}

TEST(Ssh, Report) {
    kivo_test::One_Window o;
    app::Pane& p = *o.w->focused;
    ctl::Words words = {"ssh", std::to_string(p.id)};
    EXPECT_EQ(app::ctl_ssh(o.app, p, words, true).text,
              "session off\ndest \nhost \nmarks false\nremote :\nask None\nquestion \nanswers "
              "\nsaid \ntyping 0");
    words = {"ssh", std::to_string(p.id), "--answer", "1"};
    EXPECT_EQ(app::ctl_ssh(o.app, p, words, false).text, "--answer needs the run scope");
    EXPECT_EQ(app::ctl_ssh(o.app, p, words, true).text, "no question waiting, or no answer N");
    app::Ssh_Split& s = app::split_ctl(o.app.ctl.splits, p.id).ssh;
    s.session = "ssh box", s.host = "box", s.dest = "box", s.ask = app::Ssh_Ask::Marks;
    words.pop_back(), words.pop_back();
    EXPECT_NE(app::ctl_ssh(o.app, p, words, true)
                  .text.find("ask Marks\nquestion Add KivoTerm's prompt marks to this session on "
                             "box?\nanswers Add | Always | Not now\n"),
              std::string::npos);
    // An answer is the word after the split: one further on leaves the question waiting.
    words = {"ssh", std::to_string(p.id), "now", "--answer", "1"};
    EXPECT_NE(app::ctl_ssh(o.app, p, words, true).text.find("ask Marks\n"), std::string::npos);
    EXPECT_EQ(s.ask, app::Ssh_Ask::Marks);
    // Adding the marks queues the script and the line that wipes it from the screen.
    words = {"ssh", std::to_string(p.id), "--answer", "1"};
    EXPECT_EQ(app::ctl_ssh(o.app, p, words, true).text, "ok");
    EXPECT_EQ(s.ask, app::Ssh_Ask::None);
    EXPECT_TRUE(s.remote_marks);
    ASSERT_EQ(s.typing.size(), app::ssh_marks_script.size() + 1);
    EXPECT_EQ(s.typing.back(), " printf '\\033[%dA\\r\\033[J' 16\r");
}

TEST(Ssh, Phrases) {
    const struct {
        std::string_view text;
        bool unknown, lost;
    } cases[] = {
        {"tput: 'kivoterm': unknown terminal type.", true, false},
        {"WARNING: terminal type 'kivoterm' not found", true, false},
        {"Connection to box closed by remote host.", false, true},
        {"client_loop: send disconnect: Broken pipe", false, true},
        {"Connection closed by 10.0.0.1 port 22", false, true},
        {"connection reset", false, false}, // the phrases are case-sensitive
        {"all fine here", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app::ssh_phrase_in(c.text, app::ssh_unknown_terminal), c.unknown);
        EXPECT_EQ(app::ssh_phrase_in(c.text, app::ssh_connection_lost), c.lost);
    }
}

// The install lines carry the entry without its comments and blank lines, and a real shell
// running them compiles it into the home's terminfo folder.
TEST(Ssh, TerminfoScript) {
    const std::string source = "# a comment\r\n\n  # indented comment\n"
                               "kivoterm|a test entry,\r\n\tuse=xterm-256color,\n   \n";
    std::vector<std::string> lines = app::ssh_terminfo_lines(source);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines.front(), " __ktf=$(mktemp)");
    EXPECT_EQ(lines.back(), " rm -f \"$__ktf\" \"$__ktf.ti\"; unset __ktf");
    std::string b64;
    for (size_t i = 1; i + 5 < lines.size(); ++i) {
        const std::string& l = lines[i];
        ASSERT_TRUE(l.starts_with(" printf %s ") && l.ends_with(" >>\"$__ktf\"")) << l;
        std::string piece = l.substr(11, l.size() - 11 - 11);
        EXPECT_LE(piece.size(), 40u);
        if (i + 6 < lines.size()) { EXPECT_EQ(piece.size(), 40u); }
        b64 += piece;
    }
    std::string text;
    ASSERT_TRUE(base::base64_decode(text, b64, base::Base64_Mode::Strict).has_value());
    EXPECT_EQ(text, "kivoterm|a test entry,\n\tuse=xterm-256color,\n");

    char dir[] = "/tmp/kivo-ssh-tiXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string script;
    for (const std::string& l : lines) script += l + "\n";
    std::string path = std::string(dir) + "/script";
    std::ofstream(path) << script;
    std::string run = "HOME='" + std::string(dir) + "' /bin/sh '" + path + "' >/dev/null 2>&1";
    if (std::system("command -v tic >/dev/null") == 0) {
        EXPECT_EQ(std::system(run.c_str()), 0);
        struct stat st;
        EXPECT_EQ(stat((std::string(dir) + "/.terminfo/k/kivoterm").c_str(), &st), 0);
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

// Every question with its words; files dropped on a split are taken as a question only with
// a session and a known remote folder and while no copy runs.
TEST(Ssh, QuestionsAndDrops) {
    kivo_test::One_Window o;
    app::Pane& p = *o.w->focused;
    app::Split_Ctl& sc = app::split_ctl(o.app.ctl.splits, p.id);
    app::Ssh_Split& s = sc.ssh;
    const std::vector<std::string> two = {"/tmp/a b", "/tmp/c"};
    EXPECT_FALSE(app::ssh_drop(o.app, p, two)); // no session
    s.session = "ssh box", s.host = "box", s.dest = "ann@box";
    EXPECT_FALSE(app::ssh_drop(o.app, p, two)); // no remote folder known
    sc.remote_host = "box.lan", sc.remote_dir = "/home/ann";
    EXPECT_FALSE(app::ssh_drop(o.app, p, {}));
    s.copying = true;
    EXPECT_FALSE(app::ssh_drop(o.app, p, two));
    s.copying = false;

    const struct {
        app::Ssh_Ask ask;
        std::string host, question;
        std::vector<std::string> answers;
    } cases[] = {
        {app::Ssh_Ask::Reconnect,
         "box",
         "The connection to box was lost.",
         {"Connect again", "Not now"}},
        {app::Ssh_Ask::Terminfo,
         "",
         "the remote computer doesn't know KivoTerm's terminal type.",
         {"Install it there", "Not now"}},
        {app::Ssh_Ask::None, "box", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        s.ask = c.ask, s.host = c.host;
        app::Ssh_Question q = app::ssh_question(o.app, p);
        EXPECT_EQ(q.text, c.question);
        EXPECT_EQ(q.answers, c.answers);
    }
    s.ask = app::Ssh_Ask::None, s.host = "box";
    ASSERT_TRUE(app::ssh_drop(o.app, p, two));
    EXPECT_EQ(s.ask, app::Ssh_Ask::Send_Files);
    app::Ssh_Question q = app::ssh_question(o.app, p);
    EXPECT_EQ(q.text, "Send 2 files to box.lan:/home/ann?");
    EXPECT_EQ(q.answers, (std::vector<std::string>{"Send", "Paste paths"}));
    s.files.pop_back();
    EXPECT_EQ(app::ssh_question(o.app, p).text, "Send 1 file to box.lan:/home/ann?");
}

// A copy that scp cannot make reports its status in the split, and the split may copy again.
TEST(Ssh, CopyFails) {
    kivo_test::One_Window o;
    app::Pane& p = *o.w->focused;
    app::Split_Ctl& sc = app::split_ctl(o.app.ctl.splits, p.id);
    app::Ssh_Split& s = sc.ssh;
    // Nothing listens on port 1; BatchMode keeps scp from asking for anything.
    s.session = "ssh -p 1 127.0.0.1", s.host = s.dest = "127.0.0.1", s.scp_args = {"-P", "1"};
    sc.remote_host = "far", sc.remote_dir = "/tmp";
    ASSERT_TRUE(app::ssh_drop(o.app, p, {"/etc/hostname"}));
    app::ssh_answer(o.app, p, 1);
    EXPECT_TRUE(s.copying);
    EXPECT_TRUE(s.files.empty());
    EXPECT_EQ(s.said, "Sending 1 file to 127.0.0.1:/tmp\u2026");
    EXPECT_FALSE(app::ssh_drop(o.app, p, {"/etc/hostname"})); // one copy at a time
    for (int i = 0; i < 300 && s.copying; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        app::ssh_copies_tick(o.app);
    }
    EXPECT_FALSE(s.copying);
    EXPECT_TRUE(s.said.starts_with("scp ended with status ")) << s.said;
    EXPECT_TRUE(s.said.ends_with("(it never asks for a password here: use a key or an agent)"));
}

// The band's buttons are packed from the split's right edge in answer order, as wide as their
// labels; a press on one answers, and a split showing an ask-to-send question takes none.
TEST(Ssh, Band) {
    kivo_test::One_Window o;
    app::Pane& p = *o.w->focused;
    o.w->ui_scale = 2;
    p.rect = {0, 0, 800, 600};
    o.app.wins.view.label_width = [](app::App&, float px, std::string_view text) {
        return px * (float)text.size() / 2;
    };
    app::Split_Ctl& sc = app::split_ctl(o.app.ctl.splits, p.id);
    EXPECT_TRUE(app::ssh_answer_rects(o.app, *o.w, p).empty());
    sc.ssh.session = "ssh box", sc.ssh.host = "box", sc.ssh.ask = app::Ssh_Ask::Reconnect;
    std::vector<app::Ssh_Button> b = app::ssh_answer_rects(o.app, *o.w, p);
    ASSERT_EQ(b.size(), 2u); // "Connect again", "Not now": 13 and 7 letters of 12 px at 2x
    EXPECT_FLOAT_EQ(b[1].x1, 792);
    EXPECT_FLOAT_EQ(b[1].x0, 792 - (7 * 12 + 32));
    EXPECT_FLOAT_EQ(b[0].x1, b[1].x0 - 8);
    EXPECT_FLOAT_EQ(b[0].x1 - b[0].x0, 13 * 12 + 32);
    EXPECT_FLOAT_EQ(b[0].y0, 600 - 48 + 4);
    EXPECT_FLOAT_EQ(b[0].y1, 596);
    int64_t split = 0;
    EXPECT_EQ(app::ssh_answer_at(o.app, *o.w, b[1].x0 - 4, 580, &split), 0); // in the gap
    EXPECT_EQ(app::ssh_answer_at(o.app, *o.w, b[1].x0 + 1, 580, &split), 2);
    EXPECT_EQ(split, p.id);
    sc.ask = std::make_unique<app::Send_Ask>();
    EXPECT_EQ(app::ssh_answer_at(o.app, *o.w, b[1].x0 + 1, 580, &split), 0);
    sc.ask.reset();
    EXPECT_EQ(app::ssh_answer_at(o.app, *o.w, b[0].x0 + 1, 580, &split), 1);
}

// The commands ssh_marks and ssh_terminfo act on the focused split only while it has an ssh
// session: the marks script or the terminfo install is queued to be typed there.
TEST(Ssh, CommandsOnTheFocusedSplit) {
    kivo_test::One_Window o;
    o.app.hooks.terminfo_entry = "# a comment\nkivoterm|test,\n\tam,\n";
    app::Pane& p = *o.w->focused;
    app::Ssh_Split& s = app::split_ctl(o.app.ctl.splits, p.id).ssh;
    const size_t terminfo = app::ssh_terminfo_lines(o.app.hooks.terminfo_entry).size() + 1;
    const struct {
        app::Command command;
        bool session;
        size_t typing;
        bool marks;
    } cases[] = {
        {app::Command::Ssh_Marks, false, 0, false},
        {app::Command::Ssh_Terminfo, false, 0, false},
        {app::Command::Ssh_Marks, true, app::ssh_marks_script.size() + 1, true},
        {app::Command::Ssh_Terminfo, true, terminfo, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(app::command_name((int)c.command)) + (c.session ? " on" : ""));
        s = app::Ssh_Split{};
        if (c.session) s.session = "ssh box", s.dest = s.host = "box";
        EXPECT_EQ(app::command_can_run(o.app, *o.w, c.command), c.session);
        app::command_run(o.app, *o.w, c.command);
        EXPECT_EQ(s.typing.size(), c.typing);
        EXPECT_EQ(s.remote_marks, c.marks);
        // The marks' message is the split's short message (a notice event too), not one of
        // the copies' messages.
        const app::Split_Ctl& sc = app::split_ctl(o.app.ctl.splits, p.id);
        EXPECT_EQ(sc.flash, c.marks ? "Prompt marks added for this session on box" : "");
        EXPECT_EQ(s.said, "");
        app::split_ctl(o.app.ctl.splits, p.id).flash.clear();
    }
    EXPECT_EQ(p.notice, ""); // built: no "not in this build" notice
}

} // namespace
