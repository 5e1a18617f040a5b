// Commands of scripts, run in-process: result maps and failures, pipelines, redirections
// relative to the command's folder, the environment and standard input (secrets reach the
// program but never its shown form, a message or a trace), time limits (TERM, then KILL), the
// shown form and signal texts, spawned handles, the clean signal state programs start with, and no
// child left unreaped on any of these roads.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/zerk/core/run.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/test/support.h"

namespace zerk_core {
namespace {

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zerk-run-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("ZERK_RUN_TEST_SECRET", "hunter2", 1);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        // Every child of every command was reaped.
        int status;
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir + "/" + name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir;
};

TEST_F(Commands, ResultsAndFailures) {
    testing::expect_script_cases({
        {"print(to_json(try $ sh -c \"echo out; echo err >&2; exit 3\"))",
         "{\"ok\":false,\"code\":3,\"out\":\"out\\n\",\"err\":\"err\\n\",\"timed_out\":false,"
         "\"why\":\"\",\"cmd\":\"sh -c \\\"echo out; echo err >&2; exit 3\\\"\"}\n",
         ""},
        {"print(to_json(try $ nosuchprog_x))",
         "{\"ok\":false,\"code\":127,\"out\":\"\",\"err\":\"no program called nosuchprog_x was "
         "found\",\"timed_out\":false,\"why\":\"\",\"cmd\":\"nosuchprog_x\"}\n",
         ""},
        {"$ nosuchprog_x a", "", "nosuchprog_x a: no program called nosuchprog_x was found"},
        {"$ false", "", "failed with code 1: false"},
        {"let r = $ sh -c \"echo hi\"\nprint(r.ok, r.code, r.out)", "true 0 hi\n\n", ""},
        {"let r = try $ sh -c \"kill -SEGV $$\"\nprint(r.code, r.why)",
         "139 killed by SIGSEGV (a memory access it wasn't allowed to make)\n", ""},
        {"let r = try $ sh -c \"kill -USR2 $$\"\nprint(r.code, r.why)", "140 killed by signal 12\n",
         ""},
        // Captured error output: the last 20 lines follow the message.
        {"try { let r = $ sh -c \"seq 1 30 >&2; exit 2\" } catch e {\n  print(e.msg.lines().len(), "
         "e.msg.lines()[1], e.code)\n}",
         "21 11 2\n", ""},
        // Trailing white space of any kind (here a no-break and an ideographic space) is cut
        // before the lines are counted; a letter whose last byte is a space's last byte stays.
        {"try { $ sh -c \"seq 1 20 >&2; printf 'x\\xc3\\xa0\\xc2\\xa0\\xe3\\x80\\x80\\n\\xc2\\xa0\\n' >&2; "
         "exit 2\" with quiet: true } catch e {\n"
         "  let l = e.msg.lines()\n  print(l.len(), l[1], l[-1] == \"x\\xc3\\xa0\")\n}",
         "21 2 true\n", ""},
        {"try { $ sh -c \"exit 4\" } catch e { print(keys(e)) }",
         "[\"ok\", \"code\", \"out\", \"err\", \"timed_out\", \"why\", \"cmd\", \"msg\", \"line\"]\n",
         ""},
        // Pipelines fail when any part fails: the last stage's code that is not 0.
        {"print((try $ sh -c \"exit 1\" | cat).code, (try $ sh -c \"exit 1\" | sh -c \"cat; exit 2\").code, "
         "($ echo a b | tr a-z A-Z).out)",
         "1 2 A B\n\n", ""},
        {"print((try $ echo x | nosuchprog_y | cat).code)", "127\n", ""},
        {"print(($ printf \"%s|\" {[\"a b.txt\", \"c.txt\"]} v{1} \"q r\" \"\" *).out)",
         "a b.txt|c.txt|v1|q r||*|\n", ""},
        {"$ echo {[[1]]}", "", "a command's argument can't be a list inside a list"},
        {"$ {[]}", "", "this command has nothing to run: its list of arguments is empty"},
        {"$ echo {nil}", "", "nil can't be a command's argument"},
        {"$ echo a{true}", "", "a bool can't be part of a command's argument"},
        {"print((try $ echo \"\" \"a b\" with quiet: true).cmd)", "echo \"\" \"a b\"\n", ""},
        {"$ echo x with colour: 1", "",
         "\"colour\" is not an option of a command: use cwd, env, stdin, timeout, quiet or show"},
        {"$ echo x with timeout: \"1\"", "",
         "timeout needs a number of seconds or nil, not a text"},
        {"$ echo x with env: {\"\": 1}", "",
         "\"\" can't be an environment variable's name: it is empty or holds = or a zero byte"},
        {"$ echo x with env: {A: [1]}", "", "an environment variable can't hold a list"},
        // A zero byte would cut the text short where the program reads it: refused.
        {"$ printf \"[%s]\" \"a\\0b\"", "",
         "a command's argument can't hold a zero byte: \"a\\x00b\""},
        {"$ printf \"[%s]\" {[\"x\", \"a\\0\"]}", "",
         "a command's argument can't hold a zero byte: \"a\\x00\""},
        {"$ echo x with env: {A: \"1\\02\"}", "",
         "the environment variable A can't hold a zero byte"},
        {"$ echo x with env: {A: secret(\"1\\02\")}", "",
         "the environment variable A can't hold a zero byte"},
        {"$ echo x > \"o\\0ut\"", "", ">: a file name can't hold a zero byte: \"o\\x00ut\""},
        {"$ echo x with cwd: \"/tmp\\0/x\"", "",
         "cwd: a file name can't hold a zero byte: \"/tmp\\x00/x\""},
        {"print(($ echo y with show: true, quiet: true).out)", "y\n\n", ""},
        {"command_timeout(5)\nprint(($ sh -c \"sleep 0.1; echo slept\" with timeout: nil).out)",
         "slept\n\n", ""},
        {"command_timeout(\"x\")", "", "command_timeout needs a number here, not a text"},
    });
}

TEST_F(Commands, RedirectionsEnvironmentAndStandardInput) {
    std::string d = dir;
    testing::expect_script_cases({
        // Relative redirections are taken from the command's folder.
        {"$ sh -c \"echo one; echo two >&2\" > out.txt 2> err.txt with cwd: \"" + d +
             "\"\n"
             "$ echo three >> out.txt with cwd: \"" +
             d +
             "\"\n"
             "print(($ cat < out.txt with cwd: \"" +
             d + "\").out)",
         "one\nthree\n\n", ""},
        {"let r = $ sh -c \"echo o; echo e >&2\" > both.txt 2>&1 with cwd: \"" + d +
             "\"\n"
             "print(r.out == \"\", ($ cat both.txt with cwd: \"" +
             d + "\").out)",
         "true o\ne\n\n", ""},
        {"print((try $ cat < missing.txt with cwd: \"" + d +
             "\").err, (try $ cat < missing.txt with cwd: \"" + d + "\").code)",
         "can't open missing.txt 1\n", ""},
        {"$ pwd with cwd: \"" + d + "/no/such\"", "",
         "pwd: could not start pwd: there is no folder " + d + "/no/such"},
        // The environment: a variable removed or given for one command only; a secret reaches
        // the program and nothing else.
        {"let s = secret_env(\"ZERK_RUN_TEST_SECRET\")\n"
         "let r = $ sh -c \"echo $TOKEN:$EXTRA; printenv HOME || echo none\" with env: {TOKEN: s, HOME: nil, EXTRA: 5}\n"
         "print(r.out, r.cmd, s, [s])",
         "hunter2:5\nnone\n sh -c \"echo $TOKEN:$EXTRA; printenv HOME || echo none\" *** [***]\n",
         ""},
        {"let s = secret(\"pw-123\")\nlet r = $ sh -c \"read x; echo got:$x\" with stdin: s\nprint(r.out, r.cmd)",
         "got:pw-123\n sh -c \"read x; echo got:$x\"\n", ""},
        {"print(($ cat with stdin: \"\").out == \"\", ($ wc -c with stdin: \"abc\").out.trim())",
         "true 3\n", ""},
        {"let s = secret(\"pw-123\")\n$ echo {s}", "",
         "a secret can't be a command's argument (anyone on this machine can read those): pass it "
         "to a command with `with stdin: s` or `with env: {NAME: s}`, or write it with write_file"},
        {"let s = secret(\"pw-123\")\n$ echo x{s}", "",
         "a secret can't be part of a command's argument (anyone on this machine can read those): "
         "pass it to a command with `with stdin: s` or `with env: {NAME: s}`, or write it with "
         "write_file"},
        {"let s = secret(\"pw-123\")\ntry { $ sh -c \"exit 3\" with stdin: s, env: {P: s} } catch e {\n"
         "  print(e.msg, e.cmd, e.out, e.err)\n}",
         "failed with code 3: sh -c \"exit 3\" sh -c \"exit 3\"  \n", ""},
        {"print(reveal(secret(\"x\")), secret(\"\") == secret(\"\"), secret(secret(\"a\")) == secret(\"a\"))",
         "x true true\n", ""},
        {"secret_env(\"ZERK_RUN_TEST_NO_SUCH\")", "",
         "the environment has no ZERK_RUN_TEST_NO_SUCH for secret_env"},
        {"reveal(\"x\")", "", "reveal needs a secret, not a text"},
        {"secret(5)", "", "secret needs a text here, not an int"},
    });
}

// What the runner blocks or ignores stays its own: every stage of a pipeline and a spawned
// program start with no blocked signal and every disposition at its default. (The C library's
// spawn leaves its two internal signals, 32 and 33, ignored; no program of this C library can
// use them, so they are not counted.)
TEST_F(Commands, ProgramsStartWithACleanSignalState) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    struct sigaction ignore = {}, old_usr2 = {}, old_pipe = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &old_usr2);
    sigaction(SIGPIPE, &ignore, &old_pipe);
    const char* const scripts[] = {
        "print(($ grep -E \"^Sig(Blk|Ign)\" /proc/self/status).out)",
        "print(($ true | grep -E \"^Sig(Blk|Ign)\" /proc/self/status).out)",
        "let h = spawn $ grep -E \"^Sig(Blk|Ign)\" /proc/self/status\nprint(h.wait(20).out)",
    };
    const unsigned long long libc_own = (1ull << 31) | (1ull << 32);
    for (const char* src : scripts) {
        SCOPED_TRACE(src);
        testing::Ran r = testing::run_source(src);
        ASSERT_TRUE(r.ok) << r.error;
        unsigned long long blocked = 1, ignored = 1;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
            << r.out;
        EXPECT_EQ(blocked, 0u);
        EXPECT_EQ(ignored & ~libc_own, 0u);
    }
    sigaction(SIGPIPE, &old_pipe, nullptr);
    sigaction(SIGUSR2, &old_usr2, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST_F(Commands, TimeLimitsEndWithTermThenKill) {
    testing::expect_script_cases({
        {"let r = try $ sleep 30 with timeout: 0.2\nprint(r.code, r.timed_out, r.why)",
         "143 true killed by SIGTERM (asked to stop)\n", ""},
        {"$ sleep 30 with timeout: 0.2", "", "timed out after 0.2s: sleep 30"},
        // A program that ignores TERM gets KILL two seconds later, its children with it. The
        // limit leaves the shell time to set its trap first, however loaded the machine.
        {"let r = try $ sh -c \"trap '' TERM; sleep 30\" with timeout: 1\nprint(r.code, r.timed_out, r.why)",
         "137 true killed by SIGKILL (killed, it couldn't refuse)\n", ""},
        // A background program that keeps the output pipe open does not hold the command.
        {"print(($ sh -c \"sleep 5 & echo started\").out)", "started\n\n", ""},
    });
}

TEST_F(Commands, SpawnedHandles) {
    testing::expect_script_cases({
        {"let h = spawn $ sh -c \"echo listening on port 4242; sleep 30\"\n"
         "let m = h.expect(r\"port (\\d+)\")\n"
         "print(m, h.alive(), h.pid > 0)\n"
         "let r = h.kill()\nprint(r.killed, r.ok, r.why, h.alive(), keys(r))",
         "[\"port 4242\", \"4242\"] true true\ntrue false ended by kill() false [\"ok\", \"code\", "
         "\"out\", \"err\", \"timed_out\", \"killed\", \"why\", \"cmd\"]\n",
         ""},
        {"let h = spawn $ sh -c \"echo done; echo oops >&2; exit 2\"\nlet r = h.wait(20)\n"
         "print(r.code, r.ok, h.output(), h.wait().code)",
         "2 false done\n\noops\n 2\n", ""},
        {"let h = spawn $ sleep 5\nh.wait(0.1)", "", "still running after 0.1s: sleep 5"},
        {"let h = spawn $ sh -c \"echo a; exit 1\"\nh.expect(\"zzz\")", "",
         "expect: sh -c \"echo a; exit 1\" ended with code 1 without printing zzz; its last lines:\na"},
        {"let h = spawn $ sh -c \"echo a; sleep 5\"\nh.expect(\"zzz\", 0.3)", "",
         "expect: sh -c \"echo a; sleep 5\" printed no zzz in 0.3s; its last lines:\na"},
        {"let h = spawn $ cat\nprint(h.wait(5).out == \"\")", "true\n", ""},
        {"let h = spawn $ nosuchprog_z\nlet r = h.wait()\nprint(h.pid, r.code, r.err)",
         "0 127 no program called nosuchprog_z was found\n", ""},
        {"let h = spawn $ sh -c \"echo x\"\nlet copy = {\"$spawn\": h[\"$spawn\"]}\nprint(copy.wait().out)",
         "x\n\n", ""},
        {"alive({})", "", "alive needs what spawn $ ... gave, not a map"},
        {"wait(5)", "", "wait needs what spawn $ ... gave, not an int"},
    });
}

// secret_op runs the outside secrets program found on PATH ("op read <reference>"): here a
// fake one whose answer depends on the reference.
TEST_F(Commands, SecretsReadThroughTheOutsideProgram) {
    {
        std::ofstream op(dir + "/op");
        op << "#!/bin/sh\n"
              "case \"$2\" in\n"
              "  op://v/item/pw) printf '  pw 1\\r\\n\\n' ;;\n"
              "  op://v/item/gone) echo '  no item named gone ' >&2; exit 1 ;;\n"
              "  op://v/item/mute) exit 3 ;;\n"
              "  *) printf '%s %s' \"$1\" \"$2\" ;;\n"
              "esac\n";
    }
    chmod((dir + "/op").c_str(), 0755);
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + path).c_str(), 1);
    testing::expect_script_cases({
        // Line ends come off the end, white space at the start stays; the secret prints ***.
        {"let s = secret_op(\"op://v/item/pw\")\nprint(s, \"[\" + reveal(s) + \"]\")",
         "*** [  pw 1]\n", ""},
        {"print(reveal(secret_op(\"op://\")))", "read op://\n", ""},
        {"secret_op(\"op://v/item/gone\")", "",
         "secret_op couldn't read op://v/item/gone: no item named gone"},
        {"secret_op(\"op://v/item/mute\")", "",
         "secret_op couldn't read op://v/item/mute: op failed"},
        {"secret_op(\"vault/item\")", "",
         "secret_op needs a reference such as op://Claude/item/field, not \"vault/item\""},
        {"secret_op(5)", "", "secret_op needs a text here, not an int"},
    });
    // Without the program the runner's own reason is given.
    setenv("PATH", dir.c_str(), 1);
    std::remove((dir + "/op").c_str());
    testing::Ran r = testing::run_source("secret_op(\"op://v/x\")");
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("secret_op couldn't read op://v/x: ", 0), 0u) << r.error;
}

TEST(CommandText, ShownFormAndSignalTexts) {
    Cmd_Spec spec;
    spec.stages.push_back({{"echo", "", "a b", "it's", "x\ty", "plain"}});
    spec.stages.push_back({{"wc", "-l"}});
    EXPECT_EQ(command_text(spec), "echo \"\" \"a b\" \"it's\" \"x\\ty\" plain | wc -l");
    EXPECT_EQ(signal_why(0), "");
    EXPECT_EQ(signal_why(9), "killed by SIGKILL (killed, it couldn't refuse)");
    EXPECT_EQ(signal_why(10), "killed by SIGBUS (a bad memory access)");
    EXPECT_EQ(signal_why(12), "killed by signal 12");
    EXPECT_EQ(signal_why(64), "killed by signal 64");
}

} // namespace
} // namespace zerk_core
