// ssh command lines read for their destination, host and the options scp needs too, and the
// `ssh` command's report and answers on a split without a session.
#include "src/app/jobs/ssh.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(app::ctl_ssh(o.app, p, words, true).text, "no question waiting, or no answer 1");
    app::Ssh_Split& s = app::split_ctl(o.app.ctl.splits, p.id).ssh;
    s.session = "ssh box", s.host = "box", s.dest = "box", s.ask = app::Ssh_Ask::Marks;
    words.pop_back(), words.pop_back();
    EXPECT_NE(app::ctl_ssh(o.app, p, words, true)
                  .text.find("ask Marks\nquestion Add KivoTerm's prompt marks to this session on "
                             "box?\nanswers Add | Always | Not now\n"),
              std::string::npos);
    // Adding the marks queues the script and the line that wipes it from the screen.
    words = {"ssh", std::to_string(p.id), "--answer", "1"};
    EXPECT_EQ(app::ctl_ssh(o.app, p, words, true).text, "ok");
    EXPECT_EQ(s.ask, app::Ssh_Ask::None);
    EXPECT_TRUE(s.remote_marks);
    ASSERT_EQ(s.typing.size(), app::ssh_marks_script.size() + 1);
    EXPECT_EQ(s.typing.back(), " printf '\\033[%dA\\r\\033[J' 16\r");
}

} // namespace
