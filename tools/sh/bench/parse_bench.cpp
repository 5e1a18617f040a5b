// Shell front-end figures beside their references, in one run:
//  - parse throughput: our lexer and parser over a generated script (functions, loops, case,
//    pipelines, quoting, command substitutions, here-documents), beside `dash -n` and
//    `bash -n` reading the same file (process start-up included; it is small next to the
//    file's size); MB/s of each and the ratio (ours / reference; above 1 means faster);
//  - the copy of a whole shell state that each pipeline stage, background job and command
//    substitution runs on, beside fork() + wait of this process, which is what a shell that
//    runs them in child processes pays: microseconds per copy and the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/sh/parse.h"
#include "tools/sh/run.h"
#include "tools/sh/shell.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string gen_script(size_t bytes) {
    std::mt19937 rng(12345);
    auto name = [&] {
        return std::string(1, char('a' + rng() % 26)) + std::to_string(rng() % 100);
    };
    std::string s = "#!/bin/sh\n# generated\n";
    int n = 0;
    while (s.size() < bytes) {
        std::string f = name(), v = name();
        switch (n++ % 6) {
        case 0:
            s += "f_" + f + "() {\n  local_" + v + "=\"$1\"\n  if [ -n \"$" + v + "\" ] && [ \"$" +
                 v + "\" != x ]; then\n    echo \"value: ${" + v +
                 ":-none} $((1 + 2 * 3))\"\n"
                 "  elif test -f /tmp/" +
                 f + "; then\n    cat /tmp/" + f +
                 " | grep -v '^#' | sort -u > /dev/null 2>&1\n  else\n    return 1\n  fi\n}\n";
            break;
        case 1:
            s += "for " + v + " in a b c \"d e\" $(ls /tmp | head -n 3); do\n  case $" + v +
                 " in\n    a|b) echo one ;;\n    *.txt) echo \"text $" + v +
                 "\" ;;\n"
                 "    *) : ;;\n  esac\ndone\n";
            break;
        case 2:
            s += "while read -r line_" + v + "; do\n  printf '%s\\n' \"$line_" + v +
                 "\" >> /tmp/out.$$\ndone < /etc/hostname\n";
            break;
        case 3:
            s += "cat <<EOF > /tmp/" + f + "\nhello $USER from `hostname`\nline two ${" + v +
                 "}\nEOF\n";
            break;
        case 4:
            s += v + "=$(echo \"$(date +%s)\" | tr -d '\\n')  " + f +
                 "='single quoted; text'  export " + v + "\n";
            break;
        case 5:
            s += "{ echo a; echo b; } | while IFS= read -r x; do echo \"[$x]\"; done &\n"
                 "wait; test $? -eq 0 || exit 1\n";
            break;
        }
    }
    return s;
}

// What `kivosh -n FILE` does with the text: the text runner with noexec on.
void parse_all(std::string text) {
    kivosh::Shell* sh = kivosh::shell_new();
    sh->opt.noexec = true;
    int64_t status = kivosh::run_tree(*sh, kivosh::tree_new(std::move(text)), 1, "");
    if (status != 0) {
        std::fprintf(stderr, "the generated script does not parse\n");
        std::exit(1);
    }
    delete sh;
}

double run_program(const char* prog, const std::string& path) {
    const char* argv[] = {prog, "-n", path.c_str(), nullptr};
    // Standard output and error stay those of the benchmark.
    auto t = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, prog, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    double secs = seconds_since(t);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? secs : -1;
}

void parse_figures() {
    std::string text = gen_script(16 << 20);
    double mb = double(text.size()) / 1e6;
    char path[] = "/tmp/kivosh-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) return;
    close(fd);

    double ours = 1e9;
    for (int i = 0; i < 5; ++i) {
        std::string copy = text;
        auto t = Clock::now();
        parse_all(std::move(copy));
        ours = std::min(ours, seconds_since(t));
    }
    // Whole processes side by side: start-up, reading the file and the parse.
    auto best_run = [&](const std::string& prog) {
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
            double s = run_program(prog.c_str(), path);
            if (s > 0) best = std::min(best, s);
        }
        return best;
    };
    std::string kivosh = std::string(KIVO_BIN_DIR) + "/kivosh";
    double ours_process = best_run(kivosh);
    std::printf("parse %.1f MB script, as -n runs it (ratio: reference time / kivosh time)\n", mb);
    std::printf("  kivosh parser, in process %8.1f MB/s\n", mb / ours);
    std::printf("  kivosh -n                 %8.1f MB/s\n", mb / ours_process);
    for (const char* ref : {"dash", "bash"}) {
        double best = best_run(ref);
        if (best >= 1e9) {
            std::printf("  %-4s -n                   (not available)\n", ref);
            continue;
        }
        std::printf("  %-4s -n                   %8.1f MB/s   ratio %.2f\n", ref, mb / best,
                    best / ours_process);
    }
    unlink(path);
}

void clone_figures() {
    kivosh::Shell* sh = kivosh::shell_new();
    std::mt19937 rng(7);
    for (int i = 0; i < 150; ++i) {
        std::string value(8 + rng() % 120, 'v');
        kivosh::var_set(*sh, "VAR_" + std::to_string(i), value, true);
    }
    for (int i = 0; i < 20; ++i) sh->aliases.put("alias" + std::to_string(i), kivosh::Str("ls -l"));
    for (int i = 0; i < 10; ++i) sh->params.emplace_back("param");

    constexpr int copies = 20000;
    auto t = Clock::now();
    for (int i = 0; i < copies; ++i) kivosh::shell_free(kivosh::shell_clone(*sh));
    double per_copy = seconds_since(t) / copies;

    constexpr int forks = 300;
    t = Clock::now();
    for (int i = 0; i < forks; ++i) {
        pid_t pid = fork();
        if (pid == 0) _exit(0);
        int st;
        waitpid(pid, &st, 0);
    }
    double per_fork = seconds_since(t) / forks;
    std::printf("copy of a shell state (150 variables, 20 aliases, 10 parameters)\n");
    std::printf("  shell_clone + shell_free %8.2f us\n", per_copy * 1e6);
    std::printf("  fork + wait              %8.2f us   ratio %.1f\n", per_fork * 1e6,
                per_fork / per_copy);
    delete sh;
}

} // namespace

int main() {
    parse_figures();
    clone_figures();
    return 0;
}
