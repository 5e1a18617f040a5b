// Runs each benchmark script with zerk, Lua 5.4 and python3 in turns, several rounds, and prints
// the best CPU time of each beside zerk's with the ratios (above 1: zerk is faster). The scripts
// stand beside this file: <name>.zk, <name>.lua and <name>.py, doing the same work; the
// compile-time rows (thousands of names) are written at run time. zerk's output must equal
// python's (both write floats as their shortest round-trip form). A row a language can't run
// shows -1 for it.
// ZERK_BENCH_ROUNDS sets the rounds (5); ZERK_BENCH=name runs only the matching benchmarks.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double seconds = -1; // user + system CPU time; -1 when the program failed to run
    std::string out;
};

Run run_once(const std::vector<std::string>& argv) {
    Run r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    r.seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return r;
}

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

std::string lines(const char* head, const char* line, const char* last, int count) {
    std::string out = head;
    char buf[96];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, line, i, i);
        out += buf;
    }
    return out + last;
}

struct Row {
    std::string name;
    std::vector<std::vector<std::string>> cmds; // zerk, lua5.4, python3; empty: no such run
};

} // namespace

int main() {
    const char* names[] = {"fib",    "binary_trees", "nbody", "spectral_norm", "string_building",
                           "repeat", "split"};
    int rounds = 5;
    if (const char* r = std::getenv("ZERK_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(r));
    const char* only = std::getenv("ZERK_BENCH");
    std::string dir = std::string(KIVO_SOURCE_DIR) + "/tools/zerk/bench/";
    std::string zerk = std::string(KIVO_BIN_DIR) + "/zerk";
    std::vector<Row> rows;
    for (const char* name : names)
        rows.push_back({name,
                        {{zerk, dir + name + ".zk"},
                         {"lua5.4", dir + name + ".lua"},
                         {"/usr/bin/python3", dir + name + ".py"}}});
    char tmpl[] = "/tmp/zerk-bench-XXXXXX";
    std::string gen_dir = mkdtemp(tmpl) ? tmpl : "";
    for (const Generated& g : generated) {
        if (gen_dir.empty()) break;
        std::string base = gen_dir + "/" + g.name;
        Row row{g.name, {{}, {}, {}}};
        if (write_text(base + ".zk", lines(g.zk_head, g.zk_line, g.zk_last, g.count)))
            row.cmds[0] = {zerk, base + ".zk"};
        if (*g.lua_line && write_text(base + ".lua", lines("", g.lua_line, g.lua_last, g.count)))
            row.cmds[1] = {"lua5.4", base + ".lua"};
        if (write_text(base + ".py", lines(g.py_head, g.py_line, g.py_last, g.count)))
            row.cmds[2] = {"/usr/bin/python3", base + ".py"};
        rows.push_back(row);
    }
    int status = 0;
    std::printf("%-16s %9s %9s %9s %10s %10s\n", "benchmark", "zerk s", "lua5.4 s", "python3 s",
                "lua/zerk", "python/zerk");
    for (const Row& row : rows) {
        const char* name = row.name.c_str();
        if (only && *only && !std::strstr(name, only)) continue;
        double best[3] = {-1, -1, -1};
        std::string outs[3];
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 3; ++k) {
                if (row.cmds[static_cast<size_t>(k)].empty()) continue;
                Run r = run_once(row.cmds[static_cast<size_t>(k)]);
                if (r.seconds < 0) continue;
                if (best[k] < 0 || r.seconds < best[k]) best[k] = r.seconds;
                outs[k] = r.out;
            }
        }
        std::printf("%-16s %9.3f %9.3f %9.3f %10.2f %10.2f\n", name, best[0], best[1], best[2],
                    best[0] > 0 && best[1] > 0 ? best[1] / best[0] : 0.0,
                    best[0] > 0 && best[2] > 0 ? best[2] / best[0] : 0.0);
        if (best[0] < 0) {
            std::printf("  zerk failed to run %s\n", name);
            status = 1;
        } else if (best[2] >= 0 && outs[0] != outs[2]) {
            std::printf("  zerk's output differs from python's:\n%s---\n%s", outs[0].c_str(),
                        outs[2].c_str());
            status = 1;
        }
        std::fflush(stdout);
    }
    for (const Generated& g : generated)
        for (const char* ext : {".zk", ".lua", ".py"})
            std::remove((gen_dir + "/" + g.name + ext).c_str());
    if (!gen_dir.empty()) rmdir(gen_dir.c_str());
    return status;
}
