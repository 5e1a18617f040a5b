// The built program, run as people and launchers run it, with KIVOTERM_HOME and the socket
// folder private to the test: the command line's exits and messages, and under Xvfb the
// window program's start, its idle wake-ups (counted from /proc over 10 s and printed), the
// orderly end on SIGTERM with "session.ini" saved (not with --fresh), and a second instance
// meeting the first one's control port.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/file.h"
#include "src/app/test/xvfb.h"
#include "test/support/scratch.h"

// POSIX leaves the declaration of this variable to the program. It must stay outside the unnamed
// namespace to name the C library's own.
extern char** environ;

namespace {

using kivo_test::Temp_Dir;
using Words = std::vector<std::string>;
// Two string literals joined by the compiler: the build defines the folder, and the tests run the
// binary found there.
const std::string program = KIVO_BIN_DIR "/kivoterm";

// The environment of a run: ours without the display and the homes, plus the given lines.
std::vector<std::string> env_with(const Words& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v = *e;
        // Inherited values are dropped rather than overridden, because appending a second
        // KIVOTERM_HOME would leave two entries of one name. Without DISPLAY and the WAYLAND_
        // names a run cannot reach the desktop of whoever runs the tests; a test that wants a
        // window passes its own display in extra.
        if (v.starts_with("DISPLAY=") || v.starts_with("KIVOTERM_") || v.starts_with("XDG_") ||
            v.starts_with("WAYLAND_"))
            continue;
        env.emplace_back(v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// A started process with the read ends of its output pipes. The descriptors are plain numbers:
// drain closes the one it is given, so each can be drained once.
struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;
};

// Forks and runs the program with both outputs on pipes. Standard input is the given text followed
// by end of file, or /dev/null without any. The caller owns the result and passes it to finish,
// which empties and closes the pipes.
Child start(const Words& args, const std::vector<std::string>& env, const std::string& dir = {},
            const char* input = nullptr) {
    int o[2], e[2], in[2];
    // With O_CLOEXEC the original descriptors vanish at execve, while the copies made by dup2 stay
    // open, as dup2 does not copy that flag. Without it the child would keep the write end of its
    // own input and never see end of file there, and a later child would inherit the pipes of an
    // earlier one.
    if (pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        std::abort();
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(o[1], 1);
        dup2(e[1], 2);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(input ? in[0] : null_fd, 0);
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be written twice. 126 marks a folder that could not be entered,
        // 127 a program that could not be run.
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& v : env) envp.push_back(const_cast<char*>(v.c_str()));
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must give up its copies of the write ends, or drain would never reach end of file
    // after the child has gone.
    close(o[1]);
    close(e[1]);
    close(in[0]);
    // The text has to be short enough for the pipe's buffer, as the child's output is not being
    // read yet. The negation and cast only quiet the warning about an unused result.
    if (input) (void)!write(in[1], input, strlen(input));
    close(in[1]);
    c.out = o[0];
    c.err = e[0];
    return c;
}

std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    close(fd);
    return s;
}

// Reads from fd until what was read holds `text` or `ms` pass; returns what was read.
std::string read_until(int fd, std::string_view text, int ms) {
    std::string s;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The search covers all that was read so far, so a text split over two reads is still found.
    // Each poll lasts at most 100 ms, which bounds how far the deadline can be overrun. The
    // descriptor stays open, and what is returned here is gone from the pipe: a later finish
    // yields only the rest.
    while (s.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, (size_t)n);
    }
    return s;
}

struct Ran {
    int status = -1;
    std::string out, err;
};

// Collects everything a child writes and then its status, an end by signal counting as 128 plus
// the signal's number (SIGTERM, 15, gives 143). It blocks until both pipes reach end of file, so a
// child that would run on has to be signalled first.
Ran finish(Child c) {
    Ran r;
    // Both pipes are emptied at the same time. Read one after the other, a child that filled the
    // second pipe would block on its write while the test waited for the first to end.
    std::thread t([&] { r.out = drain(c.out); });
    r.err = drain(c.err);
    t.join();
    int st = 0;
    waitpid(c.pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Waits up to ms for the child to end; its status, or -1 when it still runs.
int wait_end(pid_t pid, int ms) {
    // Looks once every 10 ms, ms / 10 times in all. A call with 10 is thus a single look and a
    // short sleep, and a value below 10 would never look.
    for (int i = 0; i < ms / 10; ++i) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// A private home and socket folder for one test.
struct Homes {
    Temp_Dir home, run;
    std::vector<std::string> env(const Words& more = {}) const {
        // Both folders are set together because settings and session live under the first and the
        // control socket under the second. Runs given the same Homes meet each other, which the
        // Xvfb test relies on for its second instance.
        Words extra = {"KIVOTERM_HOME=" + home.path, "XDG_RUNTIME_DIR=" + run.path};
        extra.insert(extra.end(), more.begin(), more.end());
        return env_with(extra);
    }
};

TEST(Kivoterm, CommandLineExits) {
    Homes h;
    std::string golden = *base::read_file(KIVO_SOURCE_DIR "/src/app/test/golden/help.txt", 1 << 16);
    struct Case {
        Words args;
        int status;
        std::string out, err; // exact; "*" takes anything
    };
    const std::string not_built = " is not built into this KivoTerm yet\n";
    // The rows also fix what is checked first. A bad --dir, --from or --agent is reported although
    // no display exists, so those checks come before the window system starts; an unknown option
    // gets as far as that start. In "new\ttab" the tab character comes back as a backslash and a
    // t.
    const Case cases[] = {
        {{"--wire-version"}, 0, "9\n", ""},
        {{"--help"}, 0, golden, ""},
        {{"-h", "--version"}, 0, golden, ""},
        {{"--action", "bogus"}, 2, "", "kivoterm: no action \"bogus\"\n"},
        {{"--action", "new\ttab"}, 2, "", "kivoterm: no action \"new\\ttab\"\n"},
        {{"note", "list"}, 1, "", "kivoterm: the note command" + not_built},
        {{"--fresh", "ctl", "list"}, 1, "", "kivoterm: the ctl command" + not_built},
        {{"version"}, 0, "", "kivoterm: the version command" + not_built},
        {{"--host"}, 1, "", "kivoterm: the session host" + not_built},
        {{"--host", "--resume-check", "/c"}, 1, "", "kivoterm: the session host" + not_built},
        {{"--bench-headless", "f"}, 1, "", "kivoterm: the headless bench" + not_built},
        {{"--media-helper"}, 1, "", "kivoterm: the media helper" + not_built},
        {{"--crash-test", "segv"}, 2, "", "*"},
        {{"--dir", "/no/such/folder"},
         1,
         "",
         "kivoterm: /no/such/folder is not a folder that exists.\n"},
        {{"--from", "/no/such/file"},
         1,
         "",
         "kivoterm: Could not read the file /no/such/file: No such file or directory.\n"},
        {{"--agent", "nosuch"},
         1,
         "",
         "kivoterm: Agent program \"nosuch\" was not found on this computer.\n"},
        // No display: the window system does not start.
        {{}, 1, "", "kivoterm: the window system would not start\n"},
        {{"--bogus", "--title"}, 1, "", "kivoterm: the window system would not start\n"},
        {{"--action", "new_window"}, 1, "", "kivoterm: the window system would not start\n"},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& a : c.args) words += a + " ";
        SCOPED_TRACE(words);
        Ran r = finish(start(c.args, h.env()));
        EXPECT_EQ(r.status, c.status);
        if (c.out != "*") EXPECT_EQ(r.out, c.out);
        if (c.err != "*") EXPECT_EQ(r.err, c.err);
    }
    // Only the start is compared, as the rest of the version text describes the build. The extra
    // word does not change the outcome.
    Ran v = finish(start({"--version", "x"}, h.env()));
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(v.out.starts_with("KivoTerm 1.0.1  ")) << v.out;
    EXPECT_NE(v.out.find("\nBuilt with "), std::string::npos);
}

// Lines of standard output that are JSON objects, each checked by jq.
bool jq_accepts(const std::string& line) {
    // The quoted 'EOF' keeps the shell from expanding dollars, backquotes and backslashes in the
    // JSON. With -e, jq also fails on a result of null or false, and a machine without jq gives
    // false here too.
    FILE* p = popen(("jq -e . >/dev/null 2>&1 <<'EOF'\n" + line + "\nEOF").c_str(), "r");
    return p && pclose(p) == 0;
}

TEST(Kivoterm, ConfigCommand) {
    Homes h;
    auto run = [&](const Words& words, const char* input = nullptr) {
        Words args = {"config"};
        args.insert(args.end(), words.begin(), words.end());
        return finish(start(args, h.env(), {}, input));
    };
    struct Case {
        Words words;
        int status;
        const char* out; // nullptr: not compared
        const char* err;
        const char* input = nullptr;
    };
    // The rows share one home and run in order, so each meets what the earlier ones stored.
    // Padding starts at 8, stays there when 33 is refused, and becomes 16 through 0x10. The next
    // row sets 16 again and must therefore report "changed":false.
    const Case cases[] = {
        {{"get", "padding"}, 0, "8\n", ""},
        {{"set", "padding", "33"}, 2, "", "kivoterm: padding takes 0 to 32 px, not \"33\"\n"},
        {{"set", "padding", "0x10"}, 0, "padding = 16\n", ""},
        {{"--json", "set", "padding", "16"},
         0,
         "{\"key\":\"padding\",\"old\":\"16\",\"new\":\"16\",\"changed\":false,\"applied\":\"live\"}\n",
         ""},
        {{"--json", "get", "nosuch"},
         1,
         "{\"error\":\"unknown_key\",\"key\":\"nosuch\",\"message\":\"no setting \\\"nosuch\\\" (config "
         "list shows them)\"}\n",
         ""},
        {{"list", "x"}, 2, "", "kivoterm: usage: kivoterm config list [--page PAGE] [--all]\n"},
        {{"list", "--page", "nosuch"}, 2, "", "kivoterm: no page \"nosuch\"\n"},
        {{"add", "padding", "3"}, 2, "", "kivoterm: padding is not a list\n"},
        {{"set", "window_outline_width", "2"},
         2,
         "",
         "kivoterm: window_outline_width is read-only now: it is an alias for border_width. Set "
         "border_width instead.\n"},
        // Consent: no terminal runs, and neither a pipe nor a typed word can give it.
        {{"set", "ai_control", "on"},
         2,
         "",
         "kivoterm: no KivoTerm is running to ask you; to allow it, turn on AI control yourself "
         "in Preferences > AI > Control\nkivoterm: ai_control is yours to allow: it is left as it "
         "was\n"},
        {{"set", "hist_ai", "on"}, 2, "", nullptr, "yes\n"},
        {{"--json", "describe", "padding"}, 0, nullptr, ""},
        {{"--json", "list", "--page", "AI"}, 0, nullptr, ""},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& w : c.words) words += w + " ";
        SCOPED_TRACE(words);
        Ran r = run(c.words, c.input);
        EXPECT_EQ(r.status, c.status);
        if (c.out) EXPECT_EQ(r.out, c.out);
        if (c.err) EXPECT_EQ(r.err, c.err);
        // The joined words begin with --json exactly when that was the first argument, so each
        // such answer is parsed, including those whose text is not compared.
        if (words.starts_with("--json") && !r.out.empty()) EXPECT_TRUE(jq_accepts(r.out)) << r.out;
    }
    std::string kivorc = *base::read_file(h.home.path + "/config/kivorc", 1 << 20);
    // The newlines make this a match of a whole line, so a commented default would not pass for a
    // stored value. The next check is the reverse: ai_control must still stand as a comment.
    EXPECT_NE(kivorc.find("\npadding = 16\n"), std::string::npos);
    EXPECT_NE(kivorc.find("\n# ai_control = off\n"), std::string::npos);
    std::string log = *base::read_file(h.home.path + "/config/settings.log", 1 << 20);
    // This must be the last line of the log, which shows that the later set from 16 to 16 added
    // nothing. The refused consent must leave no trace either.
    EXPECT_TRUE(log.ends_with(" padding: 8 -> 16 (by Config_Command)\n")) << log;
    EXPECT_EQ(log.find("ai_control"), std::string::npos);
}

// Voluntary context switches of every thread of a process, by thread name.
std::vector<std::pair<std::string, long>> wakeups(pid_t pid) {
    std::vector<std::pair<std::string, long>> out;
    std::string task = "/proc/" + std::to_string(pid) + "/task";
    // The deleter closes the folder on every way out. A process that has gone gives an empty list.
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(task.c_str()), closedir);
    if (!d) return out;
    std::vector<std::string> tids;
    while (dirent* e = readdir(d.get()))
        if (e->d_name[0] != '.') tids.push_back(e->d_name);
    // Compared as numbers, since as text 1000 would sort before 999.
    std::sort(tids.begin(), tids.end(),
              [](auto& a, auto& b) { return std::stol(a) < std::stol(b); });
    for (const std::string& tid : tids) {
        auto name = base::read_file(task + "/" + tid + "/comm", 256);
        auto status = base::read_file(task + "/" + tid + "/status", 1 << 16);
        // A thread can end between the listing and these reads; it is then left out.
        if (!name || !status) continue;
        // The name with its colon is 24 characters long, hence the offset to the number; atol
        // skips the blank after it. The name is also part of "nonvoluntary_ctxt_switches:", but
        // the kernel writes the voluntary line first and find stops there. A missing line gives
        // -1.
        size_t at = status->find("voluntary_ctxt_switches:");
        long n = at == std::string::npos ? -1 : std::atol(status->c_str() + at + 24);
        std::string label = name->substr(0, name->find('\n'));
        // The main thread's id equals the process id. Its own name would be the program's, so it
        // gets a fixed label that the test can look for.
        if (tid == std::to_string(pid)) label = "main";
        out.emplace_back(label, n);
    }
    return out;
}

TEST(Kivoterm, WindowProgramUnderXvfb) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    Homes h;
    std::vector<std::string> env = h.env({"DISPLAY=" + x.display, "KIVO_TEST=1"});
    std::string session = h.home.path + "/state/session.ini";

    Child first = start({}, env, h.run.path);
    // Start-up has its own wake-ups, so it is given time to settle before the first count.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(wait_end(first.pid, 10), -1) << "it ended at start: " << finish(first).err;

    // Idle: the main thread waits about half a second per pass.
    auto before = wakeups(first.pid);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    auto after = wakeups(first.pid);
    // Threads are matched by name: on a loaded machine some may start during the ten seconds.
    std::printf("idle wake-ups over 10 s, by thread:\n");
    long main_wakeups = -1;
    for (const auto& [label, count] : after) {
        auto was = std::find_if(before.begin(), before.end(),
                                [&](const auto& b) { return b.first == label; });
        // A thread missing from the first count started during the wait, so its whole count
        // belongs to these ten seconds.
        long n = was == before.end() ? count : count - was->second;
        std::printf("  %-14s %ld\n", label.c_str(), n);
        if (label == "main") main_wakeups = n;
    }
    // Half a second per pass makes about 20 wake-ups in 10 s, and the bounds leave room for
    // timing. The upper one catches a loop that spins, the lower one a loop that stalls. If no
    // main thread was found, the -1 fails here.
    EXPECT_GE(main_wakeups, 15);
    EXPECT_LE(main_wakeups, 30);

    // A second instance meets the first one's control port, says so and goes on.
    Child second = start({"--fresh"}, env);
    // Start-up under sanitizers on a busy machine takes a while: wait for what it says.
    std::string said = read_until(second.err, "control port is in use", 30000);
    // The message alone is not enough: the second instance must still be running after it.
    EXPECT_EQ(wait_end(second.pid, 10), -1);
    kill(second.pid, SIGTERM);
    Ran second_ran = finish(second);
    // read_until already took the first part out of the pipe, so the two pieces are joined to get
    // the message from its start.
    second_ran.err = said + second_ran.err;
    EXPECT_EQ(second_ran.status, 0);
    EXPECT_TRUE(second_ran.err.starts_with(
        "kivoterm: the control port is in use (another KivoTerm window has it) " + h.run.path +
        "/kivoterm/ctl-"))
        << second_ran.err;
    // This has to come before the first instance is ended, because that one saves to the same
    // path.
    EXPECT_FALSE(std::filesystem::exists(session)) << "a --fresh run saved the session";

    // The config command hands a consent question to the running terminal's card.
    Ran asked = finish(start({"config", "set", "ai_control", "on"}, env));
    // Status 4 means the question was passed on, unlike the 2 that the same command gives when no
    // terminal runs.
    EXPECT_EQ(asked.status, 4);
    EXPECT_EQ(asked.err, "kivoterm: AI control is yours to allow: KivoTerm's window asks you now\n"
                         "kivoterm: asked the person\n");
    // Asking must not store the answer. A settings file that does not exist yet counts as
    // unchanged.
    EXPECT_EQ(base::read_file(h.home.path + "/config/kivorc", 1 << 20)
                  .value_or("")
                  .find("\nai_control = on"),
              std::string::npos);

    // SIGTERM: the orderly end, with the session saved.
    kill(first.pid, SIGTERM);
    EXPECT_NE(wait_end(first.pid, 3000), -1) << "no end within 3 s of SIGTERM";
    Ran ran = finish(first);
    EXPECT_EQ(ran.status, 0);
    // Nothing read this pipe before, so it holds all the first instance wrote from its start, the
    // consent request included.
    EXPECT_EQ(ran.err, "");
    auto saved = base::read_file(session, 1 << 16);
    ASSERT_TRUE(saved);
    // The saved folder is the one the first instance was started in, passed as the dir of start.
    EXPECT_TRUE(saved->starts_with("cwd = " + h.run.path + "\n")) << *saved;

    // --exit-after ends a run by itself, also cleanly.
    auto t0 = std::chrono::steady_clock::now();
    // The first instance has ended and freed the control port, so this run has no reason to print
    // the message about it. The limit of 5 s covers start-up on top of the 700 ms.
    Ran timed = finish(start({"--fresh", "--exit-after", "700"}, env));
    EXPECT_EQ(timed.status, 0);
    EXPECT_EQ(timed.err, "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

} // namespace
