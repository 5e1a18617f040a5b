// The index through the kfindex program: the search cases the rules single out, counts equal
// to SQLite FTS5's over random AND/OR/NOT/phrase queries, single-word scores against BM25
// computed apart in Python, and crash safety: SIGKILLs during adds, commits and merges, a
// failed MANIFEST rename, and a full disk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "kivofind/content/index.h"
#include "kivofind/content/lang.h"
#include "kivofind/content/test/index_fixture.h"
#include "test/support/scratch.h"

namespace content {
namespace {

using kivo_test::Temp_Dir;

// Goes unquoted into shell lines as well as to execl, so the build directory's path must hold no
// blanks or shell characters.
const std::string kfindex = std::string(KIVO_BIN_DIR) + "/kfindex";

// status is the shell's exit code, or -1 if the shell did not exit normally. A test that expects 1
// therefore tells a reported failure from a missing exit.
struct Ran {
    int status;
    std::string out;
};

// Runs a shell command line, feeding `input` to its standard input; standard error joins the
// output.
Ran sh(const std::string& cmd, const std::string& input = "") {
    Temp_Dir tmp;
    const std::string in = tmp.path + "/in", out = tmp.path + "/out";
    // The unnamed stream closes at the end of this statement, so the whole input is on disk before
    // the command starts.
    std::ofstream(in, std::ios::binary) << input;
    // The parentheses make the redirections cover a whole pipeline or && list, while a redirection
    // inside cmd still wins for its own command. 2>&1 must follow >out, or errors would go to the
    // test's own output.
    int rc = std::system(("(" + cmd + ") <" + in + " >" + out + " 2>&1").c_str());
    std::ifstream f(out, std::ios::binary);
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1,
            std::string(std::istreambuf_iterator<char>(f), {})};
}

// Quotes a string for sh as one word. Nothing is special inside single quotes except the quote
// itself, which closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(IndexProgram, SearchCases) {
    Temp_Dir dir;
    const std::string ix = dir.path + "/ix";
    ASSERT_EQ(sh(kfindex + " " + ix + " add-lines",
                 "d1\tx a b y\nd2\tb a\nd3\ta a b\nd4\ta b a b\nf1\tfooBar\nf2\tfoo_bar\n"
                 "f3\tfoo bar\n")
                  .status,
              0);
    // The inner double quotes reach the program and make the search a phrase. d1, d3 and d4 hold a
    // directly before b; d4 holds it twice but counts once, and d2 has the words in the wrong
    // order.
    Ran r = sh(kfindex + " " + ix + " search '\"a b\"'");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("total 3\n")) << r.out;
    EXPECT_EQ(r.out.find("d2"), std::string::npos) << r.out;
    // fooBar must find f1 and also f2's foo_bar, but not f3, where foo and bar are separate words.
    r = sh(kfindex + " " + ix + " search fooBar");
    EXPECT_TRUE(r.out.starts_with("total 2\n")) << r.out;
    EXPECT_EQ(r.out.find("f3"), std::string::npos) << r.out;
    // The -- keeps -b from being taken as an option. A search made only of an exclusion is no
    // error: it finds nothing and exits with 0.
    r = sh(kfindex + " " + ix + " search -- -b");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "total 0\n");

    std::string many;
    for (int i = 0; i < 33; ++i) many += "w" + std::to_string(i) + " ";
    // One search a line, at and past the limits: 4096 letters are still accepted and 4097 are not,
    // then nine open parentheses and 33 words. A refused search must not stop the ones after it.
    const std::string queries = std::string(4096, 'a') + "\n" + std::string(4097, 'a') + "\n" +
                                std::string(9, '(') + "a\n" + many + "\n";
    r = sh(kfindex + " " + ix + " queries", queries);
    // Each search gives its own block ended by an empty line; the comparison with FTS5 below
    // relies on the same layout.
    EXPECT_EQ(r.out, "total 0\n\nerror The search is too long.\n\n"
                     "error The search is nested too deeply.\n\n"
                     "error The search has too many words.\n\n");
}

// Words of 4 to 8 letters that no stop-word list holds, so no language is guessed and every
// word is one term, as FTS5's unicode61 tokenizer sees it.
std::vector<std::string> make_words(std::mt19937& rng, size_t n) {
    // The table must keep 16 entries, because the index is drawn as rng() % 16.
    static const char* syl[] = {"ka", "lo",  "mi",  "ter", "su", "ven", "dra", "pu",
                                "ne", "zor", "qui", "bex", "to", "rha", "gil", "fu"};
    std::set<std::string> seen;
    std::vector<std::string> out;
    while (out.size() < n) {
        std::string w;
        // The bound is drawn anew before every pass, so a word has at least 2 and at most 4
        // syllables. Moving the draw out of the loop would change every later random value.
        for (int k = 0; k < 2 + int(rng() % 3); ++k) w += syl[rng() % 16];
        // The insertion into seen comes last, so only words that pass the other tests are
        // recorded; a repeated word is dropped and drawn again.
        if (w.size() < 4 || w.size() > 8 || stop_langs(w) || !seen.insert(w).second) continue;
        out.push_back(w);
    }
    return out;
}

int64_t fts5_count(sqlite3* db, const std::string& match) {
    sqlite3_stmt* st = nullptr;
    // Stays -1 when FTS5 rejects the query or the step fails. No printed total equals -1, so a
    // malformed query shows up as a difference instead of passing.
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE t MATCH ?1", -1, &st, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    }
    // Also right after a failed prepare, which leaves st null: finalizing null does nothing.
    sqlite3_finalize(st);
    return n;
}

// Builds one random collection, gives it to both engines and compares them. Words, documents,
// queries and scored words all come from the one seeded generator, so an added or removed draw
// changes everything after it.
TEST(IndexProgram, CountsEqualFts5AndScoresEqualBm25) {
    std::mt19937 rng(20240521);
    const std::vector<std::string> words = make_words(rng, 2000);
    // Word frequencies fall off like natural text: a few words are in most documents.
    std::vector<double> weight(words.size());
    // The weights 1, 1/2, 1/3 and so on sum to about 8.2 over 2000 words, so the first word makes
    // up about 12% of all draws and the second about 6%.
    for (size_t i = 0; i < words.size(); ++i) weight[i] = 1.0 / double(i + 1);
    std::discrete_distribution<size_t> pick(weight.begin(), weight.end());
    std::vector<std::vector<std::string>> docs(5000);
    std::string lines;
    for (size_t d = 0; d < docs.size(); ++d) {
        std::string text;
        // This bound is redrawn on each pass too: the first three words are certain, 42 is the
        // most, and long documents are rare. No document is empty, which the rng() % d.size()
        // below needs.
        for (int k = 0; k < 3 + int(rng() % 40); ++k) {
            docs[d].push_back(words[pick(rng)]);
            text += (k ? " " : "") + docs[d].back();
        }
        lines += "doc" + std::to_string(d) + "\t" + text + "\n";
    }
    Temp_Dir dir;
    const std::string ix = dir.path + "/ix";
    ASSERT_EQ(sh(kfindex + " " + ix + " add-lines", lines).status, 0);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='unicode61')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // One transaction around all the inserts spares a commit for each of the 5000 rows.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(body) VALUES (?1)", -1, &ins, nullptr);
    std::vector<std::string> used;
    std::set<std::string> used_set;
    for (const auto& d : docs) {
        std::string text;
        for (const std::string& w : d) {
            text += (text.empty() ? "" : " ") + w;
            // used holds each word once, in order of first appearance, so a rare word is as likely
            // to be searched for as a common one.
            if (used_set.insert(w).second) used.push_back(w);
        }
        // SQLITE_TRANSIENT has SQLite copy the text, which is destroyed at the end of this pass.
        sqlite3_bind_text(ins, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(ins);
        // A stepped statement must be reset before the next document can be bound to it.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

    // Only words that occur: a word found nowhere would be searched fuzzily instead.
    auto w = [&] { return used[rng() % used.size()]; };
    std::vector<std::pair<std::string, std::string>> cases; // ours, FTS5's
    for (int i = 0; i < 500; ++i) {
        // All three words are drawn on every pass, even where the case uses fewer, so changing one
        // query form does not shift the random values of the others.
        const std::string a = w(), b = w(), c = w();
        const auto& d = docs[rng() % docs.size()];
        const size_t at = rng() % d.size();
        // Neighbouring words make a phrase that occurs in at least this document. After the last
        // word p2 wraps round to the first: in a document of 5 words, at = 4 pairs d[4] with d[0],
        // which may match nothing.
        const std::string p1 = d[at], p2 = d[(at + 1) % d.size()];
        switch (i % 7) {
        case 0: cases.push_back({a, a}); break;
        // A blank between words means AND in the index's own syntax; the FTS5 side spells it out.
        case 1: cases.push_back({a + " " + b, a + " AND " + b}); break;
        case 2: cases.push_back({a + " OR " + b, a + " OR " + b}); break;
        case 3: cases.push_back({a + " -" + b, a + " NOT " + b}); break;
        case 4: cases.push_back({"\"" + p1 + " " + p2 + "\"", "\"" + p1 + " " + p2 + "\""}); break;
        case 5:
            // FTS5 puts no implicit AND next to a parenthesis, so here the operator has to be
            // written.
            cases.push_back({"(" + a + " OR " + b + ") " + c, "(" + a + " OR " + b + ") AND " + c});
            break;
        case 6:
            // NOT binds tighter than AND in FTS5; the parentheses state the grouping outright.
            cases.push_back({a + " " + b + " -" + c, "(" + a + " AND " + b + ") NOT " + c});
            break;
        }
    }
    std::string input;
    for (const auto& c : cases) input += c.first + "\n";
    Ran r = sh(kfindex + " " + ix + " queries", input);
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream got(r.out);
    int differ = 0;
    // Reads two lines for each case, the total and the empty line after it. If the output ends
    // early, line stays empty and the case counts as differing.
    for (const auto& c : cases) {
        std::string line, blank;
        std::getline(got, line);
        std::getline(got, blank);
        const int64_t want = fts5_count(db, c.second);
        // differ goes up for every mismatch, but only the first ten are printed, so a general
        // breakage does not flood the log.
        if (line != "total " + std::to_string(want) && ++differ <= 10)
            ADD_FAILURE() << c.first << ": ours " << line << ", FTS5 " << want;
    }
    EXPECT_EQ(differ, 0);
    sqlite3_close(db);

    // Single-word scores: every hit of 100 words against BM25 computed apart.
    std::string singles, script;
    for (int i = 0; i < 100; ++i) singles += w() + "\n";
    // The limit of 5000 is the number of documents, so no hit list is cut short and every score
    // gets checked.
    r = sh(kfindex + " " + ix + " queries 5000", singles);
    ASSERT_EQ(r.status, 0);
    std::istringstream blocks(r.out), qs(singles);
    std::string results, line, word;
    // The program's output does not carry the searched word here, so a "query" line is put before
    // each total, reading singles in step with the blocks.
    while (std::getline(blocks, line)) {
        if (line.starts_with("total")) {
            std::getline(qs, word);
            results += "query " + word + "\n";
        }
        results += line + "\n";
    }
    std::ofstream(dir.path + "/docs") << lines;
    std::ofstream(dir.path + "/results") << results;
    // The script's exit status is the verdict; its output is shown only if that is not 0.
    Ran py = sh("/usr/bin/python3 " + std::string(KIVO_SOURCE_DIR) +
                "/kivofind/content/test/bm25.py " + dir.path + "/docs " + dir.path + "/results");
    EXPECT_EQ(py.status, 0) << py.out;
}

// Drops repeats, so comparisons with this set do not notice a name that is live twice. An index
// that cannot be opened gives an empty set.
std::set<std::string> live_set(const std::string& dir) {
    const std::multiset<std::string> all = live_names(dir);
    return {all.begin(), all.end()};
}

// Every seg- and MANIFEST. file of the folder is one the MANIFEST names.
std::vector<std::string> orphans(const std::string& dir) {
    Manifest m;
    std::vector<std::string> out;
    const Manifest_State st = read_manifest(dir, &m);
    // A missing MANIFEST names nothing, so every segment file then counts as an orphan. Any other
    // bad state returns a marker, which makes a comparison with an empty list fail.
    if (st != Manifest_State::Ok && st != Manifest_State::Missing) return {"(unreadable MANIFEST)"};
    std::set<std::string> named;
    for (const auto& e : m.segs) {
        named.insert(seg_file_name(e.id));
        // Generation 0 means that the segment has no such file.
        if (e.del_gen) named.insert(del_file_name(e.id, e.del_gen));
        if (e.mov_gen) named.insert(mov_file_name(e.id, e.mov_gen));
    }
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // The dot in "MANIFEST." leaves out MANIFEST itself but catches names such as
        // MANIFEST.new.
        if ((n.starts_with("seg-") || n.starts_with("MANIFEST.")) && !named.count(n))
            out.push_back(n);
    }
    closedir(d);
    return out;
}

// All 200 rounds work on the same folder and log, so each kill hits an index that earlier crashes
// and clean-ups have shaped, and every name ever logged is checked again each round.
TEST(IndexProgram, SurvivesKillsDuringAddsCommitsAndMerges) {
    Temp_Dir dir;
    const std::string ix = dir.path + "/ix", log = dir.path + "/committed";
    std::mt19937 rng(77);
    std::set<std::string> committed;
    for (int round = 0; round < 200; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string seed = std::to_string(round);
            execl(kfindex.c_str(), "kfindex", ix.c_str(), "churn", seed.c_str(), log.c_str(),
                  nullptr);
            // Reached only if execl fails. _exit keeps the forked copy from running the test
            // program's exit handlers or flushing its buffers; the parent then sees an ordinary
            // exit and fails the round.
            _exit(127);
        }
        // Between 5 and just under 155 milliseconds, so that the kill lands at different stages of
        // the work.
        usleep(useconds_t(5000 + rng() % 150000));
        kill(pid, SIGKILL);
        int status = 0;
        // Once this returns the child is gone, so nothing writes to the folder while it is
        // examined.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " ended by itself";
        std::ifstream f(log);
        for (std::string n; std::getline(f, n);) committed.insert(n);
        // Read before any writer opens the folder, so a plain reader must cope with what the crash
        // left. The check goes one way only: live names missing from the log are allowed.
        const std::set<std::string> live = live_set(ix);
        for (const std::string& n : committed)
            ASSERT_TRUE(live.count(n)) << n << " was committed but is gone after round " << round;
        Index* w = index_open_writer(ix); // the next writer cleans up after the crash
        ASSERT_TRUE(w) << "round " << round;
        index_close(w);
        EXPECT_EQ(orphans(ix), std::vector<std::string>()) << "round " << round;
    }
    // Without this the test would pass even if every kill came before the first commit, with
    // nothing to check.
    EXPECT_FALSE(committed.empty()) << "no kill came after a commit";
}

TEST(IndexProgram, FailedManifestRenameKeepsTheOldState) {
    if (sh("command -v strace").status != 0) GTEST_SKIP() << "no strace";
    Temp_Dir dir;
    const std::string ix = dir.path + "/ix";
    // Gives the index a published state for the failed commit to fall back on.
    ASSERT_EQ(sh(kfindex + " " + ix + " add old", "first words").status, 0);
    // The second rename of an add is the MANIFEST's (the first moves the new segment).
    Ran r = sh("ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=rename "
               "-e inject=rename:error=EIO:when=2 " +
                   kfindex + " " + ix + " add new",
               "second words");
    // An ordinary exit with 1 and a message is wanted, not a crash. Readers must then still see
    // only the old document, and a word that only the failed one held must find nothing.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cannot rename"), std::string::npos) << r.out;
    EXPECT_EQ(live_set(ix), std::set<std::string>{"old"});
    EXPECT_TRUE(sh(kfindex + " " + ix + " search second").out.starts_with("total 0"));
    // The same add without the injected error must go through, and its folder must hold nothing
    // left from the failed attempt.
    ASSERT_EQ(sh(kfindex + " " + ix + " add new", "second words").status, 0);
    EXPECT_EQ(live_set(ix), (std::set<std::string>{"new", "old"}));
    EXPECT_EQ(orphans(ix), std::vector<std::string>());
}

// KF_CONTENT_PE_KB=1 makes the posting encoder spill every term's blocks to side files: the
// index folder must come out byte for byte the same, with no side file left behind. The text is
// this system's licence texts, one line a document, five times over.
TEST(IndexProgram, SmallEncoderBudgetGivesTheSameFiles) {
    std::string lines;
    int n = 0;
    for (int round = 0; round < 5; ++round) // so that common words' postings pass 1 KiB
        for (const char* path :
             {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
              "/usr/share/common-licenses/GPL-2", "/usr/share/common-licenses/LGPL-2.1"}) {
            std::ifstream f(path);
            for (std::string line; std::getline(f, line);)
                if (!line.empty()) lines += "l" + std::to_string(n++) + "\t" + line + "\n";
        }
    // A file that cannot be opened adds no lines, so missing texts show up only in this count.
    if (n < 5000) GTEST_SKIP() << "the licence texts are missing";
    Temp_Dir dir;
    const std::string plain = dir.path + "/plain", small = dir.path + "/small";
    ASSERT_EQ(sh(kfindex + " " + plain + " add-lines", lines).status, 0);
    Ran r = sh("KF_CONTENT_PE_KB=1 " + kfindex + " " + small + " add-lines", lines);
    ASSERT_EQ(r.status, 0) << r.out;
    // Maps each file name to its bytes. LOCK is left out because it is no part of the index's
    // content.
    auto files = [](const std::string& d) {
        std::map<std::string, std::string> out;
        DIR* dd = opendir(d.c_str());
        while (dirent* e = readdir(dd)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == "LOCK") continue;
            std::ifstream f(d + "/" + name, std::ios::binary);
            out[name] = std::string(std::istreambuf_iterator<char>(f), {});
        }
        closedir(dd);
        return out;
    };
    const auto a = files(plain), b = files(small);
    ASSERT_EQ(a.size(), 2u) << "MANIFEST and one segment";
    // Equal counts, together with every name of a being found in b, mean that the two folders hold
    // the same names; a leftover side file would raise the count.
    ASSERT_EQ(b.size(), a.size());
    for (const auto& [name, bytes] : a) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(b.count(name));
        // Compared as a bool so that a failure does not print whole binary files.
        EXPECT_TRUE(b.at(name) == bytes) << "the files differ";
    }
    EXPECT_EQ(sh(kfindex + " " + small + " search license").out,
              sh(kfindex + " " + plain + " search license").out);

    // The setting is read: with a folder where the spill file would go, the commit fails and
    // leaves no segment.
    const std::string blocked = dir.path + "/blocked";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((blocked + "/seg-00000001.kfs.tmp.post").c_str(), 0700), 0);
    r = sh("KF_CONTENT_PE_KB=1 " + kfindex + " " + blocked + " add-lines", lines);
    EXPECT_NE(r.status, 0) << r.out;
    // The one name left is the folder planted above, so neither a segment nor a temporary file
    // remains.
    EXPECT_EQ(orphans(blocked), std::vector<std::string>{"seg-00000001.kfs.tmp.post"});
    EXPECT_TRUE(live_names(blocked).empty());
}

TEST(IndexProgram, FullDiskFailsCleanly) {
    // unshare -rm gives the command its own user and mount namespaces, where an ordinary user may
    // mount a tmpfs. The mount is gone when that shell ends, so every step has to run inside one
    // script.
    if (sh("unshare -rm true").status != 0) GTEST_SKIP() << "cannot mount a small file system here";
    Temp_Dir dir;
    std::string big;
    std::mt19937 rng(5);
    // 160,000 words drawn from 100,000 come to about 1 MB of text, far more than the 256 KiB
    // mount.
    for (int d = 0; d < 4000; ++d) {
        big += "doc" + std::to_string(d) + "\t";
        for (int k = 0; k < 40; ++k) big += "w" + std::to_string(rng() % 100000) + " ";
        big += "\n";
    }
    // Written beside the mount point rather than in it, so the input takes none of the small file
    // system's room.
    std::ofstream(dir.path + "/big") << big;
    const std::string mnt = dir.path + "/mnt", ix = mnt + "/ix";
    mkdir(mnt.c_str(), 0700);
    // The && chain stops at the first step that fails. The large add is expected to fail, so it
    // sits in parentheses with an echo that prints its status and lets the chain go on.
    const std::string script =
        "mount -t tmpfs -o size=256k none " + mnt + " && " + "echo small text | " + kfindex + " " +
        ix + " add first && (" + kfindex + " " + ix + " add-lines <" + dir.path +
        "/big; echo status $?) && " + kfindex + " " + ix + " search small && " + kfindex + " " +
        ix + " add later </dev/null && echo done";
    // The script passes through two shells; q hands it to the inner one unchanged.
    Ran r = sh("unshare -rm sh -c " + q(script));
    EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status 1"), std::string::npos) << r.out;
    // The search for "small" must still find the one document committed before the disk filled up.
    EXPECT_NE(r.out.find("total 1\n"), std::string::npos) << "the index still opens: " << r.out;
    // Printed only if the later add also exits with 0, so the index must still accept writes after
    // the failure.
    EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}

} // namespace
} // namespace content
