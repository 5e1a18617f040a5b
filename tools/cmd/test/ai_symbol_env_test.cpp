// ai symbol over a small tree (definitions by language, whole words, the limit and its line,
// ignored and binary files), ai env's report and refusals, ai unlock and ai locks between two
// owners and across processes, the commands the terminal answers when no terminal program is
// found, and the group's help and dispatch.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "test/support/scratch.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::run_program;
using kt_test::tool_path;

// Tests that need two separate trees call this twice in one test and rely on getting a different
// folder each time.
std::string temp_dir() { return kivo_test::run_temp_dir("kt-ai2s"); }

// Starts the tool as a process of its own with empty standard input, in the folder dir. Calls
// share no memory, so whatever one call sees of an earlier one comes from files on disk. The env
// entries are written NAME=value.
kt_test::Run_Output ai(const std::vector<std::string>& args, const std::string& dir,
                       const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{tool_path(), "ai"};
    // With empty args the command line stays at "kivotool ai", which the group test uses to get
    // the help text.
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, "", env, dir);
}

TEST(AiSymbol, DefinitionsAndUses) {
    std::string dir = temp_dir();
    kivo_test::put_file(dir + "/src/a.c",
                        "#include <x.h>\n\nint foo(void) {\n  return 1;\n}\n\n\n\nint x = foo();\n"
                        "foo_bar = foo();\nmy_foo(a.foo);\n");
    // The name follows a receiver here and a class qualifier in p.cpp. A definition search that
    // expects the name right after the keyword or the return type would miss both.
    kivo_test::put_file(dir + "/src/s.go", "package s\n\nfunc (s *Server) Start() {\n}\n");
    kivo_test::put_file(dir + "/src/p.cpp", "void Parser::parse() {\n}\n");
    kivo_test::put_file(dir + "/notes.md", "# foo\ncall foo here\n");
    // This would count as a definition if the folder were scanned, so its absence from the
    // expected rows shows that node_modules is passed over.
    kivo_test::put_file(dir + "/node_modules/m.js", "function foo() {}\n");
    kivo_test::put_file(dir + "/ignored.c", "int foo(void);\n");
    kivo_test::put_file(dir + "/.gitignore", "ignored.c\n");
    // The content is plain text that holds the word, so only the file's name can keep it out of
    // the results.
    kivo_test::put_file(dir + "/pic.png", "foo\n");
    // The length of 4 keeps the zero byte. Without it the string would end at "foo", the file
    // would be ordinary text, and it would show up as one more use.
    kivo_test::put_file(dir + "/bin.dat", std::string("foo\0", 4));
    // A line set in from both ends with ideographic and no-break spaces.
    kivo_test::put_file(dir + "/ws/u.txt", "\u3000\u00a0 spaced call \u3000\u00a0\r\n");
    struct Row {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    const std::string pre = "kivotool ai symbol: ";
    // Definitions come first, then a blank line, then uses, with a folder's subfolders ahead of
    // its own files. The limit counts uses alone: foo has 3, so a limit of 1 shows the definition,
    // one use and "2 more". Under src three files are scanned: a.c, s.go and p.cpp. Finding
    // nothing gives status 1 with the message on standard output, while refusals write to standard
    // error.
    const Row rows[] = {
        {{"symbol", "foo"},
         "src/a.c:3: int foo(void) {\n\nsrc/a.c:9: int x = foo();\n"
         "notes.md:1: # foo\nnotes.md:2: call foo here\n",
         "",
         0},
        {{"symbol", "--limit", "1", "foo"},
         "src/a.c:3: int foo(void) {\n\nsrc/a.c:9: int x = foo();\n"
         "... 2 more uses (--limit raises the number shown)\n",
         "",
         0},
        {{"symbol", "Start", "src/"}, "src/s.go:3: func (s *Server) Start() {\n", "", 0},
        {{"symbol", "--json", "parse", "src"},
         "{\"name\":\"parse\",\"files_scanned\":3,\"definitions\":[{\"path\":\"src/p.cpp\","
         "\"line\":1,\"text\":\"void Parser::parse() {\"}],\"uses\":[],\"uses_total\":0}\n",
         "",
         0},
        {{"symbol", "nothing_here", "src"}, "no match for nothing_here in 3 files\n", "", 1},
        {{"symbol", "spaced", "ws"}, "ws/u.txt:1: spaced call\n", "", 0},
        {{"symbol"},
         "",
         pre + "a NAME and at most one folder are needed\nTry 'kivotool ai symbol --help' for more "
               "information.\n",
         1},
        {{"symbol", "a", "b", "c"},
         "",
         pre + "a NAME and at most one folder are needed\nTry 'kivotool ai symbol --help' for more "
               "information.\n",
         1},
        {{"symbol", "--limit", "0", "foo"},
         "",
         pre + "the limit 0 is not a whole number of at least 1.\n",
         1},
        {{"symbol", "--limit", "1234567890123456", "foo"},
         "",
         pre + "the limit 1234567890123456 is not a whole number of at least 1.\n",
         1},
        {{"symbol", "", "src"}, "", pre + "the name is empty.\n", 1},
        {{"symbol", "foo", "notes.md"}, "", pre + "notes.md is not a folder.\n", 1},
    };
    for (const Row& r : rows) {
        // The row with only "symbol" has no second argument, so the size is checked before args[1]
        // is read.
        SCOPED_TRACE(r.args.size() > 1 ? r.args[1] : "");
        kt_test::Run_Output o = ai(r.args, dir);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(o.err, r.err);
        EXPECT_EQ(o.status, r.status);
    }
    // Many files and uses: the workers' results are in file and line order, whatever thread
    // scanned them, and 150 uses show 100 and the rest as a count.
    std::string many = temp_dir();
    // Counting from 1000 gives every name four digits, so order by name equals order by number.
    // With plain numbers f10 would sort before f2 and the expected order would be harder to state.
    for (int i = 0; i < 150; ++i)
        kivo_test::put_file(many + "/f" + std::to_string(1000 + i) + ".txt", "x widget\n");
    kt_test::Run_Output o = ai({"symbol", "widget"}, many);
    EXPECT_EQ(o.status, 0);
    // A match of rfind at position 0 is a prefix test: the output must start with these lines, not
    // just contain them.
    EXPECT_EQ(o.out.rfind("f1000.txt:1: x widget\nf1001.txt:1: x widget\n", 0), 0u);
    // f1099 is the hundredth file, so it is the last one shown under the default limit, and 150 -
    // 100 leaves 50 for the closing count.
    EXPECT_NE(
        o.out.find("f1099.txt:1: x widget\n... 50 more uses (--limit raises the number shown)\n"),
        std::string::npos);
}

TEST(AiEnv, ReportAndRefusals) {
    std::string dir = temp_dir();
    mkdir((dir + "/bin1").c_str(), 0755);
    mkdir((dir + "/bin2").c_str(), 0755);
    for (const char* d : {"/bin1/", "/bin2/"}) {
        kivo_test::put_file(dir + d + "git", "#!/bin/sh\necho 'git version 9.9'\n");
        chmod((dir + d + "git").c_str(), 0755);
    }
    // bin3 names bin1's folder and bin4/git its file: other folders as written, so bin1's git
    // hides them as it hides bin2's.
    symlink("bin1", (dir + "/bin3").c_str());
    mkdir((dir + "/bin4").c_str(), 0755);
    // A relative link target is resolved from the folder that holds the link, so ../bin1/git is
    // read from bin4, not from the working folder of the test.
    symlink("../bin1/git", (dir + "/bin4/git").c_str());
    // Eight entries in all, the number the report must give: the repeated bin1/ and the missing
    // folder none are counted too.
    std::string path = dir + "/bin1:" + dir + "/bin2:" + dir + "/bin1/:" + dir + "/none:" + dir +
                       "/bin3:" + dir + "/bin4:/usr/bin:/bin";
    kt_test::Run_Output o = ai({"env"}, dir, {"PATH=" + path});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind("os: ", 0), 0u);
    EXPECT_NE(o.out.find("\n  git: git version 9.9  (" + dir + "/bin1/git)\n"), std::string::npos)
        << o.out;
    // bin1/ is a duplicate of bin1 despite its trailing slash, and is shown as it was written. The
    // two findings are matched as one string, so nothing may stand between them; bin3, a link to
    // bin1, is therefore not reported there as a duplicate.
    EXPECT_NE(o.out.find("\npath: 8 entries\n  duplicate entry: " + dir +
                         "/bin1/\n  missing folder: " + dir + "/none\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("  shadowed: " + dir + "/bin1/git hides " + dir + "/bin2/git\n"),
              std::string::npos);
    EXPECT_NE(o.out.find("  shadowed: " + dir + "/bin1/git hides " + dir + "/bin3/git\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("  shadowed: " + dir + "/bin1/git hides " + dir + "/bin4/git\n"),
              std::string::npos)
        << o.out;
    // bin1/ is bin1 again: its git hides nothing.
    EXPECT_EQ(o.out.find("hides " + dir + "/bin1/git"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\nkivoterm: kivotool 1.0.1 (kivolib untagged)\n"), std::string::npos);
    o = ai({"env", "--json"}, dir, {"PATH=" + path});
    // The first line feed is also the last character, so the JSON report is exactly one line.
    EXPECT_EQ(o.out.find('\n'), o.out.size() - 1);
    EXPECT_NE(
        o.out.find("\"git\":{\"path\":\"" + dir + "/bin1/git\",\"version\":\"git version 9.9\"}"),
        std::string::npos);
    EXPECT_NE(o.out.find(",\"kivoterm\":\"kivotool 1.0.1 (kivolib untagged)\",\"path_entries\":8,"),
              std::string::npos);
    o = ai({"env", "extra"}, dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              "kivotool ai env: env takes no operands\nTry 'kivotool ai env --help' for more "
              "information.\n");
    o = ai({"env", "--json", "--help"}, dir);
    EXPECT_EQ(o.out.rfind("{\"name\":\"ai env\",", 0), 0u);
}

TEST(AiUnlock, OwnersForceAndListing) {
    std::string home = temp_dir(), dir = temp_dir();
    std::vector<std::string> env{"KIVOTERM_HOME=" + home};
    // Everything below counts on these two claims, hence ASSERT. The name srcx begins with src, so
    // a comparison of bare text prefixes would wrongly take srcx/y to lie inside src.
    ASSERT_EQ(
        ai({"lock", "--owner", "a", "--note", "why", dir + "/src/x.c", dir + "/srcx/y"}, dir, env)
            .status,
        0);
    // The folder is refused because a holds a file inside it. Owner b thus ends up with no claim
    // at all, which the later counts depend on.
    ASSERT_EQ(ai({"lock", "--owner", "b", dir + "/src"}, dir, env).status, 1);
    // Listing from another process: a folder lists the claims below it, not a sibling's.
    kt_test::Run_Output o = ai({"locks", "src"}, dir, env);
    // The inner find gives the first tab and the outer one the second, so the text compared is the
    // path and the owner. The fields after them are left out.
    EXPECT_EQ(o.out.substr(0, o.out.find('\t', o.out.find('\t') + 1)), dir + "/src/x.c\ta");
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1);
    o = ai({"unlock", "--owner", "b", "src/x.c"}, dir, env);
    EXPECT_EQ(o.status, 1);
    // The seconds left depend on when the call runs, so the line is checked in two pieces, before
    // and after that number.
    EXPECT_EQ(o.out.rfind("unlocked 0\nheld\t" + dir + "/src/x.c\ta\t", 0), 0u) << o.out;
    EXPECT_NE(o.out.find(" s\twhy\n"), std::string::npos);
    // With --all, --force does not reach other owners' claims: b has none, so the count is 0 while
    // both of a's claims stay.
    o = ai({"unlock", "--owner", "b", "--all", "--force"}, dir, env);
    EXPECT_EQ(o.out, "unlocked 0\n");
    // Naming the path together with --force does release another owner's claim. That leaves a with
    // srcx/y only, which the next call counts as 1.
    o = ai({"unlock", "--json", "--owner", "b", "--force", "src/x.c"}, dir, env);
    EXPECT_EQ(o.out, "{\"unlocked\":1,\"refused\":[]}\n");
    EXPECT_EQ(o.status, 0);
    o = ai({"unlock", "--owner", "a", "--all"}, dir, env);
    EXPECT_EQ(o.out, "unlocked 1\n");
    o = ai({"locks", "--json"}, dir, env);
    EXPECT_EQ(o.out, "{\"locks\":[]}\n");
    const std::string ask = "kivotool ai unlock: Name what to let go of, or say --all: kivotool ai "
                            "unlock (--all | PATH...)\n";
    EXPECT_EQ(ai({"unlock"}, dir, env).err, ask);
    EXPECT_EQ(ai({"unlock", "--all", "a.txt"}, dir, env).err, ask);
    o = ai({"unlock", "a.txt"}, dir, env);
    EXPECT_EQ(o.err, "kivotool ai unlock: Say who claims it with --owner NAME (inside an KivoTerm "
                     "split the split is the owner).\n");
    EXPECT_EQ(ai({"locks", "a", "b"}, dir, env).err,
              "kivotool ai locks: Takes at most one path.\n");
}

TEST(AiGroup, HelpDispatchAndTerminalCommands) {
    std::string dir = temp_dir();
    kt_test::Run_Output o = ai({}, dir);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(
        o.out.rfind("Usage: kivotool ai SUBCOMMAND [ARGUMENT]...\n\nCommands for AI agents to "
                    "read, search, edit and run code in the terminal.\n\nSubcommands:\n"
                    "  outline     List a file's functions, types and sections by line\n",
                    0),
        0u);
    EXPECT_NE(o.out.find("\nEvery subcommand takes --json (stable field names) and --help (with "
                         "--json: as data).\nOutput is compact and never coloured. Line numbers "
                         "are always shown.\n\nPart of KivoTerm: "),
              std::string::npos);
    // Help is recognised with --json on either side of it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h", "--json"}, std::vector<std::string>{"--json", "-h"}}) {
        o = ai(args, dir);
        EXPECT_EQ(
            o.out.rfind("{\"name\":\"ai\",\"summary\":\"Commands for AI agents to read, "
                        "search, edit and run code in the terminal.\",\"commands\":[{\"name\":"
                        "\"outline\",",
                        0),
            0u);
    }
    // Without a help option, --json in the place of the subcommand is taken as its name, even when
    // a real subcommand follows.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json"}, std::vector<std::string>{"--json", "outline"}}) {
        o = ai(args, dir);
        EXPECT_EQ(o.err, "ai: unknown subcommand '--json' (kivotool ai --help lists them)\n");
        EXPECT_EQ(o.status, 1);
    }
    o = ai({"outline", "--bogus"}, dir);
    EXPECT_EQ(o.err, "kivotool ai outline: unrecognized option '--bogus'\nTry 'kivotool ai outline "
                     "--help' for more information.\n");
    o = ai({"last", "--help"}, dir);
    EXPECT_EQ(o.out.rfind("Usage: kivotool ai last [--json] [--max-lines N] [--split S] [N]\n", 0),
              0u);
    // The tool copied where no terminal program lies beside it: PATH has none either.
    std::string lone = dir + "/kivotool";
    // The copy sits alone in the test's folder, so a terminal program built next to the original
    // tool cannot be picked up by a search beside it.
    std::filesystem::copy_file(tool_path(), lone);
    chmod(lone.c_str(), 0755);
    o = run_program({lone, "ai", "agents"}, "", {"PATH=/nonexistent"}, dir);
    EXPECT_EQ(o.err, "kivotool ai agents: KivoTerm's program could not be started: kivoterm\n");
    EXPECT_EQ(o.status, 1);
    // A terminal program beside it answers, with its arguments as given and its own status.
    std::string fake = dir + "/kivoterm_d";
    // The script prints its arguments and then kills itself with signal 9, which must come back as
    // status 128 + 9 = 137.
    kivo_test::put_file(fake, "#!/bin/sh\necho \"$@\"\nkill -9 $$\n");
    chmod(fake.c_str(), 0755);
    // The shortened --max-l must arrive as typed: the tool may check the options, but passes on
    // the original words.
    o = run_program({lone, "ai", "last", "--json", "--max-l", "50", "3"}, "", {}, dir);
    EXPECT_EQ(o.out, "last --json --max-l 50 3\n");
    EXPECT_EQ(o.status, 137);
    // The script would have echoed its arguments, so empty output shows that the option without
    // its value was refused before the program was started.
    o = run_program({lone, "ai", "last", "--max-lines"}, "", {}, dir);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.status, 1);
}

// Hosted in the shell, the terminal program that answers reads and writes the job's own streams
// (its redirections), not the shell's.
TEST(AiGroup, TerminalProgramGetsTheJobsStreams) {
    std::string dir = temp_dir();
    std::string fake = dir + "/kivoterm";
    // Each stream gets its own mark: the line read from input appears between < and >, "said" goes
    // to standard error, and status 4 shows that the exit code is handed back.
    kivo_test::put_file(fake, "#!/bin/sh\nread l\necho \"$@ <$l>\"\necho said >&2\nexit 4\n");
    chmod(fake.c_str(), 0755);
    const char* path = getenv("PATH");
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned.
    std::string old_path = path ? path : "";
    // The test's folder goes first so that its script wins over an installed kivoterm. This
    // changes the test process itself, not just a child, so it has to be undone at the end.
    setenv("PATH", (dir + ":" + old_path).c_str(), 1);
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    // The ai rows pass their words through unchanged, while term translates its own: zoom reaches
    // the program as "command zoom_split".
    const Row rows[] = {
        {"ai", {"last", "--max-l", "5", "3"}, "last --max-l 5 3 <in>\n"},
        {"ai", {"errors", "--json"}, "errors --json <in>\n"},
        {"ai", {"agents"}, "agents <in>\n"},
        {"term", {"zoom"}, "command zoom_split <in>\n"},
    };
    for (const Row& r : rows) {
        kt_test::Hosted_Options opt;
        opt.in = "in\n";
        opt.folder = dir;
        auto h = kt_test::run_hosted(r.name, r.args, opt);
        EXPECT_EQ(h.out, r.out) << r.name << " " << r.args[0];
        EXPECT_EQ(h.err, "said\n") << r.name << " " << r.args[0];
        EXPECT_EQ(h.status, 4) << r.name << " " << r.args[0];
    }
    // term's own texts go to the job's streams too.
    kt_test::Hosted_Options opt;
    opt.folder = dir;
    auto help = kt_test::run_hosted("term", {"--help"}, opt);
    EXPECT_TRUE(help.out.starts_with("kivotool term: ")) << help.out;
    EXPECT_EQ(help.status, 0);
    auto usage = kt_test::run_hosted("term", {"split", "sideways"}, opt);
    EXPECT_EQ(usage.err, "kivotool: term split right|down\n");
    EXPECT_EQ(usage.status, 2);
    // The checks above are all EXPECT, so a failing one still gets here. An ASSERT would return
    // early and leave the changed PATH to later tests in the same process.
    setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);
}

} // namespace
