// The history store over files: a damaged log written by another program, the refresh after
// another process appended, replaced or deleted the log, the compaction rule and rewrite, a
// full disk, and many processes appending while one compacts and the log is deleted.
#include "history/import.h"
#include "history/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/file.h"
#include "test/support/run.h"
#include "test/support/scratch.h"

namespace {

using kivo_test::Temp_Dir;

history::Run_Record run(uint64_t id, std::string_view command, int64_t start = 0) {
    history::Run_Record r;
    r.id = id;
    r.command = command;
    r.folder = "/w";
    r.start = start;
    return r;
}

int64_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(Store, DamagedLogFromAnotherProgram) {
    Temp_Dir d;
    std::string log = d.path + "/data/history.log", rest = d.path + "/rest";
    std::system(("mkdir -p '" + d.path + "/data'").c_str());
    std::string out = kivo_test::command_output("/usr/bin/python3 " KIVO_SOURCE_DIR
                                                "/history/test/damaged_log.py '" +
                                                log + "' '" + rest + "'");
    long long bad = 0, unknown = 0, last = 0;
    unsigned long long ls_key = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%lld %lld %lld %llu", &bad, &unknown, &last, &ls_key), 4)
        << out;
    history::History h;
    ASSERT_TRUE(history::history_open(h, log));
    EXPECT_EQ(h.index.live_runs, 2);
    uint32_t ls = history::unique_of(h.index, "ls"), pwd = history::unique_of(h.index, "pwd");
    ASSERT_NE(ls, history::no_row);
    ASSERT_NE(pwd, history::no_row);
    const history::Run_Row& ls_run = h.index.rows[h.index.uniques[ls].last_row];
    EXPECT_EQ(ls_run.status, 0);
    EXPECT_EQ(ls_run.duration, 1000000000);
    EXPECT_EQ(h.index.rows[h.index.uniques[pwd].last_row].status, history::status_running);
    EXPECT_EQ(h.store.skipped, 7 + bad + unknown);
    EXPECT_EQ(h.store.offset, file_size(log) - 20);
    // The rest of the last run arrives.
    std::string tail = base::read_file(rest, 1 << 20).value_or("");
    int fd = open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_TRUE(base::write_all(fd, tail));
    close(fd);
    history::history_refresh(h);
    EXPECT_EQ(h.index.live_runs, 3);
    EXPECT_EQ(h.store.offset, file_size(log));
    // Forgetting "ls" by the key another program computed.
    EXPECT_EQ(history::command_key("ls"), (uint64_t)ls_key);
    ASSERT_TRUE(history::write_record(h, history::Record_Kind::Forget, {}, ls_key));
    EXPECT_EQ(h.index.live_runs, 2);
    EXPECT_EQ(history::unique_of(h.index, "ls"), ls); // kept, but dead
    EXPECT_FALSE(h.index.uniques[ls].live);
    history::history_close(h);
}

// Byte sequences the reader meets at the end of what is there.
TEST(Store, ReadingStopsAndSkipsAsItShould) {
    std::string good;
    history::encode(good, history::Record_Kind::Run, run(0x21, "echo hi"));
    std::string bad_check = good;
    bad_check[20] ^= 1;
    struct Case {
        const char* name;
        std::string bytes;
        int64_t runs, skipped, offset;
    } cases[] = {
        {"no marker at all", std::string(40, 'x'), 0, 37, 37},
        {"a frame claiming more than there is, nothing after", good.substr(0, 12) + "abcdef", 0, 0,
         0},
        {"a wrong check, then a good frame", bad_check + good, 1, (int64_t)good.size(),
         2 * (int64_t)good.size()},
        {"a good frame cut short", good + good.substr(0, 30), 1, 0, (int64_t)good.size()},
    };
    for (const Case& c : cases) {
        Temp_Dir d;
        std::string log = d.path + "/history.log";
        ASSERT_TRUE(base::write_file_atomic(log, c.bytes, 0600));
        history::History h;
        ASSERT_TRUE(history::history_open(h, log));
        EXPECT_EQ(h.index.live_runs, c.runs) << c.name;
        EXPECT_EQ(h.store.skipped, c.skipped) << c.name;
        EXPECT_EQ(h.store.offset, c.offset) << c.name;
        history::history_close(h);
    }
}

TEST(Store, FilesArePrivateAndOtherProcessesAreSeen) {
    Temp_Dir d;
    std::string log = d.path + "/data/history.log";
    history::History a, b;
    ASSERT_TRUE(history::history_open(a, log));
    ASSERT_TRUE(history::history_open(b, log));
    struct stat st;
    for (const char* name : {"/data/history.log", "/data/history.lock"}) {
        ASSERT_EQ(stat((d.path + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    ASSERT_TRUE(history::write_record(a, history::Record_Kind::Run, run(0x31, "ls")));
    history::history_refresh(b);
    EXPECT_EQ(b.index.live_runs, 1);
    // b rewrites the log; a's next append goes to the new file and a starts over from it.
    history::history_compact(b, 0);
    ASSERT_TRUE(history::write_record(a, history::Record_Kind::Run, run(0x33, "pwd")));
    EXPECT_EQ(a.index.live_runs, 2);
    EXPECT_EQ(a.index.resets, 1u);
    // The log is deleted: the next append makes a new one holding just that record.
    unlink(log.c_str());
    ASSERT_TRUE(history::write_record(b, history::Record_Kind::Run, run(0x35, "make")));
    EXPECT_EQ(b.index.live_runs, 1);
    history::history_refresh(a);
    EXPECT_EQ(a.index.live_runs, 1);
    history::history_close(a);
    history::history_close(b);
}

// A rewrite that died half-way leaves "history.log.tmp" behind: the next rewrite still goes
// through, and leaves no temporary file.
TEST(Store, RewriteAfterOneThatDied) {
    Temp_Dir d;
    std::string log = d.path + "/history.log", tmp = log + ".tmp";
    history::History h;
    ASSERT_TRUE(history::history_open(h, log));
    ASSERT_TRUE(history::write_record(h, history::Record_Kind::Run, run(0x41, "ls")));
    ASSERT_TRUE(history::write_record(h, history::Record_Kind::Run, run(0x43, "pwd")));
    ASSERT_TRUE(
        history::write_record(h, history::Record_Kind::Forget, {}, history::command_key("ls")));
    ASSERT_TRUE(base::write_file_atomic(tmp, "half a log", 0600));
    int64_t before = file_size(log);
    history::history_compact(h, 0);
    EXPECT_LT(file_size(log), before);
    EXPECT_EQ(file_size(tmp), -1);
    history::History again;
    ASSERT_TRUE(history::history_open(again, log));
    EXPECT_EQ(again.index.live_runs, 1);
    EXPECT_NE(history::run_command(again.index, 0x43), "");
    history::history_close(again);
    history::history_close(h);
}

TEST(Store, CompactionRuleAndRewrite) {
    Temp_Dir d;
    std::string log = d.path + "/history.log";
    history::History h;
    ASSERT_TRUE(history::history_open(h, log));
    // Dead bytes: due only past 30 % of a log of at least 64 KiB.
    h.store.offset = 70000;
    h.index.dead_bytes = 21000;
    EXPECT_FALSE(history::compaction_due(h, 0));
    h.index.dead_bytes = 21001;
    EXPECT_TRUE(history::compaction_due(h, 0));
    h.store.offset = 60000;
    h.index.dead_bytes = 60000;
    EXPECT_FALSE(history::compaction_due(h, 0));
    history::history_close(h);

    ASSERT_TRUE(history::history_open(h, log));
    std::string frames;
    std::vector<std::string> texts;
    for (int i = 0; i < 1101; i++) texts.push_back("cmd " + std::to_string(i));
    for (int i = 0; i < 1101; i++)
        history::encode(frames, history::Record_Kind::Run, run(2 * i + 1, texts[i], i));
    history::encode(frames, history::Record_Kind::Forget, {}, history::command_key("cmd 5"));
    ASSERT_TRUE(history::store_append(h, frames));
    history::history_refresh(h);
    EXPECT_EQ(h.index.live_runs, 1100);
    EXPECT_FALSE(history::compaction_due(h, 1000)); // 1,100 is not more than 1,000 + 100
    ASSERT_TRUE(history::write_record(h, history::Record_Kind::Run, run(9999, "pinned", -1)));
    ASSERT_TRUE(
        history::write_record(h, history::Record_Kind::Pin, {}, history::command_key("pinned")));
    EXPECT_TRUE(history::compaction_due(h, 1000));
    history::history_compact(h, 1000);
    // The oldest unpinned runs went; the pinned one, older than all, stayed.
    EXPECT_EQ(h.index.live_runs, 1000);
    EXPECT_NE(history::run_command(h.index, 9999), "");
    // The 101 oldest of the others: cmd 0 to cmd 101 but the forgotten cmd 5.
    EXPECT_EQ(history::run_command(h.index, 2 * 101 + 1), "");
    EXPECT_NE(history::run_command(h.index, 2 * 102 + 1), "");
    EXPECT_TRUE(h.index.uniques[history::unique_of(h.index, "pinned")].pinned);
    EXPECT_EQ(h.index.dead_bytes, 0);
    EXPECT_EQ(h.store.offset, file_size(log));
    history::history_close(h);
    // Another reader of the rewritten log sees the same.
    history::History again;
    ASSERT_TRUE(history::history_open(again, log));
    EXPECT_EQ(again.index.live_runs, 1000);
    EXPECT_EQ(again.store.skipped, 0);
    history::history_close(again);
}

// A full disk: the failed append returns false and every record before it stays readable; the
// record the log could not take is still in the index for the session, and goes out ahead of
// the next one once the log takes writes again.
TEST(Store, FullDiskKeepsEarlierRecords) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    Temp_Dir d;
    std::string log = d.path + "/history.log";
    history::History h;
    ASSERT_TRUE(history::history_open(h, log));
    ASSERT_TRUE(history::write_record(h, history::Record_Kind::Run, run(0x41, "ls")));
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    int saved = h.store.append_fd;
    h.store.append_fd = full;
    // /dev/full has links: the store writes to it as to a log on a full disk.
    EXPECT_FALSE(history::write_record(h, history::Record_Kind::Run, run(0x43, "pwd")));
    EXPECT_EQ(h.index.live_runs, 2) << "kept in memory";
    EXPECT_EQ(h.store.unsaved_errno, ENOSPC);
    history::History reader;
    ASSERT_TRUE(history::history_open(reader, log));
    EXPECT_EQ(reader.index.live_runs, 1) << "the log itself has only the first";
    history::history_close(reader);
    h.store.append_fd = saved;
    close(full);
    EXPECT_TRUE(history::write_record(h, history::Record_Kind::Run, run(0x45, "make")));
    EXPECT_TRUE(h.store.unsaved.empty());
    EXPECT_EQ(h.index.live_runs, 3);
    history::history_close(h);
    ASSERT_TRUE(history::history_open(h, log));
    EXPECT_EQ(h.index.live_runs, 3);
    EXPECT_EQ(h.store.skipped, 0);
    history::history_close(h);
}

// The ids of Run records in a log, as the bytes have them.
std::vector<uint64_t> ids_in(const std::string& log) {
    std::string b = base::read_file(log, 1 << 30).value_or("");
    auto* p = reinterpret_cast<const uint8_t*>(b.data());
    std::vector<uint64_t> ids;
    for (int64_t at = 0; at < (int64_t)b.size();) {
        uint32_t len = history::frame_at(p, (int64_t)b.size(), at);
        if (!len) {
            at++;
            continue;
        }
        history::Decoded_Record d = history::decode(p + at + 12, len - 12, len);
        if (d.kind == history::Record_Kind::Run) ids.push_back(d.run.id);
        at += len;
    }
    return ids;
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(Store, ManyProcessesAppendWhileOneCompactsAndTheLogIsDeleted) {
    Temp_Dir d;
    std::string log = d.path + "/history.log";
    std::string gone = d.path + "/deleted";
    constexpr int writers = 8, each = 5000;
    // Each writer notes, per id, the time it began to append it. (Writers append without
    // reading back: each rewrite would make all eight read the whole log again.)
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; w++) {
        pid_t pid = fork();
        if (pid == 0) {
            history::History h;
            if (!history::history_open(h, log)) _exit(2);
            FILE* notes = std::fopen((d.path + "/w" + std::to_string(w)).c_str(), "w");
            for (int i = 0; i < each; i++) {
                // The last appends wait for the deletion, so some surely come after it
                // however fast the first ones went.
                for (int t = 0; i == each - 500 && t < 60000 && access(gone.c_str(), F_OK); t++)
                    usleep(1000);
                uint64_t id = ((uint64_t)(w + 1) << 32 | (uint64_t)i) << 1 | 1;
                std::string frame;
                history::encode(frame, history::Record_Kind::Run,
                                run(id, "cmd " + std::to_string(i % 50)));
                int64_t began = now_ns();
                if (!history::store_append(h, frame)) _exit(3);
                std::fprintf(notes, "%llu %lld\n", (unsigned long long)id, (long long)began);
            }
            std::fclose(notes);
            _exit(0);
        }
        pids.push_back(pid);
    }
    pid_t compacter = fork();
    if (compacter == 0) {
        history::History h;
        if (!history::history_open(h, log)) _exit(2);
        while (true) {
            history::history_compact(h, 0);
            usleep(50000);
        }
    }
    // Midway (the log holds a few thousand runs of the 40,000), the log is deleted under the
    // exclusive lock, as a rewrite would replace it.
    for (int i = 0; i < 10000 && file_size(log) < 200000; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int lock_fd = open((d.path + "/history.lock").c_str(), O_RDWR);
    ASSERT_GE(lock_fd, 0);
    flock(lock_fd, LOCK_EX);
    unlink(log.c_str());
    int64_t deleted = now_ns();
    flock(lock_fd, LOCK_UN);
    close(lock_fd);
    close(open(gone.c_str(), O_CREAT | O_WRONLY, 0600));
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    kill(compacter, SIGKILL);
    waitpid(compacter, nullptr, 0);
    std::vector<uint64_t> ids = ids_in(log);
    std::set<uint64_t> seen(ids.begin(), ids.end());
    EXPECT_EQ(seen.size(), ids.size()) << "an id is in the log twice";
    int64_t after = 0, missing = 0;
    for (int w = 0; w < writers; w++) {
        FILE* notes = std::fopen((d.path + "/w" + std::to_string(w)).c_str(), "r");
        ASSERT_TRUE(notes);
        unsigned long long id;
        long long began;
        while (std::fscanf(notes, "%llu %lld", &id, &began) == 2) {
            if (began <= deleted) continue;
            after++;
            missing += !seen.count(id);
        }
        std::fclose(notes);
    }
    EXPECT_GT(after, 0) << "the deletion came after every append";
    EXPECT_EQ(missing, 0) << "of " << after << " runs appended after the deletion";
}

TEST(Import, TheShellsHistoryFileOnce) {
    Temp_Dir d;
    struct Case {
        const char* line;
        std::string command;
    } escapes[] = {
        {"a\\nb", "a\nb"},
        {"a\\\\b", "a\\b"},
        {"a\\xb", "axb"},
        {"end\\", "end\\"},
    };
    for (const Case& c : escapes) EXPECT_EQ(history::unescape_line(c.line), c.command);

    std::string file = d.path + "/kivosh_history";
    std::string text = "ls\r\n\r\n\npwd\r\n printf x\nexport API_KEY=abc123\ngit log \\\\n\\n\n" +
                       std::string(48129, 'x') + "\n";
    ASSERT_TRUE(base::write_file_atomic(file, text, 0600));
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    history::History h;
    ASSERT_TRUE(history::history_open(h, d.path + "/history.log"));
    EXPECT_EQ(history::import_kivosh(h, d.path), 3u);
    std::vector<std::string> commands;
    std::vector<int64_t> starts;
    for (uint32_t row = 0; row < h.index.rows.size(); row++) {
        history::Run_Record r = history::run_row(h.index, row);
        commands.push_back(std::string(r.command));
        starts.push_back(r.start);
        EXPECT_EQ(r.id & 1, 1u);
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"ls", "pwd", "git log \\n\n"}));
    // Six lines: the last one second before the file's time, each earlier a second earlier.
    EXPECT_EQ(starts[0], (1700000000LL - 6) * 1000000000LL);
    EXPECT_EQ(starts[1], (1700000000LL - 5) * 1000000000LL);
    EXPECT_EQ(base::read_file(d.path + "/kivosh_history.imported", 10).value_or(""), "1\n");
    EXPECT_EQ(history::import_kivosh(h, d.path), 0u) << "once";
    EXPECT_EQ(h.index.rows.size(), 3u);
    history::history_close(h);

    // No shell history: an empty marker, and no second try.
    Temp_Dir none;
    history::History e;
    ASSERT_TRUE(history::history_open(e, none.path + "/history.log"));
    EXPECT_EQ(history::import_kivosh(e, none.path), 0u);
    EXPECT_EQ(base::read_file(none.path + "/kivosh_history.imported", 10).value_or("x"), "");
    history::history_close(e);
}

// Runs added by an import (shared from another computer, say) are screened by the extra
// patterns as well as by the built-in tests, unless the caller screened them already.
TEST(Import, RunsLeftOutByTheExtraPatterns) {
    struct Case {
        history::Patterns patterns;
        bool screened;
        std::vector<std::string> kept;
    } cases[] = {
        {{}, false, {"make test", "deploy --stage acme-internal"}},
        {{"ACME-INTERNAL"}, false, {"make test"}},
        {{"acme-internal"},
         true,
         {"make test", "deploy --stage acme-internal", "export TOKEN=abc"}},
    };
    for (const Case& c : cases) {
        Temp_Dir d;
        history::History h;
        ASSERT_TRUE(history::history_open(h, d.path + "/history.log"));
        std::vector<history::Run_Record> runs = {run(0, "make test"),
                                                 run(0, "deploy --stage acme-internal"),
                                                 run(0, "export TOKEN=abc")};
        EXPECT_EQ(history::history_import(h, runs, c.patterns, c.screened), c.kept.size());
        std::vector<std::string> got;
        for (uint32_t row = 0; row < h.index.rows.size(); row++)
            got.emplace_back(history::run_row(h.index, row).command);
        EXPECT_EQ(got, c.kept) << c.screened;
        history::history_close(h);
    }
}

} // namespace
