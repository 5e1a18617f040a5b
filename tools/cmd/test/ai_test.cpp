// ai run, ai edit and ai lock: rows {args, stdin, stdout, stderr, status} for the reports, the line
// budget, the failures and their messages; edits of files in every form a file can take
// (CRLF, UTF-16 with either mark, modes), the refusals that leave the file untouched, a link
// out of the working folder, and a run killed while writing a large file; claims in one
// store, stale ones recovered, and processes racing for the same paths.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test/support/run.h"
#include "test/support/scratch.h"
#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/ai/walk.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::run_program;
using kt_test::tool_path;

constexpr const char* git = "/usr/bin/git"; // the reference for ignore rules and commits

std::string temp_dir() { return kivo_test::run_temp_dir("kt-ai"); }

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

kt_test::Run_Output ai(const std::vector<std::string>& args, const std::string& dir = {}) {
    std::vector<std::string> argv{tool_path(), "ai"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, "", {}, dir);
}

// The time and the peak differ from run to run: "status S  N ms  peak X" becomes
// "status S  # ms  peak #", and "time_ms":N and "peak_memory_kb":N lose their numbers.
std::string steady(std::string s) {
    s = std::regex_replace(s, std::regex("  [0-9]+ ms(  peak [0-9.]+ [KMGT]?B)?"),
                           "  # ms  peak #");
    s = std::regex_replace(s, std::regex("\"time_ms\":[0-9]+"), "\"time_ms\":#");
    return std::regex_replace(s, std::regex("\"peak_memory_kb\":[0-9]+"), "\"peak_memory_kb\":#");
}

TEST(AiRun, ReportsTable) {
    struct Row {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    const std::string pre = "kivotool ai run: ";
    const Row rows[] = {
        {{"--budget", "3", "--", "seq", "5"},
         "status 0  # ms  peak #\n--- stdout (5 lines)\n1\n2\n[... 2 lines ...]\n5\n",
         "",
         0},
        {{"--budget", "3", "seq", "4"},
         "status 0  # ms  peak #\n--- stdout (4 lines)\n1\n2\n[... 1 lines ...]\n4\n",
         "",
         0},
        {{"--budget", "5", "seq", "5"},
         "status 0  # ms  peak #\n--- stdout (5 lines)\n1\n2\n3\n4\n5\n",
         "",
         0},
        {{"--json", "--budget", "2", "--", "sh", "-c", "seq 5;echo e>&2;exit 3"},
         "{\"stdout\":\"1\\n[... 3 lines ...]\\n5\",\"stderr\":\"e\",\"status\":3,\"time_ms\":#,"
         "\"peak_memory_kb\":#,\"stdout_lines\":5,\"stderr_lines\":1}\n",
         "",
         3},
        // No output; a last line without a line feed; a lone line feed; CR LF ends.
        {{"true"}, "status 0  # ms  peak #\n", "", 0},
        {{"--json", "true"},
         "{\"stdout\":\"\",\"stderr\":\"\",\"status\":0,\"time_ms\":#,\"peak_memory_kb\":#,"
         "\"stdout_lines\":0,\"stderr_lines\":0}\n",
         "",
         0},
        {{"printf", "a\\nb"}, "status 0  # ms  peak #\n--- stdout (2 lines)\na\nb\n", "", 0},
        {{"printf", "\\n"}, "status 0  # ms  peak #\n--- stdout (1 line)\n\n", "", 0},
        {{"printf", "x\\r\\ny\\rz\\r\\n"},
         "status 0  # ms  peak #\n--- stdout (2 lines)\nx\ny\rz\n",
         "",
         0},
        {{"false"}, "status 1  # ms  peak #\n", "", 1},
        {{"sh", "-c", "kill -9 $$"}, "status 137  # ms  peak #\n", "", 137},
        // Standard input is empty; the program's own options are operands.
        {{"cat"}, "status 0  # ms  peak #\n", "", 0},
        {{"ls", "-d", "/"}, "status 0  # ms  peak #\n--- stdout (1 line)\n/\n", "", 0},
        {{"--shell", "--", "echo", "a", "|", "tr", "a", "b"},
         "status 0  # ms  peak #\n--- stdout (1 line)\nb\n",
         "",
         0},
        {{"--budget", "007", "--budget", "2", "seq", "3"},
         "status 0  # ms  peak #\n--- stdout (3 lines)\n1\n[... 1 lines ...]\n3\n",
         "",
         0},
        // A child left running with the output pipe open does not hold the report back.
        {{"sh", "-c", "sleep 20 & echo hi"},
         "status 0  # ms  peak #\n--- stdout (1 line)\nhi\n",
         "",
         0},
        // Failures: nothing on standard output, with --json too.
        {{"--", "nosuchprog"}, "", pre + "cannot run nosuchprog: no such program on PATH.\n", 127},
        {{"--json", "nosuchprog"},
         "",
         pre + "cannot run nosuchprog: no such program on PATH.\n",
         127},
        {{"./missing.sh"}, "", pre + "cannot run ./missing.sh: no such program on PATH.\n", 127},
        {{"--budget", "1", "true"},
         "",
         pre + "the budget 1 is not a whole number of at least 2.\n",
         1},
        {{"--budget", "2x", "true"},
         "",
         pre + "the budget 2x is not a whole number of at least 2.\n",
         1},
        {{"--budget", "-5", "true"},
         "",
         pre + "the budget -5 is not a whole number of at least 2.\n",
         1},
        {{"--budget", "1234567890123456", "true"},
         "",
         pre + "the budget 1234567890123456 is not a whole number of at least 2.\n",
         1},
        {{},
         "",
         pre + "a command is needed after --\nTry 'kivotool ai run --help' for more information.\n",
         1},
    };
    for (const Row& r : rows) {
        std::vector<std::string> args{"run"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        kt_test::Run_Output o = ai(args);
        std::string shown;
        for (const std::string& a : r.args) shown += a + " ";
        EXPECT_EQ(steady(o.out), r.out) << shown;
        EXPECT_EQ(o.err, r.err) << shown;
        EXPECT_EQ(o.status, r.status) << shown;
    }
}

TEST(AiRun, LongLinesAreCutAndMemoryStaysBounded) {
    std::string dir = temp_dir();
    // 4000 bytes stay whole, 4001 are cut, a CR before the LF does not count; 200,000 lines
    // of which only the budget's are kept.
    std::string line4000(4000, 'a');
    write_file(dir + "/in", line4000 + "\n" + line4000 + "b\n" + line4000 + "\r\n");
    kt_test::Run_Output o = ai({"run", "--json", "cat", "in"}, dir);
    EXPECT_NE(
        o.out.find("\"stdout\":\"" + line4000 + "\\n" + line4000 + "...\\n" + line4000 + "\""),
        std::string::npos);
    o = ai({"run", "--budget", "4", "seq", "200000"});
    EXPECT_EQ(steady(o.out),
              "status 0  # ms  peak #\n--- stdout (200000 lines)\n1\n2\n[... 199996 lines ...]\n"
              "199999\n200000\n");
    // A writer that never pauses, left running by the program, does not keep the report
    // waiting.
    o = ai({"run", "--budget", "2", "sh", "-c", "yes & exit 4"});
    EXPECT_EQ(o.status, 4);
    EXPECT_TRUE(steady(o.out).starts_with("status 4  # ms  peak #\n--- stdout (")) << o.out;
    std::filesystem::remove_all(dir);
}

// The program stays in the tool's process group: one that reads the terminal gets what is typed
// there, where a group of its own would be stopped for reading it and the run would never end.
TEST(AiRun, ProgramReadsTheTerminal) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string tool = tool_path();
        execl(tool.c_str(), tool.c_str(), "ai", "run", "--", "sh", "-c",
              "read x </dev/tty; echo got $x", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_EQ(write(master, "hello\n", 6), 6);
    std::string out;
    bool ended = false;
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        // A bound for a run that never ends: the test fails instead of hanging.
        if (poll(&p, 1, 30000) <= 0) break;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            ended = true;
            break;
        }
        out.append(buf, size_t(n));
    }
    if (!ended) kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    EXPECT_TRUE(ended) << out;
    EXPECT_NE(out.find("got hello"), std::string::npos) << out;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
}

TEST(AiEdit, EditsTable) {
    struct Row {
        std::string before;
        std::vector<std::string> args; // after FILE
        std::string out, err;
        int status;
        std::string after;
    };
    const std::string pre = "kivotool ai edit: ";
    const Row rows[] = {
        {"abc\n",
         {"--old", "b", "--new", "x"},
         "edited f: line 1, 1 line replaced by 1\n",
         "",
         0,
         "axc\n"},
        {"1\n2\nx\ny\nz\n",
         {"--old", "x\ny\n", "--new", ""},
         "edited f: line 3, 2 lines replaced by 1\n",
         "",
         0,
         "1\n2\nz\n"},
        {"same\n",
         {"--old", "same", "--new", "same"},
         "edited f: line 1, 1 line replaced by 1\n",
         "",
         0,
         "same\n"},
        // CRLF: the texts are adapted only when the plain search fails.
        {"a\r\nb\r\n",
         {"--old", "a\nb", "--new", "c\nd"},
         "edited f: line 1, 2 lines replaced by 2\n",
         "",
         0,
         "c\r\nd\r\n"},
        {"a\nb\r\na\r\nb\n",
         {"--old", "a\nb", "--new", "X"},
         "edited f: line 1, 2 lines replaced by 1\n",
         "",
         0,
         "X\r\na\r\nb\n"},
        {"a\r\nb\r\n",
         {"--old", "a\r\nc", "--new", "x"},
         "",
         pre + "Text not found in f; check spaces and line breaks.\n",
         1,
         "a\r\nb\r\n"},
        // UTF-16 with either mark, edited with UTF-8 texts.
        {std::string("\xff\xfe"
                     "A\0\n\0",
                     6),
         {"--old", "A", "--new", "B"},
         "edited f: line 1, 1 line replaced by 1\n",
         "",
         0,
         std::string("\xff\xfe"
                     "B\0\n\0",
                     6)},
        {std::string("\xfe\xff\0A\0\n", 6),
         {"--old", "A", "--new", "\xc3\xa9"},
         "edited f: line 1, 1 line replaced by 1\n",
         "",
         0,
         std::string("\xfe\xff\0\xe9\0\n", 6)},
        {std::string("\xff\xfe\x3d\xd8\x00\xde", 6),
         {"--old", "\xf0\x9f\x98\x80", "--new", "x"},
         "edited f: line 1, 1 line replaced by 1\n",
         "",
         0,
         std::string("\xff\xfex\0", 4)},
        // Refusals leave the file as it was.
        {"aaa",
         {"--old", "aa", "--new", "b"},
         "",
         pre + "Text found 2 times in f; it must occur once.\n",
         1,
         "aaa"},
        {"abc",
         {"--old", "z", "--new", "b"},
         "",
         pre + "Text not found in f; check spaces and line breaks.\n",
         1,
         "abc"},
        {"abc",
         {"--old", "", "--new", "b"},
         "",
         pre + "The old text is empty; it must be the text to replace.\n",
         1,
         "abc"},
        {"abc",
         {"--old", "a"},
         "",
         pre + "both the old and the new text are needed (--old or --old-file, --new or "
               "--new-file)\nTry 'kivotool ai edit --help' for more information.\n",
         1,
         "abc"},
        {"abc",
         {"--old", "a", "--new", "b", "g"},
         "",
         pre + "one FILE is needed\nTry 'kivotool ai edit --help' for more information.\n",
         1,
         "abc"},
        {"abc",
         {"--old-file", "nope", "--old", "a", "--new", "b"},
         "",
         pre + "cannot read nope: No such file or directory\n",
         1,
         "abc"},
        // The last of --old and --old-file wins.
        {"abc",
         {"--old-file", "oldtext", "--new", "X"},
         "edited f: line 1, 1 line replaced by 1\n",
         "",
         0,
         "aX"},
        {"abc",
         {"--old-file", "oldtext", "--old", "a", "--new", "X"},
         "edited f: line 1, 1 line replaced by 1\n",
         "",
         0,
         "Xbc"},
        {"abc\n",
         {"--dry-run", "--old", "b", "--new", "x"},
         "would edit f: line 1, 1 line replaced by 1\n",
         "",
         0,
         "abc\n"},
        {"abc\n",
         {"--dry-run", "--json", "--old", "b", "--new", "x"},
         "{\"file\":\"f\",\"changed\":false,\"line\":1,\"old_lines\":1,\"new_lines\":1,"
         "\"dry_run\":true}\n",
         "",
         0,
         "abc\n"},
        {"abc\n",
         {"--json", "--old", "b", "--new", "x\ny\n"},
         "{\"file\":\"f\",\"changed\":true,\"line\":1,\"old_lines\":1,\"new_lines\":2,"
         "\"dry_run\":false}\n",
         "",
         0,
         "ax\ny\nc\n"},
    };
    for (const Row& r : rows) {
        std::string dir = temp_dir();
        write_file(dir + "/f", r.before);
        write_file(dir + "/oldtext", "bc");
        std::vector<std::string> args{"edit", "f"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        kt_test::Run_Output o = ai(args, dir);
        std::string shown = r.before + " | ";
        for (const std::string& a : r.args) shown += a + " ";
        EXPECT_EQ(o.out, r.out) << shown;
        EXPECT_EQ(o.err, r.err) << shown;
        EXPECT_EQ(o.status, r.status) << shown;
        EXPECT_EQ(kivo_test::file_text(dir + "/f"), r.after) << shown;
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"f", "oldtext"})) << shown;
        std::filesystem::remove_all(dir);
    }
}

TEST(AiEdit, DiffFields) {
    struct Range {
        const char* text;
        bool ok;
        int64_t start, count;
    };
    const Range ranges[] = {
        {"12", true, 12, 1},    {"12,0", true, 12, 0},
        {"0,3", true, 0, 3},    {"12,", false, 0, 0},
        {",3", false, 0, 0},    {"1a", false, 0, 0},
        {"", false, 0, 0},      {"1234567890123456", false, 0, 0},
        {"1,2,3", false, 0, 0},
    };
    for (const Range& r : ranges) {
        int64_t start = -1, count = -1;
        EXPECT_EQ(kt::hunk_range(r.text, start, count), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(std::make_pair(start, count), std::make_pair(r.start, r.count)) << r.text;
        }
    }
    EXPECT_EQ(kt::diff_path("  \"a b.txt\"\t2024-01-01 10:00"), "a b.txt");
    EXPECT_EQ(kt::diff_path("a.txt"), "a.txt");
    EXPECT_EQ(kt::diff_path("\""), "\"");
    EXPECT_EQ(kt::diff_path("\xc2\xa0x y \t stamp"), "x y ");
}

TEST(AiEdit, KeepsModeAndRefusesLinksOutOfTheTree) {
    std::string dir = temp_dir();
    write_file(dir + "/m", "a\r\nb\r\n");
    chmod((dir + "/m").c_str(), 0640);
    EXPECT_EQ(ai({"edit", "m", "--old", "a\nb", "--new", "x"}, dir).status, 0);
    struct stat st;
    ASSERT_EQ(stat((dir + "/m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(kivo_test::file_text(dir + "/m"), "x\r\n");

    // A link inside the tree is written through; one leading out is refused, untouched.
    std::string outside = temp_dir();
    write_file(outside + "/secret", "abc");
    symlink((outside + "/secret").c_str(), (dir + "/out").c_str());
    symlink("m", (dir + "/in").c_str());
    kt_test::Run_Output o = ai({"edit", "out", "--old", "b", "--new", "x"}, dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "kivotool ai edit: out is a link that leads out of the working folder; edit "
                     "the file it points to.\n");
    EXPECT_EQ(kivo_test::file_text(outside + "/secret"), "abc");
    EXPECT_EQ(ai({"edit", "in", "--old", "x", "--new", "y"}, dir).status, 0);
    // A path written to lead out of the folder is not a link: it is edited.
    std::filesystem::create_directories(dir + "/sub");
    EXPECT_EQ(ai({"edit", "../m", "--old", "y", "--new", "x"}, dir + "/sub").status, 0);
    EXPECT_EQ(ai({"edit", "../m", "--old", "x", "--new", "y"}, dir + "/sub").status, 0);
    EXPECT_EQ(kivo_test::file_text(dir + "/m"), "y\r\n");
    char target[64] = {};
    EXPECT_GT(readlink((dir + "/in").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "m");

    // A file with a second name is replaced under the name written: that name gets a new file
    // with the new text, the other name keeps the old one.
    write_file(dir + "/h1", "one two\n");
    ASSERT_EQ(link((dir + "/h1").c_str(), (dir + "/h2").c_str()), 0);
    struct stat before, after;
    ASSERT_EQ(stat((dir + "/h1").c_str(), &before), 0);
    EXPECT_EQ(ai({"edit", "h1", "--old", "one two", "--new", "three"}, dir).status, 0);
    ASSERT_EQ(stat((dir + "/h1").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(kivo_test::file_text(dir + "/h1"), "three\n");
    EXPECT_EQ(kivo_test::file_text(dir + "/h2"), "one two\n");
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(outside);
}

// A run killed at any moment leaves the old text or the new one, and no temporary file.
TEST(AiEdit, KilledMidwayLeavesOldOrNew) {
    std::string dir = temp_dir();
    std::string old_text(48 << 20, 'a');
    old_text[old_text.size() / 2] = 'M';
    std::string new_text = old_text;
    new_text[new_text.size() / 2] = 'N';
    for (int delay_ms : {5, 30, 80}) {
        write_file(dir + "/big", old_text);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            chdir(dir.c_str());
            std::string tool = tool_path();
            execl(tool.c_str(), tool.c_str(), "ai", "edit", "big", "--old", "M", "--new", "N",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(delay_ms * 1000);
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        std::string now = kivo_test::file_text(dir + "/big");
        EXPECT_TRUE(now == old_text || now == new_text) << delay_ms;
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"big"}) << delay_ms;
    }
    std::filesystem::remove_all(dir);
}

// The claims: rows run in order against one store, each {args, stdout, stderr, status}, from
// the root folder (a checkout of everything, so any path may be claimed).
TEST(AiLock, ClaimsTable) {
    std::string home = temp_dir();
    struct Row {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    const std::string pre = "kivotool ai lock: ";
    const Row rows[] = {
        {{"--owner", "a", "/w/src"}, "locked\t/w/src\ta\t900 s\n", "", 0},
        // A folder's claim meets paths inside it and the folders around it, not its neighbours.
        {{"--owner", "b", "/w/src/a.c"}, "held\t/w/src\ta\t# s\n", "", 1},
        {{"--owner", "b", "--json", "/w"},
         "{\"locked\":false,\"expires_in\":0,\"owner\":\"b\",\"paths\":[],\"held\":[{\"path\":"
         "\"/w/src\",\"owner\":\"a\",\"note\":\"\",\"expires_in\":#}]}\n",
         "",
         1},
        {{"--owner", "b", "/w/srcx"}, "locked\t/w/srcx\tb\t900 s\n", "", 0},
        // The same owner claims again or inside what it holds.
        {{"--owner", "a", "--note", "tests", "--ttl", "60", "/w/src", "/w/src/b.c"},
         "locked\t/w/src\ta\t60 s\nlocked\t/w/src/b.c\ta\t60 s\n",
         "",
         0},
        {{"--owner", "c", "/w/free", "/w/src/b.c"},
         "held\t/w/src\ta\t# s\ttests\nheld\t/w/src/b.c\ta\t# s\ttests\n",
         "",
         1},
        {{"--owner", "c", "--json", "/w/free"},
         "{\"locked\":true,\"expires_in\":900,\"owner\":\"c\",\"paths\":[\"/w/free\"],\"held\":[]}\n",
         "",
         0},
        {{"--owner", "c", "--ttl", "0", "/w/short"}, "locked\t/w/short\tc\t1 s\n", "", 0},
        {{"--owner", "c", "--ttl", "0x10", "/w/hex"}, "locked\t/w/hex\tc\t16 s\n", "", 0},
        // The seconds read as the tool's whole numbers: base prefixes, "_" passed over, a
        // leading 0 still decimal.
        {{"--owner", "c", "--ttl", "1_000", "/w/n1"}, "locked\t/w/n1\tc\t1000 s\n", "", 0},
        {{"--owner", "c", "--ttl", "010", "/w/n2"}, "locked\t/w/n2\tc\t10 s\n", "", 0},
        {{"--owner", "c", "--ttl", "0b101", "/w/n3"}, "locked\t/w/n3\tc\t5 s\n", "", 0},
        {{"--owner", "c", "--ttl", "0z10", "--wait", "0d0_1", "/w/n4"},
         "locked\t/w/n4\tc\t12 s\n",
         "",
         0},
        {{"--owner", "c", "--ttl", " 5", "/w/x"},
         "",
         pre + "--ttl takes a number of seconds from 0 to 86400.\n",
         1},
        {{"--owner", "c", "--ttl", "86401", "/w/x"},
         "",
         pre + "--ttl takes a number of seconds from 0 to 86400.\n",
         1},
        {{"--owner", "c", "--ttl", "-1", "/w/x"},
         "",
         pre + "--ttl takes a number of seconds from 0 to 86400.\n",
         1},
        {{"--owner", "c", "--wait", "3601", "/w/x"},
         "",
         pre + "--wait takes a number of seconds from 0 to 3600.\n",
         1},
        {{"--owner", "c"}, "", pre + "Name what to claim: kivotool ai lock PATH...\n", 1},
        {{"--owner", "c", "--note", "a\nb", "/w/x"},
         "",
         pre + "The note cannot hold a line break.\n",
         1},
        {{"--owner", "c\r", "/w/x"}, "", pre + "The owner's name cannot hold a line break.\n", 1},
        {{"/w/x"},
         "",
         pre + "Say who claims it with --owner NAME (inside an KivoTerm split the split is the "
               "owner).\n",
         1},
        {{"--owner", "c", "/w/a\nb"},
         "",
         pre + "'/w/a'$'\\n''b' has a line break in its name, which a claim cannot hold.\n",
         1},
    };
    // The seconds left of a claim held by another owner depend on when the row runs.
    auto settled = [](const std::string& s) {
        std::string t =
            std::regex_replace(s, std::regex("(held\t[^\t]*\t[^\t]*\t)[0-9]+ s"), "$1# s");
        return std::regex_replace(t, std::regex("\"expires_in\":[0-9]+\\}"), "\"expires_in\":#}");
    };
    for (const Row& r : rows) {
        std::vector<std::string> argv{tool_path(), "ai", "lock"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        kt_test::Run_Output o = run_program(argv, "", {"KIVOTERM_HOME=" + home}, "/");
        std::string shown;
        for (const std::string& a : r.args) shown += a + " ";
        EXPECT_EQ(settled(o.out), r.out) << shown;
        EXPECT_EQ(o.err, r.err) << shown;
        EXPECT_EQ(o.status, r.status) << shown;
    }
    // Relative paths are claimed cleaned and absolute; the split is the default owner; a claim
    // file is named by the path's hash.
    std::filesystem::create_directories(home + "/w");
    kt_test::Run_Output o = run_program({tool_path(), "ai", "lock", "src/../README"}, "",
                                        {"KIVOTERM_HOME=" + home, "KIVOTERM_SPLIT=3"}, home + "/w");
    EXPECT_EQ(o.out, "locked\t" + home + "/w/README\tsplit-3\t900 s\n");
    run_program({tool_path(), "ai", "lock", "--owner", "x", "/home/user/project"}, "",
                {"KIVOTERM_HOME=" + home}, "/");
    EXPECT_EQ(kivo_test::file_text(home + "/data/locks/f25a094df281a22d.lock").substr(0, 21),
              "x\n/home/user/project\n");
    std::filesystem::remove_all(home);
}

// Any path is claimed, made absolute against the current folder and cleaned without resolving
// links: inside a checkout or beside it, a system file too.
TEST(AiLock, AnyPathIsClaimedAbsoluteAndClean) {
    std::string home = temp_dir();
    std::filesystem::create_directories(home + "/repo/src");
    std::filesystem::create_directories(home + "/plain");
    write_file(home + "/repo/.git", "gitdir: elsewhere\n");
    struct Row {
        std::string folder;
        std::vector<std::string> paths;
        std::vector<std::string> claimed;
    } rows[] = {
        {"/repo/src",
         {"a.c", "../README", home + "/repo"},
         {home + "/repo/src/a.c", home + "/repo/README", home + "/repo"}},
        {"/repo/src", {"../../plain/x/", ".//b"}, {home + "/plain/x", home + "/repo/src/b"}},
        {"/repo", {"/etc/hostname", "/usr//lib/../bin"}, {"/etc/hostname", "/usr/bin"}},
        {"/plain", {"../repo/y"}, {home + "/repo/y"}},
    };
    for (const Row& r : rows) {
        std::vector<std::string> argv{tool_path(), "ai", "lock", "--owner", "me"};
        argv.insert(argv.end(), r.paths.begin(), r.paths.end());
        kt_test::Run_Output o = run_program(argv, "", {"KIVOTERM_HOME=" + home}, home + r.folder);
        SCOPED_TRACE(r.paths.back());
        std::string want;
        for (const std::string& c : r.claimed) want += "locked\t" + c + "\tme\t900 s\n";
        EXPECT_EQ(o.out, want);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 0);
    }
    std::filesystem::remove_all(home);
}

// Claims of a dead process: an expired claim, one whose expiry is not a number, and a mutex
// left behind are recovered; a file of fewer than four lines is left alone, as is a live claim
// whose expiry is written with the number's "_" separators.
TEST(AiLock, StaleClaimsAndMutexAreRecovered) {
    std::string home = temp_dir();
    std::string locks = home + "/data/locks";
    std::filesystem::create_directories(locks);
    write_file(locks + "/1111111111111111.lock", "dead\n/p/a\n\n1000");
    write_file(locks + "/2222222222222222.lock", "dead\n/p/b\n\nsoon");
    write_file(locks + "/3333333333333333.lock", "dead\n/p/c\n");
    write_file(locks + "/4444444444444444.lock", "live\n/q/d\n\n4_000_000_000");
    write_file(locks + "/.mutex", "");
    struct timespec old_times[2] = {{time(nullptr) - 20, 0}, {time(nullptr) - 20, 0}};
    utimensat(AT_FDCWD, (locks + "/.mutex").c_str(), old_times, 0);
    kt_test::Run_Output o = run_program({tool_path(), "ai", "lock", "--owner", "me", "/p"}, "",
                                        {"KIVOTERM_HOME=" + home}, "/");
    EXPECT_EQ(o.out, "locked\t/p\tme\t900 s\n");
    EXPECT_EQ(o.status, 0);
    std::vector<std::string> names = names_in(locks);
    EXPECT_EQ(names, (std::vector<std::string>{"3333333333333333.lock", "4444444444444444.lock",
                                               "c2f038bb6bb4fbba.lock"}));
    std::filesystem::remove_all(home);
}

// Eight processes race for the same 100 paths: one takes them all, the others are refused, and
// every claim file names that one owner.
TEST(AiLock, RacingProcessesClaimEachPathOnce) {
    std::string home = temp_dir();
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i) paths.push_back("/race/" + std::to_string(i));
    std::vector<pid_t> pids;
    for (int k = 0; k < 8; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            setenv("KIVOTERM_HOME", home.c_str(), 1);
            if (chdir("/") != 0) _exit(126); // a checkout of everything
            std::string tool = tool_path(), owner = "racer" + std::to_string(k);
            std::vector<const char*> argv{tool.c_str(), "ai", "lock", "--owner", owner.c_str()};
            for (const std::string& p : paths) argv.push_back(p.c_str());
            argv.push_back(nullptr);
            execv(tool.c_str(), const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        pids.push_back(pid);
    }
    std::vector<int> winners;
    for (int k = 0; k < 8; ++k) {
        int status = 0;
        waitpid(pids[size_t(k)], &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0) winners.push_back(k);
        else EXPECT_EQ(WEXITSTATUS(status), 1);
    }
    ASSERT_EQ(winners.size(), 1u);
    std::string owner = "racer" + std::to_string(winners[0]);
    std::vector<std::string> names = names_in(home + "/data/locks");
    EXPECT_EQ(names.size(), 100u);
    for (const std::string& n : names)
        EXPECT_EQ(kivo_test::file_text(home + "/data/locks/" + n).substr(0, owner.size() + 1),
                  owner + "\n");
    std::filesystem::remove_all(home);
}

// The capture under a time limit: output with and without standard error, exit codes,
// signals, a program killed at its limit, one that cannot be run.
TEST(AiCapture, Table) {
    kt::Tool_Ctx cx;
    struct Row {
        std::vector<std::string> args;
        int64_t limit_ms;
        bool merge;
        std::string output;
        bool in_time;
        int status;
    };
    const Row rows[] = {
        {{"sh", "-c", "echo hello >&2; exit 3"}, 4000, true, "hello\n", true, 3},
        {{"sh", "-c", "echo hello >&2; exit 3"}, 4000, false, "", true, 3},
        {{"sh", "-c", "echo out; echo err >&2"}, 4000, true, "out\nerr\n", true, 0},
        {{"true"}, 4000, false, "", true, 0},
        {{"sh", "-c", "kill -SEGV $$"}, 4000, false, "", true, 139},
        {{"sh", "-c", "echo started; exec sleep 10"}, 100, false, "started\n", false, 137},
        {{"sleep", "10"}, 0, false, "", false, 137}, // killed at the first look
        {{"nosuchprog-here"}, 4000, false, "", false, -1},
        {{"/no/such/program"}, 4000, false, "", false, -1},
    };
    for (const Row& r : rows) {
        kt::Capture c = kt::ai_capture(cx, r.args, r.limit_ms, r.merge);
        EXPECT_EQ(c.output, r.output) << r.args.back();
        EXPECT_EQ(c.in_time, r.in_time) << r.args.back();
        EXPECT_EQ(c.status, r.status) << r.args.back();
    }
}

TEST(AiCapture, SizeText) {
    const std::pair<int64_t, const char*> rows[] = {
        {0, "0 B"},          {1023, "1023 B"},       {-5, "-5 B"},
        {1024, "1.0 KB"},    {1536, "1.5 KB"},       {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"}, {5368709120, "5.0 GB"}, {int64_t(1) << 50, "1024.0 TB"},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(kt::ai_size_text(bytes), text) << bytes;
}

// Program lookup along PATH over a fixture: order of folders, a trailing slash dropped, empty
// entries meaning the current folder, non-executables and folders passed over, links.
TEST(AiCapture, FindProgram) {
    kt::Tool_Ctx cx;
    std::string dir = temp_dir();
    namespace fs = std::filesystem;
    for (const char* d : {"a", "b", "c/tool"}) fs::create_directories(dir + "/" + d);
    auto prog = [&](const std::string& name, mode_t mode) {
        write_file(dir + "/" + name, "#!/bin/sh\n");
        chmod((dir + "/" + name).c_str(), mode);
    };
    prog("a/tool", 0755);
    prog("b/tool", 0755);
    prog("a/plain", 0644);
    prog("b/plain", 0755);
    symlink((dir + "/b/plain").c_str(), (dir + "/c/linked").c_str());
    symlink((dir + "/nowhere").c_str(), (dir + "/a/dangling").c_str());
    const char* saved = getenv("PATH");
    std::string old_path = saved ? saved : "";
    struct Row {
        std::string path, name, want;
    };
    const Row rows[] = {
        {dir + "/a:" + dir + "/b", "tool", dir + "/a/tool"},
        {dir + "/b/:" + dir + "/a", "tool", dir + "/b/tool"},
        {dir + "/a:" + dir + "/b", "plain", dir + "/b/plain"}, // not executable in a
        {dir + "/c:" + dir + "/b", "tool", dir + "/b/tool"},   // a folder named tool
        {dir + "/c", "linked", dir + "/c/linked"},
        {dir + "/a", "dangling", ""},
        {dir + "/a", "./build.sh", ""},
        {dir + "/a", dir + "/a/plain", dir + "/a/plain"}, // a path: found though not executable
    };
    for (const Row& r : rows) {
        setenv("PATH", r.path.c_str(), 1);
        EXPECT_EQ(kt::ai_find_program(cx, r.name), r.want) << r.path << " " << r.name;
    }
    setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);
}

TEST(AiWalk, GlobAndIgnoreLines) {
    struct Glob {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Glob globs[] = {
        {"a*c", "abc", true},
        {"a*c", "ac", true},
        {"a*c", "a/c", false},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a]x", "bx", true},
        {"[!a]x", "ax", false},
        {"[^a]x", "bx", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"[]", "[]", true},
        {"[]", "a", false},
        {"[!]", "q", true},
        {"[!]", "/", false},
        {"**", "a/b/c", true},
        {"**/gen", "gen", true},
        {"**/gen", "a/b/gen", true},
        {"**/gen", "a/gen/x", false},
        {"src/**", "src/a/b", true},
        {"", "", true},
        {"", "a", false},
        {"x\\", "x\\", true},
        {"*.log", "a.log", true},
        {"*.log", "d/a.log", false},
    };
    for (const Glob& g : globs)
        EXPECT_EQ(kt::ai_glob_match(g.pattern, g.text), g.match) << g.pattern << " " << g.text;

    // Each rule as "pattern" with ! (negate), / (dir_only) and ^ (anchored) marks.
    auto rules = [](std::string_view text) {
        std::string out;
        for (const kt::Ignore_Rule& r : kt::ai_parse_ignore(text))
            out += std::string(r.negate ? "!" : "") + (r.anchored ? "^" : "") + "\"" + r.pattern +
                   "\"" + (r.dir_only ? "/" : "") + " ";
        return out;
    };
    EXPECT_EQ(rules("\n   \n#note\n!\n/\nfoo   \n  foo\n"), "\"foo\" \"  foo\" ");
    EXPECT_EQ(rules("build/\n*.log\r\n/docs\na/b\n!keep.txt\n\\#x\n"),
              "\"build\"/ \"*.log\" ^\"docs\" ^\"a/b\" !\"keep.txt\" \"\\#x\" ");
}

namespace {

// The relative paths the walk lists, folders with "/" and folded ones with "(folded)".
void listed(const kt::Tree_Node& n, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& c : n.children) {
        std::string rel = prefix + c->name;
        out.push_back(rel + (c->is_dir ? "/" : "") + (c->folded ? "(folded)" : "") +
                      (c->note.empty() ? "" : " " + c->note));
        if (c->is_dir) listed(*c, rel + "/", out);
    }
}

} // namespace

// A fixture repository walked with its .gitignore files; what the walk drops or folds as
// ignored is what git itself reports as ignored.
TEST(AiWalk, IgnoresAgreeWithGit) {
    kt::Tool_Ctx cx;
    std::string dir = temp_dir();
    namespace fs = std::filesystem;
    for (const char* d :
         {"build", "src/build", "logs.log", "docs", "src/docs", "a/b", "a/c", "x/gen", "gen",
          "src/deep", "sub/deeper", ".git", "node_modules/m", "keepdir"})
        fs::create_directories(dir + "/" + d);
    for (const char* f :
         {"build2", "src/build.c", "a.log", "src/deep/b.log", "docs/d.md", "src/docs/e.md", "a/b/f",
          "a/c/g", "x/gen/h", "gen/i", "keep.txt", "other.txt", "sub/x.tmp", "sub/deeper/y.tmp",
          "x.tmp", "keepdir/k", "node_modules/m/index.js", "src/main.c"})
        write_file(dir + "/" + f, std::string(f) + "\n");
    write_file(dir + "/.gitignore", "build/\n*.log\n/docs\na/b\n**/gen\n*.txt\n!keep.txt\n");
    write_file(dir + "/sub/.gitignore", "*.tmp\n");
    kt::Walk_State st;
    kt::Tree_Node root;
    root.name = ".";
    root.is_dir = true;
    kt::ai_walk(cx, st, dir, "", root);
    std::vector<std::string> got;
    listed(root, "", got);
    const std::vector<std::string> want = {".git/(folded)",
                                           "a/",
                                           "a/b/(folded) ignored",
                                           "a/c/",
                                           "a/c/g",
                                           "build/(folded) ignored",
                                           "docs/(folded) ignored",
                                           "gen/(folded) ignored",
                                           "keepdir/",
                                           "keepdir/k",
                                           "logs.log/(folded) ignored",
                                           "node_modules/(folded)",
                                           "src/",
                                           "src/build/(folded) ignored",
                                           "src/deep/",
                                           "src/docs/",
                                           "src/docs/e.md",
                                           "src/build.c",
                                           "src/main.c",
                                           "sub/",
                                           "sub/deeper/",
                                           "sub/.gitignore",
                                           "x/",
                                           "x/gen/(folded) ignored",
                                           ".gitignore",
                                           "build2",
                                           "keep.txt",
                                           "x.tmp"};
    EXPECT_EQ(got, want);
    EXPECT_EQ(root.files, 10); // the files listed, .gitignore files included
    EXPECT_FALSE(st.truncated);

    // git's own view of the same tree, where git is installed: of every path the walk looks
    // at, git check-ignore names as ignored exactly those the walk drops or folds as ignored.
    if (access(git, X_OK) == 0) {
        run_program({git, "init", "-q", "."}, "", {}, dir);
        std::vector<std::string> ours = {"a.log", "other.txt", "src/deep/b.log", "sub/deeper/y.tmp",
                                         "sub/x.tmp"};
        const std::string mark = "/(folded) ignored";
        for (const std::string& g : got)
            if (g.ends_with(mark)) ours.push_back(g.substr(0, g.size() - mark.size()));
        std::string seen;
        for (const char* p : {"a.log",
                              "other.txt",
                              "src/deep/b.log",
                              "sub/deeper/y.tmp",
                              "sub/x.tmp",
                              "build",
                              "src/build",
                              "logs.log",
                              "docs",
                              "a/b",
                              "gen",
                              "x/gen",
                              "build2",
                              "src/build.c",
                              "src/docs",
                              "src/docs/e.md",
                              "a/c",
                              "a/c/g",
                              "x",
                              "keep.txt",
                              "x.tmp",
                              "keepdir/k",
                              "src/main.c",
                              "sub",
                              "sub/deeper"})
            seen += std::string(p) + "\n";
        kt_test::Run_Output o = run_program({git, "check-ignore", "--stdin"}, seen, {}, dir);
        std::vector<std::string> theirs;
        std::stringstream lines(o.out);
        for (std::string l; std::getline(lines, l);) theirs.push_back(l);
        std::sort(theirs.begin(), theirs.end());
        std::sort(ours.begin(), ours.end());
        EXPECT_EQ(theirs, ours);
    }
    std::string five = temp_dir();
    for (int i = 0; i < 5; ++i) write_file(five + "/f" + std::to_string(i), "x");
    kt::Walk_State small;
    small.limit = 3;
    kt::Tree_Node r3;
    kt::ai_walk(cx, small, five, "", r3);
    EXPECT_EQ(r3.children.size(), 3u);
    EXPECT_TRUE(small.truncated);
    std::filesystem::remove_all(five);
    std::filesystem::remove_all(dir);
}

TEST(AiWalk, Plan) {
    auto node = [](std::string name, bool dir, int64_t size) {
        auto n = std::make_unique<kt::Tree_Node>();
        n->name = std::move(name);
        n->is_dir = dir;
        n->size = size;
        return n;
    };
    auto tree = [&] {
        auto root = node(".", true, 0);
        for (int i = 0; i < 50; ++i) {
            auto d = node("d" + std::to_string(100 + i), true, 1000 + i);
            for (int k = 0; k < 3; ++k)
                d->children.push_back(node("f" + std::to_string(k), false, 1));
            root->children.push_back(std::move(d));
        }
        for (int i = 0; i < 100; ++i)
            root->children.push_back(node("g" + std::to_string(100 + i), false, i));
        return root;
    };
    auto root = tree();
    kt::plan(*root, 60);
    EXPECT_TRUE(root->expanded);
    EXPECT_EQ(root->shown.size(), 52u);
    EXPECT_EQ(root->hidden_dirs, 10);
    EXPECT_EQ(root->hidden_files, 88);
    EXPECT_EQ(root->shown.front()->name, "d110"); // the 40 largest folders, then by name
    EXPECT_EQ(root->shown.back()->name, "g199");
    root = tree();
    kt::plan(*root, 50);
    EXPECT_EQ(root->shown.size(), 46u);
    EXPECT_EQ(root->hidden_dirs, 10);
    EXPECT_EQ(root->hidden_files, 94);
    EXPECT_EQ(root->children[49]->name, "d149");
    EXPECT_FALSE(root->children[49]->expanded); // 49 + 1 + 1 exceeds 50
    int64_t hidden = 0;
    for (int i = 0; i < 94; ++i) hidden += i;
    EXPECT_EQ(root->hidden_size, hidden);
    auto small = node(".", true, 0);
    for (int i = 0; i < 3; ++i) small->children.push_back(node("f" + std::to_string(i), false, 1));
    kt::plan(*small, 2);
    EXPECT_FALSE(small->expanded);
}

TEST(AiCheckpoint, HashVectors) {
    EXPECT_EQ(kt::ai_hash(""), 0x7d8bdf20b7a7dbeaull);
    EXPECT_EQ(kt::ai_hash("abc"), 0x2f624d5cb5ee65eaull);
    EXPECT_EQ(kt::ai_hash("abcdefghi"), 0x51fe877ce881cd06ull);
    EXPECT_EQ(kt::ai_hash("/home/user/project"), 0xf25a094df281a22dull);
}

namespace {

// The index of the checkpoint `name` of the only working folder in the store under home.
std::string checkpoint_index(const std::string& home, const std::string& name) {
    for (const auto& key : std::filesystem::directory_iterator(home + "/data/checkpoints"))
        return kivo_test::file_text(key.path().string() + "/" + name + "/index");
    return {};
}

// The file lines of an index without their times: "size hash kept path".
std::vector<std::string> file_lines(const std::string& index) {
    std::vector<std::string> out;
    std::stringstream in(index);
    for (std::string l; std::getline(in, l);) {
        if (!l.starts_with("F\t")) continue;
        std::vector<std::string> f;
        size_t at = 0;
        for (int k = 0; k < 5; ++k) {
            size_t tab = l.find('\t', at);
            f.push_back(l.substr(at, tab - at));
            at = tab + 1;
        }
        out.push_back(f[1] + " " + f[3] + " " + f[4] + " " + l.substr(at));
    }
    return out;
}

} // namespace

TEST(AiCheckpoint, RecordsFilesAndBlobs) {
    std::string home = temp_dir(), work = temp_dir();
    std::vector<std::string> env{"KIVOTERM_HOME=" + home};
    auto checkpoint = [&](std::vector<std::string> args) {
        std::vector<std::string> argv{tool_path(), "ai", "checkpoint"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, "", env, work);
    };
    write_file(work + "/a.txt", "abc");
    kt_test::Run_Output o = checkpoint({});
    EXPECT_EQ(o.out, "checkpoint last: 1 file, 3 B\n");
    std::string index = checkpoint_index(home, "last");
    EXPECT_EQ(index.substr(0, 28), "kivotool-checkpoint 1\nname\tl");
    EXPECT_NE(index.find("\nvcs\tnone\ncommit\t\nF\t3\t"), std::string::npos);
    EXPECT_EQ(file_lines(index), std::vector<std::string>{"3 2f624d5cb5ee65ea 1 a.txt"});
    std::string blob_dir = home + "/data/checkpoints/" +
                           std::filesystem::directory_iterator(home + "/data/checkpoints")
                               ->path()
                               .filename()
                               .string() +
                           "/last/blobs";
    EXPECT_EQ(kivo_test::file_text(blob_dir + "/2f624d5cb5ee65ea-3"), "abc");

    // Blob limits, a zero byte, the hashing limit, a link out of the tree, a tab in a name,
    // folded and ignored folders.
    std::filesystem::remove(work + "/a.txt");
    write_file(work + "/big", std::string(262144, 'x'));
    write_file(work + "/bigger", std::string(262145, 'x'));
    write_file(work + "/bin", std::string("a\0b", 3));
    write_file(work + "/huge", std::string(8388609, 'y'));
    write_file(work + "/tab\tname", "t");
    std::filesystem::create_directories(work + "/node_modules/m");
    write_file(work + "/node_modules/m/i.js", "x");
    write_file(work + "/.gitignore", "*.o\n");
    write_file(work + "/x.o", "o");
    std::string outside = temp_dir();
    write_file(outside + "/secret", "s");
    symlink((outside + "/secret").c_str(), (work + "/out").c_str());
    symlink("big", (work + "/in").c_str());
    o = checkpoint({"--json", "n-1.x_"});
    EXPECT_EQ(o.out, "{\"name\":\"n-1.x_\",\"files\":7,\"bytes\":" +
                         std::to_string(262144 + 262145 + 3 + 8388609 + 4 + 3 +
                                        std::string(outside + "/secret").size()) +
                         ",\"repo\":\"none\",\"commit\":\"\"}\n");
    std::string h_big = [] {
        char b[20];
        std::snprintf(b, sizeof b, "%016llx",
                      static_cast<unsigned long long>(kt::ai_hash(std::string(262144, 'x'))));
        return std::string(b);
    }();
    std::vector<std::string> lines = file_lines(checkpoint_index(home, "n-1.x_"));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 12), "1 .gitignore");
    EXPECT_EQ(lines[1], "262144 " + h_big + " 1 big");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 9), " 0 bigger");
    EXPECT_EQ(lines[3].substr(lines[3].size() - 6), " 0 bin");
    EXPECT_EQ(lines[4], "8388609 - 0 huge");
    EXPECT_EQ(lines[5], "3 " + h_big + " 1 in"); // a link inside: its target's contents
    EXPECT_EQ(lines[6], std::to_string(std::string(outside + "/secret").size()) + " - 0 out");
    EXPECT_EQ(checkpoint_index(home, "last").empty(), false); // other names stay

    // Names and operands.
    const std::pair<std::vector<std::string>, std::string> refusals[] = {
        {{std::string(65, 'a')}, "The checkpoint name must be 1 to 64 characters.\n"},
        {{""}, "The checkpoint name must be 1 to 64 characters.\n"},
        {{".."},
         "The checkpoint name .. may only hold letters, digits, dots, dashes and "
         "underscores.\n"},
        {{"a/b"},
         "The checkpoint name a/b may only hold letters, digits, dots, dashes and "
         "underscores.\n"},
        {{"a", "b"},
         "at most one checkpoint name is expected\nTry 'kivotool ai checkpoint "
         "--help' for more information.\n"},
    };
    for (const auto& [args, err] : refusals) {
        o = checkpoint(args);
        EXPECT_EQ(o.err, "kivotool ai checkpoint: " + err) << args[0];
        EXPECT_EQ(o.status, 1);
    }
    EXPECT_EQ(checkpoint({std::string(64, 'a')}).status, 0);
    EXPECT_EQ(checkpoint({"..."}).status, 0);

    // Replacing a checkpoint removes its old folder without ever leaving the store: links put
    // inside it (to a file and to a folder outside) go, their targets stay.
    std::string old_dir = blob_dir.substr(0, blob_dir.size() - 5) + "../n-1.x_";
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (old_dir + "/to-file").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (old_dir + "/blobs/to-folder").c_str()), 0);
    EXPECT_EQ(checkpoint({"n-1.x_"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(old_dir + "/to-file")));
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(old_dir + "/blobs/to-folder")));
    EXPECT_EQ(kivo_test::file_text(outside + "/secret"), "s");
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(work);
    std::filesystem::remove_all(outside);
}

// A tree of 10,000 files with several modes and links inside it, hashed in parallel: every
// file line holds the hash of the file's bytes and every blob holds exactly those bytes; taken
// again over a changed tree, the checkpoint holds the new bytes and none of the old ones.
TEST(AiCheckpoint, LargeTreeTakenAgainAfterChanges) {
    std::string home = temp_dir(), work = temp_dir();
    std::vector<std::string> env{"KIVOTERM_HOME=" + home};
    const mode_t modes[] = {0644, 0600, 0755, 0444, 0640};
    auto content = [](int i, int round) {
        std::string s = "file " + std::to_string(i) + " round " + std::to_string(round) + "\n";
        while (s.size() < size_t(100 + (i * 37) % 900)) s += char('a' + (i + s.size()) % 26);
        return s;
    };
    std::map<std::string, std::string> want; // path -> the bytes reading it gives
    for (int i = 0; i < 10000; ++i) {
        std::string dir = "d" + std::to_string(i / 100);
        std::filesystem::create_directories(work + "/" + dir);
        std::string path = dir + "/f" + std::to_string(i);
        write_file(work + "/" + path, content(i, 0));
        chmod((work + "/" + path).c_str(), modes[i % 5]);
        want[path] = content(i, 0);
    }
    for (int i = 0; i < 50; ++i) {
        std::string link = "d" + std::to_string(i) + "/link";
        std::string target = "f" + std::to_string(i * 100 + 1);
        ASSERT_EQ(symlink(target.c_str(), (work + "/" + link).c_str()), 0);
        want[link] = want["d" + std::to_string(i) + "/" + target];
    }
    auto verify = [&](const std::string& name) {
        std::string key =
            std::filesystem::directory_iterator(home + "/data/checkpoints")->path().string();
        std::string index = kivo_test::file_text(key + "/" + name + "/index");
        std::map<std::string, std::string> seen;
        std::set<std::string> blobs_used;
        for (const std::string& l : file_lines(index)) {
            std::istringstream f(l);
            std::string size, hash, kept, path;
            f >> size >> hash >> kept;
            std::getline(f, path);
            path.erase(0, 1);
            char b[20];
            std::snprintf(b, sizeof b, "%016llx",
                          static_cast<unsigned long long>(kt::ai_hash(want[path])));
            EXPECT_EQ(hash, b) << path;
            EXPECT_EQ(kept, "1") << path;
            // A link's line holds the link's own size, and so does its blob's name.
            std::string blob = hash + "-" + size;
            EXPECT_EQ(kivo_test::file_text(key + "/" + name + "/blobs/" + blob), want[path])
                << path;
            blobs_used.insert(blob);
            seen[path] = want[path];
        }
        EXPECT_EQ(seen.size(), want.size());
        EXPECT_EQ(names_in(key + "/" + name + "/blobs").size(), blobs_used.size());
    };
    auto o = run_program({tool_path(), "ai", "checkpoint", "big"}, "", env, work);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.substr(0, 28), "checkpoint big: 10050 files,");
    verify("big");
    // Change a hundred files (one of them made read-only), retarget the links, take it again.
    for (int i = 0; i < 10000; i += 100) {
        std::string path = "d" + std::to_string(i / 100) + "/f" + std::to_string(i + 1);
        chmod((work + "/" + path).c_str(), 0644);
        write_file(work + "/" + path, content(i + 1, 1));
        chmod((work + "/" + path).c_str(), 0400);
        want[path] = content(i + 1, 1);
    }
    for (int i = 0; i < 50; ++i) {
        std::string link = work + "/d" + std::to_string(i) + "/link";
        std::filesystem::remove(link);
        std::string target = "f" + std::to_string(i * 100 + 2);
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        want["d" + std::to_string(i) + "/link"] = want["d" + std::to_string(i) + "/" + target];
    }
    o = run_program({tool_path(), "ai", "checkpoint", "big"}, "", env, work);
    ASSERT_EQ(o.status, 0) << o.err;
    verify("big");
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(work);
}

// A clean git working tree records its commit and keeps no blob; a change makes it "with
// changes" and keeps the small text files.
TEST(AiCheckpoint, GitRepository) {
    if (access(git, X_OK) != 0) GTEST_SKIP() << "git is not installed";
    std::string home = temp_dir(), work = temp_dir();
    std::vector<std::string> git_env{"GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@t",
                                     "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@t"};
    write_file(work + "/f.c", "int x;\n");
    run_program({git, "init", "-q", "."}, "", git_env, work);
    run_program({git, "add", "f.c"}, "", git_env, work);
    run_program({git, "commit", "-q", "-m", "one"}, "", git_env, work);
    std::string commit = run_program({git, "rev-parse", "HEAD"}, "", {}, work).out;
    commit.pop_back();
    std::vector<std::string> env{"KIVOTERM_HOME=" + home};
    kt_test::Run_Output o = run_program({tool_path(), "ai", "checkpoint"}, "", env, work);
    EXPECT_EQ(o.out, "checkpoint last: 1 file, 7 B, git clean at " + commit.substr(0, 12) +
                         " (since will use the repository's own diff)\n");
    std::string index = checkpoint_index(home, "last");
    EXPECT_NE(index.find("vcs\tgit\ncommit\t" + commit + "\n"), std::string::npos);
    EXPECT_NE(index.find("\t0\tf.c\n"), std::string::npos);
    write_file(work + "/new.txt", "n\n");
    o = run_program({tool_path(), "ai", "checkpoint", "--json"}, "", env, work);
    EXPECT_EQ(o.out,
              "{\"name\":\"last\",\"files\":2,\"bytes\":9,\"repo\":\"git\",\"commit\":\"\"}\n");
    EXPECT_NE(checkpoint_index(home, "last").find("\t1\tnew.txt\n"), std::string::npos);
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(work);
}

TEST(Ai, HelpAndDispatch) {
    kt_test::Run_Output o = ai({"nope"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("unknown subcommand 'nope' (kivotool ai --help lists them)"),
              std::string::npos);
    o = ai({"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("  run         Run a command; report output, status, time and memory\n"),
              std::string::npos);
    o = ai({"edit", "--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("Usage: kivotool ai edit [--json] [--dry-run] FILE", 0), 0u);
    EXPECT_NE(o.out.find("  --dry-run          report what would change, write nothing\n"),
              std::string::npos);
    EXPECT_NE(o.out.find("  old_lines                    lines replaced\n"), std::string::npos);
    o = ai({"run", "--help", "--json"});
    EXPECT_EQ(o.out.rfind("{\"name\":\"ai run\",\"summary\":\"Run a command; report output, "
                          "status, time and memory\",\"usage\":\"kivotool ai run [--json]",
                          0),
              0u);
    EXPECT_NE(o.out.find("{\"name\":\"peak_memory_kb\",\"meaning\":\"largest memory the program "
                         "itself used, or null when unknown\"}"),
              std::string::npos);
}

// The guide page in its three forms, and the listing kivoterm builds its command list on.
TEST(Ai, HelpPage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string starts, err;
    };
    const std::string both = "takes only --json or --markdown, not both and no other words.";
    const Case cases[] = {
        {{"help"}, 0, "KivoTerm is a terminal program for you, the AI agent, to work in.", ""},
        {{"help", "--markdown", "--markdown"},
         0,
         "<!-- Made by `kivoterm help --llm --markdown > docs/AI-COMMANDS.md`; do not edit by "
         "hand. -->\n\nKivoTerm is",
         ""},
        {{"help", "--json"}, 0, "{\"schema\":1,\"name\":\"kivoterm\",\"version\":\"1.0.1\",", ""},
        {{"help", "--json", "--markdown"}, 1, "", both},
        {{"help", "extra"}, 1, "", both},
        {{"help", "--command-rows", "--json"}, 1, "", "unrecognized option '--command-rows'"},
        {{"help", "--help"}, 0, "Usage: kivotool ai help [--json] [--markdown]\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        kt_test::Run_Output o = ai(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_TRUE(o.out.starts_with(c.starts)) << o.out.substr(0, 200);
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }

    // Text: the scope column only in the terminal topic, as wide as "history".
    std::string text = ai({"help"}).out;
    EXPECT_NE(text.find("\nCommands for agents (`kivotool ai ...`)\nUse these to read and edit "
                        "code exactly and with few tokens.\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n  ctl splits                                read     the splits: "),
              std::string::npos);
    EXPECT_NE(text.find("\n  ctl history                               history  QUERY"),
              std::string::npos);
    EXPECT_NE(text.find("\n  [         check a condition (as test)\n"), std::string::npos);
    EXPECT_NE(
        text.find("\n  ai        commands for AI agents to read, search, edit and run code\n"),
        std::string::npos);
    EXPECT_NE(text.find("\nRules\n- Never read a cloud-only file; it is shown with a cloud mark, "
                        "and reading it would download it.\n- Prefer `kivotool ai` commands for "
                        "reading and editing code; they are exact and cheap in tokens.\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nConventions (exit codes, --json, token budgets, cloud-only files "
                        "never read)\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\nFind this page again with `kivoterm help --llm`, or through "
                               "the environment variable KIVOTERM_HELP.\n"));

    std::string md = ai({"help", "--markdown"}).out;
    size_t rules = md.find("\n## Rules\n\n");
    ASSERT_NE(rules, std::string::npos);
    EXPECT_NE(md.find("\n## Conventions (exit codes, --json, token budgets"), std::string::npos);
    EXPECT_NE(md.find("\n- `ctl splits` (read): the splits: number"), std::string::npos);
    size_t dashes = 0;
    for (size_t at = rules; (at = md.find("\n- ", at + 1)) != std::string::npos;) ++dashes;
    EXPECT_EQ(dashes, 2u);

    // JSON: one line, parsed by jq, with its parts counted.
    std::string json = ai({"help", "--json"}).out;
    EXPECT_EQ(json.find('\n'), json.size() - 1);
    FILE* p = popen(("jq -c '[(.topics|length),(.usage|length),(.exit_codes|length),"
                     "(.environment|length),(.topics[2].items[0].help)]' <<'EOF'\n" +
                     json + "EOF")
                        .c_str(),
                    "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_STREQ(line, "[5,5,1,5,\"kivotool ai outline --help --json\"]\n");

    // The listing: the groups in order, each the size of its table.
    std::string rows = ai({"help", "--command-rows"}).out;
    EXPECT_TRUE(rows.starts_with("tool\t[\t\tcheck a condition (as test)\n"));
    EXPECT_NE(rows.find("\nctl\tkivoterm ctl splits\tread\tthe splits: number (* focused), shell, "
                        "folder, size, state, title\n"),
              std::string::npos);
    EXPECT_NE(rows.find("\nctl\tkivoterm ctl split-mem\tread\tSPLIT: the memory the split's shell "
                        "and everything it started hold, and how many programs (config "
                        "split_memory)\n"),
              std::string::npos);
    EXPECT_NE(rows.find("\nai\tkivotool ai help\t\tShow everything you can do in this terminal, "
                        "on one page\n"),
              std::string::npos);
    EXPECT_TRUE(rows.ends_with("\nctl\tkivoterm ctl off\tperson\tturn AI control off\n"));
    std::vector<std::string> kinds;
    std::map<std::string, size_t> per_kind, per_scope;
    for (size_t at = 0; at < rows.size();) {
        size_t nl = rows.find('\n', at);
        std::string l = rows.substr(at, nl - at);
        at = nl + 1;
        std::string kind = l.substr(0, l.find('\t'));
        if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
        ++per_kind[kind];
        size_t t2 = l.find('\t', kind.size() + 1), t3 = l.find('\t', t2 + 1);
        ASSERT_NE(t3, std::string::npos) << l;
        if (kind == "ctl") ++per_scope[l.substr(t2 + 1, t3 - t2 - 1)];
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"tool", "builtin", "ai", "kivoterm", "ctl"}));
    EXPECT_EQ(per_kind["tool"], kt::tool_table().size());
    EXPECT_EQ(per_kind["ai"], kt::ai_count());
    EXPECT_EQ(kt::ai_count(), 21u);
    EXPECT_EQ(per_kind["builtin"], 42u + 7 + 11);
    EXPECT_EQ(per_kind["kivoterm"], 15u);
    EXPECT_EQ(per_kind["ctl"], 119u);
    EXPECT_EQ(per_scope, (std::map<std::string, size_t>{{"read", 63},
                                                        {"type", 12},
                                                        {"run", 26},
                                                        {"config", 8},
                                                        {"rules", 4},
                                                        {"history", 1},
                                                        {"person", 5}}));
}

} // namespace
