// The line differ, ai since and ai patch: differ cases by their hunks, the edit limit (and two
// unrelated 100,000-line files), since over a checkpoint of 500 scripted pairs whose report GNU
// patch -p1 turns into the new files, since's report and messages; patch against GNU patch on
// diffs from diff -u, git diff and by hand, its messages, --partial and --dry-run, and the names
// it refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test/support/run.h"
#include "test/support/scratch.h"
#include "tools/cmd/kt/ai/line_diff.h"
#include "tools/cmd/kt/ai/patch.h"
#include "tools/cmd/test/run_program.h"

namespace {

namespace fs = std::filesystem;
using kt_test::run_program;
using kt_test::tool_path;

std::string temp_dir() { return kivo_test::run_temp_dir("kt-aidiff"); }

std::string numbered(int from, int to, const char* tag = "line") {
    std::string s;
    for (int i = from; i <= to; ++i) s += std::string(tag) + std::to_string(i) + "\n";
    return s;
}

TEST(LineDiff, Hunks) {
    struct Case {
        const char* what;
        std::string old_text, new_text, diff;
    };
    std::string twenty = numbered(1, 20);
    auto change = [&](std::initializer_list<int> at) {
        std::string s;
        for (int i = 1; i <= 20; ++i) {
            bool hit = false;
            for (int a : at) hit = hit || a == i;
            s += (hit ? "new" : "line") + std::to_string(i) + "\n";
        }
        return s;
    };
    const Case cases[] = {
        {"equal", "a\nb\n", "a\nb\n", ""},
        {"both empty", "", "", ""},
        // A last line without its line feed is marked, as diff -u marks it.
        {"final line feed", "a\nb\n", "a\nb",
         "--- o\n+++ n\n@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
        {"both open", "a\nb", "a\nc",
         "--- o\n+++ n\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No "
         "newline at end of file\n"},
        {"kept open", "a\nb", "x\na\nb",
         "--- o\n+++ n\n@@ -1,2 +1,3 @@\n+x\n a\n b\n\\ No newline at end of file\n"},
        {"open to nothing", "a", "",
         "--- o\n+++ n\n@@ -1 +0,0 @@\n-a\n\\ No newline at end of file\n"},
        {"LF to CRLF", "a\nb\n", "a\r\nb\r\n", ""},
        {"one replaced", "a\nb\nc\n", "a\nx\nc\n",
         "--- o\n+++ n\n@@ -1,3 +1,3 @@\n a\n-b\n+x\n c\n"},
        {"from nothing", "", "x\n", "--- o\n+++ n\n@@ -0,0 +1 @@\n+x\n"},
        {"to nothing", "x\ny\n", "", "--- o\n+++ n\n@@ -1,2 +0,0 @@\n-x\n-y\n"},
        {"five between share a hunk", twenty, change({1, 7}),
         "--- o\n+++ n\n@@ -1,10 +1,10 @@\n-line1\n+new1\n line2\n line3\n line4\n line5\n"
         " line6\n-line7\n+new7\n line8\n line9\n line10\n"},
        {"six between split", twenty, change({1, 8}),
         "--- o\n+++ n\n@@ -1,4 +1,4 @@\n-line1\n+new1\n line2\n line3\n line4\n"
         "@@ -5,7 +5,7 @@\n line5\n line6\n line7\n-line8\n+new8\n line9\n line10\n line11\n"},
        {"insert at end", "a\nb\nc\nd\ne\n", "a\nb\nc\nd\ne\nf\n",
         "--- o\n+++ n\n@@ -3,3 +3,4 @@\n c\n d\n e\n+f\n"},
        {"delete first", "a\nb\nc\nd\ne\n", "b\nc\nd\ne\n",
         "--- o\n+++ n\n@@ -1,4 +1,3 @@\n-a\n b\n c\n d\n"},
        {"repeated lines", "x\nx\ny\n", "x\ny\nx\ny\n",
         "--- o\n+++ n\n@@ -1,3 +1,4 @@\n x\n+y\n x\n y\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kt::Unified_Diff d = kt::ai_unified_diff(c.old_text, c.new_text, "o", "n");
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.text, c.diff);
    }
    EXPECT_EQ(kt::range_text(4, 1), "4");
    EXPECT_EQ(kt::range_text(0, 0), "0,0");
}

TEST(LineDiff, EditLimit) {
    std::string head = numbered(1, 100, "keep"), tail = numbered(1, 100, "end");
    struct Case {
        int replaced;
        bool ok;
    };
    for (Case c : {Case{750, true}, Case{751, false}}) {
        SCOPED_TRACE(c.replaced);
        kt::Unified_Diff d =
            kt::ai_unified_diff(head + numbered(1, c.replaced, "old") + tail,
                                head + numbered(1, c.replaced, "new") + tail, "a", "b");
        EXPECT_EQ(d.ok, c.ok);
        EXPECT_EQ(d.text.empty(), !c.ok);
    }
    // Two unrelated files of 100,000 lines: the search gives up at the limit.
    kt::Unified_Diff d =
        kt::ai_unified_diff(numbered(1, 100000, "a"), numbered(1, 100000, "b"), "a", "b");
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.text, "");
}

struct Since_Dir {
    std::string home = temp_dir(), work = temp_dir();
    kt_test::Run_Output ai(std::vector<std::string> args) const {
        args.insert(args.begin(), {tool_path(), "ai"});
        return run_program(args, "", {"KIVOTERM_HOME=" + home}, work);
    }
};

// Line ends as the differ sees them: no carriage return before a line feed or at the end.
std::string plain_lines(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && (i + 1 == s.size() || s[i + 1] == '\n'))) out += s[i];
    return out;
}

// 500 pairs made by a script: the checkpoint holds the old files, since's report on the new ones
// is fed whole to GNU patch -p1 over a copy of the old files, and every file comes out as the new
// one (up to the line ends the differ does not see).
TEST(AiSince, ScriptedPairsThroughGnuPatch) {
    Since_Dir d;
    std::string gen = temp_dir();
    kt_test::Run_Output o =
        run_program({"/usr/bin/python3", KIVO_SOURCE_DIR "/tools/cmd/test/ai_diff_pairs.py",
                     gen + "/old", gen + "/new", "500", "146"},
                    "");
    ASSERT_EQ(o.status, 0) << o.err;
    fs::copy(gen + "/old", d.work, fs::copy_options::recursive);
    ASSERT_EQ(d.ai({"checkpoint"}).status, 0);
    fs::remove_all(d.work);
    fs::copy(gen + "/new", d.work, fs::copy_options::recursive);
    o = d.ai({"since", "--max-diff-kb", "1024"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(" added, 10 removed\n"), std::string::npos) << o.out.substr(0, 200);
    EXPECT_NE(o.out.find("\nadded    d0/f007.txt\n"), std::string::npos);
    EXPECT_NE(o.out.find("\nremoved  d1/f008.txt\n"), std::string::npos);

    // The JSON form of the same report (Latin-1 text and carriage returns in its diffs) is one
    // object that jq reads, listing as many paths as the text does.
    kt_test::Run_Output json = d.ai({"since", "--json", "--max-diff-kb", "1024"});
    kt_test::Run_Output jq =
        run_program({"/usr/bin/jq", "-r", ".added + .removed + .changed | length"}, json.out);
    EXPECT_EQ(jq.status, 0) << jq.err;
    size_t listed = 0;
    for (const char* kind : {"\nchanged  ", "\nadded    ", "\nremoved  "})
        for (size_t at = 0; (at = o.out.find(kind, at)) != std::string::npos; ++at) ++listed;
    EXPECT_EQ(jq.out, std::to_string(listed) + "\n");

    std::string pat = gen + "/patched";
    for (const auto& e : fs::recursive_directory_iterator(gen + "/old"))
        if (e.is_regular_file())
            kivo_test::put_file(pat + "/" + fs::relative(e.path(), gen + "/old").string(),
                                plain_lines(kivo_test::file_text(e.path().string())));
    kivo_test::put_file(gen + "/report.diff", o.out);
    o = run_program({"/bin/sh", "-c", "patch -p1 -s -f --no-backup-if-mismatch < ../report.diff"},
                    "", {}, pat);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(gen + "/new")) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), gen + "/new").string();
        ++files;
        EXPECT_EQ(kivo_test::file_text(pat + "/" + rel),
                  plain_lines(kivo_test::file_text(e.path().string())))
            << rel;
    }
    EXPECT_EQ(files, 490u);
    for (const auto& e : fs::recursive_directory_iterator(pat)) {
        // A removed empty file has no lines to delete, so no diff removes it.
        if (!e.is_regular_file() || e.file_size() == 0) continue;
        EXPECT_TRUE(fs::exists(gen + "/new/" + fs::relative(e.path(), pat).string()))
            << e.path() << " should have been removed";
    }
}

TEST(AiSince, ReportAndMessages) {
    Since_Dir d;
    kivo_test::put_file(d.work + "/c", "c\n");
    kivo_test::put_file(d.work + "/b", "b1\nb2\n");
    kivo_test::put_file(d.work + "/a/b", "gone\n");
    kivo_test::put_file(d.work + "/same", "same\n");
    kivo_test::put_file(d.work + "/bin", "old\n");
    ASSERT_EQ(d.ai({"checkpoint"}).status, 0);
    kivo_test::put_file(d.work + "/c", "c2\n");
    kivo_test::put_file(d.work + "/b", "b1\nB2\n");
    fs::remove_all(d.work + "/a");
    kivo_test::put_file(d.work + "/a", "");
    kivo_test::put_file(d.work + "/bin", std::string("new\0", 4));
    // Touched without a change: the recorded hash settles it.
    timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
    utimensat(AT_FDCWD, (d.work + "/same").c_str(), times, 0);
    kt_test::Run_Output o = d.ai({"since"});
    EXPECT_EQ(o.status, 0);
    std::string body = o.out.substr(o.out.find("): ") + 3);
    EXPECT_EQ(body, "3 changed, 1 added, 1 removed\n"
                    "changed  b\nchanged  bin\nchanged  c\nadded    a\nremoved  a/b\n"
                    "\n--- a/b\n+++ b/b\n@@ -1,2 +1,2 @@\n b1\n-b2\n+B2\n"
                    "\n--- a/c\n+++ b/c\n@@ -1 +1 @@\n-c\n+c2\n"
                    "\n"
                    "\n--- a/a/b\n+++ /dev/null\n@@ -1 +0,0 @@\n-gone\n");
    EXPECT_TRUE(o.out.starts_with("since checkpoint last (20")) << o.out;
    EXPECT_NE(o.out.find(" UTC, snapshot): "), std::string::npos);

    // A limit of 0: only the empty file gets a diff.
    o = d.ai({"since", "--json", "--max-diff-kb", "7", "--max-diff-kb=0"});
    EXPECT_EQ(o.out.substr(o.out.find(",\"method\"")),
              ",\"method\":\"snapshot\",\"added\":[\"a\"],\"removed\":[\"a/b\"],\"changed\":[\"b\","
              "\"bin\",\"c\"],\"diffs\":[{\"file\":\"a\",\"diff\":\"\"}]}\n");

    // A checkpoint time read from the index.
    std::string index;
    for (const auto& e : fs::recursive_directory_iterator(d.home + "/data/checkpoints"))
        if (e.path().filename() == "index") index = e.path().string();
    std::string text = kivo_test::file_text(index);
    size_t t = text.find("time\t");
    text.replace(t, text.find('\n', t) - t, "time\t1797364594000000000");
    kivo_test::put_file(index, text);
    o = d.ai({"since", "--json"});
    EXPECT_NE(o.out.find("\"time_ns\":1797364594000000000,"), std::string::npos);
    o = d.ai({"since"});
    EXPECT_TRUE(o.out.starts_with("since checkpoint last (2026-12-15 19:56:34 UTC, snapshot): "));

    // An entry's fields as the index holds them: size, a negative time, a hash whose other
    // characters are passed over, a stored copy, a path holding a tab.
    kivo_test::put_file(index, text + "F\t10\t-5\tzz12\t1\tpa\tth\n");
    kivo_test::put_file(fs::path(index).parent_path().string() + "/blobs/0000000000000012-10",
                        "ten bytes\n");
    o = d.ai({"since", "--json"});
    EXPECT_NE(o.out.find("\"removed\":[\"a/b\",\"pa\\tth\"]"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("{\"file\":\"pa\\tth\",\"diff\":\"--- a/pa\\tth\\n+++ /dev/null\\n@@ -1 "
                         "+0,0 @@\\n-ten bytes\\n\"}"),
              std::string::npos)
        << o.out;

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--max-diff-kb", "12a"}, "the size 12a is not a whole number of KB.\n"},
        {{"--max-diff-kb="}, "the size '' is not a whole number of KB.\n"},
        {{"--max-diff-kb", "1234567890123456"},
         "the size 1234567890123456 is not a whole number of KB.\n"},
        {{"a", "b"},
         "at most one checkpoint name is expected\nTry 'kivotool ai since --help' for more "
         "information.\n"},
        {{"other"},
         "There is no checkpoint other for this folder; make one first with: kivotool "
         "ai checkpoint other\n"},
        {{"a/b"},
         "The checkpoint name a/b may only hold letters, digits, dots, dashes and "
         "underscores.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        o = d.ai([&] {
            std::vector<std::string> a{"since"};
            a.insert(a.end(), c.args.begin(), c.args.end());
            return a;
        }());
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "kivotool ai since: " + c.err);
    }
    Since_Dir fresh;
    o = fresh.ai({"since"});
    EXPECT_EQ(o.err, "kivotool ai since: There is no checkpoint last for this folder; make one "
                     "first with: kivotool ai checkpoint \n");
}

// A chmod keeps size and time, so it is no change (git would show the mode); a new link is
// shown as a link and not its target's text, a link pointed elsewhere by its text, a removed
// link as a link.
TEST(AiSince, ModesAndLinks) {
    Since_Dir d;
    kivo_test::put_file(d.work + "/s.sh", "echo a\n");
    kivo_test::put_file(d.work + "/t.txt", "x\n");
    fs::create_symlink("t.txt", d.work + "/moved.lnk");
    fs::create_symlink("t.txt", d.work + "/gone.lnk");
    ASSERT_EQ(d.ai({"checkpoint"}).status, 0);
    fs::permissions(d.work + "/s.sh",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    kt_test::Run_Output o = d.ai({"since"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.substr(o.out.find("): ") + 3), "nothing changed\n");
    fs::remove(d.work + "/moved.lnk");
    fs::create_symlink("s.sh", d.work + "/moved.lnk");
    fs::remove(d.work + "/gone.lnk");
    fs::create_symlink("t.txt", d.work + "/new.lnk");
    o = d.ai({"since"});
    EXPECT_EQ(o.status, 0);
    std::string body = o.out.substr(o.out.find("): ") + 3);
    EXPECT_EQ(body, "1 changed, 1 added, 1 removed\n"
                    "changed  moved.lnk\nadded    new.lnk\nremoved  gone.lnk\n"
                    "\n--- a/moved.lnk\n+++ b/moved.lnk\n@@ -1 +1 @@\n-t.txt\n"
                    "\\ No newline at end of file\n+s.sh\n\\ No newline at end of file\n"
                    "\ndiff --git a/new.lnk b/new.lnk\nnew file mode 120000\n--- /dev/null\n"
                    "+++ b/new.lnk\n@@ -0,0 +1 @@\n+t.txt\n\\ No newline at end of file\n"
                    "\ndiff --git a/gone.lnk b/gone.lnk\ndeleted file mode 120000\n--- a/gone.lnk\n"
                    "+++ /dev/null\n@@ -1 +0,0 @@\n-t.txt\n\\ No newline at end of file\n");
}

// A clean git checkout: the checkpoint records the commit, and since shows git's own diff of
// the tracked files and a diff of its own for each added file only; a file over 8 MiB touched
// without a change counts as changed, since it was never hashed.
TEST(AiSince, RepositoryDiff) {
    Since_Dir d;
    kivo_test::put_file(d.work + "/t.txt", "one\ntwo\n");
    kivo_test::put_file(d.work + "/gone.txt", "bye\n");
    kivo_test::put_file(d.work + "/big", std::string(8388609, 'b'));
    kt_test::Run_Output o = run_program(
        {"/bin/sh", "-c",
         "git init -q && git add -A && git -c user.name=t -c user.email=t@t commit -qm one"},
        "", {}, d.work);
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(d.ai({"checkpoint"}).status, 0);
    kivo_test::put_file(d.work + "/t.txt", "one\nTWO\n");
    fs::remove(d.work + "/gone.txt");
    kivo_test::put_file(d.work + "/new.txt", "n\n");
    timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
    utimensat(AT_FDCWD, (d.work + "/big").c_str(), times, 0);
    o = d.ai({"since", "--json"});
    EXPECT_EQ(o.status, 0);
    size_t at = o.out.find(",\"method\"");
    ASSERT_NE(at, std::string::npos) << o.out;
    EXPECT_EQ(o.out.substr(at, o.out.find(",\"diffs\"") - at),
              ",\"method\":\"git\",\"added\":[\"new.txt\"],\"removed\":[\"gone.txt\"],"
              "\"changed\":[\"big\",\"t.txt\"]");
    EXPECT_NE(o.out.find("\"diffs\":[{\"file\":\"(tracked files)\",\"diff\":\"diff --git "),
              std::string::npos);
    EXPECT_TRUE(o.out.ends_with(",{\"file\":\"new.txt\",\"diff\":\"--- /dev/null\\n+++ "
                                "b/new.txt\\n@@ -0,0 +1 @@\\n+n\\n\"}]}\n"))
        << o.out;
    EXPECT_NE(o.out.find("-two\\n+TWO"), std::string::npos);
    EXPECT_NE(o.out.find("-bye"), std::string::npos);
}

} // namespace

namespace {

// Every regular file below dir by its relative path.
std::map<std::string, std::string> tree_of(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().string().find("/.git/") == std::string::npos &&
            fs::relative(e.path(), dir).string() != ".git")
            out[fs::relative(e.path(), dir).string()] = kivo_test::file_text(e.path().string());
    return out;
}

kt_test::Run_Output sh(const std::string& script, const std::string& dir) {
    return run_program({"/bin/sh", "-c", script}, "", {}, dir);
}

// Diffs of scripted pairs as diff -ru and git print them, applied to copies of the old files by
// ai patch and by GNU patch -p1: both give the same files, which are the new ones.
TEST(AiPatch, AgreesWithGnuPatch) {
    std::string gen = temp_dir();
    kt_test::Run_Output o =
        run_program({"/usr/bin/python3", KIVO_SOURCE_DIR "/tools/cmd/test/ai_diff_pairs.py",
                     gen + "/old", gen + "/new", "200", "222"},
                    "");
    ASSERT_EQ(o.status, 0) << o.err;
    // diff -ru: the changed files (it lists added and removed ones as "Only in" lines).
    o = sh("diff -ru old new > ru.diff; test $? -eq 1", gen);
    ASSERT_EQ(o.status, 0) << o.err;
    // git diff of the whole change, added and removed files included (a moved file as both), and
    // two mode changes: one with the text changed too, one alone. The modes are not applied.
    o = sh("cp -r old repo && cd repo && git init -q && git add -A && git -c user.name=t -c "
           "user.email=t@t commit -qm old && rm -rf d* && cp -r ../new/. . && chmod +x "
           "d1/f001.txt d3/f003.txt && printf 'x\\n' >> d1/f001.txt && git add -A && git diff "
           "--cached --no-color --no-renames > ../git.diff",
           gen);
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* diff : {"ru.diff", "git.diff"}) {
        SCOPED_TRACE(diff);
        std::string ours = gen + "/ours-" + diff, theirs = gen + "/theirs-" + diff;
        fs::copy(gen + "/old", ours, fs::copy_options::recursive);
        fs::copy(gen + "/old", theirs, fs::copy_options::recursive);
        o = run_program({tool_path(), "ai", "patch", "../" + std::string(diff)}, "", {}, ours);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out.find("failed"), std::string::npos);
        o = sh("patch -p1 -s -f --no-backup-if-mismatch < ../" + std::string(diff), theirs);
        EXPECT_EQ(o.status, 0) << o.err << o.out;
        auto a = tree_of(ours), b = tree_of(theirs), want = tree_of(gen + "/repo");
        EXPECT_EQ(a.size(), b.size());
        // The bytes of the diff: added lines keep their carriage returns, whatever the file's
        // other lines end in (an empty or mixed file too).
        for (const auto& [path, bytes] : b) EXPECT_EQ(a[path], bytes) << path;
        if (std::string(diff) == "git.diff") {
            // Removed files are gone (an empty one has no lines to remove), added ones made;
            // git's "new mode" lines change no mode (GNU patch sets them).
            for (const auto& [path, bytes] : want) EXPECT_EQ(a[path], bytes) << path;
            for (const char* path : {"d1/f001.txt", "d3/f003.txt", "d0/f000.txt"}) {
                auto mode = [&](const std::string& dir) {
                    return fs::status(dir + "/" + path).permissions() & fs::perms::owner_exec;
                };
                EXPECT_EQ(mode(ours), mode(gen + "/old")) << path;
            }
        }
    }
}

struct Patch_Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;
    std::string diff;
    std::vector<std::string> options;
    std::string out, err;
    int status;
    std::vector<std::pair<std::string, std::string>> after; // "\x01" for a file that is not there
    bool gnu = false;                                       // GNU patch -p1 gives the same files
    int gnu_status = 0;                                     // ... and this status
    std::string gnu_says = {}; // ... and this in its report (run with -N, answering no)
};

const std::string gone = "\x01";

TEST(AiPatch, Cases) {
    const std::string abc = "a\nb\nc\nd\ne\nf\ng\nh\n";
    const std::string abc_diff = "--- a/f.txt\n+++ b/f.txt\n@@ -2,3 +2,3 @@\n b\n-c\n+C\n d\n";
    const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    const std::string ten_last = "--- a/f.txt\n+++ b/f.txt\n@@ -10 +10 @@\n-10\n+ten\n";
    const std::string two_sections = "--- a/f.txt\n+++ b/f.txt\n@@ -1 +1 @@\n-1\n+one\n" + ten_last;
    const Patch_Case cases[] = {
        {"applied where expected",
         {{"f.txt", abc}},
         abc_diff,
         {},
         "f.txt: hunk 1 applied at line 2\nf.txt: written\n",
         "",
         0,
         {{"f.txt", "a\nb\nC\nd\ne\nf\ng\nh\n"}},
         true},
        {"moved down by three lines",
         {{"f.txt", "0\n1\n2\n" + abc}},
         abc_diff,
         {},
         "f.txt: hunk 1 applied at line 5 (offset 3)\nf.txt: written\n",
         "",
         0,
         {{"f.txt", "0\n1\n2\na\nb\nC\nd\ne\nf\ng\nh\n"}},
         true},
        {"moved down by one",
         {{"f.txt", "x\nk\nx\ny\nx\n"}},
         "--- a/f.txt\n+++ b/f.txt\n@@ -3 +3 @@\n-y\n+Y\n",
         {},
         "f.txt: hunk 1 applied at line 4 (offset 1)\nf.txt: written\n",
         "",
         0,
         {{"f.txt", "x\nk\nx\nY\nx\n"}},
         true},
        {"upper match at equal distance",
         {{"f.txt", "q\nz\nq\nz\nq\n"}},
         "--- f.txt\n+++ f.txt\n@@ -3 +3 @@\n-z\n+Z\n",
         {},
         "f.txt: hunk 1 applied at line 2 (offset -1)\nf.txt: written\n",
         "",
         0,
         {{"f.txt", "q\nZ\nq\nz\nq\n"}}},
        {"a hunk not before the previous one",
         {{"f.txt", "m\nn\nm\n"}},
         "--- f.txt\n+++ f.txt\n@@ -2 +2 @@\n-n\n+N\n@@ -1 +1 @@\n-m\n+M\n",
         {},
         "f.txt: hunk 1 applied at line 2\nf.txt: hunk 2 applied at line 3 (offset 2)\nf.txt: "
         "written\n",
         "",
         0,
         {{"f.txt", "m\nN\nM\n"}}},
        {"one hunk of three fails",
         {{"f.txt", abc}},
         "--- f.txt\n+++ f.txt\n@@ -1 +1 @@\n-a\n+A\n@@ -4 +4 @@\n-nope\n+X\n@@ -8 +8 @@\n-h\n+H\n",
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: hunk 2 failed near line 4: the lines to change "
         "are not in the file\nf.txt: hunk 3 applied at line 8\nf.txt: nothing written because 1 "
         "hunk failed (--partial writes the rest)\n",
         "",
         1,
         {{"f.txt", abc}}},
        {"--partial writes the rest",
         {{"f.txt", abc}},
         "--- f.txt\n+++ f.txt\n@@ -1 +1 @@\n-a\n+A\n@@ -4 +4 @@\n-nope\n+X\n@@ -8 +8 @@\n-h\n+H\n",
         {"--partial"},
         "f.txt: hunk 1 applied at line 1\nf.txt: hunk 2 failed near line 4: the lines to change "
         "are not in the file\nf.txt: hunk 3 applied at line 8\nf.txt: written (some hunks "
         "failed; --partial)\n",
         "",
         1,
         {{"f.txt", "A\nb\nc\nd\ne\nf\ng\nH\n"}}},
        {"--dry-run writes nothing",
         {{"f.txt", abc}},
         abc_diff,
         {"--dry-run"},
         "f.txt: hunk 1 applied at line 2\nf.txt: dry run, nothing written\n",
         "",
         0,
         {{"f.txt", abc}}},
        {"--dry-run keeps the failure status",
         {{"f.txt", abc}},
         "--- f.txt\n+++ f.txt\n@@ -1 +1 @@\n-zz\n+A\n",
         {"--dry-run"},
         "f.txt: hunk 1 failed near line 1: the lines to change are not in the file\nf.txt: dry "
         "run, nothing written\n",
         "",
         1,
         {{"f.txt", abc}}},
        {"a new file in a new folder",
         {},
         "diff --git a/dir/new.txt b/dir/new.txt\nnew file mode 100644\n--- /dev/null\n+++ "
         "b/dir/new.txt\n@@ -0,0 +1,2 @@\n+one\n+two\n",
         {},
         "dir/new.txt: hunk 1 applied at line 1\ndir/new.txt: written\n",
         "",
         0,
         {{"dir/new.txt", "one\ntwo\n"}},
         true},
        {"a file the diff would make exists already",
         {{"dir/new.txt", "mine\n"}},
         "--- /dev/null\n+++ b/dir/new.txt\n@@ -0,0 +1 @@\n+one\n",
         {},
         "",
         "dir/new.txt already exists, and the diff would make it anew; it is not patched.\n",
         1,
         {{"dir/new.txt", "mine\n"}}},
        {"an empty file is made anew",
         {{"new.txt", ""}},
         "--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1 @@\n+one\n",
         {},
         "new.txt: hunk 1 applied at line 1\nnew.txt: written\n",
         "",
         0,
         {{"new.txt", "one\n"}},
         true},
        {"every line removed: the file goes",
         {{"f.txt", "a\nb\n"}},
         "--- a/f.txt\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n",
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\n",
         "",
         0,
         {{"f.txt", gone}},
         true},
        {"lines left: they are written",
         {{"f.txt", "a\nb\nc\n"}},
         "--- a/f.txt\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n",
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\n",
         "",
         0,
         {{"f.txt", "c\n"}}},
        {"CRLF file keeps CRLF on added lines",
         {{"f.txt", "a\r\nb\r\nc\r\n"}},
         "--- f.txt\n+++ f.txt\n@@ -1,3 +1,4 @@\n a\n-b\n+x\n+y\n c\n",
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\n",
         "",
         0,
         {{"f.txt", "a\r\nx\r\ny\r\nc\r\n"}}},
        {"mostly LF: added lines get LF, context keeps its own",
         {{"f.txt", "a\r\nb\nc\nd\n"}},
         "--- f.txt\n+++ f.txt\n@@ -1,2 +1,2 @@\n a\n-b\n+x\n",
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\n",
         "",
         0,
         {{"f.txt", "a\r\nx\nc\nd\n"}}},
        // Added lines keep the diff's carriage returns, a new file's too.
        {"a new file of CR LF lines",
         {},
         "--- /dev/null\n+++ b/n.bat\n@@ -0,0 +1,2 @@\n+@echo off\r\n+dir\r\n",
         {},
         "n.bat: hunk 1 applied at line 1\nn.bat: written\n",
         "",
         0,
         {{"n.bat", "@echo off\r\ndir\r\n"}},
         true},
        // A last line without its line feed keeps a CR it ends in, removed or added.
        {"a CR at the end of a last line without its line feed",
         {{"f.txt", "a\r\nb\r"}},
         "--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,3 @@\n a\r\n-b\r\n\\ No newline at end of "
         "file\n+b\r\n+c\r\r\n\\ No newline at end of file\n",
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\n",
         "",
         0,
         {{"f.txt", "a\r\nb\r\nc\r\r"}},
         true},
        {"a CRLF diff on an LF file",
         {{"f.txt", "a\nb\n"}},
         "--- f.txt\r\n+++ f.txt\r\n@@ -1,2 +1,2 @@\r\n a\r\n-b\r\n+x\r\n",
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\n",
         "",
         0,
         {{"f.txt", "a\nx\n"}}},
        {"UTF-16 with its mark",
         {{"f.txt", std::string("\xFF\xFE"
                                "a\0\n\0b\0\n\0",
                                10)}},
         "--- f.txt\n+++ f.txt\n@@ -1,2 +1,2 @@\n a\n-b\n+\xC3\xA9\n",
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\n",
         "",
         0,
         {{"f.txt", std::string("\xFF\xFE"
                                "a\0\n\0\xE9\0\n\0",
                                10)}}},
        {"UTF-16 big-endian",
         {{"f.txt", std::string("\xFE\xFF\0a\0\r\0\n\0b\0\r\0\n", 14)}},
         "--- f.txt\n+++ f.txt\n@@ -1,2 +1,3 @@\n a\n+\xE2\x82\xAC\n b\n",
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\n",
         "",
         0,
         {{"f.txt", std::string("\xFE\xFF\0a\0\r\0\n\x20\xAC\0\r\0\n\0b\0\r\0\n", 20)}}},
        {"no newline after the added line",
         {{"f.txt", "a\nb\n"}},
         "--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n\\ No newline at end of file\n",
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\n",
         "",
         0,
         {{"f.txt", "a\nc"}},
         true},
        {"no newline after the removed line",
         {{"f.txt", "a\nb"}},
         "--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n",
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\n",
         "",
         0,
         {{"f.txt", "a\nc\n"}},
         true},
        // A body that does not hold the lines its header counts: cut short by the end of the
        // diff it applies with the lines it has (and fails where those are not in the file); one
        // that runs on into the next file is malformed.
        {"a short body applies with its lines",
         {{"f.txt", abc}},
         "--- f.txt\n+++ f.txt\n@@ -4,5 +4,3 @@\n d\n-e\n+E\n f\n",
         {},
         "f.txt: hunk 1 applied at line 4\nf.txt: written\n",
         "",
         0,
         {{"f.txt", "a\nb\nc\nd\nE\nf\ng\nh\n"}}},
        {"a short body still has to match",
         {{"f.txt", abc}},
         "--- f.txt\n+++ f.txt\n@@ -4,5 +4,3 @@\n d\n-x\n+E",
         {},
         "f.txt: hunk 1 failed near line 4: the lines to change are not in the file\nf.txt: "
         "nothing written because 1 hunk failed (--partial writes the rest)\n",
         "",
         1,
         {{"f.txt", abc}}},
        {"a body that runs into the next file is malformed",
         {{"f.txt", abc}, {"g.txt", "g\n"}},
         "--- f.txt\n+++ f.txt\n@@ -4,5 +4,3 @@\n d\n e\n f\n--- g.txt\n+++ g.txt\n@@ -1 +1 "
         "@@\n-g\n+G\n",
         {},
         "",
         "d.diff: line 8: malformed hunk: the header at line 3 counts 5 old and 3 new lines, but "
         "the body does not hold them.\n",
         1,
         {{"f.txt", abc}, {"g.txt", "g\n"}},
         true,
         2,
         "malformed patch"},
        // git's header lines are passed over: a rename or a mode change alone is no file with
        // hunks, and a rename's hunks name a file that is not there (GNU patch renames and
        // changes modes).
        {"a pure rename",
         {{"a.txt", abc}},
         "diff --git a/a.txt b/dir/c.txt\nsimilarity index 100%\nrename from a.txt\nrename to "
         "dir/c.txt\n",
         {},
         "",
         "d.diff: no file with hunks was found; it must be a unified diff (--- and +++ lines, then "
         "@@ hunks).\n",
         1,
         {{"a.txt", abc}, {"dir/c.txt", gone}}},
        {"a git mode change alone",
         {{"s.sh", "echo\n"}},
         "diff --git a/s.sh b/s.sh\nold mode 100644\nnew mode 100755\n",
         {},
         "",
         "d.diff: no file with hunks was found; it must be a unified diff (--- and +++ lines, then "
         "@@ hunks).\n",
         1,
         {{"s.sh", "echo\n"}}},
        {"a rename with a change",
         {{"a.txt", abc}},
         "diff --git a/a.txt b/b.txt\nsimilarity index 80%\nrename from a.txt\nrename to "
         "b.txt\nindex 1111111..2222222 100644\n--- a/a.txt\n+++ b/b.txt\n@@ -1,3 +1,3 @@\n "
         "a\n-b\n+B\n c\n",
         {},
         "",
         "cannot read b/b.txt: No such file or directory\n",
         1,
         {{"a.txt", abc}, {"b.txt", gone}}},
        // Each file whose hunks all applied is written, whatever another file does.
        {"a second file that fails leaves the first written",
         {{"f.txt", abc}, {"g.txt", "g\n"}},
         "--- f.txt\n+++ f.txt\n@@ -1 +1 @@\n-a\n+A\n--- g.txt\n+++ g.txt\n@@ -1 +1 @@\n-x\n+X\n",
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\ng.txt: hunk 1 failed near line 1: the "
         "lines to change are not in the file\ng.txt: nothing written because 1 hunk failed "
         "(--partial writes the rest)\n",
         "",
         1,
         {{"f.txt", "A\nb\nc\nd\ne\nf\ng\nh\n"}, {"g.txt", "g\n"}}},
        // One file in two sections: the second applies to what the first wrote, also when it
        // counts its lines from the original file.
        {"a file in two sections gets both",
         {{"f.txt", ten}},
         two_sections,
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\nf.txt: hunk 1 applied at line 10\n"
         "f.txt: written\n",
         "",
         0,
         {{"f.txt", "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n"}},
         true},
        {"a second section after lines the first added",
         {{"f.txt", ten}},
         "--- a/f.txt\n+++ b/f.txt\n@@ -1 +1,2 @@\n-1\n+one\n+1.5\n--- a/f.txt\n+++ b/f.txt\n"
         "@@ -10 +10 @@\n-10\n+ten\n",
         {},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\nf.txt: hunk 1 applied at line 11 "
         "(offset 1)\nf.txt: written\n",
         "",
         0,
         {{"f.txt", "one\n1.5\n2\n3\n4\n5\n6\n7\n8\n9\nten\n"}}},
        {"a file in two sections in a dry run",
         {{"f.txt", ten}},
         two_sections + "--- a/f.txt\n+++ b/f.txt\n@@ -1 +1 @@\n-one\n+ONE\n",
         {"--dry-run"},
         "f.txt: hunk 1 applied at line 1\nf.txt: dry run, nothing written\nf.txt: hunk 1 "
         "applied at line 10\nf.txt: dry run, nothing written\nf.txt: hunk 1 applied at line 1\n"
         "f.txt: dry run, nothing written\n",
         "",
         0,
         {{"f.txt", ten}}},
        {"a first section that fails is not written; the second is",
         {{"f.txt", ten}},
         "--- a/f.txt\n+++ b/f.txt\n@@ -1 +1 @@\n-x\n+X\n" + ten_last,
         {},
         "f.txt: hunk 1 failed near line 1: the lines to change are not in the file\nf.txt: "
         "nothing written because 1 hunk failed (--partial writes the rest)\nf.txt: hunk 1 "
         "applied at line 10\nf.txt: written\n",
         "",
         1,
         {{"f.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\nten\n"}}},
        {"--partial writes the file that applies",
         {{"f.txt", abc}, {"g.txt", "g\n"}},
         "--- f.txt\n+++ f.txt\n@@ -1 +1 @@\n-a\n+A\n--- g.txt\n+++ g.txt\n@@ -1 +1 @@\n-x\n+X\n",
         {"--partial"},
         "f.txt: hunk 1 applied at line 1\nf.txt: written\ng.txt: hunk 1 failed near line 1: "
         "the lines to change are not in the file\ng.txt: nothing written because 1 hunk "
         "failed (--partial writes the rest)\n",
         "",
         1,
         {{"f.txt", "A\nb\nc\nd\ne\nf\ng\nh\n"}, {"g.txt", "g\n"}}},
        // GNU patch names the reason ("Reversed (or previously applied) patch detected"); ours
        // is the one reason for a hunk whose lines are not found.
        {"a diff applied already",
         {{"f.txt", "a\nb\nC\nd\ne\nf\ng\nh\n"}},
         abc_diff,
         {},
         "f.txt: hunk 1 failed near line 2: the lines to change are not in the file\n"
         "f.txt: nothing written because 1 hunk failed (--partial writes the rest)\n",
         "",
         1,
         {{"f.txt", "a\nb\nC\nd\ne\nf\ng\nh\n"}},
         true,
         1,
         "Reversed (or previously applied) patch detected"},
        {"a bad hunk line",
         {{"f.txt", abc}},
         "--- f.txt\n+++ f.txt\n@@ -1,2 +1,2 @@\n a\nxb\n",
         {},
         "",
         "d.diff: line 5: a hunk line must start with a space, - or +.\n",
         1,
         {{"f.txt", abc}}},
        {"an open hunk header",
         {{"f.txt", abc}},
         "--- f.txt\n+++ f.txt\n@@ -1,2 +1,2\n a\n",
         {},
         "",
         "d.diff: line 3: the hunk header is not complete.\n",
         1,
         {{"f.txt", abc}}},
        {"one range",
         {{"f.txt", abc}},
         "x\n--- f.txt\n+++ f.txt\n@@ -1,2 @@ f()\n a\n",
         {},
         "",
         "d.diff: line 4: the hunk header -1,2 is not understood.\n",
         1,
         {{"f.txt", abc}}},
        {"not a diff",
         {{"f.txt", abc}},
         "hello\n",
         {},
         "",
         "d.diff: no file with hunks was found; it must be a unified diff (--- and +++ lines, "
         "then @@ hunks).\n",
         1,
         {{"f.txt", abc}}},
        {"a name that climbs out",
         {{"f.txt", abc}},
         "--- f.txt\n+++ f.txt\n@@ -1 +1 @@\n-a\n+A\n--- a/../x\n+++ b/../x\n@@ -1 +1 @@\n-a\n+b\n",
         {},
         "",
         "the diff names a/../x, which lies outside this folder; nothing was patched.\n",
         1,
         {{"f.txt", abc}}},
        {"an absolute name",
         {},
         "--- /dev/null\n+++ /tmp/kt-ai-patch-escape\n@@ -0,0 +1 @@\n+x\n",
         {},
         "",
         "the diff names /tmp/kt-ai-patch-escape, which lies outside this folder; nothing "
         "was patched.\n",
         1,
         {}},
        {"an unreadable target is skipped",
         {{"g.txt", "g\n"}},
         "--- f.txt\n+++ f.txt\n@@ -1 +1 @@\n-a\n+A\n--- g.txt\n+++ g.txt\n@@ -1 +1 @@\n-g\n+G\n",
         {"--json"},
         "{\"dry_run\":false,\"files\":[{\"file\":\"g.txt\",\"hunks\":[{\"status\":\"applied\","
         "\"line\":1,\"offset\":0}],\"written\":true}]}\n",
         "cannot read f.txt: No such file or directory\n",
         1,
         {{"g.txt", "G\n"}}},
        {"JSON of a failed hunk",
         {{"f.txt", abc}},
         "--- f.txt\n+++ f.txt\n@@ -1 +1 @@\n-z\n+A\n",
         {"--json", "--dry-run"},
         "{\"dry_run\":true,\"files\":[{\"file\":\"f.txt\",\"hunks\":[{\"status\":\"failed\","
         "\"line\":1,\"offset\":0,\"reason\":\"the lines to change are not in the file\"}],"
         "\"written\":false}]}\n",
         "",
         1,
         {{"f.txt", abc}}},
    };
    for (const Patch_Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = temp_dir(), ref = temp_dir();
        for (const auto& [path, bytes] : c.before) {
            kivo_test::put_file(dir + "/" + path, bytes);
            kivo_test::put_file(ref + "/" + path, bytes);
        }
        kivo_test::put_file(dir + "/d.diff", c.diff);
        std::vector<std::string> argv{tool_path(), "ai", "patch"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back("d.diff");
        kt_test::Run_Output o = run_program(argv, "", {}, dir);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err.empty() ? "" : "kivotool ai patch: " + c.err);
        EXPECT_EQ(o.status, c.status);
        for (const auto& [path, bytes] : c.after) {
            if (bytes == gone) EXPECT_FALSE(fs::exists(dir + "/" + path)) << path;
            else EXPECT_EQ(kivo_test::file_text(dir + "/" + path), bytes) << path;
        }
        // Nothing besides the diff and the files named is left behind (no temporary files).
        size_t count = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir)) count += e.is_regular_file();
        size_t present = 1;
        for (const auto& [path, bytes] : c.after) present += bytes != gone;
        EXPECT_EQ(count, present);
        if (c.gnu) {
            kivo_test::put_file(ref + "/d.diff", c.diff);
            if (!c.gnu_says.empty()) {
                o = sh("patch -p1 -N --dry-run -i d.diff < /dev/null", ref);
                EXPECT_NE((o.out + o.err).find(c.gnu_says), std::string::npos) << o.out << o.err;
            }
            o = sh("patch -p1 -s -f --no-backup-if-mismatch < d.diff", ref);
            EXPECT_EQ(o.status, c.gnu_status) << o.out << o.err;
            for (const auto& [path, bytes] : c.after)
                EXPECT_EQ(kivo_test::file_text(dir + "/" + path),
                          kivo_test::file_text(ref + "/" + path))
                    << path;
        }
    }
    EXPECT_FALSE(fs::exists("/tmp/kt-ai-patch-escape"));
}

// Links inside the tree are not followed out of it: neither a file that is a link to a file
// outside, nor a file below a linked folder; a link to a file inside is patched through.
TEST(AiPatch, LinksOutOfTheTreeAreRefused) {
    std::string dir = temp_dir(), outside = temp_dir();
    kivo_test::put_file(outside + "/secret", "a\n");
    kivo_test::put_file(dir + "/inside.txt", "a\n");
    fs::create_symlink(outside + "/secret", dir + "/file-link");
    fs::create_directory_symlink(outside, dir + "/dir-link");
    fs::create_symlink("inside.txt", dir + "/ok-link");
    struct Case {
        std::string target;
        bool refused;
    };
    for (const Case& c : {Case{"file-link", true}, Case{"dir-link/secret", true},
                          Case{"dir-link/new.txt", true}, Case{"ok-link", false}}) {
        SCOPED_TRACE(c.target);
        bool create = c.target.ends_with("new.txt");
        kivo_test::put_file(dir + "/d.diff",
                            create ? "--- /dev/null\n+++ b/" + c.target + "\n@@ -0,0 +1 @@\n+b\n"
                                   : "--- a/" + c.target + "\n+++ b/" + c.target +
                                         "\n@@ -1 +1 @@\n-a\n+b\n");
        kt_test::Run_Output o = run_program({tool_path(), "ai", "patch", "d.diff"}, "", {}, dir);
        EXPECT_EQ(o.status, c.refused ? 1 : 0);
        if (c.refused) {
            EXPECT_EQ(o.err, "kivotool ai patch: " + c.target +
                                 " leads outside this folder through a symbolic link; it is not "
                                 "patched.\n");
        }
    }
    EXPECT_EQ(kivo_test::file_text(outside + "/secret"), "a\n");
    EXPECT_FALSE(fs::exists(outside + "/new.txt"));
    EXPECT_EQ(kivo_test::file_text(dir + "/inside.txt"), "b\n");
    EXPECT_TRUE(fs::is_symlink(dir + "/ok-link"));
}

} // namespace
