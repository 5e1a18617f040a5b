// The rows of kivosh's speed goal, each run by kivosh, dash and bash taking turns in one run:
// an arithmetic loop, string appends (and trimming the growing string), ${...} operations,
// function calls, command substitution of a built-in, pipelines of external programs, `-n`
// over 16 MB of the system's own shell scripts, a `while IFS= read -r` loop over 10 MB of them
// (kivosh called as bash, beside bash: bash mode's read), and start-up. Prints the median CPU
// time (user + system, children included) of each shell and the ratios dash / kivosh and
// bash / kivosh (above 1: kivosh is faster), after checking that the shells print the same
// output; for start-up also CPU time and page faults per start. The load average is printed
// before and after.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Row {
    const char* name;
    const char* script; // null for the rows that build their own input
    int runs;
    bool as_bash = false; // kivosh runs under the name bash (bash mode)
};

const Row kRows[] = {
    {"arith",
     "i=0; s=0; while [ $i -lt 100000 ]; do s=$((s + i * 3 % 7)); i=$((i + 1)); done\n"
     "echo $s\n",
     7},
    {"append",
     "s=; t=; i=0; while [ $i -lt 40000 ]; do s=\"$s x\"; t=$t$i,; i=$((i + 1)); done\n"
     "echo ${#s} ${#t}\n",
     7},
    // The append loop trimming a copy of the growing string each pass: one copy a pass.
    {"trim",
     "s=; i=0; while [ $i -lt 20000 ]; do s=\"$s x\"; t=${s%x}; i=$((i + 1)); done\n"
     "echo ${#s} ${#t}\n",
     7},
    {"params",
     "p=/usr/local/lib/x86_64/libfoo.so.1.2.3; n=0; i=0\n"
     "while [ $i -lt 30000 ]; do\n"
     "  b=${p##*/}; d=${p%/*}; e=${b#*.}; f=${b%%.*}; g=${u:-$f}; h=${#d}\n"
     "  n=$((n + ${#b} + h + ${#e} + ${#g})); i=$((i + 1))\n"
     "done; echo $n\n",
     7},
    {"funcs",
     "add() { local a=$1 b=$2; r=$((a + b)); }\n"
     "twice() { add $1 $1; add $r 0; }\n"
     "i=0; while [ $i -lt 40000 ]; do twice $i; i=$((i + 1)); done; echo $r\n",
     7},
    {"subst",
     "i=0; while [ $i -lt 4000 ]; do x=$(echo $i); y=`printf '%s' \"$x\"`\n"
     "i=$((i + 1)); done; echo $x $y\n",
     5},
    {"pipes",
     "i=0; n=0; while [ $i -lt 300 ]; do n=$((n + $(echo $i | cat | wc -c))); "
     "i=$((i + 1)); done; echo $n\n",
     5},
    {"-n 16MB", nullptr, 5},
    {"read", nullptr, 5, true},
    {"start", nullptr, 5},
};

struct Run {
    double cpu = 0;
    long faults = 0; // page faults (minor and major) of all the runs
    std::string out;
    bool ok = false;
};

double cpu_of(const rusage& ru) {
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

// Runs the shell with the arguments `count` times one after the other; the CPU time of all
// of them and the output of the last.
Run run(const std::string& shell, const std::vector<std::string>& args, const std::string& dir,
        int count = 1) {
    Run r;
    std::string out_path = dir + "/out";
    for (int i = 0; i < count; ++i) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char*> argv{const_cast<char*>(shell.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid;
        int spawned = posix_spawn(&pid, shell.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (spawned != 0) return r;
        int st = 0;
        rusage ru{};
        wait4(pid, &st, 0, &ru);
        r.cpu += cpu_of(ru);
        r.faults += ru.ru_minflt + ru.ru_majflt;
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return r;
    }
    r.ok = true;
    if (FILE* f = fopen(out_path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) r.out.append(buf, n);
        fclose(f);
    }
    unlink(out_path.c_str());
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool read_all(const std::string& path, std::string* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    out->clear();
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out->append(buf, n);
    fclose(f);
    return true;
}

// 16 MB of the system's own POSIX shell scripts (those dash reads without a syntax error),
// repeated as often as needed; empty when there are none.
std::string system_scripts(const std::string& dir) {
    std::string all;
    for (const char* folder : {"/usr/bin", "/usr/sbin", "/usr/share/debconf", "/usr/lib/dpkg"}) {
        DIR* d = opendir(folder);
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string path = std::string(folder) + "/" + e->d_name, text;
            if (!read_all(path, &text) || text.size() > (1 << 20)) continue;
            if (text.rfind("#!/bin/sh", 0) != 0 || text.find('\0') != std::string::npos) continue;
            std::string probe = dir + "/probe.sh";
            if (FILE* f = fopen(probe.c_str(), "wb")) {
                fwrite(text.data(), 1, text.size(), f);
                fclose(f);
            }
            if (!run("/usr/bin/dash", {"-n", probe}, dir).ok) continue;
            if (!text.empty() && text.back() != '\n') text += '\n';
            all += text;
        }
        closedir(d);
    }
    if (all.empty()) return all;
    std::string out;
    while (out.size() < (size_t(16) << 20)) out += all;
    return out;
}

void print_load(const char* when) {
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

} // namespace

// Arguments: [KIVOSH] [--beside EARLIER_KIVOSH] [--row NAME]. KIVOSH names another kivosh
// program to measure instead of this build's; an earlier build given with --beside takes its
// turns in the same batches (A/B runs under one load) and its time over this one's is printed
// under each row; --row runs only the named row.
int main(int argc, char** argv) {
    std::string kivosh = std::string(KIVO_BIN_DIR) + "/kivosh", beside, only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--beside" || a == "--row") && i + 1 < argc) {
            (a == "--beside" ? beside : only) = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: %s [KIVOSH] [--beside EARLIER_KIVOSH] [--row NAME]\n",
                         argv[0]);
            return 2;
        } else {
            kivosh = a;
        }
    }
    char dir_tmpl[] = "/tmp/kivosh-speed-XXXXXX";
    if (!mkdtemp(dir_tmpl)) return 1;
    std::string dir = dir_tmpl;
    // The same programs under the name bash, for the rows of bash mode.
    std::string as_bash = dir + "/bash", beside_as_bash = dir + "/earlier/bash";
    if (symlink(kivosh.c_str(), as_bash.c_str()) != 0) return 1;
    if (!beside.empty() && (mkdir((dir + "/earlier").c_str(), 0700) != 0 ||
                            symlink(beside.c_str(), beside_as_bash.c_str()) != 0))
        return 1;
    std::string scripts; // the system's scripts, read once for the rows that use them
    print_load("before");
    std::printf("%-8s %12s %12s %12s %10s %10s\n", "row", "kivosh ms", "dash ms", "bash ms",
                "dash/kiv", "bash/kiv");
    int status = 0;
    for (const Row& row : kRows) {
        if (!only.empty() && only != row.name) continue;
        std::vector<std::string> shells = {row.as_bash ? as_bash : kivosh, "/usr/bin/dash",
                                           "/usr/bin/bash"};
        if (!beside.empty()) shells.push_back(row.as_bash ? beside_as_bash : beside);
        bool start = std::strcmp(row.name, "start") == 0;
        bool read_row = std::strcmp(row.name, "read") == 0;
        if (scripts.empty() && !row.script && !start) scripts = system_scripts(dir);
        std::string input = dir + "/in.txt";
        if (read_row) {
            if (scripts.empty()) {
                std::printf("%-8s no POSIX shell scripts found on this system\n", row.name);
                continue;
            }
            // 10 MB of real text, cut at a line end.
            std::string text = scripts.substr(0, scripts.rfind('\n', size_t(10) << 20) + 1);
            if (FILE* f = fopen(input.c_str(), "wb")) {
                fwrite(text.data(), 1, text.size(), f);
                fclose(f);
            }
        }
        std::vector<std::string> args;
        int count = 1;
        std::string path = dir + "/row.sh";
        std::string text;
        if (row.script) {
            text = row.script;
            args = {path};
        } else if (read_row) {
            text = "n=0; while IFS= read -r l; do n=$((n + 1)); done < " + input +
                   "; echo $n \"$l\"\n";
            args = {path};
        } else if (start) {
            text = ":\n"; // 200 starts of a shell that runs one built-in
            args = {path};
            count = 200;
        } else {
            text = scripts;
            if (text.empty()) {
                std::printf("%-8s no POSIX shell scripts found on this system\n", row.name);
                continue;
            }
            args = {"-n", path};
        }
        if (FILE* f = fopen(path.c_str(), "wb")) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
        std::vector<std::vector<double>> cpu(shells.size());
        std::vector<std::vector<double>> faults(shells.size());
        std::vector<std::string> outs(shells.size());
        bool failed = false;
        for (int i = 0; i < row.runs && !failed; ++i) {
            for (size_t k = 0; k < shells.size(); ++k) {
                Run r = run(shells[k], args, dir, count);
                if (!r.ok) {
                    std::printf("%-8s %s failed\n", row.name, shells[k].c_str());
                    failed = true;
                    break;
                }
                cpu[k].push_back(r.cpu);
                faults[k].push_back(double(r.faults) / count);
                outs[k] = r.out;
            }
        }
        unlink(path.c_str());
        unlink(input.c_str());
        if (!failed && shells.size() > 3 && outs[3] != outs[0]) {
            std::printf("%-8s outputs differ: kivosh '%s' earlier kivosh '%s'\n", row.name,
                        outs[0].c_str(), outs[3].c_str());
            status = 1;
            continue;
        }
        if (failed || outs[0] != outs[1] || outs[0] != outs[2]) {
            if (!failed)
                std::printf("%-8s outputs differ: kivosh '%s' dash '%s' bash '%s'\n", row.name,
                            outs[0].c_str(), outs[1].c_str(), outs[2].c_str());
            status = 1;
            continue;
        }
        double k = median(cpu[0]), d = median(cpu[1]), b = median(cpu[2]);
        std::printf("%-8s %12.1f %12.1f %12.1f %10.2f %10.2f\n", row.name, k * 1e3, d * 1e3,
                    b * 1e3, d / k, b / k);
        if (count > 1)
            std::printf("%-8s per start: kivosh %.0f us %.0f faults, dash %.0f us %.0f faults, "
                        "bash %.0f us %.0f faults\n",
                        row.name, k * 1e6 / count, median(faults[0]), d * 1e6 / count,
                        median(faults[1]), b * 1e6 / count, median(faults[2]));
        if (shells.size() > 3) {
            double e = median(cpu[3]);
            std::printf("%-8s beside: earlier kivosh %.1f ms", row.name, e * 1e3);
            if (count > 1)
                std::printf(" (%.0f us %.0f faults a start)", e * 1e6 / count, median(faults[3]));
            std::printf(", earlier/this %.3f\n", e / k);
        }
    }
    unlink(as_bash.c_str());
    if (!beside.empty()) {
        unlink(beside_as_bash.c_str());
        rmdir((dir + "/earlier").c_str());
    }
    rmdir(dir.c_str());
    print_load("after");
    return status;
}
