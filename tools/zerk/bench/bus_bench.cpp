// Processes and the bus, by wall time, each beside its reference in the same run: starting
// `true` 1,000 times from a zerk script, from Lua 5.4's os.execute and from a dash loop; events
// per second from one script to another over the bus, and the time of one event there and back,
// beside length-prefixed frames over a plain Unix socket pair in python3. The bus runs in a
// private folder with a broker of its own. ZERK_BENCH_ROUNDS sets the rounds (3).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>

// Spawns other programs, times them and prints one table for process starts and one for messages.
// main first fills g_env, the environment that start and pair hand to each child, so it has to be
// complete before the first spawn. Times are in seconds and -1 stands for a failed run, which the
// minimum over the rounds passes over. The python reference goes through popen instead and so sees
// this process's own environment.
extern char** environ;

namespace {

constexpr int k_events = 20000;
constexpr int k_round_trips = 2000;

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<std::string> g_env;

// argv comes by value because posix_spawnp wants pointers to writable characters, which have to
// stay valid until it returns. Only standard output is silenced; standard error is inherited.
pid_t start(std::vector<std::string> argv, bool quiet = true) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> a, e;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (std::string& s : g_env) e.push_back(s.data());
    e.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

bool finish(pid_t pid) {
    int status = 0;
    // The pid > 0 test has to come first: waitpid(-1) would wait for any child and could reap one
    // that another call is waiting for. Death by a signal counts as failure, like a non-zero exit.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Wall seconds of the programs run together, or -1 when one failed.
double together(const std::vector<std::vector<std::string>>& cmds) {
    double t = now();
    std::vector<pid_t> pids;
    for (const auto& c : cmds) pids.push_back(start(c));
    bool ok = true;
    // finish stands before ok so that each child is reaped even after an earlier one failed.
    for (pid_t p : pids) ok = finish(p) && ok;
    return ok ? now() - t : -1;
}

// Wall seconds of a pair: the listener is started first and says "ready" on its output; the
// clock runs from then until both have ended.
double pair(const std::vector<std::string>& listener, const std::vector<std::string>& talker) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> argv = listener;
    std::vector<char*> a, e;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (std::string& s : g_env) e.push_back(s.data());
    e.push_back(nullptr);
    pid_t lp = -1;
    if (posix_spawnp(&lp, a[0], &fa, nullptr, a.data(), e.data()) != 0) lp = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end has to go, or the draining loop below would never see end
    // of file.
    close(fds[1]);
    char buf[6];
    bool ready = lp > 0 && read(fds[0], buf, 6) == 6 && std::memcmp(buf, "ready\n", 6) == 0;
    double t = now();
    pid_t tp = ready ? start(talker) : -1;
    // Without "ready" no talker was started: tp is -1 and finish returns false without waiting.
    bool ok = finish(tp) && ready;
    char rest[256];
    // Reads away whatever else the listener prints, so that it cannot block on a full pipe while
    // it is waited for.
    while (read(fds[0], rest, sizeof rest) > 0) {}
    close(fds[0]);
    ok = finish(lp) && ok;
    return ok ? now() - t : -1;
}

// What a python reference prints: its own measured seconds.
double python_seconds(const std::string& script, const char* mode, int n) {
    std::string cmd = "/usr/bin/python3 " + script + " " + mode + " " + std::to_string(n);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    double secs = -1;
    if (std::fscanf(p, "%lf", &secs) != 1) secs = -1;
    // A number counts only if the script also exits with 0.
    return pclose(p) == 0 ? secs : -1;
}

// Smallest successful time: 0.52, -1 and 0.48 give 0.48, and -1 comes back only when no round
// succeeded.
double best(int rounds, double (*f)(void*), void* arg) {
    double b = -1;
    for (int i = 0; i < rounds; ++i) {
        double t = f(arg);
        if (t >= 0 && (b < 0 || t < b)) b = t;
    }
    return b;
}

} // namespace

int main() {
    int rounds = 3;
    // atoi gives 0 for text that is no number, so "0" and "abc" both end up as one round.
    if (const char* r = std::getenv("ZERK_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(r));
    std::string dir = std::string(KIVO_SOURCE_DIR) + "/tools/zerk/bench/";
    std::string zerk = std::string(KIVO_BIN_DIR) + "/zerk";
    char tmpl[] = "/tmp/zerk-bus-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string run_dir = tmpl;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        // rfind with position 0 is a prefix test. The caller's ZERK_ settings are kept from the
        // children, and XDG_RUNTIME_DIR would otherwise be in the list twice.
        if (s.rfind("ZERK_", 0) != 0 && s.rfind("XDG_RUNTIME_DIR=", 0) != 0) g_env.push_back(s);
    }
    g_env.push_back("XDG_RUNTIME_DIR=" + run_dir);
    g_env.push_back("ZERK_BUS_NAME=bench");
    g_env.push_back("ZERK_BUS_IDLE=1");
    int status = 0;

    struct Spawn_Row {
        const char* who;
        std::vector<std::string> cmd;
    };
    const Spawn_Row spawns[] = {
        {"zerk", {zerk, dir + "spawn_true.zk"}},
        {"lua5.4", {"lua5.4", dir + "spawn_true.lua"}},
        {"dash", {"dash", "-c", "i=0; while [ $i -lt 1000 ]; do /bin/true; i=$((i+1)); done"}},
    };
    double spawn_s[3];
    std::printf("%-28s %10s %10s %10s\n", "starting true 1,000 times", "zerk s", "lua5.4 s",
                "dash s");
    for (int k = 0; k < 3; ++k) {
        const Spawn_Row& row = spawns[k];
        // best takes a plain function pointer, so the lambda captures nothing and gets its command
        // through the void pointer, which it only reads.
        spawn_s[k] = best(
            rounds,
            [](void* c) { return together({*static_cast<const std::vector<std::string>*>(c)}); },
            const_cast<std::vector<std::string>*>(&row.cmd));
    }
    std::printf("%-28s %10.3f %10.3f %10.3f   lua/zerk %.2f, dash/zerk %.2f\n", "", spawn_s[0],
                spawn_s[1], spawn_s[2], spawn_s[1] / spawn_s[0], spawn_s[2] / spawn_s[0]);
    // A failed lua5.4 or dash run leaves the exit status at 0; only zerk's own rows can change it.
    if (spawn_s[0] < 0) status = 1;

    std::string n = std::to_string(k_events), m = std::to_string(k_round_trips);
    std::vector<std::string> consumer = {zerk, dir + "bus_consumer.zk", n},
                             producer = {zerk, dir + "bus_producer.zk", n},
                             pong = {zerk, dir + "bus_pong.zk", m},
                             ping = {zerk, dir + "bus_ping.zk", m};
    double bus_events = -1, bus_ping = -1;
    for (int i = 0; i < rounds; ++i) {
        double a = pair(consumer, producer), b = pair(pong, ping);
        if (a >= 0 && (bus_events < 0 || a < bus_events)) bus_events = a;
        if (b >= 0 && (bus_ping < 0 || b < bus_ping)) bus_ping = b;
    }
    std::string py = dir + "socket_pingpong.py";
    double sock_events = -1, sock_ping = -1;
    for (int i = 0; i < rounds; ++i) {
        double a = python_seconds(py, "throughput", k_events),
               b = python_seconds(py, "latency", k_round_trips);
        if (a >= 0 && (sock_events < 0 || a < sock_events)) sock_events = a;
        if (b >= 0 && (sock_ping < 0 || b < sock_ping)) sock_ping = b;
    }
    std::printf("%-28s %14s %22s\n", "bus between two scripts", "zerk bus", "python3 socket pair");
    std::printf("%-28s %14.0f %22.0f\n", "events per second", k_events / bus_events,
                k_events / sock_events);
    // Total seconds to milliseconds for one trip: 0.3 s over 2,000 trips prints 0.150.
    std::printf("%-28s %14.3f %22.3f\n", "there and back, ms", bus_ping * 1000 / k_round_trips,
                sock_ping * 1000 / k_round_trips);
    std::printf("(the bus rows include starting the talking script, and, once, a broker)\n");
    if (bus_events < 0 || bus_ping < 0) status = 1;
    std::error_code ec;
    // Waits up to 50 times 100 ms, 5 s in all, for the socket file to disappear before the folder
    // is deleted.
    for (int i = 0; i < 50 && std::filesystem::exists(run_dir + "/zerk/bench.sock"); ++i)
        usleep(100000);
    std::filesystem::remove_all(run_dir, ec);
    return status;
}
