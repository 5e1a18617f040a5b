// Running scripts, beside dash and bash in the same run: four POSIX scripts (a loop with
// arithmetic, tests and case; word expansion with parameter operators, field splitting and
// "$@"; pipelines and command substitutions of shell code; strings built by appending), each
// run by kivosh, dash and bash; then a bash script (array loops, [[ ]] with patterns and =~,
// associative arrays, string operations) run by kivosh as bash and by bash.
// Prints the best wall time and the best CPU time (user + system, the script's children
// included) of each and the ratios reference / kivosh (above 1: kivosh faster), after checking
// that the shells print the same output. The runs of the shells take turns, so a change in the
// machine's load falls on all of them alike; the load average is printed before and after.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* kLoop = R"(i=0; total=0; odd=0
while [ $i -lt 40000 ]; do
  case $i in
    *5) total=$((total + i)) ;;
    *[13579]) odd=$((odd + 1)) ;;
  esac
  if [ $((i % 7)) -eq 0 ] && [ $i -ne 0 ]; then total=$((total - 1)); fi
  i=$((i + 1))
done
echo $total $odd
)";

const char* kExpand = R"(words="alpha beta gamma delta epsilon zeta eta theta iota kappa"
n=0; acc=
for round in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
  for w in $words $words $words $words $words $words $words $words $words $words; do
    p=/usr/lib/$w/file.$round.tar.gz
    base=${p##*/}; dir=${p%/*}; stem=${base%%.*}; ext=${base#*.}
    set -- $w ${stem} "$ext" "${dir#/usr}"
    n=$((n + $# + ${#stem} + ${#4}))
    acc="${acc:-start}"
  done
  IFS=/; set -- $dir; IFS=' '
  n=$((n + $#))
done
echo $n ${#acc}
)";

const char* kPipes = R"(f() { read v; echo $((v * 2)); }
sum=0; i=0
while [ $i -lt 300 ]; do
  d=$(echo $i | f)
  t=`echo $d`
  echo "$t x" | { read a b; [ "$b" = x ] && sum=$((sum + a)); echo $sum; } > /dev/null
  sum=$((sum + t))
  i=$((i + 1))
done
echo $sum
)";

// Strings built by appending, the way scripts collect output: each pass copies the string
// so far, so the passes grow longer as it does.
const char* kStrings = R"(s=; t=; i=0
while [ $i -lt 10000 ]; do
  s="$s x"
  t=$t$i,
  i=$((i + 1))
done
echo ${#s} ${#t}
)";

// The #! line makes kivosh take the bash rules.
const char* kBashScript = R"(#!/bin/bash
declare -A seen
words=(alpha beta gamma delta epsilon zeta eta theta iota kappa)
total=0 long=0 out=
for ((round = 0; round < 2000; round++)); do
  for i in "${!words[@]}"; do
    w=${words[i]}
    key=${w^^}_$((round % 7))
    if [[ -z ${seen[$key]} ]]; then seen[$key]=$i; else ((seen[$key] += i)); fi
    [[ $w == *a* && ${#w} -gt 4 ]] && ((long++))
    [[ $w =~ ^([a-z])([a-z]+)$ ]] && out+=${BASH_REMATCH[1]}
    s=${w//a/A}; s=${s:1:3}
    total=$((total + ${#s}))
  done
  parts=(${out:0:5} $round)
  total=$((total + ${#parts[@]}))
done
sum=0
for k in "${!seen[@]}"; do ((sum += seen[$k])); done
echo $total $long ${#seen[@]} $sum ${#out}
)";

struct Result {
    double seconds = 0, cpu = 0;
    std::string out;
    bool ok = false;
};

Result run_once(const std::string& shell, const std::string& script_path) {
    Result r;
    std::string out_path = script_path + ".out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(shell.c_str()),
                            const_cast<char*>(script_path.c_str()), nullptr};
    auto t0 = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, shell.c_str(), &fa, nullptr, argv.data(), environ) != 0) return r;
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    r.cpu = secs(ru.ru_utime) + secs(ru.ru_stime);
    posix_spawn_file_actions_destroy(&fa);
    r.ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    if (FILE* f = fopen(out_path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) r.out.append(buf, n);
        fclose(f);
    }
    unlink(out_path.c_str());
    return r;
}

// Runs each shell `runs` times, taking turns; keeps each shell's best wall and CPU times.
std::vector<Result> best_of(const std::vector<std::string>& shells, const std::string& path,
                            int runs) {
    std::vector<Result> best(shells.size());
    std::vector<bool> failed(shells.size());
    for (int i = 0; i < runs; ++i) {
        for (size_t k = 0; k < shells.size(); ++k) {
            if (failed[k]) continue;
            Result r = run_once(shells[k], path);
            if (!r.ok) {
                best[k] = r;
                failed[k] = true;
                continue;
            }
            if (!best[k].ok) {
                best[k] = r;
                continue;
            }
            best[k].seconds = std::min(best[k].seconds, r.seconds);
            best[k].cpu = std::min(best[k].cpu, r.cpu);
        }
    }
    return best;
}

void print_load(const char* when) {
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

} // namespace

// An argument names another kivosh program to measure (an earlier build, for A/B runs).
int main(int argc, char** argv) {
    std::string kivosh = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivosh";
    const char* refs[] = {"/usr/bin/dash", "/usr/bin/bash"};
    struct Script {
        const char* name;
        const char* text;
        int runs;
    };
    const Script scripts[] = {{"loop", kLoop, 7},
                              {"expand", kExpand, 15},
                              {"pipes", kPipes, 3},
                              {"strings", kStrings, 3}};
    char dir_tmpl[] = "/tmp/kivosh-bench-XXXXXX";
    std::string dir = mkdtemp(dir_tmpl) ? dir_tmpl : "/tmp";
    print_load("before");
    std::printf("%-8s %21s %21s %21s %10s %10s\n", "", "kivosh", "dash", "bash", "dash/kiv",
                "bash/kiv");
    std::printf("%-8s %10s %10s %10s %10s %10s %10s %10s %10s\n", "script", "wall ms", "cpu ms",
                "wall ms", "cpu ms", "wall ms", "cpu ms", "wall/cpu", "wall/cpu");
    double total[3] = {}, total_cpu[3] = {};
    int status = 0;
    for (const Script& s : scripts) {
        std::string path = dir + "/" + s.name + ".sh";
        if (FILE* f = fopen(path.c_str(), "wb")) {
            fputs(s.text, f);
            fclose(f);
        }
        std::vector<Result> all = best_of({kivosh, refs[0], refs[1]}, path, s.runs);
        const Result &ours = all[0], &dash = all[1], &bash = all[2];
        if (!ours.ok || !dash.ok || !bash.ok || ours.out != dash.out || ours.out != bash.out) {
            std::printf("%-8s outputs differ or a shell failed: kivosh '%s' dash '%s' bash '%s'\n",
                        s.name, ours.out.c_str(), dash.out.c_str(), bash.out.c_str());
            status = 1;
            continue;
        }
        std::printf("%-8s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %5.2f/%4.2f %5.2f/%4.2f\n",
                    s.name, ours.seconds * 1e3, ours.cpu * 1e3, dash.seconds * 1e3, dash.cpu * 1e3,
                    bash.seconds * 1e3, bash.cpu * 1e3, dash.seconds / ours.seconds,
                    dash.cpu / ours.cpu, bash.seconds / ours.seconds, bash.cpu / ours.cpu);
        const Result* rs[3] = {&ours, &dash, &bash};
        for (int k = 0; k < 3; ++k) {
            total[k] += rs[k]->seconds;
            total_cpu[k] += rs[k]->cpu;
        }
        unlink(path.c_str());
    }
    if (total[0] > 0)
        std::printf("%-8s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %5.2f/%4.2f %5.2f/%4.2f\n",
                    "all", total[0] * 1e3, total_cpu[0] * 1e3, total[1] * 1e3, total_cpu[1] * 1e3,
                    total[2] * 1e3, total_cpu[2] * 1e3, total[1] / total[0],
                    total_cpu[1] / total_cpu[0], total[2] / total[0], total_cpu[2] / total_cpu[0]);
    std::printf("\n%-8s %10s %10s %10s %10s %10s\n", "script", "kivosh wall", "cpu ms", "bash wall",
                "cpu ms", "wall/cpu");
    std::string path = dir + "/bashisms.sh";
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fputs(kBashScript, f);
        fclose(f);
    }
    std::vector<Result> pair = best_of({kivosh, refs[1]}, path, 3);
    const Result &ours = pair[0], &bash = pair[1];
    if (!ours.ok || !bash.ok || ours.out != bash.out) {
        std::printf("%-8s outputs differ or a shell failed: kivosh '%s' bash '%s'\n", "bash",
                    ours.out.c_str(), bash.out.c_str());
        status = 1;
    } else {
        std::printf("%-8s %10.1f %10.1f %10.1f %10.1f %5.2f/%4.2f\n", "bash", ours.seconds * 1e3,
                    ours.cpu * 1e3, bash.seconds * 1e3, bash.cpu * 1e3, bash.seconds / ours.seconds,
                    bash.cpu / ours.cpu);
    }
    unlink(path.c_str());
    rmdir(dir.c_str());
    print_load("after");
    return status;
}
