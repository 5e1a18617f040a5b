// The prompt folder and a split's shell integration: repository keys, files rewritten only when
// changed, the environment and arguments each shell gets, and the built-in scripts.
#include "src/app/ctl_hints.h"
#include "src/app/history_rec.h"
#include "src/app/links.h"
#include "src/app/prompt.h"
#include "src/app/repo.h"
#include "src/app/stamps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <tuple>

#include "base/file.h"
#include "src/app/core/app.h"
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
    const struct {
        std::string program;
        std::vector<std::string> env, args;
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
        {"/usr/bin/dash",
         {"KIVOTERM_PROMPT_DIR=" + prompt, "KIVOTERM_REAL_ENV=/home/ann/.shrc",
          "ENV=" + prompt + "/kivoterm.dash"},
         {"-l"}},
        {"/opt/Fish", {}, {"-l"}},
        {"powershell", {}, {"-l"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        term::Session_Config cfg;
        cfg.program = c.program;
        cfg.args = {"-l"};
        app::prompt_integration(a, cfg);
        std::vector<std::string> env(cfg.env.begin(), cfg.env.end());
        ASSERT_FALSE(env.empty());
        EXPECT_EQ(env[0], "ConEmuTask=KivoTerm");
        env.erase(env.begin());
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
    a.settings.vars.prompt = 3;
    term::Session_Config own;
    own.program = "bash";
    app::prompt_integration(a, own);
    EXPECT_EQ(own.env, std::vector<std::string>{"ConEmuTask=KivoTerm"});
    EXPECT_EQ(base::read_file(prompt + "/style", 100).value_or(""), "own\n");
}

} // namespace

namespace {

TEST(Prompt, FolderReports) {
    const struct {
        std::string text;
        std::string folder, host, dir;
    } cases[] = {
        {"file:///home/ann", "/home/ann", "", ""},
        {"file://LOCALHOST/tmp", "/tmp", "", ""},
        {"file://box.lan/tmp", "/tmp", "", ""}, // this machine is "Box"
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        app::Osc7_Report r = app::osc7_decode(c.text, "Box");
        EXPECT_EQ(r.folder, c.folder);
        EXPECT_EQ(r.remote, !c.host.empty());
        EXPECT_EQ(r.remote_host, c.host);
        EXPECT_EQ(r.remote_dir, c.dir);
    }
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

namespace {

app::Row_Text row_of(std::string text) {
    app::Row_Text r;
    r.text = std::move(text);
    for (size_t i = 0; i < r.text.size(); ++i) r.cols.push_back((int64_t)i);
    return r;
}

TEST(Hints, FoundAndLabelled) {
    const struct {
        std::string row;
        std::string found; // "kind@col-col_end=text" per hint, joined by " "
    } cases[] = {
        {"deadbeef cafe1234 abc1234 1234 123",
         "hash@9-17=cafe1234 hash@18-25=abc1234 number@26-30=1234"},
        {"10.0.0.256 10.0.0.1:8080 1.2.3 1.2.3.4.5", "ip@11-24=10.0.0.1:8080"},
        {"(1234), key=deadbeef1 x", "number@1-5=1234 hash@12-21=deadbeef1"},
        {"see https://example.com/a?b=1. and 0a1b2c3d",
         "address@4-29=https://example.com/a?b=1 hash@35-43=0a1b2c3d"},
        {"123456789012345678901 12345678901234567890", "number@22-42=12345678901234567890"},
        {"\x1b[31m4242\x1b[0m", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        std::string found;
        for (const app::Hint& h : app::hints_find({row_of(c.row)}))
            found += std::string(found.empty() ? "" : " ") + app::hint_kind_name(h.kind) + "@" +
                     std::to_string(h.col) + "-" + std::to_string(h.col_end) + "=" + h.link.text;
        EXPECT_EQ(found, c.found);
    }
    // 24 items take the single letters in order; 25 take two letters each; an empty row none.
    auto numbers = [](int n) {
        std::string t;
        for (int i = 0; i < n; ++i) t += std::to_string(1000 + i) + " ";
        return t;
    };
    std::vector<app::Hint> one =
        app::hints_find({row_of(numbers(20)), row_of(""), row_of(numbers(4))});
    ASSERT_EQ(one.size(), 24u);
    EXPECT_EQ(one[0].label, "a");
    EXPECT_EQ(one[23].label, "m");
    EXPECT_EQ(one[23].row, 2);
    std::vector<app::Hint> two = app::hints_find({row_of(numbers(25))});
    ASSERT_EQ(two.size(), 25u);
    EXPECT_EQ(two[0].label, "aa");
    EXPECT_EQ(two[1].label, "as");
    EXPECT_EQ(two[23].label, "am");
    EXPECT_EQ(two[24].label, "sa");
    std::vector<app::Hint> most = app::hints_find({row_of(numbers(400)), row_of(numbers(400))});
    ASSERT_EQ(most.size(), app::hints_max);
    EXPECT_EQ(most.back().label, "mm");
}

TEST(Links, FoundInText) {
    using K = app::Link_Kind;
    const struct {
        std::string text;
        std::vector<std::tuple<K, std::string, int64_t, int64_t, size_t>>
            links; // kind, text, line, col, start
    } cases[] = {
        {"see https://example.com/a_(b). now",
         {{K::Address, "https://example.com/a_(b)", 0, 0, 4}}},
        {"(http://x.org/p)", {{K::Address, "http://x.org/p", 0, 0, 1}}},
        {"src/a.c:12:5: error: bad", {{K::Path, "src/a.c", 12, 5, 0}}},
        {"main.rs:7 and ~/notes.txt",
         {{K::Path, "main.rs", 7, 0, 0}, {K::Path, "~/notes.txt", 0, 0, 14}}},
        {"  File \"/srv/app.py\", line 42, in run", {{K::Traceback, "/srv/app.py", 42, 0, 8}}},
        {"plain words 12:30 v1.2 a:b", {}},
        {"/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<app::Link> got = app::link_find(c.text);
        ASSERT_EQ(got.size(), c.links.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, std::get<0>(c.links[i]));
            EXPECT_EQ(got[i].text, std::get<1>(c.links[i]));
            EXPECT_EQ(got[i].line, std::get<2>(c.links[i]));
            EXPECT_EQ(got[i].col, std::get<3>(c.links[i]));
            EXPECT_EQ(got[i].start, std::get<4>(c.links[i]));
        }
    }
    EXPECT_EQ(app::shell_word("it's").value_or(""), "'it'\\''s'");
    EXPECT_FALSE(app::shell_word("a\nb"));
    EXPECT_FALSE(app::shell_word(std::string("a\0b", 3)));
    kivo_test::Temp_Dir dir;
    std::string script = dir.path + "/tool", text = dir.path + "/notes.txt";
    FILE* f = std::fopen(script.c_str(), "w");
    std::fclose(f);
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    f = std::fopen(text.c_str(), "w");
    std::fclose(f);
    EXPECT_TRUE(app::safe_to_open(text));
    EXPECT_FALSE(app::safe_to_open(script)); // it may be run
    EXPECT_FALSE(app::safe_to_open(dir.path + "/install.SH"));
    EXPECT_FALSE(app::safe_to_open("//server/share/a.txt"));
}

} // namespace

namespace {

TEST(Stamps, LinesAndScreens) {
    constexpr int64_t s = 1'000'000'000;
    app::Line_Stamps st;
    // Each note: the cursor's line at a second; then the lines' times read back.
    app::stamps_note(st, 5, 100 * s);  // lines up to 5 came at 100 s
    app::stamps_note(st, 5, 101 * s);  // the same line again: nothing new
    app::stamps_note(st, 8, 101 * s);  // lines 6 to 8 at 101 s
    app::stamps_note(st, 9, 101 * s);  // same second: no new entry
    app::stamps_note(st, 12, 103 * s); // lines 10 to 12 at 103 s
    EXPECT_EQ(st.lines.size(), 3u);
    const struct {
        int64_t line, time;
    } reads[] = {{4, 0},        {5, 100 * s},  {6, 101 * s}, {9, 101 * s},
                 {10, 103 * s}, {12, 103 * s}, {13, 0}};
    for (const auto& r : reads) EXPECT_EQ(app::stamp_at(st, r.line), r.time) << r.line;
    // The alternate screen: a row keeps the time its content first showed.
    term::Cell cells[2 * 3] = {};
    cells[0].cp = 'a';
    app::stamps_note_screen(st, cells, 2, 3, 200 * s);
    app::stamps_note_screen(st, cells, 2, 3, 205 * s);
    EXPECT_EQ(app::stamp_of_row(st, cells, 3), 200 * s);
    EXPECT_EQ(app::stamp_of_row(st, cells + 3, 3), 0); // blank
    EXPECT_EQ(app::clock_text(0).size(), 8u);
}

TEST(Secrets, RowsMaskedOnScreen) {
    // A 12-column screen: each text fills rows from its first one; `wraps` rows continue on the
    // next. A token wrapped over two rows is masked on both, a key block from its first line
    // to its last (a blank line inside it too), plain rows and blank rows never; the user's
    // patterns count too.
    const struct {
        const char* text;
        int rows;
        bool secret;
    } lines[] = {
        {"ls -l", 1, false},
        {"ghp_abcdefghijklmnopqrstuvwxyz0123", 3, true},
        {"", 1, false},
        {"-----BEGIN OPENSSH PRIVATE KEY-----", 3, true},
        {"", 1, true},
        {"b3BlbnNzaC1r", 1, true},
        {"-----END OPENSSH PRIVATE KEY-----", 3, true},
        {"done", 1, false},
        {"stage prod", 1, true}, // an extra pattern
    };
    term::Snapshot snap;
    snap.cols = 12;
    for (const auto& l : lines) snap.rows += l.rows;
    ASSERT_TRUE(base::array_resize(snap.cells, snap.rows * snap.cols));
    ASSERT_TRUE(base::array_resize(snap.row_wrapped, snap.rows));
    for (int64_t i = 0; i < snap.cells.len; ++i) snap.cells[i] = term::Cell{};
    std::vector<uint8_t> want;
    int64_t row = 0;
    for (const auto& l : lines) {
        std::string t = l.text;
        for (int r = 0; r < l.rows; ++r, ++row) {
            for (int64_t c = 0; c < snap.cols && size_t(r * snap.cols + c) < t.size(); ++c)
                snap.cells[row * snap.cols + c].cp = t[size_t(r * snap.cols + c)];
            snap.row_wrapped[row] = r + 1 < l.rows;
            want.push_back(l.secret);
        }
    }
    std::vector<uint8_t> got;
    app::secret_rows_of(snap, {"STAGE PROD"}, got);
    EXPECT_EQ(got, want);
    // A press shows a masked row that holds text: the wrapped token's second row, the key
    // block's first; not a plain or blank row, a row outside the screen, nor the blank row
    // inside the key block.
    snap.top_line = 100;
    const struct {
        int64_t row, line;
    } presses[] = {{2, 102}, {5, 105}, {0, -1}, {4, -1}, {-1, -1}, {snap.rows, -1}, {8, -1}};
    for (const auto& p : presses) {
        SCOPED_TRACE(p.row);
        EXPECT_EQ(app::secret_line_at(snap, {}, p.row), p.line);
    }
    term::snapshot_free(snap);
}

TEST(Secrets, LineShownForFiveSeconds) {
    // Line 104 shown at 1 s, the view's top line 100: row 4 until 5 s after the press.
    const struct {
        int64_t line, now, row;
    } cases[] = {
        {104, 1'000'000'000, 4},
        {104, 5'900'000'000, 4},
        {104, 6'000'000'000, -1},
        {-1, 1'000'000'000, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        EXPECT_EQ(app::secret_shown_row(c.line, 1'000'000'000, c.now, 100), c.row);
    }
}

} // namespace
