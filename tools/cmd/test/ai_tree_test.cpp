// ai tree and ai brief: the budget and operand messages, singular and plural counts, folded
// folders, the summary lines, the budget held on this repository and on /usr/share/doc (JSON's
// line count equal to the text's); brief's build and test commands, README lines, version
// control and branch over small fixture folders, and this repository at a glance.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "test/support/scratch.h"
#include "tools/cmd/test/run_program.h"

namespace {

namespace fs = std::filesystem;
using kt_test::run_program;
using kt_test::tool_path;

// The brief fixtures call this once per case and compare whole lists of build files, so each call
// has to give an empty folder; files of an earlier case would show up in the next one's output.
std::string temp_dir() { return kivo_test::run_temp_dir("kt-aitree"); }

// Puts the tool's path and "ai" in front, so callers pass the subcommand first; args is a copy
// because of that insertion. dir is the folder the command runs in, which lets the expected texts
// use short relative names. The calls on KIVO_SOURCE_DIR and /usr/share/doc leave it empty.
kt_test::Run_Output ai(std::vector<std::string> args, const std::string& dir = {}) {
    args.insert(args.begin(), {tool_path(), "ai"});
    return run_program(args, "", {}, dir);
}

size_t lines_of(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

TEST(AiTree, MessagesAndCounts) {
    std::string dir = temp_dir();
    // Four files count, of 3 + 1 + 1 + 1 = 6 bytes, which is the "./  4 files  6 B" expected
    // below. The file under node_modules is in neither number, because that folder is folded.
    kivo_test::put_file(dir + "/one/a.txt", "abc");
    kivo_test::put_file(dir + "/two/a", "1");
    kivo_test::put_file(dir + "/two/b", "2");
    kivo_test::put_file(dir + "/node_modules/x/y.js", "y");
    kivo_test::put_file(dir + "/plain", "p");
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    const std::string bad = "kivotool ai tree: the budget ";
    // The refused budgets cover a value just under the minimum, zero, an exponent, sixteen digits,
    // and an empty value, which the message shows as ''. With 9 and then x the message names x, so
    // the last --budget is the one that counts. "--budg" is accepted as a shortened --budget.
    // Budget 2 is just enough for "one": its own line and a.txt, the same two lines that the JSON
    // row reports as "lines":2.
    const Case cases[] = {
        {{"--budget", "1"}, "", bad + "1 is not a whole number of at least 2.\n", 1},
        {{"--budget", "0"}, "", bad + "0 is not a whole number of at least 2.\n", 1},
        {{"--budget", "1e3"}, "", bad + "1e3 is not a whole number of at least 2.\n", 1},
        {{"--budget", "1234567890123456"},
         "",
         bad + "1234567890123456 is not a whole number of at least 2.\n",
         1},
        {{"--budget="}, "", bad + "'' is not a whole number of at least 2.\n", 1},
        {{"--budget", "9", "--budget", "x"},
         "",
         bad + "x is not a whole number of at least 2.\n",
         1},
        {{"a", "b"},
         "",
         "kivotool ai tree: at most one folder is expected\nTry 'kivotool ai tree --help' for "
         "more information.\n",
         1},
        {{"plain"}, "", "kivotool ai tree: plain is not a folder.\n", 1},
        {{"missing"}, "", "kivotool ai tree: cannot read missing: No such file or directory\n", 1},
        {{"--bogus"},
         "",
         "kivotool ai tree: unrecognized option '--bogus'\nTry 'kivotool ai tree --help' for more "
         "information.\n",
         1},
        {{"--budget", "2", "one"}, "one/  1 file  3 B\n  a.txt  3 B\n", "", 0},
        {{"--budg", "5", "two"}, "two/  2 files  2 B\n  a  1 B\n  b  1 B\n", "", 0},
        {{"--json", "one"},
         "{\"dir\":\"one\",\"files\":1,\"size\":3,\"lines\":2,\"truncated\":false,\"entries\":[{"
         "\"path\":\"a.txt\",\"kind\":\"file\",\"size\":3,\"files\":0,\"folded\":false}]}\n",
         "",
         0},
        {{},
         "./  4 files  6 B\n  node_modules/  (folded)\n  one/  1 file  3 B\n    a.txt  3 B\n  "
         "two/  2 files  2 B\n    a  1 B\n    b  1 B\n  plain  1 B\n",
         "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "." : c.args[0]);
        std::vector<std::string> args{"tree"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        kt_test::Run_Output o = ai(args, dir);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
    }
    // The help as data: the budget option, then the group's two.
    kt_test::Run_Output o = ai({"tree", "--help", "--json"}, dir);
    EXPECT_NE(
        o.out.find("\"usage\":\"kivotool ai tree [--json] [--budget N] [DIR]\",\"options\":"
                   "[{\"flag\":\"--budget N\",\"meaning\":\"most lines to print (default "
                   "60)\"},{\"flag\":\"--json\",\"meaning\":\"Print one JSON object instead of "
                   "text\"},{\"flag\":\"--help\","),
        std::string::npos)
        << o.out;
    // A folded folder reports size 0 and 0 files although it holds y.js; "folded" is what tells it
    // from an empty folder.
    o = ai({"tree", "--json"}, dir);
    EXPECT_NE(o.out.find("{\"path\":\"node_modules\",\"kind\":\"dir\",\"size\":0,\"files\":0,"
                         "\"folded\":true}"),
              std::string::npos);
}

// Hidden folders and files of a shown folder: a folder line, then a file line, with the
// folder's indent; the output holds the budget.
TEST(AiTree, SummaryLinesAndBudget) {
    std::string dir = temp_dir();
    // Under top are 6 folders and 14 files, more than 8 lines can show, so both kinds need a
    // summary line. Each file has 300000 bytes, so the hidden total is in KB or MB however many
    // files are hidden.
    for (int i = 0; i < 6; ++i) kivo_test::put_file(dir + "/top/d" + std::to_string(i) + "/f", "x");
    for (int i = 0; i < 14; ++i)
        kivo_test::put_file(dir + "/top/f" + std::to_string(i), std::string(300000, 'z'));
    kt_test::Run_Output o = ai({"tree", "--budget", "8"}, dir);
    EXPECT_EQ(o.status, 0);
    EXPECT_LE(lines_of(o.out), 8u) << o.out;
    std::smatch m;
    // \1 repeats the indent captured on the folders line, so the files line must follow directly
    // and start at the same column.
    ASSERT_TRUE(std::regex_search(o.out, m,
                                  std::regex("\n(  +)\\.\\.\\. [0-9]+ more folders\n\\1\\.\\.\\. "
                                             "[0-9]+ more files  [0-9.]+ [KM]B\n")))
        << o.out;

    // The budget holds on real trees, and JSON counts the lines the text has.
    for (const char* tree : {KIVO_SOURCE_DIR, "/usr/share/doc"}) {
        for (const char* budget : {"2", "5", "20", "60", "200"}) {
            SCOPED_TRACE(std::string(tree) + " " + budget);
            // Text and JSON come from two separate runs, so the tree must stay unchanged between
            // them for the line counts to agree.
            kt_test::Run_Output text = ai({"tree", "--budget", budget, tree});
            kt_test::Run_Output json = ai({"tree", "--json", "--budget", budget, tree});
            EXPECT_EQ(text.status, 0);
            EXPECT_LE(lines_of(text.out), size_t(std::stoi(budget)));
            // The closing comma makes the number match whole: a count of 6 would otherwise also be
            // found in "lines":60.
            EXPECT_NE(json.out.find(",\"lines\":" + std::to_string(lines_of(text.out)) + ","),
                      std::string::npos);
            EXPECT_TRUE(text.out.starts_with(std::string(tree) + "/  ")) << text.out;
        }
    }
    // A tool that printed only a line or two would also hold the budget, so 60 must yield more
    // than 20 lines here, with tools/ at the first level, indented by two spaces.
    o = ai({"tree", "--budget", "60", KIVO_SOURCE_DIR});
    EXPECT_GT(lines_of(o.out), 20u);
    EXPECT_NE(o.out.find("\n  tools/  "), std::string::npos) << o.out;
}

struct Brief_Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string json_tail; // the JSON from "build_files" on
};

TEST(AiBrief, Fixtures) {
    // The badge and the blank line after it are expected to be skipped, and the line of 200 w's to
    // be cut to 120 followed by "...".
    const std::string readme = "[![badge](x)](y)\n\n# Title\n" + std::string(200, 'w') + "\n";
    // The crate's Cargo.toml is listed before the root one, and the commands come from the crate
    // alone. Only top-level npm script names count: "a" inside the lint string and "no" inside
    // deep must not appear. The Makefile has both check and test targets, and make check is
    // chosen. sub/foo_check.sh is found one folder down, while a/b/c/deep_check.sh, three down, is
    // not. The .ps1 script is called with a backslash, the .sh script with a slash.
    const Brief_Case cases[] = {
        {"cargo",
         {{"Cargo.toml", ""}},
         "\"build_files\":[\"Cargo.toml\"],\"build\":[\"cargo build\"],\"test\":[\"cargo "
         "test\"]"},
        {"cargo in a crate first",
         {{"Cargo.toml", ""}, {"crates/a/Cargo.toml", ""}},
         "\"build_files\":[\"crates/a/Cargo.toml\",\"Cargo.toml\"],\"build\":[\"cd crates/a && "
         "cargo build\"],\"test\":[\"cd crates/a && cargo test\"]"},
        {"npm build and test",
         {{"package.json", "{\"name\":\"x\",\"scripts\":{\"build\":\"tsc\",\"test\":\"jest\"}}"}},
         "\"build_files\":[\"package.json\"],\"build\":[\"npm install\",\"npm run "
         "build\"],\"test\":[\"npm test\"]"},
        {"npm other scripts",
         {{"package.json",
           "{\"scripts\": {\"start\" : \"node .\", \"lint\":\"x {\\\"a\\\": 1}\", \"deep\": "
           "{\"no\": 1}}}"}},
         "\"build_files\":[\"package.json\"],\"build\":[\"npm install\",\"(npm scripts: start, "
         "lint, deep)\"],\"test\":[]"},
        {"makefile check",
         {{"Makefile", "all:\n\tcc x.c\ncheck: all\n\t./t\ntest: x\n"}},
         "\"build_files\":[\"Makefile\"],\"build\":[\"make\"],\"test\":[\"make check\"]"},
        {"odin",
         {{"main.odin", "package main\n"}},
         "\"build_files\":[],\"build\":[\"odin build . -o:minimal\"],\"test\":[\"odin test .\"]"},
        {"scripts",
         {{"sub/foo_check.sh", ""}, {"run_tests.ps1", ""}, {"a/b/c/deep_check.sh", ""}},
         "\"build_files\":[],\"build\":[],\"test\":[\"cd sub && ./foo_check.sh\","
         "\".\\\\run_tests.ps1\"]"},
        {"cmake",
         {{"CMakeLists.txt", ""}, {"build.sh", ""}},
         "\"build_files\":[\"CMakeLists.txt\",\"build.sh\"],\"build\":[\"cmake -S . -B build && "
         "cmake --build build\",\"./build.sh\"],\"test\":[\"ctest --test-dir build\"]"},
    };
    for (const Brief_Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = temp_dir();
        for (const auto& [path, bytes] : c.files) kivo_test::put_file(dir + "/" + path, bytes);
        kt_test::Run_Output o = ai({"brief", "--json"}, dir);
        EXPECT_EQ(o.status, 0);
        // substr below throws when its start is past the end, so the assertion ends the test
        // before a position that was not found is used.
        size_t at = o.out.find("\"build_files\"");
        ASSERT_NE(at, std::string::npos) << o.out;
        EXPECT_EQ(o.out.substr(at, o.out.find(",\"readme\"") - at), c.json_tail);
    }

    // README lines, languages, version control.
    std::string dir = temp_dir() + "/checkout";
    kivo_test::put_file(dir + "/README.md", readme);
    const char* exts[] = {"c", "cpp", "rs", "go", "py", "js", "ts", "sh", "lua", "md"};
    // Sizes run from 100 bytes for c to 109 for md, so the order by size is fixed. With the
    // README's 227 bytes Markdown comes to 336 and leads, and C is the smallest.
    for (size_t i = 0; i < std::size(exts); ++i)
        kivo_test::put_file(dir + "/src/f." + std::string(exts[i]), std::string(100 + i, 'x'));
    // A .git file in place of a folder names the real one. Its relative path is taken from the
    // checkout folder, so wt-git lies beside checkout inside the temp folder.
    kivo_test::put_file(dir + "/.git", "gitdir: ../wt-git\n");
    kivo_test::put_file(dir + "/../wt-git/HEAD", "ref: refs/heads/feature/x\n");
    // create_directory makes just the last level, so the checkout folder must already exist;
    // writing the README made it. An empty .jj is enough to be reported as jj, and the .git file
    // makes it colocated.
    fs::create_directory(dir + "/.jj");
    kt_test::Run_Output o = ai({"brief"}, dir);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.out.starts_with("./  12 files  ")) << o.out; // .git is a file here
    EXPECT_NE(o.out.find("  jj (git colocated) feature/x\nlanguages: Markdown "), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("\nREADME.md:\n  # Title\n  " + std::string(120, 'w') + "...\n"),
              std::string::npos)
        << o.out;
    size_t langs = o.out.find("languages: ");
    std::string lang_line = o.out.substr(langs, o.out.find('\n', langs) - langs);
    // Each language shown has one opening bracket. Ten languages are present and the text stops at
    // eight, while the JSON list below still ends with C, the smallest.
    EXPECT_EQ(std::count(lang_line.begin(), lang_line.end(), '('), 8) << lang_line;
    o = ai({"brief", "--json"}, dir);
    EXPECT_NE(o.out.find("\"readme\":\"# Title\\n" + std::string(120, 'w') +
                         "...\",\"vcs\":\"jj "
                         "(git colocated)\",\"branch\":\"feature/x\"}\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("{\"name\":\"Markdown\",\"bytes\":"), std::string::npos);
    EXPECT_NE(o.out.find("{\"name\":\"C\",\"bytes\":100,\"files\":1}]"), std::string::npos);

    // A detached HEAD in a plain .git folder.
    std::string detached = temp_dir();
    // A bare hash with no "ref: " in front means there is no branch; its first eight digits are
    // shown instead.
    kivo_test::put_file(detached + "/.git/HEAD", "0123456789abcdef0123456789abcdef01234567\n");
    o = ai({"brief"}, detached);
    EXPECT_NE(o.out.find("  git (detached 01234567)\n"), std::string::npos) << o.out;

    struct Err {
        std::vector<std::string> args;
        std::string err;
    };
    // These run in the checkout folder, where README.md exists as a file. It gets the same message
    // as the name that does not exist, unlike ai tree, which says that it cannot read a missing
    // folder.
    for (const Err& e :
         {Err{{"brief", "a", "b"},
              "kivotool ai brief: at most one folder is expected\nTry 'kivotool "
              "ai brief --help' for more information.\n"},
          Err{{"brief", "nowhere"}, "kivotool ai brief: nowhere is not a folder.\n"},
          Err{{"brief", "README.md"}, "kivotool ai brief: README.md is not a folder.\n"}}) {
        o = ai(e.args, dir);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, e.err);
    }
}

// This repository at a glance: C++ leads, CMake builds it, git names the branch.
TEST(AiBrief, ThisRepository) {
    kt_test::Run_Output o = ai({"brief", KIVO_SOURCE_DIR});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("\nlanguages: C++ "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("CMakeLists.txt"), std::string::npos);
    EXPECT_NE(o.out.find("\ntest:\n"), std::string::npos);
    EXPECT_NE(o.out.find("\nREADME.md:\n  "), std::string::npos);
    EXPECT_NE(o.out.find(" files  "), std::string::npos);
    EXPECT_TRUE(std::regex_search(o.out, std::regex("^[^\n]*  (git|jj)")));
    // The JSON forms over a real tree are one object each that jq reads.
    for (const char* cmd : {"brief", "tree"}) {
        SCOPED_TRACE(cmd);
        kt_test::Run_Output json = ai({cmd, "--json", KIVO_SOURCE_DIR});
        // The first line feed must be the last byte. For empty output both sides are the largest
        // size_t and so equal; the jq step is what fails then.
        EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);
        // With -e, jq exits non-zero when the result is false or there is none, so an array or
        // empty input fails as well as broken JSON.
        kt_test::Run_Output jq = run_program({"/usr/bin/jq", "-e", "type == \"object\""}, json.out);
        EXPECT_EQ(jq.status, 0) << jq.err;
    }
}

} // namespace
