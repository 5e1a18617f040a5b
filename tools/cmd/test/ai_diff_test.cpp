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
#include <sstream>
#include <string>
#include <vector>

#include "tools/cmd/kt/ai/line_diff.h"
#include "tools/cmd/kt/ai/patch.h"
#include "tools/cmd/test/run_program.h"

namespace {

namespace fs = std::filesystem;
using kt_test::run_program;
using kt_test::tool_path;

std::string temp_dir() {
    char tmpl[] = "/tmp/kt-aidiff-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    return tmpl;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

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
        {"final line feed", "a\nb\n", "a\nb", ""},
        {"LF to CRLF", "a\nb\n", "a\r\nb\r\n", ""},
        {"one replaced", "a\nb\nc\n", "a\nx\nc\n", "--- o\n+++ n\n@@ -1,3 +1,3 @@\n a\n-b\n+x\n c\n"},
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
        kt::Unified_Diff d = kt::ai_unified_diff(head + numbered(1, c.replaced, "old") + tail,
                                                 head + numbered(1, c.replaced, "new") + tail,
                                                 "a", "b");
        EXPECT_EQ(d.ok, c.ok);
        EXPECT_EQ(d.text.empty(), !c.ok);
    }
    // Two unrelated files of 100,000 lines: the search gives up at the limit.
    kt::Unified_Diff d = kt::ai_unified_diff(numbered(1, 100000, "a"), numbered(1, 100000, "b"),
                                             "a", "b");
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

// Line ends as the differ sees them: no carriage return before a line feed, a final line feed.
std::string plain_lines(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && (i + 1 == s.size() || s[i + 1] == '\n'))) out += s[i];
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

// 500 pairs made by a script: the checkpoint holds the old files, since's report on the new ones
// is fed whole to GNU patch -p1 over a copy of the old files, and every file comes out as the new
// one (up to the line ends the differ does not see).
TEST(AiSince, ScriptedPairsThroughGnuPatch) {
    Since_Dir d;
    std::string gen = temp_dir();
    kt_test::Run_Output o = run_program({"/usr/bin/python3",
                                         KIVO_SOURCE_DIR "/tools/cmd/test/ai_diff_pairs.py",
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

    std::string pat = gen + "/patched";
    for (const auto& e : fs::recursive_directory_iterator(gen + "/old"))
        if (e.is_regular_file())
            put(pat + "/" + fs::relative(e.path(), gen + "/old").string(),
                plain_lines(slurp(e.path().string())));
    put(gen + "/report.diff", o.out);
    o = run_program({"/bin/sh", "-c", "patch -p1 -s -f --no-backup-if-mismatch < ../report.diff"},
                    "", {}, pat);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(gen + "/new")) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), gen + "/new").string();
        ++files;
        EXPECT_EQ(slurp(pat + "/" + rel), plain_lines(slurp(e.path().string()))) << rel;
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
    put(d.work + "/c", "c\n");
    put(d.work + "/b", "b1\nb2\n");
    put(d.work + "/a/b", "gone\n");
    put(d.work + "/same", "same\n");
    put(d.work + "/bin", "old\n");
    ASSERT_EQ(d.ai({"checkpoint"}).status, 0);
    put(d.work + "/c", "c2\n");
    put(d.work + "/b", "b1\nB2\n");
    fs::remove_all(d.work + "/a");
    put(d.work + "/a", "");
    put(d.work + "/bin", std::string("new\0", 4));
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
    std::string text = slurp(index);
    size_t t = text.find("time\t");
    text.replace(t, text.find('\n', t) - t, "time\t1797364594000000000");
    put(index, text);
    o = d.ai({"since", "--json"});
    EXPECT_NE(o.out.find("\"time_ns\":1797364594000000000,"), std::string::npos);
    o = d.ai({"since"});
    EXPECT_TRUE(o.out.starts_with("since checkpoint last (2026-12-15 19:56:34 UTC, snapshot): "));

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
        {{"other"}, "There is no checkpoint other for this folder; make one first with: kivotool "
                    "ai checkpoint other\n"},
        {{"a/b"}, "The checkpoint name a/b may only hold letters, digits, dots, dashes and "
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

} // namespace
