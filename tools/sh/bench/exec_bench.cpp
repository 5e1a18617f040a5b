// Running scripts, beside dash and bash in the same run: four POSIX scripts (a loop with
// arithmetic, tests and case; word expansion with parameter operators, field splitting and
// "$@"; pipelines and command substitutions of shell code; strings built by appending), each
// run by kivosh, dash and bash.
// Prints the best wall time of each and the ratios reference / kivosh (above 1: kivosh faster),
// after checking that the three shells print the same output.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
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

struct Result {
    double seconds = 0;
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
    waitpid(pid, &st, 0);
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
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

Result best_of(const std::string& shell, const std::string& path, int runs) {
    Result best;
    for (int i = 0; i < runs; ++i) {
        Result r = run_once(shell, path);
        if (!r.ok) return r;
        if (!best.ok || r.seconds < best.seconds) best = r;
    }
    return best;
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
    const Script scripts[] = {
        {"loop", kLoop, 3}, {"expand", kExpand, 3}, {"pipes", kPipes, 1}, {"strings", kStrings, 1}};
    char dir_tmpl[] = "/tmp/kivosh-bench-XXXXXX";
    std::string dir = mkdtemp(dir_tmpl) ? dir_tmpl : "/tmp";
    std::printf("%-8s %12s %12s %12s %10s %10s\n", "script", "kivosh ms", "dash ms", "bash ms",
                "dash/kiv", "bash/kiv");
    double total[3] = {};
    int status = 0;
    for (const Script& s : scripts) {
        std::string path = dir + "/" + s.name + ".sh";
        if (FILE* f = fopen(path.c_str(), "wb")) {
            fputs(s.text, f);
            fclose(f);
        }
        Result ours = best_of(kivosh, path, s.runs);
        Result dash = best_of(refs[0], path, s.runs);
        Result bash = best_of(refs[1], path, s.runs);
        if (!ours.ok || !dash.ok || !bash.ok || ours.out != dash.out || ours.out != bash.out) {
            std::printf("%-8s outputs differ or a shell failed: kivosh '%s' dash '%s' bash '%s'\n",
                        s.name, ours.out.c_str(), dash.out.c_str(), bash.out.c_str());
            status = 1;
            continue;
        }
        std::printf("%-8s %12.1f %12.1f %12.1f %10.2f %10.2f\n", s.name, ours.seconds * 1e3,
                    dash.seconds * 1e3, bash.seconds * 1e3, dash.seconds / ours.seconds,
                    bash.seconds / ours.seconds);
        total[0] += ours.seconds;
        total[1] += dash.seconds;
        total[2] += bash.seconds;
        unlink(path.c_str());
    }
    if (total[0] > 0)
        std::printf("%-8s %12.1f %12.1f %12.1f %10.2f %10.2f\n", "all", total[0] * 1e3,
                    total[1] * 1e3, total[2] * 1e3, total[1] / total[0], total[2] / total[0]);
    rmdir(dir.c_str());
    return status;
}
