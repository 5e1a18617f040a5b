// kivotool history over a log written the way the terminal writes it: the numbered listing and
// its counts, the usage errors, the statistics tables, importing and exporting bash, zsh and
// fish files (round trips included), forgetting and clearing while other processes append, and
// searching and showing captured output, and a run hosted as the shell runs it.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "history/output.h"
#include "history/store.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"
#include "tools/cmd/test/scenario.h"

namespace {

constexpr int64_t sec = 1000000000;

struct Home {
    std::string dir, data;
    std::vector<std::string> env;
    explicit Home(const std::string& name) {
        dir = kt_test::scratch_root() + "/" + name;
        std::filesystem::remove_all(dir);
        data = dir + "/kh/data";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(dir + "/home");
        env = {"KIVOTERM_HOME=" + dir + "/kh", "HOME=" + dir + "/home"};
    }
    kt_test::Run_Output run(const std::vector<std::string>& args, std::string_view in = {}) const {
        std::vector<std::string> argv = {kt_test::tool_path(), "history"};
        argv.insert(argv.end(), args.begin(), args.end());
        return kt_test::run_program(argv, in, env, dir);
    }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
        return dir + "/" + name;
    }
};

struct Logged_Run {
    std::string command, folder;
    int32_t status = 0;
    int64_t start = 0, duration = 0;
    uint64_t id = 0;
};

// Appends finished runs to the home's log as the terminal's recorder does.
void record(const Home& h, const std::vector<Logged_Run>& runs) {
    history::History hist;
    ASSERT_TRUE(history::history_open(hist, h.data + "/history.log"));
    static std::atomic<uint64_t> next{0x100};
    for (const Logged_Run& r : runs) {
        history::Run_Record rec;
        rec.id = r.id ? r.id : next++;
        rec.command = r.command;
        rec.folder = r.folder;
        rec.status = r.status;
        rec.start = r.start;
        rec.duration = r.duration;
        ASSERT_TRUE(history::write_record(hist, history::Record_Kind::Run, rec));
    }
    history::history_close(hist);
}

std::vector<Logged_Run> ten_runs() {
    std::vector<Logged_Run> runs;
    for (int i = 1; i <= 10; i++) runs.push_back({"cmd " + std::to_string(i), "/w", 0, i * sec});
    return runs;
}

TEST(HistoryCmd, ListingCounts) {
    Home h("list");
    EXPECT_EQ(h.run({}).out, "") << "empty history";
    record(h, ten_runs());
    auto lines = [](int from, int to) {
        std::string s;
        for (int k = from; k <= to; k++) {
            std::string n = std::to_string(k);
            s += std::string(5 - n.size(), ' ') + n + "  cmd " + n + "\n";
        }
        return s;
    };
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, lines(1, 10)},         {{"0"}, ""},
        {{"3"}, lines(8, 10)},      {{"50"}, lines(1, 10)},
        {{"5", "7"}, lines(4, 10)}, {{"1099511627776"}, lines(1, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = h.run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // Out of start order in the log: listed by start time.
    record(h, {{"early", "/w", 0, sec / 2}});
    EXPECT_EQ(h.run({"2"}).out, "   10  cmd 9\n   11  cmd 10\n");
    EXPECT_EQ(h.run({"11"}).out.substr(0, 14), "    1  early\n ");
}

TEST(HistoryCmd, UsageErrors) {
    Home h("usage");
    const std::string hint = "Try 'history --help' for more information.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--stats", "5"}, "invalid argument '5'"},
        {{"1099511627777"}, "invalid argument '1099511627777'"},
        {{"-x"}, "unknown option '-x'"},
        {{"abc"}, "invalid argument 'abc'"},
        {{""}, "invalid argument ''"},
        {{"--stats", "-c"}, "use only one of --stats and -c at a time"},
        {{"--import"}, "--import needs a shell: bash, zsh or fish"},
        {{"--import", "csh"}, "unknown shell 'csh': use bash, zsh or fish"},
        {{"--import", "bash", "--stats"}, "use only one of --import and --stats at a time"},
        {{"--output"}, "--output needs words to look for"},
        {{"--show-output"}, "--show-output needs one run id"},
        {{"--show-output", "1", "2"}, "--show-output needs one run id"},
        {{"--forget"}, "--forget needs the text to forget"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = h.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "history: " + c.err + "\n" + hint);
        EXPECT_EQ(r.out, "");
    }
    auto help = h.run({"-h", "--forget"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, 25), "Usage: history [options]\n");
    EXPECT_TRUE(help.out.ends_with("\n  -c                    clear the history\n"
                                   "  -h, --help            show this help\n"))
        << help.out;
}

TEST(HistoryCmd, Statistics) {
    Home h("stats");
    std::vector<Logged_Run> runs = {
        {"make", "/src", 2, 1 * sec, 45 * sec},
        {"make", "/src", 0, 2 * sec, 16 * sec + 900000000},
        {"ls", "/src", 0, 3 * sec, 999000000},
        {"ls", "/tmp", 0, 4 * sec, 0},
        {"b", "/tmp", 1, 5 * sec, 2 * 3600 * sec + 5 * 60 * sec + 59 * sec},
        {"a", "/tmp", 0, 6 * sec, -5},
        {"two\nlines", "/w", history::status_running, 7 * sec, 0},
    };
    for (int i = 0; i < 10; i++)
        runs.push_back({"once " + std::to_string(i), "/x", 0, (10 + i) * sec, 0});
    record(h, runs);
    auto r = h.run({"--stats"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Most run\n"
                     "      2  ls\n"
                     "      2  make\n"
                     "      1  a\n"
                     "      1  b\n"
                     "      1  once 0\n"
                     "      1  once 1\n"
                     "      1  once 2\n"
                     "      1  once 3\n"
                     "      1  once 4\n"
                     "      1  once 5\n"
                     "\n"
                     "By folder\n"
                     "     10  /x\n"
                     "      3  /src\n"
                     "      3  /tmp\n"
                     "      1  /w\n"
                     "\n"
                     "Failures\n"
                     "      1  b\n"
                     "      1  make\n"
                     "\n"
                     "Time spent\n"
                     "  2 h 5 m  b\n"
                     "  1 m 1 s  make\n"
                     "    0.9 s  ls\n");
    record(h, {{"x", "/x", 0, 30 * sec, 0}});
    // A command of two lines: one line in the tables, two in the listing.
    EXPECT_NE(h.run({}).out.find("two\nlines\n"), std::string::npos);
}

TEST(HistoryCmd, ImportFormats) {
    Home h("import");
    struct Case {
        const char* name;
        const char* shell;
        std::string file;
        std::string listed; // the listing afterwards
        std::string counts;
    } cases[] = {
        {"bash without stamps", "bash", "ls\n\npwd\n", "    1  ls\n    2  pwd\n",
         "2 imported, 0 already there, 0 skipped\n"},
        {"bash with stamps", "bash", "#17x\n#\n#1700000000\necho a\n\necho b\n#1700000001\nls\n",
         "    1  echo a\n\necho b\n    2  ls\n    3  #17x\n    4  #\n", // made-up times: now
         "4 imported, 0 already there, 0 skipped\n"},
        {"zsh extended", "zsh",
         ": 1700000000:5;make\n:1700000001:0;plain\n: :1;odd\nfor x\\\ndone\nlast\\\n",
         "    1  make\n    2  :1700000001:0;plain\n    3  : :1;odd\n    4  for x\ndone\n    5  last\\\n",
         "5 imported, 0 already there, 0 skipped\n"},
        // A backslash and a space end a command that ends in a backslash, as zsh writes it.
        {"zsh trailing backslash", "zsh", "echo a\\ \nls\necho d\\  \n",
         "    1  echo a\\\n    2  ls\n    3  echo d\\ \n",
         "3 imported, 0 already there, 0 skipped\n"},
        {"fish", "fish",
         "  when: 5\n- cmd: echo a\\nb\n  when: 1700000000\n- cmd: ls\n- cmd:  \n  when: 1\n",
         "    1  echo a\nb\n    2  ls\n", "2 imported, 0 already there, 0 skipped\n"},
        {"skipped", "bash",
         " secret\n" + std::string(48129, 'x') + "\n" + std::string(48128, 'y') + "\n", "",
         "1 imported, 0 already there, 2 skipped\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(h.data);
        std::string f = h.write("in", c.file);
        auto r = h.run({"--import", c.shell, f});
        EXPECT_EQ(r.out, c.counts) << r.err;
        if (!c.listed.empty()) { EXPECT_EQ(h.run({}).out, c.listed); }
        EXPECT_EQ(h.run({"--import", c.shell, f}).out.substr(0, 11), "0 imported,") << "again";
    }
    // What the recorder would keep out stays out of an import: the secret tests and the
    // "Secret patterns" of the terminal's settings.
    std::filesystem::remove_all(h.data);
    std::filesystem::create_directories(h.dir + "/kh/config");
    h.write("kh/config/kivorc", "hist_patterns = InHouse-Key , other\n");
    auto secret = h.run({"--import", "bash", "-"},
                        "ls\nhtpasswd -b .htpasswd alice s3cr3tpw\n"
                        "export SLACK_WEBHOOK=https://hooks.slack.com/services/T0/B0/XXXXXXXXXX\n"
                        "vault login s.AbCdEfGhIjKlMnOpQrStUvWx\necho inhouse-key-9\necho ok\n");
    EXPECT_EQ(secret.out, "2 imported, 0 already there, 4 skipped\n");
    EXPECT_EQ(h.run({}).out, "    1  ls\n    2  echo ok\n");
    std::filesystem::remove(h.dir + "/kh/config/kivorc");
    // Made-up times lie just before the file's time; standard input uses the clock.
    std::filesystem::remove_all(h.data);
    std::string f = h.write("in", "ls\npwd\n");
    utimbuf times{1700000000, 1700000000};
    ASSERT_EQ(utime(f.c_str(), &times), 0);
    h.run({"--import", "bash", f});
    EXPECT_EQ(h.run({"--export", "bash"}).out, "#1699999998\nls\n#1699999999\npwd\n");
    EXPECT_EQ(h.run({"--import", "bash", "-"}, "later\n").out,
              "1 imported, 0 already there, 0 skipped\n");
    EXPECT_GT(h.run({"--export", "zsh"}).out.rfind(": 17"), 20u);
    auto missing = h.run({"--import", "bash", h.dir + "/none"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "history: cannot read '" + h.dir + "/none': No such file or directory\n");
    // The default file: HOME's .bash_history.
    h.write("home/.bash_history", "from home\n");
    EXPECT_EQ(h.run({"--import", "bash", ""}).out, "1 imported, 0 already there, 0 skipped\n");
}

// Times in the files are read as far as they form a number, in any of the number syntaxes.
TEST(HistoryCmd, ImportedTimes) {
    struct Case {
        std::string when, seconds;
    } cases[] = {{"0x10", "16"}, {"1_000", "1000"}, {"17x", "17"}, {"+5", "5"}, {"0b102", "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        Home h("times");
        h.run({"--import", "fish", "-"}, "- cmd: ls\n  when: " + c.when + "\n");
        EXPECT_EQ(h.run({"--export", "bash"}).out, "#" + c.seconds + "\nls\n");
    }
}

// zsh itself as the reference: a history it wrote (its bytes metafied) imports as the text
// typed, and what we export zsh reads and writes back unchanged, with the durations that the
// runs' completion records gave.
TEST(HistoryCmd, ZshReadsAndWritesOurFiles) {
    if (access("/usr/bin/zsh", X_OK) != 0) GTEST_SKIP() << "zsh is not installed";
    Home h("zsh_peer");
    std::vector<std::string> env = h.env;
    env.push_back("LC_ALL=C.UTF-8"); // fc -l shows the text as it is, not as \M- escapes
    auto zsh = [&](const std::string& script) {
        return kt_test::run_program(
            {"/usr/bin/zsh", "-f", "-i", "-c",
             "setopt extendedhistory; HISTSIZE=100; SAVEHIST=100; " + script},
            "", env, h.dir);
    };
    auto made =
        zsh("print -s 'echo 日本 ü'; print -s $'a\\x83\\x90b'; print -s -r -- 'echo a\\'; fc -W " +
            h.dir + "/zsh_made");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(kt_test::read_file(h.dir + "/zsh_made").find("\x83"), std::string::npos)
        << "zsh metafies";
    EXPECT_EQ(h.run({"--import", "zsh", h.dir + "/zsh_made"}).out,
              "3 imported, 0 already there, 0 skipped\n");
    EXPECT_EQ(h.run({}).out, "    1  echo 日本 ü\n    2  a\x83\x90"
                             "b\n    3  echo a\\\n");

    Home ours("zsh_peer_export");
    {
        history::History hist;
        ASSERT_TRUE(history::history_open(hist, ours.data + "/history.log"));
        history::Run_Record run;
        run.id = 77;
        run.command = "sleep 3; echo 日本";
        run.folder = "/w";
        run.start = 1700000000 * sec;
        ASSERT_TRUE(history::write_record(hist, history::Record_Kind::Run, run));
        run.status = 0;
        run.duration = 3 * sec + sec / 2;
        ASSERT_TRUE(history::write_record(hist, history::Record_Kind::Completed, run));
        history::history_close(hist);
    }
    record(ours, {{"for x in 1\ndo :; done", "/w", 0, 1700000010 * sec, 61 * sec},
                  {"echo b\\", "/w", 0, 1700000020 * sec, 0}});
    ASSERT_EQ(ours.run({"--export", "zsh", h.dir + "/ours"}).status, 0);
    std::string exported = kt_test::read_file(h.dir + "/ours");
    EXPECT_EQ(exported.substr(0, 20), ": 1700000000:3;sleep");
    EXPECT_NE(exported.find("\n: 1700000010:61;for x in 1\\\ndo :; done\n"), std::string::npos)
        << exported;
    auto back = zsh("fc -R " + h.dir + "/ours; fc -ln 1; fc -W " + h.dir + "/back");
    EXPECT_EQ(back.out, "sleep 3; echo 日本\nfor x in 1\\ndo :; done\necho b\\\n");
    EXPECT_EQ(kt_test::read_file(h.dir + "/back"), exported);
}

TEST(HistoryCmd, ExportRoundTrip) {
    for (const char* shell : {"bash", "zsh", "fish"}) {
        SCOPED_TRACE(shell);
        Home h(std::string("round_") + shell);
        record(h, {{"make all", "/w", 0, 1700000000 * sec, 7 * sec},
                   {"echo 'a\\b'\nsecond line", "/w", 1, 1700000010 * sec, -3},
                   {"ls", "/w", 0, 1700000020 * sec, 0}});
        auto out = h.run({"--export", shell, h.dir + "/out"});
        EXPECT_EQ(out.status, 0) << out.err;
        std::string exported = kt_test::read_file(h.dir + "/out");
        struct stat st;
        ASSERT_EQ(stat((h.dir + "/out").c_str(), &st), 0);
        Home other(std::string("round_in_") + shell);
        EXPECT_EQ(other.run({"--import", shell, h.dir + "/out"}).out,
                  "3 imported, 0 already there, 0 skipped\n");
        EXPECT_EQ(other.run({"--export", shell}).out, exported) << "the same commands and times";
        EXPECT_EQ(h.run({"--import", shell, h.dir + "/out"}).out,
                  "0 imported, 3 already there, 0 skipped\n");
    }
    Home z("zsh_negative");
    record(z, {{"x", "/w", 0, 5 * sec, -7}});
    EXPECT_EQ(z.run({"--export", "zsh", "-"}).out, ": 5:0;x\n");
    EXPECT_EQ(z.run({"--export", "fish"}).out, "- cmd: x\n  when: 5\n");
    auto bad = z.run({"--export", "bash", z.dir + "/no/such/file"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err,
              "history: cannot write '" + z.dir + "/no/such/file': No such file or directory\n");
}

TEST(HistoryCmd, ForgetAndClear) {
    Home h("forget");
    record(h, {{"git status", "/w", 0, 1 * sec},
               {"git log", "/w", 0, 2 * sec},
               {"make clean", "/w", 0, 3 * sec},
               {"make", "/w", 0, 4 * sec},
               {"make", "/w", 0, 5 * sec},
               {"ls", "/w", 0, 6 * sec}});
    struct Case {
        std::string text;
        int status;
        std::string said, left;
    } cases[] = {
        {"GIT", 1, "", "git status,git log,make clean,make,make,ls,"},
        {"git", 0, "", "make clean,make,make,ls,"},
        {"git", 1, "", "make clean,make,make,ls,"},
        {"make", 0, "", "ls,"},
        {"ls", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = h.run({"--forget", c.text});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.status ? "history: nothing matches '" + c.text + "'\n" : "");
        EXPECT_EQ(r.out, c.said);
        std::string left;
        for (const std::string& line : {h.run({}).out}) {
            for (size_t at = 0; at < line.size();) {
                size_t nl = line.find('\n', at);
                left += line.substr(at + 7, nl - at - 7) + ",";
                at = nl + 1;
            }
        }
        EXPECT_EQ(left, c.left);
    }
    EXPECT_EQ(h.run({"--forget", "-h"}).err, "history: nothing matches '-h'\n");
    EXPECT_EQ(h.run({"-c"}).status, 0);
    EXPECT_EQ(h.run({}).out, "");
    EXPECT_EQ(std::filesystem::file_size(h.data + "/history.log"), 0u) << "rewritten empty";
    for (const char* f : {"/history.log", "/history.lock"}) {
        struct stat st;
        ASSERT_EQ(stat((h.data + f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
}

// Eight writers append while the command forgets and clears: every run they wrote and no
// command forgot stays in the log.
TEST(HistoryCmd, WritersDuringForget) {
    Home h("writers");
    record(h, {{"doomed", "/w", 0, sec}});
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; w++)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 40; i++)
                record(h, {{"keep " + std::to_string(w) + " " + std::to_string(i), "/w", 0,
                            (100 + i) * sec, 0, uint64_t(w) << 32 | uint64_t(i + 1)}});
        });
    for (int i = 0; i < 6; i++) {
        record(h, {{"doomed", "/w", 0, sec}});
        h.run({"--forget", "doomed"});
    }
    for (std::thread& t : writers) t.join();
    history::History hist;
    ASSERT_TRUE(history::history_open(hist, h.data + "/history.log"));
    EXPECT_EQ(hist.index.live_runs, 8 * 40);
    history::history_close(hist);
    h.run({"-c"});
    EXPECT_EQ(h.run({}).out, "");
}

TEST(HistoryCmd, CapturedOutput) {
    Home h("output");
    auto none = h.run({"--show-output", "1a"});
    EXPECT_EQ(none.err,
              "history: no output has been stored yet (Preferences > History > Capture output)\n");
    record(h, {{"df -h", "/w", 0, 1 * sec, 0, 0x1a},
               {"cat notes", "/w", 0, 2 * sec, 0, 0x2b},
               {"echo", "/w", 0, 3 * sec, 0, 0x3c}});
    history::Out_Store st;
    ASSERT_TRUE(history::output_open(st, h.data));
    ASSERT_TRUE(history::output_append(st, 0x1a, "Filesystem Size\n/dev/sda1 disk full\n"));
    ASSERT_TRUE(history::output_append(
        st, 0x2b, "the disk notes\ntoken ghp_abcdefghijklmnopqrstuvwxyz0123456789 here\nend"));
    history::output_close(st);
    struct Show {
        std::string id;
        int status;
        std::string out;
    } shows[] = {
        {"0x1a", 0, "Filesystem Size\n/dev/sda1 disk full\n"},
        {"0X1a", 0, "Filesystem Size\n/dev/sda1 disk full\n"},
        {"1A", 0, "Filesystem Size\n/dev/sda1 disk full\n"},
        {"0x0X1a", 0, "Filesystem Size\n/dev/sda1 disk full\n"},
        {"2b", 0, "the disk notes\ntoken ghp_abcdefghijklmnopqrstuvwxyz0123456789 here\nend\n"},
        {"xyz", 1, ""},
        {"0", 1, ""},
        {"3c", 1, ""},
    };
    for (const Show& s : shows) {
        SCOPED_TRACE(s.id);
        auto r = h.run({"--show-output", s.id});
        EXPECT_EQ(r.status, s.status) << r.err;
        EXPECT_EQ(r.out, s.out);
    }
    EXPECT_EQ(h.run({"--show-output", "xyz"}).err,
              "history: not a run id: 'xyz' (history --output prints them)\n");
    auto found = h.run({"--output", "disk", "full"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out.substr(0, 27), "000000000000001a\n$ df -h\n  ");
    auto secret = h.run({"--output", "notes"});
    EXPECT_NE(secret.out.find("  [line left out: it looks like a secret]"), std::string::npos)
        << secret.out;
    EXPECT_EQ(secret.out.find("ghp_"), std::string::npos);
    EXPECT_EQ(h.run({"--output", "   "}).err,
              "history: no output matches '   '; try other words\n");
    EXPECT_EQ(h.run({"--output", std::string(4097, 'a')}).err,
              "history: cannot search the output: The search is too long.\n");
    // Forgetting removes the output as well.
    EXPECT_EQ(h.run({"--forget", "df"}).status, 0);
    EXPECT_EQ(h.run({"--show-output", "1a"}).status, 1);
    EXPECT_EQ(h.run({"--output", "full"}).status, 1);
}

// A search indexes up to 16 MiB of new output before it looks, more than a pass of the
// terminal's recorder takes: 12 MiB that the recorder has not indexed yet are all found at once.
TEST(HistoryCmd, OutputSearchTakesALongBacklog) {
    Home h("backlog");
    history::Out_Store st;
    ASSERT_TRUE(history::output_open(st, h.data));
    // Words of 300 random letters: nothing for LZ4 to shorten, and too long to be indexed, so
    // the stored bytes are as many as the text's and the index stays small.
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t x = 0x9E3779B97F4A7C15ull;
    std::string text;
    for (uint64_t id = 1; id <= 100; id++) {
        text.clear();
        while (text.size() < 120 * 1024) {
            for (int i = 0; i < 300; i++) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                text += letters[x % 62];
            }
            text += ' ';
        }
        if (id == 100) text += "needle\n";
        ASSERT_TRUE(history::output_append(st, id, text));
    }
    ASSERT_EQ(history::out_segments(st).size(), 2u);
    history::output_close(st);
    auto r = h.run({"--output", "needle"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 17), "0000000000000064\n");
}

TEST(HistoryCmd, HostedReadsItsJob) {
    // Hosted in the shell, the log and the settings file are the ones the job's environment
    // names (the shell process has another): the import lands in that log and leaves out what
    // that settings file's secret patterns name.
    Home h("hist_hosted");
    std::filesystem::create_directories(h.dir + "/kh/config");
    std::ofstream(h.dir + "/kh/config/kivorc") << "hist_patterns = hunter2\n";
    std::string file = h.write("b", "ls -l\necho hunter2\n");
    kt_test::Hosted_Options opt;
    opt.folder = h.dir;
    opt.env_set = true;
    opt.env = h.env;
    kt_test::Hosted_Result r = kt_test::run_hosted("history", {"--import", "bash", file}, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 imported, 0 already there, 1 skipped\n");
    EXPECT_EQ(h.run({}).out, "    1  ls -l\n");
    kt_test::Hosted_Result list = kt_test::run_hosted("history", {}, opt);
    EXPECT_EQ(list.out, "    1  ls -l\n") << list.err;
}

} // namespace
