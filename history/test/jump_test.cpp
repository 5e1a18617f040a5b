// Folder jumping: reading damaged and foreign "jump.db" files, the exact bytes written and
// read back, visits with ageing and eviction, word matching and ranking, the folder `j` goes
// to on a fixture table, and the shell functions' quoting.
#include "history/jump.h"
#include "history/jump_index.h"
#include "history/jump_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

#include "base/file.h"
#include "test/support/scratch.h"

namespace {

namespace fs = std::filesystem;

using kivo_test::Temp_Dir;

// HOME for one test.
struct Home : kivo_test::Env_Scope {
    explicit Home(const char* value) : Env_Scope("HOME", value) {}
};

jump::Jump_DB parsed(std::string_view text) {
    jump::Jump_DB db;
    jump::parse_into(db, text);
    return db;
}

std::vector<std::string> paths(const std::vector<jump::Jump_Entry>& es) {
    std::vector<std::string> out;
    for (const auto& e : es) out.push_back(e.path);
    return out;
}

// A file that cannot be read, or is too big for the 1 MiB limit, comes back as a marker text, so
// the comparison in the test fails and shows it.
std::string slurp(const std::string& path) {
    auto r = base::read_file(path, 1 << 20);
    return r ? r.value() : std::string("<unreadable>");
}

TEST(Jump, ReadingKeepsOnlyGoodLines) {
    // Each text is a whole "jump.db" and paths lists the entries that must survive. A wrong header
    // loses the whole file, a bad line only itself. A score must be above 0 and at most 10000. The
    // path is everything after the second tab, so it may hold a tab, and a "%" without two hex
    // digits after it stays as it is. A visit that is no whole number of 64 bits drops its line:
    // "0b" has no digits, and "0o8" a digit its base lacks.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> paths;
    } cases[] = {
        {"other version", "kivoterm-jump 2\n1\t0\t/a\n", {}},
        {"CR in header", "kivoterm-jump 1\r\n1\t0\t/a\n", {}},
        {"no header", "1\t0\t/a\n", {}},
        {"empty", "", {}},
        {"last line without LF", "kivoterm-jump 1\n1\t0\t/a", {"/a"}},
        {"escapes",
         "kivoterm-jump 1\n1\t0\t/x%2\n1\t0\t/%41b\n1\t0\t/c%4\n1\t0\t/d%zz%25e\n",
         {"/x%2", "/Ab", "/c%4", "/d%zz%e"}},
        {"scores",
         "kivoterm-jump 1\n0\t0\t/zero\n-1\t0\t/neg\n10000.001\t0\t/big\nnan\t0\t/nan\n"
         "inf\t0\t/inf\n10000\t0\t/max\n0.001\t0\t/tiny\n",
         {"/max", "/tiny"}},
        {"fields", "kivoterm-jump 1\n\n1\n1\t0\n1\t0\t\n1x\t0\t/bad\n1\t0\t/a\tb\n", {"/a\tb"}},
        {"visits",
         "kivoterm-jump 1\n1\t+1_700\t/p\n1\t-5\t/m\n1\t0x1F\t/h\n1\t0z10\t/z\n1\t0b\t/e\n"
         "1\t99999999999999999999\t/o\n1\t0o8\t/b\n",
         {"/p", "/m", "/h", "/z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paths(parsed(c.text).entries), c.paths);
    }
    jump::Jump_DB db = parsed("kivoterm-jump 1\n1\t+1_700\t/p\n1\t0x1F\t/h\n1\t0z10\t/z\n");
    // The visit may have a sign, underscores between digits and a base prefix: "+1_700" is 1700,
    // "0x1F" is 31, and "0z10" is in base 12, so 1 * 12 + 0 = 12.
    EXPECT_EQ(db.entries[0].last_visit, 1700);
    EXPECT_EQ(db.entries[1].last_visit, 31);
    EXPECT_EQ(db.entries[2].last_visit, 12);
}

TEST(Jump, ReadingStopsAtTheLimit) {
    std::string text = "kivoterm-jump 1\n";
    // Five lines more than the table holds. Reading keeps the first 20000 in file order and
    // ignores the rest, without regard to their scores.
    for (int i = 0; i < 20005; i++) text += "1\t0\t/f" + std::to_string(i) + "\n";
    jump::Jump_DB db = parsed(text);
    ASSERT_EQ(db.entries.size(), jump::entries_max);
    EXPECT_EQ(db.entries.back().path, "/f19999");
}

TEST(Jump, SaveWritesTheExactFormatAndReadsBack) {
    Temp_Dir d;
    // Loading from a folder without a "jump.db" is no error: the table is empty but already has
    // its file path, so it can be filled and saved.
    jump::Jump_DB db = jump::load(d.path);
    EXPECT_EQ(db.file_path, d.path + "/jump.db");
    EXPECT_TRUE(db.entries.empty());
    // The first path holds the four characters that the format must escape: tab, "%", LF and CR.
    // An LF or CR left as it is would break the line, and a bare "%" could be read back as an
    // escape. The UTF-8 bytes of the second are written as they are.
    db.entries = {
        {"/a\tb%c\nd\re", 3.14159, 1700000000}, {"/caf\xc3\xa9", 17.4306, -12}, {"/r", 10000, 0}};
    ASSERT_TRUE(jump::save(db));
    EXPECT_EQ(slurp(db.file_path), "kivoterm-jump 1\n"
                                   "3.142\t1700000000\t/a%09b%25c%0Ad%0De\n"
                                   "17.431\t-12\t/caf\xc3\xa9\n"
                                   "10000.000\t0\t/r\n");
    jump::Jump_DB back = jump::load(d.path);
    ASSERT_EQ(back.entries.size(), 3u);
    EXPECT_EQ(back.entries[0].path, db.entries[0].path);
    EXPECT_EQ(back.entries[1].path, db.entries[1].path);
    // Scores are saved with three decimals, so 3.14159 comes back as 3.142. Saving and loading
    // keeps the paths exact, but not the scores.
    EXPECT_EQ(back.entries[0].score, 3.142);
    EXPECT_EQ(fs::directory_iterator(d.path)->path().filename(), "jump.db")
        << "a temporary file was left";

    // No data folder: nothing saved. A rename that fails (a folder in the way) leaves no
    // temporary file.
    EXPECT_FALSE(jump::save(jump::load("")));
    // A file cannot be renamed over a folder, so this save gets as far as its last step and fails
    // there.
    fs::create_directories(d.path + "/in/jump.db/x");
    db.file_path = d.path + "/in/jump.db";
    EXPECT_FALSE(jump::save(db));
    // One entry, the folder "jump.db" itself, is left in /in; a second would be the temporary
    // file.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path + "/in"), fs::directory_iterator()), 1);
}

TEST(Jump, VisitsTrimSlashesAndRefuseHomeAndRelativePaths) {
    // HOME has a slash at its end here, and "/home/u" and "/home/u//" must be refused all the
    // same, so both sides are trimmed before they are compared.
    Home home("/home/u/");
    jump::Jump_DB db;
    EXPECT_TRUE(jump::add(db, "/w/p/", 100));
    EXPECT_TRUE(jump::add(db, "/w/p", 200));
    // Trimming stops at the root: "///" becomes "/", not an empty path, which would be refused.
    EXPECT_TRUE(jump::add(db, "///", 300));
    EXPECT_FALSE(jump::add(db, "src/x", 300));
    EXPECT_FALSE(jump::add(db, "", 300));
    EXPECT_FALSE(jump::add(db, "/home/u", 300));
    EXPECT_FALSE(jump::add(db, "/home/u//", 300));
    ASSERT_EQ(db.entries.size(), 2u);
    EXPECT_EQ(db.entries[0].path, "/w/p");
    // "/w/p/" and "/w/p" are one entry: the second visit adds 1 to its score and moves last_visit
    // to 200.
    EXPECT_EQ(db.entries[0].score, 2.0);
    EXPECT_EQ(db.entries[0].last_visit, 200);
    EXPECT_EQ(db.entries[1].path, "/");

    // Removing trims the path in the same way. The second call finds nothing and returns false.
    EXPECT_TRUE(jump::remove(db, "/w/p/"));
    EXPECT_FALSE(jump::remove(db, "/w/p"));
    EXPECT_EQ(paths(db.entries), std::vector<std::string>{"/"});
}

TEST(Jump, AgeingAndEviction) {
    // Sum 9,999.5 + the visit's 1.0 = 10,000.5: everything shrinks by 10 %, the small go.
    jump::Jump_DB db;
    db.entries = {{"/big", 9998.0, 0}, {"/small", 1.0, 0}, {"/one", 0.5, 0}};
    EXPECT_TRUE(jump::add(db, "/one", 5));
    // After the visit /one has 1.5 and shrinks to 1.35, which stays. /small goes from 1.0 to 0.9
    // and is dropped. The visit is added before the shrinking; the other way round /one would be
    // at 0.45 and go too.
    ASSERT_EQ(paths(db.entries), (std::vector<std::string>{"/big", "/one"}));
    EXPECT_DOUBLE_EQ(db.entries[1].score, 1.5 * 0.9);
    EXPECT_DOUBLE_EQ(db.entries[0].score, 9998.0 * 0.9);

    // Exactly 10,000 is left alone.
    db.entries = {{"/a", 9999.0, 0}};
    // The sum becomes 9999 + 1 = 10000, and ageing starts above that, not at it.
    jump::add(db, "/a", 0);
    EXPECT_EQ(db.entries[0].score, 10000.0);

    // A full table: the lowest frecency goes (ties to the earliest), the last entry moves into
    // its slot, the new folder comes last with score 1.
    const int64_t now = 10000000;
    db.entries.clear();
    // 20000 scores of 0.4 sum to 8000, so the visit brings on no ageing and eviction alone is at
    // work. Entries seen just now weigh 0.4 * 4 = 1.6, far above the 0.1 of the two old ones
    // below.
    for (size_t i = 0; i < jump::entries_max; i++)
        db.entries.push_back({"/f" + std::to_string(i), 0.4, now});
    db.entries[5] = {"/old1", 0.4, 0}; // weight 0.1
    db.entries[9] = {"/old2", 0.4, 0}; // weight 0.1, later: kept
    EXPECT_TRUE(jump::add(db, "/fresh", now));
    ASSERT_EQ(db.entries.size(), jump::entries_max);
    // /f19999 was the last entry and fills the hole at 5, so an eviction changes the order of the
    // table: an index into entries does not stay valid across add.
    EXPECT_EQ(db.entries[5].path, "/f19999");
    EXPECT_EQ(db.entries[9].path, "/old2");
    EXPECT_EQ(db.entries.back().path, "/fresh");
    EXPECT_EQ(db.entries.back().score, 1.0);
}

TEST(Jump, WordsMatchInOrderWithTheLastInTheBaseName) {
    // Each word is looked for after the one before it, and the last must lie in the base name, so
    // one "src" cannot serve for two words. In "/x/ab/ab" the first "ab" is outside the base name
    // and the search must go on to the second. A word in lower case matches any case, one with a
    // capital only its exact form. Empty words ask for nothing, and a path without a slash is all
    // base name.
    struct Case {
        const char* path;
        std::vector<std::string> words;
        bool match;
    } cases[] = {
        {"/home/me/proj", {"proj"}, true},
        {"/home/me/myproject", {"proj"}, true},
        {"/home/me/proj/src", {"proj"}, false},
        {"/a/x/b", {"a", "b"}, true},
        {"/b/x/a", {"a", "b"}, false},
        {"/w/PROJ", {"proj"}, true},
        {"/w/proj", {"Proj"}, false},
        {"/w/Proj", {"Proj"}, true},
        {"/any", {}, true},
        {"/any", {"", ""}, true},
        {"/src/app/src", {"src", "src"}, true},
        {"/src/app", {"src", "src"}, false},
        {"/x/ab/ab", {"ab"}, true},
        {"noslash", {"slash"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jump::words_match(c.path, c.words), c.match) << c.path << " " << c.words.size();
}

TEST(Jump, QueryRanksByFrecencyAndNameBonus) {
    Temp_Dir d;
    const std::string& t = d.path;
    for (const char* f : {"/x/Docs", "/y/docsets", "/z/docs/deep", "/cur/docs"})
        fs::create_directories(t + f);
    // All visits are at the present moment, so each score has the weight 4 and the order comes
    // from the scores and the name bonus alone.
    const int64_t now = 1000000;
    jump::Jump_DB db;
    db.entries = {
        {t + "/y/docsets", 1, now},  {t + "/x/Docs", 1, now},       {t + "/gone/docs", 50, now},
        {t + "/cur/docs/", 50, now}, {t + "/z/docs/deep", 50, now},
    };
    std::vector<std::string> w = {"docs"};
    // Exact base name ×2 beats a prefix ×1.5; the current folder (trailing slash or not) and
    // folders that are gone are never offered; "deep" does not hold the last word.
    auto got = jump::query(db, w, t + "/cur/docs", now, 5, true);
    EXPECT_EQ(paths(got), (std::vector<std::string>{t + "/x/Docs", t + "/y/docsets"}));
    // The name is compared without case here, so "Docs" counts as the exact name for "docs": 1 * 4
    // * 2 = 8 against 1 * 4 * 1.5 = 6 for "docsets".
    EXPECT_DOUBLE_EQ(got[0].score, 1 * 4.0 * 2);
    EXPECT_DOUBLE_EQ(got[1].score, 1 * 4.0 * 1.5);
    // Without the existence check the vanished folder leads; the limit holds.
    got = jump::query(db, w, "", now, 1, false);
    EXPECT_EQ(paths(got), (std::vector<std::string>{t + "/gone/docs"}));
    // Folders passed over do not use up the limit: /gone/docs scores higher but is not there, and
    // the one place still goes to /x/Docs.
    EXPECT_EQ(jump::query(db, w, t + "/cur/docs", now, 1, true)[0].path, t + "/x/Docs");
    // Equal ranks: path order.
    jump::Jump_DB tie;
    // With no words every folder matches, and both have the same rank. The table holds them in the
    // opposite order, so the result shows the sort by path.
    tie.entries = {{"/b", 1, now}, {"/a", 1, now}};
    EXPECT_EQ(paths(jump::query(tie, {}, "", now, 5, false)),
              (std::vector<std::string>{"/a", "/b"}));
}

TEST(Jump, CdPicksTheHigherRankedFolderOfAFixtureTable) {
    Temp_Dir d;
    const std::string& t = d.path;
    // Home is a folder of the fixture, so a search without words has an existing place to go to.
    Home home((t + "/home").c_str());
    for (const char* f : {"/w/proj", "/w/old/proj", "/w/projects", "/home", "/cur/a/proj", "/b"})
        fs::create_directories(t + f);
    const int64_t now = 1700000000;
    // /w/old/proj has the larger score but was last seen a month ago: 40 × 0.25 × 2 (exact
    // name) = 20; /w/proj was seen this hour: 3 × 4 × 2 = 24; /w/projects, a prefix: 3 × 4 × 1.5.
    std::string text = "kivoterm-jump 1\n"
                       "40.000\t" +
                       std::to_string(now - 30 * 86400) + "\t" + t +
                       "/w/old/proj\n"
                       "3.000\t" +
                       std::to_string(now - 60) + "\t" + t +
                       "/w/proj\n"
                       "3.000\t" +
                       std::to_string(now - 60) + "\t" + t +
                       "/w/projects\n"
                       "1.000\t" +
                       std::to_string(now) + "\t" + t + "/cur/a/proj\n";
    ASSERT_TRUE(base::write_file_atomic(t + "/jump.db", text, 0600));
    // child limits the search to folders below current. /cur/a/proj has the rank 1 * 4 * 2 = 8,
    // less than the other two exact names, so it wins only under that limit. "/cu" is the start of
    // the text "/cur" but not its parent, and must find nothing. A word such as ".." or "./old/"
    // is resolved against current, without the table, and gives an empty result when no such
    // folder exists.
    struct Case {
        std::vector<std::string> words;
        std::string current;
        bool child;
        std::string want;
    } cases[] = {
        {{"proj"}, t + "/b", false, t + "/w/proj"},
        {{"proj"}, t + "/w/proj", false, t + "/w/old/proj"}, // never the current folder
        {{"w", "proj"}, t + "/b", false, t + "/w/proj"},
        {{"proj"}, t + "/cur", true, t + "/cur/a/proj"}, // jc: below the current one
        {{"proj"}, t + "/cu", true, ""},
        {{"nothing"}, t + "/b", false, ""},
        {{}, t + "/b", false, t + "/home"},       // no words: home
        {{".."}, t + "/w/proj", false, t + "/w"}, // a path, not a search
        {{"./old/"}, t + "/w", false, t + "/w/old"},
        {{"./none/"}, t + "/w", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want + " for " + (c.words.empty() ? "" : c.words[0]));
        // The table is read from the file in t on every call, and no file search is passed, so an
        // empty result means that the table and the disk had nothing.
        EXPECT_EQ(jump::cd_target(t, c.words, c.current, c.child, now, nullptr), c.want);
    }
}

// A file-search answer fills what the table leaves, skipping the current folder and repeats.
bool fake_index(std::span<const std::string>, size_t want, const std::string& under,
                std::vector<std::string>& answer) {
    // Both calls below want two folders and yet ask the index for four, which leaves room for
    // answers that are then skipped, such as the current folder.
    EXPECT_EQ(want, 4u);
    EXPECT_EQ(under, "");
    answer = {"/cur", "/t/one/", "/i/two", "/i/three", "/i/four"};
    return true;
}

TEST(Jump, ResolveTopsUpFromTheFileIndex) {
    Temp_Dir d;
    fs::create_directories(d.path + "/one");
    jump::Jump_DB db;
    db.entries = {{d.path + "/one", 1, 0}};
    std::vector<std::string> w = {"o"};
    // The table gives one folder of the two. From the index "/cur" is skipped as the current
    // folder, and "/t/one/" takes the second place with its slash kept.
    auto got = jump::resolve(db, w, "/cur", false, 2, 0, fake_index);
    EXPECT_EQ(got, (std::vector<std::string>{d.path + "/one", "/t/one/"}));
    // The table's /t/one is not on the disk and is passed over, so it does not make the index's
    // "/t/one/" a repeat. The index's own names are taken without a look at the disk.
    db.entries[0].path = "/t/one";
    // A folder of the table that is gone is passed over; the index's folders fill the list.
    EXPECT_EQ(jump::resolve(db, w, "/cur", false, 2, 0, fake_index),
              (std::vector<std::string>{"/t/one/", "/i/two"}));
}

TEST(Jump, ShellFunctionsQuoteTheToolPath) {
    const std::string tool = "/opt/it's/kivotool";
    // Inside single quotes sh has no escape, so the quote is closed, an escaped one added and the
    // quote opened again. fish does escape a quote and a backslash within them, and PowerShell
    // doubles the quote.
    EXPECT_EQ(jump::sh_quote(tool), "'/opt/it'\\''s/kivotool'");
    EXPECT_EQ(jump::fish_quote("/a\\'b"), "'/a\\\\\\'b'");
    EXPECT_EQ(jump::ps_quote(tool), "'/opt/it''s/kivotool'");
    EXPECT_EQ(jump::sh_quote(""), "''");

    // holds is a piece that must be somewhere in the script, where an empty one fits every script,
    // and ends is its exact end. With record on, the sh family ends with the hook that reports
    // visits, and each shell has its own way to do it. With record off, bash ends with the jo
    // function and has no hook.
    struct Case {
        const char* name;
        bool record;
        const char* holds;
        const char* ends;
    } cases[] = {
        {"dash", true, "jo() { '/opt/it'\\''s/kivotool' jump --open \"$@\"; }\n",
         "jump --add \"$PWD\" 2>/dev/null; }\n"},
        {"zsh", true, "", "add-zsh-hook chpwd __kt_jrec\n"},
        {"bash", true, "", "PROMPT_COMMAND=\"__kt_jprompt${PROMPT_COMMAND:+;$PROMPT_COMMAND}\"\n"},
        {"bash", false, "", "jo() { '/opt/it'\\''s/kivotool' jump --open \"$@\"; }\n"},
        {"fish", false, "set -l d ('/opt/it\\'s/kivotool' jump --cd $argv); or return",
         "function jo\n\t'/opt/it\\'s/kivotool' jump --open $argv\nend\n"},
        {"pwsh", false, "try { $d = & '/opt/it''s/kivotool' jump @args }",
         "function global:jo { & '/opt/it''s/kivotool' jump --open @args }\n"},
        {"cmd", true, "(`\"/opt/it's/kivotool\" jump --cd $*`) do @cd /d \"%i\"\r\n",
         "@doskey jo=\"/opt/it's/kivotool\" jump --open $*\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jump::Jump_Shell kind;
        ASSERT_TRUE(jump::jump_shell_kind(c.name, kind));
        std::string s = jump::init_script(kind, tool, c.record);
        EXPECT_NE(s.find(c.holds), std::string::npos) << s;
        EXPECT_TRUE(s.ends_with(c.ends)) << s;
        // The cmd script is made of doskey macros with CR LF line ends and lacks the "#" heading,
        // since "#" starts no comment there. The others must hold no CR, which a Unix shell would
        // take as part of the line.
        bool cmd = kind == jump::Jump_Shell::Cmd;
        EXPECT_EQ(s.starts_with("# j, jc, jo: KivoTerm's folder jumping"), !cmd);
        EXPECT_EQ(s.find('\r') != std::string::npos, cmd);
    }
    jump::Jump_Shell kind;
    // Shell names are matched with their case, so "Bash" is unknown.
    EXPECT_FALSE(jump::jump_shell_kind("Bash", kind));
    // sh, bash and zsh share one text when the terminal records the visits.
    EXPECT_EQ(jump::init_script(jump::Jump_Shell::Zsh, tool, false),
              jump::init_script(jump::Jump_Shell::Bash, tool, false));
}

// The worker with a gap of 100 ms: a burst of visits costs two saves, refused visits none, a
// stop saves what is pending, and a file another program wrote is taken up while clean.
TEST(Jump, WorkerSavesInBatchesAndTakesUpOtherWriters) {
    using namespace std::chrono_literals;
    Temp_Dir d;
    Home home((d.path + "/home").c_str());
    const std::string file = d.path + "/jump.db";
    // Waits up to 200 * 5 ms = 1 s for the worker to reach n saves and returns the count it then
    // finds, so too few saves end in a failed check and not in a hang.
    auto wait_saves = [](jump::Jump_Worker* w, int64_t n) {
        for (int i = 0; i < 200 && jump::jump_worker_saves(w) < n; i++)
            std::this_thread::sleep_for(5ms);
        return jump::jump_worker_saves(w);
    };
    // The gap is in nanoseconds: 100000000 is 100 ms.
    jump::Jump_Worker* w = jump::jump_worker_start(d.path, 100000000);
    ASSERT_NE(w, nullptr);
    std::this_thread::sleep_for(120ms); // the gap since the start has passed
    // With the gap already over, the first visit is saved at once. The other nine come in the next
    // 50 ms or so, inside the new gap, and go out together when it ends.
    for (int i = 0; i < 10; i++) {
        jump::jump_visit(w, "/w/f" + std::to_string(i));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(wait_saves(w, 2), 2);
    // Longer than one gap, so a third save that was still pending would show in the count.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(jump::jump_worker_saves(w), 2) << "ten visits, two saves";
    EXPECT_EQ(jump::load(d.path).entries.size(), 10u);

    // The home folder, with a slash at its end, and a relative path are turned down by add. The
    // table stays clean, so no save follows even after a whole gap.
    jump::jump_visit(w, d.path + "/home/");
    jump::jump_visit(w, "relative/x");
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(jump::jump_worker_saves(w), 2) << "refused visits change nothing";

    // Another program's table is taken up, then the worker's visit is added to it.
    std::this_thread::sleep_for(20ms); // a modification time of its own
    ASSERT_TRUE(base::write_file_atomic(file, "kivoterm-jump 1\n5.000\t0\t/other\n", 0644));
    // The worker has nothing unsaved here, so it reads the changed file before it adds the visit.
    // Its ten earlier folders give way to the file's table, and /other comes before /mine.
    jump::jump_visit(w, "/mine");
    jump::jump_worker_stop(w); // saves at once
    EXPECT_EQ(paths(jump::load(d.path).entries), (std::vector<std::string>{"/other", "/mine"}));
}

// The jump list's asks: answered at once from the table, then completed by the file index when
// the table had too few; only the latest ask's answer is handed out.
TEST(Jump, WorkerAnswersTheLatestAsk) {
    kivo_test::Temp_Dir d;
    for (const char* f : {"/a/proj", "/b/proj", "/c/proj", "/b/other"})
        std::filesystem::create_directories(d.path + f);
    // Static, so that the lambda below can use it without a capture, which keeps it convertible to
    // a plain function pointer. answers is static for the same reason, and atomic because the
    // worker may raise it from its own thread.
    static std::string extra;
    extra = d.path + "/c/proj";
    auto index = [](std::span<const std::string>, size_t, const std::string&,
                    std::vector<std::string>& answer) {
        answer = {extra};
        return true;
    };
    static std::atomic<int> answers{0};
    answers = 0;
    // An empty data folder gives the worker no file to read or save, so the table holds just the
    // visits made below.
    jump::Jump_Worker* w = jump::jump_worker_start("", jump::save_gap_ns, index, [] { answers++; });
    ASSERT_NE(w, nullptr);
    // Three visits give /a/proj a higher score than the one visit of /b/proj, which fixes the
    // order of the two in the answers.
    for (int i = 0; i < 3; i++) jump::jump_visit(w, d.path + "/a/proj");
    jump::jump_visit(w, d.path + "/b/proj");
    jump::jump_visit(w, d.path + "/b/other");
    uint64_t old = jump::jump_ask(w, {"oth"}, d.path, false);
    uint64_t n = jump::jump_ask(w, {"proj"}, d.path, false);
    EXPECT_GT(n, old);
    // Waits up to 400 * 5 ms = 2 s for the given number of notices, then takes the answer to one
    // ask. "(none)" stands for no answer to take, which differs from an answer without folders.
    auto take = [&](uint64_t number, int want_answers) {
        std::vector<std::string> got;
        for (int i = 0; i < 400 && answers < want_answers; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!jump::jump_answer_take(w, number, &got)) got = {"(none)"};
        return got;
    };
    std::vector<std::string> both = {d.path + "/a/proj", d.path + "/b/proj"};
    std::vector<std::string> completed = {d.path + "/a/proj", d.path + "/b/proj", extra};
    std::vector<std::string> got = take(n, 2);
    // The worker may finish both steps before the first take or only the first one, so either list
    // is right here.
    EXPECT_TRUE(got == both || got == completed) << got.size();
    // An answer is handed out once. If the first take got the table's two folders, the completed
    // list is still to come; if it got the completed one, nothing is left.
    EXPECT_EQ(take(n, 2), (got == both ? completed : std::vector<std::string>{"(none)"}));
    EXPECT_EQ(take(old, 2), std::vector<std::string>{"(none)"}) << "an older ask's answer";
    // jc: only folders below the current one.
    answers = 0;
    // The count was set back to 0, so a single notice is enough for the take. The fake index
    // answers /c/proj whatever folder it is asked about; the entry checked is the first, which
    // comes from the table.
    n = jump::jump_ask(w, {"proj"}, d.path + "/b", true);
    EXPECT_EQ(take(n, 1).front(), d.path + "/b/proj");
    jump::jump_worker_stop(w);
}

TEST(Jump, FileIndexQueryAndRanking) {
    // Quotes are taken out of the words, and a word made of nothing else disappears. The last word
    // becomes a name: term and those before it path: terms, as in the table's own matching. In the
    // second query "ab" stays a path: term, because it is not the last word even though the one
    // after it comes out empty.
    std::vector<std::string> w = {"proj", "\"\"", "src"};
    EXPECT_EQ(jump::index_query_text(w, ""), "folder: path:\"proj\" name:\"src\"");
    std::vector<std::string> quoted = {"a\"b", "\""};
    EXPECT_EQ(jump::index_query_text(quoted, "/w \"x\""), "folder: path:\"ab\" under:\"/w \"x\"\"");

    Temp_Dir d;
    const std::string& t = d.path;
    for (const char* f : {"/home/u/src/app", "/opt/app", "/opt/x/Node_Modules/app", "/opt/y/app"})
        fs::create_directories(t + f);
    // The worst name comes first, so a ranking that kept the input order would fail. /gone/app and
    // /opt/apple were never made and are dropped.
    std::vector<std::string> names = {
        t + "/opt/x/Node_Modules/app", t + "/opt/app",   t + "/gone/app",
        t + "/home/u/src/app",         t + "/opt/y/app", t + "/opt/apple"};
    std::vector<std::string> app = {"app"};
    // Folders below home lead, then the rest in the order given. Node_Modules counts as a package
    // folder in any case of its letters and goes last, so it is the one that a limit of 3 leaves
    // out.
    EXPECT_EQ(jump::index_rank(names, app, 3, t + "/home/u"),
              (std::vector<std::string>{t + "/home/u/src/app", t + "/opt/app", t + "/opt/y/app"}));
    EXPECT_EQ(jump::index_rank(names, app, 10, t + "/home/u").back(),
              t + "/opt/x/Node_Modules/app");
}

namespace {

// A stand-in for the file-search service: answers the greeting, then the query with the
// frames it is given.
struct Fake_Service {
    std::string path;
    int listener = -1;
    std::thread thread;
    std::string query;
    Fake_Service(const std::string& p, std::vector<std::pair<uint8_t, std::string>> frames)
        : path(p) {
        // The socket is bound and listening before the thread starts, so a client can connect as
        // soon as the constructor returns, even if accept has not been reached.
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The path must be shorter than sun_path. The structure was zeroed, so the bytes after the
        // copy end the string.
        std::memcpy(a.sun_path, p.data(), p.size());
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        // The frames are captured by copy, because the constructor's argument is gone while the
        // thread still runs. The thread serves one connection and then ends.
        thread = std::thread([this, frames] {
            int c = accept(listener, nullptr, nullptr);
            if (c < 0) return;
            auto frame = [&](uint8_t type, const std::string& body) {
                std::string b;
                // The length counts the type byte as well as the body and goes out as four bytes,
                // lowest first: an empty body is sent as 1, 0, 0, 0 and then the type.
                uint32_t len = uint32_t(body.size() + 1);
                for (int i = 0; i < 4; i++) b += char(len >> (8 * i));
                b += char(type);
                b += body;
                (void)!send(c, b.data(), b.size(), MSG_NOSIGNAL);
            };
            char buf[8192];
            ssize_t n = read(c, buf, sizeof buf); // the greeting
            frame(101, std::string(19, '\0'));
            n = read(c, buf, sizeof buf); // the query
            // The text of the query starts at byte 25 of the message; a shorter message leaves
            // query empty. It is stored before any answer goes out, so it is there once the client
            // has its result.
            if (n > 25) query.assign(buf + 25, size_t(n - 25));
            for (const auto& [type, body] : frames) frame(type, body);
            // The connection stays open for longer than the 100 ms the client is given, so the
            // case without an end frame runs into the time limit and not into a closed connection.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            close(c);
        });
    }
    ~Fake_Service() {
        // The shutdown wakes a thread that still waits in accept, which then returns because of
        // the error; without it the join would hang if no client ever came. The descriptor is
        // closed after the join, so the thread never uses a closed one.
        shutdown(listener, SHUT_RDWR);
        thread.join();
        close(listener);
    }
};

std::string hits_frame(const std::vector<std::string>& names) {
    // Four zero bytes and the number of hits, lowest byte first, come before the hits.
    std::string b(4, '\0');
    for (int i = 0; i < 4; i++) b += char(names.size() >> (8 * i));
    for (const std::string& n : names) {
        // Each name has a length of two bytes, lowest first, so it must be shorter than 65536
        // bytes. The 4 * 4 + 2 + 2 * 4 = 26 zero bytes after it must be there, or the next name
        // would be read from the wrong place.
        b += char(n.size());
        b += char(n.size() >> 8);
        b += n;
        b += std::string(4 * 4 + 2 + 2 * 4, '\0'); // four u32, two bytes, two u32
    }
    return b;
}

} // namespace

TEST(Jump, FileIndexExchange) {
    Temp_Dir d;
    fs::create_directories(d.path + "/w/proj");
    std::vector<std::string> w = {"proj"};
    std::vector<std::string> answer;
    const std::string done(4 + 8 + 4 + 1, '\0'), error = std::string(4, '\0') + "\x02\0no";
    // An ask succeeds when frame 103 ends it and no error came before. Hits alone are not enough:
    // without the end the ask fails, although a folder that exists had already arrived. In the
    // first case /none/proj is not on the disk and is left out of the answer.
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, std::string>> frames;
        bool ok;
    } cases[] = {
        {"hits then the end",
         {{102, hits_frame({d.path + "/w/proj", "/none/proj"})}, {103, done}},
         true},
        {"an error before the end", {{104, error}, {103, done}}, false},
        {"a frame of another type", {{105, ""}}, false},
        {"no end in time", {{102, hits_frame({d.path + "/w/proj"})}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sock = d.path + "/s.sock";
        // bind fails when the path already exists, and closing a socket does not remove its file,
        // so the one from the round before must go first.
        unlink(sock.c_str());
        // Lives for one round of the loop: its destructor joins the thread and closes the socket
        // before the next round takes the path again.
        Fake_Service svc(sock, c.frames);
        EXPECT_EQ(jump::index_ask_at(sock, 100, w, 4, "", answer, ""), c.ok);
        // The answer and the query are looked at only after a success, because answer is shared by
        // all rounds.
        if (c.ok) {
            EXPECT_EQ(answer, std::vector<std::string>{d.path + "/w/proj"});
            EXPECT_EQ(svc.query, "folder: name:\"proj\"");
        }
    }
    // Nothing listens at this path: an absent service is an ordinary failure that returns false.
    EXPECT_FALSE(jump::index_ask_at(d.path + "/nobody.sock", 100, w, 4, "", answer, ""));
}

} // namespace
