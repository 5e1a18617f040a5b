// The zerk program end to end: the roles chosen by the first word, exit codes, reports on
// standard error, interrupts stopping a script after its defers, the crash reporter, and the
// script files under scripts/ with their expected output (run plainly and with the collector
// stressed).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test/support/run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string k_zerk = std::string(KIVO_BIN_DIR) + "/zerk";
const std::string k_scripts = std::string(KIVO_SOURCE_DIR) + "/tools/zerk/test/scripts";

struct Result {
    int code = -1; // exit code, or 128 + signal
    std::string out;
    std::string err;
};

class Zerk : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zerk-e2e-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> environment(const std::vector<std::string>& extra) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            // Under crash-run (its mark set to any value) zerk installs no crash handlers: the
            // runs here are never under it unless a test says so.
            if (s.rfind("ZERK_", 0) == 0 || s.rfind("KL_CRASHRUN=", 0) == 0) continue;
            env.push_back(s);
        }
        std::vector<std::string> ours = {"ZERK_TEST=1", "ZERK_CRASH_DIR=" + dir + "/crashes",
                                         "ZERK_BUS=off"};
        ours.insert(ours.end(), extra.begin(), extra.end());
        // A later setting of a name replaces an earlier one.
        for (size_t i = 0; i < ours.size(); ++i) {
            std::string name = ours[i].substr(0, ours[i].find('='));
            bool replaced = false;
            for (size_t k = i + 1; k < ours.size(); ++k)
                if (ours[k].substr(0, ours[k].find('=')) == name) replaced = true;
            if (!replaced) env.push_back(ours[i]);
        }
        return env;
    }

    // Starts zerk with the words; its output goes to files read back by finish().
    pid_t start(const std::vector<std::string>& words,
                const std::vector<std::string>& extra_env = {}, const std::string& cwd = "") {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, (dir + "/out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (dir + "/err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        std::vector<std::string> args = {k_zerk};
        args.insert(args.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = environment(extra_env);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, k_zerk.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }

    Result finish(pid_t pid) {
        Result r;
        int status = 0;
        waitpid(pid, &status, 0);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = kivo_test::file_text(dir + "/out");
        r.err = kivo_test::file_text(dir + "/err");
        return r;
    }

    Result zerk(const std::vector<std::string>& words,
                const std::vector<std::string>& extra_env = {}, const std::string& cwd = "") {
        return finish(start(words, extra_env, cwd));
    }

    std::string file(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::string dir;
};

const char* const k_usage =
    "usage: zerk FILE [ARG...]\n"
    "       zerk -e 'CODE' [ARG...]\n"
    "       zerk check [--json] FILE...\n"
    "       zerk fmt [--check] FILE... | zerk fmt -\n"
    "       zerk --json-errors FILE [ARG...]\n"
    "       zerk --llm [TOPIC] [--json]\n"
    "       zerk report bug|idea TEXT [--email ADDRESS] | zerk report crash\n"
    "       zerk --man | zerk --version\n";

TEST_F(Zerk, RolesAndExitCodesOfTheCommandLine) {
    struct Case {
        std::vector<std::string> words;
        int code;
        const char* out_starts; // nullptr: no check
        const char* err;        // exact
    };
    const Case cases[] = {
        {{}, 2, k_usage, ""},
        {{"-h"}, 0, k_usage, ""},
        {{"--help"}, 0, k_usage, ""},
        {{"--json-errors"}, 2, k_usage, ""},
        {{"--version"}, 0, "zerk 1.0.2\n", ""},
        {{"-e"}, 2, "", "zerk: -e needs the code to run\n"},
        {{"--no-such-option"}, 2, "", "zerk: can't read --no-such-option\n"},
        {{"checks"}, 2, "", "zerk: can't read checks\n"},
        {{"--crash-test-not"}, 2, "", "zerk: can't read --crash-test-not\n"},
        {{"-e", "print(args())", "a", "b"}, 0, "[\"a\", \"b\"]\n", ""},
        {{"-e", "exit(3)"}, 3, "", ""},
        {{"-e", "exit(0)"}, 0, "", ""},
        {{"-e", "exit(255)"}, 255, "", ""},
        // The system keeps 8 bits of a status: a code outside 0 to 255 would wrap (256 to 0, a
        // success), so it is refused.
        {{"-e", "exit(256)"}, 1, "", "-e:1: exit's code is 0 to 255, not 256\n    1 | exit(256)\n"},
        {{"-e", "exit(2 ** 50)"},
         1,
         "",
         "-e:1: exit's code is 0 to 255, not 1125899906842624\n    1 | exit(2 ** 50)\n"},
        {{"-e", "exit(-1)"}, 1, "", "-e:1: exit's code is 0 to 255, not -1\n    1 | exit(-1)\n"},
        {{"-e", "$ false"}, 1, "", "-e:1: failed with code 1: false\n    1 | $ false\n"},
        {{"-e", "exit()"}, 0, "", ""},
        {{"-e", "print(1)\nprnt(2)"}, 1, "", nullptr},
        {{"-e", "fail \"no\""}, 1, "", "-e:1: no\n    1 | fail \"no\"\n"},
        {{"-e", "print(script_path())"}, 1, "", nullptr},
        {{"check"}, 2, "", "usage: zerk check [--json] FILE...\n"},
        {{"--builtins"}, 0, "print\t0\t-\tprint(values...)\nlen\t1\t1\tlen(x)\n", ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& w : c.words) shown += w + " ";
        SCOPED_TRACE(shown);
        Result r = zerk(c.words);
        EXPECT_EQ(r.code, c.code);
        if (c.out_starts) { EXPECT_EQ(r.out.substr(0, std::strlen(c.out_starts)), c.out_starts); }
        if (c.err) { EXPECT_EQ(r.err, c.err); }
    }
}

// Every row of the built-in table, hidden ones included, with the counts its signature gives.
// secret_ask on a pseudo-terminal (python3's pty): nothing typed is shown, Backspace takes back
// a whole character, Ctrl+D counts only after something was typed, Ctrl+C cancels, answers stop
// at 4,096 bytes; without a terminal it fails at once.
TEST_F(Zerk, SecretAskReadsTheTerminalWithoutShowingIt) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    const std::string harness = std::string(KIVO_SOURCE_DIR) + "/tools/zerk/test/ask_pty.py";
    const std::string script = "let s = secret_ask(\"pw: \")\nlet t = reveal(s)\n"
                               "print(s, byte_len(t), to_json(slice(t, 0, 4)))";
    auto hex = [](const std::string& bytes) {
        std::string h;
        char b[3];
        for (unsigned char c : bytes) {
            std::snprintf(b, sizeof b, "%02x", c);
            h += b;
        }
        return h;
    };
    struct Case {
        const char* what;
        std::string typed;
        std::string shown; // the terminal after the prompt, as JSON text
        int code;
    };
    const Case cases[] = {
        {"a, b, Backspace, Enter", "ab\x7f\r", "\"\\r\\n*** 1 \\\"a\\\"\\r\\n\"", 0},
        {"a two-byte character taken back whole", "x\xc3\xa9\x08\n",
         "\"\\r\\n*** 1 \\\"x\\\"\\r\\n\"", 0},
        {"Ctrl+D after a character is kept", "x\x04y\r",
         "\"\\r\\n*** 3 \\\"x\\\\u0004y\\\"\\r\\n\"", 0},
        {"more than 4,096 bytes", std::string(5000, 'k') + "\r",
         "\"\\r\\n*** 4096 \\\"kkkk\\\"\\r\\n\"", 0},
        {"Ctrl+C", "se\x03", "\"\\r\\n-e:1: secret_ask: cancelled", 1},
        {"Ctrl+D first", "\x04", "\"\\r\\n-e:1: secret_ask: cancelled", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string cmd = "/usr/bin/python3 " + harness + " " + k_zerk + " '" + script +
                          "' 'pw: ' " + hex(c.typed) + " > " + dir + "/pty.json";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::string got = kivo_test::file_text(dir + "/pty.json");
        EXPECT_EQ(got.rfind("{\"shown\": " + c.shown, 0), 0u) << got;
        EXPECT_NE(got.find("\"code\": " + std::to_string(c.code) + "}"), std::string::npos) << got;
    }
    std::string cmd = "/usr/bin/python3 " + harness + " " + k_zerk + " '" + script +
                      "' --no-tty > " + dir + "/pty.json";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string got = kivo_test::file_text(dir + "/pty.json");
    EXPECT_NE(got.find("secret_ask needs a terminal to ask at, and there is none here: give it "
                       "with secret_env or secret_op"),
              std::string::npos)
        << got;
}

TEST_F(Zerk, BuiltinListing) {
    Result r = zerk({"--builtins"});
    ASSERT_EQ(r.code, 0);
    std::vector<std::string> lines;
    std::stringstream ss(r.out);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 211u);
    EXPECT_EQ(lines[210], "$wait_for\t0\t-\t");
    for (const std::string& l : lines) {
        if (l.rfind("get\t", 0) == 0 || l.rfind("serve_http\t", 0) == 0 ||
            l.rfind("split\t", 0) == 0) {
            EXPECT_TRUE(l == "get\t3\t3\tget(map, key, default) or get(list, i, default)" ||
                        l == "serve_http\t2\t4\tsrv.serve_http(handle, workers?, count?)" ||
                        l == "split\t1\t3\tsplit(text, sep?, count?)")
                << l;
        }
    }
}

TEST_F(Zerk, AFileFollowedByCheckRunsTheFile) {
    std::string path = file("check", "print(args())\n");
    Result r = zerk({"check", "--json", path});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, 12), "{\"ok\":true,\"");
    Result run = zerk({path, "check"});
    EXPECT_EQ(run.out, "[\"check\"]\n");
}

TEST_F(Zerk, CompileErrorsOfARun) {
    std::string src;
    for (int i = 1; i <= 12; ++i) src += "print(nope" + std::to_string(i) + ")\n";
    std::string path = file("many.zk", src);
    Result r = zerk({path});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("and 2 more: zerk check " + path + " shows them all\n12 mistakes\n"),
              std::string::npos);

    Result json = zerk({"--json-errors", "-e", "print(1)\nprnt(2)"});
    EXPECT_EQ(json.code, 1);
    EXPECT_EQ(json.out, ""); // nothing ran
    EXPECT_EQ(
        json.err,
        "{\"ok\":false,\"file\":\"-e\",\"line\":2,\"column\":1,\"length\":4,\"message\":\"there is no "
        "function called \\\"prnt\\\"\",\"hint\":\"did you mean print?\",\"replacement\":\"print\","
        "\"stack\":[],\"exit_code\":0,\"command\":\"\",\"errors\":[{\"line\":2,\"column\":1,\"length\":4,"
        "\"message\":\"there is no function called \\\"prnt\\\"\",\"hint\":\"did you mean print?\","
        "\"replacement\":\"print\"}]}\n");
    Result by_env = zerk({"-e", "prnt(2)"}, {"ZERK_JSON_ERRORS=1"});
    EXPECT_EQ(by_env.err.substr(0, 10), "{\"ok\":fals");
}

TEST_F(Zerk, RunTimeErrorReportsGoToStandardErrorAfterTheOutput) {
    std::string path =
        file("fails.zk",
             "fn inner() {\n  return 1 / 0\n}\nfn outer() {\n  defer { print(\"deferred\") }\n"
             "  return inner()\n}\nprint(\"before\")\nouter()\n");
    Result r = zerk({path});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "before\ndeferred\n");
    EXPECT_EQ(r.err, path + ":2: division by zero\n    2 |   return 1 / 0\n  called from " + path +
                         ":6 in outer\n  called from " + path + ":9\n");
    Result j = zerk({"--json-errors", path});
    EXPECT_EQ(
        j.err,
        "{\"ok\":false,\"file\":\"" + path +
            "\",\"line\":2,\"column\":0,\"length\":0,\"message\":\"division by zero\",\"hint\":\"\","
            "\"replacement\":\"\",\"stack\":[{\"function\":\"inner\",\"line\":2},{\"function\":\"outer\","
            "\"line\":6},{\"function\":\"" +
            path + "\",\"line\":9}],\"exit_code\":0,\"command\":\"\",\"errors\":[]}\n");
}

// A script named by a pipe (a named pipe, /dev/stdin fed by a pipe, a shell's <(...)) is read to
// its end, for a run and for the checker alike; a folder is no script.
TEST_F(Zerk, ScriptsFromAPipe) {
    const std::string pipe = dir + "/script.pipe";
    struct Case {
        std::vector<std::string> words;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {{pipe, "a"}, 0, "7 [\"a\"]\n"},
        {{"check", pipe}, 0, pipe + ": no mistakes found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        pid_t pid = start(c.words);
        // The writer's open waits for zerk's; when zerk never opens the pipe, the test's own
        // open below lets the writer go.
        std::thread writer([&] {
            // A zerk that let the pipe go unread gives the write EPIPE, not the test SIGPIPE.
            sigset_t quiet;
            sigemptyset(&quiet);
            sigaddset(&quiet, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &quiet, nullptr);
            int fd = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            const std::string text = "print(3 + 4, args())\n";
            (void)!write(fd, text.data(), text.size());
            close(fd);
        });
        Result r = finish(pid);
        int unblock = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        if (unblock >= 0) close(unblock);
        unlink(pipe.c_str());
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    Result r = zerk({dir});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "zerk: can't read " + dir + "\n");
}

TEST_F(Zerk, CheckReportsSeveralMistakesWithCaretsAndHints) {
    std::string good = file("good.zk", "print(1)\n");
    std::string bad = file("bad.zk", "let x = 1\nprnt(x)\nlet y = length(\"abc\")\nx = 2\n");
    Result r = zerk({"check", good, bad, dir + "/missing.zk"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, good + ": no mistakes found\n");
    EXPECT_EQ(r.err, bad +
                         ":2: there is no function called \"prnt\"\n"
                         "    2 | prnt(x)\n"
                         "        ^^^^\n"
                         "  did you mean print?\n"
                         "\n" +
                         bad +
                         ":3: there is no function called \"length\"\n"
                         "    3 | let y = length(\"abc\")\n"
                         "                ^^^^^^\n"
                         "  Zerk calls it len\n"
                         "\n" +
                         bad +
                         ":4: x was declared with let: use var to change it\n"
                         "    4 | x = 2\n"
                         "        ^\n"
                         "3 mistakes\n"
                         "zerk: can't read " +
                         dir + "/missing.zk\n");
    Result json = zerk({"check", good, "--json", bad});
    EXPECT_EQ(json.code, 1);
    size_t first_nl = json.out.find('\n');
    ASSERT_NE(first_nl, std::string::npos);
    EXPECT_EQ(json.out.substr(0, 25), "{\"ok\":true,\"file\":\"" + good.substr(0, 6));
    EXPECT_EQ(json.out.substr(first_nl + 1, 12), "{\"ok\":false,");
}

// Ctrl+C and TERM stop a script at its next interrupt point, after its defers have run.
TEST_F(Zerk, InterruptsStopAScriptAfterItsDefers) {
    struct Case {
        const char* what;
        const char* src;
        int sig;
        int code;
    };
    static const Case cases[] = {
        {"inside sleep",
         "defer { print(\"cleanup\") }\neprint(\"ready\")\nsleep(60)\nprint(\"not here\")", SIGINT,
         130},
        {"in a range loop that calls nothing",
         "defer { print(\"cleanup\") }\neprint(\"ready\")\nvar n = 0\nfor i in 0..9000000000000 { n += 1 }",
         SIGINT, 130},
        {"in a while loop",
         "defer { print(\"cleanup\") }\neprint(\"ready\")\nvar n = 0\nwhile true { n += 1 }",
         SIGTERM, 143},
        {"not held by try",
         "defer { print(\"cleanup\") }\neprint(\"ready\")\ntry { sleep(60) } catch e { print(\"caught\") }\nprint(\"not here\")",
         SIGTERM, 143},
        {"in a command, whose program gets the TERM too",
         "defer { print(\"cleanup\") }\neprint(\"ready\")\n$ sleep 30\nprint(\"not here\")",
         SIGTERM, 143},
        {"in recursion",
         "defer { print(\"cleanup\") }\neprint(\"ready\")\nfn f(n) { return n == 0 ? 0 : f(n - 1) + 1 }\nwhile true { f(100) }",
         SIGINT, 130},
        // The stop leaves through 100,000 frames with a defer each: once a trace was rebuilt at
        // every one of them, which took minutes.
        {"under 100,000 deferred blocks",
         "defer { print(\"cleanup\") }\nfn f(n) { defer { var x = 1 }\n  if n == 0 { eprint(\"ready\")\n sleep(60) }\n  return f(n - 1) }\nf(100000)",
         SIGTERM, 143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = file("stop.zk", c.src);
        pid_t pid = start({path});
        // The script says "ready" on standard error once its handlers are in place.
        for (int i = 0; i < 500 && kivo_test::file_text(dir + "/err").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (pid > 0) kill(pid, c.sig);
        Result r = finish(pid);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "cleanup\n");
        EXPECT_EQ(r.err, "ready\n");
    }
}

// Endless recursion through a defer in every frame is reported, after every defer ran (an error
// once copied its whole trace at each one, so this took over a minute).
TEST_F(Zerk, EndlessRecursionThroughDefersIsReported) {
    Result r = zerk({"-e", "var n = 0\nfn f(k) { defer { n += 1 }\n  return f(k + 1) }\n"
                           "defer { print(n > 100000) }\nf(0)"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "true\n");
    EXPECT_NE(r.err.find("calls went too deep"), std::string::npos) << r.err.substr(0, 300);
}

// A reader that goes away (head -1) ends a printing loop as a broken pipe ends other programs,
// with 141, after the script's defers.
TEST_F(Zerk, OutputNobodyReadsEndsTheScript) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> args = {
        k_zerk, "-e", "defer { eprint(\"defer ran\") }\nwhile true { print(\"x\") }"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment({});
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, k_zerk.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    char buf[2];
    ASSERT_EQ(read(fds[0], buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "x\n");
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 141);
    EXPECT_EQ(kivo_test::file_text(dir + "/err"), "defer ran\n");
}

TEST_F(Zerk, CrashTestLeavesARawRecord) {
    Result plain = zerk({"--crash-test"}, {"ZERK_TEST="});
    EXPECT_EQ(plain.code, 2);
    EXPECT_EQ(plain.err, "zerk: can't read --crash-test\n");
    Result r = zerk({"--crash-test"});
    EXPECT_EQ(r.code, 128 + SIGSEGV);
    int records = 0;
    for (const auto& e : fs::directory_iterator(dir + "/crashes")) {
        std::string name = e.path().filename().string();
        if (name.rfind("crash-", 0) == 0 && name.size() > 4 &&
            name.substr(name.size() - 4) == ".raw") {
            ++records;
            const std::string text = kivo_test::file_text(e.path());
            EXPECT_TRUE(text.starts_with(
                "crashreport-raw 1\nproduct: Zerk\nversion: 1.0.2\nprogram: zerk\n"))
                << text;
            EXPECT_NE(text.find("\ncode: signal 11\n"), std::string::npos) << text;
            EXPECT_NE(text.find("\nframe: "), std::string::npos) << text;
            EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    EXPECT_EQ(records, 1);
}

// Running out of memory is the script's failure: a message and status 1, never a crash record.
// The sanitizers' allocator is told to fail allocations over 64 MiB instead of ending the run.
TEST_F(Zerk, OutOfMemoryEndsWithAMessage) {
    const std::string limit = "allocator_may_return_null=1:max_allocation_size_mb=64";
    for (const char* code : {"let t = \"x\".repeat(500000000)\nprint(len(t))",
                             "var l = []\nfor i in 0..20000000 { l.push(i) }\nprint(len(l))"}) {
        SCOPED_TRACE(code);
        Result r = zerk({"-e", code}, {"ASAN_OPTIONS=" + limit, "TSAN_OPTIONS=" + limit});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("zerk: out of memory\n"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir + "/crashes") && !fs::is_empty(dir + "/crashes"));
    }
}

// Each scripts/NAME.zk runs with its folder as the current one; its standard output must equal
// NAME.out and its standard error NAME.err (empty when there is no such file). A first line
// "# exit: N" gives the expected exit code (0 otherwise).
TEST_F(Zerk, ScriptFilesGiveTheirExpectedOutput) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(k_scripts))
        if (e.path().extension() == ".zk") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        std::string base = k_scripts + "/" + name;
        std::string src = kivo_test::file_text(base + ".zk");
        int code = 0;
        if (src.rfind("# exit: ", 0) == 0) code = std::atoi(src.c_str() + 8);
        std::string want_out = kivo_test::file_text(base + ".out");
        std::string want_err = fs::exists(base + ".err") ? kivo_test::file_text(base + ".err") : "";
        for (bool stress : {false, true}) {
            SCOPED_TRACE(name + (stress ? " with ZERK_GC_STRESS=1" : ""));
            std::vector<std::string> env;
            if (stress) env.push_back("ZERK_GC_STRESS=1");
            Result r = zerk({name + ".zk", "one", "two"}, env, k_scripts);
            EXPECT_EQ(r.code, code);
            EXPECT_EQ(r.out, want_out);
            EXPECT_EQ(r.err, want_err);
        }
    }
}

// zerk fmt: files written back in place (keeping their mode), --check naming the files that
// would change without writing, standard input to standard output, the refusals; and the test
// scripts, formatted, still print what they printed before.
TEST_F(Zerk, FmtWritesChecksAndRefuses) {
    std::string a = file("a.zk", "let x = {k:1}\nif x.k==1 {\n  print( x ) }\n");
    std::string b = file("b.zk", "print(1)\n");
    chmod(a.c_str(), 0640);
    Result r = zerk({"fmt", "--check", a, b});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, a + "\n");
    EXPECT_EQ(kivo_test::file_text(a), "let x = {k:1}\nif x.k==1 {\n  print( x ) }\n");
    r = zerk({"fmt", a, b});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(kivo_test::file_text(a), "let x = {k: 1}\nif x.k == 1 {\n\tprint(x)\n}\n");
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(zerk({"fmt", "--check", a, b}).code, 0);
    std::string bad = file("bad.zk", "let s = \"open\n");
    r = zerk({"fmt", bad, dir + "/missing.zk", b});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind(bad + ":1: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("zerk: can't read " + dir + "/missing.zk\n"), std::string::npos);
    EXPECT_EQ(kivo_test::file_text(bad), "let s = \"open\n");
    // A folder is no script: it is refused as unreadable, as the run and check refuse it (read
    // as an empty text it was "formatted" with status 0), and the files after it are still
    // taken. An endless input is refused at the scripts' size limit instead of filling memory.
    std::string c = file("c.zk", "print( 1 )\n");
    const struct {
        std::vector<std::string> words;
        std::string unreadable;
        std::string out;
    } unreadable_cases[] = {
        {{"fmt", "--check", dir, c}, dir, c + "\n"},
        {{"fmt", dir, c}, dir, ""},
        {{"fmt", "/dev/zero"}, "/dev/zero", ""},
    };
    for (const auto& u : unreadable_cases) {
        SCOPED_TRACE(u.words[1]);
        r = zerk(u.words);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "zerk: can't read " + u.unreadable + "\n");
        EXPECT_EQ(r.out, u.out);
    }
    EXPECT_EQ(kivo_test::file_text(c), "print(1)\n");
    // Standard input to a standard output that takes nothing (a full disk): the text is not
    // there, and the status says so.
    std::string sh = k_zerk + " fmt - <" + a + " >/dev/full 2>" + dir + "/full-err";
    int full = std::system(sh.c_str());
    ASSERT_TRUE(WIFEXITED(full));
    EXPECT_EQ(WEXITSTATUS(full), 2);
    EXPECT_EQ(kivo_test::file_text(dir + "/full-err"), "zerk: can't write -\n");
    r = zerk({"fmt"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "usage: zerk fmt [--check] FILE...   or   zerk fmt -   (standard input to "
                     "standard output)\n");
    // Every test script, formatted, prints what it printed before (the files they use beside
    // them).
    fs::copy(k_scripts + "/lib", dir + "/lib", fs::copy_options::recursive);
    for (const auto& e : fs::directory_iterator(k_scripts)) {
        if (e.path().extension() != ".zk") continue;
        std::string name = e.path().stem().string();
        SCOPED_TRACE(name);
        fs::copy_file(e.path(), dir + "/" + name + ".zk", fs::copy_options::overwrite_existing);
        ASSERT_EQ(zerk({"fmt", dir + "/" + name + ".zk"}).code, 0);
        Result before = zerk({name + ".zk", "one", "two"}, {}, k_scripts);
        Result after = zerk({dir + "/" + name + ".zk", "one", "two"}, {}, k_scripts);
        EXPECT_EQ(after.out, before.out);
        EXPECT_EQ(after.code, before.code);
    }
}

} // namespace
