// Message files: the text form round trip, earlier sealed bodies, ids, field cleaning, adding with
// the bin's veto and the time fix, the scan's change stamp and its reading of only changed files,
// the write's give-up, the file jobs' order and the bin trim.
#include "src/app/messages/msg_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.h"
#include "base/clock.h"
#include "base/file.h"
#include "kivocloud/rest.h"
#include "src/app/messages/test/temp_folder.h"

namespace app {
namespace {

void put(const std::string& path, std::string_view text) {
    ASSERT_TRUE(base::write_file_atomic(path, text, 0644)) << path;
}

std::string get(const std::string& path) {
    auto r = base::read_file(path, 1 << 20);
    return r ? *r : std::string("<missing>");
}

void age(const std::string& path, int64_t seconds_ago) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = time(nullptr) - seconds_ago;
    t[0].tv_nsec = t[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

Msg note(std::string id, int64_t at = 1700000000) {
    Msg m;
    m.id = std::move(id);
    m.job = "nightly";
    m.project = "web";
    m.title = "Build done";
    m.from = "KivoMail";
    m.at = at;
    m.markdown = "# Done\n\nAll **green**.";
    return m;
}

TEST(MsgFile, TextFormRoundTrips) {
    Temp_Folder t;
    Msg m = note("abc-1");
    m.title = "Quote \" and tab\t";
    std::string text = msg_text(m);
    // One member per line, tab-indented, in the fixed order, no line end after the brace.
    EXPECT_EQ(text, "{\n\t\"id\": \"abc-1\",\n\t\"job\": \"nightly\",\n\t\"project\": \"web\",\n"
                    "\t\"title\": \"Quote \\\" and tab\\t\",\n\t\"from\": \"KivoMail\",\n"
                    "\t\"at\": 1700000000,\n\t\"read\": false,\n"
                    "\t\"markdown\": \"# Done\\n\\nAll **green**.\"\n}");
    put(t.path + "/abc-1.json", text);
    Msg back;
    ASSERT_TRUE(msg_read_file(t.path + "/abc-1.json", &back));
    EXPECT_EQ(back.id, "abc-1");
    EXPECT_EQ(back.title, m.title);
    EXPECT_EQ(back.markdown, m.markdown);
    EXPECT_EQ(back.at, 1700000000);
    EXPECT_EQ(back.file_time, 0);
    // A file written by another writer with a plain body, members in any order, reads too.
    put(t.path + "/p.json", "{\"read\": true, \"markdown\": \"hi\", \"id\": \"p\", \"at\": 5, "
                            "\"extra\": [1]}");
    ASSERT_TRUE(msg_read_file(t.path + "/p.json", &back));
    EXPECT_EQ(back.markdown, "hi");
    EXPECT_TRUE(back.read);
    EXPECT_EQ(back.at, 5);
    EXPECT_EQ(back.title, "");
    // A file an earlier build wrote with its body sealed at rest still reads.
    std::string sealed;
    ASSERT_TRUE(kivocloud::rest_seal(t.path, "old body", &sealed));
    std::string b64;
    base::base64_encode(b64, sealed);
    put(t.path + "/old.json", "{\"id\": \"old\", \"markdown_sealed\": \"" + b64 + "\"}");
    ASSERT_TRUE(msg_read_file(t.path + "/old.json", &back));
    EXPECT_EQ(back.markdown, "old body");
    // A long body (a job's whole log) is read like any other.
    m = note("long");
    m.markdown = std::string(5 << 20, 'x');
    put(t.path + "/long.json", msg_text(m));
    ASSERT_TRUE(msg_read_file(t.path + "/long.json", &back));
    EXPECT_EQ(back.markdown.size(), size_t(5 << 20));
}

TEST(MsgFile, BadFilesAreNotRead) {
    Temp_Folder t;
    struct Case {
        const char* text;
    } cases[] = {
        {"{\"id\": \"\"}"},
        {"{\"id\": \"a/b\"}"},
        {"{\"id\": \"a.b\"}"},
        {"{\"id\": \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}"}, // 65
        {"{\"title\": \"no id\"}"},
        {"[\"id\"]"},
        {"{\"id\": \"ok\""},
        {"{\"id\": 7}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        put(t.path + "/x.json", c.text);
        Msg m;
        EXPECT_FALSE(msg_read_file(t.path + "/x.json", &m));
        EXPECT_TRUE(m.id.empty());
    }
    EXPECT_TRUE(msg_id_valid(std::string(64, 'z')));
}

TEST(MsgFile, CleanField) {
    struct Case {
        std::string in;
        size_t max;
        std::string out;
    } cases[] = {
        {"  Build\tdone\nnow  ", 200, "Build done now"},
        {"a\x7f"
         "b",
         200, "a b"},
        {"caf\xc3\xa9", 4, "caf"}, // the cut would split the é
        {"caf\xc3\xa9", 5, "caf\xc3\xa9"},
        {"\xe2\x80\x83word\xe2\x80\x83", 200, "word"}, // Unicode white space trimmed
        {"", 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(clean_field(c.in, c.max), c.out);
    }
    std::string long_title;
    for (int i = 0; i < 150; i++) long_title += "\xc3\xa9"; // 300 bytes
    std::string cut = clean_field(long_title, 200);
    EXPECT_LE(cut.size(), 200u);
    EXPECT_EQ(cut.size() % 2, 0u);
}

TEST(MsgFile, AddCleansFixesTimeAndNeverOverwrites) {
    Temp_Folder t;
    std::string m = t.path + "/messages";
    int64_t now = base::wall_ns() / base::ns_per_s;
    struct Case {
        const char* id;
        int64_t at;
        bool kept; // the time stays as given
    } cases[] = {
        {"future2d", now + 2 * 86400, false},
        {"zero", 0, false},
        {"soon", now + 3600, true},
        {"old", 946684800, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Msg x = note(c.id, c.at);
        x.title = "  a\tb \n c ";
        ASSERT_TRUE(msg_add(m, x));
        Msg back;
        ASSERT_TRUE(msg_read_file(msgs_path(m, "", c.id), &back));
        EXPECT_EQ(back.title, "a b   c");
        if (c.kept) EXPECT_EQ(back.at, c.at);
        else EXPECT_NEAR(double(back.at), double(now), 5);
    }
    // Already there, or in the bin: refused, nothing written.
    EXPECT_EQ(msg_add_why(m, note("soon")), Msg_Add::Exists);
    ASSERT_EQ(mkdir((m + "/bin").c_str(), 0755), 0);
    put(msgs_path(m, "bin", "gone"), "{}");
    EXPECT_EQ(msg_add_why(m, note("gone")), Msg_Add::Exists);
    EXPECT_EQ(get(msgs_path(m, "", "gone")), "<missing>");
}

TEST(MsgFile, ScanStampAndChangedFilesOnly) {
    Temp_Folder t;
    std::string m = t.path;
    ASSERT_TRUE(msg_add(m, note("a", 1700000000)));
    ASSERT_TRUE(msg_add(m, note("b", 1700000100)));
    auto first = msgs_scan(m, 0, {}, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->seen.size(), 2u);
    EXPECT_EQ(first->msgs.size(), 2u);
    EXPECT_GT(first->stamp, 0);
    // Nothing changed: no scan.
    EXPECT_FALSE(msgs_scan(m, first->stamp, {}, false));
    // Rewriting the cursor file (no ".json" name, same entries) keeps the stamp.
    ASSERT_TRUE(msg_write(m + "/kivomail.cursor", "7\n"));
    int64_t with_cursor = msgs_scan(m, 0, {}, true)->stamp;
    ASSERT_TRUE(msg_write(m + "/kivomail.cursor", "8\n"));
    EXPECT_FALSE(msgs_scan(m, with_cursor, {}, false));
    // Forced, with the pairs known: only changed files are read.
    std::vector<Msg_Seen> before;
    for (const Msg_Seen& s : first->seen) before.push_back(s);
    auto again = msgs_scan(m, with_cursor, before, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->msgs.size(), 0u);
    // A broken file: not listed, and the stamp is -1 so the next poll scans again.
    put(m + "/bad.json", "{\"id\": \"../x\"}");
    auto broken = msgs_scan(m, with_cursor, before, false);
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->stamp, -1);
    EXPECT_EQ(broken->msgs.size(), 0u);
    EXPECT_EQ(broken->seen.size(), 3u);
    // A file named c.json holding id d is read (the merge drops it).
    put(m + "/c.json", "{\"id\": \"d\"}");
    auto named = msgs_scan(m, 0, before, true);
    ASSERT_TRUE(named);
    bool saw_d = false;
    for (const Msg& x : named->msgs) saw_d |= x.id == "d";
    EXPECT_TRUE(saw_d);
    EXPECT_FALSE(msgs_scan(t.path + "/none", 0, {}, true));
}

TEST(MsgFile, WriteGivesUpWhenTheNameStaysBusy) {
    Temp_Folder t;
    // A folder in the target's place: every rename fails.
    std::string target = t.path + "/busy.json";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((target + "/inside").c_str(), 0755), 0);
    EXPECT_FALSE(msg_write(target, "data"));
    EXPECT_EQ(get(target + ".tmp"), "<missing>");
    EXPECT_TRUE(msg_write(t.path + "/fine.json", "data"));
    EXPECT_EQ(get(t.path + "/fine.json"), "data");
    struct stat st;
    ASSERT_EQ(stat((t.path + "/fine.json").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST(MsgFile, JobsRunInOrderAndTheBinTrims) {
    Temp_Folder t;
    std::string m = t.path;
    ASSERT_TRUE(msg_add(m, note("a")));
    std::atomic<uint8_t> changed{0};
    {
        Msg_Jobs jobs;
        jobs.changed = &changed;
        msg_job(jobs, Msg_Job_Kind::Bin, m, "a", {});
        msg_job(jobs, Msg_Job_Kind::Restore, m, "a", {});
        msg_job(jobs, Msg_Job_Kind::Bin, m, "missing", {}); // fails silently
        msg_jobs_drain(jobs);
    }
    EXPECT_EQ(changed.load(), 1);
    Msg back;
    EXPECT_TRUE(msg_read_file(msgs_path(m, "", "a"), &back));
    // A read mark written after the folder was removed makes the folder again.
    {
        Temp_Folder other;
        const std::string gone = other.path + "/messages";
        Msg_Jobs jobs;
        back.read = true;
        msg_job(jobs, Msg_Job_Kind::Write, gone, "a", msg_text(back));
        msg_jobs_drain(jobs);
        Msg again;
        EXPECT_TRUE(msg_read_file(msgs_path(gone, "", "a"), &again));
        EXPECT_TRUE(again.read);
    }
    // Binned now, then aged past the days kept: the trim removes it, not a fresh one.
    Msg_Jobs jobs;
    msg_job(jobs, Msg_Job_Kind::Bin, m, "a", {});
    msg_jobs_drain(jobs);
    struct stat st;
    ASSERT_EQ(stat(msgs_path(m, "bin", "a").c_str(), &st), 0);
    EXPECT_NEAR(double(st.st_mtim.tv_sec), double(time(nullptr)), 5);
    ASSERT_TRUE(msg_add(m, note("b")));
    msg_job(jobs, Msg_Job_Kind::Bin, m, "b", {});
    msg_jobs_drain(jobs);
    age(msgs_path(m, "bin", "a"), 31 * 86400);
    msgs_bin_trim_run(m, 30);
    EXPECT_EQ(get(msgs_path(m, "bin", "a")), "<missing>");
    EXPECT_NE(get(msgs_path(m, "bin", "b")), "<missing>");
}

} // namespace
} // namespace app
