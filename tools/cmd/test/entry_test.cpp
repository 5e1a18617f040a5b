// The kivotool program as users start it: by its own name or a command's, its own options,
// --install, failed and broken standard output, and leak tracking.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>
#include <utility>

#include "tools/cmd/kt/table.h"
#include "tools/cmd/test/run_program.h"

namespace {

namespace stdfs = std::filesystem;
using kt_test::run_program;
using kt_test::tool_path;

// Each row starts the same program under a different argv[0]. When its last component is a
// command, that command runs, and when it is the tool's own name, the first argument picks the
// command. The tool's own name may carry a suffix: kivotool-dev still takes dirname from its
// arguments.
TEST(Entry, ChoosingTheCommand) {
    struct Case {
        std::string argv0;
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    // The %s is a plain marker that unknown_of replaces in a copy; no printf ever sees this text.
    const std::string unknown = "kivotool: unknown command '%s' (kivotool --list shows them)\n";
    auto unknown_of = [&](const std::string& n) {
        std::string s = unknown;
        s.replace(s.find("%s"), 2, n);
        return s;
    };
    // The command word may be a path: /usr/bin/basename picks basename, which then strips
    // /usr/bin/sort to "sort". Names must match in full, so --lis does not stand for --list, nor
    // cat2 for cat. An empty name is reported as '.', both for an empty argument and for an
    // argv[0] that ends in a slash.
    const Case cases[] = {
        {"kivotool", {"/usr/bin/basename", "/usr/bin/sort"}, "sort\n", "", 0},
        {"/some/where/kivotool-dev", {"dirname", "a/b"}, "a\n", "", 0},
        {"/bin/basename", {"x/y"}, "y\n", "", 0},
        {"dirname", {"a//b//"}, "a\n", "", 0},
        {"kivotool", {"--lis"}, "", unknown_of("--lis"), 127},
        {"kivotool", {""}, "", unknown_of("."), 127},
        {"kivotool", {"-x"}, "", unknown_of("-x"), 127},
        {"some/dir/", {}, "", unknown_of("."), 127},
        {"cat2", {}, "", unknown_of("cat2"), 127},
        {"kivotool", {"basename", "--help"}, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv0);
        std::vector<std::string> argv{c.argv0};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The program to start is passed apart from argv, since names such as "some/dir/" or
        // "cat2" could not be started themselves.
        auto r = run_program(argv, "", {}, {}, 1 << 20, tool_path());
        // The size test comes first because some rows have no args[1]. The out field of the --help
        // row stays empty and is not compared; the start of the usage text is checked instead.
        if (c.args.size() == 2 && c.args[1] == "--help") {
            // rfind with position 0 can match just at the start, so it serves as a starts-with
            // test and gives npos for text found further on.
            EXPECT_EQ(r.out.rfind("Usage: basename", 0), 0u);
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        // This holds for the --help row too: help goes to standard output and leaves standard
        // error empty.
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// The --list output is compared with the table linked into this test, then with fixed text. The
// first check alone would still pass if a command were lost from the table or moved in it, so
// adding or moving one can mean changing the count and the names below.
TEST(Entry, OwnOptions) {
    auto list = run_program({tool_path(), "--list"}, "");
    std::string names;
    for (const kt::Tool_Cmd& c : kt::tool_table()) names.append(c.name).append("\n");
    EXPECT_EQ(list.out, names);
    // The listing order, not sorted: 78 names from "[" to "yes", "clear" before "check".
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 78);
    EXPECT_EQ(list.out.rfind("[\nai\nawk\nbasename\nbench\ncat\nchgrp\nchmod\nchown\nclear\n"
                             "check\ncmp\ncolumn\ncomm\ncp\ncut\ndate\ndf\ndu\ndiff\n",
                             0),
              0u);
    EXPECT_TRUE(list.out.ends_with("\nwc\nversion\nwhich\nwhoami\nxargs\nyes\n")) << list.out;
    auto version = run_program({tool_path(), "--version"}, "");
    // The whole text is compared, so a new version number has to be changed here as well.
    EXPECT_EQ(version.out, "kivotool (KivoTerm) 1.0.1\nhttps://kivoterm.org/\n");
    // No argument, -h and --help must all give the help with status 0. The first element names its
    // type because the loop's list type is deduced from it; the bare braces after it have no type
    // of their own.
    for (std::vector<std::string> argv :
         {std::vector<std::string>{tool_path()}, {tool_path(), "-h"}, {tool_path(), "--help"}}) {
        auto help = run_program(argv, "");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(
                      "Usage: kivotool COMMAND [ARGUMENT]...\n  or:  COMMAND [ARGUMENT]...", 0),
                  0u);
        EXPECT_NE(help.out.find("\nEach command takes --help. https://kivoterm.org/\n"),
                  std::string::npos);
    }
}

// The listing of --help: every command in table order with its summary, word for word, the
// names padded to eight columns (longer ones would not be cut).
TEST(Entry, HelpListsEveryCommandWithItsSummary) {
    // These rows are written out rather than read from kt::tool_table(), so a command added, moved
    // or given a new summary needs the same change here.
    const std::pair<const char*, const char*> rows[] = {
        {"[", "check a condition (as test)"},
        {"ai", "commands for AI agents to read, search, edit and run code"},
        {"awk", "scan and process text with patterns and actions"},
        {"basename", "strip the folders and a suffix from a name"},
        {"bench", "how long a command takes: median, spread, processor time, peak memory"},
        {"cat", "join files and print them"},
        {"chgrp", "change the group of files"},
        {"chmod", "change the mode of files"},
        {"chown", "change the owner and group of files"},
        {"clear", "clear the screen"},
        {"check", "run a program under a leak checker"},
        {"cmp", "compare two files byte by byte"},
        {"column", "lay out text in columns or a table"},
        {"comm", "compare two sorted files line by line"},
        {"cp", "copy files and folders"},
        {"cut", "print chosen parts of lines"},
        {"date", "print or set the date and time"},
        {"df", "show how full the file systems are"},
        {"du", "show how much room files and folders take"},
        {"diff", "show how two files differ"},
        {"dirname", "strip the last component from a name"},
        {"echo", "print the words given"},
        {"env", "run a program in a changed environment, or print the environment"},
        {"expand", "turn tabs into spaces"},
        {"expr", "work out an expression"},
        {"false", "do nothing, unsuccessfully"},
        {"find", "search for files in a folder tree"},
        {"fold", "wrap lines at a width"},
        {"grep", "print lines that match patterns"},
        {"head", "print the first part of files"},
        {"history", "show, import, export or forget the command history"},
        {"join", "join lines of two files on a common field"},
        {"jq", "process JSON with filters"},
        {"jump", "go to folders by parts of their names (j, jc, jo)"},
        {"link", "make a hard link with the link function"},
        {"ln", "make links between files"},
        {"locks", "show which processes hold a file or folder"},
        {"ls", "list folder contents"},
        {"mkdir", "make folders"},
        {"mktemp", "make a temporary file or folder and print its name"},
        {"mv", "move or rename files"},
        {"nl", "number lines"},
        {"open", "a film or a sound in KivoTerm's player; anything else goes to the system's open"},
        {"paste", "join lines of files side by side"},
        {"port", "show who listens on a port or is connected to it"},
        {"printf", "print with a format"},
        {"ps", "list the processes"},
        {"readlink", "print what a symbolic link says, or a canonical name"},
        {"realpath", "print the resolved absolute name"},
        {"rev", "reverse each line"},
        {"rm", "remove files or folders"},
        {"rmdir", "remove empty folders"},
        {"sed", "edit text as it passes through, by a script"},
        {"seq", "print a sequence of numbers"},
        {"shuf", "shuffle lines"},
        {"sort", "sort lines of text"},
        {"split", "split a file into pieces"},
        {"stat", "show file or file system status"},
        {"sync", "write cached data to disk"},
        {"tac", "print files last line first"},
        {"tail", "print the last part of files, or follow them"},
        {"tee", "copy its input to files and to the output"},
        {"term", "drive the KivoTerm split it runs in: splits, focus, theme, find, tabs"},
        {"test", "check a condition"},
        {"top", "show processes and the system's load, live"},
        {"touch", "change file times"},
        {"tr", "translate or delete characters"},
        {"true", "do nothing, successfully"},
        {"truncate", "shrink or extend the size of files"},
        {"unexpand", "turn spaces into tabs"},
        {"uniq", "report or leave out repeated lines"},
        {"unlink", "remove a file with the unlink function"},
        {"wc", "count lines, words and bytes"},
        {"version", "which KivoTerm is running, and whether a restart would change it"},
        {"which", "show where a command's program is"},
        {"whoami", "print the user's name"},
        {"xargs", "build and run commands from its input"},
        {"yes", "print a line over and over"},
    };
    std::string want = "KivoTerm's own commands:\n";
    for (const auto& [name, summary] : rows) {
        // snprintf cuts a line at 159 characters, its newline included; a summary too long for
        // that would need a larger buffer to match the real help.
        char line[160];
        // For "ls" this gives two spaces, the name, six spaces of padding and one separating
        // space. Names of eight letters, such as "basename", get just the separating space.
        std::snprintf(line, sizeof line, "  %-8s %s\n", name, summary);
        want += line;
    }
    // The blank line closes the listing, so a command printed after "yes" fails the comparison
    // too.
    want += "\n";
    auto help = run_program({tool_path(), "--help"}, "");
    size_t at = help.out.find("KivoTerm's own commands:\n");
    // This has to stop the test: substr throws when its start is npos.
    ASSERT_NE(at, std::string::npos) << help.out;
    EXPECT_EQ(help.out.substr(at, want.size()), want);
    // Ties the number of rows to the table, apart from what the help prints.
    EXPECT_EQ(std::size(rows), kt::tool_count());
}

TEST(Entry, FailedAndBrokenOutput) {
    // A full disk: one message, and at least the command's trouble status (2 where 1 would be
    // an answer, as grep's "no line selected", or a lesser trouble; 4 for sed); a higher status
    // the command chose stays. (yes alone stops without a word: small_cmds_test.)
    struct Full {
        // Shell text placed after the tool's path. Bash reads it, so quotes work, and so does the
        // <(echo a) of the cmp row, which a plain sh need not know.
        std::string cmd;
        int status;
    } fulls[] = {
        {"basename x", 1},
        {"grep b", 2},
        {"grep -c zz", 2},
        {"ls /", 2},
        {"awk 'BEGIN { print 1 }'", 2},
        {"awk 'BEGIN { print 1; exit 3 }'", 3},
        {"sed p", 4},
        {"sed q5", 5},
        {"diff - /dev/null", 2},
        {"cmp - <(echo a)", 2},
        {"jq -n 1", 2},
        {"expr 1 + 1", 2},
    };
    for (const Full& f : fulls) {
        SCOPED_TRACE(f.cmd);
        // Writes to /dev/full fail with ENOSPC. The input "b\n" gives the commands that read it
        // something to print: grep b selects the line, grep -c zz prints a count of 0, and diff
        // and cmp find a difference. Standard error is not redirected, so the message can be
        // compared.
        auto r = run_program({"/bin/bash", "-c", tool_path() + " " + f.cmd + " >/dev/full"}, "b\n");
        // The message begins with the command's name, not kivotool: "grep -c zz" gives "grep".
        std::string name = f.cmd.substr(0, f.cmd.find(' '));
        EXPECT_EQ(r.err, name + ": write error: No space left on device\n");
        EXPECT_EQ(r.status, f.status);
    }
    // PIPESTATUS[0] is the status of yes; $? would be that of head. 141 is 128 + 13, bash's status
    // for a process killed by SIGPIPE.
    auto pipe = run_program(
        {"/bin/bash", "-c", tool_path() + " yes | head -n2; echo \"${PIPESTATUS[0]}\""}, "");
    EXPECT_EQ(pipe.out, "y\ny\n141\n");
    EXPECT_EQ(pipe.err, "");
    // With SIGPIPE ignored the process cannot die of it: status 141, still no message.
    auto ignored =
        run_program({"/bin/bash", "-c",
                     "trap '' PIPE; " + tool_path() + " yes | head -n1; echo \"${PIPESTATUS[0]}\""},
                    "");
    EXPECT_EQ(ignored.out, "y\n141\n");
    EXPECT_EQ(ignored.err, "");
}

// With tracking on, by either value, a run without leaks must look just like one without tracking:
// same output, nothing on standard error, status 0.
TEST(Entry, LeakTrackingLeavesCleanRunsAlone) {
    for (const char* v : {"1", "leaks"}) {
        auto r = run_program({tool_path(), "basename", "a/b"}, "",
                             {std::string("KIVOTOOL_MEMTRACK=") + v});
        EXPECT_EQ(r.out, "b\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    // Here head closes the pipe while yes is still writing. The assignment stands before the first
    // command of the pipeline, so it applies to yes and not to head.
    auto yes = run_program(
        {"/bin/bash", "-c", "KIVOTOOL_MEMTRACK=leaks " + tool_path() + " yes | head -n1"}, "");
    EXPECT_EQ(yes.out, "y\n");
}

// Gives each test its own new folder in dir and removes it afterwards, so that no installed link
// is left for the next test.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kt-install-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // remove_all deletes symbolic links without following them, so the program that the links
    // point to stays.
    void TearDown() override { stdfs::remove_all(dir); }
    std::string dir;
};

TEST_F(Install, LinksRunTheCommands) {
    // Neither new nor bin exists yet, so --install has to make both levels.
    std::string bin = dir + "/new/bin";
    // The doubled slash at the end must not hinder the install.
    auto r = run_program({tool_path(), "--install", bin + "//"}, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Links hold the resolved absolute path of the program, so they do not depend on the current
    // folder or on how the tool was called.
    EXPECT_EQ(stdfs::read_symlink(bin + "/yes"), stdfs::canonical(tool_path()));
    // Started through the link, argv[0] ends in dirname, which picks the command as in
    // ChoosingTheCommand.
    auto d = run_program({bin + "/dirname", "a//b//"}, "");
    EXPECT_EQ(d.out, "a\n");
    // Running it again replaces its own links.
    EXPECT_EQ(run_program({tool_path(), "--install", bin}, "").status, 0);
}

TEST_F(Install, NeverReplacesWhatIsNotItsOwnLink) {
    // Sets up a regular file, a folder and a foreign link under command names, plus a file whose
    // name is no command. Each ofstream is a temporary that closes at the end of its statement, so
    // the text is written before the program starts.
    std::ofstream(dir + "/true") << "keep me";
    std::ofstream(dir + "/other") << "unrelated";
    stdfs::create_directory(dir + "/clear");
    stdfs::create_symlink("/bin/true", dir + "/false");
    auto r = run_program({tool_path(), "--install", dir}, "");
    EXPECT_EQ(r.status, 1);
    // One message for each name that is taken, in table order: clear, false, true. The file
    // "other" is in nobody's way and is not mentioned.
    EXPECT_EQ(r.err, "kivotool: not replacing '" + dir +
                         "/clear': it is not a link to this program\n"
                         "kivotool: not replacing '" +
                         dir +
                         "/false': it is not a link to this program\n"
                         "kivotool: not replacing '" +
                         dir + "/true': it is not a link to this program\n");
    std::ifstream kept(dir + "/true");
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "keep me");
    EXPECT_EQ(stdfs::read_symlink(dir + "/false"), "/bin/true");
    EXPECT_TRUE(stdfs::is_directory(dir + "/clear"));
    // A refusal does not end the run: the names that are free still get their links, though the
    // status is 1.
    EXPECT_TRUE(stdfs::is_symlink(dir + "/basename"));
}

TEST_F(Install, Failures) {
    std::ofstream(dir + "/file") << "x";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The first two rows give too few and too many folders. In the last one a regular file stands
    // where a parent folder is needed, so making the folder fails with ENOTDIR.
    const Case cases[] = {
        {{}, "kivotool: --install needs one folder\n"},
        {{"a", "b"}, "kivotool: --install needs one folder\n"},
        {{dir + "/file/sub"}, "kivotool: cannot make '" + dir + "/file/sub': Not a directory\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{tool_path(), "--install"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run_program(argv, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
}

} // namespace
