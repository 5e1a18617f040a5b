// The command line: every word of the grammar, in the order the words are examined, as a table
// of words to what the program decides (with a running terminal that answers or none), and the
// exact texts of --help and --version.
#include "src/app/program/cmdline.h"

#include <gtest/gtest.h>
#include <regex>

#include "base/file.h"

namespace {

using app::Command_Line;
using app::Run_Mode;
using Words = std::vector<std::string>;

// What the fake terminal was asked, and how it answers.
struct Port {
    // False stands for no terminal on the control port: the call is still recorded, but comes back
    // unconnected and without text.
    bool running = false;
    // Counts only together with running. It stays true by default even when nothing runs, so the
    // cases without a terminal also show that the decision looks at connected before ok.
    bool accept = true;
    std::string answer = "tab 3";
    std::vector<std::string> asked; // "<first line>|<words>"
};
// Shared by the fake port_call, which writes to it, and the tests, which set it up and read it
// back. Its state outlives a call, so each test assigns a new Port before it starts.
Port port;

// Replaces everything the command line would ask of the system with fixed answers, so that the
// expected lines do not depend on the shell, the working folder or a real terminal.
app::Cmdline_Env fake_env() {
    app::Cmdline_Env env;
    // Each word gets a comma after it, the last included: the call for --action new_tab is
    // recorded as "open bash|action,new_tab,".
    env.port_call = [](std::string_view first, const Words& words) {
        std::string line(first);
        line += "|";
        for (const std::string& w : words) line += w + ",";
        port.asked.push_back(line);
        app::Port_Answer a;
        a.connected = port.running;
        a.ok = port.accept;
        a.text = port.running ? port.answer : "";
        return a;
    };
    // The space and the line end are there on purpose: the expected first line is "open bash", so
    // the name has to be trimmed before it is used.
    env.parent_name = [] { return std::string(" bash\n"); };
    env.port_header = [] { return std::string(); };
    // This is the 7 in the expected "--split,7," at the end of each recorded --tab call.
    env.split_env = [] { return std::string("7"); };
    // A relative folder goes below /cwd: "d" becomes "/cwd/d", while "/tmp" stays as it is.
    env.absolute = [](std::string_view d) {
        return d.starts_with("/") ? std::string(d) : "/cwd/" + std::string(d);
    };
    return env;
}

// Joins without quoting: two words give [a,b] and none give [], but the single word "a,b" would
// look like two.
std::string list(const Words& w) {
    std::string s = "[";
    for (size_t i = 0; i < w.size(); ++i) s += (i ? "," : "") + w[i];
    return s + "]";
}

// The decision as one line, naming only what differs from a plain start.
std::string summary(const Command_Line& c) {
    std::string s;
    switch (c.mode) {
    // An exit leaves early with its code and the first line of each text, so the other fields,
    // such as the pids of --after-pid, are not compared in these cases. A text without a line end
    // is taken whole, since find then gives npos.
    case Run_Mode::Exit:
        s = "exit " + std::to_string(c.exit_code);
        if (!c.out_text.empty()) s += " out=" + c.out_text.substr(0, c.out_text.find('\n'));
        if (!c.err_text.empty()) s += " err=" + c.err_text.substr(0, c.err_text.find('\n'));
        return s;
    case Run_Mode::Sub_Command: s = "sub " + c.sub + " " + list(c.sub_args); break;
    case Run_Mode::Host:
        s = "host";
        // The flag decides here, not the text: "--host --tools" with no value has to come out as
        // plain "host".
        if (c.host_tools_set) s += " tools=" + c.host_tools;
        if (!c.host_resume.empty()) s += " resume=" + c.host_resume;
        break;
    case Run_Mode::Host_Resume_Check: s = "resume-check " + c.host_resume_check; break;
    case Run_Mode::Install_Terminfo: s = "terminfo"; break;
    case Run_Mode::Bench_Headless: s = "headless " + c.bench_headless_file; break;
    case Run_Mode::Window: s = "window"; break;
    }
    // Comes before the test for the window mode, because a sub-command keeps its pids too:
    // "--after-pid 123 ctl list" gives "sub ctl [list] after=[123]".
    if (!c.after_pids.empty()) s += " after=" + list(c.after_pids);
    // The fields below are shown for the window only. In "--dir /tmp config a b" the folder
    // therefore does not appear, and the case says nothing about it.
    if (c.mode != Run_Mode::Window) return s;
    if (c.fresh) s += " fresh";
    if (c.dir_set) s += " dir=" + c.dir;
    if (c.title_set) s += " title=" + c.title;
    if (!c.agent.name.empty()) s += " agent=" + c.agent.name;
    if (!c.agent.args.empty()) s += " agent_args=" + list(c.agent.args);
    if (c.agent.send) s += " send";
    if (!c.from_file.empty()) s += " from=" + c.from_file;
    if (c.overlay) s += " overlay";
    if (!c.workspace.empty()) s += " workspace=" + c.workspace;
    if (c.run_set) s += " run=" + list(c.run);
    // Shown as the enum's number: new_window is startup=1, so renumbering Command_Id changes the
    // expected text.
    if (c.startup_command != app::Command_Id::None)
        s += " startup=" + std::to_string((int)c.startup_command);
    // All parts of the tab are printed even when empty, apart from the pin, which appears only
    // when set.
    if (c.tab.set)
        s += " tab(dir=" + c.tab.dir + ",title=" + c.tab.title + ",colour=" + c.tab.colour +
             (c.tab.pinned ? ",pin" : "") + ",run=" + list(c.tab.run_args) + ")";
    const app::Bench_Options& b = c.bench;
    // The order is kind/count/splits/file. "--bench-splits 99 f" gives 3/0/64/f: kind 3, no count,
    // the splits held at 64, and the file f.
    if (b.kind != app::Bench_Kind::None)
        s += " bench=" + std::to_string((int)b.kind) + "/" + std::to_string(b.count) + "/" +
             std::to_string(b.splits) + "/" + b.file;
    if (b.local) s += " local";
    if (!b.report.empty()) s += " report=" + b.report;
    if (!b.trace.empty()) s += " trace=" + b.trace;
    const app::Test_Options& t = c.test;
    if (t.keep) s += " keep";
    if (!t.type_text.empty()) s += " type=" + t.type_text;
    if (!t.keys.empty()) s += " keys=" + t.keys;
    if (!t.prefs.empty()) s += " prefs=" + t.prefs;
    // The brackets make an empty text visible, which tells --palette "" from a --palette without a
    // value.
    if (t.palette_set) s += " palette=[" + t.palette + "]";
    // Needs a flag of its own because negative numbers are valid here, as in "--scroll -3".
    if (t.scroll_set) s += " scroll=" + std::to_string(t.scroll);
    // A negative time means not given, and 0 would be shown. "--shot-at x" is no number and leaves
    // the field out.
    if (t.exit_after_ms >= 0) s += " exit_after=" + std::to_string(t.exit_after_ms);
    if (t.shot_at_ms >= 0) s += " shot_at=" + std::to_string(t.shot_at_ms);
    if (!t.split_dirs.empty()) s += " splits=" + list(t.split_dirs);
    if (!t.theme.empty()) s += " theme=" + t.theme;
    return s;
}

// A case that gives no fourth value also checks that the terminal was not asked at all, as its
// default is the empty text.
struct Case {
    Words words;
    bool running; // a terminal answers on the control port
    const char* want;
    const char* asked = ""; // what the terminal was asked, when anything
};

TEST(Cmdline, WordsToDecisions) {
    // The running flag matters where --action or --tab stands among the program's own words.
    // "--action new_tab" with a terminal is handed over and exits 0; "--action new_window" without
    // one is asked for just the same, then becomes the window's startup command. In "--tab --title
    // T ctl list --tab" the first --tab is asked, finds no terminal, and the decision goes on to
    // ctl, whose own --tab causes no second call. Numbers are held in range: --bench-latency 5000
    // counts as 1000, and x as 1.
    const Case cases[] = {
        {{}, false, "window"},
        {{"--version", "x"}, false, "exit 0 out=KivoTerm 1.0.1  https://kivoterm.org"},
        {{"-V"}, false, "exit 0 out=KivoTerm 1.0.1  https://kivoterm.org"},
        {{"--fresh", "-h"},
         false,
         "exit 0 out=KivoTerm 1.0.1: a terminal, from kivolib/term.  https://kivoterm.org"},
        {{"--wire-version"}, false, "exit 0 out=12"},
        {{"--install-terminfo", "--help"}, false, "terminfo"},
        // Unknown words, missing values and sub-commands out of place pass silently.
        {{"--bogus", "-x", "note"}, false, "window"},
        {{"--title"}, false, "window"},
        {{"--dir"}, false, "window"},
        {{"--title", "a b", "--fresh"}, false, "window fresh title=a b"},
        {{"--media-helper", "x"}, false, "window"},
        // Sub-commands: first word only, or anywhere.
        {{"note", "add", "x"}, false, "sub note [add,x]"},
        {{"--dir", "/tmp", "config", "a", "b"}, false, "sub config [a,b]"},
        {{"--dir", "/tmp", "note", "a", "b"}, false, "window dir=/tmp"},
        {{"--fresh", "send", "hi"}, false, "sub send [hi]"},
        {{"version", "--help"}, false, "sub version [--help]"},
        {{"last", "3"}, false, "sub last [3]"},
        {{"errors"}, false, "sub errors []"},
        {{"host-test"}, false, "window"},
        // The value of --dir, --from, --agent, --title and --after-pid is no word of its own.
        {{"--title", "config"}, false, "window title=config"},
        {{"--from", "--help"}, false, "window from=--help"},
        {{"--after-pid", "1", "--after-pid", "x", "--help"},
         false,
         "exit 0 out=KivoTerm 1.0.1: a terminal, from kivolib/term.  https://kivoterm.org"},
        {{"--after-pid", "123", "ctl", "list"}, false, "sub ctl [list] after=[123]"},
        // --workspace's value is examined again.
        {{"--workspace", "--fresh"}, false, "window fresh workspace=--fresh"},
        // The agent's own words.
        {{"--agent", "claude", "--", "--help", "x"},
         false,
         "window agent=claude agent_args=[--help,x]"},
        {{"--agent", "codex", "--send", "--from", "f"}, false, "window agent=codex send from=f"},
        // The session host.
        {{"--host", "--tools", "/t", "--resume", "/c"}, false, "host tools=/t resume=/c"},
        {{"--host", "--resume-check", "/c", "--tools"}, false, "resume-check /c"},
        {{"--host", "--tools"}, false, "host"},
        {{"--fresh", "--host"}, false, "host"},
        // Launcher actions.
        {{"--action", "bogus"}, false, "exit 2 err=kivoterm: no action \"bogus\""},
        {{"--action", "new_window", "--fresh"},
         false,
         "window startup=1",
         "open bash|action,new_window,"},
        {{"--action", "new_tab"}, true, "exit 0", "open bash|action,new_tab,"},
        {{"--action"}, false, "window"},
        {{"send", "--action", "new_tab"}, false, "sub send [--action,new_tab]"},
        // A sub-command's words are its own: its --action and --tab ask no running terminal.
        {{"ctl", "send", "--to", "1", "--action", "review", "--text", "x"},
         true,
         "sub ctl [send,--to,1,--action,review,--text,x]"},
        {{"ctl", "get", "theme", "--tab"}, true, "sub ctl [get,theme,--tab]"},
        {{"--fresh", "config", "set", "x", "--tab"}, true, "sub config [set,x,--tab]"},
        {{"--action", "new_tab", "ctl", "list"}, true, "exit 0", "open bash|action,new_tab,"},
        {{"-e", "vim", "--action", "new_tab"}, false, "window run=[vim,--action,new_tab]"},
        // The --tab client.
        {{"--tab", "--title", "T", "--fresh"},
         false,
         "window fresh title=T tab(dir=,title=T,colour=,run=[])",
         "open bash|tab,new,--title,T,--split,7,"},
        {{"--tab", "--dir", "d", "--pin", "-e", "vim", "x"},
         false,
         "window dir=/cwd/d tab(dir=/cwd/d,title=,colour=,pin,run=[vim,x])",
         "open bash|tab,new,--dir,/cwd/d,--pin,-e,vim,x,--split,7,"},
        {{"--tab", "--title", "T", "ctl", "list", "--tab"},
         false,
         "sub ctl [list,--tab]",
         "open bash|tab,new,--title,T,--split,7,"},
        {{"--tab", "--colour", "red"},
         true,
         "exit 0 out=tab 3",
         "open bash|tab,new,--colour,red,--split,7,"},
        // -e: everything after the program is its own.
        {{"-e", "less", "--help"}, false, "window run=[less,--help]"},
        {{"-e"}, false, "window"},
        {{"--fresh", "-e", "vim", "--bench-headless", "f"},
         false,
         "window fresh run=[vim,--bench-headless,f]"},
        // Benches and test runs.
        {{"--bench-headless", "big.txt"}, false, "headless big.txt"},
        {{"--bench-headless"}, false, "window"},
        {{"--bench-latency", "5000", "--report", "r"}, false, "window bench=1/1000/1/ report=r"},
        {{"--bench-latency", "x"}, false, "window bench=1/1/1/"},
        {{"--bench-splits", "99", "f", "--bench-local"}, false, "window bench=3/0/64/f local"},
        {{"--bench-cat", "f"}, false, "window bench=2/0/1/f"},
        {{"--wheel-test", "--trace", "t"}, false, "window bench=4/0/1/ trace=t"},
        {{"--keep", "--type", "ls{enter}", "--keys", "down,enter", "--prefs", "search:x"},
         false,
         "window keep type=ls{enter} keys=down,enter prefs=search:x"},
        {{"--exit-after", "1000", "--shot-at", "x", "--scroll", "-3"},
         false,
         "window scroll=-3 exit_after=1000"},
        {{"--shot", "f.png", "--shot-at", "500"}, false, "window shot_at=500"},
        // An empty palette text is given all the same (it opens the palette with one space).
        {{"--palette", ""}, false, "window palette=[]"},
        {{"--palette", " ls "}, false, "window palette=[ ls ]"},
        {{"--palette"}, false, "window"},
        {{"--split", "right", "--split", "down", "--theme", "ember"},
         false,
         "window splits=[right,down] theme=ember"},
        {{"--overlay", "--workspace", "w"}, false, "window overlay workspace=w"},
    };
    app::Cmdline_Env env = fake_env();
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& w : c.words) words += w + " ";
        // Names the case's words in a failure message, since all cases share the same two checks.
        SCOPED_TRACE(words);
        // The reset has to come before running is set, which it would otherwise wipe out. It also
        // empties asked, so calls of earlier cases do not leak into this one.
        port = Port();
        port.running = c.running;
        Command_Line cl = app::cmdline_decide(c.words, env);
        // An EXPECT lets the loop go on, so one run shows every case that differs.
        EXPECT_EQ(summary(cl), c.want);
        // The calls are joined without a separator, so a second, unexpected call lengthens the
        // text and fails the comparison.
        std::string asked;
        for (const std::string& a : port.asked) asked += a;
        EXPECT_EQ(asked, c.asked);
    }
}

// A terminal that answers but refuses is not the same as none: the program ends with status 1 and
// the terminal's own words on the error text, rather than opening a window. Both --action and
// --tab have to behave so.
TEST(Cmdline, RefusalsOfTheRunningTerminal) {
    app::Cmdline_Env env = fake_env();
    port = Port();
    port.running = true;
    port.accept = false;
    port.answer = "that is not allowed";
    Command_Line a = app::cmdline_decide({"--action", "preferences"}, env);
    EXPECT_EQ(summary(a), "exit 1 err=kivoterm: that is not allowed");
    Command_Line t = app::cmdline_decide({"--tab"}, env);
    EXPECT_EQ(summary(t), "exit 1 err=kivoterm: that is not allowed");
}

TEST(Cmdline, HelpAndVersionTexts) {
    // KIVO_SOURCE_DIR must be a string literal from the build, as it is joined to the path beside
    // it at compile time.
    auto golden = base::read_file(KIVO_SOURCE_DIR "/src/app/program/test/golden/help.txt", 1 << 16);
    // Stops the test here when the file could not be read, because the next line dereferences the
    // result.
    ASSERT_TRUE(golden);
    EXPECT_EQ(app::help_text(), *golden);
    std::string v = app::version_text_of();
    // The version number is fixed in the first pattern and in the table's expected texts, so a new
    // version changes both. The address and the build details are left open as runs without
    // spaces.
    std::regex line1(R"(^KivoTerm 1\.0\.1  \S+$)"),
        line2(R"(^Built with \S+ \(KivoTerm \S+, kivolib \S+\)$)");
    size_t nl = v.find('\n');
    // The cuts below count from this line end, so the test cannot go on without one.
    ASSERT_NE(nl, std::string::npos);
    EXPECT_TRUE(std::regex_match(v.substr(0, nl), line1)) << v;
    // The length leaves out the first line, its line end and the last character: for "ab\ncd\n",
    // size 6 and nl 2, it is substr(3, 2), "cd". The match covers the whole piece, so a third line
    // fails it.
    EXPECT_TRUE(std::regex_match(v.substr(nl + 1, v.size() - nl - 2), line2)) << v;
    // Checks the character that the cut above dropped unseen.
    EXPECT_EQ(v.back(), '\n');
}

} // namespace
