// The kivosh program end to end: --help, --version, option letters and -o, -c, -s, scripts,
// standard input, identity from argv[0] and from "#!" lines, syntax errors of `-n` runs with
// their exact messages, lines and statuses. Also the start-up steps that fill the state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test/support/run.h"
#include "tools/sh/run.h"

namespace kivosh {
namespace {

struct Outcome {
    std::string out, err;
    int status = -1;
};

class Program : public ::testing::Test {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/kivosh-main-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::string rm = "rm -rf " + dir;
        (void)std::system(rm.c_str());
    }
    std::string file(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    // Runs the program with argv[0] given apart from the path, in the temporary folder.
    Outcome run(const std::string& argv0, std::vector<std::string> args,
                const std::string& input = "", std::vector<std::string> env = {}) {
        std::string prog = std::string(KIVO_BIN_DIR) + "/kivosh";
        std::string in = file(".stdin", input), out = dir + "/.stdout", err = dir + "/.stderr";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        std::vector<char*> argv{const_cast<char*>(argv0.c_str())};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        env.push_back("KIVOTERM_HOME=" + dir + "/home");
        env.push_back("PATH=/usr/bin:/bin");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid;
        Outcome o;
        if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) return o;
        posix_spawn_file_actions_destroy(&fa);
        int st = 0;
        waitpid(pid, &st, 0);
        o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        o.out = kivo_test::file_text(out);
        o.err = kivo_test::file_text(err);
        return o;
    }

    std::string dir;
};

struct Row {
    const char* argv0;
    std::vector<std::string> args;
    const char* input;
    const char* out;
    const char* err;
    int status;
};

void check_rows(Program* t, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        std::string trace = std::string(r.argv0);
        for (auto& a : r.args) trace += " [" + a + "]";
        SCOPED_TRACE(trace);
        Outcome o = t->run(r.argv0, r.args, r.input);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(o.err, r.err);
        EXPECT_EQ(o.status, r.status);
    }
}

const char* kHelp =
    "Usage: kivosh [-abCefilmnuvx] [-o option] [script [arg...]]\n"
    "       kivosh -c commands [name [arg...]]\n"
    "       kivosh -s [arg...]\n"
    "\n"
    "-l starts a login shell. kivosh reads its settings from KivoTerm, never from profile files.\n"
    "\n"
    "https://kivoterm.dev\n";
const char* kVersion = "kivosh (KivoTerm) 1.0.1\nhttps://kivoterm.dev\nBuilt with untagged\n";

TEST_F(Program, CommandLine) {
    check_rows(
        this,
        {
            {"kivosh", {"--help"}, "", kHelp, "", 0},
            {"kivosh", {"--version"}, "", kVersion, "", 0},
            {"kivosh", {"-n", "--version", "-q"}, "", kVersion, "", 0},
            // Letters: each in turn, so -xq switches x on before failing on q.
            {"kivosh", {"-xq"}, "", "", "sh: Illegal option -q\n", 2},
            {"anything", {"+q"}, "", "", "sh: Illegal option +q\n", 2},
            {"kivosh", {"-no"}, "", "", "sh: Illegal option -o\n", 2},
            {"kivosh", {"--bogus"}, "", "", "sh: Illegal option --\n", 2},
            {"kivosh", {"-n", "--restore=/x"}, "", "", "sh: Illegal option --\n", 2},
            {"/some/kivosh", {"-c"}, "", "", "/some/kivosh: -c requires an argument\n", 2},
            {"kivosh", {"-n", "+c"}, "", "", "kivosh: -c requires an argument\n", 2},
            // -o names: known ones switch, unknown ones and a final -o are ignored.
            {"kivosh",
             {"-o", "noexec", "-c", "fi"},
             "",
             "",
             "kivosh: 1: Syntax error: \"fi\" unexpected\n",
             2},
            {"kivosh", {"-o", "nosuch", "-o"}, "", "", "", 0},
            {"kivosh",
             {"-n", "+o", "noexec", "-c", "nosuch_x"},
             "",
             "",
             "kivosh: 1: nosuch_x: not found\n",
             127},
            // --help and --version are options only before the first operand.
            {"kivosh", {"-n", "-c", "x", "--version"}, "", "", "", 0},
            {"kivosh",
             {"--restore=/nonexistent", "-n", "-c", "fi"},
             "",
             "",
             "kivosh: 1: Syntax error: \"fi\" unexpected\n",
             2},
            {"kivosh", {"-n", "--", "-c"}, "", "", "kivosh: -c: No such file or directory\n", 127},
        });
}

TEST_F(Program, CommandStringNames) {
    check_rows(
        this,
        {
            {"kivosh", {"-nc", "fi"}, "", "", "kivosh: 1: Syntax error: \"fi\" unexpected\n", 2},
            {"/full/path/kivosh",
             {"-n", "-c", "\n\nfi"},
             "",
             "",
             "/full/path/kivosh: 3: Syntax error: \"fi\" unexpected\n",
             2},
            {"kivosh",
             {"-n", "-c", "fi", "name", "a", "b"},
             "",
             "",
             "name: 1: Syntax error: \"fi\" unexpected\n",
             2},
            {"kivosh", {"-n", "-c", "echo ok"}, "", "", "", 0},
        });
}

TEST_F(Program, IdentityFromTheProgramName) {
    const std::string bash_only = "case x in a) ;& esac";
    check_rows(
        this,
        {
            {"sh", {"-n", "-c", bash_only}, "", "", "sh: 1: Syntax error: \";\" unexpected\n", 2},
            {"bash", {"-n", "-c", bash_only}, "", "", "", 0},
            {"/usr/bin/BASH.EXE",
             {"-n", "-c", "fi"},
             "",
             "",
             "/usr/bin/BASH.EXE: line 1: Syntax error: \"fi\" unexpected\n",
             2},
            {"bashful",
             {"-n", "-c", bash_only},
             "",
             "",
             "bashful: 1: Syntax error: \";\" unexpected\n",
             2},
            {"ksh93",
             {"-n", "-c", "fi"},
             "",
             "",
             "ksh93: line 1: Syntax error: \"fi\" unexpected\n",
             3},
            {"/bin/KSH.exe", {"-n", "-c", bash_only}, "", "", "", 0},
            {"\xE2\x84\xAA"
             "sh",
             {"-n", "-c", "fi"},
             "",
             "",
             "\xE2\x84\xAA"
             "sh: line 1: Syntax error: \"fi\" unexpected\n",
             3},
            {"-kivosh",
             {"-n", "-c", "fi"},
             "",
             "",
             "-kivosh: 1: Syntax error: \"fi\" unexpected\n",
             2},
        });
}

TEST_F(Program, ScriptsAndTheirErrors) {
    std::string bad = file("bad.sh", "echo a\n\nif x; then\n  y\nfi fi\n");
    std::string ok = file("ok.sh", "for i in 1 2; do\n  echo $i\ndone\n");
    mkdir((dir + "/folder").c_str(), 0700);
    check_rows(
        this,
        {
            {"kivosh",
             {"-n", bad},
             "",
             "",
             (bad + ": 5: Syntax error: \"fi\" unexpected\n").c_str(),
             2},
            {"kivosh", {"-n", ok, "arg"}, "", "", "", 0},
            {"/bin/kivosh",
             {"missing.sh"},
             "",
             "",
             "kivosh: missing.sh: No such file or directory\n",
             127},
            {"kivosh", {"folder"}, "", "", "kivosh: folder: No such file or directory\n", 126},
            {"kivosh", {"-"}, "", "", "kivosh: -: No such file or directory\n", 127},
        });
}

// Every kind of syntax error message, from a script run with -n: the script's path, the line
// ("line N" under bash identity), the message, and status 2 (3 under ksh identity).
TEST_F(Program, SyntaxErrorsOfScripts) {
    struct Case {
        const char* argv0;
        const char* text;
        const char* line_and_message;
        int status;
    };
    static const Case cases[] = {
        {"kivosh", "echo a\nfi\n", "2: Syntax error: \"fi\" unexpected", 2},
        {"kivosh", "while a\ndo b\n",
         "3: Syntax error: end of file unexpected (expecting \"done\")", 2},
        {"kivosh", "cat <\n", "2: Syntax error: newline unexpected", 2},
        {"kivosh", "f-g() { :; }\n", "1: Syntax error: Bad function name", 2},
        {"kivosh", "echo 'a\n\n", "3: Syntax error: Unterminated quoted string", 2},
        {"kivosh", "echo `a\n", "2: Syntax error: EOF in backquote substitution", 2},
        {"kivosh", "x=$(fi)\n", "1: Syntax error: Missing ')'", 2},
        {"kivosh", "echo ${x\n", "2: Syntax error: Missing '}'", 2},
        {"bash", "for ((i=0; i<3; i++)\n", "line 1: Syntax error: Missing '))'", 2},
        {"bash", "\nfor ((i=0))\ndo :; done\n", "line 2: Syntax error: Syntax error in for (( ))",
         2},
        {"bash", "[[ a == ]]\n", "line 1: Syntax error: \"]]\" unexpected", 2},
        {"ksh", "case x in a) ;;& esac\n", "line 1: Syntax error: \"&\" unexpected", 3},
        {"ksh", "function { :; }\n", "line 1: Syntax error: \"{\" unexpected", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string path = file("err.sh", c.text);
        Outcome o = run(c.argv0, {"-n", path});
        EXPECT_EQ(o.err, path + ": " + c.line_and_message + "\n");
        EXPECT_EQ(o.status, c.status);
    }
    // Far deeper than the stack holds: refused with the message, not a crash.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "( ";
    Outcome o = run("kivosh", {"-n", file("deep.sh", deep + "\n")});
    EXPECT_EQ(o.err.substr(o.err.find(": ") + 2), "1: Syntax error: Too deeply nested\n");
    EXPECT_EQ(o.status, 2);
}

TEST_F(Program, ShebangLinesSwitchIdentity) {
    struct Case {
        const char* first_line;
        int status; // of a -n run over a line that only bash and ksh accept
    };
    static const Case cases[] = {
        {"#!/bin/bash", 0},  {"#!/usr/bin/env -S bash", 0}, {"#! /usr/bin/env bash -x", 0},
        {"#!/bin/BASH", 2},  {"#!/usr/bin/env", 2},         {"#!/bin/sh", 2},
        {"#!/bin/KSH93", 0}, {"#!/usr/bin/env -i ksh", 0},  {"# not a shebang bash", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_line);
        std::string path = file("s.sh", std::string(c.first_line) + "\ncase x in a) ;& esac\n");
        EXPECT_EQ(run("kivosh", {"-n", path}).status, c.status);
    }
    // ksh identity from the "#!" line: syntax errors end with 3.
    std::string k = file("k.sh", "#!/bin/ksh\nfi\n");
    Outcome o = run("kivosh", {"-n", k});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, k + ": line 2: Syntax error: \"fi\" unexpected\n");
}

TEST_F(Program, StandardInput) {
    check_rows(this,
               {
                   {"kivosh",
                    {"-n"},
                    "echo a\nif x\nthen y\nfi\n\nfi\n",
                    "",
                    "kivosh: 6: Syntax error: \"fi\" unexpected\n",
                    2},
                   {"/bin/kivosh",
                    {"-ns", "a", "b"},
                    "echo 'a\nb'\nfi",
                    "",
                    "kivosh: 3: Syntax error: \"fi\" unexpected\n",
                    2},
                   {"kivosh",
                    {"-n"},
                    "echo 'unterminated\n",
                    "",
                    "kivosh: 2: Syntax error: Unterminated quoted string\n",
                    2},
                   {"kivosh", {"-n"}, "", "", "", 0},
                   // A command read from a pipe runs once its here-document's body and the
                   // line after a final backslash have come, as the same text in a file.
                   {"kivosh",
                    {},
                    "cat <<EOF\nbody\nEOF\necho after \\\nline\nread x; echo \"[$x]\"\nmore\n",
                    "body\nafter line\n[more]\n",
                    "",
                    0},
                   // -i with input from a file: raw prompts before each command and
                   // continuation line; a syntax error does not end an interactive shell.
                   {"kivosh",
                    {"-in"},
                    "a\nif x\nthen y\nfi\n)\nb\n",
                    "",
                    "$ $ > > $ kivosh: 5: Syntax error: \")\" unexpected\n$ $ ",
                    2},
               });
}

// shell.ini is the interactive loop's: a shell reading commands from a file, even with -i,
// runs with the environment alone.
TEST_F(Program, StandardInputLeavesShellIniAlone) {
    ASSERT_EQ(mkdir((dir + "/home").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/home/config").c_str(), 0700), 0);
    file("home/config/shell.ini", "[env]\nX=from-ini\n[prompt]\nPS1='ini> '\n");
    check_rows(this, {
                         {"kivosh", {"-i"}, "echo \"[${X-unset}]\"\n", "[unset]\n", "$ $ ", 0},
                         {"kivosh", {"-s"}, "echo \"[${X-unset}]\"\n", "[unset]\n", "", 0},
                     });
}

// Made with the parents that were missing, as every program makes its crash folder: open to
// all but for the process mask (the records and logs in it are the user's own, 0600), by the
// light arming of a start as by the crash test's full one.
TEST_F(Program, CrashFolderIsMade) {
    const mode_t mask = umask(022);
    umask(mask);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-n", "-c", ":"}, {"--crash-test", "nothing"}}) {
        SCOPED_TRACE(args[0]);
        (void)std::system(("rm -rf " + dir + "/home").c_str());
        run("kivosh", args);
        for (const char* sub : {"/home", "/home/state/crashes", "/home/state/crashes/kivosh"}) {
            SCOPED_TRACE(sub);
            struct stat st;
            ASSERT_EQ(stat((dir + sub).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
        }
    }
}

// The crash reporter in the shell: a crash on purpose leaves a private raw record in the
// shell's own folder, with the crash test's lines from the session log; no crash, no record.
// A fatal signal outside the crash test (the reporter armed lightly, its os line read at the
// crash) leaves a record with the same identity lines and no log.
TEST_F(Program, CrashTestLeavesARecord) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* code; // null: no record
    } cases[] = {
        {{"--crash-test"}, 139, "code: signal 11\n"},
        {{"--crash-test", "abort"}, 134, "code: signal 6\n"},
        {{"--crash-test", "nothing"}, 2, nullptr},
        {{"-n", "--crash-test", "div0"}, 132, "code: signal 4\n"},
        {{"-c", "echo --crash-test"}, 0, nullptr},
        {{"-c", "kill -SEGV $$"}, 139, "code: signal 11\n"},
        {{"-c", "kill -ABRT $$"}, 134, "code: signal 6\n"},
    };
    const std::string folder = dir + "/home/state/crashes/kivosh";
    std::string identity; // the lines up to "arch", as the crash test's record has them
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        (void)std::system(("rm -f " + folder + "/crash-*").c_str());
        Outcome o = run("kivosh", c.args);
        EXPECT_EQ(o.status, c.status) << o.err;
        std::vector<std::string> records;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string_view(e->d_name).ends_with(".raw")) records.push_back(e->d_name);
            closedir(d);
        }
        ASSERT_EQ(records.size(), c.code ? 1u : 0u);
        if (!c.code) continue;
        const std::string path = folder + "/" + records[0];
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string text = kivo_test::file_text(path);
        EXPECT_TRUE(text.starts_with("crashreport-raw 1\nproduct: KivoTerm\nversion: 1.0.1\n"
                                     "program: kivosh\n"))
            << text;
        EXPECT_NE(text.find(c.code), std::string::npos) << text;
        EXPECT_NE(text.find("frame: "), std::string::npos) << text;
        const size_t arch = text.find("\narch: amd64\n");
        ASSERT_NE(arch, std::string::npos) << text;
        EXPECT_NE(text.find("\nos: "), std::string::npos) << text;
        if (c.args[0] != "-c") {
            EXPECT_NE(text.find("crash-test: crashing on purpose"), std::string::npos) << text;
            identity = text.substr(0, arch);
        } else {
            EXPECT_EQ(text.substr(0, arch), identity);
            EXPECT_EQ(text.find("\nlog:\n"), std::string::npos) << text;
        }
    }
}

// Every start turns the last run's session log over: the crash test's lines, written to
// "session.log", are in "session-prev.log" after the next start.
TEST_F(Program, StartTurnsTheSessionLogOver) {
    const std::string folder = dir + "/home/state/crashes/kivosh";
    run("kivosh", {"--crash-test", "nothing"});
    const std::string log = kivo_test::file_text(folder + "/session.log");
    ASSERT_NE(log.find("crash-test"), std::string::npos) << log;
    EXPECT_EQ(run("kivosh", {"-c", ":"}).status, 0);
    EXPECT_EQ(kivo_test::file_text(folder + "/session-prev.log"), log);
    EXPECT_NE(access((folder + "/session.log").c_str(), F_OK), 0);
}

TEST(Startup, EnvironmentImport) {
    Shell sh;
    std::vector<std::string> env = {"A=1",     "1X=a",   "A-B=a",    "=a", "NOEQ",
                                    "B=x=y",   "A=2",    "_u9=ok",   "C=", "\xc3\xa9=x",
                                    "D\xc3=y", "_=last", "E9=1=2=3", "Z"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    import_environment(sh, envp.data());
    EXPECT_EQ(sh.vars.size(), 6u);
    EXPECT_EQ(sh.vars.find("A")->value.view(), "2");
    EXPECT_TRUE(sh.vars.find("A")->exported);
    EXPECT_EQ(sh.vars.find("B")->value.view(), "x=y");
    EXPECT_NE(sh.vars.find("_u9"), nullptr);
    ASSERT_NE(sh.vars.find("C"), nullptr);
    EXPECT_TRUE(sh.vars.find("C")->set);
    EXPECT_EQ(sh.vars.find("C")->value.view(), "");
    EXPECT_EQ(sh.vars.find("_")->value.view(), "last");
    EXPECT_EQ(sh.vars.find("E9")->value.view(), "1=2=3");
    // The names are found again through the table's own hash of them.
    for (const auto& e : sh.vars) EXPECT_EQ(sh.vars.find(e.key.view()), &e.value) << e.key.view();
}

TEST(Startup, DefaultsOverTheEnvironment) {
    // OPTIND and PPID are the shell's own even when inherited (and stay exported); IFS and
    // the prompts from the environment are kept; a PWD spelt another way that names the
    // current folder is kept as it was given, a relative one is replaced.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    std::string other = std::string(cwd) + "/.";
    struct Case {
        std::string pwd;
        std::string want;
    };
    const Case cases[] = {{other, other}, {".", cwd}, {"/", cwd}, {"", cwd}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pwd);
        Shell sh;
        std::vector<std::string> env = {"OPTIND=7", "PPID=1", "IFS=:", "PS2=>> "};
        if (!c.pwd.empty()) env.push_back("PWD=" + c.pwd);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        import_environment(sh, envp.data());
        set_defaults(sh);
        auto val = [&](const char* n) { return std::string(sh.vars.find(n)->value.view()); };
        EXPECT_EQ(val("OPTIND"), "1");
        EXPECT_TRUE(sh.vars.find("OPTIND")->exported);
        EXPECT_EQ(val("PPID"), std::to_string(getppid()));
        EXPECT_EQ(val("IFS"), ":");
        EXPECT_EQ(val("PS2"), ">> ");
        EXPECT_EQ(val("PS4"), "+ ");
        EXPECT_EQ(val("PWD"), c.want);
        EXPECT_EQ(sh.dir.pwd.view(), c.want);
        EXPECT_TRUE(sh.vars.find("PWD")->exported);
    }
    free(cwd);
}

TEST(Startup, DefaultsAndWorkingFolder) {
    Shell sh;
    std::vector<std::string> env = {"PS1=my> ", "PWD=/"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    import_environment(sh, envp.data());
    set_defaults(sh);
    auto val = [&](const char* n) { return std::string(sh.vars.find(n)->value.view()); };
    EXPECT_EQ(val("IFS"), " \t\n");
    EXPECT_EQ(val("PS1"), "my> ");
    EXPECT_EQ(val("PS2"), "> ");
    EXPECT_EQ(val("PS4"), "+ ");
    EXPECT_EQ(val("OPTIND"), "1");
    EXPECT_FALSE(sh.vars.find("PS2")->exported);
    // An inherited PWD naming another folder is replaced by the real one, and exported.
    char* cwd = getcwd(nullptr, 0);
    EXPECT_EQ(val("PWD"), cwd);
    EXPECT_EQ(sh.dir.pwd.view(), cwd);
    EXPECT_TRUE(sh.vars.find("PWD")->exported);
    free(cwd);
}

TEST(Startup, NamesAndShebangs) {
    EXPECT_EQ(base_name("/a/b\\c"), "c");
    EXPECT_EQ(base_name("plain"), "plain");
    for (const char* n : {"ksh", "KSH", "ksh93", "Ksh93.EXE", "ksh.exe"})
        EXPECT_TRUE(is_ksh_name(n)) << n;
    for (const char* n : {"kshx", "ksh9", "bash", ""}) EXPECT_FALSE(is_ksh_name(n)) << n;
    EXPECT_TRUE(shebang_is_bash("#!/usr/bin/env -S bash\n"));
    EXPECT_FALSE(shebang_is_bash("#!/usr/bin/env\n"));
    EXPECT_FALSE(shebang_is_bash("#!/bin/bash.exe\n"));
    EXPECT_TRUE(shebang_is_ksh("#!/bin/ksh93.exe"));
}

TEST(Startup, ToolFolderGoesFirstInPath) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string folder = std::string(self, size_t(n));
    folder = folder.substr(0, folder.rfind('/')) + "/kivotool";
    Shell sh;
    var_set(sh, "PATH", "/usr/bin", true);
    our_commands_first(sh); // no tool folder beside the program: nothing changes
    EXPECT_EQ(sh.vars.find("PATH")->value.view(), "/usr/bin");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    our_commands_first(sh);
    EXPECT_EQ(sh.vars.find("PATH")->value.view(), folder + ":/usr/bin");
    our_commands_first(sh); // already first
    EXPECT_EQ(sh.vars.find("PATH")->value.view(), folder + ":/usr/bin");
    rmdir(folder.c_str());
}

} // namespace
} // namespace kivosh
