// What the crash reports cost where it shows: the proof of work of a send (SHA-256 tries a
// second, and the time for 16 and 20 bits over several tickets) beside Python's hashlib doing
// the same search in the same run, and the start of kivosh with the reporter armed beside
// kivosh without it (KL_CRASHRUN, which leaves the handlers and the stack walker's warm-up
// out) and dash, taking turns. The load average is printed before and after.
// Run: crash_bench [path of kivosh].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "crash/send.h"
#include "test/support/run.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void load() {
    double l[3] = {};
    if (getloadavg(l, 3) == 3) std::printf("load average: %.2f %.2f %.2f\n", l[0], l[1], l[2]);
}

// The same search in Python: the nonces of the tickets, one a line, and the seconds it took.
constexpr const char* python_search = R"(import hashlib, sys, time
bits = int(sys.argv[1])
t0 = time.perf_counter()
out = []
for ticket in sys.argv[2:]:
    n = 0
    while True:
        d = hashlib.sha256(("%s:%d" % (ticket, n)).encode()).digest()
        v = int.from_bytes(d, "big")
        if v >> (256 - bits) == 0:
            break
        n += 1
    out.append(str(n))
print(" ".join(out))
print(time.perf_counter() - t0)
)";

// Best wall time of one start of the program with the arguments, over `rounds` (the programs
// take turns round by round).
struct Starter {
    std::vector<std::string> argv, env;
    double best = 1e9;
    void once() {
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        pid_t pid;
        const auto t0 = Clock::now();
        if (posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), e.data()) != 0) return;
        int st = 0;
        waitpid(pid, &st, 0);
        best = std::min(best, seconds_since(t0));
    }
};

} // namespace

int main(int argc, char** argv) {
    load();
    const std::vector<std::string> tickets = {"t1", "ticket-2", "c1f0e7", "a long ticket text",
                                              "x"};
    for (int bits : {16, 20}) {
        const auto t0 = Clock::now();
        std::string ours;
        uint64_t tries = 0;
        for (const std::string& t : tickets) {
            const std::string n = crashreport::proof_of_work(t, bits);
            ours += (ours.empty() ? "" : " ") + n;
            tries += std::stoull(n) + 1;
        }
        const double s = seconds_since(t0);
        std::string cmd = "python3 -c '" + std::string(python_search) + "' " + std::to_string(bits);
        for (const std::string& t : tickets) cmd += " '" + t + "'";
        const std::string py = kivo_test::command_output(cmd);
        const size_t nl = py.find('\n');
        const std::string py_nonces = py.substr(0, nl);
        const double py_s = std::atof(py.c_str() + nl + 1);
        std::printf("proof of work, %d bits, %zu tickets (%llu tries): %.1f ms, %.2f M tries/s;"
                    " python3 hashlib %.1f ms (%.1fx)%s\n",
                    bits, tickets.size(), (unsigned long long)tries, s * 1e3, tries / s / 1e6,
                    py_s * 1e3, py_s / s, py_nonces == ours ? "" : "  NONCES DIFFER");
    }
    const std::string kivosh = argc > 1 ? argv[1] : KIVO_BIN_DIR "/kivosh";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("KL_CRASHRUN=")) env.emplace_back(*e);
    char home[] = "/tmp/crash-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    env.push_back(std::string("KIVOTERM_HOME=") + home);
    std::vector<std::string> bare = env;
    bare.push_back("KL_CRASHRUN=1");
    Starter armed{{kivosh, "-c", ":"}, env}, unarmed{{kivosh, "-c", ":"}, bare},
        dash{{"/usr/bin/dash", "-c", ":"}, env};
    for (int round = 0; round < 300; ++round) {
        armed.once();
        unarmed.once();
        dash.once();
    }
    std::printf("start of -c ':' (best of 300): kivosh with the reporter %.3f ms, without it "
                "%.3f ms (+%.3f ms), dash %.3f ms\n",
                armed.best * 1e3, unarmed.best * 1e3, (armed.best - unarmed.best) * 1e3,
                dash.best * 1e3);
    kivo_test::command_output(std::string("rm -rf ") + home);
    load();
    return 0;
}
