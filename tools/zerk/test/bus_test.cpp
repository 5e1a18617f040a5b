// The event bus end to end, with the built zerk in a private runtime folder: `zerk ps` with and
// without a broker, `zerk events` receiving a job's end event, a named lock handed over from one
// script to another while `zerk ps` shows the waiting one, the --timeout message, the broker
// ending after its idle time, a raw client's pattern, one broker when several start at once, and
// a lock answer that comes after its call gave up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

class Bus : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zerk-bus-e2e-XXXXXX";
        dir = mkdtemp(tmpl);
        socket = dir + "/zerk/acc.sock";
    }
    void TearDown() override {
        // The broker ends by itself 2 s after its last peer; wait for it before the folder goes.
        for (int i = 0; i < 100 && fs::exists(socket); ++i) sleep_ms(100);
        fs::remove_all(dir);
    }
    static void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    // Starts a program with the bus environment; its output goes to dir/<tag>.out and .err.
    pid_t start(const std::vector<std::string>& argv, const std::string& tag) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, (dir + "/" + tag + ".out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (dir + "/" + tag + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("ZERK_", 0) != 0 &&
                std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0)
                env.push_back(*e);
        for (const char* e : {"ZERK_BUS_NAME=acc", "ZERK_TEST=1"}) env.push_back(e);
        env.push_back("ZERK_BUS_IDLE=" + idle_secs);
        env.push_back("XDG_RUNTIME_DIR=" + dir);
        env.push_back("ZERK_CRASH_DIR=" + dir + "/crashes");
        std::vector<std::string> args = argv;
        std::vector<char*> a, e;
        for (std::string& s : args) a.push_back(s.data());
        a.push_back(nullptr);
        for (std::string& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }
    int finish(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int run(const std::vector<std::string>& argv, const std::string& tag) {
        return finish(start(argv, tag));
    }
    std::string out(const std::string& tag) {
        return kivo_test::file_text(dir + "/" + tag + ".out");
    }
    std::string err(const std::string& tag) {
        return kivo_test::file_text(dir + "/" + tag + ".err");
    }
    void wait_for_socket() {
        for (int i = 0; i < 100 && !fs::exists(socket); ++i) sleep_ms(50);
        ASSERT_TRUE(fs::exists(socket));
    }

    std::string dir, socket;
    std::string idle_secs = "2";
};

TEST_F(Bus, PsWithoutABrokerStartsNone) {
    for (const char* json : {"", "--json"}) {
        std::vector<std::string> argv = {k_zerk, "ps"};
        if (*json) argv.push_back(json);
        EXPECT_EQ(run(argv, "ps"), 0);
        EXPECT_EQ(out("ps"), "no Zerk jobs (no bus running)\n");
        EXPECT_FALSE(fs::exists(socket));
    }
    EXPECT_EQ(run({k_zerk, "events", "--timeout", "abc"}, "ev"), 2);
    EXPECT_EQ(err("ev"), "zerk events: --timeout takes seconds (10, 0.5), not abc\n");
    EXPECT_EQ(run({k_zerk, "events", "--timeout", "-1"}, "ev"), 2);
}

TEST_F(Bus, EventsGetsTheEndEventOfAJob) {
    pid_t events = start({k_zerk, "events", "zerk.done", "--once", "--timeout", "10"}, "ev");
    wait_for_socket();
    sleep_ms(200); // the subscription reaches the broker
    EXPECT_EQ(run({k_zerk, "-e", "job_summary(\"ok\")\nprint(job_id().len())"}, "job"), 0);
    EXPECT_EQ(out("job"), "21\n");
    EXPECT_EQ(finish(events), 0);
    std::string line = out("ev");
    EXPECT_EQ(line.rfind("{\"op\":\"event\",\"seq\":", 0), 0u) << line;
    EXPECT_NE(line.find("\"name\":\"zerk.done\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"subs\":[1]"), std::string::npos) << line;
    size_t data = line.find("\"data\":{\"code\":0,\"secs\":");
    ASSERT_NE(data, std::string::npos) << line;
    size_t cpu = line.find(",\"cpu_secs\":", data), peak = line.find(",\"peak_mb\":", data),
           summary = line.find(",\"summary\":\"ok\"}", data);
    EXPECT_TRUE(cpu < peak && peak < summary && summary != std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1); // one event only
}

TEST_F(Bus, ALockIsHandedOverWhenItsHolderLetsGo) {
    pid_t events = start({k_zerk, "events", "zerk.*blocked", "--timeout", "120"}, "ev");
    wait_for_socket();
    // A holds the lock until the test has seen B waiting for it (and at least a second), so a
    // slow machine cannot hand it over before B is seen waiting.
    std::string release = dir + "/release";
    pid_t a = start({k_zerk, "-e",
                     "lock(\"deploy\")\neprint(\"A has it\")\nsleep(2)\n"
                     "while (try? read_file(\"" +
                         release + "\")) == nil { sleep(0.05) }"},
                    "a");
    for (int i = 0; i < 600 && err("a").empty(); ++i) sleep_ms(50);
    auto asked = std::chrono::steady_clock::now();
    pid_t b = start({k_zerk, "-e", "lock(\"deploy\", 60)\nprint(\"B has it\")"}, "b");
    bool shown = false;
    for (int i = 0; i < 300 && !shown; ++i) {
        sleep_ms(100);
        run({k_zerk, "ps", "--json"}, "ps");
        shown = out("ps").find("\"state\":\"waiting for lock deploy\"") != std::string::npos;
    }
    EXPECT_TRUE(shown) << out("ps");
    std::ofstream(release).put('\n');
    EXPECT_EQ(finish(b), 0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_EQ(out("b"), "B has it\n");
    EXPECT_GT(waited, 1.0); // A held it for about 2 s
    EXPECT_EQ(finish(a), 0);
    if (events > 0) kill(events, SIGINT);
    finish(events);
    std::string ev = out("ev");
    size_t blocked = ev.find("\"name\":\"zerk.blocked\""),
           unblocked = ev.find("\"name\":\"zerk.unblocked\"");
    ASSERT_NE(blocked, std::string::npos) << ev;
    ASSERT_NE(unblocked, std::string::npos) << ev;
    EXPECT_LT(blocked, unblocked);
    EXPECT_NE(ev.find("\"data\":{\"on\":\"lock deploy\",\"since\":"), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"data\":{\"on\":\"lock deploy\",\"waited_secs\":"), std::string::npos)
        << ev;

    // With no time to wait, the broker's answer still decides: taken by another job.
    pid_t h = start({k_zerk, "-e", "lock(\"gate\")\neprint(\"held\")\nsleep(60)"}, "h");
    for (int i = 0; i < 400 && err("h").empty(); ++i) sleep_ms(50);
    EXPECT_NE(run({k_zerk, "-e", "lock(\"gate\", 0)"}, "c"), 0);
    EXPECT_NE(err("c").find("lock \"gate\": still held by another job after 0 s"),
              std::string::npos)
        << err("c");
    if (h > 0) kill(h, SIGKILL);
    finish(h);
}

TEST_F(Bus, TheBrokerEndsAfterItsIdleTime) {
    EXPECT_EQ(run({k_zerk, "-e", "emit(\"x\")"}, "job"), 0);
    ASSERT_TRUE(fs::exists(socket));
    // ZERK_BUS_IDLE=2: the socket goes about 2 s after the last peer left.
    auto left = std::chrono::steady_clock::now();
    while (fs::exists(socket) && std::chrono::steady_clock::now() - left < std::chrono::seconds(8))
        sleep_ms(50);
    EXPECT_FALSE(fs::exists(socket));
    struct stat st;
    ASSERT_EQ(stat((dir + "/zerk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Bus, ARawClientGetsAnotherPeersEventByteForByte) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    const char* client = R"(
import os, socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
body = b'{"op":"sub","id":7,"pattern":"a*b*c"}'
s.sendall(struct.pack('<I', len(body)) + body)
open(sys.argv[2], 'w').write('ready')
def exact(n):
    out = b''
    while len(out) < n:
        part = s.recv(n - len(out))
        if not part: sys.exit(1)
        out += part
    return out
n = struct.unpack('<I', exact(4))[0]
sys.stdout.buffer.write(exact(n))
)";
    std::ofstream(dir + "/client.py") << client;
    EXPECT_EQ(run({k_zerk, "-e", "emit(\"start\")"}, "starter"), 0); // a broker runs
    wait_for_socket();
    pid_t c = start({"/usr/bin/python3", dir + "/client.py", socket, dir + "/ready"}, "client");
    for (int i = 0; i < 100 && !fs::exists(dir + "/ready"); ++i) sleep_ms(50);
    sleep_ms(100);
    EXPECT_EQ(
        run({k_zerk, "-e", "emit(\"acb\")\nemit(\"axxbyyc\", {k: [1, \"é\"], z: 1.5})"}, "pub"), 0);
    EXPECT_EQ(finish(c), 0);
    std::string ev = out("client");
    EXPECT_EQ(ev.rfind("{\"op\":\"event\",\"seq\":", 0), 0u) << ev;
    EXPECT_NE(ev.find(",\"name\":\"axxbyyc\",\"job\":\""), std::string::npos) << ev;
    EXPECT_NE(ev.find(",\"subs\":[7],\"data\":{\"k\":[1,\"é\"],\"z\":1.5}}"), std::string::npos)
        << ev;
}

TEST_F(Bus, EventBuiltinsOfAScript) {
    const char* script = R"(let s = subscribe("build.*")
emit("build.step", {n: 1})
emit("other")
let e = next_event(s, 5)
print(e.name, e.data, keys(e), type(e.seq), type(e.at))
unsubscribe(s)
try { next_event(s, 0) } catch err { print(err.msg) }
emit("done.x", [1, 2])
let w = wait for "done.*" as d where d.data[1] == 2 within 5
print(w.name, w.data)
try { wait for "never.*" within 0.2 } catch err { print(err.msg) }
var seen = []
on "tick" as t { seen.push(t.data) }
emit("tick", 1)
emit("tick", 2)
sleep(0.5)
print(seen)
let all = jobs()
print(len(all), all[0].state, all[0].info.script, all[0].job == job_id())
job_issue("careful")
lock("x")
lock("x")
unlock("x")
lock("y", 0)
print("y taken without waiting")
)";
    std::ofstream(dir + "/events.zk") << script;
    EXPECT_EQ(run({k_zerk, dir + "/events.zk"}, "job"), 0) << err("job");
    EXPECT_EQ(
        out("job"),
        "build.step {\"n\": 1} [\"seq\", \"t\", \"at\", \"name\", \"job\", \"data\"] int float\n"
        "next_event takes what subscribe gave\n"
        "done.x [1, 2]\n"
        "wait for \"never.*\": nothing that fits came within 0.2 s\n"
        "[1, 2]\n"
        "1 running " +
            dir +
            "/events.zk true\n"
            "y taken without waiting\n");
}

TEST_F(Bus, ALateHandOverIsNotTakenByTheNextLockCall) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    // A broker of the test's own: another job holds "x" throughout. After the script gives up
    // its first request, the broker's hand-over to it comes late, after the "unlock" (as when
    // the holder let go just before that "unlock" arrived), followed by an event the script
    // waits for, so the late answer is there when the script asks again.
    const char* broker = R"(
import json, os, socket, struct, sys
os.makedirs(os.path.dirname(sys.argv[1]), mode=0o700, exist_ok=True)
srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
srv.bind(sys.argv[1])
srv.listen(1)
c, _ = srv.accept()
def send(obj):
    body = json.dumps(obj, separators=(',', ':')).encode()
    c.sendall(struct.pack('<I', len(body)) + body)
def exact(n):
    out = b''
    while len(out) < n:
        part = c.recv(n - len(out))
        if not part: return None
        out += part
    return out
while True:
    head = exact(4)
    if head is None: break
    f = json.loads(exact(struct.unpack('<I', head)[0]))
    if f['op'] == 'hello': send({'op': 'welcome', 'seq': 0})
    elif f['op'] == 'lock': send({'op': 'waiting', 'name': f['name'], 'holder': 'other'})
    elif f['op'] == 'sub':
        send({'op': 'locked', 'name': 'x'})
        send({'op': 'event', 'seq': 1, 't': 0.0, 'at': 0.0, 'name': 'go', 'job': '',
              'subs': [f['id']], 'data': None})
os.unlink(sys.argv[1])
)";
    std::ofstream(dir + "/broker.py") << broker;
    pid_t fake = start({"/usr/bin/python3", dir + "/broker.py", socket}, "broker");
    wait_for_socket();
    const char* script = R"(try { lock("x", 0.2) } catch err { print(err.msg) }
let s = subscribe("go")
next_event(s, 30)
try { lock("x", 0.2); print("taken") } catch err { print(err.msg) }
)";
    EXPECT_EQ(run({k_zerk, "-e", script}, "job"), 0) << err("job");
    EXPECT_EQ(out("job"), "lock \"x\": still held by another job after 0.2 s\n"
                          "lock \"x\": still held by another job after 0.2 s\n");
    EXPECT_EQ(finish(fake), 0) << err("broker");
}

TEST_F(Bus, BrokersStartedTogetherLeaveOne) {
    idle_secs = "60"; // the survivor must still serve when ps asks, however slow the machine
    std::vector<pid_t> brokers;
    for (int i = 0; i < 4; ++i)
        brokers.push_back(start({k_zerk, "--bus"}, "broker" + std::to_string(i)));
    wait_for_socket();
    // The others find the start lock taken and end at once; the one that serves stays.
    int running = 4;
    std::vector<bool> ended(4, false);
    for (int i = 0; i < 100 && running > 1; ++i) {
        sleep_ms(50);
        for (size_t k = 0; k < brokers.size(); ++k) {
            int status;
            if (!ended[k] && waitpid(brokers[k], &status, WNOHANG) == brokers[k]) {
                ended[k] = true;
                --running;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
        }
    }
    EXPECT_EQ(running, 1);
    EXPECT_EQ(run({k_zerk, "ps"}, "ps"), 0);
    EXPECT_EQ(out("ps"), "no Zerk jobs\n");
    for (size_t k = 0; k < brokers.size(); ++k)
        if (!ended[k]) {
            if (brokers[k] > 0) kill(brokers[k], SIGTERM);
            finish(brokers[k]);
        }
}

} // namespace
