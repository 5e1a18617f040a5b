// The prompt folder and a split's shell integration: repository keys, files rewritten only when
// changed, the environment and arguments each shell gets, and the built-in scripts.
#include "src/app/prompt/prompt.h"
#include "src/app/prompt/repo.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <tuple>

#include "base/clock.h"
#include "base/file.h"
#include "src/app/core/app.h"
#include "src/app/port/port.h"
#include "src/shellint/scripts.h"
#include "term/cell.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"
#include "test/support/scratch.h"

namespace {

TEST(Prompt, RepositoryKeys) {
    const struct {
        std::string top, key;
    } cases[] = {
        {"/home/Ann/My Project", "_home_ann_my_project"},
        {"/", "_"},
        {"", "_"},
        {"C:/Work/x", "_c_work_x"},
        {"/srv/caf\xc3\xa9-\xe2\x86\x91", "_srv_caf___"}, // one "_" per character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.top);
        EXPECT_EQ(app::repo_key(c.top), c.key);
    }
}

TEST(Prompt, FilesRewrittenOnlyWhenChanged) {
    kivo_test::Temp_Dir dir;
    app::write_if_changed(dir.path, "a", "one");
    std::string path = dir.path + "/a";
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // An old time shows whether the file was written again.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    app::write_if_changed(dir.path, "a", "one");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000);
    app::write_if_changed(dir.path, "a", "two");
    EXPECT_EQ(base::read_file(path, 100).value_or(""), "two");
}

TEST(Prompt, ShellsAndTheirIntegration) {
    kivo_test::Temp_Dir dir;
    kivo_test::Env_Scope home("KIVOTERM_HOME", dir.path.c_str());
    kivo_test::Env_Scope zdot("ZDOTDIR", nullptr);
    kivo_test::Env_Scope shrc("ENV", "/home/ann/.shrc");
    kivo_test::Env_Scope features("fish_features", "qmark-noglob");
    app::App a;
    std::string prompt = app::prompt_dir();
    ASSERT_FALSE(prompt.empty());
    // PowerShell reads the jump functions first when they were written (with a tools folder).
    app::prompt_files_write(a);
    struct stat jump;
    const std::string pwsh_command = std::string(::stat((prompt + "/jump.ps1").c_str(), &jump) == 0
                                                     ? ". \"$env:KIVOTERM_PROMPT_DIR/jump.ps1\"; "
                                                     : "") +
                                     ". \"$env:KIVOTERM_PROMPT_DIR/kivoterm.ps1\"";
    const struct {
        std::string program;
        std::vector<std::string> env, args;
        std::vector<std::string> given = {"-l"};
    } cases[] = {
        {"/bin/BASH",
         {"KIVOTERM_PROMPT_DIR=" + prompt,
          "PROMPT_COMMAND=[ -n \"$__kt_loaded\" ] || . \"$KIVOTERM_PROMPT_DIR/kivoterm.bash\""},
         {"-l"}},
        {"/usr/bin/zsh",
         {"KIVOTERM_PROMPT_DIR=" + prompt, "KIVOTERM_REAL_ZDOTDIR=", "ZDOTDIR=" + prompt + "/zsh"},
         {"-l"}},
        {"fish",
         {"KIVOTERM_PROMPT_DIR=" + prompt, "fish_features=qmark-noglob,no-mark-prompt"},
         {"-C", "source \"$KIVOTERM_PROMPT_DIR/kivoterm.fish\"", "-l"}},
        {"/usr/bin/dash", {}, {"-l"}},
        {"/usr/bin/kivosh", {}, {"-l"}}, // marks its prompts itself; the person's ENV stays
        {"/usr/bin/pwsh",
         {"KIVOTERM_PROMPT_DIR=" + prompt},
         {"-l", "-NoLogo", "-NoExit", "-Command", pwsh_command}},
        {"/opt/Fish", {}, {"-l"}},
        {"powershell", {}, {"-l"}},
        {"C:\\Windows\\System32\\WSL.EXE",
         {"KIVOTERM_PROMPT_DIR=" + prompt,
          "PROMPT_COMMAND=[ -n \"$__kt_loaded\" ] || . \"$KIVOTERM_PROMPT_DIR/kivoterm.bash\"",
          "WSLENV=KIVOTERM_PROMPT_DIR/p:PROMPT_COMMAND"},
         {"-d", "Debian", "--cd", "~", "--", "bash", "-li"},
         {"--shutdown", "-d", "Debian"}},
        {"wsl.exe",
         {"KIVOTERM_PROMPT_DIR=" + prompt,
          "PROMPT_COMMAND=[ -n \"$__kt_loaded\" ] || . \"$KIVOTERM_PROMPT_DIR/kivoterm.bash\"",
          "WSLENV=KIVOTERM_PROMPT_DIR/p:PROMPT_COMMAND"},
         {"-d"},
         {"-d"}},
    };
    // Every shell gets these first (no tools folder here: no search path of its own).
    const std::vector<std::string> always = {
        "KIVOTERM_RECORDS_JUMP=1", "KIVOTERM_RECORDS_HISTORY=1",
        "KIVOTERM_SEND_TOKEN=" + app::ctl_send_token(a.ctl), "KIVOTERM_HELP=kivoterm help --llm",
        "ConEmuTask=KivoTerm"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        term::Session_Config cfg;
        cfg.program = c.program;
        cfg.args = c.given;
        app::prompt_integration(a, cfg);
        std::vector<std::string> env(cfg.env.begin(), cfg.env.end());
        ASSERT_GE(env.size(), always.size());
        EXPECT_EQ(std::vector<std::string>(env.begin(), env.begin() + always.size()), always);
        env.erase(env.begin(), env.begin() + always.size());
        if (!c.env.empty() && c.program == "/bin/BASH" && ::geteuid() == 0)
            env.erase(std::remove(env.begin(), env.end(), "KIVOTERM_ELEVATED=1"), env.end());
        EXPECT_EQ(env, c.env);
        EXPECT_EQ(cfg.args, c.args);
    }
    // The files are there once a shell was given its integration; "own" gives none.
    for (const shellint::Script& s : shellint::scripts) {
        SCOPED_TRACE(std::string(s.name));
        EXPECT_EQ(base::read_file(prompt + "/" + std::string(s.name), 1 << 20).value_or(""),
                  s.text);
        EXPECT_TRUE(s.text.starts_with("# ")); // one comment line says what it is
    }
    EXPECT_EQ(base::read_file(prompt + "/style", 100).value_or(""), "informative\n");
    // The folder holds the four scripts, the zsh shims, the style and the repositories' marks
    // (and the jump files, with a tools folder), nothing else.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(prompt))
        if (!e.path().filename().string().starts_with("jump."))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"git", "kivoterm.bash", "kivoterm.fish",
                                               "kivoterm.ps1", "kivoterm.zsh", "style", "zsh"}));
    // Written again: the scripts are left as they were, the style is written every time.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    for (const char* f : {"/style", "/kivoterm.bash"})
        ASSERT_EQ(::utimensat(AT_FDCWD, (prompt + f).c_str(), old, 0), 0);
    app::prompt_files_write(a);
    struct stat st;
    ASSERT_EQ(::stat((prompt + "/kivoterm.bash").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000);
    ASSERT_EQ(::stat((prompt + "/style").c_str(), &st), 0);
    EXPECT_NE(st.st_mtim.tv_sec, 1000);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    a.settings.vars.prompt = 3;
    term::Session_Config own;
    own.program = "bash";
    app::prompt_integration(a, own);
    EXPECT_EQ(own.env, always);
    EXPECT_EQ(base::read_file(prompt + "/style", 100).value_or(""), "own\n");
}

// The tools folder goes first on the search path, with our_commands on and a tools folder
// found; a terminal without a PATH of its own gives the tools folder alone (an empty element
// would search the shell's working folder).
TEST(Prompt, ToolsFirstOnTheSearchPath) {
    kivo_test::Temp_Dir dir;
    kivo_test::Env_Scope home("KIVOTERM_HOME", dir.path.c_str());
    const struct {
        std::string tools;
        bool ours;
        const char* path; // the terminal's PATH; null: unset
        std::vector<std::string> want;
    } cases[] = {
        {"/opt/kt/bin",
         true,
         "/usr/bin:/bin",
         {"PATH=/opt/kt/bin:/usr/bin:/bin", "KIVOTERM_OUR_COMMANDS=1"}},
        {"/opt/kt/bin", true, "", {"PATH=/opt/kt/bin", "KIVOTERM_OUR_COMMANDS=1"}},
        {"/opt/kt/bin", true, nullptr, {"PATH=/opt/kt/bin", "KIVOTERM_OUR_COMMANDS=1"}},
        {"/opt/kt/bin", false, "/usr/bin", {}},
        {"", true, "/usr/bin", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tools + (c.ours ? " ours " : " theirs ") + (c.path ? c.path : "(unset)"));
        kivo_test::Env_Scope path("PATH", c.path);
        app::App a;
        a.wins.tools_dir = c.tools;
        a.settings.vars.our_commands = c.ours;
        term::Session_Config cfg;
        cfg.program = "/bin/sh";
        app::prompt_integration(a, cfg);
        std::vector<std::string> env(cfg.env.begin(), cfg.env.end());
        ASSERT_GE(env.size(), c.want.size() + 1);
        EXPECT_EQ(std::vector<std::string>(env.begin(), env.begin() + c.want.size()), c.want);
        EXPECT_EQ(env[c.want.size()], "KIVOTERM_RECORDS_JUMP=1");
    }
}

// Claude Code's shell: the family's bash in the tools folder's "claude" folder, when there is
// a tools folder, that bash is a file, and the person set no shell of their own (not even an
// empty one).
TEST(Prompt, ClaudeCodeShell) {
    kivo_test::Temp_Dir dir;
    kivo_test::Env_Scope home("KIVOTERM_HOME", dir.path.c_str());
    const std::string with = dir.path + "/with", folder = dir.path + "/folder";
    ASSERT_EQ(::mkdir(with.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((with + "/claude").c_str(), 0755), 0);
    ASSERT_TRUE(
        base::write_file_atomic(with + "/claude/bash", "#!/bin/sh\n", {0755, false, false}));
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder + "/claude").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder + "/claude/bash").c_str(), 0755), 0);
    const struct {
        std::string tools;
        const char* theirs; // CLAUDE_CODE_SHELL in the terminal's environment; null: unset
        std::string entry;  // what the split gets; empty: nothing
    } cases[] = {
        {with, nullptr, "CLAUDE_CODE_SHELL=" + with + "/claude/bash"},
        {with, "", ""},
        {with, "/bin/zsh", ""},
        {folder, nullptr, ""},
        {dir.path, nullptr, ""},
        {"", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tools + " " + (c.theirs ? c.theirs : "(unset)"));
        kivo_test::Env_Scope theirs("CLAUDE_CODE_SHELL", c.theirs);
        app::App a;
        a.wins.tools_dir = c.tools;
        term::Session_Config cfg;
        cfg.program = "/bin/sh";
        app::prompt_integration(a, cfg);
        std::vector<std::string> got;
        for (const std::string& e : cfg.env)
            if (e.starts_with("CLAUDE_CODE_SHELL")) got.push_back(e);
        EXPECT_EQ(got,
                  c.entry.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.entry});
    }
}

// The PowerShell script cannot be run here (no PowerShell on these machines): its text is held
// to the bash script's, which the shell tests run. Both send the same marks, each ended by ST
// and never by BEL, keep commands out of the history and long lines out of the mark alike, and
// read the same variables by the same names.
TEST(Prompt, PowerShellScriptMatchesBash) {
    auto script = [](std::string_view name) {
        for (const shellint::Script& s : shellint::scripts)
            if (s.name == name) return s.text;
        return std::string_view();
    };
    const std::string_view bash = script("kivoterm.bash"), ps1 = script("kivoterm.ps1");
    ASSERT_FALSE(bash.empty());
    ASSERT_FALSE(ps1.empty());
    const struct {
        std::string bash, ps1; // how each writes it
    } marks[] = {
        {"\\033]133;A\\033\\\\", "$e]133;A$st"},
        {"\\033]133;B\\033\\\\", "$e]133;B$st"},
        {"\\033]133;C\\033\\\\", "$e]133;C$st"},
        {"\\033]133;D;%s\\033\\\\", "$e]133;D;$s$st"},
        {"\\033]7;file://%s%s\\033\\\\", "$e]7;file://$([System.Net.Dns]::GetHostName())$path$st"},
        {"\\033]9;9;\"%s\"\\033\\\\", "$e]9;9;`\"$path`\"$st"},
        {"\\033]6973;cmd;IA==\\033\\\\", "$e]6973;cmd;IA==$st"},
        {"\\033]6973;cmd;%s\\033\\\\", "$e]6973;cmd;$($global:__kt_enc)$st"},
    };
    for (const auto& m : marks) {
        SCOPED_TRACE(m.ps1);
        EXPECT_NE(bash.find(m.bash), std::string_view::npos);
        EXPECT_NE(ps1.find(m.ps1), std::string_view::npos);
    }
    // Every mark the PowerShell script writes is one of those, ended by ST within its string.
    size_t marks_seen = 0;
    for (size_t at = ps1.find("$e]"); at != std::string_view::npos; at = ps1.find("$e]", at + 1)) {
        ++marks_seen;
        size_t end = ps1.find('"', at);
        while (end != std::string_view::npos && ps1[end - 1] == '`') end = ps1.find('"', end + 1);
        const std::string_view literal = ps1.substr(at, end - at);
        const size_t st = literal.find("$st");
        EXPECT_LT(st, literal.find("$e]", 1)) << literal; // before the next mark, if any
    }
    EXPECT_EQ(marks_seen, std::size(marks));
    for (std::string_view bel : {"\\007", "\\a", "`a", "[char]7"}) {
        EXPECT_EQ(bash.find(bel), std::string_view::npos) << bel;
        EXPECT_EQ(ps1.find(bel), std::string_view::npos) << bel;
    }
    // The same limits, switches and variables.
    for (std::string_view word :
         {"48128", "KIVOTERM_RECORDS_HISTORY", "KIVOTERM_PROMPT_DIR", "KIVOTERM_ELEVATED",
          "CONDA_DEFAULT_ENV", "VIRTUAL_ENV", "__kt_loaded", "__kt_dir", "__kt_t0", "__kt_branch",
          "__kt_marks", "__kt_enc", "'ref: refs/heads/'", "gitdir: ", "HUP", "TERM", "took "}) {
        SCOPED_TRACE(word);
        EXPECT_NE(bash.find(word), std::string_view::npos);
        EXPECT_NE(ps1.find(word), std::string_view::npos);
    }
    // A command started since the last prompt: fish and PowerShell note it for D.
    EXPECT_NE(ps1.find("__kt_pending"), std::string_view::npos);
    EXPECT_NE(script("kivoterm.fish").find("__kt_pending"), std::string_view::npos);
    // The informative prompt's colours are bash's.
    const struct {
        std::string_view bash, ps1;
    } colours[] = {
        {"\\e[32m", "$e[32m"},    {"\\e[1;34m", "$e[1;34m"}, {"${o}35${c}", "$e[35m"},
        {"${o}31${c}", "$e[31m"}, {"${o}33${c}", "$e[33m"},  {"${o}2${c}", "$e[2m"},
        {"${o}0${c}", "$e[0m"},
    };
    for (const auto& c : colours) {
        SCOPED_TRACE(c.ps1);
        EXPECT_NE(bash.find(c.bash), std::string_view::npos);
        EXPECT_NE(ps1.find(c.ps1), std::string_view::npos);
    }
}

} // namespace

namespace {

TEST(Prompt, FolderReports) {
    const struct {
        std::string text;
        std::string folder, host, dir;
        std::string own = "Box"; // this machine's name
    } cases[] = {
        {"file:///home/ann", "/home/ann", "", ""},
        {"file://LOCALHOST/tmp", "/tmp", "", ""},
        {"file://box.lan/tmp", "/tmp", "", ""},
        {"file://other/tmp", "", "other", "/tmp"},
        {"file://other/a%20b", "", "other", "/a b"},
        {"file:///x%4", "/x%4", "", ""},
        {"file:///x%zz", std::string("/x\0", 3), "", ""},
        {"file://name", "", "", ""},
        {"//server/share", "", "", ""},
        {"\\\\server\\share", "", "", ""},
        {"C:/work", "C:/work", "", ""},
        {"relative/dir", "", "", ""},
        {"/home/Ann/My Project", "/home/Ann/My Project", "", ""},
        // Host names compare without case beyond ASCII too.
        {"file://B\u00d6X.lan/tmp", "/tmp", "", "", "b\u00f6x.example"},
        {"file://\u039b\u0391\u039c\u0394\u0391/tmp", "/tmp", "", "",
         "\u03bb\u03b1\u03bc\u03b4\u03b1"},
        {"file://b\u00f6xe/tmp", "", "b\u00f6xe", "/tmp", "B\u00d6X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        app::Osc7_Report r = app::osc7_decode(c.text, c.own);
        EXPECT_EQ(r.folder, c.folder);
        EXPECT_EQ(r.remote, !c.host.empty());
        EXPECT_EQ(r.remote_host, c.host);
        EXPECT_EQ(r.remote_dir, c.dir);
    }
}

// A shell that reports its folder but marks no commands: after new output under the same
// report the folder is looked at again (what ran may have changed its repository); without
// new output, or while the report names another computer, it is not.
TEST(Prompt, SameFolderLookedAtAgainAfterOutput) {
    kivo_test::Temp_Dir dir;
    app::App a;
    app::Pane p;
    p.id = 41;
    term::Session_Config c;
    c.bare = true;
    term::Session* s = term::session_start(c).session;
    ASSERT_NE(s, nullptr);
    p.session.store(s);
    auto report = [&](const std::string& text) {
        std::lock_guard hold(s->terminal_lock);
        s->terminal.text.cwd = text;
    };
    app::Repo_Asks& asks = app::held_get(a.repo_asks);
    const struct {
        std::string report;
        bool output;
        bool asked;
    } steps[] = {
        {"file://" + dir.path, false, true},  // a new folder: looked at
        {"file://" + dir.path, false, false}, // nothing new
        {"file://" + dir.path, true, true},   // the same report after new output
        {"file://" + dir.path, false, false},
        {"file://elsewhere/x", true, false}, // another computer
        {"file://elsewhere/x", true, false},
        {"file://" + dir.path, true, true}, // back here
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        report(steps[i].report);
        if (steps[i].output) s->stats.bytes += 10;
        asks.last_asked.clear();
        asks.pending_folder.clear();
        app::osc7_split(a, &p);
        const bool asked = asks.last_asked.count(dir.path) || asks.pending_folder == dir.path;
        EXPECT_EQ(asked, steps[i].asked);
        EXPECT_EQ(p.folder, dir.path);
    }
    p.session.store(nullptr);
    term::session_close(s, true);
}

TEST(Prompt, GitStatus) {
    const struct {
        std::string status, words;
        int64_t ahead, behind;
    } cases[] = {
        {"# branch.oid abc\n# branch.head main\n# branch.ab +2 -0\n",
         "r \xe2\x80\xba main \xe2\x86\x91"
         "2",
         2, 0},
        {"# branch.head main\n? new.txt\n1 A. N... 100644 100644 100644 a b f\n",
         "r \xe2\x80\xba main*+", 0, 0},
        {"# branch.head (detached)\r\n1 .M N... x\r\n", "r \xe2\x80\xba detached*", 0, 0},
        {"# branch.head dev\n# branch.ab +1 -3 extra\n# branch.ab x -4\n",
         "r \xe2\x80\xba dev \xe2\x86\x93"
         "4",
         0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        app::Repo_State s;
        s.name = "r";
        app::git_status_read(c.status, &s);
        EXPECT_EQ(app::repo_words(s), c.words);
        EXPECT_EQ(s.ahead, c.ahead);
        EXPECT_EQ(s.behind, c.behind);
    }
    app::Repo_State hg;
    hg.name = "proj";
    hg.vcs = "hg";
    hg.words = "default \xc2\xb7 abc";
    EXPECT_EQ(app::repo_words(hg), "proj \xe2\x80\xba default \xc2\xb7 abc (hg)");
}

// A folder's first repository state comes from the worker thread, maybe to a window at rest: the
// next frame draws the windows again, once.
TEST(Prompt, FirstRepositoryStateDrawsTheWindows) {
    if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is missing";
    kivo_test::Temp_Dir dir;
    ASSERT_EQ(std::system(("git init -q '" + dir.path + "'").c_str()), 0);
    app::repo_marks_wanted(false);
    app::App a;
    app::Window w;
    a.wins.windows.push_back(&w);
    app::prompt_git_note(a, dir.path, true);
    app::Repo_State s;
    bool found = false;
    for (int i = 0; i < 1000 && !(found = app::repo_state(dir.path, &s)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(found);
    EXPECT_FALSE(w.dirty);
    app::prompt_git_tick(a);
    EXPECT_TRUE(w.dirty);
    w.dirty = false;
    app::prompt_git_tick(a);
    EXPECT_FALSE(w.dirty);
    // The same folder again within the second: it waits for the second to pass and asks for no
    // frames meanwhile (the loop's own wait comes back to it); then it is asked for.
    app::Repo_Asks& asks = app::held_get(a.repo_asks);
    asks.last_asked[dir.path] = base::monotonic_ns();
    app::prompt_git_note(a, dir.path, false);
    EXPECT_EQ(asks.pending_folder, dir.path);
    app::prompt_git_tick(a);
    EXPECT_FALSE(w.dirty);
    EXPECT_EQ(asks.pending_folder, dir.path);
    asks.last_asked[dir.path] = base::monotonic_ns() - 2'000'000'000;
    app::prompt_git_tick(a);
    EXPECT_EQ(asks.pending_folder, "");
    EXPECT_GT(asks.last_asked[dir.path], base::monotonic_ns() - 1'000'000'000);
    a.wins.windows.clear();
}

// A stand-in jj answering by revision set; a set it does not know fails, as jj does for a
// remote bookmark that does not exist. Every set it was asked for is kept.
struct Jj_Answers {
    std::map<std::string, std::string> by_revs;
    std::vector<std::string> asked;
};

bool jj_stand_in(const std::vector<std::string>& argv, std::string* out, void* ctx) {
    auto& a = *static_cast<Jj_Answers*>(ctx);
    if (argv.size() < 10 || argv[0] != "jj" || argv[5] != "-R" || argv[7] != "log") return false;
    a.asked.push_back(argv[9]);
    auto it = a.by_revs.find(argv[9]);
    if (it == a.by_revs.end()) return false;
    *out = it->second;
    return true;
}

TEST(Prompt, JjRepositories) {
    const std::string at = "@", marks = "latest(::@ & bookmarks())", since = marks + "..@";
    const struct {
        const char* what;
        std::map<std::string, std::string> answers;
        bool git_changed, answered;
        std::string branch, words;
        int64_t ahead, behind;
    } cases[] = {
        {"bookmark, one commit on it and a changed working copy, one remote commit unpulled",
         {{at, "kxqz 1 0\n"},
          {marks, "main"},
          {since, "xx"},
          {"main..main@origin", "x"},
          {"main@origin..main", ""}},
         false,
         true,
         "main",
         "main+2 \xe2\x86\x93"
         "1 \xc2\xb7 kxqz*",
         0,
         1},
        {"the same with an unchanged working copy",
         {{at, "kxqz 0 0"},
          {marks, "main"},
          {since, "xx"},
          {"main..main@origin", "x"},
          {"main@origin..main", ""}},
         false,
         true,
         "main",
         "main+1 \xe2\x86\x93"
         "1 \xc2\xb7 kxqz",
         0,
         1},
        {"local commits only, no remote bookmark",
         {{at, "kxqz 0 0"}, {marks, "dev other"}, {since, "xxx"}, {"dev@origin..dev", "xxx"}},
         false,
         true,
         "dev",
         "dev+2 \xe2\x86\x91"
         "3 \xc2\xb7 kxqz",
         3,
         0},
        {"no bookmark: the change",
         {{at, "kxqz 1 1"}, {marks, "\n"}},
         false,
         true,
         "change kxqz",
         "kxqz*!",
         0,
         0},
        {"git's changes count when jj's working copy is empty",
         {{at, "kxqz 0 0"}},
         true,
         true,
         "change kxqz",
         "kxqz*",
         0,
         0},
        {"a bookmark that would change the revision sets gets no counts",
         {{at, "kxqz 0 0"}, {marks, "a|all()"}},
         false,
         true,
         "a|all()",
         "a|all() \xc2\xb7 kxqz",
         0,
         0},
        {"too few fields", {{at, "kxqz 1"}}, false, false, "", "", 0, 0},
        {"jj fails", {}, false, false, "", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Jj_Answers a{c.answers, {}};
        app::Repo_State s;
        s.changed = c.git_changed;
        EXPECT_EQ(app::jj_look("/r", c.git_changed, &s, jj_stand_in, &a), c.answered);
        EXPECT_EQ(s.jj, c.answered);
        EXPECT_EQ(s.branch, c.branch);
        EXPECT_EQ(s.words, c.words);
        EXPECT_EQ(s.ahead, c.ahead);
        EXPECT_EQ(s.behind, c.behind);
        for (const std::string& revs : a.asked) EXPECT_EQ(revs.find("all()"), std::string::npos);
    }
    app::Repo_State s;
    s.name = "proj";
    Jj_Answers a{{{"@", "kxqz 1 0"}, {"latest(::@ & bookmarks())", "main"}}, {}};
    ASSERT_TRUE(app::jj_look("/r", false, &s, jj_stand_in, &a));
    EXPECT_EQ(app::repo_words(s), "proj \xe2\x80\xba main \xc2\xb7 kxqz*");
}

} // namespace
