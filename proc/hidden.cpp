// Hidden runs: the child on /dev/null, the output pipe read with its cap, the kill timer and
// the wait; and shell quoting. Covered by proc/test/proc_test.cpp.
#include "proc/hidden.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/clock.h"
#include "base/signal_stack.h"
#include "proc/proc.h"

extern char** environ;

namespace proc {

namespace {

constexpr int64_t kTimer_Tick_Ms = 20;
constexpr int64_t kWait_Tick_Us = 2000;

int64_t status_code(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

std::string_view env_name(std::string_view entry) {
    size_t eq = entry.find('=');
    return eq == std::string_view::npos ? std::string_view() : entry.substr(0, eq);
}

// Our environment without the names env_extra sets, then env_extra.
std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view name = env_name(*e);
        bool replaced = false;
        for (const std::string& x : extra) {
            std::string_view xn = env_name(x);
            if (!xn.empty() && xn == name) replaced = true;
        }
        if (!replaced) out.emplace_back(*e);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

} // namespace

bool spawn_hidden(const Hidden_Run& run, int64_t* exit_code, std::string* output) {
    *exit_code = 0;
    output->clear();
    if (run.argv.empty()) return false;
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return false;
    int pipe_fd[2] = {-1, -1};
    if (run.capture && pipe2(pipe_fd, O_CLOEXEC) != 0) {
        close(null_fd);
        return false;
    }
    std::vector<std::string> env;
    if (!run.env_extra.empty()) env = merged_env(run.env_extra);
    pid_t pid = 0;
    bool started = spawn(run.argv, run.env_extra.empty() ? nullptr : &env, run.dir, null_fd,
                         run.capture ? pipe_fd[1] : null_fd, null_fd, &pid);
    if (run.capture) close(pipe_fd[1]);
    if (!started) {
        if (run.capture) close(pipe_fd[0]);
        close(null_fd);
        return false;
    }
    std::atomic<bool> done{false};
    std::thread timer;
    const int64_t deadline =
        run.timeout > 0 ? base::monotonic_ns() + int64_t(run.timeout * 1e9) : 0;
    if (deadline) {
        timer = std::thread([pid, deadline, &done] {
            base::Signal_Stack signal_stack;
            while (!done.load()) {
                if (base::monotonic_ns() >= deadline) {
                    kill(pid, SIGKILL);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(kTimer_Tick_Ms));
            }
        });
    }
    if (run.capture) {
        char buf[4096];
        for (;;) {
            // The time limit ends the reading too: a child the program left running can hold
            // the pipe open long after the program itself has ended.
            if (deadline) {
                const int64_t left = deadline - base::monotonic_ns();
                if (left <= 0) {
                    kill(pid, SIGKILL);
                    break;
                }
                struct pollfd ready = {pipe_fd[0], POLLIN, 0};
                const int ms = int(std::min<int64_t>((left + 999'999) / 1'000'000, 60'000));
                if (poll(&ready, 1, ms) <= 0) continue; // the limit is looked at again
            }
            ssize_t n = read(pipe_fd[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            output->append(buf, size_t(n));
            if (run.max_output > 0 && output->size() > run.max_output) {
                kill(pid, SIGKILL);
                output->resize(run.max_output);
                break;
            }
        }
        close(pipe_fd[0]);
    }
    if (!run.wait) {
        // Nobody waits for it: a thread of its own reaps it.
        std::thread([pid] {
            base::Signal_Stack signal_stack;
            int st;
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        }).detach();
    } else {
        const int64_t began = base::monotonic_ns();
        for (;;) {
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r < 0 && errno == EINTR) continue;
            if (r == pid) {
                *exit_code = status_code(st);
                break;
            }
            if (r < 0) {
                *exit_code = -1;
                break;
            }
            if (base::monotonic_ns() - began >= hidden_wait_limit_ns) break;
            usleep(kWait_Tick_Us);
        }
    }
    if (timer.joinable()) {
        done.exchange(true);
        timer.join();
    }
    close(null_fd);
    return true;
}

std::string run_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string run_show_file(std::string_view path) { return "cat " + run_quote(path); }

std::vector<std::string> cat_command(std::string_view path) {
    return {"/bin/cat", std::string(path)};
}

} // namespace proc
