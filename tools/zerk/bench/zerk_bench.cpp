// Runs each benchmark script with zerk, Lua 5.4, LuaJIT with its compiler off (-joff: its
// interpreter, the fastest one of that kind), python3 and (for JSON) jq 1.6 in turns, several
// rounds, and prints the best CPU time of each beside zerk's with the ratios (above 1: zerk is
// faster), and the peak memory of zerk and of each Lua. The scripts stand beside this file:
// <name>.zk, <name>.lua and <name>.py, doing the same work (<name>.jit.lua where LuaJIT lacks
// an operator of Lua 5.4); the compile-time rows (thousands of names), the 100 MB JSON document
// and the 50 MB of text for the word count (the system's changelogs and copyright files) are
// written at run time. zerk's output must equal python's (both write floats as their shortest
// round-trip form). A row a program can't run shows -1 for it. The par rows run the same
// CPU-bound items on 1 worker (the reference) and on 8, alternating, and print the best wall
// and CPU time of each: 8 workers should finish at least 5 times as fast as 1 on 8 cores, and
// their CPU time says how much dearer an item got when the workers ran side by side. Beside
// them, 8 separate processes of 1 worker, each taking an eighth of the items, show what the
// machine gives for 8 copies of the work with nothing shared at all. The same work is run cut
// into 16 items (two for each worker: one slow core holds up the end) and into 64 (a slow
// core's share is taken up by the others).
// ZERK_BENCH_ROUNDS sets the rounds (5); ZERK_BENCH=name runs only the matching benchmarks
// (par_work: the par rows; tls_read_all: 256 MiB read over TLS beside openssl s_client).
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double seconds = -1; // user + system CPU time; -1 when the program failed to run
    double wall = -1;
    long faults = -1; // page faults that needed no disk: memory the run touched first
    long peak_kb = 0; // the largest resident set of the commands
    std::string out;
};

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Child {
    pid_t pid = -1; // -1 when it could not be started
    int out = -1;   // its standard output
};

Child spawn_child(const std::vector<std::string>& argv) {
    Child c;
    int fds[2];
    if (pipe(fds) != 0) return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        c.pid = -1;
        return c;
    }
    c.out = fds[0];
    return c;
}

// Reads a child's output to its end and waits for it, adding its output, CPU time and faults
// to r; false when it could not be started or did not exit with 0.
bool finish_child(const Child& c, Run& r) {
    if (c.pid < 0) return false;
    char buf[4096];
    ssize_t n;
    while ((n = read(c.out, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(c.out);
    int status;
    struct rusage ru;
    if (wait4(c.pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    r.faults += ru.ru_minflt;
    if (ru.ru_maxrss > r.peak_kb) r.peak_kb = ru.ru_maxrss;
    r.seconds += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return true;
}

// Runs the commands all at once: the wall time until the last has ended, their CPU times and
// faults added up, their outputs one after another.
Run run_together(const std::vector<std::vector<std::string>>& argvs) {
    Run r;
    r.seconds = 0;
    r.faults = 0;
    double start = now_seconds();
    std::vector<Child> children;
    for (const std::vector<std::string>& argv : argvs) children.push_back(spawn_child(argv));
    bool ok = true;
    for (const Child& c : children) ok = finish_child(c, r) && ok;
    if (!ok) return Run{};
    r.wall = now_seconds() - start;
    return r;
}

Run run_once(const std::vector<std::string>& argv) { return run_together({argv}); }

// Scripts made at run time: the compile-time rows, whose source is mostly names.
struct Generated {
    const char* name;
    int count;
    // One line per name, and the last line, for each language; "" where the language can't.
    const char* zk_line;
    const char* zk_last;
    const char* lua_line;
    const char* lua_last;
    const char* py_line;
    const char* py_last;
    const char* zk_head = "";
    const char* py_head = "";
};

const Generated generated[] = {
    // 40,000 names at the top level: Lua and python keep them as globals.
    {"names_40000", 40000, "let a%d = %d\n", "print(a39999)\n", "a%d = %d\n", "print(a39999)\n",
     "a%d = %d\n", "print(a39999)\n"},
    // 59,990 locals of one function: Lua allows 200 locals a function, so it has no row here.
    {"fn_locals", 59990, "  let a%d = %d\n", "  return a59989\n}\nprint(f())\n", "", "",
     "    a%d = %d\n", "    return a59989\nprint(f())\n", "fn f() {\n", "def f():\n"},
};

bool write_text(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Writes the text that make gives to path from a child process, so this program's memory never
// holds it: the programs measured are started sharing this one's memory until they run their
// own, and the peak size the system reports for them would include every byte this one ever
// held.
bool write_apart(const std::string& path, std::string (*make)()) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) _exit(write_text(path, make()) ? 0 : 1);
    int status;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string lines(const char* head, const char* line, const char* last, int count) {
    std::string out = head;
    char buf[96];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, line, i, i);
        out += buf;
    }
    return out + last;
}

// About 100 MB of records, the shape of an API's answer: numbers whole and not, texts with
// escapes and characters past ASCII, nested lists and maps, true, false and null.
std::string json_document() {
    std::string out = "[";
    char buf[512];
    for (int i = 0; out.size() < (100u << 20); ++i) {
        std::snprintf(
            buf, sizeof buf,
            "%s{\"id\":%d,\"name\":\"user %d \\\"q\\\" caf\u00e9 \u00e9\",\"score\":%d.%d,"
            "\"ratio\":%.17g,\"active\":%s,\"tags\":[\"a\",\"b%d\",null],"
            "\"where\":{\"x\":%d,\"y\":[1,2,3],\"z\":{}}}",
            i ? "," : "", i, i, i % 1000, i % 97, (i + 1) / 7.0, i % 3 ? "true" : "false", i % 10,
            -i);
        out += buf;
    }
    return out + "]";
}

enum Tool { Zerk, Lua, LuaJit, Python, Jq, Tools };
const char* const tool_names[Tools] = {"zerk", "lua5.4", "luajit", "python3", "jq"};

// About 50 MB of real text: the system's changelogs and copyright files, bytes past ASCII and
// control characters but the line feed made spaces (so every program splits words alike),
// repeated as needed.
std::string word_text() {
    std::string text, out;
    FILE* p = popen("cat /usr/share/doc/*/copyright 2>/dev/null; "
                    "zcat -f /usr/share/doc/*/changelog*.gz 2>/dev/null",
                    "r");
    char buf[65536];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    if (p) pclose(p);
    for (char& ch : text)
        if ((static_cast<unsigned char>(ch) < 32 && ch != '\n') ||
            static_cast<unsigned char>(ch) > 126)
            ch = ' ';
    if (text.empty()) return out;
    while (out.size() < (50u << 20)) out += text;
    return out;
}

struct Row {
    std::string name;
    std::vector<std::string> cmds[Tools]; // empty: that program has no run here
};

// The sum of the whole numbers in a text, one a line.
long long sum_of_lines(const std::string& text) {
    long long total = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        total += std::atoll(text.substr(at, end - at).c_str());
        at = end + 1;
    }
    return total;
}

// The par rows: the same items on 1 and on 8 workers, and as 8 separate processes of 1 worker
// each taking an eighth of the items (nothing shared between them: what the machine itself
// gives 8 copies of the work), in turns, each with its best wall and CPU time; returns
// non-zero when a run failed or they gave different sums.
int par_rows(const std::string& zerk, const std::string& dir, int rounds, int items) {
    const std::string script = dir + "par_work.zk", count = std::to_string(items);
    std::vector<std::vector<std::string>> runs[3] = {
        {{zerk, script, "1", count}}, {{zerk, script, "8", count}}, {}};
    for (int p = 0; p < 8; ++p)
        runs[2].push_back(
            {zerk, script, "1", count, std::to_string(p * items / 8), std::to_string(items / 8)});
    const char* const names[3] = {"1 worker", "8 workers", "8 processes"};
    Run best[3];
    long long sums[3] = {-1, -1, -1};
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 3; ++k) {
            Run r = run_together(runs[k]);
            if (r.seconds < 0) continue;
            if (best[k].wall < 0 || r.wall < best[k].wall) best[k].wall = r.wall;
            if (best[k].seconds < 0 || r.seconds < best[k].seconds) best[k].seconds = r.seconds;
            best[k].faults = r.faults;
            sums[k] = sum_of_lines(r.out);
        }
    }
    std::printf("\n%-16s %9s %9s %9s   (%d CPU-bound items; 1 worker is the reference)\n",
                ("par, " + count + " items").c_str(), "wall s", "cpu s", "faults", items);
    for (int k = 0; k < 3; ++k)
        std::printf("%-16s %9.3f %9.3f %9ld\n", names[k], best[k].wall, best[k].seconds,
                    best[k].faults);
    if (best[0].wall <= 0 || best[1].wall <= 0 || best[2].wall <= 0) {
        std::printf("  zerk failed to run par_work on %d items\n", items);
        return 1;
    }
    double load[3] = {-1, -1, -1};
    (void)getloadavg(load, 3);
    std::printf("par, %d items: 8 workers finish %.2f times as fast as 1 (goal: 5 or more), "
                "using %.2f times its CPU time; 8 processes %.2f times as fast, using %.2f times "
                "(%ld processors online, load average %.2f)\n",
                items, best[0].wall / best[1].wall, best[1].seconds / best[0].seconds,
                best[0].wall / best[2].wall, best[2].seconds / best[0].seconds,
                sysconf(_SC_NPROCESSORS_ONLN), load[0]);
    if (sums[0] != sums[1] || sums[0] != sums[2]) {
        std::printf("  the runs gave different sums: %lld, %lld, %lld\n", sums[0], sums[1],
                    sums[2]);
        return 1;
    }
    return 0;
}

// read_all of 256 MiB over TLS from openssl s_server (AES-128-GCM, then ChaCha20-Poly1305)
// beside openssl s_client fetching the same file, in turns: the best wall time of each and its
// peak memory. Gives non-zero when a run failed or zerk got another number of bytes.
int tls_rows(const std::string& zerk, const std::string& dir, int rounds) {
    const std::string file = dir + "/big.bin", cert = dir + "/c.pem", key = dir + "/k.pem";
    std::string make =
        "cd " + dir +
        " && head -c 268435456 /dev/urandom > big.bin && openssl req -x509 "
        "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost "
        "-keyout k.pem -out c.pem 2>/dev/null";
    if (std::system(make.c_str()) != 0) return 1;
    Run fp_run = run_once({"openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"});
    std::string fp = fp_run.out.substr(fp_run.out.find('=') + 1);
    while (!fp.empty() && fp.back() == '\n') fp.pop_back();
    int status = 0;
    std::printf("\n%-34s %9s %9s %9s %9s %9s\n", "read_all of 256 MiB over TLS", "zerk s",
                "s_client", "ratio", "zerk MB", "s_cl MB");
    for (const char* suite : {"TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256"}) {
        int port = 30000 + getpid() % 20000;
        std::string accept = std::to_string(port);
        // -WWW serves files from its current folder.
        Child server =
            spawn_child({"sh", "-c",
                         "cd " + dir + " && exec openssl s_server -quiet -accept " + accept +
                             " -WWW -cert c.pem -key k.pem -ciphersuites " + suite});
        usleep(500000);
        std::string get = "GET /big.bin HTTP/1.0\r\n\r\n";
        std::string script = "let c = connect(\"127.0.0.1\", " + accept + ", 5, {pin: \"" + fp +
                             "\"}); c.write(\"GET /big.bin HTTP/1.0\\r\\n\\r\\n\"); "
                             "print(byte_len(c.read_all(60)))";
        Run best[2];
        for (int round = 0; round < rounds; ++round) {
            Run z = run_once({zerk, "-e", script});
            Run o =
                run_once({"sh", "-c",
                          "printf '" + std::string("GET /big.bin HTTP/1.0\\r\\n\\r\\n") +
                              "' | openssl s_client -quiet -ign_eof -connect 127.0.0.1:" + accept +
                              " >/dev/null 2>&1"});
            for (int k = 0; k < 2; ++k) {
                const Run& r = k == 0 ? z : o;
                if (r.wall < 0) continue;
                if (best[k].wall < 0 || r.wall < best[k].wall) best[k] = r;
            }
        }
        kill(server.pid, SIGTERM);
        Run ignored;
        finish_child(server, ignored);
        std::printf("%-34s %9.3f %9.3f %9.2f %9.1f %9.1f\n", suite, best[0].wall, best[1].wall,
                    best[0].wall > 0 ? best[1].wall / best[0].wall : 0.0,
                    double(best[0].peak_kb) / 1024, double(best[1].peak_kb) / 1024);
        if (best[0].wall < 0 || std::atoll(best[0].out.c_str()) != 268435456 + 45) status = 1;
    }
    std::remove(file.c_str());
    std::remove(cert.c_str());
    std::remove(key.c_str());
    return status;
}

} // namespace

int main() {
    const char* names[] = {"fib",    "binary_trees", "nbody",    "spectral_norm", "string_building",
                           "repeat", "split",        "map_keys", "sort_numbers"};
    int rounds = 5;
    if (const char* r = std::getenv("ZERK_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(r));
    const char* only = std::getenv("ZERK_BENCH");
    auto wanted = [&](const char* name) { return !only || !*only || std::strstr(name, only); };
    std::string dir = std::string(KIVO_SOURCE_DIR) + "/tools/zerk/bench/";
    std::string zerk = std::string(KIVO_BIN_DIR) + "/zerk";
    const std::string python = "/usr/bin/python3";
    std::vector<Row> rows;
    auto luajit_script = [&](const std::string& name) {
        std::string jit = dir + name + ".jit.lua";
        return access(jit.c_str(), R_OK) == 0 ? jit : dir + name + ".lua";
    };
    for (const char* name : names)
        rows.push_back({name,
                        {{zerk, dir + name + ".zk"},
                         {"lua5.4", dir + name + ".lua"},
                         {"luajit", "-joff", luajit_script(name)},
                         {python, dir + name + ".py"},
                         {}}});
    char tmpl[] = "/tmp/zerk-bench-XXXXXX";
    std::string gen_dir = mkdtemp(tmpl) ? tmpl : "";
    std::vector<std::string> made;
    for (const Generated& g : generated) {
        if (gen_dir.empty() || !wanted(g.name)) continue;
        std::string base = gen_dir + "/" + g.name;
        Row row{g.name, {}};
        if (write_text(base + ".zk", lines(g.zk_head, g.zk_line, g.zk_last, g.count)))
            row.cmds[Zerk] = {zerk, base + ".zk"};
        if (*g.lua_line && write_text(base + ".lua", lines("", g.lua_line, g.lua_last, g.count)))
            row.cmds[Lua] = {"lua5.4", base + ".lua"};
        if (*g.lua_line) row.cmds[LuaJit] = {"luajit", "-joff", base + ".lua"};
        if (write_text(base + ".py", lines(g.py_head, g.py_line, g.py_last, g.count)))
            row.cmds[Python] = {python, base + ".py"};
        for (const char* ext : {".zk", ".lua", ".py"}) made.push_back(base + ext);
        rows.push_back(row);
    }
    if (!gen_dir.empty() && (wanted("json_parse") || wanted("json_write"))) {
        std::string doc = gen_dir + "/doc.json";
        if (write_apart(doc, json_document)) {
            made.push_back(doc);
            rows.push_back({"json_parse",
                            {{zerk, dir + "json_parse.zk", doc},
                             {},
                             {},
                             {python, dir + "json_parse.py", doc},
                             {"jq", "length", doc}}});
            rows.push_back({"json_write",
                            {{zerk, dir + "json_write.zk", doc},
                             {},
                             {},
                             {python, dir + "json_write.py", doc},
                             {"jq", "-c", ".", doc}}});
        }
    }

    if (!gen_dir.empty() && wanted("word_count")) {
        std::string text = gen_dir + "/words.txt";
        if (write_apart(text, word_text)) {
            made.push_back(text);
            rows.push_back({"word_count",
                            {{zerk, dir + "word_count.zk", text},
                             {"lua5.4", dir + "word_count.lua", text},
                             {"luajit", "-joff", dir + "word_count.lua", text},
                             {python, dir + "word_count.py", text},
                             {}}});
        }
    }

    int status = 0;
    std::printf("%-16s %8s %8s %8s %9s %8s %9s %9s %9s %9s %9s %9s\n", "benchmark", "zerk s",
                "lua5.4 s", "luajit s", "python3 s", "jq s", "lua/zerk", "jit/zerk", "py/zerk",
                "jq/zerk", "zerk MB", "jit MB");
    for (const Row& row : rows) {
        const char* name = row.name.c_str();
        if (!wanted(name)) continue;
        double best[Tools] = {-1, -1, -1, -1, -1};
        long peak[Tools] = {};
        std::string outs[Tools];
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < Tools; ++k) {
                if (row.cmds[k].empty()) continue;
                Run r = run_once(row.cmds[k]);
                double t = r.seconds;
                if (r.seconds < 0) continue;
                if (best[k] < 0 || t < best[k]) best[k] = t;
                peak[k] = r.peak_kb;
                outs[k] = r.out;
            }
        }
        auto ratio = [&](int k) {
            return best[Zerk] > 0 && best[k] > 0 ? best[k] / best[Zerk] : 0.0;
        };
        std::printf("%-16s %8.3f %8.3f %8.3f %9.3f %8.3f %9.2f %9.2f %9.2f %9.2f %9.1f %9.1f\n",
                    name, best[Zerk], best[Lua], best[LuaJit], best[Python], best[Jq], ratio(Lua),
                    ratio(LuaJit), ratio(Python), ratio(Jq), double(peak[Zerk]) / 1024,
                    double(peak[LuaJit]) / 1024);
        if (best[Zerk] < 0) {
            std::printf("  zerk failed to run %s\n", name);
            status = 1;
        } else if (best[Python] >= 0 && outs[Zerk] != outs[Python]) {
            std::printf("  zerk's output differs from python's:\n%s---\n%s", outs[Zerk].c_str(),
                        outs[Python].c_str());
            status = 1;
        }
        std::fflush(stdout);
    }
    if (!gen_dir.empty() && wanted("tls_read_all") && tls_rows(zerk, gen_dir, rounds) != 0)
        status = 1;
    for (int items : {16, 64})
        if (wanted("par_work") && par_rows(zerk, dir, rounds, items) != 0) status = 1;
    for (const std::string& f : made) std::remove(f.c_str());
    if (!gen_dir.empty()) rmdir(gen_dir.c_str());
    return status;
}
