// The prompt latency the shell-integration script adds to bash: 1,000 empty command lines typed
// into bash in a pseudo-terminal, each waiting for the next prompt, with the script (as the
// program writes it into its prompt folder, informative style, in a real git repository) and
// without it (bash's own prompt), in the same run. Prints the time per prompt of both and the
// ratio; best of three rounds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "src/shellint/scripts.h"

namespace {

constexpr int lines = 1000;
constexpr int rounds = 3;

bool write_file(const std::string& path, std::string_view text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fwrite(text.data(), 1, text.size(), f);
    return std::fclose(f) == 0;
}

// Reads until `mark` was seen `count` more times; false on a closed or silent terminal.
bool wait_marks(int fd, std::string_view mark, int count, std::string& buf) {
    int seen = 0;
    size_t from = 0;
    while (seen < count) {
        size_t at;
        while (seen < count && (at = buf.find(mark, from)) != std::string::npos) {
            ++seen;
            from = at + mark.size();
        }
        if (seen >= count) break;
        buf.erase(0, from > mark.size() ? from - mark.size() + 1 : 0);
        from = 0;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10'000) <= 0) return false;
        char tmp[65536];
        ssize_t n = read(fd, tmp, sizeof tmp);
        if (n <= 0) return false;
        buf.append(tmp, (size_t)n);
    }
    buf.erase(0, from);
    return true;
}

// Seconds for `lines` empty lines, or a negative number when bash misbehaved.
double run(const std::vector<std::string>& env, std::string_view mark, const std::string& dir) {
    int fd = -1;
    pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid < 0) return -1;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        execlp("bash", "bash", "--norc", "-i", (char*)nullptr);
        _exit(127);
    }
    std::string buf;
    double took = -1;
    if (wait_marks(fd, mark, 1, buf)) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = true;
        for (int i = 0; ok && i < lines; ++i)
            ok = write(fd, "\r", 1) == 1 && wait_marks(fd, mark, 1, buf);
        if (ok) took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fd);
    return took;
}

} // namespace

int main() {
    char tmpl[] = "/tmp/kivo-prompt-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl, prompt = root + "/prompt", repo = root + "/repo";
    mkdir(prompt.c_str(), 0755);
    mkdir((prompt + "/zsh").c_str(), 0755);
    mkdir((prompt + "/git").c_str(), 0755);
    for (const shellint::Script& s : shellint::scripts)
        if (!write_file(prompt + "/" + std::string(s.name), s.text)) return 1;
    write_file(prompt + "/style", "informative\n");
    // A real repository, so the prompt finds a branch as it would in a project.
    if (std::system(("git init -q " + repo).c_str()) != 0) mkdir(repo.c_str(), 0755);

    std::vector<std::string> common = {"HOME=" + root, "HISTFILE=/dev/null", "TERM=xterm-256color",
                                       "LC_ALL=C.UTF-8"};
    std::vector<std::string> plain = common, ours = common;
    plain.push_back("PS1=plain$ ");
    plain.push_back("PROMPT_COMMAND=");
    ours.push_back("KIVOTERM_PROMPT_DIR=" + prompt);
    ours.push_back(
        "PROMPT_COMMAND=[ -n \"$__kt_loaded\" ] || . \"$KIVOTERM_PROMPT_DIR/kivoterm.bash\"");

    double best_plain = 1e9, best_ours = 1e9;
    for (int r = 0; r < rounds; ++r) {
        double a = run(plain, "plain$ ", repo), b = run(ours, "\x1b]133;B\x1b\\", repo);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "prompt_bench: bash did not answer\n");
            return 1;
        }
        best_plain = std::min(best_plain, a);
        best_ours = std::min(best_ours, b);
    }
    std::printf("bash, %d empty command lines, best of %d:\n", lines, rounds);
    std::printf("  bash's own prompt        %8.3f ms per prompt\n", best_plain * 1e3 / lines);
    std::printf("  with the integration     %8.3f ms per prompt  (%.2fx, +%.3f ms)\n",
                best_ours * 1e3 / lines, best_ours / best_plain,
                (best_ours - best_plain) * 1e3 / lines);
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
