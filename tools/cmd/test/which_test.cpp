// which: rows {args, stdin, stdout, stderr, status} over a fixture of PATH folders (a program in
// two folders, a file without execute permission, a folder of the program's name, a home with a
// bin folder), with PATH and HOME set per row; aliases and functions from standard input and from
// shell.ini; hosted runs that report the shell's own commands.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

// The tree the rows look through. `tool` lies in both a and b, so a plain search must stop at the
// first and -a must list the two. The constructor builds everything and the destructor removes it,
// so a row that changed a file here would change the rows after it.
struct Which_Fixture {
    std::string dir;
    Which_Fixture() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/kt-which-XXXXXX";
        // Without the folder `dir` would stay empty and the paths below would start at the root,
        // so the run ends here.
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        namespace fs = std::filesystem;
        // create_directories makes the parents as well: "home/u/bin" also gives home/u, which the
        // rows use as HOME.
        for (const char* d : {"a", "b", "home/u/bin", "cfg/config", "run/dir"})
            fs::create_directories(dir + "/" + d);
        // The temporary stream closes at the end of its statement, so the file exists when chmod
        // runs. chmod sets the exact mode, whatever the umask took away when the file was made.
        auto prog = [&](const std::string& name, mode_t mode) {
            std::ofstream(dir + "/" + name) << "#!/bin/sh\n";
            chmod((dir + "/" + name).c_str(), mode);
        };
        prog("a/tool", 0755);
        prog("b/tool", 0755);
        // On the PATH a:b the search for `plain` meets the folder in a first and then this file,
        // so one row covers both refusals.
        prog("b/plain", 0644);
        fs::create_directories(dir + "/a/plain");
        // This folder is not on the base PATH: `mine` is reached by the rows that set PATH to
        // ~/bin or to the folder's full path.
        prog("home/u/bin/mine", 0755);
        // The rows run inside run, so `script` is reached through an empty PATH element or a
        // relative name, and not through a or b.
        prog("run/script", 0755);
        prog("run/dir/inner", 0755);
        // The file lies in config below the folder a row names as KIVOTERM_HOME. It holds blanks
        // around names and values, a value with a single quote in it (`q`) and a key outside
        // [alias] (`zz`), which must not become an alias.
        std::ofstream(dir + "/cfg/config/shell.ini")
            << "# aliases\n[alias]\n ll = tool -l \nq = it's\ntool = other\n[other]\nzz = tool\n";
    }
    // The error_code form reports a failed removal without throwing; an exception leaving a
    // destructor would end the program.
    ~Which_Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// The static is built at the first call and destroyed at normal exit, so the callers share one
// tree and the reference stays valid throughout the tests.
const std::string& fixture() {
    static Which_Fixture f;
    return f.dir;
}

// The rows are built by a function because their expected texts hold the temporary folder's name,
// known only at run time. Each gives arguments, standard input, expected output, expected errors,
// status, a flag that is false throughout, and the environment.
std::vector<Diff_Row> which_rows() {
    const std::string d = fixture();
    // The order counts: a stands before b, so `tool` must be found as a/tool, and -a must print
    // a/tool first.
    const std::string path = d + "/a:" + d + "/b";
    // KIVOTERM_HOME names a folder the fixture does not make, so aliases from the shell.ini of
    // whoever runs the tests cannot change a result.
    const std::vector<std::string> env = {"PATH=" + path, "HOME=" + d + "/home/u",
                                          "KIVOTERM_HOME=" + d + "/none"};
    // Gives a copy of the base environment with some settings replaced: with({"PATH=~/bin"}) drops
    // the base PATH, adds the new one and keeps HOME and KIVOTERM_HOME. The base itself stays as
    // it was for the other rows.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> e = env;
        for (std::string& x : extra) {
            std::string name = x.substr(0, x.find('='));
            // The old entry is taken out first, as two entries of one name would leave it to the
            // reader which one counts. The "=" in the comparison keeps a longer name with the same
            // beginning from being removed too.
            std::erase_if(e, [&](const std::string& y) { return y.starts_with(name + "="); });
            e.push_back(x);
        }
        return e;
    };
    // The message must show PATH as it was set, not the folder where the search ended.
    const std::string not_found = "which: no nosuch in (" + path + ")\n";
    return {
        {{"tool"}, "", d + "/a/tool\n", "", 0, false, env},
        {{"-a", "tool"}, "", d + "/a/tool\n" + d + "/b/tool\n", "", 0, false, env},
        {{"nosuch"}, "", "", not_found, 1, false, env},
        {{"tool", "nosuch"}, "", d + "/a/tool\n", not_found, 1, false, env},
        // A file without execute permission and a folder of the name are no match.
        {{"plain"}, "", "", "which: no plain in (" + path + ")\n", 1, false, env},
        {{"-x", "tool"}, "", d + "/a/tool\n", "which: invalid option -- 'x'\n", 0, false, env},
        {{"--bogus", "tool"},
         "",
         d + "/a/tool\n",
         "which: unrecognized option '--bogus'\n",
         0,
         false,
         env},
        {{"--s", "tool"},
         "",
         d + "/a/tool\n",
         "which: option '--s' is ambiguous; possibilities: '--skip-dot' '--skip-tilde' "
         "'--show-dot' '--show-tilde' '--skip-alias' '--skip-functions'\n",
         0,
         false,
         env},
        {{"--all=1", "tool"},
         "",
         d + "/a/tool\n",
         "which: option '--all' doesn't allow an argument\n",
         0,
         false,
         env},
        {{"--", "-a"}, "", "", "which: no -a in (" + path + ")\n", 1, false, env},
        // Empty elements, dots and tildes.
        {
            {"script"},
            "",
            d + "/run/script\n",
            "",
            0,
            false,
            with({"PATH=" + d + "/a:"}),
        },
        {{"--show-dot", "script"}, "", "./script\n", "", 0, false, with({"PATH=" + d + "/a:"})},
        {{"--skip-dot", "script"},
         "",
         "",
         "which: no script in (" + d + "/a:)\n",
         1,
         false,
         with({"PATH=" + d + "/a:"})},
        {{"mine"}, "", d + "/home/u/bin/mine\n", "", 0, false, with({"PATH=~/bin"})},
        {{"--skip-tilde", "mine"},
         "",
         "",
         "which: no mine in (~/bin)\n",
         1,
         false,
         with({"PATH=~/bin"})},
        {{"--skip-tilde", "mine"},
         "",
         "",
         "which: no mine in (" + d + "/home/u/bin)\n",
         1,
         false,
         with({"PATH=" + d + "/home/u/bin"})},
        // A tilde is shown for the home folder, except to root.
        {{"--show-tilde", "mine"},
         "",
         (geteuid() == 0 ? d + "/home/u" : std::string("~")) + "/bin/mine\n",
         "",
         0,
         false,
         with({"PATH=~/bin"})},
        // Names with a folder part.
        {{"./script"}, "", d + "/run/script\n", "", 0, false, env},
        {{"--show-dot", "./script"}, "", "./script\n", "", 0, false, env},
        {{"dir/inner"}, "", d + "/run/dir/inner\n", "", 0, false, env},
        {{"dir/"}, "", "", "which: no  in (./dir)\n", 1, false, env},
        {{"/nonexistent/x"}, "", "", "which: no x in (/nonexistent)\n", 1, false, env},
        // Aliases and functions from standard input.
        {{"-i", "ll"},
         "alias ll='tool -l'\n",
         "alias ll='tool -l'\n\t" + d + "/a/tool\n",
         "",
         0,
         false,
         env},
        {{"-i", "ll"},
         "ll=\"tool -l\"\nll='other'\n",
         "ll=\"tool -l\"\n\t" + d + "/a/tool\n",
         "",
         0,
         false,
         env},
        {{"-i", "l l"}, "l l=tool\n", "", "which: no l l in (" + path + ")\n", 1, false, env},
        {{"-i", "e"}, "alias e='\\tool'\n", "alias e='\\tool'\n", "", 0, false, env},
        {{"-i", "e"}, "alias e='A=1 tool'\n", "alias e='A=1 tool'\n", "", 0, false, env},
        {{"-i", "x"}, "alias x='y'\nalias y='tool'\n", "alias x='y'\n", "", 0, false, env},
        {{"-i", "--skip-alias", "ll"},
         "alias ll='tool'\n",
         "",
         "which: no ll in (" + path + ")\n",
         1,
         false,
         env},
        {{"--read-functions", "f"},
         "f () \n{\n    echo hi\n}\ng ()\n",
         "f ()\n{\n    echo hi\n}\n",
         "",
         0,
         false,
         env},
        {{"--read-functions", "g"}, "g ()\n{\n  x\n", "g ()\n{\n  x\n", "", 0, false, env},
        {{"--read-functions", "-a", "tool"},
         "tool ()\n{\n}\n",
         "tool ()\n{\n}\n" + d + "/a/tool\n" + d + "/b/tool\n",
         "",
         0,
         false,
         env},
        // shell.ini's [alias] section; standard input wins over it. Its alias tool makes the
        // word tool one that is looked up nowhere.
        {{"ll"}, "", "alias ll='tool -l'\n", "", 0, false, with({"KIVOTERM_HOME=" + d + "/cfg"})},
        {{"q"}, "", "alias q='it'\\''s'\n", "", 0, false, with({"KIVOTERM_HOME=" + d + "/cfg"})},
        {{"zz"},
         "",
         "",
         "which: no zz in (" + path + ")\n",
         1,
         false,
         with({"KIVOTERM_HOME=" + d + "/cfg"})},
        {{"-i", "ll"},
         "alias ll='tool'\n",
         "alias ll='tool'\n",
         "",
         0,
         false,
         with({"KIVOTERM_HOME=" + d + "/cfg"})},
        {{"--skip-alias", "ll"},
         "",
         "",
         "which: no ll in (" + path + ")\n",
         1,
         false,
         with({"KIVOTERM_HOME=" + d + "/cfg"})},
        // With -a a name found as an alias is still searched along PATH; the alias alone does
        // not count as found.
        {{"-a", "tool"},
         "",
         "alias tool='other'\n",
         "which: no tool in (/nonexistent)\n",
         1,
         false,
         with({"KIVOTERM_HOME=" + d + "/cfg", "PATH=/nonexistent"})},
    };
}

// The working folder is part of what is tested: "./script", "dir/inner" and the empty PATH element
// all resolve against run.
TEST(Which, Rows) {
    std::vector<Diff_Row> rows = which_rows();
    kt_test::check_rows("which", rows, fixture() + "/run");
}

TEST(Which, UsageAndVersion) {
    // With no command name the usage text goes to standard error and standard output stays empty,
    // so a pipe reading the result gets nothing.
    auto none = kt_test::run_program({kt_test::tool_path(), "which"}, "");
    EXPECT_EQ(none.status, 255);
    // Just the first and last lines are compared, so the list of options between them can change
    // without touching this test. The whole text is printed when a check fails.
    EXPECT_TRUE(none.err.starts_with("Usage: which [options] [--] COMMAND [...]\n")) << none.err;
    EXPECT_TRUE(none.err.ends_with("\nhttps://kivoterm.org/\n")) << none.err;
    EXPECT_EQ(none.out, "");
    // For these options the status alone is checked; their text is free to change.
    for (const char* opt : {"--help", "-V", "-v", "--version"})
        EXPECT_EQ(kt_test::run_program({kt_test::tool_path(), "which", opt}, "").status, 0) << opt;
}

// Hosted, which reports the names the shell runs itself; a program-only command is searched.
TEST(Hosted, WhichReportsTheShellsOwnCommands) {
    kt_test::Hosted_Options opt;
    opt.env_set = true;
    // The expected paths need cat and env in /usr/bin on the machine. That folder stands first, so
    // a program also reachable through /bin is still reported there.
    opt.env = {"PATH=/usr/bin:/bin", "KIVOTERM_HOME=/nonexistent"};
    auto r = kt_test::run_hosted("which", {"cat"}, opt);
    EXPECT_EQ(r.out, "cat: kivosh built-in, program at /usr/bin/cat\n");
    EXPECT_EQ(r.status, 0);
    // `env` is the contrast to `cat`: it gets a bare path, with no word about a built-in.
    auto e = kt_test::run_hosted("which", {"env"}, opt);
    EXPECT_EQ(e.out, "/usr/bin/env\n");
    // The same options serve again with another PATH. With no folder to search, `seq` can be
    // reported from the shell's own names alone, which gives the second form of the message.
    opt.env = {"PATH=/nonexistent", "KIVOTERM_HOME=/nonexistent"};
    auto n = kt_test::run_hosted("which", {"seq"}, opt);
    EXPECT_EQ(n.out, "seq: kivosh built-in, no separate program\n");
}

} // namespace
